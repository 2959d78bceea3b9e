// The object effect's graph: wiring once per sample rate, then the nodes in a fixed order per sub-block.
#include "modules/effects/object_graph/nano_object.h"

#include <algorithm>
#include <initializer_list>

namespace qel {

namespace {

// One row of the interface table: the control's name, its range, its starting value, and whether
// it is stepped or follows its target at once.
struct InterfaceSetup {
    const char* name;
    float min, max, initial;
    bool stepped;
};

// The rows are indexed by NanoObject::InterfaceControl, so their order must match that enum. Four
// rows are stepped: type, bypass, playing and reset.
constexpr InterfaceSetup kInterface[NanoObject::kInterfaceCount] = {
    {"kPavreqType", 0.0f, 2.0f, 1.0f, true},
    {"kPavreqPitch", 20.0f, 4000.0f, 261.62558f, false},
    {"kPavreqMaterial", -3.0f, 0.5f, -1.0f, false},
    {"kPavreqPosition", 0.05f, 0.5f, 0.25f, false},
    {"kPavreqTone", -1.0f, 1.0f, 0.0f, false},
    {"kPavreqDecay", 0.005f, 5.0f, 0.005f, false},
    {"kPavreqMix", -1.0f, 1.0f, 0.0f, false},
    {"kPavreqBypass", 0.0f, 1.0f, 0.0f, true},
    {"kSyncTempo", 0.0f, 100000.0f, 120.0f, false},
    {"kSyncPlaying", 0.0f, 1.0f, 0.0f, true},
    {"kSyncPlayingPosition", -8388608.0f, 8388608.0f, 1.0f, false},
    {"kSyncReset", 0.0f, 1.0f, 0.0f, true},
};

// About -84 dB in, -96 dB out, for one second: a node that hears nothing sleeps.
constexpr float kSleepInputLevel = 6.1e-5f;
// The output level under which the node may start counting toward sleep, together with the input
// level above.
constexpr float kSleepOutputLevel = 1.5e-5f;
constexpr float kSleepAfterSeconds = 1.0f;

// Gives a TimeSaverNode its three sleep controls. It is applied to the highpass, lowpass,
// resonator and matcher nodes of each channel.
template <class Node>
void setTimeSaving(Node& node) noexcept
{
    node.inputThreshold.setTarget(kSleepInputLevel);
    node.outputThreshold.setTarget(kSleepOutputLevel);
    node.outputTime.setTarget(kSleepAfterSeconds);
}

// Advances an interface control and tells whether it has something new for the nodes.
bool advance(SmoothedControl& control) noexcept
{
    // The pending state is read before next() advances the control, so the flag reports the change
    // that this call applies.
    const bool changed = control.isPending();
    control.next();
    return changed;
}

} // namespace

void NanoObject::initialise(float sampleRate) noexcept
{
    // Stepped rows become kStepped controls and the rest kImmediate; the first next() of each
    // takes its initial value as a jump.
    for (int i = 0; i < kInterfaceCount; ++i) {
        const InterfaceSetup& s = kInterface[i];
        initControl(controls[i], s.name, s.min, s.max, s.initial,
                    s.stepped ? SmoothedControl::kStepped : SmoothedControl::kImmediate);
    }
    outputs[kLimiterActive] = ControlOutput();
    outputs[kLimiterActive].name = "kLimiterActive";
    outputs[kLimiterClip] = ControlOutput();
    outputs[kLimiterClip].name = "kLimiterClip";
    // Both inputs read the shared zero block until the owner points them at real channels.
    input[0] = input[1] = getZeroBuffer();

    typeSelector.initialise(sampleRate);
    // The selector hands one of 1, 3 or 5 to the resonator's kType, picked by kPavreqType over
    // 0..2.
    typeSelector.in[0].setTarget(1.0f);
    typeSelector.in[1].setTarget(3.0f);
    typeSelector.in[2].setTarget(5.0f);
    pitchRatio.initialise(sampleRate);
    // The resonator's pitch is log2(pitch * 0.003822). For the initial 261.62558 the product is
    // about 0.99993, so the log is close to 0.
    pitchRatio.in[1].setTarget(0.003822f);
    pitchLog.initialise(sampleRate);
    highpassTone.initialise(sampleRate);
    // The highpass cutoff is pitch * 2^(4 tone) * 0.5 and the lowpass cutoff is pitch * 2^(6 tone)
    // * 64. At tone 0 and pitch 261.6 these give about 130.8 and 16743. At tone -1 the lowpass
    // falls to the pitch itself.
    highpassTone.in[0].setTarget(4.0f);
    lowpassTone.initialise(sampleRate);
    lowpassTone.in[0].setTarget(6.0f);
    highpassToneFactor.initialise(sampleRate);
    lowpassToneFactor.initialise(sampleRate);
    highpassCutoff.initialise(sampleRate);
    highpassCutoff.in[2].setTarget(0.5f);
    lowpassCutoff.initialise(sampleRate);
    lowpassCutoff.in[2].setTarget(64.0f);
    limiter.initialise(sampleRate);
    limiter.threshold.setTarget(0.891251f); // -1 dB
    limiter.attack.setTarget(0.0001f);
    limiter.release.setTarget(0.4f);

    for (Channel& c : channels) {
        c.bypass.initialise(sampleRate);
        c.inputGain.initialise(sampleRate);
        c.meter.initialise(sampleRate);
        c.highpass.initialise(sampleRate);
        // Both filters run at Q = 1/sqrt(2).
        c.highpass.control(BiquadKernel::kQ).setTarget(0.70710677f);
        c.lowpass.initialise(sampleRate);
        c.lowpass.control(BiquadKernel::kQ).setTarget(0.70710677f);
        c.gate.initialise(sampleRate);
        // The gate level is about -84 dB; a block peak of 0.01 (-40 dB) also opens it.
        c.gate.gateLevel.setTarget(6.3e-5f);
        c.gate.peakWakeLevel.setTarget(0.01f);
        c.expander.initialise(sampleRate);
        c.expander.kneeLevel.setTarget(0.003162f); // -50 dB
        c.resonator.initialise(sampleRate);
        // kType is replaced every block by the type selector's output.
        c.resonator.control(ObjectResonator::kQuality).setTarget(64.0f);
        c.resonator.control(ObjectResonator::kType).setTarget(0.0f);
        c.matcher.initialise(sampleRate);
        // The release time set here holds only until the decay control reports a change; process()
        // then sets it to the decay.
        c.matcher.control(EnvelopeMatcherKernel::kIntegrationTime).setTarget(0.1f);
        c.matcher.control(EnvelopeMatcherKernel::kReleaseTime).setTarget(0.5f);
        c.matcher.control(EnvelopeMatcherKernel::kMaxGain).setTarget(1.0f);
        c.mix.initialise(sampleRate);
        c.outputGain.initialise(sampleRate);
        // Every channel's effect path is doubled before the limiter.
        c.outputGain.amp.setTarget(2.0f);
        setTimeSaving(c.highpass);
        setTimeSaving(c.lowpass);
        setTimeSaving(c.resonator);
        setTimeSaving(c.matcher);

        // Router output 0 feeds the effect chain and output 1 goes straight to the final sum. The
        // meter and the dry side of the mix read the signal after the input gain, before any
        // filtering.
        c.inputGain.input = c.bypass.output[0];
        c.meter.input = c.inputGain.output;
        c.highpass.input = c.inputGain.output;
        c.lowpass.input = c.highpass.output;
        c.gate.input = c.lowpass.output;
        c.expander.input = c.gate.output;
        c.resonator.input = c.expander.output;
        c.matcher.input = c.resonator.output;
        c.mix.inputA = c.inputGain.output;
        c.mix.inputB = c.matcher.output;
        c.outputGain.input = c.mix.output;
        c.sum.inputB = c.bypass.output[1];
    }
    // The limiter sees both channels after their output gains and feeds its two outputs back into
    // each channel's sum.
    limiter.input1 = channels[0].outputGain.output;
    limiter.input2 = channels[1].outputGain.output;
    channels[0].sum.inputA = limiter.output1;
    channels[1].sum.inputA = limiter.output2;
}

void NanoObject::process(int n) noexcept
{
    // A count of zero or less leaves every node and the output untouched.
    if (n < 1)
        return;
    n = std::min(n, kNodeBlock);
    Channel& c1 = channels[0];
    Channel& c2 = channels[1];

    // Each interface control advances exactly once per sub-block. The flags let unchanged controls
    // leave the node targets alone, so a node's own settings (the matcher's release time, for
    // example) keep their values. The sync controls are not advanced here.
    const bool bypassChanged = advance(controls[kPavreqBypass]);
    const bool toneChanged = advance(controls[kPavreqTone]);
    const bool pitchChanged = advance(controls[kPavreqPitch]);
    const bool typeChanged = advance(controls[kPavreqType]);
    const bool decayChanged = advance(controls[kPavreqDecay]);
    const bool materialChanged = advance(controls[kPavreqMaterial]);
    const bool positionChanged = advance(controls[kPavreqPosition]);
    const bool mixChanged = advance(controls[kPavreqMix]);
    const float bypass = controls[kPavreqBypass].current;
    const float tone = controls[kPavreqTone].current;
    const float pitch = controls[kPavreqPitch].current;
    const float decay = controls[kPavreqDecay].current;
    const float mix = controls[kPavreqMix].current;

    // The owner's channel pointers are read afresh on every call.
    c1.bypass.input = input[0];
    c2.bypass.input = input[1];

    // The selector and multipliers are evaluated every block even without a change, so their
    // outputs always reflect the current sub-block.
    if (typeChanged)
        typeSelector.selector.setTarget(controls[kPavreqType].current);
    typeSelector.evaluate();
    if (pitchChanged)
        pitchRatio.in[0].setTarget(pitch);
    pitchRatio.evaluate();
    if (toneChanged) {
        highpassTone.in[1].setTarget(tone);
        lowpassTone.in[1].setTarget(tone);
    }
    highpassTone.evaluate();
    lowpassTone.evaluate();

    // Both routers get the new bypass target before either one processes. Channel 2 runs before
    // channel 1 at each stage.
    if (bypassChanged) {
        c2.bypass.selector.setTarget(bypass);
        c2.bypass.process(n);
        c1.bypass.selector.setTarget(bypass);
    } else {
        c2.bypass.process(n);
    }
    c1.bypass.process(n);

    // These stages use the ratio and tone products evaluated above in the same sub-block.
    pitchLog.value.setTarget(pitchRatio.out.value);
    pitchLog.evaluate();
    highpassToneFactor.value.setTarget(highpassTone.out.value);
    highpassToneFactor.evaluate();
    lowpassToneFactor.value.setTarget(lowpassTone.out.value);
    lowpassToneFactor.evaluate();

    c2.inputGain.process(n);
    c1.inputGain.process(n);

    if (pitchChanged)
        lowpassCutoff.in[0].setTarget(pitch);
    // The tone factor is written every block; the pitch is written only when it changed.
    lowpassCutoff.in[1].setTarget(lowpassToneFactor.out.value);
    lowpassCutoff.evaluate();
    if (pitchChanged)
        highpassCutoff.in[0].setTarget(pitch);
    highpassCutoff.in[1].setTarget(highpassToneFactor.out.value);
    highpassCutoff.evaluate();

    for (Channel* c : {&c2, &c1}) {
        c->highpass.control(BiquadKernel::kCutoff).setTarget(highpassCutoff.out.value);
        c->highpass.process(n);
    }
    // The meters run on the input-gain output. Their last RMS value feeds the gate, the expander
    // and the matcher's reference within this same sub-block.
    c2.meter.process(n);
    c1.meter.process(n);
    for (Channel* c : {&c2, &c1}) {
        c->lowpass.control(BiquadKernel::kCutoff).setTarget(lowpassCutoff.out.value);
        c->lowpass.process(n);
    }
    for (Channel* c : {&c2, &c1}) {
        c->gate.rmsInput.setTarget(c->meter.last.value);
        c->gate.process(n);
    }
    for (Channel* c : {&c2, &c1}) {
        c->expander.rmsInput.setTarget(c->meter.last.value);
        c->expander.process(n);
    }
    // Pitch and type go to the resonator every block; decay, material and position go only on a
    // change.
    for (Channel* c : {&c2, &c1}) {
        auto& r = c->resonator;
        r.control(ObjectResonator::kPitch).setTarget(pitchLog.out.value);
        r.control(ObjectResonator::kType).setTarget(typeSelector.out.value);
        if (decayChanged)
            r.control(ObjectResonator::kDecay0).setTarget(decay);
        if (materialChanged)
            r.control(ObjectResonator::kGamma).setTarget(controls[kPavreqMaterial].current);
        if (positionChanged)
            r.control(ObjectResonator::kExciX).setTarget(controls[kPavreqPosition].current);
        r.process(n);
    }
    for (Channel* c : {&c2, &c1}) {
        if (decayChanged)
            c->matcher.control(EnvelopeMatcherKernel::kReleaseTime).setTarget(decay);
        // The reference is the pre-filter input RMS, so the matcher pulls the resonator's level
        // toward the level of the incoming signal.
        c->matcher.control(EnvelopeMatcherKernel::kReferenceEnvelope).setTarget(c->meter.last.value);
        c->matcher.process(n);
    }
    // Both mixes receive the new target before either one processes.
    if (mixChanged) {
        c2.mix.value.setTarget(mix);
        c2.mix.process(n);
        c1.mix.value.setTarget(mix);
    } else {
        c2.mix.process(n);
    }
    c1.mix.process(n);

    c2.outputGain.process(n);
    c1.outputGain.process(n);
    // The limiter must run after both output gains, since it reads both channels at once.
    limiter.process(n);
    // Each sum adds the limited effect path to the router's bypass output.
    c1.sum.process(n);
    c2.sum.process(n);

    outputs[kLimiterActive].value = limiter.active.value;
    outputs[kLimiterClip].value = limiter.clip.value;
    // Only n samples are copied; the rest of each output buffer keeps older data.
    std::copy(c1.sum.output, c1.sum.output + n, output[0]);
    std::copy(c2.sum.output, c2.sum.output + n, output[1]);
}

// The interface controls are left alone, so the wrapper's values carry over a reset.
void NanoObject::reset() noexcept
{
    typeSelector.reset();
    pitchRatio.reset();
    pitchLog.reset();
    highpassTone.reset();
    lowpassTone.reset();
    highpassToneFactor.reset();
    lowpassToneFactor.reset();
    highpassCutoff.reset();
    lowpassCutoff.reset();
    limiter.reset();
    for (Channel& c : channels) {
        c.bypass.reset();
        c.inputGain.reset();
        c.meter.reset();
        c.highpass.reset();
        c.lowpass.reset();
        c.gate.reset();
        c.expander.reset();
        c.resonator.reset();
        c.matcher.reset();
        c.mix.reset();
        c.outputGain.reset();
    }
}

} // namespace qel
