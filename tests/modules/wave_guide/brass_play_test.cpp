// The brass playing: its signal path, note events and dynamics, pitch tracking and bore tuning.
#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/brass_block.h"
#include "modules/wave_guide/brass_tuning.h"

#include "brass_rig.h"
#include "support/render_measures.h"
#include "modular/synth_queues.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qel {
namespace {

// Gives std::unique_ptr a deleter that releases a module built by create_brass through
// freeModuleTree, not through delete, so the whole module tree goes when the pointer leaves scope.
struct PlayDeleter {
    void operator()(CModule* record) const { freeModuleTree(record); }
};
using PlayPtr = std::unique_ptr<CModule, PlayDeleter>;
using test::BrassRig;

// Stands in for the host's queue writer. It records every integer report as an (id, value) pair in
// arrival order and drops value messages. Tests that attach it to hostWriter set hostWriter back
// to null before the object leaves scope.
class PlayReports : public QelGuiQueueWriter {
public:
    // Reports in the order the module wrote them; the meter test relies on that order.
    std::vector<std::pair<int, int>> ints;
    // Value messages are accepted and discarded, so only integer reports reach the vector.
    int write(GuiValueMessage*) override { return 0; }
    int writeInt(CModule*, int id, int value) override
    {
        ints.emplace_back(id, value);
        return 0;
    }
};

// Sends a value message straight to the module's own handler, as the host would, with the float in
// value.f.
void playValue(CModule* record, int id, float value)
{
    ParameterMessage m;
    m.kind = kMessageValue;
    m.parameterId = id;
    m.value.f = value;
    record->handleMessage(record, &m);
}

// Same path as playValue, but a position message with the integer in value.i; the tests use it for
// switch-like parameters.
void playPosition(CModule* record, int id, int position)
{
    ParameterMessage m;
    m.kind = kMessagePosition;
    m.parameterId = id;
    m.value.i = position;
    record->handleMessage(record, &m);
}

// Builds a file name in the gtest temp directory from the process id and the stem. For example,
// pid 1234 and stem "strong" give TempDir + "1234_brass_play_strong.txt", so separate test
// processes never share a file.
std::string playTempPath(const char* stem)
{
    return testing::TempDir() + std::to_string(getpid()) + "_brass_play_" + stem + ".txt";
}

// The geometry, the lip, the given notes' records and any extra lines, checked by the reference.
std::string playReference(const BrassData& d, const char* mode, const std::vector<int>& notes,
                          const std::string& extra = "")
{
    // The mode doubles as the file stem, so each reference mode writes its own file.
    const std::string path = playTempPath(mode);
    {
        std::ofstream out(path);
        // Seventeen significant digits let every double be read back exactly by the reference
        // script.
        out.precision(17);
        // The header lines pull the model values by parameter id through value and intValue. The
        // lip delay's line also carries the lip coefficients that follow.
        out << "fs " << d.sample_rate_d << "\noverblow_note " << d.intValue(8) << "\nregister_hole " << d.value(78)
            << "\nz_cor " << d.value(35) << "\npiston " << d.intValue(47) << "\npitchbase " << d.intValue(48)
            << "\nlip " << d.lip_delay;
        for (double l : d.lip_coefs)
            out << " " << l;
        // The note-correspondence table is written whole, one line of integers.
        out << "\ncorresp";
        for (int v : d.noteCorrespTable.values)
            out << " " << v;
        out << "\n";
        // Writes one line per requested note: its index, its bore delay, bore coefficients
        // c[1..5], the g, f and e arrays, and the register delay last.
        for (int n : notes) {
            const BrassBoreNote& r = d.bore[static_cast<size_t>(n)];
            out << "note " << n << " " << d.bore_delay[static_cast<size_t>(n)];
            // Starts at index 1, so c[0] is never sent to the reference.
            for (size_t k = 1; k < 6; ++k)
                out << " " << r.c[k];
            for (double v : r.g)
                out << " " << v;
            for (double v : r.f)
                out << " " << v;
            for (double v : r.e)
                out << " " << v;
            out << " " << d.bore_register_delay[static_cast<size_t>(n)] << "\n";
        }
        // Written raw after the note lines; a caller's extra text must end its own line, as the
        // rendered-samples caller does.
        out << extra;
    }
    // The closing brace above has flushed and closed the file before the script reads it. The
    // tests pass only when the script prints exactly "ok\n".
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " +
                                                        test::fixturePath(KORVEX_TEST_DIR, "brass_reference.py") +
                                                        " " + mode + " " + path);
    // The file is removed once the command returns, whatever its result.
    std::remove(path.c_str());
    return result.output;
}

// A held note: table note 48 at velocity index 101, sustained for as long as the test runs.
void holdNote(BrassRig& rig, int note = 48)
{
    // The release case in BrassNotes shows that 500 here releases a note 22050 samples (0.5 s at
    // 44.1 kHz) after its attack. 5000 therefore holds a note through the tests here, which play
    // at most a few seconds.
    playValue(rig.record(), 137, 5000.0f); // sustain_time_auto
    // Pitch is in octaves from note 60: note 48 gives -1.0 and note 40 gives -1.667.
    rig.pitch = (note - 60) / 12.0f;
    // 0.8 × 127 = 101.6, which the level cases show truncates to velocity index 101.
    rig.pressure = 0.8f;
    rig.gateTo(1.0f);
}

// Frequency of a signal from its upward zero crossings, interpolated between samples.
double crossingFrequency(const std::vector<float>& x, double fs)
{
    // The -1 sentinels mark that no crossing has been found yet. periods starts at -1 so the first
    // crossing only fixes the start of the first period.
    double first = -1.0, last = -1.0;
    int periods = -1;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i] >= 0.0f && x[i - 1] < 0.0f) {
            // Linear interpolation between the two samples around the crossing. For example,
            // x[i-1] = -0.2 and x[i] = 0.6 at i = 10 place it at 10 - 0.6/0.8 = 9.25. The divisor
            // is always positive, because x[i] >= 0 > x[i-1].
            const double at = static_cast<double>(i) - x[i] / static_cast<double>(x[i] - x[i - 1]);
            if (first < 0.0)
                first = at;
            last = at;
            ++periods;
        }
    // Whole periods between the first and last crossing, over the time they span. For example, 10
    // periods across 1000 samples at 44100 Hz give 441 Hz. With fewer than two crossings the
    // result is 0.
    return periods > 0 ? periods * fs / (last - first) : 0.0;
}

// ---- the signal path ----

