// qel::LuaComponent: construction with its Lua state, lock and size negotiation, painting,
// resizing, the script's timer and the closing callbacks.
#include "gui/lua_component.h"

#include "gui/gc_operations.h"
#include "gui/gui_folders.h"
#include "gui/lua_fonts.h"
#include "gui/lua_modal_windows.h"
#include "product_common/lua_calls.h"
#include "product_common/lua_state.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

namespace qel {
namespace {

// Addresses of destroyed components, so that a reference a script kept is recognised as stale.
std::mutex deletedMutex;
// Function-local static set, guarded by deletedMutex at every use.
std::set<const void*>& deletedComponents()
{
    static std::set<const void*> set;
    return set;
}

double systemClock()
{
    return juce::Time::getMillisecondCounterHiRes();
}
// The clock is atomic so setClock may swap it while another thread reads it through now().
std::atomic<LuaComponent::Clock> timerClock{&systemClock};

// About 33.3 ms, which is thirty onTimer calls a second.
constexpr double kDefaultTimerInterval = 1000.0 / 30.0;
// A late timer callback adds at most this many extra onTimer calls; the rest of the lag stays in
// tickCarry_.
constexpr int kMaxCatchUpCalls = 3;
// Linux has no wheel setting of its own; the common default of three lines a notch.
constexpr float kWheelScrollLines = 3.0f;

// Any registry value that is not a light userdata counts as no component. The stack is left as it
// was found.
LuaComponent* componentUnder(lua_State* L, const char* key)
{
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    void* component = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return static_cast<LuaComponent*>(component);
}

// Calls callbacks.getDataPath(kind) protected; empty when it fails or answers no string.
std::string dataPath(lua_State* L, const char* kind)
{
    const int top = lua_gettop(L);
    std::string path;
    // When true, hasLuaCallback has left the function on the stack, ready for the pcall below.
    if (LuaComponent::hasLuaCallback(L, "getDataPath")) {
        lua_pushstring(L, kind);
        if (lua_pcall(L, 1, 1, 0) != 0) {
            const char* message = lua_tostring(L, -1);
            std::fprintf(stderr, "callbacks.getDataPath('%s') failed, no %s folder: %s\n", kind, kind,
                         message ? message : "unknown error");
        } else if (lua_type(L, -1) != LUA_TSTRING) {
            std::fprintf(stderr, "callbacks.getDataPath('%s') answered no text, no %s folder.\n", kind, kind);
        } else {
            path = lua_tostring(L, -1);
        }
    }
    // The stack is reset whether the call failed, answered a non-string, or was never made.
    lua_settop(L, top);
    return path;
}

} // namespace

void LuaComponent::setClock(Clock clock) noexcept
{
    // A null clock restores the system clock.
    timerClock.store(clock ? clock : &systemClock);
}

double LuaComponent::now()
{
    return timerClock.load()();
}

// When true, exactly the function is left on the stack, because the callbacks table is removed
// beneath it. When false, the stack is unchanged. Callers must call or pop the function.
bool LuaComponent::hasLuaCallback(lua_State* L, const char* name)
{
    lua_getglobal(L, "callbacks");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, name);
        if (lua_isfunction(L, -1)) {
            lua_remove(L, -2);
            return true;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return false;
}

bool LuaComponent::isDeleted(const void* component)
{
    std::lock_guard<std::mutex> hold(deletedMutex);
    // An address is taken out of the set when a new component is built there, so only components
    // still destroyed answer true.
    return deletedComponents().count(component) != 0;
}

LuaComponent::LuaComponent(const char* scriptPath, const char* prelude, const char* startupChunk, int width,
                           int height, float scale, lua_State* externalState, bool raw, Lock* externalLock)
    : L_(externalState), ownsState_(externalState == nullptr)
{
    // The corner is created now but only added as a child by setSizerEnabled.
    resizeCorner_ = std::make_unique<juce::ResizableCornerComponent>(this, &constraints_);
    {
        // A new component may sit where a destroyed one was.
        std::lock_guard<std::mutex> hold(deletedMutex);
        deletedComponents().erase(this);
    }
    getProperties().set("qel_is_lua_component", true);

    if (externalState) {
        // A component on an external state uses the given lock, or else the lock already attached
        // to that state. Only a component with its own state creates a lock, owns it, and destroys
        // it in its destructor.
        lock_ = externalLock ? externalLock : LuaGetLock(externalState);
        if (!lock_)
            std::fputs("ERROR: LuaComponent created with an external Lua state, but no lock was provided.\n", stderr);
    } else {
        if (externalLock)
            std::fputs("ERROR: LuaComponent created with no external Lua state, but a Lua lock was provided.\n",
                       stderr);
        lock_ = createLock();
        ownsLock_ = true;
    }

    bool mainComponent = false;
    if (!raw) {
        luaTimerInterval_ = kDefaultTimerInterval;
        tickCarry_ = 0.0;
        lastTickTime_ = now();
        // The default look-and-feel is still the global one here: every popup menu turns black.
        getLookAndFeel().setColour(juce::PopupMenu::backgroundColourId, juce::Colours::black);

        enterLock(lock_);
        LockGuard hold(lock_);
        if (prelude)
            prelude_ = prelude;
        if (scriptPath)
            scriptPath_ = scriptPath;
        // Three lines times 42.666668 gives a wheel factor of 128.
        wheelFactor_ = kWheelScrollLines * 42.666668f;

        // A side below 1 falls back to 200; negotiateSize later acts only when both sides are
        // still 200.
        baseWidth_ = width >= 1 ? static_cast<float>(width) : 200.0f;
        baseHeight_ = height >= 1 ? static_cast<float>(height) : 200.0f;
        setSize(static_cast<int>(baseWidth_), static_cast<int>(baseHeight_));
        setScale(scale);

        if (ownsState_) {
            L_ = newLuaState(this);
            LuaSetLock(L_, lock_);
            openLuaLibraries(L_);
            openLibQel(L_);
        } else if (!LuaGetLock(L_)) {
            LuaSetLock(L_, lock_);
        }
        const int top = lua_gettop(L_);
        lua_getfield(L_, LUA_REGISTRYINDEX, kLuaComponentInitializedKey);
        // The first component set up on a state finds the flag unset and becomes its main
        // component. It records itself as main and current and installs the interface once per
        // state.
        mainComponent = lua_toboolean(L_, -1) == 0;
        lua_pop(L_, 1);
        if (mainComponent) {
            lua_pushboolean(L_, 1);
            lua_setfield(L_, LUA_REGISTRYINDEX, kLuaComponentInitializedKey);
            lua_pushlightuserdata(L_, this);
            lua_setfield(L_, LUA_REGISTRYINDEX, kLuaMainComponentKey);
            lua_pushlightuserdata(L_, this);
            lua_setfield(L_, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
            installLuaComponentInterface(L_);
        }
        // Only a component that owns its state loads the script into it.
        if (ownsState_)
            loadScriptIntoLuaState(L_, scriptPath, prelude);
        // An external state may be in the middle of a call: only what this set-up pushed goes.
        lua_settop(L_, ownsState_ ? 0 : top);
        if (startupChunk)
            runLuaString(L_, startupChunk, 0, true);
        // For example, width 0 with height 300 gives a base of 200 × 300, so negotiateSize returns
        // at once and the size stays as it is.
        if (width == 0 || height == 0)
            negotiateSize();
        if (mainComponent) {
            lastTickTime_ = now();
            // Only the main component polls, every 10 ms. timerCallback decides when onTimer is
            // actually due.
            startTimer(10);
        }
    }

    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);

    // This also runs for raw components on an external state.
    if (L_) {
        enterLock(lock_);
        LockGuard hold(lock_);
        const int top = lua_gettop(L_);
        {
            CurrentComponentScope current(L_, this);
            if (hasLuaCallback(L_, "onComponentCreated")) {
                lua_pushlightuserdata(L_, this);
                pcallPopError(L_, 1, 0);
            }
        }
        // A failing or odd getDataPath costs its folder, never the component.
        lua_getglobal(L_, "callbacks");
        const bool hasCallbacks = lua_istable(L_, -1);
        lua_pop(L_, 1);
        if (hasCallbacks) {
            const std::string fonts = dataPath(L_, "Fonts");
            // An empty path, including any failure in dataPath, leaves the current folder setting
            // untouched.
            if (!fonts.empty())
                FontFactory::SetFontPath(fonts);
            const std::string bitmaps = dataPath(L_, "Bitmaps");
            if (!bitmaps.empty())
                setGuiBitmapFolder(bitmaps);
        }
        lua_settop(L_, top);
    }
}

void LuaComponent::negotiateSize()
{
    // Any size other than the 200 × 200 fallback is kept as it is.
    if (baseWidth_ != 200.0f || baseHeight_ != 200.0f)
        return;
    const int top = lua_gettop(L_);
    if (!hasLuaCallback(L_, "getInitialWindowSize"))
        return;
    if (lua_pcall(L_, 0, 2, 0) != 0) {
        lua_settop(L_, top);
        return;
    }
    // lua_tointeger gives 0 for a non-number, so a bad answer keeps that side at 200.
    const int w = static_cast<int>(lua_tointeger(L_, -2));
    const int h = static_cast<int>(lua_tointeger(L_, -1));
    lua_settop(L_, top);
    if (w >= 1)
        baseWidth_ = static_cast<float>(w);
    if (h >= 1)
        baseHeight_ = static_cast<float>(h);
    setSize(static_cast<int>(baseWidth_), static_cast<int>(baseHeight_));
    if (!hasLuaCallback(L_, "getScaleFactor"))
        return;
    if (lua_pcall(L_, 0, 1, 0) != 0) {
        lua_settop(L_, top);
        return;
    }
    const double scale = lua_tonumber(L_, -1);
    lua_settop(L_, top);
    // A non-number or non-positive scale becomes 1.
    setScale(scale > 0.0 ? static_cast<float>(scale) : 1.0f);
}

LuaComponent::~LuaComponent()
{
    enterLock(lock_);
    if (L_) {
        // Main status is read before any callback runs, because the key is cleared below.
        const bool mainComponent = componentUnder(L_, kLuaMainComponentKey) == this;
        {
            CurrentComponentScope current(L_, this);
            if (hasLuaCallback(L_, "onComponentDeleted")) {
                lua_pushlightuserdata(L_, this);
                pcallPopError(L_, 1, 0);
            }
        }
        stopTimer();
        if (ownsState_)
            stopTextField(false, false);
        // willClose is skipped while a deferred call is pending.
        if (ownsState_ && !deferredFunction_) {
            CurrentComponentScope current(L_, this);
            if (hasLuaCallback(L_, "willClose") && lua_pcall(L_, 0, 0, 0) != 0) {
                const char* message = lua_tostring(L_, -1);
                std::printf("Error calling callbacks.willClose: %s", message ? message : "");
                std::fflush(stdout);
                lua_pop(L_, 1);
            }
        }
        if (mainComponent) {
            // The main key is cleared first, but the scope keeps this component current, so
            // getCurrentLuaComponent still finds it during the closing calls.
            lua_pushlightuserdata(L_, nullptr);
            lua_setfield(L_, LUA_REGISTRYINDEX, kLuaMainComponentKey);
            CurrentComponentScope current(L_, this);
            // Modal windows are closed before and after willCloseGUI, which runs only on an
            // external state, so windows it opens are closed as well.
            callLifeCycle("cm2CloseModalWindows", 0);
            if (!ownsState_)
                callLifeCycle("willCloseGUI", 0);
            callLifeCycle("cm2CloseModalWindows", 0);
        }
        if (ownsState_) {
            closeModalWindowsOn(L_);
            // The state is closed last, after every callback; L_ is then null.
            closeLuaState(L_);
            L_ = nullptr;
        }
    } else {
        stopTimer();
    }
    {
        std::lock_guard<std::mutex> hold(deletedMutex);
        // The address is recorded while the lock is still held.
        deletedComponents().insert(this);
    }
    // The lock is left before it is destroyed; this matches the enterLock at the top.
    leaveLock(lock_);
    if (ownsLock_)
        destroyLock(lock_);
    lock_ = nullptr;
}

void LuaComponent::callLifeCycle(const char* name, int argCount)
{
    enterLock(lock_);
    LockGuard hold(lock_);
    if (hasLuaCallback(L_, name))
        pcallPopError(L_, argCount, 0);
}

void LuaComponent::setScale(float scale)
{
    scale_ = scale;
    // The component's own size stays in unscaled units; the transform does the scaling.
    setTransform(juce::AffineTransform::scale(scale));
}

void LuaComponent::setLuaTimerInterval(double milliseconds)
{
    // A non-positive interval stops onTimer calls, because timerCallback returns early on it.
    // Resetting the carry makes the next call due one interval from now.
    luaTimerInterval_ = milliseconds > 0.0 ? milliseconds : 0.0;
    tickCarry_ = 0.0;
    lastTickTime_ = now();
}

void LuaComponent::setSizerEnabled(bool enabled, int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    if (!enabled) {
        removeChildComponent(resizeCorner_.get());
        return;
    }
    // Negative minimums become 0, and each maximum is raised to at least its minimum.
    minWidth = std::max(minWidth, 0);
    minHeight = std::max(minHeight, 0);
    constraints_.setSizeLimits(minWidth, minHeight, std::max(maxWidth, minWidth), std::max(maxHeight, minHeight));
    resizeCorner_->setBounds(getWidth() - 20, getHeight() - 20, 20, 20);
    addAndMakeVisible(resizeCorner_.get());
    resizeCorner_->toFront(false);
    // The next timerCallback shrinks the component to fit its display.
    fitToDisplayPending_ = true;
}

void LuaComponent::closeModalWindowsLocked()
{
    if (!L_)
        return;
    enterLock(lock_);
    LockGuard hold(lock_);
    const int top = lua_gettop(L_);
    CurrentComponentScope current(L_, this);
    if (hasLuaCallback(L_, "cm2CloseModalWindows"))
        pcallPopError(L_, 0, 0);
    lua_settop(L_, top);
}

void LuaComponent::deferCall(void (*function)(void*), void* argument)
{
    // Only one deferred call is kept; a later one replaces it.
    deferredFunction_ = function;
    deferredArgument_ = argument;
    // The deferred call waits for the mouse-up that a running dialog's own loop would hold back.
    if (runningModalDialog_)
        runningModalDialog_->exitModalState(0);
}

void LuaComponent::paint(juce::Graphics& g)
{
    if (!L_)
        return;
    enterLock(lock_);
    LockGuard hold(lock_);
    CurrentComponentScope current(L_, this);
    const juce::Rectangle<int> clip = g.getClipBounds();
    const int top = lua_gettop(L_);
    if (hasLuaCallback(L_, "onPaint")) {
        lua_pushinteger(L_, clip.getX());
        lua_pushinteger(L_, clip.getY());
        lua_pushinteger(L_, clip.getWidth());
        lua_pushinteger(L_, clip.getHeight());
        // An error from onPaint is printed and nothing is drawn. A table result becomes drawing
        // operations.
        if (lua_pcall(L_, 4, 1, 0) != 0) {
            const char* message = lua_tostring(L_, -1);
            std::printf("%s\n", message ? message : "");
            std::fflush(stdout);
        } else if (lua_istable(L_, -1)) {
            paintGcOperations(this, L_, g);
        }
    }
    lua_settop(L_, top);
}

void LuaComponent::resized()
{
    enterLock(lock_);
    LockGuard hold(lock_);
    // The base size follows the real size, so a later negotiateSize is skipped unless the size is
    // exactly 200 × 200.
    baseWidth_ = static_cast<float>(getWidth());
    baseHeight_ = static_cast<float>(getHeight());
    bool hasSizeCallback = false;
    if (L_) {
        const int top = lua_gettop(L_);
        CurrentComponentScope current(L_, this);
        if (hasLuaCallback(L_, "windowSizeChanged")) {
            hasSizeCallback = true;
            lua_pushinteger(L_, getWidth());
            lua_pushinteger(L_, getHeight());
            // The result or error of windowSizeChanged is discarded by the settop that follows.
            lua_pcall(L_, 2, 1, 0);
        }
        lua_settop(L_, top);
    }
    if (!L_ || hasSizeCallback)
        resizeCorner_->setBounds(getWidth() - 20, getHeight() - 20, 20, 20);
}

void LuaComponent::timerCallback()
{
    const juce::ScopedValueSetter<bool> inCallback(inCallback_, true);
    if (fitToDisplayPending_) {
        fitToDisplayPending_ = false;
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(getScreenPosition())) {
            const juce::Rectangle<int> area = display->userArea;
            // The limits are in unscaled units: 50 px of height are reserved, and the rest is
            // divided by the scale. For example, a 1920 × 1080 area at scale 2 allows 960 × 515.
            const int limitWidth = static_cast<int>(area.getWidth() / scale_);
            const int limitHeight = static_cast<int>((area.getHeight() - 50) / scale_);
            if (getWidth() > limitWidth || getHeight() > limitHeight)
                setSize(std::min(getWidth(), limitWidth), std::min(getHeight(), limitHeight));
        }
    }
    if (!L_)
        return;
    enterLock(lock_);
    LockGuard hold(lock_);
    CurrentComponentScope current(L_, this);
    if (luaTimerInterval_ <= 0.0)
        return;
    const double time = now();
    // A worked case: with an interval of 33.33, last tick 1000 and carry 0, due is 1033.33. At
    // time 1110, missed is 76.67 and catchUp is 2, so three calls are made. The carry becomes 10,
    // making the next due time 1133.33.
    const double due = lastTickTime_ - tickCarry_ + luaTimerInterval_;
    // No ticks run during a modal dialog or re-entrantly from inside onTimer.
    if (time < due || runningModalDialog_ || timerRunning_)
        return;
    const juce::ScopedValueSetter<bool> running(timerRunning_, true);
    const double missed = time - due;
    const int catchUp = std::min(static_cast<int>(std::floor(missed / luaTimerInterval_)), kMaxCatchUpCalls);
    tickCarry_ = missed - luaTimerInterval_ * catchUp;
    lastTickTime_ = time;
    // The loop makes catchUp + 1 calls, and stops early if onTimer disappears.
    for (int i = 0; i <= catchUp; ++i) {
        enterLock(lock_);
        LockGuard tick(lock_);
        if (!hasLuaCallback(L_, "onTimer"))
            break;
        // An error is printed and popped, and the remaining catch-up calls still run.
        if (lua_pcall(L_, 0, 0, 0) != 0) {
            const char* message = lua_tostring(L_, -1);
            std::printf("%s\n", message ? message : "");
            std::fflush(stdout);
            lua_pop(L_, 1);
        }
    }
}

