#include "dsp/bessel.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using qel::besselJn;
using qel::besselZero;

// Runs a short scipy script with Debian's interpreter and returns its numbers in order.
std::vector<double> scipyNumbers(const std::string& script)
{
    const auto result = qel::test::runCommand(std::string(qel::test::systemPython()) + " -c \"" + script + "\"");
    EXPECT_EQ(result.exitCode, 0) << "scipy reference failed to run";
    std::vector<double> numbers;
    std::istringstream in(result.output);
    double v;
    while (in >> v)
        numbers.push_back(v);
    return numbers;
}

TEST(BesselJn, AgreesWithScipyOverOrdersAndArguments)
{
    // Rows of order, argument, scipy's jv; arguments cover both branches (below and above 8),
    // the downward recurrence (|x| <= n), the upward one, and negative arguments.
    const auto rows = scipyNumbers(
        "import numpy as np; from scipy.special import jv\n"
        "for n in range(0, 22):\n"
        "    for x in np.concatenate([np.linspace(-30, 70, 401), [0.001, 0.5, 7.999, 8.0, 8.001]]):\n"
        "        x = float(np.float32(x)); print(n, repr(x), repr(float(jv(n, x))))");
    ASSERT_GT(rows.size(), 3u * 400);
    double worst = 0.0;
    for (size_t i = 0; i + 2 < rows.size(); i += 3) {
        const int n = static_cast<int>(rows[i]);
        const float x = static_cast<float>(rows[i + 1]);
        const double expected = rows[i + 2];
        const double got = besselJn(n, x);
        // Single-precision rational fits and recurrences: a few parts in a million of the
        // function's scale, which is at most 1.
        const double tolerance = 3e-6 + 2e-5 * std::fabs(expected);
        worst = std::max(worst, std::fabs(got - expected));
        EXPECT_NEAR(got, expected, tolerance) << "J_" << n << "(" << x << ")";
    }
    RecordProperty("worst_abs_error", std::to_string(worst));
}

TEST(BesselJn, ValuesAtZeroAndSymmetry)
{
    EXPECT_EQ(besselJn(0, 0.0f), 1.0f);
    for (int n = 1; n < 12; ++n)
        EXPECT_EQ(besselJn(n, 0.0f), 0.0f) << n;
    for (float x : {0.3f, 2.5f, 7.9f, 8.0f, 13.7f, 41.0f}) {
        EXPECT_EQ(besselJn(2, -x), besselJn(2, x)) << x;
        EXPECT_EQ(besselJn(3, -x), -besselJn(3, x)) << x;
        EXPECT_EQ(besselJn(-3, x), -besselJn(3, x)) << x;
    }
    EXPECT_EQ(besselJn(1, -10.0f), -besselJn(1, 10.0f));
    // Arguments so small that the downward recurrence overflows still give the series value.
    for (int n : {2, 5, 19}) {
        const float v = besselJn(n, 1e-30f);
        EXPECT_TRUE(std::isfinite(v)) << n;
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1e-30f);
    }
    EXPECT_NEAR(besselJn(2, 1e-20f), 1.25e-41, 1e-44);
}

TEST(BesselZero, TableAgreesWithScipyRowByRow)
{
    const auto zeros = scipyNumbers(
        "from scipy.special import jn_zeros\n"
        "for a in range(20): print(' '.join(repr(float(z)) for z in jn_zeros(a, 20)))");
    ASSERT_EQ(zeros.size(), 400u);
    for (int a = 0; a < 20; ++a)
        for (int b = 1; b <= 20; ++b)
            EXPECT_NEAR(besselZero(a, b), zeros[a * 20 + b - 1], 1e-4) << "order " << a << " zero " << b;

    // Beyond the table: McMahon's leading term with its own constants.
    EXPECT_FLOAT_EQ(besselZero(20, 1), 33.772095f);
    EXPECT_FLOAT_EQ(besselZero(0, 21), 65.187996f);
    EXPECT_NEAR(besselZero(19, 20), zeros[19 * 20 + 19], 1e-4);
    EXPECT_EQ(besselZero(-2, 1), besselZero(2, 1));
    EXPECT_EQ(besselZero(3, 0), 0.0f);
}

TEST(BesselZero, SearchHoldsWithFlushToZero)
{
    // High orders start the search where J is around 1e-23: a product of two such values
    // underflows to 0 with flush-to-zero on, which would fake a sign change.
#if defined(__SSE__)
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040); // flush-to-zero and denormals-are-zero, as on an audio thread
    float withFtz[qel::kBesselZeroCount];
    qel::findBesselZeros(19, withFtz);
    float first[qel::kBesselZeroCount];
    qel::findBesselZeros(0, first);
    _mm_setcsr(saved);
    for (int b = 1; b <= qel::kBesselZeroCount; ++b) {
        EXPECT_NEAR(withFtz[b - 1], besselZero(19, b), 1e-4) << b;
        EXPECT_NEAR(first[b - 1], besselZero(0, b), 1e-4) << b;
    }
#else
    GTEST_SKIP() << "no SSE control register";
#endif
}

TEST(BesselZero, ConcurrentFirstLookupsSeeOneTable)
{
    std::vector<float> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&seen, t] { seen[t] = besselZero(t % 3, 5 + t); });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(seen[t], besselZero(t % 3, 5 + t));
}

} // namespace
