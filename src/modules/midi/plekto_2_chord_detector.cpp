// The second-generation chord detector: its own chord tables and its creator.
#include "modules/midi/plekto_2_chord_detector.h"

#include "modular/adapters.h"

namespace qel {

Plekto2ChordDetectorModule::Plekto2ChordDetectorModule() : Plekto2ChordDetectorModule(TableBuilders{}) {}

Plekto2ChordDetectorModule::Plekto2ChordDetectorModule(const TableBuilders& builders)
    : ChordDetectorModule(true, &generalTable_, &openTable_, &movableTable_)
{
    // built counts the tables finished, so the handler clears only those; e.g. a throw from the
    // open builder leaves built at 1 and clears the general table alone.
    int built = 0;
    try {
        builders.general(generalTable_);
        ++built;
        builders.open(openTable_);
        ++built;
        builders.movable(movableTable_);
    } catch (...) {
        if (built > 1)
            openTable_.clear();
        if (built > 0)
            generalTable_.clear();
        // Rethrowing lets the failure leave the constructor, so no object is made.
        throw;
    }
}

CModule* create_plekto_2_chord_detector(const char* line) noexcept
{
    return createAdaptedModule<Plekto2ChordDetectorModule>(Plekto2ChordDetectorModule::kTypeName, line);
}

} // namespace qel
