// The "sync_ping_pong_delay" module: its echoes and loop filter, the laws of its messages, its state
// text and reports, and how its delay follows a clock.
#include "modules/effects/delays/sync_ping_pong_delay.h"

#include "support/record_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

constexpr float kPi2 = 6.2831855f;

struct DelayRig : RecordRig {
    explicit DelayRig(int rate = 44100)
        : RecordRig(create_sync_ping_pong_delay, (std::to_string(rate) + " 512 echo").c_str())
    {
    }
    SyncPingPongDelayData& data() { return *syncPingPongDelayData(module); }

    // Both outputs of n samples with impulses on the left (and right) input at sample `at`.
    struct Pair {
        std::vector<float> left, right;
    };
    Pair play(int n, int at, float left, float right = 0.0f)
    {
        Pair result;
        for (int done = 0; done < n;) {
            const int m = std::min(kBlock, n - done);
            fill(2, 0.0f);
            fill(3, 0.0f);
            if (at >= done && at < done + m) {
                in(2)[at - done] = left;
                in(3)[at - done] = right;
            }
            run(m);
            result.left.insert(result.left.end(), out(1), out(1) + m);
            result.right.insert(result.right.end(), out(2), out(2) + m);
            done += m;
        }
        return result;
    }

    void syncOff() { send(8, 0.0f, kMessagePosition); }
};

// The impulse responses of the loop low-pass applied once, twice and three times, from
// scipy.signal.lfilter.
std::vector<std::vector<double>> lowPassReference(float k, int n)
{
    std::ostringstream script;
    script << "import numpy as np\nfrom scipy.signal import lfilter\nk = float.fromhex('" << std::hexfloat << k
           << "')\nx = np.zeros(" << n << ")\nx[0] = 1\nfor _ in range(3):\n"
           << "    x = lfilter([k], [1, k - 1], x)\n    print(' '.join('%.17g' % v for v in x))\n";
    const test::CommandResult result =
        test::runCommand(std::string(test::systemPython()) + " -c \"" + script.str() + "\"");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream in(result.output);
    std::vector<std::vector<double>> responses(3);
    for (std::vector<double>& h : responses) {
        double v = 0.0;
        for (int i = 0; i < n && in >> v; ++i)
            h.push_back(v);
        EXPECT_EQ(h.size(), static_cast<std::size_t>(n));
    }
    return responses;
}

TEST(SyncPingPongDelay, ALeftImpulseEchoesAcrossTheChannelsThroughTheLoopLowPass)
{
    const int half = 22050; // 0.5 s at 44.1 kHz
    const int tail = 48;
    struct Case {
        float cutoffModulator;
        float k;        // the loop filter's coefficient
        float first;    // out1[22050]
        float second;   // out1[22051]
    } cases[] = {
        {1.0f, 1.0f, 0.426260f, 0.0f},            // the corner doubled to 8 kHz: k capped at 1
        {0.0f, 0.5699034f, 0.242927f, 0.104482f}, // 4 kHz
    };
    for (const Case& c : cases) {
        DelayRig rig;
        ASSERT_NE(rig.module, nullptr);
        rig.syncOff();
        if (c.cutoffModulator != 1.0f)
            rig.send(2747, c.cutoffModulator, kMessageValue);
        EXPECT_FLOAT_EQ(rig.data().k, std::min(1.0f, kPi2 * 4000.0f * std::exp2(c.cutoffModulator) / 44100.0f));
        EXPECT_FLOAT_EQ(rig.data().k, c.k);
        const auto out = rig.play(4 * half + tail, 0, 1.0f);
        const float gain = 0.8525207f;
        const float wet = 0.5f;
        const float fb = 0.33f;
        EXPECT_EQ(out.left[0], 1.0f); // dry
        EXPECT_NEAR(out.left[half], c.first, 2e-6f) << c.k;
        EXPECT_NEAR(out.left[half], wet * gain * c.k, 1e-6f) << c.k;
        EXPECT_NEAR(out.left[half + 1], c.second, 2e-6f) << c.k;
        // Silence between the echoes: nothing but the loop's 1e-22 guard.
        for (int i = 1; i < half; ++i) {
            ASSERT_NEAR(out.left[i], 0.0f, 1e-20f) << i;
            ASSERT_NEAR(out.right[i], 0.0f, 1e-20f) << i;
        }
        if (c.k == 1.0f) {
            for (int i = 1; i < half; ++i)
                ASSERT_EQ(out.left[i], 0.0f) << i;
            EXPECT_EQ(out.left[half + 1], 0.0f);
        }
        // Each echo goes once more through the low-pass and crosses to the other channel.
        struct Echo {
            const std::vector<float>* channel;
            int at;
            int passes;
            float scale;
        } echoes[] = {
            {&out.left, half, 1, wet * gain},
            {&out.right, 2 * half, 2, wet * gain * fb},
            {&out.left, 3 * half, 3, wet * gain * fb * fb},
        };
        const std::vector<std::vector<double>> responses = lowPassReference(c.k, tail);
        for (const Echo& e : echoes) {
            const std::vector<double>& h = responses.at(static_cast<std::size_t>(e.passes - 1));
            for (int i = 0; i < tail; ++i)
                ASSERT_NEAR((*e.channel)[e.at + i], e.scale * h[i], 1e-6 * e.scale + 1e-20)
                    << "k " << c.k << " echo at " << e.at << " + " << i;
        }
        // The other channel is silent while one echoes.
        EXPECT_NEAR(out.right[half], 0.0f, 1e-20f);
        EXPECT_NEAR(out.left[2 * half], 0.0f, 1e-6f);
    }
}

