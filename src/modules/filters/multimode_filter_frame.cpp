// The shared multimode filter: parameters, kernel selection, control laws per sub-block, on/off fade.
#include "modules/filters/multimode_filter_frame.h"

#include "dsp/fast_pow2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

constexpr float kUnbounded = 1.7e38f;
// Smoothed parameters glide over 50 ramp steps, and filterBlock advances the ramps once per
// control sub-block.
constexpr int32_t kRampSteps = 50;

void initDirect(DirectParameter& p, int id, const char* name, float value, float minimum = -kUnbounded,
                float maximum = kUnbounded)
{
    p.index = id;
    p.name = name;
    p.min = minimum;
    p.max = maximum;
    p.value = value;
}

// jumpTo places the ramp on the value with no glide, so the first block starts settled.
void initSmooth(DirectSmoothParameter& p, int id, const char* name, float value)
{
    p.index = id;
    p.name = name;
    p.min = -kUnbounded;
    p.max = kUnbounded;
    p.ramp.length = kRampSteps;
    p.ramp.jumpTo(value);
}

// A value below the bottom of its law (zero or negative) has no finite position: it counts as
// far below position 0, which the control laws turn into their lowest settings.
int32_t wholePosition(float position) noexcept
{
    constexpr float kFar = 1.0e6f;
    // The negated comparison also catches NaN, which is sent far below position 0 along with the
    // values under the floor.
    if (!(position > -kFar))
        return -static_cast<int32_t>(kFar);
    if (position > kFar)
        return static_cast<int32_t>(kFar);
    // Casting truncates toward zero, so 12.9 becomes position 12.
    return static_cast<int32_t>(position);
}

// "type" and "resp" are read truncated toward zero.
float truncated(float value) noexcept { return std::trunc(value); }

} // namespace

void MultimodeFilterFrame::setUp(std::istream&)
{
    initDirect(onOff, kOnOffId, "on_off", 1.0f);
    initSmooth(cutoff, kCutoffId, "cutoff", 1000.0f);
    initSmooth(resonance, kResonanceId, "resonance", 1.0f);
    initSmooth(kbdCutoff, kKbdCutoffId, "kbd_cutoff", 0.0f);
    initSmooth(lfoCutoff, kLfoCutoffId, "lfo_cutoff", 0.0f);
    initSmooth(envCutoff, kEnvCutoffId, "env_cutoff", 0.0f);
    initSmooth(kbdQ, kKbdQId, "kbd_Q", 0.0f);
    initSmooth(lfoQ, kLfoQId, "lfo_Q", 0.0f);
    initSmooth(envQ, kEnvQId, "env_Q", 0.0f);
    initDirect(type, kTypeId, "type", 0.0f);
    initDirect(resp, kRespId, "resp", 0.0f);
    // Registration order follows the ParameterId list, and subclass parameters come after these
    // eleven.
    for (Parameter* p : {static_cast<Parameter*>(&onOff), static_cast<Parameter*>(&cutoff),
                         static_cast<Parameter*>(&resonance), static_cast<Parameter*>(&kbdCutoff),
                         static_cast<Parameter*>(&lfoCutoff), static_cast<Parameter*>(&envCutoff),
                         static_cast<Parameter*>(&kbdQ), static_cast<Parameter*>(&lfoQ),
                         static_cast<Parameter*>(&envQ), static_cast<Parameter*>(&type),
                         static_cast<Parameter*>(&resp)})
        registerParameter(p);
    registerOwnParameters();

    // The ramps in registration order, value ramp before modulation ramp.
    LinearRamp* const ramps[kRampCount] = {
        &cutoff.ramp,    &cutoff.modulation.ramp,    &resonance.ramp, &resonance.modulation.ramp,
        &kbdCutoff.ramp, &lfoCutoff.ramp,            &lfoCutoff.modulation.ramp, &envCutoff.ramp,
        &envCutoff.modulation.ramp, &kbdQ.ramp,      &lfoQ.ramp,      &lfoQ.modulation.ramp,
        &envQ.ramp,      &envQ.modulation.ramp,
    };
    // ramps_ lets advanceRamps and jumpRamps step all fourteen ramps without naming them.
    std::copy(std::begin(ramps), std::end(ramps), ramps_);

    const float rate = static_cast<float>(sampleRate());
    // All eight SVF kernels are prepared and given the starting cutoff and Q, so switching types
    // later finds each one ready.
    for (SvfKernel* kernel : {static_cast<SvfKernel*>(&lowPass2), static_cast<SvfKernel*>(&highPass2),
                              static_cast<SvfKernel*>(&bandPass2), static_cast<SvfKernel*>(&notch2),
                              static_cast<SvfKernel*>(&lowPass4), static_cast<SvfKernel*>(&highPass4),
                              static_cast<SvfKernel*>(&bandPass4), static_cast<SvfKernel*>(&notch4)}) {
        kernel->prepare(rate);
        kernel->cutoff.setTarget(cutoff.getValue());
        kernel->q.setTarget(resonance.getValue());
    }
    vowel.prepare(rate);
    bright.prepare(rate);
    prepareOwnKernels();

    cutoffPosition.init(0, 30.0f, 22000.0f, 1000.0f, "", 0);
    resonancePosition.init(0, 0.1f, 120.0f, 1.0f, "", 0);

    mix = 1.0f;
    mixTarget = 1.0f;
    mixStep = 0.0f;
    mixRemaining = 0;
    // The on/off fade lasts 50 ms: 2400 samples at 48000 Hz, and 0 only if the rate is below 20
    // Hz.
    mixLength = static_cast<int32_t>(static_cast<double>(sampleRate()) * 0.05);
    active = true;
    ramping = false;
    // snapMix makes the first block settle a pending on/off change immediately instead of fading.
    snapMix = true;
}

