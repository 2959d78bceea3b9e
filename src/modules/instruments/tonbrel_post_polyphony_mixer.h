// "tonbrel_post_polyphony_mixer": the post-polyphony mix of resonator, mallet and noise, the noise gain plus its modulation, held to 0..1.
#pragma once

#include "modular/module.h"
#include "modules/instruments/post_polyphony_mixer.h"

namespace qel {
namespace tonbrel {

class PostPolyphonyMixer : public PostPolyphonyMixerBase {
public:
    void process(int n) override { mix(n, true); }
};

} // namespace tonbrel

// Line: sample rate, buffer size, instance name.
CModule* create_tonbrel_post_polyphony_mixer(const char* line) noexcept;

} // namespace qel
