// GenericVSTPluginEditor: opening, re-attaching and closing the GUI, host keys, and the
// plug-in object's creation of its editor.
#include "plugin_frame/generic_vst_plugin_editor.h"

#include "platform/key_state.h"
#include "plugin_frame/generic_vst_plugin_legacy.h"
#include "plugin_frame/lua_controller_library.h"
#include "plugin_frame/lua_host_library.h"
#include "gui/plugin_gui_services.h"
#include "product_common/qel_gui_communication.h"
#include "product_common/qel_vst_parameter_controller.h"
#include "product_custom/old_school_lua_synth_definitions.h"

#include <cstdio>
#include <exception>

namespace qel {

// Fills in a key the host sent empty (character and virtual key both 0) from the first held key in
// the table, then reports whether the key carries anything. A zero key with nothing held, or a
// negative character without a virtual key, gives false.
bool resolveHostKey(vst::VstKeyCode& key) noexcept
{
    if (key.character == 0 && key.virt == 0) {
        // Table order decides ties: holding '.' and '-' together yields '.', because Period is
        // checked first.
        static constexpr struct {
            HeldKey key;
            char character;
        } kHeldKeys[] = {
            {HeldKey::Period, '.'}, {HeldKey::Minus, '-'}, {HeldKey::Plus, '+'},
            {HeldKey::Comma, ','},  {HeldKey::Space, ' '},
        };
        for (const auto& held : kHeldKeys) {
            if (isKeyHeldDown(held.key)) {
                key.character = held.character;
                break;
            }
        }
    }
    return key.virt != 0 || key.character > 0;
}

GenericVSTPluginEditor::GenericVSTPluginEditor(GenericVSTPluginLegacy* plugin, const vst::ERect& rect, int width,
                                               int height, float scale)
    : AEffEditor(plugin), rect_(rect), plugin_(plugin), width_(width), height_(height), scale_(scale)
{
}

GenericVSTPluginEditor::~GenericVSTPluginEditor()
{
    // The GUI is closed only while attached to a window, and its destruction is deferred to idle
    // time rather than done here.
    if (gui_) {
        HostGuiCallScope call;
        if (systemWindow_)
            closeGui(gui_);
        systemWindow_ = nullptr;
        destroyGuiWhenIdle(gui_);
        gui_ = nullptr;
    }
    systemWindow_ = nullptr;
    // Reset in this order: the controller and the endpoint hold pointers to the listener, so the
    // listener goes last.
    guiParameterController_.reset();
    guiEndpoint_.reset();
    listener_.reset();
}

bool GenericVSTPluginEditor::getRect(vst::ERect** rect)
{
    *rect = &rect_;
    return true;
}

bool GenericVSTPluginEditor::open(void* window)
{
    HostGuiCallScope call;
    // A GUI kept from an earlier close is re-attached to the new window instead of being created
    // again.
    if (gui_) {
        attachGuiToWindow(gui_, window);
        systemWindow_ = window;
        return true;
    }
    try {
        gui_ = createGui(product::kSupportScriptPath, plugin_->prelude().c_str(), width_, height_, scale_, window);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "The Korvex 2 editor cannot open: %s\n", e.what());
        // On failure gui_ stays null, so the next open tries to create it again.
        return false;
    }
    systemWindow_ = window;
    lua_State* L = getGuiLuaState(gui_);
    if (L) {
        lockGuiLua(gui_);
        // The plug-in pointer is stored in the registry before the host library is registered,
        // under the GUI lock, and the stack top is restored afterwards.
        const int top = lua_gettop(L);
        lua_pushlightuserdata(L, static_cast<void*>(plugin_));
        lua_setfield(L, LUA_REGISTRYINDEX, kHostInstanceKey);
        registerGuiHostLibrary(L);
        lua_settop(L, top);
        unlockGuiLua(gui_);
    }
    // The listener is created first because the endpoint and the controller are both given its
    // pointer.
    listener_ = std::make_unique<LuaGUIListener>(L, gui_);
    guiEndpoint_ = std::make_unique<QelSimpleGUICommunicationForGUI>(&plugin_->channel());
    guiEndpoint_->listener = listener_.get();
    guiParameterController_ = std::make_unique<QelVSTParameterController>(plugin_, plugin_, true);
    guiParameterController_->attachListener(listener_.get());
    initParameters(L, gui_, guiParameterController_.get(), guiEndpoint_.get());
    return true;
}

void GenericVSTPluginEditor::close()
{
    // Closing keeps gui_, so a later open only re-attaches it.
    if (gui_) {
        HostGuiCallScope call;
        closeGui(gui_);
    }
    systemWindow_ = nullptr;
}

void GenericVSTPluginEditor::idle()
{
    if (!gui_)
        return;
    HostGuiCallScope call;
    pumpHostGuiMessages();
}

bool GenericVSTPluginEditor::onKeyDown(vst::VstKeyCode& key)
{
    if (!gui_)
        return false;
    // The held keys are the toolkit's, read on its message thread like the key itself.
    HostGuiCallScope call;
    return resolveHostKey(key) && forwardGuiHostKey(gui_, key);
}

void GenericVSTPluginLegacy::createEditor()
{
    setEditor(new GenericVSTPluginEditor(this, viewRect_, viewWidth_, viewHeight_, viewScale_));
    // A build without a user interface keeps the frame (its size answers hosts that ask) but does
    // not offer hosts an editor window that would stay empty.
    if (!guiAvailable())
        setFlag(vst::effFlagsHasEditor, false);
}

} // namespace qel
