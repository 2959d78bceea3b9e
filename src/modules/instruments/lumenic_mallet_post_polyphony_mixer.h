// "lumenic_mallet_post_polyphony_mixer": the post-polyphony mix of resonator, mallet and noise, the noise gain plus its modulation, held to 0..1.
#pragma once

#include "modular/module.h"
#include "modules/instruments/post_polyphony_mixer.h"

namespace qel {
namespace lumenic {

class MalletPostPolyphonyMixer : public PostPolyphonyMixerBase {
public:
    void process(int n) override { mix(n, true); }
};

} // namespace lumenic

// Line: sample rate, buffer size, instance name.
CModule* create_lumenic_mallet_post_polyphony_mixer(const char* line) noexcept;

} // namespace qel
