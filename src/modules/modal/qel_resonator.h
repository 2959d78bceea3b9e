// "qel_resonator": two struck objects, a and b, each a bank of up to 71 modes or a tube, used alone,
// in parallel or with b coupled onto a.
#pragma once

#include "modular/module.h"
#include "dsp/resonator_mode_table.h"
#include "dsp/linear_ramp.h"
#include "params/parameter_t.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

// One object: its parameters, their ramps and accepted values, its mode table, modal coefficients
// and states, and its tube.
struct QelResonatorObject {
    static constexpr int kModes = ResonatorModeTable::kGainCapacity;
    static constexpr int kLineLength = 2048;

    // Ramped values, in this order.
    enum Ramped {
        kFrequency,
        kFrequencyMod,
        kImpedance,
        kImpFreq,
        kImpMod,
        kDecay,
        kDecay0Damped,
        kDecay0Mod,
        kTone,
        kManual1,
        kManual2,
        kManual3,
        kManual4,
        kRampedCount
    };
    // Values taken over at gate onsets, in this order.
    enum Sampled { kExciX, kExciError, kExciModV, kExciModK, kLowCutMode, kLowCutSlope, kSampledCount };

    Parameter_T<LinearDriver, ParameterFloatValue> frequency, frequencyMod, impedance, impFreq, impMod;
    Parameter_T<ExponentialDriver, ParameterFloatValue> decay, decay0Damped;
    Parameter_T<LinearDriver, ParameterFloatValue> decay0Mod, tone;
    Parameter_T<ExponentialDriver, ParameterFloatValue> exciX, exciError;
    Parameter_T<LinearDriver, ParameterFloatValue> exciModV, exciModK;
    Parameter_T<ExponentialDriver, ParameterFloatValue> ratio; // saved, never heard
    Parameter_T<LinearDriver, ParameterIntValue> type, quality;
    Parameter_T<ExponentialDriver, ParameterFloatValue> manual[4];
    Parameter_T<LinearDriver, ParameterFloatValue> lowCutMode, lowCutSlope;

    LinearRamp ramp[kRampedCount];
    double accepted[kRampedCount] = {};
    bool changed[kRampedCount] = {};
    double working[kSampledCount] = {};
    double acceptedSampled[kSampledCount] = {};
    int typeWorking = 0;
    int qualityWorking = 0;
    int typeBuilt = 0;
    int qualityBuilt = 0;

    ResonatorModeTable table;
    int active = 0;
    // Object a: feedback c1 (with its pitch slope c2 and limit c3) and c4; output weights eY (slope
    // e0, limit e1), eZ and cX. Object b: feedback fX, fY; output weights eP, eQ, eR.
    double c1[kModes] = {}, c2[kModes] = {}, c3[kModes] = {}, c4[kModes] = {};
    double eY[kModes] = {}, e0[kModes] = {}, e1[kModes] = {}, eZ[kModes] = {}, cX[kModes] = {};
    double fX[kModes] = {}, fY[kModes] = {}, eP[kModes] = {}, eQ[kModes] = {}, eR[kModes] = {};
    // Object a's feedback and output weights clamped at one modulation value (its bits `at`),
    // valid while `valid`: the clamps depend on the modulation input and the coefficients alone,
    // so a steady input clamps once instead of every sample.
    struct Clamped {
        double value[kModes] = {};
        uint64_t at = 0;
        bool valid = false;
    };
    Clamped clampedFeedback, clampedWeight;
    double y1[kModes] = {};
    double y2[kModes] = {};
    double sum = 0.0;      // a: Sa, b: Cb
    double gainSum = 0.0;  // a: Ga

    double outgoing[kLineLength] = {};
    double returning[kLineLength] = {};
    int write = 0;
    int read = 0;
    double wt[6] = {};
    double history[5] = {};
    double q = 0.0;
    double alpha = 0.0;
    double beta = 0.0;
    double reflection = 0.0;

    struct {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        int remaining = 0;
    } decayMultiplier;

    double impedanceScale = 1.0;
    double previousW0 = 2.8559932708740234;
    double lastPitchTerm = 0.0;

    void clearModes() noexcept;
    void clearTube() noexcept;
};

struct QelResonatorData {
    float sampleRate = 44100.0f;
    Parameter_T<LinearDriver, ParameterIntValue> topology;
    int topologyWorking = 310;
    int topologySeen = 310;
    QelResonatorObject object[2];
    // The input high-pass: a1, a2, b1 - b0 a1, b2 - b0 a2, b0, and its two states.
    double hpA1 = 0.0, hpA2 = 0.0, hpC1 = 0.0, hpC2 = 0.0, hpB0 = 0.0;
    double hpS1 = 0.0, hpS2 = 0.0;
    // The modal step of the last sample (the junction's t and v for a, its drive for b), taken at
    // the start of the next sample's sums, or before anything changes the modes, and at the end of
    // the block.
    struct {
        double t = 0.0, v = 0.0, drive = 0.0;
        bool due = false;
    } step;
    int gate = 0; // 0 onset, 1 held, 2 release, 3 released
    int tickCountdown = 0;
    int decayCountdown = 0;
    bool dirty = true;
    bool jump = true;
    Rand15 random;
};

inline QelResonatorData* qelResonatorData(CModule* record) noexcept
{
    return static_cast<QelResonatorData*>(moduleData(record));
}

// "%f %d %63s": sample rate, buffer size (ignored), instance name. Ten inputs, two outputs.
CModule* create_qel_resonator(const char* line) noexcept;

} // namespace qel
