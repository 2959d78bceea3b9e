/*
 * Tests the waveshapers. Closed forms of the knee and polynomial curves are evaluated in double
 * and compared with the 1x instances, one sample at a time through shapeOne. everyShaper builds a
 * fresh instance of each shaper with each oversampler. Every instance must give the same output in
 * place as into a separate buffer, and again after reset. Aliasing is measured by writing each
 * oversampler's output to a temporary file, running a Python script over the files, and comparing
 * the dB figures it prints.
 */
#include "dsp/waveshaper.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qel;

// The curves written from their closed forms, in double precision with library powers.
double kneeCurve(double x, double lowKnee, double highKnee, double lowLimit, double highLimit, int lowExponent,
                 int highExponent)
{
    // The low branch meets the line at the knee: at x = lowKnee, u = −1. With an odd exponent the
    // result is lowLimit + (lowKnee − lowLimit) = lowKnee, at slope 1. As x falls, u goes towards
    // −infinity and the curve tends to lowLimit.
    if (x < lowKnee) {
        const double u = (x - lowKnee) / ((lowKnee - lowLimit) * lowExponent) - 1.0;
        return lowLimit - (lowKnee - lowLimit) / std::pow(u, lowExponent);
    }
    if (x > highKnee) {
        // Mirror of the low branch: at x = highKnee, u = 1 and the result is highKnee. As x grows,
        // it tends to highLimit from below.
        const double u = (x - highKnee) / ((highLimit - highKnee) * highExponent) + 1.0;
        return highLimit - (highLimit - highKnee) / std::pow(u, highExponent);
    }
    return x;
}

double polynomialCurve(double x, int negativeExponent, int positiveExponent)
{
    // Beyond ±1 each half holds its end value. With exponent 7 the negative end is 1/8 − 1 =
    // −0.875; with exponent 1 the positive end is 0.5.
    if (x < -1.0)
        return 1.0 / (negativeExponent + 1) - 1.0;
    if (x > 1.0)
        return 1.0 - 1.0 / (positiveExponent + 1);
    // With exponent 1, x = 0.5 gives 0.5 − 0.25 / 2 = 0.375, the value the asym3 cases expect.
    // With exponent 0 the term cancels x and the half is silent.
    if (x > 0.0)
        return x - std::pow(x, positiveExponent + 1) / (positiveExponent + 1);
    return x + std::pow(-x, negativeExponent + 1) / (negativeExponent + 1);
}

// Drives one sample through the block interface and returns its output.
float shapeOne(Waveshaper& shaper, float x)
{
    float y = 0.0f;
    shaper.process(&x, &y, 1);
    return y;
}

