// "compressor": the gain glides towards (e/T)^(r − 1) while the detector is above the threshold and back to 1 below
// it, each with its own time; settings are physical values set from panel positions or loaded as they stand.
#include "modules/effects/dynamics/compressor.h"

#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <cmath>
#include <new>
#include <ostream>

namespace qel {

namespace {

using Data = CompressorData;

// The type name is checked against the creation line's type and is also given to the new record.
constexpr const char* kTypeName = "compressor";

// Parameter ids for handleMessage and getParameterValue; 8 and 10 are taken by the LED outputs in
// Led, so the settings skip them.
enum Id { kInGain = 1, kOutGain = 2, kThreshold = 3, kRatio = 4, kOnOff = 5, kAttack = 6, kRelease = 7, kLevelInOut = 9 };
enum Led { kReductionLed = 8, kLevelLed = 10 };
// The record starts with gainState 0, which matches neither value, so the first sample always
// loads a pair into inUse.
enum GainState { kAttacking = 1, kReleasing = 2 };

// A smoothing coefficient above 2 diverges, and above 1 it overshoots: held at 1, a smoother
// follows its input within one sample.
float heldCoefficient(float c) noexcept { return c > 1.0f ? 1.0f : c; }

// Returns (held − 1, held), so y = c·x − (c − 1)·y = y + c·(x − y); with c = 0.5 each step covers
// half the distance to x.
CompressorPair pairOf(float c) noexcept
{
    const float held = heldCoefficient(c);
    return {held - 1.0f, held};
}

void timesChanged(Data& d) noexcept
{
    d.attackPair = pairOf(6.2831855f / (d.attack * d.sampleRate));
    d.releasePair = pairOf(6.2831855f / (d.release * d.sampleRate));
}

// With K = T^(1 − r), the attack target K·e^(r − 1) equals (e/T)^(r − 1), which is 1 at e = T, so
// the gain curve meets unity at the threshold.
void thresholdOrRatioChanged(Data& d) noexcept { d.kneeFactor = std::pow(d.threshold, 1.0f - d.slope); }

// 10^((p − 92)/46): 0.01 at 0, 1 at 92.
float gainOfPosition(float p) noexcept { return std::exp2(0.0722158f * p - 6.643856f); }

// Writes only when the value differs from the cached one; the cache is updated even when no host
// writer is attached.
void writeLed(CModule* record, int32_t& last, int id, int32_t value)
{
    if (value == last)
        return;
    last = value;
    if (record->hostWriter)
        record->hostWriter->writeInt(record, id, value);
}

void block(CModule* record, int n)
{
    Data& d = *compressorData(record);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    const float* x = inputOrSilence(record, 1);
    const float* k = inputOrSilence(record, 2);
    for (int i = 0; i < n; ++i) {
        // The detector smooths the rectified control input, scaled by the input gain, with the
        // pair set at creation; at 44100 Hz its c is about 0.57.
        d.level = d.inGain * d.detector.c * std::fabs(k[i]) - d.detector.minusOne * d.level;
        // A level within 1e-7 above the threshold still counts as releasing.
        const int wanted = d.level < d.threshold + 1e-7f ? kReleasing : kAttacking;
        // The pair is swapped only when the state flips, so a glide in progress keeps its
        // coefficient.
        if (wanted != d.gainState) {
            d.inUse = wanted == kReleasing ? d.releasePair : d.attackPair;
            d.gainState = wanted;
        }
        // Releasing glides the gain toward 1. Attacking glides it toward K·e^(r − 1): with T =
        // 0.1, r = 0.5 and e = 0.4, K ≈ 0.316, and the target is 0.316 · 0.4^−0.5 = 0.5.
        if (wanted == kReleasing)
            d.gain = d.inUse.c - d.inUse.minusOne * d.gain;
        else
            d.gain = d.inUse.c * d.kneeFactor * std::pow(d.level, d.slope - 1.0f) - d.inUse.minusOne * d.gain;
        // With active equal to 1, the input gain and the glided gain apply; any other value passes
        // the input through the output gain only.
        const float y = d.active == 1 ? x[i] * d.inGain * d.outGain * d.gain : x[i] * d.outGain;
        out[i] = y;
        // The smoothed gain every 22 samples; the meter level every 11, its countdown stepping by two.
        if (d.gainCountdown-- < 0) {
            d.gainCountdown = 20;
            d.smoothedGain = d.meterKeep * d.smoothedGain + d.meterCoefficient * d.gain;
        }
        d.meterCountdown -= 2;
        if (d.meterCountdown < 0) {
            d.meterCountdown = 20;
            // With levelSource 1 the meter follows the detector level; with any other value it
            // follows the rectified output.
            const float source = d.levelSource == 1 ? d.level : std::fabs(y);
            d.meterLevel = d.meterKeep * d.meterLevel + d.meterCoefficient * source;
        }
        if (d.ledCountdown-- < 0) {
            d.ledCountdown = 2000;
            // 6.67 steps per decade makes 3 dB per LED. A meter level of 1 gives 0 → LED 10; 0.1
            // gives trunc(−6.67) = −6 → LED 4. Steps below −9 write 0, and the top is held at 15.
            const int32_t steps =
                truncateToInt(6.666666666666666 * std::log10(static_cast<double>(d.meterLevel) + 1e-7));
            writeLed(record, d.levelLed, kLevelLed, steps < -9 ? 0 : 10 + (steps < 5 ? steps : 5));
            // −10·log10 of an amplitude is 2 dB of gain per step: a smoothed gain of 0.5 gives
            // trunc(3.01) = 3. The value is held to 0..15.
            const int32_t reduction =
                truncateToInt(-10.0 * std::log10(static_cast<double>(d.smoothedGain) + 1e-7));
            writeLed(record, d.reductionLed, kReductionLed, reduction < 0 ? 0 : (reduction > 15 ? 15 : reduction));
        }
    }
}

int handleMessage(CModule* record, ParameterMessage* message)
{
    if (!message)
        return 0;
    Data& d = *compressorData(record);
    const float p = messagePosition(message);
    switch (message->parameterId) {
    case kInGain:
        d.inGain = gainOfPosition(p);
        break;
    case kOutGain:
        d.outGain = gainOfPosition(p);
        break;
    case kThreshold:
        // Position 0 gives 0.001 and position 127 gives 0.001 · 2^13.29 ≈ 10.
        d.threshold = 0.001f * std::exp2(0.104627654f * p);
        thresholdOrRatioChanged(d);
        break;
    case kRatio: {
        // q = p/55 and r = 1/(1 + q⁴): 0 gives r = 1 (no compression), 55 gives r = 0.5 (2:1), and
        // 127 gives q ≈ 2.31, so r ≈ 0.034.
        const float q = 0.0181818f * p;
        d.slope = 1.0f / (1.0f + q * q * q * q);
        thresholdOrRatioChanged(d);
        break;
    }
    case kOnOff:
        // Position 0 turns compression on.
        d.active = p == 0.0f ? 1 : 0;
        break;
    case kAttack:
        // The attack runs from 0.1 ms at position 0 to about 0.0501 s at position 127.
        d.attack = 3.1000061e-6f * p * p + 0.0001f;
        timesChanged(d);
        break;
    case kRelease:
        // The release runs from 10 ms at position 0 to about 9.01 s at position 127.
        d.release = 0.000558001f * p * p + 0.01f;
        timesChanged(d);
        break;
    case kLevelInOut:
        // Position 0 puts the detector level on the meter.
        d.levelSource = p == 0.0f ? 1 : 0;
        break;
    default:
        break;
    }
    return 0;
}

int getParameterValue(CModule* record, int id, ParameterMessage* out)
{
    const Data& d = *compressorData(record);
    double position;
    switch (id) {
    case kInGain:
        // The inverse of gainOfPosition, offset by 0.5: a gain of 1 answers 92.5.
        position = 46.0 * std::log10(static_cast<double>(d.inGain)) + 92.5;
        break;
    case kOutGain:
        position = 46.0 * std::log10(static_cast<double>(d.outGain)) + 92.5;
        break;
    case kThreshold:
        // The inverse of the threshold map: T = 10 gives 31.75 · log10(10000) + 0.5 = 127.5.
        position = 31.75 * std::log10(999.99994 * static_cast<double>(d.threshold)) + 0.5;
        break;
    case kRatio:
        // 1/r − 1 = q⁴, so the fourth root times 55 recovers the position.
        position = 55.0 * std::pow(1.0 / static_cast<double>(d.slope) - 1.0, 0.25) + 0.5;
        break;
    case kOnOff:
        position = 1 - d.active;
        break;
    case kAttack:
        // This undoes A = 3.1e-6·p² + 0.0001, since 127² · 20 ≈ 1/3.1e-6.
        position = 127.0 * std::sqrt(20.0 * static_cast<double>(d.attack) - 0.002) + 0.5;
        break;
    case kRelease:
        // The release inverse: (R − 0.01)/0.000558 = p², rewritten as 127² · (R/9 − 0.0011111).
        position = 127.0 * std::sqrt(static_cast<double>(d.release) / 9.0 - 0.0011111) + 0.5;
        break;
    case kLevelInOut:
        position = 1 - d.levelSource;
        break;
    default:
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, panelPosition(position), out);
    return 0;
}

// The physical values are saved; "ratio" holds the slope r, not the ratio itself.
int save(CModule* record, std::ostream& out, const char* indent)
{
    const Data& d = *compressorData(record);
    writeStateLine(out, indent, " in_gain       ", d.inGain);
    writeStateLine(out, indent, " out_gain      ", d.outGain);
    writeStateLine(out, indent, " threshold     ", d.threshold);
    writeStateLine(out, indent, " ratio         ", d.slope);
    writeStateLine(out, indent, " attack        ", d.attack);
    writeStateLine(out, indent, " release       ", d.release);
    writeStateLine(out, indent, " on_off        ", d.active);
    writeStateLine(out, indent, " level_in_out  ", d.levelSource);
    return 0;
}

int32_t integerOf(const std::string& text) noexcept
{
    // The parsed long is clamped to the int32 range before narrowing.
    const long v = cStrtol(text.c_str());
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

int load(CModule* record, std::istream& in)
{
    Data& d = *compressorData(record);
    std::string name, value;
    while (readControlPair(in, name, value)) {
        // Every value is parsed as a float, and names that match no setting are skipped. The
        // values are taken as saved, not through the panel maps, and each one recomputes its
        // derived pairs or knee factor.
        const float x = cStrtof(value.c_str());
        if (name == "in_gain") {
            d.inGain = x;
        } else if (name == "out_gain") {
            d.outGain = x;
        } else if (name == "threshold") {
            d.threshold = x;
            thresholdOrRatioChanged(d);
        } else if (name == "ratio") {
            d.slope = x;
            thresholdOrRatioChanged(d);
        } else if (name == "attack") {
            d.attack = x;
            timesChanged(d);
        } else if (name == "release") {
            d.release = x;
            timesChanged(d);
        } else if (name == "on_off") {
            d.active = integerOf(value);
        } else if (name == "level_in_out") {
            d.levelSource = integerOf(value);
        }
    }
    // After loading, the panel positions derived from the new values are reported for every
    // setting.
    reportPanelValues(record, {kInGain, kOutGain, kThreshold, kRatio, kAttack, kRelease, kOnOff, kLevelInOut});
    return 0;
}

} // namespace

CModule* create_compressor(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeName, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), 2, 1, values.instanceName);
    if (!record)
        return nullptr;
    // The data is built in place with the header's defaults.
    Data& d = *new (moduleData(record)) Data();
    d.sampleRate = values.sampleRate;
    // The detector's pair depends only on the sample rate, so it is set once here.
    d.detector = pairOf(25132.742f / values.sampleRate);
    // At 44100 Hz the meter coefficient is about 0.142; it is held to 1 at low rates.
    d.meterCoefficient = heldCoefficient(6283.1855f / values.sampleRate);
    d.meterKeep = 1.0f - d.meterCoefficient;
    timesChanged(d);
    // The pair in use starts as the attack pair until the first sample picks one by state.
    d.inUse = d.attackPair;
    record->processBlock = block;
    record->handleMessage = handleMessage;
    record->getParameterValue = getParameterValue;
    record->saveState = save;
    record->loadState = load;
    return record;
}

} // namespace qel
