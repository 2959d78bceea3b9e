// The "distortion" and "fidelon_distortion" modules: the seven curves, the oversampling chain
// against scipy, the presets of type and bank messages, loaded types, the tone shelf and the fade.
#include "modules/effects/wahs_distortions/distortion.h"
#include "modules/effects/wahs_distortions/fidelon_distortion.h"
#include "support/record_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace qel {
namespace {

using test::RecordRig;

// The parameter id the tests send to switch the module on or off.
constexpr int kOnOff = 65535;

// The creation line: the rate, 1024 and the name dist1.
std::string line(int rate) { return std::to_string(rate) + " 1024 dist1"; }

// The module's data, reached through the rig's module.
DistortionData& data(RecordRig& rig) { return *distortionData(rig.module); }

// ---- curves ----

TEST(DistortionCurves, EachCurveMeetsTheIdentityAtItsKneesWithItsSlopesAndTendsToItsAsymptotes)
{
    // Per curve: where the identity part ends on each side, the slope just past each end, and the
    // limits far out.
    struct Case {
        int type;
        float lowerKnee, upperKnee;
        float lowerSlope, upperSlope;
        float lowest, highest; // the asymptotes
    } cases[] = {
        {0, -0.5f, 0.35f, 1.0f, 1.0f, -1.0f, 0.97f},   // A
        {1, -0.4f, 0.8f, 1.0f, 1.0f, -0.85f, 1.0f},    // B
        {2, -0.8f, 0.8f, 1.0f, 0.6f, -1.03f, 0.96f},   // C
        {3, -0.15f, 0.15f, 1.0f, 1.5f, -1.0f, 1.0f},   // D
        {4, -0.9f, 0.55f, 1.0f, 0.6f, -1.0f, 1.0f},    // E
        {5, -0.01f, 0.4f, 1.0f, 1.0f, -0.2f, 1.0f},    // F
        {6, -0.5f, 0.35f, 1.0f, 1.0f, -1.0f, 0.97f},   // A again
    };
    // Type 6 has type 0's row, so both are held to the same knees, slopes and asymptotes.
    for (const Case& c : cases) {
        const std::string what = "type " + std::to_string(c.type);
        // Between the knees the curve is the identity.
        for (float v : {0.0f, 0.5f * c.lowerKnee, 0.5f * c.upperKnee, c.lowerKnee, c.upperKnee})
            EXPECT_EQ(distortionCurve(c.type, v), v) << what << " at " << v;
        // Just beyond each knee: continuous, with the branch's slope.
        const float e = 1e-3f;
        // A step of 1e-6 past a knee must stay within 1e-5 of the knee's value, so no branch jumps
        // there.
        EXPECT_NEAR(distortionCurve(c.type, c.upperKnee + 1e-6f), c.upperKnee, 1e-5f) << what;
        EXPECT_NEAR(distortionCurve(c.type, c.lowerKnee - 1e-6f), c.lowerKnee, 1e-5f) << what;
        // A one-sided difference over 1e-3: for type 3 an upper slope of 1.5 means the curve at
        // 0.151 is about 0.1515.
        EXPECT_NEAR((distortionCurve(c.type, c.upperKnee + e) - c.upperKnee) / e, c.upperSlope, 0.02f) << what;
        // The lower slope is taken going down from the knee, so a positive value means the curve
        // still rises toward the knee.
        EXPECT_NEAR((c.lowerKnee - distortionCurve(c.type, c.lowerKnee - e)) / e, c.lowerSlope, 0.02f) << what;
        // Far out they reach the asymptotes and never pass them.
        EXPECT_NEAR(distortionCurve(c.type, 1e4f), c.highest, 1e-3f) << what;
        EXPECT_NEAR(distortionCurve(c.type, -1e4f), c.lowest, 1e-3f) << what;
        // About 10000 points from -50 to 50 check that the curve never falls by more than 1e-6 and
        // never leaves its asymptotes by more than 1e-5.
        float previous = distortionCurve(c.type, -50.0f);
        for (float v = -50.0f; v <= 50.0f; v += 0.01f) {
            const float y = distortionCurve(c.type, v);
            ASSERT_GE(y, previous - 1e-6f) << what << " rises at " << v;
            ASSERT_GE(y, c.lowest - 1e-5f) << what << " at " << v;
            ASSERT_LE(y, c.highest + 1e-5f) << what << " at " << v;
            previous = y;
        }
    }
}

// ---- the oversampling chain ----

TEST(DistortionChain, TypeSixAtToneOneIsTheInputTimesEightDriveThroughTheOversamplingFilters)
{
    // Two drives at two rates, each compared with its own reference output.
    struct Case {
        int rate;
        float drive;
    } cases[] = {{44100, 1.0f}, {44100, 2.5f}, {96000, 1.0f}, {96000, 2.5f}};
    // Silence while the designs glide from their start values, then a small signal.
    const int settle = 64;
    // The signal peaks near 0.015 and follows 64 zeros, so it starts only once the designs have
    // finished gliding.
    const int n = 3000;
    std::vector<float> x(static_cast<std::size_t>(settle + n), 0.0f);
    for (int i = settle; i < settle + n; ++i)
        x[static_cast<std::size_t>(i)] = 0.01f * static_cast<float>(std::sin(0.07 * i) + 0.5 * std::sin(1.9 * i + 0.3));
    std::vector<std::vector<float>> ours;
    std::string paths;
    for (const Case& c : cases) {
        RecordRig rig(create_distortion, line(c.rate).c_str());
        // Type 6 takes the last preset row, with drive, tone and level all 1, before the state
        // text sets the drive.
        rig.send(4, 6.0f, kMessageValue); // presets 1, 1, 1
        char state[64];
        std::snprintf(state, sizeof state, "drive %g", static_cast<double>(c.drive));
        rig.load(state);
        ours.push_back(rig.play(x, 512));
        // The process id keeps the temporary file names apart between concurrent runs; the case
        // index keeps them apart within this one.
        const std::string path = ::testing::TempDir() + "distortion_chain_" + std::to_string(ours.size()) + "_" + std::to_string(::getpid()) + ".txt";
        std::ofstream file(path);
        for (float v : x) {
            char text[40];
            // The reference gets the input already scaled by eight times the drive: 0.08 at drive
            // 1 for a sample of 0.01.
            std::snprintf(text, sizeof text, "%.9g\n", static_cast<double>(8.0f * c.drive * v));
            file << text;
        }
        paths += " " + path;
    }
    // One run of the script handles every file and prints each case's reference samples in the
    // order the paths were given.
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR +
                                                        "/distortion_reference.py" + paths);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream reference(result.output);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        double worst = 0.0;
        for (std::size_t i = 0; i < ours[k].size(); ++i) {
            double r = 0.0;
            // A reference shorter than our output fails here instead of being compared against
            // leftover values.
            ASSERT_TRUE(reference >> r) << i;
            // The settling zeros are left out of the comparison; only the signal after them
            // counts.
            if (i >= static_cast<std::size_t>(settle))
                worst = std::max(worst, std::fabs(ours[k][i] - r));
        }
        // The tolerance grows with the drive: 1e-6 at drive 1, 2.5e-6 at drive 2.5.
        EXPECT_LT(worst, 1e-6 * cases[k].drive) << "rate " << cases[k].rate << " drive " << cases[k].drive;
    }
}

