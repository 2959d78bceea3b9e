// SmoothVar: a ramp record that its owner sets and steps itself, reachable through one virtual call.
#pragma once

#include "dsp/linear_ramp.h"

namespace qel {

// The record-style name of the ramp state.
using t_smooth_var = LinearRamp;

class SmoothVar : public t_smooth_var {
public:
    SmoothVar() = default;
    SmoothVar(float startCurrent, float startTarget, int rampLength) noexcept
    {
        current = startCurrent;
        target = startTarget;
        remaining = 0;
        length = rampLength;
    }
    SmoothVar(const SmoothVar&) = default;
    SmoothVar& operator=(const SmoothVar&) = default;
    virtual ~SmoothVar() = default;

    virtual t_smooth_var* getSmoothVar() noexcept { return this; }
};

} // namespace qel
