// The flute and the organ: held notes against their air columns' passive resonances, the jet
// tables against independent evaluations, notes and holes, controls, panel values and state text.
#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/resonator.h"
#include "platform/c_locale.h"
#include "platform/rand15.h"

#include "support/module_rig.h"
#include "support/record_rig.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qel::test {
namespace {

std::vector<double> flueReference(const std::string& arguments)
{
    const std::string script = std::string(KORVEX_TEST_DIR) + "/flue_reference.py";
    const CommandResult result = runCommand(std::string(systemPython()) + " " + script + " " + arguments);
    EXPECT_EQ(result.exitCode, 0) << arguments;
    std::istringstream text(result.output);
    std::vector<double> values;
    double v;
    while (text >> v)
        values.push_back(v);
    return values;
}

struct FlueRig : ModuleRig {
    RecordingWriter writer;
    FlueRig(Factory factory, const char* line) : ModuleRig(factory, line)
    {
        if (!module)
            return;
        module->saved = 1;
        module->hostWriter = &writer;
    }
    t_flute& flute() { return *flute_data(module); }

    void hold(float gate, float pressure, float pitch)
    {
        fill(1, gate);
        fill(2, pressure);
        fill(3, pitch);
    }

    // Writes samples to a temporary file and asks the reference about them.
    std::vector<double> analyse(const char* mode, const std::vector<float>& y)
    {
        const std::string path = "/tmp/korvex_flue_" + std::to_string(getpid()) + ".f32";
        {
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char*>(y.data()), static_cast<std::streamsize>(y.size() * sizeof(float)));
        }
        std::vector<double> values = flueReference(std::string(mode) + " " + path + " 44100");
        std::remove(path.c_str());
        return values;
    }

    // The air column rung by an impulse written at the mouth, the pressure at 0.
    double passiveResonance(float pitch)
    {
        hold(1.0f, 0.0f, pitch);
        run(1);
        t_flute& f = flute();
        t_cell_float* mouth = f.organ ? f.pipe->first : f.pipe_out;
        mouth->next->value = 1.0f; // the wave the mouth sent out last
        return analyse("resonance", collect(1, 1 << 15))[0];
    }

    std::vector<std::pair<int, int>> reports()
    {
        std::vector<std::pair<int, int>> r;
        for (const GuiValueMessage& m : writer.messages)
            r.push_back({m.parameterId, m.value.i});
        writer.messages.clear();
        return r;
    }

    int panel(int id, int* answer = nullptr)
    {
        ParameterMessage reply;
        const int a = module->getParameterValue(module, id, &reply);
        if (answer)
            *answer = a;
        return reply.value.i;
    }
};

double semitonesBetween(double a, double b) { return 12.0 * std::log2(a / b); }

