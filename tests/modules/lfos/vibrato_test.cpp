// The vibrato modules: delay and fade-in after the gate, rates and depths measured by an outside
// reference (numpy zero crossings), the wheel-driven depth and per-note rate error of the
// record-style type, its MIDI channel, parameters and real-time behaviour.
#include "modules/lfos/jw_voltage_vibrato.h"
#include "modules/lfos/qt3_voltage_vibrato.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/midi_input_state.h"
#include "dsp/lfo_sine.h"
#include "support/module_rig.h"
#include "platform/rand15.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace qel {
namespace {

using test::ModuleRig;

constexpr float kMaximumDepth = 0.16666667f;

// The largest magnitude of the sine polynomial, from a fine grid (about 0.99984).
double sinePeak()
{
    double peak = 0.0;
    for (int i = 0; i < 200000; ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(lfoSine(static_cast<float>(i) / 200000.0f))));
    return peak;
}

struct Measure {
    double rate;
    double peak;
    long at;
};

// Rate, peak and its place for each [from, to) window of x, by the numpy reference.
std::vector<Measure> measure(const std::vector<float>& x, double fs, const std::vector<std::pair<long, long>>& windows)
{
    // The process id keeps runs of other build trees from writing over each other's files.
    static int serial = 0;
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_vibrato_" + std::to_string(serial++);
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (!file)
        return {};
    EXPECT_EQ(std::fwrite(x.data(), sizeof(float), x.size(), file), x.size());
    std::fclose(file);
    std::string command = std::string(test::systemPython()) + " " + KORVEX_TEST_DIR + "/vibrato_reference.py windows " +
                          path + " " + std::to_string(fs);
    for (const auto& [from, to] : windows)
        command += " " + std::to_string(from) + ":" + std::to_string(to);
    const auto run = test::runCommand(command);
    std::remove(path.c_str());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<Measure> result;
    std::istringstream in(run.output);
    Measure m{};
    while (in >> m.rate >> m.peak >> m.at)
        result.push_back(m);
    EXPECT_EQ(result.size(), windows.size()) << run.output;
    result.resize(windows.size());
    return result;
}

// Plays the gate through the module with input 2 held at `signal`; answers output minus signal.
std::vector<float> deviation(ModuleRig& rig, const std::vector<float>& gate, float signal = 0.25f, int block = 512)
{
    rig.fill(2, signal);
    std::vector<float> out = rig.play(gate, block);
    for (float& v : out)
        v -= signal;
    return out;
}

std::vector<float> gateRuns(std::initializer_list<std::pair<float, int>> runs)
{
    std::vector<float> gate;
    for (const auto& [level, samples] : runs)
        gate.insert(gate.end(), static_cast<size_t>(samples), level);
    return gate;
}

// ---- qt3_voltage_vibrato ----

struct VibratoRig {
    ModuleRig rig;
    VibratoRig(int rate, std::initializer_list<std::pair<int, float>> settings)
        : rig(create_qt3_voltage_vibrato, (std::to_string(rate) + " 1024 vib").c_str())
    {
        for (const auto& [id, value] : settings)
            rig.send(id, value);
        // Start from the settings, not from a glide towards them.
        rig.module->reset(rig.module);
    }
    VoltageVibrato& module() { return *static_cast<VoltageVibrato*>(adaptedModule(rig.module)); }
};

enum VibratoId { kDelay = 1, kFade = 2, kRate = 3, kAmount = 4, kDepth = 5, kRateMod = 3 + 2743, kDepthMod = 5 + 2743 };

