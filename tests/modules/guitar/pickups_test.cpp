// The guitar pickup section and the magnetic pickup: taps, switch, trim, glides, far-off string
// offsets, the two pickup curves, their messages, panel values and state text.
#include "modules/guitar/guitar_pickup.h"
#include "modules/guitar/pick_up.h"

#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;
using test::RecordingWriter;

// Two incommensurate sines, peak about 1.3, so pickup taps at different delays see clearly
// different samples.
float wave(int i) { return std::sin(0.05f * static_cast<float>(i)) + 0.3f * std::sin(0.71f * static_cast<float>(i)); }

TEST(GuitarPickup, OffPassesInputThreeAndTapsFollowThePosition)
{
    ModuleRig off(create_guitar_pickup, "44100 1024 0 pu");
    ASSERT_NE(off.module, nullptr) << engineDiagnostic();
    // Switched off, the pickup section copies input 3, not input 1, to its output.
    off.send(65535, 0.0f);
    for (int i = 0; i < 512; ++i) {
        off.in(1)[i] = wave(i);
        off.in(2)[i] = -wave(i);
        off.in(3)[i] = 0.25f * wave(i + 7);
    }
    off.run(512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(off.out(1)[i], off.in(3)[i]) << i;

    // Each row gives the creation line, the position (id 16) and the type (id 1), followed by the
    // expected sum, difference and outer tap delays in samples.
    struct Case {
        const char* line;
        float position;
        int type;
        int sum, diff, outer;
    } cases[] = {
        {"44100 1024 0 pu", 0.063f, 0, 10, 0, 10},
        {"44100 1024 0 pu", 0.23f, 0, 38, 0, 38},
        {"44100 1024 0 pu", 0.1f, 1, 16, 2, 19},
        {"44100 1024 12 pu", 0.063f, 0, 5, 0, 5},
        // A far-off offset keeps every tap inside the 4096-sample lines.
        {"44100 1024 -1e30 pu", 0.063f, 1, 4095, 4095, 4095},
        {"44100 1024 1e30 pu", 0.27f, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ModuleRig rig(create_guitar_pickup, c.line);
        // The position and type are sent before running, and the 64-sample block lets the delays
        // be computed from them.
        rig.send(16, c.position);
        rig.send(1, static_cast<float>(c.type));
        rig.fillAll(0.1f);
        rig.run(64);
        const GuitarPickupData::Pickup& p = guitarPickupData(rig.module)->pickups[0];
        EXPECT_EQ(p.sumDelay, c.sum) << c.line << " " << c.position;
        EXPECT_EQ(p.diffDelay, c.diff) << c.line << " " << c.position;
        EXPECT_EQ(p.outerDelay, c.outer) << c.line << " " << c.position;
        // Even with clamped taps the output must stay finite.
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(std::isfinite(rig.out(1)[i]));
    }
}

TEST(GuitarPickup, SwitchMixesThePickupsAndTrimRaisesOnlyTheSecond)
{
    // Each render uses a fresh section, applies the given messages, and records four 512-sample
    // blocks, with input 2 at half level and three samples ahead.
    auto render = [](std::vector<std::pair<int, float>> settings) {
        ModuleRig rig(create_guitar_pickup, "44100 1024 0 pu");
        for (const auto& [id, value] : settings)
            rig.send(id, value);
        std::vector<float> out;
        for (int block = 0; block < 4; ++block) {
            for (int i = 0; i < 512; ++i) {
                rig.in(1)[i] = wave(block * 512 + i);
                rig.in(2)[i] = 0.5f * wave(block * 512 + i + 3);
            }
            rig.run(512);
            out.insert(out.end(), rig.out(1), rig.out(1) + 512);
        }
        return out;
    };
    // Id 40 is the pickup switch: the default selects the neck output, 2 selects the bridge and 1
    // mixes both.
    const std::vector<float> neck = render({});
    const std::vector<float> bridge = render({{40, 2.0f}});
    const std::vector<float> both = render({{40, 1.0f}});
    // A loaded trim jumps at once (a message would glide over 4000 samples).
    ModuleRig trimmed(create_guitar_pickup, "44100 1024 0 pu");
    // Loading state sets the switch to the bridge and trim2 to +6 dB, with no glide.
    std::istringstream state(" switch 2\n trim2 6\n}\n");
    trimmed.module->loadState(trimmed.module, state);
    std::vector<float> bridgeTrimmed;
    for (int block = 0; block < 4; ++block) {
        for (int i = 0; i < 512; ++i) {
            trimmed.in(1)[i] = wave(block * 512 + i);
            trimmed.in(2)[i] = 0.5f * wave(block * 512 + i + 3);
        }
        trimmed.run(512);
        bridgeTrimmed.insert(bridgeTrimmed.end(), trimmed.out(1), trimmed.out(1) + 512);
    }
    EXPECT_NE(neck, bridge);
    for (size_t i = 0; i < neck.size(); ++i) {
        // Both pickups mix at 0.7072136 each, so the mixed output is a fixed weighted sum of the
        // two single-pickup renders.
        ASSERT_NEAR(both[i], 0.7072136f * neck[i] + 0.7072136f * bridge[i], 1e-5f) << i;
        // +6 dB of trim scales the bridge output by 10^(6/20) = 10^0.3, about 1.995.
        ASSERT_NEAR(bridgeTrimmed[i], bridge[i] * std::pow(10.0f, 0.3f), 1e-5f) << i;
    }
    // "trim2" took the entry of "volume2": id 35 is the trim, and it is not saved.
    std::ostringstream saved;
    trimmed.module->saveState(trimmed.module, saved, " ");
    // trim2 is left out of the saved text, while other parameters such as frequency1 are written.
    EXPECT_EQ(saved.str().find("trim2"), std::string::npos) << saved.str();
    EXPECT_NE(saved.str().find("frequency1"), std::string::npos) << saved.str();
}

TEST(GuitarPickup, MessagesGlideOverFourThousandSamples)
{
    ModuleRig rig(create_guitar_pickup, "44100 1024 0 pu");
    rig.fillAll(0.0f);
    rig.run(512);
    // Id 17 sets frequency1; after 1024 samples it is still above 2000, and after 4096 samples,
    // more than the 4000-sample glide, it sits exactly at 2000.
    rig.send(17, 2000.0f);
    GuitarPickupData& d = *guitarPickupData(rig.module);
    rig.run(512);
    rig.run(512);
    EXPECT_GT(d.ramps[GuitarPickupData::kFrequency1].current, 2000.0f);
    for (int k = 0; k < 6; ++k)
        rig.run(512);
    EXPECT_FLOAT_EQ(d.ramps[GuitarPickupData::kFrequency1].current, 2000.0f);
}

TEST(PickUp, CurvesStayFiniteAndTheHighPassSettles)
{
    struct Case {
        const char* line;
        int model;
    } cases[] = {
        {"44100 1024 0 1 1 1 p", 0}, {"44100 1024 0 1 1 1 p", 1}, {"44100 1024 0 0 1 1 p", 0},
        {"44100 1024 0 0 1 1 p", 1}, {"44100 1024 0.14565 0.1 1 1 p", 1}, {"44100 1024 0 0.2 1 1 p", 1},
    };
    for (const Case& c : cases) {
        ModuleRig rig(create_pick_up, c.line);
        ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
        // The model is chosen through id 20 as a position message, not a value message.
        rig.send(20, static_cast<float>(c.model), kMessagePosition);
        for (int block = 0; block < 40; ++block) {
            for (int i = 0; i < 512; ++i)
                rig.in(1)[i] = block < 20 ? 0.3f * wave(block * 512 + i) - 0.1f : 0.0f;
            rig.run(512);
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE(std::isfinite(rig.out(1)[i])) << c.line << " model " << c.model;
        }
    }
    // a = 0, b = 1: silence gives 0; a constant decays through the 70 Hz high-pass.
    ModuleRig rig(create_pick_up, "44100 1024 0 1 1 1 p");
    rig.fill(1, 0.0f);
    rig.run(512);
    EXPECT_EQ(rig.out(1)[511], 0.0f);
    rig.fill(1, 0.4f);
    rig.run(512);
    // A step to 0.4 comes out negative at its first sample, then decays over about 20000 samples
    // to below 1e-6.
    EXPECT_LT(rig.out(1)[0], -0.1f);
    for (int k = 0; k < 40; ++k)
        rig.run(512);
    EXPECT_NEAR(rig.out(1)[511], 0.0f, 1e-6f);
}

TEST(PickUp, MessagesPanelValuesAndStateText)
{
    ModuleRig rig(create_pick_up, "48000 1024 0.5 1 2 1 p");
    ParameterMessage answer;
    // Position 64 on id 1 sets a to 0, and the panel reads the position back as 64.
    rig.send(1, 64.0f, kMessagePosition);
    EXPECT_EQ(pickUpData(rig.module)->a, 0.0f);
    ASSERT_EQ(rig.module->getParameterValue(rig.module, 1, &answer), 0);
    EXPECT_EQ(answer.value.i, 64);
    rig.send(7, 99.0f); // a value message counts as position 0
    EXPECT_NEAR(pickUpData(rig.module)->ampOut, 0.5012f, 1e-4f);
    // Id 5 answers with status 1, unlike the ids checked below, which answer 0.
    EXPECT_EQ(rig.module->getParameterValue(rig.module, 5, &answer), 1);
    struct Case {
        int id;
        float position;
    } cases[] = {{1, 100.0f}, {2, 30.0f}, {3, 80.0f}, {7, 64.0f}, {9, 127.0f}, {20, 1.0f}};
    for (const Case& c : cases) {
        rig.send(c.id, c.position, kMessagePosition);
        ASSERT_EQ(rig.module->getParameterValue(rig.module, c.id, &answer), 0);
        // Positions read back within one count; the model, id 20, reads back as 1.
        EXPECT_NEAR(answer.value.i, c.id == 20 ? 1 : static_cast<int>(c.position), 1) << c.id;
    }
    std::ostringstream saved;
    rig.module->saveState(rig.module, saved, "  ");
    // The saved text starts with the given indent, then the name "a" padded to a fixed width.
    EXPECT_EQ(saved.str().substr(0, 15), "   a           ");
    ModuleRig other(create_pick_up, "48000 1024 0 1 1 1 q");
    RecordingWriter writer;
    // The writer records the messages the second module sends to the host while it loads.
    other.module->hostWriter = &writer;
    setModuleSaved(other.module, 1);
    // The saved text is followed by an srate line and an unknown key; loading copies a and the
    // model, takes the 96000 rate, and sends five messages.
    std::istringstream state(saved.str() + " srate 96000\n unknown 3\n}\n");
    other.module->loadState(other.module, state);
    EXPECT_EQ(pickUpData(other.module)->a, pickUpData(rig.module)->a);
    EXPECT_EQ(pickUpData(other.module)->model, 1);
    EXPECT_EQ(pickUpData(other.module)->sampleRate, 96000.0f);
    EXPECT_EQ(writer.messages.size(), 5u);
}

TEST(Pickups, BlocksNeitherAllocateNorLock)
{
    for (test::Factory factory : {test::Factory(create_guitar_pickup), test::Factory(create_pick_up)}) {
        // The magnetic pickup takes a longer creation line than the pickup section.
        ModuleRig rig(factory, factory == test::Factory(create_pick_up) ? "44100 1024 0 1 1 1 p" : "44100 1024 0 p");
        rig.fillAll(0.2f);
        test::RealtimeWatch watch;
        // The message varies the model (id 20) for the magnetic pickup, or frequency1 (id 17) for
        // the pickup section.
        rig.send(factory == test::Factory(create_pick_up) ? 20 : 17, 1.0f, kMessagePosition);
        for (int k = 0; k < 20; ++k)
            rig.run(512);
        rig.module->reset(rig.module);
        rig.run(512);
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
}

} // namespace
} // namespace qel
