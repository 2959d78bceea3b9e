// The two-polarisation waveguide string shared by the acoustic, electric and px1 guitar strings.
#pragma once

#include "modular/module.h"
#include "params/direct_parameter.h"
#include "dsp/linear_ramp.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

enum class GuitarVariant : int32_t { Acoustic = 0, Electric = 1, Px1 = 2 };

// Every parameter any of the three strings has; each variant registers its own subset.
enum GuitarSlot : int {
    kGsGammaOffset, kGsInharmonicityOffset, kGsCouplingOffset, kGsHamAmplitudeOffset, kGsNutFrequencyOffset,
    kGsPmFrequencyOffset, kGsPlectrumStiffnessOffset, kGsVelocityModOffset, kGsPlectrumSoftHardOffset,
    kGsPlectrumPositionOffset,
    kGsBodyAmp1, kGsBodyAmp2, kGsBodyQ1, kGsBodyQ2, kGsBodyOn, kGsVariableInharmonicityOn, kGsBodyAttenuation,
    kGsBodyQ, kGsBodySize,
    kGsDelta0S1, kGsGammaS1, kGsInharmonicityS1, kGsDelta0S2, kGsGammaS2, kGsInharmonicityS2, kGsBalance,
    kGsSwitchingTime, kGsMutingTime, kGsZMute, kGsPlectrumProtrusion, kGsPlectrumStiffness,
    kGsPlectrumStiffnessMod, kGsPlectrumSpeed, kGsPlectrumSpeedMod, kGsPlectrumDamping, kGsPlectrumDampingMod,
    kGsPlectrumType, kGsPlectrumPosition, kGsPlectrumSoftHard, kGsModeCoupling, kGsNutAmplitude,
    kGsNutFrequency, kGsHamAmplitude, kGsHamFrequency, kGsHamAmplitudeMod, kGsPmAmplitude, kGsPmFrequency,
    kGsPmFrequencyMod, kGsDryWetBalance, kGsSemitoneOffset,
    kGsSlotCount
};

enum class GuitarParameterKind : uint8_t { Direct, Integer, Linear, Exponential };

// One registered parameter of a variant, in registration order.
struct GuitarParameterRow {
    GuitarSlot slot;
    GuitarParameterKind kind;
    float min;
    float max;
    float defaultValue;
    int display;
};

// One saved line: the parameter's value or its effective-value cache, in a field of `width`.
struct GuitarSavedLine {
    GuitarSlot slot;
    bool effective;
    int width;
};

// The rails hold this many samples; every index is taken modulo it.
inline constexpr int kGuitarRail = 2048;
inline constexpr int kGuitarRailMask = kGuitarRail - 1;
// The longest one-way delay of the open string that leaves room on the rails for the nut
// segment, the interpolation windows and a lengthening pitch modulation.
inline constexpr float kGuitarMaxHalfPeriod = 1536.0f;

struct GuitarOnePole {
    float b0, b1, a0, a1;
};

// Fourth-order dispersion allpass: b[5], a[5] and the direct-form state w, w1..w4.
struct GuitarAllpass {
    float b[5];
    float a[5];
    float w[5];
};

struct GuitarWindow {
    float c[5];
    float historyA[5];
    float historyB[5];
};

enum GuitarTap : int {
    kTapBridgeWrite, kTapBridgeRead, kTapGlideRead, kTapPalm, kTapPluckA, kTapPluckB, kTapNutRead, kTapNutWrite,
    kTapJunctionA, kTapJunctionB, kTapWindowA, kTapWindowB, kTapJunction2A, kTapJunction2B, kTapWindow2A,
    kTapWindow2B, kTapCount
};

struct GuitarStringData {
    GuitarVariant variant;
    const GuitarParameterRow* rows;
    int rowCount;
    const GuitarSavedLine* savedLines;
    int savedLineCount;

    // String core.
    float sampleRate;
    float referenceFrequency;
    float halfPeriod;
    float rail[2][2][kGuitarRail]; // [polarisation][a, b]
    float outputGain;
    int32_t taps[2][kTapCount];
    float fretImpedance, newFretImpedance, fretTarget, newFretTarget;
    float impedanceRamp[2], switchingRamp[2], mutingRamp[2], attackRamp[2];
    float prePluckTime;
    int32_t rampCountdown;
    float currentPitch;
    uint8_t pitchChangePending, openString, leftHandMuted, leftHandRequest, trigHeld, hammerActive, glideActive;
    float glideDelay;
    int32_t glideCountdown;
    uint8_t palmActive;
    int32_t palmDelay; // px1: whole-sample part of the palm filter's delay compensation
    int32_t palmCountdown;
    float palmControl;
    int32_t plectrumIdle;
    float plectrumY, plectrumRate, plectrumAdmittance[2];
    float pluckStiffness, pluckSpeed, pluckDamping, pluckProtrusion;
    uint8_t prePluck;
    int32_t stringState;
    uint8_t bank;
    LinearRamp balanceRamp[2];
    float couplingCos, couplingSin;
    float dispersionDelay[2];
    float loopFilterDelay[2][3]; // in use, fretted, open
    uint8_t loopFilterDirty, dispersionDirty, tapsDirty;

