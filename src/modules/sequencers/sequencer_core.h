// What every step sequencer shares that is not a template: the song records, the clock and
// play-order fields, and the text helpers of the state lines.
#pragma once

#include "modular/module.h"
#include "platform/rand15.h"

#include <cstdint>
#include <iosfwd>

namespace qel {

inline constexpr int kSequencerSteps = 16;
inline constexpr int kUserPatterns = 32;
inline constexpr int kSparePattern = 32; // plays where a song row names no pattern; nothing edits it
inline constexpr int kPatternCount = 33;
inline constexpr int kSongCount = 8;
inline constexpr int kSongRows = 1000;
inline constexpr int kLastFirstVisibleRow = 990; // the editor shows nine rows from here
inline constexpr int kSongEditorRows = 9;
inline constexpr int kPulsesPerStep = 60;
inline constexpr int kFullLengthButton = 127; // the lit end-button id of a pattern at full length

// Play modes of a pattern, in message 7's numbering.
enum SequencerPlayMode : int { kForward = 0, kBackward = 1, kPendulum = 2, kRandom1 = 3, kRandom2 = 4 };

struct SongRow {
    int pattern = 0;    // 0 ends the song; n plays pattern n - 1
    int loopMarker = 0; // 1 loop start, 2 loop end
    int loopCount = 0;
    int repeats = 0;  // plays of the row; 0 (never set) plays once too
    int playMode = 0; // 1..4 choose play modes 0..3; anything else keeps the mode
};

struct SequencerSong {
    SongRow rows[kSongRows];
    int currentRow = 0;
    int firstVisibleRow = 0;
    int loopStartRow = 0;
    int loopCount = 1;
    int loopPass = 1;
    int repeats = 1;
    int repeatCounter = 0;
    int lastUsedRow = 0;
    int startRow = 0;

    // The row at r, or an empty row past either end: a song has ended there.
    const SongRow& row(int r) const noexcept;
    // Rows, editor and start back to their defaults; the play position stays where it is.
    void clearContent() noexcept;
    // Back to the start row, as a reset does.
    void restart() noexcept;
    void raiseLastUsedRow(int r) noexcept
    {
        if (lastUsedRow < r)
            lastUsedRow = r;
    }
};

// The clock, transport and play-order state of a sequencer record.
struct SequencerCore {
    CModule* record = nullptr;
    float sampleRate = 0.0f;
    int clockSource = 0;
    float tempoCoarse = 120.0f;
    float tempoFine = 0.0f;
    float halfPeriod = 0.0f;
    float clockPhase = 0.0f;
    uint8_t clockLevel = 0;
    uint8_t previousClockLevel = 0;
    int edgeState = 0;
    int pulseCounter = 0;
    float swing = 0.0f;
    int playState = 0;
    uint8_t startStopPending = 0;
    int pendingPlayState = 0;
    uint8_t resetRequest = 0;
    uint8_t previousStartStopHigh = 0;
    uint8_t previousResetHigh = 0;
    int cycleStarted = 0;
    int stepAdvanced = 0;
    float syncOut = 0.0f;
    float runOut = 0.0f;
    float resetOut = 0.0f;

    int currentPattern = 0;
    int nextPattern = 0;
    int displayedPattern = 0;
    int playMode = kForward;
    int pendingPlayMode = kForward;
    int step = 0;
    int pendulumFalling = 0;
    int randomTable[kSequencerSteps] = {};
    int readIndex = 0;
    int redraw = 1;
    int random2Count = 0;
    int once = 0;
    int mode = 0; // song types: 0 pattern mode, 1 song mode, others freeze the cycle starts
    int currentSong = 0;
    Rand15 random;

    float tempo() const noexcept { return tempoCoarse + tempoFine * 0.1f; }
    void recomputeHalfPeriod() noexcept { halfPeriod = sampleRate * 30.0f / (tempo() * 240.0f); }
    bool playing() const noexcept { return playState == 1; }

    // To send id = v, and to report id (the value callback answers it).
    void send(int id, int value) const noexcept;
    void report(int id) const noexcept;
    void askToStop() noexcept;
};

// The value of a message: the float of a float position, the integer of an integer position.
// Other kinds carry no value, except where a type reads every plain value as a float.
float sequencerMessageValue(const ParameterMessage& message, bool otherKindsAsFloat) noexcept;
// Saturating conversions for values that arrive unbounded.
int saturatedInt(double value) noexcept;
int clampInt(int value, int low, int high) noexcept;
// The integer that (int)x + 1 would be, without overflow.
int plusOne(int value) noexcept;

// Whitespace-separated tokens of a module block that never reach past its closing brace:
// a "}" is left for the end-of-block test, so a short or lying text cannot eat the next block.
class StateTokens {
public:
    explicit StateTokens(std::istream& in) noexcept : in_(in) {}
    // False (nothing consumed) at "}" or at the end of the text.
    bool next(char* token, int capacity) noexcept;
    // A leading decimal number, 0 for text that is not one; false when no token was there.
    bool number(double& value) noexcept;
    bool hex(uint32_t& value) noexcept;
    // The rest of the current line, up to a closing brace.
    void skipLine() noexcept;
    std::istream& stream() noexcept { return in_; }

private:
    std::istream& in_;
};

// Starts with a decimal digit (after white space): the older positional layout.
bool nextIsDigit(std::istream& in) noexcept;

// "<indent><key padded to 18><value>\n".
void writeKeyedInt(std::ostream& out, const char* indent, const char* key, int value);
void writeKeyedFloat(std::ostream& out, const char* indent, const char* key, float value);
void writeHexToken(std::ostream& out, uint32_t value);
void writeSongLine(std::ostream& out, const SequencerSong& song);
void writeSongItem(std::ostream& out, const char* indent, const SequencerSong& song);
// A song as its line or item gives it, into song (null: read and dropped). Rows past 999 are
// read and dropped; a negative last used row reads none and counts as 0. False when the text
// ended (or its block closed) before the song did.
bool readSong(StateTokens& tokens, SequencerSong* song);

// The settings word of a pattern line (flag bit 12, last step, pending last step, drawn length).
uint32_t patternSettingsWord(int flag, int lastStep, int pendingLastStep, int drawnLength) noexcept;

// "%f %d %63s": refuses (null and a diagnostic) a line without a positive rate or a name.
bool readSequencerLine(const char* typeId, const char* line, float& rate, char (&name)[64]) noexcept;

} // namespace qel
