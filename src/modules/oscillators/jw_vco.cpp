// The analog oscillator's callbacks: sample loops and control steps, selection, messages, panel values, state.
#include "modules/oscillators/jw_vco.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <cmath>
#include <cstdlib>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

constexpr float kMiddlePitchOctaves = 8.03136f; // log2 of 261.62 Hz
constexpr float kSemitone = 0.083333336f;
constexpr float kNarrowestPulse = 0.03649635f; // 10/274
constexpr float kWidestPulse = 0.5f;
// Periods are kept finite so that the ramps gliding between them never meet an infinity; far
// beyond these the pitch is out of hearing anyway.
constexpr float kLongestPeriod = 1.0e7f;
constexpr float kShortestBasePeriod = 1.0e-3f;

// Not-a-number goes to the lower end.
float limited(float v, float lo, float hi) noexcept
{
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

// Adds in 64 bits and clamps to the int range, so a huge loaded semitone count plus or minus 12
// cannot overflow. For example, INT_MIN - 12 stays INT_MIN.
int saturatedSum(int a, long long b) noexcept
{
    const long long sum = static_cast<long long>(a) + b;
    if (sum > 2147483647LL)
        return 2147483647;
    if (sum < -2147483647LL - 1)
        return -2147483647 - 1;
    return static_cast<int>(sum);
}

// Gives the period in samples: the sample rate over 261.62 Hz, shifted by octave and semitones. At
// 44100 Hz with octave 0 and 0 semitones it is about 168.6. An octave of 1 halves it.
float basePeriodFor(const JwVcoData* d) noexcept
{
    const float p = std::exp2(d->log2Rate - kMiddlePitchOctaves - static_cast<float>(d->octave) -
                              static_cast<float>(d->semitones) * kSemitone);
    return limited(p, kShortestBasePeriod, kLongestPeriod);
}

// The ratio parameter is scaled by 2 to the power of the modulator and held to 1..20. For example,
// 3 with a modulator of 1 gives 6, and 15 with 1 gives 30, which is held to 20.
float ratioTarget(const JwVcoData* d) noexcept
{
    return limited(d->syncRatioParameter.getValue() * std::exp2(d->syncRatioModulator.value), 1.0f, 20.0f);
}

// The base width plus the modulator is held to 10/274..0.5 before the ramp is aimed at it.
void aimPulseWidth(JwVcoData* d) noexcept
{
    d->pulseWidth.setTarget(limited(d->pulseWidthBase + d->pwModulator.value, kNarrowestPulse, kWidestPulse));
}

void clearEnvelope(JwVcoData* d) noexcept
{
    d->envCurrent = 0.0f;
    d->envStep = 0.0f;
    d->envStepsLeft = 0;
}

// The amount is held to at least 0.01, so only a sum of at least 0.02 counts as active. When it is
// inactive the envelope is cleared and the sample loop ignores the gate.
void checkEnvelopeActivity(JwVcoData* d) noexcept
{
    const float amount = limited(d->envAmount.getValue() + d->envAmountModulator.value, 0.01f, 6.0f);
    d->envActive = amount >= 0.02f;
    if (!d->envActive)
        clearEnvelope(d);
}

// The envelope starts at the signed amount and falls linearly to 0 over sampleRate·0.025·t control
// steps. At 44100 Hz with t = 0.3 that is 330 steps of -amount/330. A count that truncates to 0
// leaves the envelope at 0.
void startEnvelope(JwVcoData* d) noexcept
{
    const float amount =
        limited(d->envAmount.getValue() + d->envAmountModulator.value, 0.01f, 6.0f) * d->envAmountSign;
    d->envCurrent = amount;
    const float t = limited(d->envTime.getValue() * std::exp2(d->envTimeModulator.value), 0.01f, 10.0f);
    d->envStepsLeft = truncateToInt(d->sampleRate * 0.025f * t);
    if (d->envStepsLeft > 0) {
        d->envStep = -amount / static_cast<float>(d->envStepsLeft);
    } else {
        d->envStepsLeft = 0;
        d->envCurrent = 0.0f;
    }
}

// The control-rate work of loop L for the inputs of this sample.
template <JwVcoLoop L>
void controlStep(JwVcoData* d, float in2, float in3, float in4) noexcept
{
    // These flags are constant per instantiation, so each loop compiles only its own branches.
    constexpr bool pulse = L == JwVcoLoop::FreePulse || L == JwVcoLoop::SyncPulse;
    constexpr bool saw = L == JwVcoLoop::FreeSaw || L == JwVcoLoop::SyncSaw;
    constexpr bool sync = L == JwVcoLoop::SyncPulse || L == JwVcoLoop::SyncSaw;

    // basePeriod, pulseWidth, syncRatio and dcCutoff advance once per control step. The period,
    // length and master ramps advance once per sample in loopBlock.
    const float base = d->basePeriod.advance();
    const float width = pulse ? d->pulseWidth.advance() : 0.0f;
    const float ratio = sync ? d->syncRatio.advance() : 0.0f;
    if (pulse || saw)
        d->dcCutoff.advance();
    // The envelope value is added as octaves to the pitch exponent, so it moves the pitch by e
    // octaves and decays toward none.
    if (d->envStepsLeft > 0) {
        d->envCurrent += d->envStep;
        --d->envStepsLeft;
    }

    const float kf = d->keyFollow.value;
    const float fk = std::exp2(d->keyDetune.value * kf * in2) * d->fine;
    const float e = d->envCurrent;
    // key is input 2 in octaves, scaled by the key-follow switch and freqMod1.
    const float key = in2 * kf * d->freqMod1;
    const float mod2 = d->freqMod2Sign * d->freqMod2 + d->mod2Modulator.value;
    float slave = 0.0f;  // before its limits
    float target = 0.0f; // the slave period ramp's new target
    if constexpr (sync) {
        // The master period takes only the base, key and fine offsets. The slave is divided by
        // 2^(mod2·in3 + e)·ratio plus the modulator pitch. For example, ratio 2 with every other
        // term 0 gives a slave period of half the master, one octave above it.
        const float master = std::exp2(-(key + fk)) * base;
        slave = master / (std::exp2(mod2 * in3 + e) * ratio + d->modulatorPitch.value);
        d->masterPeriod.setTarget(JwVcoCore::limitMasterPeriod(master));
        target = JwVcoCore::limitSyncSlavePeriod(slave, master);
    } else {
        // Every offset adds in octaves. A sum of 1 halves the base period and a sum of -1 doubles
        // it.
        slave = std::exp2(-(fk + d->modulatorPitch.value + key + e + in3 * mod2)) * base;
        if constexpr (L == JwVcoLoop::Sine)
            target = slave <= kLongestPeriod ? slave : kLongestPeriod; // no lower limit
        else
            target = JwVcoCore::limitFreePeriod(slave);
        // In the free loops the pulse length below follows the limited period. In sync it follows
        // the unlimited one.
        slave = target;
    }
    d->slavePeriod.setTarget(target);

    if constexpr (pulse) {
        const float depth = d->pulseWidthModSign * d->pulseWidthMod + d->pwmModulator.value;
        // The width fraction of the period is widened or narrowed by the PWM depth times input 4.
        // For example, width 0.2, slave 100, depth 0.5 and in4 1 give 0.2·100·1.4 = 28 samples,
        // which limitPulseLength then bounds against the target.
        const float length = width * slave * (depth * 0.8f * in4 + 1.0f);
        d->pulseLength.setTarget(JwVcoCore::limitPulseLength(length, target));
    }

    if constexpr (pulse || saw) {
        // The DC filter's cutoff tracks a quarter of the played frequency, held to 10..10000 Hz.
        // With exponent 0 that is 261.62/4 ≈ 65.4 Hz. In sync the slave-only offsets are left out,
        // so it follows the master pitch.
        if (d->dcFixOn) {
            float exponent = static_cast<float>(d->octave) + static_cast<float>(d->semitones) * kSemitone + key + fk;
            if constexpr (!sync)
                exponent = exponent + e + d->modulatorPitch.value + in3 * mod2;
            const float f = limited(261.62f * std::exp2(exponent) * 0.25f, 10.0f, 10000.0f);
            // The ramp is re-aimed only when the wanted cutoff changes. The filter is redesigned
            // every control step from the ramp's current value.
            if (f != d->dcCutoff.target)
                d->dcCutoff.setTarget(f);
            d->dcFix.design(d->dcCutoff.current);
        }
    }
}

template <JwVcoLoop L>
void loopBlock(CModule* record, int n)
{
    constexpr bool pulse = L == JwVcoLoop::FreePulse || L == JwVcoLoop::SyncPulse;
    constexpr bool saw = L == JwVcoLoop::FreeSaw || L == JwVcoLoop::SyncSaw;
    constexpr bool sync = L == JwVcoLoop::SyncPulse || L == JwVcoLoop::SyncSaw;

    JwVcoData* d = jwVcoData(record);
    float* out = getOutputSamples(record, 1);
    const float* gate = getInputSamples(record, 1);
    const float* in2 = getInputSamples(record, 2);
    const float* in3 = getInputSamples(record, 3);
    const float* in4 = getInputSamples(record, 4);
    // If any port buffer is missing or the block is empty, nothing is written.
    if (!out || !gate || !in2 || !in3 || !in4 || n <= 0)
        return;
    // silenced records how many samples the last zeroing covered. Later off blocks no longer than
    // that are not rewritten.
    if (d->onOff.getPosition() == 0) {
        if (d->silenced < n) {
            for (int i = 0; i < n; ++i)
                out[i] = 0.0f;
            d->silenced = n;
        }
        return;
    }
    // Cleared while running, so the next switch-off writes zeros again.
    d->silenced = 0;

    JwVcoCore& core = d->core;
    // The noise loop bypasses the gate, the ramps and the control steps entirely.
    if constexpr (L == JwVcoLoop::Noise) {
        for (int i = 0; i < n; ++i)
            out[i] = core.noise();
        return;
    }

    // The sub amount is read once per block and passed to every sine sample and to endSineBlock.
    const float sub = L == JwVcoLoop::Sine ? jwVcoSubAmount(*d) : 0.0f;
    const bool dcFix = d->dcFixOn && (pulse || saw);
    for (int i = 0; i < n; ++i) {
        // The envelope starts only on the gate's rise above 0.1. The latch rearms once the gate
        // falls to 0.1 or below. While the envelope is inactive the latch is not updated.
        if (d->envActive) {
            if (gate[i] > 0.1f) {
                if (!d->gateLatch) {
                    d->gateLatch = true;
                    startEnvelope(d);
                }
            } else {
                d->gateLatch = false;
            }
        }

        // The per-sample ramps advance before the control step, so targets set in a control step
        // take effect from the next sample on.
        const float period = d->slavePeriod.advance();
        const float length = pulse ? d->pulseLength.advance() : 0.0f;
        const float master = sync ? d->masterPeriod.advance() : 0.0f;

        // The post-decrement runs the control step whenever the countdown has reached 0 or below,
        // then reloads it. Setting it to 0, as a wave-type change does, runs the step on the next
        // sample.
        if (d->controlCountdown-- <= 0) {
            d->controlCountdown = JwVcoData::kControlInterval;
            controlStep<L>(d, in2[i], in3[i], in4[i]);
        }

        float r = 0.0f;
        if constexpr (L == JwVcoLoop::Sine)
            r = core.sine(period, sub);
        else if constexpr (L == JwVcoLoop::FreePulse)
            r = core.freePulse(period, length);
        else if constexpr (L == JwVcoLoop::SyncPulse)
            r = core.syncPulse(period, length, master);
        else if constexpr (L == JwVcoLoop::FreeSaw)
            r = core.freeSaw(period);
        else
            r = core.syncSaw(period, master);
        out[i] = dcFix ? d->dcFix.process(r) : r;
    }
    if constexpr (L == JwVcoLoop::Sine)
        core.endSineBlock(sub);
}

// All the work happens in processBlock, so the per-sample callback is left empty.
void doNothingPerSample(CModule*) {}

// The loop is stored and the matching instantiation is installed. A value outside the six cases
// leaves processBlock as it was.
void install(CModule* record, JwVcoLoop l) noexcept
{
    JwVcoData* d = jwVcoData(record);
    d->loop = l;
    record->tick = doNothingPerSample;
    switch (l) {
    case JwVcoLoop::Sine:
        record->processBlock = loopBlock<JwVcoLoop::Sine>;
        break;
    case JwVcoLoop::FreeSaw:
        record->processBlock = loopBlock<JwVcoLoop::FreeSaw>;
        break;
    case JwVcoLoop::SyncSaw:
        record->processBlock = loopBlock<JwVcoLoop::SyncSaw>;
        break;
    case JwVcoLoop::FreePulse:
        record->processBlock = loopBlock<JwVcoLoop::FreePulse>;
        break;
    case JwVcoLoop::SyncPulse:
        record->processBlock = loopBlock<JwVcoLoop::SyncPulse>;
        break;
    case JwVcoLoop::Noise:
        record->processBlock = loopBlock<JwVcoLoop::Noise>;
        break;
    }
}

// Picks the sample loop for the wave type and sync, and gives it its starting state.
void selectLoop(CModule* record) noexcept
{
    JwVcoData* d = jwVcoData(record);
    JwVcoCore& core = d->core;
    d->dcFix.clear();
    const float x = jwVcoSubAmount(*d);
    switch (d->waveType) {
    case kJwVcoSine:
        core.p1 = 0.0f;
        if (d->syncOn)
            core.p2 = 0.0f;
        core.y = 0.0f;
        install(record, JwVcoLoop::Sine);
        break;
    case kJwVcoSaw:
        if (d->syncOn) {
            core.buildPulseRing();
            core.m = 0.0f;
        } else {
            core.buildSawRing();
        }
        core.s = -1.0f / d->slavePeriod.current;
        core.q = 0.5f;
        if (!d->syncOn)
            core.setSubWeights(x);
        core.y = 0.0f;
        install(record, d->syncOn ? JwVcoLoop::SyncSaw : JwVcoLoop::FreeSaw);
        break;
    case kJwVcoPulse:
        core.buildPulseRing();
        if (d->syncOn)
            core.m = 0.0f;
        else
            core.setSubWeights(x);
        // The integrator starts at the pulse's mean, so the wave starts free of DC.
        core.y = d->pulseWidth.target + 0.5f * x;
        install(record, d->syncOn ? JwVcoLoop::SyncPulse : JwVcoLoop::FreePulse);
        break;
    case kJwVcoNoise:
        install(record, JwVcoLoop::Noise);
        break;
    // This wave type installs the synchronised pulse without rebuilding the ring or resetting the
    // core's state.
    case kJwVcoSyncedPulse:
        install(record, JwVcoLoop::SyncPulse);
        break;
    // An unknown wave type keeps the current loop but still clears the DC filter.
    default:
        break;
    }
}

// Id 9 is the read-only pitch value computed in jwVcoGetValue. It is sent only when the record is
// saved and a host writer is attached.
void reportPitch(CModule* record) noexcept
{
    if (record->saved && record->hostWriter)
        record->hostWriter->writeQueriedValue(record, 9);
}

// Float values and float positions pass through, integer positions are converted, and any other
// kind reads as 0.
float messageValue(const ParameterMessage* m) noexcept
{
    switch (m->kind) {
    case kMessageValue:
    case kMessagePositionFloat:
        return m->value.f;
    case kMessagePosition:
        return static_cast<float>(m->value.i);
    default:
        return 0.0f;
    }
}

float signOf(float v) noexcept { return v < 0.0f ? -1.0f : 1.0f; }
float inversion(int flag) noexcept { return flag != 0 ? -1.0f : 1.0f; }

int jwVcoMessage(CModule* record, ParameterMessage* m)
{
    if (!record || !m)
        return 0;
    JwVcoData* d = jwVcoData(record);
    const float v = messageValue(m);
    // u maps panel position 64 to 1, the centre of the bipolar and squared controls.
    const float u = v / 64.0f;
    const bool isValue = m->kind == kMessageValue;
    switch (m->parameterId) {
    case 1:
        // Position 0..6 becomes octave -3..3. For example, 5 gives 2 and 9 is held to 6, giving 3.
        d->octave = truncateToInt(limited(v, 0.0f, 6.0f)) - 3;
        d->basePeriod.setTarget(basePeriodFor(d));
        reportPitch(record);
        break;
    case 2:
        // Position 12 gives 0 semitones.
        d->semitones = saturatedSum(truncateToInt(v), -12);
        d->basePeriod.setTarget(basePeriodFor(d));
        reportPitch(record);
        break;
    case 3:
        // The fine tune is a signed square law around 64, reaching ±0.25 octave at the ends. For
        // example, 96 gives u = 1.5 and fine 0.0625, and 0 gives -0.25.
        d->fine = v >= 64.0f ? (u - 1.0f) * (u - 1.0f) * 0.25f : -((1.0f - u) * (1.0f - u)) * 0.25f;
        reportPitch(record);
        break;
    case 4:
        d->waveType = truncateToInt(v);
        d->controlCountdown = 0;
        selectLoop(record);
        break;
    case 5:
        // This is a square law, so 64 gives 1 and 32 gives 0.25.
        d->freqMod1 = u * u;
        break;
    case 6:
        d->freqMod2 = u * u;
        break;
    case 7:
        // 0.003649635 is 1/274, so position 0 gives 10/274 and 127 gives 137/274 = 0.5.
        d->pulseWidthBase = v * 0.003649635f + kNarrowestPulse;
        aimPulseWidth(d);
        break;
    case 8: {
        // 0.007874016 is 1/127, so the depth runs as a square from 0 at 0 to 1 at 127.
        const float w = v * 0.007874016f;
        d->pulseWidthMod = w * w;
        break;
    }
    case 10:
        d->envAmount.setPositionFloat(v);
        checkEnvelopeActivity(d);
        break;
    case 11:
        d->envTime.setPositionFloat(v);
        break;
    case 12:
        // One control moves the sub amount and the sync ratio together.
        d->subAmount.setPositionFloat(v);
        d->core.setSubWeights(d->subAmount.getValue());
        d->syncRatioParameter.setPositionFloat(v);
        d->syncRatio.setTarget(d->syncRatioParameter.getValue());
        break;
    case 13:
        d->syncOn = truncateToInt(v) != 0;
        selectLoop(record);
        break;
    case 14:
        d->freqMod2Sign = inversion(truncateToInt(v));
        break;
    case 15:
        d->pulseWidthModSign = inversion(truncateToInt(v));
        break;
    case 16:
        d->envAmountSign = inversion(truncateToInt(v));
        break;
    case 17:
        d->subAmount.setPositionFloat(v);
        d->core.setSubWeights(jwVcoSubAmount(*d));
        break;
    case 18:
        d->syncRatioParameter.setPositionFloat(v);
        d->syncRatio.setTarget(ratioTarget(d));
        break;
    case 19:
        // Ids 19 to 22 accept only direct float values. A signed value is split into a magnitude
        // and a sign, so the sign flags that ids 14 to 16 set are overwritten.
        if (isValue)
            d->freqMod1 = v;
        break;
    case 20:
        if (isValue) {
            d->freqMod2 = std::fabs(v);
            d->freqMod2Sign = signOf(v);
        }
        break;
    case 21:
        if (isValue) {
            d->pulseWidthMod = std::fabs(v);
            d->pulseWidthModSign = signOf(v);
        }
        break;
    case 22:
        if (isValue) {
            d->envAmount.setValue(std::fabs(v));
            d->envAmountSign = signOf(v);
            checkEnvelopeActivity(d);
        }
        break;
    case 65535:
        d->onOff.setPosition(truncateToInt(v));
        break;
    default:
        // Ids not listed here go to the shared handler, whose result is returned instead of 0.
        return defaultHandleMessage(record, m);
    }
    return 0;
}

// Only these modulators feed values that are held between control steps. The remaining direct
// parameters are read fresh in each control step or envelope start.
void jwVcoParameterChanged(CModule* record, int id, int)
{
    JwVcoData* d = jwVcoData(record);
    switch (id) {
    case 26:
        d->core.setSubWeights(jwVcoSubAmount(*d));
        break;
    case 27:
        d->syncRatio.setTarget(ratioTarget(d));
        break;
    case 28:
        checkEnvelopeActivity(d);
        break;
    case 32:
        aimPulseWidth(d);
        break;
    default:
        break;
    }
}

// This inverts the square laws of the messages and rounds. For example, freqMod1 0.25 gives 0.5·64
// + 0.5 = 32.5, which truncates to 32.
int roundedSquareRoot(float amount, float scale) noexcept
{
    return truncateToInt(std::sqrt(amount) * scale + 0.5f);
}

int jwVcoGetValue(CModule* record, int id, ParameterMessage* out)
{
    if (!record || !out)
        return 1;
    const JwVcoData* d = jwVcoData(record);
    // An id that is not listed reports position 0.
    out->kind = kMessagePosition;
    out->parameterId = id;
    out->moduleId = record->id;
    out->ownsText = 0;
    int value = 0;
    float floatValue = 0.0f;
    bool isFloat = false;
    switch (id) {
    case 1:
        value = d->octave + 3;
        break;
    case 2:
        value = saturatedSum(d->semitones, 12);
        break;
    case 3:
        // This inverts the fine square law. For example, 0.0625 gives 64.5 + 64·0.5 = 96.5, which
        // truncates to 96.
        value = d->fine >= 0.0f ? truncateToInt(64.5f + 64.0f * std::sqrt(4.0f * d->fine))
                                : truncateToInt(64.5f - 64.0f * std::sqrt(-4.0f * d->fine));
        break;
    case 4:
        value = d->waveType;
        break;
    case 5:
        value = roundedSquareRoot(d->freqMod1, 64.0f);
        break;
    case 6:
        value = roundedSquareRoot(d->freqMod2, 64.0f);
        break;
    case 7:
        // This inverts the width mapping with rounding. A width of 0.5 gives 137 - 9.5 = 127.5,
        // which truncates to 127, and 10/274 gives 0.5, which truncates to 0.
        value = truncateToInt(d->pulseWidth.target * 274.0f - 9.5f);
        break;
    case 8:
        value = roundedSquareRoot(d->pulseWidthMod, 127.0f);
        break;
    case 9:
        // This is the pitch as a truncated multiple of the middle pitch. For example, octave 2
        // gives 4, and any setting at or below -1 octave gives 0.
        value = truncateToInt(std::exp2(static_cast<float>(d->octave) + static_cast<float>(d->semitones) * kSemitone +
                                        d->fine));
        break;
    case 10:
        value = d->envAmount.getPosition();
        break;
    case 11:
        value = d->envTime.getPosition();
        break;
    case 12:
    case 17:
        value = d->subAmount.getPosition();
        break;
    case 18:
        value = d->syncRatioParameter.getPosition();
        break;
    case 13:
        value = d->syncOn ? 1 : 0;
        break;
    case 14:
        value = d->freqMod2Sign < 0.0f ? 1 : 0;
        break;
    case 15:
        value = d->pulseWidthModSign < 0.0f ? 1 : 0;
        break;
    case 16:
        value = d->envAmountSign < 0.0f ? 1 : 0;
        break;
    case 19:
        isFloat = true;
        floatValue = d->freqMod1;
        break;
    case 20:
        isFloat = true;
        floatValue = d->freqMod2Sign * d->freqMod2;
        break;
    case 21:
        isFloat = true;
        floatValue = d->pulseWidthModSign * d->pulseWidthMod;
        break;
    case 22:
        isFloat = true;
        floatValue = d->envAmountSign * d->envAmount.getValue();
        break;
    case 65535:
        value = d->onOff.getPosition();
        break;
    default:
        break;
    }
    // Float ids go out as direct values and all others as integer positions.
    if (isFloat) {
        out->kind = kMessageValue;
        out->value.f = floatValue;
    } else {
        out->value.i = value;
    }
    return 0;
}

// Key field: a blank, the name, blanks up to 23 characters.
void writeKey(std::ostream& out, const char* indent, const char* name)
{
    char key[40];
    cSnprintf(key, sizeof key, " %-22s", name);
    out << (indent ? indent : "") << key;
}

void writeInt(std::ostream& out, const char* indent, const char* name, int value)
{
    char number[16];
    cSnprintf(number, sizeof number, "%d", value);
    writeKey(out, indent, name);
    out << number << '\n';
}

void writeFloat(std::ostream& out, const char* indent, const char* name, float value)
{
    char number[32];
    cSnprintf(number, sizeof number, "%g", static_cast<double>(value));
    writeKey(out, indent, name);
    out << number << '\n';
}

// Each line is a padded key and a number. The pulse width is saved as its ramp target, and the
// amounts are saved without their modulators. The signs are saved as 0/1 inversion flags.
int jwVcoSave(CModule* record, std::ostream& out, const char* indent)
{
    const JwVcoData* d = jwVcoData(record);
    writeInt(out, indent, "on_off", d->onOff.getPosition());
    writeInt(out, indent, "semitones", d->semitones);
    writeFloat(out, indent, "fine", d->fine);
    writeInt(out, indent, "octave", d->octave);
    writeInt(out, indent, "wave_type", d->waveType);
    writeFloat(out, indent, "freq_mod1", d->freqMod1);
    writeFloat(out, indent, "freq_mod2", d->freqMod2);
    writeFloat(out, indent, "pulse_width", d->pulseWidth.target);
    writeFloat(out, indent, "pulse_width_mod", d->pulseWidthMod);
    writeFloat(out, indent, "sub_amount", d->subAmount.getValue());
    writeFloat(out, indent, "pitch_env_amount", d->envAmount.getValue());
    writeFloat(out, indent, "pitch_env_time", d->envTime.getValue());
    writeInt(out, indent, "sync_on", d->syncOn ? 1 : 0);
    writeInt(out, indent, "freq_mod2_inv", d->freqMod2Sign < 0.0f ? 1 : 0);
    writeInt(out, indent, "pulse_width_mod_inv", d->pulseWidthModSign < 0.0f ? 1 : 0);
    writeInt(out, indent, "pitch_env_amount_inv", d->envAmountSign < 0.0f ? 1 : 0);
    return 0;
}

int jwVcoLoad(CModule* record, std::istream& in)
{
    JwVcoData* d = jwVcoData(record);
    // Name/value pairs are read until the block ends or extraction fails. Unknown names are
    // skipped, and absent names keep their current values.
    while (!isEndOfBlock(in)) {
        std::string name, text;
        if (!(in >> name >> text))
            break;
        const char* value = text.c_str();
        if (name == "on_off") {
            d->onOff.setPosition(cAtoi(value));
        } else if (name == "semitones") {
            d->semitones = cAtoi(value);
        } else if (name == "octave") {
            // A saved octave always lies within the range; a damaged text must not leave it.
            const int octave = cAtoi(value);
            d->octave = octave < -3 ? -3 : (octave > 3 ? 3 : octave);
        } else if (name == "wave_type") {
            d->waveType = cAtoi(value);
        } else if (name == "fine") {
            d->fine = static_cast<float>(cAtof(value));
        } else if (name == "freq_mod1") {
            d->freqMod1 = static_cast<float>(cAtof(value));
        } else if (name == "freq_mod2") {
            d->freqMod2 = static_cast<float>(cAtof(value));
        } else if (name == "pulse_width_mod") {
            d->pulseWidthMod = static_cast<float>(cAtof(value));
        } else if (name == "pulse_width") {
            // Saved widths lie within the pulse-width range; a damaged text is held to it.
            d->pulseWidth.setTarget(limited(static_cast<float>(cAtof(value)), kNarrowestPulse, kWidestPulse));
        } else if (name == "sub_amount") {
            d->subAmount.setValue(static_cast<float>(cAtof(value)));
            // This mirrors message 12: the sync ratio takes the same position as the loaded sub
            // amount.
            d->syncRatioParameter.setPosition(d->subAmount.getPosition());
            d->syncRatio.setTarget(d->syncRatioParameter.getValue());
        } else if (name == "pitch_env_amount") {
            d->envAmount.setValue(static_cast<float>(cAtof(value)));
            // Activity here is judged from the loaded amount alone, without the modulator.
            d->envActive = d->envAmount.getValue() >= 0.02f;
            if (!d->envActive)
                clearEnvelope(d);
        } else if (name == "pitch_env_time") {
            d->envTime.setValue(static_cast<float>(cAtof(value)));
        } else if (name == "sync_on") {
            d->syncOn = cAtoi(value) != 0;
        } else if (name == "freq_mod2_inv") {
            d->freqMod2Sign = inversion(cAtoi(value));
        } else if (name == "pulse_width_mod_inv") {
            d->pulseWidthModSign = inversion(cAtoi(value));
        } else if (name == "pitch_env_amount_inv") {
            d->envAmountSign = inversion(cAtoi(value));
        }
    }
    // These run after all pairs are read, so the loop is chosen from the final wave type and sync
    // flag and the base period from the final pitch fields.
    d->basePeriod.setTarget(basePeriodFor(d));
    selectLoop(record);
    d->core.setSubWeights(d->subAmount.getValue());
    if (record->saved && record->hostWriter) {
        // Every panel value is pushed to the host, including the derived pitch readout, id 9.
        static const int reported[] = {65535, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 10, 11, 13, 14, 15, 16};
        for (int id : reported)
            record->hostWriter->writeQueriedValue(record, id);
    }
    return 0;
}

// Only the stored rate changes. log2Rate, the ramp lengths and the DC filter's rate stay as setUp
// left them.
void jwVcoSetSampleRate(CModule* record, int rate) { jwVcoData(record)->sampleRate = static_cast<float>(rate); }

void jwVcoReset(CModule* record)
{
    JwVcoData* d = jwVcoData(record);
    const float p = basePeriodFor(d);
    // Both period ramps jump straight to the period of the current settings, so no glide follows a
    // reset.
    d->slavePeriod.jumpTo(p);
    d->basePeriod.jumpTo(p);
    d->pulseLength.snap();
    d->pulseWidth.snap();
    d->masterPeriod.snap();
    d->syncRatio.snap();
    d->dcCutoff.snap();
    clearEnvelope(d);
    d->dcFix.clear();
}

void jwVcoDestroy(CModule* record) { jwVcoData(record)->~JwVcoData(); }

// A step of 0 makes the ramp hold the value until a target is set.
void startRamp(LinearRamp& ramp, int length, float value) noexcept
{
    ramp.length = length;
    ramp.jumpTo(value);
    ramp.step = 0.0f;
}

void initDirect(DirectParameter& p, int id, const char* name, float min, float max, float value = 0.0f)
{
    p.index = id;
    p.name = name;
    p.min = min;
    p.max = max;
    p.value = value;
}

// Values, ramps and parameters of a new oscillator; throws only when out of memory.
void setUp(CModule* record, float rate, int bufferSize)
{
    JwVcoData* d = jwVcoData(record);
    d->sampleRate = rate;
    d->bufferSize = bufferSize;
    // ln(rate)/ln 2 gives log2 of the rate.
    d->log2Rate = std::log(rate) * 1.442695f;

    // This is the period of the middle pitch in samples, rate/261.62. The master ramp below starts
    // at the same value, since 0.0038223378 is 1/261.62.
    const float p0 = std::exp2(d->log2Rate - kMiddlePitchOctaves);
    startRamp(d->basePeriod, 100, p0);
    startRamp(d->slavePeriod, 40, p0);
    startRamp(d->pulseWidth, 100, 0.2f);
    startRamp(d->pulseLength, 40, 0.2f * p0);
    startRamp(d->masterPeriod, 40, 0.0038223378f * rate);
    startRamp(d->syncRatio, 100, 1.0f);
    // The glide lasts rate/1750 samples, 25 at 44100 Hz.
    startRamp(d->dcCutoff, truncateToInt(rate * 0.00057142857f), 130.0f);
    // At exactly 44100 Hz the DC filter is left as constructed.
    if (rate != 44100.0f) {
        d->dcFix.rate = rate;
        d->dcFix.design(20.0f);
    }

    constexpr float kUnbounded = 1.7e38f;
    // The sub amount and the sync ratio share id 12, matching the single message that moves both.
    d->subAmount.init(12, 0.01f, 1.0f, 0.01f, "", 0);
    d->syncRatioParameter.init(12, 1.0f, 20.0f, 1.0f, "sync_ratio", 0);
    d->envAmount.init(10, 0.01f, 6.0f, 0.01f, "", 0);
    d->envTime.init(11, 0.01f, 10.0f, 0.3f, "", 0);
    // Unlike jw_noise, the oscillator starts switched on.
    d->onOff.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 9);
    initDirect(d->modulatorPitch, 23, "modulator_pitch", -2.0f, 2.0f);
    initDirect(d->keyFollow, 24, "key_follow_switch", 0.0f, 1.0f, 1.0f);
    initDirect(d->keyDetune, 25, "key_detune_mod", -1.0f, 1.0f);
    initDirect(d->subAmountModulator, 26, "sub_amount_modulator", -kUnbounded, kUnbounded);
    initDirect(d->syncRatioModulator, 27, "sync_ratio_modulator", -kUnbounded, kUnbounded);
    initDirect(d->envAmountModulator, 28, "env_amount_modulator", -kUnbounded, kUnbounded);
    initDirect(d->envTimeModulator, 29, "env_time_modulator", -kUnbounded, kUnbounded);
    initDirect(d->mod2Modulator, 30, "mod2_modulator", -kUnbounded, kUnbounded);
    initDirect(d->pwmModulator, 31, "pwm_mod_modulator", -kUnbounded, kUnbounded);
    initDirect(d->pwModulator, 32, "pw_modulator", -kUnbounded, kUnbounded);

    d->core.buildPulseRing();
    d->core.setSubWeights(d->subAmount.getValue());

    // Only these parameters and the two envelope parameters are registered. The on/off, sub-amount
    // and sync-ratio parameters are reached through messages only.
    for (DirectParameter* p : {&d->modulatorPitch, &d->subAmountModulator, &d->syncRatioModulator,
                               &d->envAmountModulator, &d->envTimeModulator, &d->mod2Modulator, &d->pwmModulator,
                               &d->pwModulator, &d->keyFollow, &d->keyDetune})
        addModuleParameter(record, p, 0);
    addModuleParameter(record, &d->envAmount, 0);
    addModuleParameter(record, &d->envTime, 0);
}