CurrentComponentScope::CurrentComponentScope(lua_State* L, LuaComponent* component) : L_(L)
{
    lua_getfield(L_, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
    // The previous value is pinned in the registry by reference so the destructor can restore it.
    // Scopes therefore nest in last-in, first-out order.
    saved_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L_, component);
    lua_setfield(L_, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
}

CurrentComponentScope::~CurrentComponentScope()
{
    // The saved value is restored, then its reference is released.
    lua_rawgeti(L_, LUA_REGISTRYINDEX, saved_);
    lua_setfield(L_, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
    luaL_unref(L_, LUA_REGISTRYINDEX, saved_);
}

LuaComponent* getCurrentLuaComponent(lua_State* L, bool required)
{
    LuaComponent* component = componentUnder(L, kLuaCurrentComponentKey);
    // With no current component, the main one is used instead.
    if (!component)
        component = componentUnder(L, kLuaMainComponentKey);
    // With required set, a missing component raises a Lua error instead of returning null.
    if (!component && required)
        luaL_error(L, "No GUI is associated to this Lua state.");
    return component;
}

LuaComponent* getMainLuaComponent(lua_State* L, bool required)
{
    LuaComponent* component = componentUnder(L, kLuaMainComponentKey);
    if (!component && required)
        luaL_error(L, "No main component is associated to this Lua state.");
    return component;
}

} // namespace qel