// The response at 50 Hz and 8 kHz relative to tone 1: below 1 a high shelf cuts the highs, above
// 1 a low shelf cuts the lows.
TEST(DistortionChain, ToneBelowOneDarkensAndAboveOneBrightens)
{
    // Each render builds a fresh rig at 44100 Hz with type 6 and the given tone, settles for 64
    // silent samples, then records 4096 samples of the response to one sample of 0.01.
    auto render = [](float tone) {
        RecordRig rig(create_distortion, line(44100).c_str());
        rig.send(4, 6.0f, kMessageValue);
        char state[64];
        std::snprintf(state, sizeof state, "tone %g", static_cast<double>(tone));
        rig.load(state);
        rig.hold(1, 0.0f);
        rig.render(64);
        rig.fill(1, 0.0f);
        // A small impulse: times eight at preset six's drive of 1 it is 0.08, inside type 6's
        // identity range from -0.5 to 0.35, so the curve passes it unchanged.
        rig.in(1)[0] = 0.01f;
        std::vector<float> ir = rig.render(1);
        rig.hold(1, 0.0f);
        const std::vector<float> rest = rig.render(4095);
        ir.insert(ir.end(), rest.begin(), rest.end());
        return ir;
    };
    // |H| at frequency f from the impulse response.
    auto magnitude = [](const std::vector<float>& ir, double f) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < ir.size(); ++i) {
            // A single DFT bin at frequency f; the 44100 matches the rate of every render.
            const double phase = 2.0 * 3.141592653589793 * f * static_cast<double>(i) / 44100.0;
            re += ir[i] * std::cos(phase);
            im -= ir[i] * std::sin(phase);
        }
        return std::hypot(re, im);
    };
    const std::vector<float> flat = render(1.0f);
    // 0.316228 and 3.16228 are 10 to the -1/2 and +1/2, the same factor below and above the flat
    // tone of 1.
    const std::vector<float> dark = render(0.316228f);
    const std::vector<float> bright = render(3.16228f);
    // A cut means under half the flat response, while the band left alone stays within 10 % of it.
    EXPECT_LT(magnitude(dark, 8000.0) / magnitude(flat, 8000.0), 0.5);
    EXPECT_NEAR(magnitude(dark, 50.0) / magnitude(flat, 50.0), 1.0, 0.1);
    EXPECT_NEAR(magnitude(bright, 8000.0) / magnitude(flat, 8000.0), 1.0, 0.1);
    EXPECT_LT(magnitude(bright, 50.0) / magnitude(flat, 50.0), 0.5);
}

