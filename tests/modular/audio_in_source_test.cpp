// The host input source over sample buffers: channel set-up, readers, cursors and silence.
#include "modular/audio_in_source.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

// Each value is start plus its offset, so a read sample shows which buffer and position it came
// from: ramp(100, 8) gives 100 to 107.
std::vector<float> ramp(float start, int n)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = start + static_cast<float>(i);
    return v;
}

TEST(FloatBufferAudioInSource, ChannelsFromTheBlocksInputs)
{
    std::vector<float> a = ramp(0, 8), b = ramp(100, 8), c = ramp(200, 8);
    // Only the first three of the 20 slots are filled and the rest are null, so the count-20 row
    // shows that no more than 16 pointers are taken whatever count the host passes.
    float* inputs[20] = {a.data(), b.data(), c.data()};
    float* firstOnly[2] = {a.data(), nullptr};
    struct Case {
        float* const* inputs;
        int count;
        std::vector<const float*> channels; // the first ones; the rest are missing
    } cases[] = {
        {inputs, 2, {a.data(), b.data()}},
        {firstOnly, 2, {a.data(), a.data()}}, // a missing second channel repeats the first
        {firstOnly, 1, {a.data()}},
        {inputs, 3, {a.data(), b.data(), c.data()}},
        {inputs, 20, {a.data(), b.data(), c.data()}}, // at most 16 are taken
        {inputs, 0, {}},
        {inputs, -4, {}},
        {nullptr, 2, {}},
    };
    // Each row gets a fresh source; all kChannels slots are checked, those past the row's list
    // must be null, and channelCount stays 16 even for a zero, negative or null input.
    for (const Case& row : cases) {
        FloatBufferAudioInSource source;
        source.set(row.inputs, row.count);
        for (int k = 0; k < FloatBufferAudioInSource::kChannels; ++k)
            EXPECT_EQ(source.channel(k), k < static_cast<int>(row.channels.size()) ? row.channels[k] : nullptr)
                << "count " << row.count << " channel " << k;
        EXPECT_EQ(source.channelCount(), 16);
    }
}

TEST(FloatBufferAudioInSource, ReadersMoveTheCursor)
{
    std::vector<float> left = ramp(0, 16), right = ramp(100, 16), third = ramp(200, 16);
    float* inputs[3] = {left.data(), right.data(), third.data()};
    FloatBufferAudioInSource source;
    source.set(inputs, 3);
    // The cursor is a position in the first channel; other channels are reached at the same offset
    // from their own start.
    float* cursor = source.begin();
    EXPECT_EQ(cursor, left.data());

    float l[4] = {}, r[4] = {};
    // Four frames copy left 0 to 3 and right 100 to 103 and move the cursor by 4.
    source.readStereo(&cursor, l, r, 4);
    EXPECT_EQ(cursor, left.data() + 4);
    EXPECT_EQ(l[3], 3.0f);
    EXPECT_EQ(r[0], 100.0f);
    EXPECT_EQ(r[3], 103.0f);
    float one = 0, other = 0;
    source.readStereoSample(&cursor, &one, &other);
    EXPECT_EQ(one, 4.0f);
    EXPECT_EQ(other, 104.0f);
    source.readMono(&cursor, l, 2);
    EXPECT_EQ(l[1], 6.0f);
    source.readMonoSample(&cursor, &one);
    EXPECT_EQ(one, 7.0f);
    // After 4 + 1 + 2 + 1 = 8 samples the cursor is at left + 8, so channel 2 at the same offset
    // is third + 8; channel 3 was never set and 16 is past the end.
    EXPECT_EQ(source.channelCursor(2, cursor), third.data() + 8);
    EXPECT_EQ(source.channelCursor(3, cursor), nullptr);
    EXPECT_EQ(source.channelCursor(16, cursor), nullptr);
    // The call answers 20 while moving the cursor by 5, from left + 8 to left + 13.
    EXPECT_EQ(source.skip(&cursor, 5), 20);
    EXPECT_EQ(cursor, left.data() + 13);
}

TEST(FloatBufferAudioInSource, WithoutChannelsItReadsSilence)
{
    std::vector<float> left = ramp(1, 8);
    float* inputs[1] = {left.data()};
    FloatBufferAudioInSource source;
    source.set(inputs, 1);
    float* cursor = source.begin();
    source.clear();
    // Filled with 9 so that the checks prove the reads wrote zeros after clear(), even through a
    // cursor still pointing into left and through a null cursor.
    float l[4] = {9, 9, 9, 9}, r[4] = {9, 9, 9, 9};
    source.readStereo(&cursor, l, r, 4);
    source.readMono(nullptr, r, 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << i;
    EXPECT_EQ(source.begin(), nullptr);
    EXPECT_EQ(source.channelCursor(0, cursor), nullptr);
}

} // namespace
} // namespace qel
