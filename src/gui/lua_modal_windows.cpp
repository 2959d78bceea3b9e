// Modal windows, blocking dialogs, raw components, message boxes and the save-file chooser of
// platformGUI, with the window classes behind them.
#include "gui/lua_modal_windows.h"

#include "gui/lua_bitmaps.h"
#include "gui/lua_component.h"
#include "gui/platform_gui.h"
#include "product_common/lua_calls.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel {
namespace {

// Registry field in which closeModalDialog keeps its string argument; dialogResult looks there in
// the dialog's own state before it asks getDialogResult.
constexpr const char* kReturnedStringKey = "RETURNED_STRING";
// Upper bound for every window side here: createModalWindow clamps its size to 1..10000 and uses
// it as the resize limit, and sizeResult clamps dialog sizes to 0..10000.
constexpr int kLargestSide = 10000;

// Read by showSaveDialog each time it builds a chooser; being atomic, setNativeFileChooserAllowed
// may store it from another thread without a data race.
std::atomic<bool> nativeFileChooserAllowed{true};

// A non-number argument raises a Lua error through luaL_checknumber, so callers never go on
// without a number.
int intArgument(lua_State* L, int index)
{
    return luaNumberToInt(luaL_checknumber(L, index));
}

// The deletion waits for the message loop; the SafePointer turns into null if something else
// deleted the component first, and deleting null does nothing.
void deleteComponentLater(LuaComponent* component)
{
    juce::Component::SafePointer<juce::Component> pointer(component);
    juce::MessageManager::callAsync([pointer] { delete pointer.getComponent(); });
}

// The component whose callback runs, else the main one; null when the state has neither.
LuaComponent* centringComponent(lua_State* L)
{
    return getCurrentLuaComponent(L, false);
}

// Tells the window's close function the result, then deletes the window and its content (after
// the content's running callback, if one runs).
void closeWindow(LuaDialogWindow* window, int result)
{
    // The close function runs first, while the window and its content still exist; the done flag
    // then turns the destructor's own report of -1 into a no-op.
    if (LuaComponentModalState* state = window->modalState())
        state->modalStateFinished(result);
    // Read before the delete: the window holds its content non-owned, so its destructor only
    // detaches it, and the content is deleted here.
    LuaComponent* content = window->content();
    delete window;
    if (content) {
        // A component whose callback is on the stack cannot go now, as its code would carry on in
        // freed memory; it goes from the message loop instead.
        if (content->isInCallback())
            deleteComponentLater(content);
        else
            delete content;
    }
}

// Walks from the component itself up through its parents and returns the first one of type Window,
// or null past the top.
template <class Window>
Window* windowAbove(juce::Component* component)
{
    for (juce::Component* up = component; up; up = up->getParentComponent())
        if (auto* window = dynamic_cast<Window*>(up))
            return window;
    return nullptr;
}

} // namespace

LuaComponentModalState::LuaComponentModalState(Lock* lock, lua_State* state) : lock_(lock), state_(state) {}

// Drops the close function stored under this address, so the registry no longer keeps it alive.
LuaComponentModalState::~LuaComponentModalState()
{
    enterLock(lock_);
    LockGuard hold(lock_);
    lua_pushlightuserdata(state_, this);
    lua_pushnil(state_);
    lua_settable(state_, LUA_REGISTRYINDEX);
}

void LuaComponentModalState::modalStateFinished(int result)
{
    // closeWindow, closeButtonPressed and the window's destructor all report, so only the first
    // one reaches Lua; later ones return here.
    if (done_)
        return;
    done_ = true;
    enterLock(lock_);
    LockGuard hold(lock_);
    // Restoring this top removes whatever pcall leaves behind, an error message included.
    const int top = lua_gettop(state_);
    lua_pushlightuserdata(state_, this);
    // Fetches the function createModalWindow stored under this address; if none is there, calling
    // nil fails inside pcall and is dropped like any other error.
    lua_gettable(state_, LUA_REGISTRYINDEX);
    lua_pushinteger(state_, result);
    // The close function's errors are its own business: the window closes all the same.
    lua_pcall(state_, 1, 0, 0);
    lua_settop(state_, top);
}

// Escape does not close the window, and the window goes straight onto the desktop, where
// closeModalWindowsOn finds it.
LuaDialogWindow::LuaDialogWindow(const juce::String& title, LuaComponent* content)
    : juce::DialogWindow(title, juce::Colours::white, false, true), content_(content)
{
}

