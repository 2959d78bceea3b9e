// Drives a test plug-in through its AEffect as a host does: requests reach the right operations,
// parameters, audio, events and chunks pass, and no exception leaves an entry point.
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/floating_point_probe.h"
#include "test_plugin.h"

namespace {

using namespace qel::vst;
using qel::vst::test::FakeHost;
using qel::vst::test::TestEditor;
using qel::vst::test::TestPlugin;

// Each test gets a fresh plug-in built through instantiatePlugin with the fake host's callback.
// effect is the record a host would hold, and plugin is the object that record points to.
class Vst2Plugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        effect = instantiatePlugin<TestPlugin>(&FakeHost::callback);
        ASSERT_NE(effect, nullptr);
        // effect->object carries the plug-in object. Casting it back to TestPlugin gives the tests
        // its call log and its switches for failures.
        plugin = static_cast<TestPlugin*>(effect->object);
    }
    void TearDown() override
    {
        // Tests that close the plug-in themselves set effect to null so it is not closed twice.
        // The live counts checked afterwards catch a plug-in or editor that close did not delete.
        if (effect != nullptr)
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        EXPECT_EQ(qel::vst::test::pluginsAlive(), 0);
        EXPECT_EQ(qel::vst::test::editorsAlive(), 0);
    }

    // The defaults let a test name only the arguments a request uses. The call goes through the
    // dispatcher pointer, as a host's would.
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    TestEditor* installEditor()
    {
        // The editor is allocated here and handed to the plug-in. Tests that leave it installed
        // rely on effClose deleting it with the plug-in, which the live counts in TearDown verify.
        auto* editor = new TestEditor(plugin);
        plugin->setEditor(editor);
        return editor;
    }

    FakeHost host;
    AEffect* effect = nullptr;
    TestPlugin* plugin = nullptr;
};

TEST_F(Vst2Plugin, AEffectDescribesThePlugin)
{
    EXPECT_EQ(effect->magic, 0x56737450); // "VstP"
    EXPECT_EQ(effect->numPrograms, TestPlugin::kPrograms);
    EXPECT_EQ(effect->numParams, TestPlugin::kParams);
    EXPECT_EQ(effect->numInputs, 0);
    EXPECT_EQ(effect->numOutputs, 2);
    // No editor flag is set here, because none is installed yet.
    EXPECT_EQ(effect->flags, effFlagsCanReplacing | effFlagsIsSynth | effFlagsProgramChunks);
    EXPECT_EQ(effect->uniqueID, fourCharCode('K', 'x', 'T', 's'));
    // Checking the ID against both fourCharCode and a fixed number pins the order in which
    // fourCharCode packs its four characters.
    EXPECT_EQ(effect->uniqueID, 0x4B785473);
    EXPECT_EQ(effect->object, static_cast<void*>(plugin));
    EXPECT_EQ(effect->resvd1, 0);
    EXPECT_EQ(effect->resvd2, 0);
    EXPECT_EQ(effect->initialDelay, 0);
    EXPECT_NE(effect->dispatcher, nullptr);
    EXPECT_NE(effect->process, nullptr);
    EXPECT_NE(effect->setParameter, nullptr);
    EXPECT_NE(effect->getParameter, nullptr);
    EXPECT_NE(effect->processReplacing, nullptr);
    // A null pointer tells hosts that no double-precision path exists.
    EXPECT_EQ(effect->processDoubleReplacing, nullptr);

    // The editor flag follows the installed editor; the parameter count is set in both places.
    TestEditor* editor = installEditor();
    // setEditor sets and clears the editor flag. The test deletes the editor itself once it is
    // uninstalled, since close would no longer reach it.
    EXPECT_EQ(effect->flags & effFlagsHasEditor, effFlagsHasEditor);
    plugin->setEditor(nullptr);
    EXPECT_EQ(effect->flags & effFlagsHasEditor, 0);
    delete editor;
    // One call updates both the AEffect field that hosts read and the plug-in's own count.
    plugin->setNumParams(7);
    EXPECT_EQ(effect->numParams, 7);
    EXPECT_EQ(plugin->getNumParams(), 7);
}

