// The GUI object of a plug-in editor and the flat entries through which the plug-in frame uses it.
#include "gui/qel_gui_imp.h"

#include "gui/gui_system.h"
#include "platform/vst2/vst2_interface.h"
#include "gui/plugin_gui_services.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

namespace qel {
namespace {

// Live GUIs by a number never reused, so that a move posted from another thread finds out on the
// message thread whether its GUI still exists.
std::mutex liveMutex;
// An entry is added at the end of the constructor and removed at the start of the destructor, both
// under liveMutex.
std::map<uint64_t, QelGUIImp*> liveGuis;
// Starts at 1 and only grows, so no id is handed to two GUIs.
uint64_t nextGuiId = 1;

} // namespace

StandaloneInterfaceState* getStandaloneInterfaceState()
{
    // A single state for the whole process, created on first use.
    static StandaloneInterfaceState state;
    return &state;
}

void QelGUIImp::ScalableWrapperComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void QelGUIImp::ScalableWrapperComponent::childBoundsChanged(juce::Component* child)
{
    // Only a LuaComponent child resizes the wrapper; other children are ignored.
    auto* component = dynamic_cast<LuaComponent*>(child);
    if (!component)
        return;
    // Base size times scale, rounded by adding 0.5 and truncating: a base width of 400 at 1.25
    // gives 500.
    setSize(static_cast<int>(component->baseWidth() * component->scale() + 0.5f),
            static_cast<int>(component->baseHeight() * component->scale() + 0.5f));
}

QelGUIImp::SystemHold::SystemHold()
{
    // Without a screen no window can exist; nothing of JUCE's GUI layer is started for it.
    if (!screenAvailable())
        throw std::runtime_error("no X server to show the GUI on (is DISPLAY set?)");
    // Reached only when a screen exists, so each acquisition is matched by one of the two releases
    // in the destructor.
    acquireGuiSystem();
}

QelGUIImp::SystemHold::~SystemHold()
{
    // Inside a toolkit event, the system is released through the after-event path instead of
    // directly.
    if (insideToolkitEvent)
        releaseGuiSystemAfterEvent();
    else
        releaseGuiSystem();
}

QelGUIImp::QelGUIImp(const char* scriptPath, const char* prelude, lua_State* externalState, Lock* externalLock,
                     int width, int height, float scale, void* parentWindow)
    : externalState_(externalState), externalLock_(externalLock)
{
    // The wrapper is made first and the component becomes its child, so the wrapper's size follows
    // the component through childBoundsChanged.
    wrapper_ = std::make_unique<ScalableWrapperComponent>();
    component_ = std::make_unique<LuaComponent>(scriptPath, prelude, kEditorStartupChunk, width, height, scale,
                                                externalState_, false, externalLock_);
    component_->setOpaque(true);
    component_->setVisible(true);
    wrapper_->addAndMakeVisible(component_.get());
    wrapper_->setSize(static_cast<int>(component_->baseWidth() * component_->scale() + 0.5f),
                      static_cast<int>(component_->baseHeight() * component_->scale() + 0.5f));
    wrapper_->setOpaque(true);
    // Kept hidden until it is placed, and shown only at the end of construction.
    wrapper_->setVisible(false);
    if (parentWindow) {
        placeInto(parentWindow);
    } else {
        wrapper_->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
        const juce::Displays::Display* display =
            juce::Desktop::getInstance().getDisplays().getDisplayForRect(wrapper_->getScreenBounds());
        // Without a display, a 1024 × 768 area is assumed.
        const juce::Rectangle<int> area = display ? display->userArea : juce::Rectangle<int>(0, 0, 1024, 768);
        int x = (area.getWidth() - width) / 2;
        int y = (area.getHeight() - height) / 2;
        // Any offset under 21 becomes 20. An area 1024 wide with a width of 1000 gives 12, which
        // is raised to 20.
        if (x < 21)
            x = 20;
        if (y < 21)
            y = 20;
        wrapper_->setTopLeftPosition(x, y);
    }
    wrapper_->setVisible(true);
    // Registration comes last, after every step that can throw.
    std::lock_guard<std::mutex> hold(liveMutex);
    id_ = nextGuiId++;
    liveGuis[id_] = this;
}

QelGUIImp::~QelGUIImp()
{
    {
        // Unregistered first, so a move posted earlier finds nothing once destruction has begun.
        std::lock_guard<std::mutex> hold(liveMutex);
        liveGuis.erase(id_);
    }
    // Balances the attach notice given by placeInto.
    if (attached_)
        noteEditorDetached();
    if (component_) {
        // The component is detached and destroyed before the wrapper.
        wrapper_->removeChildComponent(component_.get());
        component_.reset();
    }
    wrapper_.reset();
}

void QelGUIImp::placeInto(void* parentWindow)
{
    // JUCE makes the wrapper's X window a child of the host's.
    wrapper_->addToDesktop(0, parentWindow);
    // attached_ keeps noteEditorAttached from being counted twice for one GUI.
    if (!attached_)
        noteEditorAttached();
    attached_ = true;
}

void QelGUIImp::close()
{
    // Modal windows are closed before the wrapper is hidden and removed.
    if (component_)
        component_->closeModalWindowsLocked();
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    // Leaving the desktop destroys the wrapper's X window before the host destroys its own.
    wrapper_->setVisible(false);
    if (wrapper_->isOnDesktop())
        wrapper_->removeFromDesktop();
    if (attached_)
        noteEditorDetached();
    attached_ = false;
}

void QelGUIImp::attach(void* parentWindow)
{
    // Leaves the old parent fully, with its detach notice, before placeInto attaches to the new
    // one.
    wrapper_->setVisible(false);
    if (wrapper_->isOnDesktop())
        wrapper_->removeFromDesktop();
    if (attached_)
        noteEditorDetached();
    attached_ = false;
    placeInto(parentWindow);
    wrapper_->setVisible(true);
}

void QelGUIImp::resetPosition()
{
    if (!component_)
        return;
    // On the message thread the move is made at once.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread()) {
        wrapper_->setTopLeftPosition(0, 0);
        return;
    }
    // Off the message thread (a synth script's resize on the worker) no JUCE object is touched:
    // the move is posted and done there if this GUI still lives.
    const uint64_t id = id_;
    // The lambda captures only the id, never this. It looks the GUI up under liveMutex when it
    // runs on the message thread.
    juce::MessageManager::callAsync([id] {
        QelGUIImp* gui = nullptr;
        {
            std::lock_guard<std::mutex> hold(liveMutex);
            const auto found = liveGuis.find(id);
            gui = found == liveGuis.end() ? nullptr : found->second;
        }
        if (gui)
            gui->resetPosition();
    });
}

