// The mallet and Klashen noise sources through their creators: rate constants, the Lehmer
// generator, impulse density, filter spectra against the cookbook designs, repeated notes and the
// switches.
#include "modules/instruments/klashen_noise_source.h"
#include "modules/instruments/mallet_noise_source.h"

#include "modular/adapters.h"
#include "platform/calendar_clock.h"
#include "support/module_rig.h"
#include "dsp/fast_pow2.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

// Both accessors reach the C++ object behind an adapted module handle, so tests can read its
// derived constants and set its seed directly.
MalletNoiseSource& malletOf(ModuleRig& rig) { return *static_cast<MalletNoiseSource*>(adaptedModule(rig.module)); }
KlashenNoiseSource& klashenOf(ModuleRig& rig) { return *static_cast<KlashenNoiseSource*>(adaptedModule(rig.module)); }

// The exit code is checked with EXPECT, not ASSERT, so a failing script still returns its output,
// which then fails to parse in the caller.
std::string reference(const std::string& arguments)
{
    const test::CommandResult r = test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR +
                                                   "/noise_reference.py " + arguments);
    EXPECT_EQ(r.exitCode, 0) << arguments;
    return r.output;
}

// The largest deviation in dB of the rendered noise's Welch spectrum from the design.
double spectrumDeviation(const std::vector<float>& x, double rate, double gain, const std::string& design)
{
    // The process id keeps this temporary file apart from other test processes running at the same
    // time.
    const std::string path = "/tmp/korvex_noise_" + std::to_string(getpid()) + ".f32";
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // 1e9 makes the caller's bound on the deviation fail when the file cannot be opened.
    if (!f)
        return 1e9;
    // Samples are written raw in native float layout; the rate, gain and design reach the script
    // on its command line.
    std::fwrite(x.data(), sizeof(float), x.size(), f);
    std::fclose(f);
    std::ostringstream args;
    args << "welch " << path << " " << rate << " " << gain << " " << design;
    std::istringstream out(reference(args.str()));
    // The file is removed only after the script has run and its output has been taken into out.
    std::remove(path.c_str());
    double deviation = 1e9;
    int bins = 0;
    // The script prints the deviation and then the number of bins compared; if parsing fails, the
    // deviation stays 1e9 and bins 0, and both checks fail.
    out >> deviation >> bins;
    EXPECT_GT(bins, 20) << design;
    return deviation;
}

// A mallet noise source held on at full level: no delay, an instant attack, sustain 1.
void holdOpen(ModuleRig& rig)
{
    // The messages go in before the inputs are filled; only the gate on input 1 is high, inputs 2
    // to 5 stay at 0.
    rig.send(21, 0.0f);     // Delay
    rig.send(22, 0.00001f); // A
    rig.fill(1, 1.0f);
    rig.fill(2, 0.0f);
    rig.fill(3, 0.0f);
    rig.fill(4, 0.0f);
    rig.fill(5, 0.0f);
}

TEST(MalletNoiseSource, RateDependentConstants)
{
    struct Case {
        int rate;
        int interval;
        int divider;
        float noiseRate;
        float diracScale;
    };
    // In these rows the interval is the rate in kHz with the fraction dropped and at least 1, the
    // noise rate is the rate over the divider, and diracScale is the full rate over 44100, so
    // 96000 gives 2.1768708 though its noise runs at 48000.
    const Case cases[] = {
        {96000, 96, 2, 48000.0f, 2.1768708f},
        {44100, 44, 1, 44100.0f, 1.0f},
        {32000, 32, 1, 32000.0f, 0.72562355f},
        {88200, 88, 2, 44100.0f, 2.0f},
        {500, 1, 1, 500.0f, 0.011337869f}, // below 1000 Hz the control sub-block stays one sample
    };
    for (const Case& c : cases) {
        const std::string line = std::to_string(c.rate) + " 1024 ns";
        ModuleRig rig(create_mallet_noise_source, line.c_str());
        ASSERT_NE(rig.module, nullptr);
        const MalletNoiseSource& m = malletOf(rig);
        EXPECT_EQ(m.controlInterval(), c.interval) << c.rate;
        EXPECT_EQ(m.noiseRateDivider(), c.divider) << c.rate;
        EXPECT_EQ(m.noiseRate(), c.noiseRate) << c.rate;
        EXPECT_FLOAT_EQ(m.diracScale(), c.diracScale) << c.rate;
        // Envelopes run at the construction rate with the default times.
        EXPECT_EQ(m.adsrAmplitudeEnvelope.sampleRate, static_cast<float>(c.rate));
        EXPECT_FLOAT_EQ(m.adsrControlEnvelope.points[0].time, 0.2f); // Delay
        EXPECT_FLOAT_EQ(m.adsrControlEnvelope.points[1].time, 0.2f); // A
        EXPECT_FLOAT_EQ(m.adsrControlEnvelope.points[2].time, 0.2f); // D
        EXPECT_FLOAT_EQ(m.adsrControlEnvelope.points[2].level, 1.0f); // S
        EXPECT_FLOAT_EQ(m.adsrControlEnvelope.points[3].time, 0.2f); // R
        EXPECT_FLOAT_EQ(m.ahdAmplitudeEnvelope.points[2].time, 0.5f); // H
        EXPECT_FLOAT_EQ(m.ahdAmplitudeEnvelope.points[3].time, 0.2f); // D
        rig.fill(1, 1.0f);
        // At 500 Hz the control interval is one sample, so this block runs 100 sub-blocks; the
        // loop must still return.
        rig.run(100); // the loop ends at every rate
    }
}