TEST(FluePipes, HeldNotesSustainHarmonicTonesAtTheirColumnsResonance)
{
    // The driving pressure 1 (times each note's drive gain) holds every note on its first mode.
    struct Case {
        Factory factory;
        const char* name;
        float pitch;
        double equalTempered; // 0: not checked
    };
    const Case cases[] = {
        {create_organ, "organ 48", -1.0f, 130.8128},
        {create_organ, "organ 60", 0.0f, 261.6256},
        {create_organ, "organ 72", 1.0f, 523.2511},
        {create_flute_resonator, "flute 60", 0.0f, 0.0},
        {create_flute_resonator, "flute 72", 1.0f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlueRig rig(c.factory, "44100 512 pipe");
        ASSERT_NE(rig.module, nullptr);
        rig.hold(1.0f, 1.0f, c.pitch);
        const std::vector<float> y = rig.collect(1, 400 * 512);
        const std::vector<double> tone = rig.analyse("tone", y);
        ASSERT_EQ(tone.size(), 7u);
        const double f0 = tone[0];
        for (int k = 2; k <= 4; ++k) {
            const double f = tone[static_cast<std::size_t>(2 * k - 3)];
            const double level = tone[static_cast<std::size_t>(2 * k - 2)];
            if (level > 1e-3) {
                EXPECT_NEAR(f / (k * f0), 1.0, 0.005) << "partial " << k;
            }
        }
        // The last 2^16 samples are a steady tone: its level holds from one half to the other.
        double first = 0.0, second = 0.0;
        for (std::size_t i = y.size() - 65536; i < y.size() - 32768; ++i)
            first += y[i] * y[i];
        for (std::size_t i = y.size() - 32768; i < y.size(); ++i)
            second += y[i] * y[i];
        EXPECT_GT(first, 0.0);
        EXPECT_NEAR(second / first, 1.0, 0.2);
        FlueRig passive(c.factory, "44100 512 pipe");
        const double resonance = passive.passiveResonance(c.pitch);
        EXPECT_LT(std::fabs(semitonesBetween(f0, resonance)), 1.0) << f0 << " Hz against " << resonance << " Hz";
        if (c.equalTempered > 0.0) {
            EXPECT_LT(std::fabs(semitonesBetween(f0, c.equalTempered)), 1.0) << f0 << " Hz";
        }
    }
}

TEST(FluePipes, JetTablesMatchIndependentEvaluations)
{
    FlueRig rig(create_flute_resonator, "44100 512 flute");
    const t_flute& f = rig.flute();
    // Every row, at the first, a middle and the last column.
    std::vector<std::pair<int, int>> cells;
    for (int row = 0; row < kJetFilterRows; ++row)
        for (int column : {0, 37, 99})
            cells.push_back({row, column});
    std::string arguments = "jet_cells 44100 0.001 0.4";
    for (const auto& [row, column] : cells)
        arguments += " " + std::to_string(row) + "," + std::to_string(column);
    const std::vector<double> expected = flueReference(arguments);
    ASSERT_EQ(expected.size(), 4 * cells.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const auto& cell = f.jet_table[static_cast<std::size_t>(cells[k].first * kJetFilterColumns + cells[k].second)];
        SCOPED_TRACE(testing::Message() << "row " << cells[k].first << " column " << cells[k].second);
        EXPECT_NEAR(cell[0], expected[4 * k], 1e-4 * std::fabs(expected[4 * k]) + 1e-12);
        EXPECT_NEAR(-cell[0], expected[4 * k + 1], 1e-4 * std::fabs(expected[4 * k + 1]) + 1e-12);
        EXPECT_NEAR(cell[1], expected[4 * k + 2], 1e-5);
        EXPECT_NEAR(cell[2], expected[4 * k + 3], 1e-5);
    }
    ASSERT_EQ(f.tanh_table.size(), 20000u);
    EXPECT_NEAR(f.tanh_table.front(), std::tanh(-10.0f), 1e-7f);
    EXPECT_NEAR(f.tanh_table.back(), std::tanh(9.999f), 1e-4f);
    EXPECT_EQ(f.N0, 436);
    EXPECT_EQ(f.ring_size, 992);
    EXPECT_EQ(f.D, 436);
}

TEST(FluePipes, PitchesChooseNotesHolesAndPipes)
{
    FlueRig flute(create_flute_resonator, "44100 512 flute");
    flute.hold(1.0f, 0.5f, 0.0f);
    flute.collect(1, 1024);
    t_flute& f = flute.flute();
    EXPECT_EQ(f.network->current_config, 60);
    EXPECT_EQ(f.drive_gain, 20.999968f);
    for (const t_node& node : f.network->nodes)
        EXPECT_EQ(node.area_closed, node.area_total) << node.name;

    // 60 to 61 opens chimney 12 over 512 samples, the first step at the sample of the change.
    t_node* twelve = nullptr;
    for (t_node& node : f.network->nodes)
        if (node.name == "chimney_12")
            twelve = &node;
    ASSERT_NE(twelve, nullptr);
    flute.fill(3, 1.0f / 12.0f);
    int steps = 0;
    float before = twelve->area_open;
    int firstStep = -1, lastStep = -1;
    for (int i = 0; i < 600; ++i) {
        flute.run(1);
        if (twelve->area_open != before) {
            ++steps;
            if (firstStep < 0)
                firstStep = i;
            lastStep = i;
        }
        before = twelve->area_open;
    }
    EXPECT_EQ(firstStep, 0);
    EXPECT_EQ(steps, 128);
    EXPECT_EQ(lastStep, 127 * 4);
    EXPECT_EQ(twelve->area_open, twelve->area_total);
    EXPECT_NE(f.Uj, 0.0f); // the bore kept sounding

    FlueRig open(create_flute_resonator, "44100 512 flute");
    open.hold(1.0f, 0.5f, 1.0f);
    open.collect(1, 1024);
    EXPECT_EQ(open.flute().network->current_config, 72);
    EXPECT_EQ(open.flute().drive_gain, 98.709984f);
    for (const t_node& node : open.flute().network->nodes)
        EXPECT_EQ(node.area_open, node.area_total) << node.name;

    FlueRig organ(create_organ, "44100 512 organ");
    organ.hold(1.0f, 1.0f, 0.0f);
    organ.collect(1, 2048);
    t_flute& o = organ.flute();
    ASSERT_NE(o.pipe, nullptr);
    EXPECT_EQ(o.pipe->name, "tube_60");
    EXPECT_EQ(o.drive_gain, 34.66999f);
    // A note change restarts the model on the new pipe with an empty jet delay.
    organ.fill(3, 1.0f / 12.0f);
    organ.run(1);
    EXPECT_EQ(o.pipe->name, "tube_61");
    EXPECT_EQ(o.D, o.ring_size - 1); // the delay shrinks by one sample per sample
    organ.run(1);
    EXPECT_EQ(o.D, o.ring_size - 2);
}

TEST(FluePipes, NotesOutsideTheRangeAndNegativePressuresFallSilent)
{
    struct Case {
        Factory factory;
        float pitch;
        float pressure;
    };
    const Case cases[] = {
        {create_flute_resonator, -2.0f, 1.0f},  // note 36
        {create_flute_resonator, 3.0f, 1.0f},   // note 96
        {create_organ, -3.0f, 1.0f},            // note 24
        {create_organ, 4.0f, 1.0f},             // note 108
        {create_organ, -100.0f, 1.0f},          // below note 1
        {create_flute_resonator, 0.0f, -5.0f},  // a negative pressure
        {create_organ, 0.0f, -5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pitch << " " << c.pressure);
        FlueRig rig(c.factory, "44100 512 pipe");
        rig.hold(1.0f, c.pressure, c.pitch);
        const std::vector<float> y = rig.collect(1, 40 * 512);
        float loudest = 0.0f;
        for (std::size_t i = y.size() / 2; i < y.size(); ++i)
            loudest = std::max(loudest, std::fabs(y[i]));
        EXPECT_LT(loudest, 1e-6f);
    }
    // A note that played and then leaves the range rings out.
    FlueRig rig(create_flute_resonator, "44100 512 flute");
    rig.hold(1.0f, 1.0f, 0.0f);
    rig.collect(1, 40 * 512);
    rig.fill(3, -2.0f);
    const std::vector<float> y = rig.collect(1, 200 * 512);
    float tail = 0.0f;
    for (std::size_t i = y.size() - 512; i < y.size(); ++i)
        tail = std::max(tail, std::fabs(y[i]));
    EXPECT_LT(tail, 1e-3f);
}

TEST(FluePipes, AClosedGateKeepsTheJetFilterForItsBlock)
{
    FlueRig rig(create_flute_resonator, "44100 512 flute");
    rig.hold(1.0f, 1.0f, 0.0f);
    rig.collect(1, 4 * 512);
    t_flute& f = rig.flute();
    const float b0 = f.b0, a1 = f.a1, a2 = f.a2;
    const int column = f.column;
    // The free velocity keeps changing, but a block whose gate starts at 0 loads no cell.
    rig.fill(2, 3.0f);
    float* gate = rig.in(1);
    gate[0] = 0.0f;
    rig.run(512);
    EXPECT_EQ(f.b0, b0);
    EXPECT_EQ(f.a1, a1);
    EXPECT_EQ(f.a2, a2);
    EXPECT_EQ(f.column, column);
    gate[0] = 1.0f;
    rig.run(512);
    EXPECT_NE(f.column, column);
}

TEST(FluePipes, ControlsAndPanelValues)
{
    FlueRig rig(create_flute_resonator, "44100 512 flute");
    t_flute& f = rig.flute();
    rig.send(4, 64.0f, kMessagePosition);
    EXPECT_EQ(f.labium_position, 0.0f);
    rig.send(4, 0.0f, kMessagePosition);
    EXPECT_NEAR(f.labium_position, -0.001f, 1e-9f);
    // Control 9 with 0 keeps the width and still recomputes the coefficients.
    const float width = f.jet_width;
    f.mouth_end_correction = 0.01f;
    const float km = f.km;
    rig.send(9, 0.0f, kMessagePosition);
    EXPECT_EQ(f.jet_width, width);
    EXPECT_GT(f.km, km);
    // Read-backs: control 3 about v + 9, 7 and 11 v or v + 1, 4 v - 1, 1 and 2 v.
    struct Case {
        int id;
        int position;
        int low;
        int high;
    };
    const Case cases[] = {{3, 40, 48, 50}, {3, 100, 108, 110}, {7, 50, 50, 51}, {11, 50, 50, 51},
                          {4, 80, 78, 79},  {1, 60, 59, 60},   {2, 90, 89, 90}, {12, 70, 69, 70},
                          {9, 30, 29, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        rig.send(c.id, static_cast<float>(c.position), kMessagePosition);
        const int v = rig.panel(c.id);
        EXPECT_GE(v, c.low);
        EXPECT_LE(v, c.high);
    }
    int answer = -1;
    EXPECT_EQ(rig.panel(13, &answer), 0);
    EXPECT_EQ(answer, 0);
    rig.panel(5, &answer);
    EXPECT_EQ(answer, 1);
    // The distance stays inside the jet filter table; a rate of 0 is no rate.
    rig.send(12, 300.0f, kMessagePosition);
    EXPECT_LE(f.flue_labium_dist, 0.009f);
    rig.send(12, -300.0f, kMessagePosition);
    EXPECT_GE(f.flue_labium_dist, 0.001f);
    rig.send(0, 0.0f, kMessagePosition);
    EXPECT_EQ(f.fs, 44100.0f);
    // A free velocity beyond the table's last column reads its last column.
    rig.hold(1.0f, 1e6f, 0.0f);
    const std::vector<float> y = rig.collect(1, 2048);
    EXPECT_LE(f.column, 99);
}

TEST(FluePipes, StateTextAndItsLoadRules)
{
    FlueRig rig(create_flute_resonator, "44100 512 flute");
    std::ostringstream text;
    rig.module->saveState(rig.module, text, "  ");
    const std::string expected = "   canal_length 0.065512\n   canal_height 0.001\n   delta_d 0.004\n"
                                 "   flue_labium_dist 0.003961\n   jet_width 0.012961\n"
                                 "   constriction_end_correction 0.00899\n   mouth_end_correction 0.00674\n"
                                 "   labium_position 0\n   convection_factor 0.4\n   jet_ampli_cst 1.02\n"
                                 "   b_constant 0.4\n   vortex_ampli 0.98\n   noise_ampli 0.12\n"
                                 "   St_max_noise 0.1\n   delta_jet_filter 1\n";
    EXPECT_EQ(text.str(), expected);

    t_flute& f = rig.flute();
    auto load = [&rig](const std::string& lines) {
        std::istringstream in(lines + "\n}\n");
        rig.module->loadState(rig.module, in);
    };
    rig.reports();
    load("flue_labium_dist 0.02\ncanal_length 0\nunknown 5");
    EXPECT_EQ(f.flue_labium_dist, 0.009f);
    EXPECT_EQ(f.canal_length, 0.065512f);
    EXPECT_EQ(f.N0, static_cast<int>(std::floor(0.009 * 44100 / 0.4)));
    std::vector<int> ids;
    for (const auto& r : rig.reports())
        ids.push_back(r.first);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 7, 11, 13, 14, 12, 9}));
    // Both table values in one block: the tables follow the final pair.
    load("canal_height 0.0015\nb_constant 0.5");
    EXPECT_NEAR(f.tanh_half_range, 2.0f * (2.0f * 0.001f) / (0.0015f * 0.5f), 1e-4f);
    EXPECT_NEAR(f.inv_bh, 1.0f / (0.0015f * 0.5f), 1e-2f);
    // Values that would size the tables or the ring beyond reason, or are not positive, are ignored.
    const std::size_t tanhSize = f.tanh_table.size();
    const int ringSize = f.ring_size;
    load("canal_height -1\nb_constant 0.00001\nconvection_factor 0.0001\nconvection_factor -2");
    EXPECT_EQ(f.tanh_table.size(), tanhSize);
    EXPECT_EQ(f.ring_size, ringSize);
    EXPECT_EQ(f.b_constant, 0.5f);
    load("convection_factor 0.8");
    EXPECT_EQ(f.ring_size, static_cast<int>(std::floor(0.009 / (0.8f / 44100.0f))));
    EXPECT_GE(f.D, 2);
    rig.hold(1.0f, 1.0f, 0.0f);
    for (float v : rig.collect(1, 4096))
        ASSERT_TRUE(std::isfinite(v));
}

