// The fidelon equaliser: both chains against the independent designs, the compatibility peak's
// gain, the identities and the bypass in both modes, the way each mode switches off, and the
// chains resuming from their own states when the mode changes.
#include "modules/effects/equalisers/fidelon_equalizer.h"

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
using Data = FidelonEqualizerData;

struct FidelonRig : RecordRig {
    explicit FidelonRig(int rate = 44100)
        : RecordRig(create_fidelon_equalizer, (std::to_string(rate) + " 512 fid").c_str())
    {
    }
    Data& data() { return *fidelonEqualizerData(module); }
    void settle()
    {
        hold(1, 0.0f);
        render(64);
        reset();
    }
};

TEST(FidelonEqualizer, BothChainsMatchTheirDesignsAtSeveralRatesFrequenciesGainsAndQs)
{
    struct Case {
        int rate;
        float lowGain, lowFreq, mid1Gain, mid1Freq, mid1Q, mid2Gain, mid2Freq, mid2Q, highGain, highFreq;
        float highCorner; // where the high shelf is expected to sit
    } cases[] = {
        {44100, 6, 100, -9, 800, 1.5f, 4, 3000, 0.5f, -6, 10000, 10000},
        {48000, -15, 40, 15, 100, 2.8f, -15, 10000, 0.175f, 15, 4000, 4000},
        {96000, 12, 400, 3, 2000, 0.7f, -3, 500, 2, 9, 18000, 18000},
        // At 32 kHz an 18 kHz shelf would lie beyond half the rate: it is held at 0.49 times the rate.
        {32000, 0, 80, 8, 1000, 1, 0, 1000, 0.7f, 10, 18000, 0.49f * 32000},
    };
    const std::vector<double> ws = {0.001, 0.01, 0.04, 0.1, 0.25, 0.6, 1.1, 1.8, 2.6, 3.1};
    for (int compat = 0; compat <= 1; ++compat) {
        std::vector<std::vector<RefBand>> chains;
        std::vector<std::vector<std::complex<double>>> measured;
        for (const Case& c : cases) {
            FidelonRig rig(c.rate);
            ASSERT_NE(rig.module, nullptr);
            std::ostringstream state;
            state << "wq1_compat " << compat << "\nlow_gain " << c.lowGain << "\nlow_freq " << c.lowFreq
                  << "\nmid1_gain " << c.mid1Gain << "\nmid1_freq " << c.mid1Freq << "\nmid1_Q " << c.mid1Q
                  << "\nmid2_gain " << c.mid2Gain << "\nmid2_freq " << c.mid2Freq << "\nmid2_Q " << c.mid2Q
                  << "\nhigh_gain " << c.highGain << "\nhigh_freq " << c.highFreq;
            rig.load(state.str());
            rig.settle();
            measured.push_back(test::measuredResponse(rig.play(impulse(1 << 15)), ws));
            const double r = c.rate;
            const auto w = [r](double f) { return 2 * M_PI * f / r; };
            const auto g = [](double dB) { return std::pow(10.0, dB / 20); };
            if (compat)
                chains.push_back({{"first_order_lowshelf", w(c.lowFreq), 1, g(c.lowGain)},
                                  {"simple_peak", w(c.mid1Freq), c.mid1Q, g(c.mid1Gain)},
                                  {"simple_peak", w(c.mid2Freq), c.mid2Q, g(c.mid2Gain)},
                                  {"first_order_highshelf", w(c.highCorner), 1, g(c.highGain)}});
            else
                chains.push_back({{"lowshelf", w(c.lowFreq), 0.7, c.lowGain},
                                  {"peak", w(c.mid1Freq), c.mid1Q, c.mid1Gain},
                                  {"peak", w(c.mid2Freq), c.mid2Q, c.mid2Gain},
                                  {"highshelf", w(c.highCorner), 0.7, c.highGain}});
        }
        const auto reference = test::referenceResponses(chains, ws);
        for (std::size_t i = 0; i < std::size(cases); ++i)
            for (std::size_t j = 0; j < ws.size(); ++j)
                // Near DC the single-precision coefficients of a 40 Hz cookbook shelf set the floor.
                EXPECT_LT(std::abs(measured[i][j] - reference[i][j]),
                          (ws[j] < 0.005 ? 2e-2 : 2e-3) * std::max(1.0, std::abs(reference[i][j])))
                    << (compat ? "compatibility" : "normal") << " case " << i << " at w " << ws[j] << ": "
                    << measured[i][j] << " against " << reference[i][j];
    }
}

