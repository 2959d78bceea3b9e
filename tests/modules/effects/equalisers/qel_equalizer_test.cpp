// The qel equaliser: each band against the independent cookbook designs, the identity at its
// defaults, the switches, the ramps on the update tick, the clamps and the on/off crossfade.
#include "modules/effects/equalisers/qel_equalizer.h"

#include "modules/effects/equalisers/eq_response.h"
#include "modular/diagnostic.h"
#include "support/record_rig.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::impulse;
using test::RecordRig;
using test::RefBand;
using test::uniformNoise;
using Data = QelEqualizerData;

struct QelRig : RecordRig {
    explicit QelRig(int rate = 44100) : RecordRig(create_qel_equalizer, (std::to_string(rate) + " 512 eq").c_str()) {}
    Data& data() { return *qelEqualizerData(module); }
    float value(int v) { return data().ramps[v].current; }
};

TEST(QelEqualizer, EachBandMatchesTheCookbookDesignAtSeveralRatesFrequenciesGainsAndQs)
{
    struct Case {
        int rate;
        std::string state; // loaded, so the values apply at the first block
        RefBand band;      // w filled from f below
        float f;
        float gain; // the output gain, 1 unless the state sets it
    } cases[] = {
        {44100, "lowpass_on 1\nlowpass_freq 1000\nlowpass_Q 0.7", {"lowpass", 0, 0.7, 0}, 1000.0f, 1.0f},
        {96000, "lowpass_on 1\nlowpass_freq 5000\nlowpass_Q 4", {"lowpass", 0, 4, 0}, 5000.0f, 1.0f},
        {48000, "highpass_on 1\nhighpass_freq 200\nhighpass_Q 2", {"highpass", 0, 2, 0}, 200.0f, 1.0f},
        {44100, "low_gain 12\nlow_freq 150\nlow_Q 0.5", {"lowshelf", 0, 0.5, 12}, 150.0f, 1.0f},
        {22050, "low_gain -9\nlow_freq 300\nlow_Q 2", {"lowshelf", 0, 2, -9}, 300.0f, 1.0f},
        {44100, "mid1_gain 15\nmid1_freq 2500\nmid1_Q 2.8", {"peak", 0, 2.8, 15}, 2500.0f, 1.0f},
        {96000, "mid1_gain -15\nmid1_freq 120\nmid1_Q 0.3", {"peak", 0, 0.3, -15}, 120.0f, 1.0f},
        {48000, "mid2_gain 6\nmid2_freq 8000\nmid2_Q 1", {"peak", 0, 1, 6}, 8000.0f, 1.0f},
        {44100, "high_gain -12\nhigh_freq 6000\nhigh_Q 0.7", {"highshelf", 0, 0.7, -12}, 6000.0f, 1.0f},
        {96000, "high_gain 10\nhigh_freq 15000\nhigh_Q 1.5\ngain 2.5", {"highshelf", 0, 1.5, 10}, 15000.0f, 2.5f},
    };
    std::vector<std::vector<RefBand>> chains;
    std::vector<std::vector<std::complex<double>>> measured;
    const std::vector<double> ws = {0.001, 0.01, 0.03, 0.1, 0.3, 0.6, 1.0, 1.8, 2.6, 3.1};
    for (Case& c : cases) {
        QelRig rig(c.rate);
        ASSERT_NE(rig.module, nullptr);
        rig.load(c.state);
        c.band.w = 2.0 * M_PI * c.f / c.rate;
        chains.push_back({c.band});
        std::vector<std::complex<double>> h = test::measuredResponse(rig.play(impulse(1 << 16)), ws);
        for (auto& v : h)
            v /= c.gain;
        measured.push_back(h);
    }
    const auto reference = test::referenceResponses(chains, ws);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        for (std::size_t j = 0; j < ws.size(); ++j)
            EXPECT_LT(std::abs(measured[i][j] - reference[i][j]), 1e-3 * std::max(1.0, std::abs(reference[i][j])))
                << "case " << i << " at w " << ws[j] << ": " << measured[i][j] << " against " << reference[i][j];
}