TEST(SyncPingPongDelay, AngleZeroPutsTheInputIntoTheRightLineOnly)
{
    DelayRig rig;
    rig.syncOff();
    rig.send(3, 127.0f, kMessagePosition); // angle (127 - 127) / 127 = 0
    EXPECT_EQ(rig.data().angle, 0.0f);
    rig.play(200, -1, 0.0f); // the input gains ramp over 100 samples
    EXPECT_FLOAT_EQ(rig.data().gainL.current, 0.0f);
    EXPECT_FLOAT_EQ(rig.data().gainR.current, 0.9743092f);
    const auto out = rig.play(2 * 22050 + 10, 0, 1.0f, 1.0f);
    EXPECT_EQ(out.left[22050], 0.0f);                       // line A got nothing directly
    EXPECT_FLOAT_EQ(out.right[22050], 0.5f * 0.9743092f);   // line B did
    EXPECT_FLOAT_EQ(out.left[44100], 0.5f * 0.33f * 0.9743092f); // crossed over from B
    EXPECT_EQ(out.right[44100], 0.0f);
}

TEST(SyncPingPongDelay, FeedbackIsHeldBelowOne)
{
    // The ratio of the second echo to the first is the feedback in force (k = 1, equal gains).
    struct Case {
        const char* what;
        int kind;
        float value;
        float modulator;
        float expected;
    } cases[] = {
        {"position 127", kMessagePosition, 127.0f, 0.0f, 0.9921875f},
        {"0.5 with modulator 1", kMessageValue, 0.5f, 1.0f, 0.9921875f},
        {"0.5", kMessageValue, 0.5f, 0.0f, 0.5f},
        {"position 64", kMessagePosition, 64.0f, 0.0f, 0.5f},
        {"0.5 with modulator -1", kMessageValue, 0.5f, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        DelayRig rig;
        rig.syncOff();
        rig.send(6, c.value, c.kind);
        if (c.modulator != 0.0f)
            rig.send(2749, c.modulator, kMessageValue);
        const auto out = rig.play(2 * 22050 + 1, 0, 1.0f);
        EXPECT_FLOAT_EQ(out.right[44100] / out.left[22050], c.expected) << c.what;
    }
}

TEST(SyncPingPongDelay, MessagesFollowTheirLawsAndThePanelAnswers)
{
    DelayRig rig;
    // Cutoff position p: 2^(4 + p / 13) Hz; the panel gives the position back.
    rig.send(4, 0.0f, kMessagePosition);
    EXPECT_FLOAT_EQ(rig.data().cutoff, 16.0f);
    rig.send(4, 127.0f, kMessagePosition);
    EXPECT_NEAR(rig.data().cutoff, 13962.12f, 0.05f);
    rig.send(4, 1000.0f, kMessageValue);
    EXPECT_EQ(rig.data().cutoff, 1000.0f);
    EXPECT_EQ(rig.panel(4).first, 77);
    // Mix: wet v / 127, dry the rest, for every kind.
    rig.send(7, 127.0f, kMessagePosition);
    EXPECT_EQ(rig.data().wet.getValue(), 1.0f);
    EXPECT_EQ(rig.data().dry.getValue(), 0.0f);
    EXPECT_EQ(rig.panel(7).first, 127);
    rig.send(7, 31.75f, kMessageValue);
    EXPECT_FLOAT_EQ(rig.data().wet.getValue(), 0.25f);
    EXPECT_EQ(rig.panel(7).first, 31);
    // Pan modulation is negated and held to -1 .. 1.
    rig.send(2746, 3.0f, kMessageValue);
    EXPECT_EQ(rig.data().panModulator.value, -1.0f);
    EXPECT_EQ(rig.data().gainL.target, 0.0f);
    EXPECT_FLOAT_EQ(rig.data().gainR.target, 0.9743092f);
    // The panel at creation: steps 14, angle 0.5, cutoff 4000 Hz, delay 0.5 s, feedback 0.33,
    // synced and on; unknown ids are not answered.
    DelayRig fresh;
    const std::pair<int, int> panels[] = {{1, 14}, {3, 64}, {4, 103}, {6, 42}, {7, 42}, {8, 1}, {65535, 1}};
    for (const auto& [id, value] : panels)
        EXPECT_EQ(fresh.panel(id).first, value) << id;
    EXPECT_EQ(fresh.panel(5).first, fresh.data().delay.getPosition());
    ParameterMessage reply;
    EXPECT_EQ(fresh.module->getParameterValue(fresh.module, 2, &reply), 1);
    EXPECT_EQ(fresh.module->getParameterValue(fresh.module, 11, &reply), 1);
}

TEST(SyncPingPongDelay, StateTextSavesAndLoadsWithTheOldSampleCounts)
{
    DelayRig rig;
    EXPECT_EQ(rig.saveText(), "  steps_param  14\n"
                              "  delay        22050\n"
                              "  feedback     0.33\n"
                              "  cutoff       4000\n"
                              "  angle        0.5\n"
                              "  dry          1\n"
                              "  wet          0.5\n"
                              "  sync         1\n"
                              "  bypass       0\n");
    struct Case {
        const char* lines;
        float seconds;
        float target; // samples at 44.1 kHz
    } cases[] = {{"delay 22050", 0.5f, 22050.0f}, {"delay 2.5", 2.5f, 110250.0f}, {"delay 5", 5.0f, 220500.0f},
                 {"delay 44100.5", 1.0000113f, 44100.0f}};
    for (const Case& c : cases) {
        DelayRig r;
        r.load(c.lines);
        EXPECT_FLOAT_EQ(r.data().delay.getValue(), c.seconds) << c.lines;
        EXPECT_FALSE(r.data().synced) << c.lines; // a state without a sync line runs unsynced
        r.run(2);
        EXPECT_EQ(r.data().current, c.target) << c.lines;
    }
    // A whole text comes back as written, and the load reports the panel in the Part's order.
    DelayRig source;
    source.send(1, 0.0f, kMessagePosition); // unsynced
    source.send(5, 1.5f, kMessageValue);
    source.send(6, 0.75f, kMessageValue);
    source.send(3, 0.2f, kMessageValue);
    source.send(4, 2500.0f, kMessageValue);
    source.send(9, 0.8f, kMessageValue);
    source.send(65535, 0.0f, kMessagePosition);
    const std::string text = source.saveText();
    DelayRig copy;
    copy.takeReports();
    copy.load(text);
    EXPECT_EQ(copy.saveText(), text);
    EXPECT_TRUE(copy.data().bypassed);
    EXPECT_FALSE(copy.data().synced);
    // Its steps line leaves the synced start (reporting the delay) before the final list.
    EXPECT_EQ(copy.takeReports(), (std::vector<int>{5, 1, 3, 4, 5, 6, 7, 9, 10, 8, 65535}));
    // An empty block changes nothing.
    DelayRig untouched;
    untouched.load("");
    EXPECT_TRUE(untouched.data().synced);
}

TEST(SyncPingPongDelay, SyncMessagesReportTheControlThatTakesOver)
{
    DelayRig rig;
    rig.takeReports();
    rig.syncOff();
    EXPECT_EQ(rig.takeReports(), std::vector<int>{5});
    EXPECT_FALSE(rig.data().synced);
    rig.syncOff(); // already off: nothing
    EXPECT_TRUE(rig.takeReports().empty());
    rig.send(8, 1.0f, kMessagePosition);
    EXPECT_EQ(rig.takeReports(), std::vector<int>{1});
    EXPECT_TRUE(rig.data().synced);
    rig.send(1, 0.0f, kMessagePosition); // steps below 1 while synced
    EXPECT_EQ(rig.takeReports(), std::vector<int>{5});
    EXPECT_FALSE(rig.data().synced);
    rig.send(1, 99.0f, kMessagePosition); // held to the last division
    EXPECT_EQ(rig.data().steps, 24);
    EXPECT_TRUE(rig.data().synced);
}

// The sample numbers (1-based, as the module counts them) of the rising edges of a square clock.
std::vector<int> risingEdges(double rate, double tempo, int n)
{
    test::SquareClock clock;
    clock.halfPeriod = rate * 30.0 / (240.0 * tempo);
    std::vector<float> wave(static_cast<std::size_t>(n));
    clock.fill(wave.data(), n);
    std::vector<int> edges;
    float previous = 0.0f;
    for (int i = 0; i < n; ++i) {
        if (wave[i] >= 0.1f && previous < 0.1f)
            edges.push_back(i + 1);
        previous = wave[i];
    }
    return edges;
}

TEST(SyncPingPongDelay, ADivisionOfLengthOneFollowsTheMeasuredClock)
{
    for (int rate : {44100, 48000}) {
        DelayRig rig(rate);
        rig.send(1, 20.0f, kMessagePosition); // "1/4": length 1
        ASSERT_EQ(rig.data().divisionLength, 1.0f);
        rig.clock(1, rate, 120.0);
        const std::vector<int> edges = risingEdges(rate, 120.0, 3 * rate);
        // Up to the 60th edge the delay is the start value; on it, the samples counted so far.
        const float before = rig.data().target;
        EXPECT_EQ(before, static_cast<float>(rate / 2)) << rate;
        for (int i = 1; i < edges[59]; ++i) {
            rig.run(1);
            ASSERT_EQ(rig.data().target, before) << rate << " sample " << i;
        }
        rig.run(1);
        EXPECT_EQ(rig.data().period, edges[59]) << rate;
        EXPECT_EQ(rig.data().current, static_cast<float>(edges[59])) << rate; // at once
        // The next measurement covers exactly 60 cycles.
        for (int i = edges[59]; i < edges[119]; ++i)
            rig.run(1);
        EXPECT_EQ(rig.data().period, edges[119] - edges[59]) << rate;
        // Half the tempo: the next measurement doubles the delay and glides there in one second.
        rig.clock(1, rate, 60.0);
        const int oldDelay = rig.data().period;
        while (rig.data().period == oldDelay)
            rig.run(1);
        rig.clock(1, rate, 0.0); // no further edges
        const float target = rig.data().target;
        EXPECT_NEAR(target, 2.0f * static_cast<float>(oldDelay), 2.0f) << rate;
        EXPECT_EQ(rig.data().glideCount, rate - 1) << rate; // this sample took the first step
        const float b = kPi2 / static_cast<float>(rate);
        float expected = rig.data().current;
        float previous = expected;
        for (int i = 1; i < rate; ++i) {
            rig.run(1);
            expected = b * target - (b - 1.0f) * expected;
            ASSERT_EQ(rig.data().current, expected) << rate << " sample " << i;
            ASSERT_GE(rig.data().current, previous);
            previous = rig.data().current;
        }
        EXPECT_NEAR(rig.data().current, target, 0.003f * static_cast<float>(oldDelay)); // e^-2pi of the way
        rig.run(1);
        EXPECT_EQ(rig.data().current, target) << rate;
    }
}

TEST(SyncPingPongDelay, BypassedTheInputsPassAndNoEdgeIsCounted)
{
    DelayRig rig;
    rig.send(65535, 0.0f, kMessagePosition);
    EXPECT_EQ(rig.panel(65535).first, 0);
    rig.clock(1, 44100.0, 120.0);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const int edgesBefore = rig.data().edgesCounted;
    const int samplesBefore = rig.data().samplesCounted;
    for (int block = 0; block < 20; ++block) {
        for (int k : {2, 3})
            for (int i = 0; i < RecordRig::kBlock; ++i)
                rig.in(k)[i] = noise(random);
        rig.run(RecordRig::kBlock);
        for (int i = 0; i < RecordRig::kBlock; ++i) {
            ASSERT_EQ(rig.out(1)[i], rig.in(2)[i]);
            ASSERT_EQ(rig.out(2)[i], rig.in(3)[i]);
        }
    }
    EXPECT_EQ(rig.data().edgesCounted, edgesBefore);
    EXPECT_EQ(rig.data().samplesCounted, samplesBefore);
    // Switched on again it starts from silent lines and a fresh first measurement.
    rig.send(65535, 1.0f, kMessagePosition);
    EXPECT_TRUE(rig.data().firstMeasurement);
    rig.fill(2, 0.0f);
    rig.fill(3, 0.0f);
    rig.run(RecordRig::kBlock);
    for (int i = 0; i < RecordRig::kBlock; ++i)
        ASSERT_EQ(rig.out(1)[i], 0.0f);
}

TEST(SyncPingPongDelay, LentLinesAndRefusedLines)
{
    const int length = 1 << 17;
    std::vector<float> a(length, 0.0f), b(length, 0.0f);
    CModule* record = createMultiEffectPingPongDelay("44100 512 lent", a.data(), b.data(), length);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->typeName, "sync_ping_pong_delay");
    EXPECT_EQ(record->version, 2);
    EXPECT_EQ(syncPingPongDelayData(record)->maxDelay, static_cast<float>(length - 3)); // not 40 s
    freeModuleRecord(record); // leaves the lent lines alone
    EXPECT_EQ(createMultiEffectPingPongDelay("44100 512 lent", nullptr, b.data(), length), nullptr);
    EXPECT_EQ(createMultiEffectPingPongDelay("44100 512 lent", a.data(), b.data(), 1000), nullptr);
    for (const char* line : {"0 512 echo", "-44100 512 echo", "44100 512", ""})
        EXPECT_EQ(create_sync_ping_pong_delay(line), nullptr) << line;
    EXPECT_NE(std::string(engineDiagnostic()).find("sync_ping_pong_delay"), std::string::npos);
    struct Case {
        float rate;
        int length;
    } lengths[] = {{22050.0f, 1 << 20}, {24000.0f, 1 << 20}, {44100.0f, 1 << 21}, {48000.0f, 1 << 21},
                   {96000.0f, 1 << 22}, {192000.0f, 1 << 23}};
    for (const Case& c : lengths)
        EXPECT_EQ(syncPingPongDelayLineLength(c.rate), c.length) << c.rate;
}


TEST(SyncPingPongDelay, AfterARateChangeTheDelayIsCountedAtTheNewRate)
{
    DelayRig rig(44100);
    rig.syncOff();
    rig.module->setSampleRate(rig.module, 96000);
    EXPECT_EQ(rig.data().sampleRate, 96000.0f);
    rig.send(5, 0.25f, kMessageValue); // a retarget at the new rate
    rig.play(2, -1, 0.0f);
    EXPECT_EQ(rig.data().current, 24000.0f);
    // An impulse comes back a quarter of a second later at 96 kHz.
    const auto out = rig.play(24010, 0, 1.0f);
    EXPECT_FLOAT_EQ(out.left[24000], 0.5f * 0.8525207f);
    for (int i = 1; i < 24000; ++i)
        ASSERT_EQ(out.left[i], 0.0f) << i;
}

} // namespace
} // namespace qel
