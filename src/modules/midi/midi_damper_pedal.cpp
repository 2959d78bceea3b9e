// The damper pedal: note-offs held back while the pedal of their channel is down.
#include "modules/midi/midi_damper_pedal.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"

namespace qel {

void MidiDamperPedal::setUp(std::istream&)
{
    keyDown_.clear();
    sounding_.clear();
    for (bool& down : pedalDown_)
        down = false;
    setAllPortsCarryEvents();
}

void MidiDamperPedal::process(int n)
{
    MidiEventList* out = outputEvents(1);
    const MidiEventList* in = inputEvents(1);
    if (!out || !in)
        return;
    // Events are read in list order, and the first one timed at or past the block's n samples ends
    // the loop, so it and every event after it are left unhandled.
    for (std::size_t k = 0; k < in->count; ++k) {
        MidiEvent e = in->events[k];
        if (e.time >= static_cast<uint32_t>(n))
            break;
        const int channel = e.status & 0x0F;
        if (isNoteOnEvent(e) && hasTableNote(e)) {
            // A note-on for a note that is still sounding, such as one held by the pedal after its
            // key came up, first gets a note-off of velocity 64 at the same time, so the output
            // never carries two note-ons for it without a note-off between.
            if (sounding_.at(channel, e.data1))
                out->add(e.time, static_cast<uint8_t>(0x80 | channel), e.data1, 64, 1);
            if (pedalDown_[channel])
                e.extraByte |= 1;
            out->addEvent(e);
            keyDown_.at(channel, e.data1) = 1;
            sounding_.at(channel, e.data1) = 1;
        } else if (isNoteOffEvent(e) && hasTableNote(e)) {
            // A note-off whose key is not down is dropped, so a duplicate note-off goes out at
            // most once.
            if (!keyDown_.at(channel, e.data1))
                continue;
            keyDown_.at(channel, e.data1) = 0;
            if (pedalDown_[channel])
                continue; // the note sounds on until the pedal comes up
            sounding_.at(channel, e.data1) = 0;
            out->addEvent(e);
        } else if (isControlChange(e, 64)) {
            // Values 64 to 127 press the pedal. A lift acts only when the pedal was down and ends
            // each note still sounding with its key up. The controller event itself is never
            // forwarded.
            if (e.data2 >= 64) {
                pedalDown_[channel] = true;
            } else if (pedalDown_[channel]) {
                for (int note = 0; note < kMidiNoteCount; ++note)
                    if (sounding_.at(channel, note) && !keyDown_.at(channel, note)) {
                        sounding_.at(channel, note) = 0;
                        out->add(e.time, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 64, 0);
                    }
                pedalDown_[channel] = false;
            }
        } else {
            // Every other event passes through unchanged.
            out->addEvent(e);
        }
    }
}

CModule* create_midi_damper_pedal(const char* line) noexcept
{
    return createAdaptedModule<MidiDamperPedal>(MidiDamperPedal::kTypeName, line);
}

} // namespace qel
