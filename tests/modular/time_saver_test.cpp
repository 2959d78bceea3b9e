// CPU time savers: the detector, wake chains, analyzers, sleeping records and the reset queue.
#include "modular/simple_synth.h"
#include "modular/time_saver.h"
#include "test_modules.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qel {
namespace {

using test::TestGain;

// Builds a state that is already awake with a full countdown, as if sound had just been heard. A
// freshly initialised state is asleep with countdown 0, as the single-sample cases show.
TimeSaverState awakeState(int hold, float threshold)
{
    TimeSaverState s;
    initTimeSaverState(s, hold, threshold, nullptr, nullptr);
    s.awake = 1;
    s.countdown = hold;
    return s;
}

TEST(TimeSaverState, FallsAsleepAfterItsHoldAndWakesOnOneLoudSample)
{
    // With a hold of 4, four quiet samples run the countdown from 4 to 0 while the state stays
    // awake. The fifth quiet sample puts it to sleep.
    TimeSaverState s = awakeState(4, 1e-5f);
    const float quiet[5] = {};
    EXPECT_FALSE(s.detect(quiet, 4));
    EXPECT_EQ(s.awake, 1);
    EXPECT_EQ(s.countdown, 0);
    EXPECT_FALSE(s.detect(quiet, 1)); // the fifth quiet sample
    EXPECT_EQ(s.awake, 0);

    struct Case {
        float sample;
        bool sound;
    };
    // One sample is sound when 0.05 * x reaches the threshold.
    const Case cases[] = {{2e-4f, true}, {-2e-4f, true}, {1.9e-4f, false}, {0.0f, false}};
    // Each case starts from a fresh state so awake and countdown show only that sample's effect.
    // 0.05 × 2e-4 = 1e-5 reaches the threshold, while 0.05 × 1.9e-4 = 9.5e-6 stays below it. The
    // sign does not matter.
    for (const Case& c : cases) {
        TimeSaverState t;
        initTimeSaverState(t, 100, 1e-5f, nullptr, nullptr);
        EXPECT_EQ(t.detect(&c.sample, 1), c.sound) << c.sample;
        EXPECT_EQ(t.awake, c.sound ? 1 : 0);
        EXPECT_EQ(t.countdown, c.sound ? 100 : 0);
    }
    TimeSaverState none = awakeState(4, 1e-5f);
    // An empty block changes nothing: detect returns false and the countdown stays at 4.
    EXPECT_FALSE(none.detect(quiet, 0));
    EXPECT_EQ(none.countdown, 4);
}

TEST(TimeSaverState, AWakingVoiceWakesTheMonoPartAndKeepsItAwake)
{
    TimeSaverState members[2];
    TimeSaverSection section{members, 0, 2, 2000, 1e-5f, nullptr};
    // The mono state gets the section as its last argument and is then made the section's
    // wakeTarget. Each member gets the section as its fourth argument. These links are how one
    // member's wake reaches mono.
    TimeSaverState mono;
    initTimeSaverState(mono, 4, 1e-5f, nullptr, &section);
    section.wakeTarget = &mono;
    for (TimeSaverState& m : members)
        initTimeSaverState(m, 3, 1e-5f, &section, nullptr);

    const float loud = 1.0f;
    // One loud member raises awakeCount to 1 and wakes mono with its full countdown of 4.
    EXPECT_TRUE(members[1].detect(&loud, 1));
    EXPECT_EQ(section.awakeCount, 1);
    EXPECT_EQ(mono.awake, 1);
    EXPECT_EQ(mono.countdown, 4);
    const float quiet[64] = {};
    // Mono's quiet block still counts as sound and its countdown is not spent, because a member is
    // awake.
    EXPECT_TRUE(mono.detect(quiet, 64)); // forced while a member is awake
    EXPECT_EQ(mono.countdown, 4);

    wakeSectionMember(&section, 0); // what a keyboard does on a note for voice 1
    EXPECT_EQ(section.awakeCount, 2);
    wakeSectionMember(&section, 0);
    EXPECT_EQ(section.awakeCount, 2); // counted once
    wakeSectionMember(&section, 7);   // outside the section: nothing
    // The level filter still hears the loud sample for a while; each call stops at sound.
    for (int call = 0; call < 400; ++call)
        for (TimeSaverState& m : members)
            m.detect(quiet, 1);
    // Once both members run out their hold of 3, the count is back to 0. Mono's 64 quiet samples
    // then exceed its countdown of 4, so it falls asleep in one call.
    EXPECT_EQ(section.awakeCount, 0);
    EXPECT_FALSE(mono.detect(quiet, 64));
    EXPECT_EQ(mono.awake, 0);
}

// Wires a constant source into the analyzer's second input. The destructor frees the tree first,
// then the pool its port buffers came from.
struct AnalyzerRig {
    CModule* source = test::create_test_source("44100 1024 src");
    CModule* analyzer = create_cpu_time_saver_analyzer("44100 1024 2 MonoTimeSaverAnalyzer");
    CModule* root = createGroupModule("44100 1024 0 0 main_synth t");
    BufferPool* pool = createBufferPool(512);
    TimeSaverState state = awakeState(10, 1e-5f);

