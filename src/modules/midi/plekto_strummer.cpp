// The older strummer: strum ranges from parameters and keyswitches, narrowed by soft strokes, the
// alternate bass, the rank-based picks and the range correction of the base class.
#include "modules/midi/plekto_strummer.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "modular/parameter_message.h"
#include "modules/midi/plekto_chord_detector.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {

using namespace guitar_midi;

constexpr int kFromThree = 3; // "From 3": string index 2
constexpr int kToFour = 0;    // "To 4": string index 3

// The choices of a range: the position of "From 6" .. "From 3" gives the upper string index 5 - p,
// that of "To 4" .. "To 1" the lower string index 3 - p.
void initRangeChoices(EnumParameter& from, EnumParameter& to, int fromId, int toId, const char* fromName,
                      const char* toName)
{
    // Defaults are position 0 for the upper end (string index 5) and position 3 for the lower end
    // (string index 0), so a fresh range spans all six strings; each list of choice names ends at
    // nullptr.
    from.init(fromId, 0, fromName, "From 6", "From 5", "From 4", "From 3", nullptr);
    to.init(toId, 3, toName, "To 4", "To 3", "To 2", "To 1", nullptr);
}

} // namespace

// Resets the variant flags to the base rules before registering, so a variant's setUp must call
// setVariant only after this call.
void PlektoStrummerModule::setUp(std::istream&)
{
    altBassActive_ = altStrumRange_ = false;
    baseRules_ = true;
    pitchRankPicks_ = positionPicks_ = false;
    initRangeChoices(strumFrom, strumTo, 4, 5, "strum_from", "strum_to");
    initRangeChoices(altStrumFrom, altStrumTo, 7, 8, "alt_strum_from", "alt_strum_to");
    // The default of 0 leaves every stroke unrestricted in narrowByVelocity unless keyswitch 14 is
    // held.
    strumRangeVeloMod.init(9, 0.0f, 1.0f, 0.0f, "strum_range_velo_mod", 2);
    // The indicator is neither loaded, saved nor moved by messages, so only the alternate-strum
    // action sets it and reports it to the host.
    altStrumIndicator.init(10, 0.0f, 1.0f, 0.0f, "", 0);
    constexpr uint32_t kIndicator = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;
    // These six are registered after strum_speed and strum_velo_mod and before strum_type, and
    // each is announced to parameterChanged with cause 0 as it is registered.
    setUpStrummer({{&strumFrom, 0},
                   {&strumTo, 0},
                   {&altStrumFrom, 0},
                   {&altStrumTo, 0},
                   {&strumRangeVeloMod, 0},
                   {&altStrumIndicator, kIndicator}});
}

void PlektoStrummerModule::setVariant(bool pitchRankPicks, bool positionPicks) noexcept
{
    // Clearing baseRules_ turns off the range correction, the shaped up strum and the moving
    // alternate bass, and changes two soft-stroke bands; with both pick flags false the picks go
    // by held rank.
    baseRules_ = false;
    pitchRankPicks_ = pitchRankPicks;
    positionPicks_ = positionPicks;
}

bool PlektoStrummerModule::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServiceDspFactory)
        return false;
    CModule* linked = arguments.next<CModule*>();
    // A first-generation detector is taken without a link: it has no playing mode to follow.
    constexpr const char* kFirst = PlektoChordDetectorModule::kTypeName;
    // The type name is compared only over the length of the first-generation name, so it matches
    // by prefix; accepting it leaves chordDetector_ untouched.
    if (linked && linked->typeName && std::strncmp(linked->typeName, kFirst, std::strlen(kFirst)) == 0)
        return true;
    // Any other module goes to the base link, which returns false unless it is a second-generation
    // detector.
    return linkDetector(linked);
}

void PlektoStrummerModule::parameterChanged(int parameterId, int cause)
{
    const bool main = parameterId == strumFrom.index || parameterId == strumTo.index;
    const bool alternate = parameterId == altStrumFrom.index || parameterId == altStrumTo.index;
    if (!main && !alternate) {
        StrummerModule::parameterChanged(parameterId, cause);
        return;
    }
    if (!baseRules_)
        return; // the variants leave an empty range as it is set
    EnumParameter& from = main ? strumFrom : altStrumFrom;
    EnumParameter& to = main ? strumTo : altStrumTo;
    // "From 3" with "To 4" would be an empty range: the choice just made steps back by one, to
    // "From 4" or "To 3".
    if (from.getPosition() != kFromThree || to.getPosition() != kToFour)
        return;
    // The parameter whose id arrived is the one stepped back, so the other end keeps its choice.
    EnumParameter& changed = parameterId == from.index ? from : to;
    // From moves to position 2 (upper index 3), giving range 3..3; To moves to position 1 (lower
    // index 2), giving range 2..2.
    changed.setPosition(&changed == &from ? kFromThree - 1 : kToFour + 1);
    // The host is told the new position so its display follows the change.
    sendParameterToHost(&changed);
}

