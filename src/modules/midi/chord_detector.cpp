// The chord detector's parameters, event handling, detection window, chord recognition and table search.
#include "modules/midi/chord_detector.h"

#include "modular/midi_event_list.h"
#include "modules/midi/midi_note_events.h"
#include "params/display_text.h"

#include <algorithm>
#include <cstring>

namespace qel {

using namespace guitar_midi;

namespace {

// Registration flags for registerParameter, used below: kSaved for the user settings, kDisplay for
// the fret and chord readouts, kLive for useRockOpenG.
constexpr uint32_t kSaved = 0;
constexpr uint32_t kDisplay = 0x15;
constexpr uint32_t kLive = 5;

constexpr int kLowestKey = 40;

// Lifts a note by whole octaves until it reaches kLowestKey. For example, 28 becomes 40 and 35
// becomes 47; notes already at 40 or above are unchanged.
int raiseToGuitarRange(int note) noexcept
{
    while (note < kLowestKey)
        note += 12;
    return note;
}

} // namespace

// ---- NoteSet ----------------------------------------------------------------------------------

void ChordDetectorModule::NoteSet::insert(int note) noexcept
{
    // The set holds at most 12 notes, kept ascending and without duplicates. A thirteenth note is
    // dropped.
    if (count >= 12)
        return;
    // Finds the first position not below note, which is both the duplicate check and the insertion
    // point.
    int k = 0;
    while (k < count && notes[static_cast<std::size_t>(k)] < note)
        ++k;
    if (k < count && notes[static_cast<std::size_t>(k)] == note)
        return;
    for (int j = count; j > k; --j)
        notes[static_cast<std::size_t>(j)] = notes[static_cast<std::size_t>(j - 1)];
    notes[static_cast<std::size_t>(k)] = note;
    ++count;
}

// Sets bit d-1 for each distance d of 1 to 11 semitones above notes[0]. For example, {48, 52, 55}
// gives d = 4 and 7, so the mask is 8 | 64 = 72. An octave (d = 12) adds no bit.
void ChordDetectorModule::NoteSet::computeMask() noexcept
{
    intervalMask = 0;
    for (int k = 1; k < count; ++k) {
        const int d = notes[static_cast<std::size_t>(k)] - notes[0];
        if (d >= 1 && d <= 11)
            intervalMask |= 1 << (d - 1);
    }
}

// ---- Construction and parameters ------------------------------------------------------------------

ChordDetectorModule::ChordDetectorModule(bool secondGeneration, const ChordTable* general, const ChordTable* open,
                                         const ChordTable* movable) noexcept
    : secondGeneration_(secondGeneration), general_(general), open_(open), movable_(movable)
{
}

void ChordDetectorModule::setUp(std::istream&)
{
    const bool second = secondGeneration_;
    // Several indices depend on the generation (for example chord_mode is 101 or 4), so the same
    // parameter is found under a different id in each.
    detectionTime.init(1, 0.001f, 0.05f, 0.025f, "chord_detection_time", 14);
    chordMode.init(second ? 101 : 4, 0, "chord_mode", "Movable-Root", "Movable-Lowest", "Open-Root", "Open-Lowest",
                   "Drop-Lowest", "Powerchord", nullptr);
    autoHammerOn.init(5, 0.0f, 1.0f, 1.0f, "auto_hammer_on", 9);
    autoStrum.init(second ? 103 : 6, 0.0f, 1.0f, 0.0f, "auto_strum", 9);
    rootPosition.init(second ? 102 : 7, 0, "root_position", "1st Fret", "2nd Fret", "3rd Fret", "4th Fret",
                      "5th Fret", "6th Fret", "7th Fret", "8th Fret", nullptr);
    playingModeParameter.init(100, 0, "playing_mode", "Keyboard", "Guitarist", "Loops", nullptr);
    char name[] = "DisplayString0";
    for (int s = 0; s < kStrings; ++s) {
        // name[13] is the trailing digit, so string s is registered under DisplayString followed
        // by s.
        name[13] = static_cast<char>('0' + s);
        displayString[static_cast<std::size_t>(s)].init(20 + s, 0.0f, 6.0f, 5.0f, name, 0);
    }
    displayLowestFret.init(26, 0.0f, 25.0f, 25.0f, "DisplayLowestFret", 0);
    chordNameText.init(30, 128, "", nullptr);
    chordOmitInfo.init(31, 0, "chord_omit_info", "", "Omit 3", "Omit 3 & 5", "Omit 5", nullptr);
    chordMatchingInfo.init(32, 0, "chord_matching_info", "Match", "No Match", nullptr);
    rootPositionEnabled.init(33, 0.0f, 1.0f, 1.0f, nullptr, 0);
    chordIntInfo.init(34, 0.0f, 1e8f, 0.0f, "chord_int_info", 0);
    // useRockOpenG is filled field by field rather than through init. Only its value is read, in
    // parameterChanged.
    useRockOpenG.index = 40;
    useRockOpenG.name = "use_rock_open_g";
    useRockOpenG.min = 0.0f;
    useRockOpenG.max = 1.0f;
    useRockOpenG.value = 0.0f;

    // Every item of the state starts afresh; the tables and freeShape stay as built.
    heldVelocity_.fill(0);
    heldCount_ = 0;
    placedOnString_.fill(false);
    stringNote_.fill(-1);
    lastOutputTime_ = kNoOutputTime;
    detectionTimer_ = 0;
    newChordPending_ = false;
    pendingStrum_ = PendingStrum{};
    strumArmed_ = false;
    lastOutputUnchanged_ = false;
    damperDown_ = false;
    bassString_ = altBassString_ = 5;
    altBassNote_ = 0;
    hammer_ = HammerState{};
    hammerNow_ = false;
    hammerNowVelocity_ = 0;
    cc53Override_ = false;
    cc53Value_ = 0;
    freeFingeringUsed_ = false;
    matched_ = false;
    keyswitchNotes_.fill(0);
    rockOpenG_ = false;
    retrigger_.fill(false);
    legato_.fill(false);
    lastOnTime_.fill(-1000.0);
    keyboardHammer_.fill(false);
    keyboardHammerPrevious_.fill(0);
    keyboardHammerVelocity_.fill(0);
    clock_ = 0.0;

    registerParameter(&detectionTime, kSaved);
    registerParameter(&chordMode, kSaved);
    registerParameter(&autoHammerOn, kSaved);
    registerParameter(&autoStrum, kSaved);
    registerParameter(&rootPosition, kSaved);
    if (second)
        registerParameter(&playingModeParameter, kSaved);
    for (IntParameter& p : displayString)
        registerParameter(&p, kDisplay);
    registerParameter(&displayLowestFret, kDisplay);
    registerParameter(&chordNameText, kDisplay);
    registerParameter(&chordOmitInfo, kDisplay);
    registerParameter(&chordMatchingInfo, kDisplay);
    registerParameter(&rootPositionEnabled, kDisplay);
    registerParameter(&chordIntInfo, kDisplay);
    registerParameter(&useRockOpenG, kLive);
    // mode_ starts at the parameter's current position, so the first process() call does not see a
    // playing-mode switch.
    mode_ = playingModeParameter.getPosition();
    setAllPortsCarryEvents();
}

void ChordDetectorModule::parameterChanged(int parameterId, int cause)
{
    // Only a chord mode change with a non-zero cause updates rootPositionEnabled. The open modes
    // disable the root-position choice, and the readout is reported only when it actually changes.
    if (parameterId == chordMode.getIndex() && cause != 0) {
        const int mode = chordMode.getPosition();
        const int enabled = (mode == kOpenRoot || mode == kOpenLowest) ? 0 : 1;
        if (rootPositionEnabled.getPosition() != enabled) {
            rootPositionEnabled.setValue(static_cast<float>(enabled));
            report(rootPositionEnabled);
        }
    } else if (parameterId == useRockOpenG.index) {
        // The threshold is 0.5, so any value above it turns the rock open G on. This runs for
        // every cause.
        rockOpenG_ = useRockOpenG.value > 0.5f;
    } else if (secondGeneration_ && parameterId == playingModeParameter.getIndex() && cause != 0) {
        // A playing-mode change drops any pending hammer-on state, both per-key and for the guitar
        // hammer.
        keyboardHammer_.fill(false);
        hammer_.active = false;
    }
}

bool ChordDetectorModule::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != 17)
        return false;
    const CModule* linked = arguments.next<CModule*>();
    // Accepts kind 17 only for a linked module whose type name starts with the 17 compared
    // characters, so longer names with that prefix also pass. Nothing from the link is stored.
    return linked && linked->typeName && std::strncmp(linked->typeName, "plekto_midi_to_cv", 17) == 0;
}

