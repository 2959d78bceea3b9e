// The tuned comb filter: its pitch (FFT of the impulse response, comb_reference.py), the delay
// and feedback, the limits of the delay, panel positions and state text.
#include "modular/diagnostic.h"
#include "modules/filters/comb.h"
#include "modules/filters/record_filter_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::filter_family::RecordFilterRig;

constexpr int kCoarse = 1, kFine = 2, kRange = 3, kModulation1 = 5, kModulation2 = 6, kFeedback = 7, kFrequency = 9;

std::string combLine(float rate) { return std::to_string(rate) + " 1024 comb"; }

// First moment of a response: for a pure fractional delay, the delay itself.
double centroid(const std::vector<float>& y, int from = 0, int to = -1)
{
    double sum = 0.0, moment = 0.0;
    for (int i = from; i < (to < 0 ? static_cast<int>(y.size()) : to); ++i) {
        sum += y[i];
        moment += static_cast<double>(i) * y[i];
    }
    return moment / sum;
}

TEST(Comb, IsTunedToThePitchOfItsControls)
{
    struct Case {
        float rate;
        int coarse, fine, range;
    } cases[] = {
        {44100.0f, 64, 64, 2},  // middle C, 261.6 Hz
        {44100.0f, 0, 64, 2},   // 50 Hz
        {44100.0f, 0, 64, 0},   // two octaves under 50 Hz: a delay of 3528 samples
        {44100.0f, 64, 0, 2},   // three semitones under middle C
        {44100.0f, 64, 127, 1}, // about three semitones over, an octave down
        {48000.0f, 127, 64, 2}, // about 2500 Hz
        {96000.0f, 100, 80, 3},
        {22050.0f, 40, 30, 4},
        {32000.0f, 90, 50, 2},
    };
    const std::string dir = testing::TempDir();
    const std::string listPath = dir + "comb_cases.txt";
    {
        std::ofstream list(listPath);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            RecordFilterRig rig(create_comb, combLine(c.rate));
            rig.send(kCoarse, static_cast<float>(c.coarse), kMessagePosition);
            rig.send(kFine, static_cast<float>(c.fine), kMessagePosition);
            rig.send(kRange, static_cast<float>(c.range), kMessagePosition);
            rig.send(kFeedback, 120.0f, kMessagePosition);
            const std::vector<float> h = rig.blocks(test::filter_family::unitImpulse(1 << 17), 256);
            const std::string path = dir + "comb_ir_" + std::to_string(i) + ".f32";
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(h.data()), h.size() * sizeof(float));
            list << c.rate << " " << c.coarse << " " << c.fine << " " << c.range << " " << path << "\n";
        }
    }
    const std::string script = std::string(KORVEX_TEST_DIR) + "/comb_reference.py";
    const test::CommandResult result =
        test::runCommand(std::string(test::systemPython()) + " " + script + " " + listPath);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream answers(result.output);
    for (const Case& c : cases) {
        double measured = 0.0, expected = 0.0;
        ASSERT_TRUE(answers >> measured >> expected);
        // The delay is read to 1/64 sample.
        const double loop = c.rate / expected;
        const double tolerance = expected * (1.0 / 64.0 / loop + 2e-4);
        EXPECT_NEAR(measured, expected, tolerance) << c.rate << " Hz rate, positions " << c.coarse << " " << c.fine
                                                   << " " << c.range;
    }
}

TEST(Comb, WithoutFeedbackItIsAFractionalDelayOfOnePeriod)
{
    // Three taps whose centre lies one period behind: rate / 2^pitch samples, to 1/64 sample.
    struct Case {
        float rate;
        int coarse; // -1: the construction pitch, 256 Hz
        double period;
    } cases[] = {
        {44100.0f, -1, 44100.0 / 256.0}, // 172.27 samples
        {48000.0f, -1, 48000.0 / 256.0},
        {44100.0f, 64, 44100.0 / 261.6256},
        {44100.0f, 127, 44100.0 / 2500.4},
    };
    for (const Case& c : cases) {
        RecordFilterRig rig(create_comb, combLine(c.rate));
        if (c.coarse >= 0)
            rig.send(kCoarse, static_cast<float>(c.coarse));
        const std::vector<float> y = rig.blocks(test::filter_family::unitImpulse(1000), 100);
        int taps = 0;
        for (float v : y)
            taps += v != 0.0f;
        EXPECT_EQ(taps, 3) << c.period;
        EXPECT_NEAR(centroid(y), c.period, 1.0 / 64.0 + 1e-3) << c.period;
    }
}

