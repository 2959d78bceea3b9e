// The keyboards' arpeggiator: a 16-step pattern over the held notes, free running or clocked by a signal.
#include "voices/poly_keyboard_arpeggiator.h"

#include "modular/module.h"
#include "dsp/sync_division.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <string>

namespace qel {

namespace {

// Used only by arp_current_step, which reports the pattern position and is neither loaded, saved
// nor set by messages.
constexpr uint32_t kPatternOnlyFlags = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;

// MIDI note numbers 0..127; every index into held and sounding passes through here or through a
// loop bounded by 128.
bool isNote(int note) noexcept { return note >= 0 && note < 128; }

} // namespace

t_poly_keyboard_arpeggiator::t_poly_keyboard_arpeggiator(float newSampleRate) : sampleRate(newSampleRate)
{
    // One on/off switch per step, with ids 120..135 and names arp_step_0 to arp_step_15.
    for (int k = 0; k < kSteps; ++k)
        stepOn[k].init(120 + k, 0, 1, 1, ("arp_step_" + std::to_string(k)).c_str(), 0);
    // The value is the index of the last step played, so 15 plays all sixteen steps and 3 plays
    // steps 0, 1, 2, 3.
    length.init(137, 0, 15, 15, "arp_length", 0);
    octaveRange.init(138, 0, 4, 0, "arp_octave_range", 0);
    octaveSpan.init(139, 0, 2, 1, "arp_octave_span", 0);
    noteOrder.init(140, 0, 5, 0, "arp_note_order", 0);
    sync.init(141, 0, 24, 17, "arp_sync", 0);
    latch.init(143, 0, 1, 0, "arp_latch", 0);
    rate.init(142, 1, 50, 5, "arp_rate", 0);
    longStep.init(144, 0, 1, 0, "arp_use_long_arp_step", 0);
    currentStep.init(145, 0, 16, kNoStep, "arp_current_step", 0);
    // Id 136 sits between the steps and the other pattern parameters, but it is registered on its
    // own by registerActiveParameter.
    active.init(136, 0, 1, 0, "arp_active", 9);
    sustain.prepare(newSampleRate);
}

void t_poly_keyboard_arpeggiator::registerParameters(CModule* record) noexcept
{
    for (IntParameter& p : stepOn)
        addModuleParameter(record, &p, 0);
    addModuleParameter(record, &length, 0);
    addModuleParameter(record, &octaveRange, 0);
    addModuleParameter(record, &octaveSpan, 0);
    addModuleParameter(record, &noteOrder, 0);
    addModuleParameter(record, &sync, 0);
    addModuleParameter(record, &latch, 0);
    addModuleParameter(record, &rate, 0);
    addModuleParameter(record, &longStep, 0);
    // Registered last, with the pattern-only flags.
    addModuleParameter(record, &currentStep, kPatternOnlyFlags);
}

void t_poly_keyboard_arpeggiator::registerActiveParameter(CModule* record) noexcept
{
    addModuleParameter(record, &active, 0);
}

bool t_poly_keyboard_arpeggiator::stepEnabled(int index) const noexcept
{
    // Out-of-range indexes read as switched off, so a step index past the switches is a rest
    // rather than an out-of-bounds read.
    return index >= 0 && index < kSteps && stepOn[index].data.value > 0;
}

int t_poly_keyboard_arpeggiator::lookup(int note) const noexcept
{
    // Velocity comes from the note itself when held, else from the nearest held note whole octaves
    // away within octaveRange. Example: 60 held at 100, range 2, span 1: lookup(84) checks 72 and
    // then 60 and returns 100; lookup(96) stops after 84 and 72 and returns 0.
    if (!isNote(note))
        return 0;
    if (held[note] > 0)
        return held[note];
    const int range = octaveRange.data.value;
    const int span = octaveSpan.data.value;
    // A range of 0 allows no octave copies at all.
    if (range <= 0)
        return 0;
    if (span > 0) {
        // An octave above a held note: span "upwards" and "both".
        for (int k = 1, below = note - 12; k <= range && below >= 0; ++k, below -= 12)
            if (held[below] > 0)
                return held[below];
    }
    // Span 0 and 2 search held notes above, so the note is a copy below them. With span 2 the
    // downward search above runs first, so a held note below wins over one above.
    if (span != 1) {
        for (int k = 1, above = note + 12; k <= range && above < 128; ++k, above += 12)
            if (held[above] > 0)
                return held[above];
    }
    return 0;
}

bool t_poly_keyboard_arpeggiator::nextNote() noexcept
{
    // Success moves the cursor and marks the step as having a note; a failed lookup leaves every
    // field as it was.
    auto found = [this](int note) {
        const int v = lookup(note);
        if (v <= 0)
            return false;
        cursor = note;
        cursorVelocity = v;
        noteReady = 1;
        return true;
    };
    // Scans from..to inclusive in the given direction.
    auto scan = [&found](int from, int to, int direction) {
        for (int j = from; direction > 0 ? j <= to : j >= to; j += direction)
            if (found(j))
                return true;
        return false;
    };

    switch (order()) {
    case kUp:
    case kChord:
        // The search wraps through all 128 notes and ends on the cursor itself, so a single held
        // note repeats. Example: the cursor is 127 after the first key, so (127 + 1) & 127 = 0 and
        // the pattern starts at the lowest held note.
        for (int k = 1; k <= 128; ++k)
            if (found((cursor + k) & 127))
                return true;
        return false;
    case kDown:
        // Mirror of the up order: from cursor 0, (0 - 1) & 127 = 127, so the pattern starts at the
        // highest held note.
        for (int k = 1; k <= 128; ++k)
            if (found((cursor - k) & 127))
                return true;
        return false;
    case kUpDown:
    case kUpDownRepeatingEnds: {
        // At an end the direction turns; the repeating order starts the way back on the end
        // note itself, so that it sounds twice.
        const int turnOffset = order() == kUpDownRepeatingEnds ? 0 : 1;
        const int from = cursor;
        if (ascending) {
            if (scan(from + 1, 127, 1))
                return true;
            ascending = 0;
            if (scan(from - turnOffset, 0, -1))
                return true;
        } else {
            if (scan(from - 1, 0, -1))
                return true;
            ascending = 1;
            if (scan(from + turnOffset, 127, 1))
                return true;
        }
        // A single held note keeps sounding.
        return order() == kUpDown && found(from);
    }
    default:
        return false;
    }
}

void t_poly_keyboard_arpeggiator::restart() noexcept
{
    // The next step tick wraps step to 0. A zero countdown makes that tick the first one after
    // restart.
    step = kSteps - 1;
    clockHigh = 0;
    phase = 0.0f;
    tickCountdown = 0.0f;
}

void t_poly_keyboard_arpeggiator::emit(int time, int note, int velocity) noexcept
{
    // Events past the capacity are dropped without notice. The time is a sample index within the
    // block.
    if (outputCount < kNoteEventCapacity)
        output[outputCount++] = MidiNoteEvent{static_cast<uint32_t>(time), note, velocity, 0};
}

void t_poly_keyboard_arpeggiator::releaseSounding(int time) noexcept
{
    // Chord notes and the single note both end here whatever the order is now: a pattern whose
    // order or steps changed while it sounded leaves nothing hanging.
    for (int j = 0; j < 128; ++j) {
        if (sounding[j]) {
            emit(time, j, 0);
            sounding[j] = 0;
        }
    }
    if (lastPlayed >= 0) {
        emit(time, lastPlayed, 0);
        lastPlayed = -1;
    }
}

// Only the first note-on for a key counts. A repeated note-on for a held key keeps the first
// velocity and does not change heldCount.
void t_poly_keyboard_arpeggiator::take(const MidiNoteEvent& e, int time) noexcept
{
    const int note = e.note;
    if (!isNote(note))
        return;
    if (e.velocity > 0) {
        if (held[note] <= 0) {
            ++heldCount;
            held[note] = e.velocity;
            if (heldCount == 1) {
                // A latched pattern keeps its step and timing when a new chord starts.
                if (!latched)
                    restart();
                switch (order()) {
                case kUp:
                    // The cursor is placed so that the first nextNote lands on an end. Up wraps
                    // from 127 to the lowest note, down wraps from 0 to the highest, and the
                    // up-and-down orders fail their downward scan from -1, turn, and start upward
                    // from the lowest note.
                    cursor = 127;
                    break;
                case kDown:
                    cursor = 0;
                    break;
                case kUpDown:
                case kUpDownRepeatingEnds:
                    cursor = 0;
                    ascending = 0;
                    break;
                default:
                    break;
                }
            }
        }
        // A key pressed while a chord sounds joins it at once.
        if (order() == kChord && noteReady && !latched) {
            for (int j = 0; j < 128; ++j) {
                if (sounding[j])
                    continue;
                if (const int v = lookup(j); v > 0) {
                    emit(time, j, v);
                    sounding[j] = 1;
                }
            }
        }
    } else if (held[note] > 0) {
        // Note-offs for keys that are not held never reach this branch.
        heldCount = std::max(heldCount - 1, 0);
        held[note] = 0;
        // The pattern runs on after the last key is released only when arp_latch is exactly 1.
        if (heldCount == 0 && latch.data.value == 1)
            latched = 1;
    }
}

void t_poly_keyboard_arpeggiator::process(const MidiNoteEvent* notes, int count, int& noteCursor, const float* clock,
                                          uint32_t blockStart, int n, bool damperDown) noexcept
{
    // The rate keeps to its range, so that a tick never lasts less than a few samples.
    float steps = rate.data.value;
    // The negated comparison also catches NaN.
    if (!(steps >= 1.0f))
        steps = 1.0f;
    else if (steps > 50.0f)
        steps = 50.0f;
    // Equals sampleRate / (steps * 480). A tick needs two overflows and a step needs 240 ticks, so
    // a free-running step lasts sampleRate / steps samples: rate is steps per second. Example: at
    // 48000 Hz and rate 5, 20 samples per overflow, 40 per tick, 9600 per step.
    samplesPerTick = sampleRate * 30.0f / (steps * 14400.0f);
    // A zero or non-finite sample rate stops free-running ticks instead of dividing the step
    // endlessly.
    const bool tickable = samplesPerTick > 0.0f && std::isfinite(samplesPerTick);

    // A new key while nothing is down lets go of the latched notes: a new chord replaces them.
    const int64_t end = static_cast<int64_t>(blockStart) + std::max(n, 0);
    if (!notes)
        count = 0;
    bool forceRelease = false;
    if (sustain.heldCount == 0 && !damperDown) {
        // Only peeks at this block's events; noteCursor is left for sustain.process to advance.
        for (int k = std::max(noteCursor, 0); k < count && static_cast<int64_t>(notes[k].time) < end; ++k) {
            if (notes[k].velocity > 0) {
                forceRelease = true;
                break;
            }
        }
    }
    // Consumes this block's notes and fills sustain.output, which take reads below.
    sustain.process(latch.data.value > 0, notes, count, noteCursor, blockStart, n, forceRelease, true, false);

    // output holds only this block's events.
    outputCount = 0;
    // ascending is read only by the up-and-down orders. Keeping it here means a switch to one of
    // them carries on in the current direction.
    if (order() == kUp)
        ascending = 1;
    else if (order() == kDown)
        ascending = 0;

    // The clamp keeps the index inside the sync division table. Division 0 selects free running.
    const int division = std::clamp(sync.data.value, 0, kSyncDivisionCount - 1);
    const float ticksPerSyncedStep = getSyncDivisionBeats()[division] * static_cast<float>(kTicksPerBeat);
    const bool longSteps = longStep.data.value != 0;
    // Walks sustain.output forward once across the whole block.
    int taken = 0;

    for (int i = 0; i < n; ++i) {
        bool tick = false;
        if (division > 0) {
            const bool level = clock && clock[i] > 0.1f;
            // A tick happens only on a rising edge above 0.1.
            tick = level && !clockHigh;
            clockHigh = level ? 1 : 0;
        } else if (tickable) {
            phase += 1.0f;
            if (phase > samplesPerTick) {
                phase -= samplesPerTick;
                // The extra wrap covers a raised rate that leaves phase several ticks ahead.
                if (phase > samplesPerTick)
                    phase = std::fmod(phase, samplesPerTick);
                clockHigh = clockHigh ? 0 : 1;
                tick = clockHigh != 0; // every second overflow
            }
        }

        bool preRelease = false;
        bool stepTick = false;
        if (tick) {
            const float before = tickCountdown;
            tickCountdown -= 1.0f;
            // Trace from restart: the first tick drops the countdown 0 to -1 and steps, then it
            // refills to 239. The next ticks run down to 0, and the tick after that steps again,
            // so 240 ticks per step. Ticks at 1 and 0 release early unless long steps are on.
            if (tickCountdown >= 0.0f) {
                preRelease = !longSteps && tickCountdown < 2.0f;
            } else {
                stepTick = true;
                // A synced step lasts its division's beats times kTicksPerBeat clock edges.
                tickCountdown = division > 0 ? tickCountdown + ticksPerSyncedStep
                                             : before + static_cast<float>(kFreeTicksPerStep - 1);
            }
        }

        const int64_t t = static_cast<int64_t>(blockStart) + i;
        // Events up to and including this sample apply first, so a key pressed on a step sample
        // plays in that step.
        while (taken < sustain.outputCount && static_cast<int64_t>(sustain.output[taken].time) <= t)
            take(sustain.output[taken++], i);

        if (preRelease)
            releaseSounding(i);

        if (stepTick) {
            // The previous step's notes end before the next note starts on the same sample.
            releaseSounding(i);
            noteReady = 0;
            // Wraps after the length value or after the last switch, whichever comes first.
            step = step >= length.data.value || step >= kSteps - 1 ? 0 : step + 1;
            // A disabled step is a rest, and nextNote is not called, so the cursor does not move
            // across rests.
            if (stepEnabled(step) && outputCount < kNoteEventCapacity && nextNote()) {
                // For chords, nextNote only confirms something is held and sets noteReady; every
                // playable note, octave copies included, sounds.
                if (order() == kChord) {
                    for (int j = 0; j < 128; ++j) {
                        if (const int v = lookup(j); v > 0) {
                            emit(i, j, v);
                            sounding[j] = 1;
                        }
                    }
                } else {
                    emit(i, cursor, cursorVelocity);
                    lastPlayed = cursor;
                }
            }
        }
    }
}

void t_poly_keyboard_arpeggiator::clear() noexcept
{
    sustain.clear();
    forgetHeldNotes();
    // The chord flags are dropped without emitting note-offs.
    std::fill(std::begin(sounding), std::end(sounding), uint8_t{0});
    latched = 0;
    outputCount = 0;
}

void t_poly_keyboard_arpeggiator::forgetHeldNotes() noexcept
{
    // Neither latched nor the sounding flags change here.
    std::fill(std::begin(held), std::end(held), 0);
    sustain.clear();
    heldCount = 0;
    cursor = 0;
    cursorVelocity = 0;
    noteReady = 0;
}

} // namespace qel