// ---- Derived values -------------------------------------------------------------------------------

int ChordDetectorModule::effectiveChordMode() const noexcept
{
    // In the first generation, keyswitch notes 0, 1 and 2 override the chord mode in that order of
    // priority. The second generation always uses the parameter.
    if (!secondGeneration_) {
        if (keyswitchNotes_[0])
            return kMovableLowest;
        if (keyswitchNotes_[1])
            return kOpenLowest;
        if (keyswitchNotes_[2])
            return kDropLowest;
    }
    return chordMode.getPosition();
}

bool ChordDetectorModule::isLowestMode() const noexcept
{
    const int m = effectiveChordMode();
    return m == kMovableLowest || m == kOpenLowest || m == kDropLowest || keyboardMode();
}

bool ChordDetectorModule::openContext() const noexcept
{
    const int m = effectiveChordMode();
    return (m == kOpenRoot || m == kOpenLowest) && !keyboardMode();
}

int ChordDetectorModule::rootFret() const noexcept
{
    // First generation: a keyswitch value from 10 to 89 selects fret v/10, so 35 gives fret 3.
    // Otherwise the menu position is used plus one, so "1st Fret" (position 0) gives fret 1.
    const int v = keyswitchNotes_[4];
    if (!secondGeneration_ && v >= 10 && v <= 89)
        return v / 10;
    return rootPosition.getPosition() + 1;
}

