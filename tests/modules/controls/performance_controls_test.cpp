// The performance controls: construction channels, following the synth's channel, the glides of
// wheel, breath, pressure and bend, the damper, and the channel hooks.
#include "modular/midi_input_state.h"
#include "modular/simple_synth.h"
#include "modular/synth.h"
#include "modular/type_repository.h"
#include "modules/controls/performance_controls.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

// Owns a fresh MIDI input state for one test, created on construction and destroyed when the owner
// leaves scope, so no channel acquisitions or omni setting carry over between tests.
struct MidiOwner {
    MidiInputState* state = createMidiInputState();
    ~MidiOwner() { destroyMidiInputState(state); }
};

// Adds to the control rig the pieces the MIDI-driven controls need: typed access to the record's
// performance data, attaching a MIDI state, and running a block that returns the single output.
struct PerformanceRig : test::ControlRig {
    PerformanceRig(ModuleFactory factory, const char* line) : test::ControlRig(factory, line) {}
    PerformanceControlData& data() { return *performanceControlData(record); }
    void attach(MidiInputState* midi)
    {
        // Attaching must report success (1); the ASSERT ends the calling test at once if a control
        // refuses the MIDI service.
        ASSERT_EQ(record->attachService(record, kServiceMidiInput, midi, 0), 1);
    }
    std::vector<float> run(int n)
    {
        record->processBlock(record, n);
        // The samples are copied out of output 1 because the next run writes over the same buffer.
        return std::vector<float>(out(1), out(1) + n);
    }
};

