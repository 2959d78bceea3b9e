// The MIDI mergers' common step and the two-input merger.
#include "modules/midi/midi_merger.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"

namespace qel {

void mergeMidiInputs(StandardModule& module, int inputs, int n) noexcept
{
    MidiEventList* out = module.outputEvents(1);
    if (!out)
        return;
    for (int k = 1; k <= inputs; ++k) {
        const MidiEventList* in = module.inputEvents(k);
        if (!in)
            continue;
        // The loop stops at the first event at or past n, so it relies on each input's list being
        // in time order; events beyond it are not merged.
        for (std::size_t i = 0; i < in->count && in->events[i].time < static_cast<uint32_t>(n); ++i) {
            const MidiEvent& e = in->events[i];
            out->add(e.time, e.status, e.data1, e.data2, 0, 0);
        }
    }
}

// Every port carries events, the output included.
void MidiMergerModule::setUp(std::istream&) { setAllPortsCarryEvents(); }

CModule* create_midi_merger(const char* line)
{
    return createAdaptedModule<MidiMergerModule>(MidiMergerModule::kTypeName, line);
}

} // namespace qel
