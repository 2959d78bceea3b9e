// "qel_limiter": a stereo limiter with fixed settings, a one-sample look-ahead and a hard clip at ±1.
#pragma once

#include "modular/module.h"
#include "modules/effects/dynamics/qel_compressor_engine.h"

#include <cstdint>

namespace qel {

struct QelLimiterData {
    QelCompressorEnvelope attack, release; // 225 Hz and 0.54 Hz, fixed at construction
    QelGainEnvelope envelope;
    float previousLeft = 0.0f, previousRight = 0.0f;
    float gainMin = 1.0f;
    int32_t clipped = 0;
    int32_t leds[2] = {};
    int32_t meterCountdown = kQelCompressorMeterPeriod;
    bool dirty = true;
    bool snap = true;
};

inline QelLimiterData* qelLimiterData(CModule* record) noexcept
{
    return static_cast<QelLimiterData*>(moduleData(record));
}

// "rate size name": inputs 1 and 2, outputs 1 and 2.
CModule* create_qel_limiter(const char* line) noexcept;

} // namespace qel
