/*
 * Tests the templated parameter that pairs a curve driver (linear, square, cube, fourth power,
 * exponential) with a value store (float, whole number, float with a zero floor, smoothed). A
 * position runs over 0..127 and maps to the normalised fraction position/127, then through the
 * driver's curve into the lower..upper range. Setting a value runs the inverse curve and stores
 * the fractional position as trunc(inverse + 0.4); position 64 snaps to the exact centre on the
 * linear and power curves. Results that pass through exp, log or pow are compared within 16 units
 * in the last place, and all others exactly.
 */
#include "params/parameter_t.h"
#include "params/smooth_parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using qel::kInverse127;
using LinearFloat = qel::Parameter_T<qel::LinearDriver, qel::ParameterFloatValue>;
using LinearInt = qel::Parameter_T<qel::LinearDriver, qel::ParameterIntValue>;
using LinearSmooth = qel::Parameter_T<qel::LinearDriver, qel::ParameterSmoothValue>;
using SquareFloat = qel::Parameter_T<qel::SquareDriver, qel::ParameterFloatValue>;
using CubeFloat = qel::Parameter_T<qel::CubeDriver, qel::ParameterFloatValue>;
using QuadFloat = qel::Parameter_T<qel::QuadDriver, qel::ParameterFloatValue>;
using ExpFloat = qel::Parameter_T<qel::ExponentialDriver, qel::ParameterFloatValue>;
using ExpZero = qel::Parameter_T<qel::ExponentialDriver, qel::ParameterFloatZeroValue>;
using ExpSmooth = qel::Parameter_T<qel::ExponentialDriver, qel::ParameterSmoothValue>;

// Distance in units of the last place, for results that pass through expf/logf/powf.
int64_t ulps(float a, float b)
{
    // Reads the float bits as a sign-magnitude integer and folds negatives below zero, so that -0
    // and +0 both become 0 and adjacent floats differ by one.
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    if (ia < 0)
        ia = INT32_MIN - ia;
    if (ib < 0)
        ib = INT32_MIN - ib;
    return std::llabs(static_cast<int64_t>(ia) - ib);
}

template <class P>
P made(float min, float max, float def, int kind = 1)
{
    // Every parameter built here has index 7 and the name "level"; kind is the display kind.
    P p;
    p.init(7, min, max, def, "level", kind);
    return p;
}

TEST(ParameterT, LinearFloatPositionsAndValues)
{
    auto p = made<LinearFloat>(0.0f, 1.0f, 0.0f);
    struct Case {
        int position;
        float value;
    } positions[] = {
        {64, 0.5f}, // the exact centre, not 64/127
        {63, 63.0f * kInverse127},
        {127, 127.0f * kInverse127},
        {0, 0.0f},
        {-3, -3.0f * kInverse127}, // positions are not clamped
    };
    // setPosition maps position/127 onto the range, except at 64, which gives exactly the midpoint
    // rather than 64/127 ≈ 0.504.
    for (const auto& c : positions) {
        p.setPosition(c.position);
        EXPECT_EQ(p.getValue(), c.value) << c.position;
        EXPECT_EQ(p.getPosition(), c.position);
    }

    struct ValueCase {
        float value;
        float position;
    } values[] = {
        {0.5f, 64.0f},
        {0.49999f + 1e-6f, 64.0f}, // inside the centre window
        {0.25f, 32.0f},            // trunc(31.75 + 0.4)
        {0.2f, 25.0f},             // trunc(25.4 + 0.4)
        {1.0f, 127.0f},
        {1.5f, 190.0f}, // not clamped
    };
    // setValue keeps the value exactly as given and derives only the fractional position from it,
    // with a narrow window around the midpoint snapping to 64.
    for (const auto& c : values) {
        p.setValue(c.value);
        EXPECT_EQ(p.getValue(), c.value);
        EXPECT_EQ(p.getPositionFloat(), c.position) << c.value;
    }

    // A scaled range: value = normalised × range + min.
    auto hz = made<LinearFloat>(-24.0f, 24.0f, 0.0f);
    // The default 0 is the midpoint of −24..24, so the stored position is 64.
    EXPECT_EQ(hz.getPositionFloat(), 64.0f);
    hz.setPosition(100);
    // The range is 48 wide, so position 100 gives 100/127 × 48 − 24 ≈ 13.8.
    EXPECT_EQ(hz.getValue(), 100.0f * kInverse127 * 48.0f + -24.0f);
}

