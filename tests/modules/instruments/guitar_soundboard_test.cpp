// The guitar soundboards: line lengths by type, size and rate; the high-pass, body resonators and
// px1 line losses against scipy; compensation, knobs, apply-offset, rebuilds that clear and
// redesigns that keep ringing; the saved lines and their reload; a rate change; refused lines.
#include "modules/instruments/guitar_soundboard.h"
#include "modules/instruments/guitar_soundboard_px1.h"

#include "modular/diagnostic.h"
#include "support/record_rig.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace qel::test {
namespace {

using soundboard::Data;

// Builds the base or px1 soundboard through its factory, with a creation line of the rate, 1024
// and a name; data() reaches the module's Data through soundboard::dataOf, so the tests can read
// lengths, coefficients and delay lines directly.
struct BoardRig : RecordRig {
    BoardRig(bool px1, int rate = 44100)
        : RecordRig(px1 ? create_guitar_soundboard_px1 : create_guitar_soundboard,
                    (std::to_string(rate) + " 1024 board").c_str())
    {
    }
    Data& data() { return soundboard::dataOf(module); }
};

// Runs soundboard_reference.py with the system Python and parses its whole output as one double,
// which callers keep below 0.01. A nonzero exit records a failure but still parses, and std::stod
// throws if the output is not a number.
double reference(const std::string& arguments)
{
    const CommandResult run = runCommand(std::string(systemPython()) + " " + KORVEX_TEST_DIR +
                                         "/soundboard_reference.py " + arguments);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return std::stod(run.output);
}

// Each value becomes " %.9g" with a leading space so the result appends straight after a command
// word; nine significant digits are enough to carry a float exactly. For example, {44100, 0.5}
// gives " 44100 0.5".
std::string numbers(std::initializer_list<double> values)
{
    std::string text;
    char word[32];
    for (double v : values) {
        std::snprintf(word, sizeof word, " %.9g", v);
        text += word;
    }
    return text;
}

// True only when every sample of every delay line is exactly 0.0f; the tests use it to tell that a
// rebuild cleared the network.
bool linesSilent(const Data& d)
{
    for (const auto& line : d.line)
        if (std::any_of(std::begin(line), std::end(line), [](float x) { return x != 0.0f; }))
            return false;
    return true;
}

TEST(GuitarSoundboard, LineLengthsByTypeSizeAndRate)
{
    struct Case {
        bool px1;
        int rate;
        int size; // -1: as created ("Medium")
        std::array<int, 4> lengths;
    } cases[] = {
        {false, 44100, -1, {121, 141, 189, 218}},
        {false, 44100, 0, {151, 176, 236, 272}},
        {false, 44100, 1, {134, 156, 210, 242}},
        {false, 44100, 3, {115, 134, 180, 207}},
        {false, 44100, 4, {110, 128, 171, 198}},
        {false, 48000, -1, {131, 153, 205, 237}},
        {true, 44100, -1, {89, 97, 113, 127}},
        {true, 44100, 0, {111, 121, 141, 158}},
        {true, 44100, 4, {80, 88, 102, 115}},
        // Positions beyond the choices hold to its ends.
        {false, 44100, 9, {110, 128, 171, 198}},
        {false, 44100, -5, {151, 176, 236, 272}},
        // Held to what a line holds, and to one sample at the lowest rates.
        {false, 192000, 0, {659, 767, 1023, 1023}},
        {false, 100, -1, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.px1 ? "px1" : "base") + " at " + std::to_string(c.rate) + " Hz, size " +
                     std::to_string(c.size));
        BoardRig rig(c.px1, c.rate);
        ASSERT_NE(rig.module, nullptr);
        EXPECT_STREQ(rig.module->typeName, "guitar_soundboard");
        EXPECT_EQ(rig.module->inputCount, 8);
        EXPECT_EQ(rig.module->outputCount, 1);
        // The size knob is port 1, sent as a position; no message leaves the size the module was
        // created with.
        if (c.size != -1)
            rig.send(1, static_cast<float>(c.size), kMessagePosition);
        const Data& d = rig.data();
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(d.length[j], c.lengths[j]) << "line " << j;
            // After a build each line's write index sits one full length ahead of the shared read
            // index at 0.
            EXPECT_EQ(d.writeIndex[j], c.lengths[j]) << "line " << j;
        }
        EXPECT_EQ(d.readIndex, 0);
        // Both the panel value and the saved "size" line report the held position, so 9 reads back
        // as 4 and -5 as 0.
        EXPECT_EQ(rig.panel(1).first, c.size == -1 ? 2 : std::clamp(c.size, 0, 4));
        EXPECT_EQ(savedValue(rig.saveText(), "size"), std::to_string(c.size == -1 ? 2 : std::clamp(c.size, 0, 4)));
        if (c.rate >= 8000) { // far below, the body's resonances lie above half the rate
            rig.hold(1, 0.5f);
            // Only finite output is required here; the level itself is not checked.
            const std::vector<float> y = rig.render(4096);
            EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }));
        }
    }
}

