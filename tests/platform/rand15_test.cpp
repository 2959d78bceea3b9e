#include "platform/rand15.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

TEST(Rand15, MatchesTheClassicGeneratorSequence)
{
    // The first values of the classic LCG from seed 1 (the C runtime's rand() without srand).
    qel::Rand15 rng(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected)
        EXPECT_EQ(rng.next(), value);
}

TEST(Rand15, StaysInFifteenBitsAndReseedsRepeat)
{
    qel::Rand15 a(12345);
    qel::Rand15 b(12345);
    for (int i = 0; i < 100000; ++i) {
        const int v = a.next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, qel::Rand15::kMax);
        ASSERT_EQ(v, b.next());
    }
}

TEST(Rand15, InstancesDrawDistinctSeedsInConstructionOrder)
{
    qel::Rand15::resetInstanceSeeds(100);
    qel::Rand15 first;
    qel::Rand15 second;
    EXPECT_EQ(first.state(), 100u);
    EXPECT_EQ(second.state(), 101u);

    // Ten voice copies made one after the other do not repeat each other.
    std::set<std::vector<int>> sequences;
    for (int copy = 0; copy < 10; ++copy) {
        qel::Rand15 rng;
        std::vector<int> values;
        for (int i = 0; i < 8; ++i)
            values.push_back(rng.next());
        sequences.insert(values);
    }
    EXPECT_EQ(sequences.size(), 10u);

    // A run repeats exactly once the counter is reset.
    qel::Rand15::resetInstanceSeeds(100);
    qel::Rand15 again;
    EXPECT_EQ(again.state(), 100u);
}

} // namespace
