// The chord detector's voicing output (string notes, bass strings, strum and hammer-on events) and the
// panel values it publishes: frets, lowest fret, chord name and chord code.
#include "modules/midi/chord_detector.h"

#include "modular/midi_event_list.h"
#include "modules/midi/midi_note_events.h"

#include <algorithm>
#include <cmath>

namespace qel {

using namespace guitar_midi;

namespace {

// Events that must reach the strummer before the strum and pluck messages of the same time.
bool leadsAtEqualTime(const MidiEvent& e) noexcept
{
    // Note-offs, note-ons and controllers above 50 lead: bass strings, alternate bass note, bend
    // string and those after. Controller 50 and everything below it do not lead, including the
    // strumming range 16 .. 49.
    const int kind = e.status & 0xF0;
    return kind == 0x80 || kind == 0x90 || (kind == 0xB0 && e.data1 > 50);
}

} // namespace

void ChordDetectorModule::playVoicing(int t, int velocity, const ChordShape& shape, int offset,
                                      const ChordEntry* q) noexcept
{
    // The target note for each string index is -1 for a muted string or for a note outside 0 ..
    // 127. Frets are read from index s + 1, so frets[1] belongs to string index 0.
    std::array<int, kStrings> target{};
    for (int s = 0; s < kStrings; ++s) {
        const int fret = shape.frets[static_cast<std::size_t>(s + 1)];
        const int note = openNote(s) + fret + offset;
        target[static_cast<std::size_t>(s)] = (fret == kMutedString || note < 0 || note > 127) ? -1 : note;
    }
    // The output time never falls behind the previous call's time, so the events that successive
    // calls add stay in time order.
    const int ts = std::max(t, lastOutputTime_);
    // String index 1 moves to note 62 only for this one exact six-note target, only in the first
    // generation and only with the option on.
    if (!secondGeneration_ && rockOpenG_ && target == std::array<int, kStrings>{67, 59, 55, 50, 47, 43})
        target[1] = 62;

    // Each target is compared with the note sounding now. An unchanged string sends nothing, and a
    // changed string gets the old note's note-off before the new note-on. lastChanged ends as the
    // highest changed index, which is the lowest string. firstSoundingChange ends as the lowest
    // index that gained a note.
    int changed = 0;
    int lastChanged = -1;
    int firstSoundingChange = -1;
    for (int s = 0; s < kStrings; ++s) {
        const std::size_t i = static_cast<std::size_t>(s);
        if (target[i] == stringNote_[i])
            continue;
        ++changed;
        if (stringNote_[i] >= 0)
            sendNote(ts, s, stringNote_[i], 0);
        if (target[i] >= 0) {
            sendNote(ts, s, target[i], velocity);
            if (firstSoundingChange < 0)
                firstSoundingChange = s;
        }
        stringNote_[i] = target[i];
        lastChanged = s;
    }
    lastOutputUnchanged_ = changed == 0;

    // This call must follow the comparison loop, because chooseBassStrings reads the updated
    // stringNote_ rather than the shape's frets.
    chooseBassStrings(shape, q);
    if (!keyboardMode()) {
        // Both strings are packed into one value: bass index 4 with alternate index 3 gives 3 * 16
        // + 4 = 52.
        sendController(ts, kBassStrings, altBassString_ * 16 + bassString_);
        if (secondGeneration_)
            sendController(ts, kAlternateBassNote, altBassNote_);
    }
    lastOutputTime_ = ts;
    if (!secondGeneration_ && target[static_cast<std::size_t>(altBassString_)] == -1) {
        // The alternate bass is not fretted: sound it once so that the strummer knows its note.
        sendNote(ts, altBassString_, altBassNote_, velocity);
        sendNote(ts, altBassString_, altBassNote_, 0);
    }

    int bend = 0;
    if (cc53Override_) {
        bend = cc53Value_;
    } else {
        // The bend string is the first of indexes 0 .. 4 whose fret is 0 or above. Otherwise it is
        // 5 when frets[6] is 0 or above, else 0. An override from cc53Value_ applies to this one
        // voicing only, because the flag is cleared right after sending.
        bend = -1;
        for (int s = 0; s < 5 && bend < 0; ++s)
            if (shape.frets[static_cast<std::size_t>(s + 1)] >= 0)
                bend = s;
        if (bend < 0)
            bend = shape.frets[6] >= 0 ? 5 : 0;
    }
    sendController(ts, kBendString, bend);
    cc53Override_ = false;

    if (newChordPending_) {
        // In the second generation the auto-strum path is taken only in guitarist mode. In the
        // first generation it is taken whenever autoStrum is off position 0.
        const bool autoStrumBranch = secondGeneration_ ? (mode_ == kGuitarist && autoStrum.getPosition() != 0)
                                                       : autoStrum.getPosition() != 0;
        if (keyboardMode()) {
            if (pendingStrum_.held) {
                sendHeldBackStrum(ts);
            } else {
                // A string marked for retrigger gets a right-hand trigger; otherwise a string
                // marked legato gets a left-hand trigger. Either trigger carries the velocity at
                // which that string's note key is held, and the marks are cleared so that each
                // acts once.
                for (int s = 0; s < kStrings; ++s) {
                    const std::size_t i = static_cast<std::size_t>(s);
                    const int note = stringNote_[i];
                    const int v = note >= 0 ? heldVelocity_[static_cast<std::size_t>(note)] : 0;
                    if (retrigger_[i])
                        sendController(ts, kRightHandTrigger + s, v);
                    else if (legato_[i])
                        sendController(ts, kLeftHandTrigger + s, v);
                }
                retrigger_.fill(false);
                legato_.fill(false);
            }
            strumArmed_ = true;
        } else if (autoStrumBranch) {
            // A held-back strum takes precedence. Next comes an immediate hammer-on on the last
            // changed string, and otherwise a plain down-strum at the pending value.
            if (pendingStrum_.held)
                sendHeldBackStrum(ts);
            else if (hammerNow_ && lastChanged >= 0)
                sendController(ts, kLeftHandTrigger + lastChanged, hammerNowVelocity_);
            else
                sendController(ts, kStrumDown, pendingStrum_.value);
            strumArmed_ = true;
        } else if (hasNoStrumAt(ts) && strumArmed_) {
            int soundingStrings = 0;
            for (int note : stringNote_)
                if (note >= 0)
                    ++soundingStrings;
            if (hammerNow_) {
                if (lastChanged >= 0)
                    sendController(ts, kLeftHandTrigger + lastChanged, hammerNowVelocity_);
            } else if (soundingStrings == 1 && changed == 1 && firstSoundingChange >= 0) {
                // A single new note on a single string: only a hard key makes it a hammer-on.
                const double x = pendingStrum_.value * 0.007874016;
                const int value = x >= 0.9 ? static_cast<int>(127.0 * std::pow(x, 20.0)) : 0;
                sendController(ts, kLeftHandTrigger + firstSoundingChange, value);
            }
        }
    }
    // hammerNow_ is consumed by every call, whether or not a hammer-on was sent.
    hammerNow_ = false;
}

void ChordDetectorModule::chooseBassStrings(const ChordShape& shape, const ChordEntry* q) noexcept
{
    // b is the index of the lowest sounding string (string number minus one), which is taken as
    // the bass.
    const int b = shape.lowestString() - 1;
    bassString_ = b;
    const int bassNote = stringNote_[static_cast<std::size_t>(b)];
    // When the bass is off the reference string, or the entry is an inversion, the alternate bass
    // is the bass itself.
    const bool inverted = shape.lowestString() != shape.referenceString || (q && q->inversion != 0);
    if (inverted) {
        altBassString_ = b;
        altBassNote_ = bassNote;
        return;
    }
    // The search starts at string index 5 and works upward for the first sounding note that lies 6
    // .. 8 semitones above the bass, modulo 12. If nothing is found, f keeps 7. Example: bass 40
    // and note 47 give interval 7.
    int f = 7;
    bool fifthFound = false;
    for (int s = 5; s >= 0 && !fifthFound; --s) {
        const int note = stringNote_[static_cast<std::size_t>(s)];
        if (note < 0)
            continue;
        const int interval = (((note - bassNote) % 12) + 12) % 12;
        if (interval >= 6 && interval <= 8) {
            f = interval;
            fifthFound = true;
        }
    }
    // Suppose the entry has a fifth, string 6 or string 5 is silent, and the fifth found is not 7
    // or no fifth was found. Then f comes from the entry: augmented or a sharp fifth gives 8,
    // diminished or a flat fifth gives 6, and anything else gives 7.
    if (q && q->hasFifth && (stringNote_[5] < 0 || stringNote_[4] < 0) && (f != 7 || !fifthFound)) {
        auto hasTension = [&](Tension t) { return q->tension1 == t || q->tension2 == t; };
        if (q->quality == ChordQuality::Augmented || hasTension(Tension::SharpFifth))
            f = 8;
        else if (q->quality == ChordQuality::Diminished || hasTension(Tension::FlatFifth))
            f = 6;
        else
            f = 7;
    } else if (!fifthFound) {
        altBassString_ = b;
        altBassNote_ = bassNote;
        return;
    }
    // When the bass is above string 6, the alternate goes on the next lower string, f semitones up
    // and then an octave down. Example: bass 50 with f 7 gives 45.
    if (b != 5) {
        altBassString_ = b + 1;
        altBassNote_ = bassNote + f - 12;
    } else if (stringNote_[5] + f == stringNote_[4]) {
        altBassString_ = 4;
        altBassNote_ = stringNote_[4];
    } else if (stringNote_[4] < 0 && f != 8) {
        altBassString_ = 4;
        altBassNote_ = bassNote + f;
    } else if (shape.soundingStringCount() == 6 && shape.frets[6] + f + 40 == shape.frets[4] + 50) {
        altBassString_ = 3;
        altBassNote_ = bassNote + f;
    } else {
        altBassString_ = 5;
        altBassNote_ = bassNote;
    }
    // A note below its string's open note cannot be fretted on that string, so the alternate falls
    // back to the bass.
    if (altBassNote_ < openNote(altBassString_)) {
        altBassString_ = bassString_;
        altBassNote_ = bassNote;
    }
}

bool ChordDetectorModule::hasNoStrumAt(int t) const noexcept
{
    // Without an output list there is no queued event to conflict with. The scan covers the whole
    // list on each call.
    if (!out_)
        return true;
    for (std::size_t k = 0; k < out_->count; ++k) {
        const MidiEvent& e = out_->events[k];
        if (e.time == static_cast<uint32_t>(t) && (e.status & 0xF0) == 0xB0 && e.data1 < 50)
            return false;
    }
    return true;
}

void ChordDetectorModule::orderOutputEvents() noexcept
{
    // Each leading event moves back only over the non-leading events of equal time just before it,
    // and it stops at a leading one, so leading events keep their relative order. Example at time
    // 10: [strum 16, bend 53, note-on] becomes [bend 53, note-on, strum 16].
    for (std::size_t k = 1; k < out_->count; ++k) {
        const MidiEvent& e = out_->events[k];
        if (!leadsAtEqualTime(e))
            continue;
        std::size_t to = k;
        while (to > 0 && out_->events[to - 1].time == e.time && !leadsAtEqualTime(out_->events[to - 1]))
            --to;
        if (to != k)
            out_->moveEvent(k, to);
    }
}

void ChordDetectorModule::updateFretDisplay() noexcept
{
    // lowest becomes the lowest fret among the sounding strings, and stays 1000 when no string
    // sounds.
    int lowest = 1000;
    for (int s = 0; s < kStrings; ++s) {
        const int note = stringNote_[static_cast<std::size_t>(s)];
        if (note >= 0)
            lowest = std::min(lowest, note - openNote(s));
    }
    for (int s = 0; s < kStrings; ++s) {
        const int note = stringNote_[static_cast<std::size_t>(s)];
        // A silent string shows 5. A sounding string shows its fret relative to the lowest,
        // counted from 1 unless the lowest is open, and anything beyond 4 shows as 6. Example:
        // frets 3, 5, 7 give 1, 3, 6, while frets 0, 2 give 0, 2.
        int value = 5;
        if (note >= 0) {
            const int d = note - openNote(s) - lowest;
            value = lowest == 0 ? d : d + 1;
            if (value > 4)
                value = 6;
        }
        IntParameter& p = displayString[static_cast<std::size_t>(s)];
        p.setValue(static_cast<float>(value));
        report(p);
    }
    // A lowest fret of 0, no sounding string, or a lowest fret above 24 all show as 25.
    displayLowestFret.setValue(static_cast<float>(lowest >= 1 && lowest <= 24 ? lowest : 25));
    report(displayLowestFret);
    report(chordNameText);
}

void ChordDetectorModule::updateChordName(const ChordEntry* q, int keyBass, int mask) noexcept
{
    // The bass pitch class comes from the lowest sounding string, searched from the highest index
    // down. It stays 0 when every string is silent.
    int bassPc = 0;
    for (int s = kStrings - 1; s >= 0; --s)
        if (stringNote_[static_cast<std::size_t>(s)] >= 0) {
            bassPc = stringNote_[static_cast<std::size_t>(s)] % 12;
            break;
        }
    std::string& text = chordNameText.value;
    int code = 0;
    if (!q) {
        text.clear();
        chordOmitInfo.setValue(0.0f);
        if (secondGeneration_)
            code = mask + bassPc * 32768;
    } else {
        // The root is the key bass minus the entry's root offset, folded into 0 .. 11 even when
        // the difference is negative.
        const int root = (((keyBass - q->rootOffset) % 12) + 12) % 12;
        // The text fits the capacity reserved at set-up, so this never allocates.
        const std::string& name = q->names[static_cast<std::size_t>(root)];
        text.assign(name, 0, std::min<std::size_t>(name.size(), 123));
        if (root != bassPc) {
            text += '/';
            text += chordRootNames[static_cast<std::size_t>(bassPc)];
        }
        // The value is 0 with a fifth and 2 without, plus 1 for a power chord, so it ranges over 0
        // .. 3.
        chordOmitInfo.setValue(static_cast<float>((q->hasFifth ? 0 : 2) + (q->quality == ChordQuality::Power ? 1 : 0)));
        // The code packs mask + root * 2048 + bass * 32768; for example, mask 5, root 2 and bass 7
        // give 5 + 4096 + 229376 = 233477. In the first generation, when the root equals the bass,
        // the root is added once more to the bass field, doubling it.
        code = mask + root * 2048 + bassPc * 32768;
        if (!secondGeneration_ && root == bassPc)
            code += root * 32768;
    }
    chordIntInfo.setValue(static_cast<float>(code));
    report(chordNameText);
    report(chordOmitInfo);
    report(chordIntInfo);
}

} // namespace qel
