// The set-up and creator of "plekto_strummer_px2_tobrin".
#include "modules/midi/plekto_strummer_px2_tobrin.h"

#include "modular/adapters.h"

namespace qel {

void PlektoStrummerModulePX2Tobrin::setUp(std::istream& in)
{
    // The base set-up runs first because it resets the flags; then the base rules go off and picks
    // take the nearest held string.
    PlektoStrummerModule::setUp(in);
    setVariant(false, true);
}

CModule* create_plekto_strummer_px2_tobrin(const char* line) noexcept
{
    // Builds this variant from the creation line through the module adapter.
    return createAdaptedModule<PlektoStrummerModulePX2Tobrin>(PlektoStrummerModulePX2Tobrin::kTypeName, line);
}

} // namespace qel
