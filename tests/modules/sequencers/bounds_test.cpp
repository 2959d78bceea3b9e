// Hostile state texts and messages: counts, rows and selections far out of range, and values of
// 1e30, -1 and not-a-number, loaded and played by every type within the model's bounds. The
// sanitizer lane (tools/sanitize.sh) runs this same table instrumented.
#include "sequencer_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace qel::test {
namespace {

// Every index the model keeps is inside its table.
template <class T>
void expectWithinBounds(SequencerRig& rig, const std::string& what)
{
    // currentPattern may reach kSparePattern inclusive, while nextPattern and displayedPattern
    // must stay below kUserPatterns.
    T& s = rig.as<T>();
    EXPECT_GE(s.currentPattern, 0) << what;
    EXPECT_LE(s.currentPattern, kSparePattern) << what;
    EXPECT_GE(s.nextPattern, 0) << what;
    EXPECT_LT(s.nextPattern, kUserPatterns) << what;
    EXPECT_GE(s.displayedPattern, 0) << what;
    EXPECT_LT(s.displayedPattern, kUserPatterns) << what;
    EXPECT_GE(s.step, 0) << what;
    EXPECT_LT(s.step, kSequencerSteps) << what;
    EXPECT_GE(s.currentSong, 0) << what;
    EXPECT_LT(s.currentSong, kSongCount) << what;
    EXPECT_GE(s.readIndex, 0) << what;
    EXPECT_LT(s.readIndex, kSequencerSteps) << what;
    // Every pattern, used or not, must keep all three of its lengths inside the step table.
    for (const auto& p : s.patterns) {
        for (int v : {p.lastStep, p.pendingLastStep, p.drawnLength}) {
            EXPECT_GE(v, 0) << what;
            EXPECT_LT(v, kSequencerSteps) << what;
        }
    }
    // Only types with songs have a bank. The if constexpr lets the other types compile without
    // bank.songs.
    if constexpr (T::kHasSongs) {
        for (const SequencerSong& song : s.bank.songs) {
            EXPECT_GE(song.firstVisibleRow, 0) << what;
            EXPECT_LE(song.firstVisibleRow, kLastFirstVisibleRow) << what;
            EXPECT_GE(song.startRow, 0) << what;
            EXPECT_LT(song.startRow, kSongRows) << what;
            EXPECT_GE(song.lastUsedRow, 0) << what;
            EXPECT_LT(song.lastUsedRow, kSongRows) << what;
            EXPECT_GE(song.currentRow, 0) << what;
            // currentRow alone may equal kSongRows, one past the last row, while the other row
            // fields must stay below it.
            EXPECT_LE(song.currentRow, kSongRows) << what;
            EXPECT_GE(song.loopStartRow, 0) << what;
            EXPECT_LT(song.loopStartRow, kSongRows) << what;
        }
    }
}

void expectWithinBounds(SequencerRig& rig, const std::string& type, const std::string& what)
{
    // Chooses the model type by comparing id strings. Any id not matched here is checked as a
    // MultiSequencer.
    if (type == "sequencer_dg_s")
        expectWithinBounds<GateSequencer<true, true>>(rig, what);
    else if (type == "sequencer_dg")
        expectWithinBounds<GateSequencer<true, false>>(rig, what);
    else if (type == "sequencer_sg_s")
        expectWithinBounds<GateSequencer<false, true>>(rig, what);
    else if (type == "sequencer_sg")
        expectWithinBounds<GateSequencer<false, false>>(rig, what);
    else if (type == "sequencer_cv_s")
        expectWithinBounds<CvSequencer<true>>(rig, what);
    else if (type == "sequencer_cv")
        expectWithinBounds<CvSequencer<false>>(rig, what);
    else
        expectWithinBounds<MultiSequencer>(rig, what);
}

// Plays a while on the own clock, then on an outside clock with resets, and through the state
// text once more; every output stays a number.
void play(SequencerRig& rig, const std::string& what)
{
    // Message 1 at 1 is followed by 3000 samples of output, and every sample of every output must
    // be finite.
    rig.send(1, 1.0f);
    for (const auto& out : rig.collectAll(3000, 256))
        for (float x : out)
            ASSERT_TRUE(std::isfinite(x)) << what;
    // Message 10 at 1 is what the clock tests use to select the outside clock, and the loop below
    // then drives that clock by hand.
    rig.message(10, 1.0f);
    rig.message(1, 1.0f);
    // The clock is high for 50 of every 97 pulses, and reset fires when i % 131 == 0, which is at
    // i = 0, 131, 262 and 393.
    for (int i = 0; i < 400; ++i)
        for (float x : rig.pulse(i % 97 < 50 ? 1.0f : 0.0f, i % 131 == 0 ? 1.0f : 0.0f))
            ASSERT_TRUE(std::isfinite(x)) << what;
    // Saving and reloading the played state runs its own output back through the loader before the
    // second bounds check.
    const std::string text = rig.saveText();
    rig.load(text);
    // Discards whatever messages the reload sent.
    rig.takeSent();
}

const std::vector<std::string>& hostileTexts()
{
    // Built once on first use and shared by every test that reads it.
    static const std::vector<std::string> texts = [] {
        // Mixes keyed lines holding huge, negative and NaN numbers with bare item lines, a lone
        // key, and empty text.
        std::vector<std::string> t = {
            "  current_pattern 1e30\n  get_pattern -1\n  current_song nan\n  mode 1e30\n  once -1",
            "  current_pattern -7\n  get_pattern 99\n  current_song 1000\n  current_state 1\n  mode 1",
            "  tempo_coarse 1e30\n  tempo_fine -1e30\n  swing nan\n  play_mode 1e30\n  current_state 1",
            "  tempo_coarse 0\n  swing 1e30\n  play_mode -1\n  current_state 1\n  clock_source -1e30",
            "  tempo_coarse -1\n  swing -1\n  play_mode 3\n  current_state 1",
            "  tempo_coarse nan\n  tempo_fine nan\n  play_mode 4\n  current_state 1",
            "  patterns 1e30\np ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff "
            "ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff\n",
            "  patterns -5\n  songs -1\n  current_state 1",
            "  songs 1e30\n1e30 1e30 1e30 1 1 1 1 1\n-1 -1 -1\nnan nan nan\n",
            "  songs 8\n995 5000 -3 1 1 1 1 1 33 2 1e30 -1 5\n0 -7 0\n",
            "  songs 20\n",
            "  mode 1\n  current_state 1\n  once 1\n  songs 8\n0 3 999 1 2 2 1e30 9 2 1 0 0 0 -40 2 -1 1e30 1e30 "
            "1 0 0 0 0\n0 0 0 40 1 1e30 1e30 1e30\n",
            "  patterns 40\n" + [] {
                // Forty pattern lines, each with twenty fields of -1.
                std::string lines;
                for (int i = 0; i < 40; ++i)
                    lines += "p -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1\n";
                return lines;
            }(),
            "1 0 1e30 nan 1e30 1e30 1e30 -1 1e30 99 -1 1e30 99 -7 1e30 nan 1e30",
            "1 0 -120 0 nan 3 40 40 40 40 40 40 " + std::string(2000, '7').insert(1000, " "),
            "1e30 1e30",
            "swing",
            "",
        };
        return t;
    }();
    return texts;
}

TEST(SequencerBounds, HostileStateTextsLoadAndPlayWithinTheModel)
{
    // Every type loads every text on a fresh rig, so nothing left over from one text reaches the
    // next.
    for (const SequencerType& type : kSequencerTypes) {
        for (const std::string& text : hostileTexts()) {
            SequencerRig rig(type.factory);
            // Only the first 60 characters of a text go into the failure label, which keeps labels
            // short for the long texts.
            const std::string what = std::string(type.id) + " loading \"" + text.substr(0, 60) + "\"";
            rig.load(text);
            expectWithinBounds(rig, type.id, what);
            play(rig, what);
            expectWithinBounds(rig, type.id, what + ", played");
        }
    }
}

TEST(SequencerBounds, HostileItemsLoadWithinTheModel)
{
    const char* items[] = {
        "5000 2000 -3 1 1 1 1 1",
        "1e30 1e30 1e30",
        "nan -1 nan",
        "p ffffffff ffffffff",
        "q",
        "",
    };
    for (const SequencerType& type : kSequencerTypes) {
        for (const char* item : items) {
            SequencerRig rig(type.factory);
            const std::string what = std::string(type.id) + " item \"" + item + "\"";
            // Each item is loaded at two indices far above the tables, and at -1.
            rig.loadItem(10000, item);
            rig.loadItem(10001, item);
            rig.loadItem(-1, item);
            expectWithinBounds(rig, type.id, what);
            play(rig, what);
            expectWithinBounds(rig, type.id, what + ", played");
        }
    }
}

TEST(SequencerBounds, HostileMessagesAreHeldOrIgnored)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Huge, negative and NaN values sit alongside 33, 1000, 2.5 and 1.
    const float values[] = {1e30f, -1.0f, nan, -1e30f, 1e9f, 33.0f, 1000.0f, 2.5f, 1.0f};
    std::vector<int> ids = {0, 1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 14, 15, 10000, 10001, 10004, 1006, 1007, 1008, 1009,
                            1010, 1000, 127, 431, 16383, -1, 65535};
    // Adds the first, ninth, tenth and last id of each 16-wide base, so base 176 gives 176, 184,
    // 185 and 191.
    for (int k : {0, 8, 9, 15})
        for (int base : {16, 32, 48, 64, 80, 96, 112, 144, 160, 176, 192, 208, 224, 304, 320, 336, 352, 368, 384, 400, 416})
            ids.push_back(base + k);
    for (const SequencerType& type : kSequencerTypes) {
        for (float v : values) {
            SequencerRig rig(type.factory);
            const std::string what = std::string(type.id) + " value " + std::to_string(v);
            // For each kind, every id is sent in turn, and then the rig runs 64 samples before the
            // next kind.
            for (int kind : {kMessagePosition, kMessagePositionFloat, kMessageValue, kMessageText}) {
                for (int id : ids) {
                    ParameterMessage m;
                    m.kind = kind;
                    m.parameterId = id;
                    m.moduleId = rig.module->id;
                    // A position carries an int, so v goes through truncateToInt. A text message
                    // carries a null text pointer whatever v is.
                    if (kind == kMessagePosition)
                        m.value.i = truncateToInt(v);
                    else if (kind == kMessageText)
                        m.value.text = nullptr;
                    else
                        m.value.f = v;
                    // Messages go straight to handleMessage rather than through rig.send, and
                    // rig.panel(id) follows each one.
                    rig.module->handleMessage(rig.module, &m);
                    rig.panel(id);
                }
                rig.run(64);
            }
            expectWithinBounds(rig, type.id, what);
            play(rig, what);
            expectWithinBounds(rig, type.id, what + ", played");
        }
    }
}