// In each construction line the third field is the 1-based channel, stored 0-based, so "16"
// becomes 15 and "0" also becomes 0; channel -1 or 17, a missing channel field, or a zero rate
// must yield no record. Among these cases, only "1024 1" and "1024 0" follow the synth; "1 1" does
// not.
TEST(PerformanceControlModules, ConstructionChannels)
{
    struct Case {
        ModuleFactory factory;
        const char* line;
        bool built;
        int channel;
        bool follows;
        const char* typeName;
    } cases[] = {
        {create_mod_wheel, "44100 1024 1 m", true, 0, true, "mod_wheel"},
        {create_mod_wheel, "44100 1 1 m", true, 0, false, "mod_wheel"},
        {create_damper, "44100 1024 16 d", true, 15, false, "damper"},
        {create_breath_ctrl, "44100 1024 0 b", true, 0, true, "breath_ctrl"},
        {create_after_touch, "44100 1024 5 a", true, 4, false, "after_touch"},
        {create_pitch_wheel, "48000 1024 2 p", true, 1, false, "pitch_wheel"},
        {create_pitch_wheel, "44100 1024 -1 p", false, 0, false, nullptr},
        {create_mod_wheel, "44100 1024 17 m", false, 0, false, nullptr},
        {create_damper, "44100 1024 m", false, 0, false, nullptr},
        {create_after_touch, "0 1024 1 m", false, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CModule* record = c.factory(c.line);
        ASSERT_EQ(record != nullptr, c.built);
        if (!record)
            continue;
        const PerformanceControlData& d = *performanceControlData(record);
        EXPECT_EQ(d.channel, c.channel);
        EXPECT_EQ(d.followsSynth != 0, c.follows);
        EXPECT_STREQ(record->typeName, c.typeName);
        EXPECT_EQ(record->inputCount, 0);
        EXPECT_EQ(record->outputCount, 1);
        // Both the MIDI-service answer and the channel hook report the channel 1-based, so stored
        // 15 reads back as 16.
        EXPECT_EQ(record->acceptsService(record, kServiceMidiInput), c.channel + 1);
        EXPECT_EQ(record->acceptsService(record, kServiceTransport), 0);
        EXPECT_EQ(record->getMidiChannel(record), c.channel + 1);
        freeModuleRecord(record);
    }
    CModule* bend = create_pitch_wheel("44100 1024 2 p");
    // The bend's ramp is 20 ms: 44100 × 0.02 = 882 samples, matching the 960 used below at 48000.
    EXPECT_EQ(performanceControlData(bend)->rampLength, 882);
    freeModuleRecord(bend);
}

// A following control takes the MIDI state's selected channel when the state is attached, while a
// fixed one keeps its own; with omni set, re-attaching moves the follower to index 16.
TEST(PerformanceControlModules, FollowingTheSynthsChannel)
{
    MidiOwner midi;
    midi.state->selectChannel(3);
    PerformanceRig follower(create_mod_wheel, "44100 1024 1 m");
    PerformanceRig fixed(create_mod_wheel, "44100 1 1 m");
    follower.attach(midi.state);
    fixed.attach(midi.state);
    EXPECT_EQ(follower.data().channel, 3);
    EXPECT_EQ(fixed.data().channel, 0);
    midi.state->setOmni(true);
    follower.attach(midi.state);
    EXPECT_EQ(follower.data().channel, 16);
    // The controls accept only the MIDI input service, so attaching a transport must fail with 0.
    EXPECT_EQ(follower.record->attachService(follower.record, kServiceTransport, nullptr), 0);
}

// Controller values are scaled into -1..1 or 0..1: 7-bit data times about 1/127, and the bend's
// 14-bit value data2 × 128 + data1 (127,127 → 16383; 1,64 → 8193) times its step minus an offset.
// The table expects 0,0 to land on exactly -1. The wheels ramp over 1000 samples at 44100, the
// bend over 960 at 48000.
TEST(PerformanceControlModules, ValueControlsGlideToTheirController)
{
    struct Case {
        ModuleFactory factory;
        float rate;
        uint8_t status, data1, data2; // the event that moves the controller
        float target;
        int length;
    } cases[] = {
        {create_mod_wheel, 44100, 0xB2, 1, 127, 1.0f, 1000},
        {create_breath_ctrl, 44100, 0xB2, 2, 64, 64 * 0.007874016f, 1000},
        {create_after_touch, 44100, 0xD2, 100, 0, 100 * 0.007874016f, 1000},
        {create_pitch_wheel, 48000, 0xE2, 0, 0, -1.0f, 960},
        {create_pitch_wheel, 48000, 0xE2, 127, 127, 16383 * 0.00012208521f - 1.0001221f, 960},
        {create_pitch_wheel, 48000, 0xE2, 1, 64, 0.00012208521f * 8193 - 1.0001221f, 960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.status) << " " << int(c.data1) << " " << int(c.data2));
        MidiOwner midi;
        // Channel field 3 is index 2, which is why every case sends status nibble 2 and acquires
        // channel 2 before attaching.
        const std::string line = std::to_string(int(c.rate)) + " 1024 3 control";
        PerformanceRig rig(c.factory, line.c_str());
        midi.state->acquireChannel(2);
        rig.attach(midi.state);
        // Before any event the controller is at rest, so the first block is all zeros.
        for (float v : rig.run(512))
            ASSERT_EQ(v, 0.0f);
        midi.state->dispatchEvent(0, c.status, c.data1, c.data2);
        std::vector<float> out = rig.run(512);
        const std::vector<float> more = rig.run(512);
        out.insert(out.end(), more.begin(), more.end());
        const bool pitch = c.factory == create_pitch_wheel;
        // The wheels show the old value at the block's first sample; the bend moves at once.
        const int reached = pitch ? c.length - 1 : c.length;
        // The exact hit at the reached sample, and the miss one sample earlier, pin the ramp's
        // length to the sample.
        EXPECT_EQ(out[reached], c.target);
        EXPECT_NE(out[reached - 1], c.target);
        // Half-way through the ramp the output is within 1% of half the target, so the glide is
        // linear rather than exponential.
        EXPECT_NEAR(out[reached / 2], c.target / 2, std::fabs(c.target) * 0.01);
        // Once the ramp is over the output holds the target exactly for a whole further block.
        for (float v : rig.run(512))
            ASSERT_EQ(v, c.target); // the controller still: constant
    }
    // Bend back to rest returns to 0.
    MidiOwner midi;
    // Channel field 1 matches status 0xE0; two 512-sample blocks cover the 960-sample ramp, so the
    // bend has settled before it is sent back to the centre, data 0,64 = 8192, which must read
    // exactly 0.
    PerformanceRig bend(create_pitch_wheel, "48000 1024 1 bend");
    bend.attach(midi.state);
    midi.state->dispatchEvent(0, 0xE0, 0, 0);
    bend.run(512);
    bend.run(512);
    midi.state->dispatchEvent(0, 0xE0, 0, 64);
    bend.run(512);
    EXPECT_EQ(bend.run(512).back(), 0.0f);
}

// The pedal is sampled once per block: an event at offset 30 still makes all 64 samples of that
// block read 1, and a single tick picks up the release at once.
TEST(PerformanceControlModules, DamperFollowsThePedalPerBlock)
{
    MidiOwner midi;
    PerformanceRig damper(create_damper, "44100 1024 1 pedal");
    damper.attach(midi.state);
    for (float v : damper.run(64))
        EXPECT_EQ(v, 0.0f);
    // Controller 64 is the MIDI sustain pedal; value 127 maps to exactly 1.
    midi.state->dispatchEvent(30, 0xB0, 64, 127);
    for (float v : damper.run(64))
        EXPECT_EQ(v, 1.0f);
    midi.state->dispatchEvent(0, 0xB0, 64, 0);
    damper.record->tick(damper.record);
    EXPECT_EQ(damper.out(1)[0], 0.0f);
}

