// Synth frame: chunked block processing, records side by side, the message queue, services by kind,
// parameter calls.
#include "modular/midi_input_state.h"
#include "modular/module_registry.h"
#include "modular/side_by_side.h"
#include "modular/synth.h"
#include "modular/time_saver_state.h"
#include "test_parameter.h"
#include "test_synth.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::HandBuiltSynth;
using test::RecordingWriter;
using test::TestParameter;
using test::TestQueue;

// What the probe records did, in order.
std::vector<std::string> events;
// Kinds each probe accepts, by instance name (kind 0 answers the channel index plus 1).
std::map<std::string, std::map<int, int>> accepted;
// These hold the pointers the synth passes when it attaches MIDI input or audio outputs, keyed by
// instance name, so callbacks and checks can read them later.
std::map<std::string, MidiInputState*> midiSeen;
std::map<std::string, float**> outputsSeen;

// Converting to std::string lets names be joined into log lines and used as map keys.
std::string nameOf(CModule* r) { return r->instanceName; }

// The probe logs its name and block length. It adds the first MIDI event's time when it holds MIDI
// events, and parameter 1's value when one is registered.
void probeBlock(CModule* r, int n)
{
    std::string line = nameOf(r) + " block " + std::to_string(n);
    // operator[] inserts a null entry for probes never given MIDI, which is why the pointer is
    // checked.
    if (MidiInputState* midi = midiSeen[nameOf(r)]; midi && midi->events.count)
        line += " first event at " + std::to_string(midi->events.at(0)->time);
    if (ParameterEntry* e = findParameterEntry(r, 1))
        line += " p=" + std::to_string(e->parameter->getValue());
    events.push_back(line);
}

void probeAsleep(CModule* r, int n) { events.push_back(nameOf(r) + " asleep " + std::to_string(n)); }

// The probe returns the answer configured for the kind, or 0 when none is configured.
int probeAccepts(CModule* r, int kind)
{
    auto& kinds = accepted[nameOf(r)];
    auto it = kinds.find(kind);
    return it == kinds.end() ? 0 : it->second;
}

// The variadic arguments are read in the order the synth passes them. MIDI input passes a
// MidiInputState* and then an int, and audio outputs pass a float** and then an int mode. The
// probe always accepts.
int probeAttach(CModule* r, int kind, ...)
{
    va_list args;
    va_start(args, kind);
    std::string line = nameOf(r) + " service " + std::to_string(kind);
    if (kind == kServiceMidiInput) {
        midiSeen[nameOf(r)] = va_arg(args, MidiInputState*);
        line += " channel arg " + std::to_string(va_arg(args, int));
    } else if (kind == kServiceAudioOutputs) {
        outputsSeen[nameOf(r)] = va_arg(args, float**);
        line += " mode " + std::to_string(va_arg(args, int));
    }
    va_end(args);
    events.push_back(line);
    return 1;
}

// The probe adds a one-in, one-out record with the three probe callbacks and stores the service
// kinds it accepts.
CModule* probe(HandBuiltSynth& s, const char* name, std::map<int, int> kinds = {})
{
    CModule* r = s.add(name, 1, 1);
    r->processBlock = probeBlock;
    r->acceptsService = probeAccepts;
    r->attachService = probeAttach;
    accepted[name] = std::move(kinds);
    return r;
}

// Constructing Fresh first in each test clears the shared logs and maps, so nothing carries over
// between tests.
struct Fresh {
    Fresh()
    {
        events.clear();
        accepted.clear();
        midiSeen.clear();
        outputsSeen.clear();
    }
};

// Midi owns a MIDI state for the length of one test and destroys it at the end.
struct Midi {
    MidiInputState* state = createMidiInputState();
    ~Midi() { destroyMidiInputState(state); }
};

