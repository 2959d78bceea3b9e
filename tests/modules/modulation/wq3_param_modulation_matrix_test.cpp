// The two-source matrix: its parameter table, unclamped terms, when outputs are reported, changes.
#include "modules/modulation/wq3_param_modulation_matrix.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modules/modulation/matrix_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

using test::MatrixRig;
using test::Push;
using test::pushLog;
using Reports = std::vector<test::HostReports::Report>;

// Ids; g and i count from 1.
int selector(int g) { return 9 * (g - 1); }
// destination(1, i) gives ids 1 to 4 and destination(2, i) ids 10 to 13; amounts follow at 5 to 8
// and 14 to 17, e.g. amount(2, 3) = 9 + 4 + 3 = 16.
int destination(int g, int i) { return 9 * (g - 1) + i; }
int amount(int g, int i) { return 9 * (g - 1) + 4 + i; }
// Value outputs are 18 and 19, the activity switches 20 and 21.
int valueOutput(int g) { return 17 + g; }
int activity(int g) { return 19 + g; }
// Controller n is selector value n + 2, so cc(1) = 3.
int cc(int number) { return 2 + number; }

// Casts the record's adapted module to the matrix type to read its per-destination values.
WQ3ParamModulationMatrix& object(CModule* record)
{
    return *static_cast<WQ3ParamModulationMatrix*>(adaptedModule(record));
}

TEST(WQ3ParamModulationMatrix, ParameterTable)
{
    struct Entry {
        int id;
        std::string name;
        float value, min, max;
        uint32_t flags;
        bool operator==(const Entry&) const = default;
    };
    const std::vector<Entry> expected = {
        {0, "midi_source", 0, 0, 129, 0},  {1, "dest_1", 0, 0, 4, 0},      {2, "dest_2", 0, 0, 4, 0},
        {3, "dest_3", 0, 0, 4, 0},         {4, "dest_4", 0, 0, 4, 0},      {5, "amount_1", 0, -1, 1, 0},
        {6, "amount_2", 0, -1, 1, 0},      {7, "amount_3", 0, -1, 1, 0},   {8, "amount_4", 0, -1, 1, 0},
        {9, "midi_source2", 0, 0, 129, 0}, {10, "s2_dest_1", 0, 0, 4, 0},  {11, "s2_dest_2", 0, 0, 4, 0},
        {12, "s2_dest_3", 0, 0, 4, 0},     {13, "s2_dest_4", 0, 0, 4, 0},  {14, "s2_amount_1", 0, -1, 1, 0},
        {15, "s2_amount_2", 0, -1, 1, 0},  {16, "s2_amount_3", 0, -1, 1, 0}, {17, "s2_amount_4", 0, -1, 1, 0},
        {18, "midi_source_1_value_output", 0, 0, 1, 0x15},
        {19, "midi_source_2_value_output", 0, 0, 1, 0x15},
        {20, "modulator1_active", 1, 0, 1, 0},
        {21, "modulator2_active", 1, 0, 1, 0},
    };
    MatrixRig rig(create_wq3_param_modulation_matrix, "44100 1024 5 wq");
    // On failure the engine's diagnostic text is printed with the assertion.
    ASSERT_NE(rig.matrix, nullptr) << engineDiagnostic();
    EXPECT_STREQ(rig.matrix->typeName, "wq3_param_modulation_matrix");
    EXPECT_STREQ(rig.matrix->instanceName, "wq");
    EXPECT_EQ(rig.matrix->inputCount, 1);
    EXPECT_EQ(rig.matrix->outputCount, 0);
    std::vector<Entry> actual;
    // Walks the record's linked parameter entries in order; each must be a DirectParameter.
    for (ParameterEntry* e = rig.matrix->parameters->first; e; e = e->next) {
        auto* p = dynamic_cast<DirectParameter*>(e->parameter);
        ASSERT_NE(p, nullptr);
        actual.push_back({p->index, p->name, p->value, p->min, p->max, e->flags});
    }
    EXPECT_EQ(actual, expected);

    // Cleared first, so the diagnostic compared below comes from this call only.
    clearEngineDiagnostic();
    // A third field of 0.5 is refused with the destination-count message.
    EXPECT_EQ(create_wq3_param_modulation_matrix("44100 1024 0.5 wq"), nullptr);
    EXPECT_STREQ(engineDiagnostic(), "can't create module wq3_param_modulation_matrix from \"44100 1024 0.5 wq\": "
                                     "the destination count must be at least 1\n");
}

