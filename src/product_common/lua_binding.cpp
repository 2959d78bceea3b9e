// The non-template part of the Lua binding: class tables, object userdata and their checks,
// down-casting, references and protected calls.
#include "product_common/lua_binding.h"

#include <cstring>

namespace qel::lua {

namespace {

// Its address keys the registry's metatable of boxed callables.
const char kCallableBoxKey = 0;

// Raised by checkObject, openClass and resolveMostDerivedClass when the registry holds no table
// under a class's key in this state.
constexpr const char* kUnknownClass =
    "unknown class, you need to register this class with lua-intf first by using LuaBinding";

// Fields of the class tables.
constexpr const char* kClassField = "___class";
// Every one of these field names begins with two underscores, so skipsDirectLookup keeps scripts
// from reading them, or the metamethods, through an object's __index.
constexpr const char* kConstField = "___const";
constexpr const char* kSuperField = "___super";
constexpr const char* kTypeField = "___type";
constexpr const char* kHolderField = "___holder";
constexpr const char* kUpcastField = "___upcast";
constexpr const char* kGettersField = "___getters";
constexpr const char* kSettersField = "___setters";
// Stored in the class and const metatables of a base class: an array of cast userdata, appended by
// addDowncast and read by resolveMostDerivedClass.
constexpr const char* kDowncastField = "__downcast";

// Turns a relative index into an absolute one so later pushes do not shift it; pseudo-indices
// (registry, globals, upvalues) lie at or below LUA_REGISTRYINDEX and stay unchanged. Example:
// with 5 values on the stack, -2 becomes 4.
int absIndex(lua_State* L, int index)
{
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

void rawGetField(lua_State* L, int table, const char* name)
{
    // Made absolute first, because pushing the key would move a relative index by one.
    table = absIndex(L, table);
    lua_pushstring(L, name);
    lua_rawget(L, table);
}

// Pops the value on top and stores it as table[name] without metamethods.
void rawSetField(lua_State* L, int table, const char* name)
{
    // Taken before the key is pushed; lua_insert then puts the key below the value, as lua_rawset
    // expects.
    const int at = absIndex(L, table);
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, at);
}

// Message handler for lua_pcall in callProtected: a string error gets debug.traceback appended;
// any other value, or a state without debug.traceback, passes through unchanged.
int tracebackHandler(lua_State* L)
{
    lua_settop(L, 1);
    if (!lua_isstring(L, 1))
        return 1; // no text to extend
    lua_getglobal(L, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    // Level 2 starts the traceback above this handler itself.
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

// __gc of boxed callables: the virtual destructor destroys the CallableBox<F> and its F, while Lua
// frees the block.
int destroyCallableBox(lua_State* L)
{
    if (auto* box = static_cast<detail::CallableBoxBase*>(lua_touserdata(L, 1)))
        box->~CallableBoxBase();
    return 0;
}

int collectObject(lua_State* L)
{
    if (auto* holder = static_cast<ObjectHolder*>(lua_touserdata(L, 1))) {
        // Destroying the holder drops its share of owner, so the object may be freed here.
        holder->~ObjectHolder();
        // An object seen again after its collection holds nothing.
        new (holder) ObjectHolder();
    }
    return 0;
}

// Only string keys beginning with two underscores are skipped; a one-character key is safe, since
// text[1] is then the terminating zero.
bool skipsDirectLookup(lua_State* L, int key)
{
    if (lua_type(L, key) != LUA_TSTRING)
        return false;
    const char* text = lua_tostring(L, key);
    return text[0] == '_' && text[1] == '_';
}

// __index of objects (upvalue: the metatable): methods, then getters, up the ___super chain.
int indexObject(lua_State* L)
{
    // Slot 1 is the object, slot 2 the key; slot 3 is replaced by each ___super until a metatable
    // has none. A const object's chain holds only const metatables, because openClass links each
    // table to the base's table of the same kind.
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1)); // 3: the metatable being searched
    while (lua_istable(L, 3)) {
        if (!skipsDirectLookup(L, 2)) {
            lua_pushvalue(L, 2);
            lua_rawget(L, 3);
            if (!lua_isnil(L, -1))
                return 1;
            lua_pop(L, 1);
        }
        rawGetField(L, 3, kGettersField);
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            if (lua_isfunction(L, -1)) {
                lua_pushvalue(L, 1);
                // A getter receives only the object and yields one value.
                lua_call(L, 1, 1);
                return 1;
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        rawGetField(L, 3, kSuperField);
        lua_replace(L, 3);
    }
    lua_pushnil(L);
    return 1;
}

// __newindex of objects (upvalue: the metatable): setters up the ___super chain.
int newIndexObject(lua_State* L)
{
    // Const metatables get no ___setters table, so every write to a const object ends in the error
    // below.
    lua_settop(L, 3);
    lua_pushvalue(L, lua_upvalueindex(1)); // 4
    while (lua_istable(L, 4)) {
        rawGetField(L, 4, kSettersField);
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            if (lua_isfunction(L, -1)) {
                lua_pushvalue(L, 1);
                lua_pushvalue(L, 3);
                lua_call(L, 2, 0);
                return 0;
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        rawGetField(L, 4, kSuperField);
        lua_replace(L, 4);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    rawGetField(L, -1, kTypeField);
    // The type named is that of the object's own metatable, not that of the class in which the
    // search ended.
    const char* type = lua_tostring(L, -1);
    const char* key = lua_tostring(L, 2);
    return luaL_error(L, "'%s' is not a writable property of %s", key ? key : "?", type ? type : "this class");
}

// ___holder marks the metatables of bound objects for findObject; __index and __newindex carry
// this metatable as upvalue, so lookups start at the object's own class.
void fillMetatable(lua_State* L, int metatable, const char* name, bool withSetters)
{
    lua_pushboolean(L, 1);
    rawSetField(L, metatable, kHolderField);
    lua_pushstring(L, name);
    rawSetField(L, metatable, kTypeField);
    lua_pushcfunction(L, collectObject);
    rawSetField(L, metatable, "__gc");
    lua_pushvalue(L, metatable);
    lua_pushcclosure(L, indexObject, 1);
    rawSetField(L, metatable, "__index");
    lua_pushvalue(L, metatable);
    lua_pushcclosure(L, newIndexObject, 1);
    rawSetField(L, metatable, "__newindex");
    lua_newtable(L);
    rawSetField(L, metatable, kGettersField);
    if (withSetters) {
        lua_newtable(L);
        rawSetField(L, metatable, kSettersField);
    }
}

// The pointer sits in a userdata of exactly its own size, which is how castFunctionAt tells it
// from other values.
void pushCastFunction(lua_State* L, detail::CastFunction cast)
{
    auto* slot = static_cast<detail::CastFunction*>(lua_newuserdata(L, sizeof(detail::CastFunction)));
    *slot = cast;
}

// Null for any value that is not a userdata of that size.
detail::CastFunction castFunctionAt(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(detail::CastFunction))
        return nullptr;
    return *static_cast<detail::CastFunction*>(lua_touserdata(L, index));
}

// The object at index typed as the target class, or null; found tells whether the userdata is an
// object of the target class at all (its pointer may still be null once collected).
void* findObject(lua_State* L, int index, const void* classKey, const void* constKey, bool allowConst,
                 ObjectHolder** holderOut, bool* found)
{
    *found = false;
    index = absIndex(L, index);
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
        return nullptr;
    // From here on the stack holds the object's metatable; every exit restores the stack to its
    // height before that push.
    const int base = lua_gettop(L); // the object's metatable
    rawGetField(L, base, kHolderField);
    const bool bound = lua_toboolean(L, -1) != 0;
    lua_settop(L, base);
    // Without ___holder the userdata belongs to no bound class.
    if (!bound) {
        lua_settop(L, base - 1);
        return nullptr;
    }
    auto* holder = static_cast<ObjectHolder*>(lua_touserdata(L, index));
    void* object = holder->object;
    detail::pushClassTable(L, classKey); // base + 1
    detail::pushClassTable(L, constKey); // base + 2
    lua_pushvalue(L, base);              // base + 3: walking
    for (;;) {
        if (lua_rawequal(L, base + 3, base + 1) || (allowConst && lua_rawequal(L, base + 3, base + 2))) {
            *found = true;
            break;
        }
        // A const metatable's ___super chain holds only const metatables, so the class table
        // cannot be reached past it.
        if (lua_rawequal(L, base + 3, base + 2))
            break; // a const object where a changeable one is wanted
        rawGetField(L, base + 3, kSuperField);
        if (!lua_istable(L, -1))
            break;
        // Each step up converts the pointer from the current class to its base. Example: with C
        // extending B extending A, a C object asked for as A passes two upcasts. A collected
        // object's null pointer is left alone.
        rawGetField(L, base + 3, kUpcastField);
        if (detail::CastFunction upcast = castFunctionAt(L, -1); upcast && object)
            object = upcast(object);
        lua_pop(L, 1);
        lua_replace(L, base + 3);
    }
    lua_settop(L, base - 1);
    if (holderOut)
        *holderOut = holder;
    return *found ? object : nullptr;
}

} // namespace

// lua_tolstring also converts a number in place to text; the value is popped right after.
LuaException LuaException::fromStack(lua_State* L)
{
    std::string message = "unknown error";
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        message.assign(text, length);
    }
    lua_pop(L, 1);
    return LuaException(std::move(message));
}

// Computed before the handler is inserted. Example: with 5 values and argCount 2 the function is
// at 4; the handler takes index 4 and the function moves to 5. After a one-result call the handler
// remains at 4, below the result, and lua_remove brings the result down to 4.
void callProtected(lua_State* L, int argCount, int resultCount)
{
    const int function = lua_gettop(L) - argCount;
    lua_pushcfunction(L, tracebackHandler);
    lua_insert(L, function);
    const int status = lua_pcall(L, argCount, resultCount, function);
    lua_remove(L, function);
    if (status != 0)
        throw LuaException::fromStack(L);
}

// ---- LuaRef

LuaRef::LuaRef(lua_State* L, int index) : L_(L)
{
    lua_pushvalue(L, index);
    // luaL_ref pops the copy; for nil it answers LUA_REFNIL, which isNil treats as empty.
    reference_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

LuaRef::~LuaRef() { reset(); }

LuaRef::LuaRef(const LuaRef& other) : L_(other.L_)
{
    // Each copy takes a registry slot of its own, so every destructor releases only its own; empty
    // references just copy the constant.
    if (L_ && !other.isNil()) {
        other.push(L_);
        reference_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    } else {
        reference_ = other.reference_;
    }
}

LuaRef& LuaRef::operator=(const LuaRef& other)
{
    if (this != &other) {
        // Copy then move: the move assignment releases this reference's old slot.
        LuaRef copy(other);
        *this = std::move(copy);
    }
    return *this;
}

LuaRef::LuaRef(LuaRef&& other) noexcept : L_(other.L_), reference_(other.reference_)
{
    // Emptied so the source's destructor releases nothing.
    other.L_ = nullptr;
    other.reference_ = LUA_NOREF;
}

LuaRef& LuaRef::operator=(LuaRef&& other) noexcept
{
    if (this != &other) {
        reset();
        L_ = other.L_;
        reference_ = other.reference_;
        other.L_ = nullptr;
        other.reference_ = LUA_NOREF;
    }
    return *this;
}

LuaRef LuaRef::popped(lua_State* L)
{
    LuaRef ref(L, -1);
    lua_pop(L, 1);
    return ref;
}

int LuaRef::type() const
{
    if (!L_ || isNil())
        return LUA_TNIL;
    push(L_);
    const int t = lua_type(L_, -1);
    lua_pop(L_, 1);
    return t;
}

void LuaRef::push(lua_State* L) const
{
    // The reference is read from the target state's registry.
    lua_State* target = L ? L : L_;
    if (!target)
        return;
    if (!L_ || isNil())
        lua_pushnil(target);
    else
        lua_rawgeti(target, LUA_REGISTRYINDEX, reference_);
}

void LuaRef::reset() noexcept
{
    // The state pointer stays; only the registry slot is released.
    if (L_ && !isNil())
        luaL_unref(L_, LUA_REGISTRYINDEX, reference_);
    reference_ = LUA_NOREF;
}

// ---- Classes and objects

const void* resolveMostDerivedClass(lua_State* L, void* object, const void* key)
{
    // The byte behind a key turns 1 only in addDowncast, so classes without derived classes return
    // at once. That byte is static per type and shared by every state, so a state that never bound
    // the class fails luaL_checktype below.
    while (key && *static_cast<const char*>(key) != 0) {
        lua_pushlightuserdata(L, const_cast<void*>(key));
        lua_rawget(L, LUA_REGISTRYINDEX);
        luaL_checktype(L, -1, LUA_TTABLE);
        rawGetField(L, -1, kDowncastField);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 2);
            break;
        }
        const void* answer = nullptr;
        const int count = static_cast<int>(lua_objlen(L, -1));
        // The first cast that answers decides; the loop then restarts from that derived class's
        // key to reach deeper classes.
        for (int i = 1; i <= count && !answer; ++i) {
            lua_rawgeti(L, -1, i);
            if (detail::CastFunction cast = castFunctionAt(L, -1))
                answer = cast(object);
            lua_pop(L, 1);
        }
        lua_pop(L, 2);
        if (!answer)
            break;
        key = answer;
    }
    return key;
}

namespace detail {

// Class tables are keyed in the registry by the address of their key byte; nil when the class is
// unbound here.
void pushClassTable(lua_State* L, const void* key)
{
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

void* toObject(lua_State* L, int index, const void* classKey, const void* constKey, bool allowConst)
{
    bool found = false;
    return findObject(L, index, classKey, constKey, allowConst, nullptr, &found);
}

void* checkObject(lua_State* L, int index, const void* classKey, const void* constKey, bool allowConst,
                  std::shared_ptr<void>* owner)
{
    index = absIndex(L, index);
    if (lua_type(L, index) != LUA_TUSERDATA)
        luaL_argerror(L, index, lua_pushfstring(L, "expect userdata, got %s", luaL_typename(L, index)));
    pushClassTable(L, classKey);
    if (!lua_istable(L, -1))
        luaL_error(L, "%s", kUnknownClass);
    rawGetField(L, -1, kTypeField);
    // The class's name, kept for the type error below.
    const std::string type = lua_isstring(L, -1) ? lua_tostring(L, -1) : "object";
    lua_pop(L, 2);
    ObjectHolder* holder = nullptr;
    bool found = false;
    void* object = findObject(L, index, classKey, constKey, allowConst, &holder, &found);
    if (!found)
        luaL_typerror(L, index, type.c_str());
    // Found but null: the userdata's holder was collected, or its object was null.
    if (!object)
        luaL_argerror(L, index, "the object has been released");
    if (owner)
        *owner = holder->owner;
    return object;
}

// Each push creates a new userdata, so one object pushed twice gives two distinct Lua values.
void pushObject(lua_State* L, void* object, std::shared_ptr<void> owner, const void* key)
{
    if (!object) {
        lua_pushnil(L);
        return;
    }
    key = resolveMostDerivedClass(L, object, key);
    pushClassTable(L, key);
    luaL_checktype(L, -1, LUA_TTABLE);
    void* memory = lua_newuserdata(L, sizeof(ObjectHolder));
    // Constructed in place in Lua's block; collectObject runs its destructor.
    auto* holder = new (memory) ObjectHolder();
    holder->object = object;
    holder->owner = std::move(owner);
    // Moves the userdata below the metatable; lua_setmetatable pops the metatable.
    lua_insert(L, -2);
    lua_setmetatable(L, -2);
}

void openTable(lua_State* L, int parent, const char* name)
{
    parent = absIndex(L, parent);
    lua_getfield(L, parent, name);
    // A non-table value under name is popped and replaced by a new table.
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, parent, name);
}

void openClass(lua_State* L, int parent, const char* name, const void* const keys[3], const void* const superKeys[3],
               CastFunction upcast)
{
    parent = absIndex(L, parent);
    pushClassTable(L, keys[0]);
    if (lua_istable(L, -1)) {
        // Bound before in this state: the same tables take the new members.
        pushClassTable(L, keys[1]);
        pushClassTable(L, keys[2]);
    } else {
        lua_pop(L, 1);
        // All three base tables are checked before anything is created, so an unbound base raises
        // without leaving a half-built class.
        if (superKeys) {
            for (int i = 0; i < 3; ++i) {
                pushClassTable(L, superKeys[i]);
                if (!lua_istable(L, -1))
                    luaL_error(L, "%s", kUnknownClass);
                lua_pop(L, 1);
            }
        }
        lua_newtable(L); // static
        lua_newtable(L); // class metatable
        lua_newtable(L); // const metatable
        const int staticTable = lua_gettop(L) - 2;
        fillMetatable(L, staticTable + 1, name, true);
        fillMetatable(L, staticTable + 2, name, false);
        lua_pushvalue(L, staticTable + 1);
        rawSetField(L, staticTable, kClassField);
        lua_pushvalue(L, staticTable + 2);
        rawSetField(L, staticTable, kConstField);
        // Its __index makes the base's static functions reachable; setConstructor adds __call to
        // this table.
        lua_newtable(L); // the static table's metatable: constructor and inherited functions
        if (superKeys) {
            // Static, class and const tables each link to the base's table of the same kind.
            for (int i = 0; i < 3; ++i) {
                pushClassTable(L, superKeys[i]);
                rawSetField(L, staticTable + i, kSuperField);
            }
            // One cast userdata serves both the class and the const metatable.
            pushCastFunction(L, upcast);
            lua_pushvalue(L, -1);
            rawSetField(L, staticTable + 1, kUpcastField);
            rawSetField(L, staticTable + 2, kUpcastField);
            pushClassTable(L, superKeys[0]);
            rawSetField(L, -2, "__index");
        }
        lua_setmetatable(L, staticTable);
        for (int i = 0; i < 3; ++i) {
            lua_pushlightuserdata(L, const_cast<void*>(keys[i]));
            lua_pushvalue(L, staticTable + i);
            lua_rawset(L, LUA_REGISTRYINDEX);
        }
    }
    // In both branches the three tables sit on top, so -3 is the static table.
    lua_pushvalue(L, -3);
    lua_setfield(L, parent, name);
}

void addDowncast(lua_State* L, const void* baseKey, CastFunction cast)
{
    pushClassTable(L, baseKey);
    luaL_checktype(L, -1, LUA_TTABLE);
    rawGetField(L, -1, kDowncastField);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        rawSetField(L, -3, kDowncastField);
    }
    // Registration order decides which derived class wins when several casts match.
    pushCastFunction(L, cast);
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    lua_pop(L, 2);
    *static_cast<char*>(const_cast<void*>(baseKey)) = 1;
}

void setField(lua_State* L, int table, const char* name) { rawSetField(L, table, name); }

void setAccessor(lua_State* L, int metatable, const char* name, bool setter)
{
    metatable = absIndex(L, metatable);
    // Created on demand, since const metatables have no ___setters table.
    rawGetField(L, metatable, setter ? kSettersField : kGettersField);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        rawSetField(L, metatable, setter ? kSettersField : kGettersField);
    }
    // Moves the accessor table below the function so rawSetField can pop the function into it.
    lua_insert(L, -2);
    rawSetField(L, -2, name);
    lua_pop(L, 1);
}

// staticTable must be absolute, as the pushes here would shift a relative index.
void setConstructor(lua_State* L, int staticTable)
{
    if (!lua_getmetatable(L, staticTable)) {
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, staticTable);
    }
    lua_insert(L, -2);
    rawSetField(L, -2, "__call");
    lua_pop(L, 1);
}

// One metatable per state, made on first use and keyed by the address of kCallableBoxKey.
void setCallableBoxMetatable(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kCallableBoxKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushcfunction(L, destroyCallableBox);
        rawSetField(L, -2, "__gc");
        lua_pushlightuserdata(L, const_cast<char*>(&kCallableBoxKey));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    // -2 is the box userdata lying below the metatable.
    lua_setmetatable(L, -2);
}

} // namespace detail

} // namespace qel::lua
