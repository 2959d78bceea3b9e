// Matching of MIDI events to links and the map's housekeeping.
#include "product_common/midi_map.h"

namespace qel {

int midiControlId(uint8_t status, uint8_t data1) noexcept
{
    switch (status & 0xF0) {
    case 0xB0: return data1 & 0x7F;
    case 0xD0: return 128;
    case 0xE0: return 129;
    default: return -1;
    }
}

bool MidiLink::apply(const MidiLink& link, float* value, int defaultChannel, uint8_t status, uint8_t data1,
                     uint8_t data2) noexcept
{
    if (!link.enabled || link.removed)
        return false;
    const int eventChannel = status & 0x0F;
    const bool channelMatches = link.channel == kAnyChannel
                                    ? (defaultChannel == kAnyChannel || defaultChannel == eventChannel)
                                    : link.channel == eventChannel;
    const int control = midiControlId(status, data1);
    if (!channelMatches || control < 0 || control != link.controlId)
        return false;
    const int position = ((status & 0xF0) == 0xD0 ? data1 : data2) & 0x7F;
    const float next = link.table[position];
    if (next == *value)
        return false;
    *value = next;
    return true;
}

void MidiMap::clear()
{
    for (auto& list : links)
        list.clear();
    enabled = true;
}

void MidiMap::removeAll()
{
    for (auto& list : links)
        std::vector<MidiLink>().swap(list);
}

int pushMidiMap(lua_State* L, MidiMap* map)
{
    if (!map) {
        lua_pushnil(L);
        return 1;
    }
    *static_cast<MidiMap**>(lua_newuserdata(L, sizeof(MidiMap*))) = map;
    if (luaL_newmetatable(L, "__QEL_LUA_MIDI_MAP_TYPE__")) {
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
    }
    lua_setmetatable(L, -2);
    return 1;
}

} // namespace qel
