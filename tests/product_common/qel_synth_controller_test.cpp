// Tests of the synth controller's audio path with a recording engine.
#include "product_common/qel_synth_controller.h"

#include "platform/threads.h"
#include "product_common/midi_map.h"
#include "product_common/qel_dsp_interface.h"
#include "product_common/qel_multi_parameter_controller.h"
#include "product_common/qel_parameter_controller.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qel {
namespace {

// Writes a constant to both outputs and keeps what it was sent.
class RecordingEngine final : public QelDSPInterface {
public:
    // Four parameters, two of them exported. getParameter gives 0.25 times the index, so after
    // initialization the controller holds 0, 0.25, 0.5 and 0.75, as the push test checks.
    bool initialize(float) override { return true; }
    void release() override {}
    int getParameterCount() override { return 4; }
    int getExportedParameterCount() override { return 2; }
    float getParameter(int index) override { return 0.25f * static_cast<float>(index); }
    // Records each push in order; the tests read it to see which parameters a piece sent.
    void setParameter(int index, float value) override { sent.push_back({index, value}); }
    int getOutputFloatCount() override { return 1; }
    float getOutputFloat(int) override { return outputValue; }
    void setSampleRate(float) override {}
    // Each call counts itself, keeps only the events whose time falls inside this piece, reads the
    // tempo from the transport and writes level to every sample of both outputs.
    bool process(MidiEventList* midiIn, MidiEventList*, float**, float** outputs, int frames, int, int,
                 const HostTransport* transport) override
    {
        ++calls;
        // Cleared on every call, so events holds only the last piece's MIDI.
        events.clear();
        // Like a real engine, plays only this piece's events.
        for (std::size_t i = 0; i < midiIn->count; ++i)
            if (midiIn->events[i].time < static_cast<uint32_t>(frames))
                events.push_back(midiIn->events[i]);
        lastTempo = transport->tempo;
        for (int j = 0; j < frames; ++j)
            outputs[0][j] = outputs[1][j] = level;
        return true;
    }
    int32_t doSpecialRequest(int32_t, void*, uint64_t*) override { return 0; }

