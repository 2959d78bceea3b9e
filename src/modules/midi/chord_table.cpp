// Chord entries, fret shapes and the steps that fill, index and complete the chord tables.
#include "modules/midi/chord_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "modules/midi/chord_table_rows.h"
#include "platform/c_locale.h"

namespace qel {

namespace {

// Indexed by the quality's integer value, which buildIntervals checks to lie in 0 to 6 before
// reading; the Power row's third is never read.
constexpr int32_t kQualityThird[] = {4, 3, 0, 3, 4, 5, 2};  // Power has none
constexpr int32_t kQualityFifth[] = {7, 7, 7, 6, 8, 7, 7};

// What one tension does: the interval it takes out, the interval it adds and its name text; {7, 6}
// replaces the fifth 7 by 6.
struct TensionEffect {
    int32_t removes;  // 0: nothing removed
    int32_t appends;
    const char* text;
};

// Indexed by the Tension value, 0 to 10, as buildIntervals checks.
constexpr TensionEffect kTensionEffects[] = {
    {0, 0, ""},   {7, 6, "b5"}, {7, 8, "#5"},  {0, 9, "6"},   {2, 1, "b9"}, {0, 2, "9"},
    {2, 3, "#9"}, {0, 5, "11"}, {5, 6, "#11"}, {9, 8, "b13"}, {0, 9, "13"},
};

// Indexed by the AddedTone value, 0 to 8.
constexpr const char* kAddedToneTexts[] = {"", "7", "Maj7", "9", "Maj9", "11", "13", "Maj13", "add9"};

// Prints the bad code and ends the process with status -1, so no table is read out of range.
[[noreturn]] void invalidChordCode(const char* what, int32_t code)
{
    std::fprintf(stderr, "chord table: invalid %s code %d\n", what, static_cast<int>(code));
    std::exit(-1);
}

bool isFifthTension(Tension t) { return t == Tension::FlatFifth || t == Tension::SharpFifth; }

bool endsWithDigit(const std::string& s) { return !s.empty() && s.back() >= '0' && s.back() <= '9'; }

// A bare numeric tension after a digit gets a space so the numbers stay apart: "7" then "9" gives
// "7 9", while "7" then "b9" gives "7b9".
void appendTensionText(std::string& suffix, const char* text)
{
    const std::string_view t(text);
    if ((t == "6" || t == "9" || t == "11" || t == "13") && endsWithDigit(suffix)) suffix += ' ';
    suffix += t;
}

}  // namespace

// ---- ChordShape --------------------------------------------------------------------------------

void ChordShape::set(int32_t reference, int32_t fret6, int32_t fret5, int32_t fret4, int32_t fret3, int32_t fret2,
                     int32_t fret1, bool open, int32_t rootPc)
{
    // Strings are numbered 1 to 6 with fret6 first, so index 0 of frets is not written.
    referenceString = reference;
    frets[6] = fret6;
    frets[5] = fret5;
    frets[4] = fret4;
    frets[3] = fret3;
    frets[2] = fret2;
    frets[1] = fret1;
    isOpen = open;
    rootPitchClass = rootPc;
}

// The highest-numbered string not muted, searching 6 down to 2; 1 is returned even when string 1
// is muted too.
int32_t ChordShape::lowestString() const
{
    for (int32_t s = 6; s >= 2; --s)
        if (frets[static_cast<size_t>(s)] != kMutedString) return s;
    return 1;
}

// The shift that makes the reference string sound the note's pitch class: its pitch class minus
// the reference string's open pitch and fret. If those two add up to 2, note 60 gives (0 - 2 + 12)
// % 12 = 10.
int32_t ChordShape::baseFret(int32_t note) const
{
    const auto ref = static_cast<size_t>(referenceString);
    // C++ remainders truncate toward zero, which is what a negative note must give.
    return ((note % 12) - openStringPitch[ref] - frets[ref] + 12) % 12;
}

int32_t ChordShape::soundingStringCount() const
{
    int32_t count = 0;
    for (size_t s = 1; s <= 6; ++s)
        if (frets[s] != kMutedString) ++count;
    return count;
}

// ---- ChordEntry --------------------------------------------------------------------------------

void ChordEntry::set(ChordQuality q, AddedTone a, Tension t1, Tension t2, bool fifth)
{
    // Resets the inversion data and every shape list before rebuilding, so a reused entry keeps
    // nothing of its previous chord.
    quality = q;
    addedTone = a;
    tension1 = t1;
    tension2 = t2;
    hasFifth = fifth;
    rootOffset = 0;
    inversion = 0;
    intervals.clear();
    ownShapes.clear();
    rootShapes.clear();
    buildIntervals();
    buildNames();
}

// Builds the intervals above the root, each 1 to 11: the third, the fifth unless a tension alters
// it, the added tones, then each tension's removal and addition, sorted. Third 4, fifth 7, a
// Seventh and tension b9 give 4, 7, 10; b9 removes no 2 and adds 1, giving 1, 4, 7, 10.
void ChordEntry::buildIntervals()
{
    const auto q = static_cast<int32_t>(quality);
    const auto a = static_cast<int32_t>(addedTone);
    const auto t1 = static_cast<int32_t>(tension1);
    const auto t2 = static_cast<int32_t>(tension2);
    if (q < 0 || q > 6) invalidChordCode("quality", q);
    if (a < 0 || a > 8) invalidChordCode("added tone", a);
    if (t1 < 0 || t1 > 10) invalidChordCode("tension", t1);
    if (t2 < 0 || t2 > 10) invalidChordCode("tension", t2);

    intervals.clear();
    if (quality != ChordQuality::Power) intervals.push_back(kQualityThird[q]);
    if (hasFifth && !isFifthTension(tension1) && !isFifthTension(tension2)) intervals.push_back(kQualityFifth[q]);

    // The diminished chord takes the double-flat seventh 9; every other quality takes 10.
    const int32_t seventh = quality == ChordQuality::Diminished ? 9 : 10;
    switch (addedTone) {
    case AddedTone::None: break;
    case AddedTone::Seventh: intervals.insert(intervals.end(), {seventh}); break;
    case AddedTone::MajorSeventh: intervals.insert(intervals.end(), {11}); break;
    case AddedTone::Ninth: intervals.insert(intervals.end(), {10, 2}); break;
    case AddedTone::MajorNinth: intervals.insert(intervals.end(), {11, 2}); break;
    case AddedTone::Eleventh: intervals.insert(intervals.end(), {10, 2, 5}); break;
    case AddedTone::Thirteenth: intervals.insert(intervals.end(), {10, 2, 9}); break;
    case AddedTone::MajorThirteenth: intervals.insert(intervals.end(), {11, 2, 9}); break;
    case AddedTone::AddNinth: intervals.insert(intervals.end(), {2}); break;
    }

    // std::erase removes every copy of an interval, while an append can repeat one already
    // present: a 9 tension on a Ninth chord adds a second 2.
    for (const int32_t t : {t1, t2}) {
        const TensionEffect& effect = kTensionEffects[t];
        if (effect.removes != 0) std::erase(intervals, effect.removes);
        if (effect.appends != 0) intervals.push_back(effect.appends);
    }
    std::stable_sort(intervals.begin(), intervals.end());
}

// The suffix is built once and then prefixed with each of the 12 root names.
void ChordEntry::buildNames()
{
    std::string suffix;
    switch (quality) {
    case ChordQuality::Minor: suffix = "m"; break;
    case ChordQuality::Diminished: suffix = "dim"; break;
    case ChordQuality::Augmented: suffix = "aug"; break;
    case ChordQuality::Power:
        if (addedTone == AddedTone::None && tension1 == Tension::None && tension2 == Tension::None) suffix = "5";
        break;
    default: break;
    }

    const std::string_view added(kAddedToneTexts[static_cast<int32_t>(addedTone)]);
    if ((added == "7" || added == "9" || added == "11" || added == "13") && endsWithDigit(suffix)) suffix += ' ';
    // add9 after a minor "m" is spaced to read "m add9".
    if (added == "add9" && !suffix.empty() && suffix.back() == 'm') suffix += ' ';
    suffix += added;

    // The sus text follows the added tone: "C9sus4", not "Csus4 9".
    if (quality == ChordQuality::Sus4) suffix += "sus4";
    if (quality == ChordQuality::Sus2) suffix += "sus2";

    // A plain major chord whose first tension is b5 gets "(b5)"; every other first tension goes
    // through appendTensionText.
    if (tension1 == Tension::FlatFifth && quality == ChordQuality::Major && addedTone == AddedTone::None)
        suffix += "(b5)";
    else
        appendTensionText(suffix, kTensionEffects[static_cast<int32_t>(tension1)].text);
    appendTensionText(suffix, kTensionEffects[static_cast<int32_t>(tension2)].text);

    for (size_t p = 0; p < 12; ++p) names[p] = std::string(chordRootNames[p]) + suffix;
}

// Rotates the intervals n times: the lowest becomes the new bass, the rest are taken relative to
// it and the old root is appended at 12 minus it, which keeps the list ascending; rootOffset sums
// the shifts. Intervals 4, 7 give 3, 8 with rootOffset 4 for n = 1, and 5, 9 with rootOffset 7 for
// n = 2. The inversion owns no shapes and takes the root entry's as its root shapes.
ChordEntry ChordEntry::makeInversion(const ChordEntry& rootEntry, int32_t n)
{
    ChordEntry entry = rootEntry;
    entry.ownShapes.clear();
    for (int32_t k = 0; k < n && !entry.intervals.empty(); ++k) {
        const int32_t lowest = entry.intervals.front();
        entry.intervals.erase(entry.intervals.begin());
        for (int32_t& i : entry.intervals) i -= lowest;
        entry.intervals.push_back(12 - lowest);
        entry.rootOffset += lowest;
    }
    entry.inversion = n;
    entry.rootShapes = rootEntry.ownShapes;
    return entry;
}

void ChordEntry::makeShapeOnly()
{
    rootOffset = 0;
    inversion = 0;
    rootShapes = ownShapes;
    for (std::string& name : names) name = "-";
}

// 0 without a fifth; otherwise diminished or flat fifth gives 6 and is checked before augmented or
// sharp fifth, which gives 8.
int32_t ChordEntry::fifthInterval() const
{
    if (!hasFifth) return 0;
    if (quality == ChordQuality::Diminished || tension1 == Tension::FlatFifth || tension2 == Tension::FlatFifth)
        return 6;
    if (quality == ChordQuality::Augmented || tension1 == Tension::SharpFifth || tension2 == Tension::SharpFifth)
        return 8;
    return 7;
}

// Each interval's pitch class 1 to 11 sets bit pc - 1 and the root or octave sets none, so the
// mask fits in 11 bits and repeats change nothing. Intervals 1, 4, 7, 10 set bits 0, 3, 6, 9: mask
// 585.
int32_t ChordEntry::intervalMask() const
{
    int32_t mask = 0;
    for (const int32_t i : intervals) {
        const int32_t pc = ((i % 12) + 12) % 12;
        if (pc >= 1) mask |= 1 << (pc - 1);
    }
    return mask;
}

// ---- ChordTable --------------------------------------------------------------------------------

void ChordTable::clear()
{
    index.fill(nullptr);
    entries.clear();
}

namespace chord_rows {

namespace {

// Throws std::invalid_argument naming the whole shape text and the reason.
[[noreturn]] void badShapeText(std::string_view text, const char* why)
{
    throw std::invalid_argument("chord shape \"" + std::string(text) + "\": " + why);
}

// Needs an exact match with one of the 12 root names; anything else throws.
int32_t rootPitchClassOf(std::string_view name, std::string_view text)
{
    for (size_t p = 0; p < 12; ++p)
        if (name == chordRootNames[p]) return static_cast<int32_t>(p);
    badShapeText(text, "unknown root name");
}

// One shape: six fret tokens from string 6 down, the reference fret in brackets.
ChordShape parseOneShape(std::string_view text, ShapeNotation notation)
{
    // Tokens run from string 6 down, so "x [3] 2 0 1 0" mutes string 6, makes string 5 at fret 3
    // the reference, then sets 2, 0, 1, 0; the open notation puts a root name and a colon first.
    ChordShape shape;
    std::string_view frets = text;
    if (notation == ShapeNotation::Open) {
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) badShapeText(text, "open shape without root");
        std::string_view root = text.substr(0, colon);
        while (!root.empty() && root.front() == ' ') root.remove_prefix(1);
        while (!root.empty() && root.back() == ' ') root.remove_suffix(1);
        shape.rootPitchClass = rootPitchClassOf(root, text);
        shape.isOpen = true;
        frets = text.substr(colon + 1);
    }

