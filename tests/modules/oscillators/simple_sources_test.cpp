// The sine, noise and constant sources: the sine's pitch by FFT for its controls and inputs, its
// cap, panel values and state text; the noise's distribution; the constant's lazy fill.
#include "modules/controls/constant.h"
#include "modules/oscillators/noise.h"
#include "modules/oscillators/vcs.h"
#include "dsp/fast_pow2.h"

#include "support/control_module_rig.h"
#include "support/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

// Wraps the sine source in a control rig; data() reads the module's own fields through vcsData,
// and run() holds input 1 (pitch) and input 2 (linear) constant for n samples and returns only the
// first output.
struct SineSource : test::ControlRig {
    // The 44100 in the default line must match the rate the pitch test passes to strongestPeak, or
    // every measured frequency is scaled by the ratio of the two.
    explicit SineSource(const char* line = "44100 1024 sine") : test::ControlRig(create_vcs, line) {}
    VcsData& data() { return *vcsData(record); }
    std::vector<float> run(float pitch, float linear, std::size_t n) { return hold({pitch, linear}, n)[0]; }
};

// Output samples of a source without inputs, block by block.
std::vector<float> renderSource(test::ControlRig& rig, int n, int block = test::kRigBlock)
{
    // Splits n into pieces of at most block samples, for example n 1000 with block 256 as 256,
    // 256, 256 and 232, and copies each piece from the start of output 1 right after its call,
    // before the next call writes there again.
    std::vector<float> result;
    for (int done = 0; done < n;) {
        const int piece = std::min(n - done, block);
        rig.record->processBlock(rig.record, piece);
        result.insert(result.end(), rig.out(1), rig.out(1) + piece);
        done += piece;
    }
    return result;
}

TEST(SineSourceModule, PitchFromCoarseFineRangeAndBothInputs)
{
    struct Case {
        int coarse, fine, range; // control positions (-1: not sent)
        float pitchMod1, pitch;  // control 5 position, input 1
        float pitchMod2, linear; // control 6 position, input 2
        // Expected peak in Hz: the first case works out to 2^8.0314, about 261.6 Hz; the last has
        // coarse 0, so its exponential part is 2^0 = 1 Hz, and adds 0.001 · 127² · 62.000122 · 0.5
        // ≈ 500 Hz from the linear input, about 501 Hz in all.
        double hz;
    } cases[] = {
        {64, 64, 5, 0, 0, 0, 0, std::exp2(0.156984993 * 64 - 0.0004921093398 * 64 * 64)},
        {64, 127, 5, 0, 0, 0, 0, std::exp2(0.156984993 * 64 - 0.0004921093398 * 64 * 64 + std::pow(0.036375 * 63, 1.3) / 12)},
        {64, 0, 4, 0, 0, 0, 0, 0.5 * std::exp2(0.156984993 * 64 - 0.0004921093398 * 64 * 64 - std::pow(0.036375 * 64, 1.3) / 12)},
        {80, 64, 14, 0, 0, 0, 0, 2 * std::exp2(0.156984993 * 80 - 0.0004921093398 * 80 * 80)},
        {64, 64, 5, 64, 1.0f, 0, 0, 2 * std::exp2(0.156984993 * 64 - 0.0004921093398 * 64 * 64)},
        {0, 64, 5, 0, 0, 127, 0.5f, 1.0 + 0.001 * 127 * 127 * 62.000122 * 0.5},
    };
    // Each case gets a fresh module so that controls from the case before cannot carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coarse << " " << c.fine << " " << c.range << " -> " << c.hz);
        SineSource sine;
        sine.send(1, kMessagePosition, float(c.coarse));
        sine.send(2, kMessagePosition, float(c.fine));
        sine.send(3, kMessagePosition, float(c.range));
        sine.send(5, kMessagePositionFloat, c.pitchMod1);
        sine.send(6, kMessagePositionFloat, c.pitchMod2);
        // 65536 samples give FFT bins of 44100 / 65536 ≈ 0.67 Hz; the tolerance below is about
        // 0.31 Hz at 261.6 Hz, which is under half a bin.
        const std::vector<float> x = sine.run(c.pitch, c.linear, 1 << 16);
        const test::Peak peak = test::strongestPeak(test::powerSpectrum(x), 44100.0, 0.5);
        EXPECT_NEAR(peak.frequency, c.hz, c.hz * 1e-3 + 0.05);
    }
}