TEST(MalletNoiseSource, ControlSubBlocksOfOneMillisecond)
{
    ModuleRig rig(create_mallet_noise_source, "44100 1024 ns");
    MalletNoiseSource& m = malletOf(rig);
    rig.fill(1, 1.0f);
    for (int i = 0; i < 100; ++i)
        rig.in(2)[i] = static_cast<float>(i);
    rig.run(100);
    // Pitch is read once per sub-block at its first sample, and input 2 holds its own index, so
    // the last read is 88; a read per sample would give 99.
    EXPECT_EQ(m.lastPitch(), 88.0f); // sub-blocks of 44, 44 and 12 start at 0, 44 and 88
}

TEST(MalletNoiseSource, EnvelopeMappingFollowsTheCompanions)
{
    ModuleRig rig(create_mallet_noise_source, "44100 1024 ns");
    MalletNoiseSource& m = malletOf(rig);
    struct Case {
        int id;
        float value;
        float companion;
        float expected;
        const MultiSegmentEnvelope* envelope;
        int point;
        bool level;
    };
    // The rows run in order on one module, each on top of the earlier sends; ids 21 and 23 get no
    // companion. In these rows a companion of 1 doubles a time (0.1 to 0.2, 0.3 to 0.6) and -1
    // halves it (0.1 to 0.05), a sustain of 1.5 lands at 1, and 0.5 with companion -1 leaves a
    // control sustain of 0.
    const Case cases[] = {
        {25, 1.5f, 0.0f, 1.0f, &m.adsrAmplitudeEnvelope, 2, true},
        {25, 0.5f, -1.0f, 0.0f, &m.adsrControlEnvelope, 2, true},
        {22, 0.1f, 1.0f, 0.2f, &m.ahdAmplitudeEnvelope, 1, false},
        {24, 0.1f, -1.0f, 0.05f, &m.ahdControlEnvelope, 3, false},
        {26, 0.3f, 1.0f, 0.6f, &m.adsrAmplitudeEnvelope, 3, false},
        {23, 0.7f, 0.0f, 0.7f, &m.ahdAmplitudeEnvelope, 2, false},
        {21, 0.05f, 0.0f, 0.05f, &m.adsrAmplitudeEnvelope, 0, false},
    };
    for (const Case& c : cases) {
        rig.send(c.id, c.value);
        if (c.id != 21 && c.id != 23)
            rig.send(c.id + 2743, c.companion);
        const auto& p = c.envelope->points[static_cast<std::size_t>(c.point)];
        EXPECT_FLOAT_EQ(c.level ? p.level : p.time, c.expected) << c.id;
    }
}

