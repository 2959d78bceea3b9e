// ResMixerModule: ((in 3 + in 1), (in 4 + in 2)) × 2^(in 5).
#include "modules/instruments/res_mixer.h"

#include "modular/adapters.h"
#include "modules/instruments/exponent_gain.h"

namespace qel {

void ResMixerModule::process(int n)
{
    const float* in[5];
    for (int k = 0; k < 5; ++k)
        if (!(in[k] = inputBuffer(k + 1)))
            return;
    float* left = outputBuffer(1);
    float* right = outputBuffer(2);
    // All five inputs and both outputs must exist and n must be positive; otherwise nothing is
    // written.
    if (!left || !right || n <= 0)
        return;
    // The gain is seeded from the first exponent sample. Each sample's factor scales both sums
    // alike, so the stereo balance never changes.
    ExponentGain gain(in[4][0]);
    for (int i = 0; i < n; ++i) {
        const float g = gain.at(in[4][i]);
        const float l = (in[2][i] + in[0][i]) * g;
        const float r = (in[3][i] + in[1][i]) * g;
        left[i] = l;
        right[i] = r;
    }
}

CModule* create_res_mixer(const char* line) noexcept { return createAdaptedModule<ResMixerModule>("res_mixer", line); }

} // namespace qel