TEST(FidelonEqualizer, TheCompatibilityPeakAtPlus15DbGivesAbout5Point62AtItsCentre)
{
    FidelonRig rig(48000);
    rig.load("wq1_compat 1\nmid1_gain 15\nmid1_freq 1200\nmid1_Q 1.3");
    rig.settle();
    const auto h = test::measuredResponse(rig.play(impulse(1 << 15)), {2 * M_PI * 1200 / 48000});
    EXPECT_NEAR(std::abs(h[0]), 5.6234, 5e-3);
}

TEST(FidelonEqualizer, AtItsDefaultsBothModesPassTheInputAndOffPassesItBitForBit)
{
    const std::vector<float> x = uniformNoise(4000, 2);
    for (const char* mode : {"wq1_compat 0", "wq1_compat 1"}) {
        // rms_on and soft_knee_on change nothing.
        FidelonRig rig;
        rig.load(std::string(mode) + "\nrms_on 1\nsoft_knee_on 1");
        const std::vector<float> y = rig.play(x, 100);
        // The compatibility ramps settle in 30 samples; what their glide left in the 80 Hz shelf's
        // recursion dies away with its pole, within some 2000 samples.
        for (std::size_t i = 2000; i < x.size(); ++i)
            ASSERT_NEAR(y[i], x[i], 1e-5f) << mode << " at " << i;

        FidelonRig off;
        off.load(std::string(mode) + "\non_off 0\nlow_gain 9\nmid1_gain -12");
        EXPECT_EQ(off.play(x, 64), x) << mode;
    }
}

TEST(FidelonEqualizer, OffCrossfadesInTheNormalModeAndSwitchesAtTheRampsEndInTheCompatibilityMode)
{
    const std::vector<float> x = uniformNoise(9000, 5);
    const std::vector<float> head(x.begin(), x.begin() + 1000), tail(x.begin() + 1000, x.end());
    for (int compat = 0; compat <= 1; ++compat) {
        const std::string settings = "wq1_compat " + std::to_string(compat) + "\nmid1_gain 12\nhigh_gain -9";
        FidelonRig twin; // stays on
        twin.load(settings);
        twin.play(head);
        const std::vector<float> wet = twin.play(tail);
        FidelonRig rig;
        rig.load(settings);
        rig.play(head); // ticks at 0, 10, ..., 990: the next falls on the first sample of the tail
        rig.send(65535, 0.0f, kMessageValue);
        const std::vector<float> y = rig.play(tail);
        // The ramp reaches 0 on its 400th tick, 3990 samples into the tail.
        for (std::size_t i = 0; i < 3990; ++i) {
            const float o = 1.0f - static_cast<float>(i / 10 + 1) / 400.0f;
            const float expected = compat ? wet[i] : tail[i] + o * (wet[i] - tail[i]);
            ASSERT_NEAR(y[i], expected, 1e-5f) << compat << " at " << i;
        }
        for (std::size_t i = 3990; i < tail.size(); ++i)
            ASSERT_EQ(y[i], tail[i]) << compat << " at " << i;
        for (const EqSection& s : rig.data().sections)
            EXPECT_TRUE(s.w1 == 0.0f && s.w2 == 0.0f);
    }
}

TEST(FidelonEqualizer, EachChainResumesFromItsOwnStatesWhenTheModeChanges)
{
    const std::string settings = "mid1_gain 12\nmid2_gain -6\nlow_gain 4";
    const std::vector<float> a = uniformNoise(1000, 7), b = uniformNoise(1000, 8), c = uniformNoise(1000, 9);
    // Normal, compatibility, normal again: the last part continues the first as if the middle never ran.
    FidelonRig rig;
    rig.load(settings);
    rig.play(a);
    const float p1 = rig.data().p1;
    rig.send(1010, 1.0f, kMessageValue);
    const float w1 = rig.data().sections[Data::kMid1].w1;
    rig.play(b);
    EXPECT_EQ(rig.data().sections[Data::kMid1].w1, w1); // the normal chain stood still
    EXPECT_NE(rig.data().p1, p1);
    rig.send(1010, 0.0f, kMessageValue);
    FidelonRig twin;
    twin.load(settings);
    twin.play(a);
    EXPECT_EQ(rig.play(c), twin.play(c));
}

} // namespace
} // namespace qel