bool ChordDetectorModule::autoStrumActive() const noexcept
{
    if (!secondGeneration_)
        return autoStrum.getPosition() != 0;
    // In the second generation, Keyboard mode always auto-strums, Guitarist mode auto-strums only
    // when the switch is on, and Loops mode never does.
    return mode_ == kKeyboard || (mode_ == kGuitarist && autoStrum.getPosition() != 0);
}

int ChordDetectorModule::detectionWindow() const noexcept
{
    // Messages and state texts reach the time unclamped: saturate, and never leave a window of 0,
    // which would read as an idle timer and detect nothing.
    const int window = truncateToInt(static_cast<float>(sampleRate()) * detectionTime.getValue());
    return std::max(window, 1);
}

// With auto-strum off, events are delayed by a single sample instead of a whole window.
int ChordDetectorModule::detectionDelay() const noexcept { return autoStrumActive() ? detectionWindow() : 1; }

// ---- Processing -----------------------------------------------------------------------------------

void ChordDetectorModule::process(int n)
{
    out_ = outputEvents(1);
    if (secondGeneration_) {
        const int mode = playingModeParameter.getPosition();
        if (mode != mode_)
            switchPlayingMode(mode);
    }
    int previous = 0;
    if (const MidiEventList* in = inputEvents(1)) {
        // Events at or beyond the block length are left unhandled. Before each event, the timer
        // runs over the gap since the previous one, so a chord detected in that gap is output
        // before the event is acted on.
        for (std::size_t k = 0; k < in->count && in->events[k].time < static_cast<uint32_t>(n); ++k) {
            const MidiEvent& e = in->events[k];
            const int t = static_cast<int>(e.time);
            advanceDetectionTimer(previous, t - previous);
            previous = t;
            handleEvent(e);
        }
    }
    advanceDetectionTimer(previous, n - previous);
    // lastOutputTime_ is kept relative to the block start, so it is moved back by n each block.
    // The kNoOutputTime sentinel is left as it is.
    if (lastOutputTime_ > kNoOutputTime)
        lastOutputTime_ -= n;
    if (out_)
        orderOutputEvents();
    // clock_ counts elapsed seconds. For example, a block of 480 samples at 48000 Hz adds 0.01.
    clock_ += static_cast<double>(n) / static_cast<double>(sampleRate());
    out_ = nullptr;
}

void ChordDetectorModule::switchPlayingMode(int mode) noexcept
{
    // Only a switch into or out of Keyboard mode releases the held keys. The others just change
    // mode_.
    if (mode == kKeyboard || mode_ == kKeyboard) {
        // The keys held across the switch are let go the way the old mode holds them.
        const bool damper = damperDown_;
        // The damper is lifted for the releases and its flag is then restored, so a pedal still
        // down stays down in the new mode.
        if (damper)
            setDamper(false, 0);
        for (int key = kLowestKey; key < 128; ++key)
            if (isHeld(key))
                releaseKey(key, 0);
        damperDown_ = damper;
        keyboardHammer_.fill(false);
    }
    mode_ = mode;
}