// Opcodes, flags, structure sizes and field offsets are compared with fixed numbers, because hosts
// built separately rely on exactly these values and layouts. Any change to the definitions shows
// up as a failing row.
TEST(Vst2Numbers, NumbersTheHostsUseAreThoseOfTheInterface)
{
    struct Number {
        const char* name;
        long long value;
        long long expected;
    };
    // Values are widened to long long so that enumerators, flag sums and size_t results compare as
    // one type.
    const std::vector<Number> numbers = {
        {"effOpen", effOpen, 0},
        {"effClose", effClose, 1},
        {"effGetParamName", effGetParamName, 8},
        {"effSetSampleRate", effSetSampleRate, 10},
        {"effMainsChanged", effMainsChanged, 12},
        {"effEditGetRect", effEditGetRect, 13},
        {"effEditOpen", effEditOpen, 14},
        {"effEditClose", effEditClose, 15},
        {"effGetChunk", effGetChunk, 23},
        {"effProcessEvents", effProcessEvents, 25},
        {"effSetBypass", effSetBypass, 44},
        {"effVendorSpecific", effVendorSpecific, 50},
        {"effCanDo", effCanDo, 51},
        {"effGetParameterProperties", effGetParameterProperties, 56},
        {"effEditKeyDown", effEditKeyDown, 59},
        {"effGetNumMidiInputChannels", effGetNumMidiInputChannels, 78},
        {"audioMasterAutomate", audioMasterAutomate, 0},
        {"audioMasterVersion", audioMasterVersion, 1},
        {"audioMasterWantMidi", audioMasterWantMidi, 6},
        {"audioMasterGetTime", audioMasterGetTime, 7},
        {"audioMasterProcessEvents", audioMasterProcessEvents, 8},
        {"audioMasterIOChanged", audioMasterIOChanged, 13},
        {"audioMasterSizeWindow", audioMasterSizeWindow, 15},
        {"audioMasterGetCurrentProcessLevel", audioMasterGetCurrentProcessLevel, 23},
        {"audioMasterGetVendorString", audioMasterGetVendorString, 32},
        {"audioMasterGetProductString", audioMasterGetProductString, 33},
        {"audioMasterVendorSpecific", audioMasterVendorSpecific, 35},
        {"audioMasterCanDo", audioMasterCanDo, 37},
        {"audioMasterUpdateDisplay", audioMasterUpdateDisplay, 42},
        {"audioMasterBeginEdit", audioMasterBeginEdit, 43},
        {"audioMasterEndEdit", audioMasterEndEdit, 44},
        {"time-info request of a block", kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid, 0x602},
        {"time-info flags of the wrapper", kVstPpqPosValid | kVstTempoValid, 0x600},
        {"kVstTransportCycleActive", kVstTransportCycleActive, 4},
        {"kVstTransportRecording", kVstTransportRecording, 8},
        {"active stereo pin", kVstPinIsActive | kVstPinIsStereo, 3},
        {"kVstParameterIsSwitch", kVstParameterIsSwitch, 1},
        {"kVstMidiEventIsRealtime", kVstMidiEventIsRealtime, 1},
        {"kVstProcessLevelUser", kVstProcessLevelUser, 1},
        {"kVstProcessLevelRealtime", kVstProcessLevelRealtime, 2},
        {"kVstProcessLevelPrefetch", kVstProcessLevelPrefetch, 3},
        {"kVstProcessLevelOffline", kVstProcessLevelOffline, 4},
        {"kVstVersion", kVstVersion, 2400},
        {"sizeof VstMidiEvent", sizeof(VstMidiEvent), 32},
        {"sizeof VstTimeInfo", sizeof(VstTimeInfo), 88},
        {"sizeof AEffect", sizeof(AEffect), 192},
        {"AEffect::resvd1", offsetof(AEffect, resvd1), 64},
        {"AEffect::initialDelay", offsetof(AEffect, initialDelay), 80},
        {"VstTimeInfo::samplesToNextClock", offsetof(VstTimeInfo, samplesToNextClock), 80},
        {"VstTimeInfo::flags", offsetof(VstTimeInfo, flags), 84},
        {"VstPinProperties::flags", offsetof(VstPinProperties, flags), 64},
        {"VstParameterProperties::label", offsetof(VstParameterProperties, label), 12},
        {"VstParameterProperties::flags", offsetof(VstParameterProperties, flags), 76},
        {"VstMidiEvent::noteLength", offsetof(VstMidiEvent, noteLength), 16},
        {"VstMidiEvent::noteOffVelocity", offsetof(VstMidiEvent, noteOffVelocity), 29},
        {"VstKeyCode::virt", offsetof(VstKeyCode, virt), 4},
        {"VstKeyCode::modifier", offsetof(VstKeyCode, modifier), 5},
    };
    for (const Number& n : numbers)
        EXPECT_EQ(n.value, n.expected) << n.name;
}

