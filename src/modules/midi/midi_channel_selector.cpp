// The channel selector: the chosen channel's events on channel 1, note-ons and note-offs paired.
#include "modules/midi/midi_channel_selector.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "modules/midi/midi_note_events.h"
#include "params/display_text.h"

namespace qel {

void MidiChannelSelector::setUp(std::istream&)
{
    // Every note's count starts at 0, so no note is taken as sounding.
    for (int32_t& count : notesOn_)
        count = 0;
    channel.index = kChannelId;
    channel.name = "Channel";
    channel.min = 0.0f;
    channel.max = 16.0f;
    channel.value = 0.0f;
    registerParameter(&channel);
    setAllPortsCarryEvents();
}

void MidiChannelSelector::parameterChanged(int id, int)
{
    // The change is only flagged here; process acts on it in its next block.
    if (id == kChannelId)
        changePending_ = true;
}

void MidiChannelSelector::pass(MidiEventList* out, MidiEvent e) noexcept
{
    // Events not classed 0, and notes outside the table, pass through without being counted.
    if (classifyMidiEvent(e) != 0 || !hasTableNote(e)) {
        out->addEvent(e);
        return;
    }
    // Counts are kept per note number after the channel has been stripped, so notes from all
    // channels share one count when every channel is selected.
    int32_t& count = notesOn_[e.data1];
    if (isNoteOnEvent(e)) {
        if (count > 0) {
            // A note struck again while on: end the sounding one first, so one note-off ends both.
            e.extraByte |= 1;
            out->add(e.time, 0x80, e.data1, 64, 1);
        }
        out->addEvent(e);
        ++count;
    } else if (isNoteOffEvent(e)) {
        // A note-off with no sounding note is dropped, and only the last of several note-offs
        // passes. Example: two note-ons followed by two note-offs yield one note-off.
        if (count <= 0)
            return;
        if (--count == 0)
            out->addEvent(e);
    } else {
        out->addEvent(e);
    }
}

void MidiChannelSelector::process(int n)
{
    MidiEventList* out = outputEvents(1);
    if (!out)
        return;
    // 0 selects every channel, and 1 .. 16 selects one channel.
    const int selected = truncateToInt(channel.value);
    // The flag stays set until a channel other than 0 is selected. Then a controller 123 on
    // channel 1 at time 0 ends what was sounding.
    if (changePending_ && selected != 0) {
        changePending_ = false;
        out->add(0, 0xB0, 123, 0, 2);
    }
    const MidiEventList* in = inputEvents(1);
    if (!in)
        return;
    for (std::size_t k = 0; k < in->count; ++k) {
        MidiEvent e = in->events[k];
        if (e.time >= static_cast<uint32_t>(n))
            break;
        const int kind = classifyMidiEvent(e);
        if (kind == 0) {
            // Class 0 events carry the channel in the status's low nibble and class 3 events in
            // data1's low nibble; either is cleared to channel 1.
            if (selected != 0 && selected != (e.status & 0x0F) + 1)
                continue;
            e.status &= 0xF0;
        } else if (kind == 3) {
            if (selected != 0 && selected != (e.data1 & 0x0F) + 1)
                continue;
            e.data1 &= 0xF0;
        }
        pass(out, e);
    }
}

CModule* create_midi_channel_selector(const char* line) noexcept
{
    return createAdaptedModule<MidiChannelSelector>(MidiChannelSelector::kTypeName, line);
}

} // namespace qel
