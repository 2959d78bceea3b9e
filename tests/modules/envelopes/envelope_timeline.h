// Gate timelines for the record-style envelopes: gates as stretches, playing them through the
// block or the one-sample callback, segment values in double precision and checks at samples.
#pragma once

#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace qel::test {

inline constexpr double kTwoPi = 6.2831855;

// A gate that is high on the given [from, to) stretches.
inline std::vector<float> gateOn(int length, std::vector<std::pair<int, int>> high, float level = 1.0f)
{
    std::vector<float> g(static_cast<std::size_t>(length), 0.0f);
    for (const auto& [from, to] : high)
        for (int i = from; i < std::min(to, length); ++i)
            g[static_cast<std::size_t>(i)] = level;
    return g;
}

// The gate through the one-sample callback (the block callback plays it through RecordRig::play);
// modulation inputs are given per call.
inline std::vector<float> playTicks(RecordRig& rig, const std::vector<float>& gate, std::vector<float> modulation = {})
{
    return rig.tick(static_cast<int>(gate.size()), [&](int i) {
        std::vector<float> in{gate[static_cast<std::size_t>(i)]};
        in.insert(in.end(), modulation.begin(), modulation.end());
        return in;
    });
}

// Where an exponential segment from v0 towards y of n samples stands after j steps.
inline double expAt(double v0, double y, int n, int j) { return y + (v0 - y) * std::pow(1.0 - kTwoPi / n, j); }
inline double linAt(double v0, double y, int n, int j) { return v0 + (y - v0) * j / n; }

struct Check {
    int at;
    double value;
    double tolerance; // 0: exactly
};

inline void expectChecks(const std::vector<float>& out, const std::vector<Check>& checks)
{
    for (const Check& c : checks) {
        if (c.tolerance == 0.0) {
            EXPECT_EQ(out[static_cast<std::size_t>(c.at)], static_cast<float>(c.value)) << "sample " << c.at;
        } else {
            EXPECT_NEAR(out[static_cast<std::size_t>(c.at)], c.value, c.tolerance) << "sample " << c.at;
        }
    }
}

} // namespace qel::test