TEST(BrassSound, HeldNoteSoundsInHarmonicPartialsOnOneOfItsBorePeaks)
{
    // Three notes spread over the range, each in a fresh rig.
    for (int note : {40, 48, 60}) {
        SCOPED_TRACE(note);
        BrassRig rig;
        holdNote(rig, note);
        // Half a second is played and discarded before recording.
        rig.run(22050);
        std::vector<float> out1;
        // One second of the first output goes to the reference, together with the bore record of
        // the note the model settled on.
        rig.run(44100, &out1);
        std::ostringstream samples;
        samples.precision(9);
        samples << "samples";
        for (float x : out1)
            samples << " " << x;
        samples << "\n";
        // cur_note is read after playing, so the reference checks the bore the model actually
        // selected.
        EXPECT_EQ(playReference(rig.data(), "rendered", {rig.data().cur_note}, samples.str()), "ok\n");
    }
}

// The fundamental output's frequency over the last 0.3 s of a note held 0.6 s at a velocity of 0.8.
double heldFrequency(BrassRig& rig, int note, double rate)
{
    // One gated-off block puts the new pitch in place before the gate rises.
    rig.pitch = (note - 60) / 12.0f;
    rig.run(512);
    rig.gateTo(1.0f);
    // The first 0.3 s are discarded and only the second output's last 0.3 s is measured; both
    // lengths scale with the rate.
    rig.run(static_cast<int>(0.3 * rate));
    std::vector<float> out2;
    rig.run(static_cast<int>(0.3 * rate), nullptr, &out2);
    return crossingFrequency(out2, rate);
}

TEST(BrassSound, ItsSavedStateRestoresThePitchAtEveryRate)
{
    // A rate change saves the module, builds it again at the new rate and loads the text; so
    // does every host that reopens a project. The notes must sound where a fresh module plays them.
    for (int note : {45, 69}) {
        // The reference pitch comes from a freshly built module at 44.1 kHz.
        BrassRig fresh("44100 512 horn");
        const double freshHz = heldFrequency(fresh, note, 44100.0);
        // One saved text is loaded at every rate, so only the rate differs between the loaded
        // rigs.
        const std::string saved = fresh.saveText();
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            SCOPED_TRACE(testing::Message() << "note " << note << " loaded at " << rate);
            const std::string line = std::to_string(static_cast<int>(rate)) + " 512 horn";
            BrassRig loaded(line.c_str());
            loaded.loadText(saved);
            // Where the fresh module plays (a tube delay rounds to the rate), and near the note itself.
            const double hz = heldFrequency(loaded, note, rate);
            // In cents: at the saving rate the loaded module must match within 0.01 cent. At other
            // rates it may differ by 16 cents, since the tube delay is whole samples at each rate.
            EXPECT_NEAR(1200.0 * std::log2(hz / freshHz), 0.0, rate == 44100.0 ? 0.01 : 16.0) << hz << " Hz";
            // Independently, it must lie within 50 cents of equal temperament; note 45, for
            // example, is 440 × 2^(-24/12) = 110 Hz.
            EXPECT_NEAR(1200.0 * std::log2(hz / (440.0 * std::exp2((note - 69) / 12.0))), 0.0, 50.0) << hz << " Hz";
        }
    }
}

// What a state's load must give back: the bores, the delays, the lips, the pitch search and the
// tables that the parameters' actions derive.
void expectSameModel(const BrassData& a, const BrassData& b)
{
    // Every note's bore arrays and bandpass coefficients must match exactly, not approximately.
    for (size_t n = 0; n < kBrassNotes; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(a.bore[n].c, b.bore[n].c);
        EXPECT_EQ(a.bore[n].g, b.bore[n].g);
        EXPECT_EQ(a.bore[n].f, b.bore[n].f);
        EXPECT_EQ(a.bore[n].e, b.bore[n].e);
        EXPECT_EQ(a.bore[n].radiationFeedback, b.bore[n].radiationFeedback);
        EXPECT_EQ(a.filters[n].bandpassA, b.filters[n].bandpassA);
    }
    EXPECT_EQ(a.tube_delay, b.tube_delay);
    EXPECT_EQ(a.register_delay, b.register_delay);
    EXPECT_EQ(a.emb_coefs, b.emb_coefs);
    EXPECT_EQ(a.reed_mode, b.reed_mode);
    EXPECT_EQ(a.lip_delay, b.lip_delay);
    EXPECT_EQ(a.lip_coefs, b.lip_coefs);
    EXPECT_EQ(a.zeta_default, b.zeta_default);
    EXPECT_EQ(a.k1_table, b.k1_table);
    EXPECT_EQ(a.zeta_cur, b.zeta_cur);
    EXPECT_EQ(a.ua_cur, b.ua_cur);
    EXPECT_EQ(a.pitch_tracking_on, b.pitch_tracking_on);
    EXPECT_EQ(a.tuning_pass, b.tuning_pass);
    // tuned_var is compared by which variable it points at, since the two objects' addresses
    // always differ.
    EXPECT_EQ(a.tuned_var == &a.ua_cur, b.tuned_var == &b.ua_cur);
    EXPECT_EQ(a.tune_upper, b.tune_upper);
    EXPECT_EQ(a.tune_direction, b.tune_direction);
    EXPECT_EQ(a.interp_len, b.interp_len);
    EXPECT_EQ(a.closing_ramp_inc, b.closing_ramp_inc);
}

TEST(BrassSound, ASavedStateLoadsBackTheModelItWasSavedFrom)
{
    // Each case is set up by messages on a fresh module, saved, and loaded into another fresh one.
    const struct {
        const char* what;
        std::function<void(CModule*)> setUp;
    } cases[] = {
        {"fresh", [](CModule*) {}},
        {"allpass coefficient", [](CModule* r) { playValue(r, 36, 0.3f); }},
        {"tube radius", [](CModule* r) { playValue(r, 4, 0.009f); }},
        {"losses and a cone", [](CModule* r) {
             playValue(r, 7, 2.0f);
             playValue(r, 3, 1.5f);
         }},
        {"lips of one mode", [](CModule* r) { playPosition(r, 29, 0); }},
        {"lips of one mode and back", [](CModule* r) {
             playPosition(r, 29, 0);
             playPosition(r, 29, 1);
         }},
        {"pitch tracking", [](CModule* r) { playPosition(r, 64, 1); }},
        {"times and zeta", [](CModule* r) {
             playValue(r, 31, 25.0f);
             playValue(r, 30, 40.0f);
             playValue(r, 32, 0.3f);
         }},
    };
    // Both rates, so a load also reproduces a model built at 48 kHz.
    for (const char* line : {"44100 512 horn", "48000 512 horn"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << line);
            // Both rigs start fresh at the same rate; only "saved" receives the case's messages.
            BrassRig saved(line), loaded(line);
            c.setUp(saved.record());
            // The saved rig's text is the only thing passed to the loaded rig.
            loaded.loadText(saved.saveText());
            expectSameModel(saved.data(), loaded.data());
            // And so the same sound, given the same noise.
            saved.data().random.seed(7);
            loaded.data().random.seed(7);
            // Plays note 57 (pitch -0.25): 8000 samples with the gate up and 4000 after release.
            // Both outputs are appended in order and returned for exact comparison.
            auto play = [](BrassRig& rig) {
                std::vector<float> out1, out2;
                rig.pitch = (57 - 60) / 12.0f;
                rig.gateTo(1.0f);
                rig.run(8000, &out1, &out2);
                rig.gateTo(0.0f);
                rig.run(4000, &out1, &out2);
                return std::make_pair(out1, out2);
            };
            EXPECT_EQ(play(saved), play(loaded));
        }
    }
}

