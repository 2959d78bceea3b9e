// The modal resonators: sections against scipy, pitch and 0.9 pi laws, update rules, the point
// rule, messages, panel values, state text, construction refusals and real-time behaviour.
#include "modules/modal/beam.h"
#include "modules/modal/bowed_membrane.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/bowed_string.h"
#include "modules/modal/marimba.h"
#include "modules/modal/membrane.h"
#include "modules/modal/modal_projection.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/plate.h"
#include "modules/modal/string.h"
#include "dsp/fast_pow2.h"

#include "modal_rig.h"
#include "modular/diagnostic.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qel::test {
namespace {

// Shared by most tests: with 11 modes requested, a struck string keeps at most 11, and points at
// 0.2 drop mode 6, which has a node there.
constexpr const char* kStringLine = "44100 1024 1.0 261.62 10 0 11 0.2 0.2 s";

// Each test pairs struck with the struck factories and bowed with the bowed ones; the cast reads
// the module data as that layout without checking.
MultiModeData& struck(RecordRig& rig) { return *static_cast<MultiModeData*>(moduleData(rig.module)); }
BowedMultiModeData& bowed(RecordRig& rig) { return *static_cast<BowedMultiModeData*>(moduleData(rig.module)); }

// Runs n samples with every input held.
void runHeld(RecordRig& rig, int n, float first, float force, float pitch)
{
    // All three holds are set before the render, so every sample of the block sees the same gate,
    // force and pitch.
    rig.hold(1, first);
    rig.hold(2, force);
    rig.hold(3, pitch);
    rig.render(n);
}

// Each case's coefficients and pitch-scaled frequency go to a temporary file; a Python script
// reads it and prints one peak per section, in file order, to compare with omega × pitch factor.
TEST(ModalResonator, EverySectionPeaksAtItsPrewarpedFrequencyAndAnOctaveDoublesThem)
{
    // Sustained and damped decay, two pitches, a string, a plate and a steep damp/freq law.
    struct Case {
        Factory factory;
        const char* line;
        float damper;
        float pitch;
        float dampFreqPosition;
    };
    // The third case drops the damper to 0 for the damped decay; the pitch 1 case must double
    // every expected peak.
    const Case cases[] = {
        {create_string, kStringLine, 1.0f, 0.0f, 32.0f},
        {create_string, kStringLine, 1.0f, 1.0f, 32.0f},
        {create_string, kStringLine, 0.0f, 0.0f, 32.0f},
        {create_plate, "44100 1024 1.2 1.0 261.62 10 25 0.3 0.25 0.3 0.25 p", 1.0f, -0.5f, 90.0f},
        {create_marimba, "48000 1024 1.0 700 10 11 0.3 0.3 m", 1.0f, 0.5f, 0.0f},
    };
    // The process id in the name keeps parallel test runs from writing to the same file.
    const std::string path = ::testing::TempDir() + "modal_sections_" + std::to_string(getpid()) + ".txt";
    std::vector<double> expected;
    {
        // The stream lives in the inner block, so it is closed and flushed before the script opens
        // the file.
        std::ofstream file(path);
        for (const Case& c : cases) {
            RecordRig rig(c.factory, c.line);
            ASSERT_NE(rig.module, nullptr) << c.line;
            rig.send(4, c.dampFreqPosition);
            // The first 40 samples settle with the damper up; only then does the case's damper
            // value arrive, so a damper of 0 makes a falling edge.
            runHeld(rig, 40, 1.0f, 0.0f, c.pitch);
            runHeld(rig, 40, c.damper, 0.0f, c.pitch); // the gate edge (if any) updates at once
            const MultiModeData& d = struck(rig);
            // More than two sections are needed so the comparison covers more than the lowest
            // modes.
            ASSERT_GT(d.bank.active, 2);
            // Stored omega is not pitch-scaled, so the expected peak is omega × t; for pitch 1, t
            // is 2 and every peak doubles.
            const double t = fastPow2(c.pitch); // the pitch factor, exact at whole octaves
            for (int i = 0; i < d.bank.active; ++i) {
                char line[160];
                // Nine significant digits let each single-precision coefficient be read back
                // exactly; the frequency gets twelve.
                std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.12g\n", d.bank.b[i], d.bank.a1[i], d.bank.a2[i],
                              static_cast<double>(d.bank.omega[i]) * t);
                file << line;
                expected.push_back(static_cast<double>(d.bank.omega[i]) * t);
            }
        }
    }
    const CommandResult result =
        runCommand(std::string(systemPython()) + " " + KORVEX_TEST_DIR + "/modal_section_reference.py " + path);
    // The file is removed before the exit code is checked, so a failing script still leaves no
    // file behind.
    std::remove(path.c_str());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream peaks(result.output);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        double peak = 0.0;
        // ASSERT stops the loop if the script printed fewer peaks than sections were written.
        ASSERT_TRUE(peaks >> peak) << "section " << i;
        // Single-precision coefficients place the peak to within about a millionth of a radian.
        EXPECT_NEAR(peak, expected[i], 1.5e-6) << "section " << i;
    }
}