    // Loss filters: [set: fretted, open][polarisation] numerator N0..N3, denominator 1, D1..D3;
    // the acoustic string uses only the fretted set, and the one-pole strings only N0, N1, D1.
    float loopFilter[2][2][8];
    float loopState[2][4];
    double bodyBand[2][6];
    double bodyState[2][2][3]; // [polarisation][band] w, w1, w2
    GuitarAllpass dispersionFixed[2];
    GuitarAllpass dispersion[2][2]; // [polarisation][bank]
    GuitarOnePole outputLowpass;
    float outputLowpassState;
    GuitarOnePole nutFilter;
    float nutState[2];
    GuitarOnePole palmFilter;
    float palmState[2];
    float hammerFilter[9]; // b0, b1, b2, a0, a1, a2, w, w1, w2
    GuitarOnePole plectrumFilter;
    float plectrumState;
    GuitarWindow fretWindow[2][2]; // [polarisation][bank]
    float glideCoefficients[5];
    float glideHistory[2][5];
    float palmCoefficients[3];
    float palmHistory[2][3];
    uint8_t dispersionMode;
    LinearRamp dryWetRamp[2]; // px1: a, b

    // Parameters; `parameter` points at the object of each slot's kind.
    Parameter_T<LinearDriver, ParameterFloatValue> linear[kGsSlotCount];
    Parameter_T<ExponentialDriver, ParameterFloatValue> exponential[kGsSlotCount];
    Parameter_T<LinearDriver, ParameterIntValue> integer[kGsSlotCount];
    DirectParameter direct[kGsSlotCount];
    Parameter* parameter[kGsSlotCount];
    float effective[kGsSlotCount]; // the "_real" caches, by base slot

    float value(GuitarSlot s) const { return parameter[s] ? parameter[s]->getValue() : 0.0f; }
};

inline GuitarStringData& guitarData(CModule* record) noexcept
{
    return *static_cast<GuitarStringData*>(moduleData(record));
}

const char* guitarSlotName(GuitarSlot slot) noexcept;
int guitarSlotId(GuitarSlot slot) noexcept;
// The slot of a parameter id among those the record registered; kGsSlotCount for none.
GuitarSlot guitarSlotOfId(const GuitarStringData& d, int id) noexcept;

// Builds a string record from "%f %d %d %63s"; null (with the engine diagnostic) for a line that
// lacks a value, a sample rate that is not positive, or an open string too long for the rails.
CModule* createGuitarStringRecord(GuitarVariant variant, const char* typeId, const char* recordTypeName,
                                  const char* line, int inputs, int outputs, const GuitarParameterRow* rows,
                                  int rowCount, const GuitarSavedLine* savedLines, int savedLineCount);

// ---- Designs shared by the strings, open for tests ----

// Pole parameter a' of the compensated one-pole low-pass for a corner fc in Hz.
float guitarCompensatedLowpass(float sampleRate, float fc) noexcept;
// The coefficient d of the fourth-order dispersion allpass; 0 below `threshold`.
float guitarDispersionCoefficient(float inharmonicity, float frequency, float sampleRate, float threshold) noexcept;
void guitarDesignAllpass(GuitarAllpass& section, float d) noexcept;
// Phase delay in samples of N(z)/D(z) at w radians per sample.
float guitarPhaseDelay(const float* numerator, int numeratorCount, const float* denominator, int denominatorCount,
                       float w) noexcept;
void guitarLagrange5(float delay, float* h) noexcept;
// Places a junction U samples from the bridge: junction and window indices and the window.
void guitarPlaceJunction(float u, int32_t bridgeWrite, int32_t bridgeRead, int32_t& junctionA, int32_t& junctionB,
                         int32_t& windowA, int32_t& windowB, float* h) noexcept;
// The force of the nonlinear plectrum: Newton steps from 0; 0 when `steps` do not converge.
float guitarNonlinearPlectrumForce(float y1, float d, float c0, float c1, float k, float r, float p, float tolerance,
                                   int steps) noexcept;
float guitarOffsetParameterValue(Parameter& base, const Parameter& offset) noexcept;

// The reset of every variant (also run by the factory, a load and a semitone_offset message).
void recomputeGuitarStringRecord(CModule* record) noexcept;

} // namespace qel
