// The step sequencers' shared engine: the pattern bank and songs, the play orders, the clock and
// transport, the shared messages and panel values, and the state text around the type's own lines.
// A type derives from Sequencer<Type, Step, Songs> and supplies its step content and hooks.
#pragma once

#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/module_state.h"
#include "modules/sequencers/sequencer_core.h"
#include "params/display_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>

namespace qel {

// A pattern holds sixteen steps of the type's own content and its length settings. lastStep is the
// highest step index that plays, so 15 plays all sixteen. pendingLastStep is what the end buttons
// ask for; endCycle copies it into lastStep, or pressEndButton copies it at once while stopped.
template <class Step>
struct SequencerPattern {
    Step steps[kSequencerSteps]{};
    int lastStep = 15;
    int pendingLastStep = 15;
    // Id of the lit end button: 112 + k for a chosen last step k, or 127 at full length.
    int litEndButton = kFullLengthButton;
    // lastStep as it was when the random table was drawn; Random1 redraws the table whenever
    // lastStep no longer matches it.
    int drawnLength = 15;
    // Carried through bit 12 of the settings word of a pattern line.
    int flag = 0;
};

// The eight songs exist only for song types; the empty specialization gives pattern-only types no
// song rows at all.
template <bool Songs>
struct SongBank {
    SequencerSong songs[kSongCount];
};
template <>
struct SongBank<false> {};

// A time or velocity position held to what a pattern line keeps (0..limit), not-a-number as 0.
inline float heldPosition(float position, float limit) noexcept
{
    // The comparison is false for not-a-number, so NaN and negatives give 0; for example (3.5, 2)
    // gives 2 and (-1, 2) gives 0.
    return position > 0.0f ? std::min(position, limit) : 0.0f;
}

// A decrement that saturates at INT_MIN. Panel values that are stored one higher than shown, such
// as repeats stored through plusOne, are reported through it.
inline int minusOne(int value) noexcept { return value == INT_MIN ? INT_MIN : value - 1; }

// Hooks a type supplies (Derived):
//   refreshStepDisplay, resetWork, stopWork, pulseWork(n), stepEndWork(step), writeOutputs(outputs, i),
//   typeMessage(id, v, w) -> 0 handled / 1 unknown, typeValue(id, answer) -> handled,
//   writePatternSteps(out, pattern), readPatternSteps(tokens, pattern),
//   readPositionalPattern(tokens, pattern) -> false when the text ended, reportAll,
//   afterPatternItem, afterSongItem, and the constants kEndButtons, kOffButtonSends127,
//   kOtherKindsAsFloat. Optional hooks have empty defaults below.
template <class Derived, class Step, bool Songs>
class Sequencer : public SequencerCore {
public:
    using Pattern = SequencerPattern<Step>;
    static constexpr bool kHasSongs = Songs;

    // Indices 0..31 are the user patterns; index 32 is kSparePattern.
    Pattern patterns[kPatternCount];
    SongBank<Songs> bank;

    // Static cast to the deriving type, so hooks resolve at compile time without virtual calls.
    Derived& self() noexcept { return static_cast<Derived&>(*this); }
    Pattern& current() noexcept { return patterns[currentPattern]; }
    // The pattern on the panel, which the end buttons and pattern items edit. In song mode it can
    // differ from the one that plays.
    Pattern& displayed() noexcept { return patterns[displayedPattern]; }
    SequencerSong& song() noexcept
        requires Songs
    {
        return bank.songs[currentSong];
    }
    // Types without songs are always in pattern mode; song types are in it only while mode is 0.
    bool patternMode() const noexcept { return !Songs || mode == 0; }

    // Optional hooks.
    void everySample() noexcept {}
    // Called from advanceStep when a cycle ends in pattern mode and once is 0.
    void cycleEndedInPatternMode() noexcept {}
    void tempoChanged() noexcept {}
    void writeTypeKeys(std::ostream&, const char*) {}
    bool readTypeKey(const char*, double) noexcept { return false; }
    bool readPositionalExtras(StateTokens&) noexcept { return true; }

    // ---- play order --------------------------------------------------------------------------

    void drawRandomTable(Pattern& p) noexcept
    {
        for (int& entry : randomTable)
            entry = random.next() % (p.lastStep + 1);
        p.drawnLength = p.lastStep;
        redraw = 0;
    }

    // Picks the step a cycle starts on. Backward starts from pendingLastStep rather than lastStep.
    // Random1 rewinds its read index and redraws first if asked to or if the length changed.
    // Random2 resets its step count. Unknown modes leave step unchanged.
    void chooseFirstStep() noexcept
    {
        Pattern& p = current();
        switch (playMode) {
        case kForward:
        case kPendulum:
            step = 0;
            break;
        case kBackward:
            step = p.pendingLastStep;
            break;
        case kRandom1:
            if (redraw != 0 || p.lastStep != p.drawnLength)
                drawRandomTable(p);
            readIndex = 0;
            step = randomTable[0];
            break;
        case kRandom2:
            step = random.next() % (p.lastStep + 1);
            random2Count = 0;
            break;
        default:
            break;
        }
    }