// ---- presets ----

struct Presets {
    // One preset per distortion type: the values drive, tone and level take.
    float drive, tone, level;
};

// Indexed by type; row 6 leaves all three at 1.
constexpr Presets kPresets[7] = {
    {11.0897f, 1.12507f, 0.725716f}, {29.8664f, 1.10486f, 0.284689f}, {2.23001f, 1.61682f, 1.15868f},
    {381.567f, 1.12507f, 0.284689f}, {141.68f, 1.02757f, 0.285f},     {69.8199f, 1.12507f, 0.4914f},
    {1.0f, 1.0f, 1.0f},
};

TEST(DistortionPresets, TypeAndBankMessagesSetAndReportThePresetsExceptOnTheFidelonVariant)
{
    // Each case sends one message to one variant; presets says whether drive, tone and level
    // should change and be reported.
    struct Case {
        test::Factory factory;
        int id;   // 4 type, 6 bank
        int type; // the type in force after the message
        bool presets;
    } cases[] = {
        {create_distortion, 4, 3, true},
        {create_distortion, 4, 5, true},
        {create_distortion, 6, 2, true},
        {create_fidelon_distortion, 4, 3, false},
        {create_fidelon_distortion, 6, 2, false},
    };
    for (const Case& c : cases) {
        RecordRig rig(c.factory, line(44100).c_str());
        ASSERT_NE(rig.module, nullptr);
        // Both variants report the same type name.
        EXPECT_STREQ(rig.module->typeName, "distortion");
        // A type message moves the type from 0; a bank message comes with the type in force.
        rig.load("drive 7\ntone 0.5\nlevel 0.8\nbank 0\ndistortion_type " + std::to_string(c.id == 4 ? 0 : c.type));
        rig.takeReports();
        // A type message carries the new type; a bank message carries 3 while the type stays as
        // loaded.
        rig.send(c.id, c.id == 4 ? static_cast<float>(c.type) : 3.0f, kMessageValue);
        EXPECT_EQ(data(rig).distortionType.data.value, c.type);
        DistortionData& d = data(rig);
        // Without presets the values stay as loaded: drive 7, tone 0.5, level 0.8.
        const Presets expected = c.presets ? kPresets[c.type] : Presets{7.0f, 0.5f, 0.8f};
        const std::string what = std::string(c.presets ? "distortion" : "fidelon") + " id " + std::to_string(c.id);
        EXPECT_FLOAT_EQ(d.drive.getValue(), expected.drive) << what;
        EXPECT_FLOAT_EQ(d.tone.getValue(), expected.tone) << what;
        EXPECT_FLOAT_EQ(d.level.getValue(), expected.level) << what;
        // Reports from before the message were dropped, so only the message's own remain; with
        // presets they are ids 1, 2 and 3 in that order.
        const std::vector<int> reports = rig.takeReports();
        const std::vector<int> reported = c.presets ? std::vector<int>({1, 2, 3}) : std::vector<int>();
        EXPECT_EQ(reports, reported) << what;
        // Either way the pre-equaliser and the tone shelves follow.
        RampedBiquad reference;
        // The expected shelf uses the tone now in force, preset or kept, so this holds for both
        // variants.
        reference.setFirstOrderHighShelf(18849.557f / 44100.0f, d.tone.getValue());
        EXPECT_FLOAT_EQ(d.toneHigh.b0.target, reference.b0.target) << what;
    }
}

