// "guitar_pickup": the pickups of a string model: its two wave signals read at one or two
// pickup positions (single coil or humbucker) relative to the open string's period, each through
// the pickup's resonant low-pass, mixed by a three-way switch.
#pragma once

#include "modular/module.h"
#include "params/direct_parameter.h"
#include "params/enum_parameter.h"
#include "dsp/linear_ramp.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct GuitarPickupData {
    static constexpr int kLineSize = 4096;
    static constexpr uint32_t kMask = kLineSize - 1;
    enum Smoothed { kFrequency1, kQ1, kVolume1, kFrequency2, kQ2, kVolume2, kTrim2, kSmoothed };

    struct Pickup {
        int32_t sumDelay = 0, diffDelay = 0, outerDelay = 0;
        float b0 = 0.0f, a1 = 0.0f, a2 = 0.0f, s1 = 0.0f, s2 = 0.0f;
    };

    float sampleRate = 44100.0f;
    float openStringFrequency = 261.625f;
    EnumParameter onOff;                                          // id 65535
    EnumParameter type;                                           // id 1
    EnumParameter pickupSwitch;                                   // id 40, "switch"
    Parameter_T<ExponentialDriver, ParameterFloatValue> frequency1; // id 17
    Parameter_T<SquareDriver, ParameterFloatValue> q1;            // id 18
    Parameter_T<LinearDriver, ParameterFloatValue> position1;     // id 16
    Parameter_T<SquareDriver, ParameterFloatValue> volume1;       // id 19
    Parameter_T<ExponentialDriver, ParameterFloatValue> frequency2; // id 33
    Parameter_T<SquareDriver, ParameterFloatValue> q2;            // id 34
    Parameter_T<LinearDriver, ParameterFloatValue> position2;     // id 32
    Parameter_T<SquareDriver, ParameterFloatValue> volume2;       // id 35, taken over by "trim2"
    Parameter_T<LinearDriver, ParameterFloatValue> trim2;         // id 35, dB on pickup 2
    DirectParameter semitoneOffset;                               // id 50

    float lineA[kLineSize] = {};
    float lineB[kLineSize] = {};
    uint32_t writePosition = 0;
    Pickup pickups[2];
    float trimGain = 1.0f;
    LinearRamp ramps[kSmoothed];
    float lastUsed[kSmoothed] = {};
    int32_t typeInUse = 0, switchInUse = 0;
    float positionInUse[2] = {0.063f, 0.23f};
    int32_t lastType = -1, lastSwitch = -1;
    float lastPosition[2] = {-1.0f, -1.0f};
    float lastOpenString = -1.0f;
    bool computed = false;
    int32_t countdown = 0;
    bool parametersChanged = true;
    bool jump = true;
};

// Line: sample rate, buffer size (dropped), semitone offset of the open string, instance name.
// Inputs 1 and 2 the string's waves, 3 what passes while off; one output.
CModule* create_guitar_pickup(const char* line);

inline GuitarPickupData* guitarPickupData(CModule* record) noexcept
{
    return static_cast<GuitarPickupData*>(moduleData(record));
}

} // namespace qel
