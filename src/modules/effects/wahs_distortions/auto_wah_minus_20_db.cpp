// "auto_wah_minus_20_db": the rms variant of the auto-wah record.
#include "modules/effects/wahs_distortions/auto_wah_minus_20_db.h"

#include "modules/effects/wahs_distortions/auto_wah.h"

namespace qel {

CModule* create_auto_wah_minus_20_db(const char* line) noexcept
{
    return createAutoWahVariant("auto_wah_minus_20_db", line, 430.0f, 2200.0f, 972.6253f, true);
}

} // namespace qel
