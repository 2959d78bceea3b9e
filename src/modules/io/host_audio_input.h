// What the record-style readers of the host's input buffers ("stereo_audio_in", "audio_in")
// share: their data, the taking of the synth's input source and their inert settings.
#pragma once

#include "modular/module.h"

namespace qel {

class AudioInSource;

struct HostAudioInData {
    float sampleRate;
    AudioInSource* source; // the synth's, valid for the current block only; null reads silence
    float* cursor;         // the source's read position, moved on by every chunk
};

inline HostAudioInData* hostAudioInData(CModule* record) noexcept
{
    return static_cast<HostAudioInData*>(moduleData(record));
}

// A reader record with the given outputs and every callback but tick and block; null (with the
// engine diagnostic) for a line "rate integer name" that is refused.
CModule* makeHostAudioInRecord(const char* typeId, int outputs, const char* line) noexcept;

} // namespace qel
