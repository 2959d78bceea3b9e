// GenericVSTPluginEditor: opening, re-attaching and closing the GUI, host keys, and the
// plug-in object's creation of its editor.
#include "plugin_frame/generic_vst_plugin_editor.h"

#include "platform/key_state.h"
#include "plugin_frame/generic_vst_plugin_legacy.h"
#include "plugin_frame/lua_controller_library.h"
#include "plugin_frame/lua_host_library.h"
#include "plugin_frame/plugin_gui_services.h"
#include "product_common/qel_gui_communication.h"
#include "product_common/qel_vst_parameter_controller.h"
#include "product_custom/old_school_lua_synth_definitions.h"

#include <cstdio>

namespace qel {

bool resolveHostKey(vst::VstKeyCode& key) noexcept
{
    if (key.character == 0 && key.virt == 0) {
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
    if (systemWindow_) {
        closeGui(gui_);
        systemWindow_ = nullptr;
    }
    destroyGuiWhenIdle(gui_);
    gui_ = nullptr;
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
    systemWindow_ = window;
    if (gui_) {
        attachGuiToWindow(gui_, window);
        return true;
    }
    gui_ = createGui(product::kSupportScriptPath, plugin_->prelude().c_str(), width_, height_, scale_, window);
    if (!gui_) {
        systemWindow_ = nullptr;
        std::fputs("The Korvex 2 editor has no user interface in this build; nothing opens.\n", stderr);
        return false;
    }
    lua_State* L = getGuiLuaState(gui_);
    if (L) {
        lockGuiLua(gui_);
        const int top = lua_gettop(L);
        lua_pushlightuserdata(L, static_cast<void*>(plugin_));
        lua_setfield(L, LUA_REGISTRYINDEX, kHostInstanceKey);
        registerHostLibrary(L);
        lua_settop(L, top);
        unlockGuiLua(gui_);
    }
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
    if (gui_)
        closeGui(gui_);
    systemWindow_ = nullptr;
}

bool GenericVSTPluginEditor::onKeyDown(vst::VstKeyCode& key)
{
    if (!gui_ || !resolveHostKey(key))
        return false;
    return forwardGuiHostKey(gui_, key);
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
