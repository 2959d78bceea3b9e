// The chorus in a graph clocked by "transport": its LFO cycle counted in the transport's pulses,
// at several sample rates, with its steps set through the synth's message queue.
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/synth_queues.h"
#include "modular/test_synth.h"
#include "modular/wires.h"
#include "modules/io/transport.h"
#include "modules/effects/modulation/jw_sync_chorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

// At 44.1 and 96 kHz, a transport feeds the chorus's clock input and a constant source feeds its
// two audio inputs. Steps are set to 20 and mix to 127 through the queue, then the graph runs one
// sample at a time. Consecutive LFO restarts must lie 60 transport pulses and an eighth of a
// second apart.
TEST(JwSyncChorusGraph, StepsTwentyGiveACycleOfSixtyTransportPulses)
{
    for (int rate : {44100, 96000}) {
        const std::string line = std::to_string(rate) + " 1024 ";
        CModule* clock = nullptr;
        CModule* chorus = nullptr;
        CModule* source = nullptr;
        // The transport's output 1 goes to the chorus's input 1, and the 0.25 source goes to both
        // audio inputs 2 and 3.
        test::HandBuiltSynth synth([&](test::HandBuiltSynth& s) {
            clock = s.add(create_transport((line + "clock").c_str()));
            source = s.add("level", 0, 1);
            source->processBlock = [](CModule* r, int n) {
                float* out = getOutputSamples(r, 1);
                for (int i = 0; i < n; ++i)
                    out[i] = 0.25f;
            };
            chorus = s.add(create_jw_sync_chorus((line + "chorus").c_str()));
            connectPorts(clock, 1, chorus, 1);
            connectPorts(source, 1, chorus, 2);
            connectPorts(source, 1, chorus, 3);
        });
        MidiInputState* midi = createMidiInputState();
        test::RecordingWriter host;
        test::TestQueue queue;
        ASSERT_TRUE(synth.init(nullptr, nullptr, &host, &queue, rate, midi, nullptr, 0, 1)) << rate;
        ASSERT_NE(clock, nullptr);
        ASSERT_NE(chorus, nullptr);
        // The steps message carries the integer 20 as a position. The mix message copies it, so
        // only its parameter id and value differ, and both are pushed only after init has
        // succeeded.
        ParameterMessage steps{};
        steps.kind = kMessagePosition;
        steps.parameterId = 4;
        steps.moduleId = chorus->id;
        steps.value.i = 20;
        queue.push(&steps);
        ParameterMessage mix = steps;
        mix.parameterId = 17;
        mix.value.i = 127;
        queue.push(&mix);

        // One sample at a time: the pulses on the transport's wire and the chorus's restarts.
        const JwSyncChorusData& d = *jwSyncChorusData(chorus);
        float left[1], right[1];
        float* outputs[2] = {left, right};
        float previousClock = 0.0f;
        float previousPhase = 0.0f;
        int pulses = 0;
        std::vector<int> pulsesAtRestart;
        std::vector<int> samplesAtRestart;
        bool finite = true;
        // 3.5 cycles come to 19293 samples at 44.1 kHz and 42000 at 96 kHz, so at least three
        // restarts fall inside.
        const int total = static_cast<int>(rate * 0.125 * 3.5); // a cycle is an eighth of a second at 120
        for (int i = 0; i < total; ++i) {
            synth.processDefault(midi, outputs, 1, nullptr);
            const float c = getOutputSamples(clock, 1)[0];
            // Counting crossings of 0.1 from below counts each pulse once, however long it stays
            // high.
            if (c >= 0.1f && previousClock < 0.1f)
                ++pulses;
            previousClock = c;
            if (d.phase < previousPhase) {
                pulsesAtRestart.push_back(pulses);
                samplesAtRestart.push_back(i);
            }
            previousPhase = d.phase;
            finite = finite && std::isfinite(getOutputSamples(chorus, 1)[0]) &&
                     std::isfinite(getOutputSamples(chorus, 2)[0]);
        }
        EXPECT_EQ(d.pulsesPerCycle, 60) << rate;
        EXPECT_EQ(d.clockSource, 1) << rate;
        ASSERT_GE(pulsesAtRestart.size(), 3u) << rate;
        // The samples between restarts must be 5512.5 ± 1 at 44.1 kHz and 12000 ± 1 at 96 kHz.
        for (std::size_t k = 1; k < pulsesAtRestart.size(); ++k) {
            EXPECT_EQ(pulsesAtRestart[k] - pulsesAtRestart[k - 1], 60) << rate;
            EXPECT_NEAR(samplesAtRestart[k] - samplesAtRestart[k - 1], rate * 0.125, 1.0) << rate;
        }
        EXPECT_TRUE(finite) << rate;
        // Fully wet, a steady input comes through with the feedback's 1 % added round the loop.
        EXPECT_NEAR(getOutputSamples(chorus, 1)[0], 0.25f / 0.99f, 1e-5f) << rate;
        // Both outputs must equal 0.25 / 0.99 ≈ 0.252525, the geometric sum of 0.25 times each
        // power of 0.01.
        EXPECT_NEAR(getOutputSamples(chorus, 2)[0], 0.25f / 0.99f, 1e-5f) << rate;
        // Teardown runs before the MIDI state is destroyed, since init was handed that pointer.
        synth.teardown();
        destroyMidiInputState(midi);
    }
}

} // namespace
} // namespace qel
