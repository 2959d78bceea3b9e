// The parameter table a VST 3 host sees: the plug-in's parameters, the "Internal MIDI" block that
// MIDI controllers map onto, "ProgramChange" and "Bypass".
#include "vst3_fixture.h"

#include "vst3/utf16_text.h"

namespace qel::test {
namespace {

using namespace Steinberg;

// Reads the 128-unit title field as UTF-8.
std::string title(const Vst::ParameterInfo& info)
{
    return utf16ToUtf8(info.title, 128);
}

using Vst3Parameters = ProcessorFixture;

// With bypass, the table holds the 10 plug-in parameters, 2080 "Internal MIDI" entries,
// "ProgramChange" and "Bypass", 2092 in all. Each row's id equals its index.
TEST_F(Vst3Parameters, TheTableHoldsThePluginsParametersThenTheMidiBlockProgramChangeAndBypass)
{
    control.bypass = true;
    ASSERT_EQ(start(), kResultOk);
    ASSERT_EQ(processor->getParameterCount(), 2092);

    struct Row {
        int32 index;
        const char* title;
        int32 stepCount;
        int32 flags;
        double defaultValue;
    };
    // Even parameters take the plug-in's long name and odd ones its short name, and defaults are
    // the fake's starting value i / 64. ProgramChange has 128 steps, and Bypass has 1 step as a
    // switch.
    const Row rows[] = {
        {0, "Group - Long 0", 0, Vst::ParameterInfo::kCanAutomate, 0.0},
        {1, "Par 1", 0, Vst::ParameterInfo::kCanAutomate, 1.0 / 64},
        {8, "Group - Long 8", 0, Vst::ParameterInfo::kCanAutomate, 8.0 / 64},
        {9, "Par 9", 0, Vst::ParameterInfo::kCanAutomate, 9.0 / 64},
        {10, "Internal MIDI", 0, Vst::ParameterInfo::kIsReadOnly, 0.0},
        {2089, "Internal MIDI", 0, Vst::ParameterInfo::kIsReadOnly, 0.0},
        {2090, "ProgramChange", 128, Vst::ParameterInfo::kIsProgramChange, 0.0},
        {2091, "Bypass", 1, Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass, 0.0},
    };
    for (const Row& row : rows) {
        Vst::ParameterInfo info = {};
        ASSERT_EQ(processor->getParameterInfo(row.index, info), kResultOk) << row.index;
        EXPECT_EQ(info.id, static_cast<Vst::ParamID>(row.index));
        EXPECT_EQ(title(info), row.title) << row.index;
        EXPECT_EQ(info.shortTitle[0], 0);
        EXPECT_EQ(info.units[0], 0);
        EXPECT_EQ(info.stepCount, row.stepCount) << row.index;
        EXPECT_EQ(info.flags, row.flags) << row.index;
        EXPECT_FLOAT_EQ(info.defaultNormalizedValue, row.defaultValue) << row.index;
        EXPECT_EQ(info.unitId, 0);
    }
    // Counting every read-only "Internal MIDI" row checks that the block is exactly 16 channels of
    // 130 controllers.
    int readOnly = 0;
    for (int32 i = 0; i < processor->getParameterCount(); ++i) {
        Vst::ParameterInfo info = {};
        processor->getParameterInfo(i, info);
        readOnly += info.flags == Vst::ParameterInfo::kIsReadOnly && title(info) == "Internal MIDI";
    }
    EXPECT_EQ(readOnly, 2080);
    Vst::ParameterInfo info = {};
    // The index just past the end and a negative index are both refused.
    EXPECT_EQ(processor->getParameterInfo(2092, info), kResultFalse);
    EXPECT_EQ(processor->getParameterInfo(-1, info), kResultFalse);
}

// Without bypass, ProgramChange comes last, after the plug-in parameters and the MIDI block; with
// 3 parameters it sits at 3 + 2080.
TEST_F(Vst3Parameters, WithoutBypassTheTableEndsWithProgramChange)
{
    control.numParams = 3;
    ASSERT_EQ(start(), kResultOk);
    ASSERT_EQ(processor->getParameterCount(), 3 + 2081);
    Vst::ParameterInfo info = {};
    ASSERT_EQ(processor->getParameterInfo(3 + 2080, info), kResultOk);
    EXPECT_EQ(title(info), "ProgramChange");
}

// The plug-in's display text is taken byte by byte, each byte becoming one UTF-16 unit, so 0xE9
// becomes U+00E9, and the text is cut to 127 units. With no text, the value is printed with two
// decimals, so 0.5 gives "0.50".
TEST_F(Vst3Parameters, DisplayTextsComeFromThePluginByteForByte)
{
    ASSERT_EQ(start(), kResultOk);
    const std::string longDisplay(300, 'd');
    struct Case {
        const char* display;
        double value;
        std::u16string expected;
    };
    const Case cases[] = {
        {nullptr, 0.5, u"0.50"},
        {nullptr, 0.125, u"0.12"}, // printed as a float with two decimals
        {"-3.0 dB", 0.9, u"-3.0 dB"},
        {"caf\xe9", 0.0, u"caf\u00e9"},
        {longDisplay.c_str(), 0.0, std::u16string(127, u'd')},
    };
    for (const Case& c : cases) {
        control.display = c.display;
        Vst::String128 text = {};
        ASSERT_EQ(processor->getParamStringByValue(3, c.value, text), kResultOk);
        EXPECT_EQ(std::u16string(text), c.expected) << (c.display ? c.display : "(none)");
    }
    Vst::String128 text = {};
    EXPECT_EQ(processor->getParamStringByValue(5000, 0.5, text), kResultFalse);

    // Typed text is parsed as the normalized value, and ids outside the table fail.
    Vst::ParamValue value = -1;
    Vst::TChar typed[] = u"0.75";
    EXPECT_EQ(processor->getParamValueByString(3, typed, value), kResultOk);
    EXPECT_DOUBLE_EQ(value, 0.75);
    EXPECT_EQ(processor->getParamValueByString(5000, typed, value), kResultFalse);
    // Plain and normalized values are the same, even for an id outside the table.
    EXPECT_DOUBLE_EQ(processor->normalizedParamToPlain(3, 0.4), 0.4);
    EXPECT_DOUBLE_EQ(processor->plainParamToNormalized(5000, 7.0), 7.0);
}

// A controller maps to n + channel × 130 + controller, where n is the plug-in's parameter count.
// For example, channel 2 pitch bend (129) gives n + 260 + 129 = n + 389. Channels past 15 and
// controllers past 129 are refused.
TEST_F(Vst3Parameters, MidiControllersMapOntoTheInternalMidiBlock)
{
    ASSERT_EQ(start(), kResultOk);
    const int32 n = 10;
    struct Case {
        int16 channel;
        int16 controller;
        tresult result;
        Vst::ParamID id;
    };
    const Case cases[] = {
        {0, 0, kResultOk, n},
        {0, 7, kResultOk, n + 7},
        {2, Vst::kPitchBend, kResultOk, n + 389},
        {2, Vst::kAfterTouch, kResultOk, n + 388},
        {15, 129, kResultOk, n + 2079},
        {16, 0, kResultFalse, 0},
        {-1, 0, kResultFalse, 0}, // taken as 65535
        {0, 130, kResultFalse, 0},
        {0, -1, kResultFalse, 0},
    };
    for (const Case& c : cases) {
        Vst::ParamID id = 0;
        EXPECT_EQ(processor->getMidiControllerAssignment(3, c.channel, c.controller, id), c.result)
            << c.channel << " " << c.controller;
        if (c.result == kResultOk) {
            EXPECT_EQ(id, c.id);
        }
    }
}

// Writes to plug-in parameters go to the plug-in and reads come from it, so changes the plug-in
// makes itself show up. The MIDI block and ProgramChange take writes but always read 0, Bypass
// keeps its value, and an id past the table is refused and reads 0.
TEST_F(Vst3Parameters, PluginParametersReadAndWriteThePluginWhileTheMidiBlockReadsZero)
{
    control.bypass = true;
    ASSERT_EQ(start(), kResultOk);
    EXPECT_EQ(processor->setParamNormalized(4, 0.8), kResultOk);
    EXPECT_FLOAT_EQ(instance().values[4], 0.8f);
    instance().values[6] = 0.3f; // a change the plug-in made itself
    EXPECT_FLOAT_EQ(processor->getParamNormalized(6), 0.3f);

    for (Vst::ParamID id : {10u, 400u, 2089u, 2090u}) {
        EXPECT_EQ(processor->setParamNormalized(id, 0.6), kResultOk);
        EXPECT_EQ(processor->getParamNormalized(id), 0.0) << id;
    }
    EXPECT_EQ(processor->setParamNormalized(2091, 1.0), kResultOk);
    EXPECT_EQ(processor->getParamNormalized(2091), 1.0);
    EXPECT_EQ(processor->setParamNormalized(2092, 1.0), kResultFalse);
    EXPECT_EQ(processor->getParamNormalized(2092), 0.0);
}

} // namespace
} // namespace qel::test