TEST(MalletNoiseSource, LehmerGeneratorMatchesAnIndependentImplementation)
{
    ModuleRig rig(create_mallet_noise_source, "44100 1024 ns");
    MalletNoiseSource& m = malletOf(rig);
    holdOpen(rig);
    // With a density far above the rate every sample draws, so the state advances once per
    // one-sample run.
    rig.send(6, 1.0e6f); // a draw at every sample, each one a new value
    // The seed is set after holdOpen's messages, so the checked sequence starts from this value.
    m.noiseSeed = 20240611u;
    std::istringstream expected(reference("lehmer 20240611 200"));
    for (int i = 0; i < 200; ++i) {
        rig.run(1);
        unsigned long long seed = 0;
        expected >> seed;
        ASSERT_EQ(m.noiseSeed, seed) << i;
        // The low 24 bits are scaled and shifted down by 1, so 0 maps to -1 and 0xFFFFFF to just
        // under +1; the comparison is exact.
        const float r = static_cast<float>(seed & 0xFFFFFFu);
        ASSERT_EQ(m.heldNoiseValue(), r * 1.1920929e-7f - 1.0f) << i;
    }
}

// Each build seeds the generator from the calendar second it falls in, which the test fixes:
// builds in one second draw the same noise, builds in another second other noise.
TEST(MalletNoiseSource, EachBuildSeedsItsNoiseFromTheCalendarSecond)
{
    struct Drawn {
        std::uint32_t seed;
        std::vector<float> values;
    };
    const auto build = [](const char* second) {
        // The variable is set only around construction, so the seed is taken while the module is
        // created; removing it at once keeps it from reaching any later test.
        setenv(kTestCalendarSecondsVariable, second, 1);
        ModuleRig rig(create_mallet_noise_source, "44100 1024 ns");
        unsetenv(kTestCalendarSecondsVariable);
        Drawn drawn{malletOf(rig).noiseSeed, {}};
        holdOpen(rig);
        rig.send(6, 1.0e6f); // a new value at every sample
        for (int i = 0; i < 64; ++i) {
            rig.run(1);
            drawn.values.push_back(malletOf(rig).heldNoiseValue());
        }
        return drawn;
    };
    const struct {
        const char* second;
        std::uint32_t seed;
    } seconds[] = {{"1765000000", 1765000000u}, {"1765000001", 1765000001u}, {"4294967298", 2u}};
    std::vector<std::vector<float>> heard;
    for (const auto& c : seconds) {
        const Drawn first = build(c.second);
        EXPECT_EQ(first.seed, c.seed) << c.second;
        // A second build in the same second must draw the identical 64 values.
        EXPECT_EQ(build(c.second).values, first.values) << c.second;
        heard.push_back(first.values);
    }
    // Neighbouring seconds, and the wrapped one, must each give different noise.
    EXPECT_NE(heard[0], heard[1]);
    EXPECT_NE(heard[1], heard[2]);
}

TEST(MalletNoiseSource, NewValuesArriveAtTheDensityRate)
{
    struct Case {
        int rate;
        float density;
    };
    for (const Case c : {Case{44100, 5000.0f}, Case{44100, 20000.0f}, Case{96000, 9000.0f}, Case{44100, 1.0e7f}}) {
        const std::string line = std::to_string(c.rate) + " 1024 ns";
        ModuleRig rig(create_mallet_noise_source, line.c_str());
        MalletNoiseSource& m = malletOf(rig);
        holdOpen(rig);
        rig.send(6, c.density);
        // A fixed seed keeps the count reproducible; at density 1e7 p is 1, the spread is 0 and
        // only the slack of 2 remains.
        m.noiseSeed = 987654321u;
        const int samples = 60000;
        int changes = 0;
        float previous = m.heldNoiseValue();
        for (int i = 0; i < samples; ++i) {
            rig.run(1);
            // A draw that repeats the held value is not counted as a change.
            if (m.heldNoiseValue() != previous)
                ++changes;
            previous = m.heldNoiseValue();
        }
        // Draws happen every divider-th sample, each new with probability p = min(d, rate) / rate.
        const double draws = static_cast<double>(samples) / m.noiseRateDivider();
        // At 96000 Hz the divider is 2, so 30000 draws at p = 9000 / 48000 = 0.1875 give a mean of
        // 5625.
        const double p = std::min<double>(c.density, m.noiseRate()) / m.noiseRate();
        const double mean = draws * p;
        const double sd = std::sqrt(draws * p * (1.0 - p));
        EXPECT_NEAR(changes, mean, 5.0 * sd + 2.0) << c.density << " at " << c.rate;
    }
}

