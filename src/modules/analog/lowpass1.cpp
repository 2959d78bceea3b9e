// "lowpass1": one-pole smoothing low-pass whose coefficient follows the cutoff at once.
#include "modules/analog/lowpass1.h"

#include "modular/wires.h"
#include "modules/analog/record_filters.h"
#include "platform/c_locale.h"

#include <cmath>
#include <istream>
#include <string>

namespace qel {

namespace {

using namespace record_filters;

constexpr int kCutoffMessageId = 1;

Lowpass1Data* dataOf(CModule* record) { return static_cast<Lowpass1Data*>(moduleData(record)); }

// k is limited to 1 wherever it is computed: from 1 on the filter passes its input, and above 2
// it would grow without bound.
void setCoefficients(Lowpass1Data* d) noexcept
{
    // Example: 100 Hz at 44100 Hz gives k ≈ 0.01425, so each output moves about 1.4% of the way
    // toward the input. At about 7019 Hz (44100 / 2 pi) and above, k is 1.
    const float k = kTwoPi * d->cutoffHz / d->sampleRate;
    d->k = k < 1.0f ? k : 1.0f;
    d->kMinusOne = d->k - 1.0f;
}

void tick(CModule* record)
{
    Lowpass1Data* d = dataOf(record);
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    // Since kMinusOne = k - 1, this is y1 + k * (x - y1): the output moves a fraction k of the gap
    // toward the input.
    d->y1 = d->k * in[0] - d->kMinusOne * d->y1;
    out[0] = d->y1;
}

void block(CModule* record, int n)
{
    Lowpass1Data* d = dataOf(record);
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    // Coefficients and the single history value are held in locals for the loop and written back
    // once, so tick and later blocks continue from the last output.
    const float k = d->k, kMinusOne = d->kMinusOne;
    float y = d->y1;
    for (int i = 0; i < n; ++i) {
        y = k * in[i] - kMinusOne * y;
        out[i] = y;
    }
    d->y1 = y;
}

int message(CModule* record, ParameterMessage* m)
{
    if (!m || m->parameterId != kCutoffMessageId)
        return 0;
    Lowpass1Data* d = dataOf(record);
    // 16 Hz times 2^(p / 13).
    const double p = messagePosition(m);
    // Example: position 0 gives 16 Hz and position 13 gives 32 Hz.
    d->cutoffHz = static_cast<float>(std::exp(0.05331901403573844 * p + 2.7725887298583984));
    setCoefficients(d);
    return 0;
}

// Position 13 log2(f / 16), truncated; every other id answers position 0 as well.
int panelValue(CModule* record, int id, ParameterMessage* out)
{
    int position = 0;
    if (id == kCutoffMessageId)
        position = limitPosition(saturatingInt(13.0f * std::log2(dataOf(record)->cutoffHz) - 52.0f));
    fillPosition(record, id, position, out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    writeStateLine(out, indent, " cutoff       ", dataOf(record)->cutoffHz);
    return 0;
}

int load(CModule* record, std::istream& in)
{
    Lowpass1Data* d = dataOf(record);
    std::string name, text;
    while (readStatePair(in, name, text)) {
        float v = 0.0f;
        // An entry is taken only if it is named cutoff, parses as finite, passes usableHertz and
        // keeps 2 pi f / rate finite; rejected entries leave the cutoff as it was.
        if (name == "cutoff" && readFinite(text, v) && usableHertz(v) &&
            std::isfinite(kTwoPi * v / d->sampleRate))
            d->cutoffHz = v;
    }
    // Coefficients are recomputed once after all pairs are read, from the last accepted cutoff or,
    // if none was accepted, the current one.
    setCoefficients(d);
    static const int ids[] = {kCutoffMessageId};
    // The cutoff is reported after loading even if no entry was accepted.
    reportValues(record, ids, 1);
    return 0;
}

void sampleRate(CModule* record, int rate)
{
    // A rate of zero or less is ignored, so setCoefficients never divides by it.
    if (rate <= 0)
        return;
    Lowpass1Data* d = dataOf(record);
    d->sampleRate = static_cast<float>(rate);
    setCoefficients(d);
}

} // namespace

CModule* create_lowpass1(const char* line)
{
    OnePoleLine values;
    // A line that does not parse yields no record.
    if (!readOnePoleLine("lowpass1", line, values))
        return nullptr;
    CModule* record = makeRecord("lowpass1", line, sizeof(Lowpass1Data), 1, 1, values.name);
    if (!record)
        return nullptr;
    Lowpass1Data* d = dataOf(record);
    d->sampleRate = values.sampleRate;
    d->cutoffHz = values.cutoffHz;
    // Coefficients are set before any callback can run, so the first sample already uses the
    // line's cutoff and rate.
    setCoefficients(d);
    record->tick = tick;
    record->processBlock = block;
    record->handleMessage = message;
    record->saveState = save;
    record->loadState = load;
    record->getParameterValue = panelValue;
    record->setSampleRate = sampleRate;
    return record;
}

} // namespace qel
