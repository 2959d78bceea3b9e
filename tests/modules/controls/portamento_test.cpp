// "portamento": the output rules against a double-precision one-pole, coefficients, controls,
// panel values and state text.
#include "modules/controls/portamento.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ControlRig;

// Double-precision 2π for the reference coefficient, so the module's float result is checked
// against a more precise model.
constexpr double kTwoPi = 6.283185307179586;

// Positions of the three inputs in the vectors given to play; the rig's own accessors count them
// from 1.
enum Input { kGate = 0, kSignal = 1, kLegatoGate = 2 };

// The rules of the output table, in double precision, one sample at a time.
struct GlideReference {
    double rate = 44100.0;
    double glide = 0.01;
    bool on = false;
    bool legato = false;
    bool constant = true;
    // The one-pole step per sample; it stays at most 1, so each step lands on or short of the
    // input.
    double k = 0.0;
    double y = 0.0;
    double previous = 0.0;
    // The size of the last jump, which scales the proportional glide time; starting at 1 makes the
    // first proportional coefficient equal the constant one.
    double lastJump = 1.0;
    // Samples since the legato gate was last high; 1000 stands for a gate that has been low a long
    // time.
    long counter = 1000;

    // k = 2π / (rate × glide), with glide time stretched by √jump in proportional mode. At 44100
    // and 0.1 s: 6.2832 / 4410 ≈ 0.0014248.
    void coefficient() { k = std::min(kTwoPi / (rate * glide * (constant ? 1.0 : std::sqrt(lastJump))), 1.0); }

    void proportional(double x)
    {
        // Only changes larger than 0.0001 count as jumps, so a signal that holds still keeps its
        // last jump size and coefficient.
        const double d = std::fabs(previous - x);
        if (d > 0.0001) {
            lastJump = d;
            coefficient();
        }
    }

    void block(const std::vector<float>& g, const std::vector<float>& x, const std::vector<float>& l,
               std::size_t start, std::size_t n, std::vector<double>& out)
    {
        // Glide times at or under 0.0001 s count as off, as if the switch were off.
        const bool active = on && glide > 0.0001;
        for (std::size_t i = start; i < start + n; ++i) {
            // The counter's value before this sample is kept because the legato rules compare both
            // the old and the new count.
            const long old = counter;
            counter = l[i] < 0.1 ? counter + 1 : 0;
            const bool gateLow = g[i] < 0.1;
            bool jump = false;
            if (constant) {
                if (!legato)
                    jump = !active && gateLow;
                else if (active)
                    jump = !(old < 150 && counter < 150);
                else
                    jump = gateLow || (l[i] < 0.1 && old > 98);
            } else if (!active && gateLow) {
                jump = true;
                previous = x[i];
            } else {
                proportional(x[i]);
                previous = x[i];
                if (legato)
                    jump = active ? !(old < 100 && counter < 100) : counter > 99;
            }
            // A jump puts the output straight onto the input; otherwise it moves the fraction k of
            // the remaining distance.
            y = jump ? x[i] : y + k * (x[i] - y);
            out[i] = y;
        }
        // A constant glide updates the previous input only at block ends, so the reference must be
        // fed the same block sizes as the module.
        if (constant && n > 0)
            previous = x[start + n - 1];
    }
};

// Segments of a piecewise-constant signal: (first sample, level).
std::vector<float> steps(std::size_t length, std::initializer_list<std::pair<std::size_t, float>> segments)
{
    std::vector<float> signal(length, 0.0f);
    for (const auto& [from, level] : segments)
        std::fill(signal.begin() + from, signal.end(), level);
    return signal;
}

struct RuleCase {
    const char* name;
    bool constant;
    bool legato;
    bool on;
    // Whether the output jumps onto the input at samples 100 (first note, legato gate rising),
    // 1500 (gate falls), 1699 (legato gate low for 100 samples), 1700 (next note after that gap)
    // 2499 and 2549 (signal steps while the legato gate has been low for 100 and 150 samples)
    // and 2600 (next note after a 200-sample gap).
    bool jumps[7];
};

