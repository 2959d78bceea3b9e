// The stereo level meter's set-up and block measurement.
#include "dsp/stereo_level_meter.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// Runs two followers per sample: a one-pole mean square of the input and a peak follower that
// closes on |x| at rate `rise` and falls back towards zero at rate `fall`. After the block the
// mean square becomes the level in decibels, 10 log10(ms) - offset, capped at -offset (with offset
// -20, ms = 1 gives 20).
void measureChannel(const float* samples, int frames, float offset, float msCoefficient, float& meanSquare,
                    float rise, float fall, float& integrator, float& peak, float& level, bool& clip) noexcept
{
    for (int i = 0; i < frames; ++i) {
        const double x = samples[i];
        // The guard keeps the state finite and out of denormals on silence.
        meanSquare = static_cast<float>(static_cast<double>(meanSquare) + 1e-23 +
                                        (std::min(x * x, 9.0) - static_cast<double>(meanSquare)) * msCoefficient);
        // Squares are capped at 9 and magnitudes at 3, so one overload cannot swamp the followers.
        const double m = std::min(std::fabs(x), 3.0);
        // The comparison uses the reported peak, not the integrator, to choose between rising and
        // falling.
        const double d = peak < m ? (m - static_cast<double>(peak)) * rise : -static_cast<double>(peak) * fall;
        // The reported peak sits half a step past the old integrator, midway between its old and
        // new values.
        peak = static_cast<float>(static_cast<double>(integrator) + d * 0.5);
        integrator = static_cast<float>(static_cast<double>(integrator) + d);
    }
    const double db = 10.0 * std::log10(std::max(static_cast<double>(meanSquare), 1e-23)) - offset;
    level = static_cast<float>(std::min(-static_cast<double>(offset), db));
    // The negated test also sends a NaN peak to zero; clip then holds for any peak of 1 or more.
    if (!(peak > 1e-23f))
        peak = 0.0f;
    clip = peak >= 1.0f;
}

void decayChannel(int frames, float offset, float msCoefficient, float& meanSquare, float fall, float& integrator,
                  float& peak, float& level, bool& clip) noexcept
{
    // Closed form of `frames` zero-input steps of the mean-square follower (without the guard
    // term).
    const double ms = static_cast<double>(meanSquare) * std::pow(1.0 - static_cast<double>(msCoefficient), frames);
    meanSquare = ms > 1e-23 ? static_cast<float>(ms) : 0.0f;
    const double db = 10.0 * std::log10(std::max(static_cast<double>(meanSquare), 1e-23)) - offset;
    level = static_cast<float>(std::min(-static_cast<double>(offset), db));
    // The peak still steps once per sample, matching what process() would do on silence.
    for (int i = 0; i < frames; ++i) {
        const double d = -static_cast<double>(peak) * fall;
        peak = static_cast<float>(static_cast<double>(integrator) + d * 0.5);
        integrator = static_cast<float>(static_cast<double>(integrator) + d);
    }
    if (!(peak > 1e-23f))
        peak = 0.0f;
    clip = peak >= 1.0f;
}

} // namespace

void StereoLevelMeter::setUp(double sampleRate) noexcept
{
    // Every rate scales with 2 pi / sampleRate; at 48 kHz a is about 1.31e-4, rise 0.0131, fall
    // 1.31e-5.
    const float a = static_cast<float>(2.0 * 3.14159265358979323846 / sampleRate);
    leftOffset = rightOffset = -20.0f;
    leftMsCoefficient = rightMsCoefficient = 1.4285715f * a;
    leftRise = rightRise = 100.0f * a;
    leftFall = rightFall = 0.1f * a;
    leftMeanSquare = rightMeanSquare = 0.0f;
    leftIntegrator = rightIntegrator = 0.0f;
    leftPeak = rightPeak = 0.0f;
    // Until the first process() or decay(), both levels read -100.
    leftLevel = rightLevel = -100.0f;
    leftClip = rightClip = false;
}

// Both channel pointers must hold `frames` samples; a negative count only recomputes the levels.
void StereoLevelMeter::process(float** channels, int frames) noexcept
{
    if (frames < 0)
        frames = 0;
    measureChannel(channels[0], frames, leftOffset, leftMsCoefficient, leftMeanSquare, leftRise, leftFall,
                   leftIntegrator, leftPeak, leftLevel, leftClip);
    measureChannel(channels[1], frames, rightOffset, rightMsCoefficient, rightMeanSquare, rightRise, rightFall,
                   rightIntegrator, rightPeak, rightLevel, rightClip);
}

} // namespace qel

namespace qel {

void StereoLevelMeter::decay(int frames) noexcept
{
    if (frames < 0)
        frames = 0;
    decayChannel(frames, leftOffset, leftMsCoefficient, leftMeanSquare, leftFall, leftIntegrator, leftPeak, leftLevel,
                 leftClip);
    decayChannel(frames, rightOffset, rightMsCoefficient, rightMeanSquare, rightFall, rightIntegrator, rightPeak,
                 rightLevel, rightClip);
}

} // namespace qel
