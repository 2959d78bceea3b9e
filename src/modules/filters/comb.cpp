// "comb": tuned feedback comb with a quadratically interpolated delay and pitch modulation inputs.
#include "modules/filters/comb.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modules/filters/record_filters.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <string>

namespace qel {

namespace {

using namespace record_filters;

constexpr int kLineMask = kCombLineLength - 1;

enum CombId {
    kCoarseId = 1,
    kFineId = 2,
    kRangeId = 3,
    kModulation1Id = 5,
    kModulation2Id = 6,
    kFeedbackId = 7,
    kFrequencyId = 9, // read-only: the tuned frequency in Hz
};

constexpr const t_frac_table& kInterpolation = kFracTable;

CombData* dataOf(CModule* record) { return static_cast<CombData*>(moduleData(record)); }

// The delay a sample reads: never negative (the weight row would go below the table) and never so
// long that the oldest tap reaches the sample being written. NaN reads no delay.
inline float limitDelay(float d) noexcept
{
    if (!(d >= 0.0f))
        return 0.0f;
    return d < kCombMaxDelay ? d : kCombMaxDelay;
}

inline void loadWeights(CombData* d, int row) noexcept
{
    d->weight0 = kInterpolation.k0[row];
    d->weight1 = kInterpolation.k1[row];
    d->weight2 = kInterpolation.k2[row];
}

void updatePitch(CombData* d) noexcept
{
    d->pitch = static_cast<float>(d->range) + d->fine + d->coarse;
    d->delay = d->sampleRate / std::exp2(d->pitch) - 0.5f;
}

void block(CModule* record, int n)
{
    CombData* d = dataOf(record);
    const float* in1 = getInputSamples(record, 1);
    const float* in2 = getInputSamples(record, 2);
    const float* in3 = getInputSamples(record, 3);
    float* out = getOutputSamples(record, 1);
    if (!in1 || !in2 || !in3 || !out)
        return;
    float* line = d->delayLine;
    const float delay = d->delay;
    const float feedback = d->feedback;
    const float modulation1 = d->modulation1;
    const float modulation2 = d->modulation2;
    int previousInteger = d->previousInteger;
    int previousFraction = d->previousFraction;
    int readIndex = d->readIndex;
    float w0 = d->weight0, w1 = d->weight1, w2 = d->weight2;
    float newest = d->tap0, middle = d->tap1, oldest = d->tap2;
    for (int i = 0; i < n; ++i) {
        const int w = (d->writeIndex + i) & kLineMask;
        line[w] = in1[i];
        const float m = -(in2[i] * modulation1 + in3[i] * modulation2);
        const float delayNow = limitDelay(delay * fastPow2(m));
        const int whole = static_cast<int>(delayNow);
        const int fraction = std::min(static_cast<int>((delayNow - static_cast<float>(whole)) * kCombFractions),
                                      kCombFractions - 1);
        if (whole == previousInteger) {
            // One new line value; the two older taps are the last sample's newest and middle.
            if (fraction != previousFraction) {
                w0 = kInterpolation.k0[fraction];
                w1 = kInterpolation.k1[fraction];
                w2 = kInterpolation.k2[fraction];
            }
            oldest = middle;
            middle = newest;
            newest = line[readIndex & kLineMask];
        } else {
            w0 = kInterpolation.k0[fraction];
            w1 = kInterpolation.k1[fraction];
            w2 = kInterpolation.k2[fraction];
            const int h = d->writeIndex + i - whole;
            newest = line[h & kLineMask];
            middle = line[(h - 1) & kLineMask];
            oldest = line[(h - 2) & kLineMask];
            readIndex = h;
        }
        const float y = w0 * newest + w1 * middle + w2 * oldest;
        out[i] = y;
        line[w] += feedback * y;
        readIndex = (readIndex + 1) & kLineMask;
        previousInteger = whole;
        previousFraction = fraction;
    }
    d->writeIndex = (d->writeIndex + n) & kLineMask;
    d->readIndex = readIndex;
    d->previousInteger = previousInteger;
    d->previousFraction = previousFraction;
    d->weight0 = w0;
    d->weight1 = w1;
    d->weight2 = w2;
    d->tap0 = newest;
    d->tap1 = middle;
    d->tap2 = oldest;
}

void reportFrequency(CModule* record)
{
    static const int ids[] = {kFrequencyId};
    reportValues(record, ids, 1);
}

int message(CModule* record, ParameterMessage* m)
{
    if (!m)
        return 0;
    CombData* d = dataOf(record);
    const float p = messagePosition(m);
    switch (m->parameterId) {
    case kCoarseId:
        // 50 Hz at 0, middle C at 64, about 2500 Hz at 127.
        d->coarse = (0.00011326262f * p + 0.030055411f) * p + 5.64386f;
        break;
    case kFineId: {
        // About -3 semitones at 0 and +2.94 at 127.
        const float offset = std::pow(std::fabs(p - 64.0f) * 0.036375f, 1.3f) / 12.0f;
        d->fine = p < 64.0f ? -offset : offset;
        break;
    }
    case kRangeId:
        d->range = static_cast<int>(p - 2.0f);
        break;
    case kModulation1Id:
        d->modulation1 = p / 64.0f;
        return 0;
    case kModulation2Id:
        d->modulation2 = p / 64.0f;
        return 0;
    case kFeedbackId:
        d->feedback = std::pow(p / 127.0f, 0.125f);
        return 0;
    default:
        return 0;
    }
    updatePitch(d);
    reportFrequency(record);
    return 0;
}

// Positions are not limited to 0 .. 127: they are the inverses of the message laws.
int panelValue(CModule* record, int id, ParameterMessage* out)
{
    const CombData* d = dataOf(record);
    int position = 0;
    switch (id) {
    case kCoarseId:
        position = saturatingInt(
            std::sqrt(std::max(0.0f, d->coarse * 0.00045305048f - 0.0016536256f)) * 4414.519f - 132.68019f + 0.5f);
        break;
    case kFineId:
        position = d->fine >= 0.0f ? saturatingInt(64.4f + 27.491407f * std::pow(12.0f * d->fine, 0.7692f))
                                   : saturatingInt(64.4f - 27.491407f * std::pow(-12.0f * d->fine, 0.7692f));
        break;
    case kRangeId:
        position = saturatingInt(static_cast<double>(d->range) + 2.0);
        break;
    case kModulation1Id:
        position = saturatingInt(d->modulation1 * 64.0f + 0.5f);
        break;
    case kModulation2Id:
        position = saturatingInt(d->modulation2 * 64.0f + 0.5f);
        break;
    case kFeedbackId:
        position = saturatingInt(127.0f * std::pow(d->feedback, 8.0f) + 0.5f);
        break;
    case kFrequencyId:
        position = saturatingInt(std::exp2(d->pitch));
        break;
    default:
        fillPosition(record, id, 0, out);
        return 1;
    }
    fillPosition(record, id, position, out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    const CombData* d = dataOf(record);
    writeStateLine(out, indent, " coarse       ", d->coarse);
    writeStateLine(out, indent, " fine         ", d->fine);
    writeStateLine(out, indent, " range        ", d->range);
    writeStateLine(out, indent, " feedback     ", d->feedback);
    writeStateLine(out, indent, " modulation1  ", d->modulation1);
    writeStateLine(out, indent, " modulation2  ", d->modulation2);
    return 0;
}

// The values of one state block, applied only when the whole block can be taken.
struct LoadedComb {
    bool hasRate = false, hasCoarse = false, hasFine = false, hasRange = false;
    bool hasFeedback = false, hasModulation1 = false, hasModulation2 = false;
    float rate = 0.0f, coarse = 0.0f, fine = 0.0f, feedback = 0.0f, modulation1 = 0.0f, modulation2 = 0.0f;
    int range = 0;
};

int load(CModule* record, std::istream& in)
{
    CombData* d = dataOf(record);
    LoadedComb v;
    bool refused = false;
    std::string name, text;
    while (readStatePair(in, name, text)) {
        if (name == "range") {
            v.hasRange = cParseInt(text.c_str(), v.range);
            continue;
        }
        float value = 0.0f;
        const bool finite = readFinite(text, value);
        if (name == "srate") {
            // The delay is the rate divided by the frequency: a rate of 0 or less has no delay.
            if (!finite || value <= 0.0f)
                refused = true;
            v.hasRate = true;
            v.rate = value;
        } else if (!finite) {
            continue;
        } else if (name == "coarse") {
            v.hasCoarse = true;
            v.coarse = value;
        } else if (name == "fine") {
            v.hasFine = true;
            v.fine = value;
        } else if (name == "feedback") {
            v.hasFeedback = true;
            v.feedback = value;
        } else if (name == "modulation1") {
            v.hasModulation1 = true;
            v.modulation1 = value;
        } else if (name == "modulation2") {
            v.hasModulation2 = true;
            v.modulation2 = value;
        }
    }
    if (refused) {
        setEngineDiagnostic("state text of comb %s refused: its sample rate must be positive\n",
                            record->instanceName ? record->instanceName : "");
        return 0;
    }
    if (v.hasRate)
        d->sampleRate = v.rate;
    if (v.hasCoarse)
        d->coarse = v.coarse;
    if (v.hasFine)
        d->fine = v.fine;
    if (v.hasRange)
        d->range = v.range;
    // Above 1 every pass through the loop would grow.
    if (v.hasFeedback)
        d->feedback = std::clamp(v.feedback, 0.0f, 1.0f);
    if (v.hasModulation1)
        d->modulation1 = v.modulation1;
    if (v.hasModulation2)
        d->modulation2 = v.modulation2;
    updatePitch(d);
    static const int ids[] = {kCoarseId, kFineId, kRangeId, kFeedbackId, kModulation1Id, kModulation2Id, kFrequencyId};
    reportValues(record, ids, 7);
    return 0;
}

// The delay keeps its length in samples until the next pitch change or load.
void sampleRate(CModule* record, int rate)
{
    if (rate > 0)
        dataOf(record)->sampleRate = static_cast<float>(rate);
}

} // namespace


CModule* create_comb(const char* line)
{
    float rate = 0.0f;
    int bufferSize = 0;
    char name[64] = {};
    if (!line || cSscanf(line, "%f %d %63s", &rate, &bufferSize, name) != 3)
        return refuseLine("comb", line, "a construction value is missing");
    if (!usableSampleRate(rate))
        return refuseLine("comb", line, "the sample rate must be positive");
    CModule* record = makeRecord("comb", line, sizeof(CombData), 3, 1, name);
    if (!record)
        return nullptr;
    CombData* d = dataOf(record); // the record comes zeroed: line, taps, feedback and depths are 0
    d->sampleRate = rate;
    d->coarse = 8.0f;
    d->fine = 0.0f;
    d->range = 0;
    updatePitch(d);
    const float delay = limitDelay(d->delay);
    d->writeIndex = static_cast<int>(delay) & kLineMask;
    // The read position 0 lies exactly the whole delay behind the write position: the first sample
    // may take the one-read path only for that delay (from 0, a delay set below one sample before
    // the first block would read the construction delay behind instead).
    d->readIndex = 0;
    d->previousInteger = static_cast<int>(delay);
    d->previousFraction = std::min(static_cast<int>((delay - std::floor(delay)) * kCombFractions), kCombFractions - 1);
    loadWeights(d, d->previousFraction);
    record->processBlock = block;
    record->handleMessage = message;
    record->saveState = save;
    record->loadState = load;
    record->getParameterValue = panelValue;
    record->setSampleRate = sampleRate;
    return record;
}

} // namespace qel
