/*
 * Tests VowelFilterKernel and BrightHighPass. A kernel is built with its control targets set, then
 * process runs so that it designs its sections. The three formant frequencies are read back from
 * each section's coefficients. The bank's gains are compared both with hand-worked weights and
 * with an outside reference that runKernelReferences runs for all cases at once. That reference
 * also gives the response at chosen frequencies, which is compared with the kernel's impulse
 * response. Later tests cover clamping at the rate's limits, gain ramps on a vowel change,
 * clearState, and the fixed high-pass.
 */
#include "dsp/vowel_filter_kernel.h"

#include "dsp/kernel_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace {

using namespace qel;

// Only sets prepare and the three control targets; every test here calls process before it reads
// the bank, so the design is checked only after a process call.
VowelFilterKernel preparedVowel(float sampleRate, float base, float q, float vowel)
{
    VowelFilterKernel kernel;
    kernel.prepare(sampleRate);
    kernel.cutoff.setTarget(base);
    kernel.q.setTarget(q);
    kernel.vowelIndex.setTarget(vowel);
    return kernel;
}

// The frequency a formant section was designed at, read back from g = b1 / b2 = tan(pi f / fs).
double designedFrequency(const SvfStage& stage, double sampleRate)
{
    // Inverts g = tan(pi f / fs). For example, 270 Hz at 48 kHz gives g ≈ 0.01767, and atan(g) ·
    // 48000 / pi returns 270.
    return std::atan(double(stage.b1) / double(stage.b2)) * sampleRate / M_PI;
}

TEST(VowelFilterKernel, FormantsWeightsAndResponseFollowTheVowelTable)
{
    struct Case {
        float sampleRate, base, q, vowel;
        double formants[3]; // where the resonances sit, from the vowel table
        double weights[3];  // 8 sqrt(Q) times the amplitudes, the middle one inverted
    };
    // Each weight is 8 sqrt(Q) times a table amplitude. With Q = 20, u20 ≈ 35.78, so the first
    // case's 22.54, -2.254 and 1.789 are u20 times 0.63, -0.063 and 0.05.
    const double u20 = 8.0 * std::sqrt(20.0), u45 = 8.0 * std::sqrt(45.0);
    const Case cases[] = {
        {48000, 270, 20, 0, {270, 2290, 3010}, {22.54, -2.254, 1.789}},
        // Halfway between rows 4 and 5.
        {48000, 270, 20, 4.5f, {615, 965, 2425}, {u20 * 0.945, -u20 * 0.505, u20 * 0.03}},
        {44100, 280.5f, 45, 3.2f,
         {280.5 / 270 * (650 * 0.8 + 660 * 0.2), 280.5 / 270 * (1720 * 0.8 + 1090 * 0.2), 280.5 / 270 * (2410 * 0.8 + 2440 * 0.2)},
         {u45 * (0.89), -u45 * (0.25 * 0.8 + 0.56 * 0.2), u45 * (0.089 * 0.8 + 0.04 * 0.2)}},
        // The last vowel is reached exactly, and an index beyond it is held there by its control.
        {48000, 540, 20, 9, {994, 2666, 3272}, {u20 * 0.583571017, -u20 * 0.230713993, u20 * 0.0960709974}},
        {48000, 540, 20, 12, {994, 2666, 3272}, {u20 * 0.583571017, -u20 * 0.230713993, u20 * 0.0960709974}},
    };
    std::vector<qel::test::KernelRequest> requests;
    for (const Case& c : cases) {
        qel::test::KernelRequest request;
        std::ostringstream arguments;
        arguments.precision(9);
        // The reference gets the index clamped to 9, so the case at 12 is checked against the same
        // filter as the case at 9.
        arguments << "vowel " << c.sampleRate << ' ' << c.base << ' ' << c.q << ' ' << std::min(c.vowel, 9.0f);
        request.arguments = arguments.str();
        // Besides fixed probes from DC to 12 kHz, each formant is probed at its peak and at 10%
        // either side.
        request.hz = {0.0, 100.0, 5000.0, 12000.0};
        for (double f : c.formants)
            request.hz.insert(request.hz.end(), {f * 0.9, f, f * 1.1});
        requests.push_back(request);
    }
    const auto references = qel::test::runKernelReferences(requests);

    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        const Case& c = cases[ci];
        const std::string& what = requests[ci].arguments;
        VowelFilterKernel kernel = preparedVowel(c.sampleRate, c.base, c.q, c.vowel);
        // A call with no samples still runs the design, so the sections and gains can be read
        // without processing audio.
        kernel.process(0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(designedFrequency(kernel.bank.formants[i].stage, c.sampleRate), c.formants[i], 1e-3 * c.formants[i])
                << what << " formant " << i;
            EXPECT_NEAR(kernel.bank.gains[i], c.weights[i], 5e-4 * std::fabs(c.weights[i]) + 1e-5) << what << " weight " << i;
            // Against the reference the weights must agree ten times tighter than against the
            // hand-worked values.
            EXPECT_NEAR(kernel.bank.gains[i], references[ci].labelled.at("weights").at(size_t(i)), 1e-5 * std::fabs(c.weights[i]))
                << what << " weight " << i;
        }
        EXPECT_FALSE(kernel.bank.ramping) << what; // the first design jumps

        const auto ir = qel::test::impulseResponse(kernel, 1 << 16);
        // Starting at 1.0 keeps the allowed error at 2e-4 or more, even when every reference
        // magnitude is small.
        double largest = 1.0;
        for (const auto& h : references[ci].response)
            largest = std::max(largest, std::abs(h));
        for (size_t i = 0; i < references[ci].hz.size(); ++i) {
            const auto h = qel::test::responseAt(ir, references[ci].hz[i], c.sampleRate);
            EXPECT_LT(std::abs(h - references[ci].response[i]), 2e-4 * largest)
                << what << " at " << references[ci].hz[i] << " Hz: " << h << " against " << references[ci].response[i];
        }
    }
}

