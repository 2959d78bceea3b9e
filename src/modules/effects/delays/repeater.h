// "repeater": a stereo debugging aid that captures a short stretch of its inputs, by hand or on a
// level crossing, and repeats it for an oscilloscope.
#pragma once

#include "modular/module.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

constexpr int32_t kRepeaterRingLength = 32767;

struct RepeaterData {
    float sampleRate = 44100.0f;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;     // id 65535
    Parameter_T<LinearDriver, ParameterIntValue> arm;       // id 1, set back to 0 by the module
    Parameter_T<LinearDriver, ParameterIntValue> source;    // id 2: 0 by hand, 1 input 2, 2 input 1
    Parameter_T<ExponentialDriver, ParameterFloatValue> level; // id 3, trigger threshold
    Parameter_T<LinearDriver, ParameterIntValue> levelInv;  // id 4, 1 negates the threshold
    Parameter_T<LinearDriver, ParameterIntValue> slope;     // id 5, 1 rising, 0 falling
    Parameter_T<ExponentialDriver, ParameterFloatValue> length; // id 6, loop length in seconds
    Parameter_T<LinearDriver, ParameterFloatValue> offset;  // id 7, loop start from the capture, seconds
    int32_t storedSource = 2;
    bool repeating = false;
    int32_t writeIndex = 0;
    int32_t readIndex = 0;
    int32_t loopStart = 0;
    float previous = 0.0f; // the previous trigger sample
    bool captured = false; // a capture took place: the next block starts at the new loop's start
    float ringL[kRepeaterRingLength] = {};
    float ringR[kRepeaterRingLength] = {};
};

inline RepeaterData* repeaterData(CModule* record) noexcept
{
    return static_cast<RepeaterData*>(moduleData(record));
}

// Line: sample rate, buffer size (dropped), instance name. Inputs 1 and 2, outputs 1 and 2.
CModule* create_repeater(const char* line) noexcept;

} // namespace qel
