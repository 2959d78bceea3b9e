// "vkeyboard": the factory of the three-output mono keyboard.
#include "voices/vkeyboard.h"

#include "voices/keyboard.h"

namespace qel {

CModule* create_vkeyboard(const char* line) noexcept
{
    return createMonoKeyboard("vkeyboard", true, line);
}

} // namespace qel
