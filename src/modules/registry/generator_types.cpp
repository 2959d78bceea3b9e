// The "Generators" category: sources, exciters and wind models.
#include "modules/registry/catalogue.h"

#include "modules/controls/constant.h"
#include "modules/lfos/hv_stereo_lfo.h"
#include "modules/oscillators/jw_vco.h"
#include "modules/lfos/lfo.h"
#include "modules/oscillators/noise.h"
#include "modules/lfos/sync_lfo.h"
#include "modules/oscillators/tone_wheel.h"
#include "modules/oscillators/vco.h"
#include "modules/oscillators/vcs.h"
#include "modules/instruments/mallet.h"
#include "modules/modal/hv_mallet.h"
#include "modules/modal/noise_damper.h"
#include "modules/modal/noise_mallet.h"
#include "modules/modal/plectre.h"
#include "modules/modal/qel_mallet.h"
#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"

namespace qel {

namespace {

// Rows of the Generators category, one per module type, written with C++20 designated
// initializers. The fields inside each row must therefore keep the member order of CatalogueType,
// and any field a row omits takes its default. The help strings are RTF markup: {\b ...} is bold,
// {\i ...} italic and \par a paragraph break. Raw string literals keep those backslashes as
// written, and adjacent literals join into one string. Message entries hold a number, a name and a
// description, and the list order need not follow the numbers: sync_lfo lists 2, 3, 8, 1, 5, 7, 4,
// 6, 9. Because the array sits in the anonymous namespace, other translation units reach it only
// through generatorGroup.
constexpr CatalogueType kGeneratorTypes[] = {
    {
        .typeId = "constant",
        .label = "Constant",
        .help = R"({{\b Constant} \par )"
                R"(The Constant module has 1 output, a constant value (DC) whose value is \par )"
                R"(set during construction.  This module has no input and no front panel \par )"
                R"(control.  To obtain a variable constant output, use the Constant module \par )"
                R"(in combination with a {\b Lin Gain} module. \par} )",
        .outputs = {"Output Signal"},
        .start = ConstructionStart::none,
        .parameters =
            {
                intParameter("Number of Const", 1, 1, 10, 0),
                intParameter("Buffer Size", 1024, 256, 4096, 0),
                floatParameter("Ouput Value", 1.0f, -100000.0f, 100000.0f),
            },
        .factory = create_constant,
    },
    {
        .typeId = "lfo",
        .label = "Lfo",
        .help = R"({{\b Lfo} \par )"
                R"(Low frequency oscillator, from 0.1 to 35 Hz, with a sine, sawtooth, \par )"
                R"(square or random waveform.  This module has no input and one output. \par} )",
        .outputs = {"Output Signal"},
        .messages =
            {
                {1, "Frequency", "Set the frequency of the oscillator"},
                {2, "Wave Type", "Select the waveform"},
            },
        .factory = create_lfo,
    },
    {
        .typeId = "sync_lfo",
        .label = "Sync Lfo",
        .help = R"({{\b Sync Lfo} \par )"
                R"(Low frequency oscillator with a clock.  The first output is a sync \par )"
                R"(signal that drives modules with a sync input, such as sequencers and \par )"
                R"(synchronised delays; the second is a reset signal that brings other \par )"
                R"(modules back in step; the third is the oscillator signal, with a \par )"
                R"(sawtooth, random, triangle, square or sine waveform. \par} )",
        .inputs = {"Sync Input", "Reset Input"},
        .outputs = {"Sync Output", "Reset Output", "Signal Output"},
        .messages =
            {
                {2, "Tempo Coarse", "Set the tempo in coarse steps"},
                {3, "Tempo Fine", "Fine tune the tempo"},
                {8, "Tempo", "Set the tempo"},
                {1, "Clock Source", "Select the clock source"},
                {5, "Wave Type", "Select the waveform"},
                {7, "Pulse Width", "Set the pulse width of the square wave"},
                {4, "Rate", "Set Lfo rate in steps"},
                {6, "Polarity", "Set polarity of signal"},
                {9, "Reset", "Reset Signal"},
            },
        .factory = create_sync_lfo,
    },
    {
        .typeId = "jw_vco",
        .label = "JW VCO",
        .title = "Korvex VCO",
        .help = R"({{\b Korvex VCO} \par )"
                R"(For Korvex. \par} )",
        .inputs = {
            "Gate Input", "Frequency Modulation Input #1", "Frequency Modulation Input #2",
            "Pulse Width Modulation Input",
        },
        .outputs = {"Output Signal #1", "Output Signal #2"},
        .factory = create_jw_vco,
    },
    {
        .typeId = "hv_stereo_lfo",
        .label = "Harvane Stereo LFO",
        .title = "Harvane Stero LFO",
        .help = R"({{\b Harvane Stereo LFO} \par )"
                R"(Stereo low frequency oscillator with a left and a right output. \par} )",
        .outputs = {"Left LFO Signal", "Right LFO Signal"},
        .factory = create_hv_stereo_lfo,
    },
    {
        .typeId = "plectre",
        .label = "Plectrum",
        .help = R"({{\b Plectrum} \par )"
                R"(The force that a finger or a pick applies to a string while it holds \par )"
                R"(and then releases it.  A rising edge on the trigger input starts a \par )"
                R"(pluck.  A harder plectrum, set with the {\i stiffness }, gives a sharper \par )"
                R"(force signal.  The other inputs modulate the stiffness, the inverse \par )"
                R"(stiffness and the strength. \par} )",
        .inputs = {
            "Trig Signal", "Stiffness Modulation Signal", "Inverse Stiffness Modulation Signal",
            "Strength Modulation Signal",
        },
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Stiffness", 500.0f, 1.0f, 20000.0f),
                floatParameter("Strength", 1.0f, 0.0f, 2.0f),
            },
        .messages =
            {
                {1, "Stiffness", "Set the stiffness of the plectrum"},
                {2, "Strength", "Set the strength of the pluck"},
                {3, "Trig", "Trigger a pluck"},
                {4, "Mod1", "Set the amount of stiffness modulation"},
                {5, "Mod2", "Set the amount of inverse stiffness modulation"},
                {6, "Mod3", "Set the amount of strength modulation"},
            },
        .factory = create_plectre,
    },
    {
        .typeId = "noise_mallet",
        .label = "Noise Mallet",
        .help = R"({{\b Noise Mallet} \par )"
                R"(The force of a mallet striking a structure, with white noise added to \par )"
                R"(the impact.  A rising edge on the trigger input starts an impact; the \par )"
                R"(other inputs modulate the stiffness and the strength. \par} )",
        .inputs = {"Trig Signal", "Stiffness Modulation Signal", "Strength Modulation Signal"},
        .outputs = {"Output signal"},
        .parameters =
            {
                floatParameter("Stiffness", 500.0f, 1.0f, 20000.0f),
                floatParameter("Strength", 1.0f, 0.0f, 2.0f),
            },
        .messages =
            {
                {1, "Stiffness", "Set the stiffness of the impact"},
                {2, "Strength", "Set the strength of the impact"},
                {3, "Trig", "Trigger an impact"},
                {4, "Mod #1", "Set the amount of stiffness modulation"},
                {5, "mod #2", "Set the amount of strength modulation"},
            },
        .factory = create_noise_mallet,
    },
    {
        .typeId = "mallet",
        .label = "Mallet",
        .help = R"({{\b Mallet} \par )"
                R"(The force of a mallet striking a structure, used to play the modal \par )"
                R"(resonators.  A rising edge on the trigger input starts an impact; the \par )"
                R"(other inputs modulate the stiffness, the inverse stiffness and the \par )"
                R"(strength. \par} )",
        .inputs = {
            "Trig Signal", "Stiffness Modulation Signal", "Inverse Stiffness Modulation Signal",
            "Strength Modulation Signal",
        },
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Stiffness", 500.0f, 1.0f, 20000.0f),
                floatParameter("Strength", 1.0f, 0.0f, 2.0f),
            },
        .messages =
            {
                {1, "Stiffness", "Set the stiffness of the impact"},
                {2, "Strength", "Set the strength of the impact"},
                {3, "Trig", "Trigger an impact"},
                {4, "Mod #1", "Set the amount of stiffness modulation"},
                {5, "Mod #2", "Set the amount of inverse stiffness modulation"},
                {6, "Mod #3", "Set the amount of strength modulation"},
            },
        .factory = create_mallet,
    },
    {
        .typeId = "noise_damper",
        .label = "Noise Damper",
        .help = R"({{\b Noise Damper} \par )"
                R"(An exciter that makes the noise of a damper.  A rising edge on its \par )"
                R"(trigger input starts it. \par} )",
        .inputs = {"Trig Signal"},
        .outputs = {"Output signal"},
        .parameters =
            {
                floatParameter("Stiffness", 500.0f, 1.0f, 20000.0f),
                floatParameter("Strength", 1.0f, 0.0f, 2.0f),
            },
        .messages =
            {
                {1, "Stiffness", "Set the stiffness of the impact"},
                {2, "Strength", "Set the strength of the impact"},
            },
        .flags = kCatalogueFlag10,
        .factory = create_noise_damper,
    },
    {
        .typeId = "vco",
        .label = "Vco",
        .help = R"({{\b Vco} \par )"
                R"(Voltage controlled oscillator with sine, sawtooth, square and noise \par )"
                R"(waveforms.  The sum of the first two inputs sets the pitch; the third \par )"
                R"(input modulates the pulse width of the square wave. \par} )",
        .inputs = {
            "Frequency Modulation Input #1", "Frequency Modulation Input #2", "Pulse Width Modulation Input",
        },
        .outputs = {"Output Signal"},
        .messages =
            {
                {1, "Coarse", "Set the coarse tuning"},
                {2, "Fine", "Set the fine tuning"},
                {3, "Range", "Set the octave range"},
                {4, "Wave Type", "Select the waveform"},
                {5, "Mod #1", "Set the amount of frequency modulation from input #1"},
                {6, "Mod #2", "Set the amount of frequency modulation from input #2"},
                {7, "Pulse Width", "Set the pulse width of the square wave"},
                {8, "Pulse Width Modulation", "Set the amount of pulse width modulation"},
            },
        .factory = create_vco,
    },
    {
        .typeId = "tone_wheel",
        .label = "Tone Wheel",
        .help = R"({{\b Tone Wheel} \par )"
                R"(Tone wheel generator for combo organs, with tone colours from \par )"
                R"(flute-like to reed-like.  The first input is a gate, the second the \par )"
                R"(pitch (1 Volt per octave).  The drawbar footages are chosen from the \par )"
                R"(front panel. \par} )",
        .inputs = {"Gate Signal", "Pitch Signal"},
        .outputs = {"Output Signal"},
        .messages =
            {
                {1, "Fine", "Set the fine tuning"},
                {4, "Wave Type", "Select the tone colour"},
                {3, "Switch Quality", "Set the quality of the note switch"},
                {10, "16'", "Set tone wheel to 16'"},
                {11, "5' 1/3", "Set tone wheel to 5' 1/3"},
                {12, "8'", "Set tone wheel to 8'"},
                {13, "4'", "Set tone wheel to 4'"},
                {14, "2' 2/3", "Set tone wheel to 2' 2/3"},
                {15, "2'", "Set tone wheel to 2'"},
                {16, "1' 2/3", "Set tone wheel to 1' 2/3"},
                {17, "1' 1/3", "Set tone wheel to 1' 1/3"},
                {18, "1'", "Set tone wheel to 1'"},
            },
        .factory = create_tone_wheel,
    },
    {
        .typeId = "vcs",
        .label = "Vcs",
        .help = R"({{\b Vcs} \par )"
                R"(Voltage controlled sine oscillator.  The first input sets the pitch and \par )"
                R"(the second one modulates its frequency. \par} )",
        .inputs = {"Frequency Modulation Input", "FM Input"},
        .outputs = {"Output Signal"},
        .messages =
            {
                {1, "Coarse", "Set the coarse tuning"},
                {2, "Fine", "Set the fine tuning"},
                {3, "Range", "Set the harmonic range"},
                {5, "Mod", "Set the amount of pitch modulation"},
                {6, "FM Mod", "Set the amount of frequency modulation"},
            },
        .factory = create_vcs,
    },
    {
        .typeId = "brass",
        .label = "Brass",
        .help = R"({{\b Brass} \par )"
                R"(Waveguide model of a brass instrument, with its tube, its reed and its \par )"
                R"(embouchure.  The inputs are the pitch, the driving pressure, a gate, \par )"
                R"(a vibrato, the modulation wheel, the breath and the pitch bend; the \par )"
                R"(outputs are the sound and its fundamental. \par} )",
        .inputs = {
            "Pitch Signal", "Driving Pressure Signal", "Gate", "Vibrato", "mod_wheel", "breath", "pitch_bend",
        },
        .outputs = {"Output Signal", "Fundamemental Signal"},
        .messages =
            {
                {1, "Reset", "Reset the instrument"},
                {2, "Tune", "Tune the instrument"},
                {31, "Interpolation", "Interpolation"},
                {30, "Hole closing time", "Hole closing time"},
                {37, "dump", "dump"},
                {33, "Noise gain", "Noise gain"},
                {34, "Noise color", "Noise color"},
                {4, "Tube Radius", "Set the radius of the tube"},
                {3, "Tube Conicity", "Set the conicity of the tube"},
                {7, "Tube Loss gain", "Tube loss gain"},
                {8, "Tube overblow note", "Tube overblow note"},
                {9, "Burger coef", "Burger "},
                {5, "Tube Conicity", "Set the conicity of the tube"},
                {6, "radiation losses", "radiation at the end of the tube"},
                {10, "radius radiation", "radius at the end of the tube"},
                {11, "reed height", "reed height"},
                {13, "reed frequency", "reed frequency"},
                {19, "reed quality factor", "reed quality factor"},
                {15, "reed width", "reed width"},
                {16, "reed mass", "reed mass"},
                {35, "z cor", "z cor"},
                {38, "choc", "choc"},
                {21, "gain", "gain"},
                {18, "friction - double reed", "friction - double reed"},
                {22, "reed viscosity", "reed viscosity"},
                {23, "reed viscosity", "reed viscosity"},
                {24, "reed flow", "reed flow"},
                {26, "reed flow inertia", "reed flow inertia"},
                {27, "reed dephasage", "reed dephasage"},
                {29, "reed mode", "reed mode"},
                {32, "reed mode", "zeta"},
                {39, "embouchre length", "embouchure length"},
                {40, "embouchre radius", "embouchure radius"},
                {41, "embouchre conicity", "embouchure conicity"},
                {42, "cup radius", "cup radius"},
                {43, "losses emb", "losses emb"},
                {44, "losses emb acu", "losses emb acu"},
                {45, "losses emb gain", "losses emb gain"},
                {46, "localized variables", "localized variables"},
                {52, "dump impedance curve", "dump impedance curve"},
                {53, "strong reed", "strong reed"},
                {54, "print note corespondance table", "print note correspondance table"},
                {58, "choose instrument type", "choose instrument type"},
                {60, "print filter response", "print filter response"},
            },
        .factory = create_brass,
    },
    {
        .typeId = "noise",
        .label = "Noise",
        .help = R"({{\b Noise} \par )"
                R"(This module generates white noise.\par} )",
        .outputs = {"Output Signal"},
        .factory = create_noise,
    },
    {
        .typeId = "flute_resonator",
        .label = "Flute",
        .help = R"({{\b Flute} \par )"
                R"(Model of a flute with the geometry of a recorder: the jet at the \par )"
                R"(embouchure, the waves in the body and the open and closed tone holes. \par )"
                R"(Its range is C3 to C5.  The inputs are a gate, the driving pressure \par )"
                R"(and the pitch. \par} )",
        .inputs = {"Gate Signal", "Input Driving Pressure", "Input Pitch Signal"},
        .outputs = {"Output Signal"},
        .messages =
            {
                {1, "Sharpness", "Changes the vortex strength at the labium"},
                {2, "Noise", "Changes the turbulence noise source strength"},
                {4, "Labium", "Changes the horizontal labium position"},
                {7, "Tone", "Set the tone of the flute"},
            },
        .factory = create_flute_resonator,
    },
    {
        .typeId = "organ",
        .label = "Organ",
        .help = R"({{\b Organ} \par )"
                R"(A simple polyphonic street organ in which every note excites a pipe of \par )"
                R"(its own length.  It is made to be played from a polyphonic keyboard. \par} )",
        .inputs = {"gate signal", "input driving pressure", "input pitch signal"},
        .outputs = {"output signal"},
        .messages =
            {
                {2, "Noise", "Changes the turbulence noise source strength"},
                {4, "Labium", "Changes the horizontal labium position"},
                {11, "Tone", "Set the tone of the flute"},
            },
        .factory = create_organ,
    },
    {
        .typeId = "hv_mallet",
        .label = "Hv Mallet",
        .help = R"({{\b Hv Mallet} \par )"
                R"(Mallet exciter.  A rising edge on the trigger input starts an impact; \par )"
                R"(the other inputs modulate its strength, its stiffness and its amount of \par )"
                R"(noise.  The output is the force of the impact. \par} )",
        .inputs = {
            "Input Trig Signal", "Input Strenght Modulation Signal", "Input Stiffness Modulation Signal",
            "Input Noise Amount Modulation Signal",
        },
        .outputs = {"Output Force Signal"},
        .factory = create_hv_mallet,
    },
    {
        .typeId = "qel_mallet",
        .label = "Qel Mallet",
        .help = R"({{\b Qel Mallet} \par )"
                R"(Mallet exciter.  A rising edge on the trigger input starts an impact; \par )"
                R"(the other inputs modulate its strength, its stiffness and its amount of \par )"
                R"(noise.  The output is the force of the impact. \par} )",
        .inputs = {
            "Input Trig Signal", "Input Strenght Modulation Signal", "Input Stiffness Modulation Signal",
            "Input Noise Amount Modulation Signal",
        },
        .outputs = {"Output Force Signal"},
        .factory = create_qel_mallet,
    },
};

