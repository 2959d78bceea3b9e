// "lowpass2": two-pole low-pass with gliding cutoff and damping; no modulation, no cutoff limit.
#include "modules/analog/lowpass2.h"

#include "modular/wires.h"

#include <cstddef>
#include <type_traits>

namespace qel {

namespace {

using namespace record_filters;

// The controls must sit at offset 0 of a standard-layout struct, so a pointer to the record data
// is also a valid pointer to its TwoPoleControls.
static_assert(std::is_standard_layout_v<Lowpass2Data> && offsetof(Lowpass2Data, controls) == 0);

Lowpass2Data* dataOf(CModule* record) { return static_cast<Lowpass2Data*>(moduleData(record)); }

// The coefficients are only recomputed while a glide runs.
void controlPoint(TwoPoleControls& c, float& gain, float& a1, float& a2)
{
    // advanceGlides decides whether anything is recomputed; when it returns false, gain, a1 and a2
    // keep their previous values.
    if (c.advanceGlides())
        lowpassCoefficients(c.cutoffRamp.current, c.dampingRamp.current, gain, a1, a2);
}

void tick(CModule* record)
{
    Lowpass2Data* d = dataOf(record);
    TwoPoleControls& c = d->controls;
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    const float x = in[0];
    // The recursion takes the previous input x1 rather than x, so the input reaches the output one
    // sample later.
    const float y = c.b * d->x1 - c.a1 * d->y1 - c.a2 * d->y2;
    d->y2 = d->y1;
    d->y1 = y;
    d->x1 = x;
    out[0] = y;
    // One sample at a time the new coefficients start with the next sample.
    if (isControlPoint(c.controlCountdown))
        controlPoint(c, c.b, c.a1, c.a2);
}

void block(CModule* record, int n)
{
    Lowpass2Data* d = dataOf(record);
    TwoPoleControls& c = d->controls;
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    float gain = c.b, a1 = c.a1, a2 = c.a2;
    float x1 = d->x1, y1 = d->y1, y2 = d->y2;
    int countdown = c.controlCountdown;
    for (int i = 0; i < n; ++i) {
        // In a block the control point is checked before the sample, so new coefficients already
        // apply to the sample where the countdown fires. In tick they apply one sample later.
        if (isControlPoint(countdown))
            controlPoint(c, gain, a1, a2);
        const float x = in[i];
        const float y = gain * x1 - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        x1 = x;
        out[i] = y;
    }
    // Coefficients and countdown are written back so that tick and the next block continue the
    // same control-rate schedule.
    c.b = gain;
    c.a1 = a1;
    c.a2 = a2;
    c.controlCountdown = countdown;
    d->x1 = x1;
    d->y1 = y1;
    d->y2 = y2;
}

} // namespace

CModule* create_lowpass2(const char* line)
{
    TwoPoleLine values;
    if (!readTwoPoleLine("lowpass2", line, values))
        return nullptr;
    CModule* record = makeRecord("lowpass2", line, sizeof(Lowpass2Data), 1, 1, values.name);
    if (!record)
        return nullptr;
    TwoPoleControls& c = dataOf(record)->controls;
    initTwoPole(c, values.sampleRate, values.cutoffHz, dampingFromResonance(values.resonance));
    // The coefficients are computed here from the ramps' starting values, because controlPoint
    // recomputes them only while a glide runs.
    lowpassCoefficients(c.cutoffRamp.current, c.dampingRamp.current, c.b, c.a1, c.a2);
    record->tick = tick;
    record->processBlock = block;
    // The flag is false here and true in the modulated filters, whose inputs 2 and 3 feed
    // modulatedCutoff.
    installLowpassControls(record, false);
    return record;
}

} // namespace qel
