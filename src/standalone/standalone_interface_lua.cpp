// The "standaloneInterface" Lua table: thin wrappers over the settings object.
#include "standalone/standalone_interface_lua.h"

#include "gui/lua_component.h"
#include "standalone/main_content_component.h"

#include <cstdio>
#include <exception>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

// Every function here runs as a closure made by registerStandaloneInterface, whose first upvalue
// is a light userdata pointing at the main component. The pointer is read back without a check, so
// these functions work only as closures made there.
MainContentComponent& mainOf(lua_State* L)
{
    return *static_cast<MainContentComponent*>(lua_touserdata(L, lua_upvalueindex(1)));
}

AudioMidiSetup& setupOf(lua_State* L)
{
    return mainOf(L).audioMidiSetup();
}

// The text is copied with its explicit length, so embedded zero bytes survive. A number argument
// is accepted and converted to text by luaL_checklstring; any other type raises Lua's argument
// error before any settings call.
std::string checkText(lua_State* L, int index)
{
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

int checkPair(lua_State* L, int index)
{
    // A non-integer argument raises Lua's argument error. In range, -1 passes through unchanged,
    // and so do pairs 0 up to 0x3FFFFFFF; 5 stays 5, and 2^40 becomes -1.
    const lua_Integer pair = luaL_checkinteger(L, index);
    // A pair beyond int's range is no pair of any device.
    return pair < -1 || pair > 0x3FFFFFFF ? -1 : static_cast<int>(pair);
}

// Builds a Lua sequence with keys 1..n in vector order, with the array part sized in advance. An
// empty vector gives an empty table, not nil.
void pushList(lua_State* L, const std::vector<std::string>& texts)
{
    lua_createtable(L, static_cast<int>(texts.size()), 0);
    int index = 1;
    for (const std::string& text : texts) {
        lua_pushlstring(L, text.data(), text.size());
        lua_rawseti(L, -2, index++);
    }
}

void pushText(lua_State* L, const std::string& text)
{
    lua_pushlstring(L, text.data(), text.size());
}

// The cast truncates toward zero, so 44100.7 becomes "44100" and a rate list of 48000.0 shows as
// "48000".
std::string integerText(double value)
{
    // Rates are cut to integers; a rate beyond the range of a long long cannot come from a device.
    return std::to_string(static_cast<long long>(value));
}

// Runs the operation; a C++ failure inside becomes a Lua error with its text (raised outside the
// handler, so that no C++ exception object is alive when Lua unwinds).
template <class Operation>
int guarded(lua_State* L, Operation&& operation)
{
    // The message is copied into a string declared outside the try, so it outlives the caught
    // exception. Only std::exception is caught; other thrown types pass through unchanged.
    std::string failure;
    try {
        return operation();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The "%s" format keeps any percent signs in the message from being read as format directives.
    // luaL_error does not return, so this return only satisfies the signature.
    return luaL_error(L, "%s", failure.c_str());
}

int setUpdateCallback(lua_State* L)
{
    // The component is fetched before the reference is taken, and its lua lock and the component
    // itself are handed to the main component together with the reference.
    LuaComponent* component = getMainLuaComponent(L, true);
    lua_settop(L, 1); // no argument at all counts as nil
    // After lua_settop the argument is the only value left, so luaL_ref pops exactly it and any
    // extra arguments are dropped. A nil argument yields LUA_REFNIL.
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    mainOf(L).setUpdateCallback(L, reference, component->luaLock(), component);
    return 0;
}

int getAudioDeviceTypeList(lua_State* L)
{
    return guarded(L, [L] { pushList(L, setupOf(L).getAudioDeviceTypeList()); return 1; });
}

int getCurrentAudioDeviceType(lua_State* L)
{
    return guarded(L, [L] {
        pushText(L, setupOf(L).deviceManager().getCurrentAudioDeviceType().toStdString());
        return 1;
    });
}

int setCurrentAudioDeviceType(lua_State* L)
{
    // The argument is checked outside guarded, so a wrong type raises Lua's own argument error.
    // The lambda runs before this function returns, which keeps the captured reference to name
    // valid.
    const std::string name = checkText(L, 1);
    return guarded(L, [L, &name] { setupOf(L).setCurrentAudioDeviceType(name); return 0; });
}

int getAudioDeviceOutputsList(lua_State* L)
{
    return guarded(L, [L] { pushList(L, setupOf(L).getAudioDeviceOutputsList()); return 1; });
}

int getCurrentAudioDeviceOutputName(lua_State* L)
{
    return guarded(L, [L] { pushText(L, setupOf(L).getCurrentAudioDeviceOutputName()); return 1; });
}

int setCurrentAudioDeviceOutputName(lua_State* L)
{
    const std::string name = checkText(L, 1);
    return guarded(L, [L, &name] { setupOf(L).setCurrentAudioDeviceOutputName(name); return 0; });
}

int getAudioOutputChannels(lua_State* L)
{
    return guarded(L, [L] { pushList(L, setupOf(L).getAudioOutputChannels()); return 1; });
}

int isAudioOutputChannelEnabled(lua_State* L)
{
    // Checked before guarded, for the same reason as the texts above.
    const int pair = checkPair(L, 1);
    return guarded(L, [L, pair] {
        lua_pushboolean(L, setupOf(L).isAudioOutputChannelEnabled(pair));
        return 1;
    });
}

int setOutputChannelEnabled(lua_State* L)
{
    const int pair = checkPair(L, 1);
    // Lua truth rules apply: only nil and false disable, so 0 and an empty string both enable the
    // pair.
    const bool enabled = lua_toboolean(L, 2) != 0;
    return guarded(L, [L, pair, enabled] { setupOf(L).setOutputChannelEnabled(pair, enabled); return 0; });
}

int getAudioDeviceSamplingRateList(lua_State* L)
{
    return guarded(L, [L] {
        std::vector<std::string> texts;
        // Each rate becomes an integer text, so the list matches the text
        // setCurrentAudioDeviceSamplingRate accepts back.
        for (const double rate : setupOf(L).getAudioDeviceSamplingRateList())
            texts.push_back(integerText(rate));
        pushList(L, texts);
        return 1;
    });
}

int getCurrentAudioDeviceSamplingRate(lua_State* L)
{
    return guarded(L, [L] { pushText(L, integerText(setupOf(L).getCurrentAudioDeviceSamplingRate())); return 1; });
}

int setCurrentAudioDeviceSamplingRate(lua_State* L)
{
    const std::string text = checkText(L, 1);
    return guarded(L, [L, &text] {
        // A text of only blanks sets 44100. "48000 Hz" reads as 48000, and "abc" as 0.
        setupOf(L).setCurrentAudioDeviceSamplingRate(readRateText(text, 44100.0));
        return 0;
    });
}

int getAudioDeviceBufferSizeList(lua_State* L)
{
    return guarded(L, [L] {
        std::vector<std::string> texts;
        // Buffer sizes are listed as decimal texts, for example 512 becomes "512".
        for (const int size : setupOf(L).getAudioDeviceBufferSizeList())
            texts.push_back(std::to_string(size));
        pushList(L, texts);
        return 1;
    });
}

int getCurrentAudioDeviceBufferSize(lua_State* L)
{
    return guarded(L, [L] { pushText(L, std::to_string(setupOf(L).getCurrentAudioDeviceBufferSize())); return 1; });
}

int setCurrentAudioDeviceBufferSize(lua_State* L)
{
    const std::string text = checkText(L, 1);
    return guarded(L, [L, &text] { setupOf(L).setCurrentAudioDeviceBufferSize(readIntegerText(text, 44100)); return 0; });
}

int getMidiChannelList(lua_State* L)
{
    return guarded(L, [L] {
        std::vector<std::string> texts;
        for (const int channel : AudioMidiSetup::getMidiChannelList())
            texts.push_back(channel == 0 ? "All" : std::to_string(channel));
        pushList(L, texts);
        return 1;
    });
}

int getCurrentMidiChannel(lua_State* L)
{
    const int channel = setupOf(L).getCurrentMidiChannel();
    // Uses the same convention as getMidiChannelList, so the text returned always appears in that
    // list.
    pushText(L, channel == 0 ? std::string("All") : std::to_string(channel));
    return 1;
}

int setCurrentMidiChannel(lua_State* L)
{
    const std::string text = checkText(L, 1);
    // Only the exact text "All" maps to 0 directly. " All", a blank text or any text not starting
    // with a number also read as 0 through readIntegerText, so they select the same channel.
    setupOf(L).setCurrentMidiChannel(text == "All" ? 0 : readIntegerText(text, 0));
    return 0;
}

int getMidiInputList(lua_State* L)
{
    return guarded(L, [L] { pushList(L, setupOf(L).getMidiInputList()); return 1; });
}

int isMidiInputEnabled(lua_State* L)
{
    const std::string name = checkText(L, 1);
    return guarded(L, [L, &name] { lua_pushboolean(L, setupOf(L).isMidiInputEnabled(name)); return 1; });
}

int setMidiInputEnabled(lua_State* L)
{
    const std::string name = checkText(L, 1);
    const bool enabled = lua_toboolean(L, 2) != 0;
    // Both the name and the flag are read before guarded; the flag follows Lua truth rules as in
    // setOutputChannelEnabled.
    return guarded(L, [L, &name, enabled] { setupOf(L).setMidiInputEnabled(name, enabled); return 0; });
}

// In the order of registration.
const luaL_Reg kFunctions[] = {
    {"setUpdateCallback", setUpdateCallback},
    {"getAudioDeviceTypeList", getAudioDeviceTypeList},
    {"getCurrentAudioDeviceType", getCurrentAudioDeviceType},
    {"setCurrentAudioDeviceType", setCurrentAudioDeviceType},
    {"getAudioDeviceOutputsList", getAudioDeviceOutputsList},
    {"getCurrentAudioDeviceOutputName", getCurrentAudioDeviceOutputName},
    {"setCurrentAudioDeviceOutputName", setCurrentAudioDeviceOutputName},
    {"getAudioOutputChannels", getAudioOutputChannels},
    {"isAudioOutputChannelEnabled", isAudioOutputChannelEnabled},
    {"setOutputChannelEnabled", setOutputChannelEnabled},
    {"getAudioDeviceSamplingRateList", getAudioDeviceSamplingRateList},
    {"getCurrentAudioDeviceSamplingRate", getCurrentAudioDeviceSamplingRate},
    {"setCurrentAudioDeviceSamplingRate", setCurrentAudioDeviceSamplingRate},
    {"getAudioDeviceBufferSizeList", getAudioDeviceBufferSizeList},
    {"getCurrentAudioDeviceBufferSize", getCurrentAudioDeviceBufferSize},
    {"setCurrentAudioDeviceBufferSize", setCurrentAudioDeviceBufferSize},
    {"getMidiChannelList", getMidiChannelList},
    {"getCurrentMidiChannel", getCurrentMidiChannel},
    {"setCurrentMidiChannel", setCurrentMidiChannel},
    {"getMidiInputList", getMidiInputList},
    {"isMidiInputEnabled", isMidiInputEnabled},
    {"setMidiInputEnabled", setMidiInputEnabled},
};

template <class Number>
Number readText(const std::string& text, Number fallback)
{
    // The classic locale keeps the decimal separator a point whatever the global locale is.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::ws;
    // Reaching the end after skipping whitespace means the text held only blanks, so the fallback
    // is used. For example, "  " gives the fallback, while "12abc" reads 12.
    if (in.eof())
        return fallback;
    // Zero-initialised, so the result is defined even if the extraction below fails.
    Number value{};
    in >> value;
    // A failed read leaves 0, or the end of the type's range for a number too large for it.
    return value;
}

} // namespace

double readRateText(const std::string& text, double fallback)
{
    // Used for sampling rates; the fallback is returned only for an all-blank text.
    return readText<double>(text, fallback);
}

int readIntegerText(const std::string& text, int fallback)
{
    // Used for buffer sizes and MIDI channels; a number too large for int reads as the end of
    // int's range.
    return readText<int>(text, fallback);
}

void registerStandaloneInterface(lua_State* L, MainContentComponent& main)
{
    // Builds a fresh table in which each function is its own closure carrying &main as upvalue 1,
    // the value mainOf reads. main must therefore stay alive while the Lua state can call these
    // functions.
    lua_newtable(L);
    for (const luaL_Reg& function : kFunctions) {
        lua_pushlightuserdata(L, &main);
        lua_pushcclosure(L, function.func, 1);
        lua_setfield(L, -2, function.name);
    }
    // Setting the global replaces any earlier standaloneInterface table in this state.
    lua_setglobal(L, "standaloneInterface");
}

} // namespace qel
