// The sequencers' shared non-template pieces: songs, reports, value conversions and state-line text.
#include "modules/sequencers/sequencer_core.h"

#include "modular/diagnostic.h"
#include "modular/synth_queues.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>

namespace qel {

const SongRow& SequencerSong::row(int r) const noexcept
{
    // Rows outside 0..kSongRows-1 read as one shared default row, so callers can look one past
    // either end.
    static const SongRow kEnded{};
    return r >= 0 && r < kSongRows ? rows[r] : kEnded;
}

void SequencerSong::clearContent() noexcept
{
    // Only the rows and view settings are cleared; currentRow and the loop counters are left for
    // restart.
    std::fill(std::begin(rows), std::end(rows), SongRow{});
    firstVisibleRow = 0;
    lastUsedRow = 0;
    startRow = 0;
}

void SequencerSong::restart() noexcept
{
    // Loop and repeat counts start at 1 and the repeat counter at 0.
    currentRow = startRow;
    loopCount = 1;
    loopPass = 1;
    repeats = 1;
    repeatCounter = 0;
}

void SequencerCore::send(int id, int value) const noexcept
{
    // Without a record or a host writer, messages are dropped.
    if (record && record->hostWriter)
        record->hostWriter->writeInt(record, id, value);
}

void SequencerCore::report(int id) const noexcept
{
    if (record && record->hostWriter)
        record->hostWriter->writeQueriedValue(record, id);
}

void SequencerCore::askToStop() noexcept
{
    // Clearing pendingPlayState with startStopPending set makes the pending change a stop; the
    // host is told through id 1 with 0.
    resetRequest = 1;
    startStopPending = 1;
    pendingPlayState = 0;
    send(1, 0);
}

float sequencerMessageValue(const ParameterMessage& message, bool otherKindsAsFloat) noexcept
{
    // Position messages give their int as a float, so 64 gives 64.0.
    if (message.kind == kMessagePosition)
        return static_cast<float>(message.value.i);
    if (message.kind == kMessagePositionFloat)
        return message.value.f;
    // A text message holds a pointer, never a number.
    if (otherKindsAsFloat && message.kind != kMessageText)
        return message.value.f;
    return 0.0f;
}

int saturatedInt(double value) noexcept
{
    const long long wide = truncateToLongLong(value);
    // A result past int range saturates, so 3e10 gives INT_MAX.
    return static_cast<int>(std::clamp<long long>(wide, INT_MIN, INT_MAX));
}

int clampInt(int value, int low, int high) noexcept { return std::clamp(value, low, high); }

// Saturates instead of overflowing at INT_MAX.
int plusOne(int value) noexcept { return value == INT_MAX ? INT_MAX : value + 1; }

bool StateTokens::next(char* token, int capacity) noexcept
{
    int c = in_.peek();
    while (c != EOF && std::isspace(c)) {
        in_.get();
        c = in_.peek();
    }
    // A '}' is left unread so the caller can see the end of the block.
    if (c == EOF || c == '}')
        return false;
    int length = 0;
    while (c != EOF && !std::isspace(c)) {
        in_.get();
        // Tokens longer than capacity-1 characters are consumed whole but kept truncated.
        if (length < capacity - 1)
            token[length++] = static_cast<char>(c);
        c = in_.peek();
    }
    token[length] = '\0';
    if (c == EOF)
        in_.clear(in_.rdstate() & ~std::ios::failbit);
    return true;
}

bool StateTokens::number(double& value) noexcept
{
    char token[128];
    if (!next(token, sizeof token)) {
        value = 0.0;
        return false;
    }
    // Parsed with cStrtod rather than strtod.
    value = cStrtod(token);
    return true;
}

bool StateTokens::hex(uint32_t& value) noexcept
{
    char token[128];
    if (!next(token, sizeof token)) {
        value = 0;
        return false;
    }
    // Base 16, with values past 32 bits saturating: 1ffffffff reads as ffffffff; text with no hex
    // digits reads as 0.
    const unsigned long long wide = std::strtoull(token, nullptr, 16);
    value = static_cast<uint32_t>(std::min<unsigned long long>(wide, UINT32_MAX));
    return true;
}

void StateTokens::skipLine() noexcept
{
    int c = in_.peek();
    // Stops before a newline or '}' without consuming it.
    while (c != EOF && c != '\n' && c != '}') {
        in_.get();
        c = in_.peek();
    }
    if (c == EOF)
        in_.clear(in_.rdstate() & ~std::ios::failbit);
}

bool nextIsDigit(std::istream& in) noexcept
{
    int c = in.peek();
    // Leading whitespace is consumed even when no digit follows.
    while (c != EOF && std::isspace(c)) {
        in.get();
        c = in.peek();
    }
    return c >= '0' && c <= '9';
}

void writeKeyedInt(std::ostream& out, const char* indent, const char* key, int value)
{
    char line[96];
    // The key is padded to 18 columns; a longer line is cut to 95 characters.
    cSnprintf(line, sizeof line, "%-18s%d\n", key, value);
    out << indent << line;
}

void writeKeyedFloat(std::ostream& out, const char* indent, const char* key, float value)
{
    char line[96];
    cSnprintf(line, sizeof line, "%-18s%g\n", key, static_cast<double>(value));
    out << indent << line;
}

void writeHexToken(std::ostream& out, uint32_t value)
{
    char token[16];
    // Lowercase hex followed by one space, so tokens written in a row stay separate.
    cSnprintf(token, sizeof token, "%x ", value);
    out << token;
}

namespace {

int savedLastUsedRow(const SequencerSong& song) noexcept { return clampInt(song.lastUsedRow, 0, kSongRows - 1); }

void writeNumber(std::ostream& out, int value, const char* before, const char* after)
{
    char token[24];
    cSnprintf(token, sizeof token, "%d", value);
    out << before << token << after;
}

} // namespace

void writeSongLine(std::ostream& out, const SequencerSong& song)
{
    // A lastUsedRow outside the rows is clamped, so the rows written always exist.
    const int last = savedLastUsedRow(song);
    writeNumber(out, song.firstVisibleRow, "", " ");
    writeNumber(out, last, "", " ");
    writeNumber(out, song.startRow, "", " ");
    // Rows 0 through last, five numbers each: with last 2 the line holds 3 + 15 numbers.
    for (int r = 0; r <= last; ++r) {
        const SongRow& row = song.rows[r];
        for (int field : {row.pattern, row.loopMarker, row.loopCount, row.repeats, row.playMode})
            writeNumber(out, field, "", " ");
    }
    out << "\n";
}

void writeSongItem(std::ostream& out, const char* indent, const SequencerSong& song)
{
    const int last = savedLastUsedRow(song);
    // Each header number gets its own line; each row's five fields share one line.
    writeNumber(out, song.firstVisibleRow, indent, "\n");
    writeNumber(out, last, indent, "\n");
    writeNumber(out, song.startRow, indent, "\n");
    for (int r = 0; r <= last; ++r) {
        const SongRow& row = song.rows[r];
        for (int field : {row.pattern, row.loopMarker, row.loopCount, row.repeats, row.playMode})
            writeNumber(out, field, indent, "");
        out << "\n";
    }
}

// With a null song the numbers are read and thrown away; false if any number is missing.
bool readSong(StateTokens& tokens, SequencerSong* song)
{
    double first = 0.0, last = 0.0, start = 0.0;
    if (!tokens.number(first) || !tokens.number(last) || !tokens.number(start))
        return false;
    // The row count comes from the unclamped value, so every saved row is consumed even past
    // kSongRows; a negative count reads no rows.
    const int lastUsed = saturatedInt(last);
    if (song) {
        song->firstVisibleRow = clampInt(saturatedInt(first), 0, kLastFirstVisibleRow);
        song->startRow = clampInt(saturatedInt(start), 0, kSongRows - 1);
        song->lastUsedRow = clampInt(lastUsed, 0, kSongRows - 1);
    }
    // A long long counter can't overflow when lastUsed is INT_MAX.
    for (long long r = 0; r <= lastUsed; ++r) {
        double fields[5];
        for (double& f : fields)
            if (!tokens.number(f))
                return false;
        // Rows past kSongRows are read and discarded.
        if (song && r < kSongRows) {
            SongRow& row = song->rows[r];
            row.pattern = saturatedInt(fields[0]);
            row.loopMarker = saturatedInt(fields[1]);
            row.loopCount = saturatedInt(fields[2]);
            row.repeats = saturatedInt(fields[3]);
            row.playMode = saturatedInt(fields[4]);
        }
    }
    return true;
}

// Bit 12 holds the flag, then three clamped nibbles: flag 1, last step 15, pending 7 and drawn
// length 16 give 1f7f.
uint32_t patternSettingsWord(int flag, int lastStep, int pendingLastStep, int drawnLength) noexcept
{
    const auto nibble = [](int v) { return static_cast<uint32_t>(clampInt(v, 0, 15)); };
    return (flag != 0 ? 1u << 12 : 0u) | nibble(lastStep) << 8 | nibble(pendingLastStep) << 4 | nibble(drawnLength);
}

bool readSequencerLine(const char* typeId, const char* line, float& rate, char (&name)[64]) noexcept
{
    int bufferSize = 0;
    name[0] = '\0';
    // All three fields must parse; the name stops at whitespace and takes at most 63 characters.
    if (!line || cSscanf(line, "%f %d %63s", &rate, &bufferSize, name) != 3) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": it needs a sample rate, a buffer size and a name\n",
                            typeId, line ? line : "");
        return false;
    }
    // The negated test also rejects a NaN rate.
    if (!(rate > 0.0f) || !std::isfinite(rate)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate must be positive\n", typeId, line);
        return false;
    }
    return true;
}

} // namespace qel
