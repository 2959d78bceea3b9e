// The set-up and creator of "plekto_strummer_px2_oskan".
#include "modules/midi/plekto_strummer_px2_oskan.h"

#include "modular/adapters.h"

namespace qel {

void PlektoStrummerModulePX2Oskan::setUp(std::istream& in)
{
    // The base set-up runs first because it resets the flags; then the base rules go off and picks
    // follow pitch rank.
    PlektoStrummerModule::setUp(in);
    setVariant(true, false);
}

CModule* create_plekto_strummer_px2_oskan(const char* line) noexcept
{
    // Builds this variant from the creation line through the module adapter.
    return createAdaptedModule<PlektoStrummerModulePX2Oskan>(PlektoStrummerModulePX2Oskan::kTypeName, line);
}

} // namespace qel