TEST(Portamento, OutputRulesFollowTheDoublePrecisionOnePole)
{
    const RuleCase cases[] = {
        {"constant, no legato, on", true, false, true, {false, false, false, false, false, false, false}},
        {"constant, no legato, off", true, false, false, {false, true, true, false, false, false, false}},
        {"constant, legato, on", true, true, true, {true, false, false, false, false, true, true}},
        {"constant, legato, off", true, true, false, {false, true, true, false, true, true, false}},
        {"proportional, no legato, on", false, false, true, {false, false, false, false, false, false, false}},
        {"proportional, no legato, off", false, false, false, {false, true, true, false, false, false, false}},
        {"proportional, legato, on", false, true, true, {true, false, true, true, true, true, true}},
        {"proportional, legato, off", false, true, false, {false, true, true, false, true, true, false}},
    };
    const std::size_t length = 3072;
    const std::size_t probes[7] = {100, 1500, 1699, 1700, 2499, 2549, 2600};
    const std::vector<float> gate = steps(length, {{50, 1.0f}, {1500, 0.0f}, {1700, 1.0f}});
    const std::vector<float> signal = steps(length, {{100, 1.0f}, {900, 5.0f}, {1700, 4.0f}, {2499, 3.0f}, {2549, 2.0f}, {2600, 6.0f}});
    const std::vector<float> legatoGate =
        steps(length, {{100, 1.0f}, {1600, 0.0f}, {1700, 1.0f}, {2400, 0.0f}, {2600, 1.0f}});
    // Uneven block sizes, cycled, put block edges at varied samples; the constant mode's per-block
    // update of the previous input makes the edges matter.
    const std::vector<int> pieces = {512, 317, 64, 500};

    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig(create_portamento, "44100 1024 0.01 glide");
        // Control 1 is the on/off switch, 4 legato, 3 the constant (1) or proportional (0) choice.
        rig.send(1, kMessagePosition, c.on ? 1.0f : 0.0f);
        rig.send(4, kMessagePosition, c.legato ? 1.0f : 0.0f);
        rig.send(3, kMessagePosition, c.constant ? 1.0f : 0.0f);
        const std::vector<float> out = rig.play({gate, signal, legatoGate}, pieces)[0];

        GlideReference reference;
        reference.on = c.on;
        reference.legato = c.legato;
        reference.constant = c.constant;
        reference.coefficient();
        std::vector<double> expected(length);
        std::size_t done = 0;
        for (std::size_t piece = 0; done < length; ++piece) {
            const std::size_t n = std::min<std::size_t>(pieces[piece % pieces.size()], length - done);
            reference.block(gate, signal, legatoGate, done, n, expected);
            done += n;
        }
        for (std::size_t i = 0; i < length; ++i)
            ASSERT_NEAR(out[i], expected[i], 1e-4) << "sample " << i;
        for (int p = 0; p < 7; ++p)
            EXPECT_EQ(out[probes[p]] == signal[probes[p]], c.jumps[p]) << "sample " << probes[p];
    }
}

TEST(Portamento, GlideOfATenthOfASecondCoversAStepIn4410Samples)
{
    {
        // Switch off, gate low: the output is the input, whatever it does.
        ControlRig rig(create_portamento, "44100 1024 0.1 glide");
        const std::vector<float> wild = {0.25f, -3.0f, 1e6f, -0.0f, 7.5f};
        const std::vector<float> zeros(wild.size(), 0.0f);
        // With the switch off and the gate low every sample jumps, so even 1e6 and -0 pass through
        // unchanged.
        EXPECT_EQ(rig.play({zeros, wild, zeros})[0], wild);
    }
    ControlRig rig(create_portamento, "44100 1024 0.1 glide");
    // k = 2π / (44100 × 0.1) ≈ 0.0014248.
    EXPECT_NEAR(portamentoData(rig.record)->k, 0.0014248, 1e-7);
    const std::size_t length = 100 + 4410;
    const std::vector<float> out =
        rig.play({std::vector<float>(length, 1.0f), steps(length, {{100, 1.0f}}), std::vector<float>(length, 0.0f)})[0];
    EXPECT_EQ(out[99], 0.0f);
    EXPECT_NEAR(out[100], 0.0014248, 1e-7);
    // After 4410 steps the remaining error is (1 - k)^4410 ≈ e^-2π ≈ 0.0019, so the output is
    // about 0.9981.
    EXPECT_NEAR(out[100 + 4409], 0.9981, 1e-4);
}

