/*
 * Drives each parameter type through its public setters and checks the stored value, position,
 * changed flag, display and saved texts, and clones. The two helpers build plain and ramped
 * parameters with a fixed index and name, so each test starts from a known range. Ramped
 * parameters keep a target in their ramp: setters move the target and set a per-sample step, and
 * getValue reads the current point, which only advance moves, while the display and saved texts
 * read the target. LinearIntParameter must keep three views in agreement after every setter, and
 * SmoothVar must hand its own ramp back to its owner.
 */
#include "params/direct_parameter.h"
#include "params/linear_int_parameter.h"
#include "params/modulation_matrix_parameter.h"
#include "params/smooth_parameter.h"
#include "params/smooth_var.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using qel::kInverse127;

// Builds a plain parameter at index 5 with the given range; value is written directly, not through
// a setter, so it is not clamped here.
qel::DirectParameter direct(float value, float min, float max)
{
    qel::DirectParameter p;
    p.index = 5;
    p.name = "gain";
    p.value = value;
    p.min = min;
    p.max = max;
    return p;
}

// Builds a ramped parameter resting at at, with current and target equal so no ramp is pending;
// length is the number of advance calls a change takes.
qel::DirectSmoothParameter directSmooth(float at, int length, float min = 0.0f, float max = 1.0f)
{
    qel::DirectSmoothParameter p;
    p.ramp.current = at;
    p.ramp.target = at;
    p.ramp.length = length;
    p.min = min;
    p.max = max;
    p.index = 6;
    p.name = "level";
    return p;
}

TEST(DirectParameter, SettersClampAndRaiseChangedOnEveryNewArgument)
{
    auto p = direct(0.5f, 0.0f, 1.0f);
    // Each step runs one setter after changed is cleared and names the value and flag it must
    // leave. changed follows whether the argument differs from what is stored, not the clamped
    // result, so an out-of-range argument raises it again while setValue(1) does not.
    struct Step {
        void (*set)(qel::DirectParameter&);
        float value;
        bool changed;
    } steps[] = {
        {[](qel::DirectParameter& q) { q.setValue(2.0f); }, 1.0f, true},
        {[](qel::DirectParameter& q) { q.setValue(2.0f); }, 1.0f, true}, // 2 differs from the stored 1
        {[](qel::DirectParameter& q) { q.setValue(1.0f); }, 1.0f, false},
        {[](qel::DirectParameter& q) { q.setPositionFloat(-0.5f); }, 0.0f, true},
        {[](qel::DirectParameter& q) { q.setPosition(0); }, 0.0f, false},
        {[](qel::DirectParameter& q) { q.setPositionFloat(0.25f); }, 0.25f, true},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        // Cleared before each step so each check sees only that step's effect.
        p.changed = false;
        steps[i].set(p);
        EXPECT_EQ(p.getValue(), steps[i].value) << "step " << i;
        // On a 0..1 range the float position equals the value, so the same expected number serves
        // both checks.
        EXPECT_EQ(p.getPositionFloat(), steps[i].value);
        EXPECT_EQ(p.changed, steps[i].changed) << "step " << i;
    }

    // On a 0..10 range positions map one to one onto values, and getPosition truncates, so the
    // stored 7.9 reads back as position 7.
    auto ten = direct(0.0f, 0.0f, 10.0f);
    ten.setPosition(3);
    EXPECT_EQ(ten.getValue(), 3.0f);
    ten.setValue(7.9f);
    EXPECT_EQ(ten.getPosition(), 7);

    // A reversed range: below min gives min, anything else new gives max.
    auto reversed = direct(0.0f, 5.0f, 1.0f);
    // The cases alternate so each call differs from what is stored: 2 and 3 lie below min 5 and
    // give 5, while 6 and 7 give max 1.
    struct Case {
        float given, stored;
    } cases[] = {{2.0f, 5.0f}, {6.0f, 1.0f}, {3.0f, 5.0f}, {7.0f, 1.0f}};
    for (const auto& c : cases) {
        reversed.setValue(c.given);
        EXPECT_EQ(reversed.getValue(), c.stored) << c.given;
    }

    // Left at min = max = 0 it can only hold 0.
    qel::DirectParameter zero;
    zero.setValue(4.0f);
    EXPECT_EQ(zero.getValue(), 0.0f);
}