// Each row gives a request and the plug-in calls it must cause. An empty expected log means the
// dispatcher answered by itself: program 2 lies outside the bank while 1 is inside, and a block
// size of 2^40 does not fit 32 bits. Rows with a missing buffer or record never reach the plug-in
// and answer 0.
TEST_F(Vst2Plugin, DispatcherRoutesEachRequestToItsOperation)
{
    char programName[] = "Lead";
    char number[] = "0.5";
    struct Case {
        const char* what;
        int32_t opcode;
        int32_t index;
        intptr_t value;
        char* input;          // passed as ptr when set
        bool textOut;         // ptr = a text buffer, checked against text
        float opt;
        std::vector<std::string> log;
        intptr_t result;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"open", effOpen, 0, 0, nullptr, false, 0, {"open"}, 0, nullptr},
        {"mains off", effMainsChanged, 0, 0, nullptr, false, 0, {"suspend"}, 0, nullptr},
        {"mains on", effMainsChanged, 0, 1, nullptr, false, 0, {"resume"}, 0, nullptr},
        {"sample rate", effSetSampleRate, 0, 0, nullptr, false, 48000.0f, {"setSampleRate 48000"}, 0, nullptr},
        {"block size", effSetBlockSize, 0, 256, nullptr, false, 0, {"setBlockSize 256"}, 0, nullptr},
        {"block size beyond 32 bits", effSetBlockSize, 0, intptr_t{1} << 40, nullptr, false, 0, {}, 0, nullptr},
        {"program", effSetProgram, 0, 1, nullptr, false, 0, {"setProgram 1"}, 0, nullptr},
        {"program outside the bank", effSetProgram, 0, 2, nullptr, false, 0, {}, 0, nullptr},
        {"negative program", effSetProgram, 0, -1, nullptr, false, 0, {}, 0, nullptr},
        {"current program", effGetProgram, 0, 0, nullptr, false, 0, {"getProgram"}, 1, nullptr},
        {"program name in", effSetProgramName, 0, 0, programName, false, 0, {"setProgramName Lead"}, 0, nullptr},
        {"program name out", effGetProgramName, 0, 0, nullptr, true, 0, {"getProgramName"}, 0, "Default"},
        {"indexed program name", effGetProgramNameIndexed, 1, 0, nullptr, true, 0, {"getProgramNameIndexed 0 1"}, 1,
         "Init"},
        {"parameter label", effGetParamLabel, 1, 0, nullptr, true, 0, {"getParameterLabel 1"}, 0, "Hz"},
        {"parameter display", effGetParamDisplay, 2, 0, nullptr, true, 0, {"getParameterDisplay 2"}, 0, "Disp2"},
        {"parameter name", effGetParamName, 3, 0, nullptr, true, 0, {"getParameterName 3"}, 0, "Name3"},
        {"automatable", effCanBeAutomated, 1, 0, nullptr, false, 0, {"canParameterBeAutomated 1"}, 1, nullptr},
        {"not automatable", effCanBeAutomated, 2, 0, nullptr, false, 0, {"canParameterBeAutomated 2"}, 0, nullptr},
        {"text to parameter", effString2Parameter, 1, 0, number, false, 0, {"string2parameter 1 0.5"}, 1, nullptr},
        {"category of a synth", effGetPlugCategory, 0, 0, nullptr, false, 0, {}, kPlugCategSynth, nullptr},
        {"bypass on", effSetBypass, 0, 1, nullptr, false, 0, {"setBypass on"}, 0, nullptr},
        {"bypass off", effSetBypass, 0, 0, nullptr, false, 0, {"setBypass off"}, 0, nullptr},
        {"effect name", effGetEffectName, 0, 0, nullptr, true, 0, {"getEffectName"}, 1, "Test Synth"},
        {"vendor", effGetVendorString, 0, 0, nullptr, true, 0, {"getVendorString"}, 1, "Qelmark"},
        {"product", effGetProductString, 0, 0, nullptr, true, 0, {"getProductString"}, 1, "Test Product"},
        {"vendor version", effGetVendorVersion, 0, 0, nullptr, false, 0, {"getVendorVersion"}, 0x0203, nullptr},
        {"vendor request", effVendorSpecific, kVendorLongParameterName, 3, nullptr, true, 2048.0f,
         {"vendorSpecific 24592 3 ptr 2048"}, 42, nullptr},
        {"interface version", effGetVstVersion, 0, 0, nullptr, false, 0, {}, 2400, nullptr},
        {"MIDI input channels", effGetNumMidiInputChannels, 0, 0, nullptr, false, 0, {"getNumMidiInputChannels"}, 1,
         nullptr},
        {"MIDI output channels", effGetNumMidiOutputChannels, 0, 0, nullptr, false, 0, {}, 0, nullptr},
        {"input pin", effGetInputProperties, 0, 0, nullptr, true, 0, {"getInputProperties 0"}, 0, nullptr},
        {"tail", effGetTailSize, 0, 0, nullptr, false, 0, {}, 0, nullptr},
        {"unknown request", 9999, 1, 2, nullptr, false, 3, {}, 0, nullptr},
        {"negative request", -5, 0, 0, nullptr, false, 0, {}, 0, nullptr},
        {"request of older versions", effGetVuUnused, 0, 0, nullptr, false, 0, {}, 0, nullptr},
        {"editor request without editor", effEditOpen, 0, 0, nullptr, false, 0, {}, 0, nullptr},
        // Requests whose buffer is missing never reach the plug-in.
        {"name without buffer", effGetParamName, 0, 0, nullptr, false, 0, {}, 0, nullptr},
        {"effect name without buffer", effGetEffectName, 0, 0, nullptr, false, 0, {}, 0, nullptr},
        {"program name without buffer", effSetProgramName, 0, 0, nullptr, false, 0, {}, 0, nullptr},
        {"pin without record", effGetOutputProperties, 0, 0, nullptr, false, 0, {}, 0, nullptr},
        {"properties without record", effGetParameterProperties, 0, 0, nullptr, false, 0, {}, 0, nullptr},
        {"can-do without text", effCanDo, 0, 0, nullptr, false, 0, {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        plugin->log.clear();
        char buffer[64];
        // The buffer is filled with a non-zero byte and terminated at its end, so an operation
        // that writes nothing leaves a long string that cannot match the expected text.
        std::memset(buffer, 0x7E, sizeof(buffer));
        buffer[sizeof(buffer) - 1] = '\0';
        // The input text is used when the row has one, then the buffer for output rows, then null
        // for the rows that test a missing buffer.
        void* ptr = c.input != nullptr ? static_cast<void*>(c.input) : c.textOut ? buffer : nullptr;
        EXPECT_EQ(dispatch(c.opcode, c.index, c.value, ptr, c.opt), c.result) << c.what;
        EXPECT_EQ(plugin->log, c.log) << c.what;
        if (c.text != nullptr) {
            EXPECT_STREQ(buffer, c.text) << c.what;
        }
    }
    // The stored rate and block size are those the host sent; a program set before is current.
    EXPECT_EQ(plugin->getSampleRate(), 48000.0f);
    EXPECT_EQ(plugin->getBlockSize(), 256);
    EXPECT_EQ(dispatch(effGetProgram), 1);
}

// Whatever the plug-in answers comes back as is, -1 and a value with high bits set included. The
// match is case-sensitive, so the capitalised text gets 0, and even the empty text reaches the
// plug-in, as its log shows.
TEST_F(Vst2Plugin, CanDoAnswersPassUnchanged)
{
    struct Case {
        const char* text;
        intptr_t answer;
    };
    const std::vector<Case> cases = {
        {"receiveVstTimeInfo", 1},
        {"hasCockosViewAsConfig", static_cast<intptr_t>(0xbeef0000u)},
        {"bypass", -1},
        {"ReceiveVstTimeInfo", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        plugin->log.clear();
        EXPECT_EQ(dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;
        EXPECT_EQ(plugin->log, std::vector<std::string>{std::string("canDo ") + c.text});
    }
}

// Each row sends a rate and a block size together and then reads both back. Zero, negative, NaN
// and infinite rates, and blocks of zero or less or past INT32_MAX, leave the last accepted pair
// of 96000 and 128. A block of 1 at 22050 Hz is accepted.
TEST_F(Vst2Plugin, SampleRateAndBlockSizeRefuseNonsense)
{
    struct Case {
        float rate;
        intptr_t block;
        float expectedRate;
        int32_t expectedBlock;
    };
    const std::vector<Case> cases = {
        {96000.0f, 128, 96000.0f, 128},
        {0.0f, 0, 96000.0f, 128},
        {-44100.0f, -64, 96000.0f, 128},
        {std::nanf(""), INT32_MIN, 96000.0f, 128},
        {INFINITY, intptr_t{INT32_MAX} + 1, 96000.0f, 128},
        {22050.0f, 1, 22050.0f, 1},
    };
    for (const Case& c : cases) {
        dispatch(effSetSampleRate, 0, 0, nullptr, c.rate);
        dispatch(effSetBlockSize, 0, c.block);
        EXPECT_EQ(plugin->getSampleRate(), c.expectedRate) << c.rate;
        EXPECT_EQ(plugin->getBlockSize(), c.expectedBlock) << c.block;
    }
}

TEST_F(Vst2Plugin, PropertiesRecordsAreFilledByThePlugin)
{
    VstPinProperties pin{};
    // The record passes to the plug-in, which fills it. Output index 1 is labelled "Out 2", and
    // flags 3 is active plus stereo, as the number table shows.
    EXPECT_EQ(dispatch(effGetOutputProperties, 1, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Out 2");
    EXPECT_EQ(pin.flags, 3);

    VstParameterProperties props{};
    EXPECT_EQ(dispatch(effGetParameterProperties, 0, 0, &props), 1);
    EXPECT_STREQ(props.label, "Filter: Cutoff");
    EXPECT_EQ(props.flags, kVstParameterIsSwitch);
}

// The index is checked before the plug-in is called: 0 and 3 pass, while -1, kParams and both
// 32-bit extremes are stopped. A stopped getParameter answers 0.0 and leaves the log empty.
TEST_F(Vst2Plugin, ParametersPassOnlyForExistingIndices)
{
    struct Case {
        int32_t index;
        float value;
        bool reaches;
    };
    const std::vector<Case> cases = {
        {0, 0.25f, true},
        {3, 1.0f, true},
        {-1, 0.5f, false},
        {TestPlugin::kParams, 0.5f, false},
        {INT32_MAX, 0.5f, false},
        {INT32_MIN, 0.5f, false},
    };
    for (const Case& c : cases) {
        plugin->log.clear();
        effect->setParameter(effect, c.index, c.value);
        const float read = effect->getParameter(effect, c.index);
        if (c.reaches) {
            EXPECT_EQ(read, c.value) << c.index;
            EXPECT_EQ(plugin->log, (std::vector<std::string>{"setParameter " + std::to_string(c.index),
                                                             "getParameter " + std::to_string(c.index)}));
        } else {
            EXPECT_EQ(read, 0.0f) << c.index;
            EXPECT_TRUE(plugin->log.empty()) << c.index;
        }
    }
}

TEST_F(Vst2Plugin, EventsAndAudioPassThroughTheEntryPoints)
{
    // A host's event list as the in-process hosts build it: one block, preallocated records.
    VstMidiEvent noteOn{kVstMidiType, sizeof(VstMidiEvent), 700, kVstMidiEventIsRealtime, 0, 0, {'\x90', 60, 100, 0},
                        0, 0, 0, 0};
    VstMidiEvent noteOff{kVstMidiType, sizeof(VstMidiEvent), 5, 0, 0, 0, {'\x80', 60, 0, 0}, 0, 64, 0, 0};
    char dump[] = {'\xF0', 0x7E, '\xF7'};
    VstMidiSysexEvent sysex{kVstSysExType, sizeof(VstMidiSysexEvent), 0, 0, 3, 0, dump, 0};
    // The block holds room for 16 event pointers, and numEvents counts the ones filled in.
    VstEventsBlock<16> block;
    block.events[block.numEvents++] = reinterpret_cast<VstEvent*>(&noteOn);
    block.events[block.numEvents++] = reinterpret_cast<VstEvent*>(&sysex);
    block.events[block.numEvents++] = reinterpret_cast<VstEvent*>(&noteOff);

    EXPECT_EQ(dispatch(effProcessEvents, 0, 0, block.asVstEvents()), 1);
    // Of the three events only the two MIDI ones land in receivedMidi, in list order with their
    // fields intact. The SysEx one is counted apart in receivedOtherEvents.
    ASSERT_EQ(plugin->receivedMidi.size(), 2u);
    EXPECT_EQ(plugin->receivedMidi[0].deltaFrames, 700);
    EXPECT_EQ(static_cast<unsigned char>(plugin->receivedMidi[0].midiData[0]), 0x90);
    EXPECT_EQ(plugin->receivedMidi[0].midiData[2], 100);
    EXPECT_EQ(plugin->receivedMidi[1].noteOffVelocity, 64);
    EXPECT_EQ(plugin->receivedOtherEvents, 1);
    // A host may hand no list at all; the plug-in decides what that means.
    EXPECT_EQ(dispatch(effProcessEvents, 0, 0, nullptr), 1);
    EXPECT_EQ(plugin->log.back(), "processEvents null");

    std::vector<float> left(300, 9.0f), right(300, 9.0f);
    float* outputs[2] = {left.data(), right.data()};
    // Inputs are null because the synth has none. The plug-in writes 0.5 left and -0.5 right over
    // the whole 9.0 fill, its last sample included.
    effect->processReplacing(effect, nullptr, outputs, 300);
    EXPECT_EQ(plugin->log.back(), "processReplacing 300 no-inputs");
    EXPECT_EQ(left[0], 0.5f);
    EXPECT_EQ(left[299], 0.5f);
    EXPECT_EQ(right[299], -0.5f);

    // The accumulating form of old hosts adds nothing and calls nothing.
    plugin->log.clear();
    // The accumulating entry leaves the samples from the replacing call, 0.5 at index 10, and the
    // log untouched.
    effect->process(effect, nullptr, outputs, 300);
    EXPECT_TRUE(plugin->log.empty());
    EXPECT_EQ(left[10], 0.5f);
}

TEST_F(Vst2Plugin, ChunksPassWholeAndBadOnesAreRefused)
{
    // Saving: the host gets the plug-in's own bytes and their count.
    void* data = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(dispatch(effGetChunk, 0, 0, &data), 10);
    EXPECT_EQ(data, static_cast<void*>(plugin->chunk.data()));
    EXPECT_EQ(std::string(static_cast<const char*>(data), 10), "state text");
    EXPECT_EQ(plugin->log.back(), "getChunk bank null-in");
    EXPECT_EQ(dispatch(effGetChunk, 1, 0, &data), 10);
    EXPECT_EQ(plugin->log.back(), "getChunk preset null-in");
    // Without a place to put the pointer, the answer is 0.
    EXPECT_EQ(dispatch(effGetChunk, 0, 0, nullptr), 0);

    // A count without bytes would send the host to address 0: it gets nothing instead.
    plugin->chunkWithoutData = true;
    data = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(dispatch(effGetChunk, 0, 0, &data), 0);
    EXPECT_EQ(data, nullptr);
    // An empty chunk answers the same way as a count without bytes: 0, with the host's pointer set
    // to null.
    plugin->chunk.clear();
    plugin->chunkWithoutData = false;
    EXPECT_EQ(dispatch(effGetChunk, 0, 0, &data), 0);
    EXPECT_EQ(data, nullptr);

    // Restoring.
    char bytes[] = "restored\0state";
    struct Case {
        const char* what;
        int32_t index;
        intptr_t value;
        void* ptr;
        intptr_t result;
        std::string received;
        std::string log;
    };
    // Empty, negative, 32-bit-overflowing and byteless requests all answer 0 without calling the
    // plug-in, which leaves its log empty.
    const std::vector<Case> cases = {
        {"whole bank", 0, 14, bytes, 14, std::string("restored\0state", 14), "setChunk 14 bank"},
        {"preset", 1, 8, bytes, 8, "restored", "setChunk 8 preset"},
        {"empty", 0, 0, bytes, 0, "", ""},
        {"negative size", 0, -4, bytes, 0, "", ""},
        {"size beyond 32 bits", 0, intptr_t{INT32_MAX} + 1, bytes, 0, "", ""},
        {"no bytes", 0, 14, nullptr, 0, "", ""},
    };
    for (const Case& c : cases) {
        plugin->log.clear();
        plugin->receivedChunk.clear();
        EXPECT_EQ(dispatch(effSetChunk, c.index, c.value, c.ptr), c.result) << c.what;
        EXPECT_EQ(plugin->receivedChunk, c.received) << c.what;
        EXPECT_EQ(plugin->log.empty() ? std::string() : plugin->log.back(), c.log) << c.what;
    }
}

TEST_F(Vst2Plugin, EditorRequestsReachTheEditor)
{
    TestEditor* editor = installEditor();
    ERect* rect = nullptr;
    // The host passes the address of its ERect pointer, and the editor points it at a rectangle
    // 400 wide and 300 high.
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->bottom - rect->top, 300);
    EXPECT_EQ(rect->right - rect->left, 400);
    EXPECT_FALSE(editor->isOpen());

    int parentWindow = 0;
    // The parent window pointer reaches the editor unchanged as its system window.
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, &parentWindow), 1);
    EXPECT_TRUE(editor->isOpen());
    EXPECT_EQ(editor->getSystemWindow(), &parentWindow);
    dispatch(effEditIdle);
    EXPECT_EQ(editor->idles, 1);
    EXPECT_EQ(dispatch(effSetEditKnobMode, 0, 2), 1);
    EXPECT_EQ(editor->knobMode, 2);
    EXPECT_EQ(dispatch(effEditClose), 0);
    EXPECT_FALSE(editor->isOpen());
    // Reopening after a close works; the counts of 2 opens and 1 close show that each request
    // reached the editor exactly once.
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, &parentWindow), 1);
    EXPECT_TRUE(editor->isOpen());
    EXPECT_EQ(editor->opens, 2);
    EXPECT_EQ(editor->closes, 1);
    EXPECT_EQ(editor->getEffect(), plugin);

    // An editor that claims a rectangle but gives none answers failure.
    editor->noRect = true;
    rect = reinterpret_cast<ERect*>(0x1);
    // The host's pointer is cleared to null, not left at its previous value. A null address to
    // write through also answers 0.
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, nullptr);
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, nullptr), 0);
}

