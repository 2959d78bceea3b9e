/*
 * Tests four parameter kinds through their public interface: choice parameters that keep values
 * inside a label list, string parameters that carry raw bytes and save them as hexadecimal, a mix
 * parameter that derives two ramped gains from one clamped value, and array parameters that ignore
 * numbers and text. Each test builds a parameter with init or by setting fields, then drives it
 * through setters or text loading. It checks value, position and display text, and then a copy
 * made by cloneAs. Table-driven cases stream their label into each failed expectation, so a
 * failure names its case.
 */
#include "params/array_parameter.h"
#include "params/constant_power_mix_parameter.h"
#include "params/enum_parameter.h"
#include "params/string_parameter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using qel::kInverse127;

// An out-of-range default gives the last label whether it is too large or negative: 7 or -1 with
// three labels both give 2. With no labels the list holds a single entry, so upper is 0 and the
// value is 0.
TEST(EnumParameter, DefaultAndLabelsAtInit)
{
    struct Case {
        const char* what;
        int defaultValue;
        bool withLabels;
        float value;
        size_t labelCount;
    } cases[] = {
        {"default too large", 7, true, 2.0f, 3},
        {"negative default", -1, true, 2.0f, 3},
        {"default in range", 1, true, 1.0f, 3},
        {"no labels", 3, false, 0.0f, 1},
    };
    for (const auto& c : cases) {
        qel::EnumParameter p;
        // Set before init so the loop can check that init does not clear it.
        p.changed = true;
        if (c.withLabels)
            p.init(4, c.defaultValue, "mode", "Lowpass", "Highpass", "Bandpass", nullptr);
        else
            p.init(4, c.defaultValue, "mode", nullptr);
        EXPECT_EQ(p.getValue(), c.value) << c.what;
        EXPECT_EQ(p.labels.size(), c.labelCount) << c.what;
        EXPECT_EQ(p.getPositionFloat(), c.value) << c.what;
        EXPECT_EQ(p.getDisplayKind(), 0);
        EXPECT_EQ(p.lower, 0.0f);
        EXPECT_EQ(p.upper, static_cast<float>(c.labelCount - 1));
        EXPECT_TRUE(p.changed) << "init leaves the flag alone";
        EXPECT_EQ(p.getIndex(), 4);
        EXPECT_STREQ(p.getName(), "mode");
    }
    // A choice built with no labels shows the text "Default".
    qel::EnumParameter none;
    none.init(1, 0, "x", nullptr);
    EXPECT_EQ(none.getDisplayText(), "Default");

    qel::EnumParameter fromVector;
    // The default 4294967295u with two labels gives 1, the last index, and a null name reads back
    // as an empty string.
    fromVector.initWithLabels(2, 4294967295u, nullptr, {"Saw", "Square"});
    EXPECT_EQ(fromVector.getValue(), 1.0f);
    EXPECT_STREQ(fromVector.getName(), "");
    // Passes the parameter's own label list as the source, which must leave that list intact.
    fromVector.initWithLabels(2, 0, "wave", fromVector.labels); // its own list stays as it is
    EXPECT_EQ(fromVector.labels, (std::vector<std::string>{"Saw", "Square"}));
}

// All cases act on one parameter in turn, so each starts from the value the previous case left.
TEST(EnumParameter, ChoicesStayInsideTheList)
{
    qel::EnumParameter p;
    p.init(1, 0, "switch", "Off", "On", nullptr);
    struct Case {
        const char* what;
        void (*set)(qel::EnumParameter&);
        float value;
        const char* text;
    } cases[] = {
        {"setValue 5", [](qel::EnumParameter& q) { q.setValue(5.0f); }, 1.0f, "On"},
        {"setPosition 0", [](qel::EnumParameter& q) { q.setPosition(0); }, 0.0f, "Off"},
        {"setPosition 5", [](qel::EnumParameter& q) { q.setPosition(5); }, 1.0f, "On"},
        {"setValue -3", [](qel::EnumParameter& q) { q.setValue(-3.0f); }, 0.0f, "Off"},
        {"setPositionFloat 0.7", [](qel::EnumParameter& q) { q.setPositionFloat(0.7f); }, 1.0f, "On"},
        {"load 0", [](qel::EnumParameter& q) { q.valueFromString("0"); }, 0.0f, "Off"},
    };
    for (const auto& c : cases) {
        c.set(p);
        EXPECT_EQ(p.getValue(), c.value) << c.what;
        EXPECT_EQ(p.getDisplayText(), c.text) << c.what;
    }
    // The saved form of a choice is its index written in decimal.
    p.setValue(1.0f);
    EXPECT_EQ(p.valueToString(), "1");
}