TEST(DirectParameter, TextsCopiesAndGrowth)
{
    auto p = direct(0.125f, 0.0f, 100.0f);
    // Display kind 1 is a decimal text, and here the display and saved texts of the same value
    // come out alike.
    EXPECT_EQ(p.getDisplayKind(), 1);
    EXPECT_EQ(p.getDisplayText(), "0.125");
    EXPECT_EQ(p.valueToString(), "0.125");
    p.changed = false;
    p.valueFromString("42.5");
    EXPECT_EQ(p.getValue(), 42.5f);
    EXPECT_TRUE(p.changed);
    // 1e9 parses as a number far above max 100, and the clamp leaves 100.
    p.valueFromString("1e9");
    EXPECT_EQ(p.getValue(), 100.0f) << "loading goes through the clamping setter";

    // cloneAs returns a new owned object with index and name replaced and range and value kept;
    // the dynamic_cast confirms the concrete type survives.
    std::unique_ptr<qel::Parameter> copy(p.cloneAs(9, "copy"));
    auto* typed = dynamic_cast<qel::DirectParameter*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getIndex(), 9);
    EXPECT_STREQ(typed->getName(), "copy");
    EXPECT_EQ(typed->max, 100.0f);
    EXPECT_EQ(typed->getValue(), 100.0f);

    // A growing array keeps every element's name and value.
    std::vector<qel::DirectParameter> hosted;
    for (int i = 0; i < 40; ++i) {
        hosted.emplace_back();
        // Names longer than small-string storage make each element own heap memory, so regrowth of
        // the vector must carry every string along intact.
        hosted.back().name = "parameter " + std::to_string(i) + " with a name too long for small strings";
        hosted.back().value = static_cast<float>(i);
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(hosted[i].name, "parameter " + std::to_string(i) + " with a name too long for small strings");
        EXPECT_EQ(hosted[i].getValue(), static_cast<float>(i));
    }
}

TEST(DirectSmoothParameter, RampsToTheClampedTarget)
{
    auto p = directSmooth(0.0f, 100);
    // Smoothing kind 1, with both ramp queries returning the same member, shows there is one ramp
    // whichever argument is passed.
    EXPECT_EQ(p.getSmoothingKind(), 1);
    EXPECT_EQ(p.getSmoothingState(false), &p.ramp);
    EXPECT_EQ(p.getSmoothingState(true), &p.ramp);

    // From 0 to 1 over length 100 the step is (1 − 0) / 100 = 0.01 with 100 samples remaining;
    // current stays 0 until advance runs, while the display and saved texts already show the
    // target.
    p.setValue(1.0f);
    EXPECT_TRUE(p.changed);
    EXPECT_EQ(p.ramp.target, 1.0f);
    EXPECT_EQ(p.ramp.step, 0.01f);
    EXPECT_EQ(p.ramp.remaining, 100);
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getDisplayValue(), 1.0f);
    EXPECT_EQ(p.getDisplayText(), "1");
    EXPECT_EQ(p.valueToString(), "1") << "the saved form is the target";
    // Exactly length advances must land the ramp on the target with no drift from summed steps.
    for (int i = 0; i < 100; ++i)
        p.ramp.advance();
    EXPECT_EQ(p.getValue(), 1.0f) << "lands exactly on the target";

    // Setting the value already targeted leaves changed clear and starts no ramp.
    p.changed = false;
    p.setValue(1.0f);
    EXPECT_FALSE(p.changed);
    EXPECT_EQ(p.ramp.remaining, 0);

    p.setPosition(3); // clamped to max before it becomes the target
    EXPECT_EQ(p.ramp.target, 1.0f);
    EXPECT_EQ(p.ramp.remaining, 0) << "the clamped value equals the current value";
    // changed is still raised because the argument 3 differs from what is stored, even though no
    // ramp starts.
    EXPECT_TRUE(p.changed);

    // −2 clamps to min 0, a target one unit below current, so a full 100-sample ramp starts again.
    p.setPositionFloat(-2.0f);
    EXPECT_EQ(p.ramp.target, 0.0f);
    EXPECT_EQ(p.ramp.remaining, 100);

    // Loading lands at once, unclamped, and raises changed.
    p.changed = false;
    p.valueFromString("0.5");
    EXPECT_EQ(p.ramp.current, 0.5f);
    EXPECT_EQ(p.ramp.target, 0.5f);
    EXPECT_EQ(p.ramp.remaining, 0);
    EXPECT_TRUE(p.changed);
    p.valueFromString("5");
    EXPECT_EQ(p.getValue(), 5.0f);

    auto jump = directSmooth(0.0f, 0);
    jump.setValue(0.75f);
    EXPECT_EQ(jump.getValue(), 0.75f) << "length 0 jumps";

    // clone keeps the concrete type and the loaded out-of-range value 5.
    std::unique_ptr<qel::Parameter> copy(p.clone());
    ASSERT_NE(dynamic_cast<qel::DirectSmoothParameter*>(copy.get()), nullptr);
    EXPECT_EQ(copy->getValue(), 5.0f);
    EXPECT_EQ(copy->getSmoothingKind(), 1);
}

