// SmoothParameter_T: a driver-shaped parameter whose ramp is reported to, and advanced by, its owner.
#pragma once

#include "params/parameter_t.h"

namespace qel {

template <class Driver>
class SmoothParameter_T : public Parameter_T<Driver, ParameterSmoothValue> {
    using Base = Parameter_T<Driver, ParameterSmoothValue>;

public:
    // What the user set is the target; the current value is still on its way.
    float getDisplayValue() const override { return this->data.ramp.target; }

    int getSmoothingKind() const override { return 1; }
    LinearRamp* getSmoothingState(bool) override { return &this->data.ramp; }

    // Loading a state lands on the saved value at once rather than ramping to it.
    std::string valueToString() const override { return savedNumberText(this->data.ramp.target); }
    void valueFromString(const std::string& text) override { this->jumpTo(readSavedNumber(text)); }

    Parameter* clone() const override { return new SmoothParameter_T(*this); }
    Parameter* cloneAs(int newIndex, const char* newName) const override
    {
        auto* copy = new SmoothParameter_T(*this);
        copy->setIdentity(newIndex, newName);
        return copy;
    }
};

} // namespace qel
