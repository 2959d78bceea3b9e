/*
 * Checks three 4x oversampler classes against numbers printed by a Python reference script that
 * runs as a child process. runReference reads the script's output into labelled lists, and
 * runIdentity feeds each input sample to upsample, records its four work values and hands them
 * unchanged to downsample, so only the two filters shape the output. The typed tests compare the
 * impulse response, the output for an input, reset and the settled gain of a constant with the
 * script; two plain tests add Oversampler4x's per-phase sums and the measured delay of two
 * classes.
 */
#include "dsp/oversampler.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Reference = std::map<std::string, std::vector<double>>;

// One labelled line of numbers per quantity, computed by numpy from the coefficient tables.
Reference runReference(const std::string& className)
{
    // The script gets "path" and the class name, and prints one label followed by its numbers on
    // each line, which the loop below splits.
    const std::string command = std::string(qel::test::systemPython()) + " " + KORVEX_TEST_DIR +
                                "/oversampler_reference.py path " + className;
    const auto result = qel::test::runCommand(command);
    // EXPECT rather than ASSERT: a failed run still returns whatever was parsed, and a label
    // missing from it makes a later at() lookup throw, which Google Test reports as a failure.
    EXPECT_EQ(result.exitCode, 0) << command;
    Reference reference;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        std::string label;
        fields >> label;
        double v;
        // Values are appended, so a label printed on two lines collects both lines' numbers in
        // order.
        while (fields >> v)
            reference[label].push_back(v);
    }
    return reference;
}

// The work values of every input sample, in time order, and the path's output with the identity.
struct PathRun {
    std::vector<float> work;
    std::vector<float> output;
};

template <class O>
PathRun runIdentity(O& oversampler, const std::vector<float>& input)
{
    PathRun run;
    for (float x : input) {
        // The work values are read before downsample, so work[4n + p] is phase p of input sample
        // n.
        oversampler.upsample(x);
        for (int p = 0; p < 4; ++p)
            run.work.push_back(oversampler.work()[p]);
        run.output.push_back(oversampler.downsample());
    }
    return run;
}

template <class O>
class OversamplerTest : public ::testing::Test {};

// settledGain is the ratio of settled output to a constant input, checked to 5e-5 beside the
// script's constant_gain; with 1.0102 a constant 0.6 settles near 0.6061.
struct Plain {
    using Type = qel::Oversampler4x;
    static constexpr const char* name = "Oversampler4x";
    static constexpr double settledGain = 1.0;
};
struct Better {
    using Type = qel::BetterOversampler4x;
    static constexpr const char* name = "BetterOversampler4x";
    static constexpr double settledGain = 1.00028;
};
struct Velmont {
    using Type = qel::VelmontOversampler4x;
    static constexpr const char* name = "VelmontOversampler4x";
    static constexpr double settledGain = 1.0102;
};

using Classes = ::testing::Types<Plain, Better, Velmont>;
TYPED_TEST_SUITE(OversamplerTest, Classes);

TYPED_TEST(OversamplerTest, UnitImpulseUpsamplesToTheInterpolationFilterInTimeOrder)
{
    const Reference reference = runReference(TypeParam::name);
    const std::vector<double>& filter = reference.at("interpolation");
    typename TypeParam::Type oversampler;
    // Eight samples give 32 work values; those past the end of the filter must be exactly zero,
    // and the rest must equal each tap rounded to float, bit for bit.
    std::vector<float> impulse(8, 0.0f);
    impulse[0] = 1.0f;
    const PathRun run = runIdentity(oversampler, impulse);
    for (size_t i = 0; i < run.work.size(); ++i) {
        const double expected = i < filter.size() ? filter[i] : 0.0;
        EXPECT_EQ(run.work[i], static_cast<float>(expected)) << "tap " << i;
    }
}

