// ChannelEq: a band redesigns on every sample while one of its inputs glides and costs nothing while
// it is off; a change of kind restarts it from clear states at the next block.
#include "modules/effects/equalisers/channel_eq.h"

#include "dsp/fast_pow2.h"
#include "modular/gain_stages.h"
#include "modular/standard_module_record.h"

#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <string>

namespace qel {

namespace {

// Written as !(v >= low) so that a NaN also falls to low.
float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

// Indexed by kind(): 0 high pass, 1 low shelf, 2 peak, 3 high shelf, 4 low pass.
constexpr EqShape kShapes[] = {EqShape::kHighPass, EqShape::kLowShelf, EqShape::kPeak, EqShape::kHighShelf,
                               EqShape::kLowPass};

// Only the shelves and the peak use gain, so only for them does a gliding gain force a redesign.
bool usesGain(int kind) noexcept { return kind >= 1 && kind <= 3; }

void jump(LinearRamp& r) noexcept { r.snap(); }

} // namespace

void ChannelEqBand::setUp(int bandIndex, int rate)
{
    index = bandIndex;
    sampleRate = static_cast<float>(rate);
    // At 48000 Hz the on fade lasts 4800 samples and the freq, q and gain glides 2400.
    const int fade = static_cast<int>(0.1f * sampleRate);
    const int glide = static_cast<int>(0.05f * sampleRate);
    const std::string n = std::to_string(bandIndex + 1);
    // Each band takes five ids in the order on, type, freq, q, gain: band 0 has 0–4 and band 2 has
    // 10–14, while names count from 1.
    const int id = 5 * bandIndex;
    initSmoothParameter(on, id, ("on_" + n).c_str(), 0.0f, -kUnboundedValue, kUnboundedValue, fade);
    initDirectParameter(type, id + 1, ("type_" + n).c_str(), 0.0f, -kUnboundedValue, kUnboundedValue);
    initSmoothParameter(freq, id + 2, ("freq_" + n).c_str(), 1000.0f, 20.0f, 20000.0f, glide);
    initSmoothParameter(q, id + 3, ("q_" + n).c_str(), 0.707f, 0.01f, 100.0f, glide);
    initSmoothParameter(gain, id + 4, ("gain_" + n).c_str(), 0.0f, -20.0f, 20.0f, glide);
    // The first process call snaps the ramps and designs the band.
    reinitialise = true;
}

void ChannelEqBand::clearStates() noexcept
{
    // The section's own w1 and w2 hold the left channel, and w1b and w2b hold the right.
    section.clear();
    w1b = w2b = 0.0f;
}

int ChannelEqBand::kind() const noexcept
{
    // Truncated towards zero: anything above -1 and below 5 names a kind.
    const float t = type.getValue();
    // NaN fails both tests and gives −1; 4.9 gives 4, −0.5 gives 0 and 5 gives −1.
    return t > -1.0f && t < 5.0f ? static_cast<int>(t) : -1;
}

void ChannelEqBand::design(int k) noexcept
{
    // A band above 0.49 times the rate would put w beyond pi, where the sections turn unstable.
    const float top = std::min(20000.0f, 0.49f * sampleRate);
    // Frequency and q are scaled by 2^modulation while gain adds its modulation; at 32000 Hz the
    // top is 15680 Hz.
    const float f = holdTo(freq.ramp.current * fastPow2(freq.modulation.ramp.current), 20.0f, top);
    const float quality = holdTo(q.ramp.current * fastPow2(q.modulation.ramp.current), 0.01f, 100.0f);
    const float dB = holdTo(gain.ramp.current + gain.modulation.ramp.current, -20.0f, 20.0f);
    section.design(kShapes[k], eqRadians(f, 1.0f / sampleRate), quality, dB);
}

void ChannelEqBand::process(float* left, float* right, int n) noexcept
{
    const int k = kind();
    // Reinitialising runs before the off test, so a type change is taken in even while the band is
    // off.
    if (reinitialise) {
        for (LinearRamp* r : {&on.ramp, &freq.ramp, &q.ramp, &gain.ramp, &freq.modulation.ramp, &q.modulation.ramp,
                              &gain.modulation.ramp})
            jump(*r);
        clearStates();
        if (k >= 0)
            design(k);
        reinitialise = false;
    }
    // A band faded fully out is skipped, and its states stay as they were until a type change or
    // reset clears them.
    if (on.ramp.current == on.ramp.target && on.ramp.current == 0.0f)
        return;
    // An unknown kind leaves the signal untouched.
    if (k < 0)
        return;
    const bool gainCounts = usesGain(k);
    for (int i = 0; i < n; ++i) {
        // The band is redesigned on every sample while any ramp that shapes it still moves; a
        // gliding gain is ignored for the pass filters.
        const bool moving = freq.ramp.isRamping() || freq.modulation.ramp.isRamping() || q.ramp.isRamping() ||
                            q.modulation.ramp.isRamping() ||
                            (gainCounts && (gain.ramp.isRamping() || gain.modulation.ramp.isRamping()));
        if (moving)
            design(k);
        const float x1 = left[i], x2 = right[i];
        const float y1 = section.process(x1, section.w1, section.w2);
        const float y2 = section.process(x2, w1b, w2b);
        // While the on ramp moves, the output is a crossfade of filtered and dry signal by its
        // value; once it has settled, the filtered signal passes alone.
        if (on.ramp.current != on.ramp.target) {
            const float o = on.ramp.current;
            left[i] = o * y1 + (1.0f - o) * x1;
            right[i] = o * y2 + (1.0f - o) * x2;
        } else {
            left[i] = y1;
            right[i] = y2;
        }
        freq.ramp.advance();
        freq.modulation.ramp.advance();
        q.ramp.advance();
        q.modulation.ramp.advance();
        gain.ramp.advance();
        gain.modulation.ramp.advance();
        // The on ramp advances only while it is moving.
        if (on.ramp.current != on.ramp.target) {
            on.ramp.advance();
            // A fade out that ends inside the block leaves the band out from the next sample on.
            if (on.ramp.current == 0.0f && on.ramp.target == 0.0f)
                return;
        }
    }
}

// Parameters register band by band, in the same order as their ids.
void ChannelEq::setUp(std::istream&)
{
    for (int b = 0; b < kBandCount; ++b) {
        ChannelEqBand& band = bands[b];
        band.setUp(b, sampleRate());
        registerParameter(&band.on);
        registerParameter(&band.type);
        registerParameter(&band.freq);
        registerParameter(&band.q);
        registerParameter(&band.gain);
    }
}

void ChannelEq::process(int n)
{
    float* out1 = outputBuffer(1);
    float* out2 = outputBuffer(2);
    const float* in1 = inputBuffer(1);
    const float* in2 = inputBuffer(2);
    // With any buffer missing or n <= 0 the outputs are left untouched.
    if (!out1 || !out2 || !in1 || !in2 || n <= 0)
        return;
    // The outputs first receive the inputs (memmove allows the buffers to overlap), then every
    // band filters them in place, one after another.
    std::memmove(out1, in1, static_cast<std::size_t>(n) * sizeof(float));
    std::memmove(out2, in2, static_cast<std::size_t>(n) * sizeof(float));
    for (ChannelEqBand& band : bands)
        band.process(out1, out2, n);
}

void ChannelEq::parameterChanged(int parameterId, int)
{
    // Only a type change restarts a band; the other parameters glide through their ramps.
    for (ChannelEqBand& band : bands)
        if (parameterId == band.type.getIndex()) {
            // States clear at once, and the redesign waits for the next process call.
            band.reinitialise = true;
            band.clearStates();
        }
}

void ChannelEq::reset()
{
    // The base reset runs first, then every band restarts as it does on a type change.
    StandardModule::reset();
    for (ChannelEqBand& band : bands) {
        band.reinitialise = true;
        band.clearStates();
    }
}

CModule* create_channel_eq(const char* line) noexcept { return createStandardModuleRecord<ChannelEq>(line); }

} // namespace qel
