// Standard MIDI File reading and the time-ordered playback of a parsed song.
#include "modules/midi/midi_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qel {

// ---- The parsed song ----

void MidiFileData::reset()
{
    tempoMeterEntries.clear();
    eventLists.clear();
    listEndTicks.clear();
    isMultiTrack = 0;
    listCount = 0;
    lengthTicks = 0;
    division = 384;
}

TempoAndMeter MidiFileData::initialTempoAndMeter() const
{
    TempoAndMeter result;
    for (const TempoMeterEntry& e : tempoMeterEntries) {
        // Offsets count from the previous entry, so the first nonzero offset means every entry
        // after it is later than tick 0. Entries at offset 0 apply in order, and a later one
        // overrides an earlier one.
        if (e.offsetTicks != 0)
            break;
        if (e.kind == kTempoEntry) {
            // A tempo of 0 microseconds has no meaning: the tempo before it stays.
            if (e.microsecondsPerQuarter != 0)
                result.tempo = static_cast<float>(60000000.0 / e.microsecondsPerQuarter);
        } else {
            result.numerator = e.numerator;
            // For example, a power of 3 gives 8 and a power of 35 gives 8 too.
            result.denominator = int64_t{1} << (e.denominatorPower % 32);
        }
    }
    return result;
}

// ---- The byte stream ----

bool MidiByteStream::get(uint8_t& byte) noexcept
{
    if (!peek(byte))
        return false;
    ++position_;
    return true;
}

bool MidiByteStream::peek(uint8_t& byte) noexcept
{
    // The failure sticks: after one read runs past the end, every later get, peek and skip fails
    // as well.
    if (failed_ || position_ >= size_) {
        failed_ = true;
        return false;
    }
    byte = data_[position_];
    return true;
}

bool MidiByteStream::skip(uint64_t n) noexcept
{
    // seek can set position_ beyond size_, which the first test catches. Comparing n with size_ -
    // position_ avoids the overflow that position_ + n could cause.
    if (failed_ || position_ > size_ || n > size_ - position_) {
        failed_ = true;
        return false;
    }
    position_ += n;
    return true;
}

// ---- The reader ----

uint32_t readVariableLengthQuantity(MidiByteStream& in, int64_t last) noexcept
{
    uint32_t value = 0;
    while (true) {
        // last is the index of the chunk's final byte. Passing it, or reaching the end of the
        // data, returns 0 rather than a partial value. For example, bytes 0x81 0x00 give (1 << 7)
        // | 0 = 128.
        if (static_cast<int64_t>(in.position()) > last)
            return 0;
        uint8_t byte = 0;
        if (!in.get(byte))
            return 0;
        value = (value << 7) | (byte & 0x7Fu);
        if (!(byte & 0x80))
            return value;
    }
}

namespace {

bool readChunkHeader(MidiByteStream& in, char id[4], uint32_t& length)
{
    uint8_t bytes[8];
    for (uint8_t& b : bytes)
        if (!in.get(b))
            return false;
    std::memcpy(id, bytes, 4);
    // The length is stored big-endian.
    length = (uint32_t{bytes[4]} << 24) | (uint32_t{bytes[5]} << 16) | (uint32_t{bytes[6]} << 8) | bytes[7];
    return true;
}

bool readWord(MidiByteStream& in, uint16_t& value)
{
    uint8_t high = 0, low = 0;
    if (!in.get(high) || !in.get(low))
        return false;
    value = static_cast<uint16_t>((high << 8) | low);
    return true;
}

// Data bytes that follow a status byte: 8n 9n An Bn En F2 take two, Cn Dn F1 F3 one.
int dataByteCount(uint8_t status) noexcept
{
    if (status >= 0xF0)
        return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3 ? 1 : 0);
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

} // namespace

bool MidiFileReader::findChunk(MidiByteStream& in, const char* id, uint32_t& length)
{
    char found[4];
    while (readChunkHeader(in, found, length)) {
        if (std::memcmp(found, id, 4) == 0)
            return true;
        // Every header read moves on by at least its own 8 bytes, so this ends with the data.
        if (!in.skip(length))
            return false;
    }
    length = 0;
    return false;
}

