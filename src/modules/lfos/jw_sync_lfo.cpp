// "jw_sync_lfo": the cycle runs free at T/60 Hz or is re-estimated at every clock edge so that it
// ends when the division's last edge is due; five shapes, each with its own block callback.
#include "modules/lfos/jw_sync_lfo.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "modules/lfos/sync_lfo_common.h"
#include "dsp/lfo_sine.h"
#include "dsp/fast_pow2.h"
#include "dsp/sync_division.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <new>
#include <string>

namespace qel {

namespace {

using Data = JwSyncLfoData;
using Envelope = JwSyncLfoEnvelope;

constexpr int kClockSource = 2;
constexpr int kTempoCoarse = 3;
constexpr int kTempoFine = 4;
constexpr int kSteps = 5;
constexpr int kWaveType = 6;
constexpr int kPolarity = 7;
constexpr int kPulseWidth = 8;
constexpr int kResetCycle = 10;
constexpr int kAltTempo = 11;
constexpr int kPhase = 12;
constexpr int kEnvDelay = 14;
constexpr int kEnvFade = 15;
constexpr int kResetOnGate = 16;
constexpr int kOnce = 17;
constexpr int kRateMod = 18;
constexpr int kRateModInv = 19;
constexpr int kAmpMod = 20;
constexpr int kAmpModInv = 21;
constexpr int kOnOff = 65535;
constexpr float kEnvelopeFloor = 6.1035156e-5f; // 2^-14 s
// The envelope opens on gates above 0.1, but a gate reset fires at 0.1 or more, so a gate of
// exactly 0.1 restarts the cycle without opening the envelope.
constexpr float kGateThreshold = 0.1f;
// The countdown starts at 40 and reloads to 40, so the modulation inputs are re-read at samples
// 40, 81, 122 and so on of each block.
constexpr int kModulationPeriod = 40;

int truncate(float v) noexcept { return truncateToInt(static_cast<double>(v)); }

// ---- envelope ----

float startFade(Envelope& e) noexcept
{
    // A fade longer than the floor ramps from 0 to 1 over fadeTime times sampleRate samples. For
    // example, 0.01 s at 48000 Hz gives 480 samples with a step of 1/480. A fade that rounds to no
    // samples stays in kFading, and the next step opens it.
    if (e.fadeTime > e.fadeFloor) {
        e.state = Envelope::kFading;
        e.remaining = truncate(e.fadeTime * e.sampleRate);
        e.current = 0.0f;
        e.target = 1.0f;
        if (e.remaining > 0)
            e.step = 1.0f / static_cast<float>(e.remaining);
        else
            e.current = 1.0f;
        return 0.0f;
    }
    e.state = Envelope::kOpen;
    e.current = e.target = 1.0f;
    e.remaining = 0;
    return 1.0f;
}

float openOnEdge(Envelope& e) noexcept
{
    // A gate edge starts the delay if it has any samples, or else goes straight to the fade.
    // Either way the edge sample itself returns 0.
    if (e.delaySamples > 0) {
        e.countdown = e.delaySamples;
        e.state = Envelope::kDelaying;
        return 0.0f;
    }
    return startFade(e);
}

float envelopeStep(Envelope& e) noexcept
{
    // Each call consumes one gate sample by advancing the pointer, so gate must point at the
    // block's input before the first call. An edge is a crossing from low to above 0.1.
    const bool on = *e.gate++ > kGateThreshold;
    const bool edge = on && !e.previousGate;
    float value = 1.0f;
    switch (e.state) {
    case Envelope::kDelaying: {
        // A new edge during the delay restarts the countdown from the full length. The sample
        // where k reaches 1 or below ends the delay and starts the fade, or opens the envelope,
        // still returning 0.
        const int32_t k = edge ? e.delaySamples : e.countdown;
        e.countdown = k - 1;
        if (k > 1) {
            value = 0.0f;
        } else if (e.fadeTime > e.fadeFloor) {
            value = startFade(e);
        } else {
            e.state = Envelope::kOpen;
            value = 0.0f;
        }
        break;
    }
    case Envelope::kFading:
        // An edge during a fade starts the envelope over from its delay, or from 0 if there is no
        // delay.
        if (edge) {
            value = openOnEdge(e);
        } else if (e.remaining > 0) {
            e.current += e.step;
            --e.remaining;
            value = e.current;
        } else {
            e.state = Envelope::kOpen;
            value = 1.0f;
        }
        break;
    default:
        // The envelope starts open, so output passes at full level until the first gate edge
        // closes it into delay or fade.
        value = edge ? openOnEdge(e) : 1.0f;
        break;
    }
    e.previousGate = on;
    return value;
}

// A running delay keeps the proportion still to go; a delay of length 0 ends at the next sample.
void applyDelay(Data& d) noexcept
{
    Envelope& e = d.envelope;
    const float delay = d.envDelay.getValue();
    if (e.state == Envelope::kDelaying && e.delaySamples > 0) {
        // For example, 100 of 200 samples left (0.5) with a new delay of 1 s at 48000 Hz gives a
        // countdown of 24000.
        const float left = static_cast<float>(e.countdown) / static_cast<float>(e.delaySamples);
        if (left > 0.0f)
            e.countdown = truncate(left * delay * e.sampleRate);
    }
    e.delaySamples = delay > e.delayFloor ? truncate(delay * e.sampleRate) : 0;
    if (e.state == Envelope::kDelaying && e.delaySamples == 0)
        e.countdown = 0;
}

// A running fade keeps the proportion still to go; one whose whole length rounds to no sample
// (only below 16384 Hz) ends at once.
void applyFade(Data& d) noexcept
{
    Envelope& e = d.envelope;
    const float fade = d.envFade.getValue();
    if (e.state == Envelope::kFading) {
        // The total is rebuilt from the old fade time before fadeTime is replaced. For example,
        // 240 of 480 left (0.5) with a new fade of 0.02 s at 48000 Hz gives 480 samples, with the
        // step recomputed to reach the target from the current level.
        const int32_t total = truncate(e.fadeTime * e.sampleRate);
        if (total <= 0) {
            e.current = e.target;
            e.remaining = 0;
        } else {
            const float q = static_cast<float>(e.remaining) / static_cast<float>(total);
            if (q > 0.0f) {
                e.remaining = truncate(e.sampleRate * fade * q);
                if (e.remaining == 0)
                    e.current = e.target;
                else
                    e.step = (e.target - e.current) / static_cast<float>(e.remaining);
            }
        }
    }
    e.fadeTime = fade;
}

void openEnvelope(Data& d) noexcept
{
    Envelope& e = d.envelope;
    // The gate pointer stays null until the block sets it to the gate input.
    e.gate = nullptr;
    e.state = Envelope::kOpen;
    e.sampleRate = d.sampleRate;
    e.delaySamples = truncate(d.sampleRate * d.envDelay.getValue());
    e.fadeTime = d.envFade.getValue();
    e.current = e.target = 1.0f;
    e.step = 0.0f;
    e.remaining = 0;
    e.previousGate = false;
    e.countdown = 0;
    e.delayFloor = kEnvelopeFloor;
    e.fadeFloor = kEnvelopeFloor;
}

// ---- derived values ----

void computeTempo(Data& d) noexcept
{
    // Coarse 120 and fine 5 give 120.5. altTempo mirrors the combined tempo, so the panel shows
    // the same value.
    d.tempo = static_cast<float>(d.tempoCoarse) + 0.1f * static_cast<float>(d.tempoFine);
    d.clock.halfPeriod = TempoPulseClock::halfPeriodAt(d.sampleRate, d.tempo);
    d.altTempo.setValue(d.tempo);
}

// A division below 0 lies outside the list: it runs free.
void computeSteps(Data& d) noexcept
{
    // ticksPerCycle is 60 times the division's beat count, truncated: an entry of 0.25 gives 15
    // clock edges per cycle. Synchronised steps select clock source 1, and free running selects 0.
    if (d.steps < 0)
        d.steps = 0;
    const bool synchronised = d.steps > 0;
    if (synchronised)
        d.steps = std::min(d.steps, kSyncDivisionCount - 1);
    d.ticksPerCycle = truncate(60.0f * getSyncDivisionBeats()[d.steps]);
    d.clockSource = synchronised ? 1 : 0;
}

void computeSlopes(Data& d) noexcept
{
    // Pulse width 127 gives pw01 = 1.0 and w = 0.95, so slopeUp = 40 and offsetUp = -39. The rise
    // then goes from -1 at w to +1 at 1. Pulse width 0 gives w = 0.05.
    d.pw01 = static_cast<float>(d.pulseWidth) * 0.007874016f;
    d.w = 0.05f + static_cast<float>(d.pulseWidth) * 0.007086614f;
    d.slopeUp = 2.0f / (1.0f - d.w);
    d.slopeDown = -2.0f / d.w;
    d.offsetUp = -1.0f - d.w * d.slopeUp;
    d.offsetDown = 1.0f;
}

void computeSign(Data& d) noexcept
{
    // Any polarity other than 0 or 1 keeps the previous sign. Of the five shapes, only the sine
    // output multiplies by it.
    if (d.polarity == 0)
        d.sign = 1.0f;
    else if (d.polarity == 1)
        d.sign = -1.0f;
}

// Declared ahead because update calls it before the block templates it installs are defined.
void installWave(CModule* record, Data& d) noexcept;

bool onceOn(const Data& d) noexcept { return d.once.getPosition() != 0; }

// Gate-reset mode moves the phase with the offset; otherwise each voice takes a random share
// of it so that copies of one module drift apart.
void applyPhaseOffset(CModule* record, Data& d, bool fromUpdate)
{
    // In gate-reset mode the phase moves with the change: x 0.4, offset 0.1 and new 0.3 give x
    // 0.6. In that mode the function returns before any voice reset or Once clearing.
    const float v = d.phase.getValue();
    if (d.resetOnGate) {
        if (v != d.lastPhaseValue) {
            d.x = d.x + v - d.phaseOffset;
            d.phaseOffset = v;
            d.lastPhaseValue = v;
        }
        return;
    }
    // Only a full update asks the voice copies to restart together. syncLfoBlock spreads the
    // request at its next block.
    if (fromUpdate && record->voiceCopies)
        d.resetAllRequest = true;
    if (v != d.lastPhaseValue) {
        const float offset = v * static_cast<float>(d.random.next()) * 3.051851e-5f;
        d.x = d.x - d.phaseOffset + offset;
        d.phaseOffset = offset;
        d.lastPhaseValue = v;
    }
    // Once can't run outside gate-reset mode, so an update here clears it and tells the panel.
    if (fromUpdate && onceOn(d)) {
        d.once.setPosition(0);
        reportPanelValues(record, {kOnce});
    }
}

void update(CModule* record, Data& d)
{
    // Recomputes every derived value from the settings. It runs at creation, after loading state
    // and on reset, and installing the wave replaces the block callback.
    applyDelay(d);
    applyFade(d);
    computeTempo(d);
    computeSteps(d);
    computeSlopes(d);
    installWave(record, d);
    computeSign(d);
    applyPhaseOffset(record, d, true);
}

// ---- block ----

void drawRandom(Data& d) noexcept
{
    // The ramp to the new value lasts the last edge spacing times the ticks per cycle, an estimate
    // of one cycle. For example, 100 samples and 15 ticks give 1500 samples. A length of zero
    // jumps straight to the value.
    d.randomValue = static_cast<float>(d.random.next()) * 6.103702e-5f - 1.0f;
    d.rampTarget = d.randomValue;
    d.rampRemaining = truncateToInt(static_cast<double>(d.samplesSinceEdge) * d.ticksPerCycle);
    if (d.rampRemaining <= 0) {
        d.rampRemaining = 0;
        d.rampCurrent = d.randomValue;
    } else {
        d.rampStep = (d.randomValue - d.rampCurrent) / static_cast<float>(d.rampRemaining);
    }
}

// Into [0, 1) in one step: however far a huge tempo or rate has carried it, the wrap costs the
// same; a phase that is no longer a number starts the cycle again.
float wrapPhase(float x, float restart) noexcept
{
    if (!std::isfinite(x))
        return restart;
    return x >= 1.0f ? x - std::floor(x) : x;
}

void clockEdge(Data& d) noexcept
{
    // At the end of a cycle x restarts at the phase offset. With Once on, x stays where it is and
    // onceFired is set. Free running wraps x instead, so the wave continues without a jump.
    float base = d.x;
    if (d.tickCount >= d.ticksPerCycle) {
        const bool once = onceOn(d);
        base = once ? d.x : d.phaseOffset;
        if (once)
            d.onceFired = true;
        if (d.steps == 0 && !once) {
            d.x = wrapPhase(d.x, d.phaseOffset);
            base = d.x;
        }
        drawRandom(d);
        d.tickCount = 0;
    }
    // The increment makes x reach the end exactly when the division's last edge is due, at the
    // current edge spacing. For example, base 0, end 1, 15 edges left and 100 samples since the
    // last edge give 1/1500 per sample.
    if (d.steps != 0) {
        const float end = d.phaseOffset > 0.0f ? d.phaseOffset + 1.0f : 1.0f;
        // No samples since the previous edge, such as two edges on one sample, leaves nothing to
        // measure, so x holds still.
        if (d.samplesSinceEdge == 0)
            d.increment = 0.0f;
        else
            d.increment = (end - base) / (static_cast<float>(d.ticksPerCycle - d.tickCount) *
                                          static_cast<float>(d.samplesSinceEdge));
    } else {
        base = wrapPhase(base, d.phaseOffset);
    }
    // A negative increment, from a base already past the end, parks x at the end. The clamp then
    // keeps it from moving back.
    d.x = d.increment < 0.0f ? d.phaseOffset + 1.0f : base;
    d.increment = std::max(d.increment, 0.0f);
    ++d.tickCount;
    d.samplesSinceEdge = 0;
}

struct Sine {
    static float output(Data& d, float gain, bool& advance) noexcept
    {
        // x runs from the offset to offset + 1, and its fraction feeds the sine. Advancing stops
        // at the end, and after a Once cycle has fired.
        advance = d.x < d.phaseOffset + 1.0f && !(onceOn(d) && d.onceFired);
        return d.sign * gain * lfoSine(d.x - std::floor(d.x));
    }
};

struct Triangle {
    static float output(Data& d, float gain, bool& advance) noexcept
    {
        // x starts at p, so the first pieces cover [p, 1). Past 1 the same shape repeats on x - 1
        // up to p. From p + 1 on, or at once when p is 0, it holds the starting level and stops
        // advancing.
        const float x = d.x;
        const float p = d.phaseOffset;
        advance = true;
        float y;
        if (x < d.pw01) {
            y = 1.0f + d.slopeDown * x;
        } else if (x < 1.0f) {
            y = d.slopeUp * x + d.offsetUp;
        } else if (x < d.pw01 + 1.0f && x - 1.0f < p) {
            y = 1.0f + d.slopeDown * (x - 1.0f);
        } else if (x >= p + 1.0f || p <= 0.0f) {
            y = 1.0f + d.slopeDown * p;
            advance = false;
        } else {
            y = d.slopeUp * (x - 1.0f) + d.offsetUp;
        }
        return gain * y;
    }
};

struct Square {
    static float output(Data& d, float gain, bool& advance) noexcept
    {
        const float x = d.x;
        const float p = d.phaseOffset;
        advance = true;
        // High up to and including pw01, low up to 1. Past 1 the high part repeats up to p, and at
        // the end it holds low and stops advancing.
        if (x <= d.pw01)
            return gain;
        if (x < 1.0f)
            return -gain;
        if (x <= d.pw01 + 1.0f && x - 1.0f < p)
            return gain;
        advance = x < p + 1.0f && p > 0.0f;
        return -gain;
    }
};

struct SampleAndHold {
    static float output(Data& d, float gain, bool& advance) noexcept
    {
        advance = d.x < d.phaseOffset + 1.0f;
        return gain * d.randomValue;
    }
};

struct RandomRamp {
    static float output(Data& d, float gain, bool& advance) noexcept
    {
        // Each sample returns the current level before taking the next ramp step, and the ramp
        // keeps moving after x stops.
        const float y = gain * d.rampCurrent;
        if (d.rampRemaining > 0) {
            d.rampCurrent += d.rampStep;
            --d.rampRemaining;
        }
        advance = d.x < d.phaseOffset + 1.0f;
        return y;
    }
};

template <class Wave>
void syncLfoBlock(CModule* record, int n)
{
    // One copy of this loop is built per shape, and installWave installs it as the record's block
    // callback.
    Data& d = *jwSyncLfoData(record);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    // A reset requested by update reaches this record and every voice copy. Each applies it on the
    // first sample of its next block.
    if (d.resetAllRequest) {
        d.resetAllRequest = false;
        d.resetRequest = 1;
        for (ModuleLink* copy = record->voiceCopies; copy; copy = copy->next)
            if (copy->record)
                jwSyncLfoData(copy->record)->resetRequest = 1;
    }
    // While off, the output is zeroed only when the block is longer than what was last zeroed.
    // silencedCount goes back to 0 once the LFO is on again.
    if (d.onOff.getPosition() == 0) {
        if (d.silencedCount < n) {
            std::fill_n(out, n, 0.0f);
            d.silencedCount = n;
        }
        return;
    }
    d.silencedCount = 0;
    const float* clock = inputOrSilence(record, 1);
    const float* gate = inputOrSilence(record, 2);
    const float* ampIn = inputOrSilence(record, 3);
    const float* rateIn = inputOrSilence(record, 4);
    d.envelope.gate = gate;
    float r = d.rateMod.getValue();
    if (d.rateModInv.getPosition() != 0)
        r = -r;
    // Rate modulation is dropped while synchronised, because clock edges set the increment.
    // Otherwise the factor is 2^(amount · input): amount 2 with input 0.5 doubles the rate.
    if (d.steps != 0)
        r = 0.0f;
    float a = d.ampMod.getValue();
    if (d.ampModInv.getPosition() != 0)
        a = -a;
    float rateFactor = fastPow2(r * rateIn[0]);
    float ampFactor = fastPow2(a * ampIn[0]);
    float lastRateIn = rateIn[0];
    float lastAmpIn = ampIn[0];
    // Free running advances tempo/60 cycles per second: 120 at 48000 Hz gives 1/24000 per sample,
    // or 2 cycles per second.
    if (d.steps == 0)
        d.increment = d.tempo * 0.016666668f / d.sampleRate;
    int modulationCountdown = kModulationPeriod;
    for (int i = 0; i < n; ++i) {
        // A pending reset wins over the gate. A gate restart fires once per rising crossing,
        // because the latch holds until the gate falls below 0.1. It also draws a new random value
        // and re-arms Once.
        if (d.resetRequest) {
            d.resetRequest = 0;
            d.tickCount = 0;
            d.x = d.phaseOffset;
        } else if (d.resetOnGate && d.gateLatch == 0 && gate[i] >= kGateThreshold) {
            drawRandom(d);
            d.gateLatch = 1;
            d.onceFired = false;
            d.tickCount = 0;
            d.x = d.phaseOffset;
        } else if (gate[i] < kGateThreshold) {
            d.gateLatch = 0;
        }
        // clockSource 1 when synchronised and 0 when free, as set by computeSteps. Every edge it
        // reports goes to clockEdge.
        if (d.clock.step(d.clockSource, clock[i]))
            clockEdge(d);
        if (modulationCountdown == 0) {
            modulationCountdown = kModulationPeriod;
            if (r != 0.0f && rateIn[i] != lastRateIn) {
                rateFactor = fastPow2(r * rateIn[i]);
                lastRateIn = rateIn[i];
            }
            if (a != 0.0f && ampIn[i] != lastAmpIn) {
                ampFactor = fastPow2(a * ampIn[i]);
                lastAmpIn = ampIn[i];
            }
        } else {
            --modulationCountdown;
        }
        // The envelope consumes one gate sample every sample, and its level multiplies the
        // amplitude factor that each shape scales by.
        const float e = envelopeStep(d.envelope);
        bool advance = false;
        out[i] = Wave::output(d, ampFactor * e, advance);
        // x moves only where the shape allows, and a non-finite result restarts it at the phase
        // offset.
        if (advance) {
            d.x += rateFactor * d.increment;
            if (!std::isfinite(d.x))
                d.x = d.phaseOffset;
        }
        // Counts samples since the last clock edge. clockEdge and drawRandom read it to estimate
        // the edge spacing.
        ++d.samplesSinceEdge;
    }
}

// Wave types 0, 2, 3 and 4 have their own loops. 1, and any other value, runs the triangle.
void installWave(CModule* record, Data& d) noexcept
{
    switch (d.waveType) {
    case 0:
        record->processBlock = syncLfoBlock<Sine>;
        break;
    case 2:
        record->processBlock = syncLfoBlock<Square>;
        break;
    case 3:
        record->processBlock = syncLfoBlock<SampleAndHold>;
        break;
    case 4:
        record->processBlock = syncLfoBlock<RandomRamp>;
        break;
    default:
        record->processBlock = syncLfoBlock<Triangle>;
        break;
    }
}

// ---- messages, panel, state ----

struct JwSyncLfo {
    using Data = JwSyncLfoData;
    // Maps the setting ids that the shared sync-LFO helpers handle onto this module's ids.
    static constexpr SyncLfoSettingIds ids{.clockSource = kClockSource,
                                           .tempoCoarse = kTempoCoarse,
                                           .tempoFine = kTempoFine,
                                           .steps = kSteps,
                                           .waveType = kWaveType,
                                           .polarity = kPolarity,
                                           .pulseWidth = kPulseWidth,
                                           .reset = kResetCycle};
    static void recomputeTempo(Data& d) noexcept { computeTempo(d); }
    static void recomputeSteps(Data& d) noexcept { computeSteps(d); }
    static void recomputeSlopes(Data& d) noexcept { computeSlopes(d); }
    static void recomputePolarity(Data& d) noexcept { computeSign(d); }
    static void selectWave(CModule* record, Data& d) noexcept { installWave(record, d); }
};

// Value messages set the parameter's value. All other kinds set its position.
void setFromMessage(Parameter& p, const ParameterMessage* message, float f)
{
    if (message->kind == kMessageValue)
        p.setValue(f);
    else
        p.setPositionFloat(f);
}

// Turning gate reset off restarts all voice copies together, and clears Once, which needs gate
// reset.
void afterResetOnGate(CModule* record, Data& d)
{
    if (d.resetOnGate)
        return;
    if (record->voiceCopies)
        d.resetAllRequest = true;
    if (onceOn(d)) {
        d.once.setPosition(0);
        reportPanelValues(record, {kOnce});
    }
}

// Turning Once on forces gate reset on and reports it, since only a gate can re-arm a Once cycle.
void afterOnce(CModule* record, Data& d)
{
    if (onceOn(d) && !d.resetOnGate) {
        d.resetOnGate = true;
        reportPanelValues(record, {kResetOnGate});
    }
}

int syncLfoHandleMessage(CModule* record, ParameterMessage* message)
{
    Data& d = *jwSyncLfoData(record);
    const float f = controlMessageNumber(message, true);
    const int32_t v = messagePositionInteger(message);
    // Settings shared with the other sync LFOs are handled first, and they end the message.
    if (applySyncLfoSetting<JwSyncLfo>(record, d, message->parameterId, v))
        return 0;
    switch (message->parameterId) {
    case kAltTempo: {
        setFromMessage(d.altTempo, message, f);
        const float value = d.altTempo.getValue();
        // 120.57 splits into coarse 120 and fine 5 (truncated), and computeTempo then sets alt
        // tempo back to 120.5, so it keeps tenths only.
        d.tempoCoarse = truncate(value);
        d.tempoFine = truncate((value - static_cast<float>(d.tempoCoarse)) * 10.0f);
        computeTempo(d);
        break;
    }
    case kPhase:
        setFromMessage(d.phase, message, f);
        applyPhaseOffset(record, d, false);
        break;
    case kEnvDelay:
        setFromMessage(d.envDelay, message, f);
        applyDelay(d);
        break;
    case kEnvFade:
        setFromMessage(d.envFade, message, f);
        applyFade(d);
        break;
    case kResetOnGate:
        d.resetOnGate = v > 0;
        afterResetOnGate(record, d);
        break;
    case kOnce:
        d.once.setPosition(v > 0 ? 1 : 0);
        afterOnce(record, d);
        break;
    // The modulation settings only store their positions. The next block reads them.
    case kRateMod:
        d.rateMod.setPosition(v);
        break;
    case kRateModInv:
        d.rateModInv.setPosition(v);
        break;
    case kAmpMod:
        d.ampMod.setPosition(v);
        break;
    case kAmpModInv:
        d.ampModInv.setPosition(v);
        break;
    case kOnOff:
        d.onOff.setPosition(v);
        break;
    default:
        break;
    }
    return 0;
}

int syncLfoGetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    const Data& d = *jwSyncLfoData(record);
    int32_t value = 0;
    // Shared settings are answered first. An unknown id is answered with 0 and returns 1.
    if (syncLfoSettingValue<JwSyncLfo>(d, id, value)) {
        answerPosition(record, id, value, out);
        return 0;
    }
    switch (id) {
    case kAltTempo: value = d.altTempo.getPosition(); break;
    case kEnvDelay: value = d.envDelay.getPosition(); break;
    case kEnvFade: value = d.envFade.getPosition(); break;
    case kPhase: value = d.phase.getPosition(); break;
    case kAmpMod: value = d.ampMod.getPosition(); break;
    case kResetOnGate: value = d.resetOnGate ? 1 : 0; break;
    case kOnce: value = d.once.getPosition(); break;
    case kRateModInv: value = d.rateModInv.getPosition(); break;
    case kAmpModInv: value = d.ampModInv.getPosition(); break;
    case kOnOff: value = d.onOff.getPosition(); break;
    case kRateMod: value = d.rateMod.getPosition(); break;
    default:
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, value, out);
    return 0;
}

void writeParameterLine(std::ostream& out, const char* indent, const Parameter& p)
{
    // Each line holds the parameter name, three spaces, then its value as text.
    out << indent << p.getName() << "   " << p.valueToString() << '\n';
}

int syncLfoSave(CModule* record, std::ostream& out, const char* indent)
{
    const Data& d = *jwSyncLfoData(record);
    saveSyncLfoSettings<JwSyncLfo>(out, indent, d);
    for (const Parameter* p : {static_cast<const Parameter*>(&d.phase), static_cast<const Parameter*>(&d.envDelay),
                               static_cast<const Parameter*>(&d.envFade)})
        writeParameterLine(out, indent, *p);
    // Gate reset is a plain flag, not a Parameter, so it is written as 0 or 1 under its own name.
    out << indent << "do_reset_on_gate     " << (d.resetOnGate ? 1 : 0) << '\n';
    for (const Parameter* p :
         {static_cast<const Parameter*>(&d.onOff), static_cast<const Parameter*>(&d.once),
          static_cast<const Parameter*>(&d.rateMod), static_cast<const Parameter*>(&d.rateModInv),
          static_cast<const Parameter*>(&d.ampMod), static_cast<const Parameter*>(&d.ampModInv)})
        writeParameterLine(out, indent, *p);
    return 0;
}

int syncLfoLoad(CModule* record, std::istream& in)
{
    Data& d = *jwSyncLfoData(record);
    // The modulation amounts and their inversions are not taken from the text: they keep what
    // the graph's script set.
    Parameter* const parameters[] = {&d.phase, &d.envDelay, &d.envFade, &d.onOff, &d.once};
    std::string name;
    std::string value;
    // Shared settings are matched first. Names nobody matches are skipped, and a later line with
    // the same name overrides an earlier one.
    while (readControlPair(in, name, value)) {
        if (loadSyncLfoSetting<JwSyncLfo>(d, name, value))
            continue;
        if (name == "do_reset_on_gate") {
            d.resetOnGate = cAtoi(value.c_str()) > 0;
            continue;
        }
        for (Parameter* p : parameters)
            if (name == p->getName())
                p->valueFromString(value);
    }
    // All derived values are rebuilt after loading, and every panel value is reported, including
    // the shared settings.
    update(record, d);
    reportPanelValues(record, {kOnOff, kClockSource, kAltTempo, kTempoCoarse, kTempoFine, kSteps, kWaveType,
                               kPolarity, kPulseWidth, kPhase, kEnvDelay, kEnvFade, kResetOnGate, kOnce, kRateMod,
                               kRateModInv, kAmpMod, kAmpModInv});
    return 0;
}

void syncLfoSetSampleRate(CModule* record, int rate)
{
    Data& d = *jwSyncLfoData(record);
    d.sampleRate = static_cast<float>(rate);
    // Only the clock's half-period follows the new rate here. The free increment reads sampleRate
    // each block, but the envelope keeps its copy until the next reset.
    d.clock.halfPeriod = TempoPulseClock::halfPeriodAt(d.sampleRate, d.tempo);
}

void syncLfoReset(CModule* record)
{
    Data& d = *jwSyncLfoData(record);
    // Reopens the envelope, clears the edge counters and the gate latch, and jumps the random ramp
    // to its target before restarting the clock and rebuilding everything.
    openEnvelope(d);
    d.samplesSinceEdge = 0;
    d.tickCount = 0;
    d.rampCurrent = d.rampTarget;
    d.rampRemaining = 0;
    d.clock.restart();
    d.gateLatch = 0;
    update(record, d);
}

// Accepts no service.
int syncLfoAttachService(CModule*, int, ...) { return 0; }

// Data was built with placement new inside the record, so it is destroyed explicitly here.
void syncLfoDestroy(CModule* record) { jwSyncLfoData(record)->~JwSyncLfoData(); }

} // namespace

