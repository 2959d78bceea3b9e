// "gain4": the channel-gain record with 4 channels.
#include "modules/mixers/gain4.h"

#include "modules/mixers/gain.h"

namespace qel {

CModule* create_gain4(const char* line) noexcept { return createChannelGainRecord("gain4", 4, line); }

} // namespace qel
