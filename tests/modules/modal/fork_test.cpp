// The tuning fork: tone, tine and partial frequencies, silence before a note, the choke of a note
// released while its pitch moves, messages, panel values, state text, reset and MIDI channel.
#include "modules/modal/fork.h"

#include "support/render_measures.h"
#include "support/spectrum.h"
#include "modal_rig.h"
#include "modular/diagnostic.h"
#include "modular/midi_input_state.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qel::test {
namespace {

constexpr double kForkRate = 44100.0;
constexpr const char* kForkLine = "44100 1024 fork1";

ForkData& forkOf(RecordRig& rig) { return *static_cast<ForkData*>(moduleData(rig.module)); }

// The frequency of the strongest bin within 1 % of hz.
double forkPeak(const std::vector<double>& power, double hz)
{
    const double binWidth = kForkRate / static_cast<double>((power.size() - 1) * 2);
    std::size_t best = static_cast<std::size_t>(hz * 0.99 / binWidth);
    for (std::size_t k = best; k <= static_cast<std::size_t>(hz * 1.01 / binWidth) + 1; ++k)
        if (power[k] > power[best])
            best = k;
    const double l = std::log(power[best - 1]), c = std::log(power[best]), r = std::log(power[best + 1]);
    return (static_cast<double>(best) + 0.5 * (l - r) / (l - 2.0 * c + r)) * binWidth;
}

// A held note struck by the mallet, 32768 samples.
std::vector<double> struckSpectrum(RecordRig& rig)
{
    return powerSpectrum(driveBody(rig, malletPulse(1000), 32768, [](int) { return 1.0f; }));
}

TEST(Fork, ToneTineAndPartialSoundWhereTheirTablesAndMessagesPutThem)
{
    struct Case {
        const char* setup; // "", "message", "load 0", "message, load 0", "load 1"
        double tine;
    };
    // A state with old_new 0 (what every fork saves unless set to 1) restores the tine it plays.
    const Case cases[] = {
        {"", 1856.9}, {"message", 1857.5}, {"load 0", 1856.9}, {"message, load 0", 1857.5}, {"load 1", 1632.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        RecordRig rig(create_fork, kForkLine);
        ASSERT_NE(rig.module, nullptr);
        const std::string setup = c.setup;
        if (setup.rfind("message", 0) == 0)
            rig.send(40, 0.0f);
        if (setup.find("load 0") != std::string::npos)
            rig.load(" old_new 0");
        else if (setup == "load 1")
            rig.load(" old_new 1");
        const std::vector<double> power = struckSpectrum(rig);
        EXPECT_NEAR(forkPeak(power, 261.62), 261.62, 261.62 * 0.002);
        EXPECT_NEAR(forkPeak(power, c.tine), c.tine, c.tine * 0.002);
        EXPECT_NEAR(forkPeak(power, 2.8169 * c.tine), 2.8169 * c.tine, 2.8169 * c.tine * 0.002);
        EXPECT_NEAR(forkPeak(power, 367.31), 367.31, 367.31 * 0.002);
    }
}

TEST(Fork, SilentBeforeTheFirstNoteOn)
{
    RecordRig rig(create_fork, kForkLine);
    const std::vector<float> y = driveBody(
        rig, std::vector<float>(3000, 1.0f), 3000, [](int) { return 0.0f; }, [](int i) { return 0.001f * i; });
    for (float v : y)
        ASSERT_EQ(v, 0.0f);
}

// Energy of y over [from, from + length).
double energy(const std::vector<float>& y, std::size_t from, std::size_t length)
{
    double e = 0.0;
    for (std::size_t i = from; i < from + length; ++i)
        e += static_cast<double>(y[i]) * y[i];
    return e;
}

TEST(Fork, ANoteReleasedWhileThePitchMovesIsChoked)
{
    // Released at sample 5000; in the second run the pitch input moves at that very sample.
    auto render = [](bool moving) {
        RecordRig rig(create_fork, kForkLine);
        return driveBody(
            rig, malletPulse(1000), 12000, [](int i) { return i < 5000 ? 1.0f : 0.0f; },
            [moving](int i) { return moving && i >= 5000 ? 0.01f : 0.0f; });
    };
    const std::vector<float> released = render(false);
    const std::vector<float> choked = render(true);
    ASSERT_EQ(energy(released, 0, 5000), energy(choked, 0, 5000));
    // The tine, measured where the noise resonator (which no damper touches) does not reach:
    // 586.7 / sr against its release of 38.3 / (sr R), about fifteen times faster.
    const double before = amplitudeAt(released, 2952, 2048, 1856.9, kForkRate);
    const double releasedLater = amplitudeAt(released, 7000, 2048, 1856.9, kForkRate) / before;
    const double chokedLater = amplitudeAt(choked, 7000, 2048, 1856.9, kForkRate) / before;
    EXPECT_GT(releasedLater, 0.01);
    EXPECT_LT(20.0 * std::log10(chokedLater / releasedLater), -40.0);
}

TEST(Fork, MessagesAndPanelPositions)
{
    // (id, position sent, position read back); the tone's and tine's damping and level positions
    // are written on their own scales, so some read back differently.
    const struct {
        int id;
        float position;
        int panel;
    } cases[] = {
        {1, 100.0f, 100},  {3, 40.0f, 40},  {11, 100.0f, 100}, {13, 60.0f, 60}, {14, 48.0f, 48},
        {17, 127.0f, 127}, {20, 64.0f, 64}, {21, 90.0f, 90},   {23, 30.0f, 30}, {24, 16.0f, 16},
        {37, 64.0f, 64},  {40, 1.0f, 1},
    };
    RecordRig rig(create_fork, kForkLine);
    for (const auto& c : cases) {
        rig.send(c.id, c.position);
        EXPECT_EQ(rig.panel(c.id), std::make_pair(c.panel, 0)) << "id " << c.id;
    }
    // Unlisted ids answer 0 with value 0.
    EXPECT_EQ(rig.panel(99), std::make_pair(0, 0));
    // Balance 1 after message 17: only the partial sounds.
    const ForkData& d = forkOf(rig);
    EXPECT_NEAR(d.fundamentalAmplitude, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(d.partial.amplitude, d.tine.amplitude);
    // A rate of 0 or less is no rate; a rate rescales only the tone.
    const float tone = d.tone.omega, tine = d.tine.omega;
    rig.send(0, 0.0f);
    rig.send(0, -5.0f);
    EXPECT_EQ(d.sampleRate, 44100.0f);
    rig.send(0, 88200.0f);
    EXPECT_EQ(d.sampleRate, 88200.0f);
    EXPECT_FLOAT_EQ(d.tone.omega, tone * 0.5f);
    EXPECT_EQ(d.tine.omega, tine);
}

TEST(Fork, SavesTwelveLinesAndLoadsThemBack)
{
    RecordRig rig(create_fork, kForkLine);
    rig.send(17, 32.0f);
    rig.send(37, 64.0f);
    const std::string text = rig.saveText();
    EXPECT_EQ(text, "   release_time     1.12468\n"
                    "   damping_tone     40\n"
                    "   amplitude_tone   1\n"
                    "   damping_tine     40\n"
                    "   damp_freq_tine   0\n"
                    "   amplitude_tine   1\n"
                    "   tine_balance     0.251969\n"
                    "   noise_pitch      0\n"
                    "   damping_noise    40\n"
                    "   damp_freq_noise  0\n"
                    "   amplitude_noise  1\n"
                    "   old_new      0\n");
    RecordRig other(create_fork, kForkLine);
    other.load(text + " old_new 1\n damping_tine 12\n amplitude_tine 0.5\n unknown 4");
    const ForkData& d = forkOf(other);
    EXPECT_FLOAT_EQ(d.tineBalance.getValue(), 0.251969f);
    EXPECT_EQ(d.tine.damping, 12.0f);
    EXPECT_EQ(d.tine.dampingPerSample, 12.0f / 44100.0f);
    EXPECT_FLOAT_EQ(d.fundamentalAmplitude, 0.5f * std::cos(0.251969f * 1.570795f));
    EXPECT_FLOAT_EQ(d.tine.omega, 10257.347f / 44100.0f);
    EXPECT_EQ(other.takeReports(), (std::vector<int>{37, 3, 1, 13, 14, 11, 17, 20, 23, 24, 21, 40}));
}

TEST(Fork, ItsStateRestoresTheTineAtAnyRate)
{
    // A rate change saves the fork, builds it again at the new rate and loads the text: the tine
    // keeps its frequency; a state without old_new is the same as old_new 0.
    for (const char* line : {"44100 512 f", "48000 512 f", "96000 512 f"}) {
        SCOPED_TRACE(line);
        RecordRig fresh(create_fork, kForkLine);
        const float hz = forkOf(fresh).tine.omega * 44100.0f;
        const std::string text = fresh.saveText();
        for (const std::string& state : {text, std::string(" damping_tine 40")}) {
            RecordRig rebuilt(create_fork, line);
            rebuilt.load(state);
            const ForkData& d = forkOf(rebuilt);
            EXPECT_NEAR(d.tine.omega * d.sampleRate, hz, hz * 1e-6);
        }
    }
}

// A note a fifth above middle C struck by the mallet, held for 6000 samples, then released.
std::vector<float> strikeAndRelease(RecordRig& rig)
{
    return driveBody(
        rig, malletPulse(1000), 12000, [](int i) { return i < 6000 ? 1.0f : 0.0f; },
        [](int) { return 7.0f / 12.0f; });
}

TEST(Fork, ItsStateGivesBackItsSoundAtTheSameRateAndThroughAnother)
{
    // Each set-up: a state loaded first (if any), then messages. A rate change saves the fork,
    // builds it at the new rate, loads the text, and does the same on the way back. State lines
    // hold six digits, hence the tolerance.
    const struct {
        const char* setup;
        const char* state;
        std::vector<std::pair<int, float>> messages;
    } cases[] = {
        {"as built", "", {}},
        {"tine balance and levels", "", {{17, 20.0f}, {11, 100.0f}, {1, 90.0f}, {21, 70.0f}}},
        {"dampings, release and noise pitch",
         "",
         {{3, 40.0f}, {13, 60.0f}, {14, 48.0f}, {23, 30.0f}, {24, 16.0f}, {37, 64.0f}, {20, 80.0f}}},
        {"old tine", " old_new 1", {{17, 100.0f}}},
    };
    constexpr double kTolerance = 1e-4;
    const char* kOtherLine = "48000 512 f";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        auto setUp = [&c](RecordRig& rig) {
            if (*c.state)
                rig.load(c.state);
            for (const auto& [id, position] : c.messages)
                rig.send(id, position);
        };
        RecordRig original(create_fork, kForkLine);
        setUp(original);
        const std::string text = original.saveText();
        const std::vector<float> reference = strikeAndRelease(original);

        RecordRig reloaded(create_fork, kForkLine);
        reloaded.load(text);
        EXPECT_LT(relativeDifference(reference, strikeAndRelease(reloaded)), kTolerance) << "same rate";

        // At 48 kHz the loaded fork plays as one set up there directly, and writes the same text.
        RecordRig other(create_fork, kOtherLine);
        other.load(text);
        EXPECT_EQ(other.saveText(), text);
        RecordRig direct(create_fork, kOtherLine);
        setUp(direct);
        const std::vector<float> there = strikeAndRelease(direct);
        EXPECT_LT(relativeDifference(there, strikeAndRelease(other)), kTolerance) << "at 48 kHz";

        RecordRig back(create_fork, kForkLine);
        back.load(other.saveText());
        EXPECT_LT(relativeDifference(reference, strikeAndRelease(back)), kTolerance) << "back at 44.1 kHz";
    }
}

TEST(Fork, ResetClearsTheSectionsAndTheMidiChannelFollowsTheAttachedState)
{
    RecordRig rig(create_fork, kForkLine);
    driveBody(rig, malletPulse(500), 1000, [](int) { return 1.0f; });
    rig.module->reset(rig.module);
    const ForkData& d = forkOf(rig);
    EXPECT_EQ(d.gate, 0);
    EXPECT_EQ(d.countdown, 0);
    EXPECT_EQ(d.tone.y1, 0.0f);
    EXPECT_EQ(d.tine.y2, 0.0f);

    EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceMidiInput), 17);
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServicePolyTimeSaver), 0);
    MidiInputState* state = createMidiInputState();
    state->setOmni(false);
    state->selectChannel(5);
    EXPECT_EQ(rig.module->attachService(rig.module, kServiceMidiInput, state, 0), 1);
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceMidiInput), state->receiveChannel() + 1);
    state->setOmni(true);
    rig.module->attachService(rig.module, kServiceMidiInput, state, 0);
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceMidiInput), 17);
    EXPECT_EQ(rig.module->attachService(rig.module, kServicePolyTimeSaver, nullptr), 0);
    destroyMidiInputState(state);
}

