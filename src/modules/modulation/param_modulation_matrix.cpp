// The creator of the fixed 4 × 4 parameter modulation matrix.
#include "modules/modulation/param_modulation_matrix.h"

#include "modular/adapters.h"

namespace qel {

CModule* create_param_modulation_matrix(const char* line) noexcept
{
    if (!destinationCountAllowed(ParamModulationMatrix::kTypeName, line))
        return nullptr;
    return createAdaptedModule<ParamModulationMatrix>(ParamModulationMatrix::kTypeName, line);
}

} // namespace qel
