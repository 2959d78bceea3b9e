// "bandpass2": gliding band-pass; four poles by blocks, two when processed sample by sample.
#include "modules/analog/bandpass2.h"

#include "modular/wires.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace qel {

namespace {

using namespace record_filters;

// The data block must begin with its TwoPoleControls, so a pointer to the data is also a pointer
// to its controls.
static_assert(std::is_standard_layout_v<Bandpass2Data> && offsetof(Bandpass2Data, controls) == 0);

Bandpass2Data* dataOf(CModule* record) { return static_cast<Bandpass2Data*>(moduleData(record)); }

// The cutoff is capped at kMaxModulatedCutoff before the coefficients are derived.
void recompute(const TwoPoleControls& c, float& b0, float& a1, float& a2)
{
    bandpassCoefficients(std::min(c.cutoffRamp.current, kMaxModulatedCutoff), c.dampingRamp.current, b0, a1, a2);
}

// Runs a single two-pole section; y1 and y2, used by block's second section, are left untouched.
void tick(CModule* record)
{
    Bandpass2Data* d = dataOf(record);
    TwoPoleControls& c = d->controls;
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    const float x = in[0];
    const float y = c.b * (x - d->x1) - c.a1 * d->s1 - c.a2 * d->s2;
    d->s2 = d->s1;
    d->s1 = y;
    d->x1 = x;
    out[0] = y;
    // One sample at a time the new coefficients start with the next sample, and only a running
    // glide recomputes them.
    if (isControlPoint(c.controlCountdown) && c.advanceGlides())
        recompute(c, c.b, c.a1, c.a2);
}

// Runs two cascaded sections with shared coefficients, giving four poles. State is kept in locals
// and written back after the loop. The tiny 1e-22f offset keeps decaying values out of the
// denormal range. At each control point the glides advance and the coefficients are recomputed
// before that sample is filtered.
void block(CModule* record, int n)
{
    Bandpass2Data* d = dataOf(record);
    TwoPoleControls& c = d->controls;
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    float b0 = c.b, a1 = c.a1, a2 = c.a2;
    float x1 = d->x1, s1 = d->s1, s2 = d->s2, y1 = d->y1, y2 = d->y2;
    int countdown = c.controlCountdown;
    for (int i = 0; i < n; ++i) {
        if (isControlPoint(countdown)) {
            c.advanceGlides();
            recompute(c, b0, a1, a2);
        }
        const float x = in[i];
        const float s = b0 * (x - x1) + 1e-22f - a1 * s1 - a2 * s2;
        const float y = b0 * (s - s1) + 1e-22f - a1 * y1 - a2 * y2;
        s2 = s1;
        s1 = s;
        y2 = y1;
        y1 = y;
        x1 = x;
        out[i] = y;
    }
    c.b = b0;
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

// Returns null if the construction line is rejected or the record cannot be allocated.
CModule* create_bandpass2(const char* line)
{
    TwoPoleLine values;
    if (!readTwoPoleLine("bandpass2", line, values))
        return nullptr;
    CModule* record = makeRecord("bandpass2", line, sizeof(Bandpass2Data), 1, 1, values.name);
    if (!record)
        return nullptr;
    TwoPoleControls& c = dataOf(record)->controls;
    initTwoPole(c, values.sampleRate, values.cutoffHz, dampingFromResonance(values.resonance));
    // Unlimited until the first control point.
    bandpassCoefficients(c.cutoffRamp.current, c.dampingRamp.current, c.b, c.a1, c.a2);
    record->tick = tick;
    record->processBlock = block;
    installBandpassControls(record, false);
    return record;
}

} // namespace qel
