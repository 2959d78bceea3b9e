// The hold pedal's note filter.
#include "voices/sustain_filter.h"

#include "dsp/fast_pow2.h"

#include <algorithm>
#include <iterator>

namespace qel {

namespace {

bool isNote(int note) noexcept { return note >= 0 && note < 128; }

} // namespace

// Unlike clear, this also forgets velocities, ages and the last note, and derives the age limit
// from the rate.
void t_sustain_filter::prepare(float newSampleRate) noexcept
{
    outputCount = 0;
    lastNote = -1;
    sampleRate = newSampleRate;
    // Kept well inside 32 bits whatever rate a construction line brings.
    const double limit = 10.0 * static_cast<double>(newSampleRate);
    // At 48000 Hz the limit is 480000; a zero, negative or NaN rate fails the test and gives 0, so
    // no age is ever below it and softening never applies.
    ageLimit = limit > 0.0 ? static_cast<int32_t>(std::min(limit, 1.0e9)) : 0;
    std::fill(std::begin(state), std::end(state), int32_t{kUp});
    std::fill(std::begin(velocity), std::end(velocity), 0);
    std::fill(std::begin(age), std::end(age), ageLimit);
    heldCount = 0;
    pedal = 0;
}

void t_sustain_filter::clear() noexcept
{
    std::fill(std::begin(state), std::end(state), int32_t{kUp});
    heldCount = 0;
    pedal = 0;
}

// Events past kNoteEventCapacity in one process call are dropped; process resets the count before
// anything else.
void t_sustain_filter::emit(uint32_t time, int note, int vel, int channel) noexcept
{
    if (outputCount < kNoteEventCapacity)
        output[outputCount++] = MidiNoteEvent{time, note, vel, channel};
}

void t_sustain_filter::advanceAges(int64_t samples) noexcept
{
    if (samples <= 0)
        return;
    // The capped step keeps age + step inside 32 bits; with a limit of 441000, an age of 440000
    // plus 5000 samples stops at 441000.
    const int32_t step = static_cast<int32_t>(std::min<int64_t>(samples, ageLimit));
    for (int j = 0; j < 128; ++j)
        if (state[j] != kUp && age[j] < ageLimit)
            age[j] = std::min(age[j] + step, ageLimit);
}

void t_sustain_filter::releaseHeld(uint32_t time) noexcept
{
    // The most recent note goes last, so that a keyboard's last voice is the last to let go.
    for (int j = 0; j < 128; ++j) {
        if (j != lastNote && state[j] == kHeld) {
            state[j] = kUp;
            velocity[j] = 0;
            emit(time, j, 0, 0);
        }
    }
    if (isNote(lastNote) && state[lastNote] == kHeld) {
        state[lastNote] = kUp;
        velocity[lastNote] = 0;
        emit(time, lastNote, 0, 0);
    }
    lastNote = -1;
}

void t_sustain_filter::process(bool pedalDown, const MidiNoteEvent* events, int count, int& cursor,
                               uint32_t blockStart, int n, bool forceRelease, bool insertNoteOffOnRestrike,
                               bool softenRestrikes) noexcept
{
    outputCount = 0;
    // Held notes go off at blockStart, before any of this block's events.
    if ((pedal && !pedalDown) || forceRelease)
        releaseHeld(blockStart);
    pedal = pedalDown ? 1 : 0;

    // In 64 bits, a blockStart near the top of uint32_t plus n does not wrap.
    const int64_t end = static_cast<int64_t>(blockStart) + std::max(n, 0);
    int64_t previous = blockStart;
    if (cursor < 0)
        cursor = 0;
    if (!events)
        count = 0;
    // Events at or past end stay for the next call, with the cursor left on the first of them.
    while (cursor < count && static_cast<int64_t>(events[cursor].time) < end) {
        const MidiNoteEvent& e = events[cursor++];
        const int64_t time = e.time;
        advanceAges(time - previous);
        // An event earlier than the one before gives a negative gap, which advanceAges ignores,
        // and previous never moves back.
        previous = std::max(previous, time);
        const int note = e.note;
        if (!isNote(note))
            continue;

        if (e.velocity > 0) {
            // A repeated note-on for a key already down sends nothing; only its age restarts.
            if (state[note] != kDown) {
                ++heldCount;
                int vel = e.velocity;
                if (state[note] == kHeld && insertNoteOffOnRestrike) {
                    emit(e.time, note, 0, 0);
                } else if (state[note] == kHeld && softenRestrikes && age[note] < ageLimit && vel < velocity[note]) {
                    // The earlier strike's weight halves every two seconds.
                    const float weight = fastPow2(-static_cast<float>(age[note]) / (2.0f * sampleRate));
                    // A re-strike at 40, two seconds after one at 100, gets a weight near one half
                    // and sounds near 70.
                    vel = static_cast<int>(static_cast<float>(vel) + static_cast<float>(velocity[note] - vel) * weight);
                }
                emit(e.time, note, vel, e.channel);
                lastNote = note;
                velocity[note] = vel;
            }
            state[note] = kDown;
            age[note] = 0;
        } else {
            if (state[note] == kDown && heldCount > 0)
                --heldCount;
            // With the pedal down the note-off is swallowed, and the note waits as held for
            // releaseHeld.
            if (pedalDown) {
                state[note] = kHeld;
            } else {
                state[note] = kUp;
                velocity[note] = 0;
                emit(e.time, note, 0, e.channel);
            }
        }
    }
    advanceAges(end - previous);
}

} // namespace qel