TEST(QelEqualizer, AtItsDefaultsAndWithTheUnreadInputsAndSwitchesItPassesTheInput)
{
    // Input 2, rms_on, soft_knee_on and a lowpass_on short of 1 change nothing.
    for (const char* state : {"", "rms_on 1\nsoft_knee_on 1\nlowpass_on 0.5\nhighpass_on 0.99"}) {
        QelRig rig(48000);
        rig.load(state);
        rig.fill(2, 0.75f);
        const std::vector<float> x = uniformNoise(3000, 3);
        const std::vector<float> y = rig.play(x, 100);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], x[i], 2e-6f) << state << " at " << i;
    }
    // Exactly 1 switches the low-pass in: 18 kHz at 48 kHz is far down.
    QelRig rig(48000);
    rig.load("lowpass_on 1\nlowpass_freq 1000");
    std::vector<float> x(4800);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * M_PI * 18000.0 * static_cast<double>(i) / 48000.0));
    const std::vector<float> y = rig.play(x);
    EXPECT_LT(*std::max_element(y.begin() + 2400, y.end()), 0.01f);
}

TEST(QelEqualizer, FrequenciesAreHeldBelowHalfTheRateAndQsAtTenUnlessReachedThroughARamp)
{
    QelRig rig(44100);
    rig.run(1);
    EXPECT_EQ(rig.value(Data::kLowPassFreq), 21609.0f); // the default 22000 at 0.49 x 44100
    EXPECT_EQ(rig.value(Data::kHighPassFreq), 10.0f);
    // low_Q 2.8 modulated up two octaves: 11.2, held at 10 when it is loaded...
    rig.load("low_Q 2.8\nlow_Q_auto_modulator 2");
    rig.run(1);
    EXPECT_EQ(rig.value(Data::kLowQ), 10.0f);
    rig.reset();
    rig.run(1);
    EXPECT_EQ(rig.value(Data::kLowQ), 10.0f);
    // ...and reached through a ramp when a modulator moves it.
    rig.send(15 + 2743, 1.9f, kMessageValue);
    rig.send(15 + 2743, 2.0f, kMessageValue);
    rig.render(4000);
    EXPECT_NEAR(rig.value(Data::kLowQ), 2.8f * 4.0f, 1e-4f);
    // A higher sample rate moves the hold up with it.
    QelRig fast(96000);
    fast.load("lowpass_freq 22000\nmid1_freq 10000\nmid1_freq_auto_modulator 5");
    fast.run(1);
    EXPECT_EQ(fast.value(Data::kLowPassFreq), 22000.0f);
    EXPECT_EQ(fast.value(Data::kMid1Freq), 0.49f * 96000.0f);
}

TEST(QelEqualizer, AMessageGlidesOneStepPerTickOver4000SamplesALoadedValueAppliesAtTheNextBlock)
{
    QelRig rig;
    rig.hold(1, 0.0f);
    rig.render(25); // ticks at samples 0, 10, 20; the next falls on sample 30
    rig.send(20, 12.0f, kMessageValue);
    rig.render(5);
    EXPECT_EQ(rig.value(Data::kMid1Gain), 0.0f); // retargeted, not yet stepped
    rig.render(1);
    EXPECT_FLOAT_EQ(rig.value(Data::kMid1Gain), 12.0f / 400.0f);
    // Ticks fall every 10 samples whatever the block sizes.
    rig.render(3 * 10 - 1, 7);
    EXPECT_FLOAT_EQ(rig.value(Data::kMid1Gain), 12.0f * 3.0f / 400.0f);
    rig.render(1);
    EXPECT_FLOAT_EQ(rig.value(Data::kMid1Gain), 12.0f * 4.0f / 400.0f);
    rig.render(3959);
    EXPECT_LT(rig.value(Data::kMid1Gain), 12.0f);
    rig.render(1);
    EXPECT_EQ(rig.value(Data::kMid1Gain), 12.0f);

    rig.load("mid1_gain -6");
    rig.run(0); // a block of 0 samples applies the targets and processes nothing
    EXPECT_EQ(rig.value(Data::kMid1Gain), -6.0f);
    const float before = rig.data().sections[Data::kMid1].k1;
    rig.run(1); // the redesign follows on the first sample's tick
    EXPECT_NE(rig.data().sections[Data::kMid1].k1, before);
}