void ChordDetectorModule::handleEvent(const MidiEvent& e) noexcept
{
    const int channel = midiEventChannel(e);
    const int t = static_cast<int>(e.time);
    // For example, status 0xB3 gives 0xB0, a control change, with the channel left to
    // midiEventChannel.
    const int kind = e.status & 0xF0;
    if (channel == kPlayerChannel) {
        if (isNoteOnEvent(e))
            pressKey(e.data1, e.data2, t);
        else if (isNoteOffEvent(e))
            releaseKey(e.data1, t);
        else if (isControlChange(e, 123))
            releaseAllKeys(t);
        else if (isControlChange(e, 120)) {
            // Controller 120 also lifts the damper before the release, so the sustained strings
            // are silenced as well. Controller 123 releases the keys and keeps the pedal.
            setDamper(false, t);
            releaseAllKeys(t);
        } else if (isControlChange(e, 64))
            setDamper(e.data2 > 63, t);
    } else if (channel == kGuitarEventChannel) {
        // Guitar events are delayed by the detection delay, so they keep their place relative to
        // chords that are output when the window ends.
        const uint32_t delayed = e.time + static_cast<uint32_t>(detectionDelay());
        const bool strumming = kind == 0xB0 && ((e.data1 >= kFirstStrummingController && e.data1 <= kLastStrummingController) ||
                                                e.data1 == kEndOfAction);
        if (!strumming) {
            if (out_)
                out_->add(delayed, e.status, e.data1, e.data2, e.extraByte, e.extraValue);
            return;
        }
        if (detectionTimer_ == 0)
            startDetectionTimer();
        // With auto-strum, the first strum of a window is held back and the window restarts at
        // full length. sendHeldBackStrum sends it after the chord.
        if (!pendingStrum_.held && autoStrumActive() && e.data1 != kEndOfAction) {
            pendingStrum_ = PendingStrum{e.data1, e.data2, true};
            detectionTimer_ = detectionWindow();
            strumArmed_ = true;
            return;
        }
        if (out_)
            out_->add(delayed, e.status, e.data1, e.data2, e.extraByte, e.extraValue);
        strumArmed_ = true;
    } else if (channel == kKeyswitchChannel) {
        // Only the first generation reads keyswitch notes. Both generations pass the event on at
        // its own time.
        if (!secondGeneration_)
            updateKeyswitchNotes(keyswitchNotes_, e);
        if (out_)
            out_->addEvent(e);
    }
}

void ChordDetectorModule::startDetectionTimer() noexcept
{
    // Each new window resets the pending strum to an unheld down-strum, which is what an
    // auto-strum sends when no strum controller arrives.
    detectionTimer_ = detectionDelay();
    pendingStrum_.held = false;
    pendingStrum_.number = kStrumDown;
}

void ChordDetectorModule::pressKey(int key, int velocity, int) noexcept
{
    // Keys below kLowestKey or above 127, and keys already held, are ignored. The event time goes
    // unused.
    if (key < kLowestKey || key >= 128 || isHeld(key))
        return;
    placedOnString_[static_cast<std::size_t>(key)] = false;
    // Only the first key of a new chord sets the strum velocity that a held-back strum is sent
    // with.
    if (!newChordPending_) {
        newChordPending_ = true;
        pendingStrum_.value = static_cast<uint8_t>(velocity);
    }
    hammer_.active = false;
    if (detectionTimer_ == 0)
        startDetectionTimer();
    heldVelocity_[static_cast<std::size_t>(key)] = static_cast<uint8_t>(velocity);
    // When the first key goes down after none were held, the strum is disarmed until the next
    // strum controller.
    if (heldCount_++ == 0)
        strumArmed_ = false;
}

void ChordDetectorModule::releaseKey(int key, int t) noexcept
{
    // Keys outside the table are refused before anything is read or written.
    if (key < 0 || key >= 128)
        return;
    placedOnString_[static_cast<std::size_t>(key)] = false;
    if (!isHeld(key))
        return;
    heldVelocity_[static_cast<std::size_t>(key)] = 0;
    --heldCount_;
    // Release output is never placed before the last chord output, so note-offs cannot precede the
    // note-ons they end.
    const int tr = std::max(t, lastOutputTime_);
    // The checks are made in this order, and at most one applies: keyboard release without damper,
    // hammer-on return, one-string legato, then a new window if none is running.
    if (keyboardMode() && !damperDown_) {
        keyboardRelease(key, tr);
    } else if (strumArmed_ && hammer_.active && stringNote_[static_cast<std::size_t>(hammer_.string)] == key) {
        hammerReturn(key, tr);
    } else if (freeFingeringUsed_ && heldCount_ == 1 && !damperDown_) {
        oneStringLegatoRelease(key, tr);
    } else if (detectionTimer_ == 0) {
        startDetectionTimer();
    }
    // Any release ends a pending hammer-on, whichever branch ran.
    hammer_.active = false;
}

void ChordDetectorModule::releaseAllKeys(int t) noexcept
{
    // placedOnString_ is cleared for all 128 keys, including keys that are not held.
    for (int key = 0; key < 128; ++key) {
        placedOnString_[static_cast<std::size_t>(key)] = false;
        if (isHeld(key))
            releaseKey(key, t);
    }
}