TEST(FluePipes, FactoriesRefuseLinesTheyCannotUse)
{
    for (Factory factory : {create_flute_resonator, create_organ}) {
        for (const char* line : {"44100 512", "0 512 x", "-1 512 x", "nan 512 x"}) {
            CModule* record = factory(line);
            EXPECT_EQ(record, nullptr) << line;
            if (record)
                freeModuleTree(record);
        }
        CModule* record = factory("48000 512 x");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->inputCount, 3);
        EXPECT_EQ(record->outputCount, 1);
        freeModuleTree(record);
    }
}

// A long varied run: blocks of several sizes, pitch changes inside blocks and long held
// pitches, pressure swells, idle stretches at no pressure and with the gate off, control
// messages and a rate message between blocks.
std::vector<float> renderVariedRun(Factory factory, float rate)
{
    Rand15::resetInstanceSeeds(1);
    const std::string line = std::to_string(static_cast<int>(rate)) + " 512 pipe";
    ModuleRig rig(factory, line.c_str());
    std::vector<float> y;
    if (!rig.module)
        return y;
    const float pitches[] = {0.0f, 1.0f / 12, 2.0f / 12, 7.0f / 12, 1.0f, 1.5f, -1.0f, 25.0f / 12, 31.0f / 12, 3.0f, -6.0f, 0.5f};
    const int blocks[] = {512, 64, 100, 1, 256, 333};
    const int messages[] = {1, 2, 3, 4, 7, 9, 11, 12};
    Rand15 positions(12345);
    long done = 0;
    for (int b = 0; b < 1200; ++b) {
        const int n = blocks[b % 6];
        const int stretch = (b / 40) % 6; // 0 to 3 playing, 4 no pressure, 5 gate off
        for (int i = 0; i < n; ++i) {
            const long s = done + i;
            rig.in(1)[i] = stretch == 5 ? 0.0f : 1.0f;
            const float swell = (0.8f + 0.4f * std::sin(0.0003f * static_cast<float>(s))) * (stretch == 3 ? 1.6f : 1.0f);
            rig.in(2)[i] = stretch == 4 ? 0.0f : swell;
            int note = static_cast<int>((s / 3000) % 12);
            if (stretch == 2 && (s / 700) % 2)
                note = (note + 5) % 12;
            rig.in(3)[i] = pitches[note];
        }
        if (b % 97 == 50)
            rig.send(messages[(b / 97) % 8], static_cast<float>(positions.next() % 128), kMessagePosition);
        if (b == 600)
            rig.send(0, 2.0f * rate, kMessagePosition);
        rig.run(n);
        y.insert(y.end(), rig.out(1), rig.out(1) + n);
        done += n;
    }
    return y;
}