// A rate change saves the graph, builds it again at the new rate and loads the text: a module played
// at 44.1 kHz, then at 48 kHz from its text, then at 44.1 kHz again from that text plays as it played
// first. Only the zeta that each block writes back into its parameter, and that the state's text
// rounds to six digits, starts the next attack a millionth away.
TEST(BrassSound, ARateChangeAndBackPlaysAsBefore)
{
    // Two notes, each 0.6 s on and 0.4 s off, at velocity 100/127. The lengths come from the rig's
    // own rate, so two rigs at one rate give vectors of equal size.
    auto phrase = [](BrassRig& rig, std::vector<float>& out) {
        for (int note : {45, 69}) {
            rig.pitch = (note - 60) / 12.0f;
            rig.pressure = 100.0f / 127.0f;
            rig.gateTo(1.0f);
            rig.run(static_cast<int>(0.6 * rig.data().sample_rate_d), &out);
            rig.gateTo(0.0f);
            rig.run(static_cast<int>(0.4 * rig.data().sample_rate_d), &out);
        }
    };
    BrassRig first("44100 512 horn");
    first.data().random.seed(11);
    std::vector<float> before;
    phrase(first, before);
    // at48 plays from the 44.1 kHz text; fresh48 is built directly at 48 kHz and is the reference
    // for it.
    BrassRig at48("48000 512 horn"), fresh48("48000 512 horn");
    at48.loadText(first.saveText());
    at48.data().random.seed(11);
    fresh48.data().random.seed(11);
    std::vector<float> loaded48, direct48;
    phrase(at48, loaded48);
    phrase(fresh48, direct48);
    BrassRig back("44100 512 horn");
    // This rig loads the text saved by the 48 kHz rig, not the first text, so the round trip
    // passes through a 48 kHz state.
    back.loadText(at48.saveText());
    back.data().random.seed(11);
    std::vector<float> after;
    phrase(back, after);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_EQ(loaded48.size(), direct48.size());
    // A relative difference of 1e-4 covers the six-digit zeta rounding that the comment above
    // describes.
    EXPECT_LT(test::relativeDifference(before, after), 1e-4);
    EXPECT_LT(test::relativeDifference(direct48, loaded48), 1e-4);
}

TEST(BrassRecomputation, StrongReedLoadedSetsTheFlagAndAMessageRetunesTheLips)
{
    BrassRig loaded;
    // A state text with only a strong_reed line turns the flag on. It also leaves note 69's reed
    // frequency at a value other than 440.
    loaded.loadText(" strong_reed 1");
    EXPECT_EQ(loaded.data().strong_reed_flag, 1);
    EXPECT_EQ(loaded.data().reedFreqTable.values[69], 649.2283f);
    // Position 0 then 1 on parameter 53 reruns its action, which gives note 69 a reed frequency of
    // 440 Hz.
    playPosition(loaded.record(), 53, 0);
    playPosition(loaded.record(), 53, 1);
    EXPECT_FLOAT_EQ(loaded.data().reedFreqTable.values[69], 440.0f);
}

TEST(BrassSound, WithoutAGateBothOutputsStaySilent)
{
    // Every continuous control is set, but the gate never rises.
    BrassRig rig;
    rig.pitch = 0.5f;
    rig.pressure = 0.9f;
    rig.vibrato = 0.3f;
    rig.wheel = 0.6f;
    rig.bend = 0.2f;
    std::vector<float> out1, out2;
    // Twenty 512-sample blocks; every sample of both outputs must be exactly zero.
    rig.run(20 * 512, &out1, &out2);
    for (size_t i = 0; i < out1.size(); ++i) {
        ASSERT_EQ(out1[i], 0.0f) << i;
        ASSERT_EQ(out2[i], 0.0f) << i;
    }
    // Gamma and the noise amplitude stay at exact zero, not just near it.
    EXPECT_EQ(rig.data().gamma_cur, 0.0);
    EXPECT_EQ(rig.data().noise_amp, 0.0);
}

TEST(BrassSound, EveryBlockReportsItsMetersInOrderEvenAnEmptyOne)
{
    BrassRig rig;
    PlayReports reports;
    rig.record()->hostWriter = &reports;
    // A block of zero samples still sends all four reports.
    rig.record()->processBlock(rig.record(), 0);
    ASSERT_EQ(reports.ints.size(), 4u);
    // The order is fixed: ids 73, 24, 63, then 32.
    const int ids[] = {73, 24, 63, 32};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(reports.ints[i].first, ids[i]);
    // The last report carries parameter 32's current position.
    EXPECT_EQ(reports.ints[3].second, rig.data().parameter(32)->getPosition());
    // Detached before reports goes out of scope.
    rig.record()->hostWriter = nullptr;
}

TEST(BrassSound, PlayingAllocatesAndLocksNothing)
{
    BrassRig rig;
    playPosition(rig.record(), 64, 1); // pitch correction
    playValue(rig.record(), 30, 0.0f);  // and the plain bore path too
    rig.pitch = -1.0f;
    // This runs before the watch starts, so only what follows is counted.
    rig.run(64);
    // From here on every allocation and lock is counted, through note-on, a pitch change, a
    // release with retrigger, a wheel move and a release.
    test::RealtimeWatch watch;
    rig.gateTo(1.0f);
    rig.run(22050);
    rig.pitch = -0.5f;
    // Lowering and raising the gate between runs gives a release edge and a new note at the same
    // point.
    rig.gateTo(0.0f);
    rig.gateTo(1.0f);
    rig.wheel = 0.7f;
    rig.run(4410);
    rig.gateTo(0.0f);
    rig.run(4410);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

TEST(BrassSound, NoNumberGoesWrongAtTheEdgesOfTheLipRanges)
{
    // Each pair drives one parameter to an end of its range before a held note is played.
    const struct {
        int id;
        float value;
    } edges[] = {{22, 0.0f}, {11, 0.0f}, {34, 0.001f}, {9, 10.0f}, {44, 0.0f}, {26, 10.0f}, {38, 1.0f}};
    for (const auto& e : edges) {
        SCOPED_TRACE(e.id);
        BrassRig rig;
        playValue(rig.record(), e.id, e.value);
        if (e.id == 11) // the per-note height is what a note-on loads
            std::fill(rig.data().reedHeightTable.values.begin(), rig.data().reedHeightTable.values.end(), 0.0f);
        std::vector<float> out1, out2;
        holdNote(rig);
        // 8820 samples, 0.2 s at 44.1 kHz; every sample of both outputs must be finite.
        rig.run(8820, &out1, &out2);
        for (size_t i = 0; i < out1.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out1[i])) << i;
            ASSERT_TRUE(std::isfinite(out2[i])) << i;
        }
    }
}

