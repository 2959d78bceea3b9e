// What the general, open and movable chord tables hold, one row per chord with the inversions after it.
#include <array>
#include <utility>

#include "modules/midi/chord_table.h"
#include "modules/midi/chord_table_rows.h"

namespace qel {

namespace {

using namespace chord_rows;
using Q = ChordQuality;
using A = AddedTone;
using T = Tension;

// Movable voicings in every common form. The reference string sounds the root; the lowest played
// string sounds the bass, so an inversion's own shapes put the inverted bass at the bottom.
// clang-format off
const ChordRow kGeneralRows[] = {
    // C5
    {{Q::Power, A::None, T::None, T::None, true},
     ""},
    // C
    {{Q::Major, A::None, T::None, T::None, true},
     "x x [0] -1 -2 -2 | x [0] 2 2 2 0 | [0] 2 2 1 0 0 | x [0] -1 -3 -2 -3 | "
     "[0] -1 -3 -3 -3 x",
     {{{1, "x x 1 -1 [0] -1 | x 2 0 [0] 0 x | 2 x [0] 2 3 x"},
       {2, "x x 0 [0] 0 -2 | x x 0 [0] 0 3 | x 0 [0] -1 -2 -2 | 0 [0] 2 2 2 0"}}}},
    // C
    {{Q::Major, A::None, T::None, T::None, false},
     ""},
    // Cm
    {{Q::Minor, A::None, T::None, T::None, true},
     "x x [0] -2 -2 -2 | x [0] 2 2 1 0 | [0] 2 2 0 0 0",
     {{{1, "x x 0 -1 [0] -2 | x 1 0 [0] -1 x | -2 x 0 -1 [0] -2"},
       {2, "x x 0 [0] -1 -2 | x 0 [0] -2 -2 -2 | 0 [0] 2 2 1 0"}}}},
    // Cm
    {{Q::Minor, A::None, T::None, T::None, false},
     ""},
    // Caug
    {{Q::Augmented, A::None, T::None, T::None, true},
     "x x [0] -1 -1 x | x [0] -1 -2 -2 x | x [-1] -2 -3 -3 x | [0] -1 -2 x x x"},
    // Cdim
    {{Q::Diminished, A::None, T::None, T::None, true},
     "x x [0] -2 -3 x | x x [0] 1 x 1 | x [0] 1 2 1 x | [0] 1 2 0 x x",
     {{{2, "x x -1 [0] -1 x | x -1 [0] -2 x x | -1 [0] -2 x x x"}}}},
    // C(b5)
    {{Q::Major, A::None, T::FlatFifth, T::None, true},
     "x x [0] -1 -3 x | x [0] 1 2 2 x | [0] 1 2 1 x x | [-1] 0 1 0 x x",
     {{{2, ""},
       {1, ""}}}},
    // Csus4
    {{Q::Sus4, A::None, T::None, T::None, true},
     "x x [2] 2 0 0 | x [0] 2 2 3 0 | [0] 2 2 2 0 0 | [0] 0 2 2 0 0"},
    // Csus2
    {{Q::Sus2, A::None, T::None, T::None, true},
     "x x [0] 2 3 0 | x [0] 2 2 0 0 | [0] -3 -3 -3 0 x"},
    // CMaj7
    {{Q::Major, A::MajorSeventh, T::None, T::None, true},
     "x x [0] 2 2 2 | x x [-1] 1 1 1 | x [0] 2 1 2 0 | x [-1] 1 0 1 -1 | "
     "[0] 2 1 1 0 0 | [-1] 1 0 0 -1 -1",
     {{{2, "x x 0 [0] 0 2 | x 0 [0] 2 2 2 | 0 [0] 2 1 2 0 | 2 1 1 x [0] x"},
       {1, "-1 1 1 -1 [0] x | 2 0 [0] 2 2 x | -3 [0] -1 -3 -3 x"},
       {3, "x x 1 1 0 [0] | 2 2 0 [0] x x | -3 0 [0] -1 x x"}}}},
    // CMaj7
    {{Q::Major, A::MajorSeventh, T::None, T::None, false},
     "x x [0] -1 2 x | x [0] -1 1 x x | [0] -1 1 x x x",
     {{{1, ""},
       {2, ""}}}},
    // Cadd9
    {{Q::Major, A::AddNinth, T::None, T::None, true},
     "x x [0] -1 -2 0 | x [0] -3 -3 -2 -3 | [0] -3 -3 -3 -3 0",
     {{{3, "x x -3 -1 -3 [0] | -2 0 -3 [0] x x | -1 1 -2 [1] x x"},
       {2, "x x -3 [0] -2 -2 | x -3 [0] -3 -2 x | -1 x -1 -1 [0] x"}}}},
    // CMaj7b5
    {{Q::Major, A::MajorSeventh, T::FlatFifth, T::None, true},
     "x x [0] 1 2 2 | x [0] 1 1 2 x | x [-1] 0 0 1 x | [0] 1 1 1 x x"},
    // CMaj7#5
    {{Q::Major, A::MajorSeventh, T::SharpFifth, T::None, true},
     ""},
    // C6
    {{Q::Major, A::None, T::Sixth, T::None, true},
     "x x [0] 2 0 2 | x [0] -1 -1 x 0 | [0] -1 -1 1 0 x | [0] -1 -3 -3 -3 -3 | "
     "[0] -1 -3 -3 0 -3"},
    // C7
    {{Q::Major, A::Seventh, T::None, T::None, true},
     "x x [0] 2 1 2 | x [0] 2 0 2 0 | x [0] 2 2 2 3 | [0] 2 0 1 0 0 | "
     "[0] 2 0 1 3 0 | [0] x 0 1 0 x",
     {{{2, "x x 0 [0] 0 1 | x 0 [0] 2 1 2 | 0 [0] 2 0 2 0"},
       {1, "x x 1 2 [0] 2 | x 2 3 [0] 3 x | 2 x [0] 2 1 x"},
       {3, "x x 0 1 0 [0] | x 0 1 -1 [0] x | 1 x 0 [0] 0 x"}}}},
    // C7
    {{Q::Major, A::Seventh, T::None, T::None, false},
     "x x [0] -1 1 x | x [0] -1 0 x x | [0] -1 0 x x x",
     {{{1, "x x 1 2 [0] x | x 2 3 [0] x x | x x -1 0 [-2] x"},
       {2, "x x 0 1 x [0] | x 0 1 2 [0] x | x x 3 [0] 0 3"}}}},
    // C7b5
    {{Q::Major, A::Seventh, T::FlatFifth, T::None, true},
     "x x [0] 1 1 2 | x [0] 1 0 2 x | [0] 1 0 1 x x"},
    // C7#5
    {{Q::Major, A::Seventh, T::SharpFifth, T::None, true},
     "x x [0] 3 1 2 | x [0] 3 0 2 x | [0] x 0 1 1 0"},
    // Cm7
    {{Q::Minor, A::Seventh, T::None, T::None, true},
     "x x [0] 2 1 1 | x [0] 2 0 1 0 | x [0] 2 0 1 3 | [0] 2 0 0 0 0 | "
     "[0] x 0 0 0 0 | [0] 2 0 0 3 0",
     {{{2, "x x 0 [0] -1 1 | x 0 [0] 2 1 1 | 0 [0] 2 0 1 0"},
       {3, "x x 0 0 0 [0] | x 0 0 -1 [0] x | 1 x 0 [0] -1 x"}}}},
    // Cm7
    {{Q::Minor, A::Seventh, T::None, T::None, false},
     "x x [0] -2 1 -2 | x [0] -2 0 -2 x | [0] -2 0 x x x",
     {{{1, ""},
       {2, ""}}}},
    // Cm6
    {{Q::Minor, A::None, T::Sixth, T::None, true},
     "x x [0] 2 0 1 | x [0] -2 -1 -2 0 | x [-1] -3 -2 -3 -1 | [0] 2 2 0 2 0 | "
     "[-1] 1 1 -1 1 -1"},
    // Cm6
    {{Q::Minor, A::None, T::Sixth, T::None, false},
     "x x [0] -2 0 -2 | x [0] -2 -1 -2 x | x [-1] -3 -2 -3 x | [0] -2 -1 x x x"},
    // CmMaj7
    {{Q::Minor, A::MajorSeventh, T::None, T::None, true},
     "x x [0] 2 2 1 | x [0] 2 1 1 0 | x [-1] 1 0 0 -1 | [0] 2 1 0 0 0 | "
     "[-1] 1 0 -1 -1 -1"},
    // Cm add9
    {{Q::Minor, A::AddNinth, T::None, T::None, true},
     "x x [0] -2 -2 0 | x [0] -2 -3 0 x | [0] 2 2 0 0 2"},
    // Cm7b5
    {{Q::Minor, A::Seventh, T::FlatFifth, T::None, true},
     "x x [0] 1 1 1 | x [0] 1 0 1 x | [0] 1 0 0 x x",
     {{{2, "x x -1 [0] -1 1 | x -1 [0] -2 1 -2 | 1 0 0 2 [0] x"},
       {3, "x x 0 0 -1 [0] | x 0 0 2 [0] 1 | 1 1 -1 [0] x x"}}}},
    // CmMaj7b5
    {{Q::Minor, A::MajorSeventh, T::FlatFifth, T::None, true},
     "x x [0] 1 2 1 | x [0] 1 1 1 x | [0] 1 1 0 x x"},
    // Cdim7
    {{Q::Diminished, A::Seventh, T::None, T::None, true},
     "x x [0] 1 0 1 | x [0] -2 -1 -2 -1 | [0] 1 2 0 2 0"},
    // C7sus4
    {{Q::Sus4, A::Seventh, T::None, T::None, true},
     "x x [0] 2 1 3 | x [0] 0 0 x 0 | x [0] 2 0 3 0 | [0] 2 0 2 0 0",
     {{{1, ""},
       {2, ""},
       {3, ""}}}},
    // C7sus2
    {{Q::Sus2, A::Seventh, T::None, T::None, true},
     "x x [0] 2 1 0 | x [0] 2 0 0 0 | [0] -3 -3 -3 0 -2",
     {{{1, ""},
       {2, ""},
       {3, ""}}}},
    // C7sus2
    {{Q::Sus2, A::Seventh, T::None, T::None, false},
     "x x [0] x 1 0 | x [0] x 0 0 x | [0] -3 0 -3 x x"},
    // C7sus4
    {{Q::Sus4, A::Seventh, T::None, T::None, false},
     "x x [0] 0 1 x | x [0] 0 0 x x | [0] 0 0 x x x"},
    // CMaj7sus2
    {{Q::Sus2, A::MajorSeventh, T::None, T::None, true},
     "x x [0] 2 2 0 | x [0] 2 1 0 0 | [0] -3 -3 -3 0 -1",
     {{{1, ""},
       {2, ""},
       {3, ""}}}},
    // CMaj7sus4
    {{Q::Sus4, A::MajorSeventh, T::None, T::None, true},
     "x x [0] 0 -2 -3 | x [0] 0 -3 -3 x | [0] 0 1 2 0 0"},
    // C7
    {{Q::Power, A::Seventh, T::None, T::None, true},
     "x x [0] 2 1 x | x [0] 2 0 x x | [0] 2 0 x x x",
     {{{1, "x x 0 [0] 3 1 | x 0 [0] 2 1 x | 0 [0] 2 0 x x"},
       {2, "x x 0 x 0 [0] | x x x 2 [0] 2 | x x 3 [0] 3 x"}}}},
    // CMaj7
    {{Q::Power, A::MajorSeventh, T::None, T::None, true},
     "x x [0] 2 2 x | x x [-1] 1 1 x | x [0] 2 1 x x | x [-1] 1 0 x x | "
     "[0] 2 1 x x x",
     {{{1, "x x 0 [0] 3 2 | x 0 [0] 2 2 x | 0 [0] 2 1 x x"},
       {2, "x x 1 x 0 [0] | x -3 0 [0] x x | x -1 2 [2] x x"}}}},
    // CMaj9
    {{Q::Major, A::MajorNinth, T::None, T::None, true},
     "x x [0] -1 2 0 | x [0] -3 -3 -3 -3 | [0] -1 1 -1 0 x"},
    // CMaj9
    {{Q::Major, A::MajorNinth, T::None, T::None, false},
     "x x [0] -1 2 0 | x [0] -1 1 0 x | [0] -1 1 -1 x x"},
    // CMaj9b5
    {{Q::Major, A::MajorNinth, T::FlatFifth, T::None, true},
     "x [0] -1 1 0 -1"},
    // CMaj7#11
    {{Q::Major, A::MajorSeventh, T::SharpEleventh, T::None, true},
     ""},
    // CMaj7 13
    {{Q::Major, A::MajorSeventh, T::Thirteenth, T::None, true},
     "x [0] -1 -1 -3 x | [0] -1 -1 1 0 -1"},
    // CMaj7 13
    {{Q::Major, A::MajorSeventh, T::Thirteenth, T::None, false},
     "x [0] -1 -1 -3 x | [0] x 1 1 2 0"},
    // C6 9
    {{Q::Major, A::None, T::Sixth, T::Ninth, true},
     "x x [0] -1 0 0 | x [0] -1 -1 0 0 | [0] -1 -1 -1 0 x",
     {{{3, ""}}}},
    // C9
    {{Q::Major, A::Ninth, T::None, T::None, true},
     "x x [0] -1 1 0 | x [0] -1 0 0 x | [0] -1 0 -1 0 x | [0] 2 0 1 0 2",
     {{{1, ""},
       {2, ""},
       {3, ""},
       {4, ""}}}},
    // C9sus4
    {{Q::Sus4, A::Ninth, T::None, T::None, true},
     "x x [0] 0 1 0 | x [0] 0 0 0 0 | [0] 0 0 2 0 2"},
    // C9
    {{Q::Major, A::Ninth, T::None, T::None, false},
     "x x [0] -1 1 0 | x [0] -1 0 0 x | [0] -1 0 -1 x x | [-1] -2 -1 -2 x x"},
    // C9sus4
    {{Q::Sus4, A::Ninth, T::None, T::None, false},
     "x x [0] 0 1 0 | x [0] 0 0 0 x | [0] 0 0 -1 x x"},
    // C7 13
    {{Q::Major, A::Seventh, T::Thirteenth, T::None, true},
     "x [0] 2 0 2 2 | [0] 2 0 1 2 0"},
    // C7 13
    {{Q::Major, A::Seventh, T::Thirteenth, T::None, false},
     "x [0] x 0 2 2 | [0] x 0 1 2 0"},
    // C7b9
    {{Q::Major, A::Seventh, T::FlatNinth, T::None, true},
     "x x [0] -1 1 -1 | x [0] -1 0 -1 0 | [0] 2 0 1 0 1"},
    // C7b9
    {{Q::Major, A::Seventh, T::FlatNinth, T::None, false},
     "x x [0] -1 1 -1 | x [0] -1 0 -1 x | [0] -1 0 -2 x x"},
    // C7#9
    {{Q::Major, A::Seventh, T::SharpNinth, T::None, true},
     "x x [0] -1 1 1 | x [0] -1 0 1 x | [0] -2 -3 -3 -3 -2"},
    // C7#9
    {{Q::Major, A::Seventh, T::SharpNinth, T::None, false},
     "x x [0] -1 1 1 | x [0] -1 0 1 x | [0] -1 0 0 x x"},
    // C7#11
    {{Q::Major, A::Seventh, T::SharpEleventh, T::None, true},
     ""},
    // C7b13
    {{Q::Major, A::Seventh, T::FlatThirteenth, T::None, true},
     ""},
    // C7b5b9
    {{Q::Major, A::Seventh, T::FlatFifth, T::FlatNinth, true},
     "x [0] -1 0 -1 -1 | [0] 1 0 1 x 1"},
    // C7b5#9
    {{Q::Major, A::Seventh, T::FlatFifth, T::SharpNinth, true},
     "x x [0] 1 1 1 | x [0] -1 0 1 -1 | [0] -1 0 0 -1 x"},
    // C7b5 13
    {{Q::Major, A::Seventh, T::FlatFifth, T::Thirteenth, true},
     ""},
    // C7#5b9
    {{Q::Major, A::Seventh, T::SharpFifth, T::FlatNinth, true},
     "x [0] -1 0 -1 1 | [0] x 0 1 1 1"},
    // C7#5#9
    {{Q::Major, A::Seventh, T::SharpFifth, T::SharpNinth, true},
     "x [0] -1 0 1 x"},
    // C9b5
    {{Q::Major, A::Ninth, T::FlatFifth, T::None, true},
     "x [0] -1 0 0 -1 | [0] -1 0 -1 -1 x"},
    // C9#5
    {{Q::Major, A::Ninth, T::SharpFifth, T::None, true},
     "x [0] -1 0 0 x | [0] -1 0 -1 1 x"},
    // Cm9
    {{Q::Minor, A::Ninth, T::None, T::None, true},
     "x x [0] -2 1 0 | x [0] -2 0 0 x | [0] 2 0 0 0 2 | [-1] 1 -1 -1 -1 1",
     {{{1, ""},
       {2, ""},
       {3, ""},
       {4, ""}}}},
    // Cm9
    {{Q::Minor, A::Ninth, T::None, T::None, false},
     "x x [0] -2 1 0 | x [0] -2 0 0 x | [0] -2 0 -1 x x"},
    // Cm7 11
    {{Q::Minor, A::Seventh, T::Eleventh, T::None, true},
     "x [0] 0 0 1 0 | [0] 0 0 0 0 0",
     {{{3, ""}}}},
    // Cm7 11
    {{Q::Minor, A::Seventh, T::Eleventh, T::None, false},
     "x [0] 0 0 1 x | [0] 0 0 0 x x"},
    // Cm7 13
    {{Q::Minor, A::Seventh, T::Thirteenth, T::None, true},
     "x [0] 2 0 1 2 | [0] 2 0 0 2 0"},
    // Cm7 13
    {{Q::Minor, A::Seventh, T::Thirteenth, T::None, false},
     "x [0] x 0 1 2 | [0] x 0 0 2 0"},
    // CmMaj9
    {{Q::Minor, A::MajorNinth, T::None, T::None, true},
     "[0] 2 1 0 0 2"},
    // CmMaj9
    {{Q::Minor, A::MajorNinth, T::None, T::None, false},
     "x [0] -2 1 0 x"},
    // Cm6 9
    {{Q::Minor, A::None, T::Sixth, T::Ninth, true},
     ""},
    // Cm6 9
    {{Q::Minor, A::None, T::Sixth, T::Ninth, false},
     "x x [0] -2 0 0 | x [0] -2 -1 0 x | [0] -2 -1 -1 x x"},
    // CMaj9#11
    {{Q::Major, A::MajorNinth, T::SharpEleventh, T::None, true},
     ""},
    // CMaj13
    {{Q::Major, A::MajorThirteenth, T::None, T::None, true},
     "x [0] -3 -1 -3 -3 | [0] -1 -1 -1 0 -1"},
    // CMaj13
    {{Q::Major, A::MajorThirteenth, T::None, T::None, false},
     "x [0] -3 -1 -3 -3 | [0] -1 -1 -1 x -1"},
    // C13
    {{Q::Major, A::Thirteenth, T::None, T::None, true},
     "x [0] -1 -1 0 0 | [0] -3 0 -3 -3 -3 | [0] -3 -1 -3 -3 -2"},
    // C13
    {{Q::Major, A::Thirteenth, T::None, T::None, false},
     "x [0] -1 -1 0 x | [0] -3 0 -3 -3 -3 | [0] -3 -1 -3 -3 -2"},
    // C13b9
    {{Q::Major, A::Thirteenth, T::FlatNinth, T::None, true},
     ""},
    // C13b9
    {{Q::Major, A::Thirteenth, T::FlatNinth, T::None, false},
     "x [0] -1 0 -1 2 | [0] -1 -1 -2 x -2"},
    // C13#9
    {{Q::Major, A::Thirteenth, T::SharpNinth, T::None, true},
     ""},
    // C13#9
    {{Q::Major, A::Thirteenth, T::SharpNinth, T::None, false},
     ""},
    // C7#11 13
    {{Q::Major, A::Seventh, T::SharpEleventh, T::Thirteenth, true},
     ""},
    // C7#9b13
    {{Q::Major, A::Seventh, T::SharpNinth, T::FlatThirteenth, true},
     ""},
    // C7b9b13
    {{Q::Major, A::Seventh, T::FlatNinth, T::FlatThirteenth, true},
     ""},
    // C9#11
    {{Q::Major, A::Ninth, T::SharpEleventh, T::None, true},
     ""},
    // C9b13
    {{Q::Major, A::Ninth, T::FlatThirteenth, T::None, true},
     ""},
    // C7b9#11
    {{Q::Major, A::Seventh, T::FlatNinth, T::SharpEleventh, true},
     ""},
    // C7#9#11
    {{Q::Major, A::Seventh, T::SharpNinth, T::SharpEleventh, true},
     ""},
    // Cm11
    {{Q::Minor, A::Eleventh, T::None, T::None, true},
     "x [0] -2 0 0 -2 | [0] 0 0 0 0 2"},
    // Cm11
    {{Q::Minor, A::Eleventh, T::None, T::None, false},
     "x [0] -2 0 0 -2 | [0] -2 0 -1 -2 x"},
    // Cm13
    {{Q::Minor, A::Thirteenth, T::None, T::None, true},
     "x [0] 2 0 0 2 | [0] 2 0 0 2 2"},
    // Cm13
    {{Q::Minor, A::Thirteenth, T::None, T::None, false},
     "x [0] -2 -1 0 x | [0] x 0 0 2 2"},
    // C13sus4
    {{Q::Sus4, A::Thirteenth, T::None, T::None, true},
     ""},
};

// Open-position voicings at absolute frets 0..4, each for one root.
const ChordRow kOpenRows[] = {
    // C
    {{Q::Major, A::None, T::None, T::None, true},
     "C: x [3] 2 0 1 0 | D: x x [0] 2 3 2 | E: [0] 2 2 1 0 0 | "
     "E: x x [2] 1 0 0 | F: [1] 3 3 2 1 1 | F: x x [3] 2 1 1 | "
     "G: [3] 2 0 0 3 3 | A: x [0] 2 2 2 0",
     {{{1, "C: 0 [3] 2 0 1 0 | D: 2 0 [0] 2 3 2 | E: 4 x [2] 1 0 0 | "
           "F: x 0 [3] 2 1 1 | G: x 2 0 [0] 0 3 | A: x 4 x [2] 2 0"},
       {2, "C: 3 [3] 2 0 1 0 | D: x 0 [0] 2 3 2 | E: x 2 [2] 1 0 0 | "
           "F: x 3 [3] 2 1 1 | G: x x 0 [0] 0 3 | A: 0 [0] 2 2 2 0"}}}},
    // Cm
    {{Q::Minor, A::None, T::None, T::None, true},
     "C: x [3] 1 0 1 x | D: x x [0] 2 3 1 | E: [0] 2 2 0 0 0 | "
     "E: [0] 2 2 0 0 3 | F: [1] 3 3 1 1 1 | F: x x [3] 1 1 4 | "
     "G: [3] 1 0 0 3 3 | A: x [0] 2 2 1 0",
     {{{1, "C: x x 1 0 [1] x | D: 1 0 [0] x x x | E: x x x 0 0 [0] | "
           "F: x x x 1 1 [1] | G: x 1 0 [0] x x | A: x 3 2 [2] x x"},
       {2, "C: 3 [3] 1 0 1 x | D: x 0 [0] 2 3 1 | E: x 2 [2] 0 0 0 | "
           "F: x 3 [3] 1 1 1 | G: x x 0 3 3 [3] | A: 0 [0] 2 2 1 0"}}}},
    // Csus2
    {{Q::Sus2, A::None, T::None, T::None, true},
     "C: x [3] 0 0 3 3 | D: x x [0] 2 3 0 | E: [0] 2 4 4 0 0 | "
     "F: x x [3] 0 1 1 | G: [3] 0 0 0 3 3 | A: x [0] 2 2 0 0"},
    // Csus4
    {{Q::Sus4, A::None, T::None, T::None, true},
     "C: x [3] 3 0 x x | D: x x [0] 2 3 3 | E: [0] 0 2 2 0 0 | "
     "G: [3] 3 0 0 3 3 | A: x [0] 0 2 3 0"},
    // C6
    {{Q::Major, A::None, T::Sixth, T::None, true},
     "C: x [3] 2 2 x 3 | D: x x [0] 2 0 2 | E: [0] 2 2 1 2 0 | "
     "G: [3] 2 0 0 0 0 | A: x [0] 2 2 2 2"},
    // C7
    {{Q::Major, A::Seventh, T::None, T::None, true},
     "C: x [3] 2 3 1 0 | D: x x [0] 2 1 2 | E: [0] 2 0 1 0 0 | "
     "G: [3] 2 0 0 0 1 | A: x [0] 2 0 2 0 | B: x [2] 1 2 0 2",
     {{{2, "C: 3 1 2 0 [1] 0 | D: x 0 [0] 2 1 2 | E: x 2 0 1 0 [0] | "
           "G: x x 0 [0] 0 1 | A: 0 [0] 2 0 2 0 | B: 2 0 1 2 [0] x"},
       {1, "C: 0 1 2 0 [1] 0 | D: 2 0 [0] 2 1 x | E: 4 2 0 4 0 [0] | "
           "F: x 0 1 2 1 [1] | G: x 2 0 [0] 0 1 | A: x 4 2 [2] 2 3"},
       {3, "C: x 1 2 0 [1] 0 | D: x 3 [0] 2 3 2 | E: x x 0 1 0 [0] | "
           "G: 1 2 0 [0] 0 3 | A: 3 [0] 2 2 2 0 | B: x 0 4 [4] 4 x"}}}},
    // Cm7
    {{Q::Minor, A::Seventh, T::None, T::None, true},
     "C: x [3] 1 3 1 3 | D: x x [0] 2 1 1 | E: [0] 2 0 0 0 0 | "
     "A: x [0] 2 0 1 0 | B: x [2] 0 2 0 2",
     {{{2, "C: 3 1 1 0 [1] x | D: x 0 [0] 2 1 1 | E: x 2 0 0 0 [0] | "
           "A: 0 [0] 2 0 1 0 | B: 2 0 0 2 [0] 2"},
       {3, "C: x 1 1 0 [1] x | D: x 3 [0] 2 3 1 | E: x x 0 0 0 [0] | "
           "A: 3 [0] 2 0 1 0 | B: x 0 0 2 [0] 2"}}}},
    // CMaj7
    {{Q::Major, A::MajorSeventh, T::None, T::None, true},
     "C: x [3] 2 0 0 0 | D: x x [0] 2 2 2 | E: [0] 2 1 1 0 0 | "
     "F: x x [3] 2 1 0 | G: [3] 2 0 0 0 2 | A: x [0] 2 1 2 0",
     {{{2, "C: 3 [3] 2 0 0 0 | D: x 0 [0] 2 2 2 | E: x 2 1 1 0 [0] | "
           "F: x 3 [3] 2 1 0 | G: x x 0 [0] 0 2 | A: 0 [0] 2 1 2 0"},
       {1, "C: 0 [3] 2 0 0 0 | D: 2 0 [0] 2 2 x | E: 4 2 [2] 4 4 0 | "
           "F: x 0 2 2 1 [1] | G: x 2 0 [0] 0 2 | A: x 4 2 [2] 2 4"},
       {3, "C: x 2 2 0 [1] 0 | D: x 4 [0] 2 3 2 | E: x x 1 1 0 [0] | "
           "F: 0 0 [3] 2 1 1 | G: 2 2 0 [0] 0 3 | A: 4 [0] 2 2 2 0"}}}},
    // Cadd9
    {{Q::Major, A::AddNinth, T::None, T::None, true},
     "C: x [3] 0 0 3 0 | D: x x [0] 2 3 0 | F: [1] 0 3 0 1 1"},
    // Cm add9
    {{Q::Minor, A::AddNinth, T::None, T::None, true},
     "C: x [3] 0 0 4 3 | D: x x [0] 2 3 0"},
    // Cm7b5
    {{Q::Minor, A::Seventh, T::FlatFifth, T::None, true},
     "D: x x [0] 1 1 1 | E: [0] 1 0 0 x x | A: x [0] 1 0 1 x | "
     "B: x [2] 0 2 0 1",
     {{{2, ""},
       {3, ""}}}},
    // Caug
    {{Q::Augmented, A::None, T::None, T::None, true},
     "C: x [3] 2 1 1 0 | D: x x [0] 3 3 2 | E: [0] 3 2 1 1 0 | "
     "E: [0] 3 2 1 1 4 | F: x x [3] 2 2 x | Gb: x x [4] 3 3 x | "
     "A: x [0] 3 2 2 x | Bb: x x x [3] 3 2"},
};

// Drop voicings on four strings. Every entry is used as a root-position chord on its own bass, and its
// frets follow from its three intervals (movableRuleShape); the rows list only the reference strings.
const ChordRow kMovableRows[] = {
    {{Q::Major, A::Seventh, T::None, T::None, true}, "4 5 6", {{{1, "4 5 6"}, {2, "4 5 6"}, {3, "4 5 6"}}}},
    {{Q::Minor, A::Seventh, T::None, T::None, true}, "4 5 6", {{{1, "4 5 6"}, {2, "4 5 6"}, {3, "4 5 6"}}}},
    {{Q::Major, A::MajorSeventh, T::None, T::None, true}, "4 5 6", {{{1, "4 5 6"}, {2, "4 5 6"}, {3, "4 5 6"}}}},
    {{Q::Minor, A::Seventh, T::FlatFifth, T::None, true}, "4 5 6", {{{1, "4 5 6"}, {2, "4 5 6"}, {3, "4 5 6"}}}},
    {{Q::Major, A::Seventh, T::FlatFifth, T::None, true}, "4 5 6", {{{1, "4 5 6"}}}},
    {{Q::Major, A::Seventh, T::SharpFifth, T::None, true}, "4 5 6", {{{1, "4 5 6"}, {2, "4 5 6"}, {3, "4 5 6"}}}},
    {{Q::Major, A::Seventh, T::Thirteenth, T::None, false}, "4 5 6", {{{1, "4 5 6"}, {2, "4 5 6"}, {3, "4 5 6"}}}},
    {{Q::Diminished, A::Seventh, T::None, T::None, true}, "4 5 6"},
    {{Q::Minor, A::MajorSeventh, T::FlatFifth, T::None, true}, "4 5 6", {{{1, ""}, {2, "4 5"}}}},
    {{Q::Major, A::MajorSeventh, T::FlatFifth, T::None, true}, "4 5", {{{2, "4 5"}}}},
    {{Q::Sus4, A::MajorSeventh, T::FlatFifth, T::None, true}, "4 5"},
    {{Q::Major, A::MajorNinth, T::None, T::None, false}, "4 5"},
    {{Q::Major, A::Ninth, T::None, T::None, false}, "4 5"},
    {{Q::Minor, A::Ninth, T::None, T::None, false}, "4 5"},
    {{Q::Major, A::None, T::Sixth, T::Ninth, false}, "4 5"},
    {{Q::Minor, A::None, T::Sixth, T::Ninth, false}, "4 5"},
    {{Q::Major, A::Seventh, T::FlatNinth, T::None, false}, "4 5"},
    {{Q::Major, A::Seventh, T::SharpNinth, T::None, false}, "4 5"},
};
// clang-format on

template <typename Fill>
void buildTable(ChordTable& table, Fill&& fill)
{
    // Empties the table before anything is appended, so the rows go into an empty deque and every
    // index slot starts as null. A table that already held an earlier build is replaced, not
    // extended. This clear sits outside the try because nothing has been added yet that would need
    // undoing.
    table.clear();
    // Everything that can fail runs inside this block: appending entries, building the index and
    // any later pass. An exception from any of these steps reaches the handler below, whichever
    // step raised it.
    try {
        // Calls the filler with the value category it was passed with. Each of the three builders
        // passes a lambda temporary that captures only the table by reference, so all the filler's
        // work lands directly in the caller's table.
        std::forward<Fill>(fill)();
    } catch (...) {
        // A half-filled table must not be read: leave it empty and let the caller unwind.
        table.clear();
        // Rethrows the same exception object, so the caller sees the original type (std::bad_alloc
        // on memory exhaustion). The table it is left with is empty, with every index slot null,
        // rather than holding the entries from only part of the rows.
        throw;
    }
}

}  // namespace

namespace chord_rows {

// Read-only views over the row arrays for code outside this file. Each span's extent comes from
// its array's length, so a row added to an array shows up here with no other change. The arrays
// have static storage, so the spans stay valid for the whole program.
std::span<const ChordRow> generalRows() { return kGeneralRows; }
// The same kind of view over the open-position rows, whose shapes each begin with a root prefix
// such as "C:" or "Gb:".
std::span<const ChordRow> openRows() { return kOpenRows; }
// The same kind of view over the movable rows, whose shape strings hold only reference string
// numbers such as "4 5 6" and no frets.
std::span<const ChordRow> movableRows() { return kMovableRows; }

}  // namespace chord_rows

// Fills the table from the general rows, one root-position entry per row with the inversions
// listed after it. Its shapes hold frets relative to a base fret, so any shape can be moved to any
// root.
void buildGeneralChordTable(ChordTable& table)
{
    // The lambda runs inside buildTable's try, so a failure in any of the three steps leaves the
    // table empty.
    buildTable(table, [&table] {
        // Appends the rows using the movable notation, in which frets are relative to a base fret
        // as ChordShape describes. Each entry goes to the back of the deque, so entries appended
        // earlier keep their addresses while later ones arrive.
        appendRows(table, kGeneralRows, ShapeNotation::Movable);
        // The index is built only after every row is in the deque. Its slots are interval masks:
        // an entry whose intervals are 4 and 7 sets bits 3 and 6, so find(72) returns it. Building
        // the index any earlier would miss the entries appended after it.
        buildIndex(table);
        // Runs last, on a table that is already filled and indexed. This is the only extra pass
        // any of the three builders makes.
        completeGeneralTable(table);
    });
}

// Fills the table from the open rows. Each shape sits at absolute frets and serves only the root
// named before it, so, unlike the general table, no shape is moved to another root.
void buildOpenChordTable(ChordTable& table)
{
    // As with the general table, the lambda runs inside buildTable's try, so a failure leaves this
    // table empty too.
    buildTable(table, [&table] {
        // Appends the rows using the open notation, which reads each shape's root prefix along
        // with absolute frets in the 0..4 range that the row comment gives. The order of the rows
        // in kOpenRows is the order of the entries in the deque.
        appendRows(table, kOpenRows, ShapeNotation::Open);
        // Indexing is the last step here; no completion pass follows, unlike the general table, so
        // the index covers only the appended entries.
        buildIndex(table);
    });
}

// Fills the table of four-string drop voicings, whose entries are later read as root-position
// chords on their own bass.
void buildMovableChordTable(ChordTable& table)
{
    // The same all-or-nothing wrapper: an exception from the append, the per-entry pass or the
    // indexing leaves the table empty.
    buildTable(table, [&table] {
        // These rows give only reference strings. Each shape's frets follow from the entry's three
        // intervals, as the row comment says, instead of being listed in the row.
        appendRows(table, kMovableRows, ShapeNotation::ReferenceStrings);
        // Converts each entry, inversions included, to a nameless root-position chord whose
        // reference note is its bass. This runs before indexing so the index keys reflect each
        // entry in its final form. Iterating by reference changes the entries in place without
        // moving them within the deque.
        for (ChordEntry& entry : table.entries) entry.makeShapeOnly();
        // Indexed only after every entry has been converted, so each slot points at an entry in
        // the form the detectors will read.
        buildIndex(table);
    });
}

namespace {

// The builder is a template argument, so each of the three builders gets its own instantiation and
// therefore its own static table.
template <void (*Build)(ChordTable&)>
const ChordTable& sharedTable()
{
    // A function-local static is initialized only once, on the first call. C++ makes concurrent
    // first callers wait until initialization finishes, and if Build throws, the static stays
    // uninitialized and the next call tries again. The immediately called lambda lets the table be
    // built first and then held as const.
    static const ChordTable table = [] {
        // A fresh local table is built first, so the static is only initialized once the build has
        // fully succeeded.
        ChordTable t;
        // Build empties and fills t; if it throws, t is already empty and the exception leaves the
        // lambda, so the static is never initialized with a partial table.
        Build(t);
        // Returning the table moves it, since copying is deleted. A deque move hands over its
        // storage without relocating elements, so the index still points at the entries that now
        // belong to the static.
        return t;
    }();
    // The reference stays valid until the program ends, and nothing here changes the table after
    // it is constructed.
    return table;
}

}  // namespace

// Only the first call builds the general table; every later call returns the same reference
// straight away.
const ChordTable& sharedGeneralChordTable() { return sharedTable<buildGeneralChordTable>(); }
// The open table has its own static, built on the first call to this function and unaffected by
// the other two.
const ChordTable& sharedOpenChordTable() { return sharedTable<buildOpenChordTable>(); }
// The movable table is likewise built once, on the first call, with its shape-only entries already
// indexed.
const ChordTable& sharedMovableChordTable() { return sharedTable<buildMovableChordTable>(); }

}  // namespace qel
