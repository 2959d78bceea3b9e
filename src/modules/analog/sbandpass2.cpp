// "sbandpass2": a band-pass whose coefficients are computed once, at construction.
#include "modules/analog/sbandpass2.h"

#include "modular/wires.h"
#include "modules/analog/record_filters.h"

namespace qel {

namespace {

using namespace record_filters;

SBandpass2Data* dataOf(CModule* record) { return static_cast<SBandpass2Data*>(moduleData(record)); }

void tick(CModule* record)
{
    SBandpass2Data* d = dataOf(record);
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    const float x = in[0];
    // b0 multiplies the difference x - x1, so a constant input contributes nothing and DC is
    // blocked.
    const float y = d->b0 * (x - d->x1) - d->a1 * d->y1 - d->a2 * d->y2;
    d->y2 = d->y1;
    d->y1 = y;
    d->x1 = x;
    out[0] = y;
}

void block(CModule* record, int n)
{
    SBandpass2Data* d = dataOf(record);
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    const float b0 = d->b0, a1 = d->a1, a2 = d->a2;
    float x1 = d->x1, y1 = d->y1, y2 = d->y2;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        // Each output in a block gets a constant 1e-22 added. With silent input the output
        // therefore settles on a tiny nonzero value rather than decaying toward zero through
        // subnormal floats.
        const float y = b0 * (x - x1) + 1e-22f - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        x1 = x;
        out[i] = y;
    }
    d->x1 = x1;
    d->y1 = y1;
    d->y2 = y2;
}

// Every parameter message is accepted and ignored, because the coefficients are fixed after
// construction.
int ignoreMessage(CModule*, ParameterMessage*) { return 0; }

int panelValue(CModule* record, int id, ParameterMessage* out)
{
    const SBandpass2Data* d = dataOf(record);
    // The panel is answered from the cutoff and damping stored at construction.
    return bandpassPanelValue(record, id, d->cutoffHz, d->damping, nullptr, out);
}

void sampleRate(CModule* record, int rate)
{
    // Only the stored rate changes. The coefficients from construction are kept, so the band's
    // frequency in hertz moves with the new rate.
    if (rate > 0)
        dataOf(record)->sampleRate = static_cast<float>(rate);
}

} // namespace

CModule* create_sbandpass2(const char* line)
{
    TwoPoleLine values;
    if (!readTwoPoleLine("sbandpass2", line, values))
        return nullptr;
    CModule* record = makeRecord("sbandpass2", line, sizeof(SBandpass2Data), 1, 1, values.name);
    if (!record)
        return nullptr;
    SBandpass2Data* d = dataOf(record);
    d->sampleRate = values.sampleRate;
    d->cutoffHz = values.cutoffHz;
    // The line's resonance goes straight through limitDamping here, while the gliding filters
    // convert it with dampingFromResonance.
    d->damping = limitDamping(values.resonance);
    // The cutoff is passed as an angle per sample: 1000 Hz at 48000 Hz gives 2 pi * 1000 / 48000 ≈
    // 0.131.
    bandpassCoefficients(kTwoPi * values.cutoffHz / values.sampleRate, d->damping, d->b0, d->a1, d->a2);
    record->tick = tick;
    record->processBlock = block;
    record->handleMessage = ignoreMessage;
    record->getParameterValue = panelValue;
    record->setSampleRate = sampleRate;
    return record;
}

} // namespace qel
