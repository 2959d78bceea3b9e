// The time-ordered MIDI event list.
#include "modular/midi_event_list.h"

#include <cstdlib>
#include <cstring>

namespace qel {

// Delegates to the sized constructor with 1024, so a default list starts on the inline store with
// no heap allocation.
MidiEventList::MidiEventList() noexcept : MidiEventList(kInlineCapacity) {}

// events is nulled before init so that the destroy call inside init finds no heap array to free.
MidiEventList::MidiEventList(std::size_t initialCapacity) noexcept : events(nullptr)
{
    init(initialCapacity);
}

MidiEventList::~MidiEventList() { destroy(); }

void MidiEventList::init(std::size_t initialCapacity) noexcept
{
    // Any heap array is freed and the list falls back to the inline store first, so calling init
    // on a live list does not leak.
    destroy();
    count = 0;
    // dummy is what at() returns for an out-of-range index, so it starts zeroed.
    std::memset(&dummy, 0, sizeof dummy);
    // A capacity of 1024 or less, and a failed calloc, both end on the inline store; 4096, for
    // example, gets a heap array of 4096 zeroed events.
    if (initialCapacity > kInlineCapacity) {
        auto* heap = static_cast<MidiEvent*>(std::calloc(initialCapacity, sizeof(MidiEvent)));
        if (heap) {
            events = heap;
            capacity = initialCapacity;
            return;
        }
    }
    events = store;
    capacity = kInlineCapacity;
}

void MidiEventList::assign(const MidiEventList& other) noexcept
{
    destroy();
    count = 0;
    std::memset(&dummy, 0, sizeof dummy);
    // The copy gets a heap array sized to other's capacity even when other itself uses its inline
    // store.
    auto* heap = static_cast<MidiEvent*>(std::calloc(other.capacity, sizeof(MidiEvent)));
    if (!heap) {
        // Keep what fits in the inline store rather than nothing.
        events = store;
        capacity = kInlineCapacity;
        count = other.count < kInlineCapacity ? other.count : kInlineCapacity;
        std::memcpy(events, other.events, count * sizeof(MidiEvent));
        return;
    }
    events = heap;
    capacity = other.capacity;
    count = other.count;
    std::memcpy(events, other.events, count * sizeof(MidiEvent));
}

void MidiEventList::destroy() noexcept
{
    // The inline store is part of the object and must never reach free.
    if (events && events != store)
        std::free(events);
    events = store;
    capacity = kInlineCapacity;
    count = 0;
}

void MidiEventList::add(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2, uint8_t extraByte,
                        uint32_t extraValue) noexcept
{
    // Growth doubles the capacity, e.g. 1024 to 2048; the old array is freed only after its events
    // are copied, and only when it is a heap array.
    if (count >= capacity) {
        auto* grown = static_cast<MidiEvent*>(std::calloc(capacity * 2, sizeof(MidiEvent)));
        if (!grown)
            return; // the event is dropped, the list stays as it was
        std::memcpy(grown, events, count * sizeof(MidiEvent));
        if (events != store)
            std::free(events);
        events = grown;
        capacity *= 2;
    }
    // A note-on with velocity 0 is stored as a note-off on the same channel with velocity 64:
    // 0x93, note 60, velocity 0 becomes 0x83, 60, 64.
    if ((status & 0xF0) == 0x90 && data2 == 0) {
        status = static_cast<uint8_t>(0x80 | (status & 0x0F));
        data2 = 64;
    }
    // After the last event whose time is not greater: equal times keep their arrival order.
    std::size_t position = count;
    // The scan runs back from the end, so appending in time order costs one comparison; an earlier
    // time shifts the later events up one slot.
    while (position > 0 && events[position - 1].time > time)
        --position;
    if (position < count)
        std::memmove(&events[position + 1], &events[position], (count - position) * sizeof(MidiEvent));
    events[position] = MidiEvent{time, status, data1, data2, extraByte, extraValue};
    ++count;
}

void MidiEventList::removeAt(std::size_t index) noexcept
{
    if (index >= count)
        return;
    std::memmove(&events[index], &events[index + 1], (count - index - 1) * sizeof(MidiEvent));
    --count;
}

bool MidiEventList::moveEvent(std::size_t from, std::size_t to) noexcept
{
    if (from >= count || to >= count)
        return false;
    // The event is copied out before the shift overwrites its slot. From 1 to 3 on A B C D: B is
    // saved, C and D move down, B lands at 3, giving A C D B.
    const MidiEvent moving = events[from];
    if (from < to)
        std::memmove(&events[from], &events[from + 1], (to - from) * sizeof(MidiEvent));
    else if (to < from)
        std::memmove(&events[to + 1], &events[to], (from - to) * sizeof(MidiEvent));
    events[to] = moving;
    return true;
}

std::size_t MidiEventList::advance(uint32_t n, std::size_t limit) noexcept
{
    if (count == 0)
        return 0;
    // When the limit allows it and even the last, latest event is before n, every event is dropped
    // without a shift.
    if (limit >= count && events[count - 1].time < n) {
        count = 0;
        return 0;
    }
    std::size_t dropped = 0;
    // Because the list is sorted, the events before n form a prefix, and limit caps how many of
    // them go.
    while (dropped < count && dropped < limit && events[dropped].time < n)
        ++dropped;
    if (dropped > 0) {
        std::memmove(&events[0], &events[dropped], (count - dropped) * sizeof(MidiEvent));
        count -= dropped;
    }
    // Events kept past the limit that are still before n clamp to 0. Times 5, 10, 20 with n 12: no
    // limit leaves one event at 8; limit 1 leaves 0 and 8.
    for (std::size_t i = 0; i < count; ++i)
        events[i].time = events[i].time < n ? 0 : events[i].time - n;
    return count;
}

void MidiEventList::putKeyswitchNotesFirst() noexcept
{
    constexpr uint8_t kKeyswitchNoteLimit = 23;
    // Status 0x80 to 0x9F covers note-off and note-on on every channel.
    const auto isNote = [](const MidiEvent& e) { return e.status >= 0x80 && e.status <= 0x9F; };
    constexpr std::size_t kNone = ~static_cast<std::size_t>(0);
    // insertAt is the slot of the current run's first regular note, or kNone while none has been
    // seen in the run.
    std::size_t insertAt = kNone;
    for (std::size_t i = 0; i < count; ++i) {
        const MidiEvent& e = events[i];
        if (i > 0 && e.time != events[i - 1].time)
            insertAt = kNone; // a new run
        if (!isNote(e))
            continue;
        if (e.data1 >= kKeyswitchNoteLimit) {
            if (insertAt == kNone)
                insertAt = i;
        } else if (insertAt != kNone) {
            // moveEvent shifts the notes from insertAt to i - 1 one place later, so i + 1 is still
            // the next unvisited event. At one time, N60 K10 N64 K12 becomes K10 K12 N60 N64.
            moveEvent(i, insertAt);
            ++insertAt;
        }
    }
}

int classifyMidiEvent(const MidiEvent& event) noexcept
{
    const uint8_t s = event.status;
    if (s >= 0x80 && s <= 0xEF)
        return 0;
    if (s == 0xF1 || s == 0xF2 || s == 0xF3 || s == 0xF6)
        return 1;
    // 0xF8 to 0xFF except 0xFD, which falls through to 5.
    if (s >= 0xF8 && s != 0xFD)
        return 2;
    // A 0xF0 status whose data1 has its high bit set is an internal event, whose low nibble
    // carries a channel, as midiEventChannel reads it.
    if (s == 0xF0)
        return event.data1 >= 0x80 ? 3 : 4;
    return 5;
}

int midiEventChannel(const MidiEvent& event) noexcept
{
    if (event.status >= 0x80 && event.status <= 0xEF)
        return event.status & 0x0F;
    if (event.status == 0xF0 && event.data1 >= 0x80)
        return event.data1 & 0x0F;
    return -1;
}

} // namespace qel