// Coefficients are checked against the reference script rather than against fixed numbers, so each
// case may mix type, rate, size and knobs freely.
TEST(GuitarSoundboard, FiltersAreTheirDesigns)
{
    struct Case {
        bool px1;
        int rate;
        int size;
        int bodyKnob, plateKnob, toneKnob, offsetKnob;
        float amp2; // kind-7 value of __body_amp_2, 0 for none
    } cases[] = {
        {false, 44100, 2, -1, -1, -1, -1, 0.0f},
        {false, 48000, 0, 100, 20, 64, -1, 0.3f},
        {false, 44100, 4, 10, 120, 127, 40, 0.0f},
        {true, 44100, 2, -1, -1, -1, -1, 0.0f},
        {true, 48000, 3, 90, 30, 0, 80, 2.0f},
        {true, 96000, 1, 127, 0, 127, -1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.px1 ? "px1" : "base") + " at " + std::to_string(c.rate) + " Hz, size " +
                     std::to_string(c.size) + ", knobs " + std::to_string(c.bodyKnob) + " " +
                     std::to_string(c.plateKnob) + " " + std::to_string(c.toneKnob) + " " +
                     std::to_string(c.offsetKnob));
        BoardRig rig(c.px1, c.rate);
        rig.send(1, static_cast<float>(c.size), kMessagePosition);
        // Ids 3, 5, 4 and 20 are the body, plate, tone and offset knobs; a knob of -1 leaves that
        // parameter at its default.
        for (auto [id, knob] : {std::pair{3, c.bodyKnob}, {5, c.plateKnob}, {4, c.toneKnob}, {20, c.offsetKnob}})
            if (knob >= 0)
                rig.send(id, static_cast<float>(knob), kMessagePosition);
        // Id 8081 takes a kMessageValue; an amp2 of 0 sends nothing.
        if (c.amp2 != 0.0f)
            rig.send(8081, c.amp2, kMessageValue);
        const Data& d = rig.data();
        const double rate = c.rate;
        const soundboard::Section& h = d.highpass;
        // The high-pass design depends only on the rate and d.g.
        EXPECT_LT(reference("highpass" + numbers({rate, d.g, h.b0, h.b1, h.b2, h.a1, h.a2})), 0.01);
        for (int r = 0; r < 2; ++r) {
            const soundboard::Section& b = d.body[r];
            const double amp = r == 0 ? d.bodyAmp1.value : d.bodyAmp2.value;
            EXPECT_LT(reference("body" + numbers({rate, d.g, d.kb, amp, static_cast<double>(d.length[0]), r + 1.0, b.b0,
                                                  b.b1, b.b2, b.a1, b.a2})),
                      0.01)
                << "resonator " << r + 1;
        }
        for (int j = 0; j < 4; ++j) {
            const soundboard::LossFilter& f = d.loss[j];
            // The gain at 0 Hz is exp(-kp L / sr) for both types.
            const double dc = (f.d[0] + f.d[1] + f.d[2] + f.d[3]) / (1.0 + f.p[1] + f.p[2] + f.p[3]);
            // (Single-precision coefficients of poles this close to 1 hold it to about 1e-4.)
            const double gain = std::exp(-d.kp * d.length[j] / rate);
            EXPECT_NEAR(dc, gain, 1e-3 * gain) << "line " << j;
            // Only px1 loss filters depend on the plate tone and have a reference design; base
            // filters must leave p[2] at zero.
            if (c.px1)
                EXPECT_LT(reference("loss" + numbers({rate, static_cast<double>(d.length[j]), d.kp,
                                                      d.plateTone.getValue(), f.d[0], f.d[1], f.d[2], f.d[3], f.p[1],
                                                      f.p[2], f.p[3]})),
                          0.01)
                    << "line " << j;
            else
                EXPECT_EQ(f.p[2], 0.0f); // a one-pole low-pass
        }
    }
}

