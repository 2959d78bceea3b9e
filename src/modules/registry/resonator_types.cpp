// The "Resonators" category: tubes, modal models and object resonators.
#include "modules/registry/catalogue.h"
#include "modules/guitar/spring_reverb.h"

#include "modules/modal/beam.h"
#include "modules/modal/bowed_beam.h"
#include "modules/modal/bowed_marimba.h"
#include "modules/modal/bowed_membrane.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/bowed_plate.h"
#include "modules/modal/bowed_string.h"
#include "modules/modal/fork.h"
#include "modules/modal/hv_reso_col.h"
#include "modules/modal/hv_resonator.h"
#include "modules/modal/marimba.h"
#include "modules/modal/membrane.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/plate.h"
#include "modules/modal/qel_resonator.h"
#include "modules/modal/string.h"
#include "modules/wave_guide/tube.h"
#include "modules/wave_guide/tube4.h"

namespace qel {

namespace {

// Each row names its ports by listing them, so its input and output counts are the lengths of
// .inputs and .outputs; fields left out, such as the ports and parameters of multi_mode and
// bowed_multi_mode, take their defaults. In every floatParameter here, the first number lies
// within the next two: Radius 0.01 sits within 0.0001 to 1. Message ids differ by row: tube, tube4
// and spring_reverb use 1 for decay. Rows that list amp use 1 for amp, 3 for decay, 4 for
// damp/freq and 6 for mod, and the bowed rows add 7, 8 and 9. Help texts are adjacent raw literals
// joined into one RTF-style brace group, so the braces must stay balanced.
constexpr CatalogueType kResonatorTypes[] = {
    {
        .typeId = "tube",
        .label = "Tube",
        .help = R"({{\b Tube} \par )"
                R"(Simulates the propagation of sound in a cylindrical tube of a given \par )"
                R"({\i length } and {\i radius }.  Only the frequencies around the tube's \par )"
                R"(resonances pass; a very long tube gives an echo.  The source sits at \par )"
                R"(one end and the output is what a microphone at the other end would \par )"
                R"(measure.  A closed end puts the fundamental an octave lower than an \par )"
                R"(open one and keeps only the odd harmonics. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Radius (m)", 0.01f, 0.0001f, 1.0f),
                floatParameter("Length (m)", 1.0f, 0.01f, 1000.0f),
                intParameter("Ending Type", 1, 0, 1),
            },
        .messages = {{1, "decay", "changes the damping coefficient in tubes"}},
        .factory = create_tube,
    },
    {
        .typeId = "tube4",
        .label = "Tube4",
        .help = R"({{\b Tube4} \par )"
                R"(Four tubes in series, each with its own {\i length } and {\i radius }. \par )"
                R"(The discontinuities between them scatter the energy into different \par )"
                R"(standing wave patterns.  The source sits at the free end of the first \par )"
                R"(tube and the output is taken at the far end of the fourth, which is \par )"
                R"(closed (0) or open (1). \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Radius Tube 1 (m)", 0.01f, 0.001f, 1.0f),
                floatParameter("Length Tube 1 (m)", 0.5f, 0.1f, 1000.0f),
                floatParameter("Radius Tube 2 (m)", 0.01f, 0.001f, 1.0f),
                floatParameter("Length Tube 2 (m)", 0.5f, 0.01f, 1000.0f),
                floatParameter("Radius Tube 3 (m)", 0.01f, 0.001f, 1.0f),
                floatParameter("Length Tube 3 (m)", 0.5f, 0.01f, 1000.0f),
                floatParameter("Radius Tube 4 (m)", 0.01f, 0.001f, 1.0f),
                floatParameter("Length Tube 4 (m)", 0.5f, 0.01f, 1000.0f),
                intParameter("Ending Type", 1, 0, 1),
            },
        .messages = {{1, "decay", "changes the damping coefficient in tubes"}},
        .factory = create_tube4,
    },
    {
        .typeId = "spring_reverb",
        .label = "Spring Reverb",
        .help = R"({{\b Spring Reverb} \par )"
                R"(Propagation of torsional waves in a tube, as in the spring of a \par )"
                R"(reverberation unit. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .messages = {{1, "decay", "changes the damping coefficient in tubes"}},
        .factory = create_spring_reverb,
    },
    {
        .typeId = "multi_mode",
        .label = "",
        .help = "",
        .start = ConstructionStart::none,
        .messages =
            {
                {3, "decay", "set the damping of the filters"},
                {4, "damp/freq", "set the augmentation of the damping versus frequency"},
                {1, "amp", "set the amplitude"},
                {6, "mod", "set the pitch modulation"},
            },
        .flags = kCatalogueFlag10,
        .factory = create_multi_mode,
    },
    {
        .typeId = "fork",
        .label = "Fork",
        .help = R"({{\b Fork}  \par )"
                R"(Zentora only...\par} )",
        .inputs = {
            "input damper signal", "input force signal", "input pitch signal", "input fine pitch signal",
            "input noise pitch signal",
        },
        .outputs = {"output signal"},
        .flags = kCatalogueFlag10,
        .factory = create_fork,
    },
    {
        .typeId = "string",
        .label = "String",
        .help = R"({{\b String}  \par )"
                R"(Simulates sound production by a string of a certain {\i length } that \par )"
                R"(is hit or plucked.  The x-coordinates of the {\i excitation } and  \par )"
                R"({\i listening } points are set relatively to the string extremity.  The \par )"
                R"(width and stiffness of the string are automatically calculated in \par )"
                R"(order to obtain the required {\i fundamental frequency }.  The amount \par )"
                R"(of absorption of the sound waves in the string is adjusted with the \par )"
                R"({\i decay } parameter (this parameter can also be adjusted with the \par )"
                R"({\i decay } knob on the Player).  The inharmonicity parameter enables \par )"
                R"(one to detune the partials of the sound produced by the string with \par )"
                R"(respect to the fundamental.  The partials are detuned towards higher \par )"
                R"(frequencies.  This parameter can have a value between 0 and 1, 0 \par )"
                R"(representing a perfect string.  The number of partials appearing in the \par )"
                R"(resulting sound is determined with the {\i number of modes } \par )"
                R"(parameter.  Keep in mind that by increasing the number of modes, you \par )"
                R"(increase the richness of the resulting sound but also the \par )"
                R"(computational load. \par )"
                R"( \par )"
                R"(The first input is a gate signal which determines whether or not \par )"
                R"(external dampers are lowered on the structure.  The second input is \par )"
                R"(the force signal applied at the impact point and the third input is a \par )"
                R"(pitch modulation signal.  The output is the sound wave that would \par )"
                R"(be measured by a microphone positioned at the listening point. \par} )",
        .inputs = {"Input Damper Signal", "Input Force Signal", "Input Pitch Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Length (m)", 1.0f, 0.01f, 1000.0f),
                floatParameter("Frequency (Hz)", 261.62f, 1.0f, 10000.0f),
                floatParameter("Decay", 10.0f, 0.1f, 1000.0f),
                floatParameter("Inharmonicity", 0.0f, 0.0f, 0.1f),
                intParameter("Number of Modes", 11, 1, 50),
                floatParameter("Excitation Point (m)", 0.2f, 0.0f, 1000.0f),
                floatParameter("Listening Point (m)", 0.2f, 0.0f, 1000.0f),
            },
        .messages =
            {
                {3, "Decay", "Set the decay time"},
                {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                {1, "Amp", "Set the amplitude"},
                {6, "Mod", "Set the pitch modulation"},
            },
        .factory = create_string,
    },
    {
        .typeId = "beam",
        .label = "Beam",
        .help = R"({{\b Beam} \par )"
                R"(Simulates sound production by a beam of a certain {\i length } that is \par )"
                R"(hit.  The inputs are the dampers' gate, the force at the impact point \par )"
                R"(and a pitch modulation; the output is the wave at the listening point. \par} )",
        .inputs = {"Input Damper Signal", "Input Force Signal", "Input Pitch Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Length (m)", 1.2f, 0.01f, 1000.0f),
                floatParameter("Frequency (Hz)", 261.62f, 1.0f, 10000.0f),
                floatParameter("Decay", 10.0f, 0.1f, 1000.0f),
                intParameter("Number Of Modes", 25, 1, 50),
                floatParameter("Excitation Point-x (m)", 0.3f, 0.0f, 1000.0f),
                floatParameter("Listening Point-x (m)", 0.3f, 0.0f, 1000.0f),
            },
        .messages =
            {
                {3, "Decay", "Set the decay time"},
                {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                {1, "Amp", "Set the amplitude"},
                {6, "Mod", "Set the pitch modulation"},
            },
        .factory = create_beam,
    },
    {
        .typeId = "marimba",
        .label = "Marimba",
        .help = R"({{\b Marimba} \par )"
                R"(Simulates sound production by a marimba bar that is hit.  The inputs \par )"
                R"(are the dampers' gate, the force at the impact point and a pitch \par )"
                R"(modulation; the output is the wave at the listening point. \par} )",
        .inputs = {"Input Damper Signal", "Input Force Signal", "Input Pitch Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Length (m)", 1.0f, 0.01f, 1000.0f),
                floatParameter("Frequency (Hz)", 261.62f, 1.0f, 10000.0f),
                floatParameter("Decay", 10.0f, 0.1f, 1000.0f),
                intParameter("Number of Modes", 11, 1, 50),
                floatParameter("Excitation Point (m)", 0.3f, 0.0f, 1000.0f),
                floatParameter("Listening Point (m)", 0.3f, 0.0f, 1000.0f),
            },
        .messages =
            {
                {3, "Decay", "Set the damping of the filters"},
                {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                {1, "Amp", "Set the amplitude"},
                {6, "Mod", "Set the pitch modulation"},
            },
        .factory = create_marimba,
    },
    {
        .typeId = "membrane",
        .label = "Membrane",
        .help = R"({{\b Membrane} \par )"
                R"(Simulates sound production by a square membrane of a given \par )"
                R"({\i length } and {\i width } that is hit.  The x and y coordinates of the \par )"
                R"(excitation and listening points are measured from its lower left \par )"
                R"(corner; its thickness and stiffness follow from the fundamental \par )"
                R"(frequency. \par} )",
        .inputs = {"Input Damper Signal", "Input Force Signal", "Input Pitch Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Length (m)", 1.2f, 0.01f, 1000.0f),
                floatParameter("Width (m)", 1.0f, 0.01f, 1000.0f),
                floatParameter("Frequency (Hz)", 261.62f, 1.0f, 10000.0f),
                floatParameter("Decay", 10.0f, 0.1f, 1000.0f),
                intParameter("Number of Modes", 25, 1, 50),
                floatParameter("Excitation Point-x (m)", 0.3f, 0.0f, 1000.0f),
                floatParameter("Excitation Point-y (m)", 0.25f, 0.0f, 1000.0f),
                floatParameter("Listening Point-x (m)", 0.3f, 0.0f, 1000.0f),
                floatParameter("Listening Point-y (m)", 0.25f, 0.0f, 1000.0f),
            },
        .messages =
            {
                {3, "Decay", "Set the damping of the filters"},
                {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                {1, "Amp", "Set the amplitude"},
                {6, "Mod", "Set the pitch modulation"},
            },
        .factory = create_membrane,
    },
    {
        .typeId = "plate",
        .label = "Plate",
        .help = R"({{\b Plate} \par )"
                R"(Simulates sound production by a square plate of a given {\i length } \par )"
                R"(and {\i width } that is hit.  The x and y coordinates of the excitation \par )"
                R"(and listening points are measured from its lower left corner. \par} )",
        .inputs = {"Input Damper Signal", "Input Force Signal", "Input Pitch Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Length (m)", 1.2f, 0.01f, 1000.0f),
                floatParameter("Width (m)", 1.0f, 0.01f, 1000.0f),
                floatParameter("Frequency (Hz)", 261.62f, 1.0f, 10000.0f),
                floatParameter("Decay", 10.0f, 0.1f, 1000.0f),
                intParameter("Number of Modes", 25, 1, 50),
                floatParameter("Excitation Point-x (m)", 0.3f, 0.0f, 1000.0f),
                floatParameter("Excitation Point-y (m)", 0.25f, 0.0f, 1000.0f),
                floatParameter("Listening Point-x (m)", 0.3f, 0.0f, 1000.0f),
                floatParameter("Listening Point-y (m)", 0.25f, 0.0f, 1000.0f),
            },
        .messages =
            {
                {3, "Decay", "Set the damping of the filters"},
                {4, "Damp/Freq", "set the augmentation of the damping versus frequency"},
                {1, "Amp", "Set the amplitude"},
                {6, "Mod", "Set the pitch modulation"},
            },
        .factory = create_plate,
    },
    {
        .typeId = "bowed_multi_mode",
        .label = "Bowed Multi Mode",
        .help = R"({{\b Bowed Multi Mode} \par )"
                R"(*** TO BE COMPLETED *** \par} )",
        .start = ConstructionStart::none,
        .messages =
            {
                {3, "decay", "set the damping of the filters"},
                {4, "damp/freq", "set the augmentation of the damping versus frequency"},
                {1, "amp", "set the amplitude"},
                {7, "force", "set the bow force"},
                {8, "velocity", "set the bow velocity"},
                {6, "mod", "set the pitch modulation"},
                {9, "noise", "set the amount of noise"},
            },
        .flags = kCatalogueFlag10,
        .factory = create_bowed_multi_mode,
    },
    {
        .typeId = "bowed_string",
        .label = "Bowed String",
        .help = R"({{\b Bowed String} \par )"
                R"(The {\b String} model driven by a bow. \par )"
                R"(The first input is the velocity of the bow, the second the force of the \par )"
                R"(bow on the structure and the third a pitch modulation. \par} )",
        .inputs = {"Input Bow Velocity Signal", "Input Bow Force Signal", "Input Pitch Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Length (m)", 1.0f, 0.01f, 1000.0f),
                floatParameter("Frequency (Hz)", 261.62f, 1.0f, 10000.0f),
                floatParameter("Decay", 10.0f, 0.1f, 1000.0f),
                floatParameter("Inharmonicity", 0.0f, 0.0f, 0.1f),
                intParameter("Number of Modes", 11, 1, 50),
                floatParameter("Excitation Point (m)", 0.2f, 0.0f, 1000.0f),
                floatParameter("Listening Point (m)", 0.2f, 0.0f, 1000.0f),
            },
        .messages =
            {
                {3, "Decay", "Set the damping of the filters"},
                {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                {1, "Amp", "Set the amplitude"},
                {7, "Force", "Set the bow force"},
                {8, "Velocity", "Set the bow velocity"},
                {6, "Mod", "Set the pitch modulation"},
                {9, "Noise", "Set the amount of noise"},
            },
        .factory = create_bowed_string,
    },
    {
        .typeId = "bowed_beam",
        .label = "Bowed Beam",
        .help = R"({{\b Bowed Beam} \par )"
                R"(The {\b Beam} model driven by a bow. \par )"
                R"(The first input is the velocity of the bow, the second the force of the \par )"
                R"(bow on the structure and the third a pitch modulation. \par} )",
        .inputs = {"Input Bow Velocity Signal", "Input Bow Force Signal", "Input Pitch Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Length (m)", 1.0f, 0.01f, 1000.0f),
                floatParameter("Frequency (Hz)", 261.62f, 1.0f, 10000.0f),
                floatParameter("Decay", 10.0f, 0.1f, 1000.0f),
                intParameter("Number of Modes", 11, 1, 50),
                floatParameter("Excitation Point (m)", 0.2f, 0.0f, 1000.0f),
                floatParameter("Listening Point (m)", 0.2f, 0.0f, 1000.0f),
            },
        .messages =
            {
                {3, "Decay", "Set the damping of the filters"},
                {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                {1, "Amp", "Set the amplitude"},
                {7, "Force", "Set the bow force"},
                {8, "Velocity", "Set the bow velocity"},
                {6, "Mod", "Set the pitch modulation"},
                {9, "Noise", "Set the amount of noise"},
            },
        .factory = create_bowed_beam,
    },
    {
        .typeId = "bowed_marimba",
        .label = "Bowed Marimba",
        .help = R"({{\b Bowed Marimba} \par )"
                R"(The {\b Marimba} model driven by a bow. \par )"
                R"(The first input is the velocity of the bow, the second the force of the \par )"
                R"(bow on the structure and the third a pitch modulation. \par} )",
        .inputs = {"Input Bow Velocity Signal", "Input Bow Force Signal", "Input Pitch Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Length (m)", 1.0f, 0.01f, 1000.0f),
                floatParameter("Frequency (Hz)", 261.62f, 1.0f, 10000.0f),
                floatParameter("Decay", 10.0f, 0.1f, 1000.0f),
                intParameter("Number of Modes", 11, 1, 50),
                floatParameter("Excitation Point (m)", 0.2f, 0.0f, 1000.0f),
                floatParameter("Listening Point (m)", 0.2f, 0.0f, 1000.0f),
            },
        .messages =
            {
                {3, "Decay", "Set the damping of the filters"},
                {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                {1, "Amp", "Set the amplitude"},
                {7, "Force", "Set the bow force"},
                {8, "Velocity", "Set the bow velocity"},
                {6, "Mod", "Set the pitch modulation"},
                {9, "Noise", "Set the amount of noise"},
            },
        .factory = create_bowed_marimba,
    },
    {
        .typeId = "bowed_membrane",
        .label = "Bowed Membrane",
        .help = R"({{\b Bowed Membrane} \par )"
                R"(The {\b Membrane} model driven by a bow. \par )"
                R"(The first input is the velocity of the bow, the second the force of the \par )"
                R"(bow on the structure and the third a pitch modulation. \par} )",
        .inputs = {"Input Bow Velocity Signal", "Input Bow Force Signal", "Input Pitch Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Length (m)", 1.2f, 0.01f, 1000.0f),
                floatParameter("Width (m)", 1.0f, 0.01f, 1000.0f),
                floatParameter("Frequency (Hz)", 261.62f, 1.0f, 10000.0f),
                floatParameter("Decay", 10.0f, 0.1f, 1000.0f),
                intParameter("Number of Modes", 25, 1, 50),
                floatParameter("Excitation Point-x (m)", 0.3f, 0.0f, 1000.0f),
                floatParameter("Excitation Point-y (m)", 0.25f, 0.0f, 1000.0f),
                floatParameter("Listening Point-x (m)", 0.3f, 0.0f, 1000.0f),
                floatParameter("Listening Point-y (m)", 0.25f, 0.0f, 1000.0f),
            },
        .messages =
            {
                {3, "Decay", "Set the damping of the filters"},
                {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                {1, "Amp", "Set the amplitude"},
                {7, "Force", "Set the bow force"},
                {8, "Velocity", "Set the bow velocity"},
                {6, "Mod", "Set the pitch modulation"},
                {9, "Noise", "Set the amount of noise"},
            },
        .factory = create_bowed_membrane,
    },
    {
        .typeId = "bowed_plate",
        .label = "Bowed Plate",
        .help = R"({{\b Bowed Plate} \par )"
                R"(The {\b Plate} model driven by a bow. \par )"
                R"(The first input is the velocity of the bow, the second the force of the \par )"
                R"(bow on the structure and the third a pitch modulation. \par} )",
        .inputs = {"Input Bow Velocity Signal", "Input Bow Force Signal", "Input Pitch Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Length (m)", 1.2f, 0.01f, 1000.0f),
                floatParameter("Width (m)", 1.0f, 0.01f, 1000.0f),
                floatParameter("Frequency (Hz)", 261.62f, 1.0f, 10000.0f),
                floatParameter("Decay", 10.0f, 0.1f, 1000.0f),
                intParameter("Number of Modes", 25, 1, 50),
                floatParameter("Excitation Point-x (m)", 0.3f, 0.0f, 1000.0f),
                floatParameter("Excitation Point-y (m)", 0.25f, 0.0f, 1000.0f),
                floatParameter("Listening Point-x (m)", 0.3f, 0.0f, 1000.0f),
                floatParameter("Listening Point-y (m)", 0.25f, 0.0f, 1000.0f),
            },
        .messages =
            {
                {3, "Decay", "Set the damping of the filters"},
                {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                {1, "Amp", "Set the amplitude"},
                {7, "Force", "Set the bow force"},
                {8, "Velocity", "Set the bow velocity"},
                {6, "Mod", "Set the pitch modulation"},
                {9, "Noise", "Set the amount of noise"},
            },
        .factory = create_bowed_plate,
    },
    {
        .typeId = "hv_resonator",
        .label = "Hv Resonator",
        .help = R"({{\b Hv Resonator} \par )"
                R"(Stereo object resonator made for Harvane.  The inputs are the dampers' \par )"
                R"(gate, the force, the pitch and the x and y excitation modulations and \par )"
                R"(a gate; the outputs are the left and right signals. \par} )",
        .inputs = {
            "Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
            "Input Exci_x Modulation Signal", "Input Exci_y Modulation Signal", "Input Gate Signal",
        },
        .outputs = {"Output Left Signal", "Output Right Signal"},
        .parameters = {intParameter("Invert Listening Points", 0, 0, 1, 0)},
        .factory = create_hv_resonator,
    },
    {
        .typeId = "hv_reso_col",
        .label = "Hv Reso Col",
        .help = R"({{\b Hv Reso Col} \par )"
                R"(The {\b Hv Resonator} made for the Klashen instrument, with \par )"
                R"(modulation inputs for the inharmonicity, the radius, the opening, \par )"
                R"(the decay and the damping frequency. \par} )",
        .inputs = {
            "Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
            "Input Exci_x Modulation Signal", "Input Inharmonicity Modulation Signal", "Input Gate Signal",
            "Input Radius Modulation Signal", "Input Opening Modulation Signal", "Input Decay Modulation Signal",
            "Input Damp_Freq Modulation Signal",
        },
        .outputs = {"Output Left Signal", "Output Right Signal"},
        .parameters = {intParameter("Invert Listening Points", 0, 0, 1, 0)},
        .factory = create_hv_reso_col,
    },
    {
        .typeId = "qel_resonator",
        .label = "Qel Resonator",
        .help = R"({{\b Qel Resonator} \par )"
                R"(Stereo resonator of two objects, A and B, each with its own pitch, \par )"
                R"(pitch modulation and velocity input.  It is made to go with the \par )"
                R"({\b Qel Mallet}. \par} )",
        .inputs = {
            "Input Damper Signal", "Input Force Signal", "Input Pitch A Signal", "Input Pitch A Modulation Signal",
            "Input Velocity A Signal", "Input Pitch B Signal", "Input Pitch B Modulation Signal",
            "Input Velocity B Signal", "Input Decay Modulation Signal", "Input Damp_Freq Modulation Signal",
        },
        .outputs = {"Output Left Signal", "Output Right Signal"},
        .factory = create_qel_resonator,
    },
};