TEST(PerformanceControlModules, MissingChannelStatesAndTheChannelHooks)
{
    MidiOwner midi;
    // Channel 9's state was never acquired: the controls read at rest.
    PerformanceRig bend(create_pitch_wheel, "44100 1024 9 bend");
    PerformanceRig wheel(create_mod_wheel, "44100 1024 9 wheel");
    bend.attach(midi.state);
    wheel.attach(midi.state);
    EXPECT_EQ(bend.run(100).back(), 0.0f);
    EXPECT_EQ(wheel.run(100).back(), 0.0f);
    // The same before any state is attached.
    PerformanceRig alone(create_pitch_wheel, "44100 1024 9 alone");
    EXPECT_EQ(alone.run(100).back(), 0.0f);
    // A single-sample tick without any MIDI state must also write the rest value rather than leave
    // the slot untouched.
    alone.record->tick(alone.record);
    EXPECT_EQ(alone.out(1)[0], 0.0f);

    // Without a state the set hook only stores the channel; outside 1..17 it changes nothing.
    EXPECT_EQ(alone.record->setMidiChannel(alone.record, 5), 0);
    // The channel set through the hook reads back 1-based, as at construction.
    EXPECT_EQ(alone.record->getMidiChannel(alone.record), 5);
    for (int outside : {0, 18, -1, 1000}) {
        alone.record->setMidiChannel(alone.record, outside);
        // Stored index 4 is the 5 set above; none of these out-of-range values may overwrite it.
        EXPECT_EQ(alone.data().channel, 4) << outside;
    }
    // With a state it acquires the new channel, whose values it then reads.
    wheel.record->setMidiChannel(wheel.record, 17);
    // Channel 17 is index 16, the same index the omni follower used above; after this call the
    // test expects two references on it.
    EXPECT_EQ(midi.state->referenceCounts[16], 2);
    wheel.record->setMidiChannel(wheel.record, 12);
    // Moving to channel 12 must leave a state at index 11 held by this one control, so a
    // controller change on 0xBB reaches it.
    ASSERT_NE(midi.state->channels[11], nullptr);
    EXPECT_EQ(midi.state->referenceCounts[11], 1);
    midi.state->dispatchEvent(0, 0xBB, 1, 127);
    std::vector<float> out = wheel.run(512);
    out = wheel.run(512);
    // Two 512-sample blocks cover the 1000-sample wheel ramp, so the last sample is the full
    // value.
    EXPECT_EQ(out.back(), 1.0f);
}

// The synth asks each control for its channel, acquires it and hands over its MIDI state.
class PerformanceSynth : public SimpleSynth {
public:
    // The two control types are registered in a repository the synth owns, and the repository is
    // handed over before any graph is built from it.
    PerformanceSynth() : SimpleSynth("pc")
    {
        CCategory* category = types_.category("Control");
        category->newType("mod_wheel")->setFactory(create_mod_wheel);
        category->newType("pitch_wheel")->setFactory(create_pitch_wheel);
        setTypeRepository(&types_);
    }
    bool createGraph() override
    {
        // The fourth argument is the channel text: "1" and "0" make following controls, "5" a
        // fixed one on index 4.
        addModuleOfType("mod_wheel", "follower", true, "1"); // the synth's lines say 1024 first
        addModuleOfType("mod_wheel", "fixed", true, "5");
        addModuleOfType("pitch_wheel", "bend", true, "0");
        return true;
    }
    // Looks a module up by name; a missing name would dereference a null record.
    PerformanceControlData& data(const char* name) { return *performanceControlData(moduleByName(name)); }

private:
    CTypeRepository types_;
};

TEST(PerformanceControlModules, ChannelsInsideASynth)
{
    MidiOwner midi;
    midi.state->selectChannel(2);
    PerformanceSynth synth;
    // Initialising at 44100 with the MIDI state is what makes the synth ask each control for its
    // channel and acquire it.
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, midi.state, nullptr, 0, 1));
    EXPECT_EQ(synth.data("follower").channel, 2);
    EXPECT_EQ(synth.data("fixed").channel, 4);
    EXPECT_EQ(synth.data("bend").channel, 2);
    // The fixed control's channel index 4 has been acquired by the synth even though it is not the
    // selected one.
    ASSERT_NE(midi.state->channels[4], nullptr);

    // Both events go to channel 2, which only the followers read; three 512-sample blocks cover
    // the 1000- and 882-sample ramps.
    midi.state->dispatchEvent(0, 0xB2, 1, 127);
    midi.state->dispatchEvent(0, 0xE2, 0, 0);
    for (int block = 0; block < 3; ++block)
        synth.process(midi.state, nullptr, 512, nullptr, kOutputModeDefault);
    EXPECT_EQ(synth.data("follower").current, 1.0f);
    EXPECT_EQ(synth.data("fixed").current, 0.0f);
    EXPECT_EQ(synth.data("bend").current, -1.0f);

    // Only the fixed control reads channel 4, so this change moves it alone.
    midi.state->dispatchEvent(0, 0xB4, 1, 127);
    for (int block = 0; block < 2; ++block)
        synth.process(midi.state, nullptr, 512, nullptr, kOutputModeDefault);
    EXPECT_EQ(synth.data("fixed").current, 1.0f);

    // In omni mode the followers read the omni state from the next block on.
    midi.state->setOmni(true);
    // One processed block is enough for the followers to switch to omni index 16; the fixed
    // control keeps index 4.
    synth.process(midi.state, nullptr, 512, nullptr, kOutputModeDefault);
    EXPECT_EQ(synth.data("follower").channel, 16);
    EXPECT_EQ(synth.data("fixed").channel, 4);
}

} // namespace
} // namespace qel