uint64_t bitsHash(const std::vector<float>& y)
{
    uint64_t h = 1469598103934665603ull;
    for (float v : y) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int k = 0; k < 4; ++k) {
            h ^= (bits >> (8 * k)) & 0xFFu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// The block loop holds the running values in locals, calls the bore's steps directly and skips
// the note lookup while the pitch holds: a long varied run gives, to the bit, what the loop gave
// before those fast paths (the fixture's hashes and sampled values were recorded from it).
TEST(FluePipes, VariedRunMatchesTheRecordedOutputToTheBit)
{
    std::ifstream file(KORVEX_TEST_DIR + "/flue_pipes_render.txt");
    ASSERT_TRUE(file.is_open());
    std::string text;
    int cases = 0;
    while (std::getline(file, text)) {
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream line(text);
        std::string type, hash;
        int rate = 0;
        size_t count = 0;
        line >> type >> rate >> count >> hash;
        SCOPED_TRACE(type + " at " + std::to_string(rate));
        const std::vector<float> y = renderVariedRun(type == "organ" ? create_organ : create_flute_resonator,
                                                     static_cast<float>(rate));
        ASSERT_EQ(y.size(), count);
        // The sampled values first: a failure shows how far the output moved.
        std::string value;
        for (size_t i = 0; line >> value && i < y.size(); i += 25000)
            EXPECT_EQ(y[i], static_cast<float>(cStrtod(value.c_str()))) << "sample " << i;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bitsHash(y)));
        EXPECT_EQ(std::string(hex), hash);
        ++cases;
    }
    EXPECT_EQ(cases, 6);
}

