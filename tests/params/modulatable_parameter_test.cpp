/*
 * Checks the wrapper that gives a parameter class a modulation companion. A parameter list adds
 * the wrapper and then its companion, once installAutoModulator has run; the companion's index is
 * the parameter's own plus a fixed offset, and its name gets the suffix "_auto_modulator". The
 * modulation kind is the number of ramps the owner must advance: 1 for a smoothed class before
 * installation, 2 after it, and 0 for an unsmoothed class in both cases. The companion ramps over
 * the wrapped class's smoothing length, or jumps when that length is 0, and it never changes the
 * wrapped value.
 */
#include "params/linear_int_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/smooth_parameter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Short names for the wrapper and for a plain float parameter on the linear curve, which has no
// ramp of its own.
template <class P>
using Mod = qel::ModulatableParameter<P>;
using LinearFloat = qel::Parameter_T<qel::LinearDriver, qel::ParameterFloatValue>;

// The least of a module record's parameter list: a modulatable parameter brings its companion along.
struct ParameterList {
    // Pointers to parameters owned elsewhere, so the list must not outlive them.
    std::vector<qel::Parameter*> entries;
    void add(qel::Parameter& p)
    {
        entries.push_back(&p);
        // Only modulatable parameters cross-cast to the interface. Installation gives the
        // companion its name and index, which are empty before it, so the companion is listed
        // right after its owner and is already named.
        if (auto* modulatable = dynamic_cast<qel::ModulatableParameterInterface*>(&p)) {
            modulatable->installAutoModulator();
            entries.push_back(&modulatable->modulation);
        }
    }
};

TEST(ModulatableParameter, SmoothedParameterGetsARampingCompanion)
{
    Mod<qel::SmoothParameter_T<qel::LinearDriver>> cutoff;
    // The arguments are index, lower, upper, default, ramp length, name and display kind.
    cutoff.init(2, 0.0f, 1.0f, 0.5f, 441, "cutoff", 1);
    // Before installation a smoothed class reports one ramp, and the companion has no name yet.
    EXPECT_EQ(cutoff.getModulationKind(), 1);
    EXPECT_STREQ(cutoff.modulation.getName(), "");
    EXPECT_FALSE(cutoff.autoModulatorInstalled);

    ParameterList record;
    record.add(cutoff);
    ASSERT_EQ(record.entries.size(), 2u);
    EXPECT_EQ(record.entries[0]->getIndex(), 2);
    EXPECT_STREQ(record.entries[0]->getName(), "cutoff");
    // Index 2 plus the companion offset gives 2745. The same offset turns 12 into 2755 and 1 into
    // 2744 in the tests below.
    EXPECT_EQ(record.entries[1]->getIndex(), 2745);
    EXPECT_STREQ(record.entries[1]->getName(), "cutoff_auto_modulator");

    EXPECT_TRUE(cutoff.autoModulatorInstalled);
    EXPECT_TRUE(cutoff.wrappedSmoothed);
    // Installation copies the wrapped ramp length, 441, into the companion and marks the companion
    // changed, with its value starting at 0.
    EXPECT_EQ(cutoff.modulation.ramp.length, 441);
    EXPECT_EQ(cutoff.modulation.getValue(), 0.0f);
    EXPECT_TRUE(cutoff.modulation.changed);
    EXPECT_EQ(cutoff.getModulationKind(), 2);

    // The owner keeps two ramps: the parameter's own first, then the companion's.
    qel::Parameter& asParameter = cutoff;
    // Once the companion is installed, the base interface exposes both ramps: false selects the
    // parameter's own ramp and true the companion's.
    EXPECT_EQ(asParameter.getSmoothingKind(), 2);
    EXPECT_EQ(asParameter.getSmoothingState(false), &cutoff.ramp());
    EXPECT_EQ(asParameter.getSmoothingState(true), &cutoff.modulation.ramp);

    // The companion ramps over the parameter's own length; the user's setting stays untouched.
    cutoff.modulation.setValue(1.0f);
    // 440 steps of a 441-step ramp leave the value short of 1.0, and the 441st step lands exactly
    // on it.
    for (int i = 0; i < 440; ++i)
        cutoff.modulation.ramp.advance();
    EXPECT_LT(cutoff.modulation.getValue(), 1.0f);
    cutoff.modulation.ramp.advance();
    EXPECT_EQ(cutoff.modulation.getValue(), 1.0f);
    EXPECT_EQ(cutoff.getValue(), 0.5f);
}

TEST(ModulatableParameter, UnsmoothedParameterCompanionJumps)
{
    // With no ramp of its own, the wrapper reports kind 0 both before and after installation.
    Mod<LinearFloat> level;
    level.init(12, 0.0f, 1.0f, 0.0f, "level", 6);
    EXPECT_EQ(level.getModulationKind(), 0);
    level.installAutoModulator();
    EXPECT_EQ(level.getModulationKind(), 0);
    EXPECT_FALSE(level.wrappedSmoothed);
    EXPECT_EQ(level.modulation.getIndex(), 2755);
    // Both choices of modulation target point at the companion's ramp. That ramp has length 0, so
    // setValue takes effect at once.
    EXPECT_EQ(level.getModulationTarget(false), &level.modulation.ramp);
    EXPECT_EQ(level.getModulationTarget(true), &level.modulation.ramp);
    EXPECT_EQ(level.getSmoothingKind(), 0);
    EXPECT_EQ(level.modulation.ramp.length, 0);
    level.modulation.setValue(0.3f);
    EXPECT_EQ(level.modulation.getValue(), 0.3f);

    // The parameter side is still the wrapped class.
    level.setPosition(64);
    EXPECT_EQ(level.getValue(), 0.5f);
    EXPECT_EQ(level.getDisplayText(), "50%");
}

