// The tone stack and "gtr_amp": bypasses, the low-pass corner against scipy, path gains, the
// speaker and output gain, and glides against jumps.
#include "modules/guitar/gtr_amp.h"
#include "modules/guitar/tone_stack.h"

#include "support/module_rig.h"
#include "platform/c_locale.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

// The slow and fast sines together never exceed 0.7 in size, and the signal is a pure function of
// the index, so a bypass can be checked by recomputing wobble(i) beside the output.
float wobble(int i) { return 0.5f * std::sin(0.023f * static_cast<float>(i)) + 0.2f * std::sin(1.1f * static_cast<float>(i)); }

// Feeds signal into input 1 in blocks of at most 512 samples and returns output 1. The start value
// shifts the index given to signal, so a later call can continue the same signal.
std::vector<float> runTone(ModuleRig& rig, int total, float (*signal)(int), int start = 0)
{
    std::vector<float> out;
    for (int done = 0; done < total;) {
        // The last block is shorter when total is not a multiple of 512: 3000 samples run as five
        // blocks of 512 and one of 440.
        const int n = std::min(512, total - done);
        for (int i = 0; i < n; ++i)
            rig.in(1)[i] = signal(start + done + i);
        rig.run(n);
        out.insert(out.end(), rig.out(1), rig.out(1) + n);
        done += n;
    }
    return out;
}

// Each case sends its settings and then requires output 1 to equal the input bit for bit over 3000
// samples. The case names call parameter 65535 set to 0 "off".
TEST(ToneStack, BypassesAreExact)
{
    struct Case {
        const char* name;
        test::Factory factory;
        std::vector<std::pair<int, float>> settings;
    } cases[] = {
        {"tone_stack off", create_tone_stack, {{65535, 0.0f}}},
        {"gtr_amp off", create_gtr_amp, {{65535, 0.0f}}},
        {"gtr_amp tone and speaker off at 0 dB", create_gtr_amp, {{46, 0.0f}, {48, 0.0f}}},
    };
    for (const Case& c : cases) {
        ModuleRig rig(c.factory, "44100 1024 tone");
        ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
        for (const auto& [id, value] : c.settings)
            rig.send(id, value);
        const std::vector<float> out = runTone(rig, 3000, wobble);
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ(out[i], wobble(i)) << c.name << " at " << i;
    }
}

// Steady amplitude of a sine of f Hz through the module (the last 50 ms of 150 ms).
double sineGain(ModuleRig& rig, double f, int rate)
{
    double peak = 0.0;
    // At 44100 Hz, total is 6615 samples and the window starts after sample 6615 - 2205 = 4410.
    // Blocks are always 512, so the loop runs 13 blocks (6656 samples), and the overrun past total
    // is measured too.
    const int total = rate * 3 / 20;
    int done = 0;
    while (done < total) {
        for (int i = 0; i < 512; ++i)
            rig.in(1)[i] = static_cast<float>(std::sin(2.0 * M_PI * f * (done + i) / rate));
        rig.run(512);
        for (int i = 0; i < 512; ++i)
            if (done + i > total - rate / 20)
                peak = std::max(peak, std::fabs(static_cast<double>(rig.out(1)[i])));
        done += 512;
    }
    return peak;
}

