// The auto-chord module: key tracking, the chord rules, the placement on the guitar's range and the
// note differences sent on channel 1.
#include "modules/midi/plekto_auto_chord.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "modules/midi/midi_note_events.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

// Keys that count for the chord, and the notes that can be roots or be sent.
constexpr int kFirstChordKey = 38;
// Keys 38 .. 71 count for held keys and timing, but only notes 40 .. 71 form chords and are sent.
constexpr int kLastChordKey = 71;
constexpr int kFirstChordNote = 40;
constexpr int kLastChordNote = 71;
// Inclusive strum ranges; entering Guitarist or Loops sends note-offs for all of them.
constexpr int kLowStrumKeys[2] = {24, 36};
constexpr int kHighStrumKeys[2] = {72, 84};
// In the guitar modes key 37 is dropped even inside the module's note limits.
constexpr int kNotAKey = 37;

// After a chord went out, keys still shape it for this long (a chord formed around a strum).
constexpr double kChordFormingSeconds = 0.075;

// Semitones from a root down to the key that makes its chord minor, or adds its seventh, by the
// root's pitch class: the nearest white key below the minor third's or seventh's octave image.
constexpr int kMinorKeyOffset[12] = {-2, -3, -1, -2, -1, -2, -3, -1, -2, -1, -2, -1};
// E.g. root 64 (class 4) takes its minor from key 63 and its seventh from key 62.
constexpr int kSeventhKeyOffset[12] = {-1, -1, -2, -1, -2, -1, -1, -2, -1, -2, -1, -2};

// Channel nibble 0 of any status kind counts as the player.
bool isPlayerChannel(const MidiEvent& e) noexcept { return (e.status & 0x0F) == 0; }

template <class T, std::size_t N>
void clearTable(T (&table)[N]) noexcept
{
    // Value-initialises each element: zero for the byte tables, 0.0 for press times.
    std::fill(std::begin(table), std::end(table), T{});
}

} // namespace

// Parameter ids 100 .. 103; cachedPlayingMode_ starts at the loaded mode, so the first block sends
// no mode-switch messages.
void PlektoAutoChordModule::setUp(std::istream&)
{
    playingMode.init(100, 0, "playing_mode", "Keyboard", "Guitarist", "Loops", nullptr);
    chordMode.init(101, 0, "chord_mode", "Movable-Root", "Movable-Lowest", "Open-Root", "Open-Lowest", "Drop-Lowest",
                   "Powerchord", nullptr);
    rootPosition.init(102, 0, "root_position", "1st Fret", "2nd Fret", "3rd Fret", "4th Fret", "5th Fret",
                      "6th Fret", "7th Fret", "8th Fret", nullptr);
    autoStrum.init(103, 0, "auto_strum", "Off", "On", nullptr);
    registerParameter(&playingMode);
    registerParameter(&chordMode);
    registerParameter(&rootPosition);
    registerParameter(&autoStrum);

    cachedPlayingMode_ = playingMode.getPosition();
    clearTable(chordInput_);
    clearTable(keysDown_);
    clearTable(soundingNotes_);
    clearTable(pressTimes_);
    pedalValue_ = 0;
    chordByRule_ = false;
    lastVelocity_ = 0;
    lastChordTime_ = 0.0;
    sampleClock_ = 0.0;
    keysDownCount_ = 0;
    restartPending_ = false;
    releaseBeforeStrum_ = false;
    setAllPortsCarryEvents();
}

void PlektoAutoChordModule::send(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) noexcept
{
    if (out_)
        out_->add(time, status, data1, data2);
}

void PlektoAutoChordModule::pass(const MidiEvent& e) noexcept
{
    if (out_)
        out_->addEvent(e);
}

void PlektoAutoChordModule::process(int n)
{
    // out_ is set only during process; send and pass write nothing without an output.
    out_ = outputEvents(1);
    const int mode = playingMode.getPosition();
    // A mode change is handled before this block's events, with its messages at time 0.
    if (mode != cachedPlayingMode_)
        changePlayingMode(mode);
    if (const MidiEventList* in = inputEvents(1)) {
        for (std::size_t k = 0; k < in->count && in->events[k].time < static_cast<uint32_t>(n); ++k) {
            if (mode == kKeyboard)
                processKeyboard(in->events[k]);
            else
                processGuitar(in->events[k]);
        }
    }
    // sampleClock_ counts samples since setUp, so e.time + sampleClock_ is an absolute time for
    // press times and the forming window.
    sampleClock_ += n;
    out_ = nullptr;
}