TEST(Waveshaper, CurvesFollowTheirClosedForms)
{
    // The knees and limits as the single-precision values the instances hold.
    const double L = -0.5f, H = 0.35f, Lmin = -1.0f, Hmax = 0.97f;
    const double L2 = -0.8f, H2 = 0.8f, Lmin2 = -1.03f, Hmax2 = 0.96f;
    struct Case {
        const char* shaper;
        float x;
        double expected;
    };
    const Case cases[] = {
        {"asym1", 0.35f, 0.35},
        {"asym1", -0.5f, -0.5},
        {"asym1", 0.1f, 0.1},
        {"asym1", 0.6f, kneeCurve(0.6f, L, H, Lmin, Hmax, 3, 3)},
        {"asym1", 10.0f, kneeCurve(10.0f, L, H, Lmin, Hmax, 3, 3)},
        {"asym1", 1000.0f, kneeCurve(1000.0f, L, H, Lmin, Hmax, 3, 3)},
        {"asym1", -0.8f, kneeCurve(-0.8f, L, H, Lmin, Hmax, 3, 3)},
        {"asym1", -1000.0f, kneeCurve(-1000.0f, L, H, Lmin, Hmax, 3, 3)},
        // A low exponent of 1 is the hyperbola Lmin + (L - Lmin)/((L - x)/(L - Lmin) + 1).
        {"asym2", -0.9f, Lmin2 + (L2 - Lmin2) / ((L2 - double(-0.9f)) / (L2 - Lmin2) + 1.0)},
        {"asym2", -4.0f, Lmin2 + (L2 - Lmin2) / ((L2 - double(-4.0f)) / (L2 - Lmin2) + 1.0)},
        {"asym2", -0.8f, -0.8f},
        {"asym2", 0.8f, 0.8f},
        {"asym2", 1.2f, kneeCurve(1.2f, L2, H2, Lmin2, Hmax2, 1, 5)},
        {"asym2", 50.0f, kneeCurve(50.0f, L2, H2, Lmin2, Hmax2, 1, 5)},
        {"asym3", 1.0f, 0.5},
        {"asym3", 2.0f, 0.5},
        {"asym3", 0.5f, 0.375},
        {"asym3", -1.0f, -0.875},
        {"asym3", -3.0f, -0.875},
        {"asym3", 0.0f, 0.0},
        {"asym3", -0.4f, polynomialCurve(-0.4f, 7, 1)},
        {"asym3", 0.9f, polynomialCurve(0.9f, 7, 1)},
        // An exponent of 0 silences its half, saturation included.
        {"asym3_silent_negative", -0.5f, 0.0},
        {"asym3_silent_negative", -3.0f, 0.0},
        {"asym3_silent_negative", 0.5f, polynomialCurve(0.5f, 0, 3)},
        {"asym3_silent_positive", 0.5f, 0.0},
        {"asym3_silent_positive", 3.0f, 0.0},
        {"asym3_silent_positive", -0.5f, polynomialCurve(-0.5f, 5, 0)},
    };
    Asym1Waveshaper<Oversampler1x> asym1(-0.5f, 0.35f, -1.0f, 0.97f);
    Asym2Waveshaper<Oversampler1x> asym2(-0.8f, 0.8f, -1.03f, 0.96f, 1, 5);
    Asym3Waveshaper<Oversampler1x> asym3(7, 1);
    Asym3Waveshaper<Oversampler1x> silentNegative(0, 3);
    Asym3Waveshaper<Oversampler1x> silentPositive(5, 0);
    for (const Case& c : cases) {
        // Chooses the instance by the case's name; any name not listed falls through to the
        // silent-positive shaper.
        Waveshaper* shaper = std::string(c.shaper) == "asym1"   ? static_cast<Waveshaper*>(&asym1)
                             : std::string(c.shaper) == "asym2" ? static_cast<Waveshaper*>(&asym2)
                             : std::string(c.shaper) == "asym3" ? static_cast<Waveshaper*>(&asym3)
                             : std::string(c.shaper) == "asym3_silent_negative"
                                 ? static_cast<Waveshaper*>(&silentNegative)
                                 : static_cast<Waveshaper*>(&silentPositive);
        const float y = shapeOne(*shaper, c.x);
        // The tolerance is 3e-7 relative, but never less than 3e-7 absolute for outputs below 1.
        EXPECT_NEAR(y, c.expected, 3e-7 * std::max(1.0, std::fabs(c.expected))) << c.shaper << " at " << c.x;
    }
    // Far out the knee curve stays inside its limits.
    EXPECT_LT(shapeOne(asym1, 10.0f), 0.97f);
    // At 1000 the float result may round onto the limit itself, so only "not above" is required
    // there.
    EXPECT_LE(shapeOne(asym1, 1000.0f), 0.97f);
    EXPECT_GT(shapeOne(asym1, -10.0f), -1.0f);
    EXPECT_GE(shapeOne(asym1, -1000.0f), -1.0f);
}

// Every instantiated class, so that each process body is exercised.
std::vector<std::pair<std::string, std::function<std::unique_ptr<Waveshaper>()>>> everyShaper()
{
    std::vector<std::pair<std::string, std::function<std::unique_ptr<Waveshaper>()>>> all;
    all.emplace_back("identity", [] { return std::make_unique<IdentityWaveshaper>(); });
    // The type_identity tag carries the oversampler type into the generic lambda, so one body adds
    // the three curve classes for each oversampler. Together with identity, that gives 13 entries.
    auto addFamily = [&all](auto tag, const std::string& name) {
        using O = typename decltype(tag)::type;
        all.emplace_back("asym1 " + name, [] { return std::make_unique<Asym1Waveshaper<O>>(-0.4f, 0.8f, -0.85f, 1.0f); });
        all.emplace_back("asym2 " + name,
                         [] { return std::make_unique<Asym2Waveshaper<O>>(-0.9f, 0.55f, -1.0f, 1.0f, 1, 5); });
        all.emplace_back("asym3 " + name, [] { return std::make_unique<Asym3Waveshaper<O>>(7, 1); });
    };
    addFamily(std::type_identity<Oversampler1x>{}, "1x");
    addFamily(std::type_identity<Oversampler4x>{}, "4x");
    addFamily(std::type_identity<BetterOversampler4x>{}, "4x new");
    addFamily(std::type_identity<VelmontOversampler4x>{}, "4x Velmont");
    return all;
}