LuaDialogWindow::~LuaDialogWindow()
{
    juce::PopupMenu::dismissAllActiveMenus();
    // Reports -1 only when no result was given before, then deletes the state, whose destructor
    // clears its registry entry.
    if (modalState_) {
        modalState_->modalStateFinished(-1);
        delete modalState_;
        modalState_ = nullptr;
    }
    // Detaches without deleting; closeWindow or closeButtonPressed decide when the content goes.
    clearContentComponent();
}

void LuaDialogWindow::closeButtonPressed()
{
    if (modalState_)
        modalState_->modalStateFinished(-1);
    // The window entered its modal state with deletion on dismissal, so ending it here hands the
    // window to the toolkit to delete.
    exitModalState(-1);
    if (content_) {
        deleteComponentLater(content_);
        // Cleared so that closeModalWindowsOn, which skips windows without content, does not close
        // this window again before the toolkit deletes it.
        content_ = nullptr;
    }
}

// Same flags as LuaDialogWindow: no close on Escape, on the desktop at once.
TempDialogWindow::TempDialogWindow() : juce::DialogWindow({}, juce::Colours::white, false, true) {}

TempDialogWindow::~TempDialogWindow()
{
    // The content belongs to showModalDialog's unique_ptr, so it is only detached here.
    clearContentComponent();
}

void closeModalWindowsOn(lua_State* L)
{
    // Windows are gathered first and closed afterwards, since each close takes a component out of
    // the desktop list being counted.
    std::vector<juce::Component::SafePointer<LuaDialogWindow>> windows;
    juce::Desktop& desktop = juce::Desktop::getInstance();
    // Only windows whose content runs on L; a window whose close button was pressed has no content
    // any more and is left to the toolkit.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<LuaDialogWindow*>(desktop.getComponent(i)))
            if (window->content() && window->content()->luaState() == L)
                windows.emplace_back(window);
    // A close function may close other windows of the list itself.
    for (const auto& window : windows)
        if (window)
            closeWindow(window.getComponent(), -1);
}

void setNativeFileChooserAllowed(bool allowed) noexcept
{
    nativeFileChooserAllowed.store(allowed);
}

namespace {

// Takes a title and a close function, then either width, height and an optional close-button flag
// (4 or 5 arguments) or x, y, width, height and the flag (6 or 7); with 4 arguments the flag reads
// as absent, so false.
int createModalWindow(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count < 4 || count > 7)
        return luaL_error(L, "createModalWindow: wrong number of arguments in function call; expected 4 to 7, got %d\n",
                          count);
    if (!lua_isfunction(L, 2))
        return luaL_error(L, "createModalWindow: expected function for 2nd argument, got %s.\n", luaL_typename(L, 2));
    const char* title = luaL_checkstring(L, 1);
    int x = 0, y = 0, width = 0, height = 0;
    bool closeButton = false;
    if (count < 6) {
        width = intArgument(L, 3);
        height = intArgument(L, 4);
        closeButton = lua_toboolean(L, 5) != 0;
    } else {
        x = intArgument(L, 3);
        y = intArgument(L, 4);
        width = intArgument(L, 5);
        height = intArgument(L, 6);
        closeButton = lua_toboolean(L, 7) != 0;
    }

    // The window's own size limits hold for the size asked for too.
    width = std::clamp(width, 1, kLargestSide);
    // For example a width of 0 ends up 1 and a height of 25000 ends up 10000.
    height = std::clamp(height, 1, kLargestSide);
    Lock* lock = LuaGetLock(L);
    // The content runs on the caller's state L under the caller's lock.
    auto content = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, width, height, 1.0f, L, true, lock);
    content->setBounds(0, 0, width, height);
    auto state = std::make_unique<LuaComponentModalState>(lock, L);
    // The close function (argument 2) goes into the registry keyed by the state's address, where
    // modalStateFinished fetches it.
    lua_pushlightuserdata(L, state.get());
    lua_pushvalue(L, 2);
    lua_settable(L, LUA_REGISTRYINDEX);

    auto window = std::make_unique<LuaDialogWindow>(juce::String::fromUTF8(title), content.get());
    window->setResizeLimits(1, 1, kLargestSide, kLargestSide);
    window->setUsingNativeTitleBar(true);
    window->setTitleBarButtonsRequired(closeButton ? juce::DocumentWindow::closeButton : 0, true);
    // Non-owned, so deleting the window leaves the content to closeWindow or closeButtonPressed.
    window->setContentNonOwned(content.get(), true);
    window->setContentComponentSize(width, height);
    // From here the window holds the state and deletes it in its destructor.
    window->setModalState(state.release());

    LuaComponent* owner = centringComponent(L);
    // From here on the toolkit deletes the window when it is dismissed.
    LuaDialogWindow* shown = window.release();
    // No toolkit callback is passed, so results reach Lua only through the state's
    // modalStateFinished; the last true makes the toolkit delete the window when its modal state
    // ends.
    shown->enterModalState(true, nullptr, true);
    shown->toFront(true);
    // Centres unless both x and y are positive: with 4 or 5 arguments x and y stay 0, and (0, 50)
    // centres too.
    if (!(x > 0 && y > 0)) {
        if (owner)
            shown->centreAroundComponent(owner, width, height);
        else
            shown->centreWithSize(width, height);
    }
    content->grabKeyboardFocus();
    if (owner)
        content->setScriptOrigin(owner->scriptPath(), owner->prelude());
    // The unique_ptr lets go here: from now on the content is deleted only by closeWindow or
    // closeButtonPressed, and the script holds just its address, which closeModalWindow takes
    // back.
    lua_pushlightuserdata(L, content.release());
    return 1;
}

