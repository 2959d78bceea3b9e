// The immediate-refresh auto-chord module ("plekto_auto_chord_immediate_refresh"): the auto-chord
// module rebuilding its chord on every key change.
#pragma once

#include "modules/midi/plekto_auto_chord.h"

namespace qel {

class PlektoAutoChordImmediateRefreshModule : public PlektoAutoChordModule {
public:
    static constexpr const char* kTypeName = "plekto_auto_chord_immediate_refresh";

    void setUp(std::istream& in) override;
};

CModule* create_plekto_auto_chord_immediate_refresh(const char* line) noexcept;

} // namespace qel