TEST(ParameterT, CentreOfEveryDriver)
{
    // setPosition(64) gives the centre exactly; a fractional position gets it whenever it truncates
    // to 64 on the power curves, and only a hair around 64 on the linear curve.
    struct Case {
        const char* what;
        std::unique_ptr<qel::Parameter> parameter;
        float centre;
        float inside, outside;
        float outsideValue;
    };
    // The power drivers square, cube or raise to the fourth power the normalised position, so
    // their centres are 0.25, 0.125 and 0.0625.
    auto square = [](float t) { return t * t; };
    const float c6399 = 63.99f * kInverse127;
    const float c645 = 64.5f * kInverse127;
    // inside is a fractional position that still yields the exact centre. outside lies just past
    // the centre window, so its value follows the plain curve.
    Case cases[] = {
        {"linear", std::make_unique<LinearFloat>(made<LinearFloat>(0, 1, 0)), 0.5f, 64.00005f, 64.5f, c645},
        {"square", std::make_unique<SquareFloat>(made<SquareFloat>(0, 1, 0)), 0.25f, 64.7f, 63.99f, square(c6399)},
        {"cube", std::make_unique<CubeFloat>(made<CubeFloat>(0, 1, 0)), 0.125f, 64.99f, 63.99f,
         c6399 * c6399 * c6399},
        {"quad", std::make_unique<QuadFloat>(made<QuadFloat>(0, 1, 0)), 0.0625f, 64.3f, 65.0f,
         square(65.0f * kInverse127) * square(65.0f * kInverse127)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row checks both directions: a position in the window gives the centre value, and
        // the centre value gives back position 64.
        c.parameter->setPosition(64);
        EXPECT_EQ(c.parameter->getValue(), c.centre);
        c.parameter->setPositionFloat(c.inside);
        EXPECT_EQ(c.parameter->getValue(), c.centre);
        EXPECT_EQ(c.parameter->getPositionFloat(), c.inside);
        c.parameter->setPositionFloat(c.outside);
        EXPECT_EQ(c.parameter->getValue(), c.outsideValue);
        // And back: a value inside the centre window is exactly position 64.
        c.parameter->setValue(c.centre);
        EXPECT_EQ(c.parameter->getPositionFloat(), 64.0f);
    }
}

TEST(ParameterT, InverseLawOfEveryDriver)
{
    // position = trunc(curve⁻¹(n) + 0.4), roots of the cube and fourth power in double precision.
    struct Case {
        const char* what;
        std::unique_ptr<qel::Parameter> parameter;
        float value;
        float position;
    };
    // The trailing comments give the inverse curve before 0.4 is added. For example, square 0.5
    // gives √0.5 × 127 ≈ 89.80, and trunc(90.2) is 90.
    Case cases[] = {
        {"linear", std::make_unique<LinearFloat>(made<LinearFloat>(0, 1, 0)), 0.1f, 13.0f},      // 12.7
        {"square", std::make_unique<SquareFloat>(made<SquareFloat>(0, 1, 0)), 0.5f, 90.0f},      // 89.80
        {"square", std::make_unique<SquareFloat>(made<SquareFloat>(0, 1, 0)), 0.01f, 13.0f},     // 12.7
        {"cube", std::make_unique<CubeFloat>(made<CubeFloat>(0, 1, 0)), 0.5f, 101.0f},           // 100.80
        {"cube", std::make_unique<CubeFloat>(made<CubeFloat>(0, 1, 0)), 0.001f, 13.0f},          // 12.7
        {"quad", std::make_unique<QuadFloat>(made<QuadFloat>(0, 1, 0)), 0.5f, 107.0f},           // 106.80
        {"quad", std::make_unique<QuadFloat>(made<QuadFloat>(0, 1, 0)), 0.0001f, 13.0f},         // 12.7
        {"exp", std::make_unique<ExpFloat>(made<ExpFloat>(20, 22000, 20)), 22000.0f, 127.0f},
        {"exp", std::make_unique<ExpFloat>(made<ExpFloat>(20, 22000, 20)), 20.0f, 0.0f},
        {"exp", std::make_unique<ExpFloat>(made<ExpFloat>(20, 22000, 20)), 440.0f, 56.0f}, // 56.13
    };
    for (auto& c : cases) {
        // The stored value reads back exactly; only the position goes through the inverse curve.
        c.parameter->setValue(c.value);
        EXPECT_EQ(c.parameter->getPositionFloat(), c.position) << c.what << " " << c.value;
        EXPECT_EQ(c.parameter->getValue(), c.value);
    }
}

TEST(ParameterT, ExponentialCurve)
{
    // The exponential driver gives 20 × 1100^(p/127): 20 at position 0 and 22000 at position 127.
    auto p = made<ExpFloat>(20.0f, 22000.0f, 1000.0f);
    struct Case {
        int position;
        double expected;
    } cases[] = {{0, 20.0}, {127, 22000.0}, {64, 20.0 * std::pow(1100.0, 64.0 / 127.0)}, {1, 20.0 * std::pow(1100.0, 1.0 / 127.0)}};
    for (const auto& c : cases) {
        p.setPosition(c.position);
        EXPECT_LE(ulps(p.getValue(), static_cast<float>(c.expected)), 16) << c.position << " " << p.getValue();
    }
    // Unlike the linear and power curves, the exponential curve has no snap at 64, so 63.5 follows
    // the same law.
    p.setPositionFloat(63.5f); // no centre: the law holds at every position
    EXPECT_LE(ulps(p.getValue(), static_cast<float>(20.0 * std::pow(1100.0, 63.5 / 127.0))), 16);

    // A falling range works the same way (normalised × range + min cancels toward the small end).
    auto falling = made<ExpFloat>(10.0f, 0.1f, 1.0f);
    falling.setPosition(127);
    EXPECT_NEAR(falling.getValue(), 0.1f, 1e-5f);
}

TEST(ParameterT, ExponentialWithZero)
{
    // The zero-floor store treats 0 as a value of its own: it maps to position 0 and normalised 0,
    // while 0.001 is where the curve begins.
    auto p = made<ExpZero>(0.001f, 10.0f, 0.0f);
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getPositionFloat(), 0.0f);
    EXPECT_EQ(p.getNormalised(), 0.0f);

    // Moving away and then back to position 0 shows that 0 comes from setPosition as well as from
    // init.
    p.setPosition(50);
    p.setPosition(0);
    EXPECT_EQ(p.getValue(), 0.0f) << "position 0 is the value 0, not min";
    p.setPosition(1);
    EXPECT_LE(ulps(p.getValue(), static_cast<float>(0.001 * std::pow(10000.0, 1.0 / 127.0))), 16);
    p.setValue(0.0f);
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getNormalised(), 0.0f);
    EXPECT_EQ(p.getPositionFloat(), 0.0f);
    p.setPositionFloat(0.0f);
    EXPECT_EQ(p.getValue(), 0.0f);
    // Both 0 and the minimum 0.001 map to position 0, yet each value is kept as it was set.
    p.setValue(0.001f);
    EXPECT_EQ(p.getValue(), 0.001f);
    EXPECT_EQ(p.getPositionFloat(), 0.0f);
}

