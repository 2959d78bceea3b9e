// "vhighpass2": the input less a gliding, modulated two-pole low-pass; unity DC gain cancels DC.
#include "modules/filters/vhighpass2.h"

namespace qel {

namespace {

using namespace record_filters;

struct VHighpass2 : Modulated<LowpassDesign> {
    using Data = VHighpass2Data;
    using State = SectionMemory;
    static float step(State& s, const Coefficients& k, float x) noexcept
    {
        return x - s.push(k.b * s.x1 - k.a1 * s.y1 - k.a2 * s.y2, x);
    }
};

} // namespace

CModule* create_vhighpass2(const char* line) { return createTwoPole<VHighpass2>("vhighpass2", line); }

} // namespace qel