TEST(Comb, FullFeedbackRecirculatesWithoutDecay)
{
    RecordFilterRig rig(create_comb, combLine(44100.0f));
    rig.send(kFeedback, 127.0f);
    EXPECT_EQ(rig.data<CombData>().feedback, 1.0f);
    EXPECT_EQ(rig.panel(kFeedback), std::make_pair(0, 127));
    // Each pass keeps the sum of the pulse (the weights sum to 1): period after period it stays 1.
    const std::vector<float> y = rig.blocks(test::filter_family::unitImpulse(44100), 512);
    const double period = 44100.0 / 256.0;
    for (int k : {0, 1, 10, 100, 250}) {
        const int from = static_cast<int>((k + 0.5) * period);
        const int to = static_cast<int>((k + 1.5) * period);
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += y[i];
        EXPECT_NEAR(sum, 1.0, 1e-3) << "pass " << k + 1;
    }
}

TEST(Comb, ModulationInputsBendThePitchInOctaves)
{
    // A constant +1 on input 2 at depth 1 (position 64) halves the delay: the loop is delay / 2 + 0.5
    // samples. Input 3 works the same; negative values lengthen the loop.
    struct Case {
        int port;
        float value;
        int depthPosition;
        double factor; // of the delay
    } cases[] = {
        {2, 1.0f, 64, 0.5}, {3, 1.0f, 64, 0.5}, {2, -1.0f, 64, 2.0}, {2, 0.5f, 128, 0.5}, {3, 1.0f, 0, 1.0},
    };
    for (const Case& c : cases) {
        RecordFilterRig rig(create_comb, combLine(44100.0f));
        rig.send(c.port == 2 ? kModulation1 : kModulation2, static_cast<float>(std::min(c.depthPosition, 127)));
        if (c.depthPosition > 127) // beyond the panel: a depth of 2 set directly
            rig.data<CombData>().modulation1 = 2.0f;
        const std::vector<float> steady(1000, c.value);
        const std::vector<float> y = c.port == 2 ? rig.blocks(test::filter_family::unitImpulse(1000), 100, steady)
                                                 : rig.blocks(test::filter_family::unitImpulse(1000), 100, {}, steady);
        const double delay = 44100.0 / 256.0 - 0.5;
        EXPECT_NEAR(centroid(y), delay * c.factor + 0.5, 1.0 / 64.0 + 2e-3 * delay * c.factor)
            << "input " << c.port << " at " << c.value;
    }
}

TEST(Comb, TheDelayStaysWithinTheLineWhateverTheControlsSay)
{
    // Delays below 0 read no delay, longer ones than the line holds read its longest; neither a
    // huge modulation nor a state text can make it read past the line or the weight table.
    struct Case {
        const char* what;
        float in2;
        const char* state;       // loaded first, when not null
        double expectedCentroid; // of the three taps
    } cases[] = {
        {"modulation far up", 1000.0f, nullptr, 0.5},
        {"modulation far down", -1000.0f, nullptr, kCombMaxDelay + 0.5},
        {"modulation NaN", NAN, nullptr, 0.5},
        {"range 125 from a message", 0.0f, "@range", 0.5},
        {"sample rate far up", 0.0f, "srate 1e9", kCombMaxDelay + 0.5},
        {"range far down", 0.0f, "range -40", kCombMaxDelay + 0.5},
        {"coarse far up", 0.0f, "coarse 1e30", 0.5},
    };
    for (const Case& c : cases) {
        RecordFilterRig rig(create_comb, combLine(44100.0f));
        rig.send(kModulation1, 64.0f);
        if (c.state && std::string(c.state) == "@range")
            rig.send(kRange, 127.0f);
        else if (c.state)
            rig.load(c.state);
        const std::vector<float> y = rig.blocks(test::filter_family::unitImpulse(9000), 512, {c.in2});
        int taps = 0;
        for (float v : y) {
            ASSERT_TRUE(std::isfinite(v)) << c.what;
            taps += v != 0.0f;
        }
        EXPECT_EQ(taps, 3) << c.what;
        EXPECT_NEAR(centroid(y), c.expectedCentroid, 1e-3) << c.what;
    }
}

