// "electric_guitar_string": the electric string's parameter set and saved lines on the shared waveguide.
#include "modules/strings/electric_guitar_string.h"

#include "modules/strings/guitar_string_core.h"

#include <iterator>

namespace qel {

namespace {

using K = GuitarParameterKind;

// Each row gives a parameter's identifier, its mapping (Linear, Exponential, Integer or Direct)
// and four numbers. In every row the fifth number lies between the third and fourth. Every
// Exponential row has a positive lower bound. The ten offset rows are Linear, centred on zero,
// with 0 as their fifth number. kGsPlectrumType is the only Integer row and the only row whose
// last number is 0. kGsSemitoneOffset is Direct, with all three bounds at zero.
constexpr GuitarParameterRow kRows[] = {
    {kGsGammaOffset, K::Linear, -42, 42, 0, 1},
    {kGsInharmonicityOffset, K::Linear, -42, 42, 0, 1},
    {kGsCouplingOffset, K::Linear, -42, 42, 0, 1},
    {kGsHamAmplitudeOffset, K::Linear, -80, 80, 0, 1},
    {kGsNutFrequencyOffset, K::Linear, -42, 42, 0, 1},
    {kGsPmFrequencyOffset, K::Linear, -42, 42, 0, 1},
    {kGsPlectrumStiffnessOffset, K::Linear, -42, 42, 0, 1},
    {kGsVelocityModOffset, K::Linear, -42, 42, 0, 1},
    {kGsPlectrumSoftHardOffset, K::Linear, -80, 80, 0, 1},
    {kGsPlectrumPositionOffset, K::Linear, -127, 127, 0, 1},
    {kGsDelta0S1, K::Exponential, 0.05f, 32, 0.05f, 1},
    {kGsGammaS1, K::Exponential, 1000, 20000, 10000, 1},
    {kGsInharmonicityS1, K::Exponential, 0.02f, 0.15f, 0.02f, 1},
    {kGsDelta0S2, K::Exponential, 0.05f, 32, 0.05f, 1},
    {kGsGammaS2, K::Exponential, 1000, 20000, 10000, 1},
    {kGsInharmonicityS2, K::Exponential, 0.02f, 0.15f, 0.02f, 1},
    {kGsBalance, K::Linear, 0, 1, 0, 1},
    {kGsSwitchingTime, K::Exponential, 0.005f, 0.04f, 0.01f, 1},
    {kGsMutingTime, K::Exponential, 0.02f, 0.6f, 0.1f, 1},
    {kGsZMute, K::Exponential, 0.01f, 100, 1, 1},
    {kGsPlectrumProtrusion, K::Exponential, 0.0002f, 0.001f, 0.0005f, 1},
    {kGsPlectrumStiffness, K::Exponential, 0.5f, 500, 1, 1},
    {kGsPlectrumStiffnessMod, K::Linear, 0, 6, 0, 1},
    {kGsPlectrumSpeed, K::Exponential, 0.01f, 0.3f, 0.08f, 1},
    {kGsPlectrumSpeedMod, K::Linear, -6, 6, 0, 1},
    {kGsPlectrumDamping, K::Exponential, 0.006f, 0.6f, 0.1f, 1},
    {kGsPlectrumDampingMod, K::Linear, -6, 6, 0, 1},
    {kGsPlectrumType, K::Integer, 0, 3, 0, 0},
    {kGsPlectrumPosition, K::Linear, 0.05f, 0.3f, 0.21f, 1},
    {kGsPlectrumSoftHard, K::Exponential, 100, 18000, 5000, 1},
    {kGsModeCoupling, K::Exponential, 0.01f, 7, 1, 1},
    {kGsNutAmplitude, K::Linear, 0.5f, 0.98f, 0.9f, 1},
    {kGsNutFrequency, K::Exponential, 0.1f, 200, 1, 1},
    {kGsHamAmplitude, K::Exponential, 0.1f, 80, 2.5f, 1},
    {kGsHamFrequency, K::Exponential, 50, 2000, 200, 1},
    {kGsHamAmplitudeMod, K::Linear, 0, 8, 4.3f, 1},
    {kGsPmAmplitude, K::Linear, 0.8f, 0.999f, 0.97f, 1},
    {kGsPmFrequency, K::Exponential, 3, 40, 16, 1},
    {kGsPmFrequencyMod, K::Linear, -1, 1, 0, 1},
    {kGsSemitoneOffset, K::Direct, 0, 0, 0, 1},
};

// The saved-line list that goes with kRows. It keeps its own order, not kRows' order: for example,
// kGsVelocityModOffset comes after kGsPlectrumPositionOffset here. Every parameter in kRows except
// kGsSemitoneOffset appears at least once. Many appear twice, once with false and once with true.
// The last field is 28 on every line except the two kGsPlectrumSpeedMod lines (26) and the
// kGsPmFrequencyMod line (27).
constexpr GuitarSavedLine kSavedLines[] = {
    {kGsGammaOffset, false, 28},
    {kGsInharmonicityOffset, false, 28},
    {kGsCouplingOffset, false, 28},
    {kGsHamAmplitudeOffset, false, 28},
    {kGsNutFrequencyOffset, false, 28},
    {kGsPmFrequencyOffset, false, 28},
    {kGsPlectrumStiffnessOffset, false, 28},
    {kGsPlectrumSoftHardOffset, false, 28},
    {kGsPlectrumPositionOffset, false, 28},
    {kGsVelocityModOffset, false, 28},
    {kGsDelta0S1, false, 28},
    {kGsGammaS1, false, 28},
    {kGsGammaS1, true, 28},
    {kGsInharmonicityS1, false, 28},
    {kGsInharmonicityS1, true, 28},
    {kGsDelta0S2, false, 28},
    {kGsGammaS2, false, 28},
    {kGsGammaS2, true, 28},
    {kGsInharmonicityS2, false, 28},
    {kGsInharmonicityS2, true, 28},
    {kGsBalance, false, 28},
    {kGsSwitchingTime, false, 28},
    {kGsMutingTime, false, 28},
    {kGsZMute, false, 28},
    {kGsPlectrumProtrusion, false, 28},
    {kGsPlectrumStiffness, false, 28},
    {kGsPlectrumStiffness, true, 28},
    {kGsPlectrumSpeed, false, 28},
    {kGsPlectrumDamping, false, 28},
    {kGsPlectrumType, false, 28},
    {kGsPlectrumPosition, false, 28},
    {kGsPlectrumPosition, true, 28},
    {kGsPlectrumSoftHard, false, 28},
    {kGsPlectrumSoftHard, true, 28},
    {kGsModeCoupling, false, 28},
    {kGsModeCoupling, true, 28},
    {kGsNutAmplitude, false, 28},
    {kGsNutFrequency, false, 28},
    {kGsNutFrequency, true, 28},
    {kGsPlectrumStiffnessMod, false, 28},
    {kGsPlectrumStiffnessMod, true, 28},
    {kGsPlectrumDampingMod, false, 28},
    {kGsPlectrumDampingMod, true, 28},
    {kGsPlectrumSpeedMod, false, 26},
    {kGsPlectrumSpeedMod, true, 26},
    {kGsHamAmplitude, false, 28},
    {kGsHamAmplitude, true, 28},
    {kGsHamFrequency, false, 28},
    {kGsHamAmplitudeMod, false, 28},
    {kGsHamAmplitudeMod, true, 28},
    {kGsPmAmplitude, false, 28},
    {kGsPmFrequency, false, 28},
    {kGsPmFrequency, true, 28},
    {kGsPmFrequencyMod, false, 27},
};

} // namespace

CModule* create_electric_guitar_string(const char* line)
{
    // Both tables go in with counts taken by std::size, so adding a row or a saved line needs no
    // other change here. The 8 and 2 match the eight inputs and two outputs that the header lists.
    // Step 18 of the block writes only outputs 1 and 2 for the Electric variant. The instance's
    // type name is passed twice.
    return createGuitarStringRecord(GuitarVariant::Electric, "electric_guitar_string", "electric_guitar_string", line,
                                    8, 2, kRows, static_cast<int>(std::size(kRows)), kSavedLines,
                                    static_cast<int>(std::size(kSavedLines)));
}

} // namespace qel