void MultimodeFilterFrame::parameterChanged(int parameterId, int)
{
    // A change of type or response clears every kernel's memory at the next block, so the newly
    // chosen kernel does not start from stale state.
    if (parameterId == kTypeId || parameterId == kRespId)
        resetKernels = true;
}

void MultimodeFilterFrame::reset()
{
    // The ramps jump at once here, and process clears the kernels and ramps again at the next
    // block.
    jumpRamps();
    resetKernels = true;
    snapMix = true;
}

MultimodeFilterFrame::Selection MultimodeFilterFrame::selection() const noexcept
{
    // Type 6.7 truncates to 6, which picks the ladder only when highestType() is at least 6; in
    // every other case type 6 falls through to the SVF.
    const float t = truncated(type.value);
    if (t == 4.0f)
        return Selection::Vowel;
    if (t == 5.0f)
        return Selection::VowelBright;
    if (t == 6.0f && highestType() >= 6)
        return Selection::Ladder;
    return Selection::Svf;
}

SvfKernel* MultimodeFilterFrame::selectedSvf() noexcept
{
    const float t = truncated(type.value);
    // Resp 0.9 truncates to 0, which picks the 2-pole kernel, while -1.2 truncates to -1, which
    // picks the 4-pole kernel.
    const bool fourPole = truncated(resp.value) != 0.0f;
    if (t == 1.0f)
        return fourPole ? static_cast<SvfKernel*>(&bandPass4) : &bandPass2;
    if (t == 2.0f)
        return fourPole ? static_cast<SvfKernel*>(&notch4) : &notch2;
    if (t == 3.0f)
        return fourPole ? static_cast<SvfKernel*>(&highPass4) : &highPass2;
    // Type 0 and any type not matched above pick the low-pass.
    return fourPole ? static_cast<SvfKernel*>(&lowPass4) : &lowPass2;
}

MultimodeFilterFrame::CutoffLaw MultimodeFilterFrame::cutoffLaw(int32_t, float inputExponent) noexcept
{
    // The base cutoff is the parameter times 2 raised to its modulation ramp, and the input
    // exponent passes through unchanged.
    return {cutoff.getValue() * fastPow2(cutoff.modulation.ramp.current), inputExponent};
}

float MultimodeFilterFrame::vowelExponent(float exponent, float positionOctaves) const noexcept
{
    // With no position offset, the vowel filter sits one octave below the cutoff exponent.
    return exponent + positionOctaves - 1.0f;
}

void MultimodeFilterFrame::advanceRamps() noexcept
{
    for (LinearRamp* ramp : ramps_)
        ramp->advance();
}

