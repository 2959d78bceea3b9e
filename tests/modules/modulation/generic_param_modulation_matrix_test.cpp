// Knob matrices (the three generic ones and the fixed 4 × 4): parameter tables, chunk processing,
// parameter changes, attaching destinations, construction lines.
#include "modules/modulation/generic_param_modulation_matrix.h"
#include "modules/modulation/param_modulation_matrix.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modules/modulation/matrix_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

using test::MatrixFactory;
using test::MatrixRig;
using test::Push;
using test::pushLog;
using Reports = std::vector<test::HostReports::Report>;

// Ids of the generic 4 × 4 matrix; g and i count from 1.
int selector(int g) { return g - 1; }
// Each family holds four ids per source, one per routing: destination(2, 1) = 5 + 4 + 0 = 9, and
// amounts start at 22, leaving 4 and 21 unused.
int destination(int g, int i) { return 5 + 4 * (g - 1) + (i - 1); }
int amount(int g, int i) { return 22 + 4 * (g - 1) + (i - 1); }
// Activity switches 39–42, knobs 44–47 and master knobs 49–52 each follow one unused id (38, 43,
// 48), as do value outputs 54–57 (53) and combined outputs 59–62 (58).
int activity(int g) { return 38 + g; }
int knob(int g) { return 43 + g; }
int masterKnob(int g) { return 48 + g; }
int valueOutput(int g) { return 53 + g; }
int combinedOutput(int g) { return 58 + g; }
// A selector following controller n holds 2 + n, so controller 127 gives the selector maximum of
// 129; the tests use 1 for channel pressure and the default 0 for off.
int cc(int number) { return 2 + number; }

using Matrix44 = GenericParamModulationMatrix<4, 4>;
// Reaches the 4 × 4 object behind a record to read its internals; only records made by the 4 × 4
// creator may be passed.
Matrix44& object(CModule* record) { return *static_cast<Matrix44*>(adaptedModule(record)); }

// Expected values clamp each term to -1 to 1 before multiplying by the destination's scale, the
// order that TermsClampBeforeScaling checks.
float clamp1(float x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }

// Builds each knob matrix and compares its parameter list, in list order, with a table built from
// the first id of each family, the source and routing counts, and whether destinations and amounts
// alternate.
TEST(KnobMatrices, ParameterTablesFollowTheIdLayoutOfEachType)
{
    struct Layout {
        MatrixFactory factory;
        const char* typeId;
        int sources;
        int routings;
        // First id of: selectors, destinations, amounts, activity switches, knobs, master knobs,
        // value outputs, combined outputs.
        int first[8];
        bool interleaved;
        // Each source adds one selector, two entries per routing and five more, so 8 × (1 + 8 + 5)
        // = 112 and 1 × (1 + 2 + 5) = 8.
        int count;
    };
    // The fixed matrix places value outputs (36) before activity switches (40) and lists all four
    // destinations of a source before its amounts, so its ids run 0 to 55 without gaps.
    const Layout layouts[] = {
        {create_generic_param_modulation_matrix_8_4, "generic_param_modulation_matrix_8_4", 8, 4,
         {0, 9, 42, 75, 84, 93, 102, 111}, true, 112},
        {create_generic_param_modulation_matrix_4_4, "generic_param_modulation_matrix_4_4", 4, 4,
         {0, 5, 22, 39, 44, 49, 54, 59}, true, 56},
        {create_generic_param_modulation_matrix_1_1, "generic_param_modulation_matrix_1_1", 1, 1,
         {0, 2, 4, 6, 8, 10, 12, 14}, true, 8},
        {create_param_modulation_matrix, "param_modulation_matrix", 4, 4, {0, 4, 20, 40, 44, 48, 36, 52}, false, 56},
    };
    struct Entry {
        std::string name;
        int id;
        float value, min, max;
        uint32_t flags;
        bool operator==(const Entry&) const = default;
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.typeId);
        // The third value, 9, is the destination count, which gives every destination parameter a
        // maximum of 8.
        MatrixRig rig(l.factory, "44100 1024 9 mm");
        ASSERT_NE(rig.matrix, nullptr) << engineDiagnostic();
        EXPECT_STREQ(rig.matrix->typeName, l.typeId);
        EXPECT_STREQ(rig.matrix->instanceName, "mm");
        // Input 1 is the only port, and the rig feeds MIDI events to it; the value and combined
        // outputs are parameters, not ports.
        EXPECT_EQ(rig.matrix->inputCount, 1);
        EXPECT_EQ(rig.matrix->outputCount, 0);

        std::vector<Entry> expected;
        for (int g = 1; g <= l.sources; ++g) {
            const std::string s = std::to_string(g);
            const int k = g - 1;
            expected.push_back({"midi_source" + s, l.first[0] + k, 0, 0, 129, 0});
            std::vector<Entry> dests, amounts;
            for (int i = 1; i <= l.routings; ++i) {
                // r numbers the routing across all sources: in the 8 × 4, source 6 routing 3 has r
                // = 5 × 4 + 2 = 22, which gives destination id 9 + 22 = 31.
                const int r = k * l.routings + (i - 1);
                dests.push_back({"s" + s + "_dest_" + std::to_string(i), l.first[1] + r, 0, 0, 8, 0});
                amounts.push_back({"s" + s + "_amount_" + std::to_string(i), l.first[2] + r, 0, -1, 1, 0});
            }
            for (int i = 0; i < l.routings; ++i) {
                if (l.interleaved) {
                    expected.push_back(dests[i]);
                    expected.push_back(amounts[i]);
                }
            }
            if (!l.interleaved) {
                expected.insert(expected.end(), dests.begin(), dests.end());
                expected.insert(expected.end(), amounts.begin(), amounts.end());
            }
            // Sources start active, with value 1; knobs and master knobs range from -1 to 1 and
            // start at 0.
            expected.push_back({"modulator" + s + "_active", l.first[3] + k, 1, 0, 1, 0});
            expected.push_back({"modulator" + s + "_knob", l.first[4] + k, 0, -1, 1, 0});
            expected.push_back({"modulator" + s + "_master_knob", l.first[5] + k, 0, -1, 1, 0});
            // Only the two output families carry flags (0x15); the value output stays within 0 to
            // 1, while the combined output is open-ended.
            expected.push_back({"midi_source_" + s + "_value_output", l.first[6] + k, 0, 0, 1, 0x15});
            expected.push_back({"combined_amount_" + s + "_output", l.first[7] + k, 0, -1.7e38f, 1.7e38f, 0x15});
        }
        std::vector<Entry> actual;
        for (ParameterEntry* e = rig.matrix->parameters->first; e; e = e->next) {
            auto* p = dynamic_cast<DirectParameter*>(e->parameter);
            ASSERT_NE(p, nullptr);
            actual.push_back({p->name, p->index, p->value, p->min, p->max, e->flags});
        }
        EXPECT_EQ(static_cast<int>(actual.size()), l.count);
        // Comparing whole entries catches a wrong order as well as a wrong id, range, default or
        // flag.
        EXPECT_EQ(actual, expected);
    }
}