// getDisplayText reads the overridden getDisplayValue, so these cases feed numbers the list does
// not hold. Anything outside 0..1, including -1, shows the last label, and 0.9 drops its fraction
// to 0 and shows "Off".
TEST(EnumParameter, OutOfListNumbersShowTheLastLabel)
{
    // A subclass that shows a number the list does not have, as a module might.
    struct Shown : qel::EnumParameter {
        float shown = 0.0f;
        float getDisplayValue() const override { return shown; }
    } p;
    p.init(1, 0, "switch", "Off", "On", nullptr);
    struct Case {
        float shown;
        const char* text;
    } cases[] = {{5.0f, "On"}, {-1.0f, "On"}, {0.9f, "Off"}, {1.0f, "On"}, {2.0f, "On"}};
    for (const auto& c : cases) {
        p.shown = c.shown;
        EXPECT_EQ(p.getDisplayText(), c.text) << c.shown;
    }

    // cloneAs returns an owning pointer of the same dynamic type, with the new index and name and
    // the labels copied.
    std::unique_ptr<qel::Parameter> copy(p.cloneAs(9, "toggle"));
    auto* typed = dynamic_cast<qel::EnumParameter*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->labels, p.labels);
    EXPECT_EQ(typed->getIndex(), 9);
    EXPECT_STREQ(typed->getName(), "toggle");
}

// Numeric setters do nothing on a string parameter and every numeric getter answers 0, while the
// byte content survives unchanged.
TEST(StringParameter, CarriesBytesAndIgnoresNumbers)
{
    qel::StringParameter p;
    p.init(3, 64, "hello", "title");
    EXPECT_TRUE(p.isStringParameter());
    EXPECT_EQ(p.getDisplayKind(), 1);
    EXPECT_EQ(p.getDisplayText(), "hello");
    p.setValue(3.0f);
    p.setPosition(7);
    p.setPositionFloat(7.5f);
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getPosition(), 0);
    EXPECT_EQ(p.getPositionFloat(), 0.0f);
    EXPECT_EQ(*p.getStringValue(), "hello");

    const char bytes[] = {'a', '\0', 'b'};
    p.setStringValueBytes(bytes, 3);
    EXPECT_EQ(p.value, std::string(bytes, 3));
    // Each byte becomes two hexadecimal digits, so 'a', NUL and 'b' give 61, 00 and 62, and the
    // embedded NUL is kept.
    EXPECT_EQ(p.valueToString(), "610062");

    // A null C string empties the value.
    p.setStringValueCStr(nullptr);
    EXPECT_EQ(p.value, "");
    p.setStringValue(std::string("x\0y", 3));
    EXPECT_EQ(p.value.size(), 3u);

    qel::StringParameter blank;
    // A null value and a null name both read back as empty strings.
    blank.init(1, 0, nullptr, nullptr);
    EXPECT_EQ(blank.value, "");
    EXPECT_STREQ(blank.getName(), "");

    std::unique_ptr<qel::Parameter> copy(p.cloneAs(8, "other"));
    ASSERT_TRUE(copy->isStringParameter());
    EXPECT_EQ(*copy->getStringValue(), std::string("x\0y", 3));
    EXPECT_STREQ(copy->getName(), "other");
}

// Each case first fills the value with other bytes, so the check also proves that loading replaces
// the old content rather than appending to it.
TEST(StringParameter, HexadecimalSavedForm)
{
    qel::StringParameter p;
    p.init(1, 0, "", "data");
    p.value = std::string("\x0A\xFF", 2);
    EXPECT_EQ(p.valueToString(), "0AFF");
    p.value.clear();
    EXPECT_EQ(p.valueToString(), "");

    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"0aff", std::string("\x0A\xFF", 2)},
        {"0AFF", std::string("\x0A\xFF", 2)},
        {"0AF", std::string("\x0A", 1)}, // a final unpaired digit is ignored
        {"G1", std::string("\x01", 1)},   // characters that are not digits are worth 0
        {"F", ""},
        {"", ""},
        {"00", std::string(1, '\0')},
        {"7a7A", "zz"},
    };
    for (const auto& c : cases) {
        p.value = "previous";
        p.valueFromString(c.text);
        EXPECT_EQ(p.value, c.bytes) << '"' << c.text << '"';
    }
}

// Builds a mix parameter at index 11 with the given value and maximum and a ramp of 48 steps
// unless the caller gives another length.
qel::ConstantPowerMixParameter mix(float value, float maximum, int length = 48)
{
    qel::ConstantPowerMixParameter p;
    p.init(11, value, maximum, length, "mix");
    return p;
}

