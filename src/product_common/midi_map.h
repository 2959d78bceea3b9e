// MidiLink and MidiMap: controllers, channel pressure and pitch bend mapped to parameters
// through a table of 128 values per link.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <vector>

namespace qel {

struct MidiLink {
    static constexpr int kAnyChannel = 16;

    int parameterNumber = 0; // 1-based
    int channel = kAnyChannel;
    int controlId = 0;       // 0-127 control change, 128 channel pressure, 129 pitch bend
    bool enabled = true;
    bool removed = false;
    float table[128] = {};

    // Sets *value from the table for a matching event; answers whether the value changed.
    static bool apply(const MidiLink& link, float* value, int defaultChannel, uint8_t status, uint8_t data1,
                      uint8_t data2) noexcept;
};

// The control id of an event (128 channel pressure, 129 pitch bend), -1 for other events.
int midiControlId(uint8_t status, uint8_t data1) noexcept;

struct MidiMap {
    static constexpr int kControlCount = 130;

    std::vector<MidiLink> links[kControlCount];
    bool enabled = true;

    void clear();
    void removeAll();
};

// Pushes the map as a userdata of the metatable "__QEL_LUA_MIDI_MAP_TYPE__" (nil for a null map);
// the map stays owned by its native owner. Answers 1.
int pushMidiMap(lua_State* L, MidiMap* map);

} // namespace qel
