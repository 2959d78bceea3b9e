// The "In/Out" category: keyboards and MIDI controllers, host audio, meters and sync, in sub-categories.
#include "modules/registry/catalogue.h"

#include "modules/io/audio_in.h"
#include "modules/io/audio_out.h"
#include "modules/meters/level.h"
#include "modules/io/master_recorder_trig.h"
#include "modules/io/master_sync_input.h"
#include "modules/controls/performance_controls.h"
#include "modules/io/stereo_audio_in.h"
#include "modules/io/stereo_audio_out.h"
#include "voices/itpolyvkey.h"
#include "voices/jw_polyvkey.h"
#include "voices/keyboard.h"
#include "voices/polykey.h"
#include "voices/polyvkey.h"
#include "voices/vkeyboard.h"

namespace qel {

namespace {

// Rows for the MIDI sub-category. Every row here uses ConstructionStart::midiChannelHandling and
// has an int "MIDI Channel" parameter with range 0 to 16. The four polyphonic keyboards also take
// "Number of Voices": 2 to 32 for polyvkey and polykey, 2 to 64 for jw_polyvkey and itpolyvkey.
// Only those four carry kCatalogueKeyboard; the monophonic keyboard and vkeyboard rows have no
// flags. The controller rows, from damper to after_touch, have the channel as their only parameter
// and no messages. jw_polyvkey is the only row here with an input.
constexpr CatalogueType kInOutMidiTypes[] = {
    {
        .typeId = "polyvkey",
        .label = "Polyvkey",
        .help = R"({{\b Polyvkey} \par )"
                R"(Polyphonic MIDI keyboard with velocity.  It receives the notes of a \par )"
                R"({\i MIDI channel } and gives each voice a gate, a pitch and a velocity \par )"
                R"(signal.  The pitch follows 1 Volt per octave, 0 Volt at middle C; the \par )"
                R"(gate is 1 Volt while the key is held.  Use it together with a \par )"
                R"({\b Polymixer} module: the modules between the keyboard and the \par )"
                R"(polymixer form the polyphonic part of the patch.  The number of voices \par )"
                R"(is set during construction. \par} )",
        .outputs = {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"},
        .start = ConstructionStart::midiChannelHandling,
        .parameters =
            {
                floatParameter("Pitch Wheel Range", 1.0f, -2.0f, 2.0f),
                intParameter("MIDI Channel", 0, 0, 16),
                intParameter("Number of Voices", 2, 2, 32),
            },
        .messages =
            {
                {2, "Stretch", "Stretches octaves"},
                {3, "Error", "Adds a random error to the pitch"},
                {4, "Velocity", "Makes the velocity curve sharper"},
            },
        .flags = kCatalogueKeyboard,
        .factory = create_polyvkey,
    },
    {
        .typeId = "polykey",
        .label = "Polykey",
        .help = R"({{\b Polykey} \par )"
                R"(Polyphonic MIDI keyboard.  It receives the notes of a {\i MIDI channel } \par )"
                R"(and gives each voice a gate and a pitch signal (1 Volt per octave, \par )"
                R"(0 Volt at middle C).  Use it together with a {\b Polymixer} module. \par )"
                R"(The number of voices is set during construction. \par} )",
        .outputs = {"Output Gate Signal", "Output Pitch Signal"},
        .start = ConstructionStart::midiChannelHandling,
        .parameters =
            {
                floatParameter("Pitch Wheel Range", 1.0f, -2.0f, 2.0f),
                intParameter("MIDI Channel", 0, 0, 16),
                intParameter("Number of Voices", 2, 2, 32),
            },
        .messages = {{2, "Stretch", "Stretches octaves"}, {3, "Error", "Adds a random error to the pitch"}},
        .flags = kCatalogueKeyboard,
        .factory = create_polykey,
    },
    {
        .typeId = "jw_polyvkey",
        .label = "JW Polyvkey",
        .help = R"({{\b JW Polyvkey} \par )"
                R"(Polyphonic MIDI keyboard with velocity.  It receives the notes of a \par )"
                R"({\i MIDI channel } and gives each voice a gate, a pitch and a velocity \par )"
                R"(signal.  The pitch follows 1 Volt per octave, 0 Volt at middle C; the \par )"
                R"(gate is 1 Volt while the key is held.  Use it together with a \par )"
                R"({\b Polymixer} module: the modules between the keyboard and the \par )"
                R"(polymixer form the polyphonic part of the patch.  The number of voices \par )"
                R"(is set during construction. \par} )",
        .inputs = {"Input Sync Signal"},
        .outputs = {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"},
        .start = ConstructionStart::midiChannelHandling,
        .parameters =
            {
                floatParameter("Pitch Wheel Range", 1.0f, -2.0f, 2.0f),
                intParameter("MIDI Channel", 0, 0, 16),
                intParameter("Number of Voices", 2, 2, 64),
            },
        .messages =
            {
                {2, "Stretch", "Stretches octaves"},
                {3, "Error", "Adds a random error to the pitch"},
                {4, "Velocity", "Makes the velocity curve sharper"},
                {5, "Mono/Poly", "Switches keyboard between monophonic and polyphonic mode"},
            },
        .flags = kCatalogueKeyboard,
        .factory = create_jw_polyvkey,
    },
    {
        .typeId = "itpolyvkey",
        .label = "In-Tune Polyvkey",
        .help = R"({{\b In-Tune Polyvkey} \par )"
                R"(Polyphonic MIDI keyboard with velocity.  It receives the notes of a \par )"
                R"({\i MIDI channel } and gives each voice a gate, a pitch and a velocity \par )"
                R"(signal.  The pitch follows 1 Volt per octave, 0 Volt at middle C; the \par )"
                R"(gate is 1 Volt while the key is held.  Use it together with a \par )"
                R"({\b Polymixer} module: the modules between the keyboard and the \par )"
                R"(polymixer form the polyphonic part of the patch.  The number of voices \par )"
                R"(is set during construction. \par} )",
        .outputs = {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"},
        .start = ConstructionStart::midiChannelHandling,
        .parameters =
            {
                floatParameter("Pitch Wheel Range", 1.0f, -2.0f, 2.0f),
                intParameter("MIDI Channel", 0, 0, 16),
                intParameter("Number of Voices", 2, 2, 64),
            },
        .messages =
            {
                {10, "Tuning Depth", "Depth of auto-tuning effect."},
                {11, "Tuning Time", "Time before notes are retuned when the chord changes."},
                {12, "Tuning Error", "Amount of tuning error at the beginning of a new note."},
                {13, "Tuning On-Off", "Activate/deactivate automatic tuning"},
                {20, "Tempered Lowest", "Temperament will be determined by lowest note played"},
                {21, "Lowest Muted", "Lowest note pressed will not be heard."},
                {40, "Velocity", "Makes the velocity curve sharper"},
            },
        .flags = kCatalogueKeyboard,
        .factory = create_itpolyvkey,
    },
    {
        .typeId = "keyboard",
        .label = "Keyboard",
        .help = R"({{\b Keyboard} \par )"
                R"(Monophonic MIDI keyboard with high-note priority.  It has no input \par )"
                R"(and two outputs: a gate signal, 1 Volt while a key is held, and a \par )"
                R"(pitch signal, 1 Volt per octave with 0 Volt at middle C. \par} )",
        .outputs = {"Output Gate Signal", "Output Pitch Signal"},
        .start = ConstructionStart::midiChannelHandling,
        .parameters =
            {
                floatParameter("Pitch Wheel Range", 1.0f, -2.0f, 2.0f),
                intParameter("MIDI Channel", 0, 0, 16),
            },
        .messages = {{2, "Stretch", "Stretches octaves"}, {3, "Error", "Adds a random error to the pitch"}},
        .factory = create_keyboard,
    },
    {
        .typeId = "vkeyboard",
        .label = "VKeyboard",
        .help = R"({{\b VKeyboard} \par )"
                R"(Monophonic MIDI keyboard with high-note priority and velocity.  Its \par )"
                R"(outputs are a gate signal, a pitch signal (1 Volt per octave, 0 Volt \par )"
                R"(at middle C) and the velocity of the last note played. \par} )",
        .outputs = {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"},
        .start = ConstructionStart::midiChannelHandling,
        .parameters =
            {
                floatParameter("Pitch Wheel Range", 1.0f, -2.0f, 2.0f),
                intParameter("MIDI Channel", 0, 0, 16),
            },
        .messages =
            {
                {2, "Stretch", "Stretches octaves"},
                {3, "Error", "Adds a random error to the pitch"},
                {4, "Velocity", "Makes the velocity curve sharper"},
            },
        .factory = create_vkeyboard,
    },
    {
        .typeId = "damper",
        .label = "Damper",
        .help = R"({{\b Damper} \par )"
                R"(This module is used to receive signal from a MIDI sustain pedal (MIDI \par )"
                R"(controller number 64) connected to a given {\i MIDI channel }.  It has \par )"
                R"(no input and one output, the damper signal, which is equal to 1 when \par )"
                R"(the sustain pedal is pressed and to 0 when it is released.  This module \par )"
                R"(has no front panel control. \par} )",
        .outputs = {"Output Gate Signal"},
        .start = ConstructionStart::midiChannelHandling,
        .parameters = {intParameter("MIDI Channel", 0, 0, 16)},
        .factory = create_damper,
    },
    {
        .typeId = "mod_wheel",
        .label = "Modulation Wheel",
        .help = R"({{\b Modulation Wheel} \par )"
                R"(Receives the modulation wheel (MIDI controller number 1) of a given \par )"
                R"({\i MIDI channel }.  Its output goes from 0 to 1.  This module has no \par )"
                R"(input and no front panel control. \par} )",
        .outputs = {"Output Signal"},
        .start = ConstructionStart::midiChannelHandling,
        .parameters = {intParameter("MIDI Channel", 0, 0, 16)},
        .factory = create_mod_wheel,
    },
    {
        .typeId = "breath_ctrl",
        .label = "Breath Controller",
        .help = R"({{\b Breath Controller} \par )"
                R"(Receives the breath controller (MIDI controller number 2) of a given \par )"
                R"({\i MIDI channel }.  Its output goes from 0 to 1.  This module has no \par )"
                R"(input and no front panel control. \par} )",
        .outputs = {"Output Signal"},
        .start = ConstructionStart::midiChannelHandling,
        .parameters = {intParameter("MIDI Channel", 0, 0, 16)},
        .factory = create_breath_ctrl,
    },
    {
        .typeId = "pitch_wheel",
        .label = "Pitch Wheel",
        .help = R"({{\b Pitch Wheel} \par )"
                R"(Receives the pitch wheel of a given {\i MIDI channel }.  Its output \par )"
                R"(goes from -1 to 1 and is 0 when the wheel is at rest.  This module has \par )"
                R"(no input and no front panel control. \par} )",
        .outputs = {"Output Signal"},
        .start = ConstructionStart::midiChannelHandling,
        .parameters = {intParameter("MIDI Channel", 0, 0, 16)},
        .factory = create_pitch_wheel,
    },
    {
        .typeId = "after_touch",
        .label = "After Touch",
        .help = R"({{\b After Touch} \par )"
                R"(Receives the after touch of a given {\i MIDI channel }.  Its output goes \par )"
                R"(from 0 to 1.  This module has no input and no front panel control. \par} )",
        .outputs = {"Output Signal"},
        .start = ConstructionStart::midiChannelHandling,
        .parameters = {intParameter("MIDI Channel", 0, 0, 16)},
        .factory = create_after_touch,
    },
};

// Host audio sources. Both rows have outputs only, no parameters or messages, and both carry
// kCatalogueAudioInput. The mono row has one output and the stereo row has two, left first, then
// right.
constexpr CatalogueType kInOutInputsTypes[] = {
    {
        .typeId = "audio_in",
        .label = "Audio In",
        .help = R"({{\b Audio In} \par )"
                R"(The monophonic audio input of the host.  This module has no input and \par )"
                R"(one output, the incoming signal. \par} )",
        .outputs = {"Output Signal"},
        .flags = kCatalogueAudioInput,
        .factory = create_audio_in,
    },
    {
        .typeId = "stereo_audio_in",
        .label = "Stereo Audio In",
        .help = R"({{\b Stereo Audio In} \par )"
                R"(The stereo audio input of the host.  This module has no input and two \par )"
                R"(outputs, the left and the right incoming signal. \par} )",
        .outputs = {"Output Left Signal", "Output Right Signal"},
        .flags = kCatalogueAudioInput,
        .factory = create_stereo_audio_in,
    },
};

// Rows that consume signals. level has an input but no output, no flags and no messages. The two
// host outputs carry kCatalogueAudioOutput, and each has a single message numbered 1, "On".
// stereo_audio_out takes its left input first and its right input second, the same order
// stereo_audio_in uses for its outputs.
constexpr CatalogueType kInOutOutputsTypes[] = {
    {
        .typeId = "level",
        .label = "Level",
        .help = R"({{\b Level} \par )"
                R"(Level meter.  It shows the RMS value of the input signal, with \par )"
                R"(1 Volt as full scale.  This module has no output. \par} )",
        .inputs = {"Input Signal"},
        .factory = create_level,
    },
    {
        .typeId = "audio_out",
        .label = "Audio Out",
        .help = R"({{\b Audio Out} \par )"
                R"(Sends its input to both channels of the host's audio output.  Samples \par )"
                R"(between -0.7 and +0.7 Volt pass unchanged; higher levels are brought \par )"
                R"(into the range -1 to +1 Volt by a saturation curve. \par} )",
        .inputs = {"Input Signal"},
        .messages = {{1, "On", "Switch the audio_out"}},
        .flags = kCatalogueAudioOutput,
        .factory = create_audio_out,
    },
    {
        .typeId = "stereo_audio_out",
        .label = "Stereo Audio Out",
        .help = R"({{\b Stereo Audio Out} \par )"
                R"(Sends its first input to the left channel and its second input to the \par )"
                R"(right channel of the host's audio output, through the saturation \par )"
                R"(curve of the {\b Audio Out} module. \par} )",
        .inputs = {"Input Left Signal", "Input Right Signal"},
        .messages = {{1, "On", "Switch the stereo_audio_out"}},
        .flags = kCatalogueAudioOutput,
        .factory = create_stereo_audio_out,
    },
};

// Host synchronisation rows. Neither has parameters, messages or flags. master_sync_input only
// produces signals, and master_recorder_trig only consumes one, so each row fills just one of the
// two port lists.
constexpr CatalogueType kInOutSyncTypes[] = {
    {
        .typeId = "master_sync_input",
        .label = "Master Sync Input",
        .help = R"({{\b Master Sync Input} \par )"
                R"(The synchronisation signals of the host.  The first output is a clock \par )"
                R"(for modules with a sync input, the second a gate that is 1 Volt while \par )"
                R"(the host plays, and the third a reset signal. \par} )",
        .outputs = {"Sync Signal", "Start / Stop Signal", "Reset Signal"},
        .factory = create_master_sync_input,
    },
    {
        .typeId = "master_recorder_trig",
        .label = "Master Recorder Trig",
        .help = R"({{\b Master Recorder Trig} \par )"
                R"(A gate on its input starts the master recorder, and its end stops it. \par )"
                R"(The gates of several such modules in one patch are combined by a \par )"
                R"(logical {\b OR}. \par} )",
        .inputs = {"Start / Stop Signal"},
        .factory = create_master_recorder_trig,
    },
};

} // namespace

// Returns the MIDI sub-category of In/Out. The four In/Out accessors follow the same pattern as
// generatorGroup: constexpr function-local statics with no run-time construction. Each call
// returns a reference to one unchanging object.
const CatalogueGroup& inOutMidiGroup()
{
    // Table computed at compile time from the MIDI rows. It must be static because kGroup stores a
    // pointer into it, and a constexpr object may point only at objects of static storage
    // duration.
    static constexpr auto kWaiting = waitingCreators<kInOutMidiTypes>();
    // Category "In/Out" with sub-category "MIDI". The four In/Out groups differ only in this
    // second string and in the rows and table they carry. The first string is spelled identically
    // in all four.
    static constexpr CatalogueGroup kGroup{"In/Out", "MIDI", kInOutMidiTypes, kWaiting.data()};
    return kGroup;
}

// Returns the Inputs sub-category, which holds the two host audio sources.
const CatalogueGroup& inOutInputsGroup()
{
    // waitingCreators is instantiated once for each rows array. The Inputs group therefore gets
    // its own table, built from kInOutInputsTypes alone.
    static constexpr auto kWaiting = waitingCreators<kInOutInputsTypes>();
    // Same argument order as the MIDI group: category, sub-category, rows, then the pointer into
    // kWaiting. Only the sub-category name and the two data arguments change.
    static constexpr CatalogueGroup kGroup{"In/Out", "Inputs", kInOutInputsTypes, kWaiting.data()};
    return kGroup;
}

// Returns the Outputs sub-category: the level meter and the two host audio outputs.
const CatalogueGroup& inOutOutputsGroup()
{
    // Compile-time table for kInOutOutputsTypes. It is static for the same reason as in the other
    // accessors: the group below keeps kWaiting.data().
    static constexpr auto kWaiting = waitingCreators<kInOutOutputsTypes>();
    // Sub-category "Outputs". Its rows are the ones flagged kCatalogueAudioOutput, plus the
    // unflagged level meter.
    static constexpr CatalogueGroup kGroup{"In/Out", "Outputs", kInOutOutputsTypes, kWaiting.data()};
    return kGroup;
}

// Returns the Sync sub-category, which holds the host synchronisation source and the master
// recorder trigger.
const CatalogueGroup& inOutSyncGroup()
{
    // Compile-time table for the two sync rows. It is built by the same waitingCreators template
    // as the other groups, applied to kInOutSyncTypes.
    static constexpr auto kWaiting = waitingCreators<kInOutSyncTypes>();
    // Sub-category "Sync". The group is constant-initialised like its three siblings, so its
    // address and contents never change after program start.
    static constexpr CatalogueGroup kGroup{"In/Out", "Sync", kInOutSyncTypes, kWaiting.data()};
    return kGroup;
}

} // namespace qel
