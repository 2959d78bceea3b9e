// The feedback, static and sync delays and the repeater in one graph at several sample rates: the
// feedback delay synced to the synth's host-linked port, the sync delay measured from "transport".
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/sync_input_port.h"
#include "modular/synth_queues.h"
#include "modular/test_synth.h"
#include "modular/wires.h"
#include "modules/effects/delays/delay.h"
#include "modules/effects/delays/repeater.h"
#include "modules/effects/delays/static_delay.h"
#include "modules/effects/delays/sync_delay.h"
#include "modules/io/transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qel {
namespace {

// Builds a position-kind message for one parameter of one module, with the value in the integer
// field.
ParameterMessage position(int module, int id, int value)
{
    ParameterMessage m{};
    m.kind = kMessagePosition;
    m.parameterId = id;
    m.moduleId = module;
    m.value.i = value;
    return m;
}

TEST(DelaysGraph, LengthsFollowTheRateTheHostTempoAndTheTransportsPulses)
{
    for (int rate : {44100, 48000, 96000}) {
        // Every creation line starts with the rate and block size, and each factory call appends
        // its own arguments and name.
        const std::string line = std::to_string(rate) + " 1024 ";
        CModule* clock = nullptr;
        CModule* echo = nullptr;
        CModule* late = nullptr;
        CModule* synced = nullptr;
        CModule* repeater = nullptr;
        test::HandBuiltSynth synth([&](test::HandBuiltSynth& s) {
            clock = s.add(create_transport((line + "clock").c_str()));
            CModule* source = s.add("level", 0, 1);
            // Each block gets the same 256 values of sin(0.01·i), since i restarts at 0 on every
            // call.
            source->processBlock = [](CModule* r, int n) {
                float* out = getOutputSamples(r, 1);
                for (int i = 0; i < n; ++i)
                    out[i] = std::sin(0.01f * static_cast<float>(i));
            };
            // Half a second with feedback 0.5, until the messages below switch on sync.
            echo = s.add(create_delay((line + "0.5 0.5 echo").c_str()));
            late = s.add(create_static_delay((line + "late").c_str()));
            synced = s.add(create_sync_delay((line + "synced").c_str()));
            repeater = s.add(create_repeater((line + "rep").c_str()));
            // The delays share the sine source. The sync delay takes the transport's clock on
            // input 1 and the signal on input 2, and the repeater takes the echo and the static
            // delay.
            connectPorts(source, 1, echo, 1);
            connectPorts(source, 1, late, 1);
            connectPorts(clock, 1, synced, 1);
            connectPorts(source, 1, synced, 2);
            connectPorts(echo, 1, repeater, 1);
            connectPorts(late, 1, repeater, 2);
        });
        MidiInputState* midi = createMidiInputState();
        QelSyncInputPort host; // runs on its own at 120 beats per minute
        test::RecordingWriter writer;
        test::TestQueue queue;
        // The host port given here is the transport the feedback delay syncs to.
        ASSERT_TRUE(synth.init(nullptr, nullptr, &writer, &queue, rate, midi, &host, 0, 1)) << rate;
        ASSERT_NE(repeater, nullptr);
        // For the echo, parameter 3 switches it on and parameter 4 turns sync on before its time
        // is set. The sync delay's position 20 is one beat.
        ParameterMessage messages[] = {
            position(echo->id, 3, 1),        position(echo->id, 4, 1),
            position(echo->id, 1, 55),       // one beat
            position(late->id, 1, 40),       position(synced->id, 1, 20), // a division of one
        };
        for (ParameterMessage& m : messages)
            queue.push(&m);

        float left[256], right[256];
        float* outputs[2] = {left, right};
        bool finite = true;
        // One second of audio in 256-sample blocks, long enough for the transport to deliver the
        // pulses the sync delay measures.
        for (int done = 0; done < rate; done += 256) {
            synth.processDefault(midi, outputs, 256, nullptr);
            // Every output sample of every block must be finite, at each rate.
            for (CModule* m : {echo, late, synced, repeater})
                for (int i = 0; i < 256; ++i)
                    finite = finite && std::isfinite(getOutputSamples(m, 1)[i]);
        }
        EXPECT_TRUE(finite) << rate;
        const FeedbackDelayData& e = *feedbackDelayData(echo);
        EXPECT_TRUE(e.syncOn) << rate;
        EXPECT_EQ(e.syncValue, 1.0f) << rate;
        // One beat at 120 BPM is half a second, so the write index leads the read index by rate/2
        // samples, e.g. 24000 at 48000 Hz.
        EXPECT_EQ((e.writeIndex - e.readIndex) & kFeedbackDelayRingMask, rate / 2) << rate;
        EXPECT_EQ(staticDelayData(late)->line.target, staticDelayTarget(40, static_cast<float>(rate))) << rate;
        // 62 of 240 pulses per quarter note at 120 beats per minute.
        EXPECT_NEAR(syncDelayData(synced)->line.target, rate * 62.0 / 480.0, 2.0) << rate;
        // Fits is 1 when the measured length needed no cap. At 48000 Hz, for example, the target
        // is about 48000·62/480 = 6200 samples.
        EXPECT_EQ(syncDelayData(synced)->fits, 1) << rate;
        // The repeater, never armed, passes its inputs through.
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(getOutputSamples(repeater, 2)[i], getOutputSamples(late, 1)[i]) << rate;
        // Teardown runs before the MIDI state it was given is destroyed.
        synth.teardown();
        destroyMidiInputState(midi);
    }
}

} // namespace
} // namespace qel
