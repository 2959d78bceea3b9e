// The strummer's creator; its mechanism is the shared strummer's, unvaried.
#include "modules/midi/plekto_2_strummer.h"

#include "modular/adapters.h"

namespace qel {

CModule* create_plekto_2_strummer(const char* line) noexcept
{
    return createAdaptedModule<Plekto2StrummerModule>(Plekto2StrummerModule::kTypeName, line);
}

} // namespace qel
