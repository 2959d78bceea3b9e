// The block path allocates nothing: a built graph with MIDI, queued messages, learned links and
// time savers runs its blocks without touching the heap.
#include "modular/midi_input_state.h"
#include "modular/module_registry.h"
#include "modular/simple_synth.h"
#include "modular/time_saver.h"
#include "test_modules.h"
#include "test_synth.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

class Graph : public SimpleSynth {
public:
    Graph() : SimpleSynth("rt") {}
    bool createGraph() override
    {
        // Eight voices in one poly section give osc and amp a copy per voice. mix stays mono and
        // sums amp's voices.
        setPolyphony(8);
        setPolySectionOpen(true);
        addPolyModule("osc", test::create_test_source, true, nullptr);
        addPolyModule("amp", test::create_test_gain, true, "0.5");
        setPolySectionOpen(false);
        addModule("mix", test::create_test_mixer, true, nullptr);
        connectByName("osc", 1, "amp", 1, false);
        connectPolyToMono("amp", 1, "mix", 1, 1);
        // Time-saver checks go on amp's voices and on mix, so the time-saver path runs inside the
        // watched blocks.
        polyTimeSaverCheck("amp", 1);
        timeSaverCheck("mix", 1);
        return true;
    }
};

TEST(RealTime, BlocksAllocateNothing)
{
    MidiInputState* midi = createMidiInputState();
    test::TestQueue queue;
    test::RecordingWriter writer;
    writer.messages.reserve(1000);
    Graph synth;
    ASSERT_TRUE(synth.init(nullptr, nullptr, &writer, &queue, 48000, midi, nullptr, 0, 1));
    const int amp = synth.moduleByName("amp")->id;
    // Reserving ahead keeps this log and writer.messages from growing during the watched blocks,
    // so any counted allocation comes from the engine.
    for (int v = 0; v < 8; ++v) // the test module's own log must not be what allocates
        static_cast<test::TestGain*>(adaptedModule(moduleVoice(synth.moduleByName("amp"), v)))->changes.reserve(1000);
    synth.registry()->addLearnLink(synth.moduleByName("amp"), 1, 1, 7, 0.0f, 1.0f);
    synth.armLearn(midi, amp, 1);
    for (int i = 0; i < 4; ++i) {
        ParameterMessage m;
        m.kind = kMessageValue;
        // The fourth message names id 9999, which no record has, so the watched blocks also meet a
        // message for a missing module.
        m.moduleId = i == 3 ? 9999 : amp;
        m.parameterId = 1;
        m.value.f = 0.1f * static_cast<float>(i);
        queue.push(&m);
    }
    float left[1300], right[1300];
    float* outputs[2] = {left, right};

    test::RealtimeCounts counts;
    {
        test::RealtimeWatch watch;
        for (int block = 0; block < 20; ++block) {
            midi->reset();
            // By MIDI status bytes these are a note-on, a control change on the first channel and
            // one on the third, each at its own frame offset within the 1300-frame block.
            midi->dispatchEvent(3, 0x90, 60, 100);
            midi->dispatchEvent(700, 0xB0, 7, static_cast<uint8_t>(block));
            midi->dispatchEvent(900, 0xB2, 21, 64);
            wakeSectionMember(synth.polySection(), block % 8);
            synth.processDefault(midi, outputs, 1300, nullptr);
        }
        // Value setting, text setting and reset run inside the watch as well, so they too must
        // neither allocate nor lock.
        synth.setParameterValue(amp, 1, 0.25f);
        synth.setParameterText(amp, 1, "short");
        synth.reset();
        counts = watch.counts();
    }
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_TRUE(synth.registry()->hasLearnLink(synth.moduleByName("amp"), 1));
    // Learned on the audio path from the first change of the first block.
    ASSERT_NE(synth.registry()->learnLinks(1, 7), nullptr);
    // Only one link was added by hand, so a second link on this list came from armLearn during the
    // blocks.
    EXPECT_NE(synth.registry()->learnLinks(1, 7)->next, nullptr);

    synth.teardown();
    destroyMidiInputState(midi);
}

} // namespace
} // namespace qel
