// DirectParameter and DirectSmoothParameter: raw values without a driver curve; the position is the
// value itself. Owners write their fields directly after construction.
#pragma once

#include "dsp/linear_ramp.h"
#include "params/parameter.h"

#include <string>

namespace qel {

// Every setter, whether position or value, integer or float, goes through set, so all of them mean
// the same clamped number.
class DirectParameter : public Parameter {
public:
    float value = 0.0f;
    int index = 0;
    float min = 0.0f;
    float max = 0.0f;
    std::string name;
    bool changed = false; // raised by the setters whenever the value is set anew

    DirectParameter() = default;
    DirectParameter(const DirectParameter&) = default;
    DirectParameter& operator=(const DirectParameter&) = default;
    DirectParameter(DirectParameter&&) noexcept = default;
    DirectParameter& operator=(DirectParameter&&) noexcept = default;

    int getIndex() const override { return index; }
    const char* getName() const override { return name.c_str(); }

    void setPosition(int p) override { set(static_cast<float>(p)); }
    int getPosition() const override;
    void setValue(float v) override { set(v); }
    float getValue() const override { return value; }
    void setPositionFloat(float p) override { set(p); }
    float getPositionFloat() const override { return value; }

    std::string valueToString() const override;
    void valueFromString(const std::string& text) override;
    std::string getDisplayText() const override;

    Parameter* clone() const override { return new DirectParameter(*this); }
    Parameter* cloneAs(int newIndex, const char* newName) const override;

    int getDisplayKind() const override { return 1; }

private:
    // The test uses the unclamped input: with max 10 and value already 10, set(12) still clamps to
    // 10 and raises changed.
    void set(float v) noexcept
    {
        if (v == value)
            return;
        value = v < min ? min : (v > max ? max : v);
        changed = true;
    }
};

// The same clamping applied to a ramp's target; the value and position getters report the ramp's
// current value, while display and saving use its target.
class DirectSmoothParameter : public Parameter {
public:
    LinearRamp ramp;
    int index = 0;
    float min = 0.0f;
    float max = 0.0f;
    std::string name;
    // Raised by set and by loading.
    bool changed = false;

    int getIndex() const override { return index; }
    const char* getName() const override { return name.c_str(); }

    void setPosition(int p) override { set(static_cast<float>(p)); }
    int getPosition() const override;
    void setValue(float v) override { set(v); }
    float getValue() const override { return ramp.current; }
    void setPositionFloat(float p) override { set(p); }
    float getPositionFloat() const override { return ramp.current; }

    // Saving and loading use the target; loading lands on it at once, unclamped.
    std::string valueToString() const override;
    void valueFromString(const std::string& text) override;
    std::string getDisplayText() const override;
    // Display text follows the target, so it shows where the ramp is heading.
    float getDisplayValue() const override { return ramp.target; }

    Parameter* clone() const override { return new DirectSmoothParameter(*this); }
    Parameter* cloneAs(int newIndex, const char* newName) const override;

    int getSmoothingKind() const override { return 1; }
    // There is only one ramp, so the flag choosing the second state is ignored.
    LinearRamp* getSmoothingState(bool) override { return &ramp; }

    int getDisplayKind() const override { return 1; }

private:
    void set(float v) noexcept
    {
        // Compared with the target, not the current value, so setting the same target again
        // mid-ramp neither calls setTarget nor raises changed.
        if (v == ramp.target)
            return;
        ramp.setTarget(v < min ? min : (v > max ? max : v));
        changed = true;
    }
};

} // namespace qel
