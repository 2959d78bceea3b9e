// The first-generation chord detector and its adapter factory.
#include "modules/midi/plekto_chord_detector.h"

#include "modular/adapters.h"

namespace qel {

PlektoChordDetectorModule::PlektoChordDetectorModule()
    : ChordDetectorModule(false, &sharedGeneralChordTable(), &sharedOpenChordTable(), &sharedMovableChordTable())
{
}

CModule* create_plekto_chord_detector(const char* line)
{
    return createAdaptedModule<PlektoChordDetectorModule>(PlektoChordDetectorModule::kTypeName, line);
}

} // namespace qel
