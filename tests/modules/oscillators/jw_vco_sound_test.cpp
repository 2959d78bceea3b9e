// The analog oscillator's sound: pitch by FFT, hard sync, band limiting, the sub-octave square and the DC fix.
#include "modules/oscillators/jw_vco.h"

#include "support/module_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using qel::JwVcoData;
using qel::test::ModuleRig;

constexpr double kPi = 3.14159265358979323846;

std::string runScript(const char* script, const std::string& arguments)
{
    const auto run = qel::test::runCommand(std::string(qel::test::systemPython()) + " " + KORVEX_TEST_DIR + "/" + script +
                                           " " + arguments);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output;
}

std::string writeSamples(const std::vector<float>& samples, const std::string& name)
{
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        EXPECT_EQ(std::fwrite(samples.data(), sizeof(float), samples.size(), file), samples.size());
        std::fclose(file);
    }
    return path;
}

// The lowest spectral peak that reaches `share` of the strongest.
double measuredPitch(const std::vector<float>& samples, double fs, int skip, double share)
{
    const std::string path = writeSamples(samples, "jw_vco_pitch.f32");
    std::ostringstream args;
    args << "pitch " << path << " " << fs << " " << skip << " " << share;
    const double f = std::stod(runScript("jw_vco_reference.py", args.str()));
    std::remove(path.c_str());
    return f;
}

// dB of the energy away from the harmonics of f0 (above f0/2, up to top).
double energyOutsideHarmonics(const std::vector<float>& samples, double fs, double f0, int skip, double top)
{
    const std::string path = writeSamples(samples, "jw_vco_outside.f32");
    std::ostringstream args;
    args << "outside " << path << " " << fs << " " << f0 << " " << skip << " " << top;
    const double db = std::stod(runScript("oscillator_spectrum.py", args.str()));
    std::remove(path.c_str());
    return db;
}

// Magnitude of the component at f (cycles per sample) in the samples from `from`, through a Hann
// window so that the neighbouring harmonics do not leak into it.
double componentAt(const std::vector<float>& x, size_t from, double f)
{
    std::complex<double> sum = 0.0;
    const double count = double(x.size() - from);
    for (size_t i = from; i < x.size(); ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i - from) / count);
        sum += window * double(x[i]) * std::polar(1.0, -2.0 * kPi * f * double(i));
    }
    return 2.0 * std::abs(sum) / count;
}

// The fine tune of a fine message, in octaves.
double fineOf(int v)
{
    const double u = v / 64.0;
    return v >= 64 ? (u - 1.0) * (u - 1.0) * 0.25 : -(1.0 - u) * (1.0 - u) * 0.25;
}

std::string lineAt(int rate) { return std::to_string(rate) + " 1024 osc"; }

struct Tuning {
    int wave;
    bool sync;
    int octave, semitone, fine; // messages 1, 2, 3
};

// Tunes by message, selects the wave, and lets the reset land every glide at once.
void tune(ModuleRig& rig, const Tuning& t)
{
    rig.send(1, float(t.octave), qel::kMessagePosition);
    rig.send(2, float(t.semitone), qel::kMessagePosition);
    rig.send(3, float(t.fine), qel::kMessagePosition);
    rig.send(13, t.sync ? 1.0f : 0.0f, qel::kMessagePosition);
    rig.send(4, float(t.wave), qel::kMessagePosition);
    rig.module->reset(rig.module);
}

double expectedPitch(const Tuning& t)
{
    return 261.62 * std::exp2((t.octave - 3) + (t.semitone - 12) / 12.0 + fineOf(t.fine));
}

TEST(JwVcoSound, PitchFollowsOctaveSemitonesAndFine)
{
    const struct {
        const char* what;
        int rate;
        Tuning tuning;
    } cases[] = {
        {"sine", 44100, {0, false, 3, 12, 64}},       {"sine", 48000, {0, false, 5, 24, 100}},
        {"saw", 48000, {1, false, 0, 12, 64}},        {"saw", 44100, {1, false, 2, 5, 127}},
        {"pulse", 44100, {2, false, 6, 12, 64}},      {"pulse", 48000, {2, false, 4, 19, 0}},
        {"pulse", 44100, {2, false, 3, 12, 30}},      {"saw", 48000, {1, false, 3, 13, 64}},
        {"sine", 44100, {0, false, 1, 0, 64}},
    };
    for (const auto& c : cases) {
        ModuleRig rig(qel::create_jw_vco, lineAt(c.rate).c_str());
        ASSERT_NE(rig.module, nullptr);
        rig.fillAll(0.0f);
        tune(rig, c.tuning);
        const std::vector<float> out = rig.collect(1, 8192 + 65536);
        const double expected = expectedPitch(c.tuning);
        EXPECT_NEAR(measuredPitch(out, c.rate, 8192, 0.2), expected, 2e-4 * expected)
            << c.what << " at " << c.rate << " Hz, octave " << c.tuning.octave << " semitone " << c.tuning.semitone
            << " fine " << c.tuning.fine;
    }
}

