// The "Effects" category: distortions, equalisers, dynamics, modulation effects, delays, reverberators and guitar models.
#include "modules/registry/catalogue.h"

#include "modules/distortion/dist_waveshaper.h"
#include "modules/filters/eq_band.h"
#include "modules/guitar/guitar_amplifier.h"
#include "modules/guitar/guitar_cabinet.h"
#include "modules/guitar/guitar_pickup.h"
#include "modules/instruments/guitar_soundboard.h"
#include "modules/guitar/gtr_amp.h"
#include "modules/controls/hold.h"
#include "modules/controls/holder.h"
#include "modules/controls/inverter.h"
#include "modules/lfos/jw_voltage_vibrato.h"
#include "modules/filters/magic_eq.h"
#include "modules/mixers/panpot.h"
#include "modules/guitar/pick_up.h"
#include "modules/guitar/tone_stack.h"
#include "modules/effects/modulation/jw_sync_chorus.h"
#include "modules/effects/wahs_distortions/auto_wah.h"
#include "modules/effects/dynamics/compressor.h"
#include "modules/effects/delays/delay.h"
#include "modules/effects/wahs_distortions/distortion.h"
#include "modules/effects/equalisers/eq_3band.h"
#include "modules/effects/modulation/flanger.h"
#include "modules/effects/delays/micro_delay.h"
#include "modules/effects/multi_effect.h"
#include "modules/effects/modulation/phaser.h"
#include "modules/effects/equalisers/qel_big_eq.h"
#include "modules/effects/modulation/qel_chorus.h"
#include "modules/effects/dynamics/qel_compressor.h"
#include "modules/effects/equalisers/qel_equalizer.h"
#include "modules/effects/modulation/qel_flanger.h"
#include "modules/effects/dynamics/qel_limiter.h"
#include "modules/effects/dynamics/qel_st_compressor.h"
#include "modules/effects/modulation/qel_stereo_chorus.h"
#include "modules/effects/modulation/qel_stst_chorus.h"
#include "modules/effects/delays/repeater.h"
#include "modules/effects/reverbs/reverberator.h"
#include "modules/effects/modulation/shifter.h"
#include "modules/effects/reverbs/soundboard.h"
#include "modules/effects/modulation/stereo_chorus.h"
#include "modules/effects/delays/static_delay.h"
#include "modules/effects/delays/sync_delay.h"
#include "modules/effects/delays/sync_ping_pong_delay.h"
#include "modules/effects/modulation/tremolo.h"
#include "modules/effects/wahs_distortions/wah.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "modules/wave_guide/reverb.h"