TEST(Portamento, ProportionalGlideTimeGrowsWithTheSquareRootOfTheJump)
{
    // The time constant, in samples (1/k), of the glide that follows a jump of the given size.
    auto timeConstant = [](float jump) {
        ControlRig rig(create_portamento, "44100 1024 0.01 glide");
        rig.send(1, kMessagePosition, 1.0f);
        rig.send(3, kMessagePosition, 0.0f);
        const std::vector<float> out = rig.hold({1.0f, jump, 1.0f}, 200)[0];
        // Each step shrinks the error by (1 - k), so the ratio of the errors at samples 101 and
        // 100 gives 1 - k.
        const double k = 1.0 - (jump - out[101]) / (jump - out[100]);
        return 1.0 / k;
    };
    // The time constant is 1/k ∝ √jump: a jump of 4 doubles it and a jump of 9 triples it.
    EXPECT_NEAR(timeConstant(4.0f) / timeConstant(1.0f), 2.0, 2e-3);
    EXPECT_NEAR(timeConstant(9.0f) / timeConstant(1.0f), 3.0, 3e-3);
}

TEST(Portamento, ControlsAndPanelValues)
{
    ControlRig rig(create_portamento, "44100 1024 0.01 glide");
    PortamentoData& d = *portamentoData(rig.record);
    int answer = -1;

    rig.send(1, kMessagePositionFloat, 1.7f);
    // A float position of 1.7 on the switch reads back from the panel as position 1.
    EXPECT_EQ(rig.panel(1).value.i, 1);
    rig.send(2, kMessagePosition, 64.0f);
    // Position p gives 0.001 × e^(p/12.5) seconds: 64 → e^5.12 ms, and 0 → exactly 1 ms.
    EXPECT_NEAR(d.glideTime, std::exp(5.12) * 0.001, 1e-6);
    EXPECT_EQ(rig.panel(2).value.i, 64);
    rig.send(2, kMessagePosition, 0.0f);
    EXPECT_NEAR(d.glideTime, 0.001, 1e-9);
    EXPECT_EQ(rig.panel(2).value.i, 0);

    rig.send(5, kMessageValue, 0.25f);
    EXPECT_FLOAT_EQ(d.glideTime, 0.25f);
    // Setting seconds recomputes k at once: 2π / (44100 × 0.25).
    EXPECT_NEAR(d.k, kTwoPi / (44100.0 * 0.25), 1e-8);
    const ParameterMessage seconds = rig.panel(5, &answer);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(seconds.kind, kMessageValue);
    EXPECT_FLOAT_EQ(seconds.value.f, 0.25f);
    // Control 5 takes seconds only as a value message.
    rig.send(5, kMessagePositionFloat, 3.0f);
    EXPECT_FLOAT_EQ(d.glideTime, 0.25f);
    // 0.25 s is 250 ms, and 12.5 × ln 250 ≈ 69.02; adding 0.5 and truncating gives position 69.
    EXPECT_EQ(rig.panel(2).value.i, 69); // 12.5 ln(250) + 0.5

    // A constant glide still keeps the last signal sample, so turning proportional finds no jump
    // where the signal stood still.
    rig.hold({1.0f, 4.0f, 1.0f}, 10);
    // The constant hold above left the previous input at 4, so holding 4 again under proportional
    // finds no jump and lastJump stays 1.
    rig.send(3, kMessagePosition, 0.0f);
    rig.hold({1.0f, 4.0f, 1.0f}, 10);
    EXPECT_FLOAT_EQ(d.lastJump, 1.0f);
    // Dropping the signal from 4 to 0 is a jump of 4.
    rig.hold({1.0f, 0.0f, 1.0f}, 10);
    // Control 3 with the value it already has keeps the last jump and its coefficient.
    EXPECT_FLOAT_EQ(d.lastJump, 4.0f);
    const float proportionalK = d.k;
    rig.send(3, kMessagePositionFloat, 0.0f);
    EXPECT_FLOAT_EQ(d.lastJump, 4.0f);
    EXPECT_EQ(d.k, proportionalK);
    rig.send(3, kMessagePosition, 1.0f);
    EXPECT_FLOAT_EQ(d.lastJump, 1.0f);
    // Returning to constant drops lastJump to 1, so k doubles: √4 = 2.
    EXPECT_NEAR(d.k, 2.0f * proportionalK, 1e-7);
    EXPECT_EQ(rig.panel(3).value.i, 1);

    rig.hold({1.0f, 4.0f, 1.0f}, 10);
    // The held legato gate of 1 keeps resetting the counter to 0.
    EXPECT_EQ(d.legatoCounter, 0);
    rig.send(4, kMessagePosition, 1.0f);
    // Turning legato on sets the counter to 1000, as if the legato gate had long been low.
    EXPECT_EQ(d.legatoCounter, 1000);
    EXPECT_EQ(rig.panel(4).value.i, 1);

    rig.panel(6, &answer);
    EXPECT_EQ(answer, 1);
    // Sending to a control number the module does not have returns 0.
    EXPECT_EQ(rig.send(9, kMessagePosition, 1.0f), 0);
    const ParameterMessage reply = rig.panel(4);
    EXPECT_EQ(reply.kind, kMessagePosition);
    EXPECT_EQ(reply.parameterId, 4);
    EXPECT_EQ(reply.moduleId, 601);
}

