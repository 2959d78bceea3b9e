// "highpass1": one-pole high-pass whose coefficients follow the cutoff and sample rate at once.
#include "modules/analog/highpass1.h"

#include "modular/wires.h"
#include "modules/analog/record_filters.h"
#include "platform/c_locale.h"

#include <cmath>
#include <istream>
#include <string>

namespace qel {

namespace {

using namespace record_filters;

// Parameter id of the cutoff; a message with any other id is ignored.
constexpr int kCutoffMessageId = 1;

Highpass1Data* dataOf(CModule* record) { return static_cast<Highpass1Data*>(moduleData(record)); }

// The pole (1 - u) / (1 + u) stays inside the unit circle for every positive cutoff.
void setCoefficients(Highpass1Data* d) noexcept
{
    // u is pi times the cutoff as a fraction of the sample rate. At 44100 Hz with an 11025 Hz
    // cutoff, u = pi/4 ≈ 0.785, so g ≈ 0.560 and the feedback factor (1 - u) / (1 + u) ≈ 0.120.
    const float u = kPi * d->cutoffHz / d->sampleRate;
    d->g = 1.0f / (u + 1.0f);
    d->uMinusOne = u - 1.0f;
}

void tick(CModule* record)
{
    Highpass1Data* d = dataOf(record);
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    const float x = in[0];
    // This equals g * (x - x1) + (1 - u) / (1 + u) * y1. For a constant input x - x1 is zero, so a
    // DC level decays away at the pole's rate.
    d->y1 = d->g * (x - d->x1 - d->uMinusOne * d->y1);
    d->x1 = x;
    out[0] = d->y1;
}

void block(CModule* record, int n)
{
    Highpass1Data* d = dataOf(record);
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    // Coefficients and history are copied into locals for the loop and the history is stored back
    // afterwards, so the next tick or block continues the same recursion.
    const float g = d->g, uMinusOne = d->uMinusOne;
    float x1 = d->x1, y = d->y1;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        y = g * (x - x1 - uMinusOne * y);
        x1 = x;
        out[i] = y;
    }
    d->x1 = x1;
    d->y1 = y;
}

int message(CModule* record, ParameterMessage* m)
{
    if (!m || m->parameterId != kCutoffMessageId)
        return 0;
    Highpass1Data* d = dataOf(record);
    // 16 Hz times 2^(p / 13), as the low-pass.
    const double p = messagePosition(m);
    // Example: position 52 gives 16 * 2^4 = 256 Hz. The new coefficients take effect from the next
    // sample processed.
    d->cutoffHz = static_cast<float>(std::exp(0.05331901403573844 * p + 2.7725887298583984));
    setCoefficients(d);
    return 0;
}

int panelValue(CModule* record, int id, ParameterMessage* out)
{
    // Any other id is answered with position 0 and a return of 1, while the cutoff id returns 0.
    if (id != kCutoffMessageId) {
        fillPosition(record, id, 0, out);
        return 1;
    }
    // This inverts the message mapping: 256 Hz gives 13 * 8 - 52 = 52. saturatingInt and
    // limitPosition bound the result before it is filled in.
    fillPosition(record, id, limitPosition(saturatingInt(13.0f * std::log2(dataOf(record)->cutoffHz) - 52.0f)), out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    writeStateLine(out, indent, "cutoff     ", dataOf(record)->cutoffHz);
    return 0;
}

int load(CModule* record, std::istream& in)
{
    Highpass1Data* d = dataOf(record);
    std::string name, text;
    while (readStatePair(in, name, text)) {
        float v = 0.0f;
        // An entry is taken only if it is named cutoff, parses as a finite number, passes
        // usableHertz and keeps 2 pi f / rate finite. Otherwise the previous cutoff and
        // coefficients stay.
        if (name == "cutoff" && readFinite(text, v) && usableHertz(v) &&
            std::isfinite(kTwoPi * v / d->sampleRate)) {
            d->cutoffHz = v;
            // Coefficients are recomputed for each accepted entry, so with repeated cutoff lines
            // the last valid one wins.
            setCoefficients(d);
        }
    }
    static const int ids[] = {kCutoffMessageId};
    // The cutoff is reported after loading whether or not any entry was accepted.
    reportValues(record, ids, 1);
    return 0;
}

void sampleRate(CModule* record, int rate)
{
    // A rate of zero or less is ignored, which keeps setCoefficients from dividing by it.
    if (rate <= 0)
        return;
    Highpass1Data* d = dataOf(record);
    d->sampleRate = static_cast<float>(rate);
    setCoefficients(d);
}

} // namespace

CModule* create_highpass1(const char* line)
{
    OnePoleLine values;
    // A line that does not parse yields no record.
    if (!readOnePoleLine("highpass1", line, values))
        return nullptr;
    CModule* record = makeRecord("highpass1", line, sizeof(Highpass1Data), 1, 1, values.name);
    if (!record)
        return nullptr;
    Highpass1Data* d = dataOf(record);
    d->sampleRate = values.sampleRate;
    d->cutoffHz = values.cutoffHz;
    // Coefficients are set before the callbacks are installed, so the first tick already runs with
    // the line's cutoff and rate.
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