TYPED_TEST(OversamplerTest, IdentityPathFromSilenceAndAfterResetMatchesTheFilters)
{
    const Reference reference = runReference(TypeParam::name);
    std::vector<float> input;
    for (double v : reference.at("input"))
        input.push_back(static_cast<float>(v));
    const std::vector<double>& expected = reference.at("output");
    ASSERT_EQ(expected.size(), input.size());

    typename TypeParam::Type fresh;
    const PathRun first = runIdentity(fresh, input);

    // A used oversampler, once reset, answers exactly like a fresh one.
    typename TypeParam::Type used;
    std::vector<float> noise(50);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin(0.77f * static_cast<float>(i)) * 3.0f;
    runIdentity(used, noise);
    used.reset();
    const PathRun again = runIdentity(used, input);

    for (size_t i = 0; i < input.size(); ++i) {
        // The fresh run only has to match the script within 2e-6, but the reset run must repeat it
        // exactly.
        EXPECT_NEAR(first.output[i], expected[i], 2e-6) << "sample " << i;
        EXPECT_EQ(again.output[i], first.output[i]) << "sample " << i;
    }
}

TYPED_TEST(OversamplerTest, ConstantSettlesAtTheFiltersGain)
{
    const Reference reference = runReference(TypeParam::name);
    const double gain = reference.at("constant_gain").at(0);
    const float c = 0.6f;
    typename TypeParam::Type oversampler;
    const PathRun run = runIdentity(oversampler, std::vector<float>(40, c));
    const float settled = run.output.back();
    EXPECT_NEAR(settled, c * gain, 1e-6);
    EXPECT_NEAR(settled / c, TypeParam::settledGain, 5e-5);
    EXPECT_EQ(run.output[run.output.size() - 2], settled); // histories full: nothing moves any more
}

TEST(Oversampler4xConstant, WorkValuesAreThePhaseSumsOfTheInterpolator)
{
    const float c = 2.0f;
    qel::Oversampler4x oversampler;
    const PathRun run = runIdentity(oversampler, std::vector<float>(10, c));
    // With c = 2 the settled phase-3 work value is about 2 × 1.00077 = 2.00154, so the four phases
    // of a constant differ slightly.
    const double phaseSums[4] = {0.99976, 0.99970, 0.99976, 1.00077};
    for (int p = 0; p < 4; ++p)
        EXPECT_NEAR(run.work[run.work.size() - 4 + static_cast<size_t>(p)] / c, phaseSums[p], 6e-6) << "phase " << p;
}

// Fits A sin(wn) + B cos(wn) to the settled output of a slow sine; the phase gives the delay.
template <class O>
double measuredDelay(double cycles)
{
    // cycles is the frequency in cycles per input sample; 0.02 gives a period of 50 samples.
    const double w = 2.0 * M_PI * cycles;
    std::vector<float> input(1200);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = static_cast<float>(0.8 * std::sin(w * static_cast<double>(n)));
    O oversampler;
    const PathRun run = runIdentity(oversampler, input);
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    // The first 200 samples are skipped so the start-up transient does not bias the fit.
    for (size_t n = 200; n < input.size(); ++n) {
        const double s = std::sin(w * static_cast<double>(n)), c = std::cos(w * static_cast<double>(n));
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += run.output[n] * s;
        yc += run.output[n] * c;
    }
    // Cramer's rule on the normal equations [ss sc; sc cc][a b] = [ys yc]. With y = R sin(w(n −
    // d)) = R cos(wd) sin wn − R sin(wd) cos wn, a = R cos wd and b = −R sin wd, so atan2(−b, a)/w
    // gives d in input samples.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return std::atan2(-b, a) / w;
}

TEST(OversamplerDelay, LinearPhaseClassesDelayTheIdentityPathByAFixedAmount)
{
    for (double cycles : {0.005, 0.02, 0.07}) {
        // The same delay at all three frequencies is required; BetterOversampler4x is not measured
        // here.
        EXPECT_NEAR(measuredDelay<qel::Oversampler4x>(cycles), 5.75, 2e-3) << cycles;
        EXPECT_NEAR(measuredDelay<qel::VelmontOversampler4x>(cycles), 6.0, 2e-3) << cycles;
    }
}

} // namespace
