// LinearIntParameter: a linear parameter whose value is always a whole number.
#pragma once

#include "params/parameter_t.h"

#include <string>

namespace qel {

class LinearIntParameter : public Parameter {
public:
    // Holds the curve and the display kind; its own name stays empty.
    Parameter_T<LinearDriver, ParameterFloatValue> inner;
    std::string name;
    int index = 0;
    float positionCopy = 0.0f; // the position a setter produced, before the value was truncated
    int value = 0;

    void init(int newIndex, float min, float max, float defaultValue, const char* newName, int displayKind);

    int getIndex() const override { return index; }
    const char* getName() const override { return name.c_str(); }

    void setPosition(int p) override;
    int getPosition() const override { return truncateToInt(positionCopy); }
    void setValue(float v) override;
    float getValue() const override { return static_cast<float>(value); }
    void setPositionFloat(float p) override;
    float getPositionFloat() const override { return inner.getPositionFloat(); }

    std::string valueToString() const override;
    void valueFromString(const std::string& text) override;
    std::string getDisplayText() const override { return inner.getDisplayText(); }

    Parameter* clone() const override { return new LinearIntParameter(*this); }
    Parameter* cloneAs(int newIndex, const char* newName) const override;

    int getDisplayKind() const override { return inner.getDisplayKind(); }

private:
    // After every setter the inner parameter holds the whole number, so its normalised value and
    // position describe what the module uses.
    void settle() noexcept;
};

} // namespace qel
