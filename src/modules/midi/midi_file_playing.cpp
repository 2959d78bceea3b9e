// The playing steps the two MIDI file players share.
#include "modules/midi/midi_file_playing.h"

#include "modular/midi_event_list.h"
#include "params/display_text.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

void addIfRoom(MidiEventList* out, uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) noexcept
{
    // Every message this file sends goes through here, so a missing output or a full list drops
    // just that message and the caller's loop goes on.
    if (out && out->count < out->capacity)
        out->add(time, status, data1, data2);
}

} // namespace

void sendMidiFileEvents(MidiFilePlayback& playback, uint32_t tick, uint32_t time, MidiEventList* out,
                        float intensity) noexcept
{
    MidiFileEvent e;
    std::size_t list = 0;
    // The bound is widened to 64 bits so that tick 4294967295 plus 1 doesn't wrap to 0 and stop
    // every event.
    while (playback.nextEvent(uint64_t{tick} + 1, e, list)) {
        if (list != 0 || e.status > 0xEF || ((e.data1 | e.data2) & 0x80))
            continue;
        uint8_t velocity = e.data2;
        // A note-on of velocity 0 is a note-off and keeps its 0, so scaling never turns a release
        // into a new note.
        if (intensity != 1.0f && (e.status & 0xF0) == 0x90 && velocity > 0) {
            const float v = static_cast<float>(velocity) * intensity;
            // Written so that a value that is not a number drops the note too.
            if (!(v >= 1.0f) || (intensity < 0.75f && v < 5.0f))
                continue;
            // Example: velocity 6 at intensity 0.7 gives 4.2, under the floor of 5, so it is
            // dropped; at 0.8 the same note passes as 4; velocity 100 at intensity 2 gives 200,
            // held at 127.
            velocity = static_cast<uint8_t>(std::min(v, 127.0f));
        }
        addIfRoom(out, time, e.status, e.data1, velocity);
    }
}

void sendMidiResetMessages(MidiEventList* out, uint32_t time, bool withDamper) noexcept
{
    addIfRoom(out, time, 0xE0, 0x00, 0x40);
    addIfRoom(out, time, 0xD0, 0, 0);
    for (int controller = 1; controller <= 127; ++controller) {
        if (controller == 120 || controller == 123 || (controller == 64 && !withDamper))
            continue;
        addIfRoom(out, time, 0xB0, static_cast<uint8_t>(controller), 0);
    }
    for (int note = 0; note <= 127; ++note)
        addIfRoom(out, time, 0xA0, static_cast<uint8_t>(note), 0);
}

void sendAllNotesOff(MidiEventList* out, uint32_t time) noexcept { addIfRoom(out, time, 0xB0, 123, 0); }

BarAndBeat countBarAndBeat(uint32_t position, uint32_t songLength, float ticksPerBeat, uint32_t beatsPerBar) noexcept
{
    BarAndBeat result;
    if (beatsPerBar == 0 || !(ticksPerBeat > 0.0f))
        return result;
    const float beatsExact = static_cast<float>(position) / ticksPerBeat;
    const long long whole = truncateToLongLong(beatsExact);
    const uint32_t beats = static_cast<uint32_t>(std::clamp<long long>(whole, 0, UINT32_MAX));
    // Example: ticksPerBeat 96, beatsPerBar 4, position 500 gives 5.21 beats: bar 1, beat 1,
    // fraction about 0.21. A position at or past the song length shows bar 0.
    result.bar = position >= songLength ? 0 : beats / beatsPerBar;
    result.beat = beats % beatsPerBar;
    result.beatFraction = beatsExact - static_cast<float>(beats);
    result.counted = true;
    return result;
}

} // namespace qel
