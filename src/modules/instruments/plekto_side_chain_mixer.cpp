// PlektoStereoSideChainMixer: main + side chain × gain, the gain gliding over 1 ms.
#include "modules/instruments/plekto_side_chain_mixer.h"

#include "modular/adapters.h"

#include <istream>

namespace qel {

void PlektoStereoSideChainMixer::setUp(std::istream& in)
{
    // A line without its number fails the stream, and the adapter refuses the line.
    float maximum = 1.0f;
    in >> maximum;
    sideChainGain.init(kSideChainGain, 0.0f, maximum, 0.0f, sampleRate() / 1000, "SideChainGain", 11);
    registerParameter(&sideChainGain);
}

void PlektoStereoSideChainMixer::process(int n)
{
    const float* l = inputBuffer(1);
    const float* r = inputBuffer(2);
    const float* sl = inputBuffer(3);
    const float* sr = inputBuffer(4);
    float* outL = outputBuffer(1);
    float* outR = outputBuffer(2);
    if (!l || !r || !sl || !sr || !outL || !outR)
        return;
    LinearRamp& gain = sideChainGain.ramp();
    for (int i = 0; i < n; ++i) {
        const float g = gain.current;
        gain.advance();
        outL[i] = l[i] + sl[i] * g;
        outR[i] = r[i] + sr[i] * g;
    }
}

CModule* create_plekto_side_chain_mixer(const char* line) noexcept
{
    return createAdaptedModule<PlektoStereoSideChainMixer>(PlektoStereoSideChainMixer::kTypeName, line);
}

} // namespace qel
