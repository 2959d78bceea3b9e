// t_sustain_filter: the hold pedal between a channel's note events and the voices a keyboard plays.
#pragma once

#include "modular/midi_input_state.h"

#include <cstdint>

namespace qel {

constexpr int kNoteEventCapacity = 1024;

// A plain record embedded in its keyboard; audio thread only, no allocation.
struct t_sustain_filter {
    enum NoteState : int32_t { kUp = 0, kDown = 1, kHeld = 2 };

    MidiNoteEvent output[kNoteEventCapacity];
    int32_t outputCount = 0;
    int32_t lastNote = -1;               // the most recent note-on let through
    int32_t state[128] = {};             // NoteState
    int32_t velocity[128] = {};          // what the note sounds with, 0 once released
    int32_t age[128] = {};               // samples since the note's last note-on, up to ageLimit
    int32_t heldCount = 0;               // keys down
    uint8_t pedal = 0;                   // the pedal as seen by the previous call
    float sampleRate = 44100.0f;
    int32_t ageLimit = 441000;           // ten seconds

    void prepare(float newSampleRate) noexcept;
    // Every note up and the pedal up, without a single event: for owners that silence their
    // voices themselves.
    void clear() noexcept;

    // Filters events[cursor..count) whose time lies before blockStart + n and leaves the cursor
    // past them. Events with a note outside 0..127 are consumed and dropped.
    // forceRelease lets go of every pedal-held note as the pedal rising would.
    // insertNoteOffOnRestrike sends a note-off ahead of a re-struck pedal-held note; otherwise
    // softenRestrikes lets a softer re-strike keep part of the velocity it sounded with.
    void process(bool pedalDown, const MidiNoteEvent* events, int count, int& cursor, uint32_t blockStart, int n,
                 bool forceRelease, bool insertNoteOffOnRestrike, bool softenRestrikes) noexcept;

private:
    void emit(uint32_t time, int note, int vel, int channel) noexcept;
    void advanceAges(int64_t samples) noexcept;
    void releaseHeld(uint32_t time) noexcept;
};

} // namespace qel