// The jet's tanh reads entry trunc(x) + 1 of its table, kept inside both ends, where x is the
// jet's place on the table: integer casts stand for that double-precision truncation.
TEST(FluePipes, TanhReadsTheTruncatedEntryInsideTheTable)
{
    auto reference = [](const t_flute& f, float eta) {
        const float limit = 2.0f * f.h0;
        eta = eta > limit ? limit : (eta < -limit ? -limit : eta);
        const float x = ((eta - f.labium_position) * f.inv_bh + f.tanh_half_range) * 999.99994f;
        const size_t n = f.tanh_table.size();
        const double index = x == x ? std::trunc(static_cast<double>(x)) + 1.0 : 0.0;
        if (!(index > 0.0))
            return f.tanh_table[0];
        return f.tanh_table[index >= static_cast<double>(n - 1) ? n - 1 : static_cast<size_t>(index)];
    };
    FlueRig rig(create_flute_resonator, "44100 512 pipe");
    ASSERT_NE(rig.module, nullptr);
    t_flute& f = rig.flute();
    const float h = f.h0;
    // Labium offsets that push the jet's range past either end of the table.
    for (float labium : {0.0f, 0.5f * h, -0.5f * h, 3.0f * h, -3.0f * h}) {
        f.labium_position = labium;
        for (int k = -300000; k <= 300000; ++k) {
            const float eta = 3.0f * h * static_cast<float>(k) / 300000.0f;
            ASSERT_EQ(flute_tanh(f, eta), reference(f, eta)) << "labium " << labium << " eta " << eta;
        }
        for (float eta : {std::nanf(""), INFINITY, -INFINITY})
            EXPECT_EQ(flute_tanh(f, eta), reference(f, eta)) << "labium " << labium << " eta " << eta;
    }
}