TEST(ConstantPowerMixParameter, GainCurveAndInit)
{
    struct Case {
        float d, gain;
    } curve[] = {{0.0f, 0.0f}, {0.125f, 0.852521f}, {0.25f, 0.974309f}};
    for (const auto& c : curve)
        EXPECT_NEAR(qel::ConstantPowerMixParameter::gainOf(c.d), c.gain, 1e-6f) << c.d;

    // The value 1.5 is clamped to the maximum 1.0, but the position is 127 × 1.5 = 190.5. gainB
    // starts at gainOf(1.0 / 4) and gainA at gainOf(0.25 − 0.25), which is 0, with no ramp
    // pending.
    auto p = mix(1.5f, 1.0f);
    EXPECT_EQ(p.getValue(), 1.0f) << "init clamps the mix";
    EXPECT_EQ(p.getPositionFloat(), 127.0f * 1.5f) << "but the position is from the value as given";
    EXPECT_EQ(p.gainB.current, qel::ConstantPowerMixParameter::gainOf(0.25f));
    EXPECT_EQ(p.gainA.current, 0.0f);
    EXPECT_EQ(p.gainA.remaining, 0);
    EXPECT_EQ(p.gainB.length, 48);
    EXPECT_EQ(p.getSmoothingKind(), 2);
    // The false state is gainA and the true state is gainB.
    EXPECT_EQ(p.getSmoothingState(false), &p.gainA);
    EXPECT_EQ(p.getSmoothingState(true), &p.gainB);
    EXPECT_EQ(p.getDisplayKind(), 1);
}

TEST(ConstantPowerMixParameter, ValuesPositionsAndRamps)
{
    auto p = mix(0.0f, 1.0f);
    // The value 0.5 gives both targets gainOf(0.125), since 0.5 / 4 and 0.25 − 0.5 / 4 are equal.
    // It starts a 48-step ramp, and the position 63.5 rounds to 64.
    p.setValue(0.5f);
    EXPECT_EQ(p.gainA.target, qel::ConstantPowerMixParameter::gainOf(0.125f));
    EXPECT_EQ(p.gainB.target, qel::ConstantPowerMixParameter::gainOf(0.125f));
    EXPECT_NEAR(p.gainB.target, 0.852521f, 1e-6f);
    EXPECT_EQ(p.gainB.remaining, 48);
    EXPECT_EQ(p.getPositionFloat(), 64.0f) << "63.5 is stored as 64";
    EXPECT_EQ(p.getPosition(), 64);
    // After exactly length advance calls each ramp lands on its target with no rounding left over.
    for (int i = 0; i < 48; ++i) {
        p.gainA.advance();
        p.gainB.advance();
    }
    EXPECT_EQ(p.gainA.current, p.gainA.target);
    EXPECT_EQ(p.gainB.current, p.gainB.target);

    // Each case starts from a fresh mix at 0.3 with its own maximum. The value is clamped to
    // 0..maximum and the position scales it by 127 / maximum, so 0.25 at maximum 0.5 gives 63.5,
    // stored as 64. A float position beyond 127 is kept while the value clamps to 1, and a zero or
    // negative maximum pins everything at 0.
    struct Case {
        const char* what;
        float maximum;
        void (*set)(qel::ConstantPowerMixParameter&);
        float value;
        float position;
        int intPosition;
    } cases[] = {
        {"position 64", 1.0f, [](qel::ConstantPowerMixParameter& q) { q.setPositionFloat(64.0f); }, 0.5f, 64.0f, 64},
        {"position 63.5", 1.0f, [](qel::ConstantPowerMixParameter& q) { q.setPositionFloat(63.5f); },
         63.5f * kInverse127, 63.5f, 64},
        {"value -1", 1.0f, [](qel::ConstantPowerMixParameter& q) { q.setValue(-1.0f); }, 0.0f, 0.0f, 0},
        {"value 2", 1.0f, [](qel::ConstantPowerMixParameter& q) { q.setValue(2.0f); }, 1.0f, 127.0f, 127},
        {"int position 127", 1.0f, [](qel::ConstantPowerMixParameter& q) { q.setPosition(127); },
         127.0f * kInverse127, 127.0f, 127},
        {"half scale value 0.8", 0.5f, [](qel::ConstantPowerMixParameter& q) { q.setValue(0.8f); }, 0.5f, 127.0f, 127},
        {"half scale position 127", 0.5f, [](qel::ConstantPowerMixParameter& q) { q.setPosition(127); }, 0.5f, 127.0f,
         127},
        {"half scale value 0.25", 0.5f, [](qel::ConstantPowerMixParameter& q) { q.setValue(0.25f); }, 0.25f, 64.0f, 64},
        {"position beyond 127", 1.0f, [](qel::ConstantPowerMixParameter& q) { q.setPositionFloat(300.0f); }, 1.0f,
         300.0f, 300},
        {"zero maximum", 0.0f, [](qel::ConstantPowerMixParameter& q) { q.setValue(0.7f); }, 0.0f, 0.0f, 0},
        {"negative maximum", -1.0f, [](qel::ConstantPowerMixParameter& q) { q.setValue(0.7f); }, 0.0f, 0.0f, 0},
    };
    for (const auto& c : cases) {
        auto q = mix(0.3f, c.maximum);
        c.set(q);
        EXPECT_EQ(q.getValue(), c.value) << c.what;
        EXPECT_EQ(q.getPositionFloat(), c.position) << c.what;
        EXPECT_EQ(q.getPosition(), c.intPosition) << c.what;
        // Whatever the case, gainB follows value / 4 and gainA follows 0.25 − value / 4.
        EXPECT_EQ(q.gainB.target, qel::ConstantPowerMixParameter::gainOf(c.value / 4.0f)) << c.what;
        EXPECT_EQ(q.gainA.target, qel::ConstantPowerMixParameter::gainOf(0.25f - c.value / 4.0f)) << c.what;
    }
    // 63.5 × kInverse127 is only near 0.5, which is why the 63.5 case expects that product rather
    // than 0.5.
    EXPECT_NEAR(63.5f * kInverse127, 0.5f, 1e-7f);
}