TEST(MalletNoiseSource, FiltersMatchTheirCookbookDesigns)
{
    struct Case {
        float type;
        float cutoff;
        float q;
        std::string design;
    };
    // Types 1 to 5 each have their own design; type 0 and the non-whole 5.5 must both come out
    // flat, checked against the same unfiltered design.
    const Case cases[] = {
        {1.0f, 1000.0f, 0.70711f, "lp 1000 0.840898 2"},
        {2.0f, 2000.0f, 2.0f, "hp 2000 1.414214 2"},
        {3.0f, 1500.0f, 4.0f, "bp 1500 2 2"},
        {4.0f, 1000.0f, 0.70711f, "lphp 2000 500"},
        {5.0f, 1000.0f, 0.70711f, "bank"},
        {0.0f, 1000.0f, 0.70711f, "lp 30000 1 0"},  // unfiltered
        {5.5f, 1000.0f, 0.70711f, "lp 30000 1 0"},  // unfiltered too
    };
    for (const Case& c : cases) {
        ModuleRig rig(create_mallet_noise_source, "44100 1024 ns");
        MalletNoiseSource& m = malletOf(rig);
        holdOpen(rig);
        rig.send(6, 1.0e6f);
        rig.send(11, c.type);
        rig.send(12, c.cutoff);
        rig.send(13, c.q);
        m.noiseSeed = 4242u;
        // The first block is dropped so the attack and the coefficient ramps do not shape the
        // spectrum; 1 << 18 samples then feed the Welch estimate.
        rig.run(512); // past the attack and the ramps
        const std::vector<float> out = rig.collect(1, 1 << 18);
        EXPECT_LT(spectrumDeviation(out, 44100.0, 1.0, c.design), 1.0) << c.type;
    }
}

TEST(MalletNoiseSource, RepeatedNotesNeverStartBelowTheSoundingLevel)
{
    ModuleRig rig(create_mallet_noise_source, "44100 1024 ns");
    MalletNoiseSource& m = malletOf(rig);
    rig.send(21, 0.0f);   // Delay
    rig.send(22, 0.001f); // A
    rig.send(24, 0.001f); // D
    rig.send(25, 0.8f);   // S
    rig.send(26, 100.0f); // R: the level hardly falls in one sample
    rig.send(4, 1.0f);    // VolumeVelMod: velocity 0 gives 1, velocity -1 gives 0.5
    rig.fillAll(0.0f);
    rig.fill(1, 1.0f);
    // Two blocks carry the note through the short attack and decay into the 0.8 sustain.
    rig.run(512);
    rig.run(512);
    EXPECT_EQ(m.repeatGain(), 1.0f);
    rig.fill(1, 0.0f);
    rig.run(1);
    rig.fill(1, 1.0f);
    rig.fill(3, -1.0f);
    rig.run(64);
    // The gate falls for one sample and rises with velocity -1, a peak of 0.5 under a sounding
    // level of about 0.8, so the new note is lifted by 0.8 / 0.5 = 1.6.
    EXPECT_NEAR(m.repeatGain(), 1.6f, 1e-3f);
    // The same note louder than the sounding level: repeatGain 1.
    rig.fill(1, 0.0f);
    rig.run(1);
    rig.fill(1, 1.0f);
    rig.fill(3, 0.0f);
    rig.run(64);
    // Velocity 0 gives a peak of 1, above the sounding 0.8, so nothing is lifted.
    EXPECT_EQ(m.repeatGain(), 1.0f);
    // Another pitch leaves it as it is.
    rig.send(25, 1.0f);
    rig.run(512);
    rig.fill(1, 0.0f);
    rig.run(1);
    rig.fill(1, 1.0f);
    rig.fill(2, 0.5f);
    rig.fill(3, -1.0f);
    rig.run(64);
    EXPECT_EQ(m.repeatGain(), 1.0f);
}

