// The "Sequencers" category: the step sequencers.
#include "modules/registry/catalogue.h"

#include "modules/sequencers/sequencer.h"
#include "modules/sequencers/sequencer_cv.h"
#include "modules/sequencers/sequencer_cv_s.h"
#include "modules/sequencers/sequencer_dg.h"
#include "modules/sequencers/sequencer_dg_s.h"
#include "modules/sequencers/sequencer_sg.h"
#include "modules/sequencers/sequencer_sg_s.h"

namespace qel {

namespace {

// What every sequencer shares: the clock, start/stop and reset inputs (whose outputs come first
// among its own, to chain sequencers) and the transport messages.
constexpr std::initializer_list<const char*> kSequencerInputs = {"Sync Signal", "Start / Stop Signal", "Reset Signal"};

// Transport messages that all seven entries below share by reference, so one edit here changes
// every sequencer at once. Each entry pairs a number with a short name and a description. The
// entries are not sorted by number, and the list keeps them in the order written. Because this is
// a namespace-scope constexpr initializer_list, its backing array has static storage, which lets
// every CatalogueType keep pointing at it for the life of the program. A sequencer that needs its
// own message set must be given its own list instead of changing this one.
constexpr std::initializer_list<CatalogueMessage> kSequencerMessages = {
    {4, "Tempo (coarse)", "Set tempo"},
    {5, "Tempo (fine)", "Fine tune tempo"},
    {10, "Clock source", "Set the clock source (internal/external)"},
    {6, "Swing", "Set the amount of swing"},
    {1, "Play/Pause", "Start and stop the sequence"},
    {2, "Stop", "Stop and reset the sequence"},
    {14, "Once", "Play the sequence once instead of looping"},
};

// Seven catalogue entries, one per sequencer, each joining a type id, a menu label, an optional
// window title, RTF-style help text, its input and output names, the shared messages and the
// factory that builds it. Designated initializers must follow the order in which CatalogueType
// declares its fields, and any field left out is value-initialized. The help text spells out the
// counts, for example three inputs and five outputs for the dual gate entries, so it must be kept
// in line with the lists below. Each output list begins with the three outputs that feed the next
// sequencer's inputs.
constexpr CatalogueType kSequencerTypes[] = {
    {
        .typeId = "sequencer_dg_s",
        .label = "Dual Gate with Songs",
        .title = "Dual Gate Sequencer with Songs",
        .help = R"({{\b Dual Gate Sequencer with Song Mode} \par )"
                R"(This module is a 16-step dual gate sequencer which means that it plays \par )"
                R"(sequences or patterns of 16 steps in loop and can output two gate \par )"
                R"(signals on each step. It also has a song mode so it can play sequences \par )"
                R"(of different patterns to create complex rhythmic structures. \par )"
                R"(\par )"
                R"(This module has three inputs and five outputs. \par )"
                R"(\par )"
                R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
                R"(or from the first input of any other sequencer. The second input \par )"
                R"(is a signal that will start playing the sequence when it goes from \par )"
                R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
                R"(0 volt. It can come from the second output of another sequencer or \par )"
                R"(from the gate output of a keyboard. The third input is a signal that \par )"
                R"(will make the sequencer start from the beginning when it goes from \par )"
                R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
                R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
                R"(another sequencer. \par )"
                R"(\par )"
                R"(The first three outputs can be connected to the first three inputs \par )"
                R"(of another sequencer so that they are synced. The last two outputs \par )"
                R"(are the two gate signals that can be used to trigger other modules. \par} )",
        .inputs = kSequencerInputs,
        .outputs = {"Sync Signal", "Start / Stop Signal", "Reset Signal", "First Gate Signal", "Second Gate Signal"},
        .messages = kSequencerMessages,
        .factory = create_sequencer_dg_s,
    },
    {
        .typeId = "sequencer_dg",
        .label = "Dual Gate",
        .title = "DG Sequencer",
        .help = R"({{\b Dual Gate Sequencer} \par )"
                R"(This module is a 16-step dual gate sequencer which means that it plays \par )"
                R"(sequences or patterns of 16 steps in loop and can output two gate \par )"
                R"(signals on each step. \par )"
                R"(\par )"
                R"(This module has three inputs and five outputs. \par )"
                R"(\par )"
                R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
                R"(or from the first input of any other sequencer. The second input \par )"
                R"(is a signal that will start playing the sequence when it goes from \par )"
                R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
                R"(0 volt. It can come from the second output of another sequencer or \par )"
                R"(from the gate output of a keyboard. The third input is a signal that \par )"
                R"(will make the sequencer start from the beginning when it goes from \par )"
                R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
                R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
                R"(another sequencer. \par )"
                R"(\par )"
                R"(The first three outputs can be connected to the first three inputs \par )"
                R"(of another sequencer so that they are synced. The last two outputs \par )"
                R"(are the two gate signals that can be used to trigger other modules. \par} )",
        .inputs = kSequencerInputs,
        .outputs = {"Sync Signal", "Start / Stop Signal", "Reset Signal", "First Gate Signal", "Second Gate Signal"},
        .messages = kSequencerMessages,
        .factory = create_sequencer_dg,
    },
    {
        .typeId = "sequencer_sg_s",
        .label = "Single Gate with Songs",
        .title = "Single Gate Sequencer with Songs",
        .help = R"({{\b Single Gate Sequencer with Song Mode} \par )"
                R"(This module is a 16-step gate sequencer which means that it plays \par )"
                R"(sequences or patterns of 16 steps in loop and can output one gate \par )"
                R"(signal on each step. It also has a song mode so it can play sequences \par )"
                R"(of different patterns to create complex rhythmic structures. \par )"
                R"(\par )"
                R"(This module has three inputs and four outputs. \par )"
                R"(\par )"
                R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
                R"(or from the first input of any other sequencer. The second input \par )"
                R"(is a signal that will start playing the sequence when it goes from \par )"
                R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
                R"(0 volt. It can come from the second output of another sequencer or \par )"
                R"(from the gate output of a keyboard. The third input is a signal that \par )"
                R"(will make the sequencer start from the beginning when it goes from \par )"
                R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
                R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
                R"(another sequencer. \par )"
                R"(\par )"
                R"(The first three outputs can be connected to the first three inputs \par )"
                R"(of another sequencer so that they are synced. The last output \par )"
                R"(is a gate signal that can be used to trigger other modules. \par} )",
        .inputs = kSequencerInputs,
        .outputs = {"Sync Signal", "Start / Stop Signal", "Reset Signal", "Gate Signal"},
        .messages = kSequencerMessages,
        .factory = create_sequencer_sg_s,
    },
    {
        .typeId = "sequencer_sg",
        .label = "Single Gate Sequencer",
        .help = R"({{\b Single Gate Sequencer} \par )"
                R"(This module is a 16-step gate sequencer which means that it plays \par )"
                R"(sequences or patterns of 16 steps in loop and can output one gate \par )"
                R"(signal on each step. \par )"
                R"(\par )"
                R"(This module has three inputs and four outputs. \par )"
                R"(\par )"
                R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
                R"(or from the first input of any other sequencer. The second input \par )"
                R"(is a signal that will start playing the sequence when it goes from \par )"
                R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
                R"(0 volt. It can come from the second output of another sequencer or \par )"
                R"(from the gate output of a keyboard. The third input is a signal that \par )"
                R"(will make the sequencer start from the beginning when it goes from \par )"
                R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
                R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
                R"(another sequencer. \par )"
                R"(\par )"
                R"(The first three outputs can be connected to the first three inputs \par )"
                R"(of another sequencer so that they are synced. The last output \par )"
                R"(is a gate signal that can be used to trigger other modules. \par} )",
        .inputs = kSequencerInputs,
        .outputs = {"Sync Signal", "Start / Stop Signal", "Reset Signal", "Gate Signal"},
        .messages = kSequencerMessages,
        .factory = create_sequencer_sg,
    },
    {
        .typeId = "sequencer_cv_s",
        .label = "Control Voltage with Songs",
        .title = "Control Voltage Sequencer with Songs",
        .help = R"({{\b Control Voltage Sequencer with Song Mode} \par )"
                R"(This module is a 16-step CV sequencer which means that it plays \par )"
                R"(sequences or patterns of 16 steps in loop and can output a different \par )"
                R"(voltage on each step. It also has a song mode so it can play sequences \par )"
                R"(of different patterns to create complex voltage changes. \par )"
                R"(\par )"
                R"(This module has three inputs and four outputs. \par )"
                R"(\par )"
                R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
                R"(or from the first input of any other sequencer. The second input \par )"
                R"(is a signal that will start playing the sequence when it goes from \par )"
                R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
                R"(0 volt. It can come from the second output of another sequencer or \par )"
                R"(from the gate output of a keyboard. The third input is a signal that \par )"
                R"(will make the sequencer start from the beginning when it goes from \par )"
                R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
                R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
                R"(another sequencer. \par )"
                R"(\par )"
                R"(The first three outputs can be connected to the first three inputs \par )"
                R"(of another sequencer so that they are synced. The last output \par )"
                R"(is a voltage that can be used as an envelope or as a LFO. \par} )",
        .inputs = kSequencerInputs,
        .outputs = {"Sync Signal", "Start / Stop Signal", "Reset Signal", "CV Signal"},
        .messages = kSequencerMessages,
        .factory = create_sequencer_cv_s,
    },
    {
        .typeId = "sequencer_cv",
        .label = "Control Voltage",
        .title = "Control Voltage Sequencer",
        .help = R"({{\b Control Voltage Sequencer} \par )"
                R"(This module is a 16-step CV sequencer which means that it plays \par )"
                R"(sequences or patterns of 16 steps in loop and can output a different \par )"
                R"(voltage on each step. \par )"
                R"(\par )"
                R"(This module has three inputs and four outputs. \par )"
                R"(\par )"
                R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
                R"(or from the first input of any other sequencer. The second input \par )"
                R"(is a signal that will start playing the sequence when it goes from \par )"
                R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
                R"(0 volt. It can come from the second output of another sequencer or \par )"
                R"(from the gate output of a keyboard. The third input is a signal that \par )"
                R"(will make the sequencer start from the beginning when it goes from \par )"
                R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
                R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
                R"(another sequencer. \par )"
                R"(\par )"
                R"(The first three outputs can be connected to the first three inputs \par )"
                R"(of another sequencer so that they are synced. The last output \par )"
                R"(is a voltage that can be used as an envelope or as a LFO. \par} )",
        .inputs = {"Sync Signal", "Start / Stop signal", "Reset Signal"},
        .outputs = {"Sync Signal", "Start / Stop Signal", "Reset Signal", "CV Signal"},
        .messages = kSequencerMessages,
        .factory = create_sequencer_cv,
    },
    {
        .typeId = "sequencer",
        .label = "Multi Sequencer",
        .help = R"({{\b Multi Sequencer} \par )"
                R"(This module is a 16-step sequencer which means that it plays \par )"
                R"(sequences or patterns of 16 notes in loop. It also has a song \par )"
                R"(mode so it can play sequences of different patterns to create \par )"
                R"(complete melodies. \par )"
                R"(\par )"
                R"(This module has three inputs and seven outputs. \par )"
                R"(\par )"
                R"(The first input is a clock signal that can come from a {\i Sync Lfo} \par )"
                R"(or from the first input of any other sequencer. The second input \par )"
                R"(is a signal that will start playing the sequence when it goes from \par )"
                R"(0 volt to 1 volt and that will stop it when it goes from 1 volt to \par )"
                R"(0 volt. It can come from the second output of another sequencer or \par )"
                R"(from the gate output of a keyboard. The third input is a signal that \par )"
                R"(will make the sequencer start from the beginning when it goes from \par )"
                R"(0 volt to 1 volt. It can come from the gate output of a keyboard, \par )"
                R"(from the reset output of a {\i Sync Lfo} or from the third output of \par )"
                R"(another sequencer. \par )"
                R"(\par )"
                R"(The first three outputs can be connected to the first three inputs \par )"
                R"(of another sequencer so that they are synced. The next three \par )"
                R"(outputs simulate the outputs of a Vkeyboard module. The last output \par )"
                R"(is a gate that can trigger a Portamento module for a sliding effect \par )"
                R"(between two notes. \par} )",
        .inputs = kSequencerInputs,
        .outputs = {
            "Sync Signal", "Start / Stop Signal", "Reset Signal", "Gate Signal", "Pitch Signal", "Velocity Signal",
            "Slide Signal",
        },
        .messages = kSequencerMessages,
        .factory = create_sequencer,
    },
};

} // namespace

// Gives back the one Sequencers group that the catalogue uses to list and create these modules.
// The group is a function-local constexpr static, so it is built at compile time with no dynamic
// initialization. It therefore cannot depend on initialization order across translation units, and
// it is safe to read from other static initializers. Each call returns a reference to that same
// object, which lives until the program ends, so callers may keep the reference or pointers into
// it. Nothing here changes state, so calling the function more than once has no further effect.
const CatalogueGroup& sequencerGroup()
{
    // kSequencerTypes is passed as a template argument, which is only possible because the array
    // is constexpr with static storage, so waitingCreators does its work at compile time from the
    // table above. kWaiting has to be static as well. kGroup keeps the address that
    // kWaiting.data() returns, and a constexpr object can hold a pointer only to something with
    // static storage duration. Without static here, the declaration below would fail to compile.
    // Adding, removing or reordering entries in kSequencerTypes flows through to this value with
    // no other edits needed in this function.
    static constexpr auto kWaiting = waitingCreators<kSequencerTypes>();
    // Builds the group from the category name, a second field left null, the type table and the
    // pointer taken from kWaiting. The arguments are matched to CatalogueGroup's fields in the
    // order they are declared there, so that order must be kept. kSequencerTypes carries its
    // length in its array type, and each entry can be looked up in it by position. Both the table
    // and kWaiting have static storage, so the addresses stored in the group stay valid for as
    // long as the group itself exists.
    static constexpr CatalogueGroup kGroup{"Sequencers", nullptr, kSequencerTypes, kWaiting.data()};
    return kGroup;
}

} // namespace qel