TEST(SmoothParameterT, ReportsItsRampAndLoadsWithoutRamping)
{
    qel::SmoothParameter_T<qel::LinearDriver> p;
    p.init(2, 0.0f, 1.0f, 0.0f, 10, "cutoff", 6);
    EXPECT_EQ(p.getSmoothingKind(), 1);
    EXPECT_EQ(p.getSmoothingState(false), &p.ramp());
    EXPECT_EQ(p.getSmoothingState(true), &p.ramp());

    // Position 127 is the top of the 0..127 controller scale: the target becomes 127 ×
    // kInverse127, close to 1, while current stays 0 until the ramp is advanced.
    p.setPosition(127);
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getDisplayValue(), 127.0f * kInverse127);
    EXPECT_FLOAT_EQ(p.getDisplayValue(), 1.0f);
    EXPECT_EQ(p.getDisplayText(), "100%") << "display by kind from the target";
    // Ten advances finish this ramp, after which current equals the target that the display
    // reported.
    for (int i = 0; i < 10; ++i)
        p.ramp().advance();
    EXPECT_EQ(p.getValue(), p.getDisplayValue());

    p.setValue(0.25f);
    EXPECT_EQ(p.valueToString(), "0.25") << "the target, though the ramp has not moved";
    p.changed = false;
    // Loading sets current and target together with nothing remaining; the value 0.5 sits at 0.5 ×
    // 127 = 63.5, reported as position 64, and unlike the direct parameter it leaves changed
    // clear.
    p.valueFromString("0.5");
    EXPECT_EQ(p.ramp().current, 0.5f);
    EXPECT_EQ(p.ramp().target, 0.5f);
    EXPECT_EQ(p.ramp().remaining, 0);
    EXPECT_EQ(p.getPositionFloat(), 64.0f);
    EXPECT_EQ(p.getNormalised(), 0.5f);
    EXPECT_FALSE(p.changed);

    // With the square driver the value 0.25 maps back to the middle of the scale, √0.25 × 127 =
    // 63.5, reported as position 64.
    qel::SmoothParameter_T<qel::SquareDriver> square;
    square.init(3, 0.0f, 1.0f, 0.0f, 4, "drive", 1);
    square.valueFromString("0.25");
    EXPECT_EQ(square.getValue(), 0.25f);
    EXPECT_EQ(square.getPositionFloat(), 64.0f);
}

TEST(LinearIntParameter, KeepsThreeViewsOnWholeNumbers)
{
    qel::LinearIntParameter p;
    p.init(4, -10.0f, 30.0f, 0.0f, "transpose", 1);
    EXPECT_EQ(p.getIndex(), 4);
    EXPECT_STREQ(p.getName(), "transpose");
    // Only the outer parameter carries the name; the inner one is left unnamed.
    EXPECT_STREQ(p.inner.getName(), "");

    // Each setter must leave value, inner value and integer position agreeing, with the float
    // position recomputed from the whole-number value. On −10..30, 2.7 truncates to 2, at (2 + 10)
    // / 40 × 127 = 38.1, shown as 38; position 63 gives 63 / 127 × 40 − 10 = 9.84, truncated to 9,
    // which maps back to 60.0 while the integer position keeps 63.
    struct Case {
        const char* what;
        void (*set)(qel::LinearIntParameter&);
        float value;
        float innerValue;
        int position;
        float positionFloat;
    } cases[] = {
        {"setValue 2.7", [](qel::LinearIntParameter& q) { q.setValue(2.7f); }, 2.0f, 2.0f, 38, 38.0f},
        {"setPosition 63", [](qel::LinearIntParameter& q) { q.setPosition(63); }, 9.0f, 9.0f, 63, 60.0f},
        {"setPosition 64", [](qel::LinearIntParameter& q) { q.setPosition(64); }, 10.0f, 10.0f, 64, 64.0f},
        {"setPositionFloat 31.9", [](qel::LinearIntParameter& q) { q.setPositionFloat(31.9f); }, 0.0f, 0.0f, 31,
         32.0f}, // 31.9/127 × 40 − 10 = 0.047 truncates to 0
        {"setValue -2.7", [](qel::LinearIntParameter& q) { q.setValue(-2.7f); }, -2.0f, -2.0f, 25, 25.0f},
    };
    for (const auto& c : cases) {
        c.set(p);
        EXPECT_EQ(p.getValue(), c.value) << c.what;
        EXPECT_EQ(p.inner.getValue(), c.innerValue) << c.what;
        EXPECT_EQ(p.getPosition(), c.position) << c.what;
        EXPECT_EQ(p.getPositionFloat(), c.positionFloat) << c.what;
    }

    // Position 63 stores 9, which displays with one decimal and saves as a whole number.
    p.setPosition(63);
    EXPECT_EQ(p.getDisplayKind(), 1);
    EXPECT_EQ(p.getDisplayText(), "9.0");
    EXPECT_EQ(p.valueToString(), "9");
    // 7.9 loads through the truncating setter and becomes 7.
    p.valueFromString("7.9");
    EXPECT_EQ(p.getValue(), 7.0f);

    // Only the inner position setters raise the inner flag.
    p.inner.changed = false;
    p.setValue(12.0f);
    EXPECT_FALSE(p.inner.changed);
    p.setPosition(100);
    EXPECT_TRUE(p.inner.changed);

    // The clone keeps the outer value and position and the inner range under its new index and
    // name.
    std::unique_ptr<qel::Parameter> copy(p.cloneAs(8, "octave"));
    auto* typed = dynamic_cast<qel::LinearIntParameter*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getIndex(), 8);
    EXPECT_STREQ(typed->getName(), "octave");
    EXPECT_EQ(typed->getValue(), p.getValue());
    EXPECT_EQ(typed->getPosition(), p.getPosition());
    EXPECT_EQ(typed->inner.getMax(), 30.0f);
}