void PlektoAutoChordModule::changePlayingMode(int mode) noexcept
{
    // Only switches into or out of Keyboard rebuild the tables; between Guitarist and Loops the
    // state carries over.
    if (mode == kKeyboard || cachedPlayingMode_ == kKeyboard) {
        // The keys held across the switch become the chord input of the new mode.
        uint8_t kept[kLastChordNote - kFirstChordNote + 1];
        // Keeps the held keys 40 .. 71 with their velocities; keys 38 and 39 are lost in the
        // switch.
        std::copy(keysDown_ + kFirstChordNote, keysDown_ + kLastChordNote + 1, kept);
        clearTable(pressTimes_);
        clearTable(chordInput_);
        clearTable(keysDown_);
        clearTable(soundingNotes_);
        keysDownCount_ = 0;
        for (int k = kFirstChordNote; k <= kLastChordNote; ++k) {
            const uint8_t velocity = kept[k - kFirstChordNote];
            chordInput_[k] = keysDown_[k] = velocity;
            if (velocity)
                ++keysDownCount_;
        }
        // soundingNotes_ was cleared without note-offs, so CC120 silences what the old mode left
        // sounding.
        send(0, 0xB0, 120, 0);
        // The pedal's state for the modules after this one, which the all-sound-off has reset.
        send(0, 0xB0, 64, pedalValue_);
        chordByRule_ = false;
    }
    // Runs on every switch into Guitarist or Loops, so no strum key stays on across it.
    if (mode == kGuitarist || mode == kLoops) {
        for (int note = kLowStrumKeys[0]; note <= kLowStrumKeys[1]; ++note)
            send(0, 0x90, static_cast<uint8_t>(note), 0);
        for (int note = kHighStrumKeys[0]; note <= kHighStrumKeys[1]; ++note)
            send(0, 0x90, static_cast<uint8_t>(note), 0);
    }
    cachedPlayingMode_ = mode;
}

void PlektoAutoChordModule::processKeyboard(const MidiEvent& e) noexcept
{
    const bool chordNote = e.data1 >= kFirstChordNote && e.data1 <= kLastChordNote;
    // Keyboard mode passes every event and only tracks the pedal and held chord keys for a later
    // switch; exact status compares limit this to channel nibble 0, and a repeated note-on of a
    // held key is not counted twice.
    if (e.status == 0xB0 && e.data1 == 64) {
        pedalValue_ = e.data2;
    } else if (e.status == 0xB0 && e.data1 == 120) {
        pedalValue_ = 0;
    } else if (e.status == 0x90 && e.data2 > 0 && chordNote && !keysDown_[e.data1]) {
        keysDown_[e.data1] = e.data2;
        ++keysDownCount_;
    } else if ((e.status == 0x80 || (e.status == 0x90 && e.data2 == 0)) && chordNote && keysDown_[e.data1]) {
        keysDown_[e.data1] = 0;
        if (keysDownCount_ > 0)
            --keysDownCount_;
    }
    pass(e);
}