bool MidiFileReader::read(MidiByteStream& in)
{
    errorLevel = 0;
    target_.reset();
    bool result = true;
    uint32_t length = 0;
    uint16_t format = 0, trackCount = 0, division = 0;
    if (!findChunk(in, "MThd", length) || length < 6 || !readWord(in, format) || !readWord(in, trackCount) ||
        !readWord(in, division)) {
        raise(kMidiFileTruncated);
        result = false;
    } else {
        // Header bytes past the six read here are skipped. If that skip fails, room below becomes
        // 0 and no track table is made.
        in.skip(length - 6);
        // A track chunk takes at least its 8-byte header: the tables are sized for what the
        // remaining bytes can hold, never for what the header announces.
        const uint64_t room = in.failed() ? 0 : (in.remainingBytes() / 8);
        // For example, a header that announces 1000 tracks with 80 bytes left gets 10 tables.
        const std::size_t tracks = static_cast<std::size_t>(std::min<uint64_t>(trackCount, room));
        // In format 1 with at least two tracks, tracks 0 and 1 share list 0 and each later track i
        // goes to list i - 1. For example, 3 tracks give 2 lists.
        const bool mergeFirstTwo = format == 1 && tracks >= 2;
        target_.isMultiTrack = format != 0 ? 1 : 0;
        target_.listCount = static_cast<uint16_t>(mergeFirstTwo ? tracks - 1 : tracks);
        target_.eventLists.assign(target_.listCount, {});
        // This is sized by tracks, so when tracks are merged its last entry is never written, and
        // track 1's end tick overwrites track 0's at index 0.
        target_.listEndTicks.assign(tracks, 0);
        target_.division = division;
        for (std::size_t i = 0; i < tracks; ++i) {
            if (!findChunk(in, "MTrk", length)) {
                raise(kMidiFileTrackMissing);
                result = false;
                break;
            }
            const std::size_t list = mergeFirstTwo && i > 0 ? i - 1 : i;
            // A chunk of length 0 gives last = position - 1, so readTrack reads nothing from it.
            const int64_t last = static_cast<int64_t>(in.position()) + length - 1;
            // The result is not looked at: a cut-short track still lets reading go on with the
            // next chunk.
            readTrack(in, list, last);
        }
        // Having fewer tracks fit in the data than the header announced counts as a missing track,
        // even when every track that fit was found.
        if (result && tracks < trackCount) {
            raise(kMidiFileTrackMissing);
            result = false;
        }
    }
    // The length is computed on failure too; readMidiFile then resets the song.
    computeLength();
    return result;
}

bool MidiFileReader::readTrack(MidiByteStream& in, std::size_t list, int64_t last)
{
    // The per-track counters restart for each chunk, while runningStatus carries over.
    endOfTrackSeen_ = false;
    pendingDelta_ = 0;
    ticksSinceEntry_ = 0;
    trackTick_ = 0;
    while (!in.failed() && static_cast<int64_t>(in.position()) < last && !endOfTrackSeen_) {
        const uint32_t delta = readVariableLengthQuantity(in, last);
        pendingDelta_ += delta;
        ticksSinceEntry_ += delta;
        trackTick_ += delta;
        // A delta that reaches the chunk's end or the end of the data is still added to the
        // counters. continue then lets the loop condition end the track.
        if (in.failed() || static_cast<int64_t>(in.position()) >= last)
            continue;
        uint8_t next = 0;
        in.peek(next);
        bool ok = true;
        // F0 and F7 introduce system exclusive and FF introduces a meta event. Any other byte is a
        // channel message or a running-status data byte. A bad meta event never stops the loop.
        if (next == 0xF0 || next == 0xF7) {
            in.get(next);
            ok = readSysExEvent(in, next, list, last);
        } else if (next == 0xFF) {
            in.get(next);
            readMetaEvent(in, list, last);
        } else {
            ok = readChannelEvent(in, list, last);
        }
        if (!ok)
            break;
    }
    // With no end-of-track meta event, the track counts as truncated even if bytes remain.
    if (!endOfTrackSeen_) {
        raise(kMidiFileTruncated);
        return false;
    }
    // End-of-track came before the chunk's last byte, so the position jumps past the chunk and the
    // next findChunk starts on a header.
    if (static_cast<int64_t>(in.position()) <= last) {
        in.seek(static_cast<uint64_t>(last + 1));
        raise(kMidiFileTrailingBytes);
    }
    if (list < target_.listEndTicks.size())
        target_.listEndTicks[list] = trackTick_;
    // Any stored event in list 0 of a multi-track file raises only the lowest diagnostic; the read
    // still succeeds.
    if (list == 0 && target_.isMultiTrack == 1 && !target_.eventLists[0].empty())
        raise(kMidiFileConductorNotes);
    return true;
}

void MidiFileReader::store(std::size_t list, uint8_t status, uint8_t data1, uint8_t data2)
{
    // pendingDelta_ also holds the deltas of events that were not stored, such as meta events, so
    // the next stored event keeps its absolute time.
    target_.eventLists[list].push_back({pendingDelta_, status, data1, data2});
    pendingDelta_ = 0;
}

bool MidiFileReader::readRealTimeEvent(MidiByteStream& in, std::size_t list, int64_t last)
{
    uint8_t next = 0;
    // Real-time bytes F8 to FE may come anywhere, even between a message's data bytes. Each one is
    // stored as its own event with no data. FF is excluded because it starts a meta event.
    if (static_cast<int64_t>(in.position()) > last || in.failed() || !in.peek(next) || next < 0xF8 || next == 0xFF)
        return false;
    in.get(next);
    store(list, next, 0, 0);
    return true;
}

