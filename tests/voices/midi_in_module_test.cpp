// The MIDI input base's chunk rule, the pitch wheel and the MPE source.
#include "midi_module_rig.h"

#include "modular/adapters.h"
#include "modular/midi_input_state.h"
#include "voices/midi_in_module.h"
#include "voices/mpe_source.h"
#include "voices/tonbrel_3_pitch_wheel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qel {
namespace {

using test::ev;
using test::MidiModuleRig;

struct StateHolder {
    MidiInputState* state = createMidiInputState();
    ~StateHolder() { destroyMidiInputState(state); }
    void add(const MidiEvent& e) { state->events.addEvent(e); }
};

std::vector<uint32_t> timesOf(const MidiEventList& list)
{
    std::vector<uint32_t> times;
    for (std::size_t k = 0; k < list.count; ++k)
        times.push_back(list.events[k].time);
    return times;
}

tonbrel_3::PitchWheel& wheelOf(CModule* record) { return *static_cast<tonbrel_3::PitchWheel*>(adaptedModule(record)); }
MPESource& mpeOf(CModule* record) { return *static_cast<MPESource*>(adaptedModule(record)); }

TEST(MidiInModule, HandsTheBlockOutChunkByChunk)
{
    MidiModuleRig rig(create_tonbrel_3_pitch_wheel);
    ASSERT_NE(rig.module, nullptr);
    MidiInModule& base = wheelOf(rig.module);
    StateHolder midi;
    midi.add(ev(0, 0xE0, 0, 64));
    midi.add(ev(300, 0x90, 60, 0)); // a zero note-on arrives as a note-off
    midi.add(ev(511, 0xB0, 1, 2));
    midi.add(ev(700, 0xE0, 0, 80));
    midi.add(ev(999, 0xF8, 0, 0));
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceMidiInput), 1);
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServicePolyTimeSaver), 0);
    EXPECT_EQ(rig.module->attachService(rig.module, kServiceTransport, nullptr), 0);
    ASSERT_EQ(rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0), 1);

    // Right after the attach nothing is removed; the event at 700 waits in the first chunk's list.
    MidiEventList& first = base.advanceEvents(512);
    EXPECT_EQ(timesOf(first), (std::vector<uint32_t>{0, 300, 511, 700, 999}));
    EXPECT_EQ(first.events[1].status, 0x80);
    EXPECT_EQ(first.events[1].data2, 64);
    MidiEventList& second = base.advanceEvents(488);
    EXPECT_EQ(timesOf(second), (std::vector<uint32_t>{188, 487}));

    // The next attach replaces the list wholesale; an absent state leaves it empty.
    ASSERT_EQ(rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0), 1);
    EXPECT_EQ(base.advanceEvents(100).count, 5u);
    ASSERT_EQ(rig.module->attachService(rig.module, kServiceMidiInput, nullptr, 0), 1);
    EXPECT_EQ(base.advanceEvents(100).count, 0u);
    EXPECT_EQ(base.previousChunkLength(), 100);
}

// Runs one chunk of the wheel with the output pre-filled, so unwritten samples show.
std::vector<float> wheelChunk(MidiModuleRig& rig, int n)
{
    float* out = getOutputSamples(rig.module, 1);
    std::fill_n(out, n, -7.0f);
    rig.run(n);
    return std::vector<float>(rig.out(1).end() - n, rig.out(1).end());
}