void PlektoAutoChordModule::processGuitar(MidiEvent e) noexcept
{
    // Only exact-status note-offs: a release velocity of 63 or less becomes 64, in what is passed
    // too.
    if (e.status == 0x80 && e.data2 <= 63)
        e.data2 = 64;
    const double time = e.time + sampleClock_;

    // CC120 forgets everything, the pedal included, and passes.
    if (isControlChange(e, 120)) {
        clearTable(pressTimes_);
        clearTable(chordInput_);
        clearTable(keysDown_);
        clearTable(soundingNotes_);
        keysDownCount_ = 0;
        pedalValue_ = 0;
        pass(e);
        return;
    }
    if (isControlChange(e, 123)) {
        // CC123 under a pressed pedal is swallowed and only marks a restart: the next new chord
        // key clears the tables first.
        if (pedalValue_ != 0) {
            restartPending_ = true;
            return;
        }
        clearTable(pressTimes_);
        keysDownCount_ = 0;
        clearTable(chordInput_);
        clearTable(keysDown_);
        clearTable(soundingNotes_);
        pass(e);
        return;
    }
    if (isControlChange(e, 64)) {
        const uint8_t previous = pedalValue_;
        pedalValue_ = e.data2;
        // Only the release of a pressed pedal acts: the chord input becomes the keys still down,
        // and if none are while some were held, the empty chord sends note-offs for its notes;
        // CC64 itself is never passed.
        if (e.data2 == 0 && previous != 0) {
            const bool heldBefore = std::any_of(std::begin(chordInput_), std::end(chordInput_),
                                                [](uint8_t v) { return v != 0; });
            std::copy(std::begin(keysDown_), std::end(keysDown_), chordInput_);
            const bool anyDown = std::any_of(std::begin(keysDown_), std::end(keysDown_),
                                             [](uint8_t v) { return v != 0; });
            if (!anyDown && heldBefore)
                buildPlaceEmit(e, time, false); // releases the chord the pedal held
        }
        return;
    }

    const int kind = e.status & 0xF0;
    if (kind == 0x80 || kind == 0x90) {
        const int note = e.data1;
        if (note >= kFirstChordKey && note <= kLastChordKey) {
            if (isNoteOnEvent(e)) {
                // Only a key not already down is counted; a repeated note-on just updates velocity
                // and press time.
                if (!keysDown_[note]) {
                    if (restartPending_) {
                        // All keys went up under the pedal: this key starts a new chord.
                        clearTable(pressTimes_);
                        keysDownCount_ = 0;
                        clearTable(chordInput_);
                        clearTable(keysDown_);
                        // With auto strum the old chord is released now; otherwise the release
                        // waits for the next strum.
                        if (autoStrum.getPosition() != 0)
                            emitEmpty(e, time);
                        else
                            releaseBeforeStrum_ = true;
                        restartPending_ = false;
                    }
                    ++keysDownCount_;
                }
                chordInput_[note] = keysDown_[note] = e.data2;
                pressTimes_[note] = time;
            } else if (pedalValue_ == 0) {
                if (keysDown_[note]) {
                    keysDown_[note] = 0;
                    if (keysDownCount_ > 0)
                        --keysDownCount_;
                }
                chordInput_[note] = 0;
                pressTimes_[note] = 0.0;
            } else if (keysDown_[note]) {
                // Under the pedal the key stays in the chord input.
                keysDown_[note] = 0;
                // Under the pedal the last key up zeroes the count and marks a restart, so the
                // next key starts a fresh chord while the pedal holds the old one.
                if (keysDownCount_ <= 1) {
                    keysDownCount_ = 0;
                    restartPending_ = true;
                } else {
                    --keysDownCount_;
                }
            }
            // decideAfterChordKey chooses whether, and whether forced, the chord sounds again.
            decideAfterChordKey(e, time);
            return; // chord keys are never passed
        }
        // Other notes outside the limits of minAutoChordNote and maxAutoChordNote are dropped:
        // neither chorded nor passed.
        if (note < minAutoChordNote() || note == kNotAKey || note > maxAutoChordNote())
            return;
    }

    // Strum keys and every other message.
    if (isNoteOnEvent(e)) {
        // A strum first releases a chord left waiting by a restart, then re-sounds the chord
        // forced, so each strum note-on sounds it.
        if (releaseBeforeStrum_) {
            emitEmpty(e, time);
            releaseBeforeStrum_ = false;
        }
        buildPlaceEmit(e, time, true);
    }
    pass(e);
}

void PlektoAutoChordModule::decideAfterChordKey(const MidiEvent& e, double time) noexcept
{
    // Seconds since the last chord went out; e.g. at 48000 Hz, 3000 samples later is 0.0625 s,
    // inside the 0.075 s window.
    const double elapsed = (time - lastChordTime_) / sampleRate();
    const bool forming = elapsed <= kChordFormingSeconds;
    const bool strumsItself = autoStrum.getPosition() != 0;
    int held = 0;
    for (int k = kFirstChordKey; k <= kLastChordKey; ++k)
        if (chordInput_[k])
            ++held;

    // In order: a player key down re-sounds while forming, under immediateRefresh_ or with auto
    // strum (forced only with auto strum); a player key up with keys still held re-sounds forced
    // within the window or under immediateRefresh_; other events re-sound forced under
    // immediateRefresh_, else unforced with auto strum or with nothing held and the pedal up.
    if (isPlayerChannel(e) && isNoteOnEvent(e)) {
        if (forming || immediateRefresh_ || strumsItself)
            buildPlaceEmit(e, time, strumsItself);
    } else if (isPlayerChannel(e) && isNoteOffEvent(e) && held != 0) {
        if (forming || immediateRefresh_)
            buildPlaceEmit(e, time, true);
    } else if (immediateRefresh_) {
        buildPlaceEmit(e, time, true);
    } else if (strumsItself || (pedalValue_ == 0 && held == 0)) {
        buildPlaceEmit(e, time, false);
    }
    // Exact status 0x90: only channel-nibble-0 note-ons set the velocity a later re-strike falls
    // back on.
    if (e.status == 0x90 && e.data2 > 0)
        lastVelocity_ = e.data2;
}