    AnalyzerRig()
    {
        appendChildModule(root, source);
        appendChildModule(root, analyzer);
        connectPorts(source, 1, analyzer, 2);
        assignPortBuffers(pool, root);
    }
    ~AnalyzerRig()
    {
        freeModuleTree(root);
        destroyBufferPool(pool);
    }
};

TEST(TimeSaverAnalyzer, ZeroesItsInputsOnceWhenItsStateFallsAsleep)
{
    AnalyzerRig rig;
    ASSERT_NE(rig.analyzer, nullptr);
    EXPECT_STREQ(rig.analyzer->typeName, "cpu_time_saver_analyzer");
    EXPECT_EQ(rig.analyzer->acceptsService(rig.analyzer, 7), 1);
    EXPECT_EQ(rig.analyzer->acceptsService(rig.analyzer, 6), 0);
    // Kind 6 is refused and leaves the analyzer without a state, so the next block changes
    // nothing.
    EXPECT_EQ(rig.analyzer->attachService(rig.analyzer, 6, &rig.state), 0);
    float* watched = getInputSamples(rig.analyzer, 2);
    watched[0] = 1e-6f; // too quiet to count, but not zero
    rig.analyzer->processBlock(rig.analyzer, 64); // no state yet: nothing
    EXPECT_EQ(watched[0], 1e-6f);
    ASSERT_EQ(rig.analyzer->attachService(rig.analyzer, 7, &rig.state), 1);
    // 1e-6 is too quiet for the 1e-5 threshold, so the state's hold of 10 runs out inside the
    // 64-sample block. At that moment the analyzer zeroes the watched input once.
    rig.analyzer->processBlock(rig.analyzer, 64);
    EXPECT_EQ(rig.state.awake, 0);
    EXPECT_EQ(watched[0], 0.0f);
    watched[0] = 1.0f; // asleep: the analyzer stays idle until something wakes the state
    rig.analyzer->processBlock(rig.analyzer, 64);
    EXPECT_EQ(rig.state.awake, 0);
    EXPECT_EQ(watched[0], 1.0f);

    // A zero sample rate, or a line missing fields, makes the factory return nullptr.
    EXPECT_EQ(create_cpu_time_saver_analyzer("0 1024 2 x"), nullptr);
    EXPECT_EQ(create_cpu_time_saver_analyzer("44100 1024"), nullptr);
}

TEST(MonoTimeSaver, WakesItsStateOnSound)
{
    CModule* record = create_mono_time_saver("44100 1024 mts");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->inputCount, 4);
    EXPECT_EQ(record->outputCount, 0);
    auto* saver = static_cast<MonoTimeSaver*>(adaptedModule(record));
    // Before a state is attached the record uses its own threshold of 1e-7. Attaching takes over
    // the state's 0.25.
    EXPECT_FLOAT_EQ(saver->threshold(), 1e-7f);
    CModule* root = createGroupModule("44100 1024 0 0 main_synth t");
    CModule* source = test::create_test_source("44100 1024 src");
    appendChildModule(root, source);
    appendChildModule(root, record);
    connectPorts(source, 1, record, 3);
    BufferPool* pool = createBufferPool(512);
    assignPortBuffers(pool, root);

