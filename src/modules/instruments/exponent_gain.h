// ExponentGain: a power-of-two gain from a control input, recomputed only when the exponent moves.
#pragma once

#include "dsp/fast_pow2.h"

namespace qel {

// Lives for one block: the first exponent is the block's first sample.
class ExponentGain {
public:
    explicit ExponentGain(float first) noexcept : exponent_(first), gain_(fastPow2(first)) {}
    float at(float exponent) noexcept
    {
        if (exponent != exponent_) {
            exponent_ = exponent;
            gain_ = fastPow2(exponent);
        }
        return gain_;
    }

private:
    float exponent_;
    float gain_;
};

} // namespace qel