void PlektoAutoChordModule::buildPlaceEmit(const MidiEvent& e, double time, bool force) noexcept
{
    // placeChordVoicing can move the event's note with the chord, so emitChord checks re-strikes
    // against the moved note.
    NoteTable target;
    buildChord(target, e);
    const MidiEvent placed = placeChordVoicing(target, e);
    emitChord(target, placed, time, force);
}

void PlektoAutoChordModule::emitEmpty(const MidiEvent& e, double time) noexcept
{
    const NoteTable silence = {};
    emitChord(silence, e, time, false);
}

void PlektoAutoChordModule::buildChord(NoteTable& target, const MidiEvent& event) noexcept
{
    clearTable(target);
    // lo, hi and m are the lowest, highest and count of chord-input notes in 40 .. 71.
    int lo = -1;
    int hi = -1;
    int m = 0;
    for (int k = kFirstChordNote; k <= kLastChordNote; ++k)
        if (chordInput_[k]) {
            if (lo < 0)
                lo = k;
            hi = k;
            ++m;
        }
    if (m == 0) {
        chordByRule_ = false;
        return;
    }
    // d is the span of the held keys; pc the top key's pitch class.
    const int d = hi - lo;
    const int pc = hi % 12;
    const bool noteOn = isNoteOnEvent(event);
    // Roots from 60 up sound an octave lower: root 64 is voiced from 52.
    auto bassOf = [](int root) { return root < 60 ? root : root - 12; };

    // The one-key rule covers spans up to 2, and span 3 with at most three keys when the top is
    // class 1 or 6 and the key two below is up; e.g. keys 63 and 66 give root 66.
    if (d <= 2 || (d == 3 && m <= 3 && (pc == 1 || pc == 6) && !chordInput_[hi - 2])) {
        // One key, maybe with its minor or seventh key beside it.
        const int root = hi;
        uint8_t v = event.data2;
        // On a release the velocity is the mean of the held keys, e.g. 100 and 60 give 80.
        if (!noteOn) {
            float sum = 0.0f;
            for (int k = lo; k <= hi; ++k)
                sum += chordInput_[k];
            v = static_cast<uint8_t>(sum / static_cast<float>(m));
        }
        const int b = bassOf(root);
        const int rootClass = root % 12;
        target[b] = v;
        target[b + 7] = v;
        // Minor third if the root's minor key is held, else major; e.g. root 64 alone gives 52,
        // 56, 59, plus 62 if key 62 is held.
        target[chordInput_[root + kMinorKeyOffset[rootClass]] ? b + 3 : b + 4] = v;
        if (chordInput_[root + kSeventhKeyOffset[rootClass]])
            target[b + 10] = v;
        chordByRule_ = true;
    } else if (m != 2) {
        std::copy(chordInput_ + kFirstChordNote, chordInput_ + kLastChordNote + 1, target + kFirstChordNote);
        chordByRule_ = false;
    } else {
        // Two keys at least a minor third apart: a minor third names a minor chord on the lower
        // key, anything wider a major chord on the key pressed first.
        const uint8_t v = noteOn ? event.data2
                                 : static_cast<uint8_t>((static_cast<float>(chordInput_[lo]) +
                                                         static_cast<float>(chordInput_[hi])) *
                                                        0.5f);
        // E.g. keys 45 and 48 give a minor chord on 45; keys 45 and 52 with 52 pressed first give
        // 52, 56, 59.
        int root = lo;
        int third = 3;
        if (d != 3) {
            third = 4;
            root = pressTimes_[hi] < pressTimes_[lo] ? hi : lo;
        }
        const int b = bassOf(root);
        target[b] = v;
        target[b + third] = v;
        target[b + 7] = v;
        chordByRule_ = true;
    }
}

