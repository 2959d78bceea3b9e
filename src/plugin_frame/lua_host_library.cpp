// The Lua library "host".
#include "plugin_frame/lua_host_library.h"

#include "platform/vst2/host_codes.h"
#include "plugin_frame/generic_vst_plugin_editor.h"
#include "plugin_frame/generic_vst_plugin_legacy.h"
#include "gui/plugin_gui_services.h"
#include "platform/threads.h"
#include "product_common/lua_guard.h"
#include "product_common/lua_synth_interface.h"
#include "product_common/qel_dsp_interface.h"
#include "product_common/qel_synth_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace qel {

namespace {

// Vendor-specific opcodes the note functions send to the host through hostVendorSpecific.
constexpr int32_t kNksNotePressed = 0x4B490013;
constexpr int32_t kNksNoteColour = 0x4B490014;
constexpr int32_t kNksNoteName = 0x4B490015;
constexpr int32_t kNksNoteKind = 0x4B49001B;
constexpr std::size_t kNksNoteNameLength = 128;

// The value sent for a colour is its position in this list, so "Yellow" is sent as 4. Scripts must
// spell each name exactly as written here. The null ends the search in optionIndex.
const char* const kNoteColours[] = {"Red",       "Orange", "Light Orange", "Warm Yellow", "Yellow", "Lime",
                                    "Green",     "Mint",   "Turquois",     "Cyan",        "Blue",   "Plum",
                                    "Violet",    "Purple", "Magenta",      "Fuchsia",     "Default", "Inactive",
                                    nullptr};
// "Default" is sent as 0, "Control" as 1.
const char* const kKeyKinds[] = {"Default", "Control", nullptr};

GenericVSTPluginLegacy* hostInstance(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kHostInstanceKey);
    void* plugin = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return static_cast<GenericVSTPluginLegacy*>(plugin);
}

// The index of text in a null-terminated list, -1 when it is absent or no text.
int optionIndex(lua_State* L, int index, const char* const* options)
{
    // lua_tostring converts a number in place; nil, a table or a boolean give null. The comparison
    // is exact and case-sensitive.
    const char* text = lua_tostring(L, index);
    if (!text)
        return -1;
    for (int i = 0; options[i]; ++i)
        if (std::strcmp(options[i], text) == 0)
            return i;
    return -1;
}

// An editor extent: the rectangle's fields are 16 bits wide.
int16_t rectExtent(int value)
{
    // Negative sizes become 0 and sizes above 32767 become 32767; for example, 40000 gives 32767.
    return static_cast<int16_t>(std::clamp(value, 0, static_cast<int>(std::numeric_limits<int16_t>::max())));
}

void sendNoteBytes(GenericVSTPluginLegacy* plugin, int32_t opcode, int note, int value)
{
    // The note and the value keep only their low byte. The payload's size goes in the index
    // argument.
    unsigned char payload[2] = {static_cast<unsigned char>(note), static_cast<unsigned char>(value)};
    plugin->hostVendorSpecific(opcode, sizeof(payload), payload, 0.0f);
}

int updateDisplay(lua_State* L)
{
    // Serves both updateProgramName and updateParameters.
    if (GenericVSTPluginLegacy* plugin = hostInstance(L))
        plugin->updateDisplay();
    return 0;
}