// A one-sample impulse on input 1 must still sound ten samples later and fall below 1e-6 within
// three seconds.
TEST(GuitarSoundboard, CompensationAndSilence)
{
    for (bool px1 : {false, true}) {
        BoardRig rig(px1);
        // An impulse dies away with every input silent.
        rig.input(1)[0] = 1.0f;
        rig.render(1);
        rig.hold(1, 0.0f);
        const std::vector<float> tail = rig.render(3 * 44100);
        EXPECT_NE(tail[10], 0.0f);
        EXPECT_LT(std::fabs(tail.back()), 1e-6f) << px1;
        // A constant on any compensation input adds -0.125 v.
        for (int port = 2; port <= 8; ++port) {
            BoardRig quiet(px1);
            quiet.hold(port, 0.4f);
            for (float y : quiet.render(256))
                ASSERT_NEAR(y, -0.05f, 1e-7f) << "input " << port;
        }
    }
}

TEST(GuitarSoundboard, KnobsTurnTheOtherWayAndApplyOffsetChangesNoSound)
{
    for (bool px1 : {false, true}) {
        SCOPED_TRACE(px1 ? "px1" : "base");
        BoardRig rig(px1);
        rig.send(3, 127.0f);
        // Turning the body knob fully to 127 gives the slowest decay, 2.0.
        EXPECT_EQ(rig.data().bodyDecay.getValue(), 2.0f); // the slowest decay
        rig.send(4, 0.0f);
        // A tone knob at 0 gives 0.8 on the base type and 0.2 on px1.
        EXPECT_FLOAT_EQ(rig.data().plateTone.getValue(), px1 ? 0.2f : 0.8f);
        // Far outside the knob's range the tone stays in its own.
        rig.send(4, 3e9f);
        EXPECT_EQ(rig.data().plateTone.getValue(), 0.02f);
        rig.send(4, -3e9f);
        EXPECT_FLOAT_EQ(rig.data().plateTone.getValue(), px1 ? 0.2f : 0.8f);
        rig.send(5, 1e30f);
        EXPECT_TRUE(std::isfinite(rig.data().kp));
        // Read-back: the base type answers the knob positions it received; px1 the parameters' own.
        rig.send(3, 100.5f);
        ParameterMessage answer;
        EXPECT_EQ(rig.module->getParameterValue(rig.module, 3, &answer), 0);
        if (px1) {
            EXPECT_EQ(answer.kind, kMessagePosition);
            EXPECT_EQ(answer.value.i, 100);
        } else {
            EXPECT_EQ(answer.kind, kMessagePositionFloat);
            EXPECT_EQ(answer.value.f, 100.5f);
        }
        // An unknown id is answered with 1 instead of 0.
        EXPECT_EQ(rig.module->getParameterValue(rig.module, 99, &answer), 1);

        // Apply offset: the decays take their effective values and the sound goes on unchanged.
        BoardRig a(px1), b(px1);
        for (BoardRig* r : {&a, &b}) {
            r->send(20, 40.0f); // offset 87 positions
            r->input(1)[0] = 1.0f;
            r->render(1);
            r->hold(1, 0.0f);
            r->render(300);
        }
        const float kb = a.data().kb, kp = a.data().kp;
        a.takeReports();
        // Id 30 is apply-offset. It reports knobs 3, 5 and 20 in that order, folds the offset into
        // both decays and sets the offset to 0.
        a.send(30, 0.0f);
        EXPECT_EQ(a.takeReports(), (std::vector<int>{3, 5, 20}));
        EXPECT_EQ(a.data().decayOffset.getValue(), 0.0f);
        EXPECT_EQ(a.data().bodyDecay.getValue(), kb);
        EXPECT_EQ(a.data().plateDecay.getValue(), kp);
        EXPECT_EQ(a.render(2000), b.render(2000));
    }
}

