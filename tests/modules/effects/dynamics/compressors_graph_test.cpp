// The compressors as a synth runs them: in a graph at 44.1 and 48 kHz, set through the message queue,
// and after a rate change.
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/synth_queues.h"
#include "modular/test_synth.h"
#include "modular/wires.h"
#include "modules/effects/dynamics/compressor.h"
#include "modules/effects/dynamics/qel_compressor.h"
#include "modules/effects/dynamics/qel_eq_comp.h"
#include "modules/effects/dynamics/qel_limiter.h"
#include "modules/effects/dynamics/qel_st_compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

// A 0.3 tone whose control copy is 0.3 too: 10 dB over the threshold at -0 dB of side chain.
void tone(CModule* r, int n)
{
    // The phase is static, so it carries on across blocks and also across the second rate's synth
    // instead of restarting. It advances 0.031 radians per sample.
    static double phase = 0.0;
    float* out = getOutputSamples(r, 1);
    for (int i = 0; i < n; ++i) {
        out[i] = 0.3f * static_cast<float>(std::sin(phase));
        phase += 0.031;
    }
}

TEST(CompressorsGraph, TheyCompressInASynthAtTwoRatesAndAfterARateChange)
{
    for (int rate : {44100, 48000}) {
        const std::string line = std::to_string(rate) + " 1024 ";
        CModule* source = nullptr;
        CModule* mono = nullptr;
        CModule* stereo = nullptr;
        CModule* strip = nullptr;
        CModule* limiter = nullptr;
        CModule* old = nullptr;
        std::vector<CModule*> sinks;
        // The tone module has no inputs and one output, and its block function is replaced by
        // tone. Every input of each compressor, audio and control alike, is wired to the tone, and
        // each compressor feeds its own sink.
        test::HandBuiltSynth synth([&](test::HandBuiltSynth& s) {
            source = s.add("tone", 0, 1);
            source->processBlock = tone;
            mono = s.add(create_qel_compressor((line + "mono").c_str()));
            stereo = s.add(create_qel_st_compressor((line + "stereo").c_str()));
            strip = s.add(create_qel_eq_comp((line + "strip").c_str()));
            limiter = s.add(create_qel_limiter((line + "limiter").c_str()));
            old = s.add(create_compressor((line + "old").c_str()));
            for (CModule* m : {mono, stereo, strip, limiter, old}) {
                for (int k = 1; k <= m->inputCount; ++k)
                    connectPorts(source, 1, m, k);
                sinks.push_back(s.add("sink", 1, 0));
                connectPorts(m, 1, sinks.back(), 1);
            }
        });
        MidiInputState* midi = createMidiInputState();
        test::RecordingWriter host;
        test::TestQueue queue;
        ASSERT_TRUE(synth.init(nullptr, nullptr, &host, &queue, rate, midi, nullptr, 0, 1)) << rate;
        // Builds a queued message for a module. A position message also carries the value as an
        // integer, since position messages are read as integers.
        const auto post = [&](CModule* m, int id, float value, int kind) {
            ParameterMessage message{};
            message.kind = kind;
            message.parameterId = id;
            message.moduleId = m->id;
            message.value.f = value;
            if (kind == kMessagePosition)
                message.value.i = static_cast<int>(value);
            queue.push(&message);
        };
        // Value 4 on id 12, the ratio in the mono and stereo registration lists, and 4 on the
        // strip's id 212. The old compressor is set by panel positions instead.
        for (CModule* m : {mono, stereo})
            post(m, 12, 4.0f, kMessageValue);
        post(strip, 212, 4.0f, kMessageValue);
        // Old compressor: in and out gains 92 (1.0), threshold position 63, ratio position 55
        // (slope 0.5), on/off 0 (compressing).
        for (auto [id, p] : {std::pair{1, 92}, {2, 92}, {3, 63}, {4, 55}, {5, 0}})
            post(old, id, static_cast<float>(p), kMessagePosition);
        float left[512], right[512];
        float* outputs[2] = {left, right};
        // Plays whole 512-sample blocks for the given seconds and checks every sink sample is
        // finite. Over the second half it keeps each sink's peak of |y| / max(|x|, 0.2). The 0.2
        // floor stops the near-zero crossings of the tone from inflating the ratio.
        const auto play = [&](int seconds) {
            float peak[5] = {};
            for (int done = 0; done < rate * seconds; done += 512) {
                synth.processDefault(midi, outputs, 512, nullptr);
                const float* in = getOutputSamples(source, 1);
                for (int i = 0; i < 512; ++i) {
                    for (std::size_t k = 0; k < sinks.size(); ++k) {
                        const float y = getInputSamples(sinks[k], 1)[i];
                        EXPECT_TRUE(std::isfinite(y)) << k;
                        if (done > rate * seconds / 2)
                            peak[k] = std::max(peak[k], std::fabs(y) / std::max(std::fabs(in[i]), 0.2f));
                    }
                }
            }
            return std::vector<float>(peak, peak + 5);
        };
        // Peak gains at the tone's peak: 3^(1/4 - 1) for the qel compressors; the limiter passes it.
        const float expected = std::pow(3.0f, -0.75f);
        std::vector<float> gains = play(2);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(gains[static_cast<std::size_t>(k)], expected, 0.05f) << rate << " " << k;
        EXPECT_NEAR(gains[3], 1.0f, 0.05f) << rate;
        // The old compressor only needs to show reduction here, with no exact curve asserted.
        EXPECT_LT(gains[4], 0.9f) << rate;
        // The host's rate changes: the stereo compressor designs its envelope at the new rate.
        stereo->setSampleRate(stereo, 96000);
        post(stereo, 13, 2.0f, kMessageValue);
        gains = play(2);
        EXPECT_GT(gains[1], 0.3f) << rate;
        EXPECT_LT(gains[1], 0.7f) << rate;
        EXPECT_EQ(qelStCompressorData(stereo)->core.sampleRate, 96000.0f);
        // Torn down and the MIDI state destroyed each pass, so the second rate starts from a fresh
        // synth.
        synth.teardown();
        destroyMidiInputState(midi);
    }
}

} // namespace
} // namespace qel
