// HvStereoLfoModule: the right channel follows the left one's phase and rate when linked (sync on
// or "Phase"), and runs (relative_spin + 1) times faster in "Spin".
#include "modules/lfos/hv_stereo_lfo.h"

#include "modular/adapters.h"

#include <algorithm>

namespace qel {

void HvStereoLfoModule::setUp(std::istream&)
{
    // The shared tempo-LFO controls register before this module's four parameters. The phases,
    // random states and transport edge detector start from zero.
    controls.init(sampleRate(), 22);
    stereoMode.init(kStereoMode, kPhaseMode, "stereo_mode", "Spin", "Phase", nullptr);
    relativeSpin.init(kRelativeSpin, 0.0f, 1.0f, 0.5f, "relative_spin", 6);
    relativePhase.init(kRelativePhase, 0.0f, 1.0f, 0.0f, "relative_phase", 1);
    phaseOffset.init(kPhase, 0.0f, 1.0f, 0.0f, "phase", 1);
    leftPhase = rightPhase = 0.0f;
    rateScale = 1.0f;
    left.init(LfoWaveform::kSine);
    right.init(LfoWaveform::kSine);
    lastPhaseValue = 0.0f;
    transportWasPlaying = false;
    syncSource = nullptr;
    controls.registerWith(*this);
    registerParameter(&stereoMode);
    registerParameter(&relativeSpin);
    registerParameter(&relativePhase);
    registerParameter(&phaseOffset);
}

// The right channel is tied to the left whenever the LFO is synchronised, whatever the stereo mode
// says.
bool HvStereoLfoModule::linked() const noexcept
{
    return controls.synced() || static_cast<int>(stereoMode.getValue()) == kPhaseMode;
}

// When linked, the right channel sits relative_phase ahead of the left at the same speed. In Spin
// only the speed changes: relative_spin 0.5 makes the right run 1.5 times as fast, and its phase
// is left alone.
void HvStereoLfoModule::followLeft() noexcept
{
    if (linked()) {
        rightPhase = wrapTempoLfoPhase(leftPhase + relativePhase.getValue());
        rightIncrement = leftIncrement;
    } else {
        rightIncrement = (relativeSpin.getValue() + 1.0f) * leftIncrement;
    }
}

void HvStereoLfoModule::parameterChanged(int parameterId, int cause)
{
    const float rate = static_cast<float>(sampleRate());
    // Evaluated once per call, so every case in the switch sees the same value.
    const bool spinning = !controls.synced() && static_cast<int>(stereoMode.getValue()) == kSpin;
    switch (parameterId) {
    case TempoLfoControls::kOnOff:
        // Restarts the module only when a message turns the LFO on, not on other kinds of change.
        if (cause == kChangeMessage && controls.isOn())
            StandardModule::reset();
        break;
    case TempoLfoControls::kWaveform:
        // The waveform setting sets both the shape and the rateScale factor. process multiplies
        // both channels' increments by rateScale.
        left.shape = right.shape = controls.shape();
        rateScale = controls.rateScale();
        break;
    case TempoLfoControls::kRate:
        // While synchronised, Rate changes are ignored, because process recomputes both increments
        // from the host tempo every block.
        if (!controls.synced()) {
            leftIncrement = controls.increment(syncSource, rate);
            followLeft();
        }
        break;
    case TempoLfoControls::kSync:
        leftIncrement = controls.increment(syncSource, rate);
        followLeft();
        // When switching into Spin, the right phase is set to (spin + 1) times the left. For
        // example, spin 0.5 with left 0.4 gives 0.6.
        if (spinning)
            rightPhase = wrapTempoLfoPhase((relativeSpin.getValue() + 1.0f) * leftPhase);
        break;
    case kStereoMode:
        followLeft();
        if (spinning)
            rightPhase = wrapTempoLfoPhase((relativeSpin.getValue() + 1.0f) * leftPhase);
        break;
    case kPhase: {
        const float value = phaseOffset.getValue();
        // Applies only the change in the offset: last 0.1, new 0.3 and left 0.9 give 1.1, wrapped
        // to 0.1. Repeating the same value moves nothing.
        leftPhase = wrapTempoLfoPhase(leftPhase + (value - lastPhaseValue));
        lastPhaseValue = value;
        followLeft();
        break;
    }
    case kRelativeSpin:
    case kRelativePhase:
        followLeft();
        break;
    default:
        break;
    }
}

// Only the transport service is accepted. attachService stores its sync port, which process reads
// only while synchronised.
int HvStereoLfoModule::acceptsService(int kind) { return kind == kServiceTransport ? 1 : 0; }

bool HvStereoLfoModule::attachService(int kind, ServiceArguments& arguments)
{
    if (kind == kServiceTransport)
        syncSource = arguments.next<CSyncInputPort*>();
    return false;
}

void HvStereoLfoModule::process(int n)
{
    float* outLeft = outputBuffer(1);
    float* outRight = outputBuffer(2);
    if (!outLeft || !outRight || n <= 0)
        return;
    // While off, both outputs are zeroed and neither phase advances.
    if (!controls.isOn()) {
        std::fill_n(outLeft, n, 0.0f);
        std::fill_n(outRight, n, 0.0f);
        return;
    }
    // When the host transport starts playing, both phases restart from the phase offset. Both
    // increments follow the host tempo and the division, recomputed each block.
    if (controls.synced() && syncSource) {
        const bool playing = syncSource->current.playing;
        if (playing && !transportWasPlaying) {
            leftPhase = tempoLfoRestartPhase(phaseOffset.getValue());
            rightPhase = wrapTempoLfoPhase(leftPhase + relativePhase.getValue());
        }
        transportWasPlaying = playing;
        leftIncrement = rightIncrement =
            tempoLfoIncrement(syncSource->current.tempo, controls.division(), static_cast<float>(sampleRate()));
    }
    // The right channel repeats the left one's random values whenever the two are linked.
    const bool sharedRandom = linked();
    for (int i = 0; i < n; ++i) {
        // Amount is read every sample, and its ramp advances once per sample at the end of the
        // loop.
        const float amount = controls.amount.getValue();
        outLeft[i] = amount * left.valueAt(leftPhase);
        leftPhase += rateScale * leftIncrement;
        // Each wrap, and any non-finite phase, moves the held random value to previous and draws a
        // new one for the next cycle.
        if (leftPhase >= 1.0f || !std::isfinite(leftPhase)) {
            left.previous = left.held;
            left.held = left.drawRandom();
            leftPhase = wrapTempoLfoPhase(leftPhase);
        }
        outRight[i] = amount * right.valueAt(rightPhase);
        rightPhase += rateScale * rightIncrement;
        if (rightPhase >= 1.0f || !std::isfinite(rightPhase)) {
            right.previous = right.held;
            // Left wraps first within the same sample, so a linked right channel that wraps on the
            // same sample takes the value left has just drawn.
            right.held = sharedRandom ? left.held : right.drawRandom();
            rightPhase = wrapTempoLfoPhase(rightPhase);
        }
        controls.amount.ramp().advance();
    }
}

CModule* create_hv_stereo_lfo(const char* line)
{
    return createAdaptedModule<HvStereoLfoModule>("hv_stereo_lfo", line);
}

} // namespace qel