TEST_F(Vst2Plugin, KeysReachTheEditorAsKeyCodes)
{
    TestEditor* editor = installEditor();
    struct Case {
        const char* what;
        int32_t opcode;
        int32_t character;
        intptr_t virt;
        float modifiers;
        intptr_t result;
        VstKeyCode key;
    };
    // The index carries the character, the value the virtual key and opt the modifiers as a float.
    // Modifiers of 1000, -1 or NaN, and virtual keys of 300 or -2, arrive as 0 while the character
    // still passes. A key-up reaches the editor whole but answers 0.
    const std::vector<Case> cases = {
        {"character with shift", effEditKeyDown, 'a', 0, MODIFIER_SHIFT, 1, {'a', 0, MODIFIER_SHIFT}},
        {"virtual key", effEditKeyDown, 0, VKEY_SPACE, 0.0f, 1, {0, VKEY_SPACE, 0}},
        {"empty key", effEditKeyDown, 0, 0, 0.0f, 0, {0, 0, 0}},
        {"all modifiers", effEditKeyDown, '.', 0, 15.0f, 1, {'.', 0, 15}},
        {"modifiers out of range", effEditKeyDown, 'x', 0, 1000.0f, 1, {'x', 0, 0}},
        {"negative modifiers", effEditKeyDown, 'x', 0, -1.0f, 1, {'x', 0, 0}},
        {"modifiers not a number", effEditKeyDown, 'x', 0, std::nanf(""), 1, {'x', 0, 0}},
        {"virtual key out of range", effEditKeyDown, 'y', 300, 0.0f, 1, {'y', 0, 0}},
        {"negative virtual key", effEditKeyDown, 'y', -2, 0.0f, 1, {'y', 0, 0}},
        {"key up", effEditKeyUp, 'q', VKEY_RETURN, MODIFIER_CONTROL, 0, {'q', VKEY_RETURN, MODIFIER_CONTROL}},
    };
    for (const Case& c : cases) {
        // The marker values show whether the editor received anything, since every row expects
        // something else.
        editor->lastKey = VstKeyCode{-1, 0xEE, 0xEE};
        EXPECT_EQ(dispatch(c.opcode, c.character, c.virt, nullptr, c.modifiers), c.result) << c.what;
        EXPECT_EQ(editor->lastKey.character, c.key.character) << c.what;
        EXPECT_EQ(editor->lastKey.virt, c.key.virt) << c.what;
        EXPECT_EQ(editor->lastKey.modifier, c.key.modifier) << c.what;
    }
}

