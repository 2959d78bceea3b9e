// The immediate-refresh auto-chord module: the flag first, then the common set-up.
#include "modules/midi/plekto_auto_chord_immediate_refresh.h"

#include "modular/adapters.h"

namespace qel {

void PlektoAutoChordImmediateRefreshModule::setUp(std::istream& in)
{
    immediateRefresh_ = true;
    PlektoAutoChordModule::setUp(in);
}

CModule* create_plekto_auto_chord_immediate_refresh(const char* line) noexcept
{
    return createAdaptedModule<PlektoAutoChordImmediateRefreshModule>(PlektoAutoChordImmediateRefreshModule::kTypeName,
                                                                     line);
}

} // namespace qel
