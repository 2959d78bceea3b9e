// "qel_big_eq": six switchable equaliser bands of selectable shapes in series, with a main gain, six memories and panel buttons.
#pragma once

#include "dsp/eq_section.h"
#include "dsp/linear_ramp.h"
#include "modular/module.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

inline constexpr int kQelBigEqBands = 6;

// One complete setting of the equaliser, as a memory holds it.
struct QelBigEqMemory {
    struct Band {
        int32_t on, type;
        float gain, frequency, q;
    };
    Band bands[kQelBigEqBands];
    float mainGain;
};

// The memories: 0 is the start of each instance's manual memory, 1 to 5 the stored curves.
extern const QelBigEqMemory kQelBigEqMemories[6];

struct QelBigEqData {
    using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
    using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
    using Switch = Parameter_T<LinearDriver, ParameterIntValue>;

    struct Band {
        Linear gain;
        Exponential frequency, q;
        Switch type, on;
        int32_t appliedType = 0, lastType = 0;
        int32_t appliedOn = 0, lastOn = 0;
    };

    // The ramped values: band b's gain, frequency and Q at 3 b, 3 b + 1 and 3 b + 2, then these.
    enum Value { kMainGainValue = 3 * kQelBigEqBands, kOnOffValue, kValueCount };

    float sampleRate = 44100.0f;
    Band bands[kQelBigEqBands];
    Linear mainGain;
    Switch mainMemory, onOff;
    int32_t appliedMemory = 0, lastMemory = 0;
    LinearRamp ramps[kValueCount];
    float last[kValueCount] = {};
    EqSection sections[kQelBigEqBands];
    float linearGain = 1.0f;
    bool recompute = true;
    bool immediate = true;
    bool force = true;
    int32_t countdown = 0;
    // Memory 0 belongs to the instance: another instance leaving its manual settings never
    // overwrites these, and no two audio threads share them.
    QelBigEqMemory manual{};
    MessageCallback defaultMessage = nullptr;
    GetValueCallback defaultPanelValue = nullptr;
};

inline QelBigEqData* qelBigEqData(CModule* record) noexcept { return static_cast<QelBigEqData*>(moduleData(record)); }

// "rate size name": input 1 audio, output 1.
CModule* create_qel_big_eq(const char* line) noexcept;

} // namespace qel
