// The general, open and movable chord tables: their listings, shapes, passes, lookups and names.
#include "modules/midi/chord_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/midi/chord_table_rows.h"

namespace {

using qel::ChordEntry;
using qel::ChordQuality;
using qel::ChordShape;
using qel::ChordTable;
using qel::Tension;

// MIDI note of each open string in standard tuning, from E4 on string 1 to E2 on string 6. Element
// 0 is unused, so string numbers index it directly, as they index ChordShape::frets.
constexpr std::array<int32_t, 7> kOpenNote{0, 64, 59, 55, 50, 45, 40};  // by string number

// Keeps the remainder in 0..11 for negative values too: -1 % 12 is -1 in C++, and adding 12 gives
// 11.
int mod12(int v) { return ((v % 12) + 12) % 12; }

// ---- The tables written the way a chord list reads ------------------------------------------

// One chord as listed: its name on C, its quality and options, its intervals, its own shapes as a
// count and the reference string (or root) of each, and the inversions that follow it.
struct ListedChord {
    const char* name;
    const char* chord;
    const char* intervals;
    // Shape column: "0" when there are none, otherwise the count, a colon and one entry per shape.
    // Each entry is the shape's reference string, or for an open shape its root name, e.g. "5: 4 5
    // 6 5 6".
    const char* shapes;
    // Inversion column: each inversion as its number with its own shape column in parentheses,
    // joined by "; " in the order the table holds them, e.g. "2 (0); 1 (0)". It is empty when no
    // inversions follow.
    const char* inversions;
};

// clang-format off
const ListedChord kGeneralListing[] = {
    {"C5", "Power", "7", "0", ""},
    {"C", "Major", "4 7", "5: 4 5 6 5 6", "1 (3: 2 3 4); 2 (4: 3 3 4 5)"},
    {"C", "Major, no fifth", "4", "0", ""},
    {"Cm", "Minor", "3 7", "3: 4 5 6", "1 (3: 2 3 2); 2 (3: 3 4 5)"},
    {"Cm", "Minor, no fifth", "3", "0", ""},
    {"Caug", "Augmented", "4 8", "4: 4 5 5 6", ""},
    {"Cdim", "Diminished", "3 6", "4: 4 4 5 6", "2 (3: 3 4 5)"},
    {"C(b5)", "Major, FlatFifth", "4 6", "4: 4 5 6 6", "2 (0); 1 (0)"},
    {"Csus4", "Sus4", "5 7", "4: 4 5 6 6", ""},
    {"Csus2", "Sus2", "2 7", "3: 4 5 6", ""},
    {"CMaj7", "Major, MajorSeventh", "4 7 11", "6: 4 4 5 5 6 6", "2 (4: 3 4 5 2); 1 (3: 2 4 5); 3 (3: 1 3 4)"},
    {"CMaj7", "Major, MajorSeventh, no fifth", "4 11", "3: 4 5 6", "1 (0); 2 (0)"},
    {"Cadd9", "Major, AddNinth", "2 4 7", "3: 4 5 6", "3 (3: 1 3 3); 2 (3: 3 4 2)"},
    {"CMaj7b5", "Major, MajorSeventh, FlatFifth", "4 6 11", "4: 4 5 5 6", ""},
    {"CMaj7#5", "Major, MajorSeventh, SharpFifth", "4 8 11", "0", ""},
    {"C6", "Major, Sixth", "4 7 9", "5: 4 5 6 6 6", ""},
    {"C7", "Major, Seventh", "4 7 10", "6: 4 5 5 6 6 6", "2 (3: 3 4 5); 1 (3: 2 3 4); 3 (3: 1 2 3)"},
    {"C7", "Major, Seventh, no fifth", "4 10", "3: 4 5 6", "1 (3: 2 3 2); 2 (3: 1 2 3)"},
    {"C7b5", "Major, Seventh, FlatFifth", "4 6 10", "3: 4 5 6", ""},
    {"C7#5", "Major, Seventh, SharpFifth", "4 8 10", "3: 4 5 6", ""},
    {"Cm7", "Minor, Seventh", "3 7 10", "6: 4 5 5 6 6 6", "2 (3: 3 4 5); 3 (3: 1 2 3)"},
    {"Cm7", "Minor, Seventh, no fifth", "3 10", "3: 4 5 6", "1 (0); 2 (0)"},
    {"Cm6", "Minor, Sixth", "3 7 9", "5: 4 5 5 6 6", ""},
    {"Cm6", "Minor, Sixth, no fifth", "3 9", "4: 4 5 5 6", ""},
    {"CmMaj7", "Minor, MajorSeventh", "3 7 11", "5: 4 5 5 6 6", ""},
    {"Cm add9", "Minor, AddNinth", "2 3 7", "3: 4 5 6", ""},
    {"Cm7b5", "Minor, Seventh, FlatFifth", "3 6 10", "3: 4 5 6", "2 (3: 3 4 2); 3 (3: 1 2 3)"},
    {"CmMaj7b5", "Minor, MajorSeventh, FlatFifth", "3 6 11", "3: 4 5 6", ""},
    {"Cdim7", "Diminished, Seventh", "3 6 9", "3: 4 5 6", ""},
    {"C7sus4", "Sus4, Seventh", "5 7 10", "4: 4 5 5 6", "1 (0); 2 (0); 3 (0)"},
    {"C7sus2", "Sus2, Seventh", "2 7 10", "3: 4 5 6", "1 (0); 2 (0); 3 (0)"},
    {"C7sus2", "Sus2, Seventh, no fifth", "2 10", "3: 4 5 6", ""},
    {"C7sus4", "Sus4, Seventh, no fifth", "5 10", "3: 4 5 6", ""},
    {"CMaj7sus2", "Sus2, MajorSeventh", "2 7 11", "3: 4 5 6", "1 (0); 2 (0); 3 (0)"},
    {"CMaj7sus4", "Sus4, MajorSeventh", "5 7 11", "3: 4 5 6", ""},
    {"C7", "Power, Seventh", "7 10", "3: 4 5 6", "1 (3: 3 4 5); 2 (3: 1 2 3)"},
    {"CMaj7", "Power, MajorSeventh", "7 11", "5: 4 4 5 5 6", "1 (3: 3 4 5); 2 (3: 1 3 3)"},
    {"CMaj9", "Major, MajorNinth", "2 4 7 11", "3: 4 5 6", ""},
    {"CMaj9", "Major, MajorNinth, no fifth", "2 4 11", "3: 4 5 6", ""},
    {"CMaj9b5", "Major, MajorNinth, FlatFifth", "2 4 6 11", "1: 5", ""},
    {"CMaj7#11", "Major, MajorSeventh, SharpEleventh", "4 6 7 11", "0", ""},
    {"CMaj7 13", "Major, MajorSeventh, Thirteenth", "4 7 9 11", "2: 5 6", ""},
    {"CMaj7 13", "Major, MajorSeventh, Thirteenth, no fifth", "4 9 11", "2: 5 6", ""},
    {"C6 9", "Major, Sixth, Ninth", "2 4 7 9", "3: 4 5 6", "3 (0)"},
    {"C9", "Major, Ninth", "2 4 7 10", "4: 4 5 6 6", "1 (0); 2 (0); 3 (0); 4 (0)"},
    {"C9sus4", "Sus4, Ninth", "2 5 7 10", "3: 4 5 6", ""},
    {"C9", "Major, Ninth, no fifth", "2 4 10", "4: 4 5 6 6", ""},
    {"C9sus4", "Sus4, Ninth, no fifth", "2 5 10", "3: 4 5 6", ""},
    {"C7 13", "Major, Seventh, Thirteenth", "4 7 9 10", "2: 5 6", ""},
    {"C7 13", "Major, Seventh, Thirteenth, no fifth", "4 9 10", "2: 5 6", ""},
    {"C7b9", "Major, Seventh, FlatNinth", "1 4 7 10", "3: 4 5 6", ""},
    {"C7b9", "Major, Seventh, FlatNinth, no fifth", "1 4 10", "3: 4 5 6", ""},
    {"C7#9", "Major, Seventh, SharpNinth", "3 4 7 10", "3: 4 5 6", ""},
    {"C7#9", "Major, Seventh, SharpNinth, no fifth", "3 4 10", "3: 4 5 6", ""},
    {"C7#11", "Major, Seventh, SharpEleventh", "4 6 7 10", "0", ""},
    {"C7b13", "Major, Seventh, FlatThirteenth", "4 7 8 10", "0", ""},
    {"C7b5b9", "Major, Seventh, FlatFifth, FlatNinth", "1 4 6 10", "2: 5 6", ""},
    {"C7b5#9", "Major, Seventh, FlatFifth, SharpNinth", "3 4 6 10", "3: 4 5 6", ""},
    {"C7b5 13", "Major, Seventh, FlatFifth, Thirteenth", "4 6 9 10", "0", ""},
    {"C7#5b9", "Major, Seventh, SharpFifth, FlatNinth", "1 4 8 10", "2: 5 6", ""},
    {"C7#5#9", "Major, Seventh, SharpFifth, SharpNinth", "3 4 8 10", "1: 5", ""},
    {"C9b5", "Major, Ninth, FlatFifth", "2 4 6 10", "2: 5 6", ""},
    {"C9#5", "Major, Ninth, SharpFifth", "2 4 8 10", "2: 5 6", ""},
    {"Cm9", "Minor, Ninth", "2 3 7 10", "4: 4 5 6 6", "1 (0); 2 (0); 3 (0); 4 (0)"},
    {"Cm9", "Minor, Ninth, no fifth", "2 3 10", "3: 4 5 6", ""},
    {"Cm7 11", "Minor, Seventh, Eleventh", "3 5 7 10", "2: 5 6", "3 (0)"},
    {"Cm7 11", "Minor, Seventh, Eleventh, no fifth", "3 5 10", "2: 5 6", ""},
    {"Cm7 13", "Minor, Seventh, Thirteenth", "3 7 9 10", "2: 5 6", ""},
    {"Cm7 13", "Minor, Seventh, Thirteenth, no fifth", "3 9 10", "2: 5 6", ""},
    {"CmMaj9", "Minor, MajorNinth", "2 3 7 11", "1: 6", ""},
    {"CmMaj9", "Minor, MajorNinth, no fifth", "2 3 11", "1: 5", ""},
    {"Cm6 9", "Minor, Sixth, Ninth", "2 3 7 9", "0", ""},
    {"Cm6 9", "Minor, Sixth, Ninth, no fifth", "2 3 9", "3: 4 5 6", ""},
    {"CMaj9#11", "Major, MajorNinth, SharpEleventh", "2 4 6 7 11", "0", ""},
    {"CMaj13", "Major, MajorThirteenth", "2 4 7 9 11", "2: 5 6", ""},
    {"CMaj13", "Major, MajorThirteenth, no fifth", "2 4 9 11", "2: 5 6", ""},
    {"C13", "Major, Thirteenth", "2 4 7 9 10", "3: 5 6 6", ""},
    {"C13", "Major, Thirteenth, no fifth", "2 4 9 10", "3: 5 6 6", ""},
    {"C13b9", "Major, Thirteenth, FlatNinth", "1 4 7 9 10", "0", ""},
    {"C13b9", "Major, Thirteenth, FlatNinth, no fifth", "1 4 9 10", "2: 5 6", ""},
    {"C13#9", "Major, Thirteenth, SharpNinth", "3 4 7 9 10", "0", ""},
    {"C13#9", "Major, Thirteenth, SharpNinth, no fifth", "3 4 9 10", "0", ""},
    {"C7#11 13", "Major, Seventh, SharpEleventh, Thirteenth", "4 6 7 9 10", "0", ""},
    {"C7#9b13", "Major, Seventh, SharpNinth, FlatThirteenth", "3 4 7 8 10", "0", ""},
    {"C7b9b13", "Major, Seventh, FlatNinth, FlatThirteenth", "1 4 7 8 10", "0", ""},
    {"C9#11", "Major, Ninth, SharpEleventh", "2 4 6 7 10", "0", ""},
    {"C9b13", "Major, Ninth, FlatThirteenth", "2 4 7 8 10", "0", ""},
    {"C7b9#11", "Major, Seventh, FlatNinth, SharpEleventh", "1 4 6 7 10", "0", ""},
    {"C7#9#11", "Major, Seventh, SharpNinth, SharpEleventh", "3 4 6 7 10", "0", ""},
    {"Cm11", "Minor, Eleventh", "2 3 5 7 10", "2: 5 6", ""},
    {"Cm11", "Minor, Eleventh, no fifth", "2 3 5 10", "2: 5 6", ""},
    {"Cm13", "Minor, Thirteenth", "2 3 7 9 10", "2: 5 6", ""},
    {"Cm13", "Minor, Thirteenth, no fifth", "2 3 9 10", "2: 5 6", ""},
    {"C13sus4", "Sus4, Thirteenth", "2 5 7 9 10", "0", ""},
};

// Open shapes are listed by root name, so "8: C D E E F F G A" means eight shapes, two on E and
// two on F.
const ListedChord kOpenListing[] = {
    {"C", "Major", "4 7", "8: C D E E F F G A", "1 (6: C D E F G A); 2 (6: C D E F G A)"},
    {"Cm", "Minor", "3 7", "8: C D E E F F G A", "1 (6: C D E F G A); 2 (6: C D E F G A)"},
    {"Csus2", "Sus2", "2 7", "6: C D E F G A", ""},
    {"Csus4", "Sus4", "5 7", "5: C D E G A", ""},
    {"C6", "Major, Sixth", "4 7 9", "5: C D E G A", ""},
    {"C7", "Major, Seventh", "4 7 10", "6: C D E G A B", "2 (6: C D E G A B); 1 (6: C D E F G A); 3 (6: C D E G A B)"},
    {"Cm7", "Minor, Seventh", "3 7 10", "5: C D E A B", "2 (5: C D E A B); 3 (5: C D E A B)"},
    {"CMaj7", "Major, MajorSeventh", "4 7 11", "6: C D E F G A", "2 (6: C D E F G A); 1 (6: C D E F G A); 3 (6: C D E F G A)"},
    {"Cadd9", "Major, AddNinth", "2 4 7", "3: C D F", ""},
    {"Cm add9", "Minor, AddNinth", "2 3 7", "2: C D", ""},
    {"Cm7b5", "Minor, Seventh, FlatFifth", "3 6 10", "4: D E A B", "2 (0); 3 (0)"},
    {"Caug", "Augmented", "4 8", "8: C D E E F Gb A Bb", ""},
};

// Every name is "-" and the entries store no inversion number; expectListing recovers the numbers
// written here by rotating the root.
const ListedChord kMovableListing[] = {
    {"-", "Major, Seventh", "4 7 10", "3: 4 5 6", "1 (3: 4 5 6); 2 (3: 4 5 6); 3 (3: 4 5 6)"},
    {"-", "Minor, Seventh", "3 7 10", "3: 4 5 6", "1 (3: 4 5 6); 2 (3: 4 5 6); 3 (3: 4 5 6)"},
    {"-", "Major, MajorSeventh", "4 7 11", "3: 4 5 6", "1 (3: 4 5 6); 2 (3: 4 5 6); 3 (3: 4 5 6)"},
    {"-", "Minor, Seventh, FlatFifth", "3 6 10", "3: 4 5 6", "1 (3: 4 5 6); 2 (3: 4 5 6); 3 (3: 4 5 6)"},
    {"-", "Major, Seventh, FlatFifth", "4 6 10", "3: 4 5 6", "1 (3: 4 5 6)"},
    {"-", "Major, Seventh, SharpFifth", "4 8 10", "3: 4 5 6", "1 (3: 4 5 6); 2 (3: 4 5 6); 3 (3: 4 5 6)"},
    {"-", "Major, Seventh, Thirteenth, no fifth", "4 9 10", "3: 4 5 6", "1 (3: 4 5 6); 2 (3: 4 5 6); 3 (3: 4 5 6)"},
    {"-", "Diminished, Seventh", "3 6 9", "3: 4 5 6", ""},
    {"-", "Minor, MajorSeventh, FlatFifth", "3 6 11", "3: 4 5 6", "1 (0); 2 (2: 4 5)"},
    {"-", "Major, MajorSeventh, FlatFifth", "4 6 11", "2: 4 5", "2 (2: 4 5)"},
    {"-", "Sus4, MajorSeventh, FlatFifth", "5 6 11", "2: 4 5", ""},
    {"-", "Major, MajorNinth, no fifth", "2 4 11", "2: 4 5", ""},
    {"-", "Major, Ninth, no fifth", "2 4 10", "2: 4 5", ""},
    {"-", "Minor, Ninth, no fifth", "2 3 10", "2: 4 5", ""},
    {"-", "Major, Sixth, Ninth, no fifth", "2 4 9", "2: 4 5", ""},
    {"-", "Minor, Sixth, Ninth, no fifth", "2 3 9", "2: 4 5", ""},
    {"-", "Major, Seventh, FlatNinth, no fifth", "1 4 10", "2: 4 5", ""},
    {"-", "Major, Seventh, SharpNinth, no fifth", "3 4 10", "2: 4 5", ""},
};
// clang-format on

std::string chordText(const ChordEntry& e)
{
    // The arrays are indexed by the enums' integer values, so each must follow its enumeration's
    // order for chordText to name the right code.
    static const char* qualities[] = {"Major", "Minor", "Power", "Diminished", "Augmented", "Sus4", "Sus2"};
    static const char* added[] = {"None",     "Seventh",    "MajorSeventh",    "Ninth",   "MajorNinth",
                                  "Eleventh", "Thirteenth", "MajorThirteenth", "AddNinth"};
    static const char* tensions[] = {"None",       "FlatFifth", "SharpFifth",    "Sixth",          "FlatNinth", "Ninth",
                                     "SharpNinth", "Eleventh",  "SharpEleventh", "FlatThirteenth", "Thirteenth"};
    // Quality first, then the added tone, the tensions in slot order and a missing fifth, each
    // after a comma, e.g. "Minor, Seventh, FlatFifth", in the form of the listings' chord column.
    std::string s = qualities[static_cast<int>(e.quality)];
    if (e.addedTone != qel::AddedTone::None) s += std::string(", ") + added[static_cast<int>(e.addedTone)];
    if (e.tension1 != Tension::None) s += std::string(", ") + tensions[static_cast<int>(e.tension1)];
    if (e.tension2 != Tension::None) s += std::string(", ") + tensions[static_cast<int>(e.tension2)];
    if (!e.hasFifth) s += ", no fifth";
    return s;
}

std::string joined(const std::vector<int32_t>& values)
{
    std::string s;
    // The separator goes only before later values: {4, 7} gives "4 7", and an empty list gives an
    // empty string.
    for (const int32_t v : values) s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
}

std::string shapeColumn(const std::vector<ChordShape>& shapes)
{
    // No shapes give "0", as the listings write it, not "0:".
    if (shapes.empty()) return "0";
    std::string s = std::to_string(shapes.size()) + ":";
    // Open shapes are identified by root name, relative ones by reference string number.
    for (const ChordShape& shape : shapes)
        s += std::string(" ") + (shape.isOpen ? qel::chordRootNames[static_cast<size_t>(shape.rootPitchClass)]
                                              : std::to_string(shape.referenceString));
    return s;
}

// A chord diagram, strings 6 to 1, the reference fret in brackets, an open shape led by its root.
std::string diagram(const ChordShape& shape)
{
    // An open shape starts with its root, e.g. "C: ".
    std::string s =
        shape.isOpen ? std::string(qel::chordRootNames[static_cast<size_t>(shape.rootPitchClass)]) + ": " : "";
    // Reads frets[6] down to frets[1], so the text runs from low string to high as the tables'
    // fret lists do.
    for (int32_t string = 6; string >= 1; --string) {
        const int32_t fret = shape.frets[static_cast<size_t>(string)];
        std::string t = fret == qel::kMutedString ? "x" : std::to_string(fret);
        // Brackets mark the reference string, e.g. "x [0] 2 2 2 0" for reference string 5.
        if (string == shape.referenceString) t = "[" + t + "]";
        s += t + (string > 1 ? " " : "");
    }
    return s;
}

std::vector<std::string> diagrams(const std::vector<ChordShape>& shapes)
{
    std::vector<std::string> out;
    for (const ChordShape& shape : shapes) out.push_back(diagram(shape));
    return out;
}

// Walks the entries row by row: each listed chord, then as many inversions as the row lists.
void expectListing(const ChordTable& table, std::span<const ListedChord> listing, bool shapeOnly)
{
    // k walks the table's entries alongside the listing; each row consumes its root entry and then
    // its inversions.
    size_t k = 0;
    for (const ListedChord& row : listing) {
        // Ends this helper before it indexes past the end when the table is shorter than the
        // listing.
        ASSERT_LT(k, table.entries.size());
        const ChordEntry& root = table.entries[k++];
        SCOPED_TRACE(std::string(row.chord) + " at entry " + std::to_string(k - 1));
        EXPECT_EQ(root.names[0], row.name);
        EXPECT_EQ(chordText(root), row.chord);
        EXPECT_EQ(joined(root.intervals), row.intervals);
        EXPECT_EQ(shapeColumn(root.ownShapes), row.shapes);
        EXPECT_EQ(root.inversion, 0);
        EXPECT_EQ(root.rootOffset, 0);
        // A root-position entry's root shapes are its own shapes.
        EXPECT_EQ(root.rootShapes, root.ownShapes);

        // The number of inversions is the number of '(' in the column: "2 (0); 1 (0)" gives 2, and
        // an empty column gives 0.
        const auto inversions =
            std::count(row.inversions, row.inversions + std::string_view(row.inversions).size(), '(');
        std::string column;
        for (int i = 0; i < inversions; ++i) {
            ASSERT_LT(k, table.entries.size());
            const ChordEntry& inv = table.entries[k++];
            // The inversion number stored on the entry; for shape-only tables it is replaced
            // below.
            int32_t n = inv.inversion;
            if (shapeOnly) {
                // The movable table keeps no inversion numbers: find the rotation that gives the intervals.
                n = 0;
                // Counting down keeps the smallest matching rotation. If none matches, n stays 0,
                // which no listing column contains.
                for (int32_t m = static_cast<int32_t>(root.intervals.size()); m >= 1; --m) {
                    if (ChordEntry::makeInversion(root, m).intervals == inv.intervals) n = m;
                }
                // Shape-only entries behave as roots on their own bass, as makeShapeOnly leaves
                // them.
                EXPECT_EQ(inv.inversion, 0);
                EXPECT_EQ(inv.rootOffset, 0);
                EXPECT_EQ(inv.rootShapes, inv.ownShapes);
            } else {
                // The stored inversion number, applied to the row's root, must reproduce the
                // entry's intervals and bass offset.
                const ChordEntry expected = ChordEntry::makeInversion(root, n);
                EXPECT_EQ(inv.intervals, expected.intervals);
                EXPECT_EQ(inv.rootOffset, expected.rootOffset);
                EXPECT_EQ(inv.names, root.names);
                EXPECT_EQ(inv.rootShapes, root.ownShapes);
            }
            // Quality, options and the fifth carry over to every inversion.
            EXPECT_EQ(chordText(inv), chordText(root));
            // Rebuilds the inversion column from the entries in table order, so the listing also
            // fixes their order, e.g. 2 before 1 after CMaj7.
            column += (i ? "; " : "") + std::to_string(n) + " (" + shapeColumn(inv.ownShapes) + ")";
        }
        EXPECT_EQ(column, row.inversions);
    }
    // Also catches entries the listing does not mention.
    EXPECT_EQ(k, table.entries.size()) << "entries beyond the listing";
}

// The general table as its builder leaves it before the passes.
void fillGeneralRowsOnly(ChordTable& table)
{
    // Parses the general rows in Movable notation and indexes them without running any pass. The
    // entries are then exactly the listed rows and their listed inversions.
    qel::chord_rows::appendRows(table, qel::chord_rows::generalRows(), qel::chord_rows::ShapeNotation::Movable);
    qel::chord_rows::buildIndex(table);
}

// Linear search that returns the first entry with that chord text and inversion number, or nullptr
// when none matches.
const ChordEntry* findListed(const ChordTable& table, std::string_view chord, int32_t inversion = 0)
{
    for (const ChordEntry& e : table.entries)
        if (chordText(e) == chord && e.inversion == inversion) return &e;
    return nullptr;
}

// Pitch classes above the root that an entry sounds: the bass and every interval above it.
std::set<int> tonesAboveRoot(const ChordEntry& e)
{
    // The bass enters as rootOffset itself, and with its intervals the set equals that of root
    // position. For the first inversion of major, offset 4 with intervals {3, 8} gives {4, 7, 0}.
    std::set<int> tones{mod12(e.rootOffset)};
    for (const int32_t i : e.intervals) tones.insert(mod12(e.rootOffset + i));
    return tones;
}

// A written shape must sound its chord: only chord tones, the root on the reference string, the bass
// on the lowest played string and below every other string, within the table's fret range.
void expectShapeSoundsChord(const ChordEntry& e, const ChordShape& s)
{
    SCOPED_TRACE(e.names[0] + " inversion " + std::to_string(e.inversion) + ": " + diagram(s));
    const std::set<int> tones = tonesAboveRoot(e);
    ASSERT_GE(s.referenceString, 1);
    ASSERT_LE(s.referenceString, 6);
    const auto ref = static_cast<size_t>(s.referenceString);
    // The reference string must sound, since every relative fret is read against it.
    ASSERT_NE(s.frets[ref], qel::kMutedString) << "reference string muted";
    EXPECT_EQ(s.frets[0], 0);
    // Open shapes use real frets 0 to 4. The others use frets relative to the reference string,
    // which may go up to 3 below it.
    const int minFret = s.isOpen ? 0 : -3;
    const int maxFret = 4;
    // A relative shape is read with its reference note as the root. In "x [0] 2 2 2 0" the
    // reference A is pitch class 9, and string 4 at fret 2 sounds E, pitch class 4, which is 7
    // above the root: the fifth.
    const int rootPc = s.isOpen ? s.rootPitchClass : mod12(kOpenNote[ref] + s.frets[ref]);
    if (s.isOpen)
        EXPECT_EQ(mod12(kOpenNote[ref] + s.frets[ref]), s.rootPitchClass) << "reference string is not the root";
    else
        EXPECT_EQ(s.rootPitchClass, 0);

    std::set<int> sounded;
    int played = 0;
    for (size_t string = 1; string <= 6; ++string) {
        const int32_t fret = s.frets[string];
        if (fret == qel::kMutedString) continue;
        ++played;
        EXPECT_GE(fret, minFret) << "string " << string;
        EXPECT_LE(fret, maxFret) << "string " << string;
        // rel is the string's pitch class above the root, and it must be one of the chord's tones.
        const int rel = mod12(kOpenNote[string] + fret - rootPc);
        EXPECT_TRUE(tones.count(rel)) << "string " << string << " sounds " << rel << " above the root";
        sounded.insert(rel);
    }
    // At least three strings, and at least three distinct tones unless the chord has fewer, e.g.
    // two for a power chord {0, 7}.
    EXPECT_GE(played, 3);
    EXPECT_GE(sounded.size(), std::min<size_t>(3, tones.size())) << "too few chord tones";

    const auto low = static_cast<size_t>(s.lowestString());
    // The lowest played string must sound the bass. In the first-inversion major shape "x x 1 -1
    // [0] -1" the reference B is the root, and string 4 at fret 1 gives D#, 4 above it, which is
    // the bass offset.
    EXPECT_EQ(mod12(kOpenNote[low] + s.frets[low] - rootPc), mod12(e.rootOffset)) << "bass";
    // Compares real pitches, not pitch classes. Relative frets are enough here, because shifting
    // every string by the same fret offset keeps the order.
    for (size_t string = 1; string < low; ++string) {
        if (s.frets[string] != qel::kMutedString) {
            EXPECT_GT(kOpenNote[string] + s.frets[string], kOpenNote[low] + s.frets[low]) << "string " << string;
        }
    }
    if (e.inversion == 0 && !s.isOpen) {
        EXPECT_EQ(low, ref) << "root position: reference string is the bass";
    }
}

// ---- Listings ---------------------------------------------------------------------------------

TEST(ChordTables, EachTableHoldsItsListedChordsInOrder)
{
    {
        SCOPED_TRACE("general, before its passes");
        ChordTable general;
        fillGeneralRowsOnly(general);
        // 94 listed rows plus the 48 inversions listed after them.
        EXPECT_EQ(general.entries.size(), 142u);
        expectListing(general, kGeneralListing, false);
    }
    {
        SCOPED_TRACE("open");
        ChordTable open;
        qel::buildOpenChordTable(open);
        // 12 rows and 14 inversions.
        EXPECT_EQ(open.entries.size(), 26u);
        expectListing(open, kOpenListing, false);
        for (const ChordEntry& e : open.entries)
            for (const ChordShape& s : e.ownShapes) EXPECT_TRUE(s.isOpen);
    }
    {
        SCOPED_TRACE("movable");
        ChordTable movable;
        qel::buildMovableChordTable(movable);
        // 18 rows and 22 inversions.
        EXPECT_EQ(movable.entries.size(), 40u);
        expectListing(movable, kMovableListing, true);
    }
}

TEST(ChordTables, TellingShapesAreWrittenAsListed)
{
    ChordTable general;
    // The full table: listed chords keep their written shapes through the passes, which lend only
    // to chords that have none.
    qel::buildGeneralChordTable(general);
    ChordTable open;
    qel::buildOpenChordTable(open);
    struct Case {
        const ChordTable& table;
        const char* chord;
        int32_t inversion;
        std::vector<std::string> shapes;
    } cases[] = {
        {general,
         "Major",
         0,
         {"x x [0] -1 -2 -2", "x [0] 2 2 2 0", "[0] 2 2 1 0 0", "x [0] -1 -3 -2 -3", "[0] -1 -3 -3 -3 x"}},
        {general, "Major", 1, {"x x 1 -1 [0] -1", "x 2 0 [0] 0 x", "2 x [0] 2 3 x"}},
        {general, "Major", 2, {"x x 0 [0] 0 -2", "x x 0 [0] 0 3", "x 0 [0] -1 -2 -2", "0 [0] 2 2 2 0"}},
        {general, "Minor", 1, {"x x 0 -1 [0] -2", "x 1 0 [0] -1 x", "-2 x 0 -1 [0] -2"}},
        {general, "Sus4", 0, {"x x [2] 2 0 0", "x [0] 2 2 3 0", "[0] 2 2 2 0 0", "[0] 0 2 2 0 0"}},
        {general, "Major, Seventh", 3, {"x x 0 1 0 [0]", "x 0 1 -1 [0] x", "1 x 0 [0] 0 x"}},
        {general,
         "Minor, Seventh",
         0,
         {"x x [0] 2 1 1", "x [0] 2 0 1 0", "x [0] 2 0 1 3", "[0] 2 0 0 0 0", "[0] x 0 0 0 0", "[0] 2 0 0 3 0"}},
        {open,
         "Major",
         1,
         {"C: 0 [3] 2 0 1 0", "D: 2 0 [0] 2 3 2", "E: 4 x [2] 1 0 0", "F: x 0 [3] 2 1 1", "G: x 2 0 [0] 0 3",
          "A: x 4 x [2] 2 0"}},
        {open,
         "Major, Seventh",
         0,
         {"C: x [3] 2 3 1 0", "D: x x [0] 2 1 2", "E: [0] 2 0 1 0 0", "G: [3] 2 0 0 0 1", "A: x [0] 2 0 2 0",
          "B: x [2] 1 2 0 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chord) + " inversion " + std::to_string(c.inversion));
        const ChordEntry* e = findListed(c.table, c.chord, c.inversion);
        ASSERT_NE(e, nullptr);
        // Compares whole diagrams, so the shape order, every fret and the reference bracket are
        // all fixed.
        EXPECT_EQ(diagrams(e->ownShapes), c.shapes);
    }
}

TEST(ChordTables, EveryWrittenShapeSoundsItsChord)
{
    ChordTable general;
    // Rows only, so every shape checked here is one written in the rows rather than lent by a
    // pass.
    fillGeneralRowsOnly(general);
    ChordTable open;
    qel::buildOpenChordTable(open);
    int shapes = 0;
    for (const ChordTable* table : {&general, &open})
        for (const ChordEntry& e : table->entries)
            for (const ChordShape& s : e.ownShapes) {
                // Open shapes belong to the open table alone.
                EXPECT_EQ(s.isOpen, table == &open);
                expectShapeSoundsChord(e, s);
                ++shapes;
            }
    // Keeps an empty loop from passing trivially.
    EXPECT_GT(shapes, 0);
}

TEST(ChordTables, MovableShapesFollowTheDropRule)
{
    ChordTable movable;
    qel::buildMovableChordTable(movable);
    // Dominant seventh {4, 7, 10} with reference string 4: string 1 gets 4 - 2 = 2, string 2 gets
    // 10 - 9 = 1 and string 3 gets 7 - 5 = 2.
    EXPECT_EQ(diagrams(movable.entries[0].ownShapes),
              (std::vector<std::string>{"x x [0] 2 1 2", "x [0] 2 0 2 x", "[0] x 0 1 0 x"}));
    int shapes = 0;
    for (const ChordEntry& e : movable.entries) {
        SCOPED_TRACE(joined(e.intervals));
        // Each movable chord has exactly three intervals, which gives four tones for four strings.
        ASSERT_EQ(e.intervals.size(), 3u);
        for (const std::string& name : e.names) EXPECT_EQ(name, "-");
        EXPECT_EQ(e.rootShapes, e.ownShapes);
        const int x1 = e.intervals[0], x2 = e.intervals[1], x3 = e.intervals[2];
        // Starting at 3 makes 4 the lowest allowed reference, and strictly rising references allow
        // at most one shape each on strings 4, 5 and 6.
        int32_t lastRef = 3;
        for (const ChordShape& s : e.ownShapes) {
            ++shapes;
            EXPECT_GT(s.referenceString, lastRef) << "reference strings ascend 4, 5, 6";
            lastRef = s.referenceString;
            const int32_t m = qel::kMutedString;
            std::array<int32_t, 7> want{};
            // Each fret is the tone's interval less the string's distance above the reference
            // string, with x1 raised an octave. From string 4 (D), string 3 lies 5 above, string 2
            // lies 9 and string 1 lies 14, so string 1 gets x1 + 12 - 14 = x1 - 2.
            if (s.referenceString == 4) want = {0, x1 - 2, x3 - 9, x2 - 5, 0, m, m};
            // From string 5 (A), string 4 lies 5 above, string 3 lies 10 and string 2 lies 14, so
            // x1 goes up an octave to string 2.
            if (s.referenceString == 5) want = {0, m, x1 - 2, x3 - 10, x2 - 5, 0, m};
            // From string 6 (E), string 4 lies 10 above, string 3 lies 15 and string 2 lies 19. x3
            // stays in place, while x1 and x2 go up an octave.
            if (s.referenceString == 6) want = {0, m, x2 - 7, x1 - 3, x3 - 10, m, 0};
            EXPECT_EQ(s.frets, want) << diagram(s);
            EXPECT_EQ(s.soundingStringCount(), 4);
            EXPECT_EQ(s.lowestString(), s.referenceString);
            EXPECT_FALSE(s.isOpen);
            // The four strings sound the whole chord, bass at the bottom.
            std::set<int> sounded;
            const auto ref = static_cast<size_t>(s.referenceString);
            for (size_t string = 1; string <= 6; ++string) {
                if (s.frets[string] == m) continue;
                EXPECT_GE(s.frets[string], -4);
                EXPECT_LE(s.frets[string], 4);
                // above counts semitones from the reference note; every other string must sound
                // strictly higher than the bass.
                const int above = kOpenNote[string] + s.frets[string] - kOpenNote[ref] - s.frets[ref];
                if (string != ref) {
                    EXPECT_GT(above, 0);
                }
                sounded.insert(mod12(above));
            }
            // Shape-only entries have offset 0, so the expected set is 0 plus the three intervals.
            EXPECT_EQ(sounded, tonesAboveRoot(e)) << diagram(s);
        }
    }
    // The sum of the shape counts in kMovableListing: 45 on roots and 61 on inversions.
    EXPECT_EQ(shapes, 106);
}

// ---- The passes that complete the general table ------------------------------------------------

TEST(ChordTables, GeneralTablePassesAddVariantsInversionsAndLentShapes)
{
    ChordTable before;
    fillGeneralRowsOnly(before);
    ChordTable general;
    qel::buildGeneralChordTable(general);
    // 142 listed entries, 38 variants and 216 added inversions.
    ASSERT_EQ(general.entries.size(), 396u);

    // The listed chords stay as they were, apart from shapes lent to them.
    for (size_t k = 0; k < 142; ++k) {
        const ChordEntry& a = before.entries[k];
        const ChordEntry& b = general.entries[k];
        EXPECT_EQ(chordText(a), chordText(b));
        EXPECT_EQ(a.intervals, b.intervals);
        EXPECT_EQ(a.inversion, b.inversion);
        EXPECT_EQ(a.names, b.names);
        // Any change in shapes must be a lent one, on a chord that had none written.
        if (a.ownShapes != b.ownShapes) {
            EXPECT_TRUE(a.ownShapes.empty()) << "only chords without shapes borrow";
        }
    }

    // Variants: 6 without fifth and 32 turned into power chords, all in root position and without shapes.
    int withoutFifth = 0, power = 0;
    // Entries 142 to 179 are the variants that the passes append.
    for (size_t k = 142; k < 180; ++k) {
        const ChordEntry& e = general.entries[k];
        EXPECT_EQ(e.inversion, 0);
        // The one exception is the power variant that later receives lent shapes.
        EXPECT_TRUE(e.ownShapes.empty() || chordText(e) == "Power, Seventh, SharpNinth, SharpEleventh");
        if (e.quality == ChordQuality::Power)
            ++power;
        else if (!e.hasFifth)
            ++withoutFifth;
    }
    EXPECT_EQ(withoutFifth, 6);
    EXPECT_EQ(power, 32);

    // Inversions of every chord of two or more intervals, without shapes of their own unless lent.
    // Their root shapes are those the root had when they were made, before any lending.
    for (size_t k = 180; k < 396; ++k) {
        // Entries from 180 on are added inversions, numbered from 1.
        const ChordEntry& e = general.entries[k];
        EXPECT_GE(e.inversion, 1);
        // The root is the first entry with the same text at inversion 0.
        const ChordEntry* root = findListed(general, chordText(e));
        ASSERT_NE(root, nullptr) << chordText(e);
        // r is the root's position, which tells listed roots (below 142) from variants.
        size_t r = 0;
        while (&general.entries[r] != root) ++r;
        // Inversions of listed roots carry the roots' written shapes, and inversions of variants
        // carry none.
        EXPECT_EQ(e.rootShapes, r < 142 ? before.entries[r].ownShapes : std::vector<ChordShape>{});
        EXPECT_EQ(e.intervals, ChordEntry::makeInversion(*root, e.inversion).intervals);
    }

    // Lending.
    std::vector<std::string> lentRoots;
    int lentInversions = 0;
    for (size_t k = 0; k < 396; ++k) {
        const ChordEntry& e = general.entries[k];
        // A listed entry counts as a borrower only if it gained shapes; an added entry had none to
        // start with.
        const bool lent =
            k < 142 ? (before.entries[k].ownShapes.empty() && !e.ownShapes.empty()) : !e.ownShapes.empty();
        if (!lent) continue;
        // Only chords with a fifth and at least four intervals receive lent shapes.
        EXPECT_TRUE(e.hasFifth);
        EXPECT_GE(e.intervals.size(), 4u);
        if (e.inversion == 0) {
            lentRoots.push_back(chordText(e));
            // A root-position borrower's root shapes follow its new own shapes.
            EXPECT_EQ(e.rootShapes, e.ownShapes);
        } else {
            ++lentInversions;
        }
        // Read from the reference string, a borrowed shape sounds only tones of the borrower: the bass
        // is the reference note in an inversion, the root in root position.
        for (const ChordShape& s : e.ownShapes) {
            const auto ref = static_cast<size_t>(s.referenceString);
            // Allowed pitch classes above the reference note are 0 and the borrower's intervals.
            // Major, Thirteenth in inversion 5 has bass 10 and intervals {2, 4, 6, 9, 11}, which
            // cover its lender's {2, 4, 6, 11}.
            std::set<int> allowed{0};
            for (const int32_t i : e.intervals) allowed.insert(mod12(i));
            for (size_t string = 1; string <= 6; ++string) {
                if (s.frets[string] == qel::kMutedString) continue;
                const int above = mod12(kOpenNote[string] + s.frets[string] - kOpenNote[ref] - s.frets[ref]);
                EXPECT_TRUE(allowed.count(above)) << e.names[0] << " inversion " << e.inversion << ": " << diagram(s);
            }
        }
    }
    // In table order: the root-position chords that had no written shape and received some.
    EXPECT_EQ(lentRoots, (std::vector<std::string>{
                             "Major, MajorSeventh, SharpEleventh",
                             "Major, Seventh, SharpEleventh",
                             "Major, Seventh, FlatThirteenth",
                             "Minor, Sixth, Ninth",
                             "Major, MajorNinth, SharpEleventh",
                             "Major, Thirteenth, FlatNinth",
                             "Major, Seventh, SharpNinth, FlatThirteenth",
                             "Major, Seventh, FlatNinth, FlatThirteenth",
                             "Major, Ninth, SharpEleventh",
                             "Major, Ninth, FlatThirteenth",
                             "Major, Seventh, FlatNinth, SharpEleventh",
                             "Major, Seventh, SharpNinth, SharpEleventh",
                             "Power, Seventh, SharpNinth, SharpEleventh",
                         }));
    EXPECT_EQ(lentInversions, 9);

    struct Lend {
        const char* borrower;
        int32_t inversion;
        const char* lender;
        size_t count;
    } lends[] = {
        {"Major, MajorSeventh, SharpEleventh", 0, "Major, MajorSeventh, FlatFifth", 4},
        {"Major, Seventh, SharpEleventh", 0, "Major, Seventh, FlatFifth", 3},
        {"Major, Ninth, FlatThirteenth", 0, "Major, Ninth, SharpFifth", 2},
        {"Minor, Sixth, Ninth", 0, "Minor, Sixth, Ninth, no fifth", 3},
        {"Major, MajorNinth, SharpEleventh", 1, "Major, Thirteenth, no fifth", 3},
        {"Major, Thirteenth", 5, "Major, MajorNinth, FlatFifth", 1},
    };
    for (const Lend& l : lends) {
        SCOPED_TRACE(l.borrower);
        const ChordEntry* borrower = findListed(general, l.borrower, l.inversion);
        const ChordEntry* lender = findListed(general, l.lender);
        ASSERT_NE(borrower, nullptr);
        ASSERT_NE(lender, nullptr);
        EXPECT_EQ(borrower->ownShapes.size(), l.count);
        // A borrower takes the lender's shapes whole and in order. Maj7#11 {4, 6, 7, 11} takes all
        // four of Maj7b5 {4, 6, 11}, whose flat fifth has the sharp eleventh's pitch class.
        EXPECT_EQ(borrower->ownShapes, lender->ownShapes);
    }
}

// ---- Lookups ------------------------------------------------------------------------------------

TEST(ChordTables, LookupsByIntervalMask)
{
    ChordTable general, open, movable;
    qel::buildGeneralChordTable(general);
    qel::buildOpenChordTable(open);
    qel::buildMovableChordTable(movable);

    struct Case {
        const ChordTable& table;
        int32_t mask;
        const char* chord;  // nullptr: nothing found
        int32_t inversion;
        // The shape counts tell apart an inversion carrying shapes of its own and one that only
        // has the root's.
        size_t ownShapes;
        size_t rootShapes;
    } cases[] = {
        {general, 72, "Major", 0, 5, 5},
        {general, 132, "Major", 1, 3, 5},
        {general, 272, "Major", 2, 4, 5},
        {general, 8, "Major, no fifth", 0, 0, 0},
        {general, 64, "Power", 0, 0, 0},
        // Shadowed by later entries of the same mask.
        {general, 532, "Minor, Seventh, Eleventh, no fifth", 0, 2, 2},
        {general, 1352, "Minor, Ninth", 2, 0, 4},
        // Root-position chords that end without any shape.
        {general, (1 << 2) | (1 << 3) | (1 << 6) | (1 << 8) | (1 << 9), "Major, Thirteenth, SharpNinth", 0, 0, 0},
        {general, (1 << 2) | (1 << 3) | (1 << 8) | (1 << 9), "Major, Thirteenth, SharpNinth, no fifth", 0, 0, 0},
        {general, (1 << 3) | (1 << 7) | (1 << 10), "Major, MajorSeventh, SharpFifth", 0, 0, 0},
        {general, (1 << 3) | (1 << 5) | (1 << 6) | (1 << 8) | (1 << 9), "Major, Seventh, SharpEleventh, Thirteenth", 0,
         0, 0},
        {open, 72, "Major", 0, 8, 8},
        // Second and third inversions of m7b5: [4, 6, 9] and [2, 5, 8].
        {open, (1 << 3) | (1 << 5) | (1 << 8), "Minor, Seventh, FlatFifth", 2, 0, 4},
        {open, (1 << 1) | (1 << 4) | (1 << 7), "Minor, Seventh, FlatFifth", 3, 0, 4},
        {open, 64, nullptr, 0, 0, 0},
        // First inversion of mMaj7b5 [3, 6, 11]: [3, 8, 9], in the movable table without shapes.
        {movable, (1 << 2) | (1 << 7) | (1 << 8), "Minor, MajorSeventh, FlatFifth", 0, 0, 0},
        {movable, (1 << 3) | (1 << 6) | (1 << 9), "Major, Seventh", 0, 3, 3},
        {movable, 72, nullptr, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        // find goes through the index by mask, so only the entry that holds a slot can be reached.
        const ChordEntry* e = c.table.find(c.mask);
        if (c.chord == nullptr) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        // The found entry must carry the mask it was looked up by.
        EXPECT_EQ(e->intervalMask(), c.mask);
        EXPECT_EQ(chordText(*e), c.chord);
        EXPECT_EQ(e->inversion, c.inversion);
        EXPECT_EQ(e->ownShapes.size(), c.ownShapes);
        EXPECT_EQ(e->rootShapes.size(), c.rootShapes);
    }
    // 72 is the major triad {4, 7}, and the listed Major at entry 1 holds that slot.
    EXPECT_EQ(general.find(72), &general.entries[1]);

    // A single note, and masks outside the index, find nothing anywhere.
    for (const ChordTable* t : {&general, &open, &movable}) {
        // Mask 0 has no interval above the bass, which is a lone note.
        EXPECT_EQ(t->find(0), nullptr);
        EXPECT_EQ(t->find(-1), nullptr);
        EXPECT_EQ(t->find(2048), nullptr);
    }

    // Every entry is reachable except the two shadowed ones of the general table.
    struct Reach {
        const ChordTable& table;
        size_t entries;
        size_t masks;
    } reach[] = {{general, 396, 394}, {open, 26, 26}, {movable, 40, 40}};
    for (const Reach& r : reach) {
        EXPECT_EQ(r.table.entries.size(), r.entries);
        size_t used = 0;
        // Every filled slot must hold an entry whose own mask is that slot.
        for (size_t mask = 0; mask < qel::kChordIndexSize; ++mask) {
            if (r.table.index[mask] == nullptr) continue;
            ++used;
            EXPECT_EQ(static_cast<size_t>(r.table.index[mask]->intervalMask()), mask);
        }
        EXPECT_EQ(used, r.masks);
        // The unreachable entries must number exactly entries minus masks, so entries are lost
        // only through shared masks.
        size_t unreachable = 0;
        for (const ChordEntry& e : r.table.entries)
            if (r.table.find(e.intervalMask()) != &e) ++unreachable;
        EXPECT_EQ(unreachable, r.entries - r.masks);
    }
    // Mask 532 has bits 2, 4 and 9, i.e. intervals {3, 5, 10}. Sus4 seventh in second inversion
    // loses that slot to Minor, Seventh, Eleventh, no fifth, which comes later in the table.
    const ChordEntry* sus4SeventhSecond = findListed(general, "Sus4, Seventh", 2);
    ASSERT_NE(sus4SeventhSecond, nullptr);
    EXPECT_EQ(sus4SeventhSecond->intervalMask(), 532);
    EXPECT_NE(general.find(532), sus4SeventhSecond);
    // Mask 1352 has bits 3, 6, 8 and 10, i.e. intervals {4, 7, 9, 11}. The listed Maj7 13 loses
    // that slot to the later second inversion of Minor, Ninth.
    const ChordEntry* maj7Thirteenth = findListed(general, "Major, MajorSeventh, Thirteenth");
    ASSERT_NE(maj7Thirteenth, nullptr);
    EXPECT_EQ(maj7Thirteenth->intervalMask(), 1352);
    EXPECT_NE(general.find(1352), maj7Thirteenth);
}

// ---- Names -------------------------------------------------------------------------------------

// Reads a chord-name suffix as a musician would: the tones above the root it asks for, and the
// third and fifth it implies (a voicing may leave those two out).
struct ReadName {
    // Tones named, as pitch classes above the root; the root is always included.
    std::set<int> tones{0};
    // A major third and perfect fifth until the suffix says otherwise.
    int third = 4;
    int fifth = 7;
    std::string rest;  // what could not be read
};

ReadName readSuffix(std::string_view s)
{
    ReadName r;
    // Consumes t only when the suffix starts with it.
    auto eat = [&s](std::string_view t) {
        if (!s.starts_with(t)) return false;
        s.remove_prefix(t.size());
        return true;
    };
    // Drops one space, the separator in names like "Cm7 11".
    auto skipBlank = [&s] {
        if (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    };
    std::set<int> ext;
    bool dim = false, noThird = false;
    // Lowercase "m" marks minor, so "Maj..." is left for the extensions.
    if (eat("dim")) {
        r.third = 3;
        r.fifth = 6;
        dim = true;
    } else if (eat("aug")) {
        r.fifth = 8;
    } else if (eat("m")) {
        r.third = 3;
    }
    // Only a suffix that is exactly "5" marks a power chord, so the 5 in "m7b5" is not read this
    // way.
    if (s == "5") {
        s = {};
        noThird = true;
    }
    skipBlank();
    // Each extension brings the lower tones it implies: 13 gives 10, 2 and 9, and 11 gives 10, 2
    // and 5. After "dim", a 7 is 9.
    if (eat("Maj13"))
        ext = {11, 2, 9};
    else if (eat("Maj9"))
        ext = {11, 2};
    else if (eat("Maj7"))
        ext = {11};
    else if (eat("add9"))
        ext = {2};
    else if (eat("13"))
        ext = {10, 2, 9};
    else if (eat("11"))
        ext = {10, 2, 5};
    else if (eat("9"))
        ext = {10, 2};
    else if (eat("7"))
        ext = {dim ? 9 : 10};
    // sus replaces the third rather than adding a tone.
    if (eat("sus4"))
        r.third = 5;
    else if (eat("sus2"))
        r.third = 2;
    // Alterations replace the degree they alter; added tensions stack on top.
    while (!s.empty()) {
        skipBlank();
        // "7#5#9" gives 10 from the 7, then fifth 8, and 3 in place of 2. With the third 4 this
        // makes {0, 3, 4, 8, 10}, the tones of C7#5#9.
        if (eat("(b5)") || eat("b5"))
            r.fifth = 6;
        else if (eat("#5"))
            r.fifth = 8;
        else if (eat("b9"))
            ext.erase(2), ext.insert(1);
        else if (eat("#9"))
            ext.erase(2), ext.insert(3);
        else if (eat("#11"))
            ext.erase(5), ext.insert(6);
        else if (eat("b13"))
            ext.erase(9), ext.insert(8);
        else if (eat("11"))
            ext.insert(5);
        else if (eat("13"))
            ext.insert(9);
        else if (eat("6"))
            ext.insert(9);
        else if (eat("9"))
            ext.insert(2);
        else
            break;
    }
    // Whatever the loop could not read stays here; the test expects nothing to be left.
    r.rest = std::string(s);
    r.tones.insert(ext.begin(), ext.end());
    // -1 matches no tone, so a power chord has no implied third to excuse.
    if (noThird)
        r.third = -1;
    else
        r.tones.insert(r.third);
    // The fifth is always named, also for chords without one; the test excuses it as implied.
    r.tones.insert(r.fifth);
    return r;
}

TEST(ChordTables, NamesAgreeWithPitchClasses)
{
    ChordTable general, open;
    qel::buildGeneralChordTable(general);
    qel::buildOpenChordTable(open);
    int named = 0;
    for (const ChordTable* table : {&general, &open})
        for (const ChordEntry& e : table->entries) {
            // Pitch classes counted from the bass equal those of root position, so the names of
            // inversions must read the same way.
            const std::set<int> tones = tonesAboveRoot(e);
            for (size_t p = 0; p < 12; ++p) {
                const std::string& name = e.names[p];
                const std::string_view root = qel::chordRootNames[p];
                // Each name starts with its root's spelling, and the rest is the suffix.
                ASSERT_TRUE(name.starts_with(root)) << name;
                const ReadName read = readSuffix(std::string_view(name).substr(root.size()));
                SCOPED_TRACE(name + " as " + chordText(e) + " inversion " + std::to_string(e.inversion));
                EXPECT_EQ(read.rest, "");
                // Every tone sounds in the name; the name may add only the third or fifth it implies.
                for (const int t : tones) EXPECT_TRUE(read.tones.count(t)) << "tone " << t << " not named";
                // C on "Major, no fifth" reads {0, 4, 7}. The 7 is not sounded, but it is the
                // implied fifth, so it passes.
                for (const int t : read.tones) {
                    if (!tones.count(t)) {
                        EXPECT_TRUE(t == read.third || t == read.fifth) << "named " << t;
                    }
                }
                ++named;
            }
        }
    // Every entry of the general and open tables on all twelve roots; the movable table, whose
    // names are all "-", is left out.
    EXPECT_EQ(named, (396 + 26) * 12);
}

// ---- Building ---------------------------------------------------------------------------------

TEST(ChordTables, BuildersReplaceWhatATableHeldAndSharedTablesMatchFreshOnes)
{
    ChordTable t;
    qel::buildGeneralChordTable(t);
    // Building into a table that already holds another must drop the old entries and index slots.
    qel::buildOpenChordTable(t);
    EXPECT_EQ(t.entries.size(), 26u);
    // Mask 64 is the power chord {7}, found in the general table but absent from the open one.
    EXPECT_EQ(t.find(64), nullptr) << "no slot left from the general table";
    EXPECT_NE(t.find(72), nullptr);

    t.clear();
    EXPECT_TRUE(t.entries.empty());
    // clear empties the index too.
    for (const ChordEntry* slot : t.index) EXPECT_EQ(slot, nullptr);

    struct Case {
        const ChordTable& shared;
        void (*build)(ChordTable&);
    } cases[] = {{qel::sharedGeneralChordTable(), qel::buildGeneralChordTable},
                 {qel::sharedOpenChordTable(), qel::buildOpenChordTable},
                 {qel::sharedMovableChordTable(), qel::buildMovableChordTable}};
    // A second call returns the same table.
    EXPECT_EQ(&qel::sharedGeneralChordTable(), &cases[0].shared) << "built once";
    for (const auto& c : cases) {
        ChordTable fresh;
        c.build(fresh);
        ASSERT_EQ(c.shared.entries.size(), fresh.entries.size());
        // The two tables hold different pointers, so entries and slots are compared by content.
        for (size_t k = 0; k < fresh.entries.size(); ++k) {
            EXPECT_EQ(c.shared.entries[k].names, fresh.entries[k].names);
            EXPECT_EQ(c.shared.entries[k].intervals, fresh.entries[k].intervals);
            EXPECT_EQ(c.shared.entries[k].ownShapes, fresh.entries[k].ownShapes);
            EXPECT_EQ(c.shared.entries[k].rootShapes, fresh.entries[k].rootShapes);
        }
        for (size_t mask = 0; mask < qel::kChordIndexSize; ++mask) {
            const ChordEntry* a = c.shared.index[mask];
            const ChordEntry* b = fresh.index[mask];
            // The same masks must be filled in both tables.
            ASSERT_EQ(a == nullptr, b == nullptr);
            if (a != nullptr) {
                EXPECT_EQ(a->intervals, b->intervals);
            }
        }
    }

    // Moving a table keeps its index on its entries.
    ChordTable moved = std::move(t);
    // The table is built after one move and checked after a second. Every entry must be found at
    // its own address in target, so the index refers to the entries that target now holds.
    qel::buildMovableChordTable(moved);
    ChordTable target(std::move(moved));
    for (const ChordEntry& e : target.entries) EXPECT_EQ(target.find(e.intervalMask()), &e);
}

TEST(ChordTables, ShapeListsRejectMalformedText)
{
    using qel::chord_rows::parseShapes;
    using qel::chord_rows::ShapeNotation;
    const struct {
        const char* text;
        ShapeNotation notation;
    } bad[] = {
        {"x x [0] -1 -2", ShapeNotation::Movable},       // five frets
        {"x x [0] -1 -2 -2 0", ShapeNotation::Movable},  // seven frets
        {"x x 0 -1 -2 -2", ShapeNotation::Movable},      // no reference
        {"x x [0] [1] -2 -2", ShapeNotation::Movable},   // two references
        {"x x [x] 1 2 2", ShapeNotation::Movable},       // muted reference
        {"x x [0] a 2 2", ShapeNotation::Movable},       // not a fret
        {"x x [0] 1 2 2 |", ShapeNotation::Movable},     // trailing separator
        {"x x [0] 1 2 2 | | x [0] 2 2 2 0", ShapeNotation::Movable},
        {"x [3] 2 0 1 0", ShapeNotation::Open},     // open shape without root
        {"H: x [3] 2 0 1 0", ShapeNotation::Open},  // unknown root
        {"4 7", ShapeNotation::ReferenceStrings},   // only strings 4..6 carry the rule
    };
    // Each malformed text must make parseShapes throw std::invalid_argument.
    for (const auto& b : bad) EXPECT_THROW(parseShapes(b.text, b.notation), std::invalid_argument) << b.text;

    // Open notation: a root name, a colon and six frets, with shapes separated by " | ". The flat
    // spellings Db and Bb come back unchanged through chordRootNames.
    const std::vector<ChordShape> open = parseShapes("Db: x [4] 3 1 2 1 | Bb: x [1] 3 3 3 1", ShapeNotation::Open);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(diagram(open[0]), "Db: x [4] 3 1 2 1");
    EXPECT_EQ(diagram(open[1]), "Bb: x [1] 3 3 3 1");
    // Empty text gives no shapes and no error.
    EXPECT_TRUE(parseShapes("", ShapeNotation::Movable).empty());
}

}  // namespace
