/*
 * Checks the waveguide resonator module through its C interface. It covers the factory that turns
 * a creation line into open tubes, the block routine that reads a note from input 1, and the
 * tone-hole crossfade that moves chimney junctions between open and closed. It also covers name
 * linking of per-note configurations, the decay parameter and saved state, and the absence of
 * allocations and locks on the audio path. Most tests build a module with ModuleRig and reach its
 * t_resonator record through resonator_data. The note tests swap in the network from
 * buildHoleNetwork and then drive select_note_config and note_config_crossfade_tick, either
 * directly or through rig.run.
 */
#include "modules/wave_guide/resonator.h"

#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qel;
using qel::test::ModuleRig;
using qel::test::RecordingWriter;

// Three different radii, so the crossfade checks can show that holes of different areas still
// finish on the same step.
constexpr float kHoleRadii[3] = {0.0034f, 0.003f, 0.0027f};

// Left and right radius are set equal, so every tube built here is uniform along its length.
void setCylinder(t_cylinder& c, const std::string& name, float radius, float length)
{
    c.name = name;
    c.radius_left = c.radius_right = radius;
    c.length = length;
}

// A bore of four tube sections with three tone holes between them, laid in a resonator's record
// the way an instrument replaces the default network, with a flute's crossfade (4 samples per
// step, 1/128 of each hole per step). Note 60 closes holes 1-3, 61 holes 1-2, 62 hole 1, 63 none,
// 64 holes 2 and 1 (the set of 61).
void buildHoleNetwork(t_resonator* r)
{
    // Runs before the resizes below, which then hold only the seven cylinders, three nodes and one
    // port of each kind built here.
    free_resonator_elements(r);
    // All seven cylinders are sized before any is created, because create_cylinder, create_chimney
    // and later links keep addresses into this vector, and growth would move the elements they
    // point at.
    r->cylinders.resize(7);
    r->nodes.resize(3);
    r->terminations.resize(1);
    r->inputs.resize(1);
    r->outputs.resize(1);
    const float lengths[4] = {0.25f, 0.02f, 0.03f, 0.07f};
    for (int i = 0; i < 4; ++i) {
        setCylinder(r->cylinders[static_cast<size_t>(i)], "tube_" + std::to_string(i + 1), 0.008176f, lengths[i]);
        ASSERT_TRUE(create_cylinder(r, &r->cylinders[static_cast<size_t>(i)]));
    }
    for (int i = 0; i < 3; ++i) {
        t_cylinder& hole = r->cylinders[static_cast<size_t>(4 + i)];
        setCylinder(hole, "chimney_" + std::to_string(i + 1), kHoleRadii[i], 0.008f);
        ASSERT_TRUE(create_chimney(r, &hole));
    }
    // Node k sits between tube_k+1 and tube_k+2, with chimney_k+1 as its side branch. For i = 2
    // the branches are tube_1 (orientation 0), chimney_1 and tube_2 (orientation 1), which matches
    // the counts 1 and 2 set below.
    for (int i = 2; i <= 4; ++i) {
        t_node& node = r->nodes[static_cast<size_t>(i - 2)];
        node.branches.resize(3);
        node.branches[0].name = "tube_" + std::to_string(i - 1);
        node.branches[0].orientation = 0;
        node.branches[1].name = "chimney_" + std::to_string(i - 1);
        node.branches[1].orientation = 1;
        node.branches[2].name = "tube_" + std::to_string(i);
        node.branches[2].orientation = 1;
        node.count_orientation0 = 1;
        node.count_orientation1 = 2;
        ASSERT_TRUE(create_node(r, &node));
        // Three branches with a chimney among them must be classified as a chimney junction.
        ASSERT_EQ(node.type, kChimneyJunction);
    }
    // Sound leaves at the right end of tube_4, while input and output both sit at the left end of
    // tube_1.
    r->terminations[0].name = "tube_4";
    r->terminations[0].end = kRightEnd;
    ASSERT_TRUE(init_open_end(&r->terminations[0], r));
    r->inputs[0].name = "tube_1";
    r->inputs[0].end = kLeftEnd;
    ASSERT_TRUE(init_input(&r->inputs[0], r));
    r->outputs[0].name = "tube_1";
    r->outputs[0].end = kLeftEnd;
    r->outputs[0].step = output_step;
    ASSERT_TRUE(init_output(&r->outputs[0], r));

    // configs is indexed by note minus one, so configs[59] is note 60. configs[62], which is note
    // 63, keeps an empty list and closes no hole.
    ASSERT_TRUE(create_note_configs(r));
    r->configs[59].names = {"chimney_1", "chimney_2", "chimney_3"};
    r->configs[60].names = {"chimney_1", "chimney_2"};
    r->configs[61].names = {"chimney_1"};
    // Note 64 lists the holes of note 61 in reverse order; the switching test uses this to show
    // that order alone is not a change.
    r->configs[63].names = {"chimney_2", "chimney_1"};
    // Resolves each listed chimney name to its node pointer. The linking test expects failure on a
    // tube name or on a list of 129 names.
    ASSERT_TRUE(link_note_config_nodes(r));
    // The crossfade takes one step every 4 samples and moves 1/128 of the travel per step. A full
    // move is therefore 128 steps, the last at sample 4 * 127 = 508.
    r->crossfade_samples_per_step = 4;
    r->crossfade_increment = 1.0f / 128.0f;
}

