// The "delay" module: its comb echoes, the laws of its messages and panel, switching off, its state
// text, and tempo sync from a host-linked transport port.
#include "modules/effects/delays/delay.h"

#include "modular/diagnostic.h"
#include "modular/sync_input_port.h"
#include "modular/tempo_sync.h"
#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

struct FeedbackDelayRig : RecordRig {
    explicit FeedbackDelayRig(const char* line = "44100 1024 0.5 0.5 d1") : RecordRig(create_delay, line) {}
    FeedbackDelayData& data() { return *feedbackDelayData(module); }

    // n samples of output for an input that is `level` at the samples listed in `at`, else 0.
    std::vector<float> play(int n, std::vector<int> at = {}, float level = 1.0f)
    {
        std::vector<float> result;
        for (int done = 0; done < n;) {
            const int m = std::min(kBlock, n - done);
            fill(1, 0.0f);
            for (int k : at)
                if (k >= done && k < done + m)
                    in(1)[k - done] = level;
            run(m);
            result.insert(result.end(), out(1), out(1) + m);
            done += m;
        }
        return result;
    }

    void attach(CSyncInputPort& port) { ASSERT_EQ(module->attachService(module, kServiceTransport, &port), 1); }
    void sync(bool on) { send(4, on ? 1.0f : 0.0f, kMessagePosition); }
    // Off for a whole ring length, then on again: no echo is left.
    void clear()
    {
        send(3, 0.0f, kMessagePosition);
        play(kFeedbackDelayRingLength);
        send(3, 1.0f, kMessagePosition);
    }
};

// Every sample that is not at one of the listed positions is 0.
void expectEchoes(const std::vector<float>& out, const std::vector<std::pair<int, float>>& echoes)
{
    std::vector<float> expected(out.size(), 0.0f);
    for (auto [at, level] : echoes)
        expected.at(static_cast<std::size_t>(at)) = level;
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], expected[i]) << "sample " << i;
}

TEST(FeedbackDelay, ImpulseReturnsEveryDistanceScaledByFeedback)
{
    FeedbackDelayRig rig;
    ASSERT_NE(rig.module, nullptr);
    rig.send(3, 1.0f, kMessagePosition);
    expectEchoes(rig.play(44103, {0}), {{0, 1.0f}, {22051, 0.5f}, {44102, 0.25f}});
    EXPECT_EQ(rig.panel(1), std::make_pair(91, 0));
    EXPECT_EQ(rig.panel(2), std::make_pair(64, 0));
    EXPECT_EQ(rig.panel(3), std::make_pair(1, 0));
    EXPECT_EQ(rig.panel(9).second, 1);
}

TEST(FeedbackDelay, MessagesSetTimeAndFeedbackOnTheirCurves)
{
    FeedbackDelayRig rig;
    rig.send(3, 1.0f, kMessagePosition);
    rig.send(2, 127.0f, kMessagePosition);
    EXPECT_EQ(rig.data().feedback, 0.9921875f);
    // Position 64 gives (64/128)^2 = 0.25 s: the read index sits 1 + 11025 samples behind.
    rig.send(1, 64.0f, kMessagePositionFloat);
    EXPECT_EQ(rig.data().time, 0.25f);
    expectEchoes(rig.play(22050, {3}), {{3, 1.0f}, {3 + 11026, 0.9921875f}});
    EXPECT_EQ(rig.panel(1).first, 64);
    EXPECT_EQ(rig.panel(2).first, 127);
    // Kinds other than positions count as 0.
    rig.send(2, 0.7f, kMessageValue);
    EXPECT_EQ(rig.data().feedback, 0.0f);
}