TEST(KnobMatrices, ChunksPushTheTouchedDestinationsAndReportEveryOutput)
{
    // Destinations 1 to 3 get scales 2, 1 and 4; source 1 follows controller 74 into destinations
    // 1 (amount 0.5) and 2 (amount -1), and source 2 follows pressure into destination 2 (amount
    // 0.25) with knob 0.2.
    MatrixRig rig(create_generic_param_modulation_matrix_4_4);
    CModule* t1 = rig.target("t1");
    CModule* t2 = rig.target("t2");
    CModule* t3 = rig.target("t3"); // no routing reaches it
    ASSERT_TRUE(rig.attach(t1, 2.0));
    ASSERT_TRUE(rig.attach(t2, 1.0));
    ASSERT_TRUE(rig.attach(t3, 4.0));
    rig.set(selector(1), static_cast<float>(cc(74)));
    rig.set(destination(1, 1), 1);
    rig.set(amount(1, 1), 0.5f);
    rig.set(destination(1, 2), 2);
    rig.set(amount(1, 2), -1.0f);
    rig.set(selector(2), 1); // channel pressure
    rig.set(destination(2, 1), 2);
    rig.set(amount(2, 1), 0.25f);
    rig.set(knob(2), 0.2f);

    // Two changes of the controller on any channel: the later counts; one at the chunk's end waits.
    rig.controller(3, 74, 127, 3);
    // The channel-9 value 64 at time 10 replaces the channel-3 127; the event at time 64 lies past
    // the 64-sample chunk, and chunk() then clears the events, so it is never applied.
    rig.controller(10, 74, 64, 9);
    rig.controller(64, 74, 0);
    rig.chunk(64);
    // 64 × 0.007874016 ≈ 0.504 is source 1's value, which both of its outputs then report.
    const float m = 64.0f * 0.007874016f;
    const float s2 = clamp1(0.25f * 0.2f) * 1.0f;
    // Destination 2 sums both sources: -0.504 + clamp(0.25 × 0.2) = -0.504 + 0.05 ≈ -0.454, with
    // source 2 contributing through its knob though no pressure has arrived.
    const float d2 = 0.0f + clamp1(-1.0f * m) * 1.0f + s2;
    // Only t1 and t2 are pushed, each with cause 0; t3 has no routing and is left alone.
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 0.0f + clamp1(0.5f * m) * 2.0f}, {"t2", 5, 0, d2}}));
    // Reports come source by source, value output then combined output, for all four sources
    // whether touched or not, which makes eight.
    EXPECT_EQ(rig.host.reports, (Reports{{54, m}, {59, m}, {55, 0}, {60, 0}, {56, 0}, {61, 0}, {57, 0}, {62, 0}}));

    // Without events the stored values keep every source with a term touching its destinations.
    rig.chunk(64);
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 0.0f + clamp1(0.5f * m) * 2.0f}, {"t2", 5, 0, d2}}));

    // Channel pressure takes the first data byte; the combined output leaves the knob out.
    rig.events().add(5, 0xD2, 127, 5);
    rig.chunk(64);
    // Knob, MIDI value and master knob add before the amount multiplies them: 0.25 × (0.2 + 1 + 0)
    // = 0.3.
    const float s2Full = clamp1(0.25f * ((0.2f + 1.0f) + 0.0f)) * 1.0f;
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 0.0f + clamp1(0.5f * m) * 2.0f},
                                            {"t2", 5, 0, 0.0f + clamp1(-1.0f * m) + s2Full}}));
    EXPECT_EQ(rig.get(valueOutput(2)), 1.0f);
    // The combined output is master 0 plus MIDI value 1, without the 0.2 knob.
    EXPECT_EQ(rig.get(combinedOutput(2)), 1.0f);

    // Falling to 0 by an event still touches; afterwards a zero term touches nothing.
    rig.controller(0, 74, 0);
    rig.chunk(64);
    // t1 is pushed with 0 because an event moved source 1, even though its term is now zero; t2
    // keeps only source 2's 0.3.
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 0.0f}, {"t2", 5, 0, 0.0f + s2Full}}));
    rig.chunk(64);
    // Without a new event, t1 leaves the push list, while t2 is still pushed because source 2's
    // term stays at 0.3.
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t2", 5, 0, 0.0f + s2Full}}));
    EXPECT_EQ(rig.get(valueOutput(1)), 0.0f);

    // A change recomputes every destination, also the one no routing reaches.
    pushLog().clear();
    // A parameter change pushes at once, without a chunk: t1 gets clamp(0.5 × 0.5) × 2 = 0.5, t2
    // gets -0.5 + 0.3 = -0.2, and t3 its base 0.
    rig.set(knob(1), 0.5f);
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 0.0f + clamp1(0.5f * 0.5f) * 2.0f},
                                            {"t2", 5, 0, 0.0f + clamp1(-1.0f * 0.5f) * 1.0f + s2Full},
                                            {"t3", 5, 0, 0.0f}}));
}