TEST(SynthFrame, ProcessesABlockInChunksAndAdvancesMidiBetweenThem)
{
    Fresh fresh;
    Midi midi;
    HandBuiltSynth synth([](HandBuiltSynth& s) { probe(s, "keys", {{kServiceMidiInput, 1}}); });
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 48000, midi.state, nullptr, 0, 1));
    EXPECT_EQ(synth.chunkSize(), 512);
    EXPECT_EQ(events, (std::vector<std::string>{"keys service 0 channel arg 0"}));
    // The module's attachment adds a second reference beside the receive channel's.
    EXPECT_EQ(midi.state->referenceCounts[0], 2); // the receive channel and the module

    events.clear();
    // The state is reset first so that only the one note is queued.
    midi.state->reset();
    midi.state->dispatchEvent(1200, 0x90, 60, 100);
    float left[1300], right[1300];
    float* outputs[2] = {left, right};
    // 1300 samples at 512 per chunk give 512, 512 and 276. The event at 1200 reads 1200, then 688,
    // then 176, so times drop by 512 between chunks but not after the last. The MIDI service is
    // attached again at the start of each process call.
    EXPECT_EQ(synth.processDefault(midi.state, outputs, 1300, nullptr), 1);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "keys service 0 channel arg 0",
                          "keys block 512 first event at 1200",
                          "keys block 512 first event at 688",
                          "keys block 276 first event at 176",
                      }));
    // Advanced after the first and second chunk only.
    EXPECT_EQ(midi.state->events.at(0)->time, 176u);

    events.clear();
    // A zero-length call still re-attaches services but runs no block.
    synth.processDefault(midi.state, outputs, 0, nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"keys service 0 channel arg 0"}));
}

TEST(SynthFrame, HandsServicesToTheRecordsThatAskByKind)
{
    Fresh fresh;
    Midi midi;
    int transport = 0;
    auto* sync = reinterpret_cast<CSyncInputPort*>(&transport);
    HandBuiltSynth synth([](HandBuiltSynth& s) {
        probe(s, "out1", {{kServiceAudioOutputs, 1}});
        probe(s, "in1", {{kServiceAudioInput, 1}});
        probe(s, "keys3", {{kServiceMidiInput, 3}, {kServiceTransport, 1}});
        probe(s, "out2", {{kServiceAudioOutputs, 1}});
        probe(s, "none");
    });
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, midi.state, sync, 0, 1));
    // Only MIDI input and transport (kind 8) are attached at init. Audio outputs and audio input
    // are attached on each process call.
    EXPECT_EQ(events, (std::vector<std::string>{"keys3 service 0 channel arg 0", "keys3 service 8"}));
    // keys3 answers 3 for MIDI input, which holds channel index 2.
    ASSERT_NE(midi.state->channels[2], nullptr); // channel index 2 held for the module

    events.clear();
    float buffer[16];
    float* outputs[1] = {buffer};
    int inputSource = 0;
    synth.process(midi.state, outputs, 0, reinterpret_cast<AudioInSource*>(&inputSource), 5);
    // Audio outputs go in reverse of add order, out2 before out1, with the mode given to process.
    // Audio input comes next, then MIDI, and the outputs array is handed over as passed.
    EXPECT_EQ(events, (std::vector<std::string>{"out2 service 3 mode 5", "out1 service 3 mode 5", "in1 service 2",
                                                "keys3 service 0 channel arg 0"}));
    EXPECT_EQ(outputsSeen["out1"], outputs);

    events.clear();
    // processDefault uses mode 2 and passes no input source, so kind 2 is not attached.
    synth.processDefault(midi.state, outputs, 0, nullptr); // no input source: kind 2 is not handed out
    EXPECT_EQ(events, (std::vector<std::string>{"out2 service 3 mode 2", "out1 service 3 mode 2",
                                                "keys3 service 0 channel arg 0"}));
}

TEST(SynthFrame, DrainsTheQueueAtTheStartOfEachBlock)
{
    Fresh fresh;
    TestParameter level(1, "level", 0.0f);
    TestQueue queue;
    HandBuiltSynth synth([&](HandBuiltSynth& s) { addModuleParameter(probe(s, "amp"), &level, 0); });
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, &queue, 44100, nullptr, nullptr, 0, 1));
    ParameterMessage m;
    m.moduleId = 600;
    m.parameterId = 1;
    // The empty message is dropped, and ids 5000 and -3 fall outside the slots. Only the 0.25
    // value reaches parameter 1 of record 600, the first record added.
    m.kind = kMessageEmpty; // dropped
    m.value.f = 0.75f;
    queue.push(&m);
    m.kind = kMessageValue;
    m.value.f = 0.25f;
    queue.push(&m);
    m.moduleId = 5000; // outside the slots: ignored
    queue.push(&m);
    m.moduleId = -3;
    queue.push(&m);
    float* outputs[1] = {nullptr};
    // 600 samples give chunks of 512 and 88. The queue is drained before the first chunk, so both
    // chunks see 0.25.
    synth.processDefault(nullptr, outputs, 600, nullptr);
    EXPECT_TRUE(queue.entries.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"amp block 512 p=0.250000", "amp block 88 p=0.250000"}));
}