// Both type ids make the same record, typed "jw_vco"; typeId only names the refusal.
CModule* createOscillator(const char* line, const char* typeId) noexcept
{
    float rate = 0.0f;
    int bufferSize = 0;
    char name[64] = {};
    // The line holds a sample rate, a buffer size and an optional instance name of at most 63
    // characters. A zero, negative, NaN or infinite rate is refused.
    const int count = cSscanf(line ? line : "", "%f %d %63s", &rate, &bufferSize, name);
    if (count < 2 || !(rate > 0.0f) || !std::isfinite(rate)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": it needs a positive sample rate and the "
                            "buffer size\n",
                            typeId, line ? line : "");
        return nullptr;
    }
    CModule* record = allocateModuleRecord(sizeof(JwVcoData));
    if (!record || !initModule(record, 4, 2)) {
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    try {
        new (moduleData(record)) JwVcoData();
    } catch (...) {
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    record->destroy = jwVcoDestroy;
    record->handleMessage = jwVcoMessage;
    record->saveState = jwVcoSave;
    record->loadState = jwVcoLoad;
    record->getParameterValue = jwVcoGetValue;
    record->setSampleRate = jwVcoSetSampleRate;
    record->reset = jwVcoReset;
    record->parameterChanged = jwVcoParameterChanged;
    // Until the first selection the synchronised pulse runs at ratio 1: a plain pulse.
    install(record, JwVcoLoop::SyncPulse);
    setModuleTypeName(record, "jw_vco");
    setModuleInstanceName(record, name);
    try {
        setUp(record, rate, bufferSize);
    } catch (...) {
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    return record;
}

} // namespace

void JwVcoDcFix::design(float cutoff) noexcept
{
    // w is the cutoff in radians per sample. For example, 20 Hz at 44100 Hz gives about 0.00285.
    const float w = 6.2831855f * cutoff / rate;
    h1 = -2.0f * std::exp(-0.97612125f * w) * std::cos(0.21722645f * w);
    h2 = std::exp(-1.9522425f * w);
    h0 = 1.0f + h1 + h2;
}

float jwVcoSubAmount(const JwVcoData& d) noexcept
{
    // The modulator scales the amount in octaves: 1 doubles it and -1 halves it. The result is
    // held to 0.01..1.
    return limited(d.subAmount.getValue() * std::exp2(d.subAmountModulator.value), 0.01f, 1.0f);
}

CModule* create_jw_vco(const char* line) noexcept { return createOscillator(line, "jw_vco"); }

CModule* create_jw_vco_dc_fix(const char* line) noexcept
{
    CModule* record = createOscillator(line, "jw_vco_dc_fix");
    // The only difference from jw_vco is that the DC filter path runs in the saw and pulse loops.
    if (record)
        jwVcoData(record)->dcFixOn = true;
    return record;
}

} // namespace qel
