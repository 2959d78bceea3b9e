// "vlowpass4": four-pole low-pass of two sections sharing gliding, modulated coefficients.
#include "modules/analog/vlowpass4.h"

#include "modular/wires.h"

#include <cstddef>
#include <type_traits>

namespace qel {

namespace {

using namespace record_filters;

static_assert(std::is_standard_layout_v<VLowpass4Data> && offsetof(VLowpass4Data, controls) == 0);

VLowpass4Data* dataOf(CModule* record) { return static_cast<VLowpass4Data*>(moduleData(record)); }

void tick(CModule* record)
{
    VLowpass4Data* d = dataOf(record);
    TwoPoleControls& c = d->controls;
    const float* in1 = getInputSamples(record, 1);
    const float* in2 = getInputSamples(record, 2);
    const float* in3 = getInputSamples(record, 3);
    float* out = getOutputSamples(record, 1);
    if (!in1 || !in2 || !in3 || !out)
        return;
    const float x = in1[0];
    // The first section is the same two-pole recursion as lowpass2, fed by the previous input.
    const float s = c.b * d->x1 - c.a1 * d->s1 - c.a2 * d->s2;
    // The second section takes the first section's previous output s1 rather than s, so with both
    // one-sample delays the input reaches the output two samples later. Both sections share b, a1
    // and a2, giving the square of the two-pole response.
    const float y = c.b * d->s1 - c.a1 * d->y1 - c.a2 * d->y2;
    d->s2 = d->s1;
    d->s1 = s;
    d->y2 = d->y1;
    d->y1 = y;
    d->x1 = x;
    out[0] = y;
    // One sample at a time the new coefficients start with the next sample.
    if (isControlPoint(c.controlCountdown)) {
        // The glides advance and the coefficients are recomputed at every control point, so
        // changes on inputs 2 and 3 take effect even without a glide.
        c.advanceGlides();
        lowpassCoefficients(c.modulatedCutoff(in2[0], in3[0]), c.dampingRamp.current, c.b, c.a1, c.a2);
    }
}

void block(CModule* record, int n)
{
    VLowpass4Data* d = dataOf(record);
    TwoPoleControls& c = d->controls;
    const float* in1 = getInputSamples(record, 1);
    const float* in2 = getInputSamples(record, 2);
    const float* in3 = getInputSamples(record, 3);
    float* out = getOutputSamples(record, 1);
    if (!in1 || !in2 || !in3 || !out)
        return;
    float gain = c.b, a1 = c.a1, a2 = c.a2;
    // All five history values live in locals for the loop and are written back afterwards, so the
    // next tick or block continues both sections.
    float x1 = d->x1, s1 = d->s1, s2 = d->s2, y1 = d->y1, y2 = d->y2;
    int countdown = c.controlCountdown;
    for (int i = 0; i < n; ++i) {
        if (isControlPoint(countdown)) {
            c.advanceGlides();
            // In a block the coefficients change before the sample at which the countdown fires;
            // in tick they change after it.
            lowpassCoefficients(c.modulatedCutoff(in2[i], in3[i]), c.dampingRamp.current, gain, a1, a2);
        }
        const float x = in1[i];
        const float s = gain * x1 - a1 * s1 - a2 * s2;
        const float y = gain * s1 - a1 * y1 - a2 * y2;
        s2 = s1;
        s1 = s;
        y2 = y1;
        y1 = y;
        x1 = x;
        out[i] = y;
    }
    c.b = gain;
    c.a1 = a1;
    c.a2 = a2;
    c.controlCountdown = countdown;
    d->x1 = x1;
    d->s1 = s1;
    d->s2 = s2;
    d->y1 = y1;
    d->y2 = y2;
}

} // namespace

CModule* create_vlowpass4(const char* line)
{
    TwoPoleLine values;
    if (!readTwoPoleLine("vlowpass4", line, values))
        return nullptr;
    // Input 1 is the signal and inputs 2 and 3 feed modulatedCutoff; there is one output.
    CModule* record = makeRecord("vlowpass4", line, sizeof(VLowpass4Data), 3, 1, values.name);
    if (!record)
        return nullptr;
    TwoPoleControls& c = dataOf(record)->controls;
    initTwoPole(c, values.sampleRate, values.cutoffHz, dampingFromResonance(values.resonance));
    // Until the first control point both sections run at the unmodulated starting cutoff.
    lowpassCoefficients(c.cutoffRamp.current, c.dampingRamp.current, c.b, c.a1, c.a2);
    record->tick = tick;
    record->processBlock = block;
    installLowpassControls(record, true);
    return record;
}

} // namespace qel