void MultimodeFilterFrame::jumpRamps() noexcept
{
    for (LinearRamp* ramp : ramps_)
        ramp->snap();
}

// A linear fade toward 1 (filtered) or 0 (dry): going from 1 to 0 over 2400 samples uses a step of
// -1/2400.
void MultimodeFilterFrame::startFade(bool on) noexcept
{
    const float goal = on ? 1.0f : 0.0f;
    mixTarget = goal;
    if (mix != goal) {
        if (mixLength == 0) {
            mix = goal;
            mixRemaining = 0;
        } else {
            mixStep = (goal - mix) / static_cast<float>(mixLength);
            mixRemaining = mixLength;
        }
    } else {
        mixRemaining = 0;
    }
    active = on;
    // ramping is set even when the mix already equals the goal, and process clears it at the end
    // of that block.
    ramping = true;
}

void MultimodeFilterFrame::process(int count)
{
    // A negative count becomes 0, and a count above kMaxChunk is capped at kMaxChunk.
    count = std::clamp(count, 0, kMaxChunk);
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;

    if (resetKernels) {
        for (SvfKernel* kernel : {static_cast<SvfKernel*>(&lowPass2), static_cast<SvfKernel*>(&highPass2),
                                  static_cast<SvfKernel*>(&bandPass2), static_cast<SvfKernel*>(&notch2),
                                  static_cast<SvfKernel*>(&lowPass4), static_cast<SvfKernel*>(&highPass4),
                                  static_cast<SvfKernel*>(&bandPass4), static_cast<SvfKernel*>(&notch4)})
            kernel->clearState();
        vowel.clearState();
        bright.clearState();
        clearOwnKernels();
        jumpRamps();
        resetKernels = false;
    }

    const bool wantOn = onOff.value >= 0.5f;
    if (!wantOn && active)
        startFade(false);
    else if (wantOn && !active)
        startFade(true);
    // After setUp or reset, a fade that has just started finishes at once, so the mix jumps
    // straight to its target.
    if (snapMix && ramping) {
        mix = mixTarget = active ? 1.0f : 0.0f;
        mixRemaining = 0;
        ramping = false;
    }
    snapMix = false;

    // Fully off and not fading means the block passes through dry and the kernels do not run.
    if (!active && !ramping) {
        if (out != in)
            std::memmove(out, in, sizeof(float) * static_cast<size_t>(count));
        return;
    }

    // shapeFiltered runs before the fade, so the dry part of the crossfade skips the subclass
    // shaping.
    filterBlock(in, out, count);
    shapeFiltered(out, count);

    if (ramping) {
        for (int i = 0; i < count; ++i) {
            // out = in + mix·(filtered − in); a mix of 0.25 gives 25% filtered and 75% dry.
            out[i] = (out[i] - in[i]) * mix + in[i];
            // The last step sets the mix exactly to the target, so the equality test after the
            // loop can end the fade.
            if (mixRemaining == 1) {
                mix = mixTarget;
                mixRemaining = 0;
            } else if (mixRemaining > 1) {
                mix += mixStep;
                --mixRemaining;
            }
        }
        if (mix == mixTarget)
            ramping = false;
    }
}

void MultimodeFilterFrame::filterBlock(const float* in, float* out, int32_t count) noexcept
{
    if (count <= 0)
        return;
    // Index 0 and index 1 stay unused, so the arrays are indexed by port number.
    const float* controls[kInputs + 1] = {};
    for (int port = 2; port <= kInputs; ++port)
        controls[port] = inputBuffer(port);

    const Selection which = selection();
    SvfKernel* svf = which == Selection::Svf ? selectedSvf() : nullptr;
    // The plan splits the block into sub-blocks of equal length, and controls are read once per
    // sub-block.
    const KernelSubBlocks plan = kernelSubBlocks(static_cast<float>(sampleRate()), count);
    int32_t start = 0;
    for (int32_t r = 0; r < plan.count; ++r) {
        // The last sub-block can be shorter than the plan length, and it stops at count.
        const int32_t length = std::min(plan.length, count - start);
        if (length > 0) {
            float sampled[kInputs + 1] = {};
            for (int port = 2; port <= kInputs; ++port)
                sampled[port] = controls[port] ? controls[port][start] : 0.0f;
            runSubBlock(which, svf, r, in + start, out + start, length, sampled);
            start += length;
        }
        // The ramps advance once per planned sub-block, even one that gets no samples.
        advanceRamps();
    }
}

