/*
 * Checks fastPow2 in two ways. First, exact equality at pinned points: exact powers of two, a
 * subnormal result, overflow to infinity, underflow to zero and NaN passing through. Then a sweep
 * over roughly ±10.9 that bounds the ratio to exp2 and requires the output never to fall.
 */
#include "dsp/fast_pow2.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(FastPow2, PinnedValuesAndExactPowersOfTwo)
{
    struct Case {
        float x;
        float expected;
    } cases[] = {
        {-0.5f, 0.70747924f}, // n = -1, f = 0.5
        {0.5f, 1.4149585f},
        {0.0f, 1.0f},
        {1.0f, 2.0f},
        {-1.0f, 0.5f},
        {7.0f, 128.0f},
        {-9.0f, 1.0f / 512.0f},
        {127.0f, std::ldexp(1.0f, 127)},
        {-126.0f, std::ldexp(1.0f, -126)},
        {-140.0f, std::ldexp(1.0f, -140)}, // subnormal, still exact
        {-1e-9f, 1.0f}, // f rounds up to 1: the polynomial's exact 2 times 2^-1
        {1000.0f, INFINITY},
        {-1000.0f, 0.0f},
        {INFINITY, INFINITY},
        {-INFINITY, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::fastPow2(c.x), c.expected) << c.x;
    EXPECT_TRUE(std::isnan(qel::fastPow2(NAN)));
}

TEST(FastPow2, StaysWithinATenthOfAPercentOfTwoToTheXAndRises)
{
    float previous = 0.0f;
    for (int i = -4000; i <= 4000; ++i) {
        // 8001 points spaced 0.00273 apart cover x from -10.92 to 10.92, and the 8e-4 ratio bound
        // sits inside the tenth of a percent named by the test.
        const float x = static_cast<float>(i) * 0.00273f;
        const float y = qel::fastPow2(x);
        EXPECT_NEAR(y / std::exp2(static_cast<double>(x)), 1.0, 8e-4) << x;
        EXPECT_GE(y, previous) << "rises monotonically at " << x;
        previous = y;
    }
}

} // namespace
