// Waveshaper instances: the identity and the twelve curve and oversampler combinations.
#include "dsp/waveshaper.h"

#include <cstring>

namespace qel {

// memmove allows the buffers to overlap. When in and out are the same buffer, or the count is zero
// or negative, nothing is copied.
void IdentityWaveshaper::process(const float* in, float* out, int32_t count)
{
    if (in != out && count > 0)
        std::memmove(out, in, static_cast<std::size_t>(count) * sizeof(float));
}

// These explicit instantiations correspond to the extern template declarations in the header. The
// twelve shaper and oversampler pairs are therefore compiled here once, not in every file that
// uses them.
template class Asym1Waveshaper<Oversampler1x>;
template class Asym1Waveshaper<Oversampler4x>;
template class Asym1Waveshaper<BetterOversampler4x>;
template class Asym1Waveshaper<VelmontOversampler4x>;
template class Asym2Waveshaper<Oversampler1x>;
template class Asym2Waveshaper<Oversampler4x>;
template class Asym2Waveshaper<BetterOversampler4x>;
template class Asym2Waveshaper<VelmontOversampler4x>;
template class Asym3Waveshaper<Oversampler1x>;
template class Asym3Waveshaper<Oversampler4x>;
template class Asym3Waveshaper<BetterOversampler4x>;
template class Asym3Waveshaper<VelmontOversampler4x>;

} // namespace qel
