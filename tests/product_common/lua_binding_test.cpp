// The Lua binding layer: classes, methods, properties and constructors, objects with and without
// ownership, argument checks with the standard messages, extension with up- and down-casts, const
// objects, modules, references and protected calls.
#include "lua_test_state.h"
#include "product_common/lua_binding.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace qel {
namespace {

using test::TestLuaState;

// alive counts live instances across the whole process, so tests compare it against a value taken
// first. Copying is deleted, so the binding can only hold a Counter by pointer or shared_ptr.
struct Counter {
    static inline int alive = 0;
    int count = 0;
    std::string name = "counter";
    Counter() { ++alive; }
    explicit Counter(int start) : count(start) { ++alive; }
    ~Counter() { --alive; }
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    int add(int n) { return count += n; }
    int get() const { return count; }
    void rename(const std::string& text) { name = text; }
    // The exception text must reach Lua as the error message; the argument-check test looks for
    // it.
    void fail() { throw std::runtime_error("counter refused"); }
};

// Bound with a factory only; its userdata serves as the wrong-class argument in the checks.
struct Other {
    int value = 3;
};

class Shape {
public:
    virtual ~Shape() = default;
    virtual double area() const { return 0.0; }
    int sides = 0;
};

class Square : public Shape {
public:
    double side = 2.0;
    double area() const override { return side * side; }
};

// The Shape part of a Tagged object does not start at the object's address.
struct Tag {
    virtual ~Tag() = default;
    int tag = 42;
};
// Tag is the first base, so converting a Tagged* to Shape* moves the pointer.
class Tagged : public Tag, public Shape {
public:
    double area() const override { return 7.0; }
};

void bindCounter(lua_State* L)
{
    lua::LuaBinding(L)
        .beginClass<Counter>("Counter")
        .addConstructor<int>()
        .addStaticFunction("describe", [] { return std::string("counts"); })
        .addStaticFunction("borrowed", [](lua_State* S) {
            // A function-local static pushed without ownership; it lives for the process and Lua
            // never deletes it.
            static Counter shared(100);
            lua::pushObject(S, &shared);
            return 1;
        })
        .addMethod("Add", &Counter::add)
        .addMethod("Get", &Counter::get)
        .addMethod("Rename", &Counter::rename)
        .addMethod("Fail", &Counter::fail)
        .addMethod("Twice", [](Counter& self, double x, bool flag) { return flag ? x * 2 + self.count : -1.0; })
        .addMethod("Same", [](const Counter& self, const Counter& other) { return &self == &other; })
        .addMethod("Keep", [](Counter&, std::shared_ptr<Counter> other) { return other->count; })
        .addProperty("name", &Counter::name, &Counter::name)
        .addProperty("count", &Counter::get)
        .endClass()
        .beginClass<Other>("Other")
        .addFactory([] { return std::make_shared<Other>(); })
        .endClass();
}

// Runs the code under pcall and returns the error value, or 'no error' on success.
std::string errorOf(TestLuaState& L, const std::string& code)
{
    return L.eval("local ok, e = pcall(function() " + code + " end) return ok and 'no error' or e");
}

TEST(LuaBinding, ClassesWithMethodsPropertiesAndConstructors)
{
    TestLuaState L;
    bindCounter(L);
    struct Row {
        const char* code;
        const char* result;
    } rows[] = {
        {"return type(Counter)", "table"},
        {"return Counter.describe()", "counts"},
        {"return Counter(5):Add(2)", "7"},
        {"local c = Counter(5) c:Add(2.9) return c:Get()", "7"},
        {"local c = Counter(5) c:Add(-2.9) return c:Get()", "3"},
        {"local c = Counter(5) c:Add('4') return c:Get()", "9"},
        {"local c = Counter(1) return c:Twice(1.5, 0)", "4"},
        {"local c = Counter(1) return c:Twice(1.5, nil)", "-1"},
        {"local c = Counter(1) return c:Twice(1.5)", "-1"},
        {"local c = Counter(1) c:Rename(12) return c.name", "12"},
        {"local c = Counter(1) c.name = 'x' return c.name", "x"},
        {"local c = Counter(3) c:Add(1) return c.count", "4"},
        {"local c = Counter(3) return c:Same(c)", "true"},
        {"return Counter(3):Same(Counter(3))", "false"},
        {"local c = Counter(1) return c.Unknown", "nil"},
        {"local c = Counter(1) return c.__gc", "nil"},
        {"return Counter.borrowed():Get()", "100"},
        {"return Counter(1):Keep(Counter(2))", "2"},
        {"return rawget(Counter, '___class') == getmetatable(Counter(1))", "true"},
        {"return type(rawget(Counter, '___const'))", "table"},
    };
    // Numbers are truncated toward zero: Add(2.9) makes 5 + 2 = 7 and Add(-2.9) makes 5 - 2 = 3.
    // '4' converts to 4, and Rename(12) stores "12". Twice(1.5, 0) is 1.5 * 2 + 1 = 4.
    for (const Row& row : rows)
        EXPECT_EQ(L.eval(row.code), row.result) << row.code;
}

TEST(LuaBinding, ArgumentChecksRaiseTheStandardMessages)
{
    TestLuaState L;
    bindCounter(L);
    // CM is the class metatable. Calling its functions with an explicit first argument skips the
    // colon form, so the self checks can be reached with nil, a table or an Other.
    L.run("c = Counter(1) o = Other() CM = rawget(Counter, '___class')");
    struct Row {
        const char* code;
        const char* message;
    } rows[] = {
        {"c:Add('x')", "bad argument #1 to 'Add' (number expected, got string)"},
        {"c:Add()", "bad argument #1 to 'Add' (number expected, got no value)"},
        {"c:Rename({})", "bad argument #1 to 'Rename' (string expected, got table)"},
        {"CM.Add(nil, 1)", "bad argument #1 to 'Add' (expect userdata, got nil)"},
        {"CM.Add({}, 1)", "bad argument #1 to 'Add' (expect userdata, got table)"},
        {"CM.Add(o, 1)", "bad argument #1 to 'Add' (Counter expected, got userdata)"},
        {"c:Same(o)", "bad argument #1 to 'Same' (Counter expected, got userdata)"},
        {"c:Keep(Counter.borrowed())", "bad argument #1 to 'Keep' (is not shared object)"},
        {"c:Fail()", "counter refused"},
        {"c.count = 3", "'count' is not a writable property of Counter"},
        {"c.nothing = 3", "'nothing' is not a writable property of Counter"},
        {"Counter('x')", "number expected, got string"},
    };
    for (const Row& row : rows) {
        const std::string error = errorOf(L, row.code);
        EXPECT_NE(error.find(row.message), std::string::npos) << row.code << "\n  got: " << error;
    }
    // A class bound in another state is unknown here.
    TestLuaState other;
    lua::LuaBinding(other).beginClass<Other>("Other").addFactory([] { return std::make_shared<Other>(); }).endClass();
    // This state has bound Other only, so checking for a Counter meets a class it has never
    // registered.
    lua_pushcfunction(other, [](lua_State* S) {
        lua::checkObject<Counter>(S, 1);
        return 0;
    });
    lua_setglobal(other, "needsCounter");
    EXPECT_NE(errorOf(other, "needsCounter(Other())")
                  .find("unknown class, you need to register this class with lua-intf first by using LuaBinding"),
              std::string::npos);
}

TEST(LuaBinding, OwnershipFollowsHowAnObjectWasPushed)
{
    // alive is shared with the other tests, so counts are compared relative to this value.
    const int before = Counter::alive;
    int withStatic = 0;
    {
        TestLuaState L;
        bindCounter(L);
        // Made in Lua: owned by Lua, destroyed once collected.
        L.run("local c = Counter(1) c = nil collectgarbage('collect')");
        EXPECT_EQ(Counter::alive, before);
        // The first call creates the function-local static, so withStatic includes it from here
        // on.
        L.run("Counter.borrowed() collectgarbage('collect')");
        withStatic = Counter::alive;
        // Shared with native code: the object outlives the Lua value.
        auto shared = std::make_shared<Counter>(8);
        lua::pushShared(L.get(), shared);
        lua_setglobal(L, "s");
        // One reference is held here and one by the Lua value in s.
        EXPECT_EQ(shared.use_count(), 2);
        EXPECT_EQ(L.eval("return s:Add(1)"), "9");
        L.run("s = nil collectgarbage('collect')");
        // Collecting the Lua value drops its reference, so only the native one is left.
        EXPECT_EQ(shared.use_count(), 1);
        // Borrowed: Lua never deletes it.
        Counter local(3);
        lua::pushObject(L.get(), &local);
        lua_setglobal(L, "b");
        L.run("b:Add(1) b = nil collectgarbage('collect')");
        EXPECT_EQ(local.count, 4);
        // Taken back from Lua by pointer and by share.
        L.run("k = Counter(11)");
        lua_getglobal(L, "k");
        // checkObject and checkShared over the same Lua-made value must yield the same address;
        // toObject with the wrong class gives null rather than raising.
        Counter* raw = lua::checkObject<Counter>(L, -1);
        std::shared_ptr<Counter> share = lua::checkShared<Counter>(L, -1);
        EXPECT_EQ(raw, share.get());
        EXPECT_EQ(raw->count, 11);
        EXPECT_EQ(lua::toObject<Other>(L, -1), nullptr);
        lua_pop(L, 1);
        L.run("k = nil collectgarbage('collect')");
        EXPECT_EQ(share->count, 11); // still held here
        EXPECT_EQ(Counter::alive, withStatic + 3); // shared, local and the one share holds
        // A null pointer is pushed as nil instead of as userdata.
        lua::pushObject<Counter>(L.get(), nullptr);
        EXPECT_TRUE(lua_isnil(L, -1));
        lua_pop(L, 1);
    }
    // Closing the state and leaving the scope destroy shared, local and the one share held, so
    // only the static from borrowed() is left.
    EXPECT_EQ(Counter::alive, withStatic);
}

// Square and Tagged extend Shape inside the module table shapes. Downcast registration is optional
// so the first test state can run without it.
void bindShapes(lua_State* L, bool downcasts)
{
    lua::LuaBinding(L)
        .beginModule("shapes")
        .beginClass<Shape>("Shape")
        .addMethod("Area", &Shape::area)
        .addProperty("sides", &Shape::sides, &Shape::sides)
        .endClass()
        .beginExtendClass<Square, Shape>("Square")
        .addConstructor<>()
        .addMethod("Side", [](const Square& s) { return s.side; })
        .endClass()
        .beginExtendClass<Tagged, Shape>("Tagged")
        .addConstructor<>()
        .addMethod("Tag", [](const Tagged& t) { return t.tag; })
        .endClass()
        .endModule();
    if (downcasts) {
        lua::registerDowncast<Square, Shape>(L);
        lua::registerDowncast<Tagged, Shape>(L);
    }
}

// Both objects are pushed as Shape*: argument 1 gives the square, any other integer the tagged
// object.
int pushAsShape(lua_State* L)
{
    static Square square;
    static Tagged tagged;
    if (luaL_checkint(L, 1) == 1)
        lua::pushObject<Shape>(L, &square);
    else
        lua::pushObject<Shape>(L, &tagged);
    return 1;
}

TEST(LuaBinding, ExtensionsReachBaseMembersAndDowncastsGiveTheMostDerivedClass)
{
    // The markers of Shape are process-wide: the state without down-casts is made first.
    {
        TestLuaState L;
        bindShapes(L, false);
        lua_register(L, "asShape", pushAsShape);
        // Area is inherited from Shape but virtual, so it gives 2 * 2 = 4; in the next check sides
        // 4 plus side 2 makes 6.
        EXPECT_EQ(L.eval("return shapes.Square():Area()"), "4");
        EXPECT_EQ(L.eval("local s = shapes.Square() s.sides = 4 return s.sides + s:Side()"), "6");
        // Through a base pointer without down-casts: the base's methods only.
        EXPECT_EQ(L.eval("return asShape(1):Area()"), "4");
        EXPECT_EQ(L.eval("return tostring(asShape(1).Side)"), "nil");
        EXPECT_EQ(L.eval("return rawget(shapes.Square, '___super') == shapes.Shape"), "true");
    }
    TestLuaState L;
    bindShapes(L, true);
    lua_register(L, "asShape", pushAsShape);
    struct Row {
        const char* code;
        const char* result;
    } rows[] = {
        {"return asShape(1):Side()", "2"},
        {"return getmetatable(asShape(1)) == rawget(shapes.Square, '___class')", "true"},
        // The Shape part of a Tagged is not at the object's address: no down-cast, base methods
        // still reach the right object.
        {"return tostring(asShape(2).Tag)", "nil"},
        {"return asShape(2):Area()", "7"},
        {"local t = shapes.Tagged() return t:Tag() + t:Area()", "49"},
        {"local t = shapes.Tagged() t.sides = 5 return t.sides", "5"},
        {"return rawget(shapes.Shape, '___class').Area(shapes.Tagged())", "7"},
        {"local ok, e = pcall(rawget(shapes.Square, '___class').Side, shapes.Tagged()) return e",
         "bad argument #1 to '?' (Square expected, got userdata)"},
    };
    // In the Tagged rows, 49 is tag 42 plus area 7. Area from the base reaches the whole object
    // even though no down-cast applies.
    for (const Row& row : rows)
        EXPECT_EQ(L.eval(row.code), row.result) << row.code;
    // The down-cast arrays sit in the base's metatables.
    EXPECT_EQ(L.eval("return #rawget(rawget(shapes.Shape, '___class'), '__downcast')"), "2");
    EXPECT_EQ(L.eval("return #rawget(rawget(shapes.Shape, '___const'), '__downcast')"), "2");
    lua_pushnil(L);
    Shape* none = nullptr;
    // A null Shape pointer is pushed as nil, as in the ownership test.
    lua::pushObject(L.get(), none);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
}

TEST(LuaBinding, ConstObjectsOfferOnlyTheirConstMembers)
{
    TestLuaState L;
    bindCounter(L);
    // Static, so the object outlives the Lua state that borrows it.
    static Counter fixed(6);
    lua::pushObject<const Counter>(L.get(), &fixed);
    lua_setglobal(L, "fixed");
    struct Row {
        const char* code;
        const char* result;
    } rows[] = {
        {"return fixed:Get()", "6"},
        {"return fixed.count", "6"},
        {"return fixed.name", "counter"},
        {"return tostring(fixed.Add)", "nil"},
        {"return fixed:Same(fixed)", "true"},
        {"local ok, e = pcall(rawget(Counter, '___class').Add, fixed, 1) return e",
         "bad argument #1 to '?' (Counter expected, got userdata)"},
        {"local ok, e = pcall(function() fixed.name = 'x' end) return e:match(\"'name'.*\")",
         "'name' is not a writable property of Counter"},
    };
    // A const object sees only const methods and getters: Get and Same, but not Add. Its name
    // setter refuses with the same message as a property that has no setter.
    for (const Row& row : rows)
        EXPECT_EQ(L.eval(row.code), row.result) << row.code;
    // Nothing reached through the const binding changed the object.
    EXPECT_EQ(fixed.count, 6);
}

TEST(LuaBinding, ModulesHoldFunctionObjectsUntilTheStateCloses)
{
    auto token = std::make_shared<int>(5);
    {
        TestLuaState L;
        lua::LuaBinding(L)
            .beginModule("outer")
            .addFunction("id", [token] { return *token; })
            .beginModule("inner")
            .addFunction("join", [](const std::string& a, std::optional<std::string> b) { return a + b.value_or("-"); })
            .addFunction("raw", [](lua_State* S) {
                lua_pushinteger(S, lua_gettop(S));
                return 1;
            })
            .endModule()
            .addFunction("after", [] { return true; })
            .endModule();
        // The closure stored by the module holds a copy of token, so there are two owners while
        // the state is open.
        EXPECT_EQ(token.use_count(), 2);
        EXPECT_EQ(L.eval("return outer.id()"), "5");
        // join's optional second argument defaults to "-": "ab" .. "a-" makes "aba-".
        EXPECT_EQ(L.eval("return outer.inner.join('a', 'b') .. outer.inner.join('a')"), "aba-");
        // A raw lua_CFunction sees every argument, so gettop gives 3.
        EXPECT_EQ(L.eval("return outer.inner.raw(1, 2, 3)"), "3");
        EXPECT_EQ(L.eval("return outer.after()"), "true");
        EXPECT_EQ(lua_gettop(L), 0);
        // Opening a module again adds to the same table.
        lua::LuaBinding(L).beginModule("outer").addFunction("more", [] { return 1; }).endModule();
        EXPECT_EQ(L.eval("return outer.id() + outer.more()"), "6");
        EXPECT_EQ(lua_gettop(L), 0);
    }
    // The copy held by the closure went with the state.
    EXPECT_EQ(token.use_count(), 1);
}

TEST(LuaBinding, ProtectedCallsAndReferences)
{
    TestLuaState L;
    L.run("function boom(x) error('boom ' .. x) end function nothing() error() end function fine(a, b) return a + b end");
    struct Row {
        const char* function;
        const char* start; // the message's start; a traceback follows a text message
        bool traceback;
    } rows[] = {{"boom", "test:1: boom 3", true}, {"nothing", "unknown error", false}};
    for (const Row& row : rows) {
        lua_getglobal(L, row.function);
        lua_pushinteger(L, 3);
        try {
            // A failure raises LuaException and leaves the stack empty. A text message starts with
            // the location and gains a traceback, while error() with no value gives "unknown
            // error" with no traceback.
            lua::callProtected(L, 1, 0);
            ADD_FAILURE() << row.function;
        } catch (const lua::LuaException& e) {
            const std::string message = e.what();
            // rfind(start, 0) == 0 tests that the message begins with start.
            EXPECT_EQ(message.rfind(row.start, 0), 0u) << message;
            EXPECT_EQ(message.find("stack traceback:") != std::string::npos, row.traceback) << message;
        }
        EXPECT_EQ(lua_gettop(L), 0);
    }
    lua_getglobal(L, "fine");
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 5);
    // On success the requested result stays on the stack: 2 + 5 = 7.
    lua::callProtected(L, 2, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    lua_settop(L, 0);

    // References keep values alive; copies are independent.
    lua::LuaRef held;
    {
        L.run("t = {answer = 42}");
        lua_getglobal(L, "t");
        // popped takes the top value into a reference and removes it from the stack.
        lua::LuaRef ref = lua::LuaRef::popped(L);
        EXPECT_EQ(ref.type(), LUA_TTABLE);
        // The copy is held separately, so the table survives both the end of ref and the
        // collection after the global is cleared.
        held = ref;
        L.run("t = nil collectgarbage('collect')");
    }
    held.push();
    lua_getfield(L, -1, "answer");
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_settop(L, 0);
    lua::LuaRef empty;
    EXPECT_TRUE(empty.isNil());
    EXPECT_EQ(empty.type(), LUA_TNIL);
    lua_pushnil(L);
    // A reference made from a nil value counts as nil, like a default one.
    lua::LuaRef nilRef(L, -1);
    lua_pop(L, 1);
    EXPECT_TRUE(nilRef.isNil());
    // reset releases the reference, after which held reads as nil.
    held.reset();
    EXPECT_TRUE(held.isNil());
}

} // namespace
} // namespace qel
