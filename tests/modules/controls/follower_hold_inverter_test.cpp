// "rms" (envelope follower), "hold" (sample and hold) and "inverter".
#include "modules/controls/hold.h"
#include "modules/controls/inverter.h"
#include "modules/envelopes/rms.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ControlRig;

// Each case feeds 20000 samples of magnitude 1, starting from a zero state. The output must follow
// 1 − (1 − k)^n after n samples, whichever sign the samples have. The alternating case shows that
// the sign is dropped before smoothing.
TEST(EnvelopeFollower, RisesTowardsTheInputsLevelWhateverItsSign)
{
    const std::size_t length = 20000;
    std::vector<float> alternating(length);
    for (std::size_t i = 0; i < length; ++i)
        alternating[i] = i % 2 ? 1.0f : -1.0f;
    struct Case {
        const char* name;
        std::vector<float> input;
    } cases[] = {
        {"constant -1", std::vector<float>(length, -1.0f)},
        {"constant +1", std::vector<float>(length, 1.0f)},
        {"alternating", alternating},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig(create_rms, "44100 1024 10 env");
        // The creation line fixes the smoothing coefficient k, and the test pins it to about
        // 0.0014248. All the expected curves below are computed from the k the record actually
        // holds.
        const double k = rmsData(rig.record)->k;
        EXPECT_NEAR(k, 0.0014248, 1e-7);
        const std::vector<float> out = rig.play({c.input}, {512, 100, 7})[0];
        // Near 1 the float recursion stalls once k·(1 − y) is below half a step of y: about 2e-5 short.
        for (std::size_t n = 1; n <= length; n += 997)
            ASSERT_NEAR(out[n - 1], 1.0 - std::pow(1.0 - k, static_cast<double>(n)), 5e-5) << "sample " << n;
        // At n = 100 the output is about 1 − e^(−0.1426) ≈ 0.133, far from the stall near 1. So
        // float error alone must stay within 1e-6 here.
        EXPECT_NEAR(out[99], 1.0 - std::pow(1.0 - k, 100.0), 1e-6);
        // The stored y must equal the last output, because the next block continues the recursion
        // from it.
        EXPECT_EQ(rmsData(rig.record)->y, out.back());
    }
}

// The one-sample callback takes its previous value from the output slot, not from the stored y. It
// leaves y untouched, which is why y is still 0 afterwards.
TEST(EnvelopeFollower, OneSampleCallbackFollowsOnFromTheOutputSlot)
{
    ControlRig rig(create_rms, "44100 1024 10 env");
    const float k = rmsData(rig.record)->k;
    rig.in(1)[0] = -2.0f;
    rig.out(1)[0] = 0.5f;
    rig.record->tick(rig.record);
    // With the previous value 0.5 and the input −2, the result is |−2|·k + 0.5·(1 − k), written
    // here as 2k − 0.5(k − 1).
    EXPECT_EQ(rig.out(1)[0], 2.0f * k - 0.5f * (k - 1.0f));
    EXPECT_EQ(rmsData(rig.record)->y, 0.0f);
}

// One step of a hold sequence: messages sent first (control 1 values), then one sample.
struct HoldStep {
    // These values go to control 1 as fractional positions, in order, before the step's sample is
    // processed.
    std::vector<float> manualControl;
    // This is the level on input 1; a rise from below 0.1 to above it captures.
    float trigger;
    // This is the level on input 2; it is the value captured.
    float signal;
    // This is the output expected after the step's sample.
    float expected;
};

