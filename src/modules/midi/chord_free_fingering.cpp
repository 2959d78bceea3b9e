// The chord detector's free fingering: voicings built straight from the held keys when no table shape
// fits, and the Keyboard playing mode that places every key on a string of its own.
#include "modules/midi/chord_detector.h"

#include <algorithm>

namespace qel {

using namespace guitar_midi;

namespace {

// Keys below this never count as held, since isHeld rejects them, and every key scan here starts
// from it.
constexpr int kLowestKey = 40;
// Notes closer than this to the previous note on a string strike it again instead of sliding.
constexpr double kLegatoSeconds = 0.02;

// True when the two notes lie one or two semitones apart, either way round; these are the steps
// the Keyboard playing mode turns into hammer-ons and pull-offs.
bool isStepAway(int a, int b) noexcept
{
    const int d = a > b ? a - b : b - a;
    return d == 1 || d == 2;
}

} // namespace

// Walks from string index 0 towards 5 and takes the first string on which the key lands at or
// above the limit fret: fret 0 in an open context, the root fret otherwise. Index 5 is the
// fallback even when the key lies below the limit there too. With a root fret of 3, a key one
// semitone above a string's open note skips that string and is tried on the next index.
int ChordDetectorModule::stringForNote(int key) const noexcept
{
    const int limit = openContext() ? 0 : rootFret();
    for (int s = 0; s < 5; ++s)
        if (key - openNote(s) >= limit)
            return s;
    return 5;
}

// Fills freeShape_ with a voicing for the held keys, taking exactly one of the branches below. The
// Keyboard mode and the else branch leave matched_ untouched; the one-string, single-key and power
// branches set it. w ends as the index of the string the shape is referenced to.
void ChordDetectorModule::buildFreeFingering(const NoteSet& s, int base, bool powerMode, int t) noexcept
{
    Frets frets;
    frets.fill(kMutedString);
    int w = 5;
    int heldOnStrings = 0;
    int sounding = 0;
    // Counts the strings sounding now and how many of them sound a key that is still held; the
    // one-string legato case needs exactly one of each plus a second held key.
    for (int note : stringNote_) {
        if (note < 0)
            continue;
        ++sounding;
        if (isHeld(note))
            ++heldOnStrings;
    }

    if (keyboardMode()) {
        buildKeyboardFingering(frets, t);
        w = 5;
        // The reference is the highest string index with a fret of zero or more, 5 when no string
        // has one.
        for (int str = 5; str >= 0; --str)
            if (frets[static_cast<std::size_t>(str)] >= 0) {
                w = str;
                break;
            }
    } else if (sounding == 1 && heldOnStrings == 1 && heldCount_ == 2) {
        // One string rings with a held key and a second key arrives: it becomes a hammer-on, a
        // pull-off, or a note on another string.
        buildOneStringLegato(frets, w);
        matched_ = true;
    } else if (heldCount_ == 1) {
        // Finds the lowest held key from 40 up and puts it on its natural string.
        int k = kLowestKey;
        while (k < 128 && !isHeld(k))
            ++k;
        const int p = stringForNote(k);
        frets[static_cast<std::size_t>(p)] = k - openNote(p);
        w = p;
        matched_ = true;
    } else if (powerMode || isPowerVoicing(s)) {
        buildPowerFingering(frets, w, s);
        matched_ = true;
    } else {
        // The set is rebuilt above base and thinned towards four notes, since the layout below
        // places at most four.
        NoteSet reduced = rerootNoteSet(s, base);
        reduceVoicing(reduced);
        // The drop layout is asked for only by the second generation in the Drop lowest chord
        // mode.
        if (buildFourStringFingering(frets, reduced, secondGeneration_ && effectiveChordMode() == kDropLowest)) {
            w = 5;
            for (int str = 5; str >= 0; --str)
                if (frets[static_cast<std::size_t>(str)] >= 0) {
                    w = str;
                    break;
                }
        } else {
            // Key by key, each on its natural string or a free neighbour.
            w = 5;
            // Keys ascend, and a key that finds neither its own string nor a free neighbour is
            // left out of the voicing.
            for (int key = kLowestKey; key < 128; ++key) {
                if (!isHeld(key))
                    continue;
                const int p = stringForNote(key);
                auto fret = [&](int str) -> int& { return frets[static_cast<std::size_t>(str)]; };
                if (fret(p) == kMutedString) {
                    fret(p) = key - openNote(p);
                    if (key == kLowestKey)
                        w = p;
                } else if (p >= 1 && fret(p - 1) == kMutedString && key - openNote(p - 1) >= 0) {
                    fret(p - 1) = key - openNote(p - 1);
                } else if (p < 5 && fret(p + 1) == kMutedString) {
                    fret(p + 1) = key - openNote(p + 1);
                }
            }
        }
    }
    // ChordShape numbers strings 1 to 6 with string 6 first, so string index i becomes shape
    // string i + 1 and the frets go in from index 5 down to 0; false and 0 give a shape that is
    // not open, with root pitch class 0.
    freeShape_.set(w + 1, frets[5], frets[4], frets[3], frets[2], frets[1], frets[0], false, 0);
}

// Expects at least one sounding string; s0 is the first by index and keeps its note unless the new
// key replaces it. k is the lowest held key not sounding yet; if every held key already sounds,
// only s0's fret is written. w becomes the larger index of the strings used, but a hammer-on
// leaves it as passed in.
void ChordDetectorModule::buildOneStringLegato(Frets& frets, int& w) noexcept
{
    int s0 = 0;
    while (stringNote_[static_cast<std::size_t>(s0)] < 0)
        ++s0;
    const int cur = stringNote_[static_cast<std::size_t>(s0)];
    auto fret = [&](int str) -> int& { return frets[static_cast<std::size_t>(str)]; };
    fret(s0) = cur - openNote(s0);
    int k = kLowestKey;
    while (k < 128 && (!isHeld(k) || std::find(stringNote_.begin(), stringNote_.end(), k) != stringNote_.end()))
        ++k;
    if (k >= 128)
        return; // every held key sounds already
    const int diff = k - cur;
    const int velocity = k ? heldVelocity_[static_cast<std::size_t>(k)] : 0;
    // Arms a right-hand trigger on the chosen string unless a strum is already held back, and
    // forces the cc53 value to that string.
    auto pluck = [&](int p) {
        if (!pendingStrum_.held)
            pendingStrum_ = PendingStrum{kRightHandTrigger + p, static_cast<uint8_t>(velocity), true};
        cc53Override_ = true;
        cc53Value_ = p;
    };

    // A key at most two semitones from the current note stays on s0 if it reaches s0's open note
    // and, except on string 0, lies within 12 frets of it.
    if (k >= openNote(s0) && (s0 == 0 || k - openNote(s0) <= 12) && diff >= -2 && diff <= 2) {
        // A step on the same string: a hammer-on or pull-off, undone when the key is let go.
        fret(s0) = k - openNote(s0);
        hammerNow_ = true;
        hammerNowVelocity_ = velocity;
        hammer_ = HammerState{true, s0, cur, velocity};
    } else if (s0 != 0 && diff >= 5 && diff <= 7) {
        // A key five to seven semitones above the sounding note goes to the neighbouring string
        // towards index 0 and is plucked there while s0 rings on, so w stays s0.
        fret(s0 - 1) = k - openNote(s0 - 1);
        w = s0;
        pluck(s0 - 1);
    } else if (s0 < 5 && diff >= -7 && diff <= -5 && k > openNote(s0 + 1)) {
        // Five to seven semitones below, and above the open note of s0 + 1: the key goes on that
        // string, which becomes the reference.
        fret(s0 + 1) = k - openNote(s0 + 1);
        w = s0 + 1;
        pluck(s0 + 1);
    } else {
        // When the natural string is s0 itself, a lower key goes to s0 + 1 if it reaches that
        // string's open note; a higher key goes to s0 - 1 if it reaches its open note, else to s0
        // + 1 within 20 frets; every other case replaces the note on s0.
        int p = stringForNote(k);
        if (p == s0) {
            if (s0 < 5 && k < cur && k >= openNote(s0 + 1))
                p = s0 + 1;
            else if (s0 == 0 || k <= cur || k < openNote(s0 - 1))
                p = (s0 < 5 && k > cur && k - openNote(s0 + 1) <= 20) ? s0 + 1 : s0;
            else
                p = s0 - 1;
        }
        fret(p) = k - openNote(p);
        w = std::max(s0, p);
        pluck(p);
    }
}

// A power voicing is the bass plus exactly one of the keys 5 and 7 above it, optionally the octave
// 12, with nothing else held up to key 126. Keys 40, 47, 52 give true; 40 alone gives false since
// neither 45 nor 47 is held; 40, 45, 47 give false. A bass above 115 is accepted outright.
bool ChordDetectorModule::isPowerVoicing(const NoteSet& s) const noexcept
{
    const int b = s.bass();
    if (b > 115)
        return true;
    for (int d : {1, 2, 3, 4, 6})
        if (isHeld(b + d))
            return false;
    if (isHeld(b + 5) == isHeld(b + 7))
        return false;
    for (int key = b + 8; key <= 126; ++key)
        if (key != b + 12 && isHeld(key))
            return false;
    return true;
}

// Each branch puts the bass on one string, the second note one string towards index 0 and the
// octave two strings towards it; a fret is the note minus a fixed offset per string, 40, 45, 50,
// 55 and 59 for indices 5 to 1, and b - 52 puts b + 12 on index 0 at offset 64. With limit 0, b =
// 45 and d = 7, the bass goes on index 4 at fret 0 and the fifth on index 3 at fret 2.
void ChordDetectorModule::buildPowerFingering(Frets& frets, int& w, const NoteSet& s) const noexcept
{
    const int b = s.notes[0];
    // A lone pitch class (keys an octave apart) is played as root and octave.
    const int d = s.count > 1 ? s.notes[1] - b : 12;
    // The octave is added when its key is held, when the set is a lone pitch class, or when more
    // than two keys are held in Powerchord mode.
    const bool withOctave = isHeld(b + 12) || d == 12 || (heldCount_ > 2 && effectiveChordMode() == kPowerchord);
    const int limit = openContext() ? 0 : rootFret();
    auto fret = [&](int str) -> int& { return frets[static_cast<std::size_t>(str)]; };
    if (b - 45 < limit) {
        fret(5) = b - 40;
        if (d < 12)
            fret(4) = b - 40 + d - 5;
        if (withOctave)
            fret(3) = b - 38;
        w = 5;
    } else if (b - 50 < limit || (withOctave && b - 55 < limit)) {
        fret(4) = b - 45;
        if (d < 12)
            fret(3) = b - 45 + d - 5;
        if (withOctave)
            fret(2) = b - 43;
        w = 4;
    } else if (b - 55 < limit) {
        // Reached only without the octave, since an octave chord is sent to index 4 or 2 instead,
        // so none is placed here.
        fret(3) = b - 50;
        if (d < 12)
            fret(2) = b - 50 + d - 5;
        w = 3;
    } else if (b - 59 < limit || withOctave) {
        fret(2) = b - 55;
        if (d < 12)
            fret(1) = b - 55 + d - 4;
        if (withOctave)
            fret(0) = b - 52;
        w = 2;
    } else {
        // Bass on index 1 and the second note on index 0; no octave is placed and w keeps the
        // value passed in.
        fret(1) = b - 59;
        fret(0) = b - 59 + d - 5;
    }
}

// Thins a folded set of five or more notes: first the note seven above the bass, then one note of
// each semitone pair, then notes a whole tone above their neighbour, stopping once four remain.
// Offsets 0, 2, 4, 5, 7, 9, 10 lose 7, then 5 from the 4-5 pair, then 9 from the 9-10 pair,
// leaving 0, 2, 4, 10.
void ChordDetectorModule::reduceVoicing(NoteSet& set) noexcept
{
    auto n = [&](int k) -> int& { return set.notes[static_cast<std::size_t>(k)]; };
    auto removeAt = [&](int k) {
        for (int j = k; j + 1 < set.count; ++j)
            n(j) = n(j + 1);
        --set.count;
    };
    if (set.count < 5)
        return;
    // The fifth goes first: it adds the least colour.
    for (int k = 1; k < set.count; ++k)
        if (n(k) - n(0) == 7) {
            removeAt(k);
            break;
        }
    for (int j = 1; j < set.count && set.count > 4; ++j) {
        if (n(j) - n(j - 1) != 1)
            continue;
        // d is the upper note's distance above the bass: at 10 or 4 the lower note goes so the
        // seventh or major third stays; at 3 the 3 itself goes if a 4 follows, else the note below
        // it; otherwise the upper note goes.
        const int d = n(j) - n(0);
        if (d == 10 || d == 4)
            removeAt(j - 1);
        else if (d == 3)
            removeAt((j + 1 < set.count && n(j + 1) == n(j) + 1) ? j : j - 1);
        else
            removeAt(j);
        // Steps back so the note that slid into position j is compared with its new neighbour.
        --j;
    }
    for (int k = 1; k < set.count && set.count > 4; ++k)
        if (n(k) - n(k - 1) == 2) {
            removeAt(k);
            --k;
        }
    set.computeMask();
}

// Lays three or four notes on four strings: the bass on index 5, 4 or 3 and the others on the
// three strings nearer index 0, a missing fourth note replaced by the bass an octave up. All frets
// are cleared first, so a false return leaves every string muted for the caller's key-by-key
// fallback.
bool ChordDetectorModule::buildFourStringFingering(Frets& frets, const NoteSet& t, bool drop) const noexcept
{
    const bool open = openContext();
    const int minFret = open ? 0 : 1;
    const int limit = open ? 0 : rootFret();
    frets.fill(kMutedString);
    if (t.count < 3)
        return false;
    int k0 = t.notes[0], k1 = t.notes[1], k2 = t.notes[2];
    int k3 = t.count > 3 ? t.notes[3] : k0 + 12;
    // All notes move up together by whole octaves until the bass is key 40 or more.
    while (k0 < kLowestKey) {
        k0 += 12, k1 += 12, k2 += 12, k3 += 12;
    }
    int bassString;
    int upper[3];
    int u[3];
    // The bass goes on index 5 when k0 is under limit + 45; the first generation moves it to index
    // 3 from limit + 50 on, the second generation only for the drop voicing.
    const bool lowLayout = k0 < limit + 45;
    const bool highLayout = secondGeneration_ ? (!lowLayout && drop && k0 >= limit + 50) : k0 >= limit + 50;
    if (lowLayout) {
        bassString = 5;
        upper[0] = 3, upper[1] = 2, upper[2] = 1;
        u[0] = k3, u[1] = k1 + 12, u[2] = k2 + 12;
    } else if (!highLayout) {
        bassString = 4;
        upper[0] = 3, upper[1] = 2, upper[2] = 1;
        u[0] = k2, u[1] = k3, u[2] = k1 + 12;
    } else {
        bassString = 3;
        upper[0] = 2, upper[1] = 1, upper[2] = 0;
        u[0] = k2, u[1] = k3, u[2] = k1 + 12;
    }
    // Each upper note must reach its string's open note plus minFret, which rules out open strings
    // outside an open context.
    auto fits = [&] {
        for (int j = 0; j < 3; ++j)
            if (u[j] < openNote(upper[j]) + minFret)
                return false;
        return true;
    };
    // One retry rotates the upper notes, the first moving an octave up onto the last string; a
    // second miss gives up.
    if (!fits()) {
        const int first = u[0];
        u[0] = u[1], u[1] = u[2], u[2] = first + 12;
        if (!fits())
            return false;
    }
    frets[static_cast<std::size_t>(bassString)] = k0 - openNote(bassString);
    for (int j = 0; j < 3; ++j)
        frets[static_cast<std::size_t>(upper[j])] = u[j] - openNote(upper[j]);
    return true;
}

// ---- The Keyboard playing mode ----------------------------------------------------------------------

void ChordDetectorModule::buildKeyboardFingering(Frets& frets, int t) noexcept
{
    // Starts from the strings as they sound, clears this pass's retrigger and legato flags, then
    // places each held key not yet on a string, lowest key first.
    for (int s = 0; s < kStrings; ++s) {
        const int note = stringNote_[static_cast<std::size_t>(s)];
        frets[static_cast<std::size_t>(s)] = note >= 0 ? note - openNote(s) : kMutedString;
    }
    retrigger_.fill(false);
    legato_.fill(false);
    for (int key = kLowestKey; key < 128; ++key)
        if (isHeld(key) && !placedOnString_[static_cast<std::size_t>(key)])
            placeKeyboardNote(key, heldVelocity_[static_cast<std::size_t>(key)], t, frets);
}

// Tries, in order: restriking a string that already sounds the key; with the damper up, a step
// from a sounding note; the key's natural string if free; the nearest free string on the side
// highFirst picks, then the other side; at last the natural string taken over. With the damper
// down no step moves are made.
void ChordDetectorModule::placeKeyboardNote(int key, int velocity, int t, Frets& frets) noexcept
{
    auto soundingNote = [&](int s) {
        const int f = frets[static_cast<std::size_t>(s)];
        return f >= 0 ? openNote(s) + f : -1;
    };
    const int s = stringForNote(key);

    if (damperDown_) {
        for (int p = 0; p < kStrings; ++p)
            if (soundingNote(p) == key) {
                placeOnString(p, key, t, frets, false, 0, velocity);
                return;
            }
    } else {
        for (int p = 0; p < kStrings; ++p) {
            const int cur = soundingNote(p);
            if (cur < 0)
                continue;
            if (cur == key) {
                placeOnString(p, key, t, frets, false, 0, velocity);
                return;
            }
            if (!isStepAway(cur, key))
                continue;
            if (key < openNote(p)) {
                // The step lies below this string: it moves to the next lower string, from cur.
                frets[static_cast<std::size_t>(p)] = kMutedString;
                sendNote(t, p, cur, 0);
                stringNote_[static_cast<std::size_t>(p)] = -1;
                // The lower string records cur, so releasing the key later pulls off to cur there.
                keyboardHammer_[static_cast<std::size_t>(p + 1)] = true;
                keyboardHammerPrevious_[static_cast<std::size_t>(p + 1)] = cur;
                keyboardHammerVelocity_[static_cast<std::size_t>(p + 1)] = velocity;
                placeOnString(p + 1, key, t, frets, false, 0, velocity);
            } else {
                // A legato move from cur on the same string; placeOnString turns it into a
                // restrike if the string was struck under kLegatoSeconds ago.
                placeOnString(p, key, t, frets, true, cur, velocity);
            }
            return;
        }
    }

    // The free-string search around the key's natural string.
    auto isFree = [&](int p) { return frets[static_cast<std::size_t>(p)] == kMutedString; };
    if (isFree(s)) {
        placeOnString(s, key, t, frets, false, 0, velocity);
        return;
    }
    auto towardsHigh = [&]() -> int {
        if (s == 0)
            return -1;
        int p = s - 1;
        while (p > 0 && !isFree(p))
            --p;
        return key >= openNote(p) ? p : -1;
    };
    auto towardsLow = [&]() -> int {
        for (int p = s + 1; p < kStrings; ++p)
            if (isFree(p))
                return key - openNote(p) <= rootFret() + 12 ? p : -1;
        return -1;
    };
    // A key at or above the note on its natural string searches towards index 0 first, a lower key
    // towards index 5; the low side accepts only frets up to rootFret() + 12.
    const bool highFirst = soundingNote(s) <= key;
    int p = highFirst ? towardsHigh() : towardsLow();
    if (p < 0)
        p = highFirst ? towardsLow() : towardsHigh();
    if (p < 0) {
        // No room: the key takes its own string, and the note it displaces is not placed again.
        const int displaced = soundingNote(s);
        if (displaced >= 0)
            placedOnString_[static_cast<std::size_t>(displaced)] = true;
        p = s;
    }
    placeOnString(p, key, t, frets, false, 0, velocity);
}

void ChordDetectorModule::placeOnString(int p, int key, int t, Frets& frets, bool legato, int previous,
                                        int velocity) noexcept
{
    const std::size_t i = static_cast<std::size_t>(p);
    frets[i] = key - openNote(p);
    // The running clock plus the block offset in seconds: at 48000 Hz, t = 480 adds 0.01.
    const double now = static_cast<double>(t) / static_cast<double>(sampleRate()) + clock_;
    if (!legato) {
        retrigger_[i] = true;
        lastOnTime_[i] = now;
    } else {
        keyboardHammer_[i] = true;
        keyboardHammerPrevious_[i] = previous;
        keyboardHammerVelocity_[i] = velocity;
        if (now - lastOnTime_[i] >= kLegatoSeconds)
            legato_[i] = true;
        else
            retrigger_[i] = true;
    }
    // Marks the key placed so later passes of buildKeyboardFingering skip it until keyboardRelease
    // clears it.
    placedOnString_[static_cast<std::size_t>(key)] = true;
}

// Each string sounding the released key either falls back, if it was hammered from a note a step
// away, with a note-off, a note-on and a left-hand trigger at the stored velocity, or else goes
// silent.
void ChordDetectorModule::keyboardRelease(int key, int tr) noexcept
{
    for (int s = 0; s < kStrings; ++s) {
        const std::size_t i = static_cast<std::size_t>(s);
        if (stringNote_[i] != key)
            continue;
        if (keyboardHammer_[i] && isStepAway(key, keyboardHammerPrevious_[i])) {
            // Letting go of a hammered note pulls off to the note it came from.
            sendNote(tr, s, key, 0);
            sendNote(tr, s, keyboardHammerPrevious_[i], keyboardHammerVelocity_[i]);
            stringNote_[i] = keyboardHammerPrevious_[i];
            sendController(tr, kLeftHandTrigger + s, keyboardHammerVelocity_[i]);
        } else {
            if (key == keyboardHammerPrevious_[i])
                keyboardHammer_[i] = false;
            sendNote(tr, s, key, 0);
            stringNote_[i] = -1;
        }
    }
    placedOnString_[static_cast<std::size_t>(key)] = false;
    // Hammers that would return to this key are cancelled, since it is no longer held.
    for (int s = 0; s < kStrings; ++s)
        if (keyboardHammerPrevious_[static_cast<std::size_t>(s)] == key)
            keyboardHammer_[static_cast<std::size_t>(s)] = false;
    // Once no key is held every sounding string is silenced and its note freed.
    if (heldCount_ == 0) {
        for (int s = 0; s < kStrings; ++s) {
            const int note = stringNote_[static_cast<std::size_t>(s)];
            if (note < 0)
                continue;
            sendNote(tr, s, note, 0);
            stringNote_[static_cast<std::size_t>(s)] = -1;
            placedOnString_[static_cast<std::size_t>(note)] = false;
        }
    }
    // The bass strings follow the highest-index string still sounding; the chord name is looked up
    // in the general table by mask, or cleared when nothing is held.
    for (int s = kStrings - 1; s >= 0; --s)
        if (stringNote_[static_cast<std::size_t>(s)] >= 0) {
            sendBassStrings(s, tr);
            break;
        }
    updateFretDisplay();
    const NoteSet s = analyseHeldNotes();
    updateChordName(heldCount_ > 0 ? general_->find(s.intervalMask) : nullptr, s.bass(), s.intervalMask);
}

} // namespace qel
