// The recording buffer's hand-over between commanding, growing and audio threads.
#include "product_common/recording_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace qel {

RecordingBuffer::Block::Block(size_t channelCount, size_t frameCount)
    : frames(frameCount)
    // Value-initialised: zeroing touches every page here, so the audio thread never faults one in.
    , samples(std::make_unique<float[]>(channelCount * frameCount))
{
}

RecordingBuffer::RecordingBuffer(size_t channels, Options options)
    : channels_(channels)
    , options_(options)
{
}

// quit_ is set under threadMutex_ so that the growth thread's waits observe it. The thread is
// joined before the blocks it maintains are destroyed.
RecordingBuffer::~RecordingBuffer()
{
    {
        std::lock_guard lock(threadMutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (growth_.joinable())
        growth_.join();
}

bool RecordingBuffer::handOver(bool record)
{
    // Each command is distinct even when the record bit repeats. For example, a record at
    // generation 3 gives (3<<1)|1 = 7, and the next stop, at generation 4, gives 8.
    generation_ += 1;
    const uint32_t command = (generation_ << 1) | (record ? 1u : 0u);
    requested_.store(command);
    if (record)
        return true; // the storage is ready before the audio side can see the command

    // Sequentially consistent on both sides: either the audio side is seen outside process, and
    // its next block reads the new command, or it acknowledges the command at its next block.
    const auto deadline = std::chrono::steady_clock::now() + options_.commandWait;
    for (;;) {
        if (acknowledged_.load() == command || !processing_.load())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The loop polls every 200 µs until options_.commandWait has passed.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool RecordingBuffer::start(size_t reserveFrames)
{
    std::lock_guard lock(control_);
    // Idle means the audio side has already let go; a running recording is stopped first.
    if (phase_ != Phase::idle && !handOver(false)) {
        // Stopping keeps phase_ non-idle, so the next start or stop tries the hand-over again and
        // copyChannel refuses.
        phase_ = Phase::stopping;
        return false;
    }
    phase_ = Phase::idle;
    // At least one frame is reserved, so the first block is never empty and lead_ is at least 1.
    reserveFrames = std::max<size_t>(reserveFrames, 1);
    if (capacity_ < reserveFrames) {
        // The old chain is dropped before allocating. A failed allocation therefore leaves
        // capacity 0 and no stale blocks. When the existing room is large enough, the whole chain
        // is reused and writing restarts at its front.
        blocks_.clear();
        capacity_ = 0;
        try {
            blocks_.push_back(std::make_unique<Block>(channels_, reserveFrames));
        } catch (const std::bad_alloc&) {
            return false;
        }
        capacity_ = reserveFrames;
    }
    // For example, reserveFrames 48000 gives a lead of 24000. Room is added once fewer than 24000
    // free frames remain.
    lead_ = std::max<size_t>(reserveFrames / 2, 1);
    writeBlock_ = blocks_.front().get();
    writeOffset_ = 0;
    writeBase_ = 0;
    truncated_ = false;
    framesWritten_.store(0, std::memory_order_relaxed);
    droppedFrames_.store(0, std::memory_order_relaxed);
    phase_ = Phase::recording;
    // The write position is set before the command is stored. The sequentially consistent store
    // then makes these plain fields visible to the audio thread that loads the command.
    handOver(true);

    // One growth thread serves every recording; wantGrowth_ switches it on and off.
    if (options_.growthThread) {
        std::lock_guard threadLock(threadMutex_);
        wantGrowth_ = true;
        if (!growth_.joinable()) {
            try {
                growth_ = std::thread([this] { growthLoop(); });
            } catch (const std::system_error&) {
                // Recording still works; without growth it ends where the reserved room does.
            }
        }
    }
    wake_.notify_all();
    return true;
}

RecordingBuffer::StopReport RecordingBuffer::stop()
{
    std::lock_guard lock(control_);
    StopReport report;
    if (phase_ == Phase::idle)
        return report;
    report.wasRecording = true;
    {
        std::lock_guard threadLock(threadMutex_);
        // Growth is switched off before the hand-over, so no block is linked while the audio side
        // is letting go.
        wantGrowth_ = false;
    }
    if (!handOver(false)) {
        phase_ = Phase::stopping;
        return report;
    }
    phase_ = Phase::idle;
    report.settled = true;
    report.frames = framesWritten_.load(std::memory_order_acquire);
    report.droppedFrames = droppedFrames_.load(std::memory_order_acquire);
    return report;
}

void RecordingBuffer::process(const float* const* inputs, size_t frames) noexcept
{
    // Set before the command is read, which lets handOver's check of processing_ be trusted.
    processing_.store(true);
    const uint32_t command = requested_.load();
    if (acknowledged_.load(std::memory_order_relaxed) != command)
        acknowledged_.store(command);
    if ((command & 1u) && frames > 0) {
        size_t done = 0;
        while (!truncated_ && done < frames) {
            // At the end of a block, writing moves to the linked next block. With no next block,
            // truncated_ stays set until the next start, so nothing is written after a gap.
            if (writeOffset_ == writeBlock_->frames) {
                Block* next = writeBlock_->next.load(std::memory_order_acquire);
                if (!next) {
                    truncated_ = true;
                    break;
                }
                writeBase_ += writeBlock_->frames;
                writeBlock_ = next;
                writeOffset_ = 0;
            }
            // For example, with 512 frames to write and 100 left in the block, 100 frames go here
            // and the remaining 412 go to the next block.
            const size_t count = std::min(frames - done, writeBlock_->frames - writeOffset_);
            for (size_t c = 0; c < channels_; ++c) {
                float* to = writeBlock_->samples.get() + c * writeBlock_->frames + writeOffset_;
                if (inputs && inputs[c])
                    std::memcpy(to, inputs[c] + done, count * sizeof(float));
                else
                    std::memset(to, 0, count * sizeof(float));
            }
            writeOffset_ += count;
            done += count;
        }
        // A release store, so a reader that acquires framesWritten_ also sees the samples.
        framesWritten_.store(writeBase_ + writeOffset_, std::memory_order_release);
        if (done < frames)
            droppedFrames_.store(droppedFrames_.load(std::memory_order_relaxed) + (frames - done),
                                 std::memory_order_release);
    }
    processing_.store(false);
}

void RecordingBuffer::maintain()
{
    std::lock_guard lock(control_);
    // Once frames have been dropped the recording has ended, and no further room is added.
    if (phase_ != Phase::recording || droppedFrames_.load(std::memory_order_acquire) > 0)
        return;
    // For example, capacity 48000, 30000 frames written and a lead of 24000: only 18000 frames are
    // free, so a block is added.
    if (capacity_ - framesWritten_.load(std::memory_order_acquire) >= lead_)
        return;
    // Doubling the room keeps the chain short however long the recording runs.
    std::unique_ptr<Block> block;
    try {
        // The new block is as large as all existing room, so 48000 frames become 96000.
        block = std::make_unique<Block>(channels_, capacity_);
    } catch (const std::bad_alloc&) {
        return; // the recording ends where its room does; stop reports the dropped frames
    }
    // The block is fully built and zeroed before it is linked with release, matching the audio
    // thread's acquire load of next.
    blocks_.back()->next.store(block.get(), std::memory_order_release);
    capacity_ += block->frames;
    blocks_.push_back(std::move(block));
}

void RecordingBuffer::growthLoop()
{
    std::unique_lock lock(threadMutex_);
    while (!quit_) {
        if (!wantGrowth_) {
            wake_.wait(lock, [this] { return quit_ || wantGrowth_; });
            continue;
        }
        wake_.wait_for(lock, options_.growthPeriod, [this] { return quit_; });
        if (quit_)
            break;
        // threadMutex_ is released before maintain takes control_. start and stop take control_
        // and then threadMutex_, so holding both here could deadlock.
        lock.unlock();
        maintain();
        lock.lock();
    }
}

bool RecordingBuffer::copyChannel(size_t channel, std::span<float> dest) const
{
    std::lock_guard lock(control_);
    // Only an idle phase qualifies, so an unsettled stop refuses the copy.
    if (phase_ != Phase::idle || channel >= channels_ || dest.size() > framesWritten_.load())
        return false;
    size_t copied = 0;
    for (const auto& block : blocks_) {
        if (copied == dest.size())
            break;
        const size_t count = std::min(block->frames, dest.size() - copied);
        // Each block holds its own copy of each channel at offset channel * block->frames, so the
        // copy proceeds block by block.
        std::memcpy(dest.data() + copied, block->samples.get() + channel * block->frames, count * sizeof(float));
        copied += count;
    }
    return true;
}

bool RecordingBuffer::isRecording() const
{
    std::lock_guard lock(control_);
    return phase_ != Phase::idle;
}

size_t RecordingBuffer::capacity() const
{
    std::lock_guard lock(control_);
    return capacity_;
}

} // namespace qel