int closeModalWindow(lua_State* L)
{
    LuaComponent* component = componentArgument(L, 1);
    // The result defaults to 0 when argument 2 is nil or absent.
    const int result = lua_isnoneornil(L, 2) ? 0 : intArgument(L, 2);
    auto* window = dynamic_cast<LuaDialogWindow*>(component->getTopLevelComponent());
    // Raised when the top-level component is anything else, such as a raw component that sits in
    // no window.
    if (!window)
        return luaL_error(L, "closeModalWindow: no DialogWindow top-level component found\n");
    closeWindow(window, result);
    return 0;
}

// Position and size are taken unclamped; the component is put in no parent or window here, and the
// script gets only its address.
int createRawLuaComponent(lua_State* L)
{
    const int x = intArgument(L, 1);
    const int y = intArgument(L, 2);
    const int width = intArgument(L, 3);
    const int height = intArgument(L, 4);
    auto* component = new LuaComponent(nullptr, nullptr, nullptr, width, height, 1.0f, L, true, LuaGetLock(L));
    component->setBounds(x, y, width, height);
    component->setVisible(true);
    if (LuaComponent* owner = centringComponent(L))
        component->setScriptOrigin(owner->scriptPath(), owner->prelude());
    lua_pushlightuserdata(L, component);
    return 1;
}

void printWithMessage(const char* prefix, lua_State* L)
{
    // Prints the prefix and the value pcall left at the top, or nothing after the prefix when that
    // value is not a string; the value stays on the stack for the caller's settop.
    const char* message = lua_tostring(L, -1);
    std::printf("%s%s", prefix, message ? message : "");
    std::fflush(stdout);
}

// One size result of initModalDialog: a number, or nil for 0; anything else is refused.
bool sizeResult(lua_State* L, int index, int& size)
{
    if (lua_isnil(L, index)) {
        size = 0;
        return true;
    }
    if (lua_type(L, index) != LUA_TNUMBER)
        return false;
    // For example 12000 becomes 10000 and -5 becomes 0; a numeric string such as "100" was already
    // refused, as its type is string.
    size = std::clamp(luaNumberToInt(lua_tonumber(L, index)), 0, kLargestSide);
    return true;
}

// Asks the dialog's script for its size and tells it the size back; whether a window may show.
bool prepareDialog(lua_State* D, const char* argument, int& width, int& height)
{
    // ready falls to false when either callback is missing, yet windowSizeChanged is still told
    // the size: without initModalDialog it hears 0, 0.
    bool ready = true;
    width = height = 0;
    if (LuaComponent::hasLuaCallback(D, "initModalDialog")) {
        lua_pushstring(D, argument);
        // On an error the message stays on D; showModalDialog clears the stack afterwards.
        if (lua_pcall(D, 1, 2, 0) != 0) {
            printWithMessage("Error loading modal component script: ", D);
            return false;
        }
        // For example answers nil and 200 give width 0 and height 200, and the window later gets a
        // content size of 0 by 200.
        if (!sizeResult(D, -2, width) || !sizeResult(D, -1, height)) {
            std::printf("Error loading modal component script: initModalDialog must answer two numbers");
            std::fflush(stdout);
            return false;
        }
        lua_pop(D, 2);
    } else {
        ready = false;
    }
    if (LuaComponent::hasLuaCallback(D, "windowSizeChanged")) {
        lua_pushinteger(D, width);
        lua_pushinteger(D, height);
        if (lua_pcall(D, 2, 0, 0) != 0) {
            printWithMessage("Error calling windowSizeChanged: ", D);
            return false;
        }
    } else {
        ready = false;
    }
    return ready;
}