    // Applies the queued last step and clears cycleStarted, so the next playing sample calls
    // startCycle.
    void endCycle(Pattern& p) noexcept
    {
        p.lastStep = p.pendingLastStep;
        cycleStarted = 0;
    }

    // Moves to the next step in the current play order and decides when a cycle ends. It runs once
    // per step: runSample calls it only while stepAdvanced is 0, and it sets stepAdvanced to 1
    // before the call.
    void advanceStep() noexcept
    {
        Pattern& p = current();
        const int old = step;
        switch (playMode) {
        case kForward:
            step = old + 1;
            // Forward example with lastStep 3: from old 3 the step wraps to 0 and the cycle ends.
            if (old >= p.lastStep) {
                step = 0;
                endCycle(p);
            }
            break;
        case kBackward:
            step = old - 1;
            // At the bottom the step jumps to pendingLastStep and only cycleStarted is cleared.
            if (old <= 0) {
                step = p.pendingLastStep;
                cycleStarted = 0; // backward leaves the last step as it was
            }
            break;
        case kPendulum:
            // The turning step plays twice. With lastStep 3 the order is 2, 3, 3, 2, 1, 0, 0, and
            // the cycle ends at the repeated bottom step.
            if (!pendulumFalling) {
                step = old + 1;
                if (old >= p.lastStep) {
                    pendulumFalling = 1;
                    step = old;
                }
            } else {
                step = old - 1;
                if (old <= 0) {
                    pendulumFalling = 0;
                    step = old;
                    endCycle(p);
                }
            }
            break;
        case kRandom1: {
            if (redraw != 0 || p.lastStep != p.drawnLength)
                drawRandomTable(p);
            // The mask keeps the read within the 16 entries. The cycle ends after the read at
            // index lastStep, so a cycle makes lastStep + 1 reads; with lastStep 3 it reads
            // entries 0..3.
            step = randomTable[readIndex & 15];
            const int before = readIndex++;
            if (before >= p.lastStep) {
                readIndex = 0;
                endCycle(p);
            }
            break;
        }
        case kRandom2:
            step = random.next() % (p.lastStep + 1);
            // Counts the steps taken since the first step; the cycle ends once the count has gone
            // past lastStep, and the count restarts at 1.
            if (p.lastStep < random2Count) {
                endCycle(p);
                random2Count = 0;
            }
            ++random2Count;
            break;
        default:
            break;
        }
        // When this call ended the cycle in pattern mode: once 1 queues a stop, and once 0 hands
        // over to the type's hook. Any other once value does neither.
        if (patternMode() && cycleStarted == 0) {
            if (once == 1)
                askToStop();
            else if (once == 0)
                self().cycleEndedInPatternMode();
        }
    }

    // Begins a cycle. In pattern mode it applies the queued pattern and play mode, then picks the
    // first step. In song mode 1 it moves to the next song row. Other modes only mark the cycle
    // started.
    void startCycle() noexcept
    {
        cycleStarted = 1;
        if (patternMode()) {
            if (currentPattern != nextPattern) {
                // The step display is refreshed only when the pattern really changes.
                currentPattern = displayedPattern = nextPattern;
                self().refreshStepDisplay();
            }
            if (playMode != pendingPlayMode)
                playMode = pendingPlayMode;
            chooseFirstStep();
        } else if constexpr (Songs) {
            if (mode == 1) {
                advanceSongRow();
                refreshSongDisplay();
            }
        }
    }