    TimeSaverState state;
    initTimeSaverState(state, 50, 0.25f, nullptr, nullptr);
    EXPECT_EQ(record->attachService(record, 7, &state), 1);
    EXPECT_FLOAT_EQ(saver->threshold(), 0.25f);
    EXPECT_EQ(state.awake, 1); // attaching wakes the chain
    // Put back to sleep by hand so the following blocks show only the detector's response.
    state.awake = 0;
    // A magnitude of 0.2 is under 0.25, so nothing wakes. The -0.25 in the next block reaches the
    // threshold and wakes the state with its full hold of 50.
    getOutputSamples(source, 1)[10] = -0.2f;
    record->processBlock(record, 64);
    EXPECT_EQ(state.awake, 0);
    getOutputSamples(source, 1)[20] = -0.25f;
    record->processBlock(record, 64);
    EXPECT_EQ(state.awake, 1);
    EXPECT_EQ(state.countdown, 50);
    freeModuleTree(root);
    destroyBufferPool(pool);
}

// createGraph runs the test's script, so each test builds its graph inside init.
class SaverSynth : public SimpleSynth {
public:
    explicit SaverSynth(std::function<void(SaverSynth&)> script) : SimpleSynth("t"), script_(std::move(script)) {}
    bool createGraph() override
    {
        script_(*this);
        return true;
    }
    std::function<void(SaverSynth&)> script_;
};

TestGain* gainOf(CModule* record) { return static_cast<TestGain*>(adaptedModule(record)); }

TEST(SimpleSynthTimeSaver, SilentVoicesSleepAndWakeOnANote)
{
    SaverSynth synth([](SaverSynth& s) {
        s.setPolyphony(2);
        s.setPolySectionOpen(true);
        s.addPolyModule("voice", test::create_test_gain, true, "1");
        s.setPolySectionOpen(false);
        s.polyTimeSaverCheck("voice", 1);
    });
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
    EXPECT_TRUE(synth.timeSaverOn());
    CModule* voice1 = synth.moduleByName("voice");
    CModule* voice2 = synth.moduleByName("voice_2");
    // The poly check adds this analyzer with one copy per voice, each reading its own voice's
    // output. It also links each voice to its member state.
    CModule* analyzer = synth.moduleByName("PolyTimeSaverAnalyzer");
    ASSERT_NE(analyzer, nullptr);
    EXPECT_EQ(moduleVoiceCount(analyzer), 2);
    EXPECT_EQ(analyzer->inputs[0]->wire->port->owner, voice1);
    EXPECT_EQ(moduleVoice(analyzer, 1)->inputs[0]->wire->port->owner, voice2);
    EXPECT_EQ(voice1->timeSaverState, &synth.polySection()->members[0]);
    EXPECT_EQ(voice2->timeSaverState, &synth.polySection()->members[1]);

    // States start asleep: sleeping records are skipped; one with sleep processing runs it instead.
    float* outputs[1] = {nullptr};
    // Voice 2 gets sleep processing, so in the first block it runs processAsleep, while voice 1 is
    // skipped outright.
    gainOf(voice2)->setSleepProcessing(true);
    synth.processDefault(nullptr, outputs, 512, nullptr);
    EXPECT_EQ(gainOf(voice1)->blocks, 0);
    EXPECT_EQ(gainOf(voice2)->sleepingBlocks, 1);

    // A note wakes voice 1 (and the mono part behind it); silence puts it back after its hold.
    wakeSectionMember(synth.polySection(), 0);
    EXPECT_EQ(synth.monoState()->awake, 1);
    // 512-sample blocks against a 2000-sample hold: only 1536 samples have passed after three
    // blocks, so voice 1 is still awake in the fourth. It sleeps afterwards, and the fifth block
    // skips it.
    for (int block = 0; block < 4; ++block)
        synth.processDefault(nullptr, outputs, 512, nullptr);
    EXPECT_EQ(gainOf(voice1)->blocks, 4); // 2000 samples of hold: awake through the fourth block
    EXPECT_EQ(synth.polySection()->members[0].awake, 0);
    synth.processDefault(nullptr, outputs, 512, nullptr);
    EXPECT_EQ(gainOf(voice1)->blocks, 4);

    // Reset puts every state to sleep.
    wakeSectionMember(synth.polySection(), 1);
    // Reset is called right after a wake, and member 1 still ends up asleep with awakeCount 0.
    synth.reset();
    EXPECT_EQ(synth.polySection()->members[1].awake, 0);
    EXPECT_EQ(synth.polySection()->awakeCount, 0);
}