std::optional<std::string> dialogResult(lua_State* D)
{
    // A string stored by closeModalDialog wins; getDialogResult is asked only when there is none.
    lua_getfield(D, LUA_REGISTRYINDEX, kReturnedStringKey);
    if (lua_type(D, -1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(D, -1, &length);
        // Copied with its length, so embedded zeros survive and the text outlives the dialog's
        // state.
        return std::string(text, length);
    }
    lua_pop(D, 1);
    if (!LuaComponent::hasLuaCallback(D, "getDialogResult"))
        return std::nullopt;
    if (lua_pcall(D, 0, 1, 0) != 0) {
        // An error text is no answer of the dialog's.
        printWithMessage("Error calling getDialogResult: ", D);
        return std::nullopt;
    }
    // Any other type, nil included, means no result.
    if (lua_type(D, -1) != LUA_TSTRING)
        return std::nullopt;
    std::size_t length = 0;
    const char* text = lua_tolstring(D, -1, &length);
    return std::string(text, length);
}

// Takes script source, an optional argument string for initModalDialog and the component whose
// script path and prelude the dialog inherits; blocks in a modal loop and returns the dialog's
// string, or nothing.
int showModalDialog(lua_State* L)
{
    const char* script = luaL_checkstring(L, 1);
    const char* argument = luaL_optstring(L, 2, "");
    LuaComponent* target = componentArgument(L, 3);

    // Copies, so the c_str pointers stay valid through the constructor; empty ones go in as null.
    const std::string scriptPath = target->scriptPath();
    const std::string prelude = target->prelude();
    // The dialog gets a Lua state D of its own, sized 100 by 100 until initModalDialog answers.
    auto dialog = std::make_unique<LuaComponent>(scriptPath.empty() ? nullptr : scriptPath.c_str(),
                                                 prelude.empty() ? nullptr : prelude.c_str(), script, 100, 100, 1.0f,
                                                 nullptr, false, nullptr);
    lua_State* D = dialog->luaState();
    int width = 0, height = 0;
    bool show = false;
    {
        enterLock(dialog->luaLock());
        LockGuard hold(dialog->luaLock());
        CurrentComponentScope current(D, dialog.get());
        show = prepareDialog(D, argument, width, height);
        lua_settop(D, 0);
    }
    // No window unless both callbacks exist and succeed; Lua then gets no value.
    if (!show)
        return 0;

    std::optional<std::string> result;
    {
        // Lives on the stack, so leaving the block destroys it; its destructor only detaches the
        // dialog, which lives until the reset below.
        TempDialogWindow window;
        // A title bar of height 0 and an empty content border leave the dialog filling the whole
        // window.
        window.setTitleBarHeight(0);
        window.setDropShadowEnabled(true);
        window.setResizable(false, false);
        window.setContentNonOwned(dialog.get(), true);
        window.setContentComponentSize(width, height);
        dialog->setWantsKeyboardFocus(true);
        dialog->setVisible(true);
        LuaComponent* main = getMainLuaComponent(L, false);
        // Centred on the main component when there is one, else on the target.
        LuaComponent* centre = main ? main : target;
        window.centreAroundComponent(centre, dialog->getWidth(), dialog->getHeight());
        window.setVisible(true);
        centre->setRunningModalDialog(&window);
        // Blocks until the window's modal state ends, for example through closeModalDialog's
        // exitModalState.
        window.runModalLoop();
        // The centre component may be deleted while the loop runs, so it is told the dialog ended
        // only if it still exists.
        if (!LuaComponent::isDeleted(centre))
            centre->setRunningModalDialog(nullptr);
        window.clearContentComponent();
        enterLock(dialog->luaLock());
        LockGuard hold(dialog->luaLock());
        CurrentComponentScope current(D, dialog.get());
        // Read under the dialog's lock, as its callbacks are.
        result = dialogResult(D);
        lua_settop(D, 0);
    }
    // The dialog and its state go before anything is pushed on L; result is its own copy of the
    // text.
    dialog.reset();
    if (!result)
        return 0;
    lua_pushlstring(L, result->data(), result->size());
    return 1;
}

int closeModalDialog(lua_State* L)
{
    LuaComponent* component = getCurrentLuaComponent(L, true);
    // A string argument is kept in the calling state's registry for dialogResult; any other first
    // argument stores nothing and leaves an earlier string in place.
    if (lua_type(L, 1) == LUA_TSTRING) {
        lua_pushvalue(L, 1);
        lua_setfield(L, LUA_REGISTRYINDEX, kReturnedStringKey);
    }
    // The nearest DialogWindow above, of either window class here; ending its modal state with 0
    // ends showModalDialog's loop.
    if (auto* window = windowAbove<juce::DialogWindow>(component))
        window->exitModalState(0);
    return 0;
}

int startDraggingWindow(lua_State* L)
{
    LuaComponent* component = getCurrentLuaComponent(L, true);
    auto* window = windowAbove<TempDialogWindow>(component);
    const juce::MouseEvent* event = component->currentMouseEvent();
    // Does nothing outside a showModalDialog window or when no mouse event is being handled.
    if (!window || !event)
        return 0;
    // The event is moved into the window's coordinates so the drag starts where the press was.
    window->startDragging(event->getEventRelativeTo(window));
    component->setDragRedirect(window);
    return 0;
}

// question picks a two-button box whose answer is pushed as a boolean; the plain boxes return
// nothing. owner may be null.
int messageBox(lua_State* L, bool question, bool yesNo, juce::MessageBoxIconType icon)
{
    const juce::String title = juce::String::fromUTF8(luaL_checkstring(L, 1));
    const juce::String message = juce::String::fromUTF8(luaL_checkstring(L, 2));
    LuaComponent* owner = getCurrentLuaComponent(L, false);
    if (!question) {
        juce::NativeMessageBox::showMessageBox(icon, title, message, owner);
        return 0;
    }
    // showYesNoBox answers 1 for yes; with no callback passed, both question boxes give their
    // answer as the return value.
    const bool answer = yesNo ? juce::NativeMessageBox::showYesNoBox(icon, title, message, owner, nullptr) == 1
                              : juce::NativeMessageBox::showOkCancelBox(icon, title, message, owner, nullptr);
    lua_pushboolean(L, answer);
    return 1;
}

int showYesNoBox(lua_State* L)
{
    return messageBox(L, true, true, juce::MessageBoxIconType::NoIcon);
}

int showOkCancelBox(lua_State* L)
{
    return messageBox(L, true, false, juce::MessageBoxIconType::NoIcon);
}

int showMessageBox(lua_State* L)
{
    return messageBox(L, false, false, juce::MessageBoxIconType::NoIcon);
}

int showWarningMessageBox(lua_State* L)
{
    return messageBox(L, false, false, juce::MessageBoxIconType::WarningIcon);
}

int showSaveDialog(lua_State* L)
{
    const juce::String title = juce::String::fromUTF8(luaL_checkstring(L, 1));
    const juce::String initialPath = juce::String::fromUTF8(luaL_checkstring(L, 2));
    const juce::String patterns = juce::String::fromUTF8(luaL_checkstring(L, 3));
    // Relative paths resolve against the working directory, an absolute one is kept by
    // getChildFile, and an empty one gives a default File.
    const juce::File start =
        initialPath.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile(initialPath);
    juce::FileChooser chooser(title, start, patterns, nativeFileChooserAllowed.load());
    // false: no warning before overwriting an existing file; a cancelled chooser gives no value.
    if (!chooser.browseForFileToSave(false))
        return 0;
    lua_pushstring(L, chooser.getResult().getFullPathName().toRawUTF8());
    return 1;
}

// The null pair ends the list for luaL_register.
const luaL_Reg kModalWindowFunctions[] = {
    {"createModalWindow", createModalWindow},
    {"closeModalWindow", closeModalWindow},
    {"createRawLuaComponent", createRawLuaComponent},
    {"showModalDialog", showModalDialog},
    {"closeModalDialog", closeModalDialog},
    {"startDraggingWindow", startDraggingWindow},
    {"showYesNoBox", showYesNoBox},
    {"showOkCancelBox", showOkCancelBox},
    {"showMessageBox", showMessageBox},
    {"showWarningMessageBox", showWarningMessageBox},
    {"showSaveDialog", showSaveDialog},
    {nullptr, nullptr},
};

} // namespace

void registerBitmapAndWindowFunctions(lua_State* L)
{
    registerBitmapFunctions(L);
    // luaL_register fills, or first creates, the global table platformGUI and leaves it on the
    // stack, hence the pop.
    luaL_register(L, "platformGUI", kModalWindowFunctions);
    lua_pop(L, 1);
}

} // namespace qel
