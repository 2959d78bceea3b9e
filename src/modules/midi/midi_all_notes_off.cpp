// All Notes Off and All Sound Off: the trigger controller preceded by the note-offs of its channel.
#include "modules/midi/midi_all_notes_off.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"

namespace qel {

void MidiAllNotesOff::setUp(std::istream&)
{
    sounding_.clear();
    setAllPortsCarryEvents();
}

void MidiAllNotesOff::process(int n)
{
    MidiEventList* out = outputEvents(1);
    const MidiEventList* in = inputEvents(1);
    if (!out || !in)
        return;
    const int trigger = mode_ == kSoundOff ? 120 : 123;
    const uint8_t extra = mode_ == kSoundOff ? 2 : 0;
    for (std::size_t k = 0; k < in->count; ++k) {
        const MidiEvent& e = in->events[k];
        if (e.time >= static_cast<uint32_t>(n))
            break;
        const int channel = e.status & 0x0F;
        if (isNoteOnEvent(e) && hasTableNote(e)) {
            out->addEvent(e);
            sounding_.at(channel, e.data1) = 1;
        } else if (isNoteOffEvent(e) && hasTableNote(e)) {
            if (!sounding_.at(channel, e.data1))
                continue;
            sounding_.at(channel, e.data1) = 0;
            out->addEvent(e);
        } else if (isControlChange(e, trigger)) {
            // The table stays as it is: each note's own note-off still passes later.
            for (int note = 0; note < kMidiNoteCount; ++note)
                if (sounding_.at(channel, note))
                    out->add(e.time, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 64, extra);
            out->addEvent(e);
        } else {
            out->addEvent(e);
        }
    }
}

CModule* create_midi_all_notes_off(const char* line) noexcept
{
    return createAdaptedModule<MidiAllNotesOff>(MidiAllNotesOff::kTypeName, line);
}

} // namespace qel