    // Song rows advance once per cycle. A row plays until repeatCounter reaches repeats. After
    // that, a loop-end row (marker 2) jumps back to loopStartRow while loopPass is below
    // loopCount; otherwise play moves on to the next row. With loopCount 3 the loop jumps back
    // twice and moves on on the third pass, resetting the loop fields.
    void advanceSongRow() noexcept
        requires Songs
    {
        SequencerSong& s = song();
        const int r = s.currentRow;
        if (s.repeatCounter < s.repeats) {
            ++s.repeatCounter;
        } else if (s.row(r).loopMarker == 2) {
            if (s.loopPass < s.loopCount) {
                ++s.loopPass;
                s.currentRow = s.loopStartRow;
                s.repeatCounter = 1;
            } else {
                s.currentRow = r + 1;
                s.loopPass = 1;
                s.repeatCounter = 1;
                s.loopCount = 1;
            }
        } else {
            s.currentRow = r + 1;
            s.repeatCounter = 1;
        }
        // A row without a pattern, or the end of the rows, ends the song.
        if (s.row(s.currentRow).pattern == 0) {
            // With once set, a stop is queued and currentRow stays on the empty row, so the spare
            // pattern is chosen below. Otherwise the song starts over at startRow.
            if (once == 1)
                askToStop();
            else
                s.currentRow = s.startRow;
        }
        const SongRow& now = s.row(s.currentRow);
        // Repeats come from the new row. Since repeatCounter restarts at 1, a row with repeats 0
        // or 1 plays once, and a panel value w (stored as w + 1) gives w + 1 plays.
        s.repeats = now.repeats;
        // A loop-start row arms the loop: its count, with this row as the row to jump back to.
        if (now.loopMarker == 1) {
            s.loopCount = now.loopCount;
            s.loopStartRow = s.currentRow;
        }
        // Row modes 1..4 set play modes 0..3, so a song never picks Random2. The new mode takes
        // effect at once: the first step is chosen again and message 7 tells the panel.
        if (now.playMode >= 1 && now.playMode <= 4) {
            pendingPlayMode = playMode = now.playMode - 1;
            chooseFirstStep();
            send(7, playMode);
        }
        // Row patterns 1..33 select indices 0..32, and 33 selects the spare pattern itself. Any
        // other value, such as the 0 of an ended song, plays the spare pattern.
        if (now.pattern >= 1 && now.pattern <= kPatternCount) {
            currentPattern = displayedPattern = now.pattern - 1;
            send(10000, currentPattern);
            self().refreshStepDisplay();
        } else {
            currentPattern = kSparePattern;
        }
    }

    // Reports the six status values 1000..1005, then the nine visible rows of each editor column.
    // The columns are eight bases, 304 to 416 in steps of 16, so one call sends 6 + 72 reports.
    void refreshSongDisplay() noexcept
        requires Songs
    {
        for (int id = 1000; id <= 1005; ++id)
            report(id);
        for (int base = 304; base <= 416; base += 16)
            for (int k = 0; k < kSongEditorRows; ++k)
                report(base + k);
    }

    // ---- the per-sample engine ---------------------------------------------------------------

    void runSample(bool clockHigh, bool startHigh, bool resetHigh) noexcept
    {
        // Only a rising edge of the reset input makes a request, and the request is handled within
        // this same sample.
        if (!resetRequest && resetHigh && !previousResetHigh)
            resetRequest = 1;
        // Any change of the start input's level queues a transport change: high plays, low stops.
        // Message 1 echoes it to the panel, and the change is applied at the next rising clock
        // edge below.
        if (!startStopPending && startHigh != (previousStartStopHigh != 0)) {
            startStopPending = 1;
            pendingPlayState = startHigh ? 1 : 0;
            send(1, pendingPlayState);
        }
        // Reset clears the pulse count and the cycle, restarts the current song, runs the type's
        // hook, and raises the reset output for this one sample only.
        if (resetRequest) {
            pulseCounter = 0;
            cycleStarted = 0;
            if constexpr (Songs) {
                song().restart();
                refreshSongDisplay();
            }
            self().resetWork();
            resetOut = 1.0f;
            step = 0;
            resetRequest = 0;
        } else {
            resetOut = 0.0f;
        }
        // Source 1 follows the sync input. Source 0 toggles the clock every halfPeriod samples; at
        // 48000 Hz and tempo 120 that is 50 samples, a 100-sample clock period. Any other source
        // holds the clock level where it is.
        if (clockSource == 1) {
            clockLevel = clockHigh ? 1 : 0;
        } else if (clockSource == 0) {
            clockPhase += 1.0f;
            if (clockPhase > halfPeriod) {
                clockPhase -= halfPeriod;
                clockLevel = clockLevel ? 0 : 1;
            }
        }
        syncOut = clockLevel ? 1.0f : 0.0f;
        // Waiting for a rising clock edge keeps start and stop aligned to the clock.
        if (startStopPending && clockLevel && !previousClockLevel) {
            playState = pendingPlayState;
            startStopPending = 0;
        }
        // A play state other than 0 or 1, as a load can set, neither runs nor stops and leaves
        // runOut as it was.
        if (playState != 1) {
            if (playState == 0) {
                runOut = 0.0f;
                self().stopWork();
            }
        } else {
            runOut = 1.0f;
            if (cycleStarted == 0)
                startCycle();
            // The step advances on the first playing sample after stepAdvanced is cleared, so a
            // new step begins right after the 60th pulse of the previous one.
            if (stepAdvanced == 0) {
                stepAdvanced = 1;
                advanceStep();
            }
            // edgeState gives one pulseWork per rising clock edge. After kPulsesPerStep (60)
            // edges, stepEndWork receives the step that just finished. At 100 samples per clock
            // period, a step lasts 6000 samples.
            if (!clockLevel) {
                edgeState = 0;
            } else if (edgeState == 0) {
                edgeState = 1;
                self().pulseWork(pulseCounter);
                if (pulseCounter < kPulsesPerStep - 1) {
                    ++pulseCounter;
                } else {
                    pulseCounter = 0;
                    stepAdvanced = 0;
                    self().stepEndWork(step);
                }
            }
        }
        // The previous levels are stored last, after every edge test of this sample has used them.
        self().everySample();
        previousStartStopHigh = startHigh ? 1 : 0;
        previousClockLevel = clockLevel;
        previousResetHigh = resetHigh ? 1 : 0;
    }