// ---- Actions ---------------------------------------------------------------------------------------

void PlektoStrummerModule::action(const MidiEvent& e) noexcept
{
    const uint32_t t = e.time;
    const int v = e.data2;
    switch (e.data1) {
    // The pick variants play the bass strum without the softened third string, the others strum
    // the whole mechanical range; the base class always bass-strums with the soft third.
    case kPalmMutedStrumDown:
        setStringMutes(t, 0, 1);
        if (specialPicks())
            bassStrum(t, v, false);
        else
            strumDown(t, v);
        break;
    case kBassStrings:
        // The low four bits give the bass string and the rest the alternate one; e.g. 0x45 gives
        // bass 5 and alternate 4.
        setBassStrings(t, v & 15, v >> 4);
        break;
    case kAlternateBassNote:
        // Only the note is stored: unlike the base handler, the alternate string's stored note is
        // not replaced and no note-off is sent.
        altBassNote_ = static_cast<uint8_t>(v);
        break;
    case kAlternateStrum:
        altStrumRange_ = v != 0;
        if (altStrumIndicator.getPosition() != static_cast<int>(altStrumRange_)) {
            altStrumIndicator.setPosition(altStrumRange_ ? 1 : 0);
            sendParameterToHost(&altStrumIndicator);
        }
        break;
    // The pluck mute and pluck palm flags are taken only by the pick variants; the others keep
    // both flags at zero from set-up.
    case kLeftHandMuteKeyHeld:
    case kPluckPalmMuted:
        if (specialPicks())
            StrummerModule::action(e);
        break;
    default:
        StrummerModule::action(e);
        break;
    }
}

// Unlike the base version this neither skips an unchanged pair nor releases the old alternate
// string's note.
void PlektoStrummerModule::setBassStrings(uint32_t t, int bass, int alternate) noexcept
{
    bassString_ = static_cast<uint8_t>(std::min(bass, 5));
    altBassString_ = static_cast<uint8_t>(std::min(alternate, 5));
    // The alternate bass moves only under the base rules and when exactly one of the two strings
    // is held, so equal strings never qualify.
    altBassActive_ = baseRules_ && held(bassString_) != held(altBassString_);
    resendStrings(t);
}

// A note-off also releases the alternate-bass string when it carries the alternate bass note.
bool PlektoStrummerModule::releasesString(int string, int note) const noexcept
{
    return StrummerModule::releasesString(string, note) || (string == altBassString_ && note == altBassNote_);
}

void PlektoStrummerModule::stringReleased(uint32_t t, int string) noexcept
{
    // The bass string let go: the note moved over to the alternate string ends with it.
    if (string == bassString_ && altBassActive_ && sentStrings_[altBassString_]) {
        sentStrings_[altBassString_] = 0;
        sendStringNote(t, altBassString_, false);
    }
}

// Moves the sounding note from the alternate string back to the bass string and swaps the sent
// flags; does nothing unless the alternate bass is active and that string sounds.
void PlektoStrummerModule::fretBass(uint32_t t) noexcept
{
    if (!altBassActive_ || !sentStrings_[altBassString_])
        return;
    sendStringNote(t, altBassString_, false);
    sendStringNote(t, bassString_, true);
    sentStrings_[altBassString_] = 0;
    sentStrings_[bassString_] = 1;
}

void PlektoStrummerModule::fretAltBass(uint32_t t) noexcept
{
    if (altBassActive_ && sentStrings_[bassString_]) {
        sendStringNote(t, bassString_, false);
        sendStringNote(t, altBassString_, true);
        sentStrings_[bassString_] = 0;
        sentStrings_[altBassString_] = 1;
    } else if (!baseRules_) {
        // In the variants the alternate string mirrors the bass string: a note-on of the alternate
        // bass note at 64 if the bass sounds, else at velocity 0.
        const uint8_t sounding = sentStrings_[bassString_];
        send(t, static_cast<uint8_t>(0x90 | altBassString_), altBassNote_, sounding ? 64 : 0);
        sentStrings_[altBassString_] = sounding;
    }
}

// ---- Strums ----------------------------------------------------------------------------------------

void PlektoStrummerModule::beforeStrum(uint32_t t) noexcept
{
    // A moved note returns to the bass string before each strum, except while the bass key is
    // held.
    if (!stripBass_)
        fretBass(t);
}