TEST(MalletNoiseSource, SwitchesAndDirac)
{
    // "OnOff" 0: input 5 times "MixVolume".
    ModuleRig off(create_mallet_noise_source, "44100 1024 ns");
    holdOpen(off);
    off.send(1, 0.0f);
    off.send(19, 0.5f);
    off.fill(5, 0.25f);
    // Every sample must be exactly 0.25 times 0.5, so the off switch leaves input 5 without noise
    // or envelope ramp.
    std::vector<float> out = off.collect(1, 1024);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.125f; }));

    // "Density" 0: nothing is ever drawn; the output is (almost) silent.
    ModuleRig still(create_mallet_noise_source, "44100 1024 ns");
    holdOpen(still);
    still.send(6, 0.0f);
    out = still.collect(1, 4096);
    // The held value starts at 0 and no draw ever replaces it.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::fabs(v) < 1e-20f; }));
    EXPECT_EQ(malletOf(still).heldNoiseValue(), 0.0f);

    // "Dirac" at 88200 Hz: draws every second sample, impulses of twice the value, zero between.
    ModuleRig dirac(create_mallet_noise_source, "88200 1024 ns");
    MalletNoiseSource& m = malletOf(dirac);
    m.noiseSeed = 4242u; // a clock seed could draw a value too small to count as an impulse
    holdOpen(dirac);
    // At 88200 Hz the divider is 2, so 1024 samples hold 512 draws; density 1e7 makes each draw a
    // new value.
    dirac.send(6, 1.0e7f);
    dirac.send(27, 1.0f);
    dirac.send(22, 0.00001f);
    // Two blocks first carry the output past the attack.
    dirac.run(512);
    dirac.run(512);
    int impulses = 0;
    out = dirac.collect(1, 1024);
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out[i]) > 1e-4f) // the transparent sections leave rounding residue between impulses
            ++impulses;
    EXPECT_EQ(impulses, 512);
    // diracScale is 88200 / 44100.
    EXPECT_FLOAT_EQ(m.diracScale(), 2.0f);
}