TEST(Portamento, GlideTimesThatWouldDivergeJumpInstead)
{
    // 0 s is an infinite quotient (k = 1); a negative time is held to the same.
    for (const char* line : {"44100 1024 0 p", "44100 1024 -0.5 p", "44100 1024 -0 p"}) {
        SCOPED_TRACE(line);
        ControlRig rig(create_portamento, line);
        // Each of these times must give k exactly 1, so the output equals the input after any
        // hold.
        EXPECT_EQ(portamentoData(rig.record)->k, 1.0f);
        const std::vector<float> out = rig.hold({1.0f, 3.0f, 0.0f}, 1000)[0];
        EXPECT_EQ(out.back(), 3.0f);
    }
}

TEST(Portamento, OneSampleCallbackGlidesFromTheOutputSlot)
{
    ControlRig rig(create_portamento, "44100 1024 0.01 glide");
    const float k = portamentoData(rig.record)->k;
    struct Case {
        // held is what the output slot holds before the tick; expected follows from a glide
        // starting at that value.
        float on, gate, legatoGate, held, expected;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 0.5f, 1.0f},                              // off, gate low: jump
        {0.0f, 1.0f, 0.0f, 0.5f, k * 1.0f - (k - 1.0f) * 0.5f},      // off, gate high: glide
        {1.0f, 0.0f, 1.0f, 0.5f, k * 1.0f - (k - 1.0f) * 0.5f},      // on: the gate is not read
    };
    for (const Case& c : cases) {
        rig.send(1, kMessagePosition, c.on);
        rig.in(1)[0] = c.gate;
        rig.in(2)[0] = 1.0f;
        rig.in(3)[0] = c.legatoGate;
        rig.out(1)[0] = c.held;
        rig.record->tick(rig.record);
        EXPECT_EQ(rig.out(1)[0], c.expected);
    }
    // The single-sample path glides from the output slot and leaves the stored state y at 0.
    EXPECT_EQ(portamentoData(rig.record)->y, 0.0f);
}