// What the glide sounds like: a module sent a new value plays as one loaded with it once the
// glide's last step has fallen, 3990 samples after its first (4000 samples of glide), and not
// before. The output gain is applied sample by sample, so it lands on that tick; a band's filter
// states still carry the glide a while.
TEST(QelEqualizer, AfterAMessageTheOutputGlidesFor4000SamplesThenPlaysAsAModuleLoadedWithTheValue)
{
    const struct {
        const char* what;
        int id;
        float value;
        const char* loaded;
        int settle; // samples after the last step until the filter states agree
        float tolerance;
    } rows[] = {
        {"the output gain", 53, 2.0f, "gain 2", 0, 0.0f},
        {"the first mid band's gain", 20, 12.0f, "mid1_gain 12", 400, 1e-6f},
    };
    const std::vector<float> x = uniformNoise(8030, 3);
    const std::vector<float> before(x.begin(), x.begin() + 30); // ticks at samples 0, 10 and 20
    const std::vector<float> after(x.begin() + 30, x.end());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QelRig rig, twin;
        twin.load(row.loaded);
        rig.play(before);
        twin.play(before);
        rig.send(row.id, row.value, kMessageValue); // the first step falls on the next sample
        const std::vector<float> y = rig.play(after);
        const std::vector<float> z = twin.play(after);
        const auto worst = [&](std::size_t from, std::size_t to) {
            float w = 0.0f;
            for (std::size_t i = from; i < to; ++i)
                w = std::max(w, std::abs(y[i] - z[i]));
            return w;
        };
        EXPECT_GT(worst(3980, 3990), 1e-4f) << "the tick before the last step";
        EXPECT_LE(worst(3990 + static_cast<std::size_t>(row.settle), y.size()), row.tolerance);
    }
}

TEST(QelEqualizer, SwitchingOffFadesToTheDryInputOver4000SamplesThenPassesItExactly)
{
    QelRig rig;
    rig.load("mid1_gain 12\ngain 2");
    const std::vector<float> x = uniformNoise(12000, 3);
    const std::vector<float> settle(x.begin(), x.begin() + 2000);
    const std::vector<float> wet = rig.play(settle);
    EXPECT_GT(std::abs(wet.back() - settle.back()), 1e-3f);
    rig.send(65535, 0.0f, kMessageValue);
    const std::vector<float> rest(x.begin() + 2000, x.end());
    const std::vector<float> y = rig.play(rest);
    // Halfway the crossfade sits between dry and wet; the ramp's last tick falls on sample 3990.
    float diff = 0.0f;
    for (std::size_t i = 1500; i < 2500; ++i)
        diff = std::max(diff, std::abs(y[i] - rest[i]));
    EXPECT_GT(diff, 0.05f);
    EXPECT_NE(y[3989], rest[3989]);
    for (std::size_t i = 3990; i < rest.size(); ++i)
        ASSERT_EQ(y[i], rest[i]) << i;
    for (const EqSection& s : rig.data().sections)
        EXPECT_TRUE(s.w1 == 0.0f && s.w2 == 0.0f);
    // Back on, it fades in from clean states.
    rig.send(65535, 1.0f, kMessageValue);
    const std::vector<float> back = rig.play(std::vector<float>(5000, 0.0f));
    for (float v : back)
        ASSERT_EQ(v, 0.0f);
}

TEST(QelEqualizer, TheFactoryRefusesLinesWithoutARateOrAName)
{
    for (const char* line : {"0 512 eq", "-44100 512 eq", "44100 512", ""}) {
        clearEngineDiagnostic();
        EXPECT_EQ(create_qel_equalizer(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()).find("qel_equalizer"), std::string::npos) << line;
    }
    QelRig rig;
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(rig.module->inputCount, 2);
    EXPECT_EQ(rig.module->outputCount, 1);
    EXPECT_STREQ(rig.module->typeName, "qel_equalizer");
    EXPECT_NE(findParameterByName(rig.module, "lowpass_freq_auto_modulator"), nullptr);
}

} // namespace
} // namespace qel
