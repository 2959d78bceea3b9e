// RecordingBuffer: recording, growing, truncating and restarting, and the hand-over to a running
// audio thread that must neither allocate nor lock.
#include "product_common/recording_buffer.h"

#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <thread>
#include <variant>

namespace {

using qel::RecordingBuffer;

// Feeds a stereo buffer the way an audio thread would: the left input counts frames from 0 on,
// whether recording or not, the right input is its negative.
class Feeder {
public:
    explicit Feeder(RecordingBuffer& buffer) : buffer_(buffer) {}

    void push(size_t frames)
    {
        std::vector<float> left(frames), right(frames);
        for (size_t i = 0; i < frames; ++i) {
            left[i] = static_cast<float>(next_ + i);
            right[i] = -left[i];
        }
        const float* inputs[] = {left.data(), right.data()};
        {
            qel::test::RealtimeWatch watch;
            buffer_.process(inputs, frames);
            const qel::test::RealtimeCounts counts = watch.counts();
            allocations_ += static_cast<size_t>(counts.allocations);
            locks_ += static_cast<size_t>(counts.locks);
        }
        next_ += frames;
    }

    size_t next() const { return next_; }
    // Allocations and mutex locks made inside process().
    size_t allocations() const { return allocations_; }
    size_t locks() const { return locks_; }

private:
    RecordingBuffer& buffer_;
    size_t next_ = 0;
    size_t allocations_ = 0;
    size_t locks_ = 0;
};

// True when both channels hold `frames` consecutive counts from `first` on.
testing::AssertionResult holdsRun(const RecordingBuffer& buffer, size_t frames, size_t first)
{
    std::vector<float> left(frames), right(frames);
    if (!buffer.copyChannel(0, left) || !buffer.copyChannel(1, right))
        return testing::AssertionFailure() << "the samples cannot be read";
    for (size_t i = 0; i < frames; ++i) {
        const auto expected = static_cast<float>(first + i);
        if (left[i] != expected || right[i] != -expected)
            return testing::AssertionFailure()
                   << "frame " << i << " holds " << left[i] << ", " << right[i] << " instead of " << expected;
    }
    return testing::AssertionSuccess();
}

struct Start {
    size_t reserve;
};
struct Block {
    size_t frames;
};
struct Maintain {
    size_t capacityAfter;
};
struct Stop {
    bool wasRecording;
    size_t frames;
    size_t dropped;
};
using Step = std::variant<Start, Block, Maintain, Stop>;

TEST(RecordingBuffer, RecordsGrowsAndTruncatesAsTheRoomAllows)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t firstCount; // the count the final recording starts with
    } cases[] = {
        {"fits in the reserved room", {Start{8}, Block{3}, Block{3}, Stop{true, 6, 0}}, 0},
        {"blocks outside a recording are not kept",
         {Block{5}, Start{8}, Block{4}, Stop{true, 4, 0}, Block{3}, Stop{false, 0, 0}}, 5},
        {"room added when less than half the reserve is left, a block spanning it",
         {Start{8}, Block{5}, Maintain{16}, Block{9}, Stop{true, 14, 0}}, 0},
        {"no room added while enough is left",
         {Start{8}, Block{2}, Maintain{8}, Block{6}, Block{1}, Stop{true, 8, 1}}, 0},
        {"without new room the recording ends and stays gap-free",
         {Start{8}, Block{5}, Block{5}, Maintain{8}, Block{5}, Stop{true, 8, 7}}, 0},
        {"a second start discards the first recording",
         {Start{8}, Block{3}, Start{8}, Block{2}, Stop{true, 2, 0}}, 3},
        {"larger room is kept for the next recording",
         {Start{4}, Block{3}, Maintain{8}, Block{3}, Stop{true, 6, 0}, Start{4}, Block{8}, Stop{true, 8, 0}}, 6},
        {"the growth keeps doubling",
         {Start{4}, Block{3}, Maintain{8}, Block{4}, Maintain{16}, Block{8}, Maintain{32}, Block{10},
          Stop{true, 25, 0}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBuffer buffer(2, {.growthThread = false});
        Feeder feeder(buffer);
        size_t lastFrames = 0;
        for (const auto& step : c.steps) {
            if (const auto* start = std::get_if<Start>(&step)) {
                EXPECT_TRUE(buffer.start(start->reserve));
                EXPECT_TRUE(buffer.isRecording());
            } else if (const auto* block = std::get_if<Block>(&step)) {
                feeder.push(block->frames);
            } else if (const auto* maintain = std::get_if<Maintain>(&step)) {
                buffer.maintain();
                EXPECT_EQ(buffer.capacity(), maintain->capacityAfter);
            } else if (const auto* stop = std::get_if<Stop>(&step)) {
                const auto report = buffer.stop();
                EXPECT_EQ(report.wasRecording, stop->wasRecording);
                EXPECT_FALSE(buffer.isRecording());
                if (stop->wasRecording) {
                    EXPECT_TRUE(report.settled);
                    EXPECT_EQ(report.frames, stop->frames);
                    EXPECT_EQ(report.droppedFrames, stop->dropped);
                    lastFrames = stop->frames;
                }
            }
        }
        EXPECT_EQ(buffer.frames(), lastFrames);
        EXPECT_TRUE(holdsRun(buffer, lastFrames, c.firstCount));
        EXPECT_EQ(feeder.allocations(), 0u);
        EXPECT_EQ(feeder.locks(), 0u);
    }
}

TEST(RecordingBuffer, ReadsOnlyWhatASettledRecordingHolds)
{
    RecordingBuffer buffer(2, {.growthThread = false});
    Feeder feeder(buffer);
    std::vector<float> one(1);
    EXPECT_TRUE(buffer.copyChannel(0, {})) << "an empty recording reads as empty";
    EXPECT_FALSE(buffer.copyChannel(0, one));

    ASSERT_TRUE(buffer.start(16));
    feeder.push(4);
    EXPECT_FALSE(buffer.copyChannel(0, one)) << "readable while the audio thread appends";

    // An input without a buffer records silence.
    const float left[] = {7, 8};
    const float* inputs[] = {left, nullptr};
    buffer.process(inputs, 2);
    ASSERT_EQ(buffer.stop().frames, 6u);

    std::vector<float> all(6), tooMany(7), right(6);
    EXPECT_FALSE(buffer.copyChannel(0, tooMany));
    EXPECT_FALSE(buffer.copyChannel(2, one));
    ASSERT_TRUE(buffer.copyChannel(0, all));
    ASSERT_TRUE(buffer.copyChannel(1, right));
    EXPECT_EQ(all, (std::vector<float>{0, 1, 2, 3, 7, 8}));
    EXPECT_EQ(right, (std::vector<float>{-0.0f, -1, -2, -3, 0, 0}));
    ASSERT_TRUE(buffer.copyChannel(0, std::span<float>(all).first(3)));
}

TEST(RecordingBuffer, HandsOverToARunningAudioThread)
{
    // The audio thread runs blocks of 64 frames at a few times real time while recordings start,
    // grow on the buffer's own thread and stop; every recording must be one unbroken run of counts.
    {
        // The watch itself must see what it is meant to catch.
        std::mutex probe;
        qel::test::RealtimeWatch watch;
        auto* block = new std::vector<float>(64);
        probe.lock();
        probe.unlock();
        delete block;
        ASSERT_GT(watch.counts().allocations, 0);
        ASSERT_GT(watch.counts().locks, 0);
    }

    // The audio thread below waits for room rather than losing frames, so a modest reserve serves.
    constexpr size_t reserve = 4096;
    // The audio side acknowledges a command at its next block; the wait for it only guards the
    // test against a hang.
    RecordingBuffer buffer(2, {.commandWait = std::chrono::milliseconds(qel::test::kHangGuardMilliseconds),
                               .growthPeriod = std::chrono::milliseconds(1)});
    std::atomic<bool> running{true};
    std::atomic<size_t> blocks{0};
    std::atomic<size_t> audioAllocations{0}, audioLocks{0};
    std::thread audio([&] {
        Feeder feeder(buffer);
        while (running.load()) {
            // Unlike a host's audio thread, this one waits, outside process(), while less than a
            // block of room is left: a growth thread starved by a loaded machine delays the
            // recording rather than cutting it short.
            while (running.load() && buffer.isRecording() && buffer.capacity() - buffer.frames() < 64)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            feeder.push(64);
            blocks.fetch_add(1);
            // Paced at about one and a half times real time.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        audioAllocations = feeder.allocations();
        audioLocks = feeder.locks();
    });
    struct EndAudio {
        std::atomic<bool>& running;
        std::thread& thread;
        ~EndAudio()
        {
            running = false;
            if (thread.joinable())
                thread.join();
        }
    } endAudio{running, audio};
    auto blocksPass = [&](size_t count) {
        const size_t from = blocks.load();
        return qel::test::waitFor([&] { return blocks.load() >= from + count; });
    };

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(buffer.start(reserve));
        if (round == 1) {
            // A restart in the middle of a recording.
            ASSERT_TRUE(qel::test::waitFor([&] { return buffer.frames() > 0; }))
                << qel::test::notWithinGuard("a recorded block");
            ASSERT_TRUE(buffer.start(reserve));
        }
        // Record beyond three times the reserved room, so that room must be added twice.
        ASSERT_TRUE(qel::test::waitFor([&] { return buffer.frames() >= 3 * reserve; }))
            << qel::test::notWithinGuard("a recording of three times the reserved room");
        const auto report = buffer.stop();
        ASSERT_TRUE(report.wasRecording);
        ASSERT_TRUE(report.settled);
        EXPECT_EQ(report.droppedFrames, 0u);
        EXPECT_GE(report.frames, 3 * reserve);
        EXPECT_GT(buffer.capacity(), 3 * reserve);

        std::vector<float> left(report.frames);
        ASSERT_TRUE(buffer.copyChannel(0, left));
        EXPECT_TRUE(holdsRun(buffer, report.frames, static_cast<size_t>(left[0])));
        // Nothing is appended after a settled stop: the audio thread's next blocks add nothing.
        ASSERT_TRUE(blocksPass(2)) << qel::test::notWithinGuard("two blocks after the stop");
        EXPECT_EQ(buffer.frames(), report.frames);
    }
    running = false;
    audio.join();
    EXPECT_EQ(audioAllocations.load(), 0u);
    EXPECT_EQ(audioLocks.load(), 0u);
}

} // namespace