// A compile-time check of this row's port counts against the table. The row lists six input names
// (damper, force, pitch modulation, exci_x, exci_y, gate) and two outputs, so editing those lists
// means editing these numbers too, or the build stops here. Only the two hv rows are checked this
// way.
static_assert(catalogueRowHasPorts(kResonatorTypes, "hv_resonator", 6, 2));
// The same check for hv_reso_col. Its ten inputs are the six of hv_resonator with exci_y replaced
// by inharmonicity in the same position, plus radius, opening, decay and damp_freq modulations,
// with the same two outputs.
static_assert(catalogueRowHasPorts(kResonatorTypes, "hv_reso_col", 10, 2));

} // namespace

// Returns a reference to a function-local static constexpr object, so every call yields the same
// group and nothing is built at run time. The group is constant-initialized, with no first-call
// setup that could race or run late, and the reference stays valid for the whole program.
const CatalogueGroup& resonatorGroup()
{
    // waitingCreators takes the table itself as a template argument, which a constexpr array with
    // static storage allows, and computes its result at compile time. Keeping that result static
    // is what makes kWaiting.data() a pointer that outlives this call and can be stored in kGroup.
    static constexpr auto kWaiting = waitingCreators<kResonatorTypes>();
    // Binds the category name, the table and the waiting data into one group. All of them have
    // static storage, so the group owns no memory and needs no cleanup. The second field is left
    // null for this category.
    static constexpr CatalogueGroup kGroup{"Resonators", nullptr, kResonatorTypes, kWaiting.data()};
    return kGroup;
}

} // namespace qel