void ChordDetectorModule::hammerReturn(int key, int tr) noexcept
{
    const int s = hammer_.string;
    // The hammered string takes back its previous note. The pair sent below is a note-off for the
    // released key, a note-on for the previous note at the hammer velocity, and then the left-hand
    // trigger for that string.
    stringNote_[static_cast<std::size_t>(s)] = hammer_.previous;
    sendNote(tr, s, key, 0);
    sendNote(tr, s, hammer_.previous, hammer_.velocity);
    sendController(tr, kLeftHandTrigger + s, hammer_.velocity);
    updateFretDisplay();
}

void ChordDetectorModule::oneStringLegatoRelease(int key, int tr) noexcept
{
    int sounding = 0;
    for (int note : stringNote_)
        if (note >= 0)
            ++sounding;
    // This acts only when exactly two strings sound. Any other count leaves the strings to the
    // damper or the next detection.
    if (sounding != 2)
        return;
    for (int s = 0; s < kStrings; ++s)
        if (stringNote_[static_cast<std::size_t>(s)] == key) {
            sendNote(tr, s, key, 0);
            stringNote_[static_cast<std::size_t>(s)] = -1;
        }
    // The lowest-index string still sounding becomes the new bass string.
    for (int s = 0; s < kStrings; ++s)
        if (stringNote_[static_cast<std::size_t>(s)] >= 0) {
            sendBassStrings(s, tr);
            break;
        }
    updateFretDisplay();
}

void ChordDetectorModule::sendBassStrings(int string, int tr) noexcept
{
    bassString_ = altBassString_ = string;
    altBassNote_ = stringNote_[static_cast<std::size_t>(string)];
    // The string is scaled by 17 into controller range. For example, string 3 is sent as 51.
    sendController(tr, kBassStrings, string * 17);
    if (secondGeneration_)
        sendController(tr, kAlternateBassNote, altBassNote_);
    sendController(tr, kBendString, string);
    cc53Override_ = false;
}

void ChordDetectorModule::setDamper(bool down, int t) noexcept
{
    // Pressing the pedal only sets the flag, and pressing it again does nothing. The work below
    // happens only when a pedal that is down is lifted.
    if (!damperDown_) {
        if (down)
            damperDown_ = true;
        return;
    }
    if (down)
        return;
    const int tr = std::max(t, lastOutputTime_);
    // In keyboard mode, strings whose key is no longer held are silenced first.
    if (keyboardMode()) {
        for (int s = 0; s < kStrings; ++s) {
            const int note = stringNote_[static_cast<std::size_t>(s)];
            if (note >= 0 && !isHeld(note)) {
                sendNote(tr, s, note, 0);
                stringNote_[static_cast<std::size_t>(s)] = -1;
            }
        }
    }
    damperDown_ = false;
    // With no key held, every string that still sounds is silenced.
    if (heldCount_ == 0)
        for (int s = 0; s < kStrings; ++s)
            if (stringNote_[static_cast<std::size_t>(s)] >= 0) {
                sendNote(tr, s, stringNote_[static_cast<std::size_t>(s)], 0);
                stringNote_[static_cast<std::size_t>(s)] = -1;
            }
    updateFretDisplay();
}

void ChordDetectorModule::advanceDetectionTimer(int start, int length) noexcept
{
    if (detectionTimer_ == 0)
        return;
    // For example, a timer of 300 over a gap of 100 leaves 200. A timer of 50 at start 20 fires at
    // 70, and that sample becomes the chord's output time.
    if (detectionTimer_ > length) {
        detectionTimer_ -= length;
        return;
    }
    const int te = start + detectionTimer_;
    detectionTimer_ = 0;
    // A new chord, or a hand that is now empty, is always detected again.
    if (newChordPending_ || heldCount_ == 0) {
        detectChord(te);
        newChordPending_ = false;
    } else if (!lastOutputUnchanged_ && !pendingStrum_.held) {
        // A release re-voices only soon after the last chord; later the chord keeps ringing.
        if (static_cast<uint32_t>(te - lastOutputTime_) < static_cast<uint32_t>(sampleRate() / 10))
            detectChord(te);
    } else if (pendingStrum_.held) {
        sendHeldBackStrum(te);
    }
}

// ---- Recognition ----------------------------------------------------------------------------------

