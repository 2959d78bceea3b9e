// "honest_polyvkey": the factory of the JW Polyvkey with honest gate timing.
#include "voices/honest_polyvkey.h"

#include "voices/poly_keyboard.h"

namespace qel {

CModule* create_honest_polyvkey(const char* line) noexcept
{
    t_poly_keyboard::Flags flags;
    flags.jw = true;
    flags.honest = true;
    flags.typeName = "jw_polyvkey"; // saved as the plain keyboard
    return createPolyKeyboardRecord("honest_polyvkey", line, flags);
}

} // namespace qel