void MultimodeFilterFrame::runSubBlock(Selection which, SvfKernel* svf, int32_t subBlock, const float* in, float* out,
                                       int32_t length, const float* i) noexcept
{
    const float mLfoCutoff = lfoCutoff.modulation.ramp.current;
    const float mEnvCutoff = envCutoff.modulation.ramp.current;
    // The cutoff exponent adds up amount × control for the keyboard, LFO and envelope inputs; only
    // the LFO and envelope amounts carry a modulation ramp. A keyboard amount of 1 with input 2 at
    // 1 raises the cutoff one octave.
    const float inputExponent = (kbdCutoff.getValue() * i[2] + (lfoCutoff.getValue() + mLfoCutoff) * i[3]) +
                                (envCutoff.getValue() + mEnvCutoff) * i[4];
    const CutoffLaw law = cutoffLaw(subBlock, inputExponent);

    const float mLfoQ = lfoQ.modulation.ramp.current;
    const float mEnvQ = envQ.modulation.ramp.current;
    const float qExponent = ((lfoQ.getValue() + mLfoQ) * i[6] + kbdQ.getValue() * i[5]) + (envQ.getValue() + mEnvQ) * i[7];
    const float mResonance = resonance.modulation.ramp.current;

    const float* filtered = nullptr;
    switch (which) {
    case Selection::Svf: {
        // Floored at 20 Hz, so strongly negative exponents cannot push the cutoff to zero.
        const float fc = std::max(20.0f, law.base * fastPow2(law.exponent));
        // Q is the resonance scaled by 2 raised to its modulation ramp and again by 2 raised to
        // the three Q inputs' exponent.
        const float q = fastPow2(qExponent) * (resonance.getValue() * fastPow2(mResonance));
        svf->cutoff.setTarget(fc);
        svf->q.setTarget(q);
        svf->input = in;
        svf->process(length);
        filtered = svf->output;
        break;
    }
    case Selection::Vowel:
    case Selection::VowelBright: {
        cutoffPosition.setValue(law.base);
        resonancePosition.setValue(resonance.getValue() * fastPow2(mResonance));
        const int32_t pA = wholePosition(cutoffPosition.position);
        const int32_t pB = wholePosition(resonancePosition.position);
        // Position 127 gives 2.0 octaves, and position 0 gives none.
        const float octaves = static_cast<float>(pA) * 0.0157480314f;
        // At exponent 0 and position 127, vowelExponent gives 0 + 2 − 1 = 1 octave, so the base is
        // 540 Hz.
        const float base = std::max(20.0f, 270.0f * fastPow2(vowelExponent(law.exponent, octaves)));
        // The vowel index is 64·qExponent + pB clamped to 1..126, minus 1, times 0.08; pB = 1
        // gives 0, and pB = 126 gives 10.
        const float v = (std::max(std::min(64.0f * qExponent + static_cast<float>(pB), 126.0f), 1.0f) - 1.0f) *
                        0.0800000057f;
        vowel.vowelIndex.setTarget(v);
        vowel.cutoff.setTarget(base);
        vowel.q.setTarget(truncated(resp.value) != 0.0f ? 45.0f : 20.0f);
        vowel.input = in;
        vowel.process(length);
        filtered = vowel.output;
        // The bright type feeds the vowel output through the high-pass and uses that result.
        if (which == Selection::VowelBright) {
            bright.input = vowel.output;
            bright.process(length);
            filtered = bright.output;
        }
        break;
    }
    case Selection::Ladder: {
        const float fc = std::max(20.0f, law.base * fastPow2(law.exponent));
        // The ladder writes straight into out, so it returns before the copy below.
        runOwnKernel(in, out, length, fc, qExponent);
        return;
    }
    }
    std::memcpy(out, filtered, sizeof(float) * static_cast<size_t>(length));
}

} // namespace qel