    // Ports 0..2 are the sync, start and reset inputs; outputs begin after the inputs. A null
    // buffer anywhere makes the whole block do nothing. Inputs count as high from 0.1, and outputs
    // 0..2 carry sync, run and reset, with the type writing the rest.
    void process(CModule* r, int n) noexcept
    {
        PortTableEntry* ports = r->portTable;
        if (!ports || n <= 0)
            return;
        const float* sync = ports[0].samples;
        const float* start = ports[1].samples;
        const float* reset = ports[2].samples;
        PortTableEntry* out = ports + r->inputCount;
        if (!sync || !start || !reset)
            return;
        for (int k = 0; k < r->outputCount; ++k)
            if (!out[k].samples)
                return;
        for (int i = 0; i < n; ++i) {
            runSample(sync[i] >= 0.1f, start[i] >= 0.1f, reset[i] >= 0.1f);
            out[0].samples[i] = syncOut;
            out[1].samples[i] = runOut;
            out[2].samples[i] = resetOut;
            self().writeOutputs(out, i);
        }
    }

    // ---- messages and panel values -----------------------------------------------------------

    void setTempo() noexcept
    {
        // The half period has to follow every tempo change, and it must be ready before the first
        // sample, which is why create calls this.
        recomputeHalfPeriod();
        self().tempoChanged();
    }

    // Only user patterns 0..31 can be selected. In song mode the song decides what plays, so only
    // the panel changes. In pattern mode the choice is queued for the next cycle start while
    // playing, and applied at once while stopped.
    void selectPattern(int w) noexcept
    {
        if (w < 0 || w >= kUserPatterns)
            return;
        nextPattern = w;
        if (!patternMode()) {
            displayedPattern = w;
            self().refreshStepDisplay();
        } else if (!playing()) {
            currentPattern = displayedPattern = w;
            self().refreshStepDisplay();
        }
    }

    // A press (v 1) on button k makes k the pending last step, turns off the previously lit button
    // and lights 112 + k. Any other value returns to the full 16 steps. While playing, the new
    // length waits for endCycle; while stopped it applies at once.
    void pressEndButton(int k, float v) noexcept
    {
        Pattern& p = displayed();
        if (v == 1.0f) {
            p.pendingLastStep = k;
            send(p.litEndButton, 0);
            p.litEndButton = 112 + k;
        } else {
            p.pendingLastStep = 15;
            p.litEndButton = kFullLengthButton;
            if (Derived::kOffButtonSends127)
                send(kFullLengthButton, 1);
        }
        if (!playing()) {
            p.lastStep = p.pendingLastStep;
            self().refreshStepDisplay();
        }
    }