TEST(KnobMatrices, WithEverySelectorOffOnlyChangesPushAndBlocksZeroTheValueOutputs)
{
    // All selectors stay at their default 0; t1 (scale 1) and t2 (scale -2) are destinations 1 and
    // 2, and source 3's routing 2 aims at t2.
    MatrixRig rig(create_generic_param_modulation_matrix_4_4);
    CModule* t1 = rig.target("t1");
    CModule* t2 = rig.target("t2");
    rig.attach(t1, 1.0);
    rig.attach(t2, -2.0);
    rig.set(destination(3, 2), 2);

    // Each row: a change, then the values of both destinations it pushes.
    struct Change {
        int id;
        float value;
        float d1, d2;
    };
    // Rows apply in order and build on each other: after master 0.25, t2 gets 0.5 × (0.5 + 0 +
    // 0.25) = 0.375, times -2 = -0.75; moving the routing to destination 1 then pushes 0.375 to t1
    // and 0 to t2.
    const Change changes[] = {
        {knob(3), 0.5f, 0, 0},                       // amount still 0
        {amount(3, 2), 0.5f, 0, clamp1(0.5f * 0.5f) * -2.0f},
        {masterKnob(3), 0.25f, 0, clamp1(0.5f * (0.5f + 0.0f + 0.25f)) * -2.0f},
        {destination(3, 2), 1, clamp1(0.5f * 0.75f) * 1.0f, 0},
        {activity(3), 0, 0, 0},
        {activity(3), 1, clamp1(0.5f * 0.75f) * 1.0f, 0},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.id);
        pushLog().clear();
        rig.set(c.id, c.value);
        // Every change pushes both destinations, even when their values stay the same.
        EXPECT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 0.0f + c.d1}, {"t2", 5, 0, 0.0f + c.d2}}));
    }

    // valueOutputs[1] is source 2's value output; it is given a leftover value that the chunk must
    // clear.
    object(rig.matrix).valueOutputs[1].value = 0.5f; // as a source left it
    // No selector follows controller 1, so this event moves no source.
    rig.controller(0, 1, 100);
    rig.chunk(128);
    EXPECT_TRUE(pushLog().empty());
    // With no source following MIDI, the chunk pushes nothing and reports only the four value
    // outputs, each at 0, leaving out the combined outputs.
    EXPECT_EQ(rig.host.reports, (Reports{{54, 0}, {55, 0}, {56, 0}, {57, 0}}));
    // Source 2's value output is left flagged as changed after the chunk.
    EXPECT_TRUE(object(rig.matrix).valueOutputs[1].changed);
    EXPECT_EQ(object(rig.matrix).midiValues[0], 0.0f);
}

TEST(KnobMatrices, ParameterChangesResetSourcesOrRecomputeByIdRange)
{
    // Source 2 follows controller 7 and, at value 127, drives t1 to 1 through amount 1 before the
    // cases run.
    MatrixRig rig(create_generic_param_modulation_matrix_4_4);
    rig.attach(rig.target("t1"));
    rig.set(selector(2), cc(7));
    rig.set(destination(2, 1), 1);
    rig.set(amount(2, 1), 1);
    rig.controller(0, 7, 127);
    rig.chunk(16);
    ASSERT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 1.0f}}));

    // Called the way the record calls it; ids in the gaps between families count with their range.
    struct Case {
        int id;
        bool recomputes;
    };
    // Ids 5 to 52 recompute, from destinations to master knobs, including gaps 21 and 38; id 4,
    // gaps 53 and 58, outputs 54 to 62, and 63 and -1 do nothing.
    const Case cases[] = {
        {4, false},  {5, true},   {20, true},  {21, true},  {22, true},  {38, true},  {39, true}, {44, true},
        {52, true},  {53, false}, {54, false}, {58, false}, {59, false}, {62, false}, {63, false}, {-1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        pushLog().clear();
        // Calls parameterChanged directly with kChangeMessage, without going through a value
        // message.
        rig.matrix->parameterChanged(rig.matrix, c.id, kChangeMessage);
        EXPECT_EQ(pushLog().size(), c.recomputes ? 1u : 0u);
        // Value output 2 staying at 1 shows that no case reset source 2.
        EXPECT_EQ(rig.get(valueOutput(2)), 1.0f);
    }

    // Another selector leaves this source alone; its own selector returns it to 0 at once.
    rig.set(selector(1), cc(8));
    EXPECT_EQ(rig.get(valueOutput(2)), 1.0f);
    pushLog().clear();
    // Changing source 2's own selector zeroes its stored MIDI value and its output, and pushes t1
    // at once with the term 1 × (0 + 0 + 0) = 0.
    rig.set(selector(2), cc(9));
    EXPECT_EQ(object(rig.matrix).midiValues[1], 0.0f);
    EXPECT_EQ(rig.get(valueOutput(2)), 0.0f);
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"t1", 5, 0, 0.0f}}));
}