TEST(PitchWheel, BendPositionsAndTheirChunk)
{
    struct Case {
        int bend;
        float wheel;
    } cases[] = {{16383, 1.0f}, {8192, 0.0f}, {8191, -1.0f / 8192.0f}, {0, -1.0f}};
    for (const Case& c : cases) {
        MidiModuleRig rig(create_tonbrel_3_pitch_wheel);
        ASSERT_NE(rig.module, nullptr);
        rig.message(1, 12.0f); // one octave at full bend
        StateHolder midi;
        midi.add(ev(0, 0xE3, c.bend & 0x7F, c.bend >> 7)); // any channel
        midi.add(ev(100, 0xE0, 0, 64));
        rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0);
        const std::vector<float> first = wheelChunk(rig, 64);
        EXPECT_FLOAT_EQ(wheelOf(rig.module).wheelValue(), c.wheel) << c.bend;
        EXPECT_FLOAT_EQ(first[0], c.wheel * (12.0f * 0.083333336f)) << c.bend;
        // Only the first sample is written: one value per chunk.
        EXPECT_EQ(first[1], -7.0f);
        EXPECT_EQ(first[63], -7.0f);
        // The event at 100 lies in the second chunk but after its start: the third chunk shows it.
        EXPECT_FLOAT_EQ(wheelChunk(rig, 64)[0], c.wheel * (12.0f * 0.083333336f)) << c.bend;
        EXPECT_EQ(wheelChunk(rig, 64)[0], 0.0f) << c.bend;
    }
}

TEST(PitchWheel, PressureAndControllerDirections)
{
    struct Case {
        int source; // 2 pressure, 3 or more any controller
        int direction;
        int value;
        float wheel;
    } cases[] = {
        {2, 0, 0, 0.0f},   {2, 0, 127, 1.0f},       {2, 1, 127, -1.0f},  {2, 2, 0, -1.0f},
        {2, 2, 63, 0.0f},  {2, 2, 64, 0.0f},        {2, 2, 127, 8192.0f / 8191.0f},
        {3, 0, 127, 1.0f}, {9, 2, 0, -1.0f},        {2, 5, 127, 0.0f},
    };
    for (const Case& c : cases) {
        MidiModuleRig rig(create_tonbrel_3_pitch_wheel);
        rig.module->parameterChanged = nullptr; // messages below are set-up, not performance
        wheelOf(rig.module).source.value = static_cast<float>(c.source);
        wheelOf(rig.module).direction.value = static_cast<float>(c.direction);
        StateHolder midi;
        // A controller of any number moves a controller-sourced wheel.
        midi.add(c.source == 2 ? ev(0, 0xD0, c.value, 0) : ev(0, 0xB5, 77, c.value));
        rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0);
        rig.run(32);
        EXPECT_FLOAT_EQ(wheelOf(rig.module).wheelValue(), c.wheel)
            << "source " << c.source << " direction " << c.direction << " value " << c.value;
    }
}

TEST(PitchWheel, SwitchedOffOrMessagedItForgetsItsPosition)
{
    MidiModuleRig rig(create_tonbrel_3_pitch_wheel);
    StateHolder midi;
    midi.add(ev(0, 0xE0, 127, 127));
    rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0);
    EXPECT_FLOAT_EQ(wheelChunk(rig, 16)[0], 0.083333336f);
    // A message to any parameter drops the wheel to 0 until the next source event.
    rig.message(3, 0.0f);
    EXPECT_EQ(wheelOf(rig.module).wheelValue(), 0.0f);
    rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0);
    EXPECT_FLOAT_EQ(wheelChunk(rig, 16)[0], 0.083333336f);
    // Source 0 writes 0 every chunk and forgets the position.
    rig.message(2, 0.0f);
    rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0);
    EXPECT_EQ(wheelChunk(rig, 16)[0], 0.0f);
    EXPECT_EQ(wheelOf(rig.module).wheelValue(), 0.0f);
    // Asleep, the wheel still runs: the sleep callback is its process.
    rig.message(2, 1.0f);
    rig.module->attachService(rig.module, kServiceMidiInput, midi.state, 0);
    ASSERT_NE(rig.module->processAsleep, nullptr);
    float* out = getOutputSamples(rig.module, 1);
    out[0] = -7.0f;
    rig.module->processAsleep(rig.module, 16);
    EXPECT_FLOAT_EQ(out[0], 0.083333336f);
}

// ---- MPE source ----

