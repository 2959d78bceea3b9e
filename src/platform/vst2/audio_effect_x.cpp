// AudioEffectX: routing of the extended requests and the host requests of a plug-in.
#include "platform/vst2/audio_effect_x.h"

#include <climits>

#include "platform/vst2/aeff_editor.h"

namespace qel::vst {

namespace {

// Saturates instead of wrapping: for example, a 64-bit value of 5000000000 becomes INT32_MAX.
int32_t clampToInt32(intptr_t value) noexcept
{
    return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// effEditKeyDown / effEditKeyUp: index = character, value = virtual key, opt = modifier bits.
VstKeyCode keyCodeOf(int32_t index, intptr_t value, float opt) noexcept
{
    VstKeyCode key{};
    key.character = index;
    // A virtual key outside 0 to 255 becomes 0 instead of wrapping into the byte, so 300 gives 0.
    key.virt = value >= 0 && value <= 0xFF ? static_cast<unsigned char>(value) : 0;
    // Fractions are truncated, so 3.7 gives 3. NaN fails both comparisons and gives 0.
    key.modifier = opt >= 0.0f && opt <= 255.0f ? static_cast<unsigned char>(opt) : 0;
    return key;
}

// A host text request: the host writes into a roomy zeroed field, the caller gets at most
// size - 1 characters and a zero.
bool copyHostText(AudioEffect& effect, int32_t opcode, char* text, size_t size)
{
    // The field is zeroed so that a host writing nothing, or writing without a terminator, still
    // leaves readable text.
    char field[256] = {};
    // An answer of 0 means the host did not answer, and text is left untouched.
    if (effect.callHost(opcode, 0, 0, field, 0.0f) == 0)
        return false;
    // Forces a terminator even if the host filled all 256 bytes.
    field[sizeof(field) - 1] = '\0';
    // A null text is allowed, and the call then only reports whether the host answered.
    if (text != nullptr)
        vstStrncpy(text, field, size - 1);
    return true;
}

} // namespace

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode) {
    case effProcessEvents:
        // The host's event list goes to processEvents, and its return value is passed back as the
        // answer.
        return processEvents(static_cast<VstEvents*>(ptr));
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        return string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProgramNameIndexed:
        // For this request value carries the program number and index the category. The program
        // number is clamped before narrowing.
        return ptr != nullptr && getProgramNameIndexed(clampToInt32(value), index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetInputProperties:
        return ptr != nullptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        return ptr != nullptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return ptr != nullptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
        return ptr != nullptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
        return ptr != nullptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        // The plug-in's canDo answer is passed through unchanged, so a negative "no" reaches the
        // host as it is.
        return ptr != nullptr ? canDo(static_cast<const char*>(ptr)) : 0;
    case effGetTailSize:
        return getTailSize();
    case effGetParameterProperties:
        return ptr != nullptr && getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
    case effGetVstVersion:
        return getVstVersion();
    case effEditKeyDown: {
        if (editor_ == nullptr)
            return 0;
        // Without an editor the answer is 0, so the host handles the key itself.
        VstKeyCode key = keyCodeOf(index, value, opt);
        return editor_->onKeyDown(key) ? 1 : 0;
    }
    case effEditKeyUp: {
        if (editor_ == nullptr)
            return 0;
        VstKeyCode key = keyCodeOf(index, value, opt);
        return editor_->onKeyUp(key) ? 1 : 0;
    }
    case effSetEditKnobMode:
        return editor_ != nullptr && editor_->setKnobMode(clampToInt32(value)) ? 1 : 0;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        // Requests not routed here fall to the base routing, which covers programs, parameter
        // texts, editor geometry and chunks.
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

void AudioEffectX::resume()
{
    // A synth asks the host for MIDI again on each resume.
    if (hasFlag(effFlagsIsSynth))
        wantEvents();
}

int32_t AudioEffectX::getPlugCategory()
{
    // The category follows the synth flag alone.
    return hasFlag(effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

VstTimeInfo* AudioEffectX::getTimeInfo(int32_t filter)
{
    // The host answers with a pointer carried in intptr_t. Without a host, callHost answers 0,
    // which becomes a null pointer.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

int32_t AudioEffectX::getCurrentProcessLevel()
{
    // A host answer outside the int32_t range is clamped rather than wrapped.
    return clampToInt32(callHost(audioMasterGetCurrentProcessLevel));
}

intptr_t AudioEffectX::hostVendorSpecific(int32_t lArg1, intptr_t lArg2, void* ptrArg, float floatArg)
{
    return callHost(audioMasterVendorSpecific, lArg1, lArg2, ptrArg, floatArg);
}

int32_t AudioEffectX::canHostDo(const char* text)
{
    // Only a positive answer becomes 1, and 0 and negative answers become 0.
    if (text == nullptr)
        return 0;
    // -1 is a host's "no", not a yes.
    return callHost(audioMasterCanDo, 0, 0, const_cast<char*>(text)) > 0 ? 1 : 0;
}

bool AudioEffectX::getHostVendorString(char* text)
{
    // The size includes the terminator, so text gets at most kVstMaxVendorStrLen - 1 characters.
    return copyHostText(*this, audioMasterGetVendorString, text, kVstMaxVendorStrLen);
}

bool AudioEffectX::getHostProductString(char* text)
{
    return copyHostText(*this, audioMasterGetProductString, text, kVstMaxProductStrLen);
}

bool AudioEffectX::updateDisplay()
{
    return callHost(audioMasterUpdateDisplay) != 0;
}

bool AudioEffectX::sizeWindow(int32_t width, int32_t height)
{
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::beginEdit(int32_t index)
{
    return callHost(audioMasterBeginEdit, index) != 0;
}

bool AudioEffectX::endEdit(int32_t index)
{
    return callHost(audioMasterEndEdit, index) != 0;
}

bool AudioEffectX::ioChanged()
{
    return callHost(audioMasterIOChanged) != 0;
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events)
{
    // Only an answer of exactly 1 counts as the host accepting the events.
    return events != nullptr && callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

void AudioEffectX::wantEvents(int32_t filter)
{
    // The filter travels in the value argument of the host call.
    callHost(audioMasterWantMidi, 0, filter);
}

} // namespace qel::vst