TEST(SineSourceModule, RangeStepsCapAndPanelValues)
{
    SineSource sine;
    // Range positions fall into three bands: 0..4 give 0.5, 5..9 give 1.0 and 10..14 give 2.0. The
    // panel reports the middle of the band (2, 7 or 12), not the position that was sent.
    for (int x = 0; x <= 14; ++x) {
        sine.send(3, kMessagePosition, float(x));
        EXPECT_EQ(sine.data().range, x < 5 ? 0.5f : (x < 10 ? 1.0f : 2.0f)) << x;
        EXPECT_EQ(sine.panel(3).value.i, x < 5 ? 2 : (x < 10 ? 7 : 12)) << x;
    }
    // Coarse 12 with range 25 is capped at 14 by the controls but not when loaded.
    sine.send(1, kMessagePosition, 127.0f);
    sine.send(3, kMessagePosition, 125.0f);
    EXPECT_NEAR(sine.data().coarse, 12.0f, 0.001f);
    EXPECT_EQ(sine.data().range, 25.0f);
    EXPECT_EQ(sine.data().basePitch, 14.0f);
    // Cleared so the ids collected below come from the load alone.
    sine.writer.clear();
    // The unknown name other is skipped, and the closing brace ends the block.
    sine.load("coarse_tune 12 range 25 other 3 }");
    // Uncapped here: 12 + log2 25 ≈ 16.64 rather than 14.
    EXPECT_NEAR(sine.data().basePitch, 12.0f + std::log2(25.0f), 1e-5f);
    std::vector<int> reported;
    for (const auto& [id, value] : sine.writer.ints())
        reported.push_back(id);
    // Loading reports 9 and 10 besides the answered controls, but not 4 or 7, which the panel
    // below leaves unanswered.
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 3, 5, 6, 9, 10}));

    sine.load("coarse_tune 8 fine_tune 0.25 range 2 pitch_mod1 0.5 pitch_mod2 10000 }");
    struct Panel {
        int id, value, answer;
    } panels[] = {{1, int(160.00214749409233 - 1016.0343638330597 * std::sqrt(0.024644288027210047 - 4 * 0.0004921093398 * 8)), 0},
                  {2, int(64 * std::pow(3.0f, 0.7692f) * 0.429553264604811 + 64.4), 0},
                  {3, 12, 0}, {5, 32, 0}, {6, 12, 0}, {9, 304, 0}, {10, 2, 0}, {4, 0, 1}, {7, 0, 1}, {0, 0, 1}};
    // A value is compared only for answered ids (answer 0); ids 4, 7 and 0 must answer 1.
    for (const Panel& p : panels) {
        int answer = -1;
        const ParameterMessage reply = sine.panel(p.id, &answer);
        EXPECT_EQ(answer, p.answer) << p.id;
        if (answer == 0) {
            EXPECT_EQ(reply.value.i, p.value) << p.id;
        }
    }
    // The save puts one space after the given indent and pads names to one column. Only the five
    // loaded keys appear, the unknown other is dropped, and range is written as 2 although its
    // panel shows 12.
    EXPECT_EQ(sine.save("  "), "   coarse_tune  8\n   fine_tune    0.25\n   range        2\n   pitch_mod1   0.5\n"
                               "   pitch_mod2   10000\n");
}

TEST(SineSourceModule, StatesThatWouldNeverWrapRenderInsideTheTable)
{
    // When loaded, the base pitch is coarse + log2 range, so these give a huge pitch (1e30, or 100
    // octaves), minus infinity (range 0), or NaN (range −3, or coarse nan).
    for (const char* state : {"coarse_tune 1e30 }", "range 0 }", "range -3 }", "coarse_tune nan }",
                              "coarse_tune 100 range 1 }"}) {
        SCOPED_TRACE(state);
        SineSource sine;
        sine.load(state);
        // Control 6 at its top, with input 2 at −1e30, adds a huge negative linear term on top of
        // that pitch.
        sine.send(6, kMessagePosition, 127.0f);
        for (float v : sine.run(1.0f, -1e30f, 3000))
            ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
        EXPECT_TRUE(sine.data().phase >= 0.0f && sine.data().phase <= 4096.0f);
    }
    // An ordinary negative offset wraps upwards.
    SineSource sine;
    sine.send(6, kMessagePosition, 127.0f);
    // Input 2 at −3 with the gain at its top gives a negative increment; the phase must wrap
    // upward into [0, 4096), with the upper end excluded here.
    sine.run(0.0f, -3.0f, 100);
    EXPECT_TRUE(sine.data().phase >= 0.0f && sine.data().phase < 4096.0f);
}