TEST(Comb, MessagesAndPanelPositions)
{
    RecordFilterRig rig(create_comb, combLine(44100.0f));
    const CombData& d = rig.data<CombData>();
    EXPECT_EQ(rig.panel(kFrequency), std::make_pair(0, 256));
    rig.send(kCoarse, 64.0f);
    EXPECT_EQ(rig.panel(kCoarse), std::make_pair(0, 64));
    EXPECT_EQ(rig.panel(kFrequency), std::make_pair(0, 261));
    // Every position reads back, the range's too (0 .. 4 are -2 .. +2 octaves).
    for (int id : {kCoarse, kFine, kRange, kModulation1, kModulation2, kFeedback}) {
        for (int p = 0; p <= 127; ++p) {
            rig.send(id, static_cast<float>(p), p % 2 ? kMessagePosition : kMessagePositionFloat);
            EXPECT_EQ(rig.panel(id), std::make_pair(0, p)) << "id " << id;
        }
    }
    struct Law {
        int id;
        int position;
        float CombData::*field;
        float value;
    } laws[] = {
        {kCoarse, 0, &CombData::coarse, 5.64386f},                   // 50 Hz
        {kCoarse, 127, &CombData::coarse, 11.28767f},                // about 2500 Hz
        {kFine, 0, &CombData::fine, -0.2500f},                       // about -3 semitones
        {kFine, 127, &CombData::fine, 0.24488f},                     // about +2.94 semitones
        {kFine, 64, &CombData::fine, 0.0f},
        {kModulation1, 32, &CombData::modulation1, 0.5f},
        {kModulation2, 127, &CombData::modulation2, 127.0f / 64.0f},
        {kFeedback, 0, &CombData::feedback, 0.0f},
        {kFeedback, 64, &CombData::feedback, 0.91798f},              // (64/127)^(1/8)
    };
    for (const Law& l : laws) {
        rig.send(l.id, static_cast<float>(l.position));
        EXPECT_NEAR(d.*(l.field), l.value, 2e-4f) << "id " << l.id << " position " << l.position;
    }
    rig.send(kRange, 4.0f);
    EXPECT_EQ(d.range, 2);
    // Unknown ids: not answered, and messages to them change nothing.
    EXPECT_EQ(rig.panel(4), std::make_pair(1, 0));
    EXPECT_EQ(rig.send(8, 30.0f), 0);
}

TEST(Comb, PanelPositionsAreNotLimitedToTheControllerRange)
{
    RecordFilterRig rig(create_comb, combLine(44100.0f));
    rig.load("coarse 14 range 300 modulation1 -1");
    EXPECT_EQ(rig.panel(kCoarse), std::make_pair(0, 170)); // sqrt(14 x 0.000453 - 0.001654) x 4414.5 - 132.7
    EXPECT_EQ(rig.panel(kRange), std::make_pair(0, 302));
    EXPECT_EQ(rig.panel(kModulation1), std::make_pair(0, -63));
    EXPECT_EQ(rig.panel(kFrequency).second, 2147483647); // 2^314 Hz, held at the integer limit
}

