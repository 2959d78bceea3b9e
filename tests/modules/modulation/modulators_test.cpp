// Modulators: which targets each kind finds, what one push sets, which ramps jump, who is told.
#include "modules/modulation/modulators.h"

#include "modular/module.h"
#include "modular/test_graph.h"
#include "modular/time_saver_state.h"
#include "params/modulatable_parameter.h"
#include "params/smooth_parameter.h"
#include "modules/modulation/matrix_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::Push;
using test::pushLog;

// Target records with one smoothed parameter each (ramp length 100), optionally asleep.
struct Targets {
    // A deque, because pointers to its elements are handed to the records, and emplace_back on a
    // deque keeps earlier elements where they are, so each parameter added stays valid while later
    // ones are added.
    std::deque<DirectSmoothParameter> parameters;
    // Each record's timeSaverState points into this deque, so it too must keep its elements in
    // place as more are added.
    std::deque<TimeSaverState> sleepStates;
    test::TestGraph graph;

    // The push log is shared by every test, so it is emptied here to make each test's comparisons
    // see only its own pushes.
    Targets() { pushLog().clear(); }

    // Builds a record with one parameter (range -100 to 100, ramp of 100 steps) whose changes go
    // to the push log; awake is 0 for a sleeping record, and withSaver false leaves the record
    // with no sleep state at all.
    CModule* add(const std::string& name, int parameterId, bool asleep = false, bool withSaver = true)
    {
        CModule* record = graph.add(name.c_str(), 0, 0);
        DirectSmoothParameter& p = parameters.emplace_back();
        p.index = parameterId;
        p.min = -100.0f;
        p.max = 100.0f;
        p.ramp.length = 100;
        addModuleParameter(record, &p, 0);
        record->parameterChanged = test::logPush;
        if (withSaver) {
            TimeSaverState& s = sleepStates.emplace_back();
            s.awake = asleep ? 0 : 1;
            record->timeSaverState = &s;
        }
        return record;
    }
    // Finds the record's entry for parameterId and hands back that parameter's ramp, so tests can
    // read target, remaining and current after a push.
    static LinearRamp& ramp(CModule* record, int parameterId)
    {
        return *findParameterEntry(record, parameterId)->parameter->getSmoothingState(false);
    }
};

TEST(Modulators, PolyPushReachesEveryVoiceAndLandsOnlyTheSleepingOnes)
{
    Targets t;
    PolyModulationTarget target;
    for (int v = 1; v <= 8; ++v)
        target.modules.push_back(t.add(v == 1 ? "osc" : "osc_" + std::to_string(v), 3, /*asleep*/ v >= 3));
    CModule* unsaved = t.add("free", 3, false, /*withSaver*/ false);
    target.modules.push_back(unsaved);
    target.parameterId = 3;

    testing::internal::CaptureStderr();
    PolyModulator modulator(target);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // All 8 voices plus the record without a sleep state: 9.
    EXPECT_EQ(modulator.foundCount(), 9);

    modulator.setValue(0.7f);
    std::vector<Push> expected;
    for (std::size_t v = 0; v < target.modules.size(); ++v) {
        CModule* voice = target.modules[v];
        // The record without a sleep state sits at index 8 but is counted as awake, so its ramp
        // glides like the first two voices.
        const bool asleep = v >= 2 && voice != unsaved;
        const LinearRamp& r = Targets::ramp(voice, 3);
        SCOPED_TRACE(voice->instanceName);
        EXPECT_EQ(r.target, 0.7f);
        // An awake voice keeps its full ramp from 0 to 0.7; a sleeping one is jumped to the
        // target, so remaining is 0 and current is already 0.7.
        EXPECT_EQ(r.remaining, asleep ? 0 : 100);
        EXPECT_EQ(r.current, asleep ? 0.7f : 0.0f);
        // Told after its own parameter was set (and landed), before the next voice is set.
        expected.push_back(Push{voice->instanceName, 3, 0, asleep ? 0.7f : 0.0f});
    }
    EXPECT_EQ(pushLog(), expected);
}

TEST(Modulators, MultiAndMixedScaleThePushPerEntryAndPerGroup)
{
    Targets t;
    CModule* a = t.add("a", 1, /*asleep*/ true);
    CModule* b = t.add("b", 2, true);
    CModule* c = t.add("c", 4, true);

    MultiModulationTarget multi;
    multi.modules = {a, b};
    multi.parameterIds = {1, 2};
    // b's factor -0.5 turns a push of 0.4 into 0.4 * -0.5 = -0.2.
    multi.factors = {1.0f, -0.5f};
    MultiModulator(multi).setValue(0.4f);
    // Both records sleep, so each logged current is already its scaled push.
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"a", 1, 0, 0.4f}, {"b", 2, 0, -0.2f}}));

    pushLog().clear();
    MixedModulationTarget mixed;
    // Each group holds its modules, a parameter id and a factor; the middle group has no modules.
    mixed.groups = {{{a, c}, 1, 2.0f}, {{}, 4, 9.0f}, {{b}, 2, 0.5f}};
    // c lacks id 1; the empty group is skipped.
    testing::internal::CaptureStderr();
    MultiMixedModulator modulator(mixed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR : Can't find all params.\n");
    // The empty group still counts: 3 groups.
    EXPECT_EQ(modulator.groupCount(), 3);
    modulator.setValue(0.3f);
    // a gets 2.0 * 0.3 = 0.6 and b gets 0.5 * 0.3 = 0.15; c is not pushed.
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"a", 1, 0, 2.0f * 0.3f}, {"b", 2, 0, 0.5f * 0.3f}}));
    EXPECT_EQ(Targets::ramp(a, 1).current, 0.6f);
    // c was never pushed, so its id-4 ramp still aims at 0.
    EXPECT_EQ(Targets::ramp(c, 4).target, 0.0f);
}

