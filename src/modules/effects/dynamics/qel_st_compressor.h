// "qel_st_compressor": two channels under one gain from the louder of two control inputs, with modulatable settings, an on/off crossfade and a dry/wet mix.
#pragma once

#include "modular/module.h"
#include "modules/effects/dynamics/qel_compressor_engine.h"
#include "params/smooth_parameter.h"

namespace qel {

struct QelStCompressorData {
    QelStereoCompressorParameters<SmoothParameter_T<LinearDriver>> parameters;
    QelCompressorCore core;
};

inline QelStCompressorData* qelStCompressorData(CModule* record) noexcept
{
    return static_cast<QelStCompressorData*>(moduleData(record));
}

// "rate size name": inputs 1 and 2 audio, 3 and 4 control; outputs 1 and 2.
CModule* create_qel_st_compressor(const char* line) noexcept;

} // namespace qel