    float level = 0.0f;
    // Returned as the single output float, which the controller copies into outputFloats.
    float outputValue = 0.0f;
    int calls = 0;
    double lastTempo = 0.0;
    std::vector<MidiEvent> events;
    std::vector<std::pair<int, float>> sent;
};

class StoredController final : public QelParameterControllerInterface {
public:
    // Keeps the values in a plain array; the controller reads and writes the exported indices 0
    // and 1 here.
    void setParameter(int index, float value) override { stored[index] = value; }
    float getParameter(int index) override { return stored[index]; }
    float stored[4] = {};
};

struct Harness {
    Harness()
    {
        controller.initialize(&engine, &parameters, nullptr);
        controller.setUpMeters(48000.0f);
        // Reserved up front so the engine's push_back calls inside process do not allocate while a
        // RealtimeWatch counts.
        engine.events.reserve(4096);
        engine.sent.reserve(64);
    }
    void run(int frames, MidiEventList* midiIn = nullptr, bool realtime = true)
    {
        float* outs[2] = {left, right};
        // With no MIDI given, the empty noMidi list is passed, so the engine always gets a list to
        // read.
        controller.process(midiIn ? midiIn : &noMidi, nullptr, nullptr, outs, frames, realtime, 0, 2, nullptr);
    }
    RecordingEngine engine;
    StoredController parameters;
    QelSynthController controller{nullptr, nullptr};
    MidiEventList noMidi;
    float left[512] = {};
    float right[512] = {};
};

TEST(SynthController, ClipsAndMetersTheOutput)
{
    struct Case {
        const char* name;
        bool softClip;
        float in;
        float out;
    };
    // Soft clipping leaves 0.5 and 0.7 alone and bends 1.0 to 1 - 0.3 / (1.2/0.9)^3 = 1 - 0.3 /
    // 2.370 ≈ 0.8734, and -1.0 symmetrically. Hard clipping clamps to ±0.99999 and passes 0.3
    // through.
    const Case cases[] = {
        {"soft keeps 0.5", true, 0.5f, 0.5f},
        {"soft keeps 0.7", true, 0.7f, 0.7f},
        {"soft bends 1.0", true, 1.0f, static_cast<float>(1.0 - 0.3 / std::pow(1.2 / 0.9, 3))},
        {"soft bends -1.0", true, -1.0f, static_cast<float>(-1.0 + 0.3 / std::pow(1.2 / 0.9, 3))},
        {"hard clamps 1.5", false, 1.5f, 0.99999f},
        {"hard clamps -2", false, -2.0f, -0.99999f},
        {"hard keeps 0.3", false, 0.3f, 0.3f},
    };
    for (const Case& c : cases) {
        Harness h;
        h.controller.softClip = c.softClip;
        h.engine.level = c.in;
        h.run(512);
        for (int j = 0; j < 512; ++j) {
            // The same exact value is expected on every sample of both channels.
            ASSERT_EQ(h.left[j], c.out) << c.name << " sample " << j;
            ASSERT_EQ(h.right[j], c.out) << c.name << " sample " << j;
        }
        // Slot 129 mirrors the level meter's left level, and slot 131 its left clip flag as 1 or
        // 0.
        EXPECT_EQ(h.controller.slots.get(129), h.controller.levelMeter.leftLevel) << c.name;
        EXPECT_EQ(h.controller.slots.get(131), h.controller.levelMeter.leftClip ? 1.0f : 0.0f) << c.name;
    }
    EXPECT_NEAR(1.0 - 0.3 / std::pow(1.2 / 0.9, 3), 0.8734, 1e-4);

    // The legacy followers: fast levels, slow levels and a peak hold that only rises.
    Harness h;
    // With the legacy meter, slot 131 holds the peak: it stays 0.5 after the level drops to 0.1.
    // Slots 129 and 143 mirror the first and fourth followers' levels.
    h.controller.useLegacyMeter = true;
    h.engine.level = 0.5f;
    h.run(256);
    EXPECT_EQ(h.controller.slots.get(131), 0.5f);
    EXPECT_EQ(h.controller.slots.get(129), h.controller.legacyFollowers[0].level);
    EXPECT_EQ(h.controller.slots.get(143), h.controller.legacyFollowers[3].level);
    h.engine.level = 0.1f;
    h.run(256);
    EXPECT_EQ(h.controller.slots.get(131), 0.5f);
}

TEST(SynthController, ParkedPieceIsSilentAndKeepsItsMidi)
{
    Harness h;
    // Keeps the worker's idle pass from releasing the parked side while we look.
    enterLock(h.controller.luaLock());
    LockGuard hold(h.controller.luaLock());
    h.engine.level = 0.5f;
    // Setting slot 134 to 1 fades this piece out and parks the controller. The gain falls from 1
    // at sample 0 across the 100 frames, so sample 50 is 0.5 × 50/100 = 0.25.
    h.controller.slots.set(134, 1.0f); // fade out and park
    h.run(100);
    EXPECT_EQ(h.left[0], 0.5f);
    EXPECT_EQ(h.left[50], 0.5f * 50.0f / 100.0f);
    EXPECT_EQ(h.controller.processFlag.load(), QelSynthController::kParked);

    MidiEventList in;
    in.add(10, 0x90, 60, 100);
    in.add(20, 0x90, 64, 90);
    in.add(700, 0x90, 67, 80); // beyond the piece: not this piece's
    h.run(512, &in);
    // While parked, the engine is not called again (calls stays at 1) and the output is silence.
    // The notes at 10 and 20 are kept for later, but the one at 700 lies beyond the 512-frame
    // piece and is not.
    EXPECT_EQ(h.engine.calls, 1);
    for (int j = 0; j < 512; ++j)
        ASSERT_EQ(h.left[j], 0.0f);

    // Clearing slot 134 and setting the flag to idle resumes play. The two kept notes come first
    // at time 0, then the new note-off at its own offset 5, and pendingMidi is left empty.
    h.controller.slots.set(134, 0.0f);
    h.controller.processFlag.store(QelSynthController::kIdle);
    MidiEventList next;
    next.add(5, 0x80, 60, 0);
    h.run(512, &next);
    ASSERT_EQ(h.engine.events.size(), 3u);
    EXPECT_EQ(h.engine.events[0].data1, 60);
    EXPECT_EQ(h.engine.events[0].time, 0u);
    EXPECT_EQ(h.engine.events[1].data1, 64);
    EXPECT_EQ(h.engine.events[1].time, 0u);
    EXPECT_EQ(h.engine.events[2].status, 0x80);
    EXPECT_EQ(h.engine.events[2].time, 5u);
    EXPECT_EQ(h.controller.pendingMidi.count, 0u);
}

TEST(SynthController, InjectedMidiLandsAtItsOffset)
{
    Harness h;
    const double rate = h.controller.sampleRate.load();
    const double now = performanceCounterSeconds();
    const double due = now + 0.5;
    // A message packs status, data1 << 8 and data2 << 16 into one integer. The first is a second
    // late and carries extra value 0.5; the second is due half a second ahead.
    ASSERT_TRUE(h.controller.injectMidi(0x90 | (60 << 8) | (100 << 16), now - 1.0, 0.5f));
    ASSERT_TRUE(h.controller.injectMidi(0x90 | (62 << 8) | (100 << 16), due, 0.0f));
    // The piece that takes them places each at its time counted from the piece's start (a late one
    // at once) and the pieces after it carry it on. Whenever that piece began, the later note lands
    // as far into the pieces as its time lay ahead of their start.
    struct Played {
        double sample; // counted from the first piece's start
        MidiEvent event;
    };
    std::vector<Played> played;
    h.run(256);
    // ahead is the due note's distance in samples from the first piece's start. pieces runs one
    // piece past the one that note falls in: 24000 samples ahead gives 93 + 2 = 95 pieces,
    // covering samples up to 24320.
    const double ahead = std::max(0.0, (due - h.controller.lastProcessStart.load()) * rate);
    const int pieces = static_cast<int>(ahead / 256.0) + 2;
    for (int piece = 0; piece < pieces; ++piece) {
        if (piece > 0)
            h.run(256);
        for (const MidiEvent& e : h.engine.events)
            played.push_back({256.0 * piece + e.time, e});
    }
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].sample, 0.0);
    EXPECT_EQ(played[0].event.data1, 60);
    EXPECT_EQ(played[0].event.data2, 100);
    float extra;
    // extraValue holds the float's bits, so it is copied rather than converted.
    std::memcpy(&extra, &played[0].event.extraValue, sizeof extra);
    EXPECT_EQ(extra, 0.5f);
    EXPECT_EQ(played[1].event.data1, 62);
    EXPECT_NEAR(played[1].sample, ahead, 1.0);
}

