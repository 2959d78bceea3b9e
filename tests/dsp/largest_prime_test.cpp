// largestPrimeAtMost against an independent sieve over every length the feedback reverbs can ask for.
#include "dsp/largest_prime.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

TEST(LargestPrime, MatchesASieveOverTheWholeRangeOfTheLines)
{
    constexpr int kLimit = 65535; // the longest line of the reverberator
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR +
                                                        "/prime_sieve_reference.py " + std::to_string(kLimit));
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream text(result.output);
    std::vector<char> prime(kLimit + 1, 0);
    int p = 0;
    int count = 0;
    while (text >> p) {
        ASSERT_LE(p, kLimit);
        prime[p] = 1;
        ++count;
    }
    ASSERT_EQ(count, 6542); // primes below 2^16
    int largest = 3;
    int mismatches = 0;
    for (int n = 4; n <= kLimit; ++n) {
        if (prime[n])
            largest = n;
        if (largestPrimeAtMost(n) != largest && ++mismatches < 10)
            ADD_FAILURE() << "n = " << n << ": " << largestPrimeAtMost(n) << ", the sieve says " << largest;
    }
    EXPECT_EQ(mismatches, 0);
}

// Below 4 a length stays what it is: 0 and 1 are no primes, but a line of 0 or 1 sample is kept.
TEST(LargestPrime, SmallAndNegativeValuesComeBackUnchanged)
{
    const int cases[][2] = {{-7, -7}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 5}, {6, 5}, {9, 7}, {25, 23},
                            {65536, 65521}, {2147483647, 2147483647}};
    for (const auto& c : cases)
        EXPECT_EQ(largestPrimeAtMost(c[0]), c[1]) << c[0];
}

} // namespace
} // namespace qel