TEST(Fork, RefusesLinesWithoutARateOrAName)
{
    for (const char* line : {"0 1024 f", "-1 1024 f", "44100 1024", ""}) {
        clearEngineDiagnostic();
        EXPECT_EQ(create_fork(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()), "") << line;
    }
}

TEST(Fork, TheFourthAndFifthListedInputsHaveNoPort)
{
    RecordRig rig(create_fork, kForkLine);
    EXPECT_EQ(rig.module->inputCount, 3);
    CModule* source = rig.graph.add("extra", 0, 1);
    EXPECT_LE(connectPorts(source, 1, rig.module, 4), 0);
    EXPECT_LE(connectPorts(source, 1, rig.module, 5), 0);
}

TEST(Fork, BlocksAndMessagesStayRealtime)
{
    RecordRig rig(create_fork, kForkLine);
    CountingWriter writer;
    rig.module->hostWriter = &writer;
    RealtimeWatch watch;
    for (int round = 0; round < 4; ++round) {
        rig.hold(1, round % 2 ? 0.0f : 1.0f);
        rig.hold(2, 1.0f);
        rig.hold(3, 0.1f * round);
        rig.run(512);
        for (int id : {1, 3, 11, 13, 14, 17, 20, 21, 23, 24, 37, 40}) {
            rig.send(id, 10.0f + 30.0f * round);
            ParameterMessage reply;
            rig.module->getParameterValue(rig.module, id, &reply);
        }
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
