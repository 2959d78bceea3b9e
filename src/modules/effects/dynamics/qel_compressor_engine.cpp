// The qel compressors' gain engine: the work is split so that tangents, powers of two and logarithms
// run on the tick or the meter period, and a sample costs the detector, the knee and one power.
#include "modules/effects/dynamics/qel_compressor_engine.h"

#include "dsp/fast_pow2.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "dsp/eq_ramp_tick.h"

#include <cmath>

namespace qel {

namespace {

// 0.1660964 = log2(10) / 20: dB to a factor through an exact power of two.
float decibelFactor(float dB) noexcept { return std::exp2(0.1660964f * dB); }

// Not a number goes to the bottom.
float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

// Attack and release enter a tangent: past pi/2 its argument would make K negative and the
// envelope diverge, so modulated or loaded values are held to the parameters' ranges first.
constexpr float kAttackLow = 0.1f, kAttackHigh = 200.0f;
constexpr float kReleaseLow = 1.0f, kReleaseHigh = 2000.0f;

void writeFloat(CModule* record, int id, float value) noexcept
{
    if (record && record->hostWriter)
        record->hostWriter->writeFloat(record, id, value);
}

void writeInt(CModule* record, int id, int value) noexcept
{
    if (record && record->hostWriter)
        record->hostWriter->writeInt(record, id, value);
}

// 3 dB per LED on ten times the signal, LED 7 at 0 dB; a zero level saturates to LED 0.
int32_t levelLed(float level) noexcept
{
    // An input of 1 (0 dB) gives LED 7; 10 gives 13.67, held to 11; 0.1 gives 0.33 → 0.
    const int32_t v = truncateToInt(static_cast<double>(7.0f + 6.666667f * std::log10(level)));
    return v < 0 ? 0 : (v > 11 ? 11 : v);
}

} // namespace

// Returns a one-pole design from the prewarped frequency k = tan(w): a1 = (k − 1)/(k + 1), b0 =
// k/(k + 1), k1 = b0·(1 − a1). At w = π/4, k = 1, so a1 = 0 and b0 = k1 = 0.5.
QelCompressorEnvelope designCompressorEnvelope(float radians) noexcept
{
    const float k = std::tan(radians);
    QelCompressorEnvelope e;
    e.a1 = (k - 1.0f) / (k + 1.0f);
    e.b0 = k / (k + 1.0f);
    e.k1 = e.b0 - e.a1 * e.b0;
    return e;
}

void QelCompressorCore::init(float rate, int32_t offset) noexcept
{
    *this = QelCompressorCore{};
    // The whole core is first reset to its defaults, so init discards any earlier state.
    sampleRate = rate;
    reportOffset = offset;
    for (LinearRamp& r : ramps)
        r.length = kEqRampSteps;
    // The RMS detector's design depends only on the rate: 314.15927/44100 ≈ 0.0071 rad.
    rms = designCompressorEnvelope(314.15927f / rate);
    initOnePoleCoefficient(outputSmoother, rate, 0.01f);
}

void QelCompressorCore::applyTargets(const float* targets, int32_t rmsOn, int32_t softKneeOn) noexcept
{
    // The switches are stored now but read at the next tick and in gainOf.
    rmsApplied = rmsOn;
    softKneeApplied = softKneeOn;
    aimEqRamps(ramps, targets, kValueCount, snap, countdown, dirty);
}

void QelCompressorCore::tick(CModule* record, bool withOnOff) noexcept
{
    // The first tick counts as a change, and so does any flip of the RMS switch.
    const bool rmsChanged = first || rmsApplied != rmsPrevious;
    rmsPrevious = rmsApplied;
    bool changed[kValueCount];
    stepEqRamps(ramps, last, changed, kValueCount, first);
    // Turning RMS on clears its state, so squares from an earlier run don't carry over.
    if (rmsChanged && rmsApplied == 1)
        rmsState = 0.0f;
    if (changed[kSideChainGain])
        controlGain = decibelFactor(ramps[kSideChainGain].current);
    // The factor is the inverse of the threshold, so the knee sees the level relative to it: a
    // threshold of +6 dB gives about 0.5, and 1 means exactly at the threshold.
    if (changed[kThreshold])
        thresholdFactor = decibelFactor(-ramps[kThreshold].current);
    if (changed[kOutputGain])
        outputFactor = decibelFactor(ramps[kOutputGain].current);
    // 45/attack Hz and 216/release Hz, prewarped.
    if (changed[kAttack])
        attack = designCompressorEnvelope(141.37167f /
                                          (holdTo(ramps[kAttack].current, kAttackLow, kAttackHigh) * sampleRate));
    // With a release of 100 at 44100 Hz, this gives 678.58405/4410000 ≈ 0.00015 rad.
    if (changed[kRelease])
        release = designCompressorEnvelope(
            678.58405f / (holdTo(ramps[kRelease].current, kReleaseLow, kReleaseHigh) * sampleRate));
    // When on/off reaches 0, the envelope and the RMS state are cleared. The floor values are then
    // written and stored as reported, so report does not resend them.
    if (withOnOff && changed[kOnOff] && ramps[kOnOff].current == 0.0f) {
        envelope.u = 0.0f;
        envelope.W = 0.0f;
        rmsState = 0.0f;
        const float floor[3] = {-100000.0f, 0.0f, -100000.0f};
        const int ids[3] = {kQelCompressorLevelDb, kQelCompressorReductionDb, kQelCompressorOutputDb};
        for (int k = 0; k < 3; ++k) {
            writeFloat(record, ids[k] + reportOffset, floor[k]);
            reported[k] = floor[k];
        }
    }
}

// The detector is peak or RMS. The RMS form computes the next state from the old one before the
// output reads it. The level is scaled by the threshold factor, shaped by the knee and glided by
// the envelope.
float QelCompressorCore::gainOf(float s) noexcept
{
    float t;
    if (rmsApplied == 1) {
        const float square = s * s;
        const float next = square - rms.a1 * rmsState;
        t = std::sqrt(rms.k1 * rmsState + rms.b0 * square);
        rmsState = next;
    } else {
        t = std::fabs(s);
    }
    const float v = compressorKnee(t * thresholdFactor, softKneeApplied == 1);
    const float x = envelope.step(v, attack, release, true);
    // Above 1, g = x^(1/ratio − 1): with ratio 4 and x = 2, g = 2^−0.75 ≈ 0.595. A ratio of 1
    // gives exponent 0, so g = 1.
    const float g = x > 1.0f ? std::pow(x, 1.0f / ramps[kRatio].current - 1.0f) : 1.0f;
    // The peak level and the deepest gain are held for the meter period.
    if (t > levelMax)
        levelMax = t;
    if (g < gainMin)
        gainMin = g;
    return g;
}

void QelCompressorCore::meter(CModule* record, float outputLevel) noexcept
{
    if (outputLevel > outputMax)
        outputMax = outputLevel;
    // Between updates, only the output peak is gathered.
    if (meterCountdown > 0) {
        --meterCountdown;
        return;
    }
    // A zero peak gives minus infinity here.
    dB[0] = 20.0f * std::log10(levelMax);
    dB[1] = -20.0f * std::log10(gainMin);
    dB[2] = 20.0f * std::log10(outputMax);
    // A gain of 1 gives reduction 1, and 0.5 gives trunc(4.01) = 4; the value is held to at most
    // 11.
    int32_t reduction = truncateToInt(static_cast<double>(1.0f - 10.0f * std::log10(gainMin)));
    if (reduction > 11)
        reduction = 11;
    // The first reduction LED tells whether the level reaches the threshold at all.
    if (reduction == 1)
        reduction = dB[0] >= ramps[kThreshold].current ? 1 : 0;
    const int32_t now[3] = {levelLed(levelMax), reduction, levelLed(outputMax)};
    const int ids[3] = {kQelCompressorLevelLed, kQelCompressorReductionLed, kQelCompressorOutputLed};
    // Only the LEDs whose value changed are written.
    for (int k = 0; k < 3; ++k) {
        if (now[k] == leds[k])
            continue;
        leds[k] = now[k];
        writeInt(record, ids[k] + reportOffset, now[k]);
    }
    // The accumulators restart for the next period.
    levelMax = 0.0f;
    gainMin = 1.0f;
    outputMax = 0.0f;
    meterCountdown = kQelCompressorMeterPeriod;
}

// A value is written only when it moves more than 0.3 dB from the last one reported.
void QelCompressorCore::report(CModule* record) noexcept
{
    const int ids[3] = {kQelCompressorLevelDb, kQelCompressorReductionDb, kQelCompressorOutputDb};
    for (int k = 0; k < 3; ++k) {
        // A repeated minus infinity gives no difference (not a number) and is not written again.
        if (!(std::fabs(dB[k] - reported[k]) > 0.3f))
            continue;
        writeFloat(record, ids[k] + reportOffset, dB[k]);
        reported[k] = dB[k];
    }
}

// The envelope and the RMS state are cleared, and the next block snaps the ramps to their targets.
void QelCompressorCore::reset() noexcept
{
    envelope.clear();
    rmsState = 0.0f;
    dirty = true;
    snap = true;
}

// ---- The stereo compressor ----

template <class Mix>
void QelStereoCompressorParameters<Mix>::targets(float* out, bool clamp) const noexcept
{
    // Linear values add their modulation; exponential ones multiply by 2^modulation, so a release
    // of 100 with modulation 1 aims at 200. Values are held to the parameter's range only when
    // clamp is set.
    const auto sum = [clamp](const Linear& p) {
        const float v = p.getValue() + p.modulation.getValue();
        return clamp ? holdTo(v, p.lower, p.upper) : v;
    };
    const auto octaves = [clamp](const Exponential& p) {
        const float v = p.getValue() * fastPow2(p.modulation.getValue());
        return clamp ? holdTo(v, p.lower, p.upper) : v;
    };
    out[QelCompressorCore::kSideChainGain] = sum(sideChainGain);
    out[QelCompressorCore::kThreshold] = sum(threshold);
    out[QelCompressorCore::kRatio] = octaves(ratio);
    out[QelCompressorCore::kAttack] = octaves(attack);
    out[QelCompressorCore::kRelease] = octaves(release);
    out[QelCompressorCore::kOutputGain] = sum(outputGain);
    out[QelCompressorCore::kOnOff] = onOff.getValue();
}

template <class Mix>
float QelStereoCompressorParameters<Mix>::mixValue() const noexcept
{
    // The modulated mix is held to 0..1.
    if constexpr (kModulatedMix)
        return holdTo(mix.getValue() + mix.modulation.getValue(), 0.0f, 1.0f);
    else
        return mix.getValue();
}

template <class Mix>
bool QelStereoCompressorParameters<Mix>::mixActive() const noexcept
{
    // A mix pass is needed while either ramp moves, or whenever the mix is not fully wet.
    bool moving = mix.data.ramp.isRamping();
    if constexpr (kModulatedMix)
        moving = moving || (mix.getModulationKind() == 2 && mix.modulation.ramp.isRamping());
    return moving || mixValue() != 1.0f;
}

template <class Mix>
void QelStereoCompressorParameters<Mix>::advanceMix() noexcept
{
    mix.data.ramp.advance();
    if constexpr (kModulatedMix)
        mix.modulation.ramp.advance();
}

template <class Mix>
void runQelStereoCompressor(CModule* record, QelStereoCompressorParameters<Mix>& p, QelCompressorCore& c,
                            const float* xL, const float* xR, const float* kL, const float* kR, float* outL,
                            float* outR, int n, bool clampTargets) noexcept
{
    // The report is skipped while on/off sits at 0, which leaves the floor values that tick wrote
    // in place.
    if (n > 0 && c.ramps[QelCompressorCore::kOnOff].current > 0.0f)
        c.report(record);
    if (c.dirty) {
        float targets[QelCompressorCore::kValueCount];
        p.targets(targets, clampTargets);
        c.applyTargets(targets, p.rmsOn.data.value, p.softKneeOn.data.value);
    }
    if (n <= 0)
        return;
    for (int i = 0; i < n; ++i) {
        if (c.countdown <= 0) {
            c.tick(record, true);
            c.countdown = 10;
        }
        --c.countdown;
        const float o = c.ramps[QelCompressorCore::kOnOff].current;
        // With on/off at 0, the input is copied to the output, and neither the envelope nor the
        // meter advances.
        if (o == 0.0f) {
            outL[i] = xL[i];
            outR[i] = xR[i];
            continue;
        }
        const float left = 10.0f * kL[i];
        const float right = 10.0f * kR[i];
        // The louder control input by magnitude drives one gain for both channels, with ties going
        // to the right.
        const float s = (std::fabs(right) < std::fabs(left) ? left : right) * c.controlGain;
        const float g = c.gainOf(s);
        const float yL = 10.0f * xL[i] * g * c.outputFactor;
        const float yR = 10.0f * xR[i] * g * c.outputFactor;
        float l = 0.1f * yL;
        float r = 0.1f * yR;
        // An on/off value between 0 and 1 crossfades the compressed signal with the dry input.
        if (o != 1.0f) {
            l = o * l + (1.0f - o) * xL[i];
            r = o * r + (1.0f - o) * xR[i];
        }
        outL[i] = l;
        outR[i] = r;
        float level = std::fmax(std::fabs(yL), std::fabs(yR));
        // With RMS on, the meter level is smoothed as a square and then rooted.
        if (c.rmsApplied == 1) {
            float& q = c.outputSmoother.level;
            q = q + c.outputSmoother.w * (level * level - q) + 1e-23f;
            level = std::sqrt(q);
        }
        c.meter(record, level);
    }
    // The mix pass runs over the finished output; it is skipped when the mix is fully wet and
    // still.
    if (!p.mixActive())
        return;
    for (int i = 0; i < n; ++i) {
        // The mix is read again each sample because its ramp advances by one step each time.
        const float m = p.mixValue();
        outL[i] = m * outL[i] + (1.0f - m) * xL[i];
        outR[i] = m * outR[i] + (1.0f - m) * xR[i];
        p.advanceMix();
    }
}

// These explicit instantiations cover the two mix parameter types.
template struct QelStereoCompressorParameters<SmoothParameter_T<LinearDriver>>;
template struct QelStereoCompressorParameters<ModulatableParameter<SmoothParameter_T<LinearDriver>>>;
template void runQelStereoCompressor(CModule*, QelStereoCompressorParameters<SmoothParameter_T<LinearDriver>>&,
                                     QelCompressorCore&, const float*, const float*, const float*, const float*,
                                     float*, float*, int, bool) noexcept;
template void runQelStereoCompressor(
    CModule*, QelStereoCompressorParameters<ModulatableParameter<SmoothParameter_T<LinearDriver>>>&,
    QelCompressorCore&, const float*, const float*, const float*, const float*, float*, float*, int, bool) noexcept;

} // namespace qel
