// The table of block callbacks that have a side-by-side form.
#include "modular/side_by_side.h"

namespace qel {

namespace {

// Filled while the libraries load (constant-initialised, so registration order does not matter)
// and only read afterwards.
struct SideBySideEntry {
    BlockCallback single;
    SideBySideCallback sideBySide;
};
constexpr int kMostEntries = 32;
SideBySideEntry gEntries[kMostEntries];
int gEntryCount = 0;

} // namespace

bool registerSideBySide(BlockCallback single, SideBySideCallback sideBySide) noexcept
{
    if (!single || !sideBySide || gEntryCount >= kMostEntries)
        return false;
    gEntries[gEntryCount++] = {single, sideBySide};
    return true;
}

SideBySideCallback sideBySideOf(BlockCallback single) noexcept
{
    for (int k = 0; k < gEntryCount; ++k)
        if (gEntries[k].single == single)
            return gEntries[k].sideBySide;
    return nullptr;
}

} // namespace qel
