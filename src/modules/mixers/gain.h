// "gain": a channel gain on a square-law control; "gain2" .. "gain4" are the same record with two
// to four channels (their own headers give their factories).
#pragma once

#include "modular/module.h"
#include "dsp/linear_ramp.h"

namespace qel {

inline constexpr int kGainMaxChannels = 4;

struct GainData {
    int32_t channels;
    // Ramp length a channel takes when named state text loads it.
    int32_t loadedRampLength;
    LinearRamp gains[kGainMaxChannels]; // channel j scales input j onto output j
};

inline GainData* gainData(CModule* record) noexcept { return static_cast<GainData*>(moduleData(record)); }

// Line: sample rate, two integers without effect, instance name; or sample rate, one integer,
// instance name. One input, one output. The gain is 0 until the first message or state load.
CModule* create_gain(const char* line) noexcept;

// The channel-gain record of "gain" .. "gain4" with 1 .. 4 channels. "gain" alone resets its ramp
// on a synth reset and keeps 250-sample ramps after a named state load; the wider types take
// 4000 samples for a loaded channel's later changes.
CModule* createChannelGainRecord(const char* typeId, int channels, const char* line) noexcept;

} // namespace qel
