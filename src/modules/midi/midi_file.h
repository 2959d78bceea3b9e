// Standard MIDI Files: the reader, the parsed song it fills and the time-ordered playback over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {

struct MidiFileEvent {
    uint32_t deltaTicks = 0; // since the previous stored event of the same track, or its start
    uint8_t status = 0;
    uint8_t data1 = 0; // system exclusive: the low 8 bits of its length
    uint8_t data2 = 0;

    bool operator==(const MidiFileEvent&) const = default;
};

enum TempoMeterKind : uint32_t { kTempoEntry = 0, kMeterEntry = 1 };

struct TempoMeterEntry {
    uint32_t offsetTicks = 0; // since the previous kept entry of the same track, or its start
    uint32_t kind = kTempoEntry;
    uint32_t microsecondsPerQuarter = 0;
    uint8_t numerator = 0;
    uint8_t denominatorPower = 0;
    uint8_t clocksPerClick = 0;
    uint8_t thirtySecondNotesPerQuarter = 0;
};

struct TempoAndMeter {
    float tempo = 120.0f; // beats per minute
    int numerator = 4;
    // 1 << (power mod 32): a power of 31 needs more than 31 bits.
    int64_t denominator = 4;
};

struct MidiFileData {
    std::vector<TempoMeterEntry> tempoMeterEntries;
    std::vector<std::vector<MidiFileEvent>> eventLists;
    std::vector<uint32_t> listEndTicks; // one per track chunk read for, at its list's index
    uint16_t isMultiTrack = 0;
    uint16_t listCount = 0;
    // A song that was never read holds division 1; a reset one the reader's default, 384.
    uint16_t division = 1;
    uint32_t lengthTicks = 0; // rounded up to whole bars

    void reset();
    // The tempo and meter in force at tick 0; later changes are not looked at.
    TempoAndMeter initialTempoAndMeter() const;
};

// Reads from an in-memory copy of the file. Reading past the end fails, and every read after it.
class MidiByteStream {
public:
    MidiByteStream(const uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    bool get(uint8_t& byte) noexcept;
    bool peek(uint8_t& byte) noexcept;
    // Moves over n bytes without copying them; fails when the data holds fewer.
    bool skip(uint64_t n) noexcept;
    uint64_t position() const noexcept { return position_; }
    uint64_t remainingBytes() const noexcept { return position_ < size_ ? size_ - position_ : 0; }
    void seek(uint64_t position) noexcept { position_ = position; }
    bool failed() const noexcept { return failed_; }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t position_ = 0;
    bool failed_ = false;
};

// Diagnostic levels of MidiFileReader::errorLevel; the most severe one raised stays.
enum MidiFileErrorLevel : int32_t {
    kMidiFileConductorNotes = 1,
    kMidiFileBadMeta = 4,
    kMidiFileTrailingBytes = 5,
    kMidiFileMetaOutsideList0 = 6,
    kMidiFileTrackMissing = 1001,
    kMidiFileNoRunningStatus = 1002,
    kMidiFileTruncated = 1003,
    kMidiFileDataEnded = 1004,
};

class MidiFileReader {
public:
    explicit MidiFileReader(MidiFileData& target) noexcept : target_(target) {}

    // True when the header and every announced track chunk were found, even if a track was cut
    // short. Nothing is allocated by a length the file announces.
    bool read(MidiByteStream& stream);

    int32_t errorLevel = 0;
    uint8_t runningStatus = 0; // carried from one track chunk into the next
    uint32_t meterTick = 0;
    uint8_t meterBytes[4] = {4, 2, 24, 8}; // nn, dd, cc, bb of the last kept time signature

private:
    bool findChunk(MidiByteStream& in, const char* id, uint32_t& length);
    bool readTrack(MidiByteStream& in, std::size_t list, int64_t last);
    void readMetaEvent(MidiByteStream& in, std::size_t list, int64_t last);
    bool readSysExEvent(MidiByteStream& in, uint8_t introducer, std::size_t list, int64_t last);
    bool readChannelEvent(MidiByteStream& in, std::size_t list, int64_t last);
    bool readRealTimeEvent(MidiByteStream& in, std::size_t list, int64_t last);
    void store(std::size_t list, uint8_t status, uint8_t data1, uint8_t data2);
    void raise(int32_t level) noexcept
    {
        if (errorLevel < level)
            errorLevel = level;
    }
    void computeLength();

    MidiFileData& target_;
    bool endOfTrackSeen_ = false;
    uint32_t pendingDelta_ = 0;
    uint32_t ticksSinceEntry_ = 0;
    uint32_t trackTick_ = 0;
};

uint32_t readVariableLengthQuantity(MidiByteStream& in, int64_t last) noexcept;

// Parses bytes into song with a fresh reader; a rejected file leaves the song reset (empty,
// length 0). Answers the reader's result; level receives its diagnostic when given.
bool readMidiFile(const uint8_t* bytes, std::size_t count, MidiFileData& song, int32_t* level = nullptr);

// A walk over an own copy of a song, event by event in time order. nextEvent allocates nothing.
class MidiFilePlayback {
public:
    explicit MidiFilePlayback(const MidiFileData& data);
    MidiFilePlayback(const MidiFilePlayback&) = delete;
    MidiFilePlayback& operator=(const MidiFilePlayback&) = delete;

    // The earliest pending event whose tick is below limit (ties: the lowest list first).
    bool nextEvent(uint64_t limit, MidiFileEvent& event, std::size_t& list) noexcept;
    void rewind() noexcept;

    const MidiFileData& data() const noexcept { return data_; }
    uint32_t currentTick() const noexcept { return currentTick_; }

private:
    MidiFileData data_;
    std::vector<std::size_t> cursors_; // per list: index of its next event
    std::vector<uint32_t> remainingTicks_; // all bits set once a list is exhausted
    uint32_t currentTick_ = 0;
};

} // namespace qel