struct MpeRig : MidiModuleRig {
    explicit MpeRig(const char* line = "44100 1024 mpe") : MidiModuleRig(create_mpe_source, line)
    {
        message(2, 1.0f); // BendActive
        message(1, 1.0f); // one octave at full deflection
        message(4, 1.0f); // pitch bend
    }
    MPESource& mpe() { return mpeOf(module); }
};

TEST(MpeSource, GlidesOverThirtyMilliseconds)
{
    struct Case {
        const char* line;
        int length;
    } cases[] = {{"44100 1024 mpe", 1323}, {"48000 1024 mpe", 1440}};
    for (const Case& c : cases) {
        MpeRig rig(c.line);
        EXPECT_EQ(rig.mpe().wheel.length, c.length);
        rig.send(ev(10, 0xE0, 127, 127));
        rig.runFor(c.length + 100);
        const std::vector<float>& out = rig.out(1);
        EXPECT_EQ(out[9], 0.0f);
        EXPECT_LT(out[10 + c.length - 2], 1.0f);
        EXPECT_FLOAT_EQ(out[10 + c.length - 1], 1.0f);
        EXPECT_FLOAT_EQ(out[10], 1.0f / static_cast<float>(c.length));
        EXPECT_EQ(rig.out(2)[50], 0.0f);
    }
}

TEST(MpeSource, WithMpeOnOnlyTheMasterChannelMovesTheWheel)
{
    MpeRig rig;
    rig.message(5, 1.0f); // MPE on
    rig.fill(2, 1.0f);    // the voice is on channel index 1
    rig.fill(3, 0.0f);
    rig.send({ev(0, 0xE1, 0, 96), ev(0, 0xD1, 100, 0), ev(0, 0xB1, 74, 50)});
    rig.run(8);
    EXPECT_EQ(rig.mpe().wheel.target, 0.0f);
    EXPECT_FLOAT_EQ(rig.mpe().channelBend[1], 4096.0f / 8191.0f);
    EXPECT_EQ(rig.mpe().channelPressure[1], 100.0f);
    EXPECT_EQ(rig.mpe().channelTimbre[1], 50.0f);
    // A rising gate starts the note from the channel's stored values, no glide.
    rig.fill(3, 1.0f);
    rig.run(8);
    const float noteBend = 4096.0f / 8191.0f;
    EXPECT_FLOAT_EQ(rig.out(1).back(), 4.0f * noteBend);
    EXPECT_FLOAT_EQ(rig.out(2).back(), 100.0f * 0.007874016f); // pressure first
    EXPECT_FLOAT_EQ(rig.out(3).back(), 50.0f * 0.007874016f);
    EXPECT_EQ(rig.mpe().noteBend.length, 1323);
    // Channel index 0 moves the global wheel.
    rig.send(ev(rig.now, 0xE0, 127, 127));
    rig.run(8);
    EXPECT_EQ(rig.mpe().wheel.target, 1.0f);
    // MPEMode 1 swaps pressure and timbre; a held gate glides towards new channel values.
    rig.message(6, 1.0f);
    rig.send(ev(rig.now, 0xB1, 74, 100));
    rig.run(8);
    EXPECT_FLOAT_EQ(rig.out(3).back(), 100.0f * 0.007874016f);
    EXPECT_GT(rig.out(2).back(), 50.0f * 0.007874016f);
    EXPECT_LT(rig.out(2).back(), 100.0f * 0.007874016f);
    EXPECT_FLOAT_EQ(rig.mpe().noteTimbre.target, 100.0f * 0.007874016f);
}

