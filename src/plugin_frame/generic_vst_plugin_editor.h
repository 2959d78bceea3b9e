// GenericVSTPluginEditor: the plug-in's VST 2 editor. It owns the script-built user interface and
// the objects that connect the GUI script to the instance: the parameter controller that tells the
// host of the GUI's changes, the GUI end of the message channel and the listener that calls the
// GUI script back. The GUI is made at the first opening, re-attached at every later one, only
// hidden at closing, and destroyed with the editor.
#pragma once

#include "platform/vst2/aeff_editor.h"

#include <memory>

namespace qel {

class GenericVSTPluginLegacy;
class LuaGUIListener;
class QelGUIImp;
class QelSimpleGUICommunicationForGUI;
class QelVSTParameterController;

// A key from the host as the GUI should see it: when the host gives neither a character nor a
// virtual key, the first of ".", "-", "+", "," and " " held down becomes the character. False
// when the key still carries nothing to hand on.
bool resolveHostKey(vst::VstKeyCode& key) noexcept;

class GenericVSTPluginEditor : public vst::AEffEditor {
public:
    // rect is the scaled size; width, height and scale the unscaled size and the script's scale.
    GenericVSTPluginEditor(GenericVSTPluginLegacy* plugin, const vst::ERect& rect, int width, int height,
                           float scale);
    ~GenericVSTPluginEditor() override;

    bool getRect(vst::ERect** rect) override;
    // Creates the GUI at the first opening, re-attaches it at every later one. A GUI that cannot
    // be made (no X server) costs one line on the standard error stream and the answer false.
    bool open(void* window) override;
    // Hides and detaches the GUI; it lives on, timer and callbacks included.
    void close() override;
    // effEditIdle: the toolkit's messages, on the host's GUI thread.
    void idle() override;
    bool onKeyDown(vst::VstKeyCode& key) override;

    // What the host is shown; the library "host" changes it when the scripts resize the window.
    vst::ERect& rectangle() noexcept { return rect_; }
    QelGUIImp* gui() const noexcept { return gui_; }

private:
    vst::ERect rect_;
    GenericVSTPluginLegacy* plugin_;
    std::unique_ptr<QelVSTParameterController> guiParameterController_;
    std::unique_ptr<QelSimpleGUICommunicationForGUI> guiEndpoint_;
    std::unique_ptr<LuaGUIListener> listener_;
    QelGUIImp* gui_ = nullptr;
    int width_;
    int height_;
    float scale_;
};

} // namespace qel