TEST(VoltageVibrato, StaysOutForTheDelayThenFadesInLinearly)
{
    constexpr int kFs = 48000;
    VibratoRig v(kFs, {{kDelay, 0.5f}, {kFade, 1.0f}, {kAmount, 0.1f}, {kDepth, 0.0f}, {kRate, 5.0f}});
    const auto dev = deviation(v.rig, gateRuns({{1.0f, 3 * kFs}}));
    // Input 2 passes untouched for half a second.
    for (int i = 0; i < kFs / 2; ++i)
        ASSERT_EQ(dev[static_cast<size_t>(i)], 0.0f) << "sample " << i;
    // Then one cycle per 9600 samples; the peak of each cycle follows the fade's straight line
    // up to 0.1 one second later, and stays there.
    // Windows a quarter cycle late hold the two zero crossings of one cycle.
    std::vector<std::pair<long, long>> cycles;
    for (long start = kFs / 2 + 2400; start + 9600 <= 3 * kFs; start += 9600)
        cycles.emplace_back(start, start + 9600);
    const auto m = measure(dev, kFs, cycles);
    const double peak = sinePeak();
    for (size_t k = 0; k < m.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "cycle from " << cycles[k].first);
        EXPECT_NEAR(m[k].rate, 5.0, 0.01);
        const double level = std::min(1.0, static_cast<double>(m[k].at - kFs / 2) / kFs);
        EXPECT_NEAR(m[k].peak, 0.1 * level * peak, 2e-4);
    }
    // The level adds up 48000 rounded steps and is not set to 1 at the end: within 48000 * 2^-25.
    EXPECT_NEAR(m.back().peak, 0.1 * peak, 1.5e-4);
}

TEST(VoltageVibrato, RatesAndDepths)
{
    struct Case {
        const char* name;
        float rate;
        float rateMod;
        float depth;
        float depthMod;
        double expectedRate;
        double expectedDepth;
    };
    const Case cases[] = {
        {"depth without a gate", 2.0f, 0.0f, 0.05f, 0.0f, 2.0, 0.05},
        {"rate held at 0.1 Hz", 10.0f, -20.0f, 0.1f, 0.0f, 0.1, 0.1},
        {"modulated rate", 2.0f, 3.0f, 0.1f, 0.0f, 5.0, 0.1},
        {"rate above its range", 50.0f, 0.0f, 0.1f, 0.0f, 10.0, 0.1},
        {"modulated depth", 1.0f, 0.0f, 0.05f, 0.03f, 1.0, 0.08},
        {"depth floored at 0", 1.0f, 0.0f, 0.05f, -0.08f, 0.0, 0.0},
    };
    constexpr int kFs = 2000;
    const double peak = sinePeak();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VibratoRig v(kFs, {{kRate, c.rate}, {kRateMod, c.rateMod}, {kDepth, c.depth}, {kDepthMod, c.depthMod}});
        const auto dev = deviation(v.rig, std::vector<float>(35 * kFs, 0.0f));
        const auto m = measure(dev, kFs, {{0, 35 * kFs}});
        EXPECT_NEAR(m[0].rate, c.expectedRate, c.expectedRate * 0.01);
        EXPECT_NEAR(m[0].peak, c.expectedDepth * peak, 2e-4);
    }
}

// The gate restarts the sine: while a delay runs it waits at the start of its cycle until the
// block ends; when the fade starts it begins a cycle again.
TEST(VoltageVibrato, TheGateAndTheFadeRestartTheSine)
{
    constexpr int kFs = 48000;
    VibratoRig v(kFs, {{kDelay, 0.1f}, {kFade, 0.2f}, {kAmount, 0.1f}, {kDepth, 0.05f}, {kRate, 5.0f}});
    const auto dev = deviation(v.rig, gateRuns({{0.0f, 100}, {1.0f, 20000}}), 0.0f);
    const float inc = static_cast<float>(5.0 / kFs);
    EXPECT_NE(dev[99], 0.0f);
    for (int i = 100; i < 512; ++i)
        ASSERT_EQ(dev[static_cast<size_t>(i)], 0.0f) << "sample " << i;
    EXPECT_EQ(dev[512], lfoSine(inc) * 0.05f);
    EXPECT_EQ(dev[513], lfoSine(inc + inc) * 0.05f);
    // The fade starts 4800 samples after the gate: a new cycle, still at the constant depth.
    EXPECT_EQ(dev[100 + 4800], lfoSine(inc) * 0.05f);
    // A gate of exactly 0.1 is high: without delay and fade the full amount follows at once
    // (the gate's own sample has only the constant depth, here 0).
    VibratoRig w(kFs, {{kDelay, 0.0f}, {kFade, 0.0f}, {kAmount, 0.1f}, {kRate, 5.0f}});
    const auto full = deviation(w.rig, gateRuns({{0.0999f, 10}, {0.1f, 10}}), 0.0f);
    EXPECT_EQ(full[9], 0.0f);
    EXPECT_EQ(full[10], 0.0f);
    EXPECT_EQ(full[11], lfoSine(inc + inc) * 0.1f);
}

