// VoltageVibrato: delay, linear fade-in and the sine, with the rate and both depths gliding.
#include "modules/lfos/qt3_voltage_vibrato.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "modular/record_controls.h"
#include "dsp/vibrato_phase.h"
#include "dsp/lfo_sine.h"

#include <algorithm>

namespace qel {

namespace {

// Upper end of both the depth the fade brings in and the depth present all the time.
constexpr float kMaximumDepth = 0.16666667f;
// The rate never falls below this, whatever its modulation, so the vibrato never stops.
constexpr double kSlowestRate = 0.1;

} // namespace

void VoltageVibrato::setUp(std::istream&)
{
    // The rate and both depths glide to each new value over this many samples rather than jumping.
    const int ramp = fiftyMillisecondRamp(sampleRate());
    initDirectParameter(delay, 1, "delay", 0.0f, 0.0f, 5.0f);
    initDirectParameter(fade, 2, "fade", 0.0f, 0.0f, 5.0f);
    initSmoothParameter(rate, 3, "rate", 0.25f, 0.25f, 10.0f, ramp);
    initSmoothParameter(amount, 4, "amount", 0.0f, 0.0f, kMaximumDepth, ramp);
    initSmoothParameter(depth, 5, "depth", 0.0f, 0.0f, kMaximumDepth, ramp);
    registerParameter(&delay);
    registerParameter(&fade);
    registerParameter(&rate);
    registerParameter(&amount);
    registerParameter(&depth);
    // Until the first rising gate the module sits in the full stage with a fade level of 0, so
    // only the constant depth is heard.
    stage = kFull;
    lastGate = false;
    fadeLevel = 0.0f;
    fadeTarget = 0.0f;
    remaining = 0;
    phase = 0.0f;
    snapPending = false;
}

float VoltageVibrato::increment() const noexcept
{
    // The rate and its modulation are summed and held at kSlowestRate or above. For example, 1 Hz
    // at 44100 gives about 2.27e-5 cycles per sample, and a sum of -0.5 Hz runs at 0.1 Hz instead.
    const float hz = rate.ramp.current + rate.modulation.ramp.current;
    const double held = static_cast<double>(hz) >= kSlowestRate ? static_cast<double>(hz) : kSlowestRate;
    return static_cast<float>(held / static_cast<double>(static_cast<float>(sampleRate())));
}

float VoltageVibrato::constantDepth() const noexcept { return depth.ramp.current + depth.modulation.ramp.current; }

// Starts the fade (or, without a fade, the full vibrato) with the sine from the start of a cycle;
// answers this sample's vibrato, which has only the constant depth yet.
float VoltageVibrato::startFade(float& inc) noexcept
{
    const float rateHz = static_cast<float>(sampleRate());
    if (fade.value <= 0.0f) {
        fadeLevel = 1.0f;
        fadeTarget = 1.0f;
        remaining = 0;
        stage = kFull;
    } else {
        // The fade length in samples. For example, 0.5 s at 48000 gives 24000 steps of (1 -
        // fadeLevel) / 24000. A fade shorter than one sample sets the level to 1 at once, and the
        // next sample leaves the fade stage.
        const int32_t m = truncateToInt(static_cast<double>(fade.value * rateHz));
        remaining = m;
        fadeTarget = 1.0f;
        if (m == 0)
            fadeLevel = 1.0f;
        else
            fadeIncrement = (1.0f - fadeLevel) / static_cast<float>(m);
        stage = kFade;
    }
    inc = increment();
    phase = stepVibratoPhase(0.0f, inc);
    // Clamping the depth at 0 keeps negative depth modulation from turning the sine upside down.
    return lfoSine(phase) * std::max(constantDepth(), 0.0f);
}

void VoltageVibrato::process(int n)
{
    // A reset asks for this second snap, so the first block after it also starts with every ramp
    // on its target.
    if (snapPending) {
        snapRamps();
        snapPending = false;
    }
    const float* gate = inputBuffer(1);
    const float* in = inputBuffer(2);
    float* out = outputBuffer(1);
    const float rateHz = static_cast<float>(sampleRate());
    // The increment is taken once per block and is only recomputed per sample during the fade, so
    // in the full stage a rate change is heard from the next block.
    float inc = increment();
    for (int i = 0; i < n; ++i) {
        const float g = gate[i];
        float vibrato = 0.0f;
        // A rising gate restarts everything: the fade level drops to 0, so the amount is brought
        // in from nothing again, even mid-fade.
        if (!lastGate && g >= 0.1f) {
            fadeLevel = 0.0f;
            fadeTarget = 0.0f;
            const int32_t d = truncateToInt(static_cast<double>(delay.value * rateHz));
            if (d > 0) {
                // The sine waits at the start of its cycle until the next block.
                fadeIncrement = 0.0f;
                phase = 0.0f;
                inc = 0.0f;
                // This sample is the delay's first, hence d - 1.
                remaining = d - 1;
                stage = kDelay;
                phase = stepVibratoPhase(phase, inc);
                vibrato = lfoSine(phase) * std::max(constantDepth(), 0.0f);
            } else {
                vibrato = startFade(inc);
            }
        } else if (stage == kDelay) {
            if (remaining > 0) {
                --remaining;
                phase = stepVibratoPhase(phase, inc);
                vibrato = lfoSine(phase) * std::max(constantDepth(), 0.0f);
            } else {
                vibrato = startFade(inc);
            }
        } else {
            if (stage == kFade)
                inc = increment();
            phase = stepVibratoPhase(phase, inc);
            // The fade scales only the amount, on top of the constant depth. For example, amount
            // 0.1, depth 0.02 and fade level 0.5 give 0.07.
            vibrato = lfoSine(phase) * std::max(fadeLevel * amount.ramp.current + constantDepth(), 0.0f);
            if (stage == kFade) {
                // The level stays where the last step left it once the stage turns full.
                if (remaining > 0) {
                    fadeLevel = fadeLevel + fadeIncrement;
                    --remaining;
                } else {
                    stage = kFull;
                }
            }
        }
        out[i] = in[i] + vibrato;
        // The gate must fall below 0.1 before another edge counts. A falling gate changes nothing
        // else.
        lastGate = g >= 0.1f;
        stepRamps();
    }
}

void VoltageVibrato::reset()
{
    fadeLevel = fadeTarget;
    remaining = 0;
    phase = 0.0f;
    stage = kFull;
    lastGate = false;
    snapRamps();
    snapPending = true;
}

void VoltageVibrato::snapRamps() noexcept
{
    // Every ramp the module registered: the three smoothed values and both companions.
    StandardModule::reset();
}

void VoltageVibrato::stepRamps() noexcept
{
    // Advances the same five ramps the snap sets on target, once per sample after the output.
    rate.ramp.advance();
    rate.modulation.ramp.advance();
    amount.ramp.advance();
    depth.ramp.advance();
    depth.modulation.ramp.advance();
}

CModule* create_qt3_voltage_vibrato(const char* line) noexcept
{
    return createAdaptedModule<VoltageVibrato>("qt3_voltage_vibrato", line);
}

} // namespace qel
