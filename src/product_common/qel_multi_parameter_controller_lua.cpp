// Lua binding of the multi-parameter controller, its parameter descriptions and its Lua listener.
#include "product_common/qel_multi_parameter_controller_lua.h"

#include "platform/threads.h"
#include "product_common/lua_binding.h"
#include "product_common/lua_calls.h"
#include "product_common/qel_multi_parameter_controller.h"
#include "product_common/value_formatters_lua.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel {

namespace {

// Set to true in a state once its classes are bound, so later registrations skip the binding.
const char* const kInitializedGlobal = "__qel_multi_parameter_controller_initialized";

// A 1-based index from Lua, truncated toward zero; -1 for anything at or below 0.
int zeroBasedIndex(double index)
{
    // 2.9 gives 2, that is index 1. Values of 0 or below give -1, which every controller method
    // rejects as out of range.
    const int oneBased = lua::detail::integerOf<int>(index);
    return oneBased >= 1 ? oneBased - 1 : -1;
}

[[noreturn]] void fieldError(lua_State* L, const char* field, const char* expected, int index)
{
    luaL_error(L, "bad field '%s' in parameter description (%s expected, got %s)", field, expected,
               luaL_typename(L, index));
    std::abort(); // not reached: the error unwinds
}

// Reads an optional number field of the table at index; nullopt when nil.
std::optional<double> numberField(lua_State* L, int table, const char* field)
{
    lua_getfield(L, table, field);
    std::optional<double> result;
    if (!lua_isnil(L, -1)) {
        // Only real numbers pass; a numeric string such as "5" raises the error.
        if (lua_type(L, -1) != LUA_TNUMBER)
            fieldError(L, field, "number", -1);
        result = lua_tonumber(L, -1);
    }
    lua_pop(L, 1);
    return result;
}

int setParameterInfo(lua_State* L)
{
    QelMultiParameterController* self = lua::checkObject<QelMultiParameterController>(L, 1);
    // The arguments are the controller, a 1-based index and a description table.
    const int index = zeroBasedIndex(luaL_checknumber(L, 2));
    luaL_checktype(L, 3, LUA_TTABLE);
    // Everything is read before the description changes, so an error changes nothing.
    lua_getfield(L, 3, "index");
    // A table under "index" makes the parameter indexed, and its length n sets the default span.
    const bool isIndexed = lua_istable(L, -1);
    const double n = isIndexed ? static_cast<double>(lua_objlen(L, -1)) : 1.0;
    lua_pop(L, 1);
    // The defaults are min 0 (1 when indexed), max min + n and mid halfway. A table with only a
    // name therefore gives 0 to 1 with mid 0.5, which becomes a straight curve.
    const double min = numberField(L, 3, "min").value_or(isIndexed ? 1.0 : 0.0);
    const double max = numberField(L, 3, "max").value_or(min + n);
    const double mid = numberField(L, 3, "mid").value_or(min + (max - min) * 0.5);
    lua_getfield(L, 3, "name");
    if (lua_type(L, -1) != LUA_TSTRING)
        fieldError(L, "name", "string", -1);
    // The length comes from Lua, so the name keeps any embedded zero bytes.
    std::string name(lua_tostring(L, -1), lua_objlen(L, -1));
    lua_pop(L, 1);
    lua_getfield(L, 3, "canAutomate");
    // Any value except nil and false turns these flags on.
    const bool canAutomate = lua_toboolean(L, -1) != 0;
    lua_getfield(L, 3, "isReversed");
    const bool isReversed = lua_toboolean(L, -1) != 0;
    lua_pop(L, 2);
    lua_getfield(L, 3, "formatter");
    std::optional<std::string> formatter;
    if (!lua_isnil(L, -1)) {
        if (lua_type(L, -1) != LUA_TSTRING)
            fieldError(L, "formatter", "string", -1);
        formatter = lua_tostring(L, -1);
    }
    lua_pop(L, 1);
    const double factor = numberField(L, 3, "formatterFactor").value_or(1.0);
    std::vector<std::string> labels;
    lua_getfield(L, 3, "formatterIndex");
    if (!lua_isnil(L, -1)) {
        if (!lua_istable(L, -1))
            fieldError(L, "formatterIndex", "table", -1);
        const int list = lua_gettop(L);
        const std::size_t count = lua_objlen(L, list);
        for (std::size_t i = 1; i <= count; ++i) {
            // Raw reads skip metamethods. lua_isstring also accepts numbers, which lua_tolstring
            // turns into text.
            lua_rawgeti(L, list, static_cast<int>(i));
            if (!lua_isstring(L, -1))
                luaL_error(L, "bad entry %d of 'formatterIndex' (string expected, got %s)", static_cast<int>(i),
                           luaL_typename(L, -1));
            std::size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            labels.emplace_back(text, length);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    // Only set1 descriptions are set here. An index outside set1 returns only after the whole
    // table was checked, so a bad table still raises its error.
    MultiParameterSet* set = self->set1();
    if (index < 0 || static_cast<std::size_t>(index) >= set->parameterCount())
        return 0;
    // The factor passes through float, so 0.1 arrives as the float nearest 0.1, widened back to
    // double.
    set->setParameterInfo(index, name, static_cast<float>(min), static_cast<float>(max), static_cast<float>(mid),
                          isIndexed, canAutomate, isReversed, formatter ? formatter->c_str() : nullptr,
                          static_cast<double>(static_cast<float>(factor)), labels);
    // Read again here, on the script's thread: the audio thread's next read then finds nothing
    // new and never has to call a listener, whose Lua call would wait for this state's lock.
    self->getParameter(index);
    return 0;
}

void bindClasses(lua_State* state)
{
    using C = QelMultiParameterController;
    lua::LuaBinding(state)
        .beginClass<LuaParameterListener>("LuaParameterListener")
        .endClass()
        .beginClass<C>("QelMultiParameterController")
        .addMethod("BeginParameterChange", [](C& self, double index) { self.beginParameterChange(zeroBasedIndex(index)); })
        .addMethod("EndParameterChange", [](C& self, double index) { self.endParameterChange(zeroBasedIndex(index)); })
        .addMethod("SetParameter",
                   [](C& self, double index, double value) {
                       self.setParameter(zeroBasedIndex(index), static_cast<float>(value));
                   })
        .addMethod("GetParameter", [](C& self, double index) { return self.getParameter(zeroBasedIndex(index)); })
        .addMethod("SyncParameters", [](C& self) { self.syncParameters(); })
        .addMethod("MaxNameLength", [](C& self) { return static_cast<double>(self.set1()->maxNameLength); })
        .addMethod("MaxValueLength", [](C& self) { return static_cast<double>(self.set1()->maxValueLength); })
        .addMethod("SetParameterInfo", [](lua_State* L) { return setParameterInfo(L); })
        .addMethod("NotifyParameterInfoChanged", [](C& self) { self.set1()->parameterInfoChanged(); })
        .addMethod("SetListener",
                   [](C& self, const std::string& name, lua_State* L) {
                       // A second call only warns: the new listener replaces the old one, and an
                       // owned listener is released.
                       if (self.listener)
                           std::fprintf(stderr, "%s:%d - parameter controller already had a listener.\n", __FILE__,
                                        __LINE__);
                       auto listener = std::make_shared<LuaParameterListener>(L, name);
                       self.attachForeignListener(listener.get());
                       // The controller keeps only a raw pointer; the returned Lua value is what
                       // keeps this listener alive.
                       return listener;
                   })
        .addMethod("Duplicate",
                   [](C& self, const std::string& name, lua_State* L) {
                       // The duplicate shares both sets and always notifies the host, whatever
                       // this controller does. It owns its own listener, so that listener lives as
                       // long as the duplicate.
                       auto duplicate = std::make_shared<C>(self.set1(), self.set2(), true);
                       duplicate->attachOwnedListener(std::make_shared<LuaParameterListener>(L, name));
                       return duplicate;
                   })
        .endClass();
}

} // namespace

// The state's lock is fetched once and used for every callback.
LuaParameterListener::LuaParameterListener(lua_State* L, std::string callbackName)
    : luaState_(L), luaLock_(LuaGetLock(L)), callbackName_(std::move(callbackName))
{
}

void LuaParameterListener::parameterChanged(int index, float value)
{
    enterLock(luaLock_);
    LockGuard hold(luaLock_);
    lua_State* L = luaState_;
    const int base = lua_gettop(L);
    try {
        // Calls callbacks[name](index + 1, value), turning the index back into Lua's 1-based form.
        lua_getglobal(L, "callbacks");
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, callbackName_.c_str());
            if (lua_isfunction(L, -1)) {
                lua_pushinteger(L, index + 1);
                lua_pushnumber(L, value);
                // An error of the callback stays on the stack as pcall's result and is removed by
                // the settop below.
                lua_pcall(L, 2, 0, 0);
            }
        }
    } catch (const std::exception&) {
        // Errors of listener callbacks are dropped; so is a failure to reach them.
    }
    // Restores the stack height whether the call ran, was skipped or threw.
    lua_settop(L, base);
}