// 0 for a hole at its open end, 1 at its closed end, in between while it moves.
double closedFraction(const t_node& node)
{
    // Computed in double so the ratio can be compared with k/128 to within 1e-5.
    return static_cast<double>(node.area_closed) / node.area_total;
}

bool settledOpen(const t_node& node)
{
    // Uses exact equality: a finished hole must sit exactly at its open end, with full open area,
    // fraction 1, and b and a back at b0 and a0, not merely near them.
    return node.area_open == node.area_total && node.area_closed == 0.0f && node.fraction_open == 1.0f &&
           node.fraction_closed == 0.0f && node.b == node.b0 && node.a == node.a0;
}

bool settledClosed(const t_node& node)
{
    // The closed end is checked exactly too: no open area, fraction 0, and radiation coefficients
    // and open weight all zero.
    return node.area_open == 0.0f && node.area_closed == node.area_total && node.fraction_open == 0.0f &&
           node.fraction_closed == 1.0f && node.b == 0.0f && node.a == 0.0f && node.w_open == 0.0f;
}

// Ticks until the crossfade ends (at most `limit` samples); the samples at which holes moved.
std::vector<int> tickToTheEnd(t_resonator* r, int limit = 2000)
{
    std::vector<int> steps;
    // Stops as soon as crossfade drops to zero, so a switch that starts nothing returns an empty
    // list; limit only bounds a crossfade that never ends.
    for (int s = 0; s < limit && r->crossfade; ++s) {
        std::vector<float> before;
        for (const t_node& node : r->nodes)
            before.push_back(node.area_open);
        note_config_crossfade_tick(r);
        // A sample is recorded once, however many nodes moved in it.
        for (size_t k = 0; k < r->nodes.size(); ++k) {
            if (r->nodes[k].area_open != before[k]) {
                steps.push_back(s);
                break;
            }
        }
    }
    return steps;
}