TEST(VoltageVibrato, ParametersResetAndRealTime)
{
    VibratoRig v(48000, {});
    struct Param {
        int id;
        const char* name;
        float value;
        float min;
        float max;
    };
    const Param params[] = {
        {kDelay, "delay", 0.0f, 0.0f, 5.0f},  {kFade, "fade", 0.0f, 0.0f, 5.0f},
        {kRate, "rate", 0.25f, 0.25f, 10.0f}, {kAmount, "amount", 0.0f, 0.0f, kMaximumDepth},
        {kDepth, "depth", 0.0f, 0.0f, kMaximumDepth}, {kRateMod, "rate_auto_modulator", 0.0f, -1.7e38f, 1.7e38f},
        {kDepthMod, "depth_auto_modulator", 0.0f, -1.7e38f, 1.7e38f},
    };
    for (const Param& p : params) {
        ParameterEntry* entry = findParameterEntry(v.rig.module, p.id);
        ASSERT_NE(entry, nullptr) << p.name;
        EXPECT_STREQ(entry->parameter->getName(), p.name);
        EXPECT_EQ(entry->parameter->getValue(), p.value) << p.name;
        EXPECT_EQ(entry->flags, 0u) << p.name;
        v.rig.send(p.id, -1e30f);
        v.rig.module->reset(v.rig.module);
        EXPECT_EQ(entry->parameter->getValue(), std::max(-1e30f, p.min)) << p.name;
        v.rig.send(p.id, 1e30f);
        v.rig.module->reset(v.rig.module);
        EXPECT_EQ(entry->parameter->getValue(), std::min(1e30f, p.max)) << p.name;
    }
    // The smoothed values glide over 50 ms, one step per sample; the block after a reset
    // starts with every glide on its target.
    VibratoRig g(48000, {});
    g.rig.fill(1, 0.0f);
    g.rig.run(400);
    g.rig.send(kAmount, 0.1f);
    for (int k = 0; k < 3; ++k)
        g.rig.run(400);
    EXPECT_NEAR(g.module().amount.getValue(), 0.05f, 1e-6);
    for (int k = 0; k < 3; ++k)
        g.rig.run(400);
    EXPECT_EQ(g.module().amount.getValue(), 0.1f);

    // Reset in the fade: the level jumps to its target, and the sine starts a new cycle.
    VibratoRig r(48000, {{kFade, 1.0f}, {kAmount, 0.1f}, {kRate, 5.0f}});
    deviation(r.rig, gateRuns({{1.0f, 24000}, {0.0f, 100}}));
    EXPECT_NEAR(r.module().fadeLevel, 0.5f, 5e-3);
    r.rig.module->reset(r.rig.module);
    EXPECT_EQ(r.module().fadeLevel, 1.0f);
    EXPECT_EQ(r.module().stage, VoltageVibrato::kFull);
    const auto after = deviation(r.rig, gateRuns({{0.0f, 9600}}), 0.0f);
    EXPECT_EQ(after[0], lfoSine(static_cast<float>(5.0 / 48000)) * 0.1f);

    test::RealtimeWatch watch;
    for (int round = 0; round < 6; ++round) {
        r.rig.fill(1, round % 2 ? 1.0f : 0.0f);
        for (int id : {kDelay, kFade, kRate, kAmount, kDepth, kRateMod, kDepthMod})
            r.rig.send(id, 0.01f * static_cast<float>(round + id % 7));
        r.rig.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

// ---- jw_voltage_vibrato ----

// A MIDI input state whose channel states the test chooses, freed with the fixture.
struct Midi {
    MidiInputState* state = createMidiInputState();
    ~Midi() { destroyMidiInputState(state); }
    void wheel(int channel, int value)
    {
        state->acquireChannel(channel);
        state->channels[channel]->modulationWheel = value;
    }
};

struct JwRig {
    ModuleRig rig;
    explicit JwRig(const char* line) : rig(create_jw_voltage_vibrato, line) {}
    JwVoltageVibratoData& data() { return *jwVoltageVibratoData(rig.module); }
    void attach(MidiInputState* state)
    {
        ASSERT_EQ(rig.module->attachService(rig.module, kServiceMidiInput, state, 0), 1);
    }
};

enum JwId { kJwOnOff = 65535, kJwError = 2, kJwDelay = 3, kJwFade = 4, kJwRate = 5, kJwWheelDepth = 6, kJwAmount = 7 };

// Each note draws its own rate factor f between 1 - error and 1 + error; the faded-in depth is
// scaled by 2 - f. The factors are those of the module's own generator.
TEST(JwVoltageVibrato, EachNoteVariesTheRateAndInverselyTheDepth)
{
    constexpr int kFs = 48000;
    constexpr int kNote = 2 * kFs;
    constexpr int kGap = 4800;
    JwRig j("48000 1024 0 vib");
    j.rig.send(kJwError, 0.2f);
    j.rig.send(kJwRate, 5.0f);
    j.rig.send(kJwAmount, 0.1f);
    j.rig.send(kJwDelay, 0.0f);
    j.rig.send(kJwFade, 0.0f);
    j.data().random.seed(12345);
    Rand15 twin(12345);
    std::vector<float> gate;
    std::vector<std::pair<long, long>> notes;
    for (int n = 0; n < 8; ++n) {
        gate.insert(gate.end(), kGap, 0.0f);
        // The first block of a note keeps the depth factor of the note before.
        notes.emplace_back(static_cast<long>(gate.size()) + 1024, static_cast<long>(gate.size()) + kNote);
        gate.insert(gate.end(), kNote, 1.0f);
    }
    const auto dev = deviation(j.rig, gate);
    const auto m = measure(dev, kFs, notes);
    const double peak = sinePeak();
    double lowest = 2.0;
    double highest = 0.0;
    for (size_t n = 0; n < m.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "note " << n);
        const double f = (1.0 - twin.next() * 6.103702e-05) * 0.2 + 1.0;
        EXPECT_GE(f, 0.8);
        EXPECT_LE(f, 1.2);
        EXPECT_NEAR(m[n].rate, 5.0 * f, 5.0 * f * 2e-3);
        EXPECT_NEAR(m[n].peak, 0.1 * (2.0 - f) * peak, 2e-4);
        lowest = std::min(lowest, f);
        highest = std::max(highest, f);
    }
    EXPECT_GT(highest - lowest, 0.1); // the notes do differ

    // Instances draw their own seeds in construction order: copies do not repeat each other.
    JwRig a("48000 1024 0 a");
    JwRig b("48000 1024 0 b");
    EXPECT_NE(a.data().random.state(), b.data().random.state());
}

TEST(JwVoltageVibrato, TheWheelGivesTheDepthPresentAllTheTime)
{
    struct Case {
        const char* name;
        int depthPosition;
        int wheel;
        double depth;
    };
    const Case cases[] = {
        {"wheel full, depth at maximum", 127, 127, kMaximumDepth},
        {"wheel half", 127, 64, kMaximumDepth * 64.0 / 127.0},
        {"depth at position 0", 0, 127, 0.0},
        {"wheel at 0", 127, 0, 0.0},
    };
    constexpr int kFs = 48000;
    const double peak = sinePeak();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Midi midi;
        midi.wheel(3, c.wheel);
        JwRig j("48000 1024 4 vib");
        j.attach(midi.state);
        j.rig.send(kJwRate, 2.0f);
        j.rig.send(kJwWheelDepth, static_cast<float>(c.depthPosition), kMessagePosition);
        // No gate: only the wheel's depth.
        const auto dev = deviation(j.rig, std::vector<float>(kFs, 0.0f));
        if (c.depth == 0.0) {
            EXPECT_EQ(*std::max_element(dev.begin(), dev.end()), 0.0f);
            EXPECT_EQ(*std::min_element(dev.begin(), dev.end()), 0.0f);
            continue;
        }
        const auto m = measure(dev, kFs, {{0, kFs}});
        EXPECT_NEAR(m[0].rate, 2.0, 0.01);
        EXPECT_NEAR(m[0].peak, c.depth * peak, 1e-5);
    }
    // Switched off, input 2 passes whatever the gate and the depths.
    Midi midi;
    midi.wheel(0, 127);
    JwRig off("48000 1024 1 vib");
    off.attach(midi.state);
    off.rig.send(kJwWheelDepth, 127, kMessagePosition);
    off.rig.send(kJwAmount, 0.1f);
    off.rig.send(kJwOnOff, 0, kMessagePosition);
    const auto dev = deviation(off.rig, gateRuns({{0.0f, 100}, {1.0f, 5000}}));
    EXPECT_EQ(*std::max_element(dev.begin(), dev.end()), 0.0f);
    EXPECT_EQ(*std::min_element(dev.begin(), dev.end()), 0.0f);
}

