// "bandpass2": gliding band-pass; four poles by blocks, two when processed sample by sample.
#include "modules/filters/bandpass2.h"

#include <algorithm>

namespace qel {

namespace {

using namespace record_filters;

// The first coefficients come from the construction cutoff unlimited, until the first control point.
struct Bandpass2 : Unmodulated<BandpassDesign> {
    using Data = Bandpass2Data;
    using State = CascadeMemory;
    // By blocks two sections in cascade, each with a tiny offset that keeps it out of denormals.
    static float step(State& s, const Coefficients& k, float x) noexcept
    {
        const float first = k.b * (x - s.x1) + 1e-22f - k.a1 * s.s1 - k.a2 * s.s2;
        return s.push(first, k.b * (first - s.s1) + 1e-22f - k.a1 * s.y1 - k.a2 * s.y2, x);
    }
    // One sample at a time only the first section runs; the second keeps its memory.
    static float tickStep(State& s, const Coefficients& k, float x) noexcept
    {
        const float y = k.b * (x - s.x1) - k.a1 * s.s1 - k.a2 * s.s2;
        s.s2 = s.s1;
        s.s1 = y;
        s.x1 = x;
        return y;
    }
    // By blocks every control point recomputes, one sample at a time only a running glide does.
    static void controlPoint(TwoPoleControls& c, const float*, const float*, int, Coefficients& k, bool alone) noexcept
    {
        if (c.advanceGlides() || !alone)
            coefficients(std::min(c.cutoffRamp.current, kMaxModulatedCutoff), c.dampingRamp.current, k);
    }
};

} // namespace

CModule* create_bandpass2(const char* line) { return createTwoPole<Bandpass2>("bandpass2", line); }

} // namespace qel