TEST(KnobMatrices, TermsClampBeforeScalingAndInactiveSourcesOnlyFollow)
{
    struct Case {
        const char* what;
        float amount1, knob, master, amount2;
        bool secondRoutingToo;
        bool active;
        float expected; // for a CC value of 127 and a scale of 3
    };
    // For "two routings", routing 3 gives 1 × (1 + 1 + 1) = 3, clamped to 1, and routing 1 gives
    // 0.5 × 3 = 1.5, clamped to 1; scaled by 3 each, they sum to 6 where a single clamp after
    // summing would give 3.
    const Case cases[] = {
        {"three ones clamp to one", 1, 1, 1, 0, false, true, 3.0f},
        {"negative clamps to minus one", -1, 1, 1, 0, false, true, -3.0f},
        {"two routings add after clamping", 1, 1, 1, 0.5f, true, true, 3.0f + 1.0f * 3.0f},
        {"inside the range", 0.25f, -0.5f, 0, 0, false, true, 0.25f * ((-0.5f + 1.0f) + 0.0f) * 3.0f},
        {"inactive", 1, 1, 1, 0, false, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh matrix: one destination at scale 3, with source 4
        // following controller 11 and its routing 3 aimed there.
        MatrixRig rig(create_generic_param_modulation_matrix_4_4);
        CModule* t = rig.target("t");
        rig.attach(t, 3.0);
        rig.set(selector(4), cc(11));
        rig.set(destination(4, 3), 1);
        rig.set(amount(4, 3), c.amount1);
        if (c.secondRoutingToo) {
            rig.set(destination(4, 1), 1);
            rig.set(amount(4, 1), c.amount2);
        }
        rig.set(knob(4), c.knob);
        rig.set(masterKnob(4), c.master);
        rig.set(activity(4), c.active ? 1.0f : 0.0f);
        rig.controller(7, 11, 127);
        rig.chunk(32);
        // An inactive source pushes nothing, so the target keeps its initial 0.
        EXPECT_FLOAT_EQ(rig.valueOf(t), c.expected);
        EXPECT_EQ(pushLog().size(), c.active ? 1u : 0u);
        // Followed whether active or not; the combined output is master knob plus MIDI value.
        EXPECT_EQ(rig.get(valueOutput(4)), 1.0f);
        EXPECT_EQ(rig.get(combinedOutput(4)), c.master + 1.0f);
        // The matrix's stored value for destination 1 matches what the target was last given, 0 in
        // the inactive case.
        EXPECT_EQ(object(rig.matrix).destinationValue(1), rig.valueOf(t));
    }
}

TEST(KnobMatrices, FollowMidiWithoutDestinationsAndKnobsActWithoutInput)
{
    {
        MatrixRig rig(create_generic_param_modulation_matrix_1_1);
        // In the 1 × 1, id 0 is the selector, 2 the destination, 4 the amount, 8 the knob, 12 the
        // value output and 14 the combined output.
        rig.set(0, cc(1));
        rig.set(2, 1);
        rig.set(4, 1);
        rig.controller(0, 1, 127);
        rig.chunk(8);
        // No destination is attached, yet controller 127 sets both outputs to 1.
        EXPECT_EQ(rig.host.reports, (Reports{{12, 1.0f}, {14, 1.0f}}));
    }
    {
        MatrixRig rig(create_generic_param_modulation_matrix_1_1, "44100 1024 2 mm", /*connected*/ false);
        CModule* t = rig.target("t");
        rig.attach(t, 1.0);
        rig.set(0, cc(1));
        rig.set(2, 1);
        rig.set(4, 0.5f);
        rig.set(8, 0.5f); // knob
        rig.chunk(8);
        // With input 1 unwired, the knob alone drives the term, 0.5 × (0.5 + 0 + 0) = 0.25, and
        // the value output stays 0.
        EXPECT_EQ(pushLog(), (std::vector<Push>{{"t", 5, 0, 0.25f}}));
        EXPECT_EQ(rig.get(12), 0.0f);
    }
}

TEST(KnobMatrices, DestinationsAttachByKindInOrderOfAttachment)
{
    MatrixRig rig(create_generic_param_modulation_matrix_4_4);
    CModule* a = rig.target("a");
    CModule* b = rig.target("b");
    struct Case {
        int kind;
        bool null;
        bool attached;
        float scale;
    };
    // Multi and Mixed calls pass no scale and are recorded at 1.0; a null Poly, Multi or Mixed
    // target is refused and leaves the count unchanged.
    const Case cases[] = {
        {kServiceModulationSingle, false, true, 0.5f}, {kServiceModulationPoly, false, true, 2.0f},
        {kServiceModulationMulti, false, true, 1.0f},  {kServiceModulationMixed, false, true, 1.0f},
        {kServiceModulationPoly, true, false, 0.0f},   {kServiceModulationMulti, true, false, 0.0f},
        {kServiceModulationMixed, true, false, 0.0f},
    };
    const ModulationDestinations& attached = object(rig.matrix).attached();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const int before = attached.count();
        int answer = 0;
        switch (c.kind) {
        case kServiceModulationSingle:
            answer = rig.matrix->attachService(rig.matrix, c.kind, a, 5, static_cast<double>(c.scale));
            break;
        case kServiceModulationPoly:
            answer = rig.matrix->attachService(rig.matrix, c.kind,
                                               c.null ? nullptr : new PolyModulationTarget{{a, b}, 5},
                                               static_cast<double>(c.scale));
            break;
        case kServiceModulationMulti:
            answer = rig.matrix->attachService(
                rig.matrix, c.kind, c.null ? nullptr : new MultiModulationTarget{{b}, {5}, {-1.0f}});
            break;
        default:
            answer = rig.matrix->attachService(
                rig.matrix, c.kind, c.null ? nullptr : new MixedModulationTarget{{{{a}, 5, 4.0f}}});
            break;
        }
        EXPECT_EQ(answer, c.attached ? 1 : 0);
        ASSERT_EQ(attached.count(), before + (c.attached ? 1 : 0));
        if (c.attached) {
            // scale(count()) reads the newest destination, so scale positions count from 1.
            EXPECT_EQ(attached.scale(attached.count()), c.scale);
        }
    }
    EXPECT_EQ(rig.matrix->attachService(rig.matrix, kServiceModuleList, nullptr), 0);
    // The four attached destinations are, in order, single, poly, multi and mixed; the module-list
    // kind is refused.
    EXPECT_EQ(attached.count(), 4);

    // The kinds a matrix names when asked: 23 is not among them, though it attaches.
    for (int kind : {0, 7, 19, 20, 21, 22, 23, 24})
        EXPECT_EQ(rig.matrix->acceptsService(rig.matrix, kind), kind >= 20 && kind <= 22 ? 1 : 0) << kind;

    // Destination k is the k-th attached; a number beyond them reaches nothing.
    rig.set(destination(1, 1), 4);
    rig.set(destination(1, 2), 8);
    rig.set(amount(1, 2), 1);
    pushLog().clear();
    rig.set(amount(1, 1), 0.5f);
    rig.set(knob(1), 1);
    // amount 0.5 × knob 1 = 0.5, times the entry's 4.0, gives 2 at a, while routing 2's term of 1
    // reaches no destination.
    EXPECT_EQ(pushLog().back(), (Push{"a", 5, 0, 0.5f * 4.0f}));
    pushLog().clear();
    rig.set(selector(1), cc(3));
    rig.chunk(4);
    // With no event, source 1's stored value is 0, and its term 0.5 × (1 + 0 + 0) still pushes
    // only destination 4.
    EXPECT_EQ(pushLog(), (std::vector<Push>{{"a", 5, 0, 0.0f + 0.5f * 4.0f}}));
}

