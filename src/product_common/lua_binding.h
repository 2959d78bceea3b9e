// Binding of native classes and functions to Lua: classes with methods, properties and
// constructors under a global or module name, objects pushed with or without ownership, class
// extension with down-casting to the most derived bound class, and argument checks that raise
// the standard Lua argument errors.
#pragma once

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qel::lua {

// A failure of Lua code run from native code, carrying the error text.
class LuaException : public std::exception {
public:
    explicit LuaException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

    // Takes the error value on top of the stack (popped); "unknown error" when it is no text.
    static LuaException fromStack(lua_State* L);

private:
    std::string message_;
};

// Calls the function lying below the argCount topmost values in protected mode, with the standard
// debug traceback appended to an error message. On failure the function and its arguments are
// gone and a LuaException with the message is thrown; on success resultCount values remain.
void callProtected(lua_State* L, int argCount, int resultCount);

// A Lua value kept alive in the registry. Copies hold references of their own.
class LuaRef {
public:
    LuaRef() = default;
    // References the value at index (nil and none make an empty reference).
    LuaRef(lua_State* L, int index);
    ~LuaRef();
    LuaRef(const LuaRef& other);
    LuaRef& operator=(const LuaRef& other);
    LuaRef(LuaRef&& other) noexcept;
    LuaRef& operator=(LuaRef&& other) noexcept;

    // Pops the top value into a reference.
    static LuaRef popped(lua_State* L);

    lua_State* state() const noexcept { return L_; }
    int reference() const noexcept { return reference_; }
    bool isNil() const noexcept { return reference_ == LUA_REFNIL || reference_ == LUA_NOREF; }
    // The value's Lua type (LUA_TNIL for an empty reference).
    int type() const;
    // Pushes the value (nil for an empty reference) onto L, or onto the reference's own state.
    void push(lua_State* L = nullptr) const;
    void reset() noexcept;

private:
    lua_State* L_ = nullptr;
    int reference_ = LUA_NOREF;
};

// ---- Class identity: three one-byte markers per class. The bytes behind the class key and the
// const key become 1 once a derived class registers a down-cast with the class.

template <class T>
struct ClassKeys {
    static inline char staticKey = 0;
    static inline char classKey = 0;
    static inline char constKey = 0;
};

template <class T>
using KeysOf = ClassKeys<std::remove_cv_t<T>>;

// What the userdata of a bound object holds: the object typed as the class whose metatable the
// userdata carries, and, for objects held by shared ownership, one share of it.
struct ObjectHolder {
    void* object = nullptr;
    std::shared_ptr<void> owner;
};

namespace detail {

using CastFunction = void* (*)(void*);

// Checks that the value at index is an object of the class whose keys are given (or of a class
// extending it; a const object only when allowConst) and answers its pointer typed as that class.
// Raises the standard errors otherwise. With owner, also gives the object's share (empty for an
// object held without ownership).
void* checkObject(lua_State* L, int index, const void* classKey, const void* constKey, bool allowConst,
                  std::shared_ptr<void>* owner);
// The same without raising: null when the value is no such object.
void* toObject(lua_State* L, int index, const void* classKey, const void* constKey, bool allowConst);
// Pushes a new userdata for object (nil for null), with the metatable of the most derived class
// found from key.
void pushObject(lua_State* L, void* object, std::shared_ptr<void> owner, const void* key);

// Opens, or creates when missing, the table field name of the table at parent; pushes it.
void openTable(lua_State* L, int parent, const char* name);
// Pushes the class's three tables (static, class metatable, const metatable), creating them when
// the class is not bound in this state yet, and stores the static table as field name of the table
// at parent. For an extension, superKeys are the base's keys and upcast turns a pointer typed as
// this class into one typed as the base.
void openClass(lua_State* L, int parent, const char* name, const void* const keys[3], const void* const superKeys[3],
               CastFunction upcast);
// Pushes registry[key].
void pushClassTable(lua_State* L, const void* key);
// Appends a down-cast function to the "__downcast" array of the table registry[baseKey] and marks
// the base as having derived classes.
void addDowncast(lua_State* L, const void* baseKey, CastFunction cast);
// Stores the function on top (popped) as field name of the table at index.
void setField(lua_State* L, int table, const char* name);
// Stores the function on top (popped) as getter or setter name of the metatable at index.
void setAccessor(lua_State* L, int metatable, const char* name, bool setter);
// Makes the function on top (popped) the constructor of the static table at index.
void setConstructor(lua_State* L, int staticTable);

// A native callable kept in a userdata of its own, destroyed when Lua collects it.
struct CallableBoxBase {
    virtual ~CallableBoxBase() = default;
};
template <class F>
struct CallableBox final : CallableBoxBase {
    explicit CallableBox(F f) : function(std::move(f)) {}
    F function;
};
// Sets the metatable whose __gc destroys a CallableBox on the userdata on top.
void setCallableBoxMetatable(lua_State* L);

template <class T>
T integerOf(lua_Number n) noexcept
{
    // Cut toward zero and held within the type's range; NaN gives 0.
    if (std::isnan(n))
        return 0;
    const lua_Number truncated = std::trunc(n);
    if constexpr (std::is_signed_v<T>) {
        if (truncated <= static_cast<lua_Number>(std::numeric_limits<T>::min()))
            return std::numeric_limits<T>::min();
        if (truncated >= static_cast<lua_Number>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return static_cast<T>(truncated);
    } else {
        // Negative numbers wrap as the language's own integer conversion of them does.
        if (truncated >= 0) {
            if (truncated >= static_cast<lua_Number>(std::numeric_limits<T>::max()))
                return std::numeric_limits<T>::max();
            return static_cast<T>(truncated);
        }
        const int64_t wide = truncated <= -9.2e18 ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(truncated);
        return static_cast<T>(static_cast<uint64_t>(wide));
    }
}

template <class T>
inline constexpr bool isBoundClass = std::is_class_v<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, LuaRef>;

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- Reading arguments. Each kind reads one stack slot, except lua_State*, which reads none.

template <class A, class = void>
struct Arg;

template <>
struct Arg<lua_State*> {
    static constexpr int kSlots = 0;
    using Stored = lua_State*;
    static Stored get(lua_State* L, int) { return L; }
    static lua_State* pass(Stored s) { return s; }
};

template <>
struct Arg<bool> {
    static constexpr int kSlots = 1;
    using Stored = bool;
    static Stored get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
    static bool pass(Stored s) { return s; }
};

template <class A>
struct Arg<A, std::enable_if_t<std::is_integral_v<A> && !std::is_same_v<A, bool>>> {
    static constexpr int kSlots = 1;
    using Stored = A;
    static Stored get(lua_State* L, int i) { return integerOf<A>(luaL_checknumber(L, i)); }
    static A pass(Stored s) { return s; }
};

template <class A>
struct Arg<A, std::enable_if_t<std::is_floating_point_v<A>>> {
    static constexpr int kSlots = 1;
    using Stored = A;
    static Stored get(lua_State* L, int i) { return static_cast<A>(luaL_checknumber(L, i)); }
    static A pass(Stored s) { return s; }
};

template <>
struct Arg<std::string> {
    static constexpr int kSlots = 1;
    using Stored = std::string;
    static Stored get(lua_State* L, int i)
    {
        size_t length = 0;
        const char* text = luaL_checklstring(L, i, &length);
        return std::string(text, length);
    }
    static std::string&& pass(Stored& s) { return std::move(s); }
};

template <>
struct Arg<const char*> {
    static constexpr int kSlots = 1;
    using Stored = const char*;
    static Stored get(lua_State* L, int i) { return luaL_checkstring(L, i); }
    static const char* pass(Stored s) { return s; }
};

template <>
struct Arg<LuaRef> {
    static constexpr int kSlots = 1;
    using Stored = LuaRef;
    static Stored get(lua_State* L, int i) { return LuaRef(L, i); }
    static LuaRef&& pass(Stored& s) { return std::move(s); }
};

template <class U>
struct Arg<std::optional<U>> {
    static constexpr int kSlots = 1;
    using Stored = std::optional<typename Arg<std::remove_cv_t<U>>::Stored>;
    static Stored get(lua_State* L, int i)
    {
        if (lua_isnoneornil(L, i))
            return std::nullopt;
        return Arg<std::remove_cv_t<U>>::get(L, i);
    }
    static std::optional<U> pass(Stored& s)
    {
        if (!s)
            return std::nullopt;
        return std::optional<U>(Arg<std::remove_cv_t<U>>::pass(*s));
    }
};

template <class U>
struct Arg<std::shared_ptr<U>> {
    static constexpr int kSlots = 1;
    using Stored = std::shared_ptr<U>;
    static Stored get(lua_State* L, int i)
    {
        std::shared_ptr<void> owner;
        void* object = checkObject(L, i, &KeysOf<U>::classKey, &KeysOf<U>::constKey, std::is_const_v<U>, &owner);
        if (!owner)
            luaL_argerror(L, i, "is not shared object");
        return std::shared_ptr<U>(owner, static_cast<U*>(object));
    }
    static std::shared_ptr<U> pass(Stored& s) { return s; }
};

// A bound object, by pointer or by reference; never null.
template <class U>
struct Arg<U*, std::enable_if_t<isBoundClass<std::remove_cv_t<U>>>> {
    static constexpr int kSlots = 1;
    using Stored = U*;
    static Stored get(lua_State* L, int i)
    {
        return static_cast<U*>(
            checkObject(L, i, &KeysOf<U>::classKey, &KeysOf<U>::constKey, std::is_const_v<U>, nullptr));
    }
    static U* pass(Stored s) { return s; }
};

template <class U>
struct ObjectReference {
    static constexpr int kSlots = 1;
    using Stored = U*;
    static Stored get(lua_State* L, int i) { return Arg<U*>::get(L, i); }
    static U& pass(Stored s) { return *s; }
};

// The argument of a parameter declared A: references and values of the kinds above.
template <class A>
struct ArgOf : Arg<std::remove_cv_t<std::remove_reference_t<A>>> {};
template <class U>
struct ArgOf<U&> : std::conditional_t<isBoundClass<std::remove_cv_t<U>>, ObjectReference<U>, Arg<std::remove_cv_t<U>>> {};
template <class U>
struct ArgOf<const U&> : std::conditional_t<isBoundClass<U> && !IsSharedPtr<U>::value && !IsOptional<U>::value,
                                            ObjectReference<const U>, Arg<U>> {};

// ---- Pushing results.

template <class R, class = void>
struct Push;

template <>
struct Push<bool> {
    static int push(lua_State* L, bool v)
    {
        lua_pushboolean(L, v ? 1 : 0);
        return 1;
    }
};

template <class R>
struct Push<R, std::enable_if_t<std::is_integral_v<R> && !std::is_same_v<R, bool>>> {
    static int push(lua_State* L, R v)
    {
        lua_pushnumber(L, static_cast<lua_Number>(v));
        return 1;
    }
};

template <class R>
struct Push<R, std::enable_if_t<std::is_floating_point_v<R>>> {
    static int push(lua_State* L, R v)
    {
        lua_pushnumber(L, static_cast<lua_Number>(v));
        return 1;
    }
};

template <>
struct Push<std::string> {
    static int push(lua_State* L, const std::string& v)
    {
        lua_pushlstring(L, v.data(), v.size());
        return 1;
    }
};

template <>
struct Push<const char*> {
    static int push(lua_State* L, const char* v)
    {
        if (v)
            lua_pushstring(L, v);
        else
            lua_pushnil(L);
        return 1;
    }
};

template <>
struct Push<LuaRef> {
    static int push(lua_State* L, const LuaRef& v)
    {
        v.push(L);
        return 1;
    }
};

template <class U>
struct Push<std::optional<U>> {
    static int push(lua_State* L, const std::optional<U>& v)
    {
        if (!v) {
            lua_pushnil(L);
            return 1;
        }
        return Push<U>::push(L, *v);
    }
};

template <class U>
struct Push<U*, std::enable_if_t<isBoundClass<std::remove_cv_t<U>>>> {
    static int push(lua_State* L, U* v)
    {
        pushObject(L, const_cast<std::remove_cv_t<U>*>(v), {},
                   std::is_const_v<U> ? static_cast<const void*>(&KeysOf<U>::constKey) : &KeysOf<U>::classKey);
        return 1;
    }
};

template <class U>
struct Push<std::shared_ptr<U>> {
    static int push(lua_State* L, const std::shared_ptr<U>& v)
    {
        void* object = const_cast<std::remove_cv_t<U>*>(v.get());
        pushObject(L, object, std::const_pointer_cast<std::remove_cv_t<U>>(v),
                   std::is_const_v<U> ? static_cast<const void*>(&KeysOf<U>::constKey) : &KeysOf<U>::classKey);
        return 1;
    }
};

template <class R>
int pushResult(lua_State* L, R&& value)
{
    using Plain = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (std::is_reference_v<R> && isBoundClass<Plain> && !IsSharedPtr<Plain>::value &&
                  !IsOptional<Plain>::value) {
        // A bound object returned by reference is pushed without ownership.
        return Push<std::remove_reference_t<R>*>::push(L, &value);
    } else {
        return Push<Plain>::push(L, value);
    }
}

// ---- Signatures of callables.

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

template <class F>
inline constexpr bool isRawFunction = std::is_same_v<typename Signature<F>::Args, std::tuple<lua_State*>> &&
                                      std::is_same_v<typename Signature<F>::Result, int>;

template <class... A>
struct ArgSlots {
    // Stack offset of argument k from the first one.
    template <std::size_t K>
    static constexpr int offset()
    {
        constexpr int slots[] = {ArgOf<A>::kSlots..., 0};
        int total = 0;
        for (std::size_t i = 0; i < K; ++i)
            total += slots[i];
        return total;
    }
};

template <class F, class R, class... A, std::size_t... I>
int invokeWith(lua_State* L, F& f, [[maybe_unused]] int base, std::tuple<A...>*, std::index_sequence<I...>)
{
    // Braced initialisation reads the arguments from first to last.
    std::tuple<typename ArgOf<A>::Stored...> stored{ArgOf<A>::get(L, base + ArgSlots<A...>::template offset<I>())...};
    if constexpr (std::is_void_v<R>) {
        f(ArgOf<A>::pass(std::get<I>(stored))...);
        return 0;
    } else {
        return pushResult<R>(L, f(ArgOf<A>::pass(std::get<I>(stored))...));
    }
}

// Calls f with the arguments from stack index base on and pushes its result.
template <class F>
int invoke(lua_State* L, F& f, int base)
{
    if constexpr (isRawFunction<F>) {
        return f(L);
    } else {
        using Sig = Signature<F>;
        using Args = typename Sig::Args;
        return invokeWith<F, typename Sig::Result>(L, f, base, static_cast<Args*>(nullptr),
                                                   std::make_index_sequence<std::tuple_size_v<Args>>());
    }
}

// The C function of a boxed callable; a native exception becomes a Lua error with its text.
template <class F, int Base>
int callBoxed(lua_State* L)
{
    std::string message;
    try {
        auto* box = static_cast<CallableBox<F>*>(lua_touserdata(L, lua_upvalueindex(1)));
        return invoke(L, box->function, Base);
    } catch (const std::exception& e) {
        message = e.what();
    }
    return luaL_error(L, "%s", message.c_str());
}

// Pushes a C closure holding f; the arguments are read from stack index Base on.
template <int Base, class F>
void pushFunction(lua_State* L, F f)
{
    using Box = CallableBox<F>;
    static_assert(alignof(Box) <= alignof(double), "a userdata block is aligned for doubles and pointers");
    void* memory = lua_newuserdata(L, sizeof(Box));
    new (memory) Box(std::move(f));
    setCallableBoxMetatable(L);
    lua_pushcclosure(L, &callBoxed<F, Base>, 1);
}

// A callable over a member function of T, taking the object first.
template <class T, class M>
struct MethodCaller;
template <class T, class C, class R, class... A>
struct MethodCaller<T, R (C::*)(A...)> {
    static auto make(R (C::*method)(A...))
    {
        return [method](T& self, A... a) -> R { return (self.*method)(std::forward<A>(a)...); };
    }
};
template <class T, class C, class R, class... A>
struct MethodCaller<T, R (C::*)(A...) noexcept> {
    static auto make(R (C::*method)(A...) noexcept)
    {
        return [method](T& self, A... a) -> R { return (self.*method)(std::forward<A>(a)...); };
    }
};
template <class T, class C, class R, class... A>
struct MethodCaller<T, R (C::*)(A...) const> {
    static auto make(R (C::*method)(A...) const)
    {
        return [method](const T& self, A... a) -> R { return (self.*method)(std::forward<A>(a)...); };
    }
};
template <class T, class C, class R, class... A>
struct MethodCaller<T, R (C::*)(A...) const noexcept> {
    static auto make(R (C::*method)(A...) const noexcept)
    {
        return [method](const T& self, A... a) -> R { return (self.*method)(std::forward<A>(a)...); };
    }
};

template <class T, class M>
auto methodCaller(M method)
{
    return MethodCaller<T, M>::make(method);
}

// Whether a callable's first parameter takes a const object (so it serves const objects too).
template <class F>
constexpr bool takesConstSelf()
{
    using Args = typename Signature<F>::Args;
    if constexpr (std::tuple_size_v<Args> == 0) {
        return false;
    } else {
        using First = std::tuple_element_t<0, Args>;
        return std::is_const_v<std::remove_pointer_t<std::remove_reference_t<First>>>;
    }
}

template <class D, class B>
void* upcastTo(void* object)
{
    return static_cast<B*>(static_cast<D*>(object));
}

template <class D, class B, bool Const>
void* downcastFrom(void* object)
{
    B* base = static_cast<B*>(object);
    D* derived = dynamic_cast<D*>(base);
    if (!derived || static_cast<void*>(derived) != object)
        return nullptr;
    return Const ? static_cast<void*>(&KeysOf<D>::constKey) : static_cast<void*>(&KeysOf<D>::classKey);
}

} // namespace detail

// The key of the most derived class bound for object, starting from key and following the
// "__downcast" arrays of the classes that have derived classes. The stack is left as found.
const void* resolveMostDerivedClass(lua_State* L, void* object, const void* key);

// Registers a down-cast from B to D: objects pushed as B that are a D (at the same address) get
// D's metatables.
template <class D, class B>
void registerDowncast(lua_State* L)
{
    static_assert(std::is_base_of_v<B, D> && std::is_polymorphic_v<B>, "a down-cast needs a polymorphic base");
    detail::addDowncast(L, &KeysOf<B>::classKey, &detail::downcastFrom<D, B, false>);
    detail::addDowncast(L, &KeysOf<B>::constKey, &detail::downcastFrom<D, B, true>);
}

// Objects in and out of Lua.
template <class T>
void pushObject(lua_State* L, T* object)
{
    detail::Push<T*>::push(L, object);
}
template <class T>
void pushShared(lua_State* L, const std::shared_ptr<T>& object)
{
    detail::Push<std::shared_ptr<T>>::push(L, object);
}
template <class T>
T* checkObject(lua_State* L, int index)
{
    return detail::Arg<T*>::get(L, index);
}
template <class T>
std::shared_ptr<T> checkShared(lua_State* L, int index)
{
    return detail::Arg<std::shared_ptr<T>>::get(L, index);
}
// Null when the value at index is no object of class T (or of a class extending it).
template <class T>
T* toObject(lua_State* L, int index)
{
    return static_cast<T*>(
        detail::toObject(L, index, &KeysOf<T>::classKey, &KeysOf<T>::constKey, std::is_const_v<T>));
}

class ModuleBinding;

template <class T>
class ClassBinding {
public:
    ClassBinding(ModuleBinding& parent, lua_State* L, int staticIndex)
        : parent_(&parent), L_(L), static_(staticIndex), class_(staticIndex + 1), const_(staticIndex + 2)
    {
    }
    ClassBinding(const ClassBinding&) = delete;
    ClassBinding& operator=(const ClassBinding&) = delete;
    ClassBinding(ClassBinding&& other) noexcept
        : parent_(other.parent_), L_(other.L_), static_(other.static_), class_(other.class_), const_(other.const_),
          open_(other.open_)
    {
        other.open_ = false;
    }
    ~ClassBinding()
    {
        if (open_)
            lua_settop(L_, static_ - 1);
    }

    // Calling the class table makes an object: factory takes the call's arguments (after the class
    // table) and answers a std::shared_ptr<T> (owned by Lua from then on) or a T* (not owned).
    template <class F>
    ClassBinding& addFactory(F factory)
    {
        detail::pushFunction<2>(L_, std::move(factory));
        detail::setConstructor(L_, static_);
        return *this;
    }
    // A constructor taking Args..., owned by Lua.
    template <class... Args>
    ClassBinding& addConstructor()
    {
        return addFactory([](Args... a) { return std::make_shared<T>(std::forward<Args>(a)...); });
    }

    // A function of the class table.
    template <class F>
    ClassBinding& addStaticFunction(const char* name, F f)
    {
        detail::pushFunction<1>(L_, std::move(f));
        detail::setField(L_, static_, name);
        return *this;
    }

    // A method: a member function of T, or a callable whose first parameter is the object.
    // Const member functions and callables taking a const object serve const objects too.
    template <class F>
    ClassBinding& addMethod(const char* name, F f)
    {
        if constexpr (std::is_member_function_pointer_v<F>) {
            auto caller = detail::methodCaller<T>(f);
            addFunctionTo(name, std::move(caller), detail::takesConstSelf<decltype(caller)>());
        } else {
            addFunctionTo(name, std::move(f), detail::takesConstSelf<F>());
        }
        return *this;
    }

    // A property read through getter (a data member, a const member function or a callable taking
    // the object) and, when given, written through setter (a data member, a member function or a
    // callable taking the object and the value).
    template <class G>
    ClassBinding& addProperty(const char* name, G getter)
    {
        addGetter(name, std::move(getter));
        return *this;
    }
    template <class G, class S>
    ClassBinding& addProperty(const char* name, G getter, S setter)
    {
        addGetter(name, std::move(getter));
        if constexpr (std::is_member_object_pointer_v<S>) {
            using V = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<T&>().*setter)>>;
            detail::pushFunction<1>(L_, [setter](T& self, V value) { self.*setter = std::move(value); });
        } else if constexpr (std::is_member_function_pointer_v<S>) {
            detail::pushFunction<1>(L_, detail::methodCaller<T>(setter));
        } else {
            detail::pushFunction<1>(L_, std::move(setter));
        }
        detail::setAccessor(L_, class_, name, true);
        return *this;
    }

    ModuleBinding& endClass()
    {
        lua_settop(L_, static_ - 1);
        open_ = false;
        return *parent_;
    }

private:
    template <class F>
    void addFunctionTo(const char* name, F f, bool forConst)
    {
        detail::pushFunction<1>(L_, std::move(f));
        if (forConst) {
            lua_pushvalue(L_, -1);
            detail::setField(L_, const_, name);
        }
        detail::setField(L_, class_, name);
    }

    template <class G>
    void addGetter(const char* name, G getter)
    {
        if constexpr (std::is_member_object_pointer_v<G>) {
            detail::pushFunction<1>(L_, [getter](const T& self) { return self.*getter; });
        } else if constexpr (std::is_member_function_pointer_v<G>) {
            detail::pushFunction<1>(L_, detail::methodCaller<T>(getter));
        } else {
            detail::pushFunction<1>(L_, std::move(getter));
        }
        lua_pushvalue(L_, -1);
        detail::setAccessor(L_, const_, name, false);
        detail::setAccessor(L_, class_, name, false);
    }

    ModuleBinding* parent_;
    lua_State* L_;
    int static_;
    int class_;
    int const_;
    bool open_ = true;
};

// A table that functions, classes and nested modules are bound into: the globals, or a table
// opened by name. Each open binding keeps its table on the Lua stack until it is ended.
class ModuleBinding {
public:
    ModuleBinding(ModuleBinding* parent, lua_State* L, int index) : parent_(parent), L_(L), index_(index) {}
    ModuleBinding(const ModuleBinding&) = delete;
    ModuleBinding& operator=(const ModuleBinding&) = delete;
    ModuleBinding(ModuleBinding&& other) noexcept
        : parent_(other.parent_), L_(other.L_), index_(other.index_), open_(other.open_)
    {
        other.open_ = false;
    }
    ~ModuleBinding()
    {
        if (open_)
            lua_settop(L_, index_ - 1);
    }

    lua_State* state() const noexcept { return L_; }

    // The table field name, created when missing.
    ModuleBinding beginModule(const char* name)
    {
        detail::openTable(L_, index_, name);
        return ModuleBinding(this, L_, lua_gettop(L_));
    }
    ModuleBinding& endModule()
    {
        lua_settop(L_, index_ - 1);
        open_ = false;
        return parent_ ? *parent_ : *this;
    }

    template <class F>
    ModuleBinding& addFunction(const char* name, F f)
    {
        detail::pushFunction<1>(L_, std::move(f));
        detail::setField(L_, index_, name);
        return *this;
    }

    template <class T>
    ClassBinding<T> beginClass(const char* name)
    {
        const void* keys[3] = {&KeysOf<T>::staticKey, &KeysOf<T>::classKey, &KeysOf<T>::constKey};
        detail::openClass(L_, index_, name, keys, nullptr, nullptr);
        return ClassBinding<T>(*this, L_, lua_gettop(L_) - 2);
    }

    // A class extending Base (bound before in this state): objects of T answer Base's methods.
    template <class T, class Base>
    ClassBinding<T> beginExtendClass(const char* name)
    {
        static_assert(std::is_base_of_v<Base, T>, "an extension derives from its base");
        const void* keys[3] = {&KeysOf<T>::staticKey, &KeysOf<T>::classKey, &KeysOf<T>::constKey};
        const void* superKeys[3] = {&KeysOf<Base>::staticKey, &KeysOf<Base>::classKey, &KeysOf<Base>::constKey};
        detail::openClass(L_, index_, name, keys, superKeys, &detail::upcastTo<T, Base>);
        return ClassBinding<T>(*this, L_, lua_gettop(L_) - 2);
    }

private:
    ModuleBinding* parent_;
    lua_State* L_;
    int index_;
    bool open_ = true;
};

// The binding of a state's globals: LuaBinding(L).beginModule("x")...endModule();
class LuaBinding : public ModuleBinding {
public:
    explicit LuaBinding(lua_State* L) : ModuleBinding(nullptr, L, pushGlobals(L)) {}

private:
    static int pushGlobals(lua_State* L)
    {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        return lua_gettop(L);
    }
};

} // namespace qel::lua
