// The qel equaliser chain: every value drives a 400-step ramp advanced once per 10-sample tick, and a band is
// redesigned on a tick only when one of its inputs moved, so a change never clicks nor costs a design per sample.
#include "modules/effects/equalisers/qel_eq_chain.h"

#include "dsp/fast_pow2.h"
#include "modular/gain_stages.h"
#include "dsp/eq_ramp_tick.h"

#include <algorithm>
#include <string>

namespace qel {

namespace {

using Chain = QelEqChain;

// A value below low, or one that is not a number, fails the first test and takes low; for example,
// holdTo(25, -20, 20) gives 20.
float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

template <class P>
float octaveTarget(const P& p) noexcept
{
    // The base value is multiplied by fastPow2 of the modulation, so the modulation acts as an
    // exponent on the base rather than being added to it.
    return p.getValue() * fastPow2(p.modulation.getValue());
}

template <class P>
float sumTarget(const P& p) noexcept
{
    // Used for the dB gains and the output gain: the modulation is simply added to the base value.
    return p.getValue() + p.modulation.getValue();
}

// Fills target in the order of the Value enum, clamping each input. Frequencies are held to 1 Hz
// up to 0.49 of the rate: at 44100 Hz that is 21609 Hz. Q is held between 0.175 and qTop. Band
// gains are held to ±20 dB and the output gain to 0–10. On/off passes through unclamped.
void computeTargets(const Chain& d, float* target) noexcept
{
    const float top = 0.49f * d.sampleRate;
    // While the targets are being jumped to, Q is capped at 10; while they glide, the cap is 150.
    const float qTop = d.immediate ? 10.0f : 150.0f;
    const auto frequency = [&](const auto& p) { return holdTo(octaveTarget(p), 1.0f, top); };
    const auto q = [&](const auto& p) { return holdTo(octaveTarget(p), 0.175f, qTop); };
    const auto dB = [&](const auto& p) { return holdTo(sumTarget(p), -20.0f, 20.0f); };
    target[Chain::kLowPassFreq] = frequency(d.lowpassFreq);
    target[Chain::kLowPassQ] = q(d.lowpassQ);
    target[Chain::kLowGain] = dB(d.lowGain);
    target[Chain::kLowFreq] = frequency(d.lowFreq);
    target[Chain::kLowQ] = q(d.lowQ);
    target[Chain::kMid1Gain] = dB(d.mid1Gain);
    target[Chain::kMid1Freq] = frequency(d.mid1Freq);
    target[Chain::kMid1Q] = q(d.mid1Q);
    target[Chain::kMid2Gain] = dB(d.mid2Gain);
    target[Chain::kMid2Freq] = frequency(d.mid2Freq);
    target[Chain::kMid2Q] = q(d.mid2Q);
    target[Chain::kHighGain] = dB(d.highGain);
    target[Chain::kHighFreq] = frequency(d.highFreq);
    target[Chain::kHighQ] = q(d.highQ);
    target[Chain::kHighPassFreq] = frequency(d.highpassFreq);
    target[Chain::kHighPassQ] = q(d.highpassQ);
    target[Chain::kOnOffValue] = d.onOff.getValue();
    target[Chain::kGainValue] = holdTo(sumTarget(d.gain), 0.0f, 10.0f);
}

// Ties one section to the ramps it is designed from.
struct BandDesign {
    EqShape shape;
    int frequency, q, gain; // ramp indices; gain -1 for the passes
};

// The rows follow the Band enum, so kDesigns[b] designs sections[b]. The two passes have no gain
// ramp.
constexpr BandDesign kDesigns[Chain::kBandCount] = {
    {EqShape::kLowPass, Chain::kLowPassFreq, Chain::kLowPassQ, -1},
    {EqShape::kLowShelf, Chain::kLowFreq, Chain::kLowQ, Chain::kLowGain},
    {EqShape::kPeak, Chain::kMid1Freq, Chain::kMid1Q, Chain::kMid1Gain},
    {EqShape::kPeak, Chain::kMid2Freq, Chain::kMid2Q, Chain::kMid2Gain},
    {EqShape::kHighShelf, Chain::kHighFreq, Chain::kHighQ, Chain::kHighGain},
    {EqShape::kHighPass, Chain::kHighPassFreq, Chain::kHighPassQ, -1},
};

} // namespace

// Every id is a fixed number plus idOffset, except on_off, which uses onOffId. Every name is
// prefix plus a base name. The ramps' lengths are set here, before anything aims them.
void initQelEqChain(QelEqChain& d, const QelEqChainLayout& l, float sampleRate)
{
    const std::string prefix = l.prefix;
    const auto name = [&](const char* n) { return prefix + n; };
    const int o = l.idOffset;
    d.sampleRate = sampleRate;
    initDirectParameter(d.lowpassOn, 7 + o, name("lowpass_on").c_str(), 0.0f, 0.0f, 1.0f);
    d.lowpassFreq.init(8 + o, l.lowpassFreqMin, l.lowpassFreqMax, l.lowpassFreqDefault, name("lowpass_freq").c_str(), 1);
    d.lowpassQ.init(9 + o, 0.175f, 5.0f, 0.7f, name("lowpass_Q").c_str(), 1);
    d.lowGain.init(10 + o, -15.0f, 15.0f, 0.0f, name("low_gain").c_str(), 1);
    d.lowFreq.init(14 + o, 40.0f, 400.0f, 80.0f, name("low_freq").c_str(), 1);
    d.lowQ.init(15 + o, 0.175f, 2.8f, 0.7f, name("low_Q").c_str(), 1);
    d.highGain.init(40 + o, -15.0f, 15.0f, 0.0f, name("high_gain").c_str(), 1);
    d.highFreq.init(44 + o, 4000.0f, 18000.0f, 12000.0f, name("high_freq").c_str(), 1);
    d.highQ.init(45 + o, 0.175f, 2.8f, 0.7f, name("high_Q").c_str(), 1);
    d.mid1Gain.init(20 + o, -15.0f, 15.0f, 0.0f, name("mid1_gain").c_str(), 1);
    d.mid1Freq.init(22 + o, 100.0f, 10000.0f, 1000.0f, name("mid1_freq").c_str(), 1);
    d.mid1Q.init(24 + o, 0.175f, 2.8f, 0.7f, name("mid1_Q").c_str(), 1);
    d.mid2Gain.init(30 + o, -15.0f, 15.0f, 0.0f, name("mid2_gain").c_str(), 1);
    d.mid2Freq.init(32 + o, 100.0f, 10000.0f, 1000.0f, name("mid2_freq").c_str(), 1);
    d.mid2Q.init(34 + o, 0.175f, 2.8f, 0.7f, name("mid2_Q").c_str(), 1);
    initDirectParameter(d.highpassOn, 60 + o, name("highpass_on").c_str(), 0.0f, 0.0f, 1.0f);
    d.highpassFreq.init(61 + o, l.highpassFreqMin, l.highpassFreqMax, l.highpassFreqDefault,
                        name("highpass_freq").c_str(), 1);
    d.highpassQ.init(62 + o, 0.175f, 5.0f, 0.7f, name("highpass_Q").c_str(), 1);
    d.onOff.init(l.onOffId, 0.0f, 1.0f, 1.0f, name("on_off").c_str(), 1);
    d.gain.init(53 + o, 0.0f, 10.0f, 1.0f, name("gain").c_str(), 1);
    for (LinearRamp& r : d.ramps)
        r.length = kEqRampSteps;
    // With all three flags set, the first applyQelEqTargets jumps rather than glides, and force
    // goes to the first stepEqRamps.
    d.recompute = d.immediate = d.force = true;
}

// out must have room for kQelEqBandParameterCount pointers. The order is registration order, not
// Value order: high comes before mid1 and mid2.
void qelEqBandParameters(QelEqChain& d, Parameter** out) noexcept
{
    Parameter* order[kQelEqBandParameterCount] = {
        &d.lowpassOn, &d.lowpassFreq, &d.lowpassQ, &d.lowGain,    &d.lowFreq,      &d.lowQ,
        &d.highGain,  &d.highFreq,    &d.highQ,    &d.mid1Gain,   &d.mid1Freq,     &d.mid1Q,
        &d.mid2Gain,  &d.mid2Freq,    &d.mid2Q,    &d.highpassOn, &d.highpassFreq, &d.highpassQ};
    std::copy(std::begin(order), std::end(order), out);
}

// The targets are built on the stack each time, then handed to aimEqRamps together with the
// immediate, countdown and recompute state.
void applyQelEqTargets(QelEqChain& d) noexcept
{
    float target[Chain::kValueCount];
    computeTargets(d, target);
    aimEqRamps(d.ramps, target, Chain::kValueCount, d.immediate, d.countdown, d.recompute);
}

// A band is redesigned only when its frequency or Q ramp changed on this step, or its gain ramp
// for bands that have one. Untouched bands keep their coefficients.
bool tickQelEqChain(QelEqChain& d) noexcept
{
    bool changed[Chain::kValueCount];
    stepEqRamps(d.ramps, d.last, changed, Chain::kValueCount, d.force);
    const float inverseRate = 1.0f / d.sampleRate;
    for (int b = 0; b < Chain::kBandCount; ++b) {
        const BandDesign& band = kDesigns[b];
        // The gain >= 0 test guards the passes, so changed is never read at index -1.
        if (!changed[band.frequency] && !changed[band.q] && !(band.gain >= 0 && changed[band.gain]))
            continue;
        // The ramped Q's floor: the designs divide by it.
        d.sections[b].design(band.shape, eqRadians(d.ramps[band.frequency].current, inverseRate),
                             std::max(d.ramps[band.q].current, 0.175f),
                             band.gain >= 0 ? d.ramps[band.gain].current : 0.0f);
    }
    // For example, when the switch goes off, the on/off ramp falls from 1. Only on the tick it
    // lands on exactly 0 is it both changed and zero, so this returns true once; later ticks
    // return false.
    return changed[Chain::kOnOffValue] && d.ramps[Chain::kOnOffValue].current == 0.0f;
}

} // namespace qel