TEST(KnobMatrices, ConstructionLinesNeedADestinationCountOfAtLeastOne)
{
    struct Case {
        const char* line;
        bool made;
        float destinationMax;
        const char* diagnostic;
    };
    // The destination maximum is the count minus 1, with no rounding (2.5 gives 1.5 and 1 gives
    // 0); counts below 1, a missing value and a sample rate of 0 are refused.
    const Case cases[] = {
        {"44100 1024 9 mm", true, 8, ""},
        {"48000 1024 2.5 mm", true, 1.5f, ""},
        {"44100 1024 1 mm", true, 0, ""},
        {"44100 1024 0 mm", false, 0,
         "can't create module generic_param_modulation_matrix_4_4 from \"44100 1024 0 mm\": the destination count "
         "must be at least 1\n"},
        {"44100 1024 -3 mm", false, 0,
         "can't create module generic_param_modulation_matrix_4_4 from \"44100 1024 -3 mm\": the destination count "
         "must be at least 1\n"},
        {"44100 1024", false, 0,
         "can't create module generic_param_modulation_matrix_4_4 from \"44100 1024\": a construction value is "
         "missing\n"},
        {"0 1024 9 mm", false, 0,
         "can't create module generic_param_modulation_matrix_4_4 from \"0 1024 9 mm\": the sample rate must be a "
         "positive integer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        clearEngineDiagnostic();
        CModule* record = create_generic_param_modulation_matrix_4_4(c.line);
        EXPECT_EQ(record != nullptr, c.made);
        EXPECT_STREQ(engineDiagnostic(), c.diagnostic);
        if (!record)
            continue;
        EXPECT_EQ(object(record).destinations[0].max, c.destinationMax);
        // A routing stays within the destinations; with one, every routing stays unassigned.
        ParameterMessage m;
        m.kind = kMessageValue;
        m.parameterId = destination(1, 1);
        m.value.f = 50.0f;
        deliverModuleMessage(record, &m);
        EXPECT_EQ(object(record).destinations[0].getPosition(), static_cast<int>(c.destinationMax));
        // No rig owns this record, so it is freed here.
        freeModuleTree(record);
    }
}

TEST(KnobMatrices, TheFixedMatrixKeepsItsOwnIdsForTheSameMechanism)
{
    // modulator1_active is id 40 in the fixed matrix and id 39 in the generic 4 × 4, whose id 40 is
    // source 2's switch.
    struct Case {
        MatrixFactory factory;
        int selector1, destination1, amount1, knob1, active40Source;
    };
    const Case cases[] = {
        {create_param_modulation_matrix, 0, 4, 20, 44, 1},
        {create_generic_param_modulation_matrix_4_4, 0, 5, 22, 44, 2},
    };
    for (const Case& c : cases) {
        MatrixRig rig(c.factory);
        SCOPED_TRACE(rig.matrix->typeName);
        CModule* t = rig.target("t");
        rig.attach(t);
        rig.set(c.destination1, 1);
        rig.set(c.amount1, 1);
        rig.set(c.knob1, 0.5f);
        // 1 × (0.5 + 0 + 0) × scale 1 = 0.5.
        ASSERT_EQ(rig.valueOf(t), 0.5f);
        pushLog().clear();
        rig.set(40, 0);
        // A change pushes every destination, so the count is 1 for both types; only the value
        // shows which source id 40 switched off.
        ASSERT_EQ(pushLog().size(), 1u);
        EXPECT_EQ(rig.valueOf(t), c.active40Source == 1 ? 0.0f : 0.5f);
    }
}

TEST(KnobMatrices, ChunksAndChangesAllocateNothing)
{
    for (MatrixFactory factory : {create_generic_param_modulation_matrix_8_4, create_param_modulation_matrix}) {
        MatrixRig rig(factory);
        std::vector<CModule*> targets;
        for (const char* name : {"a", "b", "c"}) {
            // Three single destinations with 64-sample ramps plus one poly destination over all
            // three give four in all.
            targets.push_back(rig.target(name, 64));
            rig.attach(targets.back(), 1.0);
        }
        rig.matrix->attachService(rig.matrix, kServiceModulationPoly, new PolyModulationTarget{targets, 5}, 1.0);
        for (int id : {0, 1, 2})
            rig.set(id, static_cast<float>(cc(id + 20)));
        test::RealtimeWatch watch;
        for (int block = 0; block < 8; ++block) {
            for (int k = 0; k < 3; ++k)
                rig.controller(static_cast<uint32_t>(k * 10), 20 + k, block * 15);
            rig.events().add(3, 0x90, 60, 100); // not a source
            rig.chunk(64);
            // Between chunks, ids 0 to 39 cycle through 0 to 3, so selectors and routings keep
            // changing while the watch counts.
            for (int id = 0; id < 40; ++id)
                rig.set(id, static_cast<float>(block % 4));
        }
        EXPECT_EQ(watch.counts().allocations, 0);
        // Locks are counted along with allocations across every chunk and change.
        EXPECT_EQ(watch.counts().locks, 0);
    }
}

} // namespace
} // namespace qel
