// Rates and leads of rendered tempo LFO signals, measured by numpy (tempo_lfo_measure.py).
#pragma once

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qel::test {

struct MeasuredLfoRate {
    double crossings = 0.0; // Hz, from rising zero crossings
    double spectrum = 0.0;  // Hz, from the strongest FFT bin
};

inline std::string tempoLfoSampleFile(const char* tag)
{
    return "/tmp/korvex_tempo_lfo_" + std::to_string(getpid()) + "_" + tag + ".txt";
}

inline MeasuredLfoRate measureTempoLfoRate(const std::vector<float>& x, double rate)
{
    const std::string path = tempoLfoSampleFile("rate");
    {
        std::ofstream file(path);
        file.precision(9);
        for (float v : x)
            file << v << '\n';
    }
    const CommandResult run = runCommand(std::string(systemPython()) + " " + KORVEX_TEST_DIR + "/tempo_lfo_measure.py rate " +
                                         path + " " + std::to_string(rate));
    std::remove(path.c_str());
    EXPECT_EQ(run.exitCode, 0);
    MeasuredLfoRate result;
    std::istringstream(run.output) >> result.crossings >> result.spectrum;
    return result;
}

// How far b runs ahead of a, in cycles of `period` samples.
inline double measureTempoLfoLead(const std::vector<float>& a, const std::vector<float>& b, int period)
{
    const std::string path = tempoLfoSampleFile("lead");
    {
        std::ofstream file(path);
        file.precision(9);
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            file << a[i] << ' ' << b[i] << '\n';
    }
    const CommandResult run = runCommand(std::string(systemPython()) + " " + KORVEX_TEST_DIR + "/tempo_lfo_measure.py lead " +
                                         path + " " + std::to_string(period));
    std::remove(path.c_str());
    EXPECT_EQ(run.exitCode, 0);
    double lead = -1.0;
    std::istringstream(run.output) >> lead;
    return lead;
}

} // namespace qel::test
