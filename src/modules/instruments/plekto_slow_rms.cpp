// PlektoSlowRms: level = k |x| + (1 - k) level, and the peak of that level.
#include "modules/instruments/plekto_slow_rms.h"

#include "modular/adapters.h"

#include <algorithm>
#include <cmath>

namespace qel {

void PlektoSlowRms::setUp(std::istream&)
{
    // Example: at 48000 Hz, k ≈ 6.545e-6, and k × rate / 2π = 0.05 Hz gives the corner.
    k = 0.31415927f / static_cast<float>(sampleRate());
    oneMinusK = 1.0f - k;
    level = peakLevel = 0.0f;
}

void PlektoSlowRms::reset()
{
    // The base reset runs first, then both levels are cleared.
    StandardModule::reset();
    level = peakLevel = 0.0f;
}

void PlektoSlowRms::process(int n)
{
    const float* in = inputBuffer(1);
    // With no input the levels are left as they were.
    if (!in)
        return;
    for (int i = 0; i < n; ++i) {
        // With a steady input of magnitude 1, level rises toward 1. peakLevel only ever grows
        // until setUp or reset clears it.
        level = k * std::fabs(in[i]) + oneMinusK * level;
        peakLevel = std::max(peakLevel, level);
    }
}

CModule* create_plekto_slow_rms(const char* line) noexcept
{
    return createAdaptedModule<PlektoSlowRms>(PlektoSlowRms::kTypeName, line);
}

} // namespace qel