// In the re-arm case, 0.12 after a capture does not re-arm, so the following 1.0 captures nothing.
// A drop to 0.05 re-arms it, and the next 0.2 then captures 5.
TEST(SampleAndHold, CapturesOnRisingTriggersOrByHand)
{
    struct Case {
        const char* name;
        std::vector<HoldStep> steps;
    } cases[] = {
        {"a trigger held high captures once",
         {{{}, 0.0f, 10, 0}, {{}, 1.0f, 11, 11}, {{}, 1.0f, 12, 11}, {{}, 0.5f, 13, 11}, {{}, 0.0f, 14, 11},
          {{}, 1.0f, 15, 15}, {{}, 0.0f, 16, 15}}},
        {"the trigger must fall below 0.1 to re-arm",
         {{{}, 1.0f, 1, 1}, {{}, 0.12f, 2, 1}, {{}, 1.0f, 3, 1}, {{}, 0.05f, 4, 1}, {{}, 0.2f, 5, 5}}},
        {"control 1 samples on the next sample and holds regardless of the trigger",
         {{{}, 1.0f, 1, 1}, {{1}, 1.0f, 2, 2}, {{}, 0.0f, 3, 2}, {{}, 1.0f, 4, 2}, {{1}, 0.0f, 5, 5},
          {{}, 1.0f, 6, 5}}},
        {"control 1 at 0 returns to triggered operation once the trigger is low",
         {{{1}, 1.0f, 7, 7}, {{0}, 1.0f, 8, 7}, {{}, 1.0f, 9, 7}, {{}, 0.0f, 10, 7}, {{}, 1.0f, 11, 11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig(create_hold, "44100 1024 sh");
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const HoldStep& step = c.steps[i];
            for (float v : step.manualControl)
                rig.send(1, kMessagePositionFloat, v);
            // Alternate the callbacks: both follow the same steps.
            rig.in(1)[0] = step.trigger;
            rig.in(2)[0] = step.signal;
            // Odd steps use the one-sample callback and even steps use a one-sample block. Both
            // forms must carry the same trigger and hold state from one step to the next.
            if (i % 2)
                rig.record->tick(rig.record);
            else
                rig.record->processBlock(rig.record, 1);
            EXPECT_EQ(rig.out(1)[0], step.expected) << "step " << i;
        }
    }
}

// Control 1 is answered (answer 0) and reads 0 at first. After position 3 it reads 1. A message on
// control 2 changes nothing, and panel id 2 is not answered (answer 1).
TEST(SampleAndHold, PanelValueAndEmptyState)
{
    ControlRig rig(create_hold, "44100 1024 sh");
    int answer = -1;
    EXPECT_EQ(rig.panel(1, &answer).value.i, 0);
    EXPECT_EQ(answer, 0);
    rig.send(1, kMessagePosition, 3.0f);
    EXPECT_EQ(rig.panel(1).value.i, 1);
    rig.send(2, kMessagePosition, 0.0f);
    EXPECT_EQ(rig.panel(1).value.i, 1);
    rig.panel(2, &answer);
    EXPECT_EQ(answer, 1);

    // The module saves no lines. A load still consumes text up to the closing brace and returns
    // the remainder. The "manual 0" in that text does not reset control 1.
    EXPECT_EQ(rig.save(), "");
    EXPECT_EQ(rig.load(" manual 0 held 5 }\nnext"), "\nnext");
    EXPECT_EQ(rig.panel(1).value.i, 1);
    rig.record->setSampleRate(rig.record, 96000);
    EXPECT_EQ(holdData(rig.record)->sampleRate, 96000.0f);
}

uint32_t bits(float x)
{
    // The bit pattern is copied out with memcpy, so NaNs and signed zeros can be compared exactly.
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(Inverter, FlipsTheSignBitOfEverySample)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The inputs cover signed zeros, both NaN signs, infinities and the subnormal 1e-42. For each
    // of them only the top bit may change.
    const std::vector<float> input = {1.5f, -2.25f, 0.0f, -0.0f, nan, -nan, inf, -inf, 1e-42f};
    ControlRig rig(create_inverter, "44100 1024 inv");
    const std::vector<float> out = rig.play({input})[0];
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(bits(out[i]), bits(input[i]) ^ 0x80000000u) << "sample " << i;

    rig.in(1)[0] = -0.0f;
    rig.record->tick(rig.record);
    // The one-sample form must also turn −0 into +0 bit for bit.
    EXPECT_EQ(bits(rig.out(1)[0]), bits(0.0f));
}

} // namespace
} // namespace qel
