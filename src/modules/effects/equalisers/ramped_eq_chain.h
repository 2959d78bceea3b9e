// The steps of the equaliser chains built on RampedBiquad coefficient sets whose sections share their neighbours' histories.
#pragma once

#include "dsp/ramped_biquad.h"

namespace qel {

// A first-order set (b2 and a2 unused) on input x with the previous input x1 and output y1.
inline float rampedFirstOrder(const RampedBiquad& s, float x, float x1, float y1) noexcept
{
    return (s.b0.current * x + s.b1.current * x1 - s.a1.current * y1) / s.a0.current;
}

// A second-order set on input x with the previous inputs x1, x2 and outputs y1, y2.
inline float rampedSecondOrder(const RampedBiquad& s, float x, float x1, float x2, float y1, float y2) noexcept
{
    return (s.b0.current * x + s.b1.current * x1 + s.b2.current * x2 - s.a1.current * y1 - s.a2.current * y2) /
           s.a0.current;
}

// A first-order set advances only the ramps it reads.
inline void advanceFirstOrderRamps(RampedBiquad& s) noexcept
{
    s.b0.advance();
    s.b1.advance();
    s.a0.advance();
    s.a1.advance();
}

} // namespace qel
