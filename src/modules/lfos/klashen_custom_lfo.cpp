// KlashenCustomLfoModule: one waveform LFO per voice; the modulation factors follow their inputs
// sample by sample and the rate never exceeds 10 Hz before the waveform's own rate scale.
#include "modules/lfos/klashen_custom_lfo.h"

#include "modular/adapters.h"
#include "dsp/fast_pow2.h"

#include <algorithm>
#include <cmath>

namespace qel {

void KlashenCustomLfoModule::setUp(std::istream&)
{
    // The stream argument is unused; controls are initialized before the module's own parameters,
    // and they are registered with the module before it registers phaseOffset and retrig.
    controls.init(sampleRate(), 11);
    phaseOffset.init(kPhase, 0.0f, 1.0f, 0.0f, "phase", 1);
    retrig.init(kRetrig, 1, "retrig", "Off", "On", nullptr);
    phase = 0.0f;
    rateScale = 1.0f;
    waveform.init(LfoWaveform::kSine);
    lastPhaseValue = 0.0f;
    lastGate = false;
    transportWasPlaying = false;
    syncSource = nullptr;
    controls.registerWith(*this);
    registerParameter(&phaseOffset);
    registerParameter(&retrig);
}

// Keeps the previous random value alongside the new one; it runs at each gate restart and each
// cycle wrap, so random shapes change once per cycle.
void KlashenCustomLfoModule::drawNext() noexcept
{
    waveform.previous = waveform.held;
    waveform.held = waveform.drawRandom();
}

void KlashenCustomLfoModule::parameterChanged(int parameterId, int cause)
{
    const float rate = static_cast<float>(sampleRate());
    switch (parameterId) {
    case TempoLfoControls::kOnOff:
        // Only switching on by a message resets the module; other causes leave its state as it is.
        if (cause == kChangeMessage && controls.isOn())
            StandardModule::reset();
        break;
    case TempoLfoControls::kWaveform:
        waveform.shape = controls.shape();
        // A new waveform also brings its own rate scale, which multiplies the per-sample step in
        // process.
        rateScale = controls.rateScale();
        break;
    case TempoLfoControls::kRate:
    case TempoLfoControls::kSync:
        // syncSource may still be null here; the increment then comes from whatever
        // controls.increment does without a source.
        increment = controls.increment(syncSource, rate);
        break;
    case kPhase: {
        const float value = phaseOffset.getValue();
        // The phase moves by the change of the offset, so a turn from 0.2 to 0.5 shifts the
        // running wave by 0.3 without restarting it.
        phase = wrapTempoLfoPhase(phase + (value - lastPhaseValue));
        lastPhaseValue = value;
        break;
    }
    case kRetrig:
        // Without restarts the voices would drift apart: they all take this voice's phase.
        if (retrig.getValue() == 0.0f && record()) {
            // Only switching retrig off aligns the voices, through the copies linked from this
            // record.
            for (ModuleLink* copy = record()->voiceCopies; copy; copy = copy->next)
                if (copy->record)
                    static_cast<KlashenCustomLfoModule*>(adaptedModule(copy->record))->phase = phase;
        }
        break;
    default:
        break;
    }
}

int KlashenCustomLfoModule::acceptsService(int kind) { return kind == kServiceTransport ? 1 : 0; }

bool KlashenCustomLfoModule::attachService(int kind, ServiceArguments& arguments)
{
    if (kind == kServiceTransport)
        syncSource = arguments.next<CSyncInputPort*>();
    // The transport source is stored, yet false is always returned.
    return false;
}

void KlashenCustomLfoModule::process(int n)
{
    float* out = outputBuffer(1);
    if (!out || n <= 0)
        return;
    if (!controls.isOn()) {
        std::fill_n(out, n, 0.0f);
        return;
    }
    const float* gate = inputBuffer(1);
    const float* amplitudeIn = inputBuffer(2);
    const float* rateIn = inputBuffer(3);
    // Seeded from sample 0, so a power of two is taken again only when an input changes; an input
    // of 1 doubles the amplitude or the rate.
    float previousAmplitude = amplitudeIn ? amplitudeIn[0] : 0.0f;
    float previousRate = rateIn ? rateIn[0] : 0.0f;
    float amplitude = fastPow2(previousAmplitude);
    float rateFactor = fastPow2(previousRate);
    const float rate = static_cast<float>(sampleRate());

    // Synced and attached: a transport start restarts at the phase offset, with 1 treated as 0,
    // and the increment follows the tempo once per block.
    if (controls.synced() && syncSource) {
        const bool playing = syncSource->current.playing;
        if (playing && !transportWasPlaying) {
            const float start = phaseOffset.getValue();
            phase = tempoLfoRestartPhase(start == 1.0f ? 0.0f : start);
        }
        transportWasPlaying = playing;
        increment = tempoLfoIncrement(syncSource->current.tempo, controls.division(), rate);
    }

    const bool restarts = retrig.getValue() != 0.0f;
    // Caps the modulated rate at 10 Hz; at 44100 that is a step of about 0.000227 per sample.
    const float fastest = 10.0f / rate;
    for (int i = 0; i < n; ++i) {
        // A missing gate input never reads high; otherwise the gate is high above 0.5.
        const bool high = gate && gate[i] > 0.5f;
        if (high && !lastGate && restarts) {
            phase = tempoLfoRestartPhase(phaseOffset.getValue());
            drawNext();
        }
        if (amplitudeIn && amplitudeIn[i] != previousAmplitude) {
            previousAmplitude = amplitudeIn[i];
            amplitude = fastPow2(previousAmplitude);
        }
        if (rateIn && rateIn[i] != previousRate) {
            previousRate = rateIn[i];
            rateFactor = fastPow2(previousRate);
        }
        lastGate = high;

        const float v = waveform.valueAt(phase);
        out[i] = std::clamp(controls.amount.getValue() * amplitude * v, -1.0f, 1.0f);

        // The step is the modulated increment capped at 10 Hz, times the waveform's rate scale,
        // and never more than half a cycle per sample.
        phase += std::min(std::min(increment * rateFactor, fastest) * rateScale, 0.5f);
        // A wrap, or a non-finite phase, draws the next random value before the phase is wrapped.
        if (phase >= 1.0f || !std::isfinite(phase)) {
            drawNext();
            phase = wrapTempoLfoPhase(phase);
        }
        // The amount ramp advances once per sample, so changes to amount glide across the block.
        controls.amount.ramp().advance();
    }
}

CModule* create_klashen_custom_lfo(const char* line) noexcept
{
    return createAdaptedModule<KlashenCustomLfoModule>("klashen_custom_lfo", line);
}

} // namespace qel
