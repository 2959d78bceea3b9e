// Chord entries and fret shapes: intervals, names, inversions, fifths, masks and shape geometry.
#include "modules/midi/chord_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qel::AddedTone;
using qel::ChordEntry;
using qel::ChordQuality;
using qel::ChordShape;
using qel::Tension;
using Q = ChordQuality;
using A = AddedTone;
using T = Tension;
// Short alias so the fret lists below read like chord diagrams, with x for a string that is not
// played.
constexpr int32_t x = qel::kMutedString;

// Builds an entry through set alone; with the defaults it is the plain triad of the quality, with
// its fifth, no added tone and no tensions.
ChordEntry makeChord(Q q, A a = A::None, T t1 = T::None, T t2 = T::None, bool fifth = true)
{
    ChordEntry e;
    e.set(q, a, t1, t2, fifth);
    return e;
}

// Frets run from string 6 down to string 1, in the order set takes them. f is indexed 0 to 5
// without a size check, so every call must pass six values.
ChordShape makeShape(int32_t ref, std::vector<int32_t> f, bool open = false, int32_t root = 0)
{
    ChordShape s;
    s.set(ref, f[0], f[1], f[2], f[3], f[4], f[5], open, root);
    return s;
}

TEST(ChordEntry, IntervalsAndNamesFollowQualityAddedToneAndTensions)
{
    // Each case fixes the interval list and the names on the first and last of the twelve roots.
    // The intervals are semitones above the root in ascending order, and the root itself is not
    // listed.
    struct Case {
        Q q;
        A a;
        T t1, t2;
        bool fifth;
        std::vector<int32_t> intervals;
        const char* nameOnC;
        const char* nameOnB;
    } cases[] = {
        {Q::Power, A::None, T::None, T::None, true, {7}, "C5", "B5"},
        {Q::Major, A::None, T::FlatFifth, T::None, true, {4, 6}, "C(b5)", "B(b5)"},
        {Q::Minor, A::Seventh, T::FlatFifth, T::None, true, {3, 6, 10}, "Cm7b5", "Bm7b5"},
        {Q::Minor, A::AddNinth, T::None, T::None, true, {2, 3, 7}, "Cm add9", "Bm add9"},
        {Q::Sus4, A::Ninth, T::None, T::None, true, {2, 5, 7, 10}, "C9sus4", "B9sus4"},
        {Q::Sus4, A::MajorSeventh, T::FlatFifth, T::None, true, {5, 6, 11}, "CMaj7sus4b5", "BMaj7sus4b5"},
        {Q::Major, A::MajorSeventh, T::Thirteenth, T::None, true, {4, 7, 9, 11}, "CMaj7 13", "BMaj7 13"},
        {Q::Major, A::None, T::Sixth, T::Ninth, true, {2, 4, 7, 9}, "C6 9", "B6 9"},
        {Q::Minor, A::Seventh, T::Eleventh, T::None, true, {3, 5, 7, 10}, "Cm7 11", "Bm7 11"},
        {Q::Power, A::Seventh, T::None, T::None, true, {7, 10}, "C7", "B7"},
        {Q::Major, A::Seventh, T::SharpEleventh, T::Thirteenth, true, {4, 6, 7, 9, 10}, "C7#11 13", "B7#11 13"},
        // The diminished seventh is a major sixth above the root.
        {Q::Diminished, A::Seventh, T::None, T::None, true, {3, 6, 9}, "Cdim7", "Bdim7"},
        {Q::Augmented, A::None, T::None, T::None, true, {4, 8}, "Caug", "Baug"},
        {Q::Sus2, A::Seventh, T::None, T::None, false, {2, 10}, "C7sus2", "B7sus2"},
        // The parenthesised flat fifth belongs to a plain major triad's first tension only.
        {Q::Major, A::None, T::Sixth, T::FlatFifth, true, {4, 6, 9}, "C6b5", "B6b5"},
        {Q::Major, A::Seventh, T::FlatFifth, T::FlatNinth, true, {1, 4, 6, 10}, "C7b5b9", "B7b5b9"},
        {Q::Minor, A::Thirteenth, T::None, T::None, false, {2, 3, 9, 10}, "Cm13", "Bm13"},
        {Q::Major, A::MajorThirteenth, T::None, T::None, true, {2, 4, 7, 9, 11}, "CMaj13", "BMaj13"},
        {Q::Minor, A::Eleventh, T::None, T::None, true, {2, 3, 5, 7, 10}, "Cm11", "Bm11"},
        // A Power chord with tensions only has no "5".
        {Q::Power, A::None, T::FlatNinth, T::None, true, {1, 7}, "Cb9", "Bb9"},
        {Q::Major, A::Thirteenth, T::SharpNinth, T::None, true, {3, 4, 7, 9, 10}, "C13#9", "B13#9"},
        {Q::Major, A::Seventh, T::SharpFifth, T::SharpNinth, true, {3, 4, 8, 10}, "C7#5#9", "B7#5#9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameOnC);
        const ChordEntry e = makeChord(c.q, c.a, c.t1, c.t2, c.fifth);
        EXPECT_EQ(e.intervals, c.intervals);
        EXPECT_EQ(e.names[0], c.nameOnC);
        EXPECT_EQ(e.names[11], c.nameOnB);
        // The C name has a one-letter root, so dropping its first character leaves the suffix.
        // Each of the twelve names must be that root's spelling plus the same suffix, e.g. "m7b5"
        // gives "Bm7b5" at index 11.
        const std::string suffix = std::string(c.nameOnC).substr(1);
        for (size_t p = 0; p < 12; ++p) EXPECT_EQ(e.names[p], qel::chordRootNames[p] + suffix);
        // set always yields root position: the bass is the root and no inversion is counted.
        EXPECT_EQ(e.rootOffset, 0);
        EXPECT_EQ(e.inversion, 0);
    }
}

TEST(ChordEntry, SetStartsAFreshRootPositionChord)
{
    // Starts from a second inversion that carries shapes, so every field set has to reset holds a
    // non-default value.
    ChordEntry e = ChordEntry::makeInversion(makeChord(Q::Major, A::Seventh), 2);
    e.ownShapes.push_back(makeShape(5, {x, 0, 2, 0, 2, 0}));
    e.rootShapes = e.ownShapes;
    e.set(Q::Minor, A::None, T::None, T::None, true);
    EXPECT_EQ(e.rootOffset, 0);
    EXPECT_EQ(e.inversion, 0);
    EXPECT_EQ(e.intervals, (std::vector<int32_t>{3, 7}));
    EXPECT_TRUE(e.ownShapes.empty());
    EXPECT_TRUE(e.rootShapes.empty());
    // Names are indexed by root pitch class counted from C, so index 4 is E.
    EXPECT_EQ(e.names[4], "Em");
}

TEST(ChordEntry, InversionsRotateTheBassAndKeepNamesAndRootShapes)
{
    struct Case {
        ChordEntry root;
        int32_t n;
        std::vector<int32_t> intervals;
        int32_t rootOffset;
        // Bit i-1 stands for interval i above the bass, e.g. 132 is bit 2 plus bit 7, for
        // intervals 3 and 8.
        int32_t mask;
    } cases[] = {
        {makeChord(Q::Major), 1, {3, 8}, 4, 132},
        {makeChord(Q::Major), 2, {5, 9}, 7, 272},
        {makeChord(Q::Major, A::Seventh), 1, {3, 6, 8}, 4, (1 << 2) | (1 << 5) | (1 << 7)},
        {makeChord(Q::Major, A::Seventh), 2, {3, 5, 9}, 7, (1 << 2) | (1 << 4) | (1 << 8)},
        {makeChord(Q::Major, A::Seventh), 3, {2, 6, 9}, 10, (1 << 1) | (1 << 5) | (1 << 8)},
        {makeChord(Q::Major, A::None, T::None, T::None, false), 1, {8}, 4, 128},
        // Counting past the last interval comes back to root position an octave up: no bit for 12.
        {makeChord(Q::Major), 3, {4, 7}, 12, 72},
    };
    for (const auto& c : cases) {
        // A copy, so the shapes given here stay out of the case data.
        ChordEntry root = c.root;
        // Two own shapes on the root let the test see that an inversion inherits them as
        // rootShapes and starts with none of its own.
        root.ownShapes = {makeShape(6, {0, 2, 2, 1, 0, 0}), makeShape(5, {x, 0, 2, 2, 2, 0})};
        root.rootShapes = root.ownShapes;
        SCOPED_TRACE(root.names[0] + " inversion " + std::to_string(c.n));
        // Inversion n puts the n-th interval in the bass. For the major triad {4, 7} and n = 1 the
        // bass is 4 above the root, the fifth lies 7 - 4 = 3 above it and the root 12 - 4 = 8.
        const ChordEntry inv = ChordEntry::makeInversion(root, c.n);
        EXPECT_EQ(inv.intervals, c.intervals);
        EXPECT_EQ(inv.rootOffset, c.rootOffset);
        EXPECT_EQ(inv.inversion, c.n);
        EXPECT_EQ(inv.intervalMask(), c.mask);
        EXPECT_TRUE(inv.ownShapes.empty());
        EXPECT_EQ(inv.rootShapes, root.ownShapes);
        // An inversion keeps the root's names, so a lookup by bass still reports the chord by its
        // root.
        EXPECT_EQ(inv.names, root.names);
        EXPECT_EQ(inv.quality, root.quality);
        EXPECT_EQ(inv.hasFifth, root.hasFifth);
    }
    // In root position {4, 7} sets bits 3 and 6, giving 8 + 64 = 72; without the fifth only bit 3
    // is left, giving 8.
    EXPECT_EQ(makeChord(Q::Major).intervalMask(), 72);
    EXPECT_EQ(makeChord(Q::Major, A::None, T::None, T::None, false).intervalMask(), 8);
}

// By the cases, a flat fifth in either tension slot or a diminished quality gives 6, and a sharp
// fifth or augmented quality gives 8 unless a flat fifth is present. Anything else gives 7, and an
// entry set without its fifth gives 0.
TEST(ChordEntry, FifthIntervalFollowsQualityThenTensions)
{
    struct Case {
        ChordEntry e;
        int32_t fifth;
    } cases[] = {
        {makeChord(Q::Minor, A::Seventh, T::FlatFifth), 6},
        {makeChord(Q::Diminished, A::Seventh), 6},
        {makeChord(Q::Major, A::Seventh, T::SharpFifth), 8},
        {makeChord(Q::Augmented), 8},
        {makeChord(Q::Major, A::Ninth), 7},
        {makeChord(Q::Power), 7},
        {makeChord(Q::Major, A::Seventh, T::FlatNinth, T::FlatFifth), 6},
        // A flat fifth outranks a sharp fifth, and diminished outranks both.
        {makeChord(Q::Augmented, A::None, T::FlatFifth), 6},
        {makeChord(Q::Major, A::Ninth, T::None, T::None, false), 0},
        {makeChord(Q::Diminished, A::None, T::None, T::None, false), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e.names[0]);
        EXPECT_EQ(c.e.fifthInterval(), c.fifth);
    }
}

TEST(ChordEntry, ShapeOnlyEntriesBecomeNamelessRootChordsOnTheirBass)
{
    // A minor seventh {3, 7, 10}; its second inversion puts the fifth in the bass, which leaves
    // {3, 5, 8} above it.
    ChordEntry root = makeChord(Q::Minor, A::Seventh);
    root.ownShapes = {makeShape(5, {x, 0, 2, 0, 1, 0})};
    ChordEntry e = ChordEntry::makeInversion(root, 2);
    // The inversion's own shapes are replaced before the call, which shows that makeShapeOnly
    // adopts them as the new root shapes.
    e.ownShapes = {makeShape(4, {x, x, 0, 2, 1, 2}), makeShape(6, {0, x, 0, 1, 0, x})};
    // makeShapeOnly keeps the intervals as read from the bass but treats that bass as a root.
    // Offset and inversion go to 0 and every name becomes "-".
    e.makeShapeOnly();
    EXPECT_EQ(e.rootOffset, 0);
    EXPECT_EQ(e.inversion, 0);
    EXPECT_EQ(e.rootShapes, e.ownShapes);
    EXPECT_EQ(e.intervals, (std::vector<int32_t>{3, 5, 8}));
    for (const std::string& name : e.names) EXPECT_EQ(name, "-");
}

TEST(ChordEntryDeathTest, CodesOutsideTheEnumerationsEndTheProcess)
{
    // Each code lies outside its enumeration. set must end the process with exit code 255, and
    // standard error must match the given message.
    EXPECT_EXIT(makeChord(static_cast<Q>(7)), testing::ExitedWithCode(255), "invalid quality");
    EXPECT_EXIT(makeChord(Q::Major, static_cast<A>(9)), testing::ExitedWithCode(255), "invalid added tone");
    EXPECT_EXIT(makeChord(Q::Major, A::None, static_cast<T>(11)), testing::ExitedWithCode(255), "invalid tension");
    // A negative code is refused the same way as one past the end.
    EXPECT_EXIT(makeChord(Q::Major, A::None, T::None, static_cast<T>(-1)), testing::ExitedWithCode(255),
                "invalid tension");
}

TEST(ChordShape, SetReadsStringsSixDownToOneAndKeepsElementZero)
{
    ChordShape s;
    // Element 0 stands for no string; it is written as 0 here and must still be 0 after set.
    s.frets[0] = 0;
    s.set(5, x, 3, 2, 0, 1, 0, true, 0);
    // frets is indexed by string number: the first argument, string 6, lands in frets[6] and the
    // last, string 1, in frets[1].
    EXPECT_EQ(s.frets, (std::array<int32_t, 7>{0, 0, 1, 0, 2, 3, x}));
    EXPECT_EQ(s.referenceString, 5);
    EXPECT_TRUE(s.isOpen);
    EXPECT_EQ(s.rootPitchClass, 0);
}

TEST(ChordShape, LowestStringCountAndBaseFret)
{
    struct Case {
        ChordShape shape;
        // The highest-numbered string that is not muted, i.e. the lowest-pitched string played.
        int32_t lowest;
        int32_t sounding;
        int32_t note;
        // Each expected value is the pitch-class distance from the reference string's open note up
        // to the note, less the fret written on that string. Note 61 on string 3 (open G) at fret
        // 2 gives 6 - 2 = 4, and 60 on string 2 (open B) at fret 4 gives 1 - 4 = -3.
        int32_t baseFret;
    } cases[] = {
        {makeShape(4, {x, x, 0, 2, 3, 2}), 4, 4, 62, 0},
        {makeShape(1, {x, x, x, x, x, 0}), 1, 1, 64, 0},
        {makeShape(5, {x, 3, 2, 0, 1, 0}, true, 0), 5, 5, 60, 0},
        {makeShape(6, {0, 2, 2, 1, 0, 0}), 6, 6, 67, 3},
        {makeShape(6, {0, 2, 2, 1, 0, 0}), 6, 6, 64, 0},
        {makeShape(2, {x, x, x, x, 0, 0}), 2, 2, 59, 0},
        {makeShape(3, {x, x, x, 2, 0, 0}), 3, 3, 61, 4},  // G string, relative fret 2 at base 4: C#
        {makeShape(4, {x, x, 2, 2, 0, 0}), 4, 4, 64, 0},  // reference fret 2 of string 4 is E
        // Negative notes and references stopped above their base give values outside 0..11.
        {makeShape(6, {0, 2, 2, 1, 0, 0}), 6, 6, -1, 7},
        {makeShape(2, {x, x, x, x, 4, x}), 2, 1, 60, -3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shape.lowestString(), c.lowest);
        EXPECT_EQ(c.shape.soundingStringCount(), c.sounding);
        // Note -1 is pitch class 11, which lies 7 above the open E of string 6 and gives 7.
        EXPECT_EQ(c.shape.baseFret(c.note), c.baseFret) << "note " << c.note;
    }
}

}  // namespace
