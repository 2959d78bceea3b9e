// "qel_equalizer": six modulatable equaliser sections whose values glide on a 10-sample tick, with output gain and on/off crossfade.
#pragma once

#include "modular/module.h"
#include "modules/effects/equalisers/qel_eq_chain.h"

namespace qel {

// The chain, and two switches that are stored, saved and loaded but never read for the audio.
struct QelEqualizerData : QelEqChain {
    Switch rmsOn, softKneeOn;
};

inline QelEqualizerData* qelEqualizerData(CModule* record) noexcept
{
    return static_cast<QelEqualizerData*>(moduleData(record));
}

// "rate size name": input 1 audio (input 2 is never read), output 1.
CModule* create_qel_equalizer(const char* line) noexcept;

} // namespace qel
