// A multichannel recording that the audio thread appends to without allocating or locking.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace qel {

// Commands (start, stop) come from a non-audio thread and are handed to the audio thread through
// an atomic command word; the audio thread acknowledges each command when its next block begins,
// and the commanding thread touches the storage only once the audio side has acknowledged or is
// not inside process at all. The storage is a chain of blocks: a non-audio thread links a larger
// block behind the last one while the room left is still ample, so the audio thread only moves
// on to it. When no block arrives in time the recording ends there and every further frame is
// counted as dropped, keeping what was recorded gap-free.
class RecordingBuffer {
public:
    struct Options {
        // Longest wait of a command for the audio side to acknowledge it.
        std::chrono::milliseconds commandWait{1000};
        // A thread of the buffer's own adds room while recording; without it maintain() must be
        // called often enough from some other non-audio thread.
        bool growthThread = true;
        std::chrono::milliseconds growthPeriod{20};
    };

    struct StopReport {
        bool wasRecording = false; // false: nothing was running, nothing changed
        bool settled = false;      // the audio side let go of the storage in time; else the
                                   // samples cannot be read yet and stop should be asked again
        size_t frames = 0;
        size_t droppedFrames = 0; // frames lost because no room arrived in time
    };

    RecordingBuffer(size_t channels, Options options);
    explicit RecordingBuffer(size_t channels) : RecordingBuffer(channels, Options{}) {}
    ~RecordingBuffer();
    RecordingBuffer(const RecordingBuffer&) = delete;
    RecordingBuffer& operator=(const RecordingBuffer&) = delete;

    // Non-audio thread. Discards any recording, makes room for at least reserveFrames (keeping
    // larger room from earlier recordings) and starts appending from the next audio block. Room
    // is added whenever less than half of reserveFrames is left. False when the audio side did
    // not let go of the storage in time or the room could not be allocated; nothing records then.
    bool start(size_t reserveFrames);

    // Non-audio thread. Ends the recording; its samples stay readable until the next start.
    StopReport stop();

    // Audio thread: one block, one pointer per channel (a null pointer records silence).
    void process(const float* const* inputs, size_t frames) noexcept;

    // Non-audio thread: adds a block of room when the recording is running short of it.
    void maintain();

    // Non-audio thread, after a settled stop: copies the first dest.size() frames of a channel.
    // False when recording, when the channel does not exist or dest is longer than the recording.
    bool copyChannel(size_t channel, std::span<float> dest) const;

    size_t channels() const { return channels_; }
    bool isRecording() const;
    size_t frames() const { return framesWritten_.load(std::memory_order_acquire); }
    size_t droppedFrames() const { return droppedFrames_.load(std::memory_order_acquire); }
    // Frames that fit without more room being added.
    size_t capacity() const;

private:
    struct Block {
        explicit Block(size_t channels, size_t frames);
        size_t frames;
        std::unique_ptr<float[]> samples; // channel c starts at c * frames
        std::atomic<Block*> next{nullptr};
    };

    enum class Phase { idle, recording, stopping };

    // Publishes a command and waits until the audio side cannot be using the storage.
    bool handOver(bool record);
    void growthLoop();

    const size_t channels_;
    const Options options_;

    // The command word: a generation count shifted left once, the low bit set while recording.
    std::atomic<uint32_t> requested_{0};
    std::atomic<uint32_t> acknowledged_{0};
    std::atomic<bool> processing_{false};
    uint32_t generation_ = 0;

    // The control side: blocks, phase and room, under control_.
    mutable std::mutex control_;
    std::vector<std::unique_ptr<Block>> blocks_;
    Phase phase_ = Phase::idle;
    size_t capacity_ = 0;
    size_t lead_ = 0;

    // The audio side's write position; the control side touches it only when the audio side
    // has let go of the storage.
    Block* writeBlock_ = nullptr;
    size_t writeOffset_ = 0;
    size_t writeBase_ = 0; // frames in the blocks before writeBlock_
    bool truncated_ = false;
    std::atomic<size_t> framesWritten_{0};
    std::atomic<size_t> droppedFrames_{0};

    std::mutex threadMutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    bool wantGrowth_ = false;
    std::thread growth_;
};

} // namespace qel