TEST(ParameterT, WholeNumberValues)
{
    // Whole values clamp to lower..upper, NaN lands on lower, and the fractional position is the
    // stored value minus lower; for example, 2 gives 12 and −9 gives 1.
    auto p = made<LinearInt>(-10.0f, 30.0f, 0.0f, 0);
    EXPECT_EQ(p.getPositionFloat(), 10.0f); // trunc(10 + 0.4)
    EXPECT_EQ(p.getValue(), 0.0f);

    struct Case {
        float given;
        float stored;
        float position;
    } cases[] = {
        {2.5f, 2.0f, 12.0f},
        {2.501f, 3.0f, 13.0f}, // 2.501 + 0.499 rounds to 3 in single precision
        {-2.6f, -3.0f, 7.0f},
        {1000.0f, 30.0f, 40.0f},
        {-1000.0f, -10.0f, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), -10.0f, 0.0f},
        {53.5f - 63.0f, -9.0f, 1.0f},
    };
    for (const auto& c : cases) {
        p.setValue(c.given);
        EXPECT_EQ(p.getValue(), c.stored) << c.given;
        EXPECT_EQ(p.getPositionFloat(), c.position) << c.given;
    }

    auto midi = made<LinearInt>(0.0f, 127.0f, 0.0f, 0);
    struct PositionCase {
        int position;
        float stored;
        int reads;
    } positions[] = {
        {64, 63.0f, 64},   // 63.5 + 0.4 truncates to 63
        {200, 127.0f, 127}, // limited from above by upper − lower
        {-5, -4.0f, -5},   // no lower limit; trunc(−5 + 0.4)
        {10, 10.0f, 10},
    };
    // getPosition returns the position as it was set, including −5, while the stored value is a
    // whole number within the range.
    for (const auto& c : positions) {
        midi.setPosition(c.position);
        EXPECT_EQ(midi.getValue(), c.stored) << c.position;
        EXPECT_EQ(midi.getPosition(), c.reads);
    }

    struct FloatCase {
        float position;
        float stored;
        float reads;
    } fractional[] = {
        {63.6f, 63.0f, 64.0f}, // rounded to 64 first, then the centre
        {20.4f, 20.0f, 20.0f},
        {300.0f, 127.0f, 127.0f},
    };
    // 20.4 rounds down to position 20, and 300 clamps to 127; in both cases the reading matches
    // the stored value.
    for (const auto& c : fractional) {
        midi.setPositionFloat(c.position);
        EXPECT_EQ(midi.getValue(), c.stored) << c.position;
        EXPECT_EQ(midi.getPositionFloat(), c.reads);
    }
}