TEST(BrassSound, ADivergingBoreStartsAgainFromRest)
{
    BrassRig rig;
    holdNote(rig, 55);
    rig.run(4410);
    rig.data().ua_cur = 3.5; // where this note's flow integrator runs away
    // With a zero step and the target equal to the value, the glide holds U_a at 3.5 for the whole
    // second.
    rig.data().glide_step = 0.0;
    rig.data().glide_target = 3.5;
    std::vector<float> out1, out2;
    // During the runaway only finiteness is checked, not the sound.
    rig.run(44100, &out1, &out2);
    for (size_t i = 0; i < out1.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out1[i])) << i;
        ASSERT_TRUE(std::isfinite(out2[i])) << i;
    }
    // and a sound offset plays again
    rig.data().ua_cur = 0.0;
    rig.data().glide_target = 0.0;
    out1.clear();
    rig.run(22050, &out1);
    double peak = 0.0;
    // Only the second half (samples 11025 onward) is checked, after half a second of recovery; its
    // peak must exceed 0.01.
    for (size_t i = 11025; i < out1.size(); ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(out1[i])));
    EXPECT_GT(peak, 0.01);
}

// A released bore that has rung down to exact zeros skips its physics until something stirs it.
// Against the full path every output sample is the same (zeros of either sign alike) through the
// ring-down, the rest, a wheel move and a gate edge in the middle of a resting block, a rate
// change, and the next note.
TEST(BrassSound, ARestingBorePlaysAsTheFullPathThroughItsRestAndTheNextNote)
{
    for (const char* line : {"44100 512 horn", "48000 512 horn", "96000 512 horn"}) {
        SCOPED_TRACE(line);
        // Both rigs play the same events; "full" has resting turned off and so always runs the
        // complete path, giving a sample-exact reference.
        BrassRig fast(line), full(line);
        full.data().rest_allowed = false;
        std::vector<float> fastOut1, fastOut2, fullOut1, fullOut2;
        // Applies one action to both rigs, each appending to its own pair of outputs.
        auto both = [&](const std::function<void(BrassRig&, std::vector<float>*, std::vector<float>*)>& play) {
            play(fast, &fastOut1, &fastOut2);
            play(full, &fullOut1, &fullOut2);
        };
        both([](BrassRig& r, std::vector<float>*, std::vector<float>*) {
            r.data().random.seed(7);
            // With 500 here and on 138 the note releases and dies away quickly, so a rest is
            // reached in a bounded number of blocks.
            playValue(r.record(), 137, 500.0f); // the shortest automatic sustain and release
            playValue(r.record(), 138, 500.0f);
            playValue(r.record(), 26, 0.1f); // flow inertia: each flow reads the coefficient before it
            r.pitch = -1.0f;
            r.pressure = 0.8f;
        });
        both([](BrassRig& r, std::vector<float>* o1, std::vector<float>* o2) {
            r.runStepping(512, 100, 1.0f, 0.0f, o1, o2);
        });
        const double fs = fast.data().sample_rate_d;
        int blocks = 0;
        // The loop is bounded by 30 s of blocks, about 2583 at 44.1 kHz, so a tail that never
        // rests fails the assertion instead of hanging.
        while (!brassAtRest(fast.data()) && blocks < 30 * fs / 512) {
            both([](BrassRig& r, std::vector<float>* o1, std::vector<float>* o2) { r.run(512, o1, o2); });
            ++blocks;
        }
        ASSERT_TRUE(brassAtRest(fast.data())) << "the held note's tail never came to rest";
        // The full path must never report rest, or both rigs would share the shortcut and the
        // comparison would show nothing.
        EXPECT_FALSE(brassAtRest(full.data()));
        both([](BrassRig& r, std::vector<float>* o1, std::vector<float>* o2) {
            r.vibrato = 0.3f; // moves the flow coefficient the next note starts from
            r.run(1000, o1, o2);
            // The rate is doubled while resting, for example from 44100 to 88200.
            r.record()->setSampleRate(r.record(), 2 * static_cast<int>(r.data().sample_rate));
            r.run(777, o1, o2);
            r.runStepping(512, 200, 1.0f, 0.6f, o1, o2); // the wheel moves: the rest of the block runs in full
            r.run(512, o1, o2);
            r.runStepping(512, 100, 0.0f, 0.6f, o1, o2); // note off
            r.run(3000, o1, o2);
        });
        EXPECT_TRUE(brassAtRest(fast.data()));
        both([](BrassRig& r, std::vector<float>* o1, std::vector<float>* o2) {
            r.vibrato = 0.1f; // the first flow of the note reads the last resting one
            r.runStepping(512, 300, 1.0f, 0.6f, o1, o2); // the next note starts in a resting block
            r.run(22050, o1, o2);
        });
        ASSERT_EQ(fastOut1.size(), fullOut1.size());
        int differ = 0;
        for (size_t i = 0; i < fastOut1.size(); ++i)
            differ += fastOut1[i] != fullOut1[i] || fastOut2[i] != fullOut2[i];
        EXPECT_EQ(differ, 0);
        double peak = 0.0;
        // The last 11025 samples must hold the new note.
        for (size_t i = fastOut1.size() - 11025; i < fastOut1.size(); ++i)
            peak = std::max(peak, std::fabs(static_cast<double>(fastOut1[i])));
        EXPECT_GT(peak, 0.01) << "the next note sounds";
    }
}