CModule* create_jw_sync_lfo(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("jw_sync_lfo", line, false, values))
        return nullptr;
    // Four inputs (clock, gate, amplitude and rate modulation) and one output.
    CModule* record = makeControlModuleRecord("jw_sync_lfo", sizeof(Data), 4, 1, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        // Built in place in the record's storage. If construction or a parameter init throws, the
        // data is destroyed, the record freed and a diagnostic set.
        d = new (moduleData(record)) Data();
        d->altTempo.init(kAltTempo, 3.0f, 1000.0f, 120.0f, "alt_tempo", 13);
        d->envDelay.init(kEnvDelay, kEnvelopeFloor, 5.0f, kEnvelopeFloor, "env_delay", 15);
        d->envFade.init(kEnvFade, kEnvelopeFloor, 5.0f, kEnvelopeFloor, "env_fade", 15);
        d->phase.init(kPhase, 0.0f, 1.0f, 0.0f, "phase", 0);
        d->onOff.init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 9);
        d->once.init(kOnce, 0.0f, 1.0f, 0.0f, "once", 0);
        d->rateMod.init(kRateMod, 0.0f, 8.0f, 0.0f, "rate_mod", 0);
        d->rateModInv.init(kRateModInv, 0.0f, 1.0f, 0.0f, "rate_mod_inv", 0);
        d->ampMod.init(kAmpMod, 0.0f, 2.0f, 0.0f, "amp_mod", 0);
        d->ampModInv.init(kAmpModInv, 0.0f, 1.0f, 0.0f, "amp_mod_inv", 0);
    } catch (...) {
        if (d)
            d->~JwSyncLfoData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module jw_sync_lfo\n");
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    // x, the offset and the last seen offset all start at the phase parameter's default.
    d->x = d->phaseOffset = d->lastPhaseValue = d->phase.getValue();
    // The envelope must be open before update, because applyDelay and applyFade read its state.
    openEnvelope(*d);
    record->destroy = syncLfoDestroy;
    record->handleMessage = syncLfoHandleMessage;
    record->getParameterValue = syncLfoGetPanelValue;
    record->saveState = syncLfoSave;
    record->loadState = syncLfoLoad;
    record->setSampleRate = syncLfoSetSampleRate;
    record->reset = syncLfoReset;
    record->attachService = syncLfoAttachService;
    // update installs the block callback through installWave, so it runs before the record is
    // returned.
    update(record, *d);
    // Only these six parameters are registered with the module. The rest are set through messages.
    for (Parameter* p : {static_cast<Parameter*>(&d->altTempo), static_cast<Parameter*>(&d->envDelay),
                         static_cast<Parameter*>(&d->envFade), static_cast<Parameter*>(&d->phase),
                         static_cast<Parameter*>(&d->onOff), static_cast<Parameter*>(&d->once)})
        addModuleParameter(record, p, 0);
    return record;
}

} // namespace qel
