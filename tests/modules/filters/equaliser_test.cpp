// "eq_band" and "magic_eq": responses of every type and order against independent designs,
// jumps and glides, the limits on frequency and Q, the frequency text and the deferred design.
#include "support/module_rig.h"

#include "modular/adapters.h"
#include "modules/filters/eq_band.h"
#include "modules/filters/magic_eq.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

// Reaches the EqBand behind the adapter with an unchecked static_cast, so it is only called on
// rigs built by create_eq_band; magic below does the same for create_magic_eq.
EqBand& band(ModuleRig& rig) { return *static_cast<EqBand*>(adaptedModule(rig.module)); }
MagicEq& magic(ModuleRig& rig) { return *static_cast<MagicEq*>(adaptedModule(rig.module)); }

// Builds the construction text from the rate, then 1024, then the name, so line(44100, "band")
// gives "44100 1024 band".
std::string line(int rate, const char* name) { return std::to_string(rate) + " 1024 " + name; }

// Lets every glide land, then gathers the impulse response.
std::vector<float> impulseResponse(ModuleRig& rig, int rate, int length)
{
    // Silent input runs for rate / 10 samples, 4410 at 44100, far past a 25 ms glide of about 1102
    // samples, so the measured response is that of the settled design.
    rig.fill(1, 0.0f);
    rig.collect(1, rate / 10);
    std::vector<float> response;
    // Runs whole blocks, so the response holds length rounded up to a multiple of kBlock samples.
    for (int done = 0; done < length; done += ModuleRig::kBlock) {
        rig.fill(1, 0.0f);
        // Only the first sample of the first block carries the unit impulse; every later input
        // sample is zero.
        if (done == 0)
            rig.in(1)[0] = 1.0f;
        rig.run(ModuleRig::kBlock);
        response.insert(response.end(), rig.out(1), rig.out(1) + ModuleRig::kBlock);
    }
    return response;
}

// Takes the finite Fourier sum of h at one frequency, with w in radians per sample (1000 Hz at
// 44100 gives about 0.1425), and returns its magnitude in decibels; the 1e-30 floor keeps the
// logarithm finite, so a zero sum reads -600 dB.
double magnitudeDb(const std::vector<float>& h, double frequency, int rate)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * M_PI * frequency / rate;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return 20.0 * std::log10(std::max(std::abs(sum), 1e-30));
}

// One design to measure: sentGain goes to the module and designedGain into the reference list, so
// a row that sends 7.6 and designs 7.0 checks that the band takes whole decibels.
struct ResponseCase {
    const char* kind; // the reference script's name of the design
    int type;         // "type" index; -1 for the two-shelf equaliser
    int order;
    float frequency, q, sentGain, designedGain;
    int rate;
};

// Gives 14 log-spaced probes from 20 Hz to 0.45 of the rate (19845 Hz at 44100), plus, for eq_band
// cases only, the design frequency capped at that top; the writer and the reader both call this,
// so they see the same list.
std::vector<double> probeFrequencies(const ResponseCase& c)
{
    std::vector<double> probes;
    const double top = 0.45 * c.rate;
    for (int k = 0; k < 14; ++k)
        probes.push_back(20.0 * std::pow(top / 20.0, k / 13.0));
    if (c.type >= 0)
        probes.push_back(std::min(static_cast<double>(c.frequency), top));
    return probes;
}

