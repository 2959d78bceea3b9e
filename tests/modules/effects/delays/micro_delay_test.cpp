// The micro delay: whole-sample delays from its time, changes that jump at the next block and values
// outside its range held to it. Its graph test is in multi_effect_graph_test.cpp.
#include "modules/effects/delays/micro_delay.h"

#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

// The index of the first sample that is not 0, or -1.
int firstNonZero(const std::vector<float>& x)
{
    const auto it = std::find_if(x.begin(), x.end(), [](float v) { return v != 0.0f; });
    return it == x.end() ? -1 : static_cast<int>(it - x.begin());
}

// Output of an impulse at sample `at`, over `length` samples, in blocks of `chunk`.
std::vector<float> impulseResponse(RecordRig& rig, int at, int length, int chunk)
{
    std::vector<float> result;
    for (int done = 0; done < length;) {
        const int m = std::min(chunk, length - done);
        std::fill_n(rig.in(1), m, 0.0f);
        if (at >= done && at < done + m)
            rig.in(1)[at - done] = 0.75f;
        rig.run(m);
        result.insert(result.end(), rig.out(1), rig.out(1) + m);
        done += m;
    }
    return result;
}

TEST(MicroDelay, DelaysByTheTruncatedNumberOfSamplesWithinItsRange)
{
    struct Case {
        int rate;
        const char* load; // state line, empty for the default
        int samples;
    } cases[] = {
        {48000, "", 96},
        {44100, "", 88},
        {44100, "delay 0.005", 220},
        {96000, "delay 0.005", 480},
        {44100, "delay 0", 0},
        {44100, "delay 0.001", 44},
        // Loaded values are not clamped by the parameter; the delay holds them to 0..5 ms.
        {44100, "delay 0.5", 220},
        {44100, "delay -1", 0},
        {48000, "delay nan", 0},
    };
    for (const Case& c : cases) {
        for (int chunk : {512, 37}) {
            RecordRig rig(create_micro_delay, (std::to_string(c.rate) + " 1024 micro").c_str());
            ASSERT_NE(rig.module, nullptr);
            if (*c.load)
                rig.load(c.load);
            const std::vector<float> y = impulseResponse(rig, 700, 2000, chunk);
            EXPECT_EQ(firstNonZero(y), 700 + c.samples) << c.rate << " " << c.load << " chunk " << chunk;
            EXPECT_EQ(y[static_cast<std::size_t>(700 + c.samples)], 0.75f) << c.rate << " " << c.load;
            EXPECT_EQ(std::count(y.begin(), y.end(), 0.0f), 1999) << c.rate << " " << c.load;
        }
    }
}

TEST(MicroDelay, ANewTimeJumpsAtTheNextBlock)
{
    RecordRig rig(create_micro_delay, "44100 1024 micro");
    std::vector<float> ramp(256);
    for (int i = 0; i < 256; ++i)
        ramp[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    std::copy(ramp.begin(), ramp.end(), rig.in(1));
    rig.run(128);
    // The message lands between blocks; the block already run kept the old delay of 88 samples.
    EXPECT_EQ(rig.out(1)[100], 13.0f);
    rig.send(MicroDelay::kDelayId, 0.0005f, kMessageValue); // 22 samples
    std::copy(ramp.begin() + 128, ramp.end(), rig.in(1));
    rig.run(128);
    // Input sample 128 + i is read 22 samples later: from i = 22 on the new input, before that
    // what the ring held 22 samples back.
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(rig.out(1)[i], static_cast<float>(128 + i - 22 + 1)) << i;
    EXPECT_EQ(test::savedValue(rig.saveText(), "delay"), "0.0005");
}

} // namespace
} // namespace qel
