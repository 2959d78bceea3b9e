// The qel flanger and the stereo-in chorus in a graph at 44.1 and 48 kHz, fed a tone and a slow
// modulation: values sent through the synth's queue glide in, and the delays reach the host writer.
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/synth_queues.h"
#include "modular/test_synth.h"
#include "modular/wires.h"
#include "modules/effects/modulation/qel_flanger.h"
#include "modules/effects/modulation/qel_stst_chorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace qel {
namespace {

// The sources' rate and sample count: one synth at a time runs, on this thread.
double toneRate = 44100.0;
long toneTime = 0;
constexpr double kTone = 300.0;

ParameterMessage value(int module, int id, float v)
{
    ParameterMessage m{};
    m.kind = kMessageValue;
    m.parameterId = id;
    m.moduleId = module;
    m.value.f = v;
    return m;
}

TEST(QelChorusFamilyGraph, ValuesFromTheQueueGlideInAndTheDelaysReachTheHost)
{
    for (int rate : {44100, 48000}) {
        const std::string line = std::to_string(rate) + " 1024 ";
        toneRate = rate;
        toneTime = 0;
        CModule* flanger = nullptr;
        CModule* chorus = nullptr;
        test::HandBuiltSynth synth([&](test::HandBuiltSynth& s) {
            CModule* source = s.add("tone", 0, 2);
            source->processBlock = [](CModule* r, int n) {
                float* tone = getOutputSamples(r, 1);
                float* slow = getOutputSamples(r, 2);
                for (int i = 0; i < n; ++i, ++toneTime) {
                    const double t = static_cast<double>(toneTime) / toneRate;
                    tone[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * kTone * t));
                    slow[i] = static_cast<float>(std::sin(2.0 * M_PI * 0.7 * t));
                }
            };
            flanger = s.add(create_qel_flanger((line + "flanger").c_str()));
            chorus = s.add(create_qel_stst_chorus((line + "chorus").c_str()));
            connectPorts(source, 1, flanger, 1);
            connectPorts(source, 2, flanger, 2);
            connectPorts(source, 1, chorus, 1);
            connectPorts(source, 1, chorus, 2);
            connectPorts(source, 2, chorus, 3);
            // Each output feeds a record of its own, so that no other output shares its buffer.
            CModule* sink = s.add("sink", 3, 0);
            connectPorts(flanger, 1, sink, 1);
            connectPorts(chorus, 1, sink, 2);
            connectPorts(chorus, 2, sink, 3);
        });
        MidiInputState* midi = createMidiInputState();
        test::RecordingWriter writer;
        test::TestQueue queue;
        ASSERT_TRUE(synth.init(nullptr, nullptr, &writer, &queue, rate, midi, nullptr, 0, 1)) << rate;
        ASSERT_NE(chorus, nullptr);
        // The flanger still, half wet, at 2 ms; the chorus swinging at full depth, 25 ms.
        ParameterMessage messages[] = {value(flanger->id, 1, 2.0f), value(flanger->id, 4, 0.5f),
                                       value(chorus->id, 1, 25.0f), value(chorus->id, 2, 1.0f),
                                       value(chorus->id, 3, 1.0f),  value(chorus->id, 5, 0.5f)};
        for (ParameterMessage& m : messages)
            queue.push(&m);
        float left[256], right[256];
        float* outputs[2] = {left, right};
        std::vector<float> wet;
        bool finite = true;
        for (int done = 0; done < 2 * rate; done += 256) {
            synth.processDefault(midi, outputs, 256, nullptr);
            wet.insert(wet.end(), getOutputSamples(flanger, 1), getOutputSamples(flanger, 1) + 256);
            for (int k : {1, 2})
                for (int i = 0; i < 256; ++i)
                    finite = finite && std::isfinite(getOutputSamples(chorus, k)[i]);
        }
        EXPECT_TRUE(finite) << rate;
        // Both delays glided to their values; each reported its last integer.
        int flangerLast = 0, chorusLast = 0;
        for (const GuiValueMessage& m : writer.messages) {
            if (m.moduleId == flanger->id && m.parameterId == 5)
                flangerLast = m.value.i;
            if (m.moduleId == chorus->id && m.parameterId == 10)
                chorusLast = m.value.i;
        }
        EXPECT_EQ(flangerLast, 20) << rate;
        EXPECT_EQ(chorusLast, 25) << rate;
        // The still flanger's last second: the tone through cos(pi/4) + sin(pi/4) z^-tau, tau the delay
        // in samples on its 1/64 steps.
        const float position = static_cast<float>(rate) * 0.001f * 2.0f - 0.5f;
        const double tau = std::floor(position) + std::floor((position - std::floor(position)) * 64.0) / 64.0 + 0.5;
        const double w = 2.0 * M_PI * kTone / rate;
        const double expected = std::abs(std::cos(M_PI / 4) + std::sin(M_PI / 4) * std::polar(1.0, -w * tau));
        std::complex<double> sum = 0.0;
        const int periods = static_cast<int>(rate / kTone) * 300; // whole periods of the tone
        for (int n = 0; n < periods; ++n)
            sum += static_cast<double>(wet[wet.size() - static_cast<std::size_t>(periods) + n]) *
                   std::polar(1.0, -w * n);
        EXPECT_NEAR(std::abs(sum) * 2.0 / periods / 0.5, expected, 2e-3) << rate;
        synth.teardown();
        destroyMidiInputState(midi);
    }
}

} // namespace
} // namespace qel