// Measured responses of modules set up by `prepare`, against the reference script's answers.
void expectResponses(const std::vector<ResponseCase>& cases)
{
    // The process id in the file name keeps test processes running at the same time from writing
    // one list file.
    const std::string listPath = ::testing::TempDir() + "/eq_cases_" + std::to_string(getpid()) + ".txt";
    std::vector<std::vector<double>> measured;
    {
        std::ofstream list(listPath);
        for (const ResponseCase& c : cases) {
            std::ostringstream text;
            // Each line holds kind, order, frequency, rate, Q and designed gain, then the probe
            // frequencies, in the order the script reads them.
            text << c.kind << ' ' << c.order << ' ' << c.frequency << ' ' << c.rate << ' ' << c.q << ' '
                 << c.designedGain;
            for (double f : probeFrequencies(c))
                text << ' ' << f;
            list << text.str() << '\n';

            const bool isBand = c.type >= 0;
            ModuleRig rig(isBand ? create_eq_band : create_magic_eq,
                          line(c.rate, isBand ? "band" : "magic").c_str());
            // A missing module ends the whole check before the script runs, so cases measured so
            // far go unchecked.
            EXPECT_NE(rig.module, nullptr);
            if (!rig.module)
                return;
            // A band is sent type, order, frequency, Q and gain; the two-shelf equaliser is sent
            // only order and gain.
            if (isBand) {
                rig.send(EqBand::kTypeId, static_cast<float>(c.type));
                rig.send(EqBand::kOrderId, static_cast<float>(c.order));
                rig.send(EqBand::kFreqCoarseId, c.frequency);
                rig.send(EqBand::kQId, c.q);
                rig.send(EqBand::kGainId, c.sentGain);
            } else {
                rig.send(MagicEq::kOrderId, static_cast<float>(c.order));
                rig.send(MagicEq::kGainId, c.sentGain);
            }
            // 65536 samples of impulse response feed each probe's Fourier sum.
            const std::vector<float> h = impulseResponse(rig, c.rate, 1 << 16);
            std::vector<double> row;
            for (double f : probeFrequencies(c))
                row.push_back(magnitudeDb(h, f, c.rate));
            measured.push_back(row);
        }
    }
    const std::string script = std::string(KORVEX_TEST_DIR) + "/eq_reference.py";
    const test::CommandResult result =
        test::runCommand(std::string(test::systemPython()) + " " + script + " " + listPath);
    // A failing script puts its own output into the failure message.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The script answers one number per probe, case after case, in the order the list was written.
    std::istringstream answers(result.output);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ResponseCase& c = cases[i];
        const std::vector<double> probes = probeFrequencies(c);
        for (std::size_t k = 0; k < probes.size(); ++k) {
            double expected = 0.0;
            // Fails as soon as the script gave fewer numbers than there are probes.
            ASSERT_TRUE(answers >> expected);
            // Deep stop bands only need to be deep; single precision leaves a floor there.
            if (expected < -60.0) {
                EXPECT_LT(measured[i][k], -50.0) << c.kind << " order " << c.order << " at " << probes[k] << " Hz";
                continue;
            }
            // The tolerance grows with depth: 0.038 dB at -9 dB, 0.14 dB at -60 dB.
            EXPECT_NEAR(measured[i][k], expected, 0.02 + 0.002 * std::abs(expected))
                << c.kind << " order " << c.order << " " << c.frequency << " Hz, q " << c.q << " at " << probes[k]
                << " Hz";
        }
    }
}

// Six types by six orders at 1000 Hz, Q 2.5 and -9 dB give 36 cases; the edge rows bring the total
// to 44.
TEST(EqBand, EveryTypeAndOrderMatchesTheIndependentDesigns)
{
    // Indexed by the type value, so kinds[type] is the script's name for that type.
    const char* kinds[] = {"lowshelf", "peak", "highshelf", "lowpass", "bandpass", "highpass"};
    std::vector<ResponseCase> cases;
    for (int type = 0; type < 6; ++type)
        for (int order = 0; order < 6; ++order)
            cases.push_back({kinds[type], type, order, 1000.0f, 2.5f, -9.0f, -9.0f, 44100});
    // Low corners with a narrow band, a high corner at another rate, whole-decibel gains, and the
    // first-order low-pass held at 7000 Hz.
    const std::vector<ResponseCase> edges = {
        {"peak", 1, 1, 100.0f, 8.0f, 15.0f, 15.0f, 44100},
        {"peak", 1, 0, 2000.0f, 1.0f, 7.6f, 7.0f, 48000},
        {"lowshelf", 0, 0, 150.0f, 0.707f, 18.0f, 18.0f, 96000},
        {"highshelf", 2, 3, 12000.0f, 0.5f, -18.0f, -18.0f, 48000},
        {"bandpass", 4, 5, 300.0f, 19.0f, 0.0f, 0.0f, 44100},
        {"lowpass", 3, 2, 15000.0f, 0.3f, 0.0f, 0.0f, 96000},
        {"lowpass", 3, 0, 12000.0f, 0.707f, 0.0f, 0.0f, 44100},
        {"highpass", 5, 4, 200.0f, 0.05f, 0.0f, 0.0f, 44100},
    };
    cases.insert(cases.end(), edges.begin(), edges.end());
    expectResponses(cases);
}