TEST(GuitarSoundboard, ASizeChangeClearsTheNetworkADecayOrToneChangeKeepsItRinging)
{
    for (bool px1 : {false, true}) {
        SCOPED_TRACE(px1 ? "px1" : "base");
        struct Case {
            int id;
            float knob;
            bool clears;
        } cases[] = {{1, 4.0f, true}, {1, 2.0f, false}, {3, 20.0f, false}, {5, 20.0f, false},
                     {4, 90.0f, false}, {20, 30.0f, false}, {8080, 0.5f, false}};
        for (const Case& c : cases) {
            SCOPED_TRACE("id " + std::to_string(c.id));
            BoardRig rig(px1);
            rig.input(1)[0] = 1.0f;
            rig.render(1);
            rig.hold(1, 0.0f);
            rig.render(100);
            rig.send(c.id, c.knob, c.id == 8080 ? kMessageValue : kMessagePosition);
            EXPECT_EQ(linesSilent(rig.data()), c.clears);
            const std::vector<float> y = rig.render(64);
            // A cleared network must stay below 1e-15 by the end of the block; a kept one must
            // still be audible at its start or end.
            if (c.clears)
                EXPECT_LT(std::fabs(y[63]), 1e-15f);
            else
                EXPECT_GT(std::fabs(y[0]) + std::fabs(y[63]), 1e-6f);
        }
        // The engine's reset rebuilds and clears too.
        BoardRig rig(px1);
        rig.hold(1, 0.3f);
        rig.render(300);
        rig.reset();
        EXPECT_TRUE(linesSilent(rig.data()));
    }
}

