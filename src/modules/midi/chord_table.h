// Chord tables of the chord detectors: chord entries keyed by their interval mask, with names and fret shapes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qel {

// Fret value of a string that is not played.
inline constexpr int32_t kMutedString = -10;

// Pitch class of each open string in standard tuning, indexed by string number (1 = high E .. 6 = low E).
inline constexpr std::array<int32_t, 7> openStringPitch{0, 4, 11, 7, 2, 9, 4};

// Root names by pitch class, C = 0.
inline constexpr std::array<const char*, 12> chordRootNames{"C",  "Db", "D",  "Eb", "E",  "F",
                                                            "Gb", "G",  "Ab", "A",  "Bb", "B"};

inline constexpr int32_t kChordIndexSize = 2048;

enum class ChordQuality : int32_t { Major = 0, Minor, Power, Diminished, Augmented, Sus4, Sus2 };

enum class AddedTone : int32_t {
    None = 0,
    Seventh,
    MajorSeventh,
    Ninth,
    MajorNinth,
    Eleventh,
    Thirteenth,
    MajorThirteenth,
    AddNinth
};

enum class Tension : int32_t {
    None = 0,
    FlatFifth,
    SharpFifth,
    Sixth,
    FlatNinth,
    Ninth,
    SharpNinth,
    Eleventh,
    SharpEleventh,
    FlatThirteenth,
    Thirteenth
};

// One fret shape. Movable shapes hold frets relative to a base fret; open shapes hold absolute frets
// and serve only their own root.
struct ChordShape {
    std::array<int32_t, 7> frets{};  // by string number; element 0 is unused and stays 0
    int32_t referenceString = 6;     // the string that sounds the shape's reference note
    bool isOpen = false;
    int32_t rootPitchClass = 0;

    // Frets come from string 6 down to string 1, the way a chord diagram reads.
    void set(int32_t referenceString, int32_t fret6, int32_t fret5, int32_t fret4, int32_t fret3, int32_t fret2,
             int32_t fret1, bool isOpen, int32_t rootPitchClass);

    // The lowest-pitched played string; 1 when strings 2..6 are all muted (string 1 is not examined).
    int32_t lowestString() const;
    // The fret where relative fret 0 lies when the reference string sounds the pitch class of note.
    // A negative note or a reference string stopped above its base can give a negative result.
    int32_t baseFret(int32_t note) const;
    int32_t soundingStringCount() const;

    bool operator==(const ChordShape&) const = default;
};

// One chord: its intervals above the bass, its names on the 12 roots and its voicings.
class ChordEntry {
public:
    int32_t rootOffset = 0;  // semitones from the root up to the bass
    int32_t inversion = 0;
    ChordQuality quality = ChordQuality::Major;
    AddedTone addedTone = AddedTone::None;
    Tension tension1 = Tension::None;
    Tension tension2 = Tension::None;
    bool hasFifth = false;
    std::vector<int32_t> intervals;      // above the bass, ascending; the bass itself is not listed
    std::vector<ChordShape> ownShapes;   // voicings of this entry (an inversion's with its own bass)
    std::vector<ChordShape> rootShapes;  // voicings of the root-position chord
    std::array<std::string, 12> names;   // display name on each root pitch class

    // Resets the entry to the root-position chord of these values and derives intervals and names.
    void set(ChordQuality quality, AddedTone addedTone, Tension tension1, Tension tension2, bool hasFifth);

    // The n-th inversion (n >= 1) of a root-position entry, without own shapes.
    static ChordEntry makeInversion(const ChordEntry& rootEntry, int32_t n);

    // Turns the entry into a nameless root-position chord whose reference note is its bass.
    void makeShapeOnly();

    // Semitones of the chord's fifth above its root; 0 without fifth.
    int32_t fifthInterval() const;

    // Bit (i mod 12) - 1 for every interval i; octaves and unisons set nothing. 0..2047.
    int32_t intervalMask() const;

private:
    void buildIntervals();
    void buildNames();
};

// A list of chord entries and a 2048-slot index by interval mask. A deque keeps every entry in place
// as more are appended, so the index never dangles while the table is filled.
struct ChordTable {
    ChordTable() = default;
    // A copy would keep an index into the source's entries; moving keeps every entry where it is.
    ChordTable(const ChordTable&) = delete;
    ChordTable& operator=(const ChordTable&) = delete;
    ChordTable(ChordTable&&) = default;
    ChordTable& operator=(ChordTable&&) = default;

    std::deque<ChordEntry> entries;
    std::array<const ChordEntry*, kChordIndexSize> index{};

    // Destroys every entry and, so that nothing refers to them, empties the index as well.
    void clear();

    // The entry a mask finds, or nullptr; masks outside 0..2047 find nothing.
    const ChordEntry* find(int32_t mask) const
    {
        return (mask >= 0 && mask < kChordIndexSize) ? index[static_cast<size_t>(mask)] : nullptr;
    }
};

// Each builder empties the table and fills and indexes it. On failure (memory exhaustion) the table is
// left empty and the exception passes on.
void buildGeneralChordTable(ChordTable& table);
void buildOpenChordTable(ChordTable& table);
void buildMovableChordTable(ChordTable& table);

// The three tables built once per process on first use and read-only afterwards; detectors may share
// them instead of building their own. Safe to call from several threads; never from the audio thread
// before the first call has returned.
const ChordTable& sharedGeneralChordTable();
const ChordTable& sharedOpenChordTable();
const ChordTable& sharedMovableChordTable();

}  // namespace qel
