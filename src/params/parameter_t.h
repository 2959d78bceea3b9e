// Parameter_T: a parameter whose controller position and value are tied by a driver curve
// (linear, square, cube, fourth power, exponential) and stored by a value kind (float, float with
// zero, int, smooth).
#pragma once

#include "params/display_text.h"
#include "dsp/linear_ramp.h"
#include "params/parameter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>
#include <type_traits>

namespace qel {

// ---- Drivers: normalised value n (0..1) from controller position p (0..127) and back ----
//
// Each driver answers the three conversions its setters need:
//   fromIntPosition   the law for an integer position, with the driver's exact mid-point at 64;
//   fromFloatPosition the law for a fractional position, with the driver's mid-point window;
//   toPosition        the inverse law, rounded (+0.4, truncated), exactly 64 inside the window.

namespace detail {

// A driver with a centre at position 64 whose value is the normalised value `Mid`, and a window
// (Low, High) of normalised values that map back to exactly 64.
template <class Law>
struct CentredDriver {
    void setRange(float, float) noexcept {}

    static float fromIntPosition(int p) noexcept
    {
        return p == 64 ? Law::mid() : Law::curve(static_cast<float>(p));
    }

    static float toPosition(float n) noexcept
    {
        if (n > Law::windowLow() && n < Law::windowHigh())
            return 64.0f;
        return std::trunc(Law::inverse(n) + 0.4f);
    }
};

} // namespace detail

struct LinearDriver : detail::CentredDriver<LinearDriver> {
    static constexpr float mid() noexcept { return 0.5f; }
    static constexpr float windowLow() noexcept { return 0.49999f; }
    static constexpr float windowHigh() noexcept { return 0.50001f; }
    static float curve(float p) noexcept { return p * kInverse127; }
    static float inverse(float n) noexcept { return n * 127.0f; }

    // The linear centre also catches positions a hair around 64.
    static float fromFloatPosition(float p) noexcept
    {
        return (p >= 63.9999f && p < 64.0001f) ? mid() : curve(p);
    }
};

namespace detail {

// Square, cube and fourth-power drivers: every position whose integer part is 64 is the centre.
template <class Law>
struct PowerDriver : CentredDriver<Law> {
    static float fromFloatPosition(float p) noexcept
    {
        return std::trunc(p) == 64.0f ? Law::mid() : Law::curve(p);
    }
};

} // namespace detail

struct SquareDriver : detail::PowerDriver<SquareDriver> {
    static constexpr float mid() noexcept { return 0.25f; }
    static constexpr float windowLow() noexcept { return 0.24999f; }
    static constexpr float windowHigh() noexcept { return 0.25001f; }
    static float curve(float p) noexcept
    {
        const float t = p * kInverse127;
        return t * t;
    }
    static float inverse(float n) noexcept { return std::sqrt(n) * 127.0f; }
};

struct CubeDriver : detail::PowerDriver<CubeDriver> {
    static constexpr float mid() noexcept { return 0.125f; }
    static constexpr float windowLow() noexcept { return 0.12499f; }
    static constexpr float windowHigh() noexcept { return 0.12501f; }
    static float curve(float p) noexcept
    {
        const float t = p * kInverse127;
        return t * t * t;
    }
    static float inverse(float n) noexcept
    {
        return static_cast<float>(std::cbrt(static_cast<double>(n))) * 127.0f;
    }
};

struct QuadDriver : detail::PowerDriver<QuadDriver> {
    static constexpr float mid() noexcept { return 0.0625f; }
    static constexpr float windowLow() noexcept { return 0.062499f; }
    static constexpr float windowHigh() noexcept { return 0.062501f; }
    static float curve(float p) noexcept
    {
        const float t = p * kInverse127;
        const float square = t * t;
        return square * square;
    }
    static float inverse(float n) noexcept
    {
        return static_cast<float>(std::sqrt(std::sqrt(static_cast<double>(n)))) * 127.0f;
    }
};

// value = min × (max / min)^(p / 127); no centre.
struct ExponentialDriver {
    float ratio = 0.0f; // max / min
    float k = 0.0f;     // ln(ratio)