TEST(FeedbackDelay, SwitchedOffPassesTheInputAndClearsTheRingAsItGoes)
{
    FeedbackDelayRig rig;
    // Starts off: the output is the input.
    std::vector<float> out = rig.play(1000, {0, 7, 999}, 0.3f);
    expectEchoes(out, {{0, 0.3f}, {7, 0.3f}, {999, 0.3f}});

    // An echo in the ring, then off for 100 samples: the part of the ring the write index has not
    // reached yet still holds it, so it comes back once on again.
    FeedbackDelayRig brief;
    brief.send(3, 1.0f, kMessagePosition);
    brief.play(100, {0});
    brief.send(3, 0.0f, kMessagePosition);
    brief.play(100);
    brief.send(3, 1.0f, kMessagePosition);
    expectEchoes(brief.play(22000), {{22051 - 200, 0.5f}});

    // Off for a whole ring length: every slot was overwritten with zeros.
    FeedbackDelayRig longer;
    longer.send(3, 1.0f, kMessagePosition);
    longer.play(100, {0});
    longer.send(3, 0.0f, kMessagePosition);
    longer.play(kFeedbackDelayRingLength);
    longer.send(3, 1.0f, kMessagePosition);
    expectEchoes(longer.play(kFeedbackDelayRingLength), {});
}

TEST(FeedbackDelay, StateTextRoundTripsAndReportsEveryValue)
{
    FeedbackDelayRig rig;
    rig.send(3, 1.0f, kMessagePosition);
    rig.send(2, 32.0f, kMessagePosition);
    EXPECT_EQ(rig.saveText(), "  delay        0.5\n"
                              "  feedback     0.25\n"
                              "  on           1\n"
                              "  sync_on_off  0\n"
                              "  sync_value   1\n");
    FeedbackDelayRig other("44100 512 0.1 0 d2");
    other.takeReports();
    other.load("delay 0.25 feedback 0.5 on 1 sync_on_off 1 sync_value 3");
    EXPECT_EQ(other.takeReports(), (std::vector<int>{1, 2, 3, 4, 5}));
    // No host-linked port: sync stays off, yet the loaded length is kept.
    EXPECT_FALSE(other.data().syncOn);
    EXPECT_EQ(test::savedValue(other.saveText(), "sync_value"), "3");
    expectEchoes(other.play(11100, {0}), {{0, 1.0f}, {11026, 0.5f}});
}

TEST(FeedbackDelay, WildLoadedAndConstructedValuesStayInsideTheRing)
{
    for (const char* text : {"nan", "inf", "-inf", "1e30", "-1e30"}) {
        FeedbackDelayRig rig;
        rig.send(3, 1.0f, kMessagePosition);
        rig.load(std::string("delay ") + text + " on " + text + " sync_value " + text);
        // Only a positive finite length is taken.
        EXPECT_EQ(rig.data().syncValue, std::string(text) == "1e30" ? 1e30f : 1.0f) << text;
        EXPECT_GE(rig.data().readIndex, 0);
        EXPECT_LT(rig.data().readIndex, kFeedbackDelayRingLength);
        rig.play(600, {0});
        FeedbackDelayRig built((std::string("44100 512 ") + text + " 0.5 d").c_str());
        ASSERT_NE(built.module, nullptr) << text;
        EXPECT_GE(built.data().writeIndex, 0);
        EXPECT_LT(built.data().writeIndex, kFeedbackDelayRingLength);
        built.play(600, {0});
    }
}

TEST(FeedbackDelay, RefusesLinesWithoutARateOrAValue)
{
    for (const char* line : {"0 512 0.5 0.5 d", "-44100 512 0.5 0.5 d", "44100 512 0.5 d", "44100 512", ""}) {
        clearEngineDiagnostic();
        EXPECT_EQ(create_delay(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()).find("can't create module delay"), std::string::npos) << line;
    }
}

TEST(FeedbackDelay, SampleRateChangeKeepsTheTimeInSeconds)
{
    const struct {
        int rate;
        int distance;
    } cases[] = {{48000, 24001}, {22050, 11026}, {96000, 48001}};
    for (const auto& c : cases) {
        FeedbackDelayRig rig("44100 512 0.5 0.5 d");
        rig.send(3, 1.0f, kMessagePosition);
        rig.module->setSampleRate(rig.module, c.rate);
        expectEchoes(rig.play(c.distance + 1, {0}), {{0, 1.0f}, {c.distance, 0.5f}});
    }
}

