// "mallet_post_polyphony_mixer": the post-polyphony mix of resonator, mallet and noise, the noise gain scaled by a power of two.
#pragma once

#include "modular/module.h"
#include "modules/instruments/post_polyphony_mixer.h"

namespace qel {

class MalletPostPolyphonyMixer : public PostPolyphonyMixerBase {
public:
    void process(int n) override { mix(n, false); }
};

// Line: sample rate, buffer size, instance name.
CModule* create_mallet_post_polyphony_mixer(const char* line) noexcept;

} // namespace qel
