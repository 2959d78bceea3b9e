// AudioEffect: the base of a VST 2 plug-in object, its AEffect record and the C entry points
// through which a host reaches its virtual operations.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/vst2/vst2_interface.h"

namespace qel::vst {

class AEffEditor;

class AudioEffect {
public:
    // The object fills its AEffect here; the host receives getAeffect() from the plug-in's entry.
    AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
    // Deletes the editor still installed.
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Routes a host request to the virtual operation below; 0 for requests it does not know.
    // effClose never reaches it: the C entry closes and deletes the object itself.
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    // ----- Operations a plug-in overrides -----
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    // Store the values (non-positive or non-finite ones are refused); they take effect at resume.
    virtual void setSampleRate(float sampleRate);
    virtual void setBlockSize(int32_t blockSize);

    virtual void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) = 0;

    // Reached from the host only for 0 <= index < getNumParams().
    virtual void setParameter(int32_t index, float value) {}
    virtual float getParameter(int32_t index) { return 0.0f; }
    // text/label has room for kVstMaxParamStrLen + 1 bytes by the letter of the interface.
    virtual void getParameterLabel(int32_t index, char* label) { *label = '\0'; }
    virtual void getParameterDisplay(int32_t index, char* text) { *text = '\0'; }
    virtual void getParameterName(int32_t index, char* text) { *text = '\0'; }

    virtual void setProgram(int32_t program);
    virtual int32_t getProgram() { return curProgram_; }
    virtual void setProgramName(char* name) {}
    // name has room for kVstMaxProgNameLen + 1 bytes.
    virtual void getProgramName(char* name) { *name = '\0'; }

    // *data is null on entry; a plug-in points it at bytes it owns and answers their count.
    virtual int32_t getChunk(void** data, bool isPreset) { return 0; }
    virtual int32_t setChunk(void* data, int32_t byteSize, bool isPreset) { return 0; }

    // ----- Set-up, usually from the constructor -----
    AEffect* getAeffect() noexcept { return &cEffect_; }
    void setUniqueID(int32_t id) noexcept { cEffect_.uniqueID = id; }
    void setNumInputs(int32_t inputs) noexcept { cEffect_.numInputs = inputs; }
    void setNumOutputs(int32_t outputs) noexcept { cEffect_.numOutputs = outputs; }
    // Sets both the object's and the AEffect's parameter count.
    void setNumParams(int32_t params) noexcept;
    void setInitialDelay(int32_t delay) noexcept { cEffect_.initialDelay = delay; }
    void canProcessReplacing(bool state = true) noexcept { setFlag(effFlagsCanReplacing, state); }
    void programsAreChunks(bool state = true) noexcept { setFlag(effFlagsProgramChunks, state); }
    // Takes ownership (the editor goes with the plug-in); null, or another editor, detaches the
    // previous one without deleting it. Sets or clears effFlagsHasEditor.
    void setEditor(AEffEditor* editor) noexcept;
    AEffEditor* getEditor() const noexcept { return editor_; }

    float getSampleRate() const noexcept { return sampleRate_; }
    int32_t getBlockSize() const noexcept { return blockSize_; }
    int32_t getNumParams() const noexcept { return numParams_; }
    int32_t getNumPrograms() const noexcept { return numPrograms_; }

    // ----- Requests to the host; each answers 0 / false when there is no host callback -----
    audioMasterCallback getAudioMaster() const noexcept { return audioMaster_; }
    // Calls the host callback with this object's AEffect.
    intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    // The host's interface version; 1 for a host that answers 0 (the oldest ones) and without host.
    int32_t getMasterVersion();
    // Sets the value as the host would, then reports it to the host as automation.
    void setParameterAutomated(int32_t index, float value);

    // ----- C entry points installed in the AEffect -----
    // None lets an exception through: each catches it, prints one line on the standard error
    // stream and answers 0 (processReplacing leaves silence in the outputs).
    static intptr_t dispatchEntry(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt);
    static void processReplacingEntry(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames);
    static void processAccumulatingEntry(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames);
    static void setParameterEntry(AEffect* effect, int32_t index, float value);
    static float getParameterEntry(AEffect* effect, int32_t index);

protected:
    void setFlag(int32_t flag, bool state) noexcept;
    bool hasFlag(int32_t flag) const noexcept { return (cEffect_.flags & flag) != 0; }

    audioMasterCallback audioMaster_ = nullptr;
    AEffEditor* editor_ = nullptr;
    float sampleRate_ = 44100.0f;
    int32_t blockSize_ = 1024;
    int32_t numPrograms_ = 0;
    int32_t numParams_ = 0;
    int32_t curProgram_ = 0;
    AEffect cEffect_{};
};

// Reports an exception caught at a C entry point: one line on the standard error stream.
// A negative opcode is left out of the line; a null text stands for an unknown exception.
void reportEntryException(const char* entry, int32_t opcode, const char* what) noexcept;

// The body of a plug-in's exported entry: constructs Plugin with the host callback and answers its
// AEffect, or null (after one line on the standard error stream) when construction throws.
template <class Plugin>
AEffect* instantiatePlugin(audioMasterCallback audioMaster) noexcept
{
    try {
        return (new Plugin(audioMaster))->getAeffect();
    } catch (const std::exception& e) {
        reportEntryException("VSTPluginMain", -1, e.what());
    } catch (...) {
        reportEntryException("VSTPluginMain", -1, nullptr);
    }
    return nullptr;
}

} // namespace qel::vst