TEST(SynthFrame, SkipsGroupsInactiveRecordsAndSleepers)
{
    Fresh fresh;
    TimeSaverState asleep{};
    TimeSaverState awake{};
    awake.awake = 1;
    CModule* inactive = nullptr;
    HandBuiltSynth synth([&](HandBuiltSynth& s) {
        probe(s, "plain");
        inactive = probe(s, "inactive");
        // An inactive record never runs, with the time saver on or off.
        inactive->active = 0;
        probe(s, "sleeper")->timeSaverState = &asleep;
        CModule* dreamer = probe(s, "dreamer");
        dreamer->timeSaverState = &asleep;
        dreamer->processAsleep = probeAsleep;
        CModule* onlyAsleep = probe(s, "onlyAsleep");
        onlyAsleep->processBlock = nullptr;
        onlyAsleep->processAsleep = probeAsleep;
        onlyAsleep->timeSaverState = &awake;
        probe(s, "woken")->timeSaverState = &awake;
    });
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
    float* outputs[1] = {nullptr};
    // With the time saver off, every active record that has a processBlock runs it. onlyAsleep has
    // none and is skipped.
    synth.processDefault(nullptr, outputs, 64, nullptr);
    // Time saver off: state is not looked at.
    EXPECT_EQ(events, (std::vector<std::string>{"plain block 64", "sleeper block 64", "dreamer block 64",
                                                "woken block 64"}));
    events.clear();
    // With the time saver on, a sleeping record runs processAsleep if it has one (dreamer) and is
    // otherwise skipped (sleeper). An awake record runs processBlock, or processAsleep when it has
    // no processBlock (onlyAsleep).
    synth.setTimeSaverOn(true);
    synth.processDefault(nullptr, outputs, 64, nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"plain block 64", "dreamer asleep 64", "onlyAsleep asleep 64",
                                                "woken block 64"}));
}

// A block callback with a side-by-side form: the run records which records came together.
void pairedBlock(CModule* r, int n) { events.push_back(nameOf(r) + " alone " + std::to_string(n)); }
// The batched form logs every record of the run on one line, followed by the length.
void pairedSideBySide(CModule* const* records, int count, int n)
{
    std::string line = "side by side";
    for (int k = 0; k < count; ++k)
        line += " " + nameOf(records[k]);
    events.push_back(line + " " + std::to_string(n));
}
// Registering at static initialisation puts the pair in place before any test runs. The test
// checks the result.
const bool kPairedRegistered = registerSideBySide(pairedBlock, pairedSideBySide);

// Neighbouring awake, active records that share a block callback with a registered side-by-side
// form run as one batched call. A sleeper or an inactive record ends a run, and a run of one uses
// the plain callback. Batches hold at most 16, so d1 to d18 split into 16 and 2.
TEST(SynthFrame, RunsAwakeNeighboursOfOneTypeSideBySide)
{
    ASSERT_TRUE(kPairedRegistered);
    EXPECT_EQ(sideBySideOf(pairedBlock), pairedSideBySide);
    EXPECT_EQ(sideBySideOf(probeBlock), nullptr);
    Fresh fresh;
    TimeSaverState asleep{};
    HandBuiltSynth synth([&](HandBuiltSynth& s) {
        auto paired = [&](const std::string& name) {
            CModule* r = s.add(name.c_str(), 1, 1);
            r->processBlock = pairedBlock;
            return r;
        };
        paired("a1");
        paired("a2");
        paired("a3");
        paired("asleep")->timeSaverState = &asleep; // ends the run, and is skipped
        paired("b1");
        paired("b2");
        paired("inactive")->active = 0;
        paired("c1");              // alone between an inactive record and another type
        probe(s, "other");
        for (int k = 1; k <= 18; ++k) // more than one call takes
            paired("d" + std::to_string(k));
    });
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
    synth.setTimeSaverOn(true);
    float* outputs[1] = {nullptr};
    synth.processDefault(nullptr, outputs, 64, nullptr);
    std::string sixteen = "side by side";
    for (int k = 1; k <= 16; ++k)
        sixteen += " d" + std::to_string(k);
    EXPECT_EQ(events, (std::vector<std::string>{"side by side a1 a2 a3 64", "side by side b1 b2 64", "c1 alone 64",
                                                "other block 64", sixteen + " 64", "side by side d17 d18 64"}));
}

