// "gain3": the channel-gain record with 3 channels.
#include "modules/mixers/gain3.h"

#include "modules/mixers/gain.h"

namespace qel {

CModule* create_gain3(const char* line) noexcept { return createChannelGainRecord("gain3", 3, line); }

} // namespace qel