// Delay and fade as the record-style module counts them: positions, not values, decide whether
// a fade runs; the phase goes on through the gate.
TEST(JwVoltageVibrato, DelayAndFade)
{
    constexpr int kFs = 48000;
    JwRig j("48000 1024 0 vib");
    j.rig.send(kJwRate, 5.0f);
    j.rig.send(kJwAmount, 0.1f);
    j.rig.send(kJwDelay, 0.5f);
    j.rig.send(kJwFade, 1.0f);
    const auto dev = deviation(j.rig, gateRuns({{1.0f, 3 * kFs}}));
    for (int i = 0; i <= kFs / 2; ++i)
        ASSERT_EQ(dev[static_cast<size_t>(i)], 0.0f) << "sample " << i;
    std::vector<std::pair<long, long>> cycles;
    for (long start = kFs / 2 + 2400; start + 9600 <= 3 * kFs; start += 9600)
        cycles.emplace_back(start, start + 9600);
    const auto m = measure(dev, kFs, cycles);
    const double peak = sinePeak();
    for (size_t k = 0; k < m.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "cycle from " << cycles[k].first);
        EXPECT_NEAR(m[k].rate, 5.0, 0.01);
        const double level = std::min(1.0, static_cast<double>(m[k].at - kFs / 2) / kFs);
        EXPECT_NEAR(m[k].peak, 0.1 * level * peak, 2e-4);
    }
    EXPECT_EQ(j.data().errorFactor, 1.0f); // error 0

    // The defaults (0.05 s) sit at position 0: the delay still counts by its value, the fade
    // is skipped, so the vibrato is in full 2400 samples after the gate.
    JwRig d("48000 1024 0 vib");
    d.rig.send(kJwRate, 5.0f);
    d.rig.send(kJwAmount, 0.1f);
    const auto full = deviation(d.rig, gateRuns({{0.0f, 10}, {1.0f, 20000}}));
    for (int i = 10; i < 10 + 2400; ++i)
        ASSERT_EQ(full[static_cast<size_t>(i)], 0.0f) << "sample " << i;
    EXPECT_EQ(d.data().fadeLevel, 1.0f);
    const auto m2 = measure(full, kFs, {{2410 + 512, 20010}});
    EXPECT_NEAR(m2[0].peak, 0.1 * peak, 2e-4);

    // Reset: the fade level takes its target, nothing remains.
    JwRig r("48000 1024 0 vib");
    r.rig.send(kJwFade, 1.0f);
    r.rig.send(kJwDelay, 0.0f);
    deviation(r.rig, gateRuns({{1.0f, 1000}}));
    EXPECT_EQ(r.data().stage, JwVoltageVibratoData::kFade);
    r.rig.module->reset(r.rig.module);
    EXPECT_EQ(r.data().fadeLevel, 1.0f);
    EXPECT_EQ(r.data().remaining, 0);
    EXPECT_EQ(r.data().stage, JwVoltageVibratoData::kFull);
}