TEST(ToneStack, TheLowPassCornerFollowsFrequencyInt)
{
    // Only the low-pass path: the high-pass gain at its floor and no dry path.
    const double frequencies[] = {20, 50, 100, 200, 400, 1000};
    std::string list;
    for (double f : frequencies)
        list += " " + std::to_string(f);
    // The reference is a bilinear one-pole with both numerator taps 8·g1 and denominator [1, k1],
    // at a fixed fc of 100 Hz. The loaded state sets frequency_int 50, so this test pins how that
    // value maps to the corner.
    const test::CommandResult reference = test::runCommand(
        std::string(test::systemPython()) +
        " -c \"import sys, numpy as np; from scipy import signal; r = 44100.0; fc = 100.0; "
        "K = 1 / np.tan(np.pi * fc / r); g1 = 113 / (2 * np.pi * fc * (1 + K)); k1 = (1 - K) / (1 + K); "
        "f = np.array([float(v) for v in sys.argv[1:]]); "
        "w, h = signal.freqz([8 * g1, 8 * g1], [1, k1], worN=2 * np.pi * f / r); "
        "print(' '.join(repr(float(v)) for v in np.abs(h)))\"" + list);
    // A nonzero exit, for example when scipy cannot be imported, stops the test before any gain is
    // read.
    ASSERT_EQ(reference.exitCode, 0);
    std::istringstream words(reference.output);
    for (double f : frequencies) {
        std::string word;
        // The script prints one magnitude per argument, in the order of the frequency list.
        ASSERT_TRUE(words >> word);
        const double expected = cStrtod(word.c_str());
        ModuleRig rig(create_tone_stack, "44100 1024 tone");
        // Each frequency gets a fresh rig, so no filter state carries over between measurements.
        // The tolerance is 0.5 % of the expected gain.
        std::istringstream state(" frequency_int 50\n highpass_amp 0.051\n dry_amp -0.01\n}\n");
        rig.module->loadState(rig.module, state);
        EXPECT_NEAR(sineGain(rig, f, 44100), expected, 0.005 * expected) << f << " Hz";
    }
    // The corner itself: 3 dB below the gain at DC.
    ModuleRig rig(create_tone_stack, "44100 1024 tone");
    std::istringstream state(" highpass_amp 0.051\n dry_amp -0.01\n}\n");
    rig.module->loadState(rig.module, state);
    const ToneStackData& d = *toneStackData(rig.module);
    // The first call brings the filter to steady state. The second restarts the sine at phase 0
    // and measures only its last 50 ms.
    sineGain(rig, 100.0, 44100);
    EXPECT_EQ(d.t0, 0.0f);
    EXPECT_EQ(d.dry, 0.0f);
    const double corner = sineGain(rig, 100.0, 44100);
    // The DC gain of the filter is (8·g1 + 8·g1)/(1 + k1). The corner lies at 1/√2 of that, which
    // is 3 dB down.
    EXPECT_NEAR(8.0 * d.g1 * 2.0 / (1.0 + d.k1) * 0.70710678, corner, 5e-3 * corner);
}

TEST(ToneStack, MessagesGlideOverFourThousandSamplesAndLoadsJump)
{
    ModuleRig rig(create_gtr_amp, "44100 1024 amp");
    runTone(rig, 1024, wobble);
    ToneStackData& d = *toneStackData(rig.module);
    EXPECT_FLOAT_EQ(d.gain, 1.0f);
    // Parameter 30 acts as a gain in dB: 6 dB gives 10^(6/20) = 1.9952623 once the glide ends.
    rig.send(30, 6.0f);
    runTone(rig, 2000, wobble);
    EXPECT_GT(d.gain, 1.0f);
    EXPECT_LT(d.gain, 1.9f);
    // 2000 + 2010 = 4010 samples have now run, past the 4000-sample glide, so the target value
    // must be reached.
    runTone(rig, 2010, wobble);
    EXPECT_NEAR(d.gain, 1.9952623f, 1e-5f);
    std::istringstream state(" amp_amp_dB -6\n spkr_high_freq 3000\n}\n");
    rig.module->loadState(rig.module, state);
    // Only 11 samples after the load, the gain is already 10^(-6/20) = 0.5011872, so a load does
    // not glide.
    runTone(rig, 11, wobble);
    EXPECT_NEAR(d.gain, 0.5011872f, 1e-6f);
    EXPECT_EQ(d.ramps[ToneStackData::kSpeakerHigh].current, 3000.0f);
    // The speaker's low-pass follows the cookbook design at 3000 Hz.
    const double w0 = 2.0 * M_PI * 3000.0 / 44100.0, alpha = std::sin(w0) / 2.0;
    EXPECT_NEAR(d.a1, -2.0 * std::cos(w0) / (1.0 + alpha), 1e-6);
    // Reset clears the filters and makes the next block jump.
    rig.send(30, 0.0f);
    // The 0 dB message is still gliding when reset runs. The 11-sample block that follows must
    // land on 1.0, not glide toward it.
    rig.module->reset(rig.module);
    EXPECT_EQ(d.s1, 0.0f);
    EXPECT_EQ(d.q1, 0.0f);
    runTone(rig, 11, wobble);
    EXPECT_FLOAT_EQ(d.gain, 1.0f);
}

TEST(ToneStack, BlocksNeitherAllocateNorLock)
{
    for (test::Factory factory : {test::Factory(create_tone_stack), test::Factory(create_gtr_amp)}) {
        ModuleRig rig(factory, "44100 1024 tone");
        rig.fillAll(0.3f);
        test::RealtimeWatch watch;
        rig.send(1, 40.0f);
        for (int k = 0; k < 20; ++k)
            rig.run(k % 2 ? 512 : 17);
        rig.module->reset(rig.module);
        rig.run(512);
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
}

} // namespace
} // namespace qel
