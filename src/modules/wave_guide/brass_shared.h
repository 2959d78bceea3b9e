// What the brass's parts share: constants, the clamps and ramp of every part and the rings' clear.
#pragma once

#include "modules/wave_guide/brass.h"

#include <algorithm>
#include <cmath>

namespace qel::brass {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = 0.017453292519943278;
constexpr int kTanhSize = 655360;

inline int clampDelay(double x, int low) noexcept
{
    if (!(x >= low))
        return low;
    return x > kBrassMaxDelay ? kBrassMaxDelay : static_cast<int>(x);
}

inline int clampIndex(int v) noexcept { return v < 0 ? 0 : (v > 127 ? 127 : v); }

// Advances a ramp; true when it has landed on its target.
inline bool advance(double& current, double target, double step) noexcept
{
    if (std::fabs(step) < std::fabs(target - current)) {
        current += step;
        return false;
    }
    current = target;
    return true;
}

// The air column's four rings back to exact zeros; the scalars around them stay with the caller.
inline void clearRings(BrassData& d) noexcept
{
    for (auto* ring : {&d.pressure_ring, &d.flow_ring, &d.lip_ring, &d.bandpass_ring})
        std::fill(ring->begin(), ring->end(), 0.0);
}

} // namespace qel::brass