namespace qel {

namespace {

// Compile-time table of the effect module types, one row per type: an id string, a display label,
// RTF-style help text, input and output port names, and optionally construction parameters,
// front-panel messages (id, name, description), a start mode, flags and a factory function. The
// help strings are adjacent raw string literals joined by the compiler, so RTF control words such
// as \b, \i and \par need no escaping. C++20 designated initializers must follow member
// declaration order, so new fields go in the same relative place as in existing rows, e.g. start
// before parameters and parameters before messages; omitted members are default-initialized.
constexpr CatalogueType kEffectTypes[] = {
    {
        .typeId = "distortion",
        .label = "Distortion",
        .help = R"({{\b Distortion} \par )"
                R"(Distortion stage with {\i drive }, {\i tone }, output {\i level } and a \par )"
                R"(choice of distortion type. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .messages =
            {
                {65535, "On/Off", "Switch the effect on or off"},
                {1, "Drive", "Set the input gain"},
                {2, "Tone", "Set the tone"},
                {3, "Level", "Set the output gain"},
                {4, "Type", "Set the distortion type"},
            },
        .factory = create_distortion,
    },
    {
        .typeId = "eq_3band",
        .label = "3-Band Equalizer",
        .help = R"({{\b 3-Band Equalizer}  \par )"
                R"(This is a 3-band equalizer made from a lowshelf, a peak and a highshelf filter. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .messages =
            {
                {65535, "On/Off", "Switch the effect on or off"},
                {2, "Low cutoff frequency", "Set the low shelf frequency"},
                {3, "Low gain", "Set the low shelf gain"},
                {4, "Mid cutoff frequency", "Set the mid peak frequency"},
                {5, "Mid gain", "Set the mid peak gain"},
                {6, "Mid Q", "Set the mid peak Q factor"},
                {7, "High cutoff frequency", "Set the high shelf frequency"},
                {8, "High gain", "Set the high shelf gain"},
            },
        .factory = create_eq_3band,
    },
    {
        .typeId = "guitar_pickup",
        .label = "Guitar Pickup",
        .help = R"({{\b Guitar Pickup} \par )"
                R"(Guitar pickup modelled as a resonant lowpass filter. \par} )",
        .inputs = {"Input Signal +", "Input Signal -"},
        .outputs = {"Output Signal"},
        .parameters = {intParameter("Semiton offset/C3", 0, -20, 4)},
        .messages =
            {
                {65535, "On/Off", "Switch the effect on or off"},
                {4, "Cutoff frequency", "Set the cutoff frequency"},
                {10, "Q factor", "Set the Q factor"},
            },
        .factory = create_guitar_pickup,
    },
    {
        .typeId = "dist_waveshaper",
        .label = "Distortion Waveshaper",
        .help = R"({{\b Distortion Waveshaper} \par )"
                R"(Distortion by a waveshaper, with gain before and after it. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .factory = create_dist_waveshaper,
    },
    {
        .typeId = "tone_stack",
        .label = "tone_stack",
        .help = R"({{\b tone_stack} \par )"
                R"(Tone stack of a guitar preamplifier. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .messages =
            {
                {65535, "On/Off", "Switch the effect on or off"},
                {1, "Cutoff frequency", "Set the cutoff frequency"},
            },
        .factory = create_tone_stack,
    },
    {
        .typeId = "repeater",
        .label = "Repeater",
        .help = R"({{\b Repeater} \par )"
                R"(Debugging aid: repeats two signals for an oscilloscope display. \par} )",
        .inputs = {"Input Signal 1", "Input Signal 2"},
        .outputs = {"Output Signal 1", "Output Signal 2"},
        .messages =
            {
                {65535, "On/Off", ""},
                {1, "Arm/Trig", ""},
                {2, "Source", ""},
                {3, "Level", ""},
                {4, "Level Inv", ""},
                {5, "Slope", ""},
                {6, "Length", ""},
                {7, "Offset", ""},
                {8, "Repeating", ""},
            },
        .factory = create_repeater,
    },
    {
        .typeId = "reverb",
        .label = "Tube Reverb",
        .help = R"({{\b Tube Reverb}  \par )"
                R"(The reverb effect obtained with this module is\par )"
                R"(created with an array of three tubes.  The tubes are assumed to be\par )"
                R"(connected together by one of their extremities and the sound source to\par )"
                R"(be located at this connection point.  Each tube of the array filters\par )"
                R"(the source according to its resonance frequencies but since they are\par )"
                R"(connected together, the output of each tube is also distributed in the\par )"
                R"(other tubes which results in interesting reverb effects.  This module\par )"
                R"(has one input, the source signal, and one output which is the signal\par )"
                R"(that would be measured by a microphone also located at the tube\par )"
                R"(connection point.\par )"
                R"(\par )"
                R"(The {\i length } and {\i radius } of each tube of the array is set at\par )"
                R"(construction time.  The longer the tube the longer the reverb\par )"
                R"(effect.  The smaller its radius, the lower the absorption.\par )"
                R"(As a rule of thumb, use tube lengths similar to the size of the room \par )"
                R"(or space you are imagining. \par)",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Radius Tube 1 (m)", 0.01f, 0.001f, 1.0f),
                floatParameter("Length Tube 1 (m)", 3.0f, 0.01f, 1000.0f),
                floatParameter("Radius Tube 2 (m)", 0.01f, 0.001f, 1.0f),
                floatParameter("Length Tube 2 (m)", 5.0f, 0.01f, 1000.0f),
                floatParameter("Radius Tube 3 (m)", 0.01f, 0.001f, 1.0f),
                floatParameter("Length Tube 3 (m)", 7.0f, 0.01f, 1000.0f),
            },
        .messages = {{1, "decay", "changes the damping coefficient"}},
        .factory = create_reverb,
    },
    {
        .typeId = "compressor",
        .label = "Compressor",
        .help = R"({{\b Compressor} \par )"
                R"(Compressor.  Above the {\i threshold } the gain is reduced according to \par )"
                R"(the {\i ratio }, following the second (control) input.  The front panel \par )"
                R"(also sets the input and output gains and switches the level display. \par} )",
        .inputs = {"Input Signal", "Input Control Signal"},
        .outputs = {"Output Signal"},
        .messages =
            {
                {1, "In Gain", "Set the input gain"},
                {2, "Out Gain", "Set the output gain"},
                {3, "Threshold", "Set the threshold"},
                {4, "Ratio", "Set the ratio"},
                {5, "On/Off", "Switch the compressor in/out"},
                {6, "Attack", "Set the attack time of the detection unit"},
                {7, "Release", "Set the release time of the detection unit"},
                {9, "Level In/Out", "Toggle the display between input and output level"},
            },
        .factory = create_compressor,
    },
    {
        .typeId = "qel_compressor",
        .label = "Qel Compressor",
        .help = R"({{\b Qel Compressor} \par )"
                R"(Compressor with a control input. \par} )",
        .inputs = {"Input Signal", "Input Control Signal"},
        .outputs = {"Output Signal"},
        .factory = create_qel_compressor,
    },
    {
        .typeId = "qel_st_compressor",
        .label = "Qel Stereo Compressor",
        .help = R"({{\b Qel Stereo Compressor} \par )"
                R"(Stereo compressor with a control input for each channel. \par} )",
        .inputs = {
            "Input Left Signal", "Input Right Signal", "Input Left Control Signal", "Input Right Control Signal",
        },
        .outputs = {"Output Left Signal", "Output Right Signal"},
        .factory = create_qel_st_compressor,
    },
    {
        .typeId = "qel_equalizer",
        .label = "Qel Equalizer",
        .help = R"({{\b Qel Equalizer} \par )"
                R"(Equalizer. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .factory = create_qel_equalizer,
    },
    {
        .typeId = "qel_big_eq",
        .label = "Qel Big EQ",
        .help = R"({{\b Qel Big EQ} \par )"
                R"(Six band equalizer with one comb filter. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .factory = create_qel_big_eq,
    },
    {
        .typeId = "qel_limiter",
        .label = "Qel Limiter",
        .help = R"({{\b Qel Limiter} \par )"
                R"(Stereo limiter. \par} )",
        .inputs = {"Input Left Signal", "Input Right Signal"},
        .outputs = {"Output Left Signal", "Output Right Signal"},
        .factory = create_qel_limiter,
    },
    {
        .typeId = "panpot",
        .label = "Panpot",
        .help = R"({{\b Panpot} \par )"
                R"(Panoramic potentiometer.  It places a mono source in the stereo field \par )"
                R"(by the relative levels sent to the left and right outputs.  The second \par )"
                R"(input modulates the position. \par} )",
        .inputs = {"Input signal", "Input Modulation Signal"},
        .outputs = {"Output Left  Signal", "Output Right Signal"},
        .parameters = {floatParameter("Angle", 0.5f, 0.0f, 1.0f), floatParameter("Range", 0.5f, 0.0f, 0.5f)},
        .messages = {{1, "Pan", "Set the average balance"}, {2, "Mod", "Set the amount of modulation"}},
        .factory = create_panpot,
    },
    {
        .typeId = "tremolo",
        .label = "Tremolo",
        .help = R"({{\b Tremolo} \par )"
                R"(Stereo tremolo made from a mono signal, with a triangular or \par )"
                R"(rectangular wave.  It can be switched to mono and synchronised to the \par )"
                R"(master clock. \par} )",
        .inputs = {"Audio Input Signal"},
        .outputs = {"Ouput Left Signal", "Ouput Right Signal"},
        .messages =
            {
                {9, "Speed", "Set the tremolo speed"},
                {2, "Depth", "Set the tremolo depth"},
                {3, "Wave Type", "Set the wave type (tri/rhodes)"},
                {65535, "On/Off", "Switch the effect on or off"},
                {5, "Stereo", "Set the tremolo mono or stereo"},
                {10, "Sync", "Set the tremolo synchronization to the master clock"},
            },
        .factory = create_tremolo,
    },
    {
        .typeId = "jw_voltage_vibrato",
        .label = "Drovelia Voltage Vibrato",
        .help = R"({{\b Drovelia Voltage Vibrato} \par )"
                R"(Vibrato for a pitch control signal.  The vibrato starts a set \par )"
                R"({\i delay } after the gate rises and fades in over the {\i fade } \par )"
                R"(time; its rate and depth vary by an adjustable amount of \par )"
                R"({\i error }. \par} )",
        .inputs = {"Input Gate Signal", "Input Pitch Signal"},
        .outputs = {"Ouput Pitch Signal"},
        .parameters = {intParameter("MIDI Channel", 0, 0, 16)},
        .messages =
            {
                {2, "Error", "Control the amount of error in the vibrato rate and depth"},
                {3, "Delay", "Delay before the vibrato starts after the gate goes from 0 to 1"},
                {4, "Fade", "Set the duration of the fade-in for the vibrato effect"},
                {5, "Rate", "Set the speed of the vibrato"},
                {7, "Amount", "Set the depth of the vibrato"},
            },
        .factory = create_jw_voltage_vibrato,
    },
    {
        .typeId = "wah",
        .label = "Wah",
        .help = R"({{\b Wah} \par )"
                R"(Wah wah filter swept at a set speed or in step with the master clock. \par} )",
        .inputs = {"Sync Input", "Reset Input", "Audio Input"},
        .outputs = {"Audio Output"},
        .messages =
            {
                {65535, "On/off", "Switch the effect on or off"},
                {1, "Cutoff frequency", "Set the cutoff frequency"},
                {3, "Depth", "Set the sweep depth"},
                {5, "Speed", "Set the wah wah speed when not synchronized to the master clock"},
                {4, "Sync", "Set the wah wah synchronization to the master clock"},
            },
        .factory = create_wah,
    },
    {
        .typeId = "auto_wah",
        .label = "Auto Wah",
        .help = R"({{\b Auto Wah} \par )"
                R"(Automatic wah wah filter. \par} )",
        .inputs = {"Audio Input"},
        .outputs = {"Audio Output"},
        .messages =
            {
                {65535, "On/off", "Switch the effect on or off"},
                {1, "Cutoff frequency", "Set the cutoff frequency"},
                {3, "Depth", "Set the sweep depth"},
                {4, "Speed", "Set the sweep speed"},
            },
        .factory = create_auto_wah,
    },
    {
        .typeId = "multi_effect",
        .label = "Multi Effect",
        .help = R"({{\b Multi Effect} \par )"
                R"(Runs one effect chosen from a set, with a synchronisation rate and \par )"
                R"(three effect parameters. \par} )",
        .inputs = {"Left Audio Input", "Right Audio Input"},
        .outputs = {"Left Audio Output", "Right Audio Output"},
        .messages =
            {
                {65535, "On/off", "Switch the effect on or off"},
                {1, "Effect Type", "Choose the effect"},
                {2, "Sync", "Set the synchronization rate"},
                {3, "Param 1", "Set the first effect parameter"},
                {4, "Param 2", "Set the second effect parameter"},
                {5, "Param 3", "Set the third effect parameter"},
            },
        .factory = create_multi_effect,
    },
    {
        .typeId = "guitar_amplifier",
        .label = "Guitar Amplifier",
        .help = R"({{\b Guitar Amplifier} \par )"
                R"(Two channel guitar amplifier. \par} )",
        .inputs = {"Audio Input"},
        .outputs = {"Audio Output"},
        .messages =
            {
                {65535, "On/off", "Switch the effect on or off"},
                {1, "Channel", "Select the channel"},
                {2, "Ch1 Bite", "Set the bite of channel 1"},
                {3, "Ch1 Drive", "Set the drive of channel 1"},
                {4, "Ch1 Punch", "Set the punch of channel 1"},
                {5, "Ch1 Level", "Set the level of channel 1"},
                {6, "Ch2 Drive", "Set the drive of channel 2"},
                {7, "Ch2 Punch", "Set the punch of channel 2"},
                {8, "Ch2 Level", "Set the level of channel 2"},
                {9, "Low", "Low Eq"},
                {10, "High", "High Eq"},
            },
        .factory = create_guitar_amplifier,
    },
    {
        .typeId = "guitar_cabinet",
        .label = "Guitar Cabinet",
        .help = R"({{\b Guitar Cabinet} \par )"
                R"(Simple guitar cabinet with one speaker. \par} )",
        .inputs = {"Audio Input"},
        .outputs = {"Audio Output"},
        .messages = {{65535, "On/off", "Switch the effect on or off"}, {1, "Air", "Amount of early reflections"}},
        .factory = create_guitar_cabinet,
    },
    {
        .typeId = "delay",
        .label = "Delay",
        .help = R"({{\b Delay}  \par )"
                R"(Variable delay feedback loop.  The input signal is sent into the \par )"
                R"(feedback loop.  The output is the sum of the input signal and the \par )"
                R"(returning signal from the feedback loop.  The time length of the delay \par )"
                R"(is set with the {\i delay time } parameter (between 10 ms and 1.5 s).  The \par )"
                R"({\i feedback } parameter sets the gain in the feedback loop (values between \par )"
                R"(0 and 1).\par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Ouput Signal"},
        .parameters =
            {
                floatParameter("Delay Time (s)", 1.0f, 0.01f, 1.5f),
                floatParameter("Feedback", 0.3f, 0.0f, 1.0f),
            },
        .messages =
            {
                {1, "Delay", "Set the delay time"},
                {2, "Feedback", "Set the feedback gain"},
                {3, "On/Off", "Enable or disable the echo"},
            },
        .factory = create_delay,
    },
    {
        .typeId = "static_delay",
        .label = "Static Delay",
        .help = R"({{\b Static Delay}  \par )"
                R"(Static Delay is a simple delay line with no feedback. \par )"
                R"(The maximum delay time is 5 seconds.\par )"
                R"(})",
        .inputs = {"Input Signal"},
        .outputs = {"Ouput Signal"},
        .messages = {{1, "time", "set delay length in seconds"}},
        .factory = create_static_delay,
    },
    {
        .typeId = "micro_delay",
        .label = "Micro Delay",
        .help = R"({{\b Micro Delay} \par )"
                R"(Short delay line with no feedback. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Ouput Signal"},
        .messages = {{1, "time", "set delay length in seconds"}},
        .factory = create_micro_delay,
    },
    {
        .typeId = "sync_delay",
        .label = "Sync Delay ",
        .help = R"({{\b Sync Delay} \par )"
                R"(Delay line with no feedback whose length is a number of steps of the \par )"
                R"(sync signal from a {\i Sync Lfo} or a sequencer. \par} )",
        .inputs = {"Sync Input", "Input Signal"},
        .outputs = {"Output Signal"},
        .messages = {{1, "steps", "set delay length in steps"}},
        .factory = create_sync_delay,
    },
    {
        .typeId = "sync_ping_pong_delay",
        .label = "Sync Ping Pong Delay ",
        .help = R"({{\b Sync Ping Pong Delay} \par )"
                R"(Stereo delay with feedback, a filter and a balance.  Its length is \par )"
                R"(set in steps of the sync signal when synchronised, and in time \par )"
                R"(otherwise. \par} )",
        .inputs = {"Sync Input", "Left Input Signal", "Right Input Signal"},
        .outputs = {"Left Output Signal", "Right Output Signal"},
        .messages =
            {
                {5, "Delay Time", "Set delay length when not synced"},
                {1, "Delay Steps", "Set delay length in steps when synced"},
                {8, "Sync", "Switch synchronization on or off"},
                {4, "Cutoff", "Set the cutoff frequency of the delay's filter"},
                {3, "Pan", "Set the balance"},
                {6, "Feedback", "Set the feedback gain"},
                {7, "Mix", "Set the dry/wet ratio"},
            },
        .factory = create_sync_ping_pong_delay,
    },
    {
        .typeId = "divider",
        .label = "Divider",
        .help = R"({{\b Divider} \par )"
                R"(3-way clock frequency divider, with one input and one output.  The \par )"
                R"(frequency of the input signal is halved, quartered or reduced 8 times, \par )"
                R"(thus producing 3 suboctaves.  The output of the module is the sum of \par )"
                R"(the original signal and each of the three suboctaves. \par} )",
        .inputs = {"input signal"},
        .outputs = {"output signal"},
        .start = ConstructionStart::bufferSizeOnly,
        .parameters = {intParameter("Method", 0, 0, 1, 0)},
        .messages =
            {
                {1, "f/2", "set f0/2 amplification"},
                {2, "f/4", "set f0/4 amplification"},
                {3, "f/8", "set f0/8 amplification"},
                {5, "dry", "set input amplification in the mix"},
            },
        .flags = kCatalogueWithoutFactory,
    },
    {
        .typeId = "shifter",
        .label = "Pitch Shifter",
        .help = R"({{\b Pitch Shifter} \par )"
                R"(Pitch shifter working like a tape running past two heads: it changes \par )"
                R"(the pitch without changing the duration.  The second input gives an \par )"
                R"(estimate of the pitch of the source (1 Volt per octave, 0 Volt at C3); \par )"
                R"(the third and fourth inputs modulate the shift. \par} )",
        .inputs = {
            "Input Signal", "Input Pitch Signal", "Input Modulation Signal #1", "Input Modulation Signal #2",
        },
        .outputs = {"Output Signal"},
        .messages =
            {
                {1, "Coarse", "Set the coarse shift"},
                {2, "Fine", "Set the fine shift"},
                {3, "Range", "set the frequency range"},
                {5, "Mod #1", "change the amount of modulation by the modulation entry #1"},
                {6, "Mod #2", "change the amount of modulation by the modulation entry #2"},
            },
        .factory = create_shifter,
    },
    {
        .typeId = "pick_up",
        .label = "Pickup",
        .help = R"({{\b Pickup} \par )"
                R"(Magnetic pickup coil, as in electric guitars and electric pianos.  The \par )"
                R"(output waveform depends on the {\i symmetry } (0 exactly in front of the \par )"
                R"(vibrating object) and on the {\i distance } from the object.  An \par )"
                R"(amplifier stands before and after the coil. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Symetry", 0.0f, -2.0f, 2.0f),
                floatParameter("Distance (m)", 1.0f, 0.1f, 2.0f),
                floatParameter("Input gain", 1.0f, 0.1f, 10.0f),
                floatParameter("Output gain", 1.0f, 0.1f, 10.0f),
            },
        .messages =
            {
                {1, "Symmetry", "Set the pickup symmetry"},
                {2, "Distance", "Set the tine-coil distance"},
                {3, "Amp In", "Set the input amplification"},
                {7, "Amp Out", "Set the output amplification"},
            },
        .factory = create_pick_up,
    },
    {
        .typeId = "eq_band",
        .label = "Eq Band",
        .help = R"({{\b Eq Band} \par )"
                R"(Single equalizer band with gain, frequency, Q, filter type and filter \par )"
                R"(order. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Ouput Signal"},
        .messages =
            {
                {65535, "On/Off", "Switch the effect on or off"},
                {1, "Gain", "Set the gain"},
                {2, "Freq Coarse", "Set the filter frequency"},
                {3, "Freq Fine", "Fine tune the filter frequency"},
                {4, "Q", "Set the Q factor"},
                {5, "Type", "Set the filter type"},
                {6, "Order", "Set the filter order"},
            },
        .factory = create_eq_band,
    },
    {
        .typeId = "magic_eq",
        .label = "Magic Eq",
        .help = R"({{\b Magic Eq} \par )"
                R"(Equalizer band with gain, Q and filter order. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Ouput Signal"},
        .messages =
            {
                {65535, "On/Off", "Switch the effect on or off"},
                {1, "Gain", "Set the gain"},
                {4, "Q", "Set the Q factor"},
                {6, "Order", "Set the filter order"},
            },
        .factory = create_magic_eq,
    },
    {
        .typeId = "phaser",
        .label = "Phaser",
        .help = R"({{\b Phaser} \par )"
                R"(Shifts the phase of the signal with an allpass filter tuned by its \par )"
                R"({\i frequency }, mixes the result with the dry signal and feeds it back \par )"
                R"(into the filter.  The second input modulates the phase shift. \par} )",
        .inputs = {"Input Signal", "Input Modulation Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Frequency (s)", 500.0f, 20.0f, 20000.0f),
                floatParameter("Feedback", 0.0f, 0.0f, 0.99f),
                floatParameter("Mix", 0.0f, 0.0f, 1.0f),
                floatParameter("Depth", 0.0f, 0.0f, 1.0f),
            },
        .messages =
            {
                {1, "Frequency", "Set the center frequency"},
                {2, "Feedback", "Set the feedback gain"},
                {4, "Mix", "Set the dry/wet ratio"},
                {3, "Depth", "Set the amount of modulation"},
                {65535, "On/Off", "Switch the effect on or off"},
                {6, "Inverter", "Invert the modulation signal"},
            },
        .factory = create_phaser,
    },
    {
        .typeId = "flanger",
        .label = "Flanger",
        .help = R"({{\b Flanger} \par )"
                R"(Adds a varying delay of the signal to the signal, mixed by the \par )"
                R"({\i mix } coefficient and fed back into the delay line.  The second \par )"
                R"(input, scaled by the {\i depth }, varies the delay. \par} )",
        .inputs = {"Input Signal", "Input Modulation Signal"},
        .outputs = {"output signal"},
        .parameters =
            {
                floatParameter("Delay (s)", 0.0038f, 0.001f, 0.09f),
                floatParameter("Feedback", 0.0f, 0.0f, 0.99f),
                floatParameter("Depth", 0.0f, 0.0f, 1.0f),
                floatParameter("Mix", 0.0f, 0.0f, 1.0f),
            },
        .messages =
            {
                {1, "Delay", "Set the delay time"},
                {2, "Feedback", "Set the feedback gain"},
                {3, "Depth", "Set the amount of modulation"},
                {4, "Mix", "Set the dry/wet ratio"},
            },
        .factory = create_flanger,
    },
    {
        .typeId = "stereo_chorus",
        .label = "Stereo Chorus",
        .help = R"({{\b Stereo Chorus} \par )"
                R"(Stereo chorus, flanger and vibrato made of two varying delay lines, \par )"
                R"(one per channel, with cross feedback between them.  The third input, \par )"
                R"(scaled by the {\i depth }, varies the delays. \par} )",
        .inputs = {"Input Left Signal", "Input Right Signal", "Input Modulation Signal"},
        .outputs = {"Output Left Signal", "Output Right Signal"},
        .parameters =
            {
                floatParameter("Delay (s)", 0.0038f, 0.001f, 0.09f),
                floatParameter("Feedback", 0.0f, 0.0f, 0.99f),
                floatParameter("Depth", 0.0f, 0.0f, 1.0f),
                floatParameter("Mix", 0.0f, 0.0f, 1.0f),
            },
        .messages =
            {
                {1, "Left Delay", "Set the delay time of the left line"},
                {2, "Right Delay", "Set the delay time of the right line"},
                {3, "Left Feddback", "Set the feedback of the left line"},
                {4, "Right Feddback", "Set the feedback of the right line"},
                {5, "Cross Feddback", "Set the cross feedback between delay lines"},
                {6, "Depth", "Set the amount of modulation"},
                {7, "Mix", "Set the dry/wet ratio"},
                {10, "Inverter", "Inverts the modulation signal on the left delay line"},
            },
        .factory = create_stereo_chorus,
    },
    {
        .typeId = "jw_sync_chorus",
        .label = "JW Sync Chorus",
        .help = R"({{\b JW Sync Chorus} \par )"
                R"(Chorus synchronised by its sync input. \par} )",
        .inputs = {"Sync Input", "Input Right Signal", "Input Modulation Signal"},
        .outputs = {"Output Left Signal", "Output Right Signal"},
        .messages = {{10, "Inverter", "Inverts the modulation signal on the left delay line"}},
        .factory = create_jw_sync_chorus,
    },
    {
        .typeId = "qel_flanger",
        .label = "Qel Flanger",
        .help = R"({{\b Qel Flanger} \par )"
                R"(Adds a varying delay of the signal to the signal, mixed by the \par )"
                R"({\i mix } coefficient and fed back into the delay line.  The second \par )"
                R"(input, scaled by the {\i depth }, varies the delay. \par} )",
        .inputs = {"Input Signal", "Input Modulation Signal"},
        .outputs = {"Output signal"},
        .factory = create_qel_flanger,
    },
    {
        .typeId = "qel_chorus",
        .label = "Qel Chorus",
        .help = R"({{\b Qel Chorus} \par )"
                R"(Chorus. \par} )",
        .inputs = {"Input Signal", "Input Modulation Signal"},
        .outputs = {"Output signal"},
        .factory = create_qel_chorus,
    },
    {
        .typeId = "qel_stereo_chorus",
        .label = "Qel Stereo Chorus",
        .help = R"({{\b Qel Stereo Chorus} \par )"
                R"(Chorus with a stereo output. \par} )",
        .inputs = {"Input Signal", "Input Modulation Signal"},
        .outputs = {"Output left Signal", "Output right Signal"},
        .factory = create_qel_stereo_chorus,
    },
    {
        .typeId = "qel_stst_chorus",
        .label = "Qel StSt Chorus",
        .help = R"({{\b Qel StSt Chorus} \par )"
                R"(Chorus with a stereo input and a stereo output. \par} )",
        .inputs = {"Input Left Signal", "Input Right Signal", "Input Modulation Signal"},
        .outputs = {"Output Left Signal", "Output Right Signal"},
        .factory = create_qel_stst_chorus,
    },
    {
        .typeId = "gtr_amp",
        .label = "Gtr Amp",
        .help = R"({{\b Gtr Amp} \par )"
                R"(Tone stack of a guitar preamplifier followed by a speaker. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .messages =
            {
                {65535, "On/Off", "Switch the effect on or off"},
                {1, "Cutoff frequency", "Set the cutoff frequency"},
            },
        .factory = create_gtr_amp,
    },
    {
        .typeId = "hold",
        .label = "Sample & Hold",
        .help = R"({{\b Sample and Hold}  \par )"
                R"(This module samples an input signal and holds this value until it is \par )"
                R"(triggered again.  It has two inputs, the first is a gate signal which \par )"
                R"(triggers sampling and the second is the signal to be sampled.  The \par )"
                R"(module has one output which holds the last sampled value of the second \par )"
                R"(input.  The second input is sampled every time a low to high transition \par )"
                R"(is detected in the signal of the first input.  With the {\i hold} knob on \par )"
                R"(the control panel you can manually sample the input as well.\par )"
                R"(} )",
        .inputs = {"Input Trig Signal", "Input Signal"},
        .outputs = {"Output Signal"},
        .start = ConstructionStart::bufferSizeOnly,
        .messages = {{1, "Hold", "Manually sample the input signal"}},
        .factory = create_hold,
    },
    {
        .typeId = "holder",
        .label = "Holder",
        .help = R"({{\b Holder}  \par )"
                R"(*** TO BE COMPLETED *** \par )"
                R"(} )",
        .inputs = {"*** TO BE COMPLETED ***", "*** TO BE COMPLETED ***"},
        .outputs = {"*** TO BE COMPLETED ***"},
        .messages = {{1, "Holder", "*** TO BE COMPLETED ***"}},
        .factory = create_holder,
    },
    {
        .typeId = "inverter",
        .label = "Inverter",
        .help = R"({{\b Inverter}  \par )"
                R"(This module has one input and one output.  It is used to invert the \par )"
                R"(phase of the input signal.  In other words, the output is the input \par )"
                R"(signal multiplied by -1.This module has no front panel. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .factory = create_inverter,
    },
    {
        .typeId = "reverberator",
        .label = "Reverberator",
        .help = R"({{\b Reverberator} \par )"
                R"(Stereo reverberator with {\i room size }, {\i decay }, damping at low \par )"
                R"(and at high frequencies, {\i diffusion } and {\i mix }. \par} )",
        .inputs = {"Input Left Signal", "Input Right Signal"},
        .outputs = {"Output Left Signal", "Output Right Signal"},
        .messages =
            {
                {1, "Room size", "Set the room size"},
                {2, "Decay", "Set the decay time"},
                {3, "Low Freq Damp", "Set the decay time at low frequencies"},
                {4, "High freq Damp", "Set the high frequency decay time"},
                {5, "Diffusion", "Set the diffusion"},
                {6, "Mix", "Set the ratio of Dry and Wet signal"},
            },
        .factory = create_reverberator,
    },
    {
        .typeId = "soundboard",
        .label = "Soundboard",
        .help = R"({{\b Soundboard} \par )"
                R"(Soundboard reverberation from one input to two outputs, with \par )"
                R"({\i room size }, {\i decay }, damping at low and at high frequencies, \par )"
                R"({\i diffusion } and {\i mix }. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Left Signal", "Output Right Signal"},
        .messages =
            {
                {1, "Room size", "Set the room size"},
                {2, "Decay", "Set the decay time"},
                {3, "Low Freq Damp", "Set the decay time at low frequencies"},
                {4, "High freq Damp", "Set the high frequency decay time"},
                {5, "Diffusion", "Set the diffusion"},
                {6, "Mix", "Set the ratio of Dry and Wet signal"},
            },
        .factory = create_soundboard,
    },
    {
        .typeId = "guitar_soundboard",
        .label = "Guitar Soundboard",
        .help = R"({{\b Guitar Soundboard} \par )"
                R"(Soundboard of the Plekto guitar, fed by the signal and six \par )"
                R"(compensation signals. \par} )",
        .inputs = {
            "Input Signal", "Input Compensation Signal #1", "Input Compensation Signal #2",
            "Input Compensation Signal #3", "Input Compensation Signal #4", "Input Compensation Signal #5",
            "Input Compensation Signal #6",
        },
        .outputs = {"Output Signal"},
        .messages =
            {
                {1, "Soundboard size", "Set guitar soundboard size"},
                {4, "Plate Decay", "Set the plate decay time"},
            },
        .factory = create_guitar_soundboard,
    },
    {
        .typeId = "guitar_string",
        .label = "Guitar String",
        .help = R"({{\b Guitar String} \par )"
                R"(Guitar string played by mute, trigger, fret pitch, pitch modulation \par )"
                R"(and velocity signals.  The second output is a compensation signal. \par} )",
        .inputs = {
            "Input Palm Mute Signal", "Input Left Hand Mute Signal", "Input Right Hand Trig Signal",
            "Input Left Hand Trig Signal", "Input Fret Pitch Signal", "Input Pitch Modultation Signal",
            "Input Velocity Signal",
        },
        .outputs = {"Output Signal", "Output Compensation Signal"},
        .parameters = {intParameter("Semiton offset/C3", 0, -20, 4)},
        .factory = create_guitar_string,
    },
    {
        .typeId = "electric_guitar_string",
        .label = "Electric Guitar String",
        .help = R"({{\b Electric Guitar String} \par )"
                R"(Electric guitar string with the inputs of the {\b Guitar String} \par )"
                R"(and a two sided output. \par} )",
        .inputs = {
            "Input Palm Mute Signal", "Input Left Hand Mute Signal", "Input Right Hand Trig Signal",
            "Input Left Hand Trig Signal", "Input Fret Pitch Signal", "Input Pitch Modultation Signal",
            "Input Velocity Signal",
        },
        .outputs = {"Output +", "Output -"},
        .parameters = {intParameter("Semiton offset/C3", 0, -20, 4)},
        .factory = create_electric_guitar_string,
    },
};

