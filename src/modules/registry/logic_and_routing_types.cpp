// The "Logic", "Mixers", "Routing" and top-level "MIDI" categories.
#include "modules/registry/catalogue.h"

#include "modules/controls/logic_gates.h"
#include "modules/controls/on_off.h"
#include "modules/controls/on_off2.h"
#include "modules/controls/on_off3.h"
#include "modules/controls/on_off4.h"
#include "modules/mixers/plus.h"
#include "modules/controls/selector.h"
#include "modules/controls/toggle.h"
#include "modules/midi/midi_merger.h"
#include "modules/midi/plekto_chord_detector.h"
#include "modules/midi/plekto_keyswitch.h"
#include "modules/midi/plekto_midi_to_cv.h"
#include "modules/midi/plekto_string_mapper.h"
#include "modules/midi/plekto_strummer.h"
#include "voices/midi_input.h"

namespace qel {

namespace {

// Each row describes one module type with designated initializers, which must follow the field
// order of CatalogueType. Fields a row leaves out take their default values; here that is
// parameters, messages and flags. The help text is RTF-style markup split over adjacent raw string
// literals, which the compiler joins into one string, so each piece keeps its own \par break. The
// eight rows each bind a distinct create_* factory. Input order matters for less and toggle, whose
// help gives the first and second inputs different roles.
constexpr CatalogueType kLogicTypes[] = {
    {
        .typeId = "not",
        .label = "Not",
        .help = R"({{\b Not} \par )"
                R"(This module performs a logical {\b NOT} on the input. \par )"
                R"(Input values greater than 0.1 Volt are treated \par )"
                R"(as {\b true}, and values lower than 0.1 are treated as {\b false}. \par )"
                R"(The module outputs 1 Volt when the input is false and \par )"
                R"(0 Volt when the input is true. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .factory = create_not,
    },
    {
        .typeId = "and",
        .label = "And",
        .help = R"({{\b And} \par )"
                R"(The output is {\b true} when both inputs are true. \par )"
                R"(Input values greater than 0.1 Volt are treated as {\b true}, lower \par )"
                R"(values as {\b false}.  The output is 1 Volt for true and 0 Volt for false. \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2"},
        .outputs = {"Output Signal"},
        .factory = create_and,
    },
    {
        .typeId = "nand",
        .label = "Nand",
        .help = R"({{\b Nand} \par )"
                R"(The output is {\b false} when both inputs are true, and true otherwise. \par )"
                R"(Input values greater than 0.1 Volt are treated as {\b true}, lower \par )"
                R"(values as {\b false}.  The output is 1 Volt for true and 0 Volt for false. \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2"},
        .outputs = {"Output Signal"},
        .factory = create_nand,
    },
    {
        .typeId = "or",
        .label = "Or",
        .help = R"({{\b Or} \par )"
                R"(The output is {\b false} when both inputs are false, and true otherwise. \par )"
                R"(Input values greater than 0.1 Volt are treated as {\b true}, lower \par )"
                R"(values as {\b false}.  The output is 1 Volt for true and 0 Volt for false. \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2"},
        .outputs = {"Output Signal"},
        .factory = create_or,
    },
    {
        .typeId = "nor",
        .label = "Nor",
        .help = R"({{\b Nor} \par )"
                R"(The output is {\b true} when both inputs are false, and false otherwise. \par )"
                R"(Input values greater than 0.1 Volt are treated as {\b true}, lower \par )"
                R"(values as {\b false}.  The output is 1 Volt for true and 0 Volt for false. \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2"},
        .outputs = {"Output Signal"},
        .factory = create_nor,
    },
    {
        .typeId = "xor",
        .label = "Xor",
        .help = R"({{\b Xor} \par )"
                R"(The output is {\b true} when exactly one input is true. \par )"
                R"(Input values greater than 0.1 Volt are treated as {\b true}, lower \par )"
                R"(values as {\b false}.  The output is 1 Volt for true and 0 Volt for false. \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2"},
        .outputs = {"Output Signal"},
        .factory = create_xor,
    },
    {
        .typeId = "less",
        .label = "Less",
        .help = R"({{\b Less} \par )"
                R"(The output is {\b true} when the first input is lower than the second. \par )"
                R"(The output is 1 Volt for true and 0 Volt for false. \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2"},
        .outputs = {"Output Signal"},
        .factory = create_less,
    },
    {
        .typeId = "toggle",
        .label = "Toggle",
        .help = R"({{\b Toggle} \par )"
                R"(The output toggles between {\b true} (1 Volt) and {\b false} (0 Volt) on \par )"
                R"(leading edges of the first input.  The second gate input is use to \par )"
                R"(reset the circuit. \par )"
                R"(This module is very useful for making a sixteen bit counter. \par})",
        .inputs = {"Input Signal", "Input Reset"},
        .outputs = {"Output Signal"},
        .factory = create_toggle,
    },
};

