// The fixture of the tests that play the built plug-in as a host does, on a graph script of their
// own: a folder of tests/tools/fixtures/ stands for the program-files prefix, the environment
// variables its graph reads are set for the length of a test, and the host renders both channels
// and switches rates as hosts do (each switch saves, rebuilds and reloads the graph).
#pragma once

#include "vst2_host/vst2_test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace qel::tools {

// Both channels of one rendering at a rate.
struct Take {
    double rate = 0.0;
    std::vector<float> channels[2];

    const std::vector<float>& left() const { return channels[0]; }
    const std::vector<float>& right() const { return channels[1]; }
    // The sample index of a time in seconds, at most the end.
    std::size_t at(double second) const
    {
        return std::min(channels[0].size(), static_cast<std::size_t>(second * rate));
    }
};

// Base is testing::Test or a testing::TestWithParam<...>.
template <class Base = testing::Test>
class PluginTest : public Base {
protected:
    static constexpr int32_t kBlock = 512;

    // fixture: the folder under tests/tools/fixtures/ whose scripts the plug-in loads.
    explicit PluginTest(const char* fixture) : programFiles_(KORVEX_SOURCE_DIR + "/tests/tools/fixtures/" + fixture)
    {
    }

    void SetUp() override
    {
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        setenv("KORVEX_PROGRAM_FILES", programFiles_.c_str(), 1);
    }

    void TearDown() override
    {
        host.close();
        for (const std::string& name : variables_)
            unsetenv(name.c_str());
        unsetenv("KORVEX_PROGRAM_FILES");
    }

    // A variable the fixture's graph script reads, set until the test ends. Set it before open().
    void setVariable(const std::string& name, const std::string& value)
    {
        setenv(name.c_str(), value.c_str(), 1);
        if (std::find(variables_.begin(), variables_.end(), name) == variables_.end())
            variables_.push_back(name);
    }

    // Loads the plug-in afresh (an instance still open is closed first); it opens at 44.1 kHz.
    // Call through ASSERT_NO_FATAL_FAILURE.
    void open()
    {
        host.close();
        std::string error;
        ASSERT_TRUE(host.load(KORVEX_VST2_PLUGIN, &error)) << error;
        rate_ = 44100.0;
    }

    void switchTo(double rate)
    {
        host.switchRate(rate, kBlock);
        rate_ = rate;
    }

    // seconds of both channels at the current rate, with the events given in frames.
    Take play(double seconds, const std::vector<TimedMidi>& midi = {})
    {
        Take take{rate_, {}};
        const auto frames = static_cast<int64_t>(seconds * rate_);
        for (std::vector<float>& channel : take.channels)
            channel.resize(static_cast<std::size_t>(frames));
        host.render(take.channels[0].data(), take.channels[1].data(), frames, kBlock, midi);
        return take;
    }

    // A time in seconds as a frame at the current rate.
    int64_t frame(double second) const { return static_cast<int64_t>(second * rate_); }

    double rate() const { return rate_; }

    Vst2TestHost host;

private:
    std::string programFiles_;
    std::vector<std::string> variables_;
    double rate_ = 44100.0;
};

} // namespace qel::tools