TEST(JwVoltageVibrato, ConstructionChannelAndService)
{
    struct Case {
        const char* line;
        bool omni;
        int receive;
        int wheelChannel; // the channel state made, with the wheel at 127; -1 for none
        int query;        // answer to the MIDI service query before attaching
        int channelIndex; // after attaching
        bool moves;       // the wheel reaches the output
    };
    const Case cases[] = {
        {"48000 1024 0 vib", false, 5, 5, 1, 5, true},   // follows the receive channel
        {"48000 1024 0 vib", true, 5, 16, 1, 16, true},  // ... or the omni state
        {"48000 1024 0 vib", false, 5, -1, 1, 5, false}, // a followed channel without a state
        {"48000 1024 1 vib", false, 5, 0, 1, 0, true},
        {"48000 1024 16 vib", false, 5, 15, 16, 15, true},
        {"48000 1024 9 vib", false, 5, -1, 9, 8, false}, // no state for that channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << ", receive " << c.receive << (c.omni ? " omni" : ""));
        Midi midi;
        midi.state->setOmni(c.omni);
        midi.state->receiveChannelIndex = c.receive; // a followed channel is not acquired by the module
        if (c.wheelChannel >= 0)
            midi.wheel(c.wheelChannel, 127);
        JwRig j(c.line);
        ASSERT_NE(j.rig.module, nullptr);
        EXPECT_EQ(j.rig.module->acceptsService(j.rig.module, kServiceMidiInput), c.query);
        EXPECT_EQ(j.rig.module->acceptsService(j.rig.module, kServiceTransport), 0);
        EXPECT_EQ(j.rig.module->attachService(j.rig.module, kServiceTransport, nullptr), 0);
        j.attach(midi.state);
        EXPECT_EQ(j.data().channelIndex, c.channelIndex);
        j.rig.send(kJwWheelDepth, 127, kMessagePosition);
        const auto dev = deviation(j.rig, std::vector<float>(2000, 0.0f));
        EXPECT_EQ(*std::max_element(dev.begin(), dev.end()) > 0.0f, c.moves);
    }
    // Without any MIDI state the wheel reads 0.
    JwRig alone("48000 1024 0 vib");
    alone.rig.send(kJwWheelDepth, 127, kMessagePosition);
    const auto dev = deviation(alone.rig, std::vector<float>(2000, 0.0f));
    EXPECT_EQ(*std::max_element(dev.begin(), dev.end()), 0.0f);

    // Channels outside 0 .. 16, a missing channel and a rate that is not positive give no record.
    for (const char* bad : {"48000 1024 -1 vib", "48000 1024 17 vib", "48000 1024 400000 vib", "48000 1024",
                            "0 1024 1 vib", "48000 1024 x vib"}) {
        clearEngineDiagnostic();
        EXPECT_EQ(create_jw_voltage_vibrato(bad), nullptr) << bad;
        EXPECT_NE(std::string(engineDiagnostic()).find("jw_voltage_vibrato"), std::string::npos) << bad;
    }
}

