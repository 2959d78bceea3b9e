// What the flanger and the stereo chorus share: their message laws, panel read-backs and the hold
// that keeps a modulated target on the ring.
#pragma once

#include "dsp/three_point_reader.h"
#include "modular/record_controls.h"

#include <cmath>
#include <cstdint>

namespace qel::modulated_delay {

// The last target whose three taps stay inside the ring.
constexpr float kLongestTarget = static_cast<float>(kFracRingLength - 3);

// A target position held to [0, 8189]; a value that is not a number takes 0. Inside the range
// nothing changes.
inline float holdTarget(float a) noexcept
{
    return !(a >= 0.0f) ? 0.0f : (a > kLongestTarget ? kLongestTarget : a);
}

// "Delay": the position (delay in samples minus 0.5) of a controller position, 0 to 4096.
inline float positionOf(float v) noexcept
{
    const double x = static_cast<double>(v) / 127.0;
    return static_cast<float>(x * x * x * 4096.0);
}

// "Depth": the modulation amount of a controller position.
inline float modulationOf(float v) noexcept
{
    const double x = static_cast<double>(v) / 128.0;
    return static_cast<float>(x * x * x);
}

inline int32_t positionPanel(float position) noexcept
{
    return truncateToInt(std::cbrt(static_cast<double>(position) / 4096.0) * 127.0 + 0.5);
}

inline int32_t feedbackPanel(float feedback) noexcept
{
    return truncateToInt(static_cast<double>(feedback) * 128.0 + 0.5);
}

inline int32_t modulationPanel(float modulation) noexcept
{
    return truncateToInt(std::cbrt(static_cast<double>(modulation)) * 128.0 + 0.5);
}

inline int32_t depthPanel(float depth) noexcept { return truncateToInt(static_cast<double>(depth) * 127.0 + 0.5); }

inline int32_t millisecondsPanel(float seconds) noexcept
{
    return truncateToInt(static_cast<double>(seconds) * 1000.0);
}

} // namespace qel::modulated_delay
