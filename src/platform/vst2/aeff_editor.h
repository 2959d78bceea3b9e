// AEffEditor: the base of a VST 2 plug-in's editor, reached through the effEdit* requests.
#pragma once

#include <cstdint>

#include "platform/vst2/vst2_interface.h"

namespace qel::vst {

class AudioEffect;

class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect = nullptr) noexcept : effect_(effect) {}
    virtual ~AEffEditor() = default;

    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

    virtual AudioEffect* getEffect() { return effect_; }
    // Points *rect at a rectangle the editor owns; false when it has none.
    virtual bool getRect(ERect** rect)
    {
        *rect = nullptr;
        return false;
    }
    // ptr is the host's parent window; the base records it and answers false.
    virtual bool open(void* ptr)
    {
        systemWindow_ = ptr;
        return false;
    }
    virtual void close() { systemWindow_ = nullptr; }
    virtual bool isOpen() { return systemWindow_ != nullptr; }
    virtual void idle() {}
    // True when the editor used the key, so that the host does not handle it too.
    virtual bool onKeyDown(VstKeyCode& keyCode) { return false; }
    virtual bool onKeyUp(VstKeyCode& keyCode) { return false; }
    virtual bool onWheel(float distance) { return false; }
    virtual bool setKnobMode(int32_t mode) { return false; }

    void* getSystemWindow() const noexcept { return systemWindow_; }

protected:
    AudioEffect* effect_ = nullptr;
    void* systemWindow_ = nullptr;
};

} // namespace qel::vst