TEST(JwVcoSound, SynchronisedWavesSoundAtTheMastersPitch)
{
    // Whatever the slave does (its ratio, the second frequency input sweeping it), every line of
    // the spectrum is a harmonic of the master.
    const struct {
        const char* what;
        int rate;
        Tuning tuning;
        int ratioPosition; // message 18
        float in3, freqMod2; // message 6
    } cases[] = {
        {"synchronised pulse", 44100, {4, false, 3, 12, 64}, 0, 0.0f, 0.0f},
        {"synchronised pulse", 48000, {4, false, 2, 12, 64}, 40, 0.0f, 0.0f},
        {"pulse with sync", 44100, {2, true, 3, 15, 64}, 70, 0.0f, 0.0f},
        {"pulse with sync", 48000, {2, true, 3, 12, 64}, 0, 0.8f, 64.0f},
        {"saw with sync", 44100, {1, true, 3, 12, 80}, 40, 0.0f, 0.0f},
        {"saw with sync", 48000, {1, true, 2, 12, 64}, 25, 0.5f, 40.0f},
    };
    for (const auto& c : cases) {
        ModuleRig rig(qel::create_jw_vco, lineAt(c.rate).c_str());
        ASSERT_NE(rig.module, nullptr);
        rig.fillAll(0.0f);
        rig.fill(3, c.in3);
        rig.send(18, float(c.ratioPosition), qel::kMessagePosition);
        rig.send(6, c.freqMod2, qel::kMessagePosition);
        tune(rig, c.tuning);
        const std::vector<float> out = rig.collect(1, 8192 + 65536);
        const JwVcoData* d = qel::jwVcoData(rig.module);
        const double master = expectedPitch(c.tuning);
        const double slave = c.rate / d->slavePeriod.current;
        EXPECT_NEAR(c.rate / d->masterPeriod.current, master, 1e-4 * master) << c.what;
        // The master's own line may be weaker than the slave's: the lowest line of 2 % counts.
        EXPECT_NEAR(measuredPitch(out, c.rate, 8192, 0.02), master, 2e-4 * master)
            << c.what << " ratio " << c.ratioPosition;
        // Below 10 kHz, where nothing folds back.
        EXPECT_LT(energyOutsideHarmonics(out, c.rate, master, 8192, 10000.0), -45.0) << c.what;
        if (std::abs(slave - master) > 0.05 * master) {
            EXPECT_GT(energyOutsideHarmonics(out, c.rate, slave, 8192, 10000.0), -25.0)
                << c.what << ": the slave's own pitch is not what sounds";
        }
    }
}

TEST(JwVcoSound, SawAndPulseStayBandLimitedAtHighPitch)
{
    // Octave +3 and 15 semitones: 4978.6 Hz, under 10 samples per cycle at 48 kHz. The naive
    // wave of the same pitch and width folds its harmonics all over the band.
    const int rate = 48000;
    const Tuning high[] = {{1, false, 6, 27, 64}, {2, false, 6, 27, 64}};
    const struct {
        double top, margin;
    } bands[] = {{24000.0, 10.0}, {20000.0, 45.0}};
    for (const Tuning& t : high) {
        ModuleRig rig(qel::create_jw_vco, lineAt(rate).c_str());
        ASSERT_NE(rig.module, nullptr);
        rig.fillAll(0.0f);
        rig.send(7, 127.0f, qel::kMessagePosition); // width 0.5
        tune(rig, t);
        const std::vector<float> ours = rig.collect(1, 9600 + 48000);
        const double f0 = expectedPitch(t);
        std::vector<float> naive(ours.size());
        double phase = 0.0;
        for (float& v : naive) {
            v = t.wave == 1 ? float(1.0 - 2.0 * phase) : (phase < 0.5 ? 1.0f : 0.0f);
            phase += f0 / rate;
            phase -= std::floor(phase);
        }
        for (const auto& band : bands) {
            const double oursDb = energyOutsideHarmonics(ours, rate, f0, 9600, band.top);
            const double naiveDb = energyOutsideHarmonics(naive, rate, f0, 9600, band.top);
            EXPECT_LT(oursDb, naiveDb - band.margin) << (t.wave == 1 ? "saw" : "pulse") << " up to " << band.top
                                                     << " Hz: ours " << oursDb << " dB, naive " << naiveDb << " dB";
        }
    }
}

