// "qel_eq_comp": a stereo channel strip of the qel equaliser and the stereo compressor, in either order, with a side-chain routing.
#pragma once

#include "modular/module.h"
#include "modules/effects/dynamics/qel_compressor_engine.h"
#include "modules/effects/equalisers/qel_eq_chain.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/smooth_parameter.h"

namespace qel {

struct QelEqCompData {
    // The engine's largest chunk: the stages meet in buffers of this size.
    static constexpr int kStretch = 512;

    QelEqChain eq;                             // its sections hold the left channel's states
    float rightStates[QelEqChain::kBandCount][2] = {}; // w1, w2 of the right channel
    QelStereoCompressorParameters<ModulatableParameter<SmoothParameter_T<LinearDriver>>> comp;
    QelCompressorCore core;
    DirectParameter pre, sideChain;
    float usedPre = 0.0f, usedSideChain = 0.0f;
    bool resetPending = true;
    float middleLeft[kStretch] = {}, middleRight[kStretch] = {};
};

inline QelEqCompData* qelEqCompData(CModule* record) noexcept
{
    return static_cast<QelEqCompData*>(moduleData(record));
}

// "rate size name": inputs 1 and 2, outputs 1 and 2.
CModule* create_qel_eq_comp(const char* line) noexcept;

} // namespace qel
