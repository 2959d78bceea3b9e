// AudioEffectX: the extended VST 2 plug-in base: events, descriptions, capabilities, and the
// host requests of automation, time information, window size and identification.
#pragma once

#include <cstdint>

#include "platform/vst2/audio_effect.h"

namespace qel::vst {

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams)
        : AudioEffect(audioMaster, numPrograms, numParams)
    {
    }

    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

    // Asks the host for MIDI events when the plug-in is an instrument.
    void resume() override;

    // ----- Operations a plug-in overrides -----
    // events may be null; the list is valid only during the call.
    virtual int32_t processEvents(VstEvents* events) { return 0; }
    virtual bool canParameterBeAutomated(int32_t index) { return true; }
    virtual bool string2parameter(int32_t index, char* text) { return false; }
    virtual bool getProgramNameIndexed(int32_t category, int32_t index, char* text) { return false; }
    virtual bool getParameterProperties(int32_t index, VstParameterProperties* properties) { return false; }
    virtual bool getInputProperties(int32_t index, VstPinProperties* properties) { return false; }
    virtual bool getOutputProperties(int32_t index, VstPinProperties* properties) { return false; }
    virtual int32_t getPlugCategory();
    virtual bool setBypass(bool onOff) { return false; }
    // Texts for hosts: room for kVstMaxEffectNameLen + 1, kVstMaxVendorStrLen + 1 and
    // kVstMaxProductStrLen + 1 bytes.
    virtual bool getEffectName(char* name) { return false; }
    virtual bool getVendorString(char* text) { return false; }
    virtual bool getProductString(char* text) { return false; }
    virtual int32_t getVendorVersion() { return 0; }
    virtual intptr_t vendorSpecific(int32_t lArg, intptr_t lArg2, void* ptrArg, float floatArg) { return 0; }
    // 1 yes, 0 don't know, -1 no, or a host-specific code (kCockosViewAsConfigAnswer).
    virtual intptr_t canDo(const char* text) { return 0; }
    virtual int32_t getTailSize() { return 0; }
    virtual int32_t getVstVersion() { return kVstVersion; }
    virtual int32_t getNumMidiInputChannels() { return 0; }
    virtual int32_t getNumMidiOutputChannels() { return 0; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    virtual int32_t startProcess() { return 0; }
    virtual int32_t stopProcess() { return 0; }

    // ----- Set-up -----
    void isSynth(bool state = true) noexcept { setFlag(effFlagsIsSynth, state); }
    void noTail(bool state = true) noexcept { setFlag(effFlagsNoSoundInStop, state); }

    // ----- Requests to the host; each answers 0 / false / null when there is no host callback -----
    // The host's time information with at least the fields of filter (VstTimeInfoFlags) valid
    // when it can; null when it gives none. Valid until the end of the current block.
    VstTimeInfo* getTimeInfo(int32_t filter);
    // VstProcessLevels of the calling thread.
    int32_t getCurrentProcessLevel();
    intptr_t hostVendorSpecific(int32_t lArg1, intptr_t lArg2, void* ptrArg, float floatArg);
    // 1 when the host answers the can-do text with a positive value, else 0.
    int32_t canHostDo(const char* text);
    // Copy the host's text into text (room for kVstMaxVendorStrLen / kVstMaxProductStrLen bytes:
    // at most 63 characters and a zero, however much the host writes); false, text untouched,
    // when the host gives none.
    bool getHostVendorString(char* text);
    bool getHostProductString(char* text);
    bool updateDisplay();
    bool sizeWindow(int32_t width, int32_t height);
    bool beginEdit(int32_t index);
    bool endEdit(int32_t index);
    bool ioChanged();
    bool sendVstEventsToHost(VstEvents* events);
    // Tells an older host that the plug-in takes MIDI events.
    void wantEvents(int32_t filter = 1);
};

} // namespace qel::vst