TEST(JwVcoSound, SubAmountAddsASquareOneOctaveDown)
{
    // Sub amount 1 with its modulator at -1 octave: x = 0.5.
    const struct {
        int wave;
        float modulator;
        bool sub;
    } cases[] = {{2, -1.0f, true}, {1, -1.0f, true}, {2, -20.0f, false}, {1, -20.0f, false}};
    for (const auto& c : cases) {
        ModuleRig rig(qel::create_jw_vco, lineAt(44100).c_str());
        ASSERT_NE(rig.module, nullptr);
        rig.fillAll(0.0f);
        rig.send(17, 127.0f, qel::kMessagePosition);
        rig.send(26, c.modulator);
        tune(rig, {c.wave, false, 3, 12, 64});
        const JwVcoData* d = qel::jwVcoData(rig.module);
        EXPECT_FLOAT_EQ(qel::jwVcoSubAmount(*d), c.sub ? 0.5f : 0.01f);
        if (c.wave == 2) {
            for (int i = 0; i < qel::JwVcoCore::kEdgeCount; ++i) {
                const float expected = i % 2 ? -1.0f : (!c.sub ? 1.0f : (i % 4 == 0 ? 1.5f : 0.5f));
                EXPECT_FLOAT_EQ(d->core.edges[i].weight, expected) << i;
            }
        }
        const std::vector<float> out = rig.collect(1, 44100);
        const double f0 = 261.62 / 44100.0;
        const double half = componentAt(out, 4410, 0.5 * f0);
        const double fundamental = componentAt(out, 4410, f0);
        if (c.sub)
            EXPECT_GT(half, 0.3 * fundamental) << c.wave;
        else
            EXPECT_LT(half, 1e-4 * fundamental) << c.wave;
    }
}

TEST(JwVcoSound, DcFixFollowsItsDifferenceEquation)
{
    // The filter's impulse response, transformed at a few frequencies, against scipy's freqz of
    // the same difference equation with its coefficients computed there in double precision.
    // h0 = 1 + h1 + h2 is a small difference of numbers near 1: formed in single precision (as
    // the oscillator does, which keeps the zero at DC exact) it loses relative accuracy as the
    // cutoff falls, and the response near the lowest cutoffs with it.
    const struct {
        float rate, cutoff;
        double tolerance; // of the response, relative to max(1, |H|)
    } cases[] = {{44100.0f, 65.405f, 2e-3}, {44100.0f, 1000.0f, 1e-4}, {96000.0f, 10000.0f, 1e-4},
                 {48000.0f, 20.0f, 1e-2},   {48000.0f, 10.0f, 2e-2}};
    const double freqs[] = {5.0, 20.0, 65.0, 200.0, 1000.0, 5000.0, 15000.0};
    for (const auto& c : cases) {
        qel::JwVcoDcFix filter;
        filter.rate = c.rate;
        filter.design(c.cutoff);
        std::ostringstream args;
        args << "dcfix " << c.rate << " " << c.cutoff;
        for (double f : freqs)
            args << " " << f;
        std::istringstream reference(runScript("jw_vco_reference.py", args.str()));
        double h0 = 0.0, h1 = 0.0, h2 = 0.0;
        ASSERT_TRUE(reference >> h0 >> h1 >> h2);
        EXPECT_NEAR(filter.h1, h1, 5e-7) << c.cutoff;
        EXPECT_NEAR(filter.h2, h2, 5e-7) << c.cutoff;
        EXPECT_NEAR(filter.h0, h0, 5e-7) << c.cutoff;
        EXPECT_EQ(filter.h0, (1.0f + filter.h1) + filter.h2);

        std::vector<float> response(1 << 17);
        double sum = 0.0;
        for (size_t i = 0; i < response.size(); ++i) {
            response[i] = filter.process(i == 0 ? 1.0f : 0.0f);
            sum += response[i];
        }
        EXPECT_NEAR(sum, 0.0, 1e-3) << c.cutoff << ": no gain at DC";
        for (double f : freqs) {
            double re = 0.0, im = 0.0;
            ASSERT_TRUE(reference >> re >> im);
            std::complex<double> ours = 0.0;
            for (size_t i = 0; i < response.size(); ++i)
                ours += double(response[i]) * std::polar(1.0, -2.0 * kPi * f / c.rate * double(i));
            EXPECT_LT(std::abs(ours - std::complex<double>(re, im)), c.tolerance * std::max(1.0, std::abs(ours)))
                << c.cutoff << " Hz at " << c.rate << ", " << f << " Hz: ours " << ours << " reference " << re << " "
                << im;
        }
    }

    // The coefficients a new oscillator starts with: 20 Hz, at 44100 Hz whatever its own rate
    // until it runs at another one.
    for (int rate : {44100, 48000, 22050}) {
        ModuleRig rig(qel::create_jw_vco_dc_fix, lineAt(rate).c_str());
        ASSERT_NE(rig.module, nullptr);
        const JwVcoData* d = qel::jwVcoData(rig.module);
        qel::JwVcoDcFix expected;
        if (rate != 44100) {
            expected.rate = float(rate);
            expected.design(20.0f);
        }
        EXPECT_EQ(d->dcFix.rate, float(rate));
        EXPECT_NEAR(d->dcFix.h0, expected.h0, 1e-10f) << rate;
        EXPECT_NEAR(d->dcFix.h1, expected.h1, 1e-6f) << rate;
        EXPECT_NEAR(d->dcFix.h2, expected.h2, 1e-6f) << rate;
    }
    qel::JwVcoDcFix at44100;
    at44100.design(20.0f);
    EXPECT_NEAR(at44100.h0, 8.1062317e-6f, 1e-10f);
    EXPECT_NEAR(at44100.h1, -1.9944444f, 1e-6f);
    EXPECT_NEAR(at44100.h2, 0.9944525f, 1e-6f);
}

