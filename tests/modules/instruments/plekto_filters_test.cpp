// The guitar family's equaliser and low cut: every section against scipy's cookbook design, the
// played chain against the designs in series, the switch, the glide and the held ranges.
#include "modules/instruments/plekto2_low_cut.h"
#include "modules/instruments/plekto_eq.h"

#include "modular/adapters.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {
namespace {

struct EqRig : ModuleRig {
    // The sample rate is written into the creation line, followed by the block size and the
    // instance name.
    explicit EqRig(int rate = 44100) : ModuleRig(create_plekto_eq, (std::to_string(rate) + " 1024 eq1").c_str()) {}
    PlektoEq& eq() { return *static_cast<PlektoEq*>(adaptedModule(module)); }
    void load(const std::string& lines)
    {
        // The closing brace line that the state text ends with is appended here, so callers pass
        // only the parameter lines.
        std::istringstream text(lines + "\n}\n");
        module->loadState(module, text);
    }
};

struct LowCutRig : ModuleRig {
    explicit LowCutRig(int rate = 44100)
        : ModuleRig(create_plekto2_low_cut, (std::to_string(rate) + " 1024 lc1").c_str())
    {
    }
    Plekto2LowCut& cut() { return *static_cast<Plekto2LowCut*>(adaptedModule(module)); }
};

std::string python(const std::string& arguments)
{
    // Runs the reference script with the system Python. The exit code check does not stop the
    // test, and the output is returned either way.
    const CommandResult run =
        runCommand(std::string(systemPython()) + " " + KORVEX_TEST_DIR + "/plekto_reference.py " + arguments);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output;
}

// The largest difference in dB between a section's targets and its design computed by scipy.
double sectionDeviation(int rate, const char* kind, float hz, float gain, float q, const RampedBiquad& s)
{
    char arguments[400];
    // The section's target coefficients are sent, not the current ramp values. %.9g prints enough
    // digits for each float to round-trip exactly. The script prints one number, parsed by
    // std::stod.
    std::snprintf(arguments, sizeof arguments, "section %d %s %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g", rate,
                  kind, hz, gain, q, s.b0.target, s.b1.target, s.b2.target, s.a0.target, s.a1.target, s.a2.target);
    return std::stod(python(arguments));
}

// The response in dB of designs in series ("kind hz gain q ...") at each frequency.
std::vector<double> chainResponse(int rate, const std::vector<int>& freqs, const std::string& designs)
{
    std::string list;
    // Frequencies are joined with commas, and the script prints one dB value per frequency,
    // separated by whitespace.
    for (int f : freqs)
        list += (list.empty() ? "" : ",") + std::to_string(f);
    std::istringstream out(python("chain " + std::to_string(rate) + " " + list + " " + designs));
    std::vector<double> db(freqs.size());
    for (double& v : db)
        out >> v;
    return db;
}

// The gain in dB of a module at f Hz: one second of sine to settle, then one second measured
// by correlation (a whole number of cycles, so no leakage).
double playedGain(ModuleRig& rig, int rate, int f)
{
    // t runs on across both passes, so the sine stays continuous from the settling second into the
    // measured one.
    const double w = 2.0 * M_PI * f / rate;
    double s = 0.0, c = 0.0;
    long t = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int done = 0; done < rate; done += ModuleRig::kBlock) {
            // 44100 samples are 86 blocks of 512 plus a last block of 68, so the final block of
            // each pass is shortened to end exactly at one second.
            const int n = std::min(ModuleRig::kBlock, rate - done);
            for (int i = 0; i < n; ++i)
                rig.in(1)[i] = static_cast<float>(std::sin(w * static_cast<double>(t + i)));
            rig.run(n);
            if (pass == 1)
                for (int i = 0; i < n; ++i) {
                    s += rig.out(1)[i] * std::sin(w * static_cast<double>(t + i));
                    c += rig.out(1)[i] * std::cos(w * static_cast<double>(t + i));
                }
            t += n;
        }
    }
    // With amplitude A, the sum of A·sin² over N samples is about A·N/2, so 2·hypot/N recovers A
    // whatever the phase. For example, unity gain gives s ≈ 22050 and c ≈ 0, which is 0 dB.
    return 20.0 * std::log10(2.0 * std::hypot(s, c) / rate);
}

