// The VST 2 binary interface: the C-layout records, opcode numbers and flags that a host and a
// plug-in exchange, for 64-bit Linux (LP64: pointers and intptr_t 8 bytes, int32_t 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel::vst {

struct AEffect;

// The host's callback, handed to the plug-in's entry; also the dispatcher's signature.
using audioMasterCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                         void* ptr, float opt);
using AEffectDispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                           void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          int32_t sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, int32_t index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, int32_t index);

// Four characters packed big-endian, first character in the most significant byte.
constexpr int32_t fourCharCode(char a, char b, char c, char d)
{
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

inline constexpr int32_t kEffectMagic = fourCharCode('V', 's', 't', 'P');
inline constexpr int32_t kVstVersion = 2400;

// The record a host holds for each plug-in instance.
struct AEffect {
    int32_t magic;                               // kEffectMagic
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;                  // accumulating process of old hosts
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;                               // VstAEffectFlags
    intptr_t resvd1;                             // the host's own, 0 from the plug-in
    intptr_t resvd2;
    int32_t initialDelay;                        // latency in samples
    int32_t realQualities;                       // unused since 2.4
    int32_t offQualities;                        // unused since 2.4
    float ioRatio;                               // unused since 2.4
    void* object;                                // the plug-in's own object
    void* user;                                  // free for the plug-in's user
    int32_t uniqueID;
    int32_t version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};

enum VstAEffectFlags : int32_t {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Requests a host sends through the dispatcher. The numbering is continuous; numbers whose
// names say "Unused" belong to older versions and are never sent by a 2.4 host.
enum AEffectOpcodes : int32_t {
    effOpen = 0,
    effClose,
    effSetProgram,
    effGetProgram,
    effSetProgramName,
    effGetProgramName,
    effGetParamLabel,
    effGetParamDisplay,
    effGetParamName,
    effGetVuUnused,
    effSetSampleRate,            // 10
    effSetBlockSize,
    effMainsChanged,
    effEditGetRect,
    effEditOpen,
    effEditClose,
    effEditDrawUnused,
    effEditMouseUnused,
    effEditKeyUnused,
    effEditIdle,
    effEditTopUnused,            // 20
    effEditSleepUnused,
    effIdentify,
    effGetChunk,
    effSetChunk,
    effProcessEvents,
    effCanBeAutomated,
    effString2Parameter,
    effGetNumProgramCategoriesUnused,
    effGetProgramNameIndexed,
    effCopyProgramUnused,        // 30
    effConnectInputUnused,
    effConnectOutputUnused,
    effGetInputProperties,
    effGetOutputProperties,
    effGetPlugCategory,
    effGetCurrentPositionUnused,
    effGetDestinationBufferUnused,
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,               // 40
    effProcessVarIo,
    effSetSpeakerArrangement,
    effSetBlockSizeAndSampleRateUnused,
    effSetBypass,
    effGetEffectName,
    effGetErrorTextUnused,
    effGetVendorString,
    effGetProductString,
    effGetVendorVersion,
    effVendorSpecific,           // 50
    effCanDo,
    effGetTailSize,
    effIdleUnused,
    effGetIconUnused,
    effSetViewPositionUnused,
    effGetParameterProperties,
    effKeysRequiredUnused,
    effGetVstVersion,
    effEditKeyDown,
    effEditKeyUp,                // 60
    effSetEditKnobMode,
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    effShellGetNextPlugin,       // 70
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    effSetProcessPrecision,
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels, // 79
};

// Requests a plug-in sends through the host callback.
enum AudioMasterOpcodes : int32_t {
    audioMasterAutomate = 0,
    audioMasterVersion,
    audioMasterCurrentId,
    audioMasterIdle,
    audioMasterPinConnectedUnused,
    audioMasterUnused5,
    audioMasterWantMidi,         // unused since 2.4, still answered by hosts
    audioMasterGetTime,
    audioMasterProcessEvents,
    audioMasterSetTimeUnused,
    audioMasterTempoAtUnused,    // 10
    audioMasterGetNumAutomatableParametersUnused,
    audioMasterGetParameterQuantizationUnused,
    audioMasterIOChanged,
    audioMasterNeedIdleUnused,
    audioMasterSizeWindow,
    audioMasterGetSampleRate,
    audioMasterGetBlockSize,
    audioMasterGetInputLatency,
    audioMasterGetOutputLatency,
    audioMasterGetPreviousPlugUnused, // 20
    audioMasterGetNextPlugUnused,
    audioMasterWillReplaceOrAccumulateUnused,
    audioMasterGetCurrentProcessLevel,
    audioMasterGetAutomationState,
    audioMasterOfflineStart,
    audioMasterOfflineRead,
    audioMasterOfflineWrite,
    audioMasterOfflineGetCurrentPass,
    audioMasterOfflineGetCurrentMetaPass,
    audioMasterSetOutputSampleRateUnused, // 30
    audioMasterGetOutputSpeakerArrangementUnused,
    audioMasterGetVendorString,
    audioMasterGetProductString,
    audioMasterGetVendorVersion,
    audioMasterVendorSpecific,
    audioMasterSetIconUnused,
    audioMasterCanDo,
    audioMasterGetLanguage,
    audioMasterOpenWindowUnused,
    audioMasterCloseWindowUnused, // 40
    audioMasterGetDirectory,
    audioMasterUpdateDisplay,
    audioMasterBeginEdit,
    audioMasterEndEdit,
    audioMasterOpenFileSelector,
    audioMasterCloseFileSelector,
    audioMasterEditFileUnused,
    audioMasterGetChunkFileUnused,
    audioMasterGetInputSpeakerArrangementUnused, // 49
};

// Text limits in characters, without the terminating zero, per request.
enum VstStringLimits : int32_t {
    kVstMaxProgNameLen = 24,   // effGetProgramName, effSetProgramName, effGetProgramNameIndexed
    kVstMaxParamStrLen = 8,    // effGetParamLabel, effGetParamDisplay, effGetParamName
    kVstMaxVendorStrLen = 64,  // effGetVendorString, audioMasterGetVendorString
    kVstMaxProductStrLen = 64, // effGetProductString, audioMasterGetProductString
    kVstMaxEffectNameLen = 32, // effGetEffectName
    kVstMaxNameLen = 64,
    kVstMaxLabelLen = 64,      // VstParameterProperties::label, VstPinProperties::label
    kVstMaxShortLabelLen = 8,  // shortLabel fields
    kVstMaxCategLabelLen = 24, // VstParameterProperties::categoryLabel
};

// Copies at most maxLen characters of src and always terminates: dst needs maxLen + 1 bytes.
// A null src writes an empty text; a null dst writes nothing.
inline char* vstStrncpy(char* dst, const char* src, size_t maxLen)
{
    if (dst == nullptr)
        return dst;
    size_t n = 0;
    if (src != nullptr)
        while (n < maxLen && src[n] != '\0')
            ++n;
    if (n > 0)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

// ----- Events -----

enum VstEventTypes : int32_t {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

struct VstEvent {
    int32_t type;
    int32_t byteSize;    // of the whole record, minus the two leading fields in old hosts
    int32_t deltaFrames; // sample offset within the coming block
    int32_t flags;
    char data[16];
};

enum VstMidiEventFlags : int32_t {
    kVstMidiEventIsRealtime = 1 << 0,
};

struct VstMidiEvent {
    int32_t type;        // kVstMidiType
    int32_t byteSize;    // sizeof(VstMidiEvent)
    int32_t deltaFrames;
    int32_t flags;       // VstMidiEventFlags
    int32_t noteLength;  // in samples, 0 when unknown
    int32_t noteOffset;
    char midiData[4];    // 1 to 3 MIDI bytes, the rest 0
    char detune;         // -64 .. 63 cents
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstMidiSysexEvent {
    int32_t type;        // kVstSysExType
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t dumpBytes;
    intptr_t resvd1;
    char* sysexDump;
    intptr_t resvd2;
};

// A host hands numEvents pointers; the array is declared with two entries but runs on.
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2];
};

// A VstEvents header with room for N event pointers in one block, for code that sends events
// (the in-process hosts, a plug-in's own output). Pass asVstEvents() across the interface.
template <int N>
struct VstEventsBlock {
    static_assert(N >= 2, "a VstEvents record has room for at least two pointers");
    int32_t numEvents = 0;
    intptr_t reserved = 0;
    VstEvent* events[N] = {};

    VstEvents* asVstEvents() noexcept { return reinterpret_cast<VstEvents*>(this); }
    static constexpr int capacity() noexcept { return N; }
};

// ----- Time information -----

enum VstTimeInfoFlags : int32_t {
    kVstTransportChanged = 1 << 0,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

struct VstTimeInfo {
    double samplePos;     // position of the block's first sample, in samples
    double sampleRate;
    double nanoSeconds;   // system time
    double ppqPos;        // musical position in quarter notes
    double tempo;         // beats per minute
    double barStartPos;   // quarter-note position of the last bar start
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;        // VstTimeInfoFlags
};

enum VstProcessLevels : int32_t {
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser,     // a thread of the user interface
    kVstProcessLevelRealtime, // the audio thread
    kVstProcessLevelPrefetch, // ahead of time in a disk-streaming host
    kVstProcessLevelOffline,  // rendering without real-time constraint
};

enum VstAutomationStates : int32_t {
    kVstAutomationUnsupported = 0,
    kVstAutomationOff,
    kVstAutomationRead,
    kVstAutomationWrite,
    kVstAutomationReadWrite,
};

// ----- Pins and parameter properties -----

enum VstPinPropertiesFlags : int32_t {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

struct VstPinProperties {
    char label[kVstMaxLabelLen];
    int32_t flags;            // VstPinPropertiesFlags
    int32_t arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

enum VstParameterFlags : int32_t {
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    int32_t flags;            // VstParameterFlags
    int32_t minInteger;
    int32_t maxInteger;
    int32_t stepInteger;
    int32_t largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    int16_t displayIndex;
    int16_t category;
    int16_t numParametersInCategory;
    int16_t reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

enum VstPlugCategory : int32_t {
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugCategSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    kPlugCategShell,
    kPlugCategGenerator,
    kPlugCategMaxCount,
};

// ----- Editor -----

struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// A key the host passes to the editor (effEditKeyDown: index = character, value = virtual key,
// opt = modifiers).
struct VstKeyCode {
    int32_t character;
    unsigned char virt;     // VstVirtualKey, 0 for a plain character
    unsigned char modifier; // VstModifierKey bits
};

enum VstVirtualKey : unsigned char {
    VKEY_BACK = 1,
    VKEY_TAB,
    VKEY_CLEAR,
    VKEY_RETURN,
    VKEY_PAUSE,
    VKEY_ESCAPE,
    VKEY_SPACE,
    VKEY_NEXT,
    VKEY_END,
    VKEY_HOME,
    VKEY_LEFT,
    VKEY_UP,
    VKEY_RIGHT,
    VKEY_DOWN,
    VKEY_PAGEUP,
    VKEY_PAGEDOWN,
    VKEY_SELECT,
    VKEY_PRINT,
    VKEY_ENTER,
    VKEY_SNAPSHOT,
    VKEY_INSERT,
    VKEY_DELETE,
    VKEY_HELP,
    VKEY_NUMPAD0,
    VKEY_NUMPAD1,
    VKEY_NUMPAD2,
    VKEY_NUMPAD3,
    VKEY_NUMPAD4,
    VKEY_NUMPAD5,
    VKEY_NUMPAD6,
    VKEY_NUMPAD7,
    VKEY_NUMPAD8,
    VKEY_NUMPAD9,
    VKEY_MULTIPLY,
    VKEY_ADD,
    VKEY_SEPARATOR,
    VKEY_SUBTRACT,
    VKEY_DECIMAL,
    VKEY_DIVIDE,
    VKEY_F1,
    VKEY_F2,
    VKEY_F3,
    VKEY_F4,
    VKEY_F5,
    VKEY_F6,
    VKEY_F7,
    VKEY_F8,
    VKEY_F9,
    VKEY_F10,
    VKEY_F11,
    VKEY_F12,
    VKEY_NUMLOCK,
    VKEY_SCROLL,
    VKEY_SHIFT,
    VKEY_CONTROL,
    VKEY_ALT,
    VKEY_EQUALS,
};

enum VstModifierKey : unsigned char {
    MODIFIER_SHIFT = 1 << 0,
    MODIFIER_ALTERNATE = 1 << 1,
    MODIFIER_COMMAND = 1 << 2,
    MODIFIER_CONTROL = 1 << 3,
};

// Hosts and plug-ins built elsewhere read these records by offset: the layout is fixed.
static_assert(sizeof(void*) == 8 && sizeof(intptr_t) == 8, "the interface is laid out for 64-bit targets");
static_assert(offsetof(AEffect, dispatcher) == 8 && offsetof(AEffect, flags) == 56 &&
              offsetof(AEffect, resvd1) == 64 && offsetof(AEffect, object) == 96 &&
              offsetof(AEffect, uniqueID) == 112 && offsetof(AEffect, processReplacing) == 120 &&
              sizeof(AEffect) == 192);
static_assert(sizeof(VstEvent) == 32 && sizeof(VstMidiEvent) == 32 && offsetof(VstMidiEvent, midiData) == 24);
static_assert(sizeof(VstMidiSysexEvent) == 48 && offsetof(VstMidiSysexEvent, sysexDump) == 32);
static_assert(offsetof(VstEvents, events) == 16 && sizeof(VstEvents) == 32);
static_assert(offsetof(VstEventsBlock<2>, events) == offsetof(VstEvents, events) &&
              sizeof(VstEventsBlock<2>) == sizeof(VstEvents));
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64 && offsetof(VstTimeInfo, flags) == 84 &&
              sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstPinProperties, flags) == 64 && sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstParameterProperties, label) == 12 && offsetof(VstParameterProperties, flags) == 76 &&
              offsetof(VstParameterProperties, displayIndex) == 104 &&
              offsetof(VstParameterProperties, categoryLabel) == 112 && sizeof(VstParameterProperties) == 152);
static_assert(sizeof(ERect) == 8 && sizeof(VstKeyCode) == 8);

} // namespace qel::vst
