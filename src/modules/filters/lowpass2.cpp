// "lowpass2": two-pole low-pass with gliding cutoff and damping; no modulation, no cutoff limit.
#include "modules/filters/lowpass2.h"

namespace qel {

namespace {

using namespace record_filters;

struct Lowpass2 : Unmodulated<LowpassDesign> {
    using Data = Lowpass2Data;
    using State = SectionMemory;
    static float step(State& s, const Coefficients& k, float x) noexcept
    {
        return s.push(k.b * s.x1 - k.a1 * s.y1 - k.a2 * s.y2, x);
    }
    // The coefficients are only recomputed while a glide runs.
    static void controlPoint(TwoPoleControls& c, const float*, const float*, int, Coefficients& k, bool) noexcept
    {
        if (c.advanceGlides())
            coefficients(c.cutoffRamp.current, c.dampingRamp.current, k);
    }
};

} // namespace

CModule* create_lowpass2(const char* line) { return createTwoPole<Lowpass2>("lowpass2", line); }

} // namespace qel