TEST(ConstantPowerMixParameter, TextForms)
{
    auto p = mix(0.0f, 1.0f);
    p.setValue(0.25f);
    // Display text is the value as a percentage and the saved form is the plain decimal value.
    EXPECT_EQ(p.getDisplayText(), "25%");
    EXPECT_EQ(p.valueToString(), "0.25");
    p.valueFromString("0.75");
    EXPECT_EQ(p.getValue(), 0.75f);
    // Loading from text sets both current gains directly instead of starting a ramp.
    EXPECT_EQ(p.gainA.remaining, 0) << "loading leaves both gains at rest";
    EXPECT_EQ(p.gainB.remaining, 0);
    EXPECT_EQ(p.gainB.current, qel::ConstantPowerMixParameter::gainOf(0.75f / 4.0f));
    EXPECT_EQ(p.gainA.current, qel::ConstantPowerMixParameter::gainOf(0.25f - 0.75f / 4.0f));

    // A null name in cloneAs reads back as empty, and the copy keeps the gain state and the
    // maximum.
    std::unique_ptr<qel::Parameter> copy(p.cloneAs(2, nullptr));
    auto* typed = dynamic_cast<qel::ConstantPowerMixParameter*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_STREQ(typed->getName(), "");
    EXPECT_EQ(typed->getIndex(), 2);
    EXPECT_EQ(typed->gainB.current, p.gainB.current);
    EXPECT_EQ(typed->maximum, 1.0f);
}

TEST(ArrayParameter, RidesAlongWithoutNumbersOrText)
{
    // Fields are set directly without an init call. Numeric setters and text loading leave the
    // values untouched, and both text forms stay empty.
    qel::ArrayParameter<float> p;
    p.index = 12;
    p.name = "table";
    p.values = {0.5f, -1.0f, 3.25f};
    p.setValue(3.0f);
    p.setPosition(9);
    p.valueFromString("1 2 3");
    EXPECT_EQ(p.values, (std::vector<float>{0.5f, -1.0f, 3.25f}));
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getPosition(), 0);
    EXPECT_EQ(p.getPositionFloat(), 0.0f);
    EXPECT_EQ(p.valueToString(), "");
    EXPECT_EQ(p.getDisplayText(), "");
    EXPECT_EQ(p.getDisplayKind(), 1);

    std::unique_ptr<qel::Parameter> copy(p.cloneAs(13, "copy"));
    auto* typed = dynamic_cast<qel::ArrayParameter<float>*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->values, p.values);
    EXPECT_EQ(typed->getIndex(), 13);

    qel::ArrayParameter<int> ints;
    ints.values = {1, 2};
    // clone, with no new index or name, also copies the values of an int array.
    std::unique_ptr<qel::Parameter> intCopy(ints.clone());
    EXPECT_EQ(dynamic_cast<qel::ArrayParameter<int>*>(intCopy.get())->values, ints.values);
}

} // namespace