// Two orders by five gains plus one case at 96000 make 11; frequency 0 and Q 0.707 only fill the
// list line, and type -1 adds no design-frequency probe.
TEST(MagicEq, ShelvesMatchTheIndependentDesigns)
{
    std::vector<ResponseCase> cases;
    for (int order = 0; order < 2; ++order)
        for (float gain : {-12.0f, -5.0f, 0.0f, 7.0f, 12.0f})
            cases.push_back({"magic", -1, order, 0.0f, 0.707f, gain, gain, 44100});
    cases.push_back({"magic", -1, 1, 0.0f, 0.707f, 12.0f, 12.0f, 96000});
    expectResponses(cases);
}

// Each row gives the level expected at 10 Hz and at 21000 Hz: a -12 dB setting lowers only the low
// end, while +12 dB lifts both ends.
TEST(MagicEq, CutsOnlyTheLowsAndBoostsBothEnds)
{
    struct Row {
        int order;
        float gain;
        double lowDb, highDb;
    } rows[] = {{1, -12.0f, -12.0, 0.0}, {1, 12.0f, 12.0, 12.0}, {0, -12.0f, -12.0, 0.0}, {0, 12.0f, 12.0, 12.0}};
    for (const Row& row : rows) {
        ModuleRig rig(create_magic_eq, line(44100, "magic").c_str());
        rig.send(MagicEq::kOrderId, static_cast<float>(row.order));
        rig.send(MagicEq::kGainId, row.gain);
        const std::vector<float> h = impulseResponse(rig, 44100, 1 << 15);
        // First-order shelves are gentle: only the ends of the audio band reach the shelf gains.
        const double tolerance = row.order == 1 ? 0.3 : 0.6;
        EXPECT_NEAR(magnitudeDb(h, 10.0, 44100), row.lowDb, tolerance) << row.order << " " << row.gain;
        EXPECT_NEAR(magnitudeDb(h, 21000.0, 44100), row.highDb, tolerance) << row.order << " " << row.gain;
    }
}