TEST(DistortionPresets, ATypeLoadedFromAStateKeepsDriveToneAndLevel)
{
    RecordRig rig(create_distortion, line(48000).c_str());
    // The type and bank come after drive, tone and level in the text and must not replace them
    // with type 3's preset.
    rig.load("on_off 1\ndrive 5\ntone 2\nlevel 0.5\ndistortion_type 3\nbank 2");
    DistortionData& d = data(rig);
    EXPECT_FLOAT_EQ(d.drive.getValue(), 5.0f);
    EXPECT_FLOAT_EQ(d.tone.getValue(), 2.0f);
    EXPECT_FLOAT_EQ(d.level.getValue(), 0.5f);
    // The pre-equaliser is type 3's: its peak at 489.3 Hz with gain 8.66.
    RampedBiquad peak;
    peak.setSimplePeak(3074.306f / 48000.0f, 8.66081f, 0.483075f);
    EXPECT_FLOAT_EQ(d.prePeak.b0.target, peak.b0.target);
    EXPECT_FLOAT_EQ(d.prePeak.a0.target, peak.a0.target);
    // The saved text puts each parameter on its own line with three leading spaces, in the order
    // the state was loaded.
    EXPECT_EQ(rig.saveText(), "   on_off 1\n   drive 5\n   tone 2\n   level 0.5\n   distortion_type 3\n   bank 2\n");
}

// ---- on/off ----

TEST(DistortionFade, OffByMessageFadesToTheDryInputOnByMessageFadesBack)
{
    for (int rate : {44100, 96000}) {
        RecordRig rig(create_distortion, line(rate).c_str());
        rig.send(4, 5.0f, kMessageValue); // a loud type: wet and dry differ plainly
        rig.hold(1, 0.3f);
        const std::vector<float> wet = rig.render(2000);
        // 2000 samples at the held 0.3 leave the wet output at least 0.05 away from the dry input.
        EXPECT_GT(std::fabs(wet.back() - 0.3f), 0.05f) << rate;
        rig.send(kOnOff, 0.0f, kMessageValue);
        // The fade lasts a twentieth of a second: 2205 samples at 44100 Hz, 4800 at 96000 Hz.
        const int n = static_cast<int>(0.05f * static_cast<float>(rate));
        const std::vector<float> out = rig.render(n + 600);
        // Halfway through a linear fade the output lies halfway between the steady wet value and
        // the dry 0.3.
        EXPECT_NEAR(out[static_cast<std::size_t>(n / 2)], 0.5f * (wet.back() + 0.3f), 0.02f) << rate;
        // From the end of the fade on, the output is the input exactly, not just close to it.
        for (int i = n; i < n + 600; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.3f) << rate << " at " << i;
        rig.send(kOnOff, 1.0f, kMessageValue);
        const std::vector<float> back = rig.render(n + 600);
        // Switching on starts from the dry value and after the fade returns to the earlier wet
        // output within 1e-4.
        EXPECT_FLOAT_EQ(back[0], 0.3f) << rate;
        EXPECT_NEAR(back.back(), wet.back(), 1e-4f) << rate;
    }
    // A state with on_off 0 bypasses at once; a fresh module starts on without a fade.
    RecordRig rig(create_distortion, line(44100).c_str());
    // A fresh module's fade starts landed at 1 and not moving.
    EXPECT_EQ(data(rig).fade.ramp.current, 1.0f);
    EXPECT_FALSE(data(rig).fade.fading);
    rig.load("on_off 0");
    rig.hold(1, 0.25f);
    // With on_off 0 loaded, even the first 16 samples are the input unchanged.
    EXPECT_EQ(rig.render(16), std::vector<float>(16, 0.25f));
}

} // namespace
} // namespace qel
