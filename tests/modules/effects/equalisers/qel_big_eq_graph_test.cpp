// The six-band equaliser in a graph at 44.1 and 48 kHz: a memory button pressed through the synth's
// queue makes a steady tone sound through that memory's curve, its lamps reaching the host writer.
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/synth_queues.h"
#include "modular/test_synth.h"
#include "modular/wires.h"
#include "modules/effects/equalisers/eq_response.h"
#include "modules/effects/equalisers/qel_big_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace qel {
namespace {

// The tone source's rate and sample count: one synth at a time runs, on this thread.
double toneRate = 44100.0;
long toneTime = 0;

TEST(QelBigEqGraph, AMemoryPressedThroughTheQueueShapesATone)
{
    const std::vector<int> rates = {44100, 48000};
    std::vector<std::vector<test::RefBand>> chains;
    std::vector<double> measured;
    for (int rate : rates) {
        const std::string line = std::to_string(rate) + " 1024 ";
        toneRate = rate;
        toneTime = 0;
        CModule* eq = nullptr;
        test::HandBuiltSynth synth([&](test::HandBuiltSynth& s) {
            CModule* source = s.add("tone", 0, 1);
            source->processBlock = [](CModule* r, int n) {
                float* out = getOutputSamples(r, 1);
                for (int i = 0; i < n; ++i, ++toneTime)
                    out[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(toneTime) / toneRate));
            };
            eq = s.add(create_qel_big_eq((line + "big").c_str()));
            connectPorts(source, 1, eq, 1);
        });
        MidiInputState* midi = createMidiInputState();
        test::RecordingWriter writer;
        test::TestQueue queue;
        ASSERT_TRUE(synth.init(nullptr, nullptr, &writer, &queue, rate, midi, nullptr, 0, 1)) << rate;
        ASSERT_NE(eq, nullptr);
        ParameterMessage press{};
        press.kind = kMessagePosition;
        press.parameterId = 145;
        press.moduleId = eq->id;
        press.value.i = 1;
        queue.push(&press);
        float left[256], right[256];
        float* outputs[2] = {left, right};
        std::vector<float> y;
        for (int done = 0; done < 2 * rate; done += 256) {
            synth.processDefault(midi, outputs, 256, nullptr);
            y.insert(y.end(), getOutputSamples(eq, 1), getOutputSamples(eq, 1) + 256);
        }
        bool darkened = false;
        for (const GuiValueMessage& m : writer.messages)
            darkened = darkened || (m.type == kGuiPosition && m.parameterId == 140 && m.value.i == 0);
        EXPECT_TRUE(darkened) << rate;
        // One second of whole periods: the tone's amplitude through the curve.
        const std::vector<float> last(y.begin() + rate, y.begin() + 2 * rate);
        const double w = 2.0 * M_PI * 1000.0 / rate;
        std::complex<double> sum = 0.0;
        for (std::size_t n = 0; n < last.size(); ++n)
            sum += static_cast<double>(last[n]) * std::polar(1.0, -w * static_cast<double>(n));
        measured.push_back(std::abs(sum) * 2.0 / rate / 0.5 / std::pow(10.0, 1.28 / 20.0));
        // Memory 5: a 117 Hz high-pass, a 1000 Hz dip and a 4803 Hz low-pass.
        chains.push_back({{"highpass", 2.0 * M_PI * 117.0 / rate, 0.995, 0},
                          {"peak", w, 0.7, -2.98},
                          {"lowpass", 2.0 * M_PI * 4803.0 / rate, 0.84, 0}});
        synth.teardown();
        destroyMidiInputState(midi);
    }
    for (std::size_t k = 0; k < rates.size(); ++k) {
        const double reference = std::abs(test::referenceResponses({chains[k]}, {chains[k][1].w})[0][0]);
        EXPECT_NEAR(measured[k], reference, 1e-3 * reference) << rates[k];
    }
}

} // namespace
} // namespace qel