ChordDetectorModule::NoteSet ChordDetectorModule::analyseHeldNotes() const noexcept
{
    NoteSet set;
    int sum = 0;
    int keys = 0;
    // The lowest held key becomes notes[0], and every other key is folded into the octave above
    // it. For example, held 40, 47, 52 and 56 give {40, 44, 47} with mask 72.
    for (int key = kLowestKey; key < 128; ++key) {
        const int v = heldVelocity_[static_cast<std::size_t>(key)];
        if (!v)
            continue;
        if (set.count == 0) {
            set.notes[0] = key;
            set.count = 1;
        } else {
            set.insert(set.notes[0] + (key - set.notes[0]) % 12);
        }
        sum += v;
        ++keys;
    }
    // The average velocity is an integer mean over the held keys, and 0 for an empty hand.
    set.averageVelocity = keys ? sum / keys : 0;
    set.computeMask();
    return set;
}

ChordDetectorModule::NoteSet ChordDetectorModule::rerootNoteSet(const NoteSet& set, int bass) noexcept
{
    NoteSet result;
    result.notes[0] = bass;
    result.count = 1;
    // Pitch classes are taken as 0 to 11, even for negative notes.
    const int bassClass = ((bass % 12) + 12) % 12;
    for (int k = 0; k < set.count; ++k) {
        const int note = set.notes[static_cast<std::size_t>(k)];
        const int pc = ((note % 12) + 12) % 12;
        if (pc == bassClass)
            continue;
        // Every other pitch class is placed within the octave above the new bass. For example,
        // {40, 43, 48} rerooted on 48 gives {48, 52, 55}.
        result.insert(bass + (pc - bassClass + 12) % 12);
    }
    result.averageVelocity = set.averageVelocity;
    result.computeMask();
    return result;
}

bool ChordDetectorModule::entryCounts(const ChordEntry* entry, const NoteSet& s) const noexcept
{
    if (!entry)
        return false;
    // An entry counts when it has a movable shape, or an open shape whose root pitch class matches
    // the chord root below the bass.
    const int rootClass = (((s.bass() - entry->rootOffset) % 12) + 12) % 12;
    return std::any_of(entry->ownShapes.begin(), entry->ownShapes.end(), [&](const ChordShape& shape) {
        return !shape.isOpen || shape.rootPitchClass == rootClass;
    });
}

