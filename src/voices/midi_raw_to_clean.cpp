// The MIDI cleanup: note bookkeeping per key and the damper's held note-offs.
#include "voices/midi_raw_to_clean.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"

#include <string>
#include <vector>

namespace qel {

// Clears the per-key tables and the damper so a fresh module holds no notes. Then builds the
// channel choice with labels "1" to "16" after "Omni". Process treats choice k above 0 as channel
// index k - 1.
void MidiRawToCleanModule::setUp(std::istream&)
{
    channelChanged_ = false;
    appliedChoice_ = 0;
    sustain_ = false;
    for (int k = 0; k < 128; ++k)
        held_[k] = sounding_[k] = 0;
    std::vector<std::string> labels;
    for (int k = 1; k <= 16; ++k)
        labels.push_back(std::to_string(k));
    channelChoice.initWithLabels(1, 0, "Omni", labels);
    registerParameter(&channelChoice);
    setAllPortsCarryEvents();
}

// Only flags the change. Sounding notes are released in process, where an output list is at hand.
void MidiRawToCleanModule::parameterChanged(int id, int)
{
    if (id == 1)
        channelChanged_ = true;
}

// A zero note-on, which the list stores as a note-off with velocity 64.
static void sendNoteOff(MidiEventList* out, uint32_t time, int note) noexcept
{
    // A missing output list is tolerated, so the callers' bookkeeping still runs with nothing
    // connected.
    if (out)
        out->add(time, 0x90, static_cast<uint8_t>(note), 0);
}

// A key that is held or only sustained gets one note-off at the given time, and both its flags are
// cleared. Keys in neither state send nothing, so no orphan note-offs appear.
void MidiRawToCleanModule::releaseAll(MidiEventList* out, uint32_t time) noexcept
{
    for (int k = 0; k < 128; ++k)
        if (held_[k] || sounding_[k]) {
            sendNoteOff(out, time, k);
            held_[k] = sounding_[k] = 0;
        }
}

void MidiRawToCleanModule::process(int n)
{
    MidiEventList* out = outputEvents(1);
    const int choice = static_cast<int>(channelChoice.getValue());
    // Only a real switch of channel releases. Every note of the old channel ends at sample 0,
    // before this block's events, and the damper is forgotten so a later pedal-up sends no stale
    // note-offs.
    if (channelChanged_ && choice != appliedChoice_) {
        channelChanged_ = false;
        releaseAll(out, 0);
        sustain_ = false;
        appliedChoice_ = choice;
    }
    const MidiEventList* in = inputEvents(1);
    if (!in)
        return;
    for (std::size_t k = 0; k < in->count; ++k) {
        const MidiEvent& e = in->events[k];
        // Stops at the first event at or after the block length; it and any later event in the
        // list are not handled in this block.
        if (e.time >= static_cast<uint32_t>(n))
            break;
        // Events that classifyMidiEvent does not rate 0 skip the channel filter and all
        // bookkeeping, and are copied unchanged.
        if (classifyMidiEvent(e) != 0) {
            if (out)
                out->addEvent(e);
            continue;
        }
        // Choice 3 keeps only events whose status low nibble is 2; choice 0 keeps all.
        if (choice > 0 && (e.status & 0x0F) != choice - 1)
            continue;
        const uint8_t kind = e.status & 0xF0;
        const int note = e.data1 & 0x7F;
        // A repeated note-on first ends the key it finds sounding. The output status is 0x90 with
        // no channel bits, which puts the note on channel 1.
        if (kind == 0x90 && e.data2 > 0) {
            if (held_[note] || sounding_[note])
                sendNoteOff(out, e.time, note);
            if (out)
                out->add(e.time, 0x90, e.data1, e.data2);
            held_[note] = sounding_[note] = 1;
        } else if (kind == 0x80 || kind == 0x90) {
            // With the damper down only the finger is lifted; the key keeps sounding until
            // pedal-up. Without the damper, a note-off for a key not held is an orphan and is
            // dropped.
            if (sustain_) {
                held_[note] = 0;
            } else if (held_[note]) {
                held_[note] = sounding_[note] = 0;
                if (out)
                    out->add(e.time, kind, e.data1, e.data2);
            }
        } else if (kind == 0xB0 && e.data1 == 123) {
            // Under the damper, all-notes-off releases only the fingers and leaves the sustained
            // keys to the pedal.
            if (sustain_) {
                for (uint8_t& h : held_)
                    h = 0;
            } else {
                releaseAll(out, e.time);
            }
        } else if (kind == 0xB0 && e.data1 == 120) {
            // All-sound-off ends everything and lifts the damper, so the next pedal-up has nothing
            // to release.
            releaseAll(out, e.time);
            sustain_ = false;
        } else if (kind == 0xB0 && e.data1 == 64) {
            // The damper controller itself is not forwarded. On pedal-up only keys that sound but
            // are no longer held get note-offs.
            const bool down = e.data2 >= 64;
            if (!down && sustain_)
                for (int k2 = 0; k2 < 128; ++k2)
                    if (sounding_[k2] && !held_[k2]) {
                        sendNoteOff(out, e.time, k2);
                        sounding_[k2] = 0;
                    }
            sustain_ = down;
        } else if (out) {
            // Other messages pass with their channel bits stripped, keeping the extra byte and
            // value.
            out->add(e.time, kind, e.data1, e.data2, e.extraByte, e.extraValue);
        }
    }
}

CModule* create_midi_raw_to_clean(const char* line) noexcept
{
    return createAdaptedModule<MidiRawToCleanModule>(MidiRawToCleanModule::kTypeName, line);
}

} // namespace qel
