// "audio_out" (record type name "audio_send"): sends its input to a pair of destinations that
// another host or recorder would hand over with service kind 4.
#pragma once

#include "modular/module.h"

#include <cstdint>

namespace qel {

struct AudioOutData {
    float sampleRate;
    float* firstDestination; // not owned; written from its start every block
    float* secondDestination;
    int32_t enabled;
};

inline AudioOutData* audioOutData(CModule* record) noexcept { return static_cast<AudioOutData*>(moduleData(record)); }

// Line: sample rate, an integer without effect, instance name. One input, no output.
CModule* create_audio_out(const char* line) noexcept;

} // namespace qel
