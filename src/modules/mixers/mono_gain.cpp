// MonoGain: a constant factor over the block while nothing glides, per sample while it does.
#include "modules/mixers/mono_gain.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"

namespace qel {

void MonoGain::setUp(std::istream&)
{
    initSmoothParameter(gain, 1, "Gain", 1.0f, 0.0f, kUnboundedValue, hundredMillisecondRamp(sampleRate()));
    registerParameter(&gain);
}

void MonoGain::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!isGliding(gain)) {
        scaleBlock(in, out, n, flooredSum(gain));
        return;
    }
    for (int i = 0; i < n; ++i) {
        out[i] = in[i] * flooredSum(gain);
        stepRamps(gain);
    }
}

CModule* create_mono_gain(const char* line) noexcept { return createAdaptedModule<MonoGain>("mono_gain", line); }

} // namespace qel
