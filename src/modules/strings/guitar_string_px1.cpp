// "guitar_string_px1": the px1 voicing's parameter set on the shared waveguide; it saves the
// acoustic string's lines.
#include "modules/strings/guitar_string_px1.h"

#include "modules/strings/guitar_string_core.h"
#include "modules/strings/guitar_string_tables.h"

#include <iterator>

namespace qel {

namespace {

using K = GuitarParameterKind;

// Each row gives an id, a scaling kind (linear, exponential, integer or passed as it stands), then
// two bounds, a default and a final flag. The plectrum type is the only row whose flag is 0. The
// dry/wet row's first bound is the larger, and its default equals its second bound. The table is
// handed over whole with its count, so adding a row here needs no other change in this file.
constexpr GuitarParameterRow kRows[] = {
    {kGsBodyAttenuation, K::Linear, -2, 0, 0, 1},
    {kGsBodyQ, K::Linear, 3, 34, 10, 1},
    {kGsBodySize, K::Integer, 0, 4, 2, 1},
    {kGsGammaOffset, K::Linear, -32, 32, 0, 1},
    {kGsInharmonicityOffset, K::Linear, -32, 32, 0, 1},
    {kGsCouplingOffset, K::Linear, -32, 32, 0, 1},
    {kGsHamAmplitudeOffset, K::Linear, -32, 32, 0, 1},
    {kGsNutFrequencyOffset, K::Linear, -32, 32, 0, 1},
    {kGsPmFrequencyOffset, K::Linear, -32, 32, 0, 1},
    {kGsPlectrumStiffnessOffset, K::Linear, -32, 32, 0, 1},
    {kGsVelocityModOffset, K::Linear, -32, 32, 0, 1},
    {kGsPlectrumSoftHardOffset, K::Linear, -32, 32, 0, 1},
    {kGsPlectrumPositionOffset, K::Linear, -127, 127, 0, 1},
    {kGsDelta0S1, K::Exponential, 0.05f, 32, 0.05f, 1},
    {kGsGammaS1, K::Exponential, 0.0001f, 0.05f, 0.004f, 1},
    {kGsInharmonicityS1, K::Exponential, 0.01f, 0.25f, 0.01f, 1},
    {kGsDelta0S2, K::Exponential, 0.05f, 32, 0.05f, 1},
    {kGsGammaS2, K::Exponential, 0.0001f, 0.05f, 0.004f, 1},
    {kGsInharmonicityS2, K::Exponential, 0.01f, 0.25f, 0.01f, 1},
    {kGsBalance, K::Linear, 0, 1, 0, 1},
    {kGsSwitchingTime, K::Exponential, 0.005f, 0.04f, 0.01f, 1},
    {kGsMutingTime, K::Exponential, 0.02f, 0.6f, 0.1f, 1},
    {kGsZMute, K::Exponential, 0.01f, 100, 1, 1},
    {kGsPlectrumProtrusion, K::Exponential, 0.0005f, 0.01f, 0.001f, 1},
    {kGsPlectrumStiffness, K::Exponential, 0.5f, 500, 1, 1},
    {kGsPlectrumStiffnessMod, K::Linear, 0, 6, 0, 1},
    {kGsPlectrumSpeed, K::Exponential, 0.1f, 2, 0.4f, 1},
    {kGsPlectrumDamping, K::Exponential, 0.02f, 8, 0.1f, 1},
    {kGsPlectrumDampingMod, K::Linear, 0, 6, 0, 1},
    {kGsPlectrumType, K::Integer, 0, 3, 0, 0},
    {kGsPlectrumPosition, K::Linear, 0.05f, 0.3f, 0.23f, 1},
    {kGsPlectrumSoftHard, K::Exponential, 100, 18000, 5000, 1},
    {kGsModeCoupling, K::Exponential, 0.01f, 7, 1, 1},
    {kGsNutAmplitude, K::Linear, 0.5f, 0.98f, 0.9f, 1},
    {kGsNutFrequency, K::Exponential, 0.1f, 200, 1, 1},
    {kGsHamAmplitude, K::Exponential, 0.1f, 80, 2.5f, 1},
    {kGsHamFrequency, K::Exponential, 50, 2000, 200, 1},
    {kGsHamAmplitudeMod, K::Linear, 0, 8, 4.3f, 1},
    {kGsPmAmplitude, K::Linear, 0.8f, 0.999f, 0.97f, 1},
    {kGsPmFrequency, K::Exponential, 3, 40, 16, 1},
    {kGsDryWetBalance, K::Linear, 1.1780972f, 0.7853982f, 0.7853982f, 1},
    {kGsSemitoneOffset, K::Direct, 0, 0, 0, 1},
};

} // namespace

// The line is not parsed here. It goes unchanged to createGuitarStringRecord, whose format the
// header gives as "%f %d %d %63s".
CModule* create_guitar_string_px1(const char* line)
{
    // Builds the Px1 variant with the instance type "guitar_string_px1" and the saved type
    // "guitar_string", with 7 inputs and 2 outputs. It passes the acoustic guitar's saved-line
    // list, so this voicing writes the same lines as the acoustic string.
    return createGuitarStringRecord(GuitarVariant::Px1, "guitar_string_px1", "guitar_string", line, 7, 2, kRows,
                                    static_cast<int>(std::size(kRows)), kAcousticGuitarSavedLines,
                                    static_cast<int>(std::size(kAcousticGuitarSavedLines)));
}

} // namespace qel