bool PlektoStrummerModule::mechanicalRange(int velocity, int& from, int& to) const noexcept
{
    const int n = heldCount();
    // One or two held strings play exactly from the lowest to the highest held, with none of the
    // rules below.
    if (n == 1 || n == 2) {
        from = lowestHeld();
        to = highestHeld();
        return true;
    }
    // Keyswitch notes 10 .. 12 choose a fixed range, else the range parameters decide.
    const auto fixed = [&](int lowest, int highest) {
        from = lowest;
        to = highest;
    };
    const EnumParameter* upper = nullptr;
    const EnumParameter* lower = nullptr;
    // On the main range any of keyswitches 10..12 gives all six strings; on the alternate range
    // they give 3..5, 1..4 or 0..2, with 10 before 11 before 12.
    if (!altStrumRange_) {
        if (keyswitchHeld(10) || keyswitchHeld(11) || keyswitchHeld(12))
            fixed(0, 5);
        else
            upper = &strumFrom, lower = &strumTo;
    } else if (keyswitchHeld(10)) {
        fixed(3, 5);
    } else if (keyswitchHeld(11)) {
        fixed(1, 4);
    } else if (keyswitchHeld(12)) {
        fixed(0, 2);
    } else {
        upper = &altStrumFrom, lower = &altStrumTo;
    }
    if (upper) {
        // E.g. "To 2" (position 2) and "From 5" (position 1) give from 1 and to 4; positions
        // outside 0..3 are clamped.
        from = 3 - std::clamp(lower->getPosition(), 0, 3);
        to = 5 - std::clamp(upper->getPosition(), 0, 3);
        if (to == 2 && from == 3)
            to = 3; // "From 3" with "To 4" plays as "From 4"
    }

    // Three held strings forming 0..2, 2..4 or 3..5 raise the lower end to the lowest held;
    // otherwise soft strokes narrow any range reaching string 2 or below.
    if (n == 3 && ((held(0) && held(1) && held(2)) || (held(2) && held(3) && held(4)) ||
                   (held(3) && held(4) && held(5))))
        from = std::max(from, lowestHeld());
    else if (from <= 2)
        narrowByVelocity(velocity, from, to);

    // With the bass key and any string held, the top stays below a bass string of 3 or lower, else
    // at most 3; bass 2 gives to at most 1.
    if (stripBass_ && n != 0)
        to = std::min(to, bassString_ <= 3 ? bassString_ - 1 : 3);
    return to >= from;
}

void PlektoStrummerModule::narrowByVelocity(int velocity, int& from, int& to) const noexcept
{
    const float v = static_cast<float>(velocity);
    // Velocity becomes x in 0..1 (64 gives 0.5, 127 gives 1.0), is reshaped by the parameter k,
    // then turned back into r to pick a band.
    float x = velocity <= 64 ? v / 128.0f : 0.5f + (v - 64.0f) / 126.0f;
    bool full = keyswitchHeld(13);
    if (!full && !keyswitchHeld(14)) {
        // Value messages and state texts reach this linear parameter unclamped.
        const float raw = strumRangeVeloMod.getValue();
        const float k = raw >= 0.0f ? std::min(raw, 1.0f) : 0.0f;
        // For k up to 0.5, x at or above 2k is unrestricted and softer x is stretched by 1/(2k);
        // e.g. k = 0.25, velocity 32: x goes from 0.25 to 0.5.
        if (k <= 0.5f) {
            if (x >= 2.0f * k)
                full = true;
            else
                x = x / (2.0f * k);
        } else {
            // Above 0.5 the curve bends x down; k = 1 gives x², so velocity 64 becomes 0.25.
            x = x * ((2.0f * k - 1.0f) * x + 2.0f - 2.0f * k);
        }
    }
    if (full)
        return; // r = 127: no restriction
    // The inverse of the first mapping: x = 0.25 gives 32, 0.5 gives 64, 1.0 gives 127.
    const int r = x <= 0.5f ? truncateToInt(128.0f * x + 0.1f) : truncateToInt(126.0f * x - 62.9f) + 64;
    // Up to 15 with strings 2 and 3 held keeps 2..3; up to 31 keeps 1..3, or 2..4 in variants with
    // six held; up to 63 keeps 1..4; up to 95 drops string 0 under the base rules or with five or
    // more held.
    if (r <= 15 && held(2) && held(3)) {
        to = std::min(to, 3);
        from = std::max(from, 2);
    } else if (r <= 31) {
        if (!baseRules_ && heldCount() == 6) {
            to = std::min(to, 4);
            from = std::max(from, 2);
        } else {
            to = std::min(to, 3);
            from = std::max(from, 1);
        }
    } else if (r <= 63) {
        to = std::min(to, 4);
        from = std::max(from, 1);
    } else if (r <= 95) {
        if (baseRules_ || heldCount() >= 5)
            from = std::max(from, 1);
    }
}

