// The plectrum's pulse shape, gate and trigger laws, message laws, panel positions and state text.
#include "modules/modal/plectre.h"

#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::test {
namespace {

constexpr const char* kLine = "44100 512 500 1 pick";

// The closed form of a pulse from rest: target (1 - (1 - r)^k), cut after the first sample above
// 0.8 target from the second sample on (the first sample starts the pulse untested).
std::vector<double> closedPulse(double r, double target)
{
    std::vector<double> pulse;
    for (int k = 1;; ++k) {
        const double f = target * (1.0 - std::pow(1.0 - r, k));
        pulse.push_back(f);
        if (k >= 2 && f > 0.8 * target)
            return pulse;
    }
}

TEST(Plectre, PulseFollowsTheClosedFormAndEndsAtEightyPercent)
{
    struct Case {
        const char* line;
        double rise;
        double target;
        std::size_t length;
    };
    const Case cases[] = {
        {"44100 512 500 1 pick", 0.0513873, 1.0, 31},
        {"44100 512 500 0.5 pick", 0.0513873, 0.5, 31},
        {"22050 512 1000 2 pick", 4.0 * 0.0513873, 2.0, 0},
        // A rise above 0.8: r * target, then one more step before the end test.
        {"44100 512 9000 1 pick", 9000.0 * 4.5323615 / 44100.0, 1.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordRig rig(create_plectre, c.line);
        ASSERT_NE(rig.module, nullptr);
        rig.hold(1, 1.0f);
        const std::vector<float> y = rig.render(200);
        const std::vector<double> expected = closedPulse(c.rise, c.target);
        if (c.length) {
            ASSERT_EQ(expected.size(), c.length);
        }
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR(y[k], expected[k], 2e-6 * c.target) << "sample " << k;
        for (std::size_t k = expected.size(); k < y.size(); ++k)
            ASSERT_EQ(y[k], 0.0f) << "sample " << k;
    }
}

int pulsesIn(const std::vector<float>& y)
{
    int pulses = 0;
    for (std::size_t k = 0; k < y.size(); ++k)
        if (y[k] != 0.0f && (k == 0 || y[k - 1] == 0.0f))
            ++pulses;
    return pulses;
}

TEST(Plectre, GateAndTriggerLaws)
{
    // A held gate gives one pulse; a gate that falls during the ramp leaves it whole; a new
    // pulse needs the gate to fall below 0.1 and rise again.
    RecordRig rig(create_plectre, kLine);
    rig.hold(1, 1.0f);
    const std::vector<float> held = rig.render(2000, 100);
    EXPECT_EQ(pulsesIn(held), 1);

    RecordRig falling(create_plectre, kLine);
    float* gate = falling.input(1);
    std::fill_n(gate, 512, 0.0f);
    gate[0] = gate[1] = 1.0f;
    const std::vector<float> y = falling.render(512);
    const std::vector<double> expected = closedPulse(0.0513873, 1.0);
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(y[k], expected[k], 2e-6);
    EXPECT_EQ(y[expected.size()], 0.0f);
    const std::vector<float> again = falling.render(512);
    EXPECT_EQ(pulsesIn(again), 1); // the gate rises again at sample 0 of the next block

    // Strength 0 keeps it silent; raising the strength with the gate high starts a pulse at once.
    RecordRig quiet(create_plectre, "44100 512 500 0 pick");
    quiet.hold(1, 1.0f);
    for (float v : quiet.render(600))
        ASSERT_EQ(v, 0.0f);
    quiet.send(2, 64.0f);
    const std::vector<float> raised = quiet.render(64);
    EXPECT_NEAR(raised[0], 0.0513873f, 1e-6f);

    // "Trig" with no gate: one pulse from the next block's first sample, whatever value it has.
    RecordRig manual(create_plectre, kLine);
    manual.send(3, 0.0f, 7);
    const std::vector<float> triggered = manual.render(512, 64);
    EXPECT_NEAR(triggered[0], 0.0513873f, 1e-6f);
    EXPECT_EQ(pulsesIn(triggered), 1);
    EXPECT_EQ(pulsesIn(manual.render(512)), 0);
}

TEST(Plectre, ModulationInputsShapeThePulseAtItsStart)
{
    RecordRig rig(create_plectre, kLine);
    rig.send(4, 64.0f);
    rig.send(6, 64.0f);
    const float mod1 = static_cast<float>((std::pow(16.0, 0.5) - 1.0) / 3.0);
    const float mod3 = static_cast<float>(std::pow(16.0, 0.5) - 1.0);
    rig.hold(1, 1.0f);
    rig.hold(2, 0.5f);
    rig.hold(4, 0.2f);
    const std::vector<float> y = rig.render(4);
    const double r = 500.0 * 4.5323615 * std::exp(0.5 * mod1) / 44100.0;
    const double target = 0.2 * 5.0 * mod3 + 1.0;
    EXPECT_NEAR(y[0], r * target, 1e-5);
    EXPECT_NEAR(y[1], target * (1.0 - (1.0 - r) * (1.0 - r)), 1e-5);
}

TEST(Plectre, MessagesAndPanelPositions)
{
    struct Case {
        int id;
        float position;
        int kind;
        int panel; // -1: no panel value
    };
    const Case cases[] = {
        {1, 0.0f, kMessagePosition, 1},       // 1 Hz: below the 0.1 threshold
        {1, 127.0f, kMessagePosition, 127},   // about 6981 Hz
        {1, 65.0f, kMessagePositionFloat, 65},
        {1, 100.0f, 7, 1},                    // other kinds read as 0
        {2, 64.0f, kMessagePosition, 64},
        {2, 127.0f, 7, 0},
        {4, 64.0f, kMessagePosition, 64},
        {5, 127.0f, kMessagePositionFloat, 127},
        {6, 32.0f, kMessagePosition, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "id " << c.id << " at " << c.position << " kind " << c.kind);
        RecordRig rig(create_plectre, kLine);
        rig.send(c.id, c.position, c.kind);
        const auto [position, answer] = rig.panel(c.id);
        EXPECT_EQ(answer, 0);
        // Truncation may lose one step where the round trip lands just under an integer.
        EXPECT_NEAR(position, c.panel, 1);
    }
    RecordRig rig(create_plectre, kLine);
    const PlectreData& d = *static_cast<const PlectreData*>(moduleData(rig.module));
    rig.send(1, 0.0f, kMessagePosition);
    EXPECT_EQ(d.stiffness, 1.0f);
    rig.send(1, 127.0f, kMessagePosition);
    EXPECT_NEAR(d.stiffness, 6981.0f, 1.0f);
    rig.send(6, 128.0f, kMessagePositionFloat);
    EXPECT_NEAR(d.mod3, 15.0f, 1e-4f);
    rig.send(5, 128.0f, kMessagePositionFloat);
    EXPECT_NEAR(d.mod2, 5.0f, 1e-4f);
    EXPECT_EQ(rig.panel(3).second, 1);
    EXPECT_EQ(rig.panel(9).second, 1);
}

TEST(Plectre, StateRoundTripsAndReportsAfterLoad)
{
    RecordRig rig(create_plectre, kLine);
    rig.send(1, 90.0f);
    rig.send(2, 100.0f);
    rig.send(4, 20.0f);
    rig.send(5, 40.0f);
    rig.send(6, 60.0f);
    const std::string text = rig.saveText();
    EXPECT_NE(text.find("   cutoff       "), std::string::npos);
    EXPECT_NE(text.find("   mod3         "), std::string::npos);

    RecordRig copy(create_plectre, "48000 512 1 0 other");
    copy.load(text + "  unknown 5\n");
    EXPECT_EQ(copy.takeReports(), (std::vector<int>{1, 2, 4, 5, 6}));
    EXPECT_EQ(copy.saveText(), text);
    for (int id : {1, 2, 4, 5, 6})
        EXPECT_EQ(copy.panel(id).first, rig.panel(id).first) << "id " << id;
    copy.load("  strength nonsense\n");
    EXPECT_EQ(savedValue(copy.saveText(), "strength"), "0");
}

TEST(Plectre, FactoryRefusesIncompleteLinesAndBadRates)
{
    for (const char* line : {"44100 512 500 1", "0 512 500 1 pick", "-44100 512 500 1 pick", ""})
        EXPECT_EQ(create_plectre(line), nullptr) << line;
    CModule* record = create_plectre(kLine);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->inputCount, 4);
    EXPECT_EQ(record->outputCount, 1);
    freeModuleTree(record);
}

} // namespace
} // namespace qel::test