int toolkitKeyCode(unsigned char virtualKey) noexcept
{
    using juce::KeyPress;
    switch (virtualKey) {
    case vst::VKEY_BACK: return KeyPress::backspaceKey;
    case vst::VKEY_TAB: return KeyPress::tabKey;
    case vst::VKEY_RETURN:
    case vst::VKEY_ENTER: return KeyPress::returnKey;
    case vst::VKEY_ESCAPE: return KeyPress::escapeKey;
    case vst::VKEY_SPACE: return KeyPress::spaceKey;
    case vst::VKEY_END: return KeyPress::endKey;
    case vst::VKEY_HOME: return KeyPress::homeKey;
    case vst::VKEY_LEFT: return KeyPress::leftKey;
    case vst::VKEY_UP: return KeyPress::upKey;
    case vst::VKEY_RIGHT: return KeyPress::rightKey;
    case vst::VKEY_DOWN: return KeyPress::downKey;
    case vst::VKEY_PAGEUP: return KeyPress::pageUpKey;
    case vst::VKEY_PAGEDOWN: return KeyPress::pageDownKey;
    case vst::VKEY_INSERT: return KeyPress::insertKey;
    case vst::VKEY_DELETE: return KeyPress::deleteKey;
    case vst::VKEY_NUMPAD0: return KeyPress::numberPad0;
    case vst::VKEY_NUMPAD1: return KeyPress::numberPad1;
    case vst::VKEY_NUMPAD2: return KeyPress::numberPad2;
    case vst::VKEY_NUMPAD3: return KeyPress::numberPad3;
    case vst::VKEY_NUMPAD4: return KeyPress::numberPad4;
    case vst::VKEY_NUMPAD5: return KeyPress::numberPad5;
    case vst::VKEY_NUMPAD6: return KeyPress::numberPad6;
    case vst::VKEY_NUMPAD7: return KeyPress::numberPad7;
    case vst::VKEY_NUMPAD8: return KeyPress::numberPad8;
    case vst::VKEY_NUMPAD9: return KeyPress::numberPad9;
    case vst::VKEY_MULTIPLY: return KeyPress::numberPadMultiply;
    case vst::VKEY_ADD: return KeyPress::numberPadAdd;
    case vst::VKEY_SEPARATOR: return KeyPress::numberPadSeparator;
    case vst::VKEY_SUBTRACT: return KeyPress::numberPadSubtract;
    case vst::VKEY_DECIMAL: return KeyPress::numberPadDecimalPoint;
    case vst::VKEY_DIVIDE: return KeyPress::numberPadDivide;
    case vst::VKEY_F1: return KeyPress::F1Key;
    case vst::VKEY_F2: return KeyPress::F2Key;
    case vst::VKEY_F3: return KeyPress::F3Key;
    case vst::VKEY_F4: return KeyPress::F4Key;
    case vst::VKEY_F5: return KeyPress::F5Key;
    case vst::VKEY_F6: return KeyPress::F6Key;
    case vst::VKEY_F7: return KeyPress::F7Key;
    case vst::VKEY_F8: return KeyPress::F8Key;
    case vst::VKEY_F9: return KeyPress::F9Key;
    case vst::VKEY_F10: return KeyPress::F10Key;
    case vst::VKEY_F11: return KeyPress::F11Key;
    case vst::VKEY_F12: return KeyPress::F12Key;
    // Keys without a mapping give 0, and the KeyPress then carries only the character.
    default: return 0;
    }
}

