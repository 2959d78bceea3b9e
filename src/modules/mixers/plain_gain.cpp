// PlainGain: G · 2^M within the parameter's bounds, over 10 ms ramps.
#include "modules/mixers/plain_gain.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "dsp/fast_pow2.h"

#include <algorithm>

namespace qel {

void PlainGain::setUp(std::istream&)
{
    initSmoothParameter(gain, 1, "Gain", 1.0f, 0.0f, kUnboundedValue, tenMillisecondRamp(sampleRate()));
    registerParameter(&gain);
}

float PlainGain::factor() const noexcept
{
    // The companion counts in octaves: a gain of 1 with modulation -1 gives 0.5, and with +1 gives
    // 2.
    const float g = gain.ramp.current * fastPow2(gain.modulation.ramp.current);
    return std::clamp(g, 0.0f, kUnboundedValue);
}

void PlainGain::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    // While neither ramp moves, one factor covers the whole block. Otherwise the factor is taken
    // per sample, before the ramps step.
    if (!isGliding(gain)) {
        scaleBlock(in, out, n, factor());
        return;
    }
    for (int i = 0; i < n; ++i) {
        out[i] = in[i] * factor();
        stepRamps(gain);
    }
}

CModule* create_plain_gain(const char* line) noexcept { return createAdaptedModule<PlainGain>("plain_gain", line); }

} // namespace qel
