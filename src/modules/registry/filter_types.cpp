// The "Filters" category: low-pass, high-pass, band-pass and comb filters.
#include "modules/registry/catalogue.h"

#include "modules/filters/bandpass2.h"
#include "modules/filters/comb.h"
#include "modules/filters/highpass1.h"
#include "modules/filters/jw_multimode_filter.h"
#include "modules/filters/lowpass1.h"
#include "modules/filters/lowpass2.h"
#include "modules/filters/sbandpass2.h"
#include "modules/filters/vbandpass2.h"
#include "modules/filters/vhighpass2.h"
#include "modules/filters/vlowpass2.h"
#include "modules/filters/vlowpass4.h"

namespace qel {

namespace {

// Filter types for this category, in the same designated-initializer layout as the other catalogue
// tables, so fields must keep their member order. Every variable filter (vlowpass2, vhighpass2,
// vlowpass4, vbandpass2) lists three inputs, with the signal first and two modulation inputs after
// it. Their messages use id 1 for frequency, 2 for resonance, 3 and 4 for the two modulation
// amounts, and 5 for the inverter. Jw_multimode_filter has no parameters, and its messages start
// at 2, with 2 for cutoff and 3 for resonance.
constexpr CatalogueType kFilterTypes[] = {
    {
        .typeId = "vlowpass2",
        .label = "VLowpass 2",
        .help = R"({{\b VLowpass 2} \par )"
                R"(Variable second order lowpass filter (-12 db/octave).  This filter \par )"
                R"(attenuates frequency components above a {\i cutoff frequency }.  The \par )"
                R"({\i resonance } determines the amplitude of the frequency components \par )"
                R"(around the {\i cutoff frequency }.  The first input is the signal to be \par )"
                R"(filtered.  The second and third inputs are modulation signals which \par )"
                R"(vary the filter {\i cutoff frequency }.  The output is the filtered \par )"
                R"(signal.\par} )",
        .inputs = {"Input Signal", "Cutoff Modulation Input #1", "Cutoff Modulation Input #2"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Cutoff Frequency (Hz)", 500.0f, 1.0f, 20000.0f),
                floatParameter("Resonance", 1.0f, 0.001f, 50.0f),
            },
        .messages =
            {
                {1, "Cutoff Frequency", "Set the cutoff frequency"},
                {2, "Resonance", "Set the resonance"},
                {3, "Mod #1", "Set the rate of modulation input #1"},
                {4, "Mod #2", "Set the rate of modulation input #2"},
                {5, "Inverter", "Invert the modulation signal"},
            },
        .factory = create_vlowpass2,
    },
    {
        .typeId = "vhighpass2",
        .label = "VHighpass 2",
        .help = R"({{\b VHighpass 2} \par )"
                R"(Variable second order highpass filter (-12 db/octave).  This filter \par )"
                R"(attenuates frequency components below a {\i cutoff frequency }.  The \par )"
                R"({\i resonance } determines the amplitude of the components around the \par )"
                R"(cutoff.  The first input is the signal to be filtered; the second and \par )"
                R"(third inputs vary the cutoff frequency. \par} )",
        .inputs = {"Input Signal", "Cutoff Modulation Input #1", "Cutoff Modulation Input #2"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Cutoff Frequency (Hz)", 500.0f, 1.0f, 20000.0f),
                floatParameter("Resonance", 1.0f, 0.001f, 50.0f),
            },
        .messages =
            {
                {1, "Cutoff Frequency", "Set the cutoff frequency"},
                {2, "Resonance", "Set the resonance"},
                {3, "Mod #1", "Set the rate of modulation input #1"},
                {4, "Mod #2", "Set the rate of modulation input #2"},
                {5, "Inverter", "Invert the modulation signal"},
            },
        .factory = create_vhighpass2,
    },
    {
        .typeId = "vlowpass4",
        .label = "VLowpass 4",
        .help = R"({{\b VLowpass 4} \par )"
                R"(Variable fourth order lowpass filter (-24 db/octave).  This filter \par )"
                R"(attenuates frequency components above a {\i cutoff frequency }.  The \par )"
                R"(first input is the signal to be filtered; the second and third inputs \par )"
                R"(are modulation signals which vary the cutoff frequency. \par} )",
        .inputs = {"Input Signal", "Cutoff Modulation Input #1", "Cutoff Modulation Input #2"},
        .outputs = {"Output Filtered Signal"},
        .parameters =
            {
                floatParameter("Cutoff Frequency (Hz)", 500.0f, 1.0f, 20000.0f),
                floatParameter("Resonance", 1.0f, 0.001f, 50.0f),
            },
        .messages =
            {
                {1, "Cutoff Frequency", "Set the cutoff frequency"},
                {2, "Resonance", "Set the resonance"},
                {3, "Mod #1", "Set the rate of modulation input #1"},
                {4, "Mod #2", "Set the rate of modulation input #2"},
                {5, "Inverter", "Invert the modulation signal"},
            },
        .factory = create_vlowpass4,
    },
    {
        .typeId = "jw_multimode_filter",
        .label = "JW Multimode Filter",
        .help = R"({{\b JW Multimode Filter} \par )"
                R"(Variable fourth order lowpass filter (-24 db/octave).  This filter \par )"
                R"(attenuates frequency components above a {\i cutoff frequency }.  The \par )"
                R"(first input is the signal to be filtered; the second and third inputs \par )"
                R"(are modulation signals which vary the cutoff frequency. \par} )",
        .inputs = {"Input Signal", "Cutoff Modulation Input #1", "Cutoff Modulation Input #2"},
        .outputs = {"Output Filtered Signal"},
        .messages = {{2, "Cutoff Frequency", "Set the cutoff frequency"}, {3, "Resonance", "Set the resonance"}},
        .factory = create_jw_multimode_filter,
    },
    {
        .typeId = "bandpass2",
        .label = "Bandpass 2",
        .help = R"({{\b Bandpass 2} \par )"
                R"(Second order bandpass filter (-6 db/octave).  It lets through the \par )"
                R"(frequency components around a {\i center frequency }; a higher \par )"
                R"({\i resonance } narrows the band. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Center Frequency (Hz)", 500.0f, 1.0f, 20000.0f),
                floatParameter("Resonance", 1.0f, 0.01f, 50.0f),
            },
        .messages = {{1, "Center Frequency", "Set the center frequency"}, {2, "Resonance", "Set the bandwidth"}},
        .factory = create_bandpass2,
    },
    {
        .typeId = "lowpass1",
        .label = "Lowpass 1",
        .help = R"({{\b Lowpass1} \par )"
                R"(First order lowpass filter (-6 db/octave).  It attenuates the frequency \par )"
                R"(components above a {\i cutoff frequency }. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters = {floatParameter("Cutoff Frequency (Hz)", 500.0f, 1.0f, 20000.0f)},
        .messages = {{1, "Cutoff Frequency", "Set the cutoff frequency"}},
        .factory = create_lowpass1,
    },
    {
        .typeId = "lowpass2",
        .label = "Lowpass 2",
        .help = R"({{\b Lowpass 2} \par )"
                R"(Second order lowpass filter (-12 db/octave) with resonance.  It \par )"
                R"(attenuates the frequency components above a {\i cutoff frequency }. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Cutoff Frequency (Hz)", 500.0f, 1.0f, 20000.0f),
                floatParameter("Resonance", 1.0f, 0.01f, 20.0f),
            },
        .messages = {{1, "Cutoff Frequency", "Set the cutoff frequency"}, {2, "Resonance", "Set the Q-factor"}},
        .factory = create_lowpass2,
    },
    {
        .typeId = "sbandpass2",
        .label = "SBandpass 2",
        .help = R"({{\b SBandpass 2} \par )"
                R"(Static second order bandpass filter.  Its {\i center frequency } and \par )"
                R"({\i resonance } are set during construction.  This module has no front \par )"
                R"(panel control. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Center Frequency (Hz)", 500.0f, 1.0f, 20000.0f),
                floatParameter("Resonance", 1.0f, 0.01f, 50.0f),
            },
        .factory = create_sbandpass2,
    },
    {
        .typeId = "highpass1",
        .label = "Highpass 1",
        .help = R"({{\b Highpass 1} \par )"
                R"(First order highpass filter (-6 db/octave).  It attenuates the \par )"
                R"(frequency components below a {\i cutoff frequency }. \par} )",
        .inputs = {"Input Signal"},
        .outputs = {"Output Signal"},
        .parameters = {floatParameter("Cutoff Frequency (Hz)", 500.0f, 1.0f, 20000.0f)},
        .messages = {{1, "Cutoff Frequency", "Set the cutoff frequency"}},
        .factory = create_highpass1,
    },
    {
        .typeId = "vbandpass2",
        .label = "VBandpass 2",
        .help = R"({{\b VBandpass 2} \par )"
                R"(Variable second order bandpass filter (-6 db/octave).  Its \par )"
                R"({\i center frequency } follows the two modulation inputs; the first \par )"
                R"(input is the signal to be filtered. \par} )",
        .inputs = {"Input Signal", "Center Frequency Modulation #1", "Center Frequency Modulation #2"},
        .outputs = {"Output Signal"},
        .parameters =
            {
                floatParameter("Center Frequency (Hz)", 500.0f, 1.0f, 20000.0f),
                floatParameter("Resonance", 1.0f, 0.01f, 50.0f),
            },
        .messages =
            {
                {1, "Center Frequency", "Set the center frequency"},
                {2, "Resonance", "Set the bandwidth"},
                {3, "Mod #1", "Set the gain for the first frequency modulation"},
                {4, "Mod #2", "Set the gain for the second frequency modulation"},
                {5, "Inverter", "Invert the modulation signal"},
            },
        .factory = create_vbandpass2,
    },
    {
        .typeId = "comb",
        .label = "Comb",
        .help = R"({{\b Comb Filter} \par )"
                R"(The Comb filter enhances frequency components located at harmonic \par )"
                R"(intervals.  The frequency response of the filter is composed of \par )"
                R"(resonances around frequency components located at multiples of a \par )"
                R"(fundamental frequency (hence its name).  The effect of the filter is to \par )"
                R"(color the sound with a change of apparent pitch.  This module has one \par )"
                R"(output, the filtered signal, and three inputs.  The first input is the \par )"
                R"(signal to be filtered.  The second and third inputs are modulation \par )"
                R"(signals used to vary the tuning (resonance frequency) of the filter. \par})",
        .inputs = {"Input Signal", "Frequency Modulation Input #1", "Frequency Modulation Input #2"},
        .outputs = {"Output Signal"},
        .messages =
            {
                {1, "Coarse", "Set the coarse tuning of the base frequency"},
                {2, "Fine", "Set the fine tuning of the base frequency"},
                {3, "Range", "Set the range of the base frequency"},
                {5, "Mod #1", "Set the amplitude of modulation input #1"},
                {6, "Mod #2", "Set the amplitude of modulation input #2"},
                {7, "Feedback", "Change the feedback in the delay line"},
            },
        .factory = create_comb,
    },
};

} // namespace

// Gives callers one shared constant description of the filter category. It is built entirely at
// compile time, so calling it at any point of start-up returns a fully formed object.
const CatalogueGroup& filterGroup()
{
    // The array derived from kFilterTypes is held as a static constexpr local. This keeps its
    // storage alive, and keeps its address a constant expression, for the pointer stored in kGroup
    // below.
    static constexpr auto kWaiting = waitingCreators<kFilterTypes>();
    // Pairs the "Filters" name with the table and the derived array. The second member is left
    // null here, as it is in envelopeGroup.
    static constexpr CatalogueGroup kGroup{"Filters", nullptr, kFilterTypes, kWaiting.data()};
    return kGroup;
}

} // namespace qel
