// The Vessor modulation hub driven by event lists: the highest sounding note as pitch, the gate
// with the sustain pedal and the all-notes and all-sound controllers, the bend glide and range,
// the fixed pitch with detune, and out-of-range data bytes.
#include "modules/instruments/vessor_modulation_hub.h"

#include "support/module_rig.h"
#include "modular/adapters.h"
#include "modular/midi_input_state.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel::test {
namespace {

struct HubRig : ModuleRig {
    MidiInputState* state = createMidiInputState();
    HubRig() : ModuleRig(create_vessor_modulation_hub, "48000 1024 hub1") {}
    ~HubRig() { destroyMidiInputState(state); }
    VessorModulationHub& hub() { return *static_cast<VessorModulationHub*>(adaptedModule(module)); }
    void set(int id, float v) { send(id, v, kMessageValue); }
    // One block of n samples with these events (time, status, data 1, data 2).
    std::vector<std::vector<float>> play(int n, const std::vector<std::vector<int>>& events)
    {
        state->events.clear();
        for (const auto& e : events)
            state->events.add(static_cast<uint32_t>(e[0]), static_cast<uint8_t>(e[1]), static_cast<uint8_t>(e[2]),
                              static_cast<uint8_t>(e[3]));
        EXPECT_EQ(module->attachService(module, kServiceMidiInput, state, 0), 1);
        return collectAll(n);
    }
};

TEST(VessorModulationHub, TheHighestSoundingNoteSetsThePitchAndTheGate)
{
    HubRig rig;
    rig.set(VessorModulationHub::kTuneSource, 1.0f);
    rig.set(VessorModulationHub::kGateSource, 1.0f);
    struct Step {
        std::vector<std::vector<int>> events;
        float pitch; // outputs 2 and 3 at the block's end
        float gate;
    };
    const std::vector<Step> steps = {
        {{}, -5.0f, 0.0f},
        {{{10, 0x90, 60, 100}}, 0.0f, 1.0f},
        {{{0, 0x90, 64, 90}}, 1.0f / 3.0f, 1.0f},
        {{{0, 0x80, 64, 0}}, 0.0f, 1.0f},
        {{{0, 0x90, 60, 0}}, 0.0f, 0.0f}, // the last release keeps the pitch
        {{{0, 0xB0, 64, 127}, {1, 0x90, 62, 80}, {2, 0x80, 62, 0}}, 1.0f / 6.0f, 1.0f}, // the pedal holds it
        {{{0, 0xB0, 123, 0}}, 1.0f / 6.0f, 1.0f},  // all notes off with the pedal down: still sounding
        {{{0, 0xB0, 120, 0}}, 1.0f / 6.0f, 0.0f},  // all sound off closes and releases the pedal
        {{{0, 0x90, 67, 80}, {0, 0xB0, 64, 100}, {1, 0x80, 67, 0}, {2, 0xB0, 64, 0}}, 7.0f / 12.0f, 0.0f},
        {{{0, 0x95, 200, 90}}, (72.0f - 60.0f) / 12.0f, 1.0f}, // data bytes are masked: 200 & 127 = 72
    };
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const auto y = rig.play(64, steps[k].events);
        EXPECT_FLOAT_EQ(y[1][63], steps[k].pitch) << k;
        EXPECT_FLOAT_EQ(y[2][63], steps[k].pitch) << k;
        EXPECT_EQ(y[0][63], steps[k].gate) << k;
    }
    // The first note-on takes effect at its own sample.
    HubRig timed;
    timed.set(VessorModulationHub::kTuneSource, 1.0f);
    timed.set(VessorModulationHub::kGateSource, 1.0f);
    const auto y = timed.play(64, {{10, 0x90, 72, 100}});
    EXPECT_EQ(y[0][9], 0.0f);
    EXPECT_EQ(y[0][10], 1.0f);
    EXPECT_FLOAT_EQ(y[1][10], 1.0f);
}

TEST(VessorModulationHub, BendGlidesOverAMillisecondWithinItsRange)
{
    HubRig rig;
    rig.set(VessorModulationHub::kTuneSource, 1.0f);
    rig.set(VessorModulationHub::kPitchBendRange, 24.0f); // "2 octaves"
    rig.play(64, {{0, 0x90, 60, 100}});
    auto y = rig.play(64, {{0, 0xE0, 0x7F, 0x7F}});
    EXPECT_FLOAT_EQ(y[1][0], 0.0f);
    EXPECT_NEAR(y[1][24], 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(y[1][48], 2.0f);
    y = rig.play(64, {{0, 0xE0, 0, 0}});
    EXPECT_EQ(y[1][63], -2.0f); // exactly
    EXPECT_EQ(y[2][63], -2.0f);
    // A new range by message glides to the rescaled bend.
    rig.set(VessorModulationHub::kPitchBendRange, 12.0f);
    y = rig.play(64, {});
    EXPECT_EQ(y[1][63], -1.0f);
}

TEST(VessorModulationHub, FixedPitchWithDetuneWhateverTheNotes)
{
    HubRig rig;
    rig.set(VessorModulationHub::kFixedPitch, 1.5f);
    rig.set(VessorModulationHub::kDetune, 0.05f);
    rig.set(VessorModulationHub::kGateSource, 1.0f);
    rig.fill(1, 0.25f);
    rig.fill(2, -0.5f);
    rig.play(64, {});
    const auto y = rig.play(64, {{0, 0x90, 80, 100}, {5, 0xE0, 0x7F, 0x7F}});
    EXPECT_FLOAT_EQ(y[1][63], 0.25f + 0.05f + 1.5f);
    EXPECT_FLOAT_EQ(y[2][63], -0.5f - 0.05f + 1.5f);
    EXPECT_EQ(y[0][63], 1.0f); // the gate still follows the notes
    // "Always On": the gate is 1 without any note.
    HubRig open;
    EXPECT_EQ(open.play(8, {})[0][7], 1.0f);
}

TEST(VessorModulationHub, BlocksAllocateNothing)
{
    HubRig rig;
    rig.set(VessorModulationHub::kTuneSource, 1.0f);
    rig.state->events.add(0, 0x90, 60, 100);
    rig.state->events.add(3, 0xE0, 0, 90);
    rig.state->events.add(7, 0x80, 60, 0);
    RealtimeWatch watch;
    for (int k = 0; k < 10; ++k) {
        rig.module->attachService(rig.module, kServiceMidiInput, rig.state, 0);
        rig.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