TEST(SynthController, SkipDropsEverythingBeforeAndPlaysAllNotesOff)
{
    Harness h;
    const double now = performanceCounterSeconds();
    // A thousand seconds ahead, so the first piece moves it into pendingMidi instead of playing
    // it.
    h.controller.injectMidi(0x90 | (60 << 8) | (100 << 16), now + 1000.0, 0.0f); // waiting in pendingMidi
    h.run(64);
    EXPECT_EQ(h.controller.pendingMidi.count, 1u);
    h.controller.injectMidi(0x90 | (61 << 8) | (100 << 16), now, 0.0f);
    // The skip drops both the pending note and the note queued at now, even though now is later
    // than the skip's time. The next piece plays only controller 123 on channel 1 (all notes off),
    // and skipCount is back to 0 once that piece has handled it.
    ASSERT_TRUE(h.controller.skipInjectedMidi(now - 1.0));
    h.run(64);
    ASSERT_EQ(h.engine.events.size(), 1u);
    EXPECT_EQ(h.engine.events[0].status, 0xB0);
    EXPECT_EQ(h.engine.events[0].data1, 123);
    EXPECT_EQ(h.controller.skipCount.load(), 0);
    EXPECT_EQ(h.controller.pendingMidi.count, 0u);

    // A full ring drops new entries, and a skip that would not fit whole writes nothing.
    QelSynthController c{nullptr, nullptr};
    // kRingSize - 1 entries leave one free slot. A skip does not fit there and writes nothing,
    // while a plain entry does; after that the ring is full, the next entry is refused and
    // writeIndex has reached kRingSize.
    for (uint32_t i = 0; i < QelSynthController::kRingSize - 1; ++i)
        ASSERT_TRUE(c.injectMidi(0xF8, now, 0.0f));
    EXPECT_FALSE(c.skipInjectedMidi(now));
    EXPECT_EQ(c.skipCount.load(), 0);
    EXPECT_TRUE(c.injectMidi(0xF8, now, 0.0f));
    EXPECT_FALSE(c.injectMidi(0xF8, now, 0.0f));
    EXPECT_EQ(c.writeIndex.load(), QelSynthController::kRingSize);
}