TEST(Comb, PitchChangesReportTheTunedFrequencyWhenSaved)
{
    struct Case {
        int id;
        bool saved;
        bool reports;
    } cases[] = {
        {kCoarse, true, true}, {kFine, true, true},          {kRange, true, true},       {kCoarse, false, false},
        {kFeedback, true, false}, {kModulation1, true, false}, {kModulation2, true, false},
    };
    for (const Case& c : cases) {
        RecordFilterRig rig(create_comb, combLine(44100.0f));
        rig.setSaved(c.saved);
        rig.send(c.id, 100.0f);
        const std::vector<std::pair<int, int>> expected =
            c.reports ? std::vector<std::pair<int, int>>{{kFrequency, rig.panel(kFrequency).second}}
                      : std::vector<std::pair<int, int>>{};
        EXPECT_EQ(rig.log().reports, expected) << "id " << c.id;
    }
}

TEST(Comb, StateTextAndItsReloadAtAnotherRate)
{
    RecordFilterRig rig(create_comb, combLine(44100.0f));
    rig.send(kCoarse, 64.0f);
    rig.send(kFine, 80.0f);
    rig.send(kRange, 3.0f);
    rig.send(kFeedback, 100.0f);
    rig.send(kModulation1, 16.0f);
    rig.send(kModulation2, 96.0f);
    const std::string text = rig.save("  ");
    EXPECT_EQ(text, "   coarse       8.03133\n"
                    "   fine         0.0412305\n"
                    "   range        1\n"
                    "   feedback     0.970565\n"
                    "   modulation1  0.25\n"
                    "   modulation2  1.5\n");
    // At another rate the tuning in Hz stays: the delay follows the rate.
    RecordFilterRig other(create_comb, combLine(96000.0f));
    other.setSaved(true);
    EXPECT_EQ(other.load(text), "after");
    EXPECT_EQ(other.save("  "), text);
    const CombData& d = other.data<CombData>();
    EXPECT_NEAR(d.delay, 96000.0 / std::exp2(d.pitch) - 0.5, 1e-3);
    std::vector<int> ids;
    for (const auto& r : other.log().reports)
        ids.push_back(r.first);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 7, 5, 6, 9}));
    // A "srate" line sets the rate the delay is computed with.
    other.load("srate 48000");
    EXPECT_EQ(d.sampleRate, 48000.0f);
    EXPECT_NEAR(d.delay, 48000.0 / std::exp2(d.pitch) - 0.5, 1e-3);
    // A sample-rate change alone keeps the delay until the next pitch change.
    const float delay = d.delay;
    other.record()->setSampleRate(other.record(), 22050);
    EXPECT_EQ(d.delay, delay);
    other.send(kFine, 80.0f);
    EXPECT_NEAR(d.delay, 22050.0 / std::exp2(d.pitch) - 0.5, 1e-3);
}

TEST(Comb, AStateTextWithoutAPositiveSampleRateIsRefusedWhole)
{
    for (const char* rate : {"0", "-44100", "nan", "fast"}) {
        RecordFilterRig rig(create_comb, combLine(44100.0f));
        const CombData before = rig.data<CombData>();
        clearEngineDiagnostic();
        EXPECT_EQ(rig.load(std::string("coarse 9 srate ") + rate + " feedback 0.5"), "after");
        const CombData& after = rig.data<CombData>();
        EXPECT_EQ(after.sampleRate, before.sampleRate) << rate;
        EXPECT_EQ(after.coarse, before.coarse) << rate;
        EXPECT_EQ(after.feedback, before.feedback) << rate;
        EXPECT_NE(std::string(engineDiagnostic()).find("sample rate"), std::string::npos) << rate;
    }
    // Feedback from a text stays within 0 .. 1; values that are not numbers are skipped.
    RecordFilterRig rig(create_comb, combLine(44100.0f));
    rig.load("feedback 1.5 fine nan range 2.5 coarse x");
    EXPECT_EQ(rig.data<CombData>().feedback, 1.0f);
    EXPECT_EQ(rig.data<CombData>().fine, 0.0f);
    EXPECT_EQ(rig.data<CombData>().range, 0);
    EXPECT_EQ(rig.data<CombData>().coarse, 8.0f);
    rig.load("feedback -0.5");
    EXPECT_EQ(rig.data<CombData>().feedback, 0.0f);
}

} // namespace
} // namespace qel
