// What the two waveform LFOs "klashen_custom_lfo" and "hv_stereo_lfo" share: their common
// parameters, the waveform choices, the tempo divisions and the phase wrap.
#pragma once

#include "modular/standard_module.h"
#include "modular/sync_input_port.h"
#include "dsp/lfo_waveform.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"
#include "params/smooth_parameter.h"

#include <cmath>

namespace qel {

inline constexpr int kTempoLfoDivisionCount = 22;

// The length of a sync_rate choice in bars of four beats; choices outside the list take the
// nearest end.
float tempoLfoDivisionBars(int choice) noexcept;

// Cycles per sample of one division at a tempo in beats per minute.
inline float tempoLfoIncrement(float tempo, int choice, float sampleRate) noexcept
{
    return tempo / (tempoLfoDivisionBars(choice) * 240.0f * sampleRate);
}

// Into [0, 1) in one step, whatever the distance; a phase that is not finite starts again at 0.
inline float wrapTempoLfoPhase(float x) noexcept
{
    if (!std::isfinite(x))
        return 0.0f;
    if (x >= 1.0f || x < 0.0f) {
        x = x - std::floor(x);
        if (x >= 1.0f) // a negative hair below 0 rounds up to 1
            x = 0.0f;
    }
    return x;
}

// A restart phase taken from the "phase" parameter: as set when it lies in 0..1.
inline float tempoLfoRestartPhase(float value) noexcept
{
    return value >= 0.0f && value <= 1.0f ? value : wrapTempoLfoPhase(value);
}

// The parameters both modules register first, in this order.
struct TempoLfoControls {
    enum Id { kOnOff = 65535, kWaveform = 1, kRate = 2, kSync = 3, kSyncRate = 4, kAmount = 5 };
    enum Waveform { kSine, kSquare, kTriangle, kRampUp, kRampDown, kSampleAndHold, kRandomRamp };

    EnumParameter onOff;
    EnumParameter waveform;
    Parameter_T<ExponentialDriver, ParameterFloatValue> rate; // Hz
    EnumParameter sync;
    EnumParameter syncRate;
    SmoothParameter_T<LinearDriver> amount;

    void init(int sampleRate, int amountDisplayKind);
    void registerWith(StandardModule& module);

    bool isOn() const noexcept { return onOff.getValue() != 0.0f; }
    bool synced() const noexcept { return sync.getValue() != 0.0f; }
    int division() const noexcept { return static_cast<int>(syncRate.getValue()); }
    // The waveform's shape and its rate scale (2 for "Sample and Hold").
    int32_t shape() const noexcept;
    float rateScale() const noexcept;
    // The free increment, or the division's at the source's tempo while synchronised.
    float increment(const CSyncInputPort* source, float sampleRate) const noexcept;
};

} // namespace qel