TEST(SynthController, MidiStateSlots)
{
    struct Step {
        uint8_t status, data1, data2;
        int slot;
        float value;
    };
    // The steps run in order on one harness, each as one event at offset 3 of its own 64-frame
    // piece, so state carries over: note 61 goes on, off and on again, and controller 123 on
    // channel 6 brings slot 146 back to 0. Pitch bend takes data1 as the low seven bits and data2
    // as the high, minus 8192: 0,0 gives -1, 0,64 gives 0, and 127,127 gives 16383 - 8192 = 8191
    // as 1.
    const Step steps[] = {
        {0xB1, 7, 100, 139, 1139719.0f},
        {0xB1, 39, 5, 139, 3212583.0f},
        {0xB1, 39, 5, 39, 5.0f},
        {0x90, 60, 99, 146, 4096.0f},
        {0x90, 60, 99, 151, 99.0f},
        {0x90, 127, 1, 149, 128.0f},
        {0x93, 127, 0, 152, 64.0f},
        {0x90, 61, 50, 146, 12288.0f},
        {0x80, 61, 33, 146, 4096.0f},
        {0x80, 61, 33, 152, 33.0f},
        {0x90, 61, 50, 146, 12288.0f},
        {0xB5, 123, 0, 146, 0.0f},
        {0xE0, 0, 0, 140, -1.0f},
        {0xE0, 0, 64, 140, 0.0f},
        {0xE0, 127, 127, 140, 1.0f},
        {0xC0, 12, 0, 128, 12.0f},
        {0xD0, 77, 0, 141, 77.0f},
    };
    Harness h;
    for (const Step& s : steps) {
        MidiEventList in;
        in.add(3, s.status, s.data1, s.data2);
        h.run(64, &in);
        EXPECT_EQ(h.controller.slots.get(s.slot), s.value)
            << std::hex << int(s.status) << " " << std::dec << int(s.data1) << " slot " << s.slot;
    }
    EXPECT_EQ(h.controller.slots.get(133), 1.0f);
    EXPECT_EQ(h.controller.slots.get(150), 1.0f);
    // Still held after all the steps: controller 39 on channel 2 at 5, and the last bend at 8191.
    EXPECT_EQ(h.controller.heldControllers[1][39], 5);
    EXPECT_EQ(h.controller.heldPitchBend[0], 8191);
    EXPECT_EQ(h.controller.slots.get(137), 120.0f);
    EXPECT_GE(h.controller.slots.get(138), 0.0f);
}

TEST(SynthController, PushesChangedParametersAndReadsOutputs)
{
    Harness h;
    // The two exported parameters live in the controller and the engine's other two in values;
    // initialization copied the engine's readings into both.
    EXPECT_EQ(h.controller.controllerCount, 2u);
    EXPECT_EQ(h.parameters.stored[1], 0.25f);
    EXPECT_EQ(h.controller.values[3], 0.75f);
    // One change of each kind: a controller parameter edited directly, and a value marked by its
    // flag.
    h.parameters.stored[1] = 0.9f;
    h.controller.values[3] = 0.1f;
    h.controller.flags[3] = 1;
    h.engine.outputValue = 2.0f;
    h.run(32);
    // One piece sends exactly these two, the controller parameter first. It clears the flag and
    // copies output float 2.0 along with its changed mark; the following piece sends nothing,
    // since nothing moved.
    ASSERT_EQ(h.engine.sent.size(), 2u);
    EXPECT_EQ(h.engine.sent[0], std::make_pair(1, 0.9f));
    EXPECT_EQ(h.engine.sent[1], std::make_pair(3, 0.1f));
    EXPECT_EQ(h.controller.flags[3], 0);
    EXPECT_EQ(h.controller.outputFloats[0], 2.0f);
    EXPECT_EQ(h.controller.outputChanged[0], 1);
    h.run(32);
    EXPECT_EQ(h.engine.sent.size(), 2u);

    // With a second list every parameter lives in the controller; only a multi-parameter
    // controller can have one.
    for (const bool second : {false, true}) {
        RecordingEngine engine;
        // With a second list, first has 2 parameters and rest 2, so the controller counts all four
        // and index 3 reads the engine's 0.75. Without it, first has 4 but only two are counted,
        // and index 3 stays 0.
        SimpleMultiParameterSet first(second ? 2 : 4);
        SimpleMultiParameterSet rest(2);
        QelMultiParameterController multi(&first, second ? &rest : nullptr, false);
        QelSynthController controller(nullptr, nullptr);
        controller.initialize(&engine, &multi, nullptr);
        EXPECT_EQ(controller.hasSecondList, second);
        EXPECT_EQ(controller.controllerCount, second ? 4u : 2u);
        EXPECT_EQ(multi.getParameter(1), 0.25f);
        EXPECT_EQ(multi.getParameter(3), second ? 0.75f : 0.0f);
    }
}