TEST(NoiseSourceModule, UniformOnPlusMinusPointNineWithNoControls)
{
    test::ControlRig noise(create_noise, "44100 1024 hiss");
    // 2^20 samples keep the statistical bounds below tight.
    const int n = 1 << 20;
    const std::vector<float> x = renderSource(noise, n);
    double sum = 0.0, squares = 0.0;
    float low = 1.0f, high = -1.0f;
    for (float v : x) {
        sum += v;
        squares += double(v) * v;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const double mean = sum / n;
    const double variance = squares / n - mean * mean;
    const double uniformVariance = 1.8 * 1.8 / 12; // 0.27
    // Five standard errors of the mean: 5·√(0.27 / 2^20) ≈ 0.0025.
    EXPECT_NEAR(mean, 0.0, 5 * std::sqrt(uniformVariance / n));
    // Tolerance for the variance: 4·0.9⁴/45 ≈ 0.0583, so 5·√(0.0583 / 2^20) ≈ 0.0012.
    EXPECT_NEAR(variance, uniformVariance, 5 * std::sqrt(4 * std::pow(0.9, 4) / 45 / n)); // x² varies by 4a⁴/45
    EXPECT_GE(low, -0.9f);
    EXPECT_LE(high, 0.9f);
    // Over 2^20 draws the extremes must come within 1e-4 of ±0.9, so the whole range is used and
    // not only bounded.
    EXPECT_LT(low, -0.8999f);
    EXPECT_GT(high, 0.8999f);

    int answer = -1;
    // Answer 1 means the noise has no control 1; a send to it still returns 0 and leaves nothing
    // to save.
    noise.panel(1, &answer);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(noise.send(1, kMessagePosition, 3.0f), 0);
    EXPECT_EQ(noise.save(), "");
    // Nothing is saved, yet loading consumes the block, so what follows it is still read.
    EXPECT_EQ(noise.load("}\n  next version 1\n"), "\n  next version 1\n");
    // tick renders a single sample into out(1)[0].
    noise.record->tick(noise.record);
    EXPECT_TRUE(noise.out(1)[0] >= -0.9f && noise.out(1)[0] <= 0.9f);
}

TEST(ConstantSourceModule, WritesItsBufferOnlyWhenItMust)
{
    // The level 0.75 is read from the construction line, ahead of the name.
    test::ControlRig constant(create_constant, "44100 1024 0.75 level");
    float* out = constant.out(1);
    constant.record->processBlock(constant.record, 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(out[i], 0.75f);
    // filled counts the leading samples of the buffer that already hold the level.
    EXPECT_EQ(constantData(constant.record)->filled, 512);

    struct Case {
        const char* what;
        int poisoned; // sample overwritten before the block
        int n;
        bool rewritten;
    } cases[] = {{"64 after 512, untouched", 100, 64, false},
                 {"512 again, untouched", 300, 512, false},
                 {"first sample overwritten", 0, 64, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out[c.poisoned] = -1.0f;
        constant.record->processBlock(constant.record, c.n);
        EXPECT_EQ(out[c.poisoned], c.rewritten ? 0.75f : -1.0f);
        // Restored so that each case starts from a buffer wholly at 0.75.
        out[c.poisoned] = 0.75f;
    }
    // After the refill of 64, a longer block fills on from sample 64 only.
    out[10] = -2.0f;
    out[400] = -2.0f;
    constant.record->processBlock(constant.record, 512);
    // Sample 10 lies within the 64 already refilled and sample 0 is intact, so it is not
    // rewritten.
    EXPECT_EQ(out[10], -2.0f);
    EXPECT_EQ(out[400], 0.75f);

    out[0] = 0.0f;
    // tick writes sample 0 whatever it currently holds.
    constant.record->tick(constant.record);
    EXPECT_EQ(out[0], 0.75f);
    EXPECT_EQ(constant.save(), "");
    // A level that does not parse as a number refuses construction.
    EXPECT_EQ(create_constant("44100 1024 c"), nullptr);
}

} // namespace
} // namespace qel
