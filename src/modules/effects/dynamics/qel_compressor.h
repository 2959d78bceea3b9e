// "qel_compressor": one audio channel gained by the level of a separate control input.
#pragma once

#include "modular/module.h"
#include "modules/effects/dynamics/qel_compressor_engine.h"
#include "params/parameter_t.h"

namespace qel {

struct QelCompressorData {
    using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
    using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
    using Switch = Parameter_T<LinearDriver, ParameterIntValue>;

    Linear sideChainGain, threshold;
    Exponential ratio, attack, release;
    Linear outputGain;
    Switch rmsOn, softKneeOn;
    QelCompressorCore core;
};

inline QelCompressorData* qelCompressorData(CModule* record) noexcept
{
    return static_cast<QelCompressorData*>(moduleData(record));
}

// "rate size name": input 1 audio, input 2 control; output 1.
CModule* create_qel_compressor(const char* line) noexcept;

} // namespace qel