// Checks at compile time that the "dist_waveshaper" row agrees with DistWaveshaperModule's kInputs
// and kOutputs constants. A change to that row's ports or to the module's constants that breaks
// the match stops the build instead of surfacing at run time. This works only because kEffectTypes
// is constexpr. It is the only row in this table checked this way, so edits to any other row's
// ports rely on manual care. Message ids are not in ascending order in several rows (tremolo, wah,
// phaser, sync_ping_pong_delay), and most on/off switches use id 65535, though compressor and
// delay use 5 and 3.
static_assert(catalogueRowHasPorts(kEffectTypes, "dist_waveshaper", DistWaveshaperModule::kInputs,
                                   DistWaveshaperModule::kOutputs));

} // namespace

// Returns the "Effects" catalogue group built from kEffectTypes. Both objects below are
// function-local static constexpr, so they are constant-initialized with no run-time construction
// or first-call locking. They live for the whole program, which keeps the returned reference and
// the pointers stored in the group valid for every caller. Because kEffectTypes sits in an
// anonymous namespace, this function is how the rest of the program reaches these rows.
const CatalogueGroup& effectGroup()
{
    // Passes kEffectTypes itself as a template argument, which requires it to be a constexpr
    // object with static storage, as it is above. The result is computed at compile time from the
    // rows. It must be static, and declared before kGroup, because kGroup keeps a pointer from
    // kWaiting.data(). A non-static local would leave that pointer dangling, and a constexpr
    // object cannot be built from the address of a non-static local.
    static constexpr auto kWaiting = waitingCreators<kEffectTypes>();
    // Bundles the group name, a null second field, the row table and the pointer into kWaiting
    // into one group. Every pointer here refers to static storage, so the group can be returned by
    // reference and used after this function returns.
    static constexpr CatalogueGroup kGroup{"Effects", nullptr, kEffectTypes, kWaiting.data()};
    return kGroup;
}

} // namespace qel