    int32_t string = 6;
    int32_t reference = 0;
    size_t pos = 0;
    while (pos < frets.size()) {
        if (frets[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = frets.find(' ', pos);
        if (end == std::string_view::npos) end = frets.size();
        std::string_view token = frets.substr(pos, end - pos);
        pos = end;
        if (string < 1) badShapeText(text, "more than six frets");
        bool bracketed = false;
        if (token.size() >= 2 && token.front() == '[' && token.back() == ']') {
            bracketed = true;
            token = token.substr(1, token.size() - 2);
        }
        int32_t fret = kMutedString;
        if (token != "x") {
            const std::string digits(token);
            int value = 0;
            // Frets from -12 to 24 are accepted; "x" is the muted string and may not be the
            // bracketed reference.
            if (!cParseInt(digits.c_str(), value) || value < -12 || value > 24) badShapeText(text, "bad fret");
            fret = value;
        } else if (bracketed) {
            badShapeText(text, "muted reference string");
        }
        if (bracketed) {
            if (reference != 0) badShapeText(text, "two reference strings");
            reference = string;
        }
        shape.frets[static_cast<size_t>(string)] = fret;
        --string;
    }
    // Exactly six tokens and exactly one reference are required.
    if (string != 0) badShapeText(text, "fewer than six frets");
    if (reference == 0) badShapeText(text, "no reference string");
    shape.referenceString = reference;
    return shape;
}

}  // namespace

// In the reference-strings notation each non-space character is a shape holding only a reference
// string 4, 5 or 6; otherwise shapes are split at "|", and an empty piece or a trailing "|"
// throws. An empty text gives no shapes.
std::vector<ChordShape> parseShapes(const char* text, ShapeNotation notation)
{
    std::vector<ChordShape> shapes;
    const std::string_view all(text);
    if (notation == ShapeNotation::ReferenceStrings) {
        for (const char c : all) {
            if (c == ' ') continue;
            if (c < '4' || c > '6') badShapeText(all, "reference string must be 4, 5 or 6");
            ChordShape shape;
            shape.referenceString = c - '0';
            shapes.push_back(shape);
        }
        return shapes;
    }
    size_t pos = 0;
    while (pos < all.size()) {
        size_t bar = all.find('|', pos);
        if (bar == std::string_view::npos) bar = all.size();
        const std::string_view one = all.substr(pos, bar - pos);
        if (one.find_first_not_of(' ') == std::string_view::npos) badShapeText(all, "empty shape");
        shapes.push_back(parseOneShape(one, notation));
        pos = bar + 1;
        if (bar + 1 == all.size()) badShapeText(all, "trailing separator");
    }
    return shapes;
}

// Puts the reference string at fret 0 and the three intervals on three other strings, each fret an
// interval minus a fixed offset for its string, so frets can come out negative. Intervals 4, 7, 10
// on reference string 5 give x 0 2 0 2 x from string 6 down.
ChordShape movableRuleShape(const std::vector<int32_t>& intervals, int32_t referenceString)
{
    if (intervals.size() != 3) throw std::invalid_argument("movable chord shape needs three intervals");
    const int32_t x1 = intervals[0], x2 = intervals[1], x3 = intervals[2];
    const int32_t x = kMutedString;
    ChordShape shape;
    switch (referenceString) {
    case 4: shape.set(4, x, x, 0, x2 - 5, x3 - 9, x1 - 2, false, 0); break;
    case 5: shape.set(5, x, 0, x2 - 5, x3 - 10, x1 - 2, x, false, 0); break;
    case 6: shape.set(6, 0, x, x3 - 10, x1 - 3, x2 - 7, x, false, 0); break;
    default: throw std::invalid_argument("movable chord shape needs reference string 4, 5 or 6");
    }
    return shape;
}

namespace {

// Appends an entry's shapes; a root-position entry keeps its root shapes equal to its own.
void addShapes(ChordEntry& entry, const char* text, ShapeNotation notation)
{
    // A reference-strings shape holds only its reference string, so it is rebuilt from the entry's
    // intervals, which must number three or movableRuleShape throws.
    for (ChordShape shape : parseShapes(text, notation)) {
        if (notation == ShapeNotation::ReferenceStrings)
            shape = movableRuleShape(entry.intervals, shape.referenceString);
        entry.ownShapes.push_back(shape);
        if (entry.inversion == 0) entry.rootShapes = entry.ownShapes;
    }
}

}  // namespace

// One entry is reused for every row: set clears it, the root entry is copied into the table, then
// each inversion is built from it and so takes its shapes as root shapes. An inversion numbered 0
// ends the row's list.
void appendRows(ChordTable& table, std::span<const ChordRow> rows, ShapeNotation notation)
{
    ChordEntry chord;
    for (const ChordRow& row : rows) {
        const ChordKind& c = row.chord;
        chord.set(c.quality, c.addedTone, c.tension1, c.tension2, c.hasFifth);
        addShapes(chord, row.shapes, notation);
        table.entries.push_back(chord);
        for (const InversionRow& inv : row.inversions) {
            if (inv.inversion == 0) break;
            ChordEntry inverted = ChordEntry::makeInversion(chord, inv.inversion);
            addShapes(inverted, inv.shapes, notation);
            table.entries.push_back(std::move(inverted));
        }
    }
}

// Where two entries share a mask the later one wins; the pointers stay valid as entries grow only
// at the end of the deque.
void buildIndex(ChordTable& table)
{
    table.index.fill(nullptr);
    for (const ChordEntry& entry : table.entries) table.index[static_cast<size_t>(entry.intervalMask())] = &entry;
}

namespace {

// Unlike buildIndex, the first entry for a mask wins: a new entry whose mask is already indexed is
// dropped.
void appendAndIndex(ChordTable& table, ChordEntry&& entry)
{
    const auto slot = static_cast<size_t>(entry.intervalMask());
    if (table.index[slot] != nullptr) return;
    table.entries.push_back(std::move(entry));
    table.index[slot] = &table.entries.back();
}

}  // namespace

void completeGeneralTable(ChordTable& table)
{
    // Each pass also visits the entries it appends itself; indices stay valid as the deque grows.

    // Variants without fifth and without third.
    for (size_t i = 0; i < table.entries.size(); ++i) {
        const ChordEntry& e = table.entries[i];
        // Root-position chords of three or more intervals get a variant without fifth and a Power
        // variant without third; as the pass reaches its own appends, a no-fifth variant still
        // holding three intervals also yields one with neither third nor fifth.
        if (e.inversion != 0 || e.intervals.size() < 3) continue;
        const ChordQuality q = e.quality;
        const AddedTone a = e.addedTone;
        const Tension t1 = e.tension1, t2 = e.tension2;
        const bool fifth = e.hasFifth;
        if (fifth) {
            ChordEntry variant;
            variant.set(q, a, t1, t2, false);
            appendAndIndex(table, std::move(variant));
        }
        if (q != ChordQuality::Power) {
            ChordEntry variant;
            variant.set(ChordQuality::Power, a, t1, t2, fifth);
            appendAndIndex(table, std::move(variant));
        }
    }

    // Inversions of every root-position chord of two or more intervals.
    for (size_t i = 0; i < table.entries.size(); ++i) {
        if (table.entries[i].inversion != 0 || table.entries[i].intervals.size() < 2) continue;
        const auto count = static_cast<int32_t>(table.entries[i].intervals.size());
        // n runs up to the interval count, so each chord tone other than the root takes the bass
        // once.
        for (int32_t n = 1; n <= count; ++n) appendAndIndex(table, ChordEntry::makeInversion(table.entries[i], n));
    }

    // Chords with a fifth but no shapes of their own borrow those of the chord the fifth was added to.
    for (size_t i = 0; i < table.entries.size(); ++i) {
        ChordEntry& w = table.entries[i];
        if (w.intervals.size() < 4 || !w.ownShapes.empty() || !w.hasFifth) continue;
        if (w.quality == ChordQuality::Diminished || w.quality == ChordQuality::Augmented) continue;
        if (isFifthTension(w.tension1) || isFifthTension(w.tension2)) continue;
        if (w.rootOffset == 7) continue;
        // rootOffset is the bass's distance above the root, and the fifth's distance above the
        // bass follows: a bass on the third (4) puts it 3 up, a bass on the seventh (10) puts it 9
        // up. A rootOffset of 7 was skipped because the bass is then the fifth, which no mask bit
        // holds.
        const int32_t fifth = w.rootOffset < 8 ? 7 - w.rootOffset : 19 - w.rootOffset;
        const int32_t mask = w.intervalMask();
        const int32_t bit = 1 << (fifth - 1);
        if ((mask & bit) == 0) continue;
        // The lender's mask is w's without the fifth bit, and it must be a root-position entry
        // with shapes of its own.
        const ChordEntry* lender = table.index[static_cast<size_t>(mask & ~bit)];
        if (lender == nullptr || lender->inversion != 0 || lender->ownShapes.empty()) continue;
        w.ownShapes.insert(w.ownShapes.end(), lender->ownShapes.begin(), lender->ownShapes.end());
        if (w.inversion == 0) w.rootShapes = w.ownShapes;
    }
}

}  // namespace chord_rows

}  // namespace qel