    // Song messages return 0 when handled and 1 so the type can try the id. Message 15 makes the
    // top visible row both the start and the current row. Message 10001 changes songs only while
    // stopped. Messages 1006 and 1007 scroll by one within 0..990, so the nine visible rows never
    // pass row 999.
    int songMessage(int id, float v, int w) noexcept
        requires Songs
    {
        SequencerSong& s = song();
        switch (id) {
        case 11:
            mode = w;
            return 0;
        case 15:
            if (v > 0.0f) {
                s.startRow = s.currentRow = s.firstVisibleRow;
                refreshSongDisplay();
            }
            return 0;
        case 10001:
            if (!playing() && w >= 0 && w < kSongCount) {
                currentSong = w;
                refreshSongDisplay();
            }
            return 0;
        case 1006:
        case 1007:
            if (v == 1.0f) {
                s.firstVisibleRow = id == 1006 ? std::max(s.firstVisibleRow - 1, 0)
                                               : std::min(s.firstVisibleRow + 1, kLastFirstVisibleRow);
                send(1010, s.firstVisibleRow);
                refreshSongDisplay();
            }
            return 0;
        case 1008:
            if (v == 1.0f) {
                const int first = s.firstVisibleRow;
                // Moves rows first..998 down one place, which drops row 999, and leaves an empty
                // row at the top of the view.
                std::memmove(&s.rows[first + 1], &s.rows[first], sizeof(SongRow) * (kSongRows - 1 - first));
                s.rows[first] = SongRow{};
                s.lastUsedRow = std::min(plusOne(s.lastUsedRow), kSongRows - 1);
                refreshSongDisplay();
            }
            return 0;
        case 1009:
            if (v == 1.0f) {
                const int first = s.firstVisibleRow;
                // Moves rows first + 1..999 up over the top visible row, then empties the last
                // row. lastUsedRow is not lowered.
                std::memmove(&s.rows[first], &s.rows[first + 1], sizeof(SongRow) * (kSongRows - 1 - first));
                s.rows[kSongRows - 1] = SongRow{};
                refreshSongDisplay();
            }
            return 0;
        case 1010:
            s.firstVisibleRow = clampInt(w, 0, kLastFirstVisibleRow);
            refreshSongDisplay();
            return 0;
        default:
            break;
        }
        // An editor id is a column base plus a visible row 0..8. For example, id 389 is base 384
        // with k 5: the repeats of row firstVisibleRow + 5. Ids 320..431 are accepted, so the
        // row-number column 304 cannot be written. Bases 368 and 400 reach the default and return
        // 1.
        const int base = id & ~15;
        const int k = id & 15;
        if (id < 320 || id >= 432 || k >= kSongEditorRows)
            return 1;
        const int r = s.firstVisibleRow + k;
        SongRow& row = s.rows[r];
        switch (base) {
        case 320:
            // Pattern 0 is allowed and ends the song at this row; values above 33 are ignored.
            if (w >= 0 && w <= kPatternCount) {
                row.pattern = w;
                s.raiseLastUsedRow(r);
            }
            return 0;
        case 336:
            // A loop start gets count 1, and any other marker gets count 0; the count column is
            // told either way.
            row.loopMarker = w;
            if (w == 1) {
                row.loopCount = 1;
                send(352 + k, 1);
                s.raiseLastUsedRow(r);
            } else {
                row.loopCount = 0;
                send(352 + k, 0);
            }
            return 0;
        case 352:
            // The count can only be edited on a loop-start row. A value below 1 snaps back to 1,
            // and on other rows the panel is set back to 0.
            if (row.loopMarker == 1) {
                if (v >= 1.0f) {
                    row.loopCount = w;
                } else {
                    row.loopCount = 1;
                    send(352 + k, 1);
                }
            } else {
                send(352 + k, 0);
            }
            return 0;
        case 384:
            // Stored one above the panel value, so panel 2 plays the row three times; plusOne
            // keeps INT_MAX from overflowing.
            row.repeats = plusOne(w);
            s.raiseLastUsedRow(r);
            return 0;
        case 416:
            row.playMode = w;
            s.raiseLastUsedRow(r);
            return 0;
        default:
            return 1;
        }
    }

    int message(const ParameterMessage& m) noexcept
    {
        const int id = m.parameterId;
        // Shared ids come first; end buttons only for types that have them, then song messages,
        // then the type's own.
        const float v = sequencerMessageValue(m, Derived::kOtherKindsAsFloat);
        const int w = truncateToInt(v);
        switch (id) {
        case 1:
            // Takes the same path as the start input: the change waits for the next rising clock
            // edge.
            pendingPlayState = w != 0 ? 1 : 0;
            startStopPending = 1;
            return 0;
        case 2:
            if (v == 1.0f)
                askToStop();
            return 0;
        case 4:
            // The panel shows the coarse tempo one lower: v 119 gives tempo 120, and value()
            // subtracts the 1 again.
            tempoCoarse = v + 1.0f;
            setTempo();
            return 0;
        case 5:
            tempoFine = v;
            setTempo();
            return 0;
        case 6:
            // The factor is about 1/254, so panel 254 gives a swing of 1.0; value() multiplies by
            // 254 to report it back.
            swing = v * 0.003937008f;
            return 0;
        case 7:
            // While playing, the new mode is only pending, and the next pattern-mode cycle start
            // applies it.
            pendingPlayMode = w;
            if (!playing())
                playMode = w;
            return 0;
        case 8:
            if (v != 0.0f)
                redraw = 1;
            return 0;
        case 10:
            clockSource = w;
            return 0;
        case 14:
            once = v > 0.0f ? 1 : 0;
            return 0;
        case 10000:
            selectPattern(w);
            return 0;
        default:
            break;
        }
        if (Derived::kEndButtons && id >= 112 && id < 128) {
            pressEndButton(id & 15, v);
            return 0;
        }
        if constexpr (Songs) {
            if (songMessage(id, v, w) == 0)
                return 0;
        }
        return self().typeMessage(id, v, w);
    }

    // The counters 1002..1005 are stored one higher than the panel shows, so they are reported
    // through minusOne. Id 1001 is the pattern of the current row.
    bool songValue(int id, int& answer) noexcept
        requires Songs
    {
        const SequencerSong& s = song();
        switch (id) {
        case 11:
            answer = mode;
            return true;
        case 10001:
            answer = currentSong;
            return true;
        case 1000:
            answer = s.currentRow;
            return true;
        case 1001:
            answer = s.row(s.currentRow).pattern;
            return true;
        case 1002:
            answer = minusOne(s.repeatCounter);
            return true;
        case 1003:
            answer = minusOne(s.repeats);
            return true;
        case 1004:
            answer = minusOne(s.loopPass);
            return true;
        case 1005:
            answer = minusOne(s.loopCount);
            return true;
        default:
            break;
        }
        const int k = id & 15;
        if (id < 304 || id >= 432 || k >= kSongEditorRows)
            return false;
        const int r = s.firstVisibleRow + k;
        const SongRow& row = s.rows[r];
        switch (id & ~15) {
        case 304:
            // Column 304 reports the absolute row number of the visible row.
            answer = r;
            return true;
        case 320:
            answer = row.pattern;
            return true;
        case 336:
            answer = row.loopMarker;
            return true;
        case 352:
            answer = row.loopCount;
            return true;
        case 384:
            answer = minusOne(row.repeats);
            return true;
        case 416:
            answer = row.playMode;
            return true;
        default:
            return false;
        }
    }

