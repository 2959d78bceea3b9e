// The tempo-sync division list: names, lengths in beats and the fixed-width word list of panels.
#pragma once

#include <string>
#include <vector>

namespace qel {

// Index 0 is "Off" (no synchronisation); 1 to 24 run from "16d" down to "1/8t". The 24 divisions
// that a 0..127 control spans in modular/tempo_sync.h are another table (kControlSyncDivisionCount).
constexpr int kSyncDivisionCount = 25;

// Lengths in quarter-note beats, indexed by division (index 0 holds 4).
const float* getSyncDivisionBeats() noexcept;

// 25, as a float: a choice parameter's maximum as is, its largest index minus one.
float getSyncDivisionCount() noexcept;

// The 25 names, each blank-padded to 4 characters, between two double-quote characters.
const std::string& getSyncDivisionList();

// Empties names and fills it with the 25 division names in index order.
void fillSyncDivisionNames(std::vector<std::string>& names);

} // namespace qel
