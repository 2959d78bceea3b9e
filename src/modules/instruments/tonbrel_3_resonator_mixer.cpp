// The resonator mixer: gains glide over 10 ms, the companions scale them in octaves.
#include "modules/instruments/tonbrel_3_resonator_mixer.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "dsp/fast_pow2.h"

namespace qel {
namespace tonbrel_3 {

void ResonatorMixer::setUp(std::istream&)
{
    // The glide length is a tenth of a second's worth divided by ten: at 48000 Hz, 0.01 * 48000
    // gives 480 samples. The cast truncates, so at 44100 Hz it gives 441.
    const int length = static_cast<int>(0.01 * sampleRate());
    initSmoothParameter(malletGain, 0, "MalletGain", 0.0f, 0.0f, kUnboundedValue, length);
    initSmoothParameter(noiseGain, 1, "NoiseGain", 0.0f, 0.0f, kUnboundedValue, length);
    malletGain.changed = true;
    noiseGain.changed = true;
    registerParameter(&malletGain);
    registerParameter(&noiseGain);
}

void ResonatorMixer::process(int n)
{
    const float* through = inputBuffer(1);
    const float* mallet = inputBuffer(2);
    const float* noise = inputBuffer(3);
    float* out = outputBuffer(1);
    // If any of the three inputs or the output is missing, the block is left unwritten.
    if (!through || !mallet || !noise || !out)
        return;
    for (int i = 0; i < n; ++i) {
        // The companion values are exponents of two. A gain ramp at 0.5 with a modulation value of
        // 1 gives 0.5 * 2 = 1.0, and a modulation value of -1 gives 0.25.
        const float gm = fastPow2(malletGain.modulation.ramp.current);
        const float gn = fastPow2(noiseGain.modulation.ramp.current);
        out[i] = through[i] + mallet[i] * malletGain.ramp.current * gm + noise[i] * noiseGain.ramp.current * gn;
        // Both ramps step after the sample is written, so the first sample of a block uses the
        // values left by the previous block.
        stepRamps(malletGain);
        stepRamps(noiseGain);
    }
}

} // namespace tonbrel_3

CModule* create_tonbrel_3_resonator_mixer(const char* line) noexcept
{
    return createAdaptedModule<tonbrel_3::ResonatorMixer>("tonbrel_3_resonator_mixer", line);
}

} // namespace qel
