// "hv_resonator": the stereo object resonator (a bank of up to 70 mode resonators heard at two
// gliding listening points, or a waveguide tube for the two tube types). Its ten-input column
// variant "hv_reso_col" is the same record with the column flag set.
#pragma once

#include "modular/module.h"
#include "dsp/linear_ramp.h"
#include "params/parameter_t.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

struct HvResonatorData {
    static constexpr int kRatioRoom = 162;
    static constexpr int kGridRoom = 13506;
    static constexpr int kModeRoom = 81;
    static constexpr int kTubeLength = 2048;

    bool column = false; // "hv_reso_col": ten inputs and the differences of the column build
    float sampleRate = 44100.0f;
    BlockCallback processing = nullptr; // the modal or the tube block, as the table builder chose
    int32_t modeCount = 0;              // N
    int32_t gridPoints = 0;             // G
    int32_t quality = 2;

    float ratios[kRatioRoom] = {};
    float grid[kGridRoom] = {};
    float leftGain[kModeRoom] = {};
    float rightGain[kModeRoom] = {};
    float exciteGain[kModeRoom] = {};
    float b[kModeRoom] = {};
    float a1[kModeRoom] = {};
    float a2[kModeRoom] = {};
    float y1[kModeRoom] = {};
    float y2[kModeRoom] = {};
    float lastOmega[kModeRoom] = {};

    int32_t activeModes = 0; // A
    int32_t tickCountdown = 0;      // 200 samples
    int32_t listenCountdown = 0;    // 20 samples
    int32_t tubeCountdown = 0;      // 10 samples
    float lastPitch = 0.0f;
    float inharmonicityExponent = 0.0f; // h
    float tilt = 0.0f;                  // column: "tone" plus input 10, sampled with h
    float effectiveRadius = 0.02f;      // column: "tube_radius" over input 7
    bool damped = false;
    bool gateLow = true;
    bool coefficientsPending = false;
    bool rebuildPending = false;
    bool excitationPending = false;
    bool listeningMoved = false;
    bool tubePending = false;
    bool openTube = false;
    bool twoDimensional = false;
    bool modal = false;
    bool appliedOpen = false;
    bool ratioAtStrikePending = false; // column
    bool radiusChanged = false;        // column

    bool residualActive = false;
    float s1 = 0.0f, s2 = 0.0f, q0 = 0.0f, q1 = 0.0f, q2 = 0.0f;

    float forward[kTubeLength] = {};
    float backward[kTubeLength] = {};
    int32_t forwardWrite = 10, forwardRead = 0, backwardWrite = 10, backwardRead = 0;
    float outputGain = 1.0f;
    float loopGain = 0.0f;
    float weights[5] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    float forwardHistory[5] = {};
    float backwardHistory[5] = {};
    float ra = 0.0f, rb = 0.0f, rc = 0.0f, radiationIn = 0.0f, radiationOut = 0.0f;
    float k0 = 0.0f, k1 = 0.0f, highPassState = 0.0f;

    LinearRamp listenLeft;
    LinearRamp listenRight;
    int32_t selectedButton = 50;
    bool moduleOn = true;
    bool clearPending = true;
    bool inverted = false;

    Parameter_T<LinearDriver, ParameterFloatValue> frequency;         // id 1
    Parameter_T<LinearDriver, ParameterFloatValue> inharmonicity;     // id 2
    Parameter_T<LinearDriver, ParameterFloatValue> frequencyMod;      // id 3
    Parameter_T<ExponentialDriver, ParameterFloatValue> amp;          // id 10
    Parameter_T<LinearDriver, ParameterFloatValue> ampFreq;           // id 11
    Parameter_T<LinearDriver, ParameterFloatValue> ampMod;            // id 12
    Parameter_T<ExponentialDriver, ParameterFloatValue> ampHp;        // id 15
    Parameter_T<ExponentialDriver, ParameterFloatValue> decay;        // id 20
    Parameter_T<LinearDriver, ParameterFloatValue> tone;              // id 22
    Parameter_T<LinearDriver, ParameterFloatValue> decayMod;          // id 21
    Parameter_T<CubeDriver, ParameterFloatValue> decayMuted;          // id 23
    Parameter_T<LinearDriver, ParameterFloatValue> listLx;            // id 30
    Parameter_T<LinearDriver, ParameterFloatValue> exciX;             // id 34
    Parameter_T<ExponentialDriver, ParameterFloatValue> ratio;        // id 36
    Parameter_T<LinearDriver, ParameterFloatValue> exciXMod;          // id 37
    Parameter_T<LinearDriver, ParameterFloatValue> exciError;         // id 39
    Parameter_T<LinearDriver, ParameterFloatValue> listRx;            // id 32
    Parameter_T<LinearDriver, ParameterIntValue> monoStereo;          // id 40
    Parameter_T<LinearDriver, ParameterIntValue> type;                // id 60
    Parameter_T<ExponentialDriver, ParameterFloatValue> tubeRadius;   // id 71
    Parameter_T<LinearDriver, ParameterFloatValue> tubeOpening;       // id 72
    Parameter_T<ExponentialDriver, ParameterFloatValue> manual[4];    // ids 81 .. 84
    Parameter_T<LinearDriver, ParameterFloatValue> inharmOpeningMod;  // id 90

    Rand15 random; // this instance's own, seeded in construction order
};

inline HvResonatorData* hvResonatorData(CModule* record) noexcept
{
    return static_cast<HvResonatorData*>(moduleData(record));
}

// Rebuilds the mode table of the current type and quality and installs the block callback;
// clearStates also silences the modes.
void buildHvResonatorModes(CModule* record, bool clearStates) noexcept;

// The reset state (also the end of loading).
void resetHvResonator(CModule* record) noexcept;

// Line "%f %d %d %63s": sample rate, buffer size (ignored), invert flag, instance name.
// Six inputs (damper, force, pitch, excitation offset, inharmonicity offset, gate), two outputs.
CModule* create_hv_resonator(const char* line) noexcept;

// The record of both types; column selects the ten-input build.
CModule* createObjectResonatorRecord(const char* typeId, const char* line, bool column) noexcept;

} // namespace qel