int setNKSNoteInfo(lua_State* L)
{
    GenericVSTPluginLegacy* plugin = hostInstance(L);
    // With NKS off, returns before any argument is checked, so even a malformed table raises no
    // error.
    if (!plugin || !plugin->nksEnabled())
        return 0;
    if (!lua_istable(L, 1))
        return luaL_argerror(L, 1, "expected table as first argument of setNKSNoteInfo");
    // lua_objlen gives the table's border, which must be exactly 128.
    if (lua_objlen(L, 1) != 128)
        return luaL_argerror(L, 1, "note color list must have 128 entries in setNKSNoteInfo");
    // Each note sends its colour, then its kind, then its name. When a later entry is invalid, the
    // error is raised after the earlier notes have already reached the host.
    for (int note = 0; note < 128; ++note) {
        // Restored at the end of each pass, so the three values read per note do not pile up on
        // the stack.
        const int top = lua_gettop(L);
        lua_rawgeti(L, 1, note + 1);
        const int entry = lua_gettop(L);
        if (!lua_istable(L, entry))
            return luaL_argerror(L, 1, "invalid option");
        lua_rawgeti(L, entry, 1);
        const int colour = optionIndex(L, -1, kNoteColours);
        if (colour < 0)
            return luaL_argerror(L, 1, "invalid option");
        sendNoteBytes(plugin, kNksNoteColour, note, colour);
        lua_rawgeti(L, entry, 2);
        const int kind = optionIndex(L, -1, kKeyKinds);
        if (kind < 0)
            return luaL_argerror(L, 1, "invalid option");
        sendNoteBytes(plugin, kNksNoteKind, note, kind);
        lua_rawgeti(L, entry, 3);
        std::size_t length = 0;
        // A nil name becomes empty. A table or boolean makes lua_tolstring return null, and the
        // name bytes then stay zero.
        const char* name = lua_isnil(L, -1) ? "" : lua_tolstring(L, -1, &length);
        // Holds the note byte, up to 128 name bytes, and a last byte that always stays zero. A
        // 200-byte name sends its first 128 bytes. strlen stops at an embedded zero.
        unsigned char payload[1 + kNksNoteNameLength + 1] = {};
        payload[0] = static_cast<unsigned char>(note);
        if (name)
            std::memcpy(payload + 1, name, std::min(std::strlen(name), kNksNoteNameLength));
        plugin->hostVendorSpecific(kNksNoteName, sizeof(payload), payload, 0.0f);
        lua_settop(L, top);
    }
    return 0;
}

int setNKSNotePressed(lua_State* L)
{
    GenericVSTPluginLegacy* plugin = hostInstance(L);
    if (!plugin || !plugin->nksEnabled())
        return 0;
    const lua_Integer note = luaL_checkinteger(L, 1);
    // Only the low byte of the note is sent: 300 becomes 44. Any truthy second argument means
    // pressed.
    sendNoteBytes(plugin, kNksNotePressed, static_cast<int>(note & 0xFF), lua_toboolean(L, 2) ? 1 : 0);
    return 0;
}

int supportsNKS(lua_State* L)
{
    GenericVSTPluginLegacy* plugin = hostInstance(L);
    // Always pushes a boolean, false when there is no instance.
    lua_pushboolean(L, plugin && plugin->nksEnabled());
    return 1;
}

int requestNKSMainThreadCallback(lua_State* L)
{
    GenericVSTPluginLegacy* plugin = hostInstance(L);
    // Only counts the request; the NKS timer tick later runs the script once for all requests
    // counted in the meantime.
    if (plugin && plugin->nksEnabled())
        plugin->nksRequestCounter().fetch_add(1);
    return 0;
}

int resizeWindow(lua_State* L)
{
    // Both sizes are checked before the instance is looked up, so bad arguments raise an error
    // even without an instance.
    const lua_Integer width = luaL_checkinteger(L, 1);
    const lua_Integer height = luaL_checkinteger(L, 2);
    GenericVSTPluginLegacy* plugin = hostInstance(L);
    if (!plugin) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // The script passes sizes already multiplied by its own scale: only the screen's applies.
    const int w = dpiScaledSize(static_cast<int>(width), 1.0f);
    const int h = dpiScaledSize(static_cast<int>(height), 1.0f);
    // A host whose vendor or product string contains this fixed name counts as resized, whatever
    // sizeWindow answers.
    const bool forced = plugin->hostVendor().find("Brindle") != std::string::npos
                     || plugin->hostProduct().find("Brindle") != std::string::npos;
    auto* editor = dynamic_cast<GenericVSTPluginEditor*>(plugin->getEditor());
    vst::ERect previous{};
    if (editor)
        previous = editor->rectangle();
    else
        std::fputs("ResizeWindow called with no editor -> should not happen.\n", stderr);
    // The format is "VST3" once canDo has been asked about running in a VST3 wrapper; such a host
    // also counts as resized.
    const bool wrapper = plugin->pluginFormat() == "VST3";
    // Only logs the refusal; the resize is still attempted.
    if (plugin->callHost(vst::audioMasterCanDo, 0, 0, const_cast<char*>(vst::hostCanDo::kSizeWindow)) == 0)
        std::fputs("Host does not support sizeWindow, trying anyway.\n", stderr);
    // The editor's rectangle holds the requested size before sizeWindow is called, while the host
    // handles the request.
    if (editor) {
        editor->rectangle().right = rectExtent(w);
        editor->rectangle().bottom = rectExtent(h);
    }
    const bool sized = plugin->sizeWindow(w, h);
    const bool resized = forced || wrapper || sized;
    if (editor) {
        // A refused size leaves what the host still shows, so that getRect keeps answering it.
        if (resized)
            resetGuiWindowPosition(editor->gui());
        else
            editor->rectangle() = previous;
    }
    lua_pushboolean(L, resized);
    return 1;
}