// These globals let noteFromHost read the synth's fromHost flag while a message is being
// dispatched.
bool fromHostDuringDispatch = false;
HandBuiltSynth* currentSynth = nullptr;
int noteFromHost(CModule* r, ParameterMessage* m)
{
    // The flag is read before handing on to the default handler, which still applies the value.
    fromHostDuringDispatch = currentSynth->fromHost();
    return defaultHandleMessage(r, m);
}

TEST(SynthFrame, ParameterCallsAddressRecordsAndMarkHostCalls)
{
    Fresh fresh;
    TestParameter level(1, "level", 0.0f);
    HandBuiltSynth synth([&](HandBuiltSynth& s) {
        CModule* r = s.add("amp", 0, 0);
        addModuleParameter(r, &level, 0);
        r->handleMessage = noteFromHost;
    });
    currentSynth = &synth;
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
    // Setting the top bit of the id marks the call as coming from the host. fromHost is true
    // during dispatch and false afterwards. Position 63.5 gives the value 0.5, and
    // getParameterValue answers the position.
    synth.setParameterPosition(600 | static_cast<int>(0x80000000u), 1, 63.5f);
    EXPECT_TRUE(fromHostDuringDispatch);
    EXPECT_FALSE(synth.fromHost());
    EXPECT_FLOAT_EQ(level.getValue(), 0.5f);
    EXPECT_FLOAT_EQ(synth.getParameterValue(600, 1), 63.5f);
    synth.setParameterValue(600, 1, 0.25f);
    EXPECT_FALSE(fromHostDuringDispatch);
    EXPECT_FLOAT_EQ(level.getValue(), 0.25f);
    // Integer position 127 gives the value 1.0.
    synth.setParameterPositionInt(600, 1, 127);
    EXPECT_FLOAT_EQ(level.getValue(), 1.0f);
    // An unknown parameter id, or a module id outside the slots, reads as 0.
    EXPECT_FLOAT_EQ(synth.getParameterValue(600, 9), 0.0f);
    EXPECT_FLOAT_EQ(synth.getParameterValue(4096, 1), 0.0f);
    EXPECT_EQ(synth.moduleById(1), synth.root);
    std::istringstream nothing("amp amp version 1 { level 0.5 }");
    // Id 601 holds no record, so loadState returns -1 and leaves the stream at position 0.
    EXPECT_EQ(synth.loadState(601, nothing, false), -1);
    EXPECT_EQ(nothing.tellg(), 0);
}

TEST(SynthFrame, TextMessagesReachTextParameters)
{
    test::TestTextParameter file(3, "file", "old");
    HandBuiltSynth synth([&](HandBuiltSynth& s) { addModuleParameter(s.add("player", 0, 0), &file, 0); });
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
    // The string is routed by module and parameter id to the text parameter, replacing "old".
    synth.setParameterText(600, 3, "new.mid");
    EXPECT_EQ(file.valueToString(), "new.mid");
}

TEST(SynthFrame, ResetClearsWireBuffersAndResetsEveryRecordInRunOrder)
{
    Fresh fresh;
    HandBuiltSynth synth([](HandBuiltSynth& s) {
        CModule* a = s.add("a", 0, 1);
        CModule* b = s.add("b", 1, 0);
        connectPorts(a, 1, b, 1);
        // The lambda captures nothing, so it converts to the record's function pointer and logs
        // through the global events.
        for (CModule* r : {a, b})
            r->reset = [](CModule* record) { events.push_back(nameOf(record) + " reset"); };
    });
    ASSERT_TRUE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
    CModule* a = synth.moduleById(600);
    // A sample written into a's output wire shows that reset clears it.
    getOutputSamples(a, 1)[3] = 0.5f;
    synth.reset();
    EXPECT_EQ(getOutputSamples(a, 1)[3], 0.0f);
    EXPECT_EQ(events, (std::vector<std::string>{"a reset", "b reset"}));
}

// When build fails, init returns false and keeps neither a registry nor a buffer pool.
TEST(SynthFrame, AFailedBuildLeavesNothingBehind)
{
    struct Failing : Synth {
        bool build() override { return false; }
    } synth;
    EXPECT_FALSE(synth.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
    EXPECT_EQ(synth.registry(), nullptr);
    EXPECT_EQ(synth.bufferPool(), nullptr);
}

} // namespace
} // namespace qel
