// "gain2": the channel-gain record with 2 channels.
#include "modules/mixers/gain2.h"

#include "modules/mixers/gain.h"

namespace qel {

CModule* create_gain2(const char* line) noexcept { return createChannelGainRecord("gain2", 2, line); }

} // namespace qel
