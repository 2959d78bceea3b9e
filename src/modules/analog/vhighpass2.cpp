// "vhighpass2": the input less a gliding, modulated two-pole low-pass; unity DC gain cancels DC.
#include "modules/analog/vhighpass2.h"

#include "modular/wires.h"

#include <cstddef>
#include <type_traits>

namespace qel {

namespace {

using namespace record_filters;

// The controls must be at offset 0 of a standard-layout struct, so the record data pointer also
// points at its TwoPoleControls.
static_assert(std::is_standard_layout_v<VHighpass2Data> && offsetof(VHighpass2Data, controls) == 0);

VHighpass2Data* dataOf(CModule* record) { return static_cast<VHighpass2Data*>(moduleData(record)); }

void tick(CModule* record)
{
    VHighpass2Data* d = dataOf(record);
    TwoPoleControls& c = d->controls;
    const float* in1 = getInputSamples(record, 1);
    const float* in2 = getInputSamples(record, 2);
    const float* in3 = getInputSamples(record, 3);
    float* out = getOutputSamples(record, 1);
    if (!in1 || !in2 || !in3 || !out)
        return;
    const float x = in1[0];
    // y is the two-pole low-pass of the input, delayed one sample through x1.
    const float y = c.b * d->x1 - c.a1 * d->y1 - c.a2 * d->y2;
    d->y2 = d->y1;
    d->y1 = y;
    d->x1 = x;
    // Subtracting the low-pass leaves the high band. For a constant input y settles at x, so the
    // output settles at 0.
    out[0] = x - y;
    // One sample at a time the new coefficients start with the next sample.
    if (isControlPoint(c.controlCountdown)) {
        // At each control point the glides advance and the coefficients are recomputed
        // unconditionally, since the modulation inputs can change even when no glide runs.
        c.advanceGlides();
        // Only the values of inputs 2 and 3 at the control-point sample reach the cutoff; samples
        // between control points are not read.
        lowpassCoefficients(c.modulatedCutoff(in2[0], in3[0]), c.dampingRamp.current, c.b, c.a1, c.a2);
    }
}

void block(CModule* record, int n)
{
    VHighpass2Data* d = dataOf(record);
    TwoPoleControls& c = d->controls;
    const float* in1 = getInputSamples(record, 1);
    const float* in2 = getInputSamples(record, 2);
    const float* in3 = getInputSamples(record, 3);
    float* out = getOutputSamples(record, 1);
    if (!in1 || !in2 || !in3 || !out)
        return;
    float gain = c.b, a1 = c.a1, a2 = c.a2;
    float x1 = d->x1, y1 = d->y1, y2 = d->y2;
    int countdown = c.controlCountdown;
    for (int i = 0; i < n; ++i) {
        // Checked before the sample, so in a block the new coefficients apply to the very sample
        // where the countdown fires, one sample earlier than in tick.
        if (isControlPoint(countdown)) {
            c.advanceGlides();
            lowpassCoefficients(c.modulatedCutoff(in2[i], in3[i]), c.dampingRamp.current, gain, a1, a2);
        }
        const float x = in1[i];
        const float y = gain * x1 - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        x1 = x;
        out[i] = x - y;
    }
    c.b = gain;
    c.a1 = a1;
    c.a2 = a2;
    c.controlCountdown = countdown;
    d->x1 = x1;
    d->y1 = y1;
    d->y2 = y2;
}

} // namespace

CModule* create_vhighpass2(const char* line)
{
    TwoPoleLine values;
    if (!readTwoPoleLine("vhighpass2", line, values))
        return nullptr;
    // There are three inputs (the signal and the two values passed to modulatedCutoff) and one
    // output.
    CModule* record = makeRecord("vhighpass2", line, sizeof(VHighpass2Data), 3, 1, values.name);
    if (!record)
        return nullptr;
    TwoPoleControls& c = dataOf(record)->controls;
    initTwoPole(c, values.sampleRate, values.cutoffHz, dampingFromResonance(values.resonance));
    // Until the first control point, the filter runs at the unmodulated starting cutoff.
    lowpassCoefficients(c.cutoffRamp.current, c.dampingRamp.current, c.b, c.a1, c.a2);
    record->tick = tick;
    record->processBlock = block;
    installLowpassControls(record, true);
    return record;
}

} // namespace qel
