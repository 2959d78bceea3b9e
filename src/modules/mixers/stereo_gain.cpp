// StereoGain: per-sample gain on both channels, the gain ramps stepping with the audio.
#include "modules/mixers/stereo_gain.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"

namespace qel {

void StereoGain::setUp(std::istream&)
{
    initSmoothParameter(gain, 1, "Gain", 1.0f, 0.0f, kUnboundedValue, hundredMillisecondRamp(sampleRate()));
    registerParameter(&gain);
}

void StereoGain::process(int n)
{
    const float* in1 = inputBuffer(1);
    const float* in2 = inputBuffer(2);
    float* out1 = outputBuffer(1);
    float* out2 = outputBuffer(2);
    // The factor is recomputed and the ramps are stepped on every sample, even when nothing
    // glides. Both channels use the same factor, taken before the step.
    for (int i = 0; i < n; ++i) {
        const float g = flooredSum(gain);
        out1[i] = in1[i] * g;
        out2[i] = g * in2[i];
        stepRamps(gain);
    }
}

CModule* create_stereo_gain(const char* line) noexcept { return createAdaptedModule<StereoGain>("stereo_gain", line); }

} // namespace qel