    bool value(int id, int& answer) noexcept
    {
        switch (id) {
        case 1:
        case 2:
            // Both start/stop ids report the applied play state, not a pending one.
            answer = playState;
            return true;
        case 4:
            answer = minusOne(truncateToInt(tempoCoarse));
            return true;
        case 5:
            answer = truncateToInt(tempoFine);
            return true;
        case 6:
            answer = truncateToInt(swing * 254.0f);
            return true;
        case 7:
            answer = playMode;
            return true;
        case 10:
            answer = clockSource;
            return true;
        case 14:
            answer = once;
            return true;
        case 10000:
            answer = currentPattern;
            return true;
        default:
            break;
        }
        if (Derived::kEndButtons && id >= 112 && id < 128) {
            // A button is lit when the displayed pattern's applied lastStep equals k; a pending
            // length does not show until applied.
            answer = displayed().lastStep == (id & 15) ? 1 : 0;
            return true;
        }
        if constexpr (Songs) {
            if (songValue(id, answer))
                return true;
        }
        return self().typeValue(id, answer);
    }

    // ---- state text --------------------------------------------------------------------------

    void reportAllValues() noexcept
    {
        // Reporting happens only when the record's saved flag is set.
        if (record && record->saved)
            self().reportAll();
    }

    void writePatternLine(std::ostream& out, const Pattern& p)
    {
        out << "p ";
        // "p", the lit end button, the packed settings word, then the type's steps.
        writeHexToken(out, static_cast<uint32_t>(p.litEndButton));
        writeHexToken(out, patternSettingsWord(p.flag, p.lastStep, p.pendingLastStep, p.drawnLength));
        self().writePatternSteps(out, p);
        out << "\n";
    }

    // One pattern line into p (null: read and dropped). False when the block has no more tokens.
    bool readPatternLine(StateTokens& tokens, Pattern* p)
    {
        // A line not starting with "p" is skipped whole but still counts as a pattern read. A null
        // target reads into scratch, so surplus patterns are consumed without being stored.
        char token[128];
        if (!tokens.next(token, sizeof token))
            return false;
        if (std::strcmp(token, "p") != 0) {
            tokens.skipLine();
            return true;
        }
        Pattern scratch;
        Pattern& target = p ? *p : scratch;
        uint32_t lit = 0, settings = 0;
        tokens.hex(lit);
        tokens.hex(settings);
        // Settings bits 8..11 are lastStep, 4..7 pendingLastStep, 0..3 drawnLength, and bit 12 the
        // flag; for example 0x1F3A gives flag 1, lastStep 15, pending 3, drawn 10.
        target.litEndButton = static_cast<int>(std::min<uint32_t>(lit, INT_MAX));
        target.lastStep = static_cast<int>(settings >> 8 & 15);
        target.pendingLastStep = static_cast<int>(settings >> 4 & 15);
        target.drawnLength = static_cast<int>(settings & 15);
        target.flag = settings & (1u << 12) ? 1 : 0;
        self().readPatternSteps(tokens, target);
        return true;
    }

    int save(std::ostream& out, const char* indent)
    {
        // Type keys come first, then the shared keys, the 32 pattern lines after their count, and
        // for song types the current song, the mode and the eight song lines. nextPattern and
        // pendingPlayMode are not written.
        self().writeTypeKeys(out, indent);
        writeKeyedInt(out, indent, "current_state", playState);
        writeKeyedInt(out, indent, "clock_source", clockSource);
        writeKeyedFloat(out, indent, "tempo_coarse", tempoCoarse);
        writeKeyedFloat(out, indent, "tempo_fine", tempoFine);
        writeKeyedFloat(out, indent, "swing", swing);
        writeKeyedInt(out, indent, "play_mode", playMode);
        writeKeyedInt(out, indent, "current_pattern", currentPattern);
        writeKeyedInt(out, indent, "get_pattern", displayedPattern);
        writeKeyedInt(out, indent, "once", once);
        writeKeyedInt(out, indent, "patterns", kUserPatterns);
        for (int p = 0; p < kUserPatterns; ++p)
            writePatternLine(out, patterns[p]);
        if constexpr (Songs) {
            writeKeyedInt(out, indent, "current_song", currentSong);
            writeKeyedInt(out, indent, "mode", mode);
            writeKeyedInt(out, indent, "songs", kSongCount);
            for (const SequencerSong& s : bank.songs)
                writeSongLine(out, s);
        }
        return 0;
    }

