// The multi-effect and the micro delay played in graphs at several rates, a rate change being a
// rebuild at the new rate, with a channel left idle.
#include "modular/audio_in_source.h"
#include "modular/module.h"
#include "modular/test_synth.h"
#include "modular/wires.h"
#include "modules/effects/delays/micro_delay.h"
#include "modules/effects/multi_effect.h"
#include "modules/io/stereo_audio_in.h"
#include "modules/io/stereo_audio_out.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

// The index of the first sample that is not 0, or -1.
int firstNonZero(const std::vector<float>& x)
{
    const auto it = std::find_if(x.begin(), x.end(), [](float v) { return v != 0.0f; });
    return it == x.end() ? -1 : static_cast<int>(it - x.begin());
}

TEST(MultiEffect, PlaysInAGraphAtEachRateWithItsRightInputIdle)
{
    // A rate change rebuilds the graph, and with it the unit, at the new rate.
    for (int rate : {44100, 48000}) {
        CModule* multi = nullptr;
        test::HandBuiltSynth synth([&](test::HandBuiltSynth& s) {
            const std::string line = std::to_string(rate) + " 1024 ";
            CModule* in = s.add(create_stereo_audio_in((line + "in").c_str()));
            multi = s.add(create_multi_effect((line + "multi").c_str()));
            CModule* out = s.add(create_stereo_audio_out((line + "out").c_str()));
            connectPorts(in, 1, multi, 1);
            connectPorts(in, 2, multi, 2);
            connectPorts(multi, 1, out, 1);
            connectPorts(multi, 2, out, 2);
        });
        test::RecordingWriter host;
        test::TestQueue queue;
        ASSERT_TRUE(synth.init(nullptr, nullptr, &host, &queue, rate, nullptr, nullptr, 0, 1)) << rate;
        ParameterMessage select;
        select.kind = kMessagePosition;
        select.parameterId = MultiEffectModuleBase::kEffectId;
        select.moduleId = multi->id;
        select.value.i = 6; // Digital Delay: 22050 samples at 44.1 kHz, half a second
        queue.push(&select);
        const int total = rate * 3 / 5;
        std::vector<float> left(total, 0.0f), right(total, 0.0f), outL(total), outR(total);
        left[100] = 1.0f;
        test::RealtimeWatch watch;
        for (int done = 0; done < total; done += 441) {
            const int n = std::min(441, total - done);
            FloatBufferAudioInSource source;
            float* inputs[2] = {left.data() + done, right.data() + done};
            source.set(inputs, 2);
            float* outputs[2] = {outL.data() + done, outR.data() + done};
            synth.processDefault(nullptr, outputs, n, &source);
        }
        EXPECT_EQ(watch.counts().allocations, 0) << rate;
        EXPECT_EQ(watch.counts().locks, 0) << rate;
        // The dry impulse, then its first echo half a second later on the left only.
        const int echo = 100 + rate / 2;
        EXPECT_EQ(outL[100], 1.0f) << rate;
        // Silence in between, but for the loop filter's guard offset echoing round the lines.
        for (int i = 101; i < echo; ++i)
            ASSERT_LT(std::fabs(outL[i]), 1e-12f) << rate << " sample " << i;
        EXPECT_GT(outL[echo], 0.01f) << rate;
        for (int i = 0; i <= echo; ++i)
            ASSERT_LT(std::fabs(outR[i]), 1e-12f) << rate << " sample " << i;
        synth.teardown();
    }
}

TEST(MicroDelay, TwoVoicesPlayThroughAGraphAtEachRateWithTheSecondIdle)
{
    // A rate change rebuilds the graph: each rate gets its own synth, one after the other.
    for (int rate : {44100, 48000, 96000}) {
        CModule* voice1 = nullptr;
        test::HandBuiltSynth synth([&](test::HandBuiltSynth& s) {
            const std::string line = std::to_string(rate) + " 1024 ";
            CModule* in = s.add(create_stereo_audio_in((line + "in").c_str()));
            voice1 = s.add(create_micro_delay((line + "micro").c_str()));
            CModule* voice2 = s.add(create_micro_delay((line + "micro_2").c_str()));
            enslaveModule(voice1, voice2);
            CModule* out = s.add(create_stereo_audio_out((line + "out").c_str()));
            connectPorts(in, 1, voice1, 1);
            connectPorts(in, 2, voice2, 1);
            connectPorts(voice1, 1, out, 1);
            connectPorts(voice2, 1, out, 2);
        });
        test::RecordingWriter host;
        test::TestQueue queue;
        ASSERT_TRUE(synth.init(nullptr, nullptr, &host, &queue, rate, nullptr, nullptr, 0, 1)) << rate;
        const int expected = static_cast<int>(static_cast<float>(rate) * 0.002f);
        std::vector<float> left(1500, 0.0f), right(1500, 0.0f), outLeft(1500), outRight(1500);
        left[300] = 1.0f;
        test::RealtimeWatch watch;
        for (int done = 0; done < 1500; done += 500) {
            FloatBufferAudioInSource source;
            float* inputs[2] = {left.data() + done, right.data() + done};
            source.set(inputs, 2);
            float* outputs[2] = {outLeft.data() + done, outRight.data() + done};
            synth.processDefault(nullptr, outputs, 500, &source);
        }
        EXPECT_EQ(watch.counts().allocations, 0) << rate;
        EXPECT_EQ(watch.counts().locks, 0) << rate;
        EXPECT_EQ(firstNonZero(outLeft), 300 + expected) << rate;
        EXPECT_EQ(firstNonZero(outRight), -1) << rate;
        synth.teardown();
    }
}

} // namespace
} // namespace qel
