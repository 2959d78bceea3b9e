// The Standard MIDI File reader against mido, its edge cases, the song length and the playback walk.
#include "modules/midi/midi_file.h"

#include "modules/midi/midi_file_bytes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace qel::test {
namespace {

// delta, status, data1, data2
using Stored = std::tuple<uint32_t, int, int, int>;
using Lists = std::vector<std::vector<Stored>>;

// One reader run. ok is what read returned, level is the reader's errorLevel, and lists flattens
// each event list into tuples so whole songs compare with ==.
struct Parsed {
    bool ok = false;
    int32_t level = 0;
    MidiFileData data;
    Lists lists;
};

// Drives MidiFileReader on a MidiByteStream directly rather than through readMidiFile, so that
// errorLevel can be captured. The lists keep data.eventLists' order.
Parsed parse(const Bytes& bytes)
{
    Parsed p;
    MidiByteStream stream(bytes.data(), bytes.size());
    MidiFileReader reader(p.data);
    p.ok = reader.read(stream);
    p.level = reader.errorLevel;
    for (const auto& list : p.data.eventLists) {
        p.lists.emplace_back();
        for (const MidiFileEvent& e : list)
            p.lists.back().emplace_back(e.deltaTicks, e.status, e.data1, e.data2);
    }
    return p;
}

// One file from the reference script together with the event lists mido found in it.
struct Reference {
    std::string name;
    int format = 0;
    Bytes bytes;
    Lists lists;
};

// Parses the script's words. "FILE name format hex" opens a reference, "LIST k" appends an empty
// list (k is read and dropped, so lists follow output order), and "E delta status d1 d2" appends
// an event to the newest list. A failed script is recorded by EXPECT, and whatever was parsed is
// still returned.
std::vector<Reference> midoFiles()
{
    const CommandResult run = runCommand(std::string(systemPython()) + " " +
                                         fixturePath(KORVEX_TEST_DIR, "midi_file_reference.py"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<Reference> files;
    std::istringstream in(run.output);
    std::string word;
    while (in >> word) {
        if (word == "FILE") {
            files.emplace_back();
            std::string hex;
            in >> files.back().name >> files.back().format >> hex;
            files.back().bytes = fromHex(hex);
        } else if (word == "LIST") {
            int k = 0;
            in >> k;
            files.back().lists.emplace_back();
        } else if (word == "E") {
            uint32_t delta = 0;
            int status = 0, d1 = 0, d2 = 0;
            in >> delta >> status >> d1 >> d2;
            files.back().lists.back().emplace_back(delta, status, d1, d2);
        }
    }
    return files;
}

// Track data (without the chunk header) of the first "MTrk" chunk.
std::size_t firstTrackData(const Bytes& file)
{
    for (std::size_t i = 0; i + 8 <= file.size(); ++i)
        if (file[i] == 'M' && file[i + 1] == 'T' && file[i + 2] == 'r' && file[i + 3] == 'k')
            return i + 8;
    return 0;
}

// Writes length big-endian into the four bytes just before dataStart. For example, 0x102 becomes
// 00 00 01 02.
void setChunkLength(Bytes& file, std::size_t dataStart, uint32_t length)
{
    for (int k = 0; k < 4; ++k)
        file[dataStart - 4 + k] = static_cast<uint8_t>(length >> (24 - 8 * k));
}

// Reads those same four bytes back big-endian, the inverse of setChunkLength.
uint32_t chunkLength(const Bytes& file, std::size_t dataStart)
{
    uint32_t length = 0;
    for (int k = 0; k < 4; ++k)
        length = (length << 8) | file[dataStart - 4 + k];
    return length;
}

TEST(MidiFileReader, ReadsWhatMidoWritesListByList)
{
    const std::vector<Reference> files = midoFiles();
    ASSERT_EQ(files.size(), 4u);
    for (const Reference& f : files) {
        SCOPED_TRACE(f.name);
        const Parsed p = parse(f.bytes);
        EXPECT_TRUE(p.ok);
        EXPECT_LT(p.level, 1000);
        // Any format other than 0 is expected to set isMultiTrack.
        EXPECT_EQ(p.data.isMultiTrack, f.format != 0 ? 1 : 0);
        EXPECT_EQ(p.data.listCount, f.lists.size());
        EXPECT_EQ(p.lists, f.lists);
    }
    // Format 1's conductor: tempo and meter at tick 0, not the changes later on.
    const Parsed format1 = parse(files[1].bytes);
    const TempoAndMeter start = format1.data.initialTempoAndMeter();
    EXPECT_FLOAT_EQ(start.tempo, 150.0f);
    EXPECT_EQ(start.numerator, 3);
    EXPECT_EQ(start.denominator, 4);
    ASSERT_EQ(format1.data.tempoMeterEntries.size(), 4u);
    EXPECT_EQ(format1.data.tempoMeterEntries[2].offsetTicks, 960u);
    EXPECT_EQ(format1.data.tempoMeterEntries[3].offsetTicks, 96u);
    // A conductor track with a note in a format-1 file says so.
    EXPECT_EQ(parse(files[2].bytes).level, kMidiFileConductorNotes);
}

TEST(MidiFileReader, ForeignChunksAndRealTimeBytesSplicedIntoMidoFiles)
{
    const std::vector<Reference> files = midoFiles();
    ASSERT_FALSE(files.empty());
    const Bytes foreign = chunk("XFIH", {1, 2, 3, 4, 5});
    for (const Reference& f : files) {
        SCOPED_TRACE(f.name);
        // Before the header, and before every track chunk.
        Bytes spliced = foreign;
        for (std::size_t i = 0; i < f.bytes.size(); ++i) {
            // Compares four bytes at each position, so a foreign chunk lands in front of every
            // "MTrk" id the file contains.
            if (i > 0 && i + 4 <= f.bytes.size() && std::string(f.bytes.begin() + i, f.bytes.begin() + i + 4) == "MTrk")
                spliced.insert(spliced.end(), foreign.begin(), foreign.end());
            spliced.push_back(f.bytes[i]);
        }
        const Parsed p = parse(spliced);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.lists, f.lists);
    }

    // The format-0 file opens with tempo and meter, then 00 90 3C 40: a clock byte after the
    // status and another before the second data byte become events of their own, first.
    Bytes file = files[0].bytes;
    const std::size_t data = firstTrackData(file);
    // A set-tempo event takes 7 bytes (delta 00, FF 51 03 and three tempo bytes). A time signature
    // takes 8 (00, FF 58 04 and four bytes).
    const std::size_t note = data + 7 + 8; // past the set-tempo and time-signature events
    ASSERT_EQ(Bytes(file.begin() + note, file.begin() + note + 4), (Bytes{0x00, 0x90, 0x3C, 0x40}));
    // Inserting at the later position first leaves note + 2 still pointing between 0x90 and 0x3C.
    // The result is 00 90 F8 3C FE 40.
    file.insert(file.begin() + note + 3, 0xFE);
    file.insert(file.begin() + note + 2, 0xF8);
    // The track chunk grew by the two inserted bytes. Without this the reader would stop two bytes
    // early.
    setChunkLength(file, data, chunkLength(file, data) + 2);
    const Parsed p = parse(file);
    EXPECT_TRUE(p.ok);
    Lists expected = files[0].lists;
    // Both real-time bytes come out as their own events with delta 0, ahead of the note they
    // interrupted, whose delta and data are unchanged.
    expected[0].insert(expected[0].begin(), {Stored{0, 0xF8, 0, 0}, Stored{0, 0xFE, 0, 0}});
    EXPECT_EQ(p.lists, expected);
}

TEST(MidiFileReader, EdgeCasesOfThePart)
{
    const Bytes note = noteOn(0, 0, 60, 100);
    struct Case {
        const char* what;
        Bytes file;
        bool ok;
        int32_t level;
        Lists lists;
    };
    const Case cases[] = {
        {"header of length 8 with two extra bytes", join({header(0, 1, 96, {0xAA, 0xBB}), track(note)}), true, 0,
         {{{0, 0x90, 60, 100}}}},
        {"header of length 5", join({chunk("MThd", {0, 0, 0, 1, 0}), track(note)}), false, kMidiFileTruncated, {}},
        {"no header at all", track(note), false, kMidiFileTruncated, {}},
        {"ntracks 3 with two track chunks", join({header(1, 3, 96), track(note), track(note)}), false,
         kMidiFileTrackMissing, {{{0, 0x90, 60, 100}, {0, 0x90, 60, 100}}, {}}},
        {"65535 tracks announced in a few bytes", join({header(2, 65535, 96), track(note)}), false,
         kMidiFileTrackMissing, {{{0, 0x90, 60, 100}}, {}}},
        {"format 1: track 0 note at 100 then track 1 note at 0",
         join({header(1, 2, 96), track(noteOn(100, 0, 40, 1)), track(noteOn(0, 1, 41, 2))}), true,
         kMidiFileConductorNotes, {{{100, 0x90, 40, 1}, {0, 0x91, 41, 2}}}},
        {"set tempo in format 2's second track", join({header(2, 2, 96), track(note), track(tempoEvent(0, 400000))}),
         true, kMidiFileMetaOutsideList0, {{{0, 0x90, 60, 100}}, {}}},
        {"running status", join({header(0, 1, 96), track({0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40})}), true, 0,
         {{{0, 0x90, 0x3C, 0x40}, {0, 0x90, 0x3E, 0x40}}}},
        {"first track without a status byte", join({header(0, 1, 96), track({0x00, 0x3C, 0x40})}), true,
         kMidiFileTruncated, {{}}},
        {"second track takes the last status of the first",
         join({header(2, 2, 96), track({0x05, 0xB3, 0x07, 0x64}), track({0x02, 0x0A, 0x40})}), true,
         kMidiFileConductorNotes,
         {{{5, 0xB3, 7, 100}}, {{2, 0xB3, 10, 64}}}},
        {"system exclusive", join({header(0, 1, 96), track({0x10, 0xF0, 0x05, 0x43, 0x10, 0x4C, 0x00, 0xF7})}), true, 0,
         {{{16, 0xF0, 5, 0}}}},
        {"system exclusive of length 0 passes its delta on",
         join({header(0, 1, 96), track(join({{0x10, 0xF0, 0x00}, noteOn(3, 0, 1, 1)}))}), true, 0,
         {{{19, 0x90, 1, 1}}}},
        {"a track chunk of length 0, then one that reads",
         join({header(2, 2, 96), chunk("MTrk", {}), track(note)}), true, kMidiFileTruncated, {{}, {{0, 0x90, 60, 100}}}},
        {"two bytes after the end of the track",
         join({header(0, 1, 96), chunk("MTrk", join({note, kEndOfTrack, {0x12, 0x34}}))}), true,
         kMidiFileTrailingBytes, {{{0, 0x90, 60, 100}}}},
        {"a track without end-of-track that ends the data", join({header(0, 1, 96), chunk("MTrk", join({note, note, note}))}),
         true, kMidiFileTruncated, {{{0, 0x90, 60, 100}, {0, 0x90, 60, 100}}}},
        {"a delta time cut by the end of the data", join({header(0, 1, 96), chunk("MTrk", join({note, {0x81}}), 10)}), true,
         kMidiFileTruncated, {{{0, 0x90, 60, 100}}}},
        {"data ends inside a channel event", join({header(0, 1, 96), chunk("MTrk", join({note, {0x00, 0x90, 0x3C}}), 40)}),
         true, kMidiFileDataEnded, {{{0, 0x90, 60, 100}}}},
        {"meta event of an unknown type", join({header(0, 1, 96), track(join({{0x00, 0xFF, 0x60, 0x02, 1, 2}, note}))}),
         true, kMidiFileBadMeta, {{{0, 0x90, 60, 100}}}},
        {"sequencer-specific meta event of length 0", join({header(0, 1, 96), track({0x00, 0xFF, 0x7F, 0x00})}), true,
         kMidiFileBadMeta, {{}}},
        {"system common song select and tune request",
         join({header(0, 1, 96), track({0x00, 0xF3, 0x05, 0x01, 0xF6})}), true, 0, {{{0, 0xF3, 5, 0}, {1, 0xF6, 0, 0}}}},
    };
    // Every case checks all three outcomes: the result, the error level and the lists kept so far.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed p = parse(c.file);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.level, c.level);
        EXPECT_EQ(p.lists, c.lists);
        // A rejected, truncated file is expected to leave the fallback song: no lists, division
        // 384, length 0.
        if (!c.ok && c.level == kMidiFileTruncated) {
            EXPECT_EQ(p.data.listCount, 0);
            EXPECT_EQ(p.data.division, 384);
            EXPECT_EQ(p.data.lengthTicks, 0u);
        }
    }
    // Only as many track tables as the bytes could hold.
    EXPECT_LE(parse(cases[4].file).data.listEndTicks.size(), 3u);
    // The division is ticks per quarter note whatever its top bit.
    EXPECT_EQ(parse(join({header(0, 1, 0xE728), track(note)})).data.division, 59176);
}

// With division 96 and 4/4, a bar is 384 ticks. An end at 400 rounds up to 768, while an end at
// exactly 384 stays 384.
TEST(MidiFileReader, SongLengthRoundsUpToWholeBarsFromTheLastMeter)
{
    struct Case {
        const char* what;
        Bytes file;
        uint32_t length;
    };
    // The note's delta is the end tick only when before adds no ticks. In the 3/4 case the meter's
    // 96 plus the note's 304 make 400.
    auto endingAt = [](uint32_t tick, const Bytes& before = {}) {
        return join({header(0, 1, 96), track(join({before, noteOn(tick, 0, 60, 1)}))});
    };
    // For 3/4 from tick 96, a bar is 288 ticks. 400 − 96 = 304 needs 2 bars, so the length is 96 +
    // 576 = 672. The longest-list case ends at 800, which needs 3 bars of 384, giving 1152.
    const Case cases[] = {
        {"4/4, end 400", endingAt(400), 768},
        {"4/4, end 384", endingAt(384), 384},
        {"3/4 at tick 96, end 400", endingAt(304, meterEvent(96, 3, 2)), 672},
        {"numerator 0: no bar, the end itself", endingAt(400, meterEvent(0, 0, 2)), 400},
        {"power 31 shifts the bar to 0", endingAt(400, meterEvent(0, 4, 31)), 400},
        {"division 0", join({header(0, 1, 0), track(noteOn(400, 0, 60, 1))}), 400},
        {"the longest list counts", join({header(2, 2, 96), track(noteOn(10, 0, 1, 1)), track(noteOn(800, 0, 1, 1))}), 1152},
        {"no tracks", header(0, 0, 96), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed p = parse(c.file);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.data.lengthTicks, c.length);
    }
}

TEST(MidiFileReader, TempoAndMeterAtTickZero)
{
    struct Case {
        const char* what;
        Bytes conductor;
        float tempo;
        int numerator;
        int64_t denominator;
    };
    // 500000 µs per quarter note is 120 BPM and 400000 is 150. Power 33 counts as 33 mod 32 = 1,
    // so the denominator is 2. Power 31 gives 2^31, which is why the denominator field is int64_t.
    const Case cases[] = {
        {"none", {}, 120.0f, 4, 4},
        {"500000 and 3/4", join({tempoEvent(0, 500000), meterEvent(0, 3, 2)}), 120.0f, 3, 4},
        {"a second tempo at 960 changes nothing", join({tempoEvent(0, 400000), tempoEvent(960, 1000000)}), 150.0f, 4, 4},
        {"a zero tempo is ignored", tempoEvent(0, 0), 120.0f, 4, 4},
        {"1/8", meterEvent(0, 1, 3), 120.0f, 1, 8},
        {"power 31 needs 64 bits", meterEvent(0, 4, 31), 120.0f, 4, int64_t{1} << 31},
        {"power 33 counts mod 32", meterEvent(0, 2, 33), 120.0f, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each conductor goes into track 0 of a format-1 file, with a note track after it, so the
        // tick-0 lookup reads from list 0.
        const Parsed p = parse(join({header(1, 2, 96), track(c.conductor), track(noteOn(0, 0, 60, 1))}));
        ASSERT_TRUE(p.ok);
        const TempoAndMeter m = p.data.initialTempoAndMeter();
        EXPECT_FLOAT_EQ(m.tempo, c.tempo);
        EXPECT_EQ(m.numerator, c.numerator);
        EXPECT_EQ(m.denominator, c.denominator);
    }
}

// Lists are merged by absolute tick: list 1's first note at 5 comes before list 0's at 10.
TEST(MidiFilePlayback, YieldsEventsInTimeOrderBelowTheLimit)
{
    // Lists whose first events lie 10 and 5 ticks ahead; then equal times.
    const Parsed p = parse(join({header(2, 3, 96), track(join({noteOn(10, 0, 1, 1), noteOn(20, 0, 2, 1)})),
                                 track(join({noteOn(5, 1, 3, 1), noteOn(25, 1, 4, 1)})), track({})}));
    ASSERT_TRUE(p.ok);
    MidiFilePlayback playback(p.data);
    std::vector<std::tuple<int, int, uint32_t>> seen; // note, list, tick
    auto drain = [&](uint64_t limit) {
        MidiFileEvent e;
        std::size_t list = 0;
        while (playback.nextEvent(limit, e, list))
            seen.emplace_back(e.data1, static_cast<int>(list), playback.currentTick());
    };
    drain(20);
    EXPECT_EQ(seen, (std::vector<std::tuple<int, int, uint32_t>>{{3, 1, 5}, {1, 0, 10}}));
    // The limit is exclusive. Both remaining events sit at tick 30, so a limit of 30 yields
    // neither and 31 yields both.
    drain(30); // ticks 30 and 30: never at the limit itself
    EXPECT_EQ(seen.size(), 2u);
    drain(31);
    EXPECT_EQ(seen, (std::vector<std::tuple<int, int, uint32_t>>{{3, 1, 5}, {1, 0, 10}, {2, 0, 30}, {4, 1, 30}}));
    drain(1000);
    EXPECT_EQ(seen.size(), 4u);
    // A limit below the current tick finds nothing; rewinding starts over.
    MidiFileEvent e;
    std::size_t list = 0;
    // The current tick is 30 after the drains, so a limit of 3 finds nothing.
    EXPECT_FALSE(playback.nextEvent(3, e, list));
    playback.rewind();
    EXPECT_EQ(playback.currentTick(), 0u);
    seen.clear();
    drain(6);
    EXPECT_EQ(seen, (std::vector<std::tuple<int, int, uint32_t>>{{3, 1, 5}}));
    // A playback owns its copy: refilling the source disturbs nothing.
    MidiFileData source = p.data;
    MidiFilePlayback own(source);
    source.reset();
    EXPECT_TRUE(own.nextEvent(11, e, list));
    EXPECT_EQ(e.data1, 3);
    // Without lists there is nothing.
    MidiFileData empty;
    MidiFilePlayback none(empty);
    EXPECT_FALSE(none.nextEvent(100, e, list));
}

} // namespace
} // namespace qel::test
