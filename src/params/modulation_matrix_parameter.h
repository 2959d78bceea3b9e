// ModulationMatrixParameter<Range>: a bipolar amount of −Range to Range on the 0..127 controller scale.
#pragma once

#include "params/display_text.h"
#include "params/parameter.h"

#include <string>

namespace qel {

template <int Range>
class ModulationMatrixParameter : public Parameter {
    // A zero Range would divide by zero in perAmount.
    static_assert(Range > 0);
    // The amount per position step (20/127 for the range 10) and its inverse (6.35).
    static constexpr float perPosition = static_cast<float>(2.0 * Range / 127.0);
    static constexpr float perAmount = static_cast<float>(127.0 / (2.0 * Range));

public:
    // Owners set these directly, for example value 0 at position 63.5.
    int index = 0;
    std::string name;
    float value = 0.0f;
    float position = 0.0f;

    int getIndex() const override { return index; }
    const char* getName() const override { return name.c_str(); }

    // An integer position takes the float path, so position 64 with Range 10 gives 64 × 20/127 −
    // 10 ≈ 0.079, not 0. Only 63.5 maps exactly to 0.
    void setPosition(int p) override { setPositionFloat(static_cast<float>(p)); }
    // The centre at 63.5 reads back as 63.
    int getPosition() const override { return truncateToInt(position); }
    void setValue(float v) override
    {
        // The value is clamped to −Range..Range before the position is derived, so the position
        // stays within 0..127.
        v = v < -static_cast<float>(Range) ? -static_cast<float>(Range)
                                           : (v > static_cast<float>(Range) ? static_cast<float>(Range) : v);
        value = v;
        // With Range 10, value 5 gives 5 × 6.35 + 63.5 = 95.25, value −10 gives 0, and value 10
        // gives 127.
        position = v * perAmount + 63.5f;
    }
    float getValue() const override { return value; }
    void setPositionFloat(float p) override
    {
        // Position 127 gives Range and position 0 gives −Range, so a clamped position always
        // yields a value in range.
        p = p < 0.0f ? 0.0f : (p > 127.0f ? 127.0f : p);
        position = p;
        value = p * perPosition - static_cast<float>(Range);
    }
    float getPositionFloat() const override { return position; }

    std::string valueToString() const override { return savedNumberText(value); }
    // Saved text goes through setValue, so a stored number outside ±Range is clamped on load.
    void valueFromString(const std::string& text) override { setValue(readSavedNumber(text)); }
    // This shows getDisplayValue, which is the plain value unless a subclass overrides it.
    std::string getDisplayText() const override { return savedNumberText(getDisplayValue()); }

    Parameter* clone() const override { return new ModulationMatrixParameter(*this); }
    Parameter* cloneAs(int newIndex, const char* newName) const override
    {
        auto* copy = new ModulationMatrixParameter(*this);
        copy->index = newIndex;
        copy->name = newName ? newName : "";
        return copy;
    }

    int getDisplayKind() const override { return 22; }
};

} // namespace qel
