// "vlowpass2": two-pole low-pass with gliding cutoff and damping and two cutoff modulation inputs.
#include "modules/filters/vlowpass2.h"

namespace qel {

namespace {

using namespace record_filters;

struct VLowpass2 : Modulated<LowpassDesign> {
    using Data = VLowpass2Data;
    using State = SectionMemory;
    static float step(State& s, const Coefficients& k, float x) noexcept
    {
        return s.push(k.b * s.x1 - k.a1 * s.y1 - k.a2 * s.y2, x);
    }
};

} // namespace

CModule* create_vlowpass2(const char* line) { return createTwoPole<VLowpass2>("vlowpass2", line); }

} // namespace qel