bool MidiFileReader::readChannelEvent(MidiByteStream& in, std::size_t list, int64_t last)
{
    if (readRealTimeEvent(in, list, last))
        return true;
    uint8_t status = 0;
    // At the end of the data this returns true, and readTrack's loop condition then sees the
    // failure.
    if (!in.peek(status))
        return true;
    if (status & 0x80) {
        in.get(status);
        runningStatus = status;
    } else if (runningStatus != 0) {
        status = runningStatus;
    } else {
        raise(kMidiFileNoRunningStatus);
        return false;
    }
    uint8_t data[2] = {0, 0};
    const int count = dataByteCount(status);
    for (int k = 0; k < count; ++k) {
        readRealTimeEvent(in, list, last);
        if (!in.get(data[k]))
            break;
    }
    // Running past the chunk raises 1003 and running past the data raises 1004. Either one ends
    // the track.
    if (static_cast<int64_t>(in.position()) > last) {
        raise(kMidiFileTruncated);
        return false;
    }
    if (in.failed()) {
        raise(kMidiFileDataEnded);
        return false;
    }
    store(list, status, data[0], data[1]);
    return true;
}

bool MidiFileReader::readSysExEvent(MidiByteStream& in, uint8_t introducer, std::size_t list, int64_t last)
{
    const uint32_t length = readVariableLengthQuantity(in, last);
    if (in.failed() || static_cast<int64_t>(in.position()) + length > last) {
        raise(kMidiFileTruncated);
        return false;
    }
    // An empty message is not stored, and its delta moves on to the next stored event.
    if (length == 0)
        return true;
    // The message bytes are passed over, never copied.
    if (!in.skip(length)) {
        raise(kMidiFileTruncated);
        return false;
    }
    // For example, a length of 300 stores 44.
    store(list, introducer, static_cast<uint8_t>(length & 0xFF), 0);
    return true;
}

void MidiFileReader::readMetaEvent(MidiByteStream& in, std::size_t list, int64_t last)
{
    uint8_t type = 0;
    if (in.failed() || static_cast<int64_t>(in.position()) > last || !in.get(type))
        return;
    const uint32_t length = readVariableLengthQuantity(in, last);
    auto readBytes = [&](uint8_t* bytes, int n) {
        for (int k = 0; k < n; ++k)
            if (!in.get(bytes[k]))
                return false;
        return true;
    };
    // The announced length is skipped so reading stays on event boundaries; a skip past the data
    // fails the stream.
    auto badLength = [&] {
        raise(kMidiFileBadMeta);
        in.skip(length);
    };
    switch (type) {
    case 0x00:
        // A sequence number takes 0 or 2 bytes.
        if (length == 0 || length == 2)
            in.skip(length);
        else
            badLength();
        return;
    case 0x2F:
        if (length != 0) {
            badLength();
            return;
        }
        // The flag ends readTrack's loop. The event must end at the chunk's last byte, or the
        // trailing-bytes diagnostic is raised.
        endOfTrackSeen_ = true;
        if (static_cast<int64_t>(in.position()) != last + 1)
            raise(kMidiFileTrailingBytes);
        return;
    case 0x51: {
        if (length != 3) {
            badLength();
            return;
        }
        uint8_t b[3];
        if (!readBytes(b, 3))
            return;
        // Tempo is kept only from list 0; its bytes are read anyway, so the stream stays aligned.
        // ticksSinceEntry_ is not cleared, so the next kept entry's offset still counts from the
        // previous kept one.
        if (list != 0) {
            raise(kMidiFileMetaOutsideList0);
            return;
        }
        TempoMeterEntry e;
        e.offsetTicks = ticksSinceEntry_;
        e.kind = kTempoEntry;
        // A 24-bit big-endian count. For example, 500000 microseconds gives 60000000 / 500000 =
        // 120 BPM.
        e.microsecondsPerQuarter = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
        target_.tempoMeterEntries.push_back(e);
        ticksSinceEntry_ = 0;
        return;
    }
    case 0x54:
        if (length != 5) {
            badLength();
            return;
        }
        in.skip(length);
        if (list != 0)
            raise(kMidiFileMetaOutsideList0);
        return;
    case 0x58: {
        if (length != 4) {
            badLength();
            return;
        }
        uint8_t b[4];
        if (!readBytes(b, 4))
            return;
        if (list != 0) {
            raise(kMidiFileMetaOutsideList0);
            return;
        }
        TempoMeterEntry e;
        e.offsetTicks = ticksSinceEntry_;
        e.kind = kMeterEntry;
        e.numerator = b[0];
        e.denominatorPower = b[1];
        e.clocksPerClick = b[2];
        e.thirtySecondNotesPerQuarter = b[3];
        target_.tempoMeterEntries.push_back(e);
        ticksSinceEntry_ = 0;
        // The tick and bytes of the last kept time signature fix where computeLength rounds to
        // bars.
        meterTick = trackTick_;
        std::memcpy(meterBytes, b, 4);
        return;
    }
    case 0x59:
        if (length == 2)
            in.skip(length);
        else
            badLength();
        return;
    case 0x7F:
        if (length >= 1)
            in.skip(length);
        else
            raise(kMidiFileBadMeta);
        return;
    default:
        // Text events 01 to 09 are skipped. Any type not handled above is reported as a bad meta
        // event whatever its length.
        if (type >= 0x01 && type <= 0x09)
            in.skip(length);
        else
            badLength();
        return;
    }
}