TEST(ModulatableParameter, KindsOfEveryWrappedClass)
{
    // One row per wrapped class: whether the class smooths, and the ramp length the companion
    // should inherit from it.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<qel::ModulatableParameterInterface>()> make;
        bool smoothed;
        int companionLength;
    };
    Case cases[] = {
        {"direct",
         [] {
             // The direct classes have no init, so their fields, including the ramp length, are
             // set by hand.
             auto p = std::make_unique<Mod<qel::DirectParameter>>();
             p->index = 1;
             p->name = "a";
             return p;
         },
         false, 0},
        {"direct smooth",
         [] {
             auto p = std::make_unique<Mod<qel::DirectSmoothParameter>>();
             p->index = 1;
             p->name = "a";
             p->ramp.length = 441;
             return p;
         },
         true, 441},
        {"smooth linear",
         [] {
             auto p = std::make_unique<Mod<qel::SmoothParameter_T<qel::LinearDriver>>>();
             p->init(1, 0, 1, 0, 32, "a", 1);
             return p;
         },
         true, 32},
        {"smooth exponential",
         [] {
             auto p = std::make_unique<Mod<qel::SmoothParameter_T<qel::ExponentialDriver>>>();
             p->init(1, 20, 20000, 440, 64, "a", 3);
             return p;
         },
         true, 64},
        {"linear",
         [] {
             auto p = std::make_unique<Mod<LinearFloat>>();
             p->init(1, 0, 1, 0, "a", 1);
             return p;
         },
         false, 0},
        {"exponential",
         [] {
             auto p = std::make_unique<Mod<qel::Parameter_T<qel::ExponentialDriver, qel::ParameterFloatValue>>>();
             p->init(1, 20, 20000, 440, "a", 3);
             return p;
         },
         false, 0},
        {"exponential with zero",
         [] {
             auto p = std::make_unique<Mod<qel::Parameter_T<qel::ExponentialDriver, qel::ParameterFloatZeroValue>>>();
             p->init(1, 0.001f, 10, 0, "a", 14);
             return p;
         },
         false, 0},
        {"cube",
         [] {
             auto p = std::make_unique<Mod<qel::Parameter_T<qel::CubeDriver, qel::ParameterFloatValue>>>();
             p->init(1, 0, 10, 1, "a", 14);
             return p;
         },
         false, 0},
        {"whole number",
         [] {
             auto p = std::make_unique<Mod<qel::LinearIntParameter>>();
             p->init(1, -12, 12, 0, "a", 0);
             return p;
         },
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = c.make();
        EXPECT_EQ(p->getModulationKind(), c.smoothed ? 1 : 0);
        p->installAutoModulator();
        EXPECT_EQ(p->getModulationKind(), c.smoothed ? 2 : 0);
        EXPECT_EQ(p->wrappedSmoothed, c.smoothed);
        // getParameter() exposes the wrapped class through the base interface, and its smoothing
        // kind always matches the modulation kind.
        EXPECT_EQ(p->getParameter()->getSmoothingKind(), p->getModulationKind());
        EXPECT_EQ(p->modulation.ramp.length, c.companionLength);
        EXPECT_EQ(p->modulation.getIndex(), 2744);
        EXPECT_STREQ(p->modulation.getName(), "a_auto_modulator");
        EXPECT_EQ(p->getModulationTarget(true), &p->modulation.ramp);
        // The false target is the companion's ramp only when the wrapped class has no ramp of its
        // own.
        EXPECT_EQ(p->getModulationTarget(false) == &p->modulation.ramp, !c.smoothed);

        // A clone is the plain wrapped class, without a companion.
        std::unique_ptr<qel::Parameter> copy(p->getParameter()->clone());
        EXPECT_EQ(dynamic_cast<qel::ModulatableParameterInterface*>(copy.get()), nullptr);
        EXPECT_EQ(copy->getIndex(), 1);
        EXPECT_EQ(copy->getValue(), p->getParameter()->getValue());
        EXPECT_EQ(copy->getSmoothingKind(), c.smoothed ? 1 : 0);
    }
}

TEST(ModulatableParameter, CompanionPassesWideValuesAndClampsBeyond)
{
    // The ramp length is left at its default, which gives a companion that jumps, so every
    // setValue can be read back at once.
    Mod<qel::DirectSmoothParameter> time;
    time.index = 4;
    time.name = "time";
    EXPECT_EQ(time.getModulationKind(), 1) << "before installation";
    time.installAutoModulator();
    // Magnitudes up to 1.7e38 pass unchanged. Larger values and infinities clamp to ±1.7e38, in
    // both the displayed and the current value.
    struct Case {
        float given, stored;
    } cases[] = {
        {1e38f, 1e38f},
        {-1.5e38f, -1.5e38f},
        {-0.25f, -0.25f},
        {3e38f, 1.7e38f},
        {std::numeric_limits<float>::infinity(), 1.7e38f},
        {-std::numeric_limits<float>::infinity(), -1.7e38f},
    };
    for (const auto& c : cases) {
        time.modulation.setValue(c.given);
        EXPECT_EQ(time.modulation.getDisplayValue(), c.stored) << c.given;
        EXPECT_EQ(time.modulation.getValue(), c.stored) << "length 0 jumps";
    }
}

} // namespace
