// "zentora_jw_polyvkey": the factory of the Zentora JW Polyvkey.
#include "voices/zentora_jw_polyvkey.h"

#include "voices/poly_keyboard.h"

namespace qel {

CModule* create_zentora_jw_polyvkey(const char* line) noexcept
{
    t_poly_keyboard::Flags flags;
    flags.jw = true;
    flags.zentoraRestrike = true;
    flags.sustainRestrike = true;
    flags.voiceLimit = t_poly_keyboard::kMaxVoiceRecords;
    flags.typeName = "zentora_jw_polyvkey";
    return createPolyKeyboardRecord("zentora_jw_polyvkey", line, flags);
}

} // namespace qel