void ChordDetectorModule::detectChord(int t) noexcept
{
    matched_ = false;
    NoteSet s = analyseHeldNotes();
    const bool lowest = isLowestMode();
    const int m = effectiveChordMode();
    // An empty hand names nothing: the mask 0 of no keys would otherwise find the one-note entry.
    const ChordEntry* q = heldCount_ > 0 ? general_->find(s.intervalMask) : nullptr;
    // The quality is kept only for entries with at least two intervals, or for a root-position
    // power chord.
    if (q && !(q->intervals.size() >= 2 || (q->quality == ChordQuality::Power && q->inversion == 0)))
        q = nullptr;

    auto rootOf = [&](const ChordEntry& entry) {
        // The root lies rootOffset below the bass and is then raised into guitar range. Offsets 10
        // and 11 put it above the bass: a bass of 40 with offset 10 gives 42.
        int r = s.bass() - entry.rootOffset;
        if (entry.rootOffset == 10 || entry.rootOffset == 11)
            r += 12;
        return raiseToGuitarRange(r);
    };
    if (!lowest && m != kPowerchord) {
        // In root modes other than Powerchord, an inversion is rebuilt on its root and looked up
        // again, so the voicing is chosen for the root position.
        if (q && q->inversion != 0) {
            s = rerootNoteSet(s, rootOf(*q));
            q = general_->find(s.intervalMask);
        }
    } else if (m == kPowerchord && q && q->inversion != 0 && q->rootOffset != q->fifthInterval()) {
        s = rerootNoteSet(s, rootOf(*q));
        q = general_->find(s.intervalMask);
    }
    // Powerchord reduces the hand to the bass, its fifth (or a fourth above an inverted bass), and
    // the octave. For example, a root-position bass of 40 gives {40, 47, 52}.
    if (m == kPowerchord && q) {
        const int b = s.bass();
        NoteSet power;
        power.notes[0] = b;
        power.count = 1;
        power.averageVelocity = s.averageVelocity;
        if (!q->hasFifth) {
            if (secondGeneration_)
                power.insert(b + 7);
        } else {
            const int fifth = q->fifthInterval();
            power.insert(q->inversion == 0 ? b + fifth : b + 12 - fifth);
        }
        power.insert(b + 12);
        power.computeMask();
        s = power;
    }
    // In the second generation, chords without a fifth get one in modes numbered up to
    // kOpenLowest. With an offset above 7, root + 19 keeps it above the bass: a bass of 40 with
    // offset 9 gives 50.
    if (secondGeneration_ && m <= kOpenLowest && q && !q->hasFifth) {
        const int root = s.bass() - q->rootOffset;
        s.insert(q->rootOffset > 7 ? root + 19 : root + 7);
        s.computeMask();
    }
    const int mask = s.intervalMask;

    // Search: a shape is played only when accepted, so the first accepted one is the voicing.
    Found found;
    bool accepted = false;
    auto accepts = [&](const Found& f) {
        if (!f.shape)
            return false;
        // An exact bass always passes, and lowest modes accept nothing else. Otherwise a shape
        // bass up to 11 below passes, and any distance passes when both basses are under 52. For
        // example, 55 against 50 passes and 48 against 60 fails.
        const int d = f.bass - s.bass();
        if (d == 0)
            return true;
        if (lowest)
            return false;
        return (d >= -11 && d <= -1) || (d > 0 && s.bass() < 52 && f.bass < 52) ||
               (d < -11 && s.bass() < 52 && f.bass < 52);
    };
    // Keyboard mode and an empty hand skip the tables. The open table is tried first and only in
    // open modes, then the general table, and last the movable table, which needs an exact bass.
    if (!keyboardMode() && heldCount_ > 0) {
        const ChordEntry* eOpen = open_->find(mask);
        const ChordEntry* eGeneral = general_->find(mask);
        const ChordEntry* eMovable = movable_->find(mask);
        if ((m == kOpenRoot || m == kOpenLowest) && entryCounts(eOpen, s)) {
            found = findShape(s, *eOpen, lowest, false);
            accepted = accepts(found);
        }
        if (!accepted && m <= kOpenLowest && entryCounts(eGeneral, s)) {
            found = findShape(s, *eGeneral, lowest, false);
            accepted = accepts(found);
        }
        if (!accepted && entryCounts(eMovable, s)) {
            found = findShape(s, *eMovable, lowest, secondGeneration_ && m == kDropLowest);
            accepted = found.shape && found.bass == s.bass();
        }
    }

    if (accepted) {
        freeFingeringUsed_ = false;
        playVoicing(t, s.averageVelocity, *found.shape, found.offset, q);
        updateChordName(q, s.bass(), mask);
        matched_ = true;
    } else if (heldCount_ == 0) {
        matched_ = true;
        if (!damperDown_)
            hideChord(t);
        if (pendingStrum_.held)
            sendHeldBackStrum(std::max(t, lastOutputTime_));
    } else {
        // The free fingering is built from the bass in lowest modes or when there is no quality.
        // Otherwise it is built from the root, raised into guitar range.
        const int base = (!q || lowest) ? s.bass() : raiseToGuitarRange(s.bass() - q->rootOffset);
        buildFreeFingering(s, base, m == kPowerchord, t);
        freeFingeringUsed_ = true;
        playVoicing(t, s.averageVelocity, freeShape_, 0, q);
        updateChordName(q, s.bass(), mask);
    }

    // Position 0 is "Match" and 1 is "No Match". The readout is reported only when it changes.
    const int matching = matched_ ? 0 : 1;
    if (chordMatchingInfo.getPosition() != matching) {
        chordMatchingInfo.setValue(static_cast<float>(matching));
        report(chordMatchingInfo);
    }
    updateFretDisplay();
    if (!secondGeneration_)
        updateChordName(q, s.bass(), mask);
}

void ChordDetectorModule::hideChord(int t) noexcept
{
    chordNameText.value.clear();
    chordOmitInfo.setValue(0.0f);
    chordIntInfo.setValue(0.0f);
    report(chordNameText);
    report(chordOmitInfo);
    report(chordIntInfo);
    const int tr = std::max(t, lastOutputTime_);
    const std::size_t alt = static_cast<std::size_t>(altBassString_);
    // Second generation: the alternate bass note is silenced only when its string no longer
    // sounds, since the loop below cannot reach it.
    if (secondGeneration_ && stringNote_[alt] < 0 && altBassNote_ > 0)
        sendNote(tr, altBassString_, altBassNote_, 0);
    for (int s = 0; s < kStrings; ++s)
        if (stringNote_[static_cast<std::size_t>(s)] >= 0) {
            sendNote(tr, s, stringNote_[static_cast<std::size_t>(s)], 0);
            stringNote_[static_cast<std::size_t>(s)] = -1;
        }
}