// Runs the same noise through a band and gathers what it gives.
std::vector<float> runNoise(ModuleRig& rig, int samples, unsigned seed)
{
    // The noise comes from a linear congruential step on seed, which is a copy, so equal seeds
    // give two rigs identical input.
    std::vector<float> out;
    for (int done = 0; done < samples; done += ModuleRig::kBlock) {
        for (int i = 0; i < ModuleRig::kBlock; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // seed >> 8 keeps 24 bits, 0 to 16777215; divided by 8388608 that spans 0 to under 2,
            // so samples lie in [-1, 1).
            rig.in(1)[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        }
        rig.run(ModuleRig::kBlock);
        out.insert(out.end(), rig.out(1), rig.out(1) + ModuleRig::kBlock);
    }
    return out;
}

TEST(EqBand, TypeAndOrderChangesJumpAndRestartTheStates)
{
    // Each row: the change a running band receives; a fresh band reaches the same settings by a
    // jump of its own and must then give the same samples, bit for bit.
    struct Row {
        int startType, startOrder, changedId;
        float changedTo;
    } rows[] = {
        {3, 3, EqBand::kOrderId, 5}, {3, 5, EqBand::kOrderId, 0}, {1, 1, EqBand::kTypeId, 4},
        {4, 2, EqBand::kTypeId, 0},  {0, 0, EqBand::kOrderId, 1}, {5, 1, EqBand::kTypeId, 2},
    };
    for (const Row& row : rows) {
        ModuleRig running(create_eq_band, line(44100, "running").c_str());
        running.send(EqBand::kFreqCoarseId, 700.0f);
        running.send(EqBand::kGainId, 6.0f);
        running.send(EqBand::kTypeId, static_cast<float>(row.startType));
        running.send(EqBand::kOrderId, static_cast<float>(row.startOrder));
        // 4096 samples of noise leave nonzero filter states, so a restart makes a difference in
        // what follows.
        runNoise(running, 4096, 1);
        running.send(row.changedId, row.changedTo);
        // A remaining count of 0 on every section's b0 shows the change jumped instead of gliding.
        for (const RampedBiquad& section : band(running).sections)
            EXPECT_EQ(section.b0.remaining, 0);

        ModuleRig fresh(create_eq_band, line(44100, "fresh").c_str());
        fresh.send(EqBand::kFreqCoarseId, 700.0f);
        fresh.send(EqBand::kGainId, 6.0f);
        // The fresh band gets the final type and order directly, taking the changed one from the
        // row and the other from the start.
        fresh.send(EqBand::kTypeId, static_cast<float>(row.changedId == EqBand::kTypeId ? row.changedTo : row.startType));
        fresh.send(EqBand::kOrderId,
                   static_cast<float>(row.changedId == EqBand::kOrderId ? row.changedTo : row.startOrder));
        // Equal vectors mean the running band, after its jump, gives exactly what a band that
        // never held the old settings gives.
        EXPECT_EQ(runNoise(running, 2048, 7), runNoise(fresh, 2048, 7)) << row.changedId << " " << row.changedTo;
    }
}

TEST(EqBand, FrequencyQAndGainMessagesGlideOverTwentyFiveMilliseconds)
{
    // values is indexed by the id itself, so each id here must be below 5 and picks its own entry.
    for (int id : {EqBand::kFreqCoarseId, EqBand::kFreqFineId, EqBand::kQId, EqBand::kGainId}) {
        ModuleRig rig(create_eq_band, line(48000, "band").c_str());
        runNoise(rig, 1024, 3);
        const float before = band(rig).sections[0].b0.current;
        const float values[] = {0.0f, 9.0f, 3000.0f, 1.02f, 4.0f}; // by id
        rig.send(id, values[id]);
        const RampedBiquad& s = band(rig).sections[0];
        // Right after the message the coefficient has not moved; the new design is only a target.
        EXPECT_EQ(s.b0.current, before) << id;
        // 48000 / 40 is 1200 samples, the 25 ms of the glide at this rate.
        EXPECT_EQ(s.b0.remaining, 48000 / 40) << id;
        EXPECT_NE(s.y1, 0.0f) << id; // a glide keeps the history
        // 1536 samples exceed the 1200-sample glide, so current must have reached target.
        runNoise(rig, 1536, 4);
        EXPECT_EQ(s.b0.current, s.b0.target) << id;
    }
}

TEST(EqBand, FrequencyAndQAreHeldInsideTheDesignableRange)
{
    // What value messages and state text may put into the float parameters, and what the designs get.
    struct Row {
        int rate;
        float coarse, fine, q;
        float frequency, designQ;
        const char* text;
    } rows[] = {
        {44100, 18000.0f, 1.03f, 0.707f, 18540.0f, 0.707f, "18540 Hz"},
        {32000, 18000.0f, 1.0f, 0.707f, 15680.0f, 0.707f, "15680 Hz"},
        {44100, 1234.7f, 1.0f, 0.707f, 1234.7f, 0.707f, "1234 Hz"},
        {44100, 2.0f, 1.0f, 40.0f, 9.7f, 19.0f, "9 Hz"},
        {44100, 90000.0f, 1.0f, 0.001f, 18540.0f, 0.025f, "18540 Hz"},
        {44100, NAN, 1.0f, NAN, 9.7f, 0.025f, "9 Hz"},
    };
    for (const Row& row : rows) {
        ModuleRig rig(create_eq_band, line(row.rate, "band").c_str());
        EqBand& module = band(rig);
        // A newly built band reads "1000 Hz".
        EXPECT_EQ(module.frequencyText(), "1000 Hz");
        // Values are written straight into the parameters, without messages, then announced with
        // cause 1, the cause the MagicEq state-load rows use.
        module.freqCoarse.data.value = row.coarse;
        module.freqFine.data.value = row.fine;
        module.q.data.value = row.q;
        module.parameterChanged(EqBand::kFreqCoarseId, 1);
        // Coarse times fine gives the design frequency, held in range: 18000 × 1.03 = 18540 stays
        // at 44100, comes out 15680 at 32000, and 2 Hz or NaN come out 9.7; Q is held between
        // 0.025 and 19, with NaN giving 0.025.
        EXPECT_FLOAT_EQ(module.designFrequency(), row.frequency) << row.coarse;
        EXPECT_FLOAT_EQ(module.designQ(), row.designQ) << row.q;
        // The text drops the fraction, so 1234.7 shows as "1234 Hz" and 9.7 as "9 Hz".
        EXPECT_EQ(module.frequencyText(), row.text) << row.coarse;
    }
}

TEST(EqBand, HighPeakStaysStableAtLowSampleRates)
{
    // At 32000 the 18540 Hz asked for is held at 15680 Hz; both shelves and the peak must still
    // design stable poles there.
    for (int type : {0, 1, 2}) {
        ModuleRig rig(create_eq_band, line(32000, "band").c_str());
        rig.send(EqBand::kTypeId, static_cast<float>(type));
        rig.send(EqBand::kFreqCoarseId, 18000.0f);
        rig.send(EqBand::kFreqFineId, 1.03f);
        rig.send(EqBand::kGainId, 6.0f);
        const RampedBiquad& s = band(rig).sections[0];
        // Both poles inside the unit circle: |a2/a0| < 1 and |a1| < a0 + a2.
        EXPECT_LT(std::abs(s.a2.target / s.a0.target), 1.0f) << type;
        EXPECT_LT(std::abs(s.a1.target), s.a0.target + s.a2.target) << type;
        // One second of noise in [-1, 1) must stay under 8 in magnitude.
        const std::vector<float> out = runNoise(rig, 32000, 5);
        float peak = 0.0f;
        for (float y : out)
            peak = std::max(peak, std::abs(y));
        EXPECT_LT(peak, 8.0f) << type;
    }
}

TEST(EqualiserBands, OffCopiesTheInputAndGainTakesWholeDecibels)
{
    for (auto factory : {create_eq_band, create_magic_eq}) {
        ModuleRig rig(factory, line(44100, "eq").c_str());
        rig.send(1, 9.0f); // dbgain
        // After message 65535 with value 0, which the test names off, the output must equal the
        // input bit for bit although 9 dB of gain is set.
        rig.send(65535, 0.0f);
        std::vector<float> in;
        for (int i = 0; i < ModuleRig::kBlock; ++i)
            in.push_back(std::sin(0.01f * i) + 0.25f);
        std::copy(in.begin(), in.end(), rig.in(1));
        rig.run(ModuleRig::kBlock);
        EXPECT_EQ(std::vector<float>(rig.out(1), rig.out(1) + ModuleRig::kBlock), in);
    }
    ModuleRig rig(create_eq_band, line(44100, "band").c_str());
    rig.send(EqBand::kGainId, 7.6f);
    // 7.6 dB is taken as 7 dB.
    EXPECT_EQ(band(rig).dbGain.getValue(), 7.0f);
    // A peak at 0 dB is flat.
    rig.send(EqBand::kGainId, 0.0f);
    // With the settings a new band starts with and 0 dB, the response must be flat to within 1e-4
    // dB.
    const std::vector<float> h = impulseResponse(rig, 44100, 4096);
    for (double f : {50.0, 1000.0, 15000.0})
        EXPECT_NEAR(magnitudeDb(h, f, 44100), 0.0, 1e-4) << f;
}

TEST(MagicEq, DesignWaitsForTheNextBlockAndJumpsForOrderOrStateLoad)
{
    // Each row: the parameter, how it changes (2 a message, 1 a state load through
    // adapterParameterChanged), the value, and whether the design then jumps; only a gain message
    // glides.
    struct Row {
        int id, cause;
        float value;
        bool jumps;
    } rows[] = {
        {MagicEq::kGainId, 2, 6.0f, false},
        {MagicEq::kOrderId, 2, 0.0f, true},
        {MagicEq::kGainId, 1, 6.0f, true},
    };
    for (const Row& row : rows) {
        ModuleRig rig(create_magic_eq, line(44100, "magic").c_str());
        MagicEq& module = magic(rig);
        runNoise(rig, 1024, 2);
        const float target = module.lowShelf.b0.target;
        if (row.cause == 2) {
            rig.send(row.id, row.value);
        } else {
            module.dbGain.setValue(row.value);
            adapterParameterChanged(rig.module, row.id, row.cause);
        }
        // Neither cause designs at once: the target stays and redesignPending is set.
        EXPECT_EQ(module.lowShelf.b0.target, target) << row.id;
        EXPECT_TRUE(module.redesignPending);
        rig.fill(1, 0.0f);
        // One silent sample runs the pending design.
        rig.run(1);
        EXPECT_FALSE(module.redesignPending);
        EXPECT_NE(module.lowShelf.b0.target, target) << row.id;
        // remaining 0 means the new coefficients were taken at once rather than glided to.
        EXPECT_EQ(module.lowShelf.b0.remaining == 0, row.jumps) << row.id;
        if (row.jumps) // the states restarted from 0 before that one silent sample
            EXPECT_LT(std::abs(module.lowShelf.y1), 1e-18f) << row.id;
        else
            EXPECT_GT(std::abs(module.lowShelf.y1), 1e-12f) << row.id;
    }
    // A message after a state load, before the block that designs, keeps the jump.
    ModuleRig rig(create_magic_eq, line(44100, "magic").c_str());
    runNoise(rig, 1024, 2);
    adapterParameterChanged(rig.module, MagicEq::kGainId, 1);
    // A message after the state load, before the designing block, must not turn the pending jump
    // into a glide; the high shelf is checked here.
    rig.send(MagicEq::kGainId, 3.0f);
    rig.run(1);
    EXPECT_EQ(magic(rig).highShelf.b0.remaining, 0);
}

TEST(EqualiserBands, BlocksAndMessagesNeitherAllocateNorLock)
{
    for (auto factory : {create_eq_band, create_magic_eq}) {
        ModuleRig rig(factory, line(44100, "eq").c_str());
        rig.fill(1, 0.5f);
        rig.run(ModuleRig::kBlock);
        // The watch starts after a first block has run, so only the later messages and blocks are
        // counted.
        test::RealtimeWatch watch;
        for (int step = 0; step < 6; ++step) {
            // Each step sends new values to ids 1, 2, 5 and 6, then runs a block.
            rig.send(1, static_cast<float>(step));
            rig.send(2, 100.0f * static_cast<float>(step + 1));
            rig.send(5, static_cast<float>(step));
            rig.send(6, static_cast<float>(step));
            rig.run(ModuleRig::kBlock);
        }
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
}

} // namespace
} // namespace qel
