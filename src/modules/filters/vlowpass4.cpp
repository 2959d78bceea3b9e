// "vlowpass4": four-pole low-pass of two sections sharing gliding, modulated coefficients.
#include "modules/filters/vlowpass4.h"

namespace qel {

namespace {

using namespace record_filters;

struct VLowpass4 : Modulated<LowpassDesign> {
    using Data = VLowpass4Data;
    using State = CascadeMemory;
    static float step(State& s, const Coefficients& k, float x) noexcept
    {
        const float first = k.b * s.x1 - k.a1 * s.s1 - k.a2 * s.s2;
        return s.push(first, k.b * s.s1 - k.a1 * s.y1 - k.a2 * s.y2, x);
    }
};

} // namespace

CModule* create_vlowpass4(const char* line) { return createTwoPole<VLowpass4>("vlowpass4", line); }

} // namespace qel