TEST(BrassSound, ComingToRestAndRestingAllocateAndLockNothing)
{
    BrassRig rig;
    playValue(rig.record(), 137, 500.0f);
    playValue(rig.record(), 138, 500.0f);
    rig.pitch = -1.0f;
    test::RealtimeWatch watch;
    rig.gateTo(1.0f);
    // Blocks until rest, bounded by 30 s at 44.1 kHz.
    for (int blocks = 0; !brassAtRest(rig.data()) && blocks < 30 * 44100 / 512; ++blocks)
        rig.run(512); // the ring-down and the setting to zeros
    ASSERT_TRUE(brassAtRest(rig.data()));
    // A while at rest, then a gate edge, all within the watch.
    rig.run(4096);
    rig.gateTo(0.0f);
    rig.gateTo(1.0f);
    rig.run(4096);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

// ---- note events and dynamics ----

struct NoteCase {
    const char* what;
    std::function<void(BrassRig&)> play;
    std::function<void(BrassRig&)> check;
};

TEST(BrassNotes, GateAndPitchSequencesSetTheEnvelopeAndItsRamps)
{
    const NoteCase cases[] = {
        {"the first note after construction glides in", [](BrassRig& r) {
             r.pressure = 0.5f;
             r.gateTo(1.0f);
         },
         [](BrassRig& r) {
             BrassData& d = r.data();
             EXPECT_EQ(d.env_state, BrassEnvState::ATTACK1);
             EXPECT_EQ(d.level_index, 63);
             // 0.007874… is 1/127. Pressure 0.5 × 127 = 63.5 truncates to index 63, giving 0.25 +
             // 63/127 × 0.85 ≈ 0.6717.
             const double level = 0.25 + 63 * 0.007874015748031496 * (1.1 - 0.25);
             EXPECT_NEAR(d.gamma_target, level, 1e-6);
             // The first note ramps from zero: legato_len steps reach the level.
             EXPECT_NEAR(d.gamma_step * d.legato_len, level, 1e-6);
         }},
        {"a note after a long silence attacks, at the same pace for every velocity", [](BrassRig& r) {
             r.gateTo(1.0f);
             r.run(100);
             r.gateTo(0.0f);
             r.run(3000);
             r.pressure = 0.3f;
             r.gateTo(1.0f);
         },
         [](BrassRig& r) {
             BrassData& d = r.data();
             EXPECT_EQ(d.env_state, BrassEnvState::ATTACK1);
             // 0.3 × 127 = 38.1 truncates to 38.
             EXPECT_EQ(d.level_index, 38);
             // gamma_cur - gamma_step is where the ramp stood before its latest step. The ratio is
             // therefore the ramp's length in steps, which must equal attack1_len whatever the
             // velocity.
             EXPECT_NEAR((d.gamma_target - d.gamma_cur + d.gamma_step) / d.gamma_step, d.attack1_len, 1e-6);
         }},
        {"two notes within 20 samples of silence glide", [](BrassRig& r) {
             r.gateTo(1.0f);
             r.run(100);
             r.gateTo(0.0f);
             // Waits sample by sample until gamma reaches zero. The 15 samples after that keep the
             // silence count within 20.
             while (r.data().gamma_cur > 0.0)
                 r.run(1);
             r.run(15);
             // Two semitones up from note 48.
             r.pitch = 2.0f / 12.0f;
             r.gateTo(1.0f);
         },
         [](BrassRig& r) {
             BrassData& d = r.data();
             EXPECT_LE(d.silence_count, 20);
             EXPECT_EQ(d.env_state, BrassEnvState::ATTACK1);
             EXPECT_NEAR((d.gamma_target - d.gamma_cur + d.gamma_step) / d.gamma_step, d.legato_len, 1e-6);
         }},
        {"a downward jump of 8 notes releases and re-attacks", [](BrassRig& r) {
             // Note 72; eight semitones down gives note 64, a jump large enough to release first.
             r.pitch = 1.0f;
             r.gateTo(1.0f);
             r.run(2000);
             r.gateTo(0.0f);
             r.pitch = 1.0f - 8.0f / 12.0f;
             r.gateTo(1.0f);
         },
         [](BrassRig& r) {
             BrassData& d = r.data();
             EXPECT_EQ(d.env_state, BrassEnvState::RELEASE);
             EXPECT_EQ(d.reattack_pending, 1);
             EXPECT_EQ(d.gamma_target, 0.0);
             const double level = d.reattack_level;
             int samples = 0;
             // Counts single samples until the release ends, capped at 100000. It must end within
             // 2 samples of legato_len.
             while (d.env_state == BrassEnvState::RELEASE && samples < 100000) {
                 r.run(1);
                 ++samples;
             }
             EXPECT_NEAR(samples, d.legato_len, 2);
             EXPECT_EQ(d.env_state, BrassEnvState::ATTACK1);
             // The re-attack goes exactly to the level saved at the jump.
             EXPECT_EQ(d.gamma_target, level);
             EXPECT_NEAR(d.gamma_step * d.legato_len, level, 1e-9);
         }},
        {"a downward jump of 7 notes glides", [](BrassRig& r) {
             r.pitch = 1.0f;
             r.gateTo(1.0f);
             r.run(2000);
             r.gateTo(0.0f);
             // Seven semitones down (72 to 65) stays a glide, with no re-attack pending.
             r.pitch = 1.0f - 7.0f / 12.0f;
             r.gateTo(1.0f);
         },
         [](BrassRig& r) {
             EXPECT_EQ(r.data().env_state, BrassEnvState::ATTACK1);
             EXPECT_EQ(r.data().reattack_pending, 0);
         }},
        {"a pitch outside the notes re-attacks the current note", [](BrassRig& r) {
             r.pitch = -1.0f;
             r.gateTo(1.0f);
             r.run(100);
             r.gateTo(0.0f);
             // -6 octaves is note -12, outside the table; note 48 stays selected and is attacked
             // again.
             r.pitch = -6.0f;
             r.gateTo(1.0f);
         },
         [](BrassRig& r) {
             EXPECT_EQ(r.data().cur_note, 48);
             EXPECT_EQ(r.data().env_state, BrassEnvState::ATTACK1);
             EXPECT_EQ(r.data().note_active, 1);
         }},
        {"the note-on loads the note's values into the panel parameters", [](BrassRig& r) {
             // Pitch -10/12 selects note 50, so the edited entries are the ones that note-on
             // loads.
             r.data().reedFreqTable.values[50] = 500.0f;
             r.data().gammaMaxTable.values[50] = 1.3f;
             r.pitch = -10.0f / 12.0f;
             r.gateTo(1.0f);
         },
         [](BrassRig& r) {
             EXPECT_EQ(r.data().value(13), 500.0f);
             EXPECT_FLOAT_EQ(static_cast<float>(r.data().value(94)), 1.3f);
             // The note's reed frequency becomes an angular frequency: 2π × 500 rad/s.
             EXPECT_DOUBLE_EQ(r.data().reed_omega, 6.28318530717958 * 500.0);
             EXPECT_EQ(r.data().intValue(57), 50);
         }},
        {"a release at the lowest level keeps its zeta and length finite", [](BrassRig& r) {
             // Zero pressure gives level index 0, the lowest level.
             r.pressure = 0.0f;
             r.gateTo(1.0f);
             r.run(3);
             r.gateTo(0.0f);
         },
         [](BrassRig& r) {
             EXPECT_EQ(r.data().level_index, 0);
             EXPECT_EQ(r.data().release_len_eff, r.data().release_len);
             EXPECT_TRUE(std::isfinite(r.data().zeta_step));
         }},
        {"a pressure beyond 1 is the top level", [](BrassRig& r) {
             // 3.0 × 127 is clamped to the top index, 127.
             r.pressure = 3.0f;
             r.gateTo(1.0f);
         },
         [](BrassRig& r) { EXPECT_EQ(r.data().level_index, 127); }},
        {"a held note releases by itself after the tuning sustain", [](BrassRig& r) {
             playValue(r.record(), 137, 500.0f);
             r.gateTo(1.0f);
             // Attack plus the 500 ms sustain (22050 samples) plus 10, which is just past the
             // automatic release.
             r.run(r.data().legato_len + r.data().attack2_len + 22050 + 10);
         },
         [](BrassRig& r) {
             EXPECT_EQ(r.data().env_state, BrassEnvState::RELEASE);
             EXPECT_EQ(r.data().wheel_state, BrassWheelState::RELEASED);
         }},
        {"unless the wheel holds the level", [](BrassRig& r) {
             playValue(r.record(), 137, 500.0f);
             r.gateTo(1.0f);
             r.run(1000);
             r.wheel = 0.8f;
             // The wheel rises before the 500 ms sustain runs out, so the release never starts.
             r.run(22050 + 10);
         },
         [](BrassRig& r) {
             EXPECT_EQ(r.data().legato_state, BrassLegatoState::WHEEL);
             EXPECT_NE(r.data().env_state, BrassEnvState::RELEASE);
         }},
        {"in breath mode gamma follows the breath whatever the gate does", [](BrassRig& r) {
             // Position 1 on parameter 83 selects the mode in which the breath, not the gate, sets
             // gamma.
             playPosition(r.record(), 83, 1);
             r.breath = 0.5f;
             r.run(2000);
             r.gateTo(1.0f);
             r.run(100);
             r.gateTo(0.0f);
             r.run(100);
         },
         [](BrassRig& r) {
             // Each sample moves a 1/interp_len share of the way: a smooth approach to the breath.
             EXPECT_DOUBLE_EQ(r.data().gamma_target, 1.1f * 0.5);
             EXPECT_NEAR(r.data().gamma_cur, 1.1f * 0.5, 0.01);
         }},
    };
    // Every case starts from a fresh rig at pitch -1 (note 48), unless it sets its own pitch.
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.what);
        BrassRig rig;
        rig.pitch = -1.0f;
        c.play(rig);
        c.check(rig);
    }
}

