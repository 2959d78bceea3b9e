// The "Envelopes" category: gain stages, amplifiers and envelopes.
#include "modules/registry/catalogue.h"

#include "modules/envelopes/adar.h"
#include "modules/envelopes/adsr.h"
#include "modules/mixers/gain.h"
#include "modules/mixers/gain2.h"
#include "modules/mixers/gain3.h"
#include "modules/mixers/gain4.h"
#include "modules/mixers/jw_amp.h"
#include "modules/envelopes/jw_vadsr.h"
#include "modules/controls/knob.h"
#include "modules/mixers/lin_gain.h"
#include "modules/controls/portamento.h"
#include "modules/envelopes/rms.h"
#include "modules/envelopes/vadar.h"
#include "modules/envelopes/vadsr.h"
#include "modules/mixers/vca.h"
#include "modules/mixers/volume.h"

namespace qel {

namespace {

// Compile-time table of every module type in this category, one aggregate per type, built with
// C++20 designated initializers, so the fields of each entry must keep their declaration order:
// typeId, label, title, help, inputs, outputs, parameters, messages, then flags or factory. Fields
// an entry leaves out are value-initialized, which is why rms has no messages and vca has neither
// parameters nor messages. The array must stay constexpr with static storage because envelopeGroup
// passes it as a template argument and stores its address in a constexpr object.
constexpr CatalogueType kEnvelopeTypes[] = {
    {
        .typeId = "volume",
        .label = "Volume",
        .help = R"({{\b Volume} \par )"
                R"(Gain stage: the output is the input multiplied by a gain between 0 \par )"
                R"(and 2 (+6 dB).  It is the equivalent of the {\b Gain} module, shown \par )"
                R"(with a slider. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters = {floatParameter("Gain", 0.0f, 0.0f, 2.0f)},
        .messages = {{1, "Volume", "Set the volume"}},
        .factory = create_volume,
    },
    {
        .typeId = "slider",
        .label = "Slider",
        .help = R"({{\b Slider} \par )"
                R"(Gain stage: the output is the input multiplied by a gain between 0 \par )"
                R"(and 2 (+6 dB).  Kept in the library for older patches; use the \par )"
                R"({\b Volume} module instead. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters = {floatParameter("Gain", 0.0f, 0.0f, 2.0f)},
        .messages = {{1, "Volume", "Set the volume"}},
        .factory = create_volume,
    },
    {
        .typeId = "knob",
        .label = "Knob",
        .help = R"({{\b Knob} \par )"
                R"(Gain stage: the output is the input multiplied by a gain between 0 \par )"
                R"(and 2 (+6 dB).  Kept in the library for older patches; use the \par )"
                R"({\b Gain} module instead. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters = {floatParameter("Gain", 0.0f, 0.0f, 2.0f)},
        .messages = {{1, "Volume", "Set the volume"}},
        .factory = create_knob,
    },
    {
        .typeId = "jw_amp",
        .label = "JW Amp",
        .title = "Drovelia Amp",
        .help = R"({{\b JW Amp} \par )"
                R"(*** TO BE COMPLETED *** \par} )",
        .inputs = {
            "Input Signal", "Amplitude Pitch Modulation Signal", "Amplitude Envelope Modulation Signal",
            "Amplitude LFO Modulation Signal", "Pan Pitch Modulation Signal", "Pan Envelope Modulation Signal",
            "Pan LFO Modulation Signal",
        },
        .outputs = {"Left Output Signal", "Right Output Signal"},
        .messages =
            {
                {1, "Level", "Set the volume"},
                {2, "Amp pitch modulation", "Set the amount of modulation from the pitch on the amplitude"},
                {3, "Amp pitch modulation invert", "Invert the modulation from the pitch on the amplitude"},
                {4, "Amp env modulation", "Set the amount of modulation from the envelope on the amplitude"},
                {5, "Amp env modulation invert", "Invert the modulation from the envelope on the amplitude"},
                {6, "Amp LFO modulation", "Set the amount of modulation from the LFO on the amplitude"},
                {7, "Amp LFO modulation invert", "Invert the modulation from the LFO on the amplitude"},
                {8, "Pan", "Set the average balance"},
                {9, "Pan pitch modulation", "Set the amount of modulation from the pitch on the balance"},
                {10, "Pan pitch modulation invert", "Invert the modulation from the pitch on the balance"},
                {11, "Pan env modulation", "Set the amount of modulation from the envelope on the balance"},
                {12, "Pan env modulation invert", "Invert the modulation from the envelope on the balance"},
                {13, "Pan LFO modulation", "Set the amount of modulation from the LFO on the balance"},
                {14, "Pan LFO modulation invert", "Invert the modulation from the LFO on the balance"},
            },
        .factory = create_jw_amp,
    },
    {
        .typeId = "lin_gain",
        .label = "Lin Gain",
        .help = R"({{\b Lin Gain} \par )"
                R"(Gain stage whose gain runs between the {\i minimum } and the \par )"
                R"({\i maximum } set during construction. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters = {floatParameter("Min", 0.0f, -100.0f, 100.0f), floatParameter("Max", 1.0f, -100.0f, 100.0f)},
        .messages = {{1, "Gain", "Set the gain"}},
        .factory = create_lin_gain,
    },
    {
        .typeId = "gain",
        .label = "Gain",
        .help = R"({{\b Gain} \par )"
                R"(Gain stage: the output is the input multiplied by a gain between 0 \par )"
                R"(and 2 (+6 dB). \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters = {intParameter("Smooth", 0, 0, 1)},
        .messages = {{1, "Gain", "Set the gain"}},
        .factory = create_gain,
    },
    {
        .typeId = "gain2",
        .label = "Gain2",
        .help = R"({{\b Gain2} \par )"
                R"(Two gain stages in one module, each with a gain between 0 and 2 \par )"
                R"((+6 dB). \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2"},
        .outputs = {"Output Signal #1", "Output Signal #2"},
        .parameters = {intParameter("Smooth", 0, 0, 1)},
        .messages = {{1, "Gain #1", "set the gain #1"}, {3, "Gain #2", "set the gain #2"}},
        .factory = create_gain2,
    },
    {
        .typeId = "gain3",
        .label = "Gain3",
        .help = R"({{\b Gain3} \par )"
                R"(Three gain stages in one module, each with a gain between 0 and 2 \par )"
                R"((+6 dB). \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3"},
        .outputs = {"Output Signal #1", "Output Signal #2", "Output Signal #3"},
        .parameters = {intParameter("Smooth", 0, 0, 1)},
        .messages =
            {
                {1, "Gain #1", "Set the gain #1"},
                {3, "Gain #2", "Set the gain #2"},
                {5, "Gain #3", "Set the gain #3"},
            },
        .factory = create_gain3,
    },
    {
        .typeId = "gain4",
        .label = "Gain4",
        .help = R"({{\b Gain4} \par )"
                R"(Four gain stages in one module, each with a gain between 0 and 2 \par )"
                R"((+6 dB). \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3", "Input Signal #4"},
        .outputs = {"Output Signal #1", "Output Signal #2", "Output Signal #3", "Output Signal #4"},
        .parameters = {intParameter("Smooth", 0, 0, 1)},
        .messages =
            {
                {1, "Gain #1", "Set the gain #1"},
                {3, "Gain #2", "Set the gain #2"},
                {5, "Gain #3", "Set the gain #3"},
                {7, "Gain #4", "Set the gain #4"},
            },
        .factory = create_gain4,
    },
    {
        .typeId = "adsr",
        .label = "Adsr",
        .help = R"({{\b Adsr} \par )"
                R"(Attack, Decay, Sustain, Release.  The output of this module is an \par )"
                R"(envelope signal.  The attack phase is triggered with a gate signal \par )"
                R"(connected to the input.  During the attack, the envelope reaches a peak \par )"
                R"(value within a time determined with the {\i attack } parameter.  The \par )"
                R"(envelope then decreases to a value determined with the {\i sustain } \par )"
                R"(parameter within a duration set with the {\i decay } parameter.  The \par )"
                R"(sustain level is held as long as the gate signal is positive.  The \par )"
                R"(envelope signal then decreases to zero within a duration set with the \par )"
                R"({\i release } parameter. \par} )",
        .inputs = {"Input Trig Signal"},
        .outputs = {"Ouput Envelope Signal"},
        .parameters =
            {
                floatParameter("Attack (s)", 0.1f, 0.01f, 10.0f),
                floatParameter("Decay (s)", 0.1f, 0.01f, 10.0f),
                floatParameter("Sustain (v)", 1.0f, 0.0f, 1.0f),
                floatParameter("Release (s)", 0.1f, 0.01f, 10.0f),
            },
        .messages =
            {
                {1, "Attack", "Set attack parameter"},
                {2, "Decay", "Set decay parameter"},
                {3, "Sustain", "Set sustain parameter"},
                {4, "Release", "Set release parameter"},
                {5, "Linear / Exponential", "Set the curve type"},
            },
        .factory = create_adsr,
    },
    {
        .typeId = "jw_vadsr",
        .label = "Jw_Vadsr",
        .help = R"({{\b Jw_Vadsr} \par )"
                R"(Attack, Decay, Sustain, Release.  The output of this module is an \par )"
                R"(envelope signal.  The attack phase is triggered with a gate signal \par )"
                R"(connected to the input.  During the attack, the envelope reaches a peak \par )"
                R"(value within a time determined with the {\i attack } parameter.  The \par )"
                R"(envelope then decreases to a value determined with the {\i sustain } \par )"
                R"(parameter within a duration set with the {\i decay } parameter.  The \par )"
                R"(sustain level is held as long as the gate signal is positive.  The \par )"
                R"(envelope signal then decreases to zero within a duration set with the \par )"
                R"({\i release } parameter. \par} )",
        .inputs = {"Input Trig Signal", "Input Modulation Signal"},
        .outputs = {"Ouput Envelope Signal"},
        .parameters =
            {
                floatParameter("Attack (s)", 0.1f, 0.01f, 10.0f),
                floatParameter("Decay (s)", 0.1f, 0.01f, 10.0f),
                floatParameter("Sustain (v)", 1.0f, 0.0f, 1.0f),
                floatParameter("Release (s)", 0.1f, 0.01f, 10.0f),
            },
        .messages =
            {
                {1, "Attack", "Set attack parameter"},
                {2, "Decay", "Set decay parameter"},
                {3, "Sustain", "Set sustain parameter"},
                {4, "Release", "Set release parameter"},
                {5, "Linear / Exponential", "Set the curve type"},
            },
        .factory = create_jw_vadsr,
    },
    {
        .typeId = "vadsr",
        .label = "Vadsr",
        .help = R"({{\b Vadsr} \par )"
                R"( Voltage controlled attack, decay, sustain, release.  The output of this module is an \par )"
                R"(envelope signal.  The attack phase is triggered with a gate signal \par )"
                R"(connected to the input.  During the attack, the envelope reaches a peak \par )"
                R"(value within a time determined with the {\i attack } parameter.  The \par )"
                R"(envelope then decreases to a value determined with the {\i sustain } \par )"
                R"(parameter within a duration set with the {\i decay } parameter.  The \par )"
                R"(sustain level is held as long as the gate signal is positive.  The \par )"
                R"(envelope signal then decreases to zero within a duration set with the \par )"
                R"({\i release } parameter.  All the four parameters get an a corresponding \par )"
                R"(modulation input on slots 2,3,4 and 5.  A positive value on those entries \par )"
                R"(shorten the corresponding state duration or raise the sustain level up. \par} )",
        .inputs = {
            "Input Trig Signal", "Input Attack Modulation Signal", "Input Decay Modulation Signal",
            "Input Sustain Modulation Signal", "Input Release Modulation Signal",
        },
        .outputs = {"Ouput Envelope Signal"},
        .parameters =
            {
                floatParameter("Attack (s)", 0.1f, 0.01f, 10.0f),
                floatParameter("Decay (s)", 0.1f, 0.01f, 10.0f),
                floatParameter("Sustain (v)", 1.0f, 0.0f, 1.0f),
                floatParameter("Release (s)", 0.1f, 0.01f, 10.0f),
            },
        .messages =
            {
                {1, "Attack", "Set attack parameter"},
                {2, "Decay", "Set decay parameter"},
                {3, "Sustain", "Set sustain parameter"},
                {4, "Release", "Set release parameter"},
                {6, "Attack Modulation", "Set the attack modulation gain"},
                {7, "Decay  Modulation", "Set the decay modulation gain"},
                {8, "Sustain Modulation", "Set the sustain modulation gain"},
                {9, "Release Modulation", "Set the release modulation gain"},
                {5, "Lin/Exp", "Switch between linear and exponential curve"},
            },
        .factory = create_vadsr,
    },
    {
        .typeId = "adar",
        .label = "Adar",
        .help = R"({{\b Adar} \par )"
                R"(Attack, Decay or Attack, Release envelope.  A gate signal on the input \par )"
                R"(starts it.  The envelope reaches its peak within the {\i attack } time \par )"
                R"(and falls back to zero within the {\i release } time. \par} )",
        .inputs = {"Input Trig Signal"},
        .outputs = {"Ouput Envelope Signal"},
        .parameters =
            {
                floatParameter("Attack (s)", 0.1f, 0.01f, 10.0f),
                floatParameter("Release (s)", 0.1f, 0.01f, 10.0f),
            },
        .messages =
            {
                {1, "Attack", "Set attack parameter"},
                {4, "Release", "Set release parameter"},
                {20, "Mode", "Switch the mode of operation between AD and AR"},
                {5, "Linear / Exponential", "Set the curve type"},
            },
        .factory = create_adar,
    },
    {
        .typeId = "vadar",
        .label = "Vadar",
        .help = R"({{\b Vadar} \par )"
                R"(Voltage controlled {\b Adar} envelope.  The second and third inputs \par )"
                R"(modulate the {\i attack } and the {\i release }; a positive value \par )"
                R"(shortens the corresponding stage. \par} )",
        .inputs = {"Input Trig Signal", "Input Attack Modulation Signal", "Input Relase Modulation Signal"},
        .outputs = {"Ouput Envelope Signal"},
        .parameters =
            {
                floatParameter("Attack (s)", 0.1f, 0.01f, 10.0f),
                floatParameter("Release (s)", 0.1f, 0.01f, 10.0f),
            },
        .messages =
            {
                {1, "Attack", "Set attack parameter"},
                {4, "Release", "Set release parameter"},
                {20, "Mode", "Switch the mode of operation between AD and AR"},
                {6, "Attack Modulation", "Set the attack modulation gain"},
                {9, "Release Modulation", "Set the release modulation gain"},
                {5, "Lin/Exp", "Switch between linear and exponential curve"},
            },
        .factory = create_vadar,
    },
    {
        .typeId = "rms",
        .label = "Rms",
        .help = R"({{\b Rms} \par )"
                R"(Outputs the Root Mean Square of an input signal.  It is an envelope \par )"
                R"(follower and can be used to extract the volume of a signal.  The \par )"
                R"(inverse of the integration time, or {\i cutoff frequency }, is set \par )"
                R"(during construction and determines the response time of the \par )"
                R"(circuit.  This module has no front panel control. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters = {floatParameter("Cutoff Frequency (Hz)", 10.0f, 0.2f, 100.0f)},
        .factory = create_rms,
    },
    {
        .typeId = "pr",
        .label = "Pr",
        .title = "Polar to rectangular",
        .help = R"({{\b Pr} \par )"
                R"(Polar to rectangular conversion.  The outputs are the cosine and the \par )"
                R"(sine of the angle given on the input; useful for spatialisation. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Cos of Input Signal", "Sin of Input Signal"},
        .flags = kCatalogueWithoutFactory,
    },
    {
        .typeId = "portamento",
        .label = "Portamento",
        .help = R"({{\b Portamento} \par )"
                R"(Integrator that smooths its input signal, for glides between notes. \par )"
                R"(A gate turns it on or off, and the {\i glide time } sets how slowly \par )"
                R"(the output follows the input. \par} )",
        .inputs = {"Trig Signal", "Input Signal", "Legato Gate Signal"},
        .outputs = {"Output Signal"},
        .parameters = {floatParameter("Glide Time (s)", 0.1f, 0.01f, 10.0f)},
        .messages =
            {
                {1, "On/Off", "Switch the portamento on/off"},
                {2, "Glide", "Set the portamento integration time"},
            },
        .factory = create_portamento,
    },
    {
        .typeId = "vca",
        .label = "Vca",
        .help = R"({{\b Vca} \par )"
                R"(Voltage controlled amplifier.  The output is the product of the two \par )"
                R"(inputs. \par} )",
        .inputs = {"Input Signal #1", "Input Signal #2"},
        .outputs = {"Output Signal"},
        .factory = create_vca,
    },
};

} // namespace

// Returns the same constant group object on every call. Constexpr guarantees constant
// initialization, so the object is ready before any dynamic initializer runs, whichever
// translation unit calls first.
const CatalogueGroup& envelopeGroup()
{
    // Computed once at compile time from the table. It must be a static local because kGroup keeps
    // a pointer from data(). A pointer can only be a constant expression when the object it points
    // into has static storage, and an automatic local would also dangle once the function
    // returned.
    static constexpr auto kWaiting = waitingCreators<kEnvelopeTypes>();
    // Ties the group name to the table and to the array built from it. Both pointers reach objects
    // with static storage, so the returned reference stays valid for the whole program.
    static constexpr CatalogueGroup kGroup{"Envelopes", nullptr, kEnvelopeTypes, kWaiting.data()};
    return kGroup;
}

} // namespace qel