std::vector<float> testBlock(size_t n)
{
    std::vector<float> block(n);
    for (size_t i = 0; i < n; ++i)
        block[i] = 1.7f * std::sin(0.31f * static_cast<float>(i)) + 0.4f * std::sin(2.3f * static_cast<float>(i));
    return block;
}

TEST(Waveshaper, InPlaceEqualsSeparateBuffersAndResetRepeatsTheOutput)
{
    const std::vector<float> input = testBlock(97);
    for (const auto& [name, make] : everyShaper()) {
        auto separate = make();
        auto inPlace = make();
        std::vector<float> out(input.size());
        std::vector<float> buffer = input;
        separate->process(input.data(), out.data(), static_cast<int32_t>(input.size()));
        inPlace->process(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
        // Reading and writing the same buffer must not change the result.
        EXPECT_EQ(out, buffer) << name;

        // Same block again after a reset: the histories are silent as at construction.
        separate->reset();
        std::vector<float> again(input.size());
        separate->process(input.data(), again.data(), static_cast<int32_t>(input.size()));
        EXPECT_EQ(again, out) << name;
    }
}

// A sine on an exact FFT bin, so that every harmonic lands on a bin of its own; its period is
// prime to the FFT length, so that folded harmonics land between them.
TEST(Waveshaper, OversamplingKeepsAliasedEnergyFarBelowTheBaseRate)
{
    constexpr int kPeriod = 8192;
    constexpr int kBin = 373;
    std::vector<float> input(2 * kPeriod);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = static_cast<float>(4.0 * std::sin(2.0 * M_PI * kBin * static_cast<double>(n % kPeriod) / kPeriod));

    std::vector<std::unique_ptr<Waveshaper>> shapers;
    shapers.push_back(std::make_unique<Asym3Waveshaper<Oversampler1x>>(7, 1));
    shapers.push_back(std::make_unique<Asym3Waveshaper<Oversampler4x>>(7, 1));
    shapers.push_back(std::make_unique<Asym3Waveshaper<BetterOversampler4x>>(7, 1));
    shapers.push_back(std::make_unique<Asym3Waveshaper<VelmontOversampler4x>>(7, 1));
    std::string command = std::string(qel::test::systemPython()) + " " + KORVEX_TEST_DIR + "/oversampler_reference.py alias " +
                          std::to_string(kPeriod) + " " + std::to_string(kBin);
    std::vector<std::string> files;
    for (size_t s = 0; s < shapers.size(); ++s) {
        std::vector<float> out(input.size());
        shapers[s]->process(input.data(), out.data(), static_cast<int32_t>(input.size()));
        // The process id and the shaper's index in the name keep concurrent runs and the four
        // outputs from sharing a file.
        files.push_back(::testing::TempDir() + "korvex_alias_" + std::to_string(getpid()) + "_" + std::to_string(s) + ".f32");
        FILE* f = std::fopen(files.back().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(out.data(), sizeof(float), out.size(), f);
        std::fclose(f);
        command += " " + files.back();
    }
    const auto result = qel::test::runCommand(command);
    ASSERT_EQ(result.exitCode, 0) << command;
    std::istringstream numbers(result.output);
    // The classic locale makes the stream read the script's numbers with '.' as the decimal point,
    // whatever the global locale is.
    numbers.imbue(std::locale::classic());
    // One figure per shaper, in the order the files were added to the command.
    double aliasDb[4];
    for (double& v : aliasDb)
        ASSERT_TRUE(numbers >> v) << result.output;
    for (const std::string& file : files)
        std::remove(file.c_str());

    std::printf("aliased energy below harmonics: 1x %.1f dB, 4x %.1f dB, 4x new %.1f dB, 4x Velmont %.1f dB\n",
                -aliasDb[0], -aliasDb[1], -aliasDb[2], -aliasDb[3]);
    EXPECT_GT(aliasDb[0], -40.0); // the hard-driven curve does alias at the base rate
    // Measured: 28 dB at the base rate against 71, 49 and 56 dB; the margins leave a few dB of room.
    EXPECT_LT(aliasDb[1], aliasDb[0] - 38.0) << "4x";
    EXPECT_LT(aliasDb[2], aliasDb[0] - 17.0) << "4x new";
    EXPECT_LT(aliasDb[3], aliasDb[0] - 24.0) << "4x Velmont";
}

} // namespace