// All six rows build their module through create_plus. They differ only in typeId, names, port
// lists, the integer parameter and flags, so whatever sets mix3 apart from plus or polymixer lies
// in those fields. mix2 to mix5 pass their input count three times to intParameter: mix3 gives 3,
// 3, 3, matching its three listed inputs. plus and polymixer pass 2, 2, 32 instead. A new mixN row
// needs its inputs list and that repeated count kept equal. plus has an empty label and help and
// is the only row carrying kCatalogueFlag10.
constexpr CatalogueType kMixerTypes[] = {
    {
        .typeId = "plus",
        .label = "",
        .help = "",
        .inputs = {"plus input #1", "plus input #2"},
        .outputs = {"mix output"},
        .parameters = {intParameter("Number Of Inputs", 2, 2, 32)},
        .flags = kCatalogueFlag10,
        .factory = create_plus,
    },
    {
        .typeId = "mix2",
        .label = "Mix2",
        .help = R"({{\b Mix2} \par )"
                R"(This module is used to add 2 signals together with no relative gain\par )"
                R"(coefficients.  The output is the sum of the inputs.  This module has no\par )"
                R"(front panel control.\par} )",
        .inputs = {"Input Signal #1", "Input Signal #2"},
        .outputs = {"signal output"},
        .parameters = {intParameter("Number of Input", 2, 2, 2, 0)},
        .factory = create_plus,
    },
    {
        .typeId = "mix3",
        .label = "Mix3",
        .help = R"({{\b Mix3} \par )"
                R"(This module is used to add 3 signals together with no relative gain\par )"
                R"(coefficients.  The output is the sum of the inputs.  This module has no\par )"
                R"(front panel control.\par} )",
        .inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3"},
        .outputs = {"signal output"},
        .parameters = {intParameter("Number of Input", 3, 3, 3, 0)},
        .factory = create_plus,
    },
    {
        .typeId = "mix4",
        .label = "Mix4",
        .help = R"({{\b Mix4} \par )"
                R"(This module is used to add 4 signals together with no relative gain\par )"
                R"(coefficients.  The output is the sum of the inputs.  This module has no\par )"
                R"(front panel control.\par} )",
        .inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3", "Input Signal #4"},
        .outputs = {"signal output"},
        .parameters = {intParameter("Number of Input", 4, 4, 4, 0)},
        .factory = create_plus,
    },
    {
        .typeId = "mix5",
        .label = "Mix5",
        .help = R"({{\b Mix5} \par )"
                R"(This module is used to add 5 signals together with no relative gain\par )"
                R"(coefficients.  The output is the sum of the inputs.  This module has no\par )"
                R"(front panel control.\par} )",
        .inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3", "Input Signal #4", "Input Signal #5"},
        .outputs = {"signal output"},
        .parameters = {intParameter("Number of Input", 5, 5, 5, 0)},
        .factory = create_plus,
    },
    {
        .typeId = "polymixer",
        .label = "Polymixer",
        .help = R"({{\b Polymixer} \par )"
                R"(Sums the outputs of all the voices of a polyphonic part.  Use it \par )"
                R"(together with a polyphonic keyboard: the modules between the keyboard \par )"
                R"(and the polymixer form the polyphonic part of the patch. \par} )",
        .inputs = {"Input Polyphonic Signal"},
        .outputs = {"Output Signal"},
        .parameters = {intParameter("Number of Voices", 2, 2, 32, 0)},
        .flags = kCataloguePolyMixer,
        .factory = create_plus,
    },
};

