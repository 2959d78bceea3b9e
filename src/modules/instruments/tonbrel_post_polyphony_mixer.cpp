// The "tonbrel_post_polyphony_mixer" factory.
#include "modules/instruments/tonbrel_post_polyphony_mixer.h"

#include "modular/adapters.h"

namespace qel {

// Hands the type name and the line to the shared adapter, which builds a PostPolyphonyMixer whose
// every block calls mix with true.
CModule* create_tonbrel_post_polyphony_mixer(const char* line) noexcept { return createAdaptedModule<tonbrel::PostPolyphonyMixer>("tonbrel_post_polyphony_mixer", line); }

} // namespace qel