TEST(MalletNoiseSource, BlocksAllocateNothing)
{
    ModuleRig rig(create_mallet_noise_source, "44100 1024 ns");
    holdOpen(rig);
    rig.run(512);
    test::RealtimeWatch watch;
    // Filter type and cutoff change under the watch, and the gate falls after two blocks, so
    // redesigns and the release run while allocations and locks are counted.
    rig.send(11, 5.0f);
    rig.send(12, 3000.0f);
    for (int block = 0; block < 4; ++block) {
        rig.fill(1, block < 2 ? 1.0f : 0.0f);
        rig.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

// ---- Klashen ----

void openKlashen(ModuleRig& rig)
{
    // The Klashen source has its own ids: 10 is the attack and 12 the sustain; only the gate on
    // input 1 is high.
    rig.send(10, 0.0005f); // attack
    rig.send(12, 1.0f);    // sustain
    rig.fill(1, 1.0f);
    rig.fill(2, 0.0f);
    rig.fill(3, 0.0f);
    rig.fill(4, 0.0f);
}

TEST(KlashenNoiseSource, OffPassesInputFourExactly)
{
    ModuleRig rig(create_klashen_noise_source, "44100 1024 kn");
    ASSERT_NE(rig.module, nullptr);
    openKlashen(rig);
    for (int i = 0; i < 512; ++i)
        rig.in(4)[i] = std::sin(0.01f * static_cast<float>(i));
    // Message 65535 with 0 switches the source off, after which input 4 must come through bit for
    // bit.
    rig.send(65535, 0.0f);
    rig.run(512);
    EXPECT_TRUE(std::equal(rig.out(1), rig.out(1) + 512, rig.in(4)));
}

TEST(KlashenNoiseSource, LowAndHighPassCornersAndTheirLimits)
{
    // The corners lie "filter_width" / 2 octaves either side, held to 50 .. 18000 Hz.
    struct Case {
        float freq;
        float width;
        float low;  // 0: freq x 2^(width / 2)
        float high; // 0: freq / 2^(width / 2)
    };
    // 1000 Hz at width 2 puts the corners at 2000 and 500; width 9 gives a factor of about 22.6,
    // which would carry the low-pass of 18000 and the high-pass of 60 past 18000 and below 50, so
    // each is held at that limit.
    const Case cases[] = {{1000.0f, 2.0f, 2000.0f, 500.0f}, {18000.0f, 9.0f, 18000.0f, 0.0f}, {60.0f, 9.0f, 0.0f, 50.0f}};
    for (const Case& c : cases) {
        ModuleRig rig(create_klashen_noise_source, "44100 1024 kn");
        KlashenNoiseSource& k = klashenOf(rig);
        // Type 3 uses both filters, filterA as the low-pass and filterB as the high-pass; no block
        // runs, so the current coefficients are expected to hold the design already.
        rig.send(4, 3.0f);
        rig.send(9, c.width);
        rig.send(5, c.freq);
        const float w = fastPow2(c.width * 0.5f);
        const float lowHz = c.low != 0.0f ? c.low : c.freq * w;
        const float highHz = c.high != 0.0f ? c.high : c.freq / w;
        RampedBiquad low{};
        RampedBiquad high{};
        low.setLowpass(6.2831855f * lowHz / 44100.0f, 0.0f, 0.707f, 0.0f);
        high.setHighpass(6.2831855f * highHz / 44100.0f, 0.0f, 0.707f, 0.0f);
        // Each coefficient is divided by its own a0, so sets scaled differently still compare; the
        // reference's targets are used because its ramps never ran.
        for (auto [ours, theirs] : {std::pair{&k.filterA, &low}, std::pair{&k.filterB, &high}}) {
            const float a0 = ours->a0.current;
            const float e0 = theirs->a0.target;
            // A low corner makes b0 tiny, so its tolerance is relative with a small floor.
            EXPECT_NEAR(ours->b0.current / a0, theirs->b0.target / e0, 1e-4f * std::fabs(theirs->b0.target / e0) + 1e-7f)
                << c.freq;
            EXPECT_NEAR(ours->a1.current / a0, theirs->a1.target / e0, 1e-5f) << c.freq;
            EXPECT_NEAR(ours->a2.current / a0, theirs->a2.target / e0, 1e-5f) << c.freq;
        }
    }
}

TEST(KlashenNoiseSource, ModulatedFilterIsRedesignedEvery442Samples)
{
    ModuleRig rig(create_klashen_noise_source, "44100 1024 kn");
    KlashenNoiseSource& k = klashenOf(rig);
    openKlashen(rig);
    // The period is reported as 441, while the design counts below come one per 442 samples.
    EXPECT_EQ(k.updatePeriod(), 441);
    // The default "filter_freq_mod" of 1 counts as modulation, even with input 2 at 0.
    rig.collect(1, 442 * 10);
    // Ten windows of 442 samples give ten designs.
    EXPECT_EQ(k.filterUpdates(), 10);
    rig.fill(2, 1.0f);
    rig.collect(1, 442 * 2);
    // Input 2 at 1 doubles the frequency factor within two windows.
    EXPECT_EQ(k.frequencyFactor(), 2.0f);
    // Both depths 0: one more design brings the factor back to 1, then no more.
    rig.send(6, 0.0f);
    const int before = k.filterUpdates();
    rig.collect(1, 442 * 5);
    // Over five windows only the design that restores the factor of 1 is counted.
    EXPECT_EQ(k.filterUpdates(), before + 1);
    EXPECT_EQ(k.frequencyFactor(), 1.0f);
}

TEST(KlashenNoiseSource, NoiseSpectrumFollowsTheDesign)
{
    struct Case {
        float type;
        float freq;
        float q;
        std::string design;
    };
    const Case cases[] = {
        {0.0f, 1000.0f, 0.707f, "lp 1000 0.707 1"},
        {1.0f, 3000.0f, 2.0f, "hp 3000 2 1"},
        {2.0f, 2000.0f, 3.0f, "bp 2000 3 1"},
        {3.0f, 1000.0f, 0.707f, "lphp 2000 500"},
    };
    for (const Case& c : cases) {
        ModuleRig rig(create_klashen_noise_source, "44100 1024 kn");
        openKlashen(rig);
        rig.send(6, 0.0f); // no frequency modulation
        rig.send(4, c.type);
        rig.send(5, c.freq);
        rig.send(8, c.q);
        // Width 2 places the two type 3 corners at twice and half of 1000, as in the lphp design.
        rig.send(9, 2.0f);
        rig.send(1, 1.0f); // volume 1
        // The first block is dropped so the attack does not colour the spectrum.
        rig.run(512);
        const std::vector<float> out = rig.collect(1, 1 << 18);
        EXPECT_LT(spectrumDeviation(out, 44100.0, 1.0, c.design), 1.0) << c.type;
    }
}

TEST(KlashenNoiseSource, BlocksAllocateNothing)
{
    ModuleRig rig(create_klashen_noise_source, "44100 1024 kn");
    openKlashen(rig);
    rig.run(512);
    test::RealtimeWatch watch;
    rig.send(4, 3.0f);
    rig.send(5, 3000.0f);
    for (int block = 0; block < 4; ++block) {
        // The gate falls after two blocks while input 3 holds 0.5, so the release runs under the
        // watch as well.
        rig.fill(1, block < 2 ? 1.0f : 0.0f);
        rig.fill(3, 0.5f);
        rig.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
