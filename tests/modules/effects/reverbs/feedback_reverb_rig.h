// What the reverberator and soundboard tests share: playing impulses and noise through a record's
// inputs, and measuring a response's low-band decay time with the scipy reference.
#pragma once

#include "support/record_rig.h"
#include "support/test_support.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

struct Stereo {
    std::vector<float> left, right;
};

// n samples of both outputs, in blocks of at most `chunk`; input k carries (sample, value) pairs
// of impulses[k - 1] and silence elsewhere.
inline Stereo playImpulses(RecordRig& rig, int n, const std::vector<std::vector<std::pair<int, float>>>& impulses,
                           int chunk = RecordRig::kBlock)
{
    Stereo result;
    for (int done = 0; done < n;) {
        const int m = std::min(chunk, n - done);
        for (int k = 1; k <= rig.module->inputCount; ++k) {
            rig.fill(k, 0.0f);
            if (k - 1 < static_cast<int>(impulses.size()))
                for (const auto& [at, value] : impulses[k - 1])
                    if (at >= done && at < done + m)
                        rig.in(k)[at - done] = value;
        }
        rig.run(m);
        result.left.insert(result.left.end(), rig.out(1), rig.out(1) + m);
        result.right.insert(result.right.end(), rig.out(2), rig.out(2) + m);
        done += m;
    }
    return result;
}

// n samples of both outputs with uniform noise in [-1, 1] on every input; the inputs it played
// are kept in `played` (input 1 only) when given.
inline Stereo playNoise(RecordRig& rig, int n, std::mt19937& random, std::vector<float>* played = nullptr)
{
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    Stereo result;
    for (int done = 0; done < n;) {
        const int m = std::min(RecordRig::kBlock, n - done);
        for (int k = 1; k <= rig.module->inputCount; ++k)
            for (int i = 0; i < m; ++i)
                rig.in(k)[i] = noise(random);
        if (played)
            played->insert(played->end(), rig.in(1), rig.in(1) + m);
        rig.run(m);
        result.left.insert(result.left.end(), rig.out(1), rig.out(1) + m);
        result.right.insert(result.right.end(), rig.out(2), rig.out(2) + m);
        done += m;
    }
    return result;
}

// T60 in seconds of each response's band below `corner` Hz (Schroeder backward integration), one
// reference run for them all; responses are (samples, sample rate).
inline std::vector<double> lowBandDecayTimes(const std::vector<std::pair<std::vector<float>, double>>& responses,
                                             double corner)
{
    std::string command =
        std::string(systemPython()) + " " + KORVEX_TEST_DIR + "/decay_time_reference.py " + std::to_string(corner);
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < responses.size(); ++k) {
        paths.push_back("/tmp/korvex_decay_" + std::to_string(getpid()) + "_" + std::to_string(k) + ".f32");
        std::ofstream file(paths.back(), std::ios::binary);
        const std::vector<float>& samples = responses[k].first;
        file.write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float)));
        command += " " + paths.back() + " " + std::to_string(responses[k].second);
    }
    const CommandResult result = runCommand(command);
    for (const std::string& path : paths)
        std::remove(path.c_str());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream text(result.output);
    std::vector<double> times;
    double t60 = 0.0;
    while (text >> t60)
        times.push_back(t60);
    EXPECT_EQ(times.size(), responses.size()) << result.output;
    times.resize(responses.size(), 0.0);
    return times;
}

} // namespace qel::test