// Compile-time link between the hv_stereo_lfo row and HvStereoLfoModule. The build stops here
// unless catalogueRowHasPorts accepts the row's port lists against the module's kInputs and
// kOutputs constants. Adding or removing a port name in that row, or changing a port constant in
// the module, therefore has to be done on both sides together. The row currently lists no inputs
// and two outputs, left and right.
static_assert(catalogueRowHasPorts(kGeneratorTypes, "hv_stereo_lfo", HvStereoLfoModule::kInputs,
                                   HvStereoLfoModule::kOutputs));
// The same check for sync_lfo, but against literal counts instead of module constants. The row
// lists two inputs (sync and reset) and three outputs (sync, reset and signal). Any port added to
// or removed from that row must change these two numbers as well, or compilation fails at this
// line.
static_assert(catalogueRowHasPorts(kGeneratorTypes, "sync_lfo", 2, 3));

} // namespace

// Returns the Generators group. Both objects it uses are constexpr function-local statics, so they
// are constant-initialised. There is no run-time construction, no first-call initialisation and no
// dependence on the order in which other translation units start. Every call returns a reference
// to the same object, and that reference, with the pointers stored in it, stays valid for the
// whole run of the program.
const CatalogueGroup& generatorGroup()
{
    // waitingCreators receives the row array as a template argument and is evaluated entirely at
    // compile time. kWaiting has to be static: kGroup keeps the pointer returned by
    // kWaiting.data(), and a constexpr object may hold only the address of an object with static
    // storage duration. A non-static kWaiting would not compile, and would also leave the group
    // pointing at storage that ends when the function returns.
    static constexpr auto kWaiting = waitingCreators<kGeneratorTypes>();
    // Built as category name, sub-category, rows, then the pointer into kWaiting. The sub-category
    // is nullptr here because Generators is a single flat list. The In/Out groups instead pass a
    // sub-category name in this same position. kWaiting.data() is a pointer into kWaiting, which
    // is why kWaiting must live as long as the group does.
    static constexpr CatalogueGroup kGroup{"Generators", nullptr, kGeneratorTypes, kWaiting.data()};
    return kGroup;
}

} // namespace qel
