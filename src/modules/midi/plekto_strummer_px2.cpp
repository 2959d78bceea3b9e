// The set-up and creator of "plekto_strummer_px2".
#include "modules/midi/plekto_strummer_px2.h"

#include "modular/adapters.h"

namespace qel {

void PlektoStrummerModulePX2::setUp(std::istream& in)
{
    // The base set-up runs first because it resets the flags; then the base rules go off, leaving
    // picks by held rank.
    PlektoStrummerModule::setUp(in);
    setVariant(false, false);
}

CModule* create_plekto_strummer_px2(const char* line) noexcept
{
    // Builds this variant from the creation line through the module adapter.
    return createAdaptedModule<PlektoStrummerModulePX2>(PlektoStrummerModulePX2::kTypeName, line);
}

} // namespace qel