struct LinkSpec {
    int parameter, channel, control;
    float scale;
};

// A map holding one active link whose table is scale times the data value.
MidiMap* mapWith(const LinkSpec& spec)
{
    // The caller gets the new map. table[i] is scale × i, so with 0.01, data 50 gives 0.5.
    auto* map = new MidiMap;
    float table[128];
    for (int i = 0; i < 128; ++i)
        table[i] = spec.scale * static_cast<float>(i);
    map->add(spec.control, spec.channel, spec.parameter, table);
    return map;
}

TEST(SynthController, MidiLinksSetParameters)
{
    struct Case {
        const char* name;
        LinkSpec link;
        uint8_t status, data1, data2;
        int controllerIndex; // -1: the value stays out of the controller
        int flaggedIndex;    // -1: nothing flagged
        float value;
    };
    // Link parameter numbers count from 1: parameter 2 lands in the controller's index 1,
    // parameters 3 and 4 in flagged values 2 and 3, and 9 is past the engine's four. Channel 16
    // matches both 0xB0 and 0xB3, while 5 does not match 0xB3. Control 128 follows channel
    // pressure through data1 and 129 follows pitch bend through data2, so 100 × 0.01 gives 1.0.
    const Case cases[] = {
        {"controller parameter", {2, 16, 7, 0.01f}, 0xB3, 7, 50, 1, -1, 0.5f},
        {"parameter beyond the controller", {4, 16, 7, 0.01f}, 0xB0, 7, 20, -1, 3, 0.2f},
        {"channel pressure", {3, 16, 128, 0.01f}, 0xD0, 40, 0, -1, 2, 0.4f},
        {"pitch bend uses data2", {4, 16, 129, 0.01f}, 0xE0, 0, 100, -1, 3, 1.0f},
        {"other channel", {2, 5, 7, 0.01f}, 0xB3, 7, 50, -1, -1, 0.0f},
        {"other control", {2, 16, 8, 0.01f}, 0xB0, 7, 50, -1, -1, 0.0f},
        {"parameter out of range", {9, 16, 7, 0.01f}, 0xB0, 7, 50, -1, -1, 0.0f},
    };
    for (const Case& c : cases) {
        Harness h;
        h.controller.midiMap = mapWith(c.link);
        MidiEventList in;
        in.add(0, c.status, c.data1, c.data2);
        h.run(64, &in);
        if (c.controllerIndex >= 0) {
            EXPECT_FLOAT_EQ(h.parameters.stored[c.controllerIndex], c.value) << c.name;
            // The push that follows in the same piece sends it to the engine.
            ASSERT_EQ(h.engine.sent.size(), 1u) << c.name;
            EXPECT_EQ(h.engine.sent[0].first, c.controllerIndex) << c.name;
        } else if (c.flaggedIndex >= 0) {
            EXPECT_FLOAT_EQ(h.controller.values[c.flaggedIndex], c.value) << c.name;
            ASSERT_EQ(h.engine.sent.size(), 1u) << c.name;
            EXPECT_EQ(h.engine.sent[0].first, c.flaggedIndex) << c.name;
        } else {
            EXPECT_TRUE(h.engine.sent.empty()) << c.name;
        }
        EXPECT_EQ(h.parameters.silenceCounter.load(), 0) << c.name;
    }

    // A disabled map does nothing.
    Harness h;
    MidiMap* map = mapWith({4, 16, 7, 0.01f});
    map->enabled = false;
    h.controller.midiMap = map;
    MidiEventList in;
    in.add(0, 0xB0, 7, 20);
    h.run(64, &in);
    EXPECT_TRUE(h.engine.sent.empty());
}

