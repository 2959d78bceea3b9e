// "polykey": the factory of the two-output plain poly keyboard.
#include "voices/polykey.h"

#include "voices/polyvkey.h"

namespace qel {

CModule* create_polykey(const char* line) noexcept
{
    return createRecordPolyKeyboard("polykey", false, line);
}

} // namespace qel