// A tone hole closed for longer than its open branch's ring skips that branch: a twin whose holes
// always take the full step plays the same samples, to the bit, through closings, reopenings
// mid-block and idle stretches, and ends with its cursors on the same cells.
TEST(FluePipes, ClosedHolesSkippingTheirOpenBranchPlayAsTheFullStep)
{
    for (const char* line : {"44100 512 pipe", "96000 512 pipe"}) {
        SCOPED_TRACE(line);
        Rand15::resetInstanceSeeds(1);
        FlueRig fast(create_flute_resonator, line);
        Rand15::resetInstanceSeeds(1);
        FlueRig full(create_flute_resonator, line);
        ASSERT_TRUE(fast.module && full.module);
        for (t_hole_skip& hole : full.flute().holes)
            hole.ring_cells = 0; // never skips
        // Note 60 closes every hole, 72 opens them all, 65 some; changes fall inside blocks.
        const float pitches[] = {0.0f, 1.0f, 5.0f / 12, 0.0f, 7.0f / 12, 0.0f};
        bool skipped = false;
        long done = 0;
        for (int b = 0; b < 240; ++b) {
            const int n = b % 3 == 0 ? 509 : (b % 3 == 1 ? 1 : 130);
            for (FlueRig* rig : {&fast, &full}) {
                for (int i = 0; i < n; ++i) {
                    const long s = done + i;
                    rig->in(1)[i] = 1.0f;
                    rig->in(2)[i] = (s / 9000) % 4 == 3 ? 0.0f : 1.0f;
                    rig->in(3)[i] = pitches[(s / 4000) % 6];
                }
                rig->run(n);
            }
            for (const t_hole_skip& hole : fast.flute().holes)
                skipped = skipped || hole.quiet > hole.ring_cells + 1;
            ASSERT_EQ(std::memcmp(fast.out(1), full.out(1), sizeof(float) * static_cast<size_t>(n)), 0)
                << "block " << b;
            done += n;
        }
        EXPECT_TRUE(skipped);
        // The owed steps taken, each open branch's cursors sit where the full step left them.
        fast.in(3)[0] = 1.0f;
        full.in(3)[0] = 1.0f;
        fast.run(1);
        full.run(1);
        const std::vector<t_node>& a = fast.flute().network->nodes;
        const std::vector<t_node>& b = full.flute().network->nodes;
        for (size_t j = 0; j < a.size(); ++j) {
            const t_cell_float* cellsA = a[j].branches[1].cylinder->chimney_ring1->cells.get();
            const t_cell_float* cellsB = b[j].branches[1].cylinder->chimney_ring1->cells.get();
            EXPECT_EQ(a[j].ring1_incoming - cellsA, b[j].ring1_incoming - cellsB) << j;
            EXPECT_EQ(a[j].ring1_outgoing - cellsA, b[j].ring1_outgoing - cellsB) << j;
            EXPECT_EQ(a[j].ring1_far - cellsA, b[j].ring1_far - cellsB) << j;
        }
    }
}

TEST(FluePipes, BlocksAndMessagesAllocateNothing)
{
    for (Factory factory : {create_flute_resonator, create_organ}) {
        FlueRig rig(factory, "44100 512 pipe");
        rig.hold(1.0f, 1.0f, 0.0f);
        ParameterMessage message;
        message.kind = kMessagePosition;
        message.parameterId = 12;
        message.value.i = 50;
        RealtimeWatch watch;
        for (int k = 0; k < 8; ++k)
            rig.run(512);
        rig.module->handleMessage(rig.module, &message);
        rig.in(3)[0] = 1.0f / 12.0f;
        for (int k = 0; k < 8; ++k)
            rig.run(512);
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
}

} // namespace
} // namespace qel::test