TEST(JwVoltageVibrato, ParametersAndRealTime)
{
    JwRig j("44100 1024 2 vib");
    ASSERT_NE(j.rig.module, nullptr);
    EXPECT_STREQ(j.rig.module->typeName, "jw_voltage_vibrato");
    EXPECT_STREQ(j.rig.module->instanceName, "vib");
    EXPECT_EQ(j.rig.module->inputCount, 2);
    EXPECT_EQ(j.rig.module->outputCount, 1);
    struct Param {
        int id;
        const char* name;
        float value;
        int position;
        int displayKind;
    };
    const Param params[] = {
        {kJwOnOff, "on_off", 1.0f, 1, 9},          {kJwError, "error", 0.0f, 0, 0},
        {kJwDelay, "delay", 0.05f, 0, 15},         {kJwFade, "fade", 0.05f, 0, 15},
        {kJwRate, "rate", 0.25f, 0, 3},            {kJwWheelDepth, "modwheel_depth", 0.0002f, 0, 0},
        {kJwAmount, "amount", 0.0002f, 0, 0},
    };
    ParameterEntry* entry = j.rig.module->parameters->first;
    for (const Param& p : params) {
        ASSERT_NE(entry, nullptr) << p.name;
        EXPECT_EQ(entry->parameter->getIndex(), p.id);
        EXPECT_STREQ(entry->parameter->getName(), p.name);
        EXPECT_FLOAT_EQ(entry->parameter->getValue(), p.value) << p.name;
        EXPECT_EQ(entry->parameter->getPosition(), p.position) << p.name;
        EXPECT_EQ(entry->parameter->getDisplayKind(), p.displayKind) << p.name;
        EXPECT_EQ(entry->flags, 0u) << p.name;
        entry = entry->next;
    }
    EXPECT_EQ(entry, nullptr);
    // The zero kinds give 0 at position 0.
    j.rig.send(kJwDelay, 64, kMessagePosition);
    j.rig.send(kJwDelay, 0, kMessagePosition);
    EXPECT_EQ(j.data().delay.getValue(), 0.0f);

    Midi midi;
    midi.wheel(1, 100);
    j.attach(midi.state);
    j.rig.send(kJwWheelDepth, 127, kMessagePosition);
    j.rig.send(kJwAmount, 127, kMessagePosition);
    j.rig.send(kJwError, 0.2f);
    test::RealtimeWatch watch;
    for (int round = 0; round < 8; ++round) {
        j.rig.fill(1, round % 2 ? 1.0f : 0.0f);
        j.rig.send(kJwRate, 1.0f + static_cast<float>(round));
        j.rig.send(kJwFade, static_cast<float>(round * 9), kMessagePosition);
        j.rig.run(512);
    }
    j.rig.module->reset(j.rig.module);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