TEST(WQ3ParamModulationMatrix, UnassignedRoutingsFollowMidiSilentlyUntilARoutingIsSet)
{
    MatrixRig rig(create_wq3_param_modulation_matrix);
    CModule* t = rig.target("t");
    // The second argument is the scale that multiplies this target's pushes, here 2.0.
    rig.attach(t, 2.0);
    rig.set(selector(1), cc(1));
    rig.set(selector(2), cc(1)); // both listen to the same controller

    rig.controller(0, 1, 50);
    // Both events are taken in turn, so value 100 from offset 5 is what stays.
    rig.controller(5, 1, 100); // every matching event is taken in turn: the last stays
    rig.chunk(16);
    // With no routing set, the value outputs follow the controller but nothing is reported or
    // pushed.
    EXPECT_TRUE(rig.host.reports.empty());
    EXPECT_TRUE(pushLog().empty());
    EXPECT_EQ(rig.get(valueOutput(1)), 100 * 0.007874016f);
    EXPECT_EQ(rig.get(valueOutput(2)), 100 * 0.007874016f);

    rig.set(destination(2, 3), 1);
    rig.set(amount(2, 3), 1);
    rig.chunk(16);
    // Routing 3 of source 2 gives amount 1 times the source value times the scale 2.0.
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t", 5, 0, 1.0f * (100 * 0.007874016f) * 2.0f}}));
    // Once a routing exists, outputs 18 and 19 are reported each chunk.
    EXPECT_EQ(rig.host.reports, (Reports{{18, 100 * 0.007874016f}, {19, 100 * 0.007874016f}}));

    // Both selectors off: the outputs fall to 0 and are reported, nothing is pushed.
    rig.set(selector(1), 0);
    rig.set(selector(2), 0);
    rig.controller(0, 1, 127);
    rig.chunk(16);
    EXPECT_TRUE(pushLog().empty());
    EXPECT_EQ(rig.host.reports, (Reports{{18, 0}, {19, 0}}));
}

TEST(WQ3ParamModulationMatrix, TermsAreUnclampedAndEachSourceHasItsOwnSwitch)
{
    MatrixRig rig(create_wq3_param_modulation_matrix);
    CModule* t1 = rig.target("t1");
    CModule* t2 = rig.target("t2");
    rig.attach(t1, 0.5);
    // Scales of 0.5 for t1 and 3.0 for t2.
    rig.attach(t2, 3.0);
    rig.set(selector(1), 1); // channel pressure
    rig.set(destination(1, 1), 1);
    rig.set(amount(1, 1), 1);
    rig.set(destination(1, 4), 1);
    rig.set(amount(1, 4), 1);
    rig.set(selector(2), cc(2));
    rig.set(destination(2, 2), 2);
    rig.set(amount(2, 2), -0.5f);

    rig.events().add(0, 0xD0, 127, 0);
    rig.controller(1, 2, 127);
    rig.chunk(8);
    // Two routings of amount 1 at MIDI value 1 exceed the scale: nothing clamps.
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 0.0f + 0.5f + 0.5f}, {"t2", 5, 0, 0.0f + -0.5f * 1.0f * 3.0f}}));

    // Source 1 off, source 2 on: source 2's stored value keeps driving in chunks without events.
    rig.set(activity(1), 0);
    rig.chunk(8);
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t2", 5, 0, 0.0f + -1.5f}}));
    // With source 1 switched off, its routings add nothing to destination 1.
    EXPECT_EQ(object(rig.matrix).destinationValue(1), 0.0f);
    EXPECT_EQ(object(rig.matrix).destinationValue(2), -1.5f);

    // An inactive source still follows its events.
    rig.events().add(2, 0xD7, 0, 99);
    rig.chunk(8);
    // The event drives source 1's output to 0 though source 1 is off; the push to t2 is unchanged.
    EXPECT_EQ(rig.get(valueOutput(1)), 0.0f);
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t2", 5, 0, 0.0f + -1.5f}}));
}

TEST(WQ3ParamModulationMatrix, ChangesResetOrRecomputeByIdAndAllocateNothing)
{
    MatrixRig rig(create_wq3_param_modulation_matrix);
    rig.attach(rig.target("t1"));
    rig.attach(rig.target("t2"));
    rig.set(selector(1), cc(4));
    rig.set(selector(2), cc(5));
    rig.set(destination(1, 1), 1);
    rig.set(amount(1, 1), 1);
    rig.set(destination(2, 1), 2);
    rig.set(amount(2, 1), 1);
    rig.controller(0, 4, 127);
    rig.controller(0, 5, 127);
    rig.chunk(8);
    // With the default scale, value 127 with amount 1 pushes 1.0 to each target.
    ASSERT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 1.0f}, {"t2", 5, 0, 1.0f}}));

    struct Case {
        int id;
        bool recomputes;
    };
    // Ids 1 to 17 and the switches 20 and 21 recompute and push once per target; the value outputs
    // 18 and 19, 22 and -1 push nothing.
    const Case cases[] = {{1, true},   {8, true},   {10, true},  {17, true},  {18, false},
                          {19, false}, {20, true},  {21, true},  {22, false}, {-1, false}};
    for (const Case& c : cases) {
        pushLog().clear();
        long allocations = 0;
        {
            test::RealtimeWatch watch;
            rig.matrix->parameterChanged(rig.matrix, c.id, kChangeMessage);
            allocations = watch.counts().allocations;
        }
        EXPECT_EQ(pushLog().size(), c.recomputes ? 2u : 0u) << c.id;
        EXPECT_EQ(allocations, 0) << c.id;
    }

    // A selector resets its own source only, then recomputes everything.
    pushLog().clear();
    rig.set(selector(2), cc(6));
    // Only source 2 is reset to 0; source 1 keeps pushing 1.0.
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 1.0f}, {"t2", 5, 0, 0.0f}}));
    EXPECT_EQ(rig.get(valueOutput(1)), 1.0f);
    EXPECT_EQ(rig.get(valueOutput(2)), 0.0f);
    pushLog().clear();
    rig.set(selector(1), cc(6));
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 0.0f}, {"t2", 5, 0, 0.0f}}));

    // A chunk with events and pushes allocates nothing either.
    rig.controller(0, 6, 64);
    pushLog().clear();
    test::RealtimeWatch watch;
    rig.run(8);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
    EXPECT_EQ(pushLog().size(), 2u);
}

} // namespace
} // namespace qel
