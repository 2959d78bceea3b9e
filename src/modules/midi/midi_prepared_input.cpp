// The prepared MIDI input: each chunk's own events, notes paired per channel.
#include "modules/midi/midi_prepared_input.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"

namespace qel {

void MidiPreparedInput::setUp(std::istream&)
{
    sounding_.clear();
    setAllPortsCarryEvents();
}

void MidiPreparedInput::process(int n)
{
    // Events past this chunk stay in the list for the next chunk of the block.
    const MidiEventList& list = advanceEvents(n);
    MidiEventList* out = outputEvents(1);
    if (!out)
        return;
    for (std::size_t k = 0; k < list.count; ++k) {
        const MidiEvent& e = list.events[k];
        if (e.time >= static_cast<uint32_t>(n))
            break;
        const int channel = e.status & 0x0F;
        if (isNoteOnEvent(e) && hasTableNote(e)) {
            if (sounding_.at(channel, e.data1))
                out->add(e.time, static_cast<uint8_t>(0x80 | channel), e.data1, 64, 1);
            sounding_.at(channel, e.data1) = 1;
            out->addEvent(e);
        } else if (isNoteOffEvent(e) && hasTableNote(e)) {
            if (!sounding_.at(channel, e.data1))
                continue;
            sounding_.at(channel, e.data1) = 0;
            out->addEvent(e);
        } else {
            out->addEvent(e);
        }
    }
}

CModule* create_midi_prepared_input(const char* line) noexcept
{
    return createAdaptedModule<MidiPreparedInput>(MidiPreparedInput::kTypeName, line);
}

} // namespace qel
