// The "mallet_post_polyphony_mixer" factory.
#include "modules/instruments/mallet_post_polyphony_mixer.h"

#include "modular/adapters.h"

namespace qel {

// Builds the module through the shared adapter under its type name, passing the engine's line
// unchanged.
CModule* create_mallet_post_polyphony_mixer(const char* line) noexcept { return createAdaptedModule<MalletPostPolyphonyMixer>("mallet_post_polyphony_mixer", line); }

} // namespace qel
