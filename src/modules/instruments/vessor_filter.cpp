// VessorFilter: the sections glide to a new design set by message and jump to one set by a load;
// on/off by message crossfades between the filtered and the dry signal over 10 ms.
#include "modules/instruments/vessor_filter.h"

#include "modular/adapters.h"
#include "dsp/fast_pow2.h"

#include <algorithm>

namespace qel {

namespace {

// Both edges are capped here, the lower one as well. A wide band around a high centre can
// therefore collapse to a single edge.
constexpr float kHighestEdge = 18000.0f;

void startSection(RampedBiquad& section, float sampleRate) noexcept
{
    section.sampleRate = sampleRate;
    for (LinearRamp* ramp : {&section.b0, &section.b1, &section.b2, &section.a0, &section.a1, &section.a2, &section.gain})
        ramp->length = 30;
    section.b0.jumpTo(0.0f);
    section.b1.jumpTo(0.0f);
    section.b2.jumpTo(0.0f);
    section.a0.jumpTo(0.1f);
    section.a1.jumpTo(0.0f);
    section.a2.jumpTo(0.0f);
    section.gain.jumpTo(1.0f);
    section.rampLength = 30;
    // Clearing the two input and two output history samples starts the section with no trace of an
    // earlier signal.
    section.x1 = section.x2 = section.y1 = section.y2 = 0.0f;
}

// Radians per sample of an edge; edges below 50 Hz stand at 50 Hz.
float edgeOmega(float hz, float sampleRate) noexcept
{
    // At 48000 Hz, a 1000 Hz edge gives 6.2831855 * 1000 / 48000 ≈ 0.1309 radians per sample.
    // Anything under 50 Hz gives the fixed value for 50 Hz.
    return hz < 50.0f ? 314.15927f / sampleRate : 6.2831855f * hz / sampleRate;
}

} // namespace

void VessorFilter::setUp(std::istream&)
{
    const float rate = static_cast<float>(sampleRate());
    startSection(lowpass, rate);
    startSection(highpass, rate);
    // The wet/dry fade lasts a hundredth of the sample rate, which is 480 samples at 48000 Hz.
    wetMix.length = sampleRate() / 100;
    wetMix.jumpTo(1.0f);
    filterOn = true;
    fadeRunning = false;
    onOff.init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 9);
    midFreq.init(kMidFreq, 50.0f, 18000.0f, 1000.0f, "mid_freq", 3);
    bandwidth.init(kBandwidth, 0.5f, 9.0f, 1.0f, "bandwidth", 22);
    registerParameter(&onOff);
    registerParameter(&midFreq);
    registerParameter(&bandwidth);
}

float VessorFilter::upperEdge() const noexcept
{
    // With mid 1000 Hz and a bandwidth of 1 octave, 2^0.5 ≈ 1.414, so the edges are about 1414 Hz
    // and 707 Hz. With a bandwidth of 9, 2^4.5 ≈ 22.6 pushes the upper edge past 22000 Hz, and it
    // is held at 18000 Hz.
    return std::min(midFreq.getValue() * fastPow2(bandwidth.getValue() * 0.5f), kHighestEdge);
}

float VessorFilter::lowerEdge() const noexcept
{
    return std::min(midFreq.getValue() / fastPow2(bandwidth.getValue() * 0.5f), kHighestEdge);
}

void VessorFilter::parameterChanged(int parameterId, int cause)
{
    const float rate = static_cast<float>(sampleRate());
    if (parameterId == kMidFreq || parameterId == kBandwidth) {
        // Either parameter redesigns both sections, because each edge depends on both the centre
        // and the width. Both sections use a Q of 0.707.
        lowpass.setLowpass(edgeOmega(upperEdge(), rate), 0.0f, 0.707f, 0.0f);
        highpass.setHighpass(edgeOmega(lowerEdge(), rate), 0.0f, 0.707f, 0.0f);
        // A change from a message keeps the coefficient glide. Any other cause resets both
        // sections.
        if (cause != kChangeMessage) {
            lowpass.reset();
            highpass.reset();
        }
        return;
    }
    if (parameterId != kOnOff)
        return;
    // Position 1 is on. Any other position counts as off.
    const bool on = onOff.getPosition() == 1;
    if (cause != kChangeMessage) {
        wetMix.jumpTo(on ? 1.0f : 0.0f);
        filterOn = on;
        fadeRunning = false;
        return;
    }
    // A message that repeats the current state starts no new fade.
    if (on == filterOn)
        return;
    // The fade flag keeps process in the crossfade branch until the ramp reaches its target.
    wetMix.setTarget(on ? 1.0f : 0.0f);
    filterOn = on;
    fadeRunning = true;
}

void VessorFilter::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    // When the filter is off and no fade is running, the sections are not run at all. Their state
    // stays as it was when the fade out ended.
    if (!filterOn && !fadeRunning) {
        std::copy(in, in + n, out);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        // The signal goes through the low-pass first and then the high-pass, which leaves the band
        // between the two edges.
        const float filtered = highpass.processSample(lowpass.processSample(x));
        if (fadeRunning) {
            // This is a linear blend. With x = 1, filtered = 0.2 and wetMix at 0.25, the output is
            // (0.2 - 1) * 0.25 + 1 = 0.8.
            out[i] = (filtered - x) * wetMix.current + x;
            wetMix.advance();
        } else {
            out[i] = filtered;
        }
    }
    // The end of a fade is only checked once per block. After a fade to dry, filterOn is already
    // false, so the next block takes the copy path.
    if (fadeRunning && wetMix.current == wetMix.target)
        fadeRunning = false;
}

CModule* create_vessor_filter(const char* line) noexcept { return createAdaptedModule<VessorFilter>("vessor_filter", line); }

} // namespace qel