void MidiFileReader::computeLength()
{
    // A bar is division * nn * 4 / 2^dd ticks. For example, division 384 in 3/4 (nn 3, dd 2) gives
    // 4608 >> 2 = 1152.
    const uint32_t bar = (uint32_t{target_.division} * meterBytes[0] * 4u) >> (meterBytes[1] % 32);
    uint32_t maxEnd = 0;
    for (const uint32_t end : target_.listEndTicks)
        maxEnd = std::max(maxEnd, end);
    // A bar of 0 ticks can't round anything: the song ends with its longest list.
    if (bar == 0) {
        target_.lengthTicks = maxEnd;
        return;
    }
    // Bars count from the last time signature. For example, with maxEnd 2500, meterTick 0 and bar
    // 1152, rem is 196 and the length becomes 2500 - 196 + 1152 = 3456.
    const uint32_t rem = (maxEnd - meterTick) % bar;
    if (rem == 0) {
        target_.lengthTicks = maxEnd;
        return;
    }
    const uint32_t rounded = maxEnd - rem + bar;
    // If rounding up overflows 32 bits, the result wraps below maxEnd and the unrounded end is
    // kept.
    target_.lengthTicks = rounded < maxEnd ? maxEnd : rounded;
}

bool readMidiFile(const uint8_t* bytes, std::size_t count, MidiFileData& song, int32_t* level)
{
    MidiByteStream stream(bytes, count);
    MidiFileReader reader(song);
    const bool ok = reader.read(stream);
    if (!ok)
        song.reset();
    if (level)
        *level = reader.errorLevel;
    return ok;
}

// ---- Playback ----

MidiFilePlayback::MidiFilePlayback(const MidiFileData& data)
    : data_(data), cursors_(data_.eventLists.size(), 0), remainingTicks_(data_.eventLists.size(), 0)
{
    // data_ is declared before the vectors, so it is filled before their sizes are taken from it.
    rewind();
}

void MidiFilePlayback::rewind() noexcept
{
    for (std::size_t k = 0; k < cursors_.size(); ++k) {
        cursors_[k] = 0;
        const auto& events = data_.eventLists[k];
        // An empty list gets the maximum, but the cursor check in nextEvent skips it anyway.
        remainingTicks_[k] = events.empty() ? std::numeric_limits<uint32_t>::max() : events.front().deltaTicks;
    }
    currentTick_ = 0;
}

bool MidiFilePlayback::nextEvent(uint64_t limit, MidiFileEvent& event, std::size_t& list) noexcept
{
    // A limit below the current tick returns nothing and changes nothing.
    if (limit < currentTick_ || cursors_.empty())
        return false;
    const std::size_t none = cursors_.size();
    std::size_t best = none;
    for (std::size_t k = 0; k < cursors_.size(); ++k)
        if (cursors_[k] < data_.eventLists[k].size() && (best == none || remainingTicks_[k] < remainingTicks_[best]))
            best = k;
    // remainingTicks_ holds the ticks from currentTick_ to each list's next event. For example,
    // with currentTick_ 100, remaining 20 and limit 121, 20 < 21, so the event is returned and
    // currentTick_ becomes 120.
    if (best == none || remainingTicks_[best] >= limit - currentTick_)
        return false;
    const uint32_t e = remainingTicks_[best];
    const auto& events = data_.eventLists[best];
    event = events[cursors_[best]++];
    list = best;
    // The next delta counts from the event just taken, which now sits at currentTick_.
    remainingTicks_[best] =
        cursors_[best] < events.size() ? events[cursors_[best]].deltaTicks : std::numeric_limits<uint32_t>::max();
    for (std::size_t k = 0; k < cursors_.size(); ++k)
        if (k != best && cursors_[k] < data_.eventLists[k].size())
            remainingTicks_[k] -= e;
    currentTick_ += e;
    return true;
}

} // namespace qel
