// VessorStereoCrossfade: each output takes its own channel at 0.5 + v/2 and the other at 0.5 - v/2.
#include "modules/instruments/vessor_stereo_crossfade.h"

#include "modular/adapters.h"

namespace qel {

void VessorStereoCrossfade::setUp(std::istream&)
{
    // The range is 0 to 1, starting at the mono average, and the ramp lasts a hundredth of the
    // sample rate.
    crossfade.init(1, 0.0f, 1.0f, 0.0f, sampleRate() / 100, "crossfade", 6);
    registerParameter(&crossfade);
}

void VessorStereoCrossfade::process(int n)
{
    const float* left = inputBuffer(1);
    const float* right = inputBuffer(2);
    float* outLeft = outputBuffer(1);
    float* outRight = outputBuffer(2);
    if (!left || !right || !outLeft || !outRight)
        return;
    for (int i = 0; i < n; ++i) {
        const float v = crossfade.getValue();
        // At v = 0 both weights are 0.5, so both outputs carry the mono average. At v = 1 the
        // weights are 1 and 0, so the channels pass unchanged. At v = 0.5 the weights are 0.75 and
        // 0.25.
        const float own = 0.5f + v / 2.0f;
        const float other = 0.5f - v / 2.0f;
        // Both mixes are formed from the inputs before either output is written. The result would
        // hold even if an output shared memory with an input.
        const float l = left[i] * own + right[i] * other;
        const float r = right[i] * own + left[i] * other;
        outLeft[i] = l;
        outRight[i] = r;
        crossfade.ramp().advance();
    }
}

CModule* create_vessor_stereo_crossfade(const char* line) noexcept
{
    return createAdaptedModule<VessorStereoCrossfade>("vessor_stereo_crossfade", line);
}

} // namespace qel
