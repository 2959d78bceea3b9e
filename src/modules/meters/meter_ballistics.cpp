// The decibel meters' shared ballistics.
#include "modules/meters/meter_ballistics.h"

#include "modular/gain_stages.h"
#include "dsp/level_follower.h"

namespace qel {

void initMeterReading(DirectParameter& reading, int id, const char* name)
{
    // Starts at the rest reading of -80 with no bounds.
    initDirectParameter(reading, id, name, kMeterRestReading, -kUnboundedValue, kUnboundedValue);
}

void DecibelMeterSide::setUp(int sampleRate) noexcept
{
    LevelFollower coefficients;
    // A 4 s time constant.
    initOnePoleCoefficient(coefficients, static_cast<float>(sampleRate), 4.0f);
    w = coefficients.w;
    wMinusOne = coefficients.wMinusOne;
    meanSquare = 0.0f;
    rmsDisplay = -100.0f;
    heldPeak = -100.0f;
    holdTimer = 0.0f;
}

void DecibelMeterSide::updateRms(int n, int sampleRate) noexcept
{
    const float fall = kRmsFallPerSecond * static_cast<float>(n) / static_cast<float>(sampleRate);
    // The +20 offset puts a mean square of 0.01 at 0 and caps anything above 1 at 20; the 1e-23
    // floor gives -210, the sleeping floor.
    const float level = std::min(10.0f * std::log10(std::max(meanSquare, 1e-23f)) + 20.0f, 20.0f);
    // The display rises at once but falls by at most fall per call: a 512-sample block at 48000 Hz
    // lowers it by about 0.046 dB.
    rmsDisplay = std::max(rmsDisplay - fall, level);
}

void DecibelMeterSide::updatePeak(float peak, int n, int sampleRate) noexcept
{
    const float peakFall = kPeakFallPerSecond * static_cast<float>(n) / static_cast<float>(sampleRate);
    // A peak below 1e-11 counts as a square of 1e-22, which reads -200.
    const float square = std::max(peak < 1e-11f ? 1e-22f : peak * peak, 1e-23f);
    const float level = std::min(10.0f * std::log10(square) + 20.0f, 20.0f);
    // A level above where the held peak would fall to replaces it and restarts the 0.1 s hold;
    // otherwise the peak waits out the timer and only then falls.
    if (level > heldPeak - peakFall) {
        heldPeak = level;
        holdTimer = 0.1f;
    } else if (holdTimer <= 0.0f) {
        heldPeak -= peakFall;
    } else {
        // The timer may go below 0, and the next block then treats it as expired.
        holdTimer = static_cast<float>(static_cast<double>(holdTimer) -
                                       static_cast<double>(n) / static_cast<double>(sampleRate));
    }
}

void DecibelMeterSide::fallAsleep(int n, int sampleRate) noexcept
{
    const float fall = kRmsFallPerSecond * static_cast<float>(n) / static_cast<float>(sampleRate);
    // Only the RMS display falls while asleep, and it stops at -210.
    rmsDisplay = std::max(rmsDisplay - fall, kMeterFloorReading);
}

} // namespace qel