TEST_F(Vst2Plugin, CloseDeletesThePluginWithItsEditor)
{
    installEditor();
    EXPECT_EQ(qel::vst::test::editorsAlive(), 1);
    // Closing answers 1. The editor count, 1 just before, must be 0 in TearDown, which shows the
    // editor was deleted with the plug-in.
    EXPECT_EQ(dispatch(effClose), 1);
    effect = nullptr; // TearDown checks that nothing is left
}

TEST(Vst2Entry, EntriesWithoutPluginAnswerNothing)
{
    AEffect empty{};
    float left[4] = {1, 1, 1, 1};
    float* outputs[1] = {left};
    // Two cases are tried: a null record, and a zeroed record whose object is null. Every entry
    // answers 0 or returns without touching the outputs, so left[3] keeps its 1.
    for (AEffect* e : {static_cast<AEffect*>(nullptr), &empty}) {
        EXPECT_EQ(AudioEffect::dispatchEntry(e, effCanDo, 0, 0, const_cast<char*>("bypass"), 0.0f), 0);
        EXPECT_EQ(AudioEffect::dispatchEntry(e, effClose, 0, 0, nullptr, 0.0f), 0);
        EXPECT_EQ(AudioEffect::getParameterEntry(e, 0), 0.0f);
        AudioEffect::setParameterEntry(e, 0, 1.0f);
        AudioEffect::processReplacingEntry(e, nullptr, outputs, 4);
    }
    EXPECT_EQ(left[3], 1.0f);
}

