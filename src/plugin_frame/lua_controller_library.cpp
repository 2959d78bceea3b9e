// The Lua library "controller" and the GUI script's listener.
#include "plugin_frame/lua_controller_library.h"

#include "product_common/lua_calls.h"
#include "gui/plugin_gui_services.h"

#include <cmath>
#include <limits>

namespace qel {

namespace {

// Reads the registry field named by key and hands back its light userdata pointer. A missing entry
// or one of any other type gives null. The pop leaves the caller's stack as it was.
template <typename T>
T* registryObject(lua_State* L, const char* key)
{
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    void* object = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return static_cast<T*>(object);
}

// Finds the controller that initParameters stored in the registry. It is null before that call, or
// when a null controller was published.
QelParameterControllerInterface* controllerOf(lua_State* L)
{
    return registryObject<QelParameterControllerInterface>(L, kParameterControllerKey);
}

QelGUICommunicationInterface* endpointOf(lua_State* L)
{
    return registryObject<QelGUICommunicationInterface>(L, kGuiEndpointKey);
}

// The 1-based index of argument n as a 0-based one; 0 counts as 1. Whatever a script passes, the
// result is an int: the controllers ignore indices outside their parameters.
int parameterIndex(lua_State* L, int n)
{
    // Reads argument n with lua_tonumber, so a non-number reads as 0 and gives 0. NaN and values
    // beyond int give -1. Example: 3.7 truncates to 3 and gives 2; -2 gives -3.
    const double index = std::trunc(lua_tonumber(L, n));
    if (index == 0.0)
        return 0;
    if (!(index > std::numeric_limits<int>::min()) || index > std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(index) - 1;
}

// Acts only when there are exactly two arguments; any other count is ignored without an error. The
// value is narrowed to float.
int setParameter(lua_State* L)
{
    QelParameterControllerInterface* controller = controllerOf(L);
    if (controller && lua_gettop(L) == 2)
        controller->setParameter(parameterIndex(L, 1), static_cast<float>(lua_tonumber(L, 2)));
    return 0;
}

int getParameter(lua_State* L)
{
    QelParameterControllerInterface* controller = controllerOf(L);
    // With no controller or with the wrong argument count, still pushes one number, 0, so the
    // script always receives a result.
    const bool asked = controller && lua_gettop(L) == 1;
    lua_pushnumber(L, asked ? controller->getParameter(parameterIndex(L, 1)) : 0.0);
    return 1;
}

// Like endParameterChange, needs exactly one argument; otherwise the call does nothing.
int beginParameterChange(lua_State* L)
{
    QelParameterControllerInterface* controller = controllerOf(L);
    if (controller && lua_gettop(L) == 1)
        controller->beginParameterChange(parameterIndex(L, 1));
    return 0;
}

int endParameterChange(lua_State* L)
{
    QelParameterControllerInterface* controller = controllerOf(L);
    if (controller && lua_gettop(L) == 1)
        controller->endParameterChange(parameterIndex(L, 1));
    return 0;
}

// Ignores any arguments the script passes.
int syncParameters(lua_State* L)
{
    if (QelParameterControllerInterface* controller = controllerOf(L))
        controller->syncParameters();
    return 0;
}

int send(lua_State* L)
{
    QelGUICommunicationInterface* endpoint = endpointOf(L);
    // lua_isstring also accepts numbers, which lua_tolstring then turns into text in place. The
    // length keeps embedded zero bytes.
    if (!endpoint || lua_gettop(L) != 1 || !lua_isstring(L, 1))
        return 0;
    std::size_t length = 0;
    const char* bytes = lua_tolstring(L, 1, &length);
    // An empty string is never sent.
    if (length)
        endpoint->send(bytes, length);
    return 0;
}

int checkForIncomingMessages(lua_State* L)
{
    if (QelGUICommunicationInterface* endpoint = endpointOf(L))
        endpoint->processIncoming();
    return 0;
}

// The null pair ends the list for luaL_register.
const luaL_Reg kControllerFunctions[] = {
    {"setParameter", setParameter},
    {"getParameter", getParameter},
    {"beginParameterChange", beginParameterChange},
    {"endParameterChange", endParameterChange},
    {"syncParameters", syncParameters},
    {"send", send},
    {"checkForIncomingMessages", checkForIncomingMessages},
    {nullptr, nullptr},
};

// Calls callbacks[name] with the values pushed by pushArguments (count of them), protected.
template <typename Push>
void callGuiScript(lua_State* L, QelGUIImp* gui, const char* name, int count, Push pushArguments)
{
    if (!L)
        return;
    lockGuiLua(gui);
    // Saving the stack top and restoring it at the end keeps the stack balanced in every case: the
    // callback is missing, it returns, or it fails with its error message left on the stack.
    const int base = lua_gettop(L);
    if (pushLuaFunction(L, name, "callbacks")) {
        pushArguments();
        lua_pcall(L, count, 0, 0);
    }
    lua_settop(L, base);
    unlockGuiLua(gui);
}

} // namespace

void LuaGUIListener::parameterChanged(int index, float value)
{
    // Turns the 0-based index into the script's 1-based one, the reverse of parameterIndex.
    // Parameter 0 arrives as 1.
    callGuiScript(L_, gui_, "parameterChanged", 2, [this, index, value] {
        lua_pushnumber(L_, index + 1);
        lua_pushnumber(L_, value);
    });
}

void LuaGUIListener::receive(const char* bytes, std::size_t length)
{
    // Null or empty messages never reach the script.
    if (!bytes || !length)
        return;
    // lua_pushlstring copies the bytes, so they only need to live for this call.
    callGuiScript(L_, gui_, "dispatchGUIMessage", 1, [this, bytes, length] { lua_pushlstring(L_, bytes, length); });
}

int registerControllerLibrary(lua_State* L)
{
    // Returns 1 with the table on the stack, so it can serve as a library opener.
    luaL_register(L, "controller", kControllerFunctions);
    return 1;
}

void initParameters(lua_State* L, QelGUIImp* gui, QelParameterControllerInterface* controller,
                    QelGUICommunicationInterface* endpoint)
{
    if (!L)
        return;
    lockGuiLua(gui);
    // Both registry entries are written before the library is opened and before
    // callbacks.initParameters runs, so controller calls made from that callback already find
    // them. The settop drops the library table before the call.
    const int base = lua_gettop(L);
    lua_pushlightuserdata(L, controller);
    lua_setfield(L, LUA_REGISTRYINDEX, kParameterControllerKey);
    lua_pushlightuserdata(L, endpoint);
    lua_setfield(L, LUA_REGISTRYINDEX, kGuiEndpointKey);
    registerControllerLibrary(L);
    lua_settop(L, base);
    callLuaFunction(L, "initParameters", "callbacks", 0);
    unlockGuiLua(gui);
}

} // namespace qel