ChordDetectorModule::Found ChordDetectorModule::findShape(const NoteSet& s, const ChordEntry& entry, bool lowest,
                                                          bool drop) const noexcept
{
    const bool open = openContext();
    // Open context allows fret 0 and has no root limit. Movable shapes start at fret 1 and keep
    // their lowest string at or above rootFret().
    const int minFret = open ? 0 : 1;
    const int rootLimit = open ? 0 : rootFret();
    const int root = s.bass() - entry.rootOffset;
    const int rootClass = ((root % 12) + 12) % 12;
    auto usable = [&](const ChordShape& shape) { return !shape.isOpen || shape.rootPitchClass == rootClass; };

    const std::vector<ChordShape>* list = &entry.rootShapes;
    // Lowest modes use the entry's own shapes when any of them is usable here, and otherwise use
    // the root shapes.
    if (lowest && std::any_of(entry.ownShapes.begin(), entry.ownShapes.end(), usable))
        list = &entry.ownShapes;
    auto bassOf = [](const ChordShape& shape, int offset) {
        const int n = shape.lowestString();
        return openNote(n - 1) + shape.frets[static_cast<std::size_t>(n)] + offset;
    };
    auto played = [](const ChordShape& shape, int string) { return shape.frets[static_cast<std::size_t>(string)] != kMutedString; };

    Found best;
    // First pass: the highest shape bass not above the wanted bass wins. It stops as soon as a
    // shape hits the bass exactly.
    if (!list->empty() && s.bass() != 0) {
        for (const ChordShape& shape : *list) {
            if (best.shape && best.bass == s.bass())
                break;
            if (!usable(shape))
                continue;
            // In the second generation, movable shapes that leave both strings 5 and 6 unplayed
            // are skipped unless drop voicings are wanted.
            if (secondGeneration_ && !shape.isOpen && !drop && !played(shape, 6) && !played(shape, 5))
                continue;
            int o = shape.baseFret(root);
            bool below = false;
            for (int str = 1; str <= 5; ++str)
                if (played(shape, str) && shape.frets[static_cast<std::size_t>(str)] + o < minFret)
                    below = true;
            // A shape is raised an octave if a played string on strings 1 to 5 falls below the
            // minimum fret, or string 6 falls below fret 0.
            if (below || (played(shape, 6) && shape.frets[6] + o < 0))
                o += 12;
            const int n = shape.lowestString();
            if (!open && n != 6 && shape.frets[static_cast<std::size_t>(n)] + o < rootLimit)
                o += 12;
            const int v = bassOf(shape, o);
            if (v > (best.shape ? best.bass : 0) && v <= s.bass())
                best = Found{&shape, o, v};
        }
    }
    // Second pass, used when every candidate lies above the bass: the lowest bass wins instead.
    if (!best.shape) {
        for (const ChordShape& shape : *list) {
            if (best.shape && best.bass == s.bass())
                break;
            if (!usable(shape))
                continue;
            int o = shape.baseFret(root);
            for (int str = 1; str <= 6; ++str)
                if (played(shape, str) && shape.frets[static_cast<std::size_t>(str)] + o < 0) {
                    o += 12;
                    break;
                }
            const int v = bassOf(shape, o);
            if (v < (best.shape ? best.bass : 128))
                best = Found{&shape, o, v};
        }
    }
    // A movable result lying 12, 24 or 36 below the wanted bass is raised by one octave.
    if (best.shape && !best.shape->isOpen)
        for (int k = 12; k <= 36; k += 12)
            if (best.bass + k == s.bass()) {
                best.offset += 12;
                best.bass += 12;
                break;
            }
    return best;
}

// ---- Output helpers -------------------------------------------------------------------------------

void ChordDetectorModule::sendNote(int t, int string, int note, int velocity) noexcept
{
    // Each string sends on its own channel, 0x90 + string. Times before the block are moved to 0,
    // and notes outside 0 to 127, such as the empty-string marker -1, are dropped.
    if (out_ && note >= 0 && note < 128)
        out_->add(static_cast<uint32_t>(std::max(t, 0)), static_cast<uint8_t>(0x90 + string), static_cast<uint8_t>(note),
                  static_cast<uint8_t>(velocity));
}

void ChordDetectorModule::sendController(int t, int number, int value) noexcept
{
    // Controller values are clamped to 0 to 127. For example, string 8 × 17 = 136 would be sent as
    // 127.
    if (out_)
        out_->add(static_cast<uint32_t>(std::max(t, 0)), kGuitarEventStatus, static_cast<uint8_t>(number),
                  static_cast<uint8_t>(std::clamp(value, 0, 127)));
}

void ChordDetectorModule::sendHeldBackStrum(int t) noexcept
{
    sendController(t, pendingStrum_.number, pendingStrum_.value);
    // Clearing held ensures a held-back strum goes out only once, whichever path sends it.
    pendingStrum_.held = false;
}

} // namespace qel
