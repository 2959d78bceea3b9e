// The ping-pong delay and the clocked phaser in a graph driven by "transport", at several sample
// rates: the delay measured from the transport's pulses and the LFO cycle counted in them.
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/synth_queues.h"
#include "modular/test_synth.h"
#include "modular/wires.h"
#include "modules/effects/modulation/phaser.h"
#include "modules/effects/delays/sync_ping_pong_delay.h"
#include "modules/io/transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

// Builds a position-kind parameter message for one module's parameter with an integer value; the
// value-initialised rest of the message stays zero.
ParameterMessage position(int module, int id, int value)
{
    ParameterMessage m{};
    m.kind = kMessagePosition;
    m.parameterId = id;
    m.moduleId = module;
    m.value.i = value;
    return m;
}

TEST(TempoEffectsGraph, TheTransportsPulsesSetTheDelayAndTheLfoCycle)
{
    // Each rate gets its own synth, queue and MIDI state, built and torn down inside the loop, so
    // nothing carries over from one rate to the next.
    for (int rate : {44100, 48000, 96000}) {
        // Each module's creation line is the rate and 1024 followed by the module's name.
        const std::string line = std::to_string(rate) + " 1024 ";
        CModule* clock = nullptr;
        CModule* delay = nullptr;
        CModule* phaser = nullptr;
        CModule* source = nullptr;
        test::HandBuiltSynth synth([&](test::HandBuiltSynth& s) {
            clock = s.add(create_transport((line + "clock").c_str()));
            source = s.add("level", 0, 1);
            // The source restarts its sine at index 0 in every block, so each 256-sample block
            // carries the same finite signal.
            source->processBlock = [](CModule* r, int n) {
                float* out = getOutputSamples(r, 1);
                for (int i = 0; i < n; ++i)
                    out[i] = std::sin(0.01f * static_cast<float>(i));
            };
            delay = s.add(create_sync_ping_pong_delay((line + "echo").c_str()));
            phaser = s.add(create_sync_phaser((line + "phaser").c_str()));
            // The transport's port 1 drives both effects and its port 3 also reaches the phaser's
            // port 2; the source feeds the delay's ports 2 and 3 and the phaser's port 3.
            connectPorts(clock, 1, delay, 1);
            connectPorts(source, 1, delay, 2);
            connectPorts(source, 1, delay, 3);
            connectPorts(clock, 1, phaser, 1);
            connectPorts(clock, 3, phaser, 2);
            connectPorts(source, 1, phaser, 3);
        });
        MidiInputState* midi = createMidiInputState();
        test::RecordingWriter host;
        test::TestQueue queue;
        ASSERT_TRUE(synth.init(nullptr, nullptr, &host, &queue, rate, midi, nullptr, 0, 1)) << rate;
        ASSERT_NE(delay, nullptr);
        ASSERT_NE(phaser, nullptr);
        ParameterMessage steps = position(delay->id, 1, 20); // "1/4", length 1: one measurement
        // The queue is given the addresses of these local messages, which stay alive through the
        // whole processing loop below.
        queue.push(&steps);
        // The phaser's parameters 9 and 7 are set to 0 and 20 before any block runs.
        ParameterMessage external = position(phaser->id, 9, 0);
        queue.push(&external);
        ParameterMessage division = position(phaser->id, 7, 20);
        queue.push(&division);

        const SyncPingPongDelayData& d = *syncPingPongDelayData(delay);
        const PhaserData& p = *phaserData(phaser);
        // Buffers of 256 samples, the block size every processDefault call below uses.
        float left[256], right[256];
        float* outputs[2] = {left, right};
        float previousPhase = 0.0f;
        std::vector<int> wraps;
        bool finite = true;
        // One second of samples: at 0.125 s per measurement, eight of them.
        const int total = rate; // eight measurements at 120 beats per minute
        for (int done = 0; done < total; done += 256) {
            synth.processDefault(midi, outputs, 256, nullptr);
            for (int i = 0; i < 256; ++i) {
                finite = finite && std::isfinite(getOutputSamples(delay, 1)[i]) &&
                         std::isfinite(getOutputSamples(delay, 2)[i]) && std::isfinite(getOutputSamples(phaser, 1)[i]);
            }
            // A phase below the previous block's means the LFO wrapped during the block just run;
            // the wrap is logged at that block's start, so it is placed only to within 256
            // samples.
            if (p.clock.phase < previousPhase)
                wraps.push_back(done);
            previousPhase = p.clock.phase;
        }
        // 60 pulses of 240 per quarter note at 120 beats per minute: an eighth of a second.
        EXPECT_NEAR(d.period, rate * 0.125, 1.0) << rate;
        // The delay's target must be exactly its measured period as a float.
        EXPECT_EQ(d.target, static_cast<float>(d.period)) << rate;
        EXPECT_TRUE(p.clock.synced) << rate;
        EXPECT_EQ(p.clock.divisionLength, 0.25f) << rate;
        // The LFO cycle: an eighth of a second, seen to the block.
        ASSERT_GE(wraps.size(), 4u) << rate;
        // The first interval is skipped since it may span the time before the clock synced; at
        // 48000 Hz each later interval must be 6000 samples, give or take one block of 256.
        for (std::size_t k = 2; k < wraps.size(); ++k)
            EXPECT_NEAR(wraps[k] - wraps[k - 1], rate * 0.125, 256.0) << rate;
        EXPECT_TRUE(finite) << rate;
        // The synth is torn down before the MIDI state it was given is destroyed.
        synth.teardown();
        destroyMidiInputState(midi);
    }
}

} // namespace
} // namespace qel