TEST(JwVcoSound, DcFixTracksThePitchAndRemovesTheDc)
{
    // As made, the oscillator plays a pulse of width 0.2 (levels 0 and 1): mean 0.2, which its
    // integrator loses only over seconds. The DC fix's cutoff settles two octaves below the pitch.
    // At the lowest cutoff the single-precision recursion, whose DC gain is 1/h0, leaves a
    // little offset of its own.
    const struct {
        int octave; // message
        float cutoff;
        double dcLeft;
    } cases[] = {{3, 65.405f, 5e-4}, {5, 261.62f, 5e-4}, {0, 10.0f, 3e-3}};
    for (const auto& c : cases) {
        ModuleRig plain(qel::create_jw_vco, lineAt(44100).c_str());
        ModuleRig fixed(qel::create_jw_vco_dc_fix, lineAt(44100).c_str());
        ASSERT_NE(fixed.module, nullptr);
        EXPECT_STREQ(fixed.module->typeName, "jw_vco");
        const JwVcoData* d = qel::jwVcoData(fixed.module);
        EXPECT_TRUE(d->dcFixOn);
        EXPECT_FALSE(qel::jwVcoData(plain.module)->dcFixOn);
        double plainMean = 0.0, fixedMean = 0.0;
        for (ModuleRig* rig : {&plain, &fixed}) {
            rig->fillAll(0.0f);
            rig->send(1, float(c.octave), qel::kMessagePosition);
            rig->module->reset(rig->module);
            const std::vector<float> out = rig->collect(1, 44100);
            // Over whole periods, from half a second on.
            const double period = 44100.0 / (261.62 * std::exp2(c.octave - 3));
            const size_t count = size_t(std::lround(std::floor(22050.0 / period) * period));
            double sum = 0.0;
            for (size_t i = out.size() - count; i < out.size(); ++i)
                sum += out[i];
            (rig == &plain ? plainMean : fixedMean) = sum / double(count);
        }
        EXPECT_NEAR(d->dcCutoff.current, c.cutoff, 1e-3f * c.cutoff) << c.octave;
        qel::JwVcoDcFix expected;
        expected.rate = 44100.0f;
        expected.design(d->dcCutoff.current);
        EXPECT_EQ(d->dcFix.h1, expected.h1);
        EXPECT_EQ(d->dcFix.h2, expected.h2);
        EXPECT_GT(plainMean, 0.15) << c.octave;
        EXPECT_NEAR(fixedMean, 0.0, c.dcLeft) << c.octave;
        // The plain oscillator's cutoff ramp steps too, but never moves.
        EXPECT_EQ(qel::jwVcoData(plain.module)->dcCutoff.current, 130.0f);
    }

    // The sine and the noise are never filtered.
    for (int wave : {0, 3}) {
        ModuleRig plain(qel::create_jw_vco, lineAt(48000).c_str());
        ModuleRig fixed(qel::create_jw_vco_dc_fix, lineAt(48000).c_str());
        std::vector<float> outs[2];
        int k = 0;
        for (ModuleRig* rig : {&plain, &fixed}) {
            rig->fillAll(0.0f);
            qel::jwVcoData(rig->module)->core.random.seed(77u);
            rig->send(17, 100.0f, qel::kMessagePosition); // with its sub-octave sine
            rig->send(4, float(wave), qel::kMessagePosition);
            outs[k++] = rig->collect(1, 20000);
        }
        EXPECT_EQ(outs[0], outs[1]) << wave;
    }
}

} // namespace
