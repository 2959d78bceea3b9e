// MidiLink and MidiMap: controllers, channel pressure and pitch bend mapped to parameters through
// a table of 128 values per link, edited by scripts while the audio thread reads it without locks.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstdint>

namespace qel {

// How the map stays safe without a lock: the audio thread only walks the lists and reads links.
// Edits come from one thread at a time (the owning Lua state's lock serialises them). A link is
// published at the head of its list only once its fields are written, its table is filled only
// while it is inactive, and removal only marks it. Memory is given back only while the owner's
// gate says the audio side is parked or stopped; otherwise freeing waits for the next parked pass.
struct MidiLink {
    static constexpr int kDefaultChannel = 16;

    int32_t controlId = 0; // 0-127 control change, 128 channel pressure, 129 pitch bend
    int32_t channel = kDefaultChannel; // 0-15, or 16 for the default channel
    int32_t parameter = 0;             // 1-based; the caller checks it against its parameters
    std::atomic<float> table[128] = {};
    std::atomic<MidiLink*> next{nullptr};
    std::atomic<bool> removed{false};
    std::atomic<bool> active{false};

    // Sets *value from the table for a matching event; answers whether the value changed.
    static bool apply(const MidiLink& link, float* value, int defaultChannel, uint8_t status, uint8_t data1,
                      uint8_t data2) noexcept;
};

// The control id of an event (data1 of a control change, 128 channel pressure, 129 pitch bend),
// -1 for other events.
int midiControlId(uint8_t status, uint8_t data1) noexcept;

struct MidiMap {
    static constexpr int kControlCount = 130;
    static constexpr int kChannelPressure = 128;
    static constexpr int kPitchBend = 129;

    // Answers whether links may be freed now (the audio side cannot be walking them).
    using FreeGate = bool (*)(const void* context);

    MidiMap() = default;
    // Frees every link: the owner destroys the map only once the audio side is done with it.
    ~MidiMap();
    MidiMap(const MidiMap&) = delete;
    MidiMap& operator=(const MidiMap&) = delete;

    std::atomic<MidiLink*> lists[kControlCount] = {};
    std::atomic<bool> enabled{true};

    // Empties every list and enables the map (for a new map: nothing can walk it yet).
    void clear();
    // Marks every link removed and frees them all (the owner calls it with the audio side stopped).
    void removeAll();

    // The first link of a control's list (null for an unknown control); audio-thread safe.
    const MidiLink* head(int controlId) const noexcept;

    // Creates or replaces the link of (control, channel, parameter) with the table; the link is
    // inactive while its table changes. False when a new link cannot be allocated.
    bool add(int controlId, int channel, int parameter, const float (&table)[128]);
    // Marks the newest unmarked link of the control with that channel and parameter.
    void remove(int controlId, int channel, int parameter) noexcept;
    void removeByParameter(int parameter) noexcept;
    void markAllRemoved() noexcept;
    // Frees the marked links when the gate allows; otherwise they wait for compactIfPending.
    void compact();
    // For the owner's parked pass: frees the marked links when a compaction was deferred.
    void compactIfPending();
    bool compactionPending() const noexcept { return pendingCompaction_.load(std::memory_order_acquire); }

    // Without a gate the map has no concurrent reader and frees at once.
    void setFreeGate(FreeGate gate, const void* context) noexcept
    {
        gate_ = gate;
        gateContext_ = context;
    }

private:
    void freeMarked() noexcept;

    FreeGate gate_ = nullptr;
    const void* gateContext_ = nullptr;
    std::atomic<bool> pendingCompaction_{false};
};

// Pushes the map as a userdata of the metatable "__QEL_LUA_MIDI_MAP_TYPE__" (nil for a null map);
// the map stays owned by its native owner. Answers 1.
int pushMidiMap(lua_State* L, MidiMap* map);

} // namespace qel
