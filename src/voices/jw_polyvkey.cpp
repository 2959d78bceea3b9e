// "jw_polyvkey": the factory of the plain JW Polyvkey.
#include "voices/jw_polyvkey.h"

#include "voices/poly_keyboard.h"

namespace qel {

CModule* create_jw_polyvkey(const char* line) noexcept
{
    t_poly_keyboard::Flags flags;
    flags.jw = true;
    flags.typeName = "jw_polyvkey";
    return createPolyKeyboardRecord("jw_polyvkey", line, flags);
}

} // namespace qel
