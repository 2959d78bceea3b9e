// The four-input MIDI merger: the common merging step over four inputs.
#include "modules/midi/midi_merger_4.h"

#include "modular/adapters.h"

namespace qel {

void MidiMerger4Module::setUp(std::istream&) { setAllPortsCarryEvents(); }

CModule* create_midi_merger_4(const char* line) noexcept
{
    return createAdaptedModule<MidiMerger4Module>(MidiMerger4Module::kTypeName, line);
}

} // namespace qel
