// What the equaliser tests share: a band chain's response measured from an impulse response, and
// the same chain's response from the independent scipy reference.
#pragma once

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace qel::test {

// One band of a reference chain: kind as eq_design_reference.py names it, w in radians per sample,
// Q, and the gain (dB for the cookbook peak and shelves, linear for the others).
struct RefBand {
    std::string kind;
    double w, q, g;
};

// The response of impulse response h at each w (radians per sample).
inline std::vector<std::complex<double>> measuredResponse(const std::vector<float>& h, const std::vector<double>& ws)
{
    std::vector<std::complex<double>> result;
    for (double w : ws) {
        std::complex<double> sum = 0.0;
        for (std::size_t n = 0; n < h.size(); ++n)
            sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
        result.push_back(sum);
    }
    return result;
}

// The reference responses of each chain at each w, in one call of the script.
inline std::vector<std::vector<std::complex<double>>> referenceResponses(const std::vector<std::vector<RefBand>>& chains,
                                                                         const std::vector<double>& ws)
{
    // One file per process: CTest runs the tests of this program side by side.
    const std::string path = testing::TempDir() + "eq_design_cases_" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream list(path);
        list.precision(17);
        for (const auto& chain : chains) {
            for (const RefBand& b : chain)
                list << b.kind << " " << b.w << " " << b.q << " " << b.g << " ";
            list << "|";
            for (double w : ws)
                list << " " << w;
            list << "\n";
        }
    }
    const CommandResult result = runCommand(std::string(systemPython()) + " " + KORVEX_TEST_DIR +
                                            "/eq_design_reference.py " + path);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream answers(result.output);
    std::vector<std::vector<std::complex<double>>> all;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        std::vector<std::complex<double>> values;
        for (std::size_t j = 0; j < ws.size(); ++j) {
            double re = 0.0, im = 0.0;
            answers >> re >> im;
            values.emplace_back(re, im);
        }
        all.push_back(values);
    }
    EXPECT_TRUE(answers) << result.output;
    return all;
}

} // namespace qel::test