MidiEvent PlektoAutoChordModule::placeChordVoicing(NoteTable& target, const MidiEvent& event) const noexcept
{
    // Two notes or fewer, Drop-Lowest, or Keyboard mode leave chord and event as built.
    MidiEvent result = event;
    int notes = 0;
    for (int k = kFirstChordNote; k <= kLastChordNote; ++k)
        if (target[k])
            ++notes;
    const int mode = chordMode.getPosition();
    if (notes <= 2 || mode == kDropLowest || playingMode.getPosition() == kKeyboard)
        return result;

    const int eventNote = event.data1;
    // By default the lowest note at 40 or above must not lie above 52; open modes lower that
    // ceiling to 51, a root position p raises both start and ceiling by p.
    int ceiling = 52;
    int start = 40;
    if (mode == kOpenRoot || mode == kOpenLowest) {
        ceiling = 51;
    } else if (const int p = rootPosition.getPosition(); p != 0) {
        ceiling = 52 + p;
        start = 41 + p;
        int lowest = 0;
        while (lowest < 128 && !target[lowest])
            ++lowest;
        // If the lowest note lies below the start, every chord note from it up to 59 rises an
        // octave; e.g. p = 2 (start 43): 40, 44, 47 becomes 52, 56, 59.
        if (lowest < start) {
            // Up an octave from the highest down, so that no note moves twice.
            for (int j = 59; j >= lowest; --j) {
                if (!target[j])
                    continue;
                // Where a moved note lands on one already there, the higher velocity wins.
                target[j + 12] = std::max(target[j + 12], target[j]);
                target[j] = 0;
                // The event's note moves with the chord so emitChord's re-strike check still finds
                // it.
                if (j == eventNote)
                    result.data1 = static_cast<uint8_t>(eventNote + 12);
            }
        }
    }
    // i is the lowest note from start up; above the ceiling, notes from i to 71 drop by whole
    // octaves, e.g. i = 59 with ceiling 52 gives (59 - 52 + 11) / 12 = 1 octave.
    int i = start;
    while (i < 128 && !target[i])
        ++i;
    if (i < 128 && i > ceiling) {
        const int shift = 12 * ((i - ceiling + 11) / 12);
        for (int j = i; j <= kLastChordNote; ++j) {
            if (!target[j])
                continue;
            target[j - shift] = std::max(target[j - shift], target[j]);
            target[j] = 0;
            if (j == eventNote)
                result.data1 = static_cast<uint8_t>(eventNote - shift);
        }
    }
    return result;
}

void PlektoAutoChordModule::emitChord(const NoteTable& target, const MidiEvent& event, double time,
                                      bool force) noexcept
{
    // Each of notes 40 .. 71 differing from soundingNotes_ sends a note-on with the target
    // velocity, 0 acting as note-off, and counts as new only if it was silent.
    const bool noteOn = isNoteOnEvent(event);
    int newNotes = 0;
    for (int note = kFirstChordNote; note <= kLastChordNote; ++note) {
        const auto n = static_cast<uint8_t>(note);
        if (soundingNotes_[note] != target[note]) {
            send(event.time, 0x90, n, target[note]);
            if (soundingNotes_[note] == 0)
                ++newNotes;
            soundingNotes_[note] = target[note];
        } else if (note == event.data1 && soundingNotes_[note] && noteOn) {
            // The key of a sounding note struck again strikes the note again.
            send(event.time, 0x90, n, 0);
            send(event.time, 0x90, n, target[note]);
            ++newNotes;
        }
    }
    // With no new note only a note-on under a rule-built chord, or a forced call, re-sounds;
    // otherwise lastChordTime_ stays as it was.
    if (newNotes == 0) {
        if (!((noteOn && chordByRule_) || force))
            return;
        // Nothing changed, yet the chord must sound: strike its lowest note again.
        int lowest = kFirstChordNote;
        // The search stops at 71, so an empty chord or one whose only note is 71 is not struck
        // again.
        while (lowest < kLastChordNote && !target[lowest])
            ++lowest;
        if (lowest >= kLastChordNote)
            return;
        // Falls back to the last note-on velocity when the event carries none, as a note-off does.
        const uint8_t velocity = event.data2 ? event.data2 : lastVelocity_;
        // The velocity sent, not the event's: a zero there would hide the note, which would then
        // never get its note-off.
        soundingNotes_[lowest] = velocity;
        send(event.time, 0x90, static_cast<uint8_t>(lowest), 0);
        send(event.time, 0x90, static_cast<uint8_t>(lowest), velocity);
    }
    // The chord-forming window runs from here.
    lastChordTime_ = time;
}

CModule* create_plekto_auto_chord(const char* line) noexcept
{
    return createAdaptedModule<PlektoAutoChordModule>(PlektoAutoChordModule::kTypeName, line);
}

} // namespace qel