TEST(Modulators, SingleSetsAndNotifiesButNeverLandsTheRamp)
{
    Targets t;
    CModule* sleeping = t.add("sleeping", 7, /*asleep*/ true);
    SingleModulator modulator(sleeping, 7);
    modulator.setValue(0.25f);
    EXPECT_EQ(Targets::ramp(sleeping, 7).target, 0.25f);
    // Though the record sleeps, the single modulator leaves the ramp gliding: 100 steps remain and
    // the log shows current 0.
    EXPECT_EQ(Targets::ramp(sleeping, 7).remaining, 100);
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"sleeping", 7, 0, 0.0f}}));

    // The callback is the one the record had when the modulator was built.
    pushLog().clear();
    sleeping->parameterChanged = nullptr;
    modulator.setValue(0.5f);
    EXPECT_EQ(pushLog().size(), 1u);
}

TEST(Modulators, ModulatableParameterIsDrivenThroughItsCompanion)
{
    test::TestGraph graph;
    ModulatableParameter<SmoothParameter_T<LinearDriver>> cutoff;
    cutoff.init(2, 0.0f, 1.0f, 0.5f, 441, "cutoff", 1);
    CModule* record = graph.add("filter", 0, 0);
    addModuleParameter(record, &cutoff, 0);

    // The id 2 + 2743 selects the parameter's modulation companion rather than parameter 2 itself,
    // as the assertion below checks.
    SingleModulator modulator(record, 2 + 2743);
    ASSERT_EQ(modulator.parameter(), &cutoff.modulation);
    modulator.setValue(-0.3f);
    EXPECT_EQ(cutoff.modulation.ramp.target, -0.3f);
    // The companion's ramp takes the length of 441 given to init.
    EXPECT_EQ(cutoff.modulation.ramp.length, 441);
    EXPECT_EQ(cutoff.getValue(), 0.5f); // the user's setting stays
}

TEST(Modulators, MissingTargetsAreReportedOnceAndSkipped)
{
    Targets t;
    CModule* has = t.add("has", 1);
    CModule* lacks = t.add("lacks", 9);
    struct Case {
        const char* what;
        std::function<Modulators*()> make;
        const char* message;
        std::vector<Push> pushes; // after setValue(1)
    };
    // A single modulator with a missing id or a null record prints nothing and pushes nothing;
    // poly and multi report once and still push every target they found, and a multi whose lists
    // differ in length pushes only the first entry.
    const std::vector<Case> cases = {
        {"single, missing id", [&] { return new SingleModulator(lacks, 1); }, "", {}},
        {"single, null record", [&] { return new SingleModulator(nullptr, 1); }, "", {}},
        {"poly, one voice lacks it",
         [&] { return new PolyModulator(PolyModulationTarget{{has, lacks}, 1}); },
         "ERROR : Can't find all params.\n",
         {{"has", 1, 0, 0.0f}}},
        {"poly, no voices", [&] { return new PolyModulator(PolyModulationTarget{}); }, "", {}},
        {"multi, one module lacks its id",
         [&] { return new MultiModulator(MultiModulationTarget{{lacks, has}, {1, 1}, {1.0f, 1.0f}}); },
         "ERROR [MultiModulator]: Can't find all params.\n",
         {{"has", 1, 0, 0.0f}}},
        {"multi, lists out of step",
         [&] { return new MultiModulator(MultiModulationTarget{{has, has}, {1}, {1.0f}}); },
         "ERROR [MultiModulator]: Can't find all params.\n",
         {{"has", 1, 0, 0.0f}}},
        {"multi, empty", [&] { return new MultiModulator(MultiModulationTarget{}); }, "", {}},
        {"mixed, no groups", [&] { return new MultiMixedModulator(MixedModulationTarget{}); }, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pushLog().clear();
        testing::internal::CaptureStderr();
        // Built inside the capture, so the message checked belongs to this constructor alone.
        std::unique_ptr<Modulators> modulator(c.make());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // "has" is awake, so its logged current is still 0 after setValue(1).
        modulator->setValue(1.0f);
        EXPECT_EQ(pushLog(), c.pushes);
    }
}

TEST(Modulators, PushingAllocatesNothing)
{
    Targets t;
    // One sleeping and one awake record, so both the landing and the gliding paths run.
    CModule* a = t.add("a", 1, true);
    CModule* b = t.add("b", 1, false);
    PolyModulator poly(PolyModulationTarget{{a, b}, 1});
    MultiModulator multi(MultiModulationTarget{{a, b}, {1, 1}, {0.5f, 2.0f}});
    MultiMixedModulator mixed(MixedModulationTarget{{{{a, b}, 1, 3.0f}}});
    SingleModulator single(b, 1);
    // The watch starts after every modulator is built, so only the setValue calls are counted.
    test::RealtimeWatch watch;
    for (float v : {0.1f, 0.2f, -0.3f}) {
        poly.setValue(v);
        multi.setValue(v);
        mixed.setValue(v);
        single.setValue(v);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