TEST(SynthController, AudioPathNeitherAllocatesNorLocks)
{
    Harness h;
    h.controller.softClip = true;
    MidiEventList in;
    in.add(0, 0x90, 60, 100);
    in.add(9, 0xB0, 1, 20);
    // Due at time 0, long past, so the first piece plays it.
    h.controller.injectMidi(0x90 | (62 << 8) | (1 << 16), 0.0, 0.0f);
    h.parameters.stored[0] = 0.5f;
    h.controller.flags[2] = 1;
    // The map is made before the watch starts, so its allocation is not counted.
    h.controller.midiMap = mapWith({3, 16, 1, 0.01f});
    test::RealtimeWatch watch;
    // The same list feeds 20 pieces and then a parked one, so the MIDI link, the injected note,
    // the pushes and the parked path all run inside the watch.
    for (int i = 0; i < 20; ++i)
        h.run(512, &in);
    h.controller.processFlag.store(QelSynthController::kParked);
    h.run(512, &in);
    const test::RealtimeCounts counts = watch.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
}

// MIDI links through a multi-parameter controller: values in the parameters' units, positions in
// the set, and nothing on the audio path that allocates, locks or calls a listener.
TEST(SynthController, MidiLinksDriveAMultiParameterControllerInRealTime)
{
    struct CountingListener final : QelParameterListener {
        void parameterChanged(int, float) override { ++calls; }
        int calls = 0;
    };
    RecordingEngine engine;
    engine.events.reserve(4096);
    // Reserved because every piece pushes to the engine while the watch counts.
    engine.sent.reserve(4096);
    SimpleMultiParameterSet set(4);
    QelMultiParameterController multi(&set, false);
    QelSynthController controller(nullptr, nullptr);
    controller.initialize(&engine, &multi, nullptr);
    // Described on the scripts' thread, which reads the parameter again there.
    set.setParameterInfo(1, "Cutoff", 20.0f, 20000.0f, 1000.0f, false, true, false, nullptr, 1.0, {});
    // This read takes up the new description now, off the audio path. The pieces below find
    // nothing to recompute, and with the listener attached only after this read, nothing to tell.
    multi.getParameter(1);
    CountingListener listener;
    multi.attachListener(&listener);
    float table[128];
    // Data i maps to 20 + 10i: data 10 gives 120, and data 98 gives 1000, the curve's middle.
    for (int i = 0; i < 128; ++i)
        table[i] = 20.0f + 10.0f * static_cast<float>(i);
    auto* map = new MidiMap;
    // Link parameter 2 is index 1 of the multi-parameter controller.
    map->add(74, MidiLink::kDefaultChannel, 2, table);
    controller.midiMap = map;

    MidiEventList in;
    in.add(0, 0xB0, 74, 10);
    in.add(5, 0xB0, 74, 98);
    float left[512] = {}, right[512] = {};
    float* outs[2] = {left, right};
    test::RealtimeWatch watch;
    for (int i = 0; i < 10; ++i)
        controller.process(&in, nullptr, nullptr, outs, 512, true, 0, 2, nullptr);
    const test::RealtimeCounts counts = watch.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(listener.calls, 0);
    // The last event of each piece, data 98, leaves 1000, which sits at position 0.5 because it is
    // the described middle. The engine's last push is that value at index 1, and the listener was
    // never called.
    EXPECT_EQ(multi.getParameter(1), 1000.0f);
    EXPECT_NEAR(set.getPosition(1), 0.5f, 1e-6f);
    ASSERT_FALSE(engine.sent.empty());
    EXPECT_EQ(engine.sent.back().first, 1);
    EXPECT_EQ(engine.sent.back().second, 1000.0f);
}

} // namespace
} // namespace qel