// The three selector rows share create_selector. They differ in their inputs list and in the first
// number given to the Num Positon parameter, which equals their input count (2, 3 or 4); the 2 and
// 4 that follow are the same in every row. Each selector exposes a single message, id 1, for its
// position. The on_off rows each have their own factory and one message per channel, numbered from
// 1 so that message n switches channel n; on_off3, for example, uses ids 1, 2, 3 for its three
// input/output pairs. on_off4 repeats the same port name on every channel, so its ports differ
// only by position.
constexpr CatalogueType kRoutingTypes[] = {
    {
        .typeId = "selector2",
        .label = "Selector 2",
        .help = R"({{\b Selector 2} \par )"
                R"(Connects to its output the input chosen by the {\i position }, one of \par )"
                R"(2 inputs. \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2"},
        .outputs = {"Output Signal"},
        .parameters = {intParameter("Num Positon", 2, 2, 4, 0)},
        .messages = {{1, "Position", "Select between 2 entries"}},
        .factory = create_selector,
    },
    {
        .typeId = "selector3",
        .label = "Selector 3",
        .help = R"({{\b Selector 3} \par )"
                R"(Connects to its output the input chosen by the {\i position }, one of \par )"
                R"(3 inputs. \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3"},
        .outputs = {"Output Signal"},
        .parameters = {intParameter("Num Positon", 3, 2, 4, 0)},
        .messages = {{1, "Position", "Select between 3 entries"}},
        .factory = create_selector,
    },
    {
        .typeId = "selector4",
        .label = "Selector 4",
        .help = R"({{\b Selector 4} \par )"
                R"(Connects to its output the input chosen by the {\i position }, one of \par )"
                R"(4 inputs. \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3", "Input Signal #4"},
        .outputs = {"Output Signal"},
        .parameters = {intParameter("Num Positon", 4, 2, 4, 0)},
        .messages = {{1, "Position", "Select between 4 entries"}},
        .factory = create_selector,
    },
    {
        .typeId = "on_off",
        .label = "On/Off",
        .help = R"({{\b On/Off} \par )"
                R"(Switches its input on or off without a click. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .messages = {{1, "On/Off", "Switch the signal on or off"}},
        .factory = create_on_off,
    },
    {
        .typeId = "on_off2",
        .label = "On/Off 2",
        .help = R"({{\b On/Off 2} \par )"
                R"(Switches two channels on or off without a click, each channel \par )"
                R"(with its own switch. \par} )",
        .inputs = {"input signal #1", "input signal #2"},
        .outputs = {"output signal #1", "output signal #2"},
        .messages =
            {
                {1, "On/Off #1", "Switch on or off channel #1"},
                {2, "On/Off #2", "Switch on or off channel #2"},
            },
        .factory = create_on_off2,
    },
    {
        .typeId = "on_off3",
        .label = "On/Off 3",
        .help = R"({{\b On/Off 3} \par )"
                R"(Switches three channels on or off without a click, each channel \par )"
                R"(with its own switch. \par} )",
        .inputs = {"input 1 signal", "input 2 signal", "input 3 signal"},
        .outputs = {"output 1 signal", "output 2 signal", "output 3 signal"},
        .messages =
            {
                {1, "On/Off #1", "Switch on or off channel #1"},
                {2, "On/Off #2", "Switch on or off channel #2"},
                {3, "On/Off #3", "Switch on or off channel #3"},
            },
        .factory = create_on_off3,
    },
    {
        .typeId = "on_off4",
        .label = "On/Off 4",
        .help = R"({{\b On/Off 4} \par )"
                R"(Switches four channels on or off without a click, each channel \par )"
                R"(with its own switch. \par} )",
        .inputs = {"Input Signal", "Input Signal", "Input Signal", "Input Signal"},
        .outputs = {"Output Signal", "Output Signal", "Output Signal", "Output Signal"},
        .messages =
            {
                {1, "On/Off #1", "Switch on or off channel #1"},
                {2, "On/Off #2", "Switch on or off channel #2"},
                {3, "On/Off #3", "Switch on or off channel #3"},
                {4, "On/Off #4", "Switch on or off channel #4"},
            },
        .factory = create_on_off4,
    },
};

