// What the flanger and the stereo chorus share: their message laws, panel read-backs and the hold
// that keeps a modulated target on the ring.
#pragma once

#include "dsp/three_point_reader.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "platform/c_locale.h"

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

// "rate size delay feedback modulation depth name", the construction line both lines share.
struct ConstructionLine {
    float rate = 0.0f;
    int size = 0;
    float delay = 0.0f, feedback = 0.0f, modulation = 0.0f, depth = 0.0f;
    char name[64] = {};
};

// False, with the engine diagnostic, for a line with a value missing or a rate that is not positive.
inline bool readConstructionLine(const char* typeName, const char* line, ConstructionLine& v) noexcept
{
    const char* text = line ? line : "";
    if (cSscanf(text, "%f %d %f %f %f %f %63s", &v.rate, &v.size, &v.delay, &v.feedback, &v.modulation, &v.depth,
                v.name) != 7) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": a value is missing\n", typeName, text);
        return false;
    }
    if (!(v.rate > 0.0f)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate is not positive\n", typeName,
                            text);
        return false;
    }
    return true;
}

} // namespace qel::modulated_delay
