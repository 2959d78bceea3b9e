// "portamento": a one-pole glide between control values, with gate and legato rules.
#pragma once

#include "modular/module.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

// The record's data behind the CModule header.
struct PortamentoData {
    float sampleRate = 44100.0f;
    float glideTime = 0.0f; // seconds
    uint8_t legato = 0;
    int32_t propCst = 1; // 1: constant time constant; 0: scaled by the square root of the last jump
    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    float k = 1.0f;
    float kMinusOne = 0.0f;
    float y = 0.0f;
    float previousInput = 0.0f;
    float lastJump = 1.0f;
    int32_t legatoCounter = 1000; // samples the legato gate has been low
};

// Ports: inputs 1 gate, 2 signal, 3 legato gate; output 1 the smoothed signal.
// Line: sample rate, buffer size, glide time in seconds, instance name.
CModule* create_portamento(const char* line);

inline PortamentoData* portamentoData(CModule* record) noexcept
{
    return static_cast<PortamentoData*>(moduleData(record));
}

} // namespace qel
