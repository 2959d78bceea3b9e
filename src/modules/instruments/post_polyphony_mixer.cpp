// The post-polyphony mixers' parameters and their one mixing loop.
#include "modules/instruments/post_polyphony_mixer.h"

#include "modular/gain_stages.h"
#include "dsp/fast_pow2.h"

#include <algorithm>

namespace qel {

void PostPolyphonyMixerBase::setUp(std::istream&)
{
    // Ramps last one hundredth of a second in samples, so 480 samples at 48000 Hz. The resonator
    // gain starts at 1 and the mallet and noise gains at 0. All three have a floor of 0 and no
    // upper bound.
    const int ramp = static_cast<int>(static_cast<float>(sampleRate()) * 0.01f);
    initSmoothParameter(resonatorGain, 1, "ResonatorGain", 1.0f, 0.0f, kUnboundedValue, ramp);
    initSmoothParameter(malletGain, 2, "MalletGain", 0.0f, 0.0f, kUnboundedValue, ramp);
    initSmoothParameter(noiseGain, 3, "NoiseGain", 0.0f, 0.0f, kUnboundedValue, ramp);
    registerParameter(&resonatorGain);
    registerParameter(&malletGain);
    registerParameter(&noiseGain);
}

void PostPolyphonyMixerBase::mix(int n, bool clampedNoise) noexcept
{
    // Any missing input or output ends the call with nothing written and no ramp advanced.
    const float* in[4];
    for (int k = 0; k < 4; ++k)
        if (!(in[k] = inputBuffer(k + 1)))
            return;
    float* left = outputBuffer(1);
    float* right = outputBuffer(2);
    if (!left || !right)
        return;
    for (int i = 0; i < n; ++i) {
        const float mallet = in[2][i] * malletGain.ramp.current * fastPow2(malletGain.modulation.ramp.current);
        // With N = 0.25 and u = 1, the clamped form gives clamp(1.25, 0, 1) = 1, while the
        // exponential form gives 0.25 × 2 = 0.5.
        const float noiseFactor =
            clampedNoise ? std::clamp(noiseGain.ramp.current + noiseGain.modulation.ramp.current, 0.0f, 1.0f)
                         : noiseGain.ramp.current * fastPow2(noiseGain.modulation.ramp.current);
        // The mallet and noise terms go unchanged into both channels; only the resonator pair is
        // split left and right.
        const float both = in[3][i] * noiseFactor + mallet;
        const float r = resonatorGain.ramp.current;
        const float l = r * in[0][i] + both;
        const float rr = r * in[1][i] + both;
        left[i] = l;
        right[i] = rr;
        // Every ramp steps after its sample is written, so sample i uses the values reached after
        // i steps.
        malletGain.ramp.advance();
        malletGain.modulation.ramp.advance();
        noiseGain.ramp.advance();
        noiseGain.modulation.ramp.advance();
        resonatorGain.ramp.advance();
    }
}

} // namespace qel