// ---- pitch tracking ----

// The detector fed a sine of `ratio` times note 69's frequency while a sustained note sounds.
struct TrackerRun {
    // U_a before tracking, to show that a run without corrections left it untouched.
    double startValue = 0.0;
    int64_t corrections = 0;
    BrassPitchFlag flag = BrassPitchFlag::SEARCHING;
    // Sentinels that the first sample replaces; they end as the range U_a passed through.
    double lowest = 1e9, highest = -1e9;
};

// Sets the state that brassTrackPitch reads: note 69 active and sustained, tracking on, no
// transient, the search on U_a within [lower, upper], and the wait from parameter 82. It then
// feeds the given number of periods of a 0.5-amplitude sine, one sample per call.
TrackerRun trackSine(BrassData& d, double ratio, int periods, int wait, double upper = 3.5, double lower = -3.5)
{
    d.cur_note = 69;
    d.note_active = 1;
    d.env_state = BrassEnvState::SUSTAIN;
    d.pitch_tracking_on = 1;
    d.transient_len = 0;
    d.transient_done = 0;
    d.tuned_var = &d.ua_cur;
    d.tune_upper = upper;
    d.tune_lower = lower;
    d.parameter(82)->setValue(static_cast<float>(wait));
    TrackerRun run;
    run.startValue = d.ua_cur;
    // Radians per sample; at 44.1 kHz and ratio 1 this is 2π × 440 / 44100 ≈ 0.0627.
    const double w = 2.0 * 3.141592653589793 * 440.0 * ratio / d.sample_rate_d;
    // The number of samples in that many periods; 420 periods at 440 Hz and 44.1 kHz give 42000.
    const int samples = static_cast<int>(periods * d.sample_rate_d / (440.0 * ratio));
    // The value one step before the first sample, so the first call already has a previous sample.
    double prev = std::sin(-w);
    // Corrections are counted as the change in the model's running total across this run.
    const int64_t before = d.corrections;
    for (int i = 0; i < samples; ++i) {
        const double x = 0.5 * std::sin(w * i);
        brassTrackPitch(d, x, prev);
        prev = x;
        run.lowest = std::min(run.lowest, d.ua_cur);
        run.highest = std::max(run.highest, d.ua_cur);
    }
    run.corrections = d.corrections - before;
    run.flag = d.pitch_flag;
    return run;
}

