// The string mapper's adapter factory.
#include "modules/midi/plekto_string_mapper.h"

#include "modular/adapters.h"

namespace qel {

CModule* create_plekto_string_mapper(const char* line)
{
    return createAdaptedModule<PlektoStringMapperModule>(PlektoStringMapperModule::kTypeName, line);
}

} // namespace qel
