// MidiEvent and MidiEventList: the time-ordered MIDI events of a block, 1024 held inline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

struct MidiEvent {
    uint32_t time;       // samples from the start of the block or chunk
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t extraByte;   // free for the producer
    uint32_t extraValue; // free for the producer (an integer or the bits of a float)
};
static_assert(sizeof(MidiEvent) == 12, "MidiEvent is 12 bytes");

struct MidiEventList {
    static constexpr std::size_t kInlineCapacity = 1024;
    static constexpr std::size_t kNoLimit = ~static_cast<std::size_t>(0);

    MidiEvent* events;
    MidiEvent dummy;
    std::size_t capacity;
    std::size_t count;
    MidiEvent store[kInlineCapacity];

    MidiEventList() noexcept;
    explicit MidiEventList(std::size_t initialCapacity) noexcept;
    ~MidiEventList();
    MidiEventList(const MidiEventList&) = delete;
    MidiEventList& operator=(const MidiEventList&) = delete;

    // Count 0; a capacity above 1024 gets a heap array, any other the inline store.
    void init(std::size_t initialCapacity) noexcept;
    // Initialises this list as a heap copy of other (capacity, events, count).
    void assign(const MidiEventList& other) noexcept;
    void destroy() noexcept;
    void clear() noexcept { count = 0; }

    void add(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2, uint8_t extraByte = 0,
             uint32_t extraValue = 0) noexcept;
    void addEvent(const MidiEvent& event) noexcept
    {
        add(event.time, event.status, event.data1, event.data2, event.extraByte, event.extraValue);
    }
    void removeAt(std::size_t index) noexcept;
    bool moveEvent(std::size_t from, std::size_t to) noexcept;
    // Drops events before n (at most limit of them) and makes the rest relative to n.
    std::size_t advance(uint32_t n, std::size_t limit = kNoLimit) noexcept;
    // Inside each run of equal-time events, moves the keyswitch notes (note events below note 23)
    // ahead of the run's first regular note, so that a keyswitch played with a chord is in force
    // for it; each group keeps its order, and nothing before that first note moves.
    void putKeyswitchNotesFirst() noexcept;

    MidiEvent* at(std::size_t index) noexcept { return index < count ? &events[index] : &dummy; }
    const MidiEvent* at(std::size_t index) const noexcept
    {
        return index < count ? &events[index] : &dummy;
    }
    MidiEvent* eventAt(std::size_t index) noexcept { return at(index); }

    bool usesInlineStore() const noexcept { return events == store; }
};

// 0 channel, 1 system common, 2 real time, 3 internal, 4 system exclusive, 5 anything else.
int classifyMidiEvent(const MidiEvent& event) noexcept;
// Channel of a channel message or an internal event; -1 otherwise.
int midiEventChannel(const MidiEvent& event) noexcept;

} // namespace qel