    void setRange(float min, float max) noexcept
    {
        // A range through or at zero, or of zero width, has no exponential curve.
        assert(min != 0.0f && max != min && max / min > 0.0f && "degenerate exponential range");
        ratio = max / min;
        k = std::log(ratio);
    }

    float curve(float p) const noexcept { return (std::exp(k * (p * kInverse127)) - 1.0f) / (ratio - 1.0f); }
    float fromIntPosition(int p) const noexcept { return curve(static_cast<float>(p)); }
    float fromFloatPosition(float p) const noexcept { return curve(p); }
    float toPosition(float n) const noexcept
    {
        return std::trunc(std::log((ratio - 1.0f) * n + 1.0f) * 127.0f / k + 0.4f);
    }
};

// ---- Value kinds ----

struct ParameterFloatValue {
    float value = 0.0f;
    float min = 0.0f;
    float max = 0.0f;
    float range = 0.0f;
};

// The value 0 stands for the bottom of an exponential range: {0} ∪ [min, max].
struct ParameterFloatZeroValue : ParameterFloatValue {};

struct ParameterIntValue {
    int value = 0;
    int min = 0;
    int max = 0;
};

// The value ramps toward every new setting over `ramp.length` samples; the owner advances it.
struct ParameterSmoothValue {
    LinearRamp ramp;
    float min = 0.0f;
    float max = 0.0f;
    float range = 0.0f;
};

// ---- The parameter ----

template <class Driver, class Value>
class Parameter_T : public Parameter {
    static constexpr bool isInt = std::is_same_v<Value, ParameterIntValue>;
    static constexpr bool isSmooth = std::is_same_v<Value, ParameterSmoothValue>;
    static constexpr bool isZero = std::is_same_v<Value, ParameterFloatZeroValue>;
    static_assert(!isInt || std::is_same_v<Driver, LinearDriver>, "whole-number values use the linear driver");
    static_assert(!isZero || std::is_same_v<Driver, ExponentialDriver>, "the zero value needs the exponential driver");

public:
    int index = 0;
    std::string name;
    int displayKind = 0;
    bool changed = false; // raised by the position setters; the owner lowers it
    float position = 0.0f;
    float normalised = 0.0f;
    Driver driver;
    Value data;
    float lower = 0.0f;
    float upper = 0.0f;

    Parameter_T() = default;

    // Float, float-with-zero and int kinds.
    void init(int newIndex, float min, float max, float defaultValue, const char* newName, int newDisplayKind)
        requires(!isSmooth)
    {
        setIdentity(newIndex, newName);
        if constexpr (isInt) {
            data.value = truncateToInt(defaultValue);
            data.min = truncateToInt(min);
            data.max = truncateToInt(max);
            positionFromIntValue();
        } else {
            setRange(min, max);
            data.value = defaultValue;
            normalised = normalisedOf(defaultValue);
            position = driver.toPosition(normalised);
        }
        finishInit(min, max, newDisplayKind);
    }

    // Smooth kind: `length` is the ramp length in samples.
    void init(int newIndex, float min, float max, float defaultValue, int length, const char* newName,
              int newDisplayKind)
        requires isSmooth
    {
        setIdentity(newIndex, newName);
        setRange(min, max);
        data.ramp.current = defaultValue;
        data.ramp.target = defaultValue;
        data.ramp.remaining = 0;
        data.ramp.length = length;
        normalised = normalisedOf(defaultValue);
        position = driver.toPosition(normalised);
        finishInit(min, max, newDisplayKind);
    }

    float getMin() const noexcept { return static_cast<float>(data.min); }
    float getMax() const noexcept { return static_cast<float>(data.max); }
    float getNormalised() const noexcept { return normalised; }
    LinearRamp& ramp() noexcept
        requires isSmooth
    {
        return data.ramp;
    }

    // ---- Parameter ----

    int getIndex() const override { return index; }
    const char* getName() const override { return name.c_str(); }

    void setPosition(int p) override
    {
        if (p == truncateToInt(position))
            return;
        if constexpr (isInt) {
            const long long span = static_cast<long long>(truncateToInt(upper)) - truncateToInt(lower);
            if (p > span)
                p = static_cast<int>(span);
            position = static_cast<float>(p);
            normalised = p == 64 ? 0.5f : static_cast<float>(p) * kInverse127;
            data.value = intValueOfNormalised();
        } else {
            position = static_cast<float>(p);
            normalised = driver.fromIntPosition(p);
            storeFromNormalised();
        }
        changed = true;
    }