void RegisterMultiParameterControllerLibrary(lua_State* L, QelMultiParameterController* controller)
{
    // A null state registers nothing.
    if (!L)
        return;
    lua_getglobal(L, kInitializedGlobal);
    const bool initialized = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (!initialized) {
        const int base = lua_gettop(L);
        try {
            InitValueFormattersLua(L);
            bindClasses(L);
            lua_pushboolean(L, 1);
            lua_setglobal(L, kInitializedGlobal);
        } catch (const std::exception& e) {
            std::fprintf(stderr,
                         "Caught exception calling Lua from "
                         "QelMultiParameterControllerLua::RegisterMultiParameterControllerLibrary(): %s\n",
                         e.what());
        }
        lua_settop(L, base);
    }
    const int base = lua_gettop(L);
    // Pushes callbacks.initMultiParameterController, or nil when callbacks is not a table,
    // followed by the controller as its one argument.
    lua_getglobal(L, "callbacks");
    if (lua_istable(L, -1))
        lua_getfield(L, -1, "initMultiParameterController");
    else
        lua_pushnil(L);
    lua::pushObject(L, controller);
    try {
        lua::callProtected(L, 1, 0);
    } catch (...) {
        lua_settop(L, base);
        throw;
    }
    lua_settop(L, base);
}

} // namespace qel
