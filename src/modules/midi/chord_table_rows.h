// Row format of the chord table contents and the filling steps shared by the three builders.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "modules/midi/chord_table.h"

namespace qel::chord_rows {

struct ChordKind {
    ChordQuality quality;
    AddedTone addedTone;
    Tension tension1;
    Tension tension2;
    bool hasFifth;
};

// An inversion appended right after its chord; inversion 0 ends the list.
struct InversionRow {
    int32_t inversion = 0;
    const char* shapes = "";
};

// One chord and the inversions that follow it. Shapes are written as a chord diagram reads, strings 6
// down to 1, "x" for a muted string and the reference string's fret in brackets, shapes separated by
// "|"; an open shape starts with its root name and a colon ("C: x [3] 2 0 1 0"). The movable table
// lists only the reference strings ("4 5 6"): its frets follow from the intervals.
struct ChordRow {
    ChordKind chord;
    const char* shapes = "";
    std::array<InversionRow, 4> inversions{};
};

enum class ShapeNotation { Movable, Open, ReferenceStrings };

// Parses a shape list; throws std::invalid_argument on text that is not a valid shape list.
std::vector<ChordShape> parseShapes(const char* text, ShapeNotation notation);

// The movable table's shape for three intervals x1 < x2 < x3 above the bass on reference string 4, 5 or 6.
ChordShape movableRuleShape(const std::vector<int32_t>& intervals, int32_t referenceString);

// Appends every row's chord and its inversions to the table, in order; does not index.
void appendRows(ChordTable& table, std::span<const ChordRow> rows, ShapeNotation notation);

// Points every slot at the last entry with its mask, or at nothing.
void buildIndex(ChordTable& table);

// The three passes that complete the general table after its index is built.
void completeGeneralTable(ChordTable& table);

// The rows of each table, in the order the builders append them.
std::span<const ChordRow> generalRows();
std::span<const ChordRow> openRows();
std::span<const ChordRow> movableRows();

}  // namespace qel::chord_rows