    void setCurrentPattern(int w) noexcept
    {
        // The spare pattern may be loaded as current, but nextPattern follows only a user pattern.
        currentPattern = clampInt(w, 0, kSparePattern);
        // A loaded pattern keeps playing: the next cycle start would otherwise go back to the
        // pattern selected before the load.
        if (currentPattern < kUserPatterns)
            nextPattern = currentPattern;
    }

    void readKey(const char* key, double x, StateTokens& tokens)
    {
        const int w = saturatedInt(x);
        // The type sees each key first and may take over a shared key.
        if (self().readTypeKey(key, x))
            return;
        if (!std::strcmp(key, "swing")) {
            swing = static_cast<float>(x);
        } else if (!std::strcmp(key, "play_mode")) {
            playMode = pendingPlayMode = w;
        } else if (!std::strcmp(key, "tempo_coarse")) {
            tempoCoarse = static_cast<float>(x);
            setTempo();
        } else if (!std::strcmp(key, "tempo_fine")) {
            tempoFine = static_cast<float>(x);
            setTempo();
        } else if (!std::strcmp(key, "clock_source")) {
            clockSource = w;
        } else if (!std::strcmp(key, "current_state")) {
            playState = w;
        } else if (!std::strcmp(key, "current_pattern")) {
            setCurrentPattern(w);
        } else if (!std::strcmp(key, "get_pattern")) {
            displayedPattern = clampInt(w, 0, kUserPatterns - 1);
        } else if (!std::strcmp(key, "once")) {
            once = w;
        } else if (!std::strcmp(key, "patterns")) {
            // Reads w pattern lines from the text that follows the key. Lines past the 32nd are
            // read and dropped, and reading stops when the block runs out.
            for (long long i = 0; i < w; ++i)
                if (!readPatternLine(tokens, i < kUserPatterns ? &patterns[i] : nullptr))
                    break;
        } else if constexpr (Songs) {
            if (!std::strcmp(key, "current_song")) {
                currentSong = clampInt(w, 0, kSongCount - 1);
            } else if (!std::strcmp(key, "mode")) {
                mode = w;
            } else if (!std::strcmp(key, "songs")) {
                // Every song is cleared before reading, so songs that are missing from the text
                // stay empty.
                for (SequencerSong& s : bank.songs)
                    s.clearContent();
                for (long long i = 0; i < w; ++i)
                    if (!readSong(tokens, i < kSongCount ? &bank.songs[i] : nullptr))
                        break;
            }
        }
    }

    void loadKeyed(std::istream& in)
    {
        StateTokens tokens(in);
        char key[128];
        // Each key is followed by one numeric token, which is consumed before readKey. A key
        // without one reads as 0.
        while (!isEndOfBlock(in)) {
            if (!tokens.next(key, sizeof key)) {
                isEndOfBlock(in); // the brace the tokens stopped at
                return;
            }
            double x = 0.0;
            tokens.number(x);
            readKey(key, x, tokens);
        }
    }

    // Saturates, then holds to a step index 0..15.
    static int stepNumber(double x) noexcept { return clampInt(saturatedInt(x), 0, 15); }

    // One pass of the older layout; false when the text ends inside it.
    bool readPositionalOnce(StateTokens& t)
    {
        double x = 0.0;
        if (!t.number(x))
            return false;
        playState = saturatedInt(x);
        if (!t.number(x))
            return false;
        clockSource = saturatedInt(x);
        if (!t.number(x))
            return false;
        tempoCoarse = static_cast<float>(x);
        if (!t.number(x))
            return false;
        tempoFine = static_cast<float>(x);
        setTempo();
        if (!t.number(x))
            return false;
        swing = static_cast<float>(x);
        if (!t.number(x))
            return false;
        playMode = pendingPlayMode = saturatedInt(x);
        if (!t.number(x))
            return false;
        setCurrentPattern(saturatedInt(x));
        if (!t.number(x))
            return false;
        displayedPattern = clampInt(saturatedInt(x), 0, kUserPatterns - 1);
        if (!self().readPositionalExtras(t))
            return false;
        if constexpr (Songs) {
            if (!t.number(x))
                return false;
            currentSong = clampInt(saturatedInt(x), 0, kSongCount - 1);
        }
        if (!t.number(x))
            return false;
        once = saturatedInt(x);
        for (int i = 0; i < kUserPatterns; ++i) {
            Pattern& p = patterns[i];
            double head[4];
            for (double& h : head)
                if (!t.number(h))
                    return false;
            p.pendingLastStep = stepNumber(head[0]);
            p.lastStep = stepNumber(head[1]);
            // Unlike the keyed layout, the lit button is only saturated, not held to a range.
            p.litEndButton = saturatedInt(head[2]);
            p.drawnLength = stepNumber(head[3]);
            if (!self().readPositionalPattern(t, p))
                return false;
        }
        if constexpr (Songs) {
            for (SequencerSong& s : bank.songs) {
                s.clearContent();
                if (!readSong(t, &s))
                    return false;
            }
        }
        return true;
    }