TEST(ModulationMatrixParameter, BipolarAmountOnTheControllerScale)
{
    qel::ModulationMatrixParameter<10> p;
    p.index = 3;
    p.name = "amount";
    // Position 63.5 is the centre of the 0..127 scale, where the bipolar amount is 0.
    p.position = 63.5f;
    // The template argument 10 gives a range −10..10 spread over 0..127, so value = position × 20
    // / 127 − 10 and −2.5 sits at 7.5 × 127 / 20 = 47.625. Values and positions beyond the ends
    // clamp to them.
    struct Case {
        void (*set)(qel::ModulationMatrixParameter<10>&);
        float value, position;
    } cases[] = {
        {[](qel::ModulationMatrixParameter<10>& q) { q.setPosition(0); }, -10.0f, 0.0f},
        {[](qel::ModulationMatrixParameter<10>& q) { q.setPosition(127); }, 10.0f, 127.0f},
        {[](qel::ModulationMatrixParameter<10>& q) { q.setPositionFloat(63.5f); }, 0.0f, 63.5f},
        {[](qel::ModulationMatrixParameter<10>& q) { q.setValue(25.0f); }, 10.0f, 127.0f},
        {[](qel::ModulationMatrixParameter<10>& q) { q.setValue(-2.5f); }, -2.5f, 47.625f},
        {[](qel::ModulationMatrixParameter<10>& q) { q.setPosition(200); }, 10.0f, 127.0f},
        {[](qel::ModulationMatrixParameter<10>& q) { q.setPositionFloat(-4.0f); }, -10.0f, 0.0f},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        cases[i].set(p);
        // The tolerance absorbs float rounding in the position-to-value mapping, such as 63.5 × 20
        // / 127 − 10 landing near but not on 0.
        EXPECT_NEAR(p.getValue(), cases[i].value, 2e-6f) << "case " << i;
        EXPECT_EQ(p.getPositionFloat(), cases[i].position) << "case " << i;
    }
    // 0.15748031 is 20 / 127 as a float, and the value must equal this exact product.
    p.setPositionFloat(100.0f);
    EXPECT_EQ(p.getValue(), 100.0f * 0.15748031f - 10.0f);
    EXPECT_EQ(p.getDisplayKind(), 22);
    p.setValue(2.5f);
    EXPECT_EQ(p.getDisplayText(), "2.5");
    EXPECT_EQ(p.valueToString(), "2.5");
    // −40 loads through clamping to −10, and the clone keeps that value.
    p.valueFromString("-40");
    EXPECT_EQ(p.getValue(), -10.0f);
    std::unique_ptr<qel::Parameter> copy(p.cloneAs(4, "depth"));
    EXPECT_EQ(copy->getValue(), -10.0f);
    EXPECT_STREQ(copy->getName(), "depth");
}

TEST(SmoothVar, OwnerSetsAndStepsTheRamp)
{
    // The derived struct stands for an owner constructing SmoothVar with current 1 and length 441.
    struct Switcher : qel::SmoothVar {
        Switcher() : qel::SmoothVar(1.0f, 1.0f, 441) {}
    } fader;
    qel::SmoothVar& base = fader;
    // getSmoothVar hands back the object itself viewed as its ramp base, so stepping through the
    // pointer moves the owner's own fields.
    qel::t_smooth_var* ramp = base.getSmoothVar();
    ASSERT_EQ(ramp, static_cast<qel::t_smooth_var*>(&fader));
    EXPECT_EQ(ramp->current, 1.0f);
    EXPECT_EQ(ramp->length, 441);
    ramp->setTarget(0.0f);
    // 441 advances, the full length, bring current from 1 down to the target 0 with nothing
    // remaining.
    for (int i = 0; i < 441; ++i)
        ramp->advance();
    EXPECT_EQ(fader.current, 0.0f);
    EXPECT_EQ(fader.remaining, 0);
}

} // namespace
