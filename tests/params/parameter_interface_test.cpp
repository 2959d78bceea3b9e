/*
 * Defines the smallest concrete parameter, with a fixed index and name and only a stored float,
 * and uses it to check the base interface's defaults for the operations it leaves alone. Those
 * defaults are: the display value equals the value, there are no smoothing ramps, there is no
 * string value, and the string setters change nothing.
 */
#include "params/parameter.h"

#include <gtest/gtest.h>

namespace {

// The smallest parameter: checks that the interface's defaults are what every class inherits.
class Fixed : public qel::Parameter {
public:
    int getIndex() const override { return 3; }
    const char* getName() const override { return "fixed"; }
    void setPosition(int) override {}
    int getPosition() const override { return 0; }
    void setValue(float v) override { value_ = v; }
    float getValue() const override { return value_; }
    void setPositionFloat(float) override {}
    float getPositionFloat() const override { return 0; }
    std::string valueToString() const override { return "x"; }
    void valueFromString(const std::string&) override {}
    std::string getDisplayText() const override { return "x"; }
    // Both clone forms copy the whole object; cloneAs ignores the requested index and name because
    // both are fixed here.
    Parameter* clone() const override { return new Fixed(*this); }
    Parameter* cloneAs(int, const char*) const override { return new Fixed(*this); }
    int getDisplayKind() const override { return 0; }

private:
    float value_ = 0;
};

TEST(ParameterInterface, DefaultsOfTheOptionalOperations)
{
    Fixed p;
    p.setValue(2.5f);
    EXPECT_EQ(p.getDisplayValue(), 2.5f);
    EXPECT_EQ(p.getSmoothingKind(), 0);
    EXPECT_EQ(p.getSmoothingState(false), nullptr);
    EXPECT_EQ(p.getSmoothingState(true), nullptr);
    EXPECT_FALSE(p.isStringParameter());
    EXPECT_EQ(p.getStringValue(), nullptr);
    // The default string setters do nothing, so the float stays 2.5.
    p.setStringValue("ignored");
    p.setStringValueCStr("ignored");
    EXPECT_EQ(p.getValue(), 2.5f);
}

} // namespace