// ---- The plug-in frame's entries.

bool guiAvailable() noexcept
{
    return true;
}

QelGUIImp* createGui(const char* supportPath, const char* prelude, int width, int height, float scale,
                     void* parentWindow)
{
    // With no external Lua state or lock passed, the component makes its own.
    return new QelGUIImp(supportPath, prelude, nullptr, nullptr, width, height, scale, parentWindow);
}

void attachGuiToWindow(QelGUIImp* gui, void* window)
{
    if (gui)
        gui->attach(window);
}

void closeGui(QelGUIImp* gui)
{
    if (gui)
        gui->close();
}

namespace {
// Called from the component's mouse-up, inside JUCE's handling of that event.
void destroyNow(void* gui)
{
    // The flag is set before delete, so SystemHold's destructor takes the after-event release
    // path.
    static_cast<QelGUIImp*>(gui)->markDestroyedInsideToolkitEvent();
    delete static_cast<QelGUIImp*>(gui);
}
} // namespace

void destroyGuiWhenIdle(QelGUIImp* gui)
{
    if (!gui || !gui->component())
        return;
    LuaComponent* component = gui->component();
    // While a modal dialog runs, deletion is handed to the component's deferred call and the
    // dialog is ended. destroyNow then deletes the GUI.
    if (juce::Component* dialog = component->runningModalDialog()) {
        component->deferCall(&destroyNow, gui);
        dialog->exitModalState(0);
        return;
    }
    // With no dialog running, the GUI is deleted at once.
    delete gui;
}

bool forwardGuiHostKey(QelGUIImp* gui, const vst::VstKeyCode& key)
{
    if (!gui || !gui->component())
        return false;
    juce::ComponentPeer* peer = gui->component()->getPeer();
    // Without a peer the key goes unhandled, and false lets the host take it.
    if (!peer)
        return false;
    const juce::ModifierKeys modifiers =
        juce::ModifierKeys::getCurrentModifiers().withoutMouseButtons();
    const juce::KeyPress press(toolkitKeyCode(key.virt), modifiers, static_cast<juce::juce_wchar>(key.character));
    // Answers whether the key was consumed.
    return peer->handleKeyPress(press);
}

lua_State* getGuiLuaState(QelGUIImp* gui)
{
    return gui && gui->component() ? gui->component()->luaState() : nullptr;
}

void lockGuiLua(QelGUIImp* gui)
{
    // Each lockGuiLua must be matched by an unlockGuiLua on the same GUI.
    if (gui && gui->component())
        enterLock(gui->component()->luaLock());
}

void unlockGuiLua(QelGUIImp* gui)
{
    if (gui && gui->component())
        leaveLock(gui->component()->luaLock());
}

void resetGuiWindowPosition(QelGUIImp* gui)
{
    if (gui)
        gui->resetPosition();
}

} // namespace qel