TEST(BrassPitch, TheDetectorClassifiesAndCorrectsAsOftenAsItMayWait)
{
    const struct {
        double ratio;
        BrassPitchFlag flag;
        bool corrects;
    } cases[] = {
        {1.0002, BrassPitchFlag::IN_TUNE, false}, {0.9998, BrassPitchFlag::IN_TUNE, false},
        {1.01, BrassPitchFlag::SEARCHING, true},  {0.97, BrassPitchFlag::SEARCHING, true},
        {1.6, BrassPitchFlag::TOO_HIGH, false},   {0.65, BrassPitchFlag::TOO_LOW, false},
        {1.2, BrassPitchFlag::SEARCHING, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        PlayPtr brass(create_brass("44100 512 tracker"));
        BrassData& d = *brassData(brass.get());
        const TrackerRun run = trackSine(d, c.ratio, 420, 20);
        EXPECT_EQ(run.flag, c.flag);
        EXPECT_NEAR(d.pitch_ratio, c.ratio, 1e-4);
        if (c.corrects) {
            // With a wait of 20, the 420 periods allow at least 18 corrections and at most 420/21
            // + 1 = 21.
            EXPECT_GE(run.corrections, 18);
            EXPECT_LE(run.corrections, 420 / 21 + 1); // one per 21 periods at most
        } else {
            EXPECT_EQ(run.corrections, 0);
            // Without corrections U_a is left exactly as it was.
            EXPECT_EQ(d.ua_cur, run.startValue);
        }
    }
}

TEST(BrassPitch, TheSecantSearchStaysWithinItsBounds)
{
    PlayPtr brass(create_brass("44100 512 tracker"));
    BrassData& d = *brassData(brass.get());
    // A pitch that no step moves: the search walks to a bound, clamps there and restarts.
    const TrackerRun run = trackSine(d, 1.02, 3000, 0, 0.05, -0.05);
    EXPECT_GT(run.corrections, 100);
    EXPECT_GE(run.lowest, -0.05);
    EXPECT_LE(run.highest, 0.05);
    // The run ends clamped at the lower bound.
    EXPECT_EQ(d.ua_cur, -0.05);
}

TEST(BrassPitch, AHeldNoteIsBroughtInTune)
{
    BrassRig rig;
    playPosition(rig.record(), 64, 1);
    playValue(rig.record(), 82, 2.0f); // pitchtrack_wait
    holdNote(rig, 48);
    std::vector<float> first;
    // The first 0.1 s of the second output must lie within a semitone of note 48, 440 × 2^(-21/12)
    // ≈ 130.81 Hz.
    rig.run(4410, nullptr, &first);
    const double expected = 440.0 * std::pow(2.0, (48 - 69) / 12.0);
    const double start = crossingFrequency(first, 44100.0);
    EXPECT_LT(std::fabs(std::log2(start / expected)) * 12.0, 1.0);
    // Three seconds for the tracker to converge.
    rig.run(3 * 44100);
    EXPECT_EQ(rig.data().pitch_flag, BrassPitchFlag::IN_TUNE);
    std::vector<float> out2;
    rig.run(44100, nullptr, &out2);
    // Afterwards it must be within 0.05 % of the note's frequency.
    EXPECT_NEAR(crossingFrequency(out2, 44100.0) / expected, 1.0, 0.0005);
}

TEST(BrassPitch, AGlideOfTheFlowOffsetEndsWhereItLands)
{
    // A note-on glides U_a to the note's tuned offset; once there the glide lets go, or it would
    // take back every step of the pitch search and every U_a the player sets on the same variable.
    BrassRig rig;
    // Parameter 24 writes U_a directly, as the assertion that follows shows.
    playValue(rig.record(), 24, 0.2f);
    ASSERT_EQ(rig.data().ua_cur, static_cast<double>(0.2f));
    holdNote(rig, 48);
    // interp_len + 1 samples is enough for the note-on glide to reach the note's offset of 0.
    rig.run(rig.data().interp_len + 1);
    EXPECT_EQ(rig.data().ua_cur, 0.0);
    playValue(rig.record(), 24, 0.03f);
    // 2000 samples later a value set by the player is still in place.
    rig.run(2000);
    EXPECT_EQ(rig.data().ua_cur, static_cast<double>(0.03f));
    // A step of the search holds too.
    rig.data().ua_cur += 0.01;
    const double moved = rig.data().ua_cur;
    rig.run(2000);
    EXPECT_EQ(rig.data().ua_cur, moved);
}

// ---- bore tuning ----

TEST(BrassBoreTuning, StrongLipsLineTheValveCombinationsUpWithEqualTemperament)
{
    BrassRig rig;
    BrassData& d = rig.data();
    // Copied before tuning to show that strong lips leave every tube delay as it was.
    const auto tubeDelays = d.tube_delay;
    // Position 1 on parameter 2 runs the bore tuning.
    playPosition(rig.record(), 2, 1);
    const int base = d.intValue(48), pistons = d.intValue(47);
    std::vector<int> notes;
    // One note per valve combination, counting down from the pitch base: base, base-1, …,
    // base-pistons+1.
    for (int k = 0; k < pistons; ++k)
        notes.push_back(base - k);
    EXPECT_EQ(playReference(d, "strong", notes), "ok\n");
    EXPECT_EQ(d.tube_delay, tubeDelays);
    // Every note from 20 to 90 maps onto one of those combinations, in (base-pistons, base].
    for (int i = 20; i <= 90; ++i) {
        EXPECT_LE(d.noteCorrespTable.values[static_cast<size_t>(i)], base);
        EXPECT_GT(d.noteCorrespTable.values[static_cast<size_t>(i)], base - pistons);
    }
}

TEST(BrassBoreTuning, NoValveOrOneValveMapsEveryNoteToThePitchBase)
{
    for (int pistons : {0, 1}) {
        SCOPED_TRACE(pistons);
        BrassRig rig;
        BrassData& d = rig.data();
        playValue(rig.record(), 47, static_cast<float>(pistons));
        const auto before = d.bore;
        playPosition(rig.record(), 2, 1);
        for (int i = 0; i < kBrassNotes; ++i) {
            // Notes 20 to 90 map to 35; notes outside that range map to themselves.
            const int expected = i >= 20 && i <= 90 ? 35 : i;
            EXPECT_EQ(d.noteCorrespTable.values[static_cast<size_t>(i)], expected) << i;
        }
        for (int n = 0; n < kBrassNotes; ++n) {
            // Only with one piston does a bore change, and only note 35's.
            const bool tuned = pistons == 1 && n == 35;
            EXPECT_EQ(d.bore[static_cast<size_t>(n)].c != before[static_cast<size_t>(n)].c, tuned) << n;
        }
    }
}

TEST(BrassBoreTuning, WeakLipsPutThePlayingConditionOnEveryNote)
{
    BrassRig rig;
    BrassData& d = rig.data();
    playPosition(rig.record(), 53, 0);
    // Entries set away from their cleared values, to show that the tuning resets them.
    d.baUPitchTable.values[40] = 0.3f;
    d.reedBaUTable.values[40][5] = 0.2;
    d.zetaTuningTable.values[40][5] = 3.0;
    playPosition(rig.record(), 2, 1);
    std::vector<int> notes;
    for (int n = 0; n < 99; ++n)
        notes.push_back(n);
    EXPECT_EQ(playReference(d, "weak", notes), "ok\n");
    for (size_t n = 0; n < 99; ++n) {
        EXPECT_EQ(d.tube_delay[n], d.bore_delay[n]);
        EXPECT_EQ(d.tubeDTable.values[n], d.bore_delay[n]);
        EXPECT_EQ(d.regDTable.values[n], d.register_delay[n]);
        // From the note read as overblow_note upward, the tube delay minus the register delay must
        // be within 2 samples plus 1 % of the note's period. Note 69, for example, has a period of
        // about 100.2 samples, so the tolerance is about 3.0.
        if (static_cast<int>(n) >= d.intValue(8)) {
            const double period = 44100.0 / (440.0 * std::pow(2.0, (static_cast<double>(n) - 69.0) / 12.0));
            EXPECT_NEAR(d.tube_delay[n] - d.register_delay[n], period, 2.0 + 0.01 * period) << n;
        } else {
            // Below that note the register delay equals the tube delay.
            EXPECT_EQ(d.register_delay[n], d.tube_delay[n]);
        }
    }
    EXPECT_EQ(d.baUPitchTable.values[40], 0.0f);
    EXPECT_EQ(d.reedBaUTable.values[40][5], 0.0);
    EXPECT_EQ(d.zetaTuningTable.values[40][5], d.zeta_default[40]);
}

TEST(BrassBoreTuning, WeakLipsWithoutAReedFrequencyTuneNoNote)
{
    BrassRig rig;
    BrassData& d = rig.data();
    playPosition(rig.record(), 53, 0);
    // Parameter 13 is the one the note-on fills with the note's reed frequency; here it is zero.
    d.parameter(13)->setValue(0.0f);
    const auto delays = d.tube_delay;
    d.zetaTuningTable.values[7][9] = 2.0;
    playPosition(rig.record(), 2, 1);
    // No delay changes, but the zeta row is still reset to the note's default.
    EXPECT_EQ(d.tube_delay, delays);
    EXPECT_EQ(d.zetaTuningTable.values[7][9], d.zeta_default[7]);
}

} // namespace
} // namespace qel
namespace qel {
namespace {

TEST(BrassTuning, ARunWalksItsStatesAndFillsTheNotesTables)
{
    BrassRig rig;
    BrassData& d = rig.data();
    PlayReports reports;
    rig.record()->hostWriter = &reports;
    // A wait of 2 for the pitch search during the run.
    playValue(rig.record(), 82, 2.0f);
    playPosition(rig.record(), 72, 1); // tuning_switch
    EXPECT_EQ(d.tuning_on, 1);
    // U_a and one pressure-ring slot are dirtied first, so the start of the run shows that it
    // clears them.
    d.ua_cur = 0.4;
    d.pressure_ring[5] = 1.0;
    rig.pitch = -1.0f;
    rig.gateTo(1.0f);
    // The run starts from a cleared model at the note's reference pressure.
    EXPECT_EQ(d.tune_state, BrassTuneState::UA_SEARCH);
    EXPECT_EQ(d.tuning_pass, BrassTuningPass::UA_PASS);
    EXPECT_EQ(d.tuned_var, &d.ua_cur);
    EXPECT_EQ(d.tuned_row, &d.reedBaUTable.values[48]);
    EXPECT_EQ(d.glide_var, &d.zeta_cur);
    EXPECT_EQ(d.pressure_ring[5], 0.0);
    // The note's reference pressure, in gamma.
    EXPECT_FLOAT_EQ(static_cast<float>(d.gamma_target), 0.75f);

    // Held until it settles and is in tune: the flow offset is the note's, and zeta is searched next.
    int samples = 0;
    // Steps of 64 samples, bounded at 10 s.
    while (d.tune_state == BrassTuneState::UA_SEARCH && samples < 10 * 44100) {
        rig.run(64);
        samples += 64;
    }
    ASSERT_EQ(d.tune_state, BrassTuneState::RAISE);
    EXPECT_GT(samples, 44100); // a second of oscillation first
    EXPECT_EQ(d.baUPitchTable.values[48], static_cast<float>(d.ua_cur));
    EXPECT_EQ(d.tuning_pass, BrassTuningPass::ZETA_PASS);
    EXPECT_EQ(d.tuned_var, &d.zeta_cur);
    EXPECT_EQ(d.tuned_row, &d.zetaTuningTable.values[48]);
    // The zeta pass searches in [0, 4].
    EXPECT_EQ(d.tune_upper, 4.0);
    EXPECT_EQ(d.tune_lower, 0.0);

    // Lowering ends where the lips stop: the note's lowest gamma and its reference velocity follow.
    d.tune_state = BrassTuneState::LOWER;
    d.oscillating = 0;
    d.gamma_cur = 0.5;
    d.zeta_cur = 0.3;
    d.gamma_target = 0.5;
    rig.run(1);
    EXPECT_EQ(d.tune_state, BrassTuneState::WAIT_SILENCE);
    // 0.5 - 0.016 × 0.6 = 0.4904.
    const float gmin = static_cast<float>(0.5 - 0.016 * (1.1f - 0.5));
    EXPECT_NEAR(d.gammaMinTable.values[48], gmin, 1e-6);
    // The index of 0.75 between gmin and 1.1 on a 0-to-127 scale: (0.75 - 0.4904) × 127 / 0.6096 ≈
    // 54.08, which truncates to 54.
    const int iref = static_cast<int>((0.75f - d.gammaMinTable.values[48]) * 127.0 / (1.1f - d.gammaMinTable.values[48]));
    EXPECT_EQ(d.velRefTuningTable.values[48], iref);
    EXPECT_EQ(d.reedBaUTable.values[48][static_cast<size_t>(iref)], d.baUPitchTable.values[48]);
    EXPECT_EQ(d.zetaTuningTable.values[48][static_cast<size_t>(iref)], d.zeta_default[48]);
    // Entries 0 and 1, below the reference index, take the zeta at which the lips stopped.
    EXPECT_EQ(d.zetaTuningTable.values[48][0], 0.3);
    EXPECT_EQ(d.zetaTuningTable.values[48][1], 0.3);
    EXPECT_EQ(d.env_state, BrassEnvState::RELEASE);

    // Silence, then the reference level again to settle on.
    samples = 0;
    // Waits sample by sample, up to 1 s, for the silence to end.
    while (d.tune_state == BrassTuneState::WAIT_SILENCE && samples < 44100) {
        rig.run(1);
        ++samples;
    }
    EXPECT_EQ(d.tune_state, BrassTuneState::SETTLE);
    EXPECT_EQ(d.level_index, iref);

    // The last level of the descent ends the run and marks the note.
    d.tune_state = BrassTuneState::DESCEND;
    d.tuning_pass = BrassTuningPass::UA_PASS;
    d.tuned_row = &d.reedBaUTable.values[48];
    d.tuned_var = &d.ua_cur;
    d.level_index = 0;
    d.ua_cur = 0.25;
    d.pitch_flag = BrassPitchFlag::IN_TUNE;
    reports.ints.clear();
    rig.run(1);
    EXPECT_EQ(d.tune_state, BrassTuneState::IDLE);
    // -1 marks that no level is being tuned after the run.
    EXPECT_EQ(d.level_index, -1);
    EXPECT_EQ(d.reedBaUTable.values[48][0], 0.25);
    EXPECT_EQ(d.tuningDoneTable.values[48], 0);
    ASSERT_FALSE(reports.ints.empty());
    // The first report after the run ends is id 133 with value 0.
    EXPECT_EQ(reports.ints.front(), std::make_pair(133, 0));

    // A note-off returns a run to rest.
    d.tune_state = BrassTuneState::CLIMB;
    rig.gateTo(0.0f);
    EXPECT_EQ(d.tune_state, BrassTuneState::IDLE);
    rig.record()->hostWriter = nullptr;
}

TEST(BrassTuning, DescendingAtTheTopLevelKeepsTheRowsEntry)
{
    BrassRig rig;
    BrassData& d = rig.data();
    playPosition(rig.record(), 72, 1);
    rig.pitch = -1.0f;
    rig.gateTo(1.0f);
    // Descending at level 127 while the pitch reads too high.
    d.tune_state = BrassTuneState::DESCEND;
    d.tuned_row = &d.zetaTuningTable.values[48];
    d.tuned_var = &d.zeta_cur;
    d.zeta_cur = 0.0;
    d.level_index = 127;
    d.zetaTuningTable.values[48][127] = 0.42;
    d.pitch_flag = BrassPitchFlag::TOO_HIGH;
    rig.run(1);
    // Entry 127 keeps its 0.42, and the descent moves on to level 126.
    EXPECT_EQ(d.zetaTuningTable.values[48][127], 0.42);
    EXPECT_EQ(d.level_index, 126);
}

} // namespace
} // namespace qel