TEST(ParameterT, SmoothValueRampsTowardEverySetting)
{
    LinearSmooth p;
    p.init(3, 0.0f, 1.0f, 0.0f, 4, "amount", 1);
    EXPECT_EQ(p.getSmoothingKind(), 0) << "the plain smooth kind leaves its ramp to its owner";
    EXPECT_EQ(p.getSmoothingState(false), nullptr);

    // A new position only retargets the ramp. The current value moves as the ramp advances and
    // reaches 127/127 after 4 steps.
    p.setPosition(127);
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getDisplayValue(), 0.0f) << "plain smooth kind shows the current value";
    EXPECT_EQ(p.ramp().target, 127.0f * kInverse127);
    EXPECT_EQ(p.ramp().remaining, 4);
    for (int i = 0; i < 4; ++i)
        p.ramp().advance();
    EXPECT_EQ(p.getValue(), 127.0f * kInverse127);

    // The same value again leaves no ramp running.
    p.setValue(0.3f);
    p.ramp().advance();
    p.setValue(0.3f);
    EXPECT_EQ(p.ramp().remaining, 4) << "target unchanged, ramp keeps going";
    for (int i = 0; i < 4; ++i)
        p.ramp().advance();
    p.setValue(0.3f);
    EXPECT_EQ(p.ramp().remaining, 0);
    EXPECT_EQ(p.getValue(), 0.3f);

    // Length 0 takes a new value at once; normalised and position describe the target.
    ExpSmooth e;
    e.init(4, 20.0f, 22000.0f, 20.0f, 0, "cutoff", 3);
    e.setValue(22000.0f);
    EXPECT_EQ(e.getValue(), 22000.0f);
    // 22000 is the upper end of the exponential range, so the position reads 127.
    EXPECT_EQ(e.getPositionFloat(), 127.0f);
    EXPECT_EQ(e.ramp().remaining, 0);
}