TEST(Vst2Entry, ConstructionFailureAnswersNullWithOneLine)
{
    FakeHost host;
    // The switch makes the next construction throw. It is reset right after the call so that later
    // plug-ins build normally.
    TestPlugin::throwOnConstruction() = true;
    testing::internal::CaptureStderr();
    AEffect* effect = instantiatePlugin<TestPlugin>(&FakeHost::callback);
    const std::string err = testing::internal::GetCapturedStderr();
    TestPlugin::throwOnConstruction() = false;
    EXPECT_EQ(effect, nullptr);
    // The failure becomes one line on the error stream, and the host gets null.
    EXPECT_EQ(err, "VST 2 VSTPluginMain: exception: cannot build\n");
    EXPECT_EQ(qel::vst::test::pluginsAlive(), 0);
}

TEST_F(Vst2Plugin, ExceptionsStopAtTheEntryPoints)
{
    TestEditor* editor = installEditor();
    struct Case {
        const char* what;
        std::string throwIn;    // the operation that throws
        int entry;              // 0 dispatcher, 1 setParameter, 2 getParameter, 3 processReplacing
        int32_t opcode;
        intptr_t value;
        std::string line;       // what the standard error stream receives
    };
    // Each line reads "VST 2", the entry, the opcode for dispatcher requests, and the exception's
    // text. An exception that is not a std::exception is reported as "unknown exception". Both
    // plug-in and editor get the same switch, so whichever owns the named operation throws.
    const std::vector<Case> cases = {
        {"editor open", "editor.open", 0, effEditOpen, 0,
         "VST 2 dispatcher (opcode 14): exception: boom in editor.open\n"},
        {"can-do", "canDo", 0, effCanDo, 0, "VST 2 dispatcher (opcode 51): exception: boom in canDo\n"},
        {"resume", "resume", 0, effMainsChanged, 1, "VST 2 dispatcher (opcode 12): exception: boom in resume\n"},
        {"chunk", "getChunk", 0, effGetChunk, 0, "VST 2 dispatcher (opcode 23): exception: boom in getChunk\n"},
        {"not a std::exception", "open:int", 0, effOpen, 0,
         "VST 2 dispatcher (opcode 0): exception: unknown exception\n"},
        {"set parameter", "setParameter", 1, 0, 0, "VST 2 setParameter: exception: boom in setParameter\n"},
        {"get parameter", "getParameter", 2, 0, 0, "VST 2 getParameter: exception: boom in getParameter\n"},
        {"process", "processReplacing", 3, 0, 0, "VST 2 processReplacing: exception: boom in processReplacing\n"},
    };
    for (const Case& c : cases) {
        plugin->throwIn = c.throwIn;
        editor->throwIn = c.throwIn;
        std::vector<float> left(64, 7.0f), right(64, 7.0f);
        float* outputs[2] = {left.data(), right.data()};
        void* data = nullptr;
        testing::internal::CaptureStderr();
        switch (c.entry) {
        case 0:
            // The pointer is chosen per opcode: canDo gets text and getChunk a place for the
            // pointer. Each request thus passes the missing-buffer checks and reaches the throwing
            // operation, and the answer must still be 0.
            EXPECT_EQ(dispatch(c.opcode, 0, c.value,
                               c.opcode == effCanDo ? static_cast<void*>(const_cast<char*>("bypass"))
                               : c.opcode == effGetChunk ? static_cast<void*>(&data)
                                                         : nullptr),
                      0)
                << c.what;
            break;
        case 1:
            effect->setParameter(effect, 1, 0.5f);
            break;
        case 2:
            EXPECT_EQ(effect->getParameter(effect, 1), 0.0f) << c.what;
            break;
        case 3:
            effect->processReplacing(effect, nullptr, outputs, 64);
            // The block had been written when it failed: the host still gets silence.
            EXPECT_EQ(left[0], 0.0f) << c.what;
            EXPECT_EQ(right[63], 0.0f) << c.what;
            break;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
        // After a throwing getChunk, the host's chunk pointer is left null.
        EXPECT_EQ(data, nullptr) << c.what;
    }
    plugin->throwIn.clear();
    editor->throwIn.clear();
    // The instance still works afterwards.
    EXPECT_EQ(dispatch(effCanDo, 0, 0, const_cast<char*>("receiveVstTimeInfo")), 1);
}

// processMode records the mode the plug-in ran under. Its flush bits must be set, its other bits
// must be the host's, and the host's full mode must return after the call. The second pass throws
// inside processing, so that return is also checked after a failure. The error stream is captured
// only to keep its line out of the output.
TEST_F(Vst2Plugin, ProcessingFlushesSubnormalsAndHandsTheHostItsModeBackEvenAfterAnException)
{
    const uint32_t hostMode = qel::test::unusualHostMode(qel::floatingPointMode());
    for (const char* throwIn : {"", "processReplacing"}) {
        plugin->throwIn = throwIn;
        plugin->processMode = 0;
        std::vector<float> left(64), right(64);
        float* outputs[2] = {left.data(), right.data()};
        uint32_t after = 0;
        testing::internal::CaptureStderr();
        {
            qel::test::HostModeScope scope(hostMode);
            effect->processReplacing(effect, nullptr, outputs, 64);
            after = qel::floatingPointMode();
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(plugin->processMode & qel::kFlushDenormalsBits, qel::kFlushDenormalsBits) << throwIn;
        EXPECT_EQ(plugin->processMode & ~qel::kFlushDenormalsBits, hostMode & ~qel::kFlushDenormalsBits) << throwIn;
        EXPECT_EQ(after, hostMode) << throwIn;
    }
    plugin->throwIn.clear();
}

TEST_F(Vst2Plugin, AFailingCloseStillDeletesThePlugin)
{
    installEditor();
    plugin->throwIn = "close";
    testing::internal::CaptureStderr();
    // The failing close still answers 1, and the live counts in TearDown confirm that plug-in and
    // editor were both deleted.
    EXPECT_EQ(dispatch(effClose), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VST 2 dispatcher (opcode 1): exception: boom in close\n");
    effect = nullptr;
}

TEST(Vst2Entry, ExceptionTextsStayOnOneLine)
{
    testing::internal::CaptureStderr();
    reportEntryException("dispatcher", 7, "first line\nsecond\tline\r");
    // Newline, tab and carriage return each become a space, so the text ends in a space before the
    // single closing newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VST 2 dispatcher (opcode 7): exception: first line second line \n");
    const std::string longText(1000, 'x');
    testing::internal::CaptureStderr();
    reportEntryException("setParameter", -1, longText.c_str());
    const std::string line = testing::internal::GetCapturedStderr();
    // A 1000-character text is cut so that the line stays under 300 characters, with its only
    // newline at the end.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_LT(line.size(), 300u);
}

TEST(Vst2Strings, CopiesAlwaysEndWithinTheirLimit)
{
    struct Case {
        const char* src;
        size_t maxLen;
        std::string expected;
    };
    // maxLen counts characters without the terminator: "Resonance" with 8 keeps "Resonanc" and
    // puts the zero at index 8, so the buffer needs maxLen + 1 bytes. A null source gives an empty
    // string, and a limit of 0 writes only the terminator.
    const std::vector<Case> cases = {
        {"Cutoff", 8, "Cutoff"},
        {"Resonance", 8, "Resonanc"},
        {"12345678", 8, "12345678"},
        {"", 8, ""},
        {nullptr, 8, ""},
        {"abc", 0, ""},
        {"Filter: Cutoff", kVstMaxLabelLen - 1, "Filter: Cutoff"},
    };
    for (const Case& c : cases) {
        char buffer[80];
        std::memset(buffer, '#', sizeof(buffer));
        vstStrncpy(buffer, c.src, c.maxLen);
        EXPECT_EQ(std::string(buffer), c.expected) << (c.src != nullptr ? c.src : "null");
        // Nothing is written past the terminator's place.
        for (size_t i = c.expected.size() + 1; i < sizeof(buffer); ++i)
            ASSERT_EQ(buffer[i], '#') << (c.src != nullptr ? c.src : "null") << " byte " << i;
    }
    // A null destination is answered with null.
    EXPECT_EQ(vstStrncpy(nullptr, "x", 4), nullptr);
}

} // namespace
