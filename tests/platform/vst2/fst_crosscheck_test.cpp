// Cross-checks our VST 2 records and numbers against Debian's fst-dev, an independent free
// rendering of the same binary interface: every offset, size and value both define must agree.
//
// FST marks what it has not confirmed: enum constants get placeholder values (100000 + a line
// number, flagged deprecated) and some fields carry made-up names or guessed types. Only what
// FST states plainly is compared here, and this is the one file that includes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vst2/vst2_interface.h"

// FST defines kVstVersion as a macro, which would rewrite our name after its header.
static constexpr int32_t ourVstVersion = qel::vst::kVstVersion;

// Its #warning lines about its own open questions are silenced for this file in the build
// (-Wno-cpp); the rest of what it would warn about is pedantry.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <pluginterfaces/fst/aeffectx.h>
#pragma GCC diagnostic pop

namespace {

namespace ours = qel::vst;

struct Layout {
    const char* field;
    size_t ourOffset;
    size_t fstOffset;
};

#define KX_FIELD(ourType, fstType, field) Layout{#ourType "::" #field, offsetof(ours::ourType, field), offsetof(fstType, field)}

TEST(Vst2FstCrossCheck, FieldOffsetsAgree)
{
    const std::vector<Layout> fields = {
        // AEffect. FST guesses the type of flags and has no confirmed resvd1, resvd2,
        // initialDelay or qualities: those are left out.
        KX_FIELD(AEffect, ::AEffect, magic),
        KX_FIELD(AEffect, ::AEffect, dispatcher),
        KX_FIELD(AEffect, ::AEffect, process),
        KX_FIELD(AEffect, ::AEffect, setParameter),
        KX_FIELD(AEffect, ::AEffect, getParameter),
        KX_FIELD(AEffect, ::AEffect, numPrograms),
        KX_FIELD(AEffect, ::AEffect, numParams),
        KX_FIELD(AEffect, ::AEffect, numInputs),
        KX_FIELD(AEffect, ::AEffect, numOutputs),
        KX_FIELD(AEffect, ::AEffect, object),
        KX_FIELD(AEffect, ::AEffect, user),
        KX_FIELD(AEffect, ::AEffect, uniqueID),
        KX_FIELD(AEffect, ::AEffect, version),
        KX_FIELD(AEffect, ::AEffect, processReplacing),
        KX_FIELD(AEffect, ::AEffect, processDoubleReplacing),
        // Events: the common head, the MIDI bytes and the list.
        KX_FIELD(VstEvent, ::VstEvent, type),
        KX_FIELD(VstEvent, ::VstEvent, byteSize),
        KX_FIELD(VstEvent, ::VstEvent, deltaFrames),
        KX_FIELD(VstEvent, ::VstEvent, flags),
        KX_FIELD(VstMidiEvent, ::VstMidiEvent, type),
        KX_FIELD(VstMidiEvent, ::VstMidiEvent, byteSize),
        KX_FIELD(VstMidiEvent, ::VstMidiEvent, deltaFrames),
        KX_FIELD(VstMidiEvent, ::VstMidiEvent, flags),
        KX_FIELD(VstMidiEvent, ::VstMidiEvent, midiData),
        KX_FIELD(VstMidiSysexEvent, ::VstMidiSysexEvent, type),
        KX_FIELD(VstMidiSysexEvent, ::VstMidiSysexEvent, dumpBytes),
        KX_FIELD(VstMidiSysexEvent, ::VstMidiSysexEvent, resvd1),
        KX_FIELD(VstMidiSysexEvent, ::VstMidiSysexEvent, sysexDump),
        KX_FIELD(VstMidiSysexEvent, ::VstMidiSysexEvent, resvd2),
        KX_FIELD(VstEvents, ::VstEvents, numEvents),
        KX_FIELD(VstEvents, ::VstEvents, events),
        // Time information: FST confirms the doubles and the time signature only.
        KX_FIELD(VstTimeInfo, ::VstTimeInfo, samplePos),
        KX_FIELD(VstTimeInfo, ::VstTimeInfo, sampleRate),
        KX_FIELD(VstTimeInfo, ::VstTimeInfo, nanoSeconds),
        KX_FIELD(VstTimeInfo, ::VstTimeInfo, ppqPos),
        KX_FIELD(VstTimeInfo, ::VstTimeInfo, tempo),
        KX_FIELD(VstTimeInfo, ::VstTimeInfo, barStartPos),
        KX_FIELD(VstTimeInfo, ::VstTimeInfo, cycleStartPos),
        KX_FIELD(VstTimeInfo, ::VstTimeInfo, cycleEndPos),
        KX_FIELD(VstTimeInfo, ::VstTimeInfo, timeSigNumerator),
        KX_FIELD(VstTimeInfo, ::VstTimeInfo, timeSigDenominator),
        // Pins: the two labels.
        KX_FIELD(VstPinProperties, ::VstPinProperties, label),
        KX_FIELD(VstPinProperties, ::VstPinProperties, shortLabel),
        // The editor rectangle.
        KX_FIELD(ERect, ::ERect, top),
        KX_FIELD(ERect, ::ERect, left),
        KX_FIELD(ERect, ::ERect, bottom),
        KX_FIELD(ERect, ::ERect, right),
    };
    for (const Layout& f : fields)
        EXPECT_EQ(f.ourOffset, f.fstOffset) << f.field;
}

TEST(Vst2FstCrossCheck, FieldAndRecordSizesAgree)
{
    // Records that FST lays out whole (without a trailing reserve of its own guess).
    EXPECT_EQ(sizeof(ours::VstMidiEvent), sizeof(::VstMidiEvent));
    EXPECT_EQ(sizeof(ours::VstMidiSysexEvent), sizeof(::VstMidiSysexEvent));
    EXPECT_EQ(sizeof(ours::ERect), sizeof(::ERect));
    // Fields whose width FST states.
    EXPECT_EQ(sizeof(ours::AEffect::magic), sizeof(::AEffect::magic));
    EXPECT_EQ(sizeof(ours::AEffect::numParams), sizeof(::AEffect::numParams));
    EXPECT_EQ(sizeof(ours::AEffect::uniqueID), sizeof(::AEffect::uniqueID));
    EXPECT_EQ(sizeof(ours::VstMidiEvent::midiData), sizeof(::VstMidiEvent::midiData));
    EXPECT_EQ(sizeof(ours::VstPinProperties::label), sizeof(::VstPinProperties::label));
    EXPECT_EQ(sizeof(ours::VstPinProperties::shortLabel), sizeof(::VstPinProperties::shortLabel));
    EXPECT_EQ(sizeof(ours::VstTimeInfo::timeSigDenominator), sizeof(::VstTimeInfo::timeSigDenominator));
}

struct Value {
    const char* name;
    long long ours;
    long long fst;
};

#define KX_VALUE(name) Value{#name, static_cast<long long>(ours::name), static_cast<long long>(::name)}

TEST(Vst2FstCrossCheck, ConfirmedNumbersAgree)
{
    const std::vector<Value> values = {
        // Dispatcher requests.
        KX_VALUE(effOpen), KX_VALUE(effClose), KX_VALUE(effSetProgram), KX_VALUE(effGetProgram),
        KX_VALUE(effSetProgramName), KX_VALUE(effGetProgramName), KX_VALUE(effGetParamLabel),
        KX_VALUE(effGetParamDisplay), KX_VALUE(effGetParamName), KX_VALUE(effSetSampleRate),
        KX_VALUE(effSetBlockSize), KX_VALUE(effMainsChanged), KX_VALUE(effEditGetRect), KX_VALUE(effEditOpen),
        KX_VALUE(effEditClose), KX_VALUE(effEditIdle), KX_VALUE(effIdentify), KX_VALUE(effGetChunk),
        KX_VALUE(effSetChunk), KX_VALUE(effProcessEvents), KX_VALUE(effCanBeAutomated),
        KX_VALUE(effString2Parameter), KX_VALUE(effGetProgramNameIndexed), KX_VALUE(effGetInputProperties),
        KX_VALUE(effGetOutputProperties), KX_VALUE(effGetPlugCategory), KX_VALUE(effSetSpeakerArrangement),
        KX_VALUE(effGetEffectName), KX_VALUE(effGetVendorString), KX_VALUE(effGetProductString),
        KX_VALUE(effGetVendorVersion), KX_VALUE(effVendorSpecific), KX_VALUE(effCanDo),
        KX_VALUE(effGetVstVersion), KX_VALUE(effGetCurrentMidiProgram), KX_VALUE(effGetSpeakerArrangement),
        KX_VALUE(effShellGetNextPlugin), KX_VALUE(effStartProcess), KX_VALUE(effStopProcess),
        KX_VALUE(effSetTotalSampleToProcess), KX_VALUE(effSetProcessPrecision),
        // Host requests.
        KX_VALUE(audioMasterAutomate), KX_VALUE(audioMasterVersion), KX_VALUE(audioMasterCurrentId),
        KX_VALUE(audioMasterWantMidi), KX_VALUE(audioMasterGetTime), KX_VALUE(audioMasterProcessEvents),
        KX_VALUE(audioMasterSizeWindow), KX_VALUE(audioMasterGetSampleRate), KX_VALUE(audioMasterGetBlockSize),
        KX_VALUE(audioMasterGetCurrentProcessLevel), KX_VALUE(audioMasterGetVendorString),
        KX_VALUE(audioMasterGetProductString), KX_VALUE(audioMasterGetVendorVersion), KX_VALUE(audioMasterCanDo),
        KX_VALUE(audioMasterBeginEdit), KX_VALUE(audioMasterEndEdit),
        // Plug-in flags.
        KX_VALUE(effFlagsHasEditor), KX_VALUE(effFlagsCanReplacing), KX_VALUE(effFlagsProgramChunks),
        KX_VALUE(effFlagsIsSynth), KX_VALUE(effFlagsNoSoundInStop), KX_VALUE(effFlagsCanDoubleReplacing),
        // Categories (FST names the surround one kPlugSurroundFx).
        KX_VALUE(kPlugCategUnknown), KX_VALUE(kPlugCategEffect), KX_VALUE(kPlugCategSynth),
        KX_VALUE(kPlugCategAnalysis), KX_VALUE(kPlugCategMastering), KX_VALUE(kPlugCategSpacializer),
        KX_VALUE(kPlugCategRoomFx), Value{"kPlugCategSurroundFx", ours::kPlugCategSurroundFx, ::kPlugSurroundFx},
        KX_VALUE(kPlugCategRestoration), KX_VALUE(kPlugCategOfflineProcess), KX_VALUE(kPlugCategShell),
        KX_VALUE(kPlugCategGenerator), KX_VALUE(kPlugCategMaxCount),
        // Time-information flags.
        KX_VALUE(kVstTransportChanged), KX_VALUE(kVstTransportPlaying), KX_VALUE(kVstTransportCycleActive),
        KX_VALUE(kVstTransportRecording), KX_VALUE(kVstNanosValid), KX_VALUE(kVstPpqPosValid),
        KX_VALUE(kVstTempoValid), KX_VALUE(kVstBarsValid), KX_VALUE(kVstCyclePosValid),
        KX_VALUE(kVstTimeSigValid), KX_VALUE(kVstSmpteValid), KX_VALUE(kVstClockValid),
        // Events, process levels, text limits, magic and version.
        KX_VALUE(kVstMidiType), KX_VALUE(kVstSysExType), KX_VALUE(kVstProcessLevelUnknown),
        KX_VALUE(kVstProcessLevelRealtime), KX_VALUE(kVstProcessLevelOffline), KX_VALUE(kVstMaxParamStrLen),
        KX_VALUE(kVstMaxLabelLen), KX_VALUE(kVstMaxShortLabelLen), KX_VALUE(kEffectMagic),
        Value{"kVstVersion", ourVstVersion, kVstVersion},
        // FST counts the terminating zero in the program-name limit; we count characters.
        Value{"kVstMaxProgNameLen + 1", ours::kVstMaxProgNameLen + 1, ::kVstMaxProgNameLen},
    };
    for (const Value& v : values) {
        const bool placeholder = v.fst >= 100000 && v.fst < 101000;
        ASSERT_FALSE(placeholder) << v.name << " is a placeholder in FST and must not be compared";
        EXPECT_EQ(v.ours, v.fst) << v.name;
    }
}

} // namespace
