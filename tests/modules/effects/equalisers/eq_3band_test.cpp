// The three-band equaliser: its chain against the independent designs, the peak's centre gain,
// the identity once the coefficient ramps settle, the bypass, the amplitude glide and the guard
// that keeps a corner below half the rate.
#include "modules/effects/equalisers/eq_3band.h"

#include "modules/effects/equalisers/eq_response.h"
#include "support/record_rig.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::impulse;
using test::RecordRig;
using test::RefBand;
using test::uniformNoise;

struct Eq3Rig : RecordRig {
    explicit Eq3Rig(int rate = 44100) : RecordRig(create_eq_3band, (std::to_string(rate) + " 512 eq3").c_str()) {}
    Eq3BandData& data() { return *eq3BandData(module); }
    // Lets the coefficient ramps land and clears what the settling left in the filter.
    void settle()
    {
        hold(1, 0.0f);
        render(64);
        reset();
    }
};

TEST(Eq3Band, TheChainMatchesTheFirstOrderShelvesAndTheSimplePeakAtSeveralRates)
{
    struct Case {
        int rate;
        float lowCutoff, lowGain, peakCutoff, peakGain, peakQ, highCutoff, highGain, amplitude;
        float highCorner; // where the high shelf's corner is expected to sit
    } cases[] = {
        {44100, 200, 1, 400, 1, 1, 2000, 1, 1, 2000},           // the defaults
        {44100, 100, 4, 1000, 0.25f, 2, 5000, 0.5f, 1, 5000},
        {48000, 30, 31.6228f, 220, 10, 0.4f, 1000, 0.0334f, 0.5f, 1000},
        {96000, 400, 0.0334f, 4000, 31.6228f, 8, 8000, 31.6228f, 2, 8000},
        {22050, 250, 2, 3000, 0.1f, 4, 8000, 3, 1, 8000},
        // At 16 kHz an 8 kHz corner would be half the rate: it is held at 0.49 times the rate.
        {16000, 200, 1, 1000, 1, 1, 8000, 4, 1, 0.49f * 16000},
    };
    const std::vector<double> ws = {0.0005, 0.005, 0.02, 0.06, 0.15, 0.4, 0.9, 1.6, 2.4, 3.1};
    std::vector<std::vector<RefBand>> chains;
    std::vector<std::vector<std::complex<double>>> measured;
    for (const Case& c : cases) {
        Eq3Rig rig(c.rate);
        ASSERT_NE(rig.module, nullptr);
        std::ostringstream state;
        state << "low_cutoff " << c.lowCutoff << "\nlow_gain " << c.lowGain << "\npeak_cutoff " << c.peakCutoff
              << "\npeak_gain " << c.peakGain << "\npeak_Q " << c.peakQ << "\nhigh_cutoff " << c.highCutoff
              << "\nhigh_gain " << c.highGain << "\namplitude " << c.amplitude;
        rig.load(state.str());
        rig.settle();
        std::vector<std::complex<double>> h = test::measuredResponse(rig.play(impulse(1 << 15)), ws);
        for (auto& v : h)
            v /= c.amplitude;
        measured.push_back(h);
        const double r = c.rate;
        chains.push_back({{"first_order_lowshelf", 2 * M_PI * c.lowCutoff / r, 1, c.lowGain},
                          {"simple_peak", 2 * M_PI * c.peakCutoff / r, c.peakQ, c.peakGain},
                          {"first_order_highshelf", 2 * M_PI * c.highCorner / r, 1, c.highGain}});
    }
    const auto reference = test::referenceResponses(chains, ws);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        for (std::size_t j = 0; j < ws.size(); ++j)
            EXPECT_LT(std::abs(measured[i][j] - reference[i][j]), 2e-3 * std::max(1.0, std::abs(reference[i][j])))
                << "case " << i << " at w " << ws[j] << ": " << measured[i][j] << " against " << reference[i][j];
}

