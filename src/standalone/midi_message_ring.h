// The road of MIDI from the MIDI thread to the audio thread: a ring of four-byte messages with one
// writer and one reader and no lock, and the 32-byte VST 2 events the audio thread makes of them.
#pragma once

#include "platform/vst2/vst2_interface.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace qel {

class MidiMessageRing {
public:
    static constexpr int32_t kSize = 10000;

    // Status, first data byte, second data byte, length (1 to 3); bytes beyond the length are stale.
    struct Entry {
        uint8_t status = 0;
        uint8_t data1 = 0;
        uint8_t data2 = 0;
        uint8_t length = 0;
    };

    // The MIDI thread's side. A full ring keeps the messages that wait and drops this one: false.
    bool push(const uint8_t* bytes, int length) noexcept
    {
        const int32_t write = writeIndex_.load(std::memory_order_seq_cst);
        const int32_t next = (write + 1) % kSize;
        if (next == readIndex_.load(std::memory_order_seq_cst))
            return false;
        Entry& entry = entries_[static_cast<std::size_t>(write)];
        entry.length = static_cast<uint8_t>(length);
        entry.status = bytes[0];
        if (length >= 2)
            entry.data1 = bytes[1];
        if (length == 3)
            entry.data2 = bytes[2];
        int32_t expected = write;
        while (!writeIndex_.compare_exchange_weak(expected, next, std::memory_order_seq_cst)) {
            expected = write;
        }
        return true;
    }

    // The audio thread's side: every waiting entry in arrival order, then they are gone.
    template <class Visit>
    void drain(Visit&& visit) noexcept
    {
        const int32_t read = readIndex_.load(std::memory_order_seq_cst);
        const int32_t write = writeIndex_.load(std::memory_order_seq_cst);
        for (int32_t index = read; index != write; index = (index + 1) % kSize)
            visit(entries_[static_cast<std::size_t>(index)]);
        int32_t expected = read;
        while (!readIndex_.compare_exchange_weak(expected, write, std::memory_order_seq_cst)) {
            expected = read;
        }
    }

    int32_t waiting() const noexcept
    {
        const int32_t count = writeIndex_.load() - readIndex_.load();
        return count < 0 ? count + kSize : count;
    }

private:
    std::array<Entry, kSize> entries_{};
    std::atomic<int32_t> readIndex_{0};
    std::atomic<int32_t> writeIndex_{0};
};

// A real-time message as the plug-in takes it: at the block's start, data bytes beyond the length 0.
void fillVstMidiEvent(const MidiMessageRing::Entry& entry, vst::VstMidiEvent& event) noexcept;

// The events handed to effProcessEvents: the header with room for every message of a full ring
// (reserved null) and one preallocated event record per slot, so the audio thread allocates nothing.
class StandaloneVstEvents {
public:
    static constexpr int kCapacity = MidiMessageRing::kSize;

    StandaloneVstEvents();

    void clear() noexcept { block_->numEvents = 0; }
    // False when every record is in use.
    bool add(const MidiMessageRing::Entry& entry) noexcept;
    int count() const noexcept { return block_->numEvents; }
    vst::VstEvents* events() noexcept { return block_->asVstEvents(); }

private:
    std::unique_ptr<vst::VstEventsBlock<kCapacity>> block_;
    std::unique_ptr<vst::VstMidiEvent[]> records_;
};

} // namespace qel