// At pitch 0, modes 10 and 11 sit at 20 and 22 kHz, above 0.9 × 22050 = 19845 Hz; at pitch -1 they
// halve to 10 and 11 kHz and are kept.
TEST(ModalResonator, ModesAboveNinetyPercentOfNyquistFallSilentAndComeBackWithTheirStates)
{
    // 2000 Hz: modes 1 to 5 and 7 to 11 are kept (6 has a node at 0.2 m); at pitch 0 the modes
    // at 20 and 22 kHz lie above 0.9 pi at 44.1 kHz.
    RecordRig rig(create_string, "44100 1024 1.0 2000 10 0 11 0.2 0.2 s");
    MultiModeData& d = struck(rig);
    // Mode 6 is dropped by the node at 0.2, so 10 of the 11 requested modes remain; indices 8 and
    // 9 hold modes 10 and 11.
    ASSERT_EQ(d.bank.count, 10);
    const std::vector<float> pulse = malletPulse(200);
    // The trailing lambda holds pitch -1, which halves every mode so all ten stay under the limit
    // while the strike excites them.
    driveBody(rig, pulse, 512, [](int) { return 1.0f; }, [](int) { return -1.0f; });
    EXPECT_EQ(d.bank.active, 10);
    // Thirty samples are longer than the update interval, so the pitch rise has deactivated the
    // top two sections by now.
    runHeld(rig, 30, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(d.bank.active, 8);
    // The states of the silenced sections are snapshotted; they must stay frozen while inactive.
    const float y1 = d.bank.y1[8], y2 = d.bank.y2[9];
    runHeld(rig, 300, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(d.bank.y1[8], y1);
    EXPECT_EQ(d.bank.y2[9], y2);
    // Back down: one sample at a time until the update lets them in again.
    int waited = 0;
    // One sample per step at pitch -1 counts how long reactivation takes; the loop gives up after
    // 30.
    while (d.bank.active == 8 && waited < 30) {
        EXPECT_EQ(d.bank.y1[8], y1);
        runHeld(rig, 1, 1.0f, 0.0f, -1.0f);
        ++waited;
    }
    EXPECT_EQ(d.bank.active, 10);
    // Twenty-two samples is the same bound within which a pitch change is seen elsewhere in these
    // tests.
    EXPECT_LE(waited, 22);
    EXPECT_NE(d.bank.y1[8], y1); // it ran from where it stopped
    // The old y1 having moved into y2 shows one sample ran, starting from the frozen state.
    EXPECT_EQ(d.bank.y2[8], y1);
}

// A pitch move of 1e-5 must leave the coefficients untouched for 500 samples, while 2e-5 must
// change them within 22.
TEST(ModalResonator, PitchMovesOfATenThousandthOrLessNeverUpdate)
{
    for (Factory factory : {create_string, create_bowed_string}) {
        RecordRig rig(factory, kStringLine);
        // The factory function pointers are compared to choose which module data layout to read.
        ModalBank& bank = factory == create_string ? struck(rig).bank : bowed(rig).bank;
        runHeld(rig, 100, 1.0f, 0.0f, 0.0f);
        const float b0 = bank.b[0];
        // A nonzero b0 keeps the later equality from passing trivially on an empty section.
        ASSERT_NE(b0, 0.0f);
        runHeld(rig, 500, 1.0f, 0.0f, 0.00001f);
        EXPECT_EQ(bank.b[0], b0);
        // A larger move is seen within 22 samples.
        runHeld(rig, 22, 1.0f, 0.0f, 0.00002f);
        EXPECT_NE(bank.b[0], b0);
    }
}

// The table pins the point index for each length, position and point count, including the clamps:
// negative and NaN positions give point 0; positions past the length and infinity give the last
// point.
TEST(ModalResonator, PositionsMapOntoPointsByTheRoundingRule)
{
    const struct {
        float length;
        float position;
        int n;
        int point;
    } cases[] = {
        {1.0f, 0.0f, 11, 0},   {1.0f, 0.2f, 11, 1},  {1.0f, 0.5f, 11, 5},     {1.0f, 1.0f, 11, 10},
        {1.0f, 2.0f, 11, 10},  {1.2f, 0.3f, 5, 0},   {1.2f, 0.6f, 5, 2},      {1.0f, 0.7f, 5, 3},
        {1.0f, -3.0f, 11, 0},  {1.0f, 1e30f, 50, 49}, {1.0f, -1e30f, 50, 0}, {1.0f, NAN, 11, 0},
        {1.0f, INFINITY, 11, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(position_to_point_index(c.length, c.position, c.n), c.point)
            << c.position << " on " << c.length << " with " << c.n;
}

// The gains a resonator keeps when it listens and excites at `point` of a table like the body's.
std::vector<float> gainsAt(t_modal_system* table, int point, int requested)
{
    // A fresh bank projects the table with the same listening and exciting point, as the body does
    // when both positions match.
    ModalBank bank;
    bank.project(*table, point, point, requested, 44100.0f);
    // The table is freed here, so callers hand over ownership and must not use it afterwards; the
    // gains are already in the bank.
    free_modal_system(table);
    return {bank.gain, bank.gain + bank.count};
}

// Each case's gains must equal, bit for bit, those of a bank projected from a reference table
// built with the same ratio and scale.
TEST(ModalResonator, SurfacesMapPositionsOnTheirGridAndTheBowedMembraneReadsItTransposed)
{
    const float r = 1.0f / 1.2f;
    const float f = 261.62f;
    auto membrane = [&](int n) {
        return create_membrane_modal_system(n, 1.0f, r, 100.0f, 100.0f * (1.0f / (r * r) + 1.0f) / (4.0f * f * f), 10.0f);
    };
    auto plate = [&](int n) {
        const float s = 1.0f / (r * r) + 1.0f;
        return create_plate_modal_system(n, 1.0f, r, 100.0f, 986.96051f * s * s / (4.0f * f * f), 10.0f);
    };
    struct Case {
        Factory factory;
        bool isPlate;
        int modes;
        const char* positions;
        int point;
    };
    // The bowed membrane at the positions that give point 13 on the struck bodies reads point 17,
    // its grid index transposed.
    const Case cases[] = {
        {create_membrane, false, 25, "0.3 0.25 0.3 0.25", 0},
        {create_membrane, false, 25, "0.6 0.7 0.6 0.7", 13},
        {create_plate, true, 25, "0.3 0.25 0.3 0.25", 0},
        {create_plate, true, 25, "0.6 0.7 0.6 0.7", 13},
        {create_bowed_membrane, false, 25, "0.6 0.7 0.6 0.7", 17},
        // 24 modes lie on the builder's 5 x 5 grid too.
        {create_membrane, false, 24, "0.6 0.7 0.6 0.7", 13},
    };
    for (const Case& c : cases) {
        // Only the mode count and the four positions vary; the final x is the trailing field every
        // line needs.
        const std::string line = "44100 1024 1.2 1.0 261.62 10 " + std::to_string(c.modes) + " " + c.positions + " x";
        SCOPED_TRACE(line);
        RecordRig rig(c.factory, line.c_str());
        ASSERT_NE(rig.module, nullptr);
        const ModalBank& bank = c.factory == create_bowed_membrane ? bowed(rig).bank : struck(rig).bank;
        // EXPECT_EQ below demands identical floats, so the body must project the same table at the
        // same point.
        const std::vector<float> expected = gainsAt(c.isPlate ? plate(c.modes) : membrane(c.modes), c.point, c.modes);
        ASSERT_EQ(bank.count, static_cast<int>(expected.size()));
        for (int i = 0; i < bank.count; ++i)
            EXPECT_EQ(bank.gain[i], expected[i]) << "mode " << i;
    }
}

TEST(ModalResonator, RecordsAreTypedAsTheirResonatorAndSaveItsLines)
{
    // The string and beam both report the struck resonator's type; their saved text lists the
    // struck parameters.
    RecordRig string(create_string, kStringLine);
    EXPECT_STREQ(string.module->typeName, "multi_mode");
    EXPECT_EQ(string.saveText(), "   damping      40\n"
                                 "   damp_freq    0\n"
                                 "   amp_freq    0\n"
                                 "   amplitude    1\n"
                                 "   modulation   1\n"
                                 "   freq_dev     0.2\n");
    RecordRig beam(create_beam, "44100 1024 1.2 261.62 10 25 0.3 0.3 b");
    EXPECT_STREQ(beam.module->typeName, "multi_mode");
    RecordRig bow(create_bowed_string, kStringLine);
    EXPECT_STREQ(bow.module->typeName, "bowed_multi_mode");
    // Force position 10 is saved as 46.875, showing the saved text holds the mapped value, not the
    // position.
    bow.send(7, 10.0f);
    EXPECT_EQ(bow.saveText(), "   damping      40\n"
                              "   damp_freq    0\n"
                              "   amp_freq     0\n"
                              "   amplitude    1\n"
                              "   modulation   1\n"
                              "   freq_dev     0.2\n"
                              "   force        46.875\n"
                              "   velocity     0\n"
                              "   noise        0\n");
}

TEST(ModalResonator, LoadingSetsEveryKeptModeAndReportsThePanel)
{
    RecordRig rig(create_string, kStringLine);
    // Position 96 on id 8 sets amp_freq to 0.5 before the load.
    rig.send(8, 96.0f); // amp_freq 0.5, which a load without the name puts back to 0
    // The unknown key is skipped without stopping the other keys.
    rig.load(" damping 100\n damp_freq 0.5\n amplitude 0.25\n modulation 2\n freq_dev 0.1\n unknown 3");
    const MultiModeData& d = struck(rig);
    for (int i = 0; i < d.bank.count; ++i) {
        // Loaded damping applies to every kept mode, and its per-sample value is derived at once:
        // 100 / 44100.
        EXPECT_EQ(d.bank.damping[i], 100.0f);
        EXPECT_EQ(d.bank.dampingPerSample[i], 100.0f / 44100.0f);
    }
    EXPECT_EQ(d.request, 1);
    EXPECT_EQ(d.ampFreq, 0.0f);
    EXPECT_EQ(d.modulation, 2.0f);
    // Reports arrive in this fixed id order, one per loaded panel value.
    EXPECT_EQ(rig.takeReports(), (std::vector<int>{3, 4, 8, 1, 6}));
    rig.load(" amp_freq   0.75");
    EXPECT_EQ(d.ampFreq, 0.75f);

    RecordRig bow(create_bowed_string, kStringLine);
    // In the bowed resonator amp_freq is id 10, since ids 7, 8 and 9 carry force, velocity and
    // noise, as the longer report list shows.
    bow.send(10, 96.0f);
    bow.load(" force 3\n velocity 0.5\n noise 2");
    const BowedMultiModeData& b = bowed(bow);
    EXPECT_EQ(b.ampFreq, 0.5f);
    EXPECT_EQ(b.force, 3.0f);
    EXPECT_EQ(b.velocity, 0.5f);
    EXPECT_EQ(b.noise, 2.0f);
    EXPECT_EQ(bow.takeReports(), (std::vector<int>{3, 4, 10, 1, 6, 7, 8, 9}));
}

// Each position sent must read back as the same panel position, except id 7, where 100 reads back
// as 99.
TEST(ModalResonator, MessagesAndPanelPositionsRoundTrip)
{
    // (id, position sent, position read back)
    const struct {
        int id;
        float position;
        int panel;
    } struckCases[] = {
        {1, 90.0f, 90}, {1, 45.0f, 45}, {3, 50.0f, 50}, {3, 0.0f, 0},  {4, 40.0f, 40},
        {6, 64.0f, 64}, {6, 0.0f, 0},   {7, 100.0f, 99}, {8, 96.0f, 96}, {9, 64.0f, 64},
    };
    RecordRig rig(create_string, kStringLine);
    for (const auto& c : struckCases) {
        rig.send(c.id, c.position);
        EXPECT_EQ(rig.panel(c.id), std::make_pair(c.panel, 0)) << "id " << c.id;
    }
    // Id 2 answers with 1 in its second field, where every id sent above answers 0.
    EXPECT_EQ(rig.panel(2).second, 1);
    // A text or value message acts as position 0: the amplitude becomes 0.
    rig.send(1, 90.0f, kMessageValue);
    EXPECT_EQ(struck(rig).amplitude, 0.0f);
    rig.send(6, 127.0f, kMessagePosition);
    EXPECT_NEAR(struck(rig).modulation, 4.8857179f, 1e-5f); // (e^(127 x 0.02166) - 1) / 3

    const struct {
        int id;
        float position;
        int panel;
    } bowedCases[] = {
        {7, 60.0f, 60}, {8, 100.0f, 100}, {9, 30.0f, 30}, {10, 32.0f, 32}, {32, 64.0f, 64}, {1, 90.0f, 90},
    };
    RecordRig bow(create_bowed_string, kStringLine);
    for (const auto& c : bowedCases) {
        bow.send(c.id, c.position);
        EXPECT_EQ(bow.panel(c.id), std::make_pair(c.panel, 0)) << "id " << c.id;
    }
    EXPECT_EQ(bow.panel(5).second, 1);
}

// With the bank emptied, no mode holds a damping, so the saved text must come from the value last
// set.
TEST(ModalResonator, WithoutKeptModesTheDampingLastSetIsReported)
{
    // No builder table puts a point on every mode's node, so the bank is emptied by hand.
    RecordRig rig(create_string, kStringLine);
    MultiModeData& d = struck(rig);
    d.bank.count = 0;
    d.bank.active = 0;
    rig.send(3, 28.0f);
    EXPECT_EQ(rig.panel(3).first, 28);
    // Position 28 on id 3 is saved as damping 138.583.
    EXPECT_NE(rig.saveText().find(" damping      138.583\n"), std::string::npos) << rig.saveText();
    // No mode: the output is silent whatever strikes it.
    const std::vector<float> y = driveBody(rig, malletPulse(300), 600, [](int) { return 1.0f; });
    for (float v : y)
        ASSERT_EQ(v, 0.0f);
}

// A single mode at 440 Hz and an impulse force on the first sample give a closed-form response to
// compare each output sample with.
TEST(ModalResonator, TheSingleSamplePathRingsAsAnExactlyPlacedPole)
{
    // One mode: y[n] = gain r^(n+1) sin((n+1) w) for a unit impulse, r the fast power of two of
    // minus the damping per sample.
    RecordRig rig(create_string, "44100 1024 1.0 440 10 0 1 0.5 0.5 s");
    const MultiModeData& d = struck(rig);
    ASSERT_EQ(d.bank.count, 1);
    // Each tick's inputs are damper 1, force 1 only at sample 0, and pitch 0.
    const std::vector<float> y = rig.tick(400, [](int i) { return std::vector<float>{1.0f, i == 0 ? 1.0f : 0.0f, 0.0f}; });
    const double w = d.bank.omega[0];
    // The pole radius is rebuilt with the same fast power of two the bank uses, so only float
    // rounding separates the two.
    const double r = fastPow2(-d.bank.dampingPerSample[0]);
    // The first 100 samples: later ones drift by the rounding of the single-precision pole.
    for (int n = 0; n < 100; ++n)
        EXPECT_NEAR(y[n], d.bank.gain[0] * std::pow(r, n + 1) * std::sin((n + 1) * w), 1e-5) << n;
}

// Id 9 sets the high-pass amount; a constant 0.5 force starting at sample 0 is a step whose edge
// only the high-pass path passes.
TEST(ModalResonator, TheHighPassPathAddsTheForcesEdgesOnlyWhileItsAmountIsOn)
{
    // A force step: the bank alone, the bank with the high-passed force added, and the amount
    // switched back to 0, which leaves the output as if it had never been on.
    auto render = [](float position) {
        RecordRig rig(create_string, kStringLine);
        rig.send(9, position);
        return driveBody(rig, std::vector<float>(4096, 0.5f), 2048, [](int) { return 1.0f; });
    };
    const std::vector<float> plain = render(0.0f);
    const std::vector<float> mixed = render(64.0f);
    double early = 0.0;
    for (int i = 0; i < 100; ++i)
        early = std::max(early, std::abs(static_cast<double>(mixed[i]) - plain[i]));
    // In the first 100 samples the step's edge must change the output by more than 1e-3.
    EXPECT_GT(early, 1e-3);
    // A high-pass passes no constant force: once the step is over the two agree again.
    for (int i = 1500; i < 2048; ++i)
        ASSERT_NEAR(mixed[i], plain[i], 1e-4) << i;
    // Turning the amount on and back off before any audio must give output equal to the plain
    // render, so no state from the high-pass path leaks into it.
    RecordRig off(create_string, kStringLine);
    off.send(9, 64.0f);
    off.send(9, 0.0f);
    EXPECT_EQ(driveBody(off, std::vector<float>(4096, 0.5f), 2048, [](int) { return 1.0f; }), plain);
}

// Doubling the rate halves each per-sample quantity: omega in radians per sample and damping per
// sample both fall to half.
TEST(ModalResonator, ASampleRateChangeRescalesTheModesForTheNextUpdate)
{
    RecordRig rig(create_string, kStringLine);
    MultiModeData& d = struck(rig);
    const float omega = d.bank.omega[0];
    const float perSample = d.bank.dampingPerSample[0];
    rig.module->setSampleRate(rig.module, 88200);
    EXPECT_EQ(d.sampleRate, 88200.0f);
    EXPECT_FLOAT_EQ(d.bank.omega[0], omega * 0.5f);
    EXPECT_FLOAT_EQ(d.bank.dampingPerSample[0], perSample * 0.5f);
}

// Each refused line must leave a nonempty diagnostic; it is cleared first so the message comes
// from that line alone.
TEST(ModalBodies, BadConstructionLinesAreRefusedAndOutsideValuesHeld)
{
    const struct {
        Factory factory;
        const char* line;
        bool created;
        int keptAtMost;
    } cases[] = {
        {create_string, kStringLine, true, 11},
        {create_string, "0 1024 1.0 261.62 10 0 11 0.2 0.2 s", false, 0},
        {create_string, "44100 1024 1.0 261.62 10 0 11 0.2 0.2", false, 0},
        {create_string, "44100 1024 1.0 0 10 0 11 0.2 0.2 s", false, 0},
        {create_string, "44100 1024 1.0 261.62 0 0 11 0.2 0.2 s", false, 0},
        {create_string, "44100 1024 1.0 261.62 -5 0 11 0.2 0.2 s", false, 0},
        {create_beam, "44100 1024 0 261.62 10 25 0.3 0.3 b", false, 0},
        {create_membrane, "44100 1024 1.2 0 261.62 10 25 0.3 0.25 0.3 0.25 x", false, 0},
        {create_plate, "-44100 1024 1.2 1.0 261.62 10 25 0.3 0.25 0.3 0.25 x", false, 0},
        // Mode counts outside 1..50 are held there; extreme positions land on the end points.
        {create_string, "44100 1024 1.0 261.62 10 0 0 0.2 0.2 s", true, 1},
        {create_string, "44100 1024 1.0 100 10 0 5000 1e30 -1e30 s", true, 50},
        {create_plate, "44100 1024 1.2 1.0 261.62 10 -3 1e38 1e38 -1e38 nan x", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        clearEngineDiagnostic();
        CModule* record = c.factory(c.line);
        EXPECT_EQ(record != nullptr, c.created);
        if (!record) {
            EXPECT_NE(std::string(engineDiagnostic()), "");
            continue;
        }
        // keptAtMost bounds the kept count because nodes at the points can remove more modes than
        // the clamp alone.
        EXPECT_LE(static_cast<MultiModeData*>(moduleData(record))->bank.count, c.keptAtMost);
        // Created records are released here; refused ones return null and have nothing to free.
        freeModuleTree(record);
    }
    // Created by their own ids from a script's line, the resonators answer no module.
    for (Factory factory : {create_multi_mode, create_bowed_multi_mode}) {
        char line[64];
        // The line carries this buffer's own address as formatted by %p; both resonator factories
        // must refuse it and leave a diagnostic.
        std::snprintf(line, sizeof line, "44100 1024 11 %p 1 1 0 x string", static_cast<void*>(line));
        clearEngineDiagnostic();
        EXPECT_EQ(factory(line), nullptr);
        EXPECT_NE(std::string(engineDiagnostic()), "");
    }
}

TEST(ModalResonator, BlocksMessagesAndPanelValuesStayRealtime)
{
    for (Factory factory : {create_string, create_bowed_string}) {
        // The record, writer and parameter setup all happen before the watch starts, so only the
        // rounds below are counted.
        RecordRig rig(factory, kStringLine);
        CountingWriter writer;
        rig.module->hostWriter = &writer;
        // Turning on the high-pass amount brings its processing inside the watched region.
        rig.send(9, 30.0f); // the high-pass path too
        RealtimeWatch watch;
        for (int round = 0; round < 4; ++round) {
            // The rounds alternate the damper, and each raises the pitch, so gate edges and
            // coefficient updates happen under the watch.
            rig.hold(1, round % 2 ? 0.0f : 1.0f);
            rig.hold(2, 1.0f);
            rig.hold(3, 0.1f * round);
            rig.run(512);
            for (int id : {1, 3, 4, 6, 7, 8, 9, 10, 32}) {
                ParameterMessage m;
                m.kind = kMessagePosition;
                m.parameterId = id;
                m.moduleId = rig.module->id;
                // Positions 1, 41, 81 and 121 across the rounds, sent to every parameter id, each
                // followed by a panel read.
                m.value.i = 1 + 40 * round;
                rig.module->handleMessage(rig.module, &m);
                ParameterMessage reply;
                rig.module->getParameterValue(rig.module, id, &reply);
            }
        }
        // No allocation and no lock may occur in any block, message or panel read above.
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
}

} // namespace
} // namespace qel::test