TEST(SequencerBounds, TheFactoriesRefuseALineWithoutARateOrAName)
{
    const char* lines[] = {"", "0 512 seq", "-44100 512 seq", "nan 512 seq", "48000 512", "48000", "abc 512 seq"};
    for (const SequencerType& type : kSequencerTypes) {
        for (const char* line : lines) {
            // Clearing the diagnostic before each line means the check below sees only what this
            // call reported, which must name the type id.
            clearEngineDiagnostic();
            EXPECT_EQ(type.factory(line), nullptr) << type.id << " \"" << line << "\"";
            EXPECT_NE(std::string(engineDiagnostic()).find(type.id), std::string::npos) << line;
        }
        // A null line is refused as well.
        EXPECT_EQ(type.factory(nullptr), nullptr);
        // A line with rate, block size and name is accepted. Its third field becomes instanceName,
        // and every type has three inputs.
        CModule* record = type.factory("44100 1024 probe");
        ASSERT_NE(record, nullptr) << type.id;
        EXPECT_STREQ(record->typeName, type.id);
        EXPECT_STREQ(record->instanceName, "probe");
        EXPECT_EQ(record->inputCount, 3);
        EXPECT_EQ(record->outputCount, type.outputs);
        freeModuleTree(record);
    }
}

} // namespace
} // namespace qel::test
