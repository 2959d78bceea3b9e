// The raw MIDI input: each chunk's own events copied to the output.
#include "modules/midi/midi_raw_input.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"

namespace qel {

void MidiRawInputModule::setUp(std::istream&) { setAllPortsCarryEvents(); }

void MidiRawInputModule::process(int n)
{
    // Events past this chunk stay in the list for the next chunk of the block.
    const MidiEventList& list = advanceEvents(n);
    MidiEventList* out = outputEvents(1);
    if (!out)
        return;
    for (std::size_t k = 0; k < list.count && list.events[k].time < static_cast<uint32_t>(n); ++k)
        out->addEvent(list.events[k]);
}

CModule* create_midi_raw_input(const char* line) noexcept
{
    return createAdaptedModule<MidiRawInputModule>(MidiRawInputModule::kTypeName, line);
}

} // namespace qel
