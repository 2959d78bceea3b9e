// The Klashen stereo volume: the gain steps once per block to where its ramp has got.
#include "modules/instruments/klashen_stereo_volume.h"

#include "modular/adapters.h"

namespace qel {

void KlashenStereoVolumeModule::setUp(std::istream&)
{
    gain.init(1, 0.0f, 2.0f, 1.0f, sampleRate() / 1000, "gain", 11);
    registerParameter(&gain);
}

void KlashenStereoVolumeModule::process(int n)
{
    const float* left = inputBuffer(1);
    const float* right = inputBuffer(2);
    float* outLeft = outputBuffer(1);
    float* outRight = outputBuffer(2);
    if (!left || !right || !outLeft || !outRight)
        return;
    const float g = gain.ramp().current;
    for (int i = 0; i < n; ++i) {
        outLeft[i] = left[i] * g;
        outRight[i] = right[i] * g;
        gain.ramp().advance();
    }
}

CModule* create_klashen_stereo_volume(const char* line) noexcept
{
    return createAdaptedModule<KlashenStereoVolumeModule>("klashen_stereo_volume", line);
}

} // namespace qel