int PlektoStrummerModule::mechanicalUpValue(int k, int velocity, int previous) const noexcept
{
    if (!baseRules_)
        return velocity;
    // The first string is hit a little harder, the later ones ever softer.
    if (k == 0)
        return std::min(127, 8 * velocity / 7);
    if (k == 1)
        return velocity;
    return previous * 95 / 100;
}

// ---- Picks -----------------------------------------------------------------------------------------

int PlektoStrummerModule::pickString(int action) const noexcept
{
    // In keyboard mode rank 5 is the lowest note's string and rank 4 the next one up; the pick
    // variants use the lowest for both bass picks.
    if (keyboardMode()) {
        if (action == kPluckBass)
            return stringByPitchRank(5);
        if (action == kPluckAlternateBass)
            return stringByPitchRank(specialPicks() ? 5 : 4);
        return StrummerModule::pickString(action);
    }
    if (action == kPluckBass)
        return bassString_;
    if (action == kPluckAlternateBass)
        return altBassString_;
    const int k = 28 - action; // 24 .. 28: 4 .. 0
    // The variants take the held string nearest to k or the string of rank 5 - k from the lowest
    // note; the base rules use the held rank.
    if (positionPicks_)
        return nearestHeld(k);
    if (pitchRankPicks_)
        return stringByPitchRank(k);
    return stringByHeldRank(k);
}

void PlektoStrummerModule::pluckPick(uint32_t t, int action, int string, int velocity) noexcept
{
    // Outside keyboard mode a bass pick first moves the fretted note onto its string; in the
    // variants only fretAltBass acts, mirroring the bass state.
    if (!keyboardMode() && (action == kPluckBass || action == kPluckAlternateBass)) {
        if (string == bassString_)
            fretBass(t);
        else if (string == altBassString_)
            fretAltBass(t);
    }
    pluckString(t, string, velocity);
}

int PlektoStrummerModule::stringByPitchRank(int k) const noexcept
{
    // Rank 0 is the lowest note; a note repeated on another string is ranked once.
    std::array<int, kStrings> ranked{};
    int count = 0;
    int lastNote = -1;
    while (count < kStrings) {
        int best = -1;
        // Each pass takes the held string with the lowest note above the last ranked one; among
        // equal notes the lowest index wins and the rest are never ranked, and notes of 128 and
        // above are ignored.
        for (int s = 0; s < kStrings; ++s) {
            const int note = stringNotes_[static_cast<std::size_t>(s)];
            if (held(s) && note < 128 && note > lastNote &&
                (best < 0 || note < stringNotes_[static_cast<std::size_t>(best)]))
                best = s;
        }
        if (best < 0)
            break;
        ranked[static_cast<std::size_t>(count++)] = best;
        lastNote = stringNotes_[static_cast<std::size_t>(best)];
    }
    // With no note held k itself is the string; e.g. notes 40, 45, 45, 50 rank three strings, and
    // k = 0 asks rank 5, clamped to rank 2.
    if (count == 0)
        return k;
    // Past the highest note the ranks repeat it.
    return ranked[static_cast<std::size_t>(std::min(kStrings - 1 - k, count - 1))];
}

int PlektoStrummerModule::stringByHeldRank(int k) const noexcept
{
    std::array<int, kStrings> h{};
    int n = 0;
    int missing = -1;
    // h lists the held strings from the lowest index up, and missing ends as the highest unheld
    // string.
    for (int s = 0; s < kStrings; ++s) {
        if (held(s))
            h[static_cast<std::size_t>(n++)] = s;
        else
            missing = s;
    }
    // None or all six held give k itself, one or two the lowest held, and three or four share the
    // held strings from the bottom.
    switch (n) {
    case 0:
    case 6:
        return k;
    case 1:
    case 2:
        return h[0];
    case 3:
        return k <= 2 ? h[0] : h[1];
    case 4:
        return k == 4 ? h[3] : k == 3 ? h[2] : k == 2 ? h[1] : h[0];
    default:
        break;
    }
    // Five strings held.
    if (missing == 5 || missing == 4)
        return k;
    if (missing == 0)
        return altBassString_ == 4 ? std::max(k, 1) : k + 1;
    // Otherwise pick 4 takes string 5, and pick k counts 4 - k held strings down from 4, skipping
    // the alternate bass; missing 2 gives 4, 3, 1, 0 for k = 3..0.
    if (k == 4)
        return 5;
    int counted = 0;
    int last = k;
    for (int s = 4; s >= 0; --s) {
        if (!held(s) || s == altBassString_)
            continue;
        last = s;
        if (++counted == 4 - k)
            return s;
    }
    // When too few strings qualify, the last one counted is used, or k when none was.
    return last;
}

CModule* create_plekto_strummer(const char* line)
{
    // Builds the module from the creation line through the module adapter.
    return createAdaptedModule<PlektoStrummerModule>(PlektoStrummerModule::kTypeName, line);
}

} // namespace qel