TEST(PlektoEq, EverySectionIsItsCookbookDesign)
{
    struct Case {
        int rate;
        const char* state; // empty: as registered
        float lowCut, lowGain, midGain, midFreq, highGain;
    } cases[] = {
        {44100, "", 16.0f, 1.0f, 1.0f, 250.0f, 1.0f},
        {48000, "", 16.0f, 1.0f, 1.0f, 250.0f, 1.0f},
        {44100, "low_cut 80\nlow_gain 2\nmid_gain 0.5\nmid_freq 1000\nhigh_gain 3", 80.0f, 2.0f, 0.5f, 1000.0f, 3.0f},
        {48000, "low_cut 1000\nlow_gain 0.17\nmid_gain 5.8\nmid_freq 2500\nhigh_gain 0.2", 1000.0f, 0.17f, 5.8f,
         2500.0f, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, \"" + c.state + "\"");
        EqRig rig(c.rate);
        // An empty state skips loading, so the first two cases check the registered values: low
        // cut 16 Hz, gains 1, mid at 250 Hz.
        if (*c.state)
            rig.load(c.state);
        PlektoEq& eq = rig.eq();
        for (const RampedBiquad* s : {&eq.lowCutSection, &eq.lowShelf, &eq.midPeak, &eq.highShelf})
            EXPECT_FALSE(s->b0.isRamping() || s->a1.isRamping()); // registration and loading settle at once
        // Shelf frequencies (500 and 3000 Hz) and all four Qs are fixed, so only the loaded values
        // vary. The tolerance is 0.01 dB.
        EXPECT_LT(sectionDeviation(c.rate, "highpass", c.lowCut, 1.0f, 0.7f, eq.lowCutSection), 0.01);
        EXPECT_LT(sectionDeviation(c.rate, "lowshelf", 500.0f, c.lowGain, 0.6f, eq.lowShelf), 0.01);
        EXPECT_LT(sectionDeviation(c.rate, "simplepeak", c.midFreq, c.midGain, 0.4f, eq.midPeak), 0.01);
        EXPECT_LT(sectionDeviation(c.rate, "highshelf", 3000.0f, c.highGain, 0.6f, eq.highShelf), 0.01);
    }
}

TEST(PlektoEq, PlaysTheFourSectionsInSeries)
{
    const std::vector<int> freqs = {40, 100, 400, 1200, 5000};
    struct Case {
        int rate;
        const char* state;
        const char* designs;
    } cases[] = {
        // All gains 1 still cut below low_cut.
        {44100, "low_cut 200", "highpass 200 1 0.7"},
        {48000, "low_cut 60\nlow_gain 3\nmid_gain 0.3\nmid_freq 1200\nhigh_gain 4",
         "highpass 60 1 0.7 lowshelf 500 3 0.6 simplepeak 1200 0.3 0.4 highshelf 3000 4 0.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, \"" + c.state + "\"");
        const std::vector<double> expected = chainResponse(c.rate, freqs, c.designs);
        for (std::size_t k = 0; k < freqs.size(); ++k) {
            // A fresh rig for each frequency, so no measurement starts from the previous sine's
            // filter state.
            EqRig rig(c.rate);
            rig.load(c.state);
            EXPECT_NEAR(playedGain(rig, c.rate, freqs[k]), expected[k], 0.02) << freqs[k] << " Hz";
        }
    }
}

TEST(PlektoEq, MessagesGlideAndRedesignWithTheOtherCurrentValue)
{
    EqRig rig;
    rig.send(PlektoEq::kMidGain, 2.0f);
    rig.send(PlektoEq::kMidFreq, 800.0f);
    PlektoEq& eq = rig.eq();
    // 30 after the second message: the frequency message starts a new 30-sample glide.
    EXPECT_EQ(eq.midPeak.b0.remaining, 30);
    // The frequency message redesigns with the mid gain already sent, 2, not the registered 1.
    EXPECT_LT(sectionDeviation(44100, "simplepeak", 800.0f, 2.0f, 0.4f, eq.midPeak), 0.01);
    rig.send(PlektoEq::kMidGain, 0.5f);
    // In turn, the gain message keeps the 800 Hz sent before.
    EXPECT_LT(sectionDeviation(44100, "simplepeak", 800.0f, 0.5f, 0.4f, eq.midPeak), 0.01);
    // After 29 samples the 30-sample glide still has one step left; the 30th sample ends it.
    rig.run(29);
    EXPECT_TRUE(eq.midPeak.b0.isRamping());
    rig.run(1);
    EXPECT_FALSE(eq.midPeak.b0.isRamping());
    EXPECT_FALSE(eq.lowShelf.b0.isRamping()); // untouched sections stay put

    // Values outside the ranges are held to them before the designs.
    struct Case {
        int id;
        float sent;
        const char* kind;
        float hz, gain, q;
        RampedBiquad PlektoEq::*section;
    } held[] = {
        {PlektoEq::kLowGain, -1.0f, "lowshelf", 500.0f, 0.17f, 0.6f, &PlektoEq::lowShelf},
        {PlektoEq::kHighGain, 100.0f, "highshelf", 3000.0f, 5.8f, 0.6f, &PlektoEq::highShelf},
        {PlektoEq::kMidFreq, 1e6f, "simplepeak", 2500.0f, 1.0f, 0.4f, &PlektoEq::midPeak},
        {PlektoEq::kMidGain, NAN, "simplepeak", 250.0f, 0.17f, 0.4f, &PlektoEq::midPeak},
    };
    for (const auto& c : held) {
        SCOPED_TRACE(c.kind + std::string(" ") + std::to_string(c.sent));
        EqRig fresh;
        // The design is checked straight after the message, before any block runs.
        fresh.send(c.id, c.sent);
        EXPECT_LT(sectionDeviation(44100, c.kind, c.hz, c.gain, c.q, fresh.eq().*c.section), 0.01);
        fresh.fill(1, 0.25f);
        for (float y : fresh.collect(1, 2048))
            ASSERT_TRUE(std::isfinite(y));
    }
}

