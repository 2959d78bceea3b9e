// ConstantPowerMixParameter: a 0..1 mix driving two ramped gains for a crossfade.
#pragma once

#include "dsp/linear_ramp.h"
#include "params/parameter.h"

#include <string>

namespace qel {

class ConstantPowerMixParameter : public Parameter {
public:
    int index = 0;
    std::string name;
    float value = 0.0f;     // the mix, 0 to 1
    LinearRamp gainA;       // gain of the first signal
    LinearRamp gainB;       // gain of the second signal
    float position = 0.0f;  // 0 to 127, fractional
    float maximum = 0.0f;   // the mix at position 127

    // The gain curve: near-constant power, P(0) = 0, P(0.25) ≈ 0.974.
    static float gainOf(float d) noexcept { return ((20.785267f * d - 31.177902f) * d + 10.392633f) * d; }

    void init(int newIndex, float initialValue, float newMaximum, int length, const char* newName);

    int getIndex() const override { return index; }
    const char* getName() const override { return name.c_str(); }

    void setPosition(int p) override { setPositionFloat(static_cast<float>(p)); }
    int getPosition() const override;
    void setValue(float v) override;
    float getValue() const override { return value; }
    void setPositionFloat(float p) override;
    float getPositionFloat() const override { return position; }

    // Loading puts both gains at rest on their new targets.
    std::string valueToString() const override;
    void valueFromString(const std::string& text) override;
    std::string getDisplayText() const override;

    Parameter* clone() const override { return new ConstantPowerMixParameter(*this); }
    Parameter* cloneAs(int newIndex, const char* newName) const override;

    int getSmoothingKind() const override { return 2; }
    LinearRamp* getSmoothingState(bool second) override { return second ? &gainB : &gainA; }

    int getDisplayKind() const override { return 1; }

private:
    void setMix(float x) noexcept;
};

} // namespace qel