// With base 5 Hz the first formant is raised to 10 Hz. With base 20 kHz the upper two are capped
// at 0.49 · 48000 = 23520 Hz, while the first stays at 20000. The base of 20 is designed where it
// falls.
TEST(VowelFilterKernel, FormantsOutsideTheRateAreDesignedAtTheLimits)
{
    const float fs = 48000;
    struct Case {
        float base;
        int formant;
        double designedAt;
    };
    // Base 5 Hz puts the first formant below 10 Hz; base 20 kHz puts the upper two above 0.49 fs.
    for (const Case& c : {Case{5, 0, 10}, Case{20000, 0, 20000}, Case{20000, 1, 0.49 * fs}, Case{20000, 2, 0.49 * fs},
                          Case{20, 0, 20}}) {
        VowelFilterKernel kernel = preparedVowel(fs, c.base, 20, 0);
        kernel.process(0);
        EXPECT_NEAR(designedFrequency(kernel.bank.formants[c.formant].stage, fs), c.designedAt, 1e-3 * c.designedAt)
            << "base " << c.base;
    }
}

TEST(VowelFilterKernel, AVowelChangeRampsTheGainsAcrossTheCallWhileFrequenciesJump)
{
    VowelFilterKernel kernel = preparedVowel(48000, 270, 20, 0);
    std::vector<float> input(40, 0.0f);
    input[0] = 1.0f;
    kernel.input = input.data();
    kernel.process(40);
    // The gains reached after the first, jumping design, from which the next ramp starts.
    const std::vector<float> before(kernel.bank.gains, kernel.bank.gains + 3);

    kernel.vowelIndex.setTarget(5.0f);
    kernel.input = input.data();
    // A vowel change in a 32-sample call makes each per-sample step (target − before) / 32, so the
    // gains arrive at the targets on the last sample.
    kernel.process(32);
    const double u = 8.0 * std::sqrt(20.0);
    // Row 5's amplitudes 1.0, 0.45 and 0.02, scaled by 8 sqrt(20), with the middle one negated.
    const double targets[3] = {u * 1.0, -u * 0.45, u * 0.02};
    EXPECT_TRUE(kernel.bank.ramping);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(kernel.bank.steps[i], (targets[i] - before[size_t(i)]) / 32.0, 1e-5) << i;
        EXPECT_NEAR(kernel.bank.gains[i], targets[i], 1e-4) << i; // reached by the end of the call
    }
    // The frequencies take the new row at once: the first formant is already at 570 Hz.
    EXPECT_NEAR(designedFrequency(kernel.bank.formants[0].stage, 48000), 570, 0.5);

    // A call without a change stops the ramp where it is.
    const std::vector<float> reached(kernel.bank.gains, kernel.bank.gains + 3);
    kernel.process(16);
    EXPECT_FALSE(kernel.bank.ramping);
    EXPECT_EQ(std::vector<float>(kernel.bank.gains, kernel.bank.gains + 3), reached);

    // Once cleared, the formants are silent and the next change jumps again.
    kernel.clearState();
    EXPECT_TRUE(kernel.firstRun);
    for (const auto& formant : kernel.bank.formants)
        EXPECT_EQ(formant.stage.s1 == 0.0f && formant.stage.s2 == 0.0f, true);
    kernel.vowelIndex.setTarget(0.0f);
    kernel.process(8);
    EXPECT_FALSE(kernel.bank.ramping);
    // The change back to row 0 jumps straight to u · 0.63 instead of ramping, because it is the
    // first design after the clear.
    EXPECT_NEAR(kernel.bank.gains[0], u * 0.63, 1e-4);
    EXPECT_FALSE(kernel.firstRun);
}

// At 48 kHz the gain is expected near 4.09 at 20 kHz and near 4.1 / sqrt(2) at 3 kHz. At 100 Hz it
// is expected near 0.135. The other probes are checked only against the reference.
TEST(BrightHighPass, GainRisesToFourPointOneAboveItsFixedCorner)
{
    const float fs = 48000;
    BrightHighPass kernel;
    kernel.prepare(fs);
    EXPECT_STREQ(kernel.cutoff.name, "kCutoff");
    EXPECT_STREQ(kernel.inputName, "kAudioInput");
    const std::vector<double> hz = {20000, 3000, 100, 0, 1000, 10000, 23999};
    const auto reference = qel::test::runKernelReferences({{"bright 48000", hz}}).at(0);
    const auto ir = qel::test::impulseResponse(kernel, 4096);
    const double promised[] = {4.09, 4.1 / std::sqrt(2.0), 0.135};
    for (size_t i = 0; i < hz.size(); ++i) {
        const auto h = qel::test::responseAt(ir, hz[i], fs);
        EXPECT_LT(std::abs(h - reference.response[i]), 1e-5) << hz[i] << " Hz";
        if (i < std::size(promised)) {
            EXPECT_NEAR(std::abs(h), promised[i], 0.005) << hz[i] << " Hz";
        }
    }

    // Its controls leave the response alone; a change restarts it from a clear state.
    const float a1 = kernel.a1, b0 = kernel.b0;
    // w is set by hand so the test can see whether a control change clears it.
    kernel.w = 0.5f;
    kernel.cutoff.setTarget(200.0f);
    kernel.process(0);
    EXPECT_EQ(kernel.w, 0.0f);
    EXPECT_EQ(kernel.a1, a1);
    EXPECT_EQ(kernel.b0, b0);
}

} // namespace
