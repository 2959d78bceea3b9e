// StereoVolumeWithSideChain: (side chain × its gain + input) × max(Gain + modulation, 0).
#include "modules/instruments/stereo_volume_with_side_chain.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"

namespace qel {

void StereoVolumeWithSideChain::setUp(std::istream&)
{
    // The ramp lasts one hundredth of a second in samples, 480 at 48000 Hz. Both gains default to
    // 1, with a floor of 0 and no upper bound.
    const int ramp = static_cast<int>(static_cast<float>(sampleRate()) * 0.01f);
    initSmoothParameter(gain, 1, "Gain", 1.0f, 0.0f, kUnboundedValue, ramp);
    initSmoothParameter(sideChainGain, 2, "SideChainGain", 1.0f, 0.0f, kUnboundedValue, ramp);
    registerParameter(&gain);
    registerParameter(&sideChainGain);
}

void StereoVolumeWithSideChain::process(int n)
{
    const float* in[4];
    for (int k = 0; k < 4; ++k)
        if (!(in[k] = inputBuffer(k + 1)))
            return;
    float* left = outputBuffer(1);
    float* right = outputBuffer(2);
    if (!left || !right)
        return;
    for (int i = 0; i < n; ++i) {
        // The floor is taken per sample, so a gain plus modulation of -0.2 gives 0 and silences
        // both channels, side chain included.
        const float g = flooredSum(gain);
        const float s = sideChainGain.ramp.current;
        const float l = (s * in[2][i] + in[0][i]) * g;
        const float r = (s * in[3][i] + in[1][i]) * g;
        left[i] = l;
        right[i] = r;
        // Ramps step only after the sample is written, so sample i uses the values reached after i
        // steps.
        stepRamps(gain);
        sideChainGain.ramp.advance();
    }
}

CModule* create_stereo_volume_with_side_chain(const char* line) noexcept
{
    return createAdaptedModule<StereoVolumeWithSideChain>("stereo_volume_with_side_chain", line);
}

} // namespace qel
