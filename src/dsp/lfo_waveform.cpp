// LfoWaveform set-up: start values and the width of the square, triangle and two-segment shapes.
#include "dsp/lfo_waveform.h"

namespace qel {

void LfoWaveform::init(int32_t shapeNumber, uint32_t seed) noexcept
{
    shape = shapeNumber;
    width = 0.5f;
    fallLength = 0.5f;
    slope1 = -4.0f;
    slope2 = 4.0f;
    offset1 = 1.0f;
    offset2 = -3.0f;
    increment = 0.0f;
    phase = 0.0f;
    lastPhase = 0.0f;
    random.seed(seed);
    previous = drawRandom();
    held = drawRandom();
}

void LfoWaveform::setWidth(float w) noexcept
{
    // Outside 0..1 the second segment's slope would divide by zero or turn over.
    if (!(w >= 0.0f))
        w = 0.0f;
    else if (w > 1.0f)
        w = 1.0f;
    width = w;
    fallLength = 1.0f - w;
    const float meetsMinusOne = 0.9f * w + 0.05f;
    slope1 = -2.0f / meetsMinusOne;
    slope2 = 2.0f / (0.95f - 0.9f * w);
    offset1 = 1.0f;
    offset2 = -1.0f - slope2 * meetsMinusOne;
}

} // namespace qel