    // Passes repeat until the block ends, so a later pass overwrites an earlier one.
    void loadPositional(std::istream& in)
    {
        StateTokens tokens(in);
        while (!isEndOfBlock(in)) {
            if (!readPositionalOnce(tokens)) {
                isEndOfBlock(in); // a pass cut short ends at the brace
                return;
            }
        }
    }

    int load(std::istream& in)
    {
        // A leading digit selects the positional layout; anything else is read as keys.
        if (nextIsDigit(in))
            loadPositional(in);
        else
            loadKeyed(in);
        reportAllValues();
        return 0;
    }

    int saveItem(std::ostream& out, const char* indent, int item)
    {
        // Item 10000 is the pattern that plays, not the displayed one; item 10001 is the current
        // song. Other items return 1.
        if (item == 10000) {
            writePatternLine(out, current());
            return 0;
        }
        if constexpr (Songs) {
            if (item == 10001) {
                writeSongItem(out, indent, song());
                return 0;
            }
        }
        return 1;
    }

    int loadItem(std::istream& in, int item)
    {
        StateTokens tokens(in);
        // The item reports success even when the pattern line could not be read.
        if (item == 10000) {
            // The spare pattern is never edited: the item goes to the pattern on the panel.
            readPatternLine(tokens, &patterns[currentPattern == kSparePattern ? displayedPattern : currentPattern]);
            self().afterPatternItem();
            return 0;
        }
        if constexpr (Songs) {
            if (item == 10001) {
                // The song is cleared first, so a short item leaves the rest of it empty.
                song().clearContent();
                readSong(tokens, &song());
                self().afterSongItem();
                return 0;
            }
        }
        return 1;
    }

    // ---- the record --------------------------------------------------------------------------

    static Derived& of(CModule* r) noexcept { return *static_cast<Derived*>(moduleData(r)); }

    // Both callbacks run the same per-sample engine; a tick is a one-sample block.
    static void blockCallback(CModule* r, int n) { of(r).process(r, n); }
    static void tickCallback(CModule* r) { of(r).process(r, 1); }
    // A null message is reported as unhandled.
    static int messageCallback(CModule* r, ParameterMessage* m) { return m ? of(r).message(*m) : 1; }
    static int valueCallback(CModule* r, int id, ParameterMessage* out)
    {
        int answer = 0;
        const bool known = of(r).value(id, answer);
        if (out) {
            out->kind = kMessagePosition;
            out->parameterId = id;
            out->moduleId = r->id;
            // An unknown id still fills out, with 0, and the callback returns 1.
            out->value.i = known ? answer : 0;
        }
        return known ? 0 : 1;
    }
    static int saveCallback(CModule* r, std::ostream& out, const char* indent) { return of(r).save(out, indent); }
    static int loadCallback(CModule* r, std::istream& in) { return of(r).load(in); }
    static int saveItemCallback(CModule* r, std::ostream& out, const char* indent, int item)
    {
        // A null indent is written as no indent.
        return of(r).saveItem(out, indent ? indent : "", item);
    }
    static int loadItemCallback(CModule* r, std::istream& in, int item) { return of(r).loadItem(in, item); }
    static void destroyCallback(CModule* r) { of(r).~Derived(); }

    // The factory of a type: refuses a line without a positive rate or a name.
    static CModule* create(const char* typeId, const char* line, int outputs) noexcept
    {
        // Refuses the line before anything is allocated. The record has three inputs and the
        // type's number of outputs. The type is built in place in the record's data, and the tempo
        // is set before the callbacks go in, so the half period is ready for the first sample.
        float rate = 0.0f;
        char name[64];
        if (!readSequencerLine(typeId, line, rate, name))
            return nullptr;
        CModule* r = allocateModuleRecord(sizeof(Derived));
        if (!r || !initModule(r, 3, outputs)) {
            freeModuleRecord(r);
            setEngineDiagnostic("can't allocate memory for module %s %s\n", typeId, name);
            return nullptr;
        }
        Derived* s = new (moduleData(r)) Derived();
        s->record = r;
        s->sampleRate = rate;
        s->setTempo();
        r->tick = tickCallback;
        r->processBlock = blockCallback;
        r->handleMessage = messageCallback;
        r->getParameterValue = valueCallback;
        r->saveState = saveCallback;
        r->loadState = loadCallback;
        r->saveStateAlt = saveItemCallback;
        r->loadStateAlt = loadItemCallback;
        r->destroy = destroyCallback;
        setModuleTypeName(r, typeId);
        setModuleInstanceName(r, name);
        return r;
    }
};

} // namespace qel