TEST(GuitarSoundboard, SavesSevenLinesAndReloadsThem)
{
    BoardRig rig(false);
    // The default text also fixes the spacing of each saved line.
    EXPECT_EQ(rig.saveText(), "   decay_offset                0\n"
                              "   decay_body0                 50\n"
                              "   decay_body0_real             50\n"
                              "   decay_plate0                30\n"
                              "   decay_plate0_real            30\n"
                              "   decay_plate                 0.06\n"
                              "   size                        2\n");
    struct Case {
        const char* lines;
        float offset, body, plate, tone; // body and plate -1: not checked (an offset moves them onto their positions)
        int size;
    } cases[] = {
        {"decay_body0 100\ndecay_body0_real 7\ndecay_plate0 200\ndecay_plate 0.1\nsize 4", 0.0f, 100.0f, 200.0f,
         0.1f, 4},
        {"decay_offset 3\nsize 0", 3.0f, -1.0f, -1.0f, 0.06f, 0},
        // The tone is capped at 0.2 and raised to 0.02; unknown names are skipped.
        {"decay_plate 0.5\nwhatever 9", 0.0f, 50.0f, 30.0f, 0.2f, 2},
        {"decay_plate -1\nsize 9", 0.0f, 50.0f, 30.0f, 0.02f, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        BoardRig loaded(false);
        // Reports from construction are drained first, so the comparison below sees only those
        // caused by the load.
        loaded.takeReports();
        // A held input fills the lines before loading, so the silence afterwards shows that the
        // load rebuilt the network.
        loaded.hold(1, 0.2f);
        loaded.render(100);
        loaded.load(c.lines);
        const Data& d = loaded.data();
        EXPECT_EQ(d.decayOffset.getValue(), c.offset);
        if (c.body >= 0.0f) {
            EXPECT_EQ(d.bodyDecay.getValue(), c.body);
            EXPECT_EQ(d.plateDecay.getValue(), c.plate);
        }
        EXPECT_EQ(d.plateTone.getValue(), c.tone);
        EXPECT_EQ(d.size.getValue(), c.size);
        EXPECT_EQ(d.sizeIndex, c.size);
        EXPECT_TRUE(linesSilent(d)); // a load rebuilds
        // A load reports offset, body, plate, tone and size in that order, for any lines given.
        EXPECT_EQ(loaded.takeReports(), (std::vector<int>{20, 3, 5, 4, 1}));
        // Saved again and loaded into a fresh record, the same lines come back.
        BoardRig copy(false);
        // The saved text, reloaded into a fresh rig, must save to identical text.
        copy.load(loaded.saveText());
        EXPECT_EQ(copy.saveText(), loaded.saveText());
    }
}

TEST(GuitarSoundboard, ARateChangeAndTheReloadRebuildAtTheNewRate)
{
    for (bool px1 : {false, true}) {
        BoardRig rig(px1, 44100);
        rig.send(3, 70.0f, kMessagePosition);
        const std::string saved = rig.saveText();
        // At 48000 Hz the reloaded base lengths match the 48000 Hz Medium row of the length test,
        // showing that the rebuild uses the new rate while the knob settings come back unchanged.
        rig.module->setSampleRate(rig.module, 48000);
        rig.load(saved);
        const Data& d = rig.data();
        const std::array<int, 4> base = {131, 153, 205, 237}, other = {96, 105, 123, 138};
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(d.length[j], (px1 ? other : base)[j]);
        const soundboard::Section& b = d.body[0];
        EXPECT_LT(reference("body" + numbers({48000.0, d.g, d.kb, d.bodyAmp1.value, static_cast<double>(d.length[0]),
                                              1.0, b.b0, b.b1, b.b2, b.a1, b.a2})),
                  0.01);
        EXPECT_EQ(rig.saveText(), saved);
        // A rate of 0 leaves the stored rate at 48000.
        rig.module->setSampleRate(rig.module, 0); // ignored
        EXPECT_EQ(rig.data().sampleRate, 48000.0f);
    }
}

TEST(GuitarSoundboard, FactoriesRefuseLinesWithoutAUsableRate)
{
    for (auto factory : {create_guitar_soundboard, create_guitar_soundboard_px1}) {
        // Each line lacks a usable creation line: it is empty, has too few words, or has a rate
        // that is zero, negative, NaN or not a number. Each must return null and leave the named
        // diagnostic.
        for (const char* line : {"", "44100 1024", "0 1024 sb", "-44100 1024 sb", "nan 1024 sb", "x 1024 sb"}) {
            // Clearing the diagnostic first means the message found must come from this call.
            clearEngineDiagnostic();
            EXPECT_EQ(factory(line), nullptr) << line;
            EXPECT_NE(std::string(engineDiagnostic()).find("can't create module guitar_soundboard"), std::string::npos)
                << line;
        }
        // A null line is also refused, though its diagnostic is not checked.
        EXPECT_EQ(factory(nullptr), nullptr);
    }
}

TEST(GuitarSoundboard, BlocksMessagesAndPanelValuesAllocateNothing)
{
    // Both rigs are built and given a host writer before the watch starts, so only the message,
    // read-back and block loop below is counted.
    BoardRig base(false), px1(true);
    CountingWriter quiet;
    base.module->hostWriter = &quiet;
    px1.module->hostWriter = &quiet;
    base.hold(1, 0.1f);
    px1.hold(1, 0.1f);
    RealtimeWatch watch;
    for (int k = 0; k < 8; ++k) {
        for (BoardRig* rig : {&base, &px1}) {
            for (int id : {1, 3, 4, 5, 20, 30})
                rig->send(id, static_cast<float>(k * 17 % 128), kMessagePosition);
            rig->send(8080, 0.5f * k, kMessageValue);
            ParameterMessage answer;
            for (int id : {1, 3, 4, 5, 20, 8080, 8081})
                rig->module->getParameterValue(rig->module, id, &answer);
            rig->run(512);
        }
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
