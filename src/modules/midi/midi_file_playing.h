// What the two MIDI file players share: the pulse clock, pulses to ticks, sending a song's events,
// the reset messages and the bar and beat count of the display.
#pragma once

#include "modules/midi/midi_file.h"
#include "platform/threads.h"

#include <cstdint>

namespace qel {

struct MidiEventList;

// Takes the lock; a thread that already holds it (the audio thread inside its block) gets it
// again without a blocking call, any other thread waits.
inline void enterLockAgain(Lock* lock)
{
    if (!tryEnterLock(lock))
        enterLock(lock);
}

// An external clock is expected at this rate; the internal one runs at it.
inline constexpr uint32_t kPulsesPerQuarter = 240;

// The internal clock toggles every half period; a pulse is a rising edge of whichever clock counts.
struct PulseClock {
    float sampleRate = 44100.0f;
    float clockPhase = 0.0f;
    float halfPeriod = 45.9375f; // 1/960 second at 44100 Hz: 120 BPM
    float clockLevel = 1.0f;
    float previousClockLevel = 0.0f;

    // The rising edge of the new tempo comes on the first or second sample after it.
    void restartAt(float tempo) noexcept
    {
        halfPeriod = sampleRate * 30.0f / (static_cast<float>(kPulsesPerQuarter) * tempo);
        clockPhase = halfPeriod - clockLevel;
        clockLevel = 0.0f;
    }

    bool step(bool external, float input) noexcept
    {
        float level = input;
        if (!external) {
            clockPhase += 1.0f;
            if (clockPhase > halfPeriod) {
                clockPhase -= halfPeriod;
                clockLevel = clockLevel != 0.0f ? 0.0f : 1.0f;
            }
            level = clockLevel;
        }
        const bool pulse = level > 0.5f && previousClockLevel <= 0.5f;
        previousClockLevel = level;
        return pulse;
    }
};

// One pulse worth `increment` file ticks x 240: true when the position moved.
inline bool advanceByPulse(uint32_t& accumulator, uint32_t& position, uint32_t increment) noexcept
{
    accumulator += increment;
    if (accumulator < kPulsesPerQuarter)
        return false;
    position += accumulator / kPulsesPerQuarter;
    accumulator %= kPulsesPerQuarter;
    return true;
}

// Sends the events of list 0 up to and including tick at `time`: channel messages only, and only
// those whose data bytes are data bytes (modules downstream index note tables by them). An
// intensity other than 1 scales note-on velocities and drops those it makes too soft. Events
// beyond the output list's capacity are dropped rather than grow the list on the audio thread.
void sendMidiFileEvents(MidiFilePlayback& playback, uint32_t tick, uint32_t time, MidiEventList* out,
                        float intensity = 1.0f) noexcept;

// Pitch-bend centre, channel pressure 0, controllers 1 to 127 at 0 (not 120 and 123, 64 only with
// the damper) and key pressure 0 for every note, all on MIDI channel 1.
void sendMidiResetMessages(MidiEventList* out, uint32_t time, bool withDamper) noexcept;

// Control change 123 (all notes off) on MIDI channel 1.
void sendAllNotesOff(MidiEventList* out, uint32_t time) noexcept;

struct BarAndBeat {
    uint32_t bar = 0; // counted from 0
    uint32_t beat = 0;
    // False for a meter that counts no beats (numerator 0, ticks per beat 0 or below): bar 1, beat 1.
    bool counted = false;
    float beatFraction = 0.0f; // how far into its beat the position lies
};

BarAndBeat countBarAndBeat(uint32_t position, uint32_t songLength, float ticksPerBeat, uint32_t beatsPerBar) noexcept;

} // namespace qel