// A row that omits .inputs, like midi_input, gets an empty input list, so that module has only its
// MIDI output. The outputs of plekto_midi_to_cv follow a fixed pattern of seven per channel for
// channels 1 to 6, giving 6 × 7 = 42 outputs. Counting from zero, channel c's velocity is output
// 7c − 1: channel 1 velocity is output 6 and channel 2 velocity is output 13. The static_assert
// below ties this row to PlektoMidiToCvModule's kOutputs, so the list cannot be edited here alone.
constexpr CatalogueType kMidiTypes[] = {
    {
        .typeId = "midi_input",
        .label = "MIDI Input",
        .help = R"({{\b MIDI Input} \par )"
                R"(Takes the events of one MIDI channel and puts them on a MIDI wire. \par} )",
        .outputs = {"MIDI Output"},
        .parameters = {intParameter("MIDI Channel", 1, 0, 16)},
        .factory = create_midi_input,
    },
    {
        .typeId = "plekto_string_mapper",
        .label = "Plekto String Mapper",
        .help = R"({{\b Plekto String Mapper} \par )"
                R"(For Plekto. \par} )",
        .inputs = {"MIDI on any channel"},
        .outputs = {"MIDI on channels 1 to 6"},
        .factory = create_plekto_string_mapper,
    },
    {
        .typeId = "plekto_midi_to_cv",
        .label = "Plekto MIDI To CV",
        .help = R"({{\b Plekto MIDI To CV} \par )"
                R"(For Plekto. \par} )",
        .inputs = {"MIDI on channels 1 to 7"},
        .outputs = {
            "Channel 1 Palm Mute", "Channel 1 Left Hand Mute", "Channel 1 Right Hand Trig",
            "Channel 1 Left Hand Trig", "Channel 1 Fret Pitch", "Channel 1 Pitch Modulation", "Channel 1 Velocity",
            "Channel 2 Palm Mute", "Channel 2 Left Hand Mute", "Channel 2 Right Hand Trig",
            "Channel 2 Left Hand Trig", "Channel 2 Fret Pitch", "Channel 2 Pitch Modulation", "Channel 2 Velocity",
            "Channel 3 Palm Mute", "Channel 3 Left Hand Mute", "Channel 3 Right Hand Trig",
            "Channel 3 Left Hand Trig", "Channel 3 Fret Pitch", "Channel 3 Pitch Modulation", "Channel 3 Velocity",
            "Channel 4 Palm Mute", "Channel 4 Left Hand Mute", "Channel 4 Right Hand Trig",
            "Channel 4 Left Hand Trig", "Channel 4 Fret Pitch", "Channel 4 Pitch Modulation", "Channel 4 Velocity",
            "Channel 5 Palm Mute", "Channel 5 Left Hand Mute", "Channel 5 Right Hand Trig",
            "Channel 5 Left Hand Trig", "Channel 5 Fret Pitch", "Channel 5 Pitch Modulation", "Channel 5 Velocity",
            "Channel 6 Palm Mute", "Channel 6 Left Hand Mute", "Channel 6 Right Hand Trig",
            "Channel 6 Left Hand Trig", "Channel 6 Fret Pitch", "Channel 6 Pitch Modulation", "Channel 6 Velocity",
        },
        .factory = create_plekto_midi_to_cv,
    },
    {
        .typeId = "plekto_chord_detector",
        .label = "Plekto Chord Detector",
        .help = R"({{\b Plekto Chord Detector} \par )"
                R"(For Plekto. \par} )",
        .inputs = {"MIDI on channel 1"},
        .outputs = {"Guitar chord on channels 1 to 6, guitar events on channel 7"},
        .factory = create_plekto_chord_detector,
    },
    {
        .typeId = "plekto_strummer",
        .label = "Plekto Strummer",
        .help = R"({{\b Plekto Strummer} \par )"
                R"(For Plekto. \par} )",
        .inputs = {"MIDI on channel 1 to 7, with strumming messages"},
        .outputs = {"MIDI on channel 1 to 7, without strumming messages"},
        .factory = create_plekto_strummer,
    },
    {
        .typeId = "midi_merger",
        .label = "MIDI Merger",
        .help = R"({{\b MIDI Merger} \par )"
                R"(Merges two MIDI streams into one. \par} )",
        .inputs = {"MIDI Input 1", "MIDI Input 2"},
        .outputs = {"Merged MIDI Output"},
        .factory = create_midi_merger,
    },
    {
        .typeId = "plekto_keyswitch",
        .label = "Plekto Keyswitch",
        .help = R"({{\b Plekto Keyswitch} \par )"
                R"(For Plekto. \par} )",
        .inputs = {"MIDI Input"},
        .outputs = {"Filtered MIDI Output on channel 1", "Keyswitch actions on channel 7"},
        .factory = create_plekto_keyswitch,
    },
};