TEST(ParameterT, ChangedFlagOnlyFromPositionSetters)
{
    // The lambda clears the flag before each expected change, so each true can come only from the
    // call just before it.
    auto check = [](qel::Parameter& p, bool& changed, const char* what) {
        SCOPED_TRACE(what);
        changed = false;
        p.setValue(0.75f);
        EXPECT_FALSE(changed) << "setValue";
        p.valueFromString("0.25");
        EXPECT_FALSE(changed) << "valueFromString";
        p.setPosition(p.getPosition());
        EXPECT_FALSE(changed) << "same position";
        p.setPositionFloat(p.getPositionFloat());
        EXPECT_FALSE(changed) << "same fractional position";
        p.setPosition(100);
        EXPECT_TRUE(changed) << "setPosition";
        changed = false;
        p.setPositionFloat(12.0f);
        EXPECT_TRUE(changed) << "setPositionFloat";
    };
    auto f = made<LinearFloat>(0, 1, 0);
    f.changed = true;
    f.init(1, 0, 1, 0.5f, "x", 1);
    EXPECT_TRUE(f.changed) << "init leaves the flag as found";
    check(f, f.changed, "float");
    auto i = made<LinearInt>(0, 127, 0, 0);
    check(i, i.changed, "int");
    auto e = made<ExpZero>(0.01f, 10, 1);
    check(e, e.changed, "exp zero");
    // The smooth class runs the same checks, with a ramp of length 10.
    qel::SmoothParameter_T<qel::SquareDriver> s;
    s.init(1, 0, 1, 0, 10, "s", 1);
    check(s, s.changed, "smooth");
}

TEST(ParameterT, InitStoresRangeNameAndKind)
{
    // An upper below lower is stored swapped, giving the range −5..5, where the default 0 sits at
    // position 64.
    auto p = made<LinearFloat>(5.0f, -5.0f, 0.0f, 4);
    EXPECT_EQ(p.getIndex(), 7);
    EXPECT_STREQ(p.getName(), "level");
    EXPECT_EQ(p.getDisplayKind(), 4);
    EXPECT_EQ(p.lower, -5.0f);
    EXPECT_EQ(p.upper, 5.0f);
    EXPECT_EQ(p.getPositionFloat(), 64.0f);

    LinearFloat unnamed;
    unnamed.init(1, 0, 1, 0, nullptr, 0);
    EXPECT_STREQ(unnamed.getName(), "");
}

TEST(ParameterT, ClonesKeepClassAndFields)
{
    qel::SmoothParameter_T<qel::ExponentialDriver> s;
    s.init(9, 20.0f, 20000.0f, 440.0f, 32, "cutoff", 3);
    // Position 100 starts a 32-step ramp. cloneAs copies the target, the full remaining count, the
    // position and the changed flag, and replaces only the index and name.
    s.setPosition(100);
    std::unique_ptr<qel::Parameter> copy(s.cloneAs(12, "other"));
    auto* typed = dynamic_cast<qel::SmoothParameter_T<qel::ExponentialDriver>*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getIndex(), 12);
    EXPECT_STREQ(typed->getName(), "other");
    EXPECT_EQ(typed->ramp().target, s.ramp().target);
    EXPECT_EQ(typed->ramp().remaining, 32);
    EXPECT_EQ(typed->getPositionFloat(), 100.0f);
    EXPECT_TRUE(typed->changed);

    auto i = made<LinearInt>(0, 10, 3, 0);
    // clone keeps the class, the value 3, the index 7 and the name.
    std::unique_ptr<qel::Parameter> plain(i.clone());
    ASSERT_NE(dynamic_cast<LinearInt*>(plain.get()), nullptr);
    EXPECT_EQ(plain->getValue(), 3.0f);
    EXPECT_EQ(plain->getIndex(), 7);
    EXPECT_STREQ(plain->getName(), "level");
}

TEST(ParameterTDeathTest, DegenerateExponentialRangeAssertsInDebugBuilds)
{
    struct Case {
        float min, max;
    } cases[] = {{0.0f, 10.0f}, {5.0f, 5.0f}, {-1.0f, 10.0f}};
    for (const auto& c : cases) {
        // Zero, equal or negative bounds give no usable ratio upper/lower for the exponential
        // curve. The assertion message is only required where debug assertions are compiled in.
        EXPECT_DEBUG_DEATH(
            {
                ExpFloat p;
                p.init(1, c.min, c.max, 1.0f, "bad", 1);
            },
            "degenerate exponential range");
    }
}

} // namespace
