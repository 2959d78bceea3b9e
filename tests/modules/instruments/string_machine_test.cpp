// The string machine: contact solvers against closed forms, rendered notes of every exciter, bends,
// the soft retrigger, the damper's default place, messages, panel values and the saved state.
#include "modules/instruments/string_machine.h"

#include "support/record_rig.h"
#include "support/spectrum.h"
#include "modular/diagnostic.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace qel::test {
namespace {

// Sets the rate that pitchNear uses to turn spectrum bins into hertz; it has to match the 44100 in
// kMachineLine, or every measured pitch is scaled wrongly.
constexpr double kMachineRate = 44100.0;
constexpr const char* kMachineLine = "44100 1024 voice1";

// Casts the module's data to StringMachineData, which holds only for rigs built with
// create_string_machine.
StringMachineData& machineOf(RecordRig& rig) { return *static_cast<StringMachineData*>(moduleData(rig.module)); }

std::vector<std::string> referenceLines(const std::string& requests)
{
    // Adds the process id to the temporary file's name so that test processes running at the same
    // time do not overwrite each other's request files.
    const std::string path = ::testing::TempDir() + "contacts_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path) << requests;
    // Runs contact_reference.py from the test directory with the system Python, passing the
    // request file's path; each request line is expected to produce one output line, and the
    // callers check this against their case count.
    const CommandResult result =
        runCommand(std::string(systemPython()) + " " + KORVEX_TEST_DIR + "/contact_reference.py " + path);
    // Deletes the request file before the exit code is checked, so a failing script leaves no file
    // behind.
    std::remove(path.c_str());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Prints with %.17g, which is enough digits for a double to read back exactly, so the reference
// script solves exactly the same inputs as the C++ solver.
std::string numberText(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// Each case must land within 0.01 of the reference root in fewer than 101 steps, and must give
// exactly 0 when e is at or below 0.
TEST(StringMachineContacts, OneContactLandsOnTheQuadraticsRootWithinItsStoppingRule)
{
    // Plectrum, hammer and damper sizes, a stiff and a soft felt, and compressions at and below 0.
    const struct {
        // Each field is passed in order as the first four arguments of solveContact; guess is the
        // starting value, which is 0 except in the case starting at 0.0098 and the case starting
        // far out at 50.
        double k, e, q, guess;
    } cases[] = {
        {1e11, 1e-3, -1e-5, 0.0},  {1e5, 1e-4, -2.4e-4, 0.0}, {1e9, 2e-4, -1.13e-5, 0.0},
        {1e7, 5e-3, -3e-4, 0.0098}, {1e12, 1e-6, -1e-6, 0.0},  {1e4, 0.5, -0.01, 0.0},
        {1e11, 0.0, -1e-5, 0.0},    {1e11, -1e-3, -1e-5, 0.0}, {1e11, -1e-3, -1e-5, 50.0},
    };
    std::string requests;
    for (const auto& c : cases)
        requests += "one " + numberText(c.k) + " " + numberText(c.e) + " " + numberText(c.q) + "\n";
    const std::vector<std::string> roots = referenceLines(requests);
    // Fails the test here so that roots[i] below is never read past the end when the script prints
    // fewer lines than there are cases.
    ASSERT_EQ(roots.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        int steps = 0;
        const double f = solveContact(c.k, c.e, c.q, c.guess, &steps);
        // atof reads the number at the start of the line, so any text after the root is ignored.
        const double root = std::atof(roots[i].c_str());
        EXPECT_NEAR(f, root, 0.01) << "case " << i;
        EXPECT_LT(steps, 101) << "case " << i;
        // Includes the case with e = -1e-3 and a starting guess of 50: a guess far from 0 must
        // still give exactly 0.
        if (c.e <= 0.0) {
            EXPECT_EQ(f, 0.0) << "case " << i;
        }
    }
    // An undefined stiffness never meets the stopping rule: the 101st step ends the search.
    int steps = 0;
    // A NaN makes every comparison false, so convergence is never detected and the step counter
    // reaches its cap of exactly 101.
    solveContact(NAN, 1e-3, -1e-5, 0.0, &steps);
    EXPECT_EQ(steps, 101);
}

TEST(StringMachineContacts, TheFingerAndAnvilPairMatchesTheSolutionOfBothEquations)
{
    const double zsr = 44100.0;
    const double mf = 0.1;
    // This is the single-precision value of 9.81 widened to double, so mf * g is about 0.981.
    const double g = 9.8100004196167;
    // Works out to (-1 - 1/4410) / 44100, about -2.2681e-5, and is passed to the reference script
    // as the same number.
    const double qf = (-1.0 - 1.0 / (44100.0 * mf)) / 44100.0;
    // (kf, ka, e1, e2): finger and anvil at rest, pressed by a wave, and released by one.
    const struct {
        // t2 is added to the starting force of the second unknown, so f2 starts at t2 + 0.981
        // while f1 starts at 0.981.
        double kf, ka, e1, e2, t2;
    } cases[] = {
        {1e9, 1e9, 3.2e-5, 3.2e-5, 0.0},
        {1e9, 1e9, 4e-5, 2.5e-5, 0.2},
        {1e6, 1e12, 1e-3, 1e-5, -0.5},
        {1e12, 1e9, 1e-5, 8e-5, 1.0},
    };
    std::string requests;
    // Fields go in the order kf, ka, qf, e1, e2, rate, start f1, start f2; the script answers with
    // two numbers per line.
    for (const auto& c : cases)
        requests += "two " + numberText(c.kf) + " " + numberText(c.ka) + " " + numberText(qf) + " " + numberText(c.e1) +
                    " " + numberText(c.e2) + " " + numberText(zsr) + " " + numberText(mf * g) + " " +
                    numberText(c.t2 + mf * g) + "\n";
    const std::vector<std::string> solutions = referenceLines(requests);
    ASSERT_EQ(solutions.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // f1 and f2 are both the starting values and the outputs, because solveTermination writes
        // its solution back through them.
        double f1 = mf * g, f2 = c.t2 + mf * g;
        int steps = 0;
        solveTermination(c.kf, c.ka, qf, c.e1, c.e2, zsr, f1, f2, &steps);
        double r1 = 0.0, r2 = 0.0;
        std::istringstream(solutions[i]) >> r1 >> r2;
        EXPECT_NEAR(f1, r1, 0.01) << "case " << i;
        EXPECT_NEAR(f2, r2, 0.01) << "case " << i;
        EXPECT_LT(steps, 101) << "case " << i;
    }
    // The solver is given a NaN finger stiffness; the starting forces of 1 only need to be finite.
    double f1 = 1.0, f2 = 1.0;
    int steps = 0;
    solveTermination(NAN, 1e9, qf, 1e-5, 1e-5, zsr, f1, f2, &steps);
    EXPECT_EQ(steps, 101);
}

// A note: gate up from sample `on` to `off`, velocity v, pitch inputs from p3(i) and p4.
std::vector<float> play(RecordRig& rig, int n, int on, int off, float v, const std::function<float(int)>& p3,
                        float p4)
{
    std::vector<float> y;
    // Works in 512-sample blocks; k is the absolute sample index, so the gate window and p3 stay
    // continuous across blocks.
    for (int done = 0; done < n; done += 512) {
        for (int i = 0; i < 512; ++i) {
            const int k = done + i;
            rig.input(1)[i] = k >= on && k < off ? 1.0f : 0.0f;
            rig.input(2)[i] = v;
            rig.input(3)[i] = p3(k);
            rig.input(4)[i] = p4;
        }
        rig.run(512);
        y.insert(y.end(), rig.output(), rig.output() + 512);
    }
    // Cuts off the last block's overrun; for example, n = 45000 runs 88 blocks (45056 samples) and
    // keeps 45000.
    y.resize(n);
    return y;
}

// The default n of 34816 gives pitchNear its 2048-sample lead-in plus 32768 analysed samples; the
// gate is high for the whole note and both pitch inputs get the same value.
std::vector<float> note(RecordRig& rig, float pitch, int n = 32768 + 2048)
{
    return play(rig, n, 0, n, 1.0f, [pitch](int) { return pitch; }, pitch);
}

// The strongest peak within 3 % of hz in the 32768 samples after the first 2048 (the default string
// rings out in about a second).
double pitchNear(const std::vector<float>& y, double hz)
{
    // Needs at least 34816 samples; the shorter renders made with note(..., 1024) or 2048 are
    // never passed in here.
    const std::vector<float> tail(y.begin() + 2048, y.begin() + 2048 + 32768);
    const std::vector<double> power = powerSpectrum(tail);
    // The bin width is about 1.3458 Hz.
    const double binWidth = kMachineRate / 32768.0;
    // For example, hz = 261.62 searches bins 188 (253.77 Hz) through 200 (269.47 Hz) and keeps the
    // strongest one.
    std::size_t best = static_cast<std::size_t>(hz * 0.97 / binWidth);
    for (std::size_t k = best; k <= static_cast<std::size_t>(hz * 1.03 / binWidth); ++k)
        if (power[k] > power[best])
            best = k;
    // Fits a parabola through the log powers of the peak bin and its two neighbours; the offset
    // 0.5(l - r)/(l - 2c + r) places the peak between bins. This needs best > 0.
    const double l = std::log(power[best - 1]), c = std::log(power[best]), r = std::log(power[best + 1]);
    return (static_cast<double>(best) + 0.5 * (l - r) / (l - 2.0 * c + r)) * binWidth;
}

double rms(const std::vector<float>& y, std::size_t from, std::size_t length)
{
    double e = 0.0;
    // The window is cut off at the end of y, but the sum is still divided by the full length, so a
    // window running past the end reads low.
    for (std::size_t i = from; i < from + length && i < y.size(); ++i)
        e += static_cast<double>(y[i]) * y[i];
    return std::sqrt(e / static_cast<double>(length));
}

TEST(StringMachine, TheDefaultHammerSoundsThePitchOfItsInputs)
{
    // Each unit of pitch input is one octave around 261.62 Hz: +1 doubles the frequency and -1
    // halves it.
    for (const auto& [pitch, hz] : {std::pair{0.0f, 261.62}, std::pair{1.0f, 523.24}, std::pair{-1.0f, 130.81}}) {
        RecordRig rig(create_string_machine, kMachineLine);
        const std::vector<float> y = note(rig, pitch);
        // Checks that the note is not silent before measuring its pitch; the pitch tolerance of
        // 0.5 % is about 1.3 Hz at 261.62.
        EXPECT_GT(rms(y, 2048, 4096), 1e-5) << pitch;
        EXPECT_NEAR(pitchNear(y, hz), hz, hz * 0.005) << pitch;
    }
}

TEST(StringMachine, PartialsAreHarmonicAtTheLeastInharmonicityAndStretchAsItGrows)
{
    RecordRig harmonic(create_string_machine, kMachineLine);
    const std::vector<float> y = note(harmonic, -1.0f);
    const double f0 = pitchNear(y, 130.81);
    // Each partial k is searched for within ±3 % of k times the measured fundamental and must lie
    // within 1 % of it.
    for (int k = 2; k <= 6; ++k)
        EXPECT_NEAR(pitchNear(y, k * f0), k * f0, k * f0 * 0.01) << "partial " << k;

    double last = 0.0;
    for (float position : {70.0f, 100.0f, 127.0f}) {
        RecordRig rig(create_string_machine, kMachineLine);
        // Id 8 sent by position sets the inharmonicity; higher positions should stretch the
        // partials more.
        rig.send(8, position, kMessagePosition);
        const std::vector<float> z = note(rig, -1.0f);
        // Searches near 5.05 f0, that is from about 4.90 to 5.20 f0, so that a stretched fifth
        // partial is still found; the ratio to 5 f0 is the stretch.
        const double stretch = pitchNear(z, 5.0 * pitchNear(z, 130.81) * 1.01) / pitchNear(z, 130.81) / 5.0;
        // Each position's stretch above 1 must exceed the previous one, so the stretch grows
        // strictly with position.
        EXPECT_GT(stretch, 1.0 + last) << position;
        last = stretch - 1.0;
    }
    EXPECT_GT(last, 0.005);
}

TEST(StringMachine, EveryExciterMakesANoteAtThePitch)
{
    // Choices by id 10: 0 bow, 1 hammer, 2 pressed hammer, 3 plectrum, other force input. The bow
    // pulls at velocity 0.5 with force 1 and threshold 0.01 (ids 57, 56, 58 by value).
    for (int choice : {0, 2, 3, 7}) {
        // Labels any failure in this loop with the exciter choice it belongs to.
        SCOPED_TRACE(choice);
        RecordRig rig(create_string_machine, kMachineLine);
        rig.send(10, static_cast<float>(choice), kMessagePosition);
        if (choice == 0) {
            rig.send(57, 0.5f, kMessageValue);
            rig.send(56, 1.0f, kMessageValue);
            rig.send(58, 0.01f, kMessageValue);
        }
        // The force input drives the string with a short pulse carried by input 2.
        const std::vector<float> y =
            choice == 7 ? play(rig, 32768 + 2048, 0, 40000, 0.0f, [](int) { return 0.0f; }, 0.0f) : note(rig, 0.0f);
        if (choice == 7) {
            // The force-input note is rendered on a separate rig with the gate held high; input 2
            // is 0.01 for the first 20 samples and 0 after that.
            RecordRig forced(create_string_machine, kMachineLine);
            forced.send(10, 7.0f, kMessagePosition);
            std::vector<float> z;
            for (int done = 0; done < 32768 + 2048; done += 512) {
                for (int i = 0; i < 512; ++i) {
                    forced.input(1)[i] = 1.0f;
                    forced.input(2)[i] = done + i < 20 ? 0.01f : 0.0f;
                    forced.input(3)[i] = 0.0f;
                    forced.input(4)[i] = 0.0f;
                }
                forced.run(512);
                z.insert(z.end(), forced.output(), forced.output() + 512);
            }
            // Uses a lower floor than the hammer test's 1e-5, since a short small pulse drives the
            // string only weakly.
            EXPECT_GT(rms(z, 2048, 4096), 1e-7);
            EXPECT_NEAR(pitchNear(z, 261.62), 261.62, 261.62 * 0.005);
            continue;
        }
        EXPECT_GT(rms(y, 2048, 4096), 1e-7);
        EXPECT_NEAR(pitchNear(y, 261.62), 261.62, 261.62 * 0.005);
    }
}

TEST(StringMachine, TheBowLetsGoAtNoteOffAndBowsAgainOnlyAtTheNextNoteOn)
{
    RecordRig rig(create_string_machine, kMachineLine);
    rig.send(10, 0.0f, kMessagePosition);
    rig.send(57, 0.5f, kMessageValue);
    rig.send(56, 1.0f, kMessageValue);
    rig.send(58, 0.01f, kMessageValue);
    // The reference stays valid because rig lives until the end of the test.
    const StringMachineData& d = machineOf(rig);
    // On for 10000 samples, off for 20000, on again.
    const std::vector<float> y = play(rig, 45000, 0, 10000, 1.0f, [](int) { return 0.0f; }, 0.0f);
    // Once the gate has fallen at sample 10000, the bow force must be exactly zero.
    EXPECT_EQ(d.model.bowForce, 0.0);
    // The bowed window, samples 6000 to 10000, lies inside the gate; the released window, 26000 to
    // 30000, starts 16000 samples after the gate falls.
    const double bowed = rms(y, 6000, 4000);
    const double released = rms(y, 26000, 4000);
    EXPECT_LT(released, bowed * 0.01);
    // A second rig with the same settings must give output equal bit for bit.
    RecordRig again(create_string_machine, kMachineLine);
    again.send(10, 0.0f, kMessagePosition);
    again.send(57, 0.5f, kMessageValue);
    again.send(56, 1.0f, kMessageValue);
    again.send(58, 0.01f, kMessageValue);
    const std::vector<float> z = play(again, 45000, 0, 10000, 1.0f, [](int) { return 0.0f; }, 0.0f);
    EXPECT_EQ(y, z); // deterministic
    // A new note-on sets the force again.
    std::vector<float> w = play(again, 8192, 0, 8192, 1.0f, [](int) { return 0.0f; }, 0.0f);
    EXPECT_GT(machineOf(again).model.bowForce, 0.0);
    // The second bowed stretch must reach at least a tenth of the first one's level.
    EXPECT_GT(rms(w, 4096, 4096), bowed * 0.1);
}

TEST(StringMachine, ABendMovesOnlyTheFractionalDelayAndShortensTheLoopByAtMostTheExciterOffset)
{
    RecordRig rig(create_string_machine, kMachineLine);
    const StringModel& m = machineOf(rig).model;
    // Renders two blocks so that the loop length and the taps are set for pitch 0.
    note(rig, 0.0f, 1024);
    const int32_t n = m.n, xe = m.xe, xd = m.xd, xp = m.xp;
    const int32_t w0 = m.w;
    // Down a tone: a longer loop, the same rail and offsets.
    play(rig, 512, -1, 100000, 1.0f, [](int) { return -0.1667f; }, 0.0f);
    EXPECT_EQ(m.n, n);
    EXPECT_EQ(m.xe, xe);
    EXPECT_EQ(m.xd, xd);
    EXPECT_EQ(m.xp, xp);
    // The distance from the read index back to the write index around the rail is the delay the
    // loop plays; it must exceed n once the pitch bends down.
    const int32_t lagDown = (m.w - m.r + kStringRail) % kStringRail;
    EXPECT_GT(lagDown, n);
    // Far up: the read point stops xe samples short of the rail's end.
    play(rig, 512, -1, 100000, 1.0f, [](int) { return 3.0f; }, 0.0f);
    // Three octaves up asks for far less delay than the loop has, so the lag is held at n - xe.
    EXPECT_EQ((m.w - m.r + kStringRail) % kStringRail, n - xe);
    EXPECT_NE(m.w, w0);
}

TEST(StringMachine, ARepeatedNoteKeepsRingingAndAnyOtherNoteStartsAFreshString)
{
    // Note, 200 samples of release, note again: at the same pitch, at another pitch, and at the
    // same pitch after a setting that asks for a fresh string.
    auto retrigger = [](float secondPitch, bool recompute) {
        RecordRig rig(create_string_machine, kMachineLine);
        play(rig, 8192, 0, 8000, 1.0f, [](int) { return 0.0f; }, 0.0f);
        // Id 30 by value is one of the settings that sets the recompute flag.
        if (recompute)
            rig.send(30, 0.002f, kMessageValue); // damper_mass
        const StringModel& m = machineOf(rig).model;
        // Raises the gate again at the new pitch and runs a single sample, so that the retrigger
        // takes effect.
        rig.fill(1, 1.0f);
        rig.fill(3, secondPitch);
        rig.fill(4, secondPitch);
        rig.run(1);
        // The waves on the part of the rails the new note plays, but its first new sample.
        double rail = 0.0;
        // Sums the energy over the n - 1 rail cells behind the write index, leaving out k = 1, the
        // sample just written.
        for (int k = 2; k <= m.n; ++k) {
            const double one = m.railOne[(m.w - k + kStringRail) % kStringRail];
            const double two = m.railTwo[(m.w - k + kStringRail) % kStringRail];
            rail += one * one + two * two;
        }
        return rail;
    };
    const double kept = retrigger(0.0f, false);
    EXPECT_GT(kept, 1e-12);
    // A different pitch or a pending recompute must clear the rails to below a millionth of the
    // energy kept at the same pitch.
    EXPECT_LT(retrigger(0.5f, false), kept * 1e-6);
    EXPECT_LT(retrigger(0.0f, true), kept * 1e-6);
}

TEST(StringMachine, TheDefaultDamperPositionPutsTheDamperAtHalfTheString)
{
    RecordRig rig(create_string_machine, kMachineLine);
    // Id 44 at position 1 switches the damper on.
    rig.send(44, 1.0f, kMessagePosition); // damper on
    note(rig, 0.0f, 1024);
    const StringModel& m = machineOf(rig).model;
    EXPECT_TRUE(m.damperActive);
    EXPECT_EQ(m.xd, m.half);
    // half is n / 2 with integer division, so for an odd n the damper sits just below the
    // midpoint.
    EXPECT_EQ(m.half, m.n / 2);
}

TEST(StringMachine, AFreshModuleIsSilentWhileTheGateStaysLow)
{
    RecordRig rig(create_string_machine, kMachineLine);
    // on = off = 0 means the gate is never high even though the velocity is 1; every output sample
    // must be exactly 0.
    const std::vector<float> y = play(rig, 4096, 0, 0, 1.0f, [](int) { return 0.0f; }, 0.0f);
    for (float v : y)
        ASSERT_EQ(v, 0.0f);
}

TEST(StringMachineFrame, ExciterChoiceSignsSwitchesAndAliases)
{
    RecordRig rig(create_string_machine, kMachineLine);
    StringMachineData& d = machineOf(rig);
    // id 10 by position: the type it selects and what 10 and 1024 read back.
    const struct {
        int position;
        int type;
        int readBack;
    } choices[] = {{0, 4, 0}, {1, 2, 1}, {2, 3, 2}, {3, 1, 3}, {7, 0, 4}};
    for (const auto& c : choices) {
        rig.takeReports();
        rig.send(10, static_cast<float>(c.position), kMessagePosition);
        EXPECT_EQ(d.excitatorType, c.type) << c.position;
        EXPECT_EQ(rig.panel(10).first, c.readBack);
        EXPECT_EQ(rig.panel(1024).first, c.readBack);
        // Each choice reports ids 13, 14 and 15, the aliases whose meaning depends on the exciter,
        // followed by 1024, in that order.
        EXPECT_EQ(rig.takeReports(), (std::vector<int>{13, 14, 15, 1024}));
    }
    // Signs: only position 1 makes one negative.
    for (const auto& [position, sign] : {std::pair{1, -1.0}, std::pair{2, 1.0}, std::pair{0, 1.0}, std::pair{1, -1.0}}) {
        rig.send(129, static_cast<float>(position), kMessagePosition);
        EXPECT_EQ(d.sign[129], sign);
        // The panel reads 1 for a negative sign and 0 for a positive one.
        EXPECT_EQ(rig.panel(129).first, sign < 0 ? 1 : 0);
    }
    rig.send(107, 3.0f, kMessagePosition);
    EXPECT_TRUE(d.pickupOn);
    EXPECT_EQ(rig.panel(107).first, 1);
    // Aliases follow the exciter: (choice, alias id, addressed id)
    const struct {
        int choice;
        int alias;
        int target;
    } aliases[] = {{1, 13, 16}, {1, 14, 17}, {1, 15, 18}, {3, 13, 49}, {3, 14, 50},
                   {3, 15, 48}, {0, 13, 56}, {0, 14, 58}, {0, 15, 57}};
    for (const auto& a : aliases) {
        rig.send(10, static_cast<float>(a.choice), kMessagePosition);
        // Sending to the alias must move the parameter it addresses, and the alias must read back
        // the same position.
        rig.send(a.alias, 90.0f, kMessagePositionFloat);
        EXPECT_EQ(d.byId[a.target]->getPosition(), 90) << a.alias << " -> " << a.target;
        EXPECT_EQ(rig.panel(a.alias).first, 90);
        rig.send(a.alias, 20.0f, kMessagePositionFloat);
        EXPECT_EQ(d.byId[a.target]->getPosition(), 20);
        // The exciters' own ids answer with the default reply: the float position.
        ParameterMessage reply;
        rig.module->getParameterValue(rig.module, a.target, &reply);
        EXPECT_EQ(reply.kind, kMessagePositionFloat);
        EXPECT_EQ(reply.value.f, 20.0f);
    }
    // The force input has no main parameters.
    rig.send(10, 7.0f, kMessagePosition);
    const float before = d.hammerMass.getValue();
    rig.send(13, 10.0f, kMessagePositionFloat);
    EXPECT_EQ(d.hammerMass.getValue(), before);
}

TEST(StringMachineFrame, WhichSettingsAskForAFreshString)
{
    RecordRig rig(create_string_machine, kMachineLine);
    StringMachineData& d = machineOf(rig);
    // Clears the recompute flag before each send, so the returned flag shows only the effect of
    // that one message.
    auto flagged = [&](int id, int kind) {
        d.model.recompute = false;
        rig.send(id, 5.0f, kind);
        return d.model.recompute;
    };
    for (int id : {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 44, 45, 63, 64, 65, 66, 67, 68, 69, 80})
        EXPECT_TRUE(flagged(id, kMessageValue)) << id;
    // The same twenty ids as above in a different order, now sent by position.
    for (int id : {30, 31, 33, 34, 36, 37, 39, 64, 65, 67, 69, 80, 32, 35, 38, 66, 68, 44, 45, 63})
        EXPECT_TRUE(flagged(id, kMessagePosition)) << id;
    // These ids must not set the flag, whether the message is sent by value or by position.
    for (int id : {70, 81, 1, 5, 8, 90, 100, 106, 16, 48, 56})
        for (int kind : {kMessageValue, kMessagePosition})
            EXPECT_FALSE(flagged(id, kind)) << id << " kind " << kind;
    // 70 and 81 change only the saved text.
    rig.send(70, 0.005f, kMessageValue);
    EXPECT_EQ(savedValue(rig.saveText(), "finger_offset"), "0.005");
}

TEST(StringMachineFrame, TheIdleAllpassFollowsInharmonicity)
{
    RecordRig rig(create_string_machine, kMachineLine);
    StringMachineData& d = machineOf(rig);
    // The default allpass coefficient is the one idleAllpassOf gives for 0.02.
    EXPECT_DOUBLE_EQ(d.model.allpass, idleAllpassOf(0.02f));
    rig.send(8, 3.0f, kMessageValue); // by value
    // A value of 3 gives (1 - 4) / (1 + 4) = -0.6.
    EXPECT_DOUBLE_EQ(d.model.allpass, (1.0 - 4.0) / (1.0 + 4.0));
    rig.send(8 + 2743, 1.0f, kMessageValue); // its modulation companion, read on the position path
    rig.send(8, 64.0f, kMessagePosition);
    // After the companion is set to 1, the position path must include it: the coefficient follows
    // the inharmonicity plus 1.
    EXPECT_DOUBLE_EQ(d.model.allpass, idleAllpassOf(d.inharmonicity.getValue() + 1.0));
}

std::string fixture(const std::string& name)
{
    // A missing fixture reads as an empty string, so the comparison that uses it fails instead of
    // throwing.
    std::ifstream in(std::string(KORVEX_TEST_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StringMachineState, SavesTheSixtyNineLinesOfTheFixtureAndReloadsThem)
{
    RecordRig rig(create_string_machine, kMachineLine);
    const std::string text = rig.saveText();
    EXPECT_EQ(text, fixture("string_machine_default_state.txt"));
    // Counts newlines, one for each saved line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 69);

    // A changed module round-trips to six significant digits.
    rig.send(1, 100.0f, kMessagePosition);
    rig.send(5, 30.0f, kMessagePosition);
    rig.send(8, 12.5f, kMessageValue);
    rig.send(10, 3.0f, kMessagePosition);
    rig.send(44, 1.0f, kMessagePosition);
    rig.send(93, 1.0f, kMessagePosition);
    rig.send(92, 100.0f, kMessagePosition);
    rig.send(100, 0.3f, kMessageValue);
    rig.send(81, 0.002f, kMessageValue);
    const std::string changed = rig.saveText();
    RecordRig other(create_string_machine, kMachineLine);
    // Loading the changed text into a fresh rig must save back as exactly the same text.
    other.load(changed);
    EXPECT_EQ(other.saveText(), changed);
    const StringMachineData& a = machineOf(rig);
    const StringMachineData& b = machineOf(other);
    for (int id = 1; id < StringMachineData::kIds; ++id)
        if (a.byId[id]) {
            // Compares each parameter that exists by id, with a tolerance relative to its value of
            // 1e-5.
            EXPECT_NEAR(b.byId[id]->getValue(), a.byId[id]->getValue(), std::abs(a.byId[id]->getValue()) * 1e-5) << id;
        }
    // Position 3 sent to id 10 gives type 1, as in the choice table.
    EXPECT_EQ(b.excitatorType, 1);
    EXPECT_EQ(b.sign[93], -1.0);
    EXPECT_TRUE(b.damperOn);
    // A load leaves the recompute flag set, while damperActive stays false even though damperOn is
    // set.
    EXPECT_TRUE(b.model.recompute);
    EXPECT_FALSE(b.model.damperActive);
    // A load reports these 64 ids in this order, with 1024 placed right after the exciter aliases
    // 13 to 15.
    EXPECT_EQ(other.takeReports(),
              (std::vector<int>{1,   2,   3,   4,   5,   6,   7,   8,   10,  11,  13,  14,  15,  1024, 20,  52,
                                30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  44,  45,  63,   64,  65,  66,
                                67,  68,  69,  70,  80,  81,  90,  91,  92,  93,  94,  95,  100,  101, 102, 103,
                                104, 105, 106, 107, 128, 129, 130, 131, 132, 133, 134, 135, 136,  137, 138, 139}));
}

TEST(StringMachineState, TheOlderExciterNameReadsItsOwnOrderAndNeutralisesTheNewerAmounts)
{
    RecordRig current(create_string_machine, kMachineLine);
    // Under the current name, 2 maps to type 3, the same as position 2 of id 10.
    current.load(" exxcitator_type 2");
    EXPECT_EQ(machineOf(current).excitatorType, 3);

    RecordRig older(create_string_machine, kMachineLine);
    StringMachineData& d = machineOf(older);
    // Sets each amount to position 100 and the id after it to 1, which makes that id's sign
    // negative; the older name must undo both.
    for (int id : {31, 34, 37, 65, 67, 92, 94, 102, 104}) {
        older.send(id, 100.0f, kMessagePosition);
        older.send(id + 1, 1.0f, kMessagePosition);
    }
    older.send(91, 1.0f, kMessagePosition);
    older.send(101, 1.0f, kMessagePosition);
    // The older name maps 2 to type 1, where the current name maps 2 to type 3; fx_kbd on the same
    // load is still read.
    older.load(" excitator_type 2\n fx_kbd 2");
    EXPECT_EQ(d.excitatorType, 1);
    for (int id : {31, 34, 37, 65, 67, 92, 94, 102, 104}) {
        EXPECT_EQ(d.byId[id]->getValue(), 0.0f) << id;
        EXPECT_EQ(d.sign[id + 1], 1.0) << id;
    }
    EXPECT_FALSE(d.excitatorPositionAbs);
    EXPECT_FALSE(d.damperPositionAbs);
    EXPECT_EQ(d.fxKbd.getValue(), 2.0f);
    // Other choices of either name; values beyond 0..3 select the force input.
    const struct {
        const char* line;
        int type;
    } cases[] = {{" exxcitator_type 0", 4}, {" exxcitator_type 3", 1}, {" exxcitator_type 9", 0},
                 {" excitator_type 1", 2},  {" excitator_type 3", 3},  {" excitator_type -1", 0}};
    for (const auto& c : cases) {
        older.load(c.line);
        EXPECT_EQ(d.excitatorType, c.type) << c.line;
    }
}

TEST(StringMachineFrame, RefusesLinesWithoutARateOrAName)
{
    // Covers a zero rate, a negative rate, a missing name and an empty line; each one must return
    // null and set some diagnostic text.
    for (const char* line : {"0 1024 s", "-44100 1024 s", "44100 1024", ""}) {
        clearEngineDiagnostic();
        EXPECT_EQ(create_string_machine(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()), "") << line;
    }
    RecordRig rig(create_string_machine, kMachineLine);
    EXPECT_STREQ(rig.module->typeName, "string_machine");
    EXPECT_EQ(rig.module->inputCount, 4);
    EXPECT_EQ(rig.module->outputCount, 3);
}

TEST(StringMachine, ExtremePitchesKeepEveryTapInsideTheRails)
{
    // 192 kHz at 10 Hz, and every exciter, damper and termination at once.
    RecordRig rig(create_string_machine, "192000 1024 deep");
    rig.send(44, 1.0f, kMessagePosition);
    rig.send(63, 1.0f, kMessagePosition);
    // -4.7 octaves below 261.62 Hz is about 10 Hz; ±1e30 and NaN check that the pitch input is
    // clamped and handled for NaN. The same rig is reused across pitches.
    for (float pitch : {-4.7f, -1e30f, 1e30f, 8.0f, NAN}) {
        const std::vector<float> y = note(rig, pitch, 2048);
        const StringModel& m = machineOf(rig).model;
        // n must stay at least 4, and n + 5 must fit in the rail.
        EXPECT_LE(m.n + 5, kStringRail) << pitch;
        EXPECT_GE(m.n, 4) << pitch;
        // The read lag plus 4 must stay below the rail length.
        EXPECT_LT((m.w - m.r + kStringRail) % kStringRail + 4, kStringRail) << pitch;
    }
}

TEST(StringMachine, BlocksMessagesAndLoadsStayRealtime)
{
    RecordRig rig(create_string_machine, kMachineLine);
    CountingWriter writer;
    // Gives the module a host writer, so that any output it writes to the host is counted during
    // the watched section.
    rig.module->hostWriter = &writer;
    rig.send(44, 1.0f, kMessagePosition);
    rig.send(63, 1.0f, kMessagePosition);
    rig.fill(2, 1.0f);
    rig.fill(3, 0.1f);
    RealtimeWatch watch;
    for (int round = 0; round < 6; ++round) {
        // Rounds 0 to 5 go through every exciter choice, including positions beyond 3 that select
        // the force input.
        rig.send(10, static_cast<float>(round), kMessagePosition);
        rig.fill(1, 1.0f);
        rig.run(512);
        rig.fill(1, 0.0f);
        rig.run(512);
        // Each round also sends to and reads back aliases, switches, signs and 1024, then resets
        // the module; none of this may allocate or lock.
        for (int id : {1, 5, 8, 13, 14, 15, 16, 30, 44, 90, 129, 1024}) {
            rig.send(id, 10.0f * round, kMessagePosition);
            ParameterMessage reply;
            rig.module->getParameterValue(rig.module, id, &reply);
        }
        rig.module->reset(rig.module);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
