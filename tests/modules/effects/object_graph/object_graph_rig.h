// Helpers of the object graph's tests: the scipy reference script and simple signals.
#pragma once

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {

// Runs object_graph_reference.py with the arguments and returns the numbers it prints.
inline std::vector<double> objectGraphReference(const std::string& arguments)
{
    const CommandResult run = runCommand(std::string(systemPython()) + " " +
                                         fixturePath(KORVEX_TEST_DIR, "object_graph_reference.py") + " " + arguments);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::istringstream in(run.output);
    std::vector<double> values;
    for (double v = 0.0; in >> v;)
        values.push_back(v);
    return values;
}

inline std::vector<float> sine(double hz, double rate, int n, float amplitude = 1.0f)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
    return x;
}

inline double rms(const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / n);
}

} // namespace qel::test