// A table argument of a request, held in the registry for the request only (also when the request
// raises a Lua error).
class RequestTable {
public:
    RequestTable(lua_State* L, int index) : L_(L)
    {
        lua_pushvalue(L, index);
        table_ = {L, luaL_ref(L, LUA_REGISTRYINDEX)};
    }
    ~RequestTable() { luaL_unref(L_, LUA_REGISTRYINDEX, table_.reference); }
    RequestTable(const RequestTable&) = delete;
    RequestTable& operator=(const RequestTable&) = delete;

    LuaTableReference* reference() noexcept { return &table_; }

private:
    lua_State* L_;
    LuaTableReference table_{};
};

// host.specialRequest(code, data, number) of the GUI state: a display's buffer handed to a module
// of the product synth (request 1003). Any other request, or data that is no table, answers 0 and
// reaches nothing. The controller's lock keeps the graph from being rebuilt meanwhile (a rate
// change, a reset, a restore); the module's own hand-over keeps the audio thread apart.
int guiSpecialRequest(lua_State* L)
{
    // luaL_checkinteger raises a Lua error when the code is not a number.
    const auto code = static_cast<int32_t>(luaL_checkinteger(L, 1));
    GenericVSTPluginLegacy* plugin = hostInstance(L);
    QelSynthController* controller = plugin ? plugin->synthController() : nullptr;
    QelDSPInterface* synth = plugin ? plugin->productSynth() : nullptr;
    if (code != LuaSynthInterface::kRequestSharedBuffer || !controller || !synth || !lua_istable(L, 2)) {
        lua_pushinteger(L, 0);
        return 1;
    }
    uint64_t length = 0;
    uint64_t* const lengthPointer = specialRequestLength(L, 3, length);
    // The registry reference is taken only after every check has passed, so it exists only for a
    // request that reaches the synth.
    RequestTable table(L, 2);
    int32_t answer = 0;
    {
        Lock* lock = controller->luaLock();
        enterLock(lock);
        LockGuard hold(lock);
        answer = synth->doSpecialRequest(code, table.reference(), lengthPointer);
    }
    lua_pushinteger(L, answer);
    return 1;
}

// specialRequest is not in this list; only registerGuiHostLibrary adds it.
const luaL_Reg kHostFunctions[] = {
    {"updateProgramName", updateDisplay},
    {"updateParameters", updateDisplay},
    {"setNKSNoteInfo", setNKSNoteInfo},
    {"setNKSNotePressed", setNKSNotePressed},
    {"supportsNKS", supportsNKS},
    {"requestNKSMainThreadCallback", requestNKSMainThreadCallback},
    {"resizeWindow", resizeWindow},
    {nullptr, nullptr},
};

} // namespace

int registerHostLibrary(lua_State* L)
{
    luaL_register(L, "host", kHostFunctions);
    return 1;
}

int registerGuiHostLibrary(lua_State* L)
{
    registerHostLibrary(L);
    // Stores the guarded request in the "host" table, which registerHostLibrary leaves at stack
    // index -1, hence -2 after the push.
    lua_pushcfunction(L, luaGuarded<guiSpecialRequest>);
    lua_setfield(L, -2, "specialRequest");
    return 1;
}

} // namespace qel
