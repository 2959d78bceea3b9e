// Matching of MIDI events to links, editing of the link lists, and the Lua methods of a map.
#include "product_common/midi_map.h"

#include <cstdio>
#include <cstddef>
#include <new>

namespace qel {

namespace {

const char* const kMapType = "__QEL_LUA_MIDI_MAP_TYPE__";

bool validControl(int controlId) noexcept
{
    // Valid ids are 0 to 129: 128 controllers, then channel pressure and pitch bend.
    return controlId >= 0 && controlId < MidiMap::kControlCount;
}

} // namespace

int midiControlId(uint8_t status, uint8_t data1) noexcept
{
    // The high nibble is the message type. The low nibble, the channel, plays no part here.
    switch (status & 0xF0) {
    case 0xB0: return data1 & 0x7F;
    case 0xD0: return MidiMap::kChannelPressure;
    case 0xE0: return MidiMap::kPitchBend;
    default: return -1;
    }
}

bool MidiLink::apply(const MidiLink& link, float* value, int defaultChannel, uint8_t status, uint8_t data1,
                     uint8_t data2) noexcept
{
    // Removed or inactive links are skipped, so a link whose table add is rewriting never applies.
    if (link.removed.load(std::memory_order_acquire) || !link.active.load(std::memory_order_acquire))
        return false;
    const int eventChannel = status & 0x0F;
    // A link with a fixed channel matches only that channel. A link on the default channel (16)
    // matches an event whose channel equals defaultChannel, or any channel when defaultChannel is
    // itself 16. For example, defaultChannel 2 lets an event on channel 2 through and rejects one
    // on channel 3.
    const bool channelMatches =
        link.channel == eventChannel ||
        (link.channel == kDefaultChannel && (defaultChannel == eventChannel || defaultChannel == kDefaultChannel));
    if (!channelMatches)
        return false;
    // Host events may carry data bytes with the top bit set: they never index past the table.
    int position;
    switch (status & 0xF0) {
    case 0xB0:
        if (link.controlId != (data1 & 0x7F))
            return false;
        // For a controller, the value byte selects the table entry.
        position = data2 & 0x7F;
        break;
    case 0xD0:
        if (link.controlId != MidiMap::kChannelPressure)
            return false;
        // Channel pressure carries its amount in the first data byte.
        position = data1 & 0x7F;
        break;
    case 0xE0:
        if (link.controlId != MidiMap::kPitchBend)
            return false;
        // Pitch bend uses only its high data byte, so its 14-bit value is read at 128 steps.
        position = data2 & 0x7F;
        break;
    default: return false;
    }
    const float before = *value;
    *value = link.table[position].load(std::memory_order_relaxed);
    return *value != before;
}

MidiMap::~MidiMap()
{
    removeAll();
}

void MidiMap::clear()
{
    for (auto& list : lists)
        list.store(nullptr, std::memory_order_release);
    // A cleared map starts enabled.
    enabled.store(true, std::memory_order_release);
}

void MidiMap::removeAll()
{
    // Unlike compact, this frees without asking the gate.
    markAllRemoved();
    freeMarked();
}

const MidiLink* MidiMap::head(int controlId) const noexcept
{
    return validControl(controlId) ? lists[controlId].load(std::memory_order_acquire) : nullptr;
}

bool MidiMap::add(int controlId, int channel, int parameter, const float (&table)[128])
{
    if (!validControl(controlId))
        return false;
    std::atomic<MidiLink*>& list = lists[controlId];
    // Each list holds one control, so within it a link is identified by channel and parameter.
    MidiLink* link = list.load(std::memory_order_acquire);
    // The search does not skip removed links. A marked link is taken up again and unmarked, rather
    // than a second link being added.
    while (link && !(link->parameter == parameter && link->channel == channel))
        link = link->next.load(std::memory_order_acquire);
    if (link) {
        // Never written in place while the audio thread may apply it.
        link->active.store(false, std::memory_order_release);
        // Unmarked while still inactive, so the audio thread cannot use it until its new table is
        // in place.
        link->removed.store(false, std::memory_order_release);
    } else {
        // An allocation failure answers false rather than throwing.
        link = new (std::nothrow) MidiLink;
        if (!link)
            return false;
        link->controlId = controlId;
        link->channel = channel;
        link->parameter = parameter;
        // The new link's fields and next are written before the release store below makes it
        // visible at the head, so a reader that sees the link also sees them. The newest link
        // always comes first.
        link->next.store(list.load(std::memory_order_relaxed), std::memory_order_relaxed);
        list.store(link, std::memory_order_release);
    }
    for (int k = 0; k < 128; ++k)
        link->table[k].store(table[k], std::memory_order_relaxed);
    // The release store publishes the table written above to any thread that loads active with
    // acquire.
    link->active.store(true, std::memory_order_release);
    return true;
}

void MidiMap::remove(int controlId, int channel, int parameter) noexcept
{
    // Walks from the head, newest first, and marks only the first unmarked match. An unknown
    // control starts from null and marks nothing.
    for (MidiLink* link = validControl(controlId) ? lists[controlId].load(std::memory_order_acquire) : nullptr; link;
         link = link->next.load(std::memory_order_acquire)) {
        if (link->channel == channel && link->parameter == parameter &&
            !link->removed.load(std::memory_order_relaxed)) {
            link->removed.store(true, std::memory_order_release);
            return;
        }
    }
}

void MidiMap::removeByParameter(int parameter) noexcept
{
    // Marks every link of that parameter on every control and channel. The memory waits for
    // compact.
    for (auto& list : lists)
        for (MidiLink* link = list.load(std::memory_order_acquire); link;
             link = link->next.load(std::memory_order_acquire))
            if (link->parameter == parameter)
                link->removed.store(true, std::memory_order_release);
}

void MidiMap::markAllRemoved() noexcept
{
    // Only marks. The links stay in their lists until freeMarked runs.
    for (auto& list : lists)
        for (MidiLink* link = list.load(std::memory_order_acquire); link;
             link = link->next.load(std::memory_order_acquire))
            link->removed.store(true, std::memory_order_release);
}

void MidiMap::compact()
{
    // With no gate, or a gate that allows it, this frees now. A refusing gate leaves the marks in
    // place and sets the pending flag for compactIfPending.
    if (gate_ && !gate_(gateContext_)) {
        pendingCompaction_.store(true, std::memory_order_release);
        return;
    }
    freeMarked();
}

void MidiMap::compactIfPending()
{
    if (pendingCompaction_.load(std::memory_order_acquire))
        compact();
}

void MidiMap::freeMarked() noexcept
{
    // Cleared first: this pass frees every link marked so far.
    pendingCompaction_.store(false, std::memory_order_release);
    for (auto& list : lists) {
        // from points at the pointer that leads to link: first the list head, then the previous
        // kept link's next. Unlinking the head and unlinking a middle link are therefore the same
        // store. For example, with A -> B(removed) -> C and from at A.next, storing C there
        // unlinks B, B is deleted, and the walk continues at C.
        std::atomic<MidiLink*>* from = &list;
        MidiLink* link = from->load(std::memory_order_acquire);
        while (link) {
            // Read before the delete, since the link's memory is gone afterwards.
            MidiLink* next = link->next.load(std::memory_order_acquire);
            if (link->removed.load(std::memory_order_acquire)) {
                from->store(next, std::memory_order_release);
                delete link;
            } else {
                from = &link->next;
            }
            link = next;
        }
    }
}

// ---- Lua methods

namespace {

MidiMap& checkMap(lua_State* L)
{
    // The userdata holds a pointer to the map, not the map itself. A userdata of another type
    // raises an argument error for argument 1.
    return **static_cast<MidiMap**>(luaL_checkudata(L, 1, kMapType));
}

int checkControlNamed(lua_State* L, int index)
{
    static const char* const names[] = {"Channel Pressure", "Pitch Bend", nullptr};
    // luaL_checkoption answers 0 or 1 for the two names, so this gives 128 or 129. Any other
    // string, or a missing argument (there is no default), raises an argument error.
    return MidiMap::kChannelPressure + luaL_checkoption(L, index, nullptr, names);
}

int checkControl(lua_State* L, int index)
{
    if (lua_type(L, index) == LUA_TNUMBER) {
        const lua_Number n = lua_tonumber(L, index);
        // Truncated toward zero: -0.5 counts as 0, 127.9 as 127; NaN fails both tests.
        if (!(n > -1.0 && n < 128.0))
            luaL_argerror(L, index, "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.");
        return static_cast<int>(n);
    }
    return checkControlNamed(L, index);
}

int checkChannel(lua_State* L, int index)
{
    // A missing argument is reported through luaL_checknumber's error. An explicit nil means the
    // default channel.
    if (lua_isnone(L, index))
        luaL_checknumber(L, index);
    if (lua_isnil(L, index))
        return MidiLink::kDefaultChannel;
    // A non-number becomes 0, which the range test then rejects.
    const lua_Number n = lua_type(L, index) == LUA_TNUMBER ? lua_tonumber(L, index) : 0.0;
    // Only whole numbers from 1 to 16 pass: 2.5 fails the second test and NaN fails the first.
    if (!(n >= 1.0 && n <= 16.0) || n != static_cast<lua_Number>(static_cast<int>(n)))
        luaL_argerror(L, index, "Expected a MIDI channel between 1 and 16, or nil for the default channel");
    // Scripts count channels from 1 and the map from 0, so channel 3 is stored as 2.
    return static_cast<int>(n) - 1;
}

int checkParameter(lua_State* L, int index)
{
    const lua_Number n = luaL_checknumber(L, index);
    // The map does not judge the number, but it must fit the link's field.
    if (!(n > -2147483649.0 && n < 2147483648.0))
        return n > 0 ? 2147483647 : -2147483647 - 1;
    return static_cast<int>(n);
}

int luaAdd(lua_State* L)
{
    MidiMap& map = checkMap(L);
    const int control = checkControl(L, 2);
    const int channel = checkChannel(L, 3);
    const int parameter = checkParameter(L, 4);
    // Anything other than a table counts as an empty list, so it fails the size test.
    const std::size_t n = lua_istable(L, 5) ? lua_objlen(L, 5) : 0;
    if (n < 1 || n > 128)
        luaL_argerror(L, 5, "Expected list of 1 to 128 values");
    // The whole list is read before the link changes, so a bad entry leaves any link as it was.
    float entries[128];
    for (std::size_t i = 0; i < n; ++i) {
        lua_rawgeti(L, 5, static_cast<int>(i + 1));
        // lua_isnumber also accepts strings convertible to numbers, such as "0.5". luaL_error does
        // not return.
        if (!lua_isnumber(L, -1))
            luaL_error(L, "Expected number at index %d of value list", static_cast<int>(i + 1));
        entries[i] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    // Each entry held over its share of the 128 data values.
    float table[128];
    // Entry k*n/128 spreads n entries over 128 positions. With n = 3, positions 0-42 take entry 0,
    // 43-85 take entry 1 and 86-127 take entry 2. With n = 128 each position takes its own entry.
    // The index always stays below n, so unfilled entries are never read.
    for (std::size_t k = 0; k < 128; ++k)
        table[k] = entries[k * n / 128];
    if (!map.add(control, channel, parameter, table))
        luaL_error(L, "Internal error while creating new MIDI link");
    return 0;
}

int luaRemoveAll(lua_State* L)
{
    // Only marks the links. Their memory comes back with a later Compact.
    checkMap(L).markAllRemoved();
    return 0;
}

int luaRemove(lua_State* L)
{
    MidiMap& map = checkMap(L);
    const int control = checkControl(L, 2);
    const int channel = checkChannel(L, 3);
    map.remove(control, channel, checkParameter(L, 4));
    return 0;
}

int luaRemoveByParameter(lua_State* L)
{
    MidiMap& map = checkMap(L);
    map.removeByParameter(checkParameter(L, 2));
    return 0;
}

int luaCompact(lua_State* L)
{
    checkMap(L).compact();
    return 0;
}

int luaControlIdFromString(lua_State* L)
{
    checkMap(L);
    // Checks the map argument first, then turns the name into 128 or 129.
    lua_pushinteger(L, checkControlNamed(L, 2));
    return 1;
}

int luaCheckControlId(lua_State* L)
{
    checkMap(L);
    const int control = checkControl(L, 2);
    // Normalises a control: the two named ids come back as their names and controller numbers as
    // integers, so 127.9 comes back as 127.
    if (control == MidiMap::kChannelPressure)
        lua_pushliteral(L, "Channel Pressure");
    else if (control == MidiMap::kPitchBend)
        lua_pushliteral(L, "Pitch Bend");
    else
        lua_pushinteger(L, control);
    return 1;
}

int luaSetEnabled(lua_State* L)
{
    // Any truthy argument enables the map. Nil, false or a missing argument disables it.
    checkMap(L).enabled.store(lua_toboolean(L, 2) != 0, std::memory_order_release);
    return 0;
}

int luaIsEnabled(lua_State* L)
{
    lua_pushboolean(L, checkMap(L).enabled.load(std::memory_order_acquire));
    return 1;
}

// The null pair ends the list for the loop in pushMidiMap.
const luaL_Reg kMethods[] = {
    {"Add", luaAdd},
    {"RemoveAll", luaRemoveAll},
    {"Remove", luaRemove},
    {"RemoveByParameter", luaRemoveByParameter},
    {"Compact", luaCompact},
    {"ControlIdFromString", luaControlIdFromString},
    {"CheckControlId", luaCheckControlId},
    {"SetEnabled", luaSetEnabled},
    {"IsEnabled", luaIsEnabled},
    {nullptr, nullptr},
};

} // namespace

int pushMidiMap(lua_State* L, MidiMap* map)
{
    if (!map) {
        lua_pushnil(L);
        return 1;
    }
    *static_cast<MidiMap**>(lua_newuserdata(L, sizeof(MidiMap*))) = map;
    // luaL_newmetatable answers false when a metatable of this name is already in the registry.
    // The methods are therefore installed once per Lua state and reused by later pushes.
    if (luaL_newmetatable(L, kMapType)) {
        // __index points at the metatable itself, so map:Add(...) finds its methods there.
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
        for (const luaL_Reg* method = kMethods; method->name; ++method) {
            lua_pushcfunction(L, method->func);
            lua_setfield(L, -2, method->name);
        }
    }
    // The metatable carries no __gc, so collecting the userdata leaves the map itself alone.
    lua_setmetatable(L, -2);
    return 1;
}

} // namespace qel