TEST(FeedbackDelay, SyncedLengthFollowsTheHostTempoAndHalvesUntilItFits)
{
    FeedbackDelayRig rig;
    QelSyncInputPort port;
    port.current.tempo = 60.0f;
    rig.attach(port);
    rig.send(3, 1.0f, kMessagePosition);
    rig.sync(true);
    EXPECT_TRUE(rig.data().syncOn);
    EXPECT_EQ(rig.panel(4).first, 1);
    EXPECT_EQ(rig.takeReports(), (std::vector<int>{1, 5}));
    // 4 beats at 60 BPM are 176400 samples: halved once to 2 beats, 88200 samples.
    rig.send(1, positionFromSyncDivision(16), kMessagePositionFloat);
    EXPECT_EQ(rig.takeReports(), (std::vector<int>{5}));
    expectEchoes(rig.play(88201, {0}), {{0, 1.0f}, {88200, 0.5f}});
    EXPECT_EQ(rig.takeReports(), (std::vector<int>{5}));
    EXPECT_EQ(test::savedValue(rig.saveText(), "sync_value"), "2");
    EXPECT_EQ(rig.panel(5).first, 13);
    EXPECT_EQ(rig.panel(1).first, static_cast<int>(positionFromSyncDivision(13)));

    // A new tempo acts at the next block: 2 beats at 120 BPM.
    rig.clear();
    port.current.tempo = 120.0f;
    expectEchoes(rig.play(44101, {0}), {{0, 1.0f}, {44100, 0.5f}});

    // A tempo that gives no beat length leaves the delay as it is.
    for (float tempo : {0.0f, -60.0f, NAN, INFINITY}) {
        port.current.tempo = tempo;
        rig.clear();
        expectEchoes(rig.play(44101, {0}), {{0, 1.0f}, {44100, 0.5f}});
    }

    // A huge loaded length halves down into the ring within one block.
    port.current.tempo = 120.0f;
    rig.load("sync_value 1e30");
    rig.play(512);
    EXPECT_LE(rig.data().syncValue * 22050.0f, 131071.0f);
    EXPECT_GT(rig.data().syncValue * 22050.0f, 65535.0f);

    // Leaving sync goes back to the time in seconds.
    rig.sync(false);
    rig.clear();
    expectEchoes(rig.play(22052, {0}), {{0, 1.0f}, {22051, 0.5f}});
}

TEST(FeedbackDelay, SyncNeedsAHostLinkedPort)
{
    CSyncInputPort ownClock;
    for (CSyncInputPort* port : {static_cast<CSyncInputPort*>(nullptr), &ownClock}) {
        FeedbackDelayRig rig;
        if (port)
            rig.attach(*port);
        rig.takeReports();
        rig.sync(true);
        EXPECT_FALSE(rig.data().syncOn);
        EXPECT_EQ(rig.takeReports(), (std::vector<int>{4, 1, 5}));
        EXPECT_EQ(rig.panel(4).first, 0);
        // Loading sync on is refused the same way.
        rig.load("sync_on_off 1");
        EXPECT_FALSE(rig.data().syncOn);
    }
    FeedbackDelayRig quiet;
    quiet.module->saved = 0;
    quiet.sync(true);
    EXPECT_EQ(quiet.takeReports(), (std::vector<int>{4}));
}

TEST(FeedbackDelay, LoadingSyncOffRestoresTheTimeInSeconds)
{
    FeedbackDelayRig rig;
    QelSyncInputPort port;
    port.current.tempo = 60.0f;
    rig.attach(port);
    rig.send(3, 1.0f, kMessagePosition);
    rig.sync(true);
    rig.play(512);
    rig.load("delay 0.25 sync_on_off 0");
    rig.play(131072);
    expectEchoes(rig.play(11100, {0}), {{0, 1.0f}, {11026, 0.5f}});
}

} // namespace
} // namespace qel