TEST(Eq3Band, AFullPeakGainGivesThatGainAtItsCentreWhateverTheQ)
{
    for (float q : {0.4f, 1.0f, 3.0f, 8.0f}) {
        Eq3Rig rig(48000);
        rig.load("peak_cutoff 1000\npeak_gain 31.6228\npeak_Q " + std::to_string(q));
        rig.settle();
        const auto h = test::measuredResponse(rig.play(impulse(1 << 16)), {2 * M_PI * 1000 / 48000});
        // The shelves at their unit gains leave the centre alone.
        EXPECT_NEAR(std::abs(h[0]), 31.6228, 31.6228 * 1e-3) << q;
    }
}

TEST(Eq3Band, AtItsDefaultsItPassesTheInputOnceTheCoefficientRampsSettle)
{
    Eq3Rig rig;
    const std::vector<float> x = uniformNoise(4000, 11);
    const std::vector<float> y = rig.play(x, 100);
    // The ramps start from b = 0 and a0 = 0.1: the first sample is silent.
    EXPECT_EQ(y[0], 0.0f);
    // After 30 samples the sections are identities; what the start-up glide left in the 200 Hz
    // shelf's recursion dies away with its pole, within some 2000 samples.
    EXPECT_EQ(rig.data().lowShelf.b0.remaining, 0);
    for (std::size_t i = 2000; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i], 1e-5f) << i;
    // Once settled, the identity holds from the first sample of a fresh start.
    rig.reset();
    const std::vector<float> again = rig.play(x, 100);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(again[i], x[i], 1e-5f) << i;
}

TEST(Eq3Band, OffCopiesTheInputBitForBitAndFreezesTheFilterUntilItIsBackOn)
{
    Eq3Rig rig;
    rig.load("low_gain 8\npeak_gain 0.2\nhigh_gain 3");
    const std::vector<float> x = uniformNoise(3000, 11);
    rig.play(std::vector<float>(x.begin(), x.begin() + 1000));
    const float p1 = rig.data().p1, b0 = rig.data().peak.b0.current;
    rig.send(65535, 0.0f, kMessageValue);
    const std::vector<float> part(x.begin() + 1000, x.begin() + 2000);
    const std::vector<float> y = rig.play(part, 77);
    for (std::size_t i = 0; i < part.size(); ++i)
        ASSERT_EQ(y[i], part[i]) << i;
    EXPECT_EQ(rig.data().p1, p1);
    EXPECT_EQ(rig.data().peak.b0.current, b0);
    // Back on, it resumes where it stopped, as if the bypassed samples never came.
    Eq3Rig twin;
    twin.load("low_gain 8\npeak_gain 0.2\nhigh_gain 3");
    twin.play(std::vector<float>(x.begin(), x.begin() + 1000));
    rig.send(65535, 1.0f, kMessageValue);
    const std::vector<float> rest(x.begin() + 2000, x.end());
    EXPECT_EQ(rig.play(rest), twin.play(rest));
}

TEST(Eq3Band, AmplitudeGlidesOver250SamplesByMessageAndJumpsWhenLoaded)
{
    Eq3Rig rig;
    rig.settle();
    rig.hold(1, 0.5f);
    rig.render(300);
    rig.send(9, 2.0f, kMessageValue);
    const std::vector<float> y = rig.render(300);
    EXPECT_NEAR(y[0], 0.5f, 1e-5f);
    EXPECT_NEAR(y[125], 0.5f * 1.5f, 1e-3f); // halfway from 1 to 2
    EXPECT_LT(y[249], 0.5f * 2.0f - 1e-4f);
    EXPECT_NEAR(y[250], 1.0f, 1e-4f);
    rig.load("amplitude 0.5");
    EXPECT_NEAR(rig.render(1)[0], 0.25f, 1e-5f);
}

TEST(Eq3Band, AResetClearsTheFilterButLeavesTheCoefficientRampsWhereTheyAre)
{
    Eq3Rig rig;
    rig.hold(1, 0.7f);
    rig.render(10); // the ramps are a third of the way to their first designs
    const float b0 = rig.data().peak.b0.current;
    rig.reset();
    EXPECT_EQ(rig.data().peak.b0.current, b0);
    EXPECT_EQ(rig.data().peak.b0.remaining, 20);
    EXPECT_EQ(rig.data().m1, 0.0f);
    EXPECT_EQ(rig.data().h1, 0.0f);
    EXPECT_EQ(rig.data().x1, 0.0f);
}

} // namespace
} // namespace qel