TEST(Portamento, ResetAndSampleRateRestartTheGlide)
{
    ControlRig rig(create_portamento, "44100 1024 0.01 glide");
    PortamentoData& d = *portamentoData(rig.record);
    rig.send(3, kMessagePosition, 0.0f);
    rig.hold({1.0f, 4.0f, 1.0f}, 100);
    ASSERT_GT(d.y, 0.0f);
    // Reset clears only the output and the legato counter; the previous input and lastJump of 4
    // survive it.
    rig.record->reset(rig.record);
    EXPECT_EQ(d.y, 0.0f);
    EXPECT_EQ(d.legatoCounter, 1000);
    EXPECT_EQ(d.previousInput, 4.0f);
    EXPECT_EQ(d.lastJump, 4.0f);
    rig.record->setSampleRate(rig.record, 48000);
    // The new rate recomputes k, still scaled by √4 = 2 from the kept jump.
    EXPECT_NEAR(d.k, kTwoPi / (48000.0 * 0.01 * 2.0), 1e-7);
}

TEST(Portamento, SavesFourLinesAndLoadsOlderBlocksAsConstantGlides)
{
    ControlRig rig(create_portamento, "44100 1024 0.01 glide");
    PortamentoData& d = *portamentoData(rig.record);
    rig.send(1, kMessagePosition, 1.0f);
    rig.send(3, kMessagePosition, 0.0f);
    rig.send(4, kMessagePosition, 1.0f);
    // Each saved line is the given indent plus one space, the name padded to its column, then the
    // value; prop_cst 0 is the proportional glide.
    EXPECT_EQ(rig.save("    "), "     time       0.01\n"
                                "     on_off     1\n"
                                "     prop_cst   0\n"
                                "     legato     1\n");

    // Blocks lacking the legato pair load as a constant glide without legato, even where prop_cst
    // 0 is given; a block with all four pairs takes them as written.
    struct Case {
        const char* block;
        float glide;
        int on, propCst, legato;
    } cases[] = {
        {" time 0.2\n on_off 0\n}\n", 0.2f, 0, 1, 0},                          // two pairs: older form
        {" time 0.3 on_off 1 prop_cst 0 }", 0.3f, 1, 1, 0},                    // three pairs: older form too
        {" time 0.4 on_off 1 prop_cst 0 legato 1 }", 0.4f, 1, 0, 1},           // all four
        {" unknown 5 time 0.5 on_off 1 prop_cst 0 legato 1 }", 0.5f, 1, 0, 1}, // unknown names skipped
        {"}", 0.5f, 1, 0, 1},                                                  // empty: nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        // Whatever the fields held before.
        rig.send(3, kMessagePosition, 0.0f);
        rig.send(4, kMessagePosition, 1.0f);
        // The hold moves y and the counter away from their loaded values, so each load is seen to
        // reset them.
        rig.hold({1.0f, 2.0f, 0.0f}, 50);
        rig.writer.clear();
        rig.load(c.block);
        EXPECT_FLOAT_EQ(d.glideTime, c.glide);
        EXPECT_EQ(d.onOff.getPosition(), c.on);
        EXPECT_EQ(d.propCst, c.propCst);
        EXPECT_EQ(d.legato, c.legato);
        EXPECT_EQ(d.y, 0.0f);
        EXPECT_EQ(d.legatoCounter, 1000);
        const std::vector<std::pair<int, int>> reports = rig.writer.ints();
        ASSERT_EQ(reports.size(), 4u);
        // A load reports four ints, in this order: the time position on control 2 (value not
        // checked), then on/off, prop_cst and legato.
        EXPECT_EQ(reports[0].first, 2);
        EXPECT_EQ(reports[1], std::make_pair(1, c.on));
        EXPECT_EQ(reports[2], std::make_pair(3, c.propCst));
        EXPECT_EQ(reports[3], std::make_pair(4, c.legato));
    }

    // The block ends at its brace: what follows stays for the next block.
    EXPECT_EQ(rig.load(" time 0.1 }\nnext {"), "\nnext {");
    rig.record->saved = 0;
    rig.writer.clear();
    rig.load(" time 0.1 }");
    // After the record's saved field is cleared, the same load reports nothing to the writer.
    EXPECT_EQ(rig.writer.count, 0);
}

} // namespace
} // namespace qel