TEST(MpeSource, ChannelSignalOutsideTheTablesIsLimited)
{
    struct Case {
        float signal;
        int channel;
    } cases[] = {{16.0f, 15}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
                 {1e30f, 15}, {-1e30f, 0},  {2.4f, 2}, {2.6f, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(MPESource::channelIndex(c.signal), c.channel) << c.signal;
        MpeRig rig;
        rig.message(5, 1.0f);
        rig.fill(2, c.signal);
        rig.fill(3, 0.0f);
        rig.send({ev(0, 0xE0 | c.channel, 0, 96)});
        rig.run(4);
        rig.fill(3, 1.0f);
        rig.run(4);
        // The master channel gets no per-note bend.
        const float expected = c.channel == 0 ? rig.mpe().wheel.current : 4.0f * (4096.0f / 8191.0f);
        EXPECT_FLOAT_EQ(rig.out(1).back(), expected) << c.signal;
    }
}

TEST(MpeSource, SourceConversionsByDirection)
{
    struct Case {
        int direction;
        int value;
        float wheel;
    } cases[] = {{2, 0, -1.0f},        {2, 63, 0.0f}, {2, 64, 0.0f}, {2, 127, 1.0f},
                 {0, 127, 8191.0f / 8192.0f}, {1, 127, -1.0f}, {7, 127, -1.0f}};
    for (const Case& c : cases) {
        for (int viaController = 0; viaController < 2; ++viaController) {
            MpeRig rig;
            rig.message(3, static_cast<float>(c.direction));
            rig.message(4, viaController ? 3.0f + 11.0f : 2.0f);
            rig.send(viaController ? ev(0, 0xB0, 11, c.value) : ev(0, 0xD0, c.value, 0));
            rig.run(4);
            EXPECT_NEAR(rig.mpe().wheel.target, c.wheel, 2e-6f)
                << "direction " << c.direction << " value " << c.value << (viaController ? " controller" : " pressure");
        }
    }
    // A controller of another number leaves the wheel alone.
    MpeRig rig;
    rig.message(3, 2.0f);
    rig.message(4, 3.0f + 11.0f);
    rig.send({ev(0, 0xB0, 11, 127), ev(1, 0xB0, 12, 0)});
    rig.run(4);
    EXPECT_FLOAT_EQ(rig.mpe().wheel.target, 1.0f);
}

TEST(MpeSource, AsleepTheTablesStayCurrentAndNothingMoves)
{
    MpeRig rig;
    rig.message(5, 1.0f);
    rig.fill(2, 3.0f);
    rig.fill(3, 1.0f);
    float* out = getOutputSamples(rig.module, 1);
    std::fill_n(out, 64, -7.0f);
    // Events anywhere in the list count, whatever their time.
    rig.send({ev(0, 0xE0, 127, 127), ev(40, 0xD3, 90, 0), ev(600, 0xB3, 74, 20)});
    ASSERT_NE(rig.module->processAsleep, nullptr);
    rig.run(64, true);
    EXPECT_EQ(out[0], -7.0f);
    EXPECT_EQ(rig.mpe().wheel.target, 1.0f);
    EXPECT_EQ(rig.mpe().wheel.current, 0.0f);
    EXPECT_EQ(rig.mpe().channelPressure[3], 90.0f);
    EXPECT_EQ(rig.mpe().previousGate, 0.0f);
    // Waking up, the rising gate makes the wheel jump to its target.
    rig.run(4);
    EXPECT_EQ(rig.out(1).back(), 1.0f + 0.0f);
    EXPECT_FLOAT_EQ(rig.out(2).back(), 90.0f * 0.007874016f);
}

TEST(MpeSource, SourceParameterChangesRestartTheWheelAtZero)
{
    MpeRig rig;
    rig.send(ev(0, 0xE0, 127, 127));
    rig.run(100);
    EXPECT_GT(rig.mpe().wheel.current, 0.0f);
    for (int id : {1, 2, 3, 4}) {
        rig.mpe().wheel.current = rig.mpe().wheel.target = 0.5f;
        rig.message(id, 3.0f);
        EXPECT_EQ(rig.mpe().wheel.current, 0.0f) << id;
        EXPECT_EQ(rig.mpe().wheel.target, 0.0f) << id;
        EXPECT_EQ(rig.mpe().wheel.remaining, 0) << id;
    }
    rig.mpe().wheel.target = 0.5f;
    rig.message(6, 1.0f);
    EXPECT_EQ(rig.mpe().wheel.target, 0.5f);
}

} // namespace
} // namespace qel
