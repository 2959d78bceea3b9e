// "vbandpass2": two-pole band-pass with gliding cutoff and damping and two cutoff modulation inputs.
#include "modules/filters/vbandpass2.h"

namespace qel {

namespace {

using namespace record_filters;

// The first coefficients come from the construction cutoff unlimited, until the first control point.
struct VBandpass2 : Modulated<BandpassDesign> {
    using Data = VBandpass2Data;
    using State = SectionMemory;
    // By blocks a tiny offset keeps the recursion out of denormals.
    static float step(State& s, const Coefficients& k, float x) noexcept
    {
        return s.push(k.b * (x - s.x1) + 1e-22f - k.a1 * s.y1 - k.a2 * s.y2, x);
    }
    static float tickStep(State& s, const Coefficients& k, float x) noexcept
    {
        return s.push(k.b * (x - s.x1) - k.a1 * s.y1 - k.a2 * s.y2, x);
    }
};

} // namespace

CModule* create_vbandpass2(const char* line) { return createTwoPole<VBandpass2>("vbandpass2", line); }

} // namespace qel