    int getPosition() const override { return truncateToInt(position); }

    void setValue(float v) override
    {
        if constexpr (isInt) {
            v = std::trunc(v >= 0.0f ? v + 0.499f : v - 0.499f);
            if (v > upper)
                v = upper;
            else if (!(v >= lower))
                v = lower;
            data.value = truncateToInt(v);
            positionFromIntValue();
        } else {
            if constexpr (isSmooth)
                data.ramp.setTarget(v);
            else
                data.value = v;
            normalised = normalisedOf(v);
            position = driver.toPosition(normalised);
        }
    }

    float getValue() const override
    {
        if constexpr (isSmooth)
            return data.ramp.current;
        else
            return static_cast<float>(data.value);
    }

    void setPositionFloat(float p) override
    {
        if constexpr (isInt) {
            p = std::trunc(p + 0.499f);
            if (p == position)
                return;
            p = std::min(p, upper - lower);
            position = p;
            normalised = (p >= 63.9999f && p < 64.0001f) ? 0.5f : p * kInverse127;
            data.value = intValueOfNormalised();
        } else {
            if (p == position)
                return;
            position = p;
            normalised = driver.fromFloatPosition(p);
            storeFromNormalised();
        }
        changed = true;
    }

    float getPositionFloat() const override { return position; }

    std::string valueToString() const override { return savedNumberText(getValue()); }
    void valueFromString(const std::string& text) override { setValue(readSavedNumber(text)); }
    std::string getDisplayText() const override { return displayTextOfKind(displayKind, *this); }

    Parameter* clone() const override { return new Parameter_T(*this); }
    Parameter* cloneAs(int newIndex, const char* newName) const override
    {
        auto* copy = new Parameter_T(*this);
        copy->setIdentity(newIndex, newName);
        return copy;
    }

    int getDisplayKind() const override { return displayKind; }

protected:
    void setIdentity(int newIndex, const char* newName)
    {
        index = newIndex;
        name = newName ? newName : "";
    }

    // The smooth kind's saved form jumps the ramp; normalised and position follow the number.
    void jumpTo(float v) noexcept
        requires isSmooth
    {
        data.ramp.jumpTo(v);
        normalised = normalisedOf(v);
        position = driver.toPosition(normalised);
    }

private:
    void setRange(float min, float max) noexcept
        requires(!isInt)
    {
        driver.setRange(min, max);
        data.min = min;
        data.max = max;
        data.range = max - min;
    }

    void finishInit(float min, float max, int newDisplayKind) noexcept
    {
        displayKind = newDisplayKind;
        lower = std::min(min, max);
        upper = std::max(min, max);
    }

    float normalisedOf(float v) const noexcept
        requires(!isInt)
    {
        if constexpr (isZero) {
            if (v == 0.0f)
                return 0.0f;
        }
        return (v - data.min) / data.range;
    }

    void storeFromNormalised() noexcept
        requires(!isInt)
    {
        float v = normalised * data.range + data.min;
        if constexpr (isZero) {
            if (normalised == 0.0f)
                v = 0.0f;
        }
        if constexpr (isSmooth)
            data.ramp.setTarget(v);
        else
            data.value = v;
    }

    // Whole-number kind: the position of the stored value.
    void positionFromIntValue() noexcept
        requires isInt
    {
        const float d = static_cast<float>(static_cast<long long>(data.value) - data.min);
        normalised = d * kInverse127;
        position = (normalised > 0.49999f && normalised < 0.50001f) ? 64.0f : std::trunc(d + 0.4f);
    }

    // Whole-number kind: the value of a position setter (the product in float, the rounding in double).
    int intValueOfNormalised() const noexcept
        requires isInt
    {
        const float scaled = normalised * 127.0f;
        const double rounded = std::trunc(static_cast<double>(scaled) + 0.4);
        return static_cast<int>(truncateToLongLong(rounded + static_cast<double>(data.min)));
    }
};

} // namespace qel