TEST(PlektoEq, SwitchedOffPassesTheInputAndResumesFromWhereItStopped)
{
    std::vector<float> noise(3 * ModuleRig::kBlock);
    unsigned seed = 5;
    for (float& x : noise) {
        seed = seed * 1664525u + 1013904223u;
        // seed >> 9 keeps the top 23 bits, 0 to 8388607. Dividing by 2^22 and subtracting 1 maps
        // that to noise in [-1, 1).
        x = static_cast<float>(seed >> 9) / 4194304.0f - 1.0f;
    }
    auto play = [&](EqRig& rig, int block) {
        std::copy_n(noise.begin() + block * ModuleRig::kBlock, ModuleRig::kBlock, rig.in(1));
        return rig.collect(1, ModuleRig::kBlock);
    };
    const char* state = "low_cut 150\nlow_gain 2\nmid_gain 0.4\nhigh_gain 3";
    EqRig switched, steady;
    switched.load(state);
    steady.load(state);
    play(switched, 0);
    play(steady, 0);
    switched.send(PlektoEq::kOnOff, 0.0f);
    // Off, block 1 comes out bit for bit as the input; the expression noise.begin() + 512 is the
    // start of block 1.
    EXPECT_EQ(play(switched, 1), std::vector<float>(noise.begin() + 512, noise.begin() + 1024));
    switched.send(PlektoEq::kOnOff, 1.0f);
    // The sections stood still while off: on again, they go on as if the off block never came.
    EXPECT_EQ(play(switched, 2), play(steady, 2));
}

TEST(Plekto2LowCut, AnEighthOrderCutThatGlidesToANewCutoff)
{
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        // Four Q 0.82 high-pass sections: the cascade of scipy's design, 48 dB an octave below.
        // At the default 16 Hz the audio band passes within a quarter of a decibel.
        struct Cut {
            const char* state; // empty: as registered
            int hz;
            std::vector<int> freqs;
        } cuts[] = {{"", 16, {100, 1000, 10000}}, {"low_cut 200", 200, {25, 50, 100, 200, 400, 2000}}};
        for (const Cut& cut : cuts) {
            // The leading space lets four copies join into one design list for the script.
            const std::string section = " highpass " + std::to_string(cut.hz) + " 1 0.82";
            const std::vector<double> expected = chainResponse(rate, cut.freqs, section + section + section + section);
            if (cut.hz == 200) {
                // 25 and 50 Hz lie one and two octaves below 200 Hz. One octave of the
                // eighth-order slope should be about 48 dB.
                EXPECT_NEAR(expected[1] - expected[0], 48.0, 1.0);
            }
            for (std::size_t k = 0; k < cut.freqs.size(); ++k) {
                LowCutRig rig(rate);
                std::istringstream text(std::string(cut.state) + "\n}\n");
                // LowCutRig has no load helper, so the state text and closing brace are fed to
                // loadState here. An empty state changes nothing.
                rig.module->loadState(rig.module, text);
                EXPECT_NEAR(playedGain(rig, rate, cut.freqs[k]), expected[k], 0.02) << cut.freqs[k] << " Hz";
                if (cut.hz == 16) {
                    // The registered 16 Hz cut leaves 100, 1000 and 10000 Hz within a quarter of a
                    // decibel.
                    EXPECT_LT(std::fabs(expected[k]), 0.25);
                }
            }
        }
    }
    LowCutRig rig;
    rig.send(Plekto2LowCut::kLowCut, 200.0f);
    for (const RampedBiquad& s : rig.cut().sections) {
        // Each of the sections starts the same 30-sample glide, all towards one design.
        EXPECT_EQ(s.b0.remaining, 30);
        EXPECT_LT(sectionDeviation(44100, "highpass", 200.0f, 1.0f, 0.82f, s), 0.01);
    }
    rig.run(30);
    for (const RampedBiquad& s : rig.cut().sections)
        EXPECT_FALSE(s.b0.isRamping() || s.a2.isRamping());
}

TEST(PlektoFilters, BlocksAndMessagesAllocateNothing)
{
    EqRig eq;
    LowCutRig cut;
    eq.fill(1, 0.1f);
    cut.fill(1, 0.1f);
    RealtimeWatch watch;
    for (int k = 0; k < 10; ++k) {
        eq.send(PlektoEq::kMidFreq, 200.0f + 100.0f * k);
        // The switch alternates every block, so both the on and off paths run while the mid
        // frequency and the cut move.
        eq.send(PlektoEq::kOnOff, static_cast<float>(k % 2));
        cut.send(Plekto2LowCut::kLowCut, 20.0f + 10.0f * k);
        eq.run(512);
        cut.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