// The cases trace 60 + 12 * pitch: 1/12 gives 61, 1.0 gives 72, and -1/24 gives 59.5, which lands
// on 60. Results beyond the range clamp to 0 and 128, as -5 and 6 show, and NaN gives 0.
TEST(ResonatorNotes, PitchSelectsTheNoteIndexClampedToTheConfigurations)
{
    const struct {
        float pitch;
        int32_t index;
    } cases[] = {
        {0.0f, 60},       {1.0f / 12.0f, 61}, {-5.0f, 0},     {1.0f, 72},      {-1.0f / 24.0f, 60},
        {-1.0f / 12.0f, 59}, {-59.0f / 12.0f, 1}, {-6.0f, 0},     {68.0f / 12.0f, 128}, {6.0f, 128},
        {1e30f, 128},     {-1e30f, 0},      {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resonator_note_index(c.pitch), c.index) << c.pitch;
}

// A creation line reads as sample rate, block size, input count, output count and name. A line
// without the name, a rate of zero or below, or counts such as -1, 65 and 100000000 yields
// nullptr.
TEST(ResonatorModule, FactoryBuildsOneOpenTubePerPortPairOrRefusesTheLine)
{
    const struct {
        const char* line;
        bool made;
        int inputs, outputs;
    } cases[] = {
        {"44100 512 1 1 flute_resonator", true, 1, 1},
        {"44100 512 2 3 r", true, 2, 3},
        {"48000 256 0 2 r", true, 0, 2},
        {"44100 512 1 1", false, 0, 0},
        {"44100 512 1", false, 0, 0},
        {"0 512 1 1 r", false, 0, 0},
        {"-44100 512 1 1 r", false, 0, 0},
        {"44100 512 -1 1 r", false, 0, 0},
        {"44100 512 1 65 r", false, 0, 0},
        {"44100 512 100000000 1 r", false, 0, 0},
    };
    for (const auto& c : cases) {
        CModule* record = create_resonator(c.line);
        ASSERT_EQ(record != nullptr, c.made) << c.line;
        if (!record)
            continue;
        EXPECT_STREQ(record->typeName, "resonator");
        EXPECT_EQ(record->inputCount, c.inputs);
        EXPECT_EQ(record->outputCount, c.outputs);
        const t_resonator* r = resonator_data(record);
        // One tube per port pair: with 2 inputs and 3 outputs there are three tubes, each with its
        // own open end.
        const size_t tubes = static_cast<size_t>(std::max(c.inputs, c.outputs));
        ASSERT_EQ(r->cylinders.size(), tubes);
        ASSERT_EQ(r->terminations.size(), tubes);
        // Expected ring length at 44100 Hz: 0.3 * 0.0029108692 * 44100 is about 38.5, truncated to
        // 38, then doubled plus 2 gives 78 cells.
        const int32_t cells = static_cast<int32_t>(0.3f * 0.0029108692f * r->fs) * 2 + 2;
        for (size_t i = 0; i < tubes; ++i) {
            EXPECT_EQ(r->cylinders[i].name, "init" + std::to_string(i + 1));
            EXPECT_EQ(r->cylinders[i].radius_left, 0.02f);
            EXPECT_EQ(r->cylinders[i].ring->n, cells);
            EXPECT_EQ(r->terminations[i].kind, kOpenEnd);
            EXPECT_EQ(r->terminations[i].name, r->cylinders[i].name);
        }
        ASSERT_EQ(r->inputs.size(), static_cast<size_t>(c.inputs));
        for (const t_input& in : r->inputs)
            EXPECT_EQ(in.kind, kPressureInput);
        ASSERT_EQ(r->outputs.size(), static_cast<size_t>(c.outputs));
        for (const t_output& out : r->outputs)
            EXPECT_EQ(out.step, output_step);
        // A fresh module holds 128 configurations numbered 1 to 128. It starts on configuration 0,
        // with damping 0.8 and a crossfade step size of zero.
        ASSERT_EQ(r->configs.size(), 128u);
        EXPECT_EQ(r->configs[0].index, 1);
        EXPECT_EQ(r->configs[127].index, 128);
        EXPECT_EQ(r->damping_coef, 0.8f);
        EXPECT_EQ(r->current_config, 0);
        EXPECT_EQ(r->crossfade_increment, 0.0f);
        freeModuleTree(record);
    }
}

TEST(ResonatorModule, InputIDrivesTubeIAndOutputJHearsThePressureAtItsEnd)
{
    ModuleRig rig(create_resonator, "44100 512 2 2 r");
    ASSERT_NE(rig.module, nullptr);
    // The second termination belongs to tube 2, the one driven by input 2 and heard by output 2.
    const t_termination& end = resonator_data(rig.module)->terminations[1];
    rig.fillAll(0.0f);
    rig.in(2)[0] = 1.0f;
    rig.run(64);
    // Incoming plus what the radiating end sends back, from 38 samples after the impulse.
    double x1 = 0.0, y1 = 0.0;
    for (int i = 0; i < 64; ++i) {
        const double x = i == 38 ? 1.0 : 0.0;
        // A first-order filter with the end's b and a, fed by the arrival at sample 38. The output
        // is the arriving wave plus this reflection, so sample 38 reads 1 + b.
        const double y = (x + x1) * end.b - y1 * end.a;
        x1 = x;
        y1 = y;
        // Input 1 carries only zeros, so output 1 stays silent throughout.
        EXPECT_NEAR(rig.out(1)[i], 0.0f, 1e-6f) << i;
        EXPECT_NEAR(rig.out(2)[i], x + y, 1e-6f) << i;
    }
    EXPECT_NEAR(rig.out(2)[38], 1.0f + end.b, 1e-6f);
}

TEST(ResonatorModule, BlockTakesItsNoteFromOneSampleOfInputOne)
{
    ModuleRig rig(create_resonator, "44100 512 1 1 r");
    ASSERT_NE(rig.module, nullptr);
    const t_resonator* r = resonator_data(rig.module);
    // Each block holds `other` except at `at`, which holds `pitch`.
    const struct {
        int n;
        int at;
        float pitch;
        float other;
        int32_t current;
    } steps[] = {
        {512, 64, 0.0f, 1.0f, 60},          {512, 64, 1.0f / 12.0f, 0.0f, 61}, {512, 64, -5.0f, 0.0f, 61},
        {64, 63, 1.0f, 0.0f, 72},           {10, 9, 2.0f / 12.0f, 0.0f, 62},   {1, 0, 0.0f, 1.0f, 60},
        {0, 0, 1.0f, 1.0f, 60},             {512, 64, -6.0f, 0.0f, 60},
    };
    // The pitch sits at sample 64 of a 512-sample block and at the last sample of the 64-, 10- and
    // 1-sample blocks. Pitches -5 and -6 give index 0, which leaves the note as it was, and an
    // empty block changes nothing.
    for (const auto& s : steps) {
        rig.fill(1, s.other);
        rig.in(1)[s.at] = s.pitch;
        rig.run(s.n);
        EXPECT_EQ(r->current_config, s.current) << "block of " << s.n << " pitch " << s.pitch;
    }
}

TEST(NoteConfigs, ASwitchStepsAtTheNextSampleThenEveryFourAndEndsAfter128Steps)
{
    // Driven through the resonator's own block, one sample per block: the switch happens at the
    // start of the block and the first step in its first sample.
    for (const bool closing : {true, false}) {
        ModuleRig rig(create_resonator, "44100 512 1 1 r");
        ASSERT_NE(rig.module, nullptr);
        t_resonator* r = resonator_data(rig.module);
        buildHoleNetwork(r);
        // For the opening pass, the test first settles on note 60, so every hole starts closed and
        // note 63 then opens all three.
        if (!closing) {
            select_note_config(r, 60);
            tickToTheEnd(r);
        }
        rig.fill(1, closing ? 0.0f : 3.0f / 12.0f); // note 60 closes every hole, 63 opens them
        std::vector<int> stepSamples;
        std::vector<double> fractions;
        // Steps should land at samples 0, 4, ..., 508, so crossfade still reads 1 after sample 507
        // and 0 after sample 508, the 128th step.
        for (int s = 0; s < 600; ++s) {
            const float before = r->nodes[0].area_open;
            rig.run(1);
            if (r->nodes[0].area_open != before) {
                stepSamples.push_back(s);
                // Only node 0, the widest hole, is tracked. After step k its closed fraction
                // should be (k + 1)/128 when closing and one minus that when opening.
                fractions.push_back(closedFraction(r->nodes[0]));
            }
            if (s == 507 || s == 508) {
                EXPECT_EQ(r->crossfade, s == 507 ? 1 : 0) << "closing " << closing << " sample " << s;
            }
            // Weights and radiation follow the areas at every moment.
            for (const t_node& node : r->nodes) {
                EXPECT_EQ(node.w_open, node.scattering * node.area_open);
                EXPECT_EQ(node.w_closed, node.scattering * node.area_closed);
                EXPECT_EQ(node.b, node.fraction_open * node.b0);
                EXPECT_EQ(node.a, node.fraction_open * node.a0);
            }
        }
        // Pitch 0 selects note 60 and pitch 3/12 selects note 63.
        EXPECT_EQ(r->current_config, closing ? 60 : 63);
        ASSERT_EQ(stepSamples.size(), 128u) << "closing " << closing;
        for (size_t k = 0; k < stepSamples.size(); ++k) {
            EXPECT_EQ(stepSamples[k], static_cast<int>(4 * k)) << k;
            const double expected = static_cast<double>(k + 1) / 128.0;
            EXPECT_NEAR(fractions[k], closing ? expected : 1.0 - expected, 1e-5) << k;
        }
        // Every hole, whatever its area, lands on its end at the same last step.
        for (const t_node& node : r->nodes)
            EXPECT_TRUE(closing ? settledClosed(node) : settledOpen(node)) << node.name;
    }
}

TEST(NoteConfigs, SwitchesMoveOnlyTheHolesThatChangeFromWhereTheyAre)
{
    // Each case: settle on `start`, switch to `first`, tick `ticks` samples, switch to `second`,
    // and run to the end. Expected: the number of samples until the crossfade ends (counted from
    // the second switch; -1 when it never starts) and which holes end closed.
    const struct {
        const char* what;
        int32_t start, first;
        int ticks;
        int32_t second;
        int samplesToEnd;
        bool closed[3];
    } cases[] = {
        {"the same holes in another order", 61, 64, 0, 64, -1, {true, true, false}},
        {"the same note again", 63, 60, 10, 60, 4 * 124 + 3, {true, true, true}},
        {"half-way back to open", 63, 60, 4 * 63 + 1, 63, 4 * 63 + 1, {false, false, false}},
        {"half-opened holes go on opening", 60, 62, 4 * 63 + 1, 63, 4 * 127 + 1, {false, false, false}},
        {"a quarter-closed hole turns back", 63, 60, 4 * 31 + 1, 61, 4 * 95 + 1, {true, true, false}},
        {"out of range is ignored", 61, 0, 0, 129, -1, {true, true, false}},
    };
    // In the half-way case, 253 ticks after switching from 63 to 60 give steps at 0, 4, ..., 252,
    // which is 64 of 128. Switching back to 63 reverses those 64 steps, the first at once, and
    // ends after 253 samples. Re-selecting note 60 after 10 ticks keeps the cadence: the next step
    // stays at tick 12, and the 125 remaining steps end 499 samples later.
    for (const auto& c : cases) {
        t_resonator r;
        buildHoleNetwork(&r);
        select_note_config(&r, c.start);
        tickToTheEnd(&r);
        select_note_config(&r, c.first);
        for (int s = 0; s < c.ticks; ++s)
            note_config_crossfade_tick(&r);
        // In the quarter case, 32 steps have partly closed every hole. Note 61 keeps holes 1 and 2
        // closing for 96 more steps, 381 samples, while hole 3 reverses its 32. In the half-opened
        // case holes 2 and 3 continue from step 64 while hole 1 travels all 128, which takes 509
        // samples.
        select_note_config(&r, c.second);
        // The same hole set in another order starts no crossfade, and an out-of-range note is
        // ignored, so running is false in those cases.
        const bool running = r.crossfade != 0;
        int samples = 0;
        while (r.crossfade && samples < 2000) {
            note_config_crossfade_tick(&r);
            ++samples;
        }
        EXPECT_EQ(running ? samples : -1, c.samplesToEnd) << c.what;
        // The current note follows the last in-range request even when the hole set did not
        // change, so 61 then 64 ends on 64.
        const int32_t expectedCurrent = c.second >= 1 && c.second <= 128 ? c.second
                                        : c.first >= 1 && c.first <= 128 ? c.first
                                                                         : c.start;
        EXPECT_EQ(r.current_config, expectedCurrent) << c.what;
        for (int k = 0; k < 3; ++k) {
            const t_node& node = r.nodes[static_cast<size_t>(k)];
            EXPECT_TRUE(c.closed[k] ? settledClosed(node) : settledOpen(node)) << c.what << " hole " << k + 1;
        }
    }
}

TEST(NoteConfigs, LinkingResolvesPipesAndHolesOrFailsOnUnknownNames)
{
    // Pipes, as an organ lists them: one name per note, cylinder and termination alike.
    t_resonator pipes;
    pipes.cylinders.resize(2);
    pipes.terminations.resize(1);
    setCylinder(pipes.cylinders[0], "tube_36", 0.02f, 1.0f);
    setCylinder(pipes.cylinders[1], "tube_37", 0.02f, 0.5f);
    ASSERT_TRUE(create_cylinder(&pipes, &pipes.cylinders[0]));
    ASSERT_TRUE(create_cylinder(&pipes, &pipes.cylinders[1]));
    pipes.terminations[0].name = "tube_37";
    ASSERT_TRUE(init_open_end(&pipes.terminations[0], &pipes));
    ASSERT_TRUE(create_note_configs(&pipes));
    // One name links a cylinder, plus its termination if one has that name. tube_36 has none, so
    // the termination stays null, and the ring fields are copied from the cylinder's ring.
    pipes.configs[0].names = {"tube_36"};
    // With several names, the first becomes the config's name and its link.
    pipes.configs[1].names = {"tube_37", "tube_36"};
    // An entry with a name but no names list keeps that name and gets no cylinder.
    pipes.configs[2].name = "kept";
    ASSERT_TRUE(link_note_configs(&pipes));
    const t_chained_list_float* ring36 = pipes.cylinders[0].ring.get();
    const t_chained_list_float* ring37 = pipes.cylinders[1].ring.get();
    EXPECT_EQ(pipes.configs[0].cylinder, &pipes.cylinders[0]);
    EXPECT_EQ(pipes.configs[0].termination, nullptr);
    EXPECT_EQ(pipes.configs[0].cell_count, ring36->n);
    EXPECT_EQ(pipes.configs[0].first, ring36->first);
    EXPECT_EQ(pipes.configs[0].last, ring36->last);
    EXPECT_EQ(pipes.configs[0].before_middle, ring36->before_middle);
    EXPECT_EQ(pipes.configs[1].name, "tube_37");
    EXPECT_EQ(pipes.configs[1].cylinder, &pipes.cylinders[1]);
    EXPECT_EQ(pipes.configs[1].termination, &pipes.terminations[0]);
    EXPECT_EQ(pipes.configs[1].first, ring37->first);
    EXPECT_EQ(pipes.configs[2].name, "kept");
    EXPECT_EQ(pipes.configs[2].cylinder, nullptr);
    EXPECT_EQ(pipes.configs[127].index, 128);
    // One unknown name anywhere makes the whole link report failure.
    pipes.configs[5].names = {"tube_99"};
    EXPECT_FALSE(link_note_configs(&pipes));

    // Holes, as a flute lists them.
    t_resonator holes;
    buildHoleNetwork(&holes);
    // Nodes are linked in listed order, so note 64's first node is chimney_2's, and that name
    // becomes the config's name.
    ASSERT_EQ(holes.configs[59].nodes.size(), 3u);
    EXPECT_EQ(holes.configs[59].nodes[2], &holes.nodes[2]);
    EXPECT_EQ(holes.configs[63].nodes[0], &holes.nodes[1]);
    EXPECT_EQ(holes.configs[63].name, "chimney_2");
    EXPECT_TRUE(holes.configs[62].nodes.empty());
    // Node linking rejects a tube name, and it rejects a list of 129 names.
    holes.configs[70].names = {"chimney_1", "tube_2"};
    EXPECT_FALSE(link_note_config_nodes(&holes));
    holes.configs[70].names.assign(129, "chimney_1");
    EXPECT_FALSE(link_note_config_nodes(&holes));
}

TEST(ResonatorControls, DecaySetsTheDampingAndReadsBackAsAPosition)
{
    const struct {
        int kind;
        float value;
        float damping;
        float tolerance;
        int32_t readBack;
    } cases[] = {
        {kMessagePosition, 0.0f, 0.0f, 0.0f, 0},
        {kMessagePosition, 64.0f, 0.7114f, 1e-4f, 63},
        {kMessagePosition, 127.0f, 0.9999f, 1e-6f, 125},
        {kMessagePositionFloat, 127.0f, 0.9999f, 1e-6f, 125},
        {kMessagePositionFloat, 31.75f, 0.3826f, 1e-4f, 31},
        {kMessageValue, 100.0f, 0.0f, 0.0f, 0}, // only positions carry a value
    };
    // Position 0 gives no damping, 64 gives about 0.7114 and 127 about 0.9999, with float
    // positions taken the same way. Reading back does not return every position exactly: 64 reads
    // 63 and 127 reads 125.
    for (const auto& c : cases) {
        ModuleRig rig(create_resonator, "44100 512 1 1 r");
        ASSERT_NE(rig.module, nullptr);
        rig.send(1, c.value, c.kind);
        EXPECT_NEAR(resonator_data(rig.module)->damping_coef, c.damping, c.tolerance) << c.kind << " " << c.value;
        ParameterMessage out;
        EXPECT_EQ(rig.module->getParameterValue(rig.module, 1, &out), 0);
        EXPECT_EQ(out.kind, kMessagePosition);
        EXPECT_EQ(out.parameterId, 1);
        EXPECT_EQ(out.moduleId, rig.module->id);
        EXPECT_EQ(out.value.i, c.readBack) << c.kind << " " << c.value;
    }

    // A separate module takes the remaining messages. A NaN position is ignored, parameter 0
    // changes fs but leaves the 78-cell ring, parameter 5 is ignored, and reading parameter 2
    // returns 1 with a zero value.
    ModuleRig rig(create_resonator, "44100 512 1 1 r");
    t_resonator* r = resonator_data(rig.module);
    rig.send(1, std::numeric_limits<float>::quiet_NaN(), kMessagePositionFloat);
    EXPECT_EQ(r->damping_coef, 0.8f);
    rig.send(0, 48000.0f, kMessagePosition);
    EXPECT_EQ(r->fs, 48000.0f);
    EXPECT_EQ(r->cylinders[0].ring->n, 78); // nothing is rebuilt
    rig.send(5, 12.0f, kMessagePosition);
    EXPECT_EQ(r->damping_coef, 0.8f);
    ParameterMessage out;
    EXPECT_EQ(rig.module->getParameterValue(rig.module, 2, &out), 1);
    EXPECT_EQ(out.value.i, 0);
}

TEST(ResonatorState, DampingIsSavedAndLoadedWithAReportForSavedRecords)
{
    ModuleRig rig(create_resonator, "44100 512 1 1 r");
    ASSERT_NE(rig.module, nullptr);
    t_resonator* r = resonator_data(rig.module);
    rig.send(1, 64.0f, kMessagePosition);
    const float set = r->damping_coef;
    std::ostringstream saved;
    rig.module->saveState(rig.module, saved, "    ");
    // The indent passed in is followed by one more space, then the name and the value to six
    // significant digits.
    EXPECT_EQ(saved.str(), "     damping_coef 0.711395\n");

    const struct {
        const char* text;
        bool saved;
        float expected; // NAN: unchanged, to the bit
        const char* what;
    } cases[] = {
        {"damping_coef 0.711395 }", true, NAN, "an equal value changes nothing"},
        {"damping_coef 0.7114 }", true, NAN, "a value within 1e-5 of it changes nothing"},
        {"damping_coef 0.7113 }", true, 0.7113f, "a value just beyond that"},
        {"damping_coef 0.5 }", true, 0.5f, "a new value"},
        {"other 3 damping_coef 0.25 }", false, 0.25f, "unknown names are passed over"},
        {"damping_coef 0 }", true, 0.0f, "zero"},
        {"damping_coef nan }", true, NAN, "not a number"},
        {"damping_coef inf }", true, NAN, "infinite"},
        {"damping_coef 1.5 }", true, NAN, "a damping that would make the tube ring louder and louder"},
        {"}", true, NAN, "an empty block"},
    };
    // Each case starts from the saved 0.711395. A value within 1e-5 of it leaves the stored float
    // unchanged bit for bit, while 0.7113, about 9.5e-5 away, replaces it. NaN, infinity and 1.5
    // are rejected, and entries with other names are skipped.
    for (const auto& c : cases) {
        r->damping_coef = set;
        RecordingWriter writer;
        rig.module->hostWriter = &writer;
        rig.module->saved = c.saved ? 1 : 0;
        std::istringstream in(c.text);
        rig.module->loadState(rig.module, in);
        if (std::isnan(c.expected))
            EXPECT_EQ(r->damping_coef, set) << c.what;
        else
            EXPECT_EQ(r->damping_coef, c.expected) << c.what;
        // With the saved flag set, the host gets exactly one GUI position message for the damping
        // now held, even when nothing changed; without the flag it gets none.
        if (c.saved) {
            ASSERT_EQ(writer.messages.size(), 1u) << c.what;
            EXPECT_EQ(writer.messages[0].type, kGuiPosition);
            EXPECT_EQ(writer.messages[0].parameterId, 1);
            EXPECT_EQ(writer.messages[0].moduleId, rig.module->id);
            EXPECT_EQ(writer.messages[0].value.i, resonator_position_for_damping(r->damping_coef)) << c.what;
        } else {
            EXPECT_TRUE(writer.messages.empty()) << c.what;
        }
        rig.module->hostWriter = nullptr;
    }
}

TEST(ResonatorRealtime, BlocksSwitchesCrossfadesAndMessagesAllocateNothing)
{
    ModuleRig rig(create_resonator, "44100 512 1 1 r");
    ASSERT_NE(rig.module, nullptr);
    t_resonator* r = resonator_data(rig.module);
    buildHoleNetwork(r);
    // buildHoleNetwork runs before the watch starts, so only blocks, note switches, crossfade
    // steps and parameter messages and reads are counted.
    qel::test::RealtimeWatch watch;
    for (float pitch : {0.0f, 1.0f / 12.0f, 3.0f / 12.0f, 0.0f}) {
        rig.fill(1, pitch);
        rig.run(300);
        rig.send(1, 100.0f, kMessagePosition);
        ParameterMessage out;
        rig.module->getParameterValue(rig.module, 1, &out);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