// Each static_assert looks up the row with the given typeId in kMidiTypes and checks it, through
// catalogueRowHasPorts, against the kInputs and kOutputs that the module class declares.
// catalogueRowHasPorts therefore has to be usable in a constant expression. A mismatch between
// this table and the class stops the build rather than showing up at run time. Five of the seven
// MIDI rows are covered; plekto_string_mapper and plekto_chord_detector have no such check, so
// their port lists must be kept in step by hand.
static_assert(catalogueRowHasPorts(kMidiTypes, "midi_input", MidiInputModule::kInputs, MidiInputModule::kOutputs));
static_assert(catalogueRowHasPorts(kMidiTypes, "midi_merger", MidiMergerModule::kInputs, MidiMergerModule::kOutputs));
static_assert(catalogueRowHasPorts(kMidiTypes, "plekto_keyswitch", PlektoKeyswitchModule::kInputs,
                                   PlektoKeyswitchModule::kOutputs));
static_assert(catalogueRowHasPorts(kMidiTypes, "plekto_strummer", PlektoStrummerModule::kInputs,
                                   PlektoStrummerModule::kOutputs));
static_assert(catalogueRowHasPorts(kMidiTypes, "plekto_midi_to_cv", PlektoMidiToCvModule::kInputs,
                                   PlektoMidiToCvModule::kOutputs));

} // namespace

// Returns a reference to one group object fixed at compile time, which stays valid for the whole
// program; the three functions below repeat this pattern for their own tables. Both locals are
// static constexpr, so they are constant-initialized with no runtime guard or construction order
// involved, and every call returns the same object.
const CatalogueGroup& logicGroup()
{
    // waitingCreators takes the table itself as a template argument and builds an array from it at
    // compile time; module_types.cpp indexes the same helper's result by row to get fallback
    // factories. The array must be static: kGroup keeps the pointer from data(), and a non-static
    // local would leave that pointer dangling once the function returns.
    static constexpr auto kWaiting = waitingCreators<kLogicTypes>();
    // The group holds the category name, a null second field, the row table and the pointer into
    // kWaiting. Both of the last two come from kLogicTypes, so the rows and the per-row array
    // cannot drift apart.
    static constexpr CatalogueGroup kGroup{"Logic", nullptr, kLogicTypes, kWaiting.data()};
    return kGroup;
}

// Same pattern as logicGroup, for the mixer table under "Mixers"; every row it carries is built by
// create_plus.
const CatalogueGroup& mixerGroup()
{
    static constexpr auto kWaiting = waitingCreators<kMixerTypes>();
    static constexpr CatalogueGroup kGroup{"Mixers", nullptr, kMixerTypes, kWaiting.data()};
    return kGroup;
}

// Same pattern, for the selector and on/off rows under "Routing".
const CatalogueGroup& routingGroup()
{
    static constexpr auto kWaiting = waitingCreators<kRoutingTypes>();
    static constexpr CatalogueGroup kGroup{"Routing", nullptr, kRoutingTypes, kWaiting.data()};
    return kGroup;
}

// Same pattern, for the MIDI rows; registerModuleTypes registers this group last among the
// built-in categories.
const CatalogueGroup& midiGroup()
{
    static constexpr auto kWaiting = waitingCreators<kMidiTypes>();
    static constexpr CatalogueGroup kGroup{"MIDI", nullptr, kMidiTypes, kWaiting.data()};
    return kGroup;
}

} // namespace qel