TEST(SimpleSynthTimeSaver, ParameterChangesResetSleepingRecordsOneBlockAtATime)
{
    SaverSynth synth([](SaverSynth& s) {
        // a and b lie in the mono section; plain is added outside it, so it gets no state.
        s.setMonoSectionOpen(true);
        s.addModule("a", test::create_test_gain, true, "1");
        s.addModule("b", test::create_test_gain, true, "1");
        s.setMonoSectionOpen(false);
        s.addModule("plain", test::create_test_gain, true, "1");
        s.timeSaverCheck("a", 1);
    });
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
    EXPECT_NE(synth.moduleByName("MonoTimeSaverAnalyzer"), nullptr);
    const int a = synth.moduleByName("a")->id;
    const int b = synth.moduleByName("b")->id;
    synth.setParameterValue(a, 1, 0.5f);
    synth.setParameterValue(a, 1, 0.6f);
    synth.setParameterPosition(b, 1, 10.0f);
    synth.setParameterPositionInt(synth.moduleByName("plain")->id, 1, 3); // no state: not queued
    synth.setParameterValue(a | static_cast<int>(0x80000000u), 1, 0.7f); // top bit: no record found
    // a changed twice but is queued once, so the queue holds a and b only.
    EXPECT_EQ(synth.resetQueueLength(), 2);
    float* outputs[1] = {nullptr};
    synth.processDefault(nullptr, outputs, 64, nullptr);
    // One queued record is reset per block, newest first, so b goes before a.
    EXPECT_EQ(gainOf(synth.moduleByName("b"))->resets, 1); // newest first, one per block
    EXPECT_EQ(gainOf(synth.moduleByName("a"))->resets, 0);
    EXPECT_TRUE(synth.processing());
    // Waking the chain makes a awake before its turn, so the next block drops it unreset and the
    // queue empties.
    synth.monoState()->wakeChain(); // a record that woke meanwhile is dropped unreset
    synth.processDefault(nullptr, outputs, 64, nullptr);
    EXPECT_EQ(gainOf(synth.moduleByName("a"))->resets, 0);
    EXPECT_EQ(synth.resetQueueLength(), 0);
}

TEST(SimpleSynthTimeSaver, APolyCheckOnOneVoiceGetsAnAnalyzerOfItsOwn)
{
    // No poly section is opened here. The poly check on a plain record still builds an analyzer
    // reading solo, and its data points at the poly section's first member.
    SaverSynth synth([](SaverSynth& s) {
        s.addModule("solo", test::create_test_gain, true, "1");
        s.addModule("last", test::create_test_gain, true, "1");
        s.polyTimeSaverCheck("solo", 1);
    });
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
    CModule* analyzer = synth.moduleByName("PolyTimeSaverAnalyzer");
    ASSERT_NE(analyzer, nullptr);
    EXPECT_EQ(analyzer->inputs[0]->wire->port->owner, synth.moduleByName("solo"));
    EXPECT_EQ(*static_cast<TimeSaverState**>(moduleData(analyzer)), &synth.polySection()->members[0]);
    // last is left alone: no service is attached and its input stays free.
    EXPECT_EQ(gainOf(synth.moduleByName("last"))->attached, nullptr);
    EXPECT_EQ(synth.moduleByName("last")->inputs[0]->state, kPortFreeInput);
}

TEST(SimpleSynthTimeSaver, TimeSaverServicesGoToNamedRecords)
{
    SaverSynth synth([](SaverSynth& s) {
        s.setPolyphony(2);
        s.addPolyModule("keys", test::create_test_gain, true, "1");
        // The mono state is handed to every voice copy of the named record. The unknown name
        // "nobody" does not stop init from succeeding.
        s.attachTimeSaver("keys");
        s.attachTimeSaver("nobody");
    });
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
    EXPECT_EQ(gainOf(synth.moduleByName("keys"))->attached, synth.monoState());
    EXPECT_EQ(gainOf(synth.moduleByName("keys_2"))->attached, synth.monoState());
    EXPECT_TRUE(synth.timeSaverOn());
}

} // namespace
} // namespace qel
