// The wah and the stereo tremolo in a graph clocked by "transport": their LFOs follow the
// transport's pulses at the tempo division set through the synth's message queue.
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/synth_queues.h"
#include "modular/test_synth.h"
#include "modular/wires.h"
#include "modules/effects/modulation/tremolo.h"
#include "modules/effects/modulation/tremolo_with_wave_mix.h"
#include "modules/effects/wahs_distortions/wah.h"
#include "modules/io/transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

TEST(WahTremoloGraph, TheirLfosFollowTheTransportAtTheChosenDivision)
{
    // Each rate builds and tears down its own synth, queue and MIDI state.
    for (int rate : {44100, 96000}) {
        const std::string line = std::to_string(rate) + " 1024 ";
        CModule* clock = nullptr;
        CModule* source = nullptr;
        CModule* wah = nullptr;
        CModule* tremolo = nullptr;
        test::HandBuiltSynth synth([&](test::HandBuiltSynth& s) {
            clock = s.add(create_transport((line + "clock").c_str()));
            source = s.add("level", 0, 1);
            // A constant 0.25 gives both effects a steady, finite input.
            source->processBlock = [](CModule* r, int n) {
                float* out = getOutputSamples(r, 1);
                for (int i = 0; i < n; ++i)
                    out[i] = 0.25f;
            };
            wah = s.add(create_wah((line + "wah").c_str()));
            tremolo = s.add(create_tremolo_with_wave_mix((line + "tremolo").c_str()));
            // The transport's port 1 drives both LFOs; the source feeds the wah's port 3 and the
            // tremolo's ports 3 and 4.
            connectPorts(clock, 1, wah, 1);
            connectPorts(source, 1, wah, 3);
            connectPorts(clock, 1, tremolo, 1);
            connectPorts(source, 1, tremolo, 3);
            connectPorts(source, 1, tremolo, 4);
        });
        MidiInputState* midi = createMidiInputState();
        test::RecordingWriter host;
        test::TestQueue queue;
        ASSERT_TRUE(synth.init(nullptr, nullptr, &host, &queue, rate, midi, nullptr, 0, 1)) << rate;
        // Division 17 lasts 2 beats: with the clock's scale of a quarter, a cycle of half a beat.
        for (auto [record, id] : {std::pair{wah, 4}, std::pair{tremolo, 10}}) {
            // The wah's parameter 4 and the tremolo's parameter 10 are both set to position 17.
            ParameterMessage m{};
            m.kind = kMessagePosition;
            m.parameterId = id;
            m.moduleId = record->id;
            m.value.i = 17;
            queue.push(&m);
        }
        // One-sample buffers: the synth runs a sample at a time so each wrap is placed to the
        // sample.
        float left[1], right[1];
        float* outputs[2] = {left, right};
        // The two BeatClocks are read straight from the modules' data after every sample.
        const BeatClock* clocks[2] = {&wahData(wah)->clock, &tremoloData(tremolo)->clock};
        std::vector<int> wraps[2];
        float previous[2] = {0.0f, 0.0f};
        bool finite = true;
        // Two seconds: at a quarter second per cycle, about eight wraps per module.
        const int total = rate * 2;
        for (int i = 0; i < total; ++i) {
            synth.processDefault(midi, outputs, 1, nullptr);
            for (int k = 0; k < 2; ++k) {
                // A falling phase marks a wrap in the sample just run.
                if (clocks[k]->phase < previous[k])
                    wraps[k].push_back(i);
                previous[k] = clocks[k]->phase;
            }
            finite = finite && std::isfinite(getOutputSamples(wah, 1)[0]) &&
                     std::isfinite(getOutputSamples(tremolo, 1)[0]) && std::isfinite(getOutputSamples(tremolo, 2)[0]);
        }
        EXPECT_TRUE(finite) << rate;
        // 120 beats per minute: a beat is half a second, a cycle a quarter of one.
        for (int k = 0; k < 2; ++k) {
            // At least six wraps are needed so that four intervals can be checked without the
            // earliest ones.
            ASSERT_GE(wraps[k].size(), 6u) << rate << " module " << k;
            // Only the last four intervals are compared, leaving out the start before the LFO
            // follows the pulses; at 44100 Hz rate / 4 is 11025 samples, at 96000 Hz 24000, each
            // within 2 samples.
            for (std::size_t w = wraps[k].size() - 4; w < wraps[k].size(); ++w)
                EXPECT_NEAR(wraps[k][w] - wraps[k][w - 1], rate / 4, 2) << rate << " module " << k;
        }
        synth.teardown();
        destroyMidiInputState(midi);
    }
}

} // namespace
} // namespace qel
