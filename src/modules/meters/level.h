// "level": a 15-LED bar with a peak LED, a level and a peak position and a clip lamp, reported to
// the GUI as changes.
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

struct LevelData {
    float sampleRate = 44100.0f;
    float k = 0.0f; // one pole at 1 Hz
    float kMinusOne = 0.0f;
    float envelope = 0.0f;
    float peak = 0.0f;
    int32_t lit[15] = {};
    int32_t reportedLit[15] = {};
    int32_t reportedLevel = 0;
    int32_t reportedPeak = 0;
    int32_t clipState = 0;
    int32_t countdown = 1057;
};

// Line: sample rate, an integer without effect, instance name. One input, no output. Reports
// nothing while the record is not marked saved (voice copies).
CModule* create_level(const char* line);

inline LevelData* levelData(CModule* record) noexcept { return static_cast<LevelData*>(moduleData(record)); }

} // namespace qel
