// Processing as a VST 3 host drives it: notes and parameter changes become the plug-in's MIDI
// events or direct calls, time information, mono buses and null buffers, on the logging fake.
#include "vst3_fixture.h"

#include <array>
#include <cmath>
#include <utility>

#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "support/floating_point_probe.h"
#include "support/realtime_watch.h"

namespace qel::test {
namespace {

using namespace Steinberg;

constexpr int32 kN = 10; // the fake's parameter count
// The 16 channels of 130 ids take kN to kN + 2079, so program change is the first id past the
// channels (2090) and bypass is the next (2091).
constexpr Vst::ParamID kProgramChange = kN + 2080;
constexpr Vst::ParamID kBypass = kN + 2081;

// Each channel owns 130 ids after the plug-in parameters. As the cases use them, 0..127 are
// controllers, 128 is channel pressure and 129 is pitch bend. For example, channel 3, id 128 gives
// 10 + 390 + 128 = 528.
constexpr Vst::ParamID internalMidi(int channel, int controller)
{
    return static_cast<Vst::ParamID>(kN + channel * 130 + controller);
}

// One block's worth of host buffers: stereo output (or mono), optional input.
struct HostBlock {
    // Each channel is one sample longer than the block and filled with -9, so the extra sample
    // shows any write past the block.
    std::vector<std::vector<float>> outputChannels;
    std::vector<std::vector<float>> inputChannels;
    std::vector<float*> outputPointers;
    std::vector<float*> inputPointers;
    Vst::AudioBusBuffers outputBus = {};
    Vst::AudioBusBuffers inputBus = {};
    Vst::ProcessData data = {};

    // The pointer lists are filled only after the channel vectors are complete, so the channel
    // data is not reallocated and the pointers hold; a test may still overwrite an entry to hand
    // the processor a null channel.
    HostBlock(int32 samples, int outputs, int inputs = 0, float inputLevel = 0.0f)
        : outputChannels(static_cast<std::size_t>(outputs), std::vector<float>(static_cast<std::size_t>(samples) + 1, -9.0f)),
          inputChannels(static_cast<std::size_t>(inputs), std::vector<float>(static_cast<std::size_t>(samples) + 1, inputLevel))
    {
        for (auto& channel : outputChannels)
            outputPointers.push_back(channel.data());
        for (auto& channel : inputChannels)
            inputPointers.push_back(channel.data());
        outputBus.numChannels = outputs;
        outputBus.channelBuffers32 = outputPointers.data();
        inputBus.numChannels = inputs;
        inputBus.channelBuffers32 = inputPointers.data();
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = samples;
        // There is always one output bus; an input bus exists only when inputs is above 0, and
        // otherwise inputs is null.
        data.numOutputs = 1;
        data.outputs = &outputBus;
        data.numInputs = inputs > 0 ? 1 : 0;
        data.inputs = inputs > 0 ? &inputBus : nullptr;
    }
};

class Vst3Processing : public ProcessorFixture {
protected:
    void startProcessing(double rate = 48000.0, int32 maxBlock = 512)
    {
        ASSERT_EQ(start(), kResultOk);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxBlock, rate};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(processor->setActive(true), kResultOk);
    }
    // The call log of this instance from the given entry on, opcodes only.
    std::vector<int32> opcodesFrom(int from) const
    {
        std::vector<int32> opcodes;
        for (int i = from; i < control.callCount; ++i)
            opcodes.push_back(control.calls[i].opcode);
        return opcodes;
    }
};

// One host parameter point: the id, the sample offset in the block and the normalised value.
struct Change {
    Vst::ParamID id;
    int32 offset;
    double value;
};

// data holds the three MIDI bytes and flags the expected event flags, which are 0 unless a row
// gives them.
struct Expected {
    int32 deltaFrames;
    std::array<int, 3> data;
    int32 flags = 0;
};

struct EventCase {
    const char* name;
    std::vector<Vst::Event> notes;
    std::vector<Change> changes;
    std::vector<Expected> expected;
};

TEST_F(Vst3Processing, NotesAndControllerParametersBecomeMidiEventsInOneCallBeforeAnyAudio)
{
    // Worked values from the rows: 0.5 becomes 64 and 1.0 becomes 127. Pitch bend 1.0 gives 0x7F
    // 0x7F and 0.5 gives 0x00 0x40, low 7 bits first. Channel 20 clamps to status nibble F and -3
    // to 0. The id kN + 16 * 130 + 5 is 2095, past program change and bypass, and 100000 is past
    // everything, so neither sends anything.
    const std::vector<EventCase> cases = {
        {"controller 7 on channel 1", {}, {{internalMidi(0, 7), 0, 0.5}}, {{0, {0xB0, 7, 64}}}},
        {"controller 127 at full scale", {}, {{internalMidi(5, 127), 3, 1.0}}, {{3, {0xB5, 127, 127}}}},
        {"velocity 1.0 and 0.5", {noteOn(0, 0, 60, 1.0f), noteOn(1, 0, 62, 0.5f)}, {},
         {{0, {0x90, 60, 127}}, {1, {0x90, 62, 64}}}},
        {"note on channel 20 clamps to 16", {noteOn(0, 20, 60, 0.5f)}, {}, {{0, {0x9F, 60, 64}}}},
        {"a negative channel counts as the first", {noteOn(0, -3, 60, 0.5f)}, {}, {{0, {0x90, 60, 64}}}},
        {"note off", {noteOff(7, 2, 64)}, {}, {{7, {0x82, 64, 0}}}},
        {"a live note is marked real-time", {noteOn(0, 0, 60, 0.5f, 0, Vst::Event::kIsLive)}, {},
         {{0, {0x90, 60, 64}, vst::kVstMidiEventIsRealtime}}},
        {"pitches outside MIDI are skipped", {noteOn(0, 0, 128, 0.5f), noteOn(0, 0, -1, 0.5f), noteOff(0, 0, 300)}, {}, {}},
        {"velocities outside 0..1 stay in range", {noteOn(0, 0, 60, -0.5f), noteOn(0, 0, 61, 7.0f)}, {},
         {{0, {0x90, 60, 0}}, {0, {0x90, 61, 127}}}},
        {"pitch bend 1.0 and 0.5", {}, {{internalMidi(0, 129), 0, 1.0}, {internalMidi(1, 129), 0, 0.5}},
         {{0, {0xE0, 0x7F, 0x7F}}, {0, {0xE1, 0x00, 0x40}}}},
        {"channel pressure", {}, {{internalMidi(3, 128), 5, 0.25}}, {{5, {0xD3, 32, 0}}}},
        {"program change on the first channel", {}, {{kProgramChange, 2, 0.5}},
         {{2, {0xC0, 64, 0}, vst::kVstMidiEventIsRealtime}}},
        {"program change 1.0 is program 127", {}, {{kProgramChange, 0, 1.0}},
         {{0, {0xC0, 127, 0}, vst::kVstMidiEventIsRealtime}}},
        {"sorted by offset: the controller at 10 before the note at 100", {noteOn(100, 0, 60, 0.5f)},
         {{internalMidi(0, 1), 10, 0.5}}, {{10, {0xB0, 1, 64}}, {100, {0x90, 60, 64}}}},
        {"at equal offsets notes come first, each kind in the host's order",
         {noteOn(20, 0, 60, 0.5f), noteOn(20, 0, 61, 0.5f)}, {{internalMidi(0, 2), 20, 0.5}, {internalMidi(0, 1), 20, 0.5}},
         {{20, {0x90, 60, 64}}, {20, {0x90, 61, 64}}, {20, {0xB0, 2, 64}}, {20, {0xB0, 1, 64}}}},
        {"ids past the last channel send nothing", {}, {{kN + 16 * 130 + 5, 0, 0.5}, {100000, 0, 0.5}}, {}},
    };
    ASSERT_EQ(start(), kResultOk);
    for (const EventCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The processor is started once for all rows, so each row clears the counters and the
        // event store itself.
        control.processEventsCalls = 0;
        control.processCalls = 0;
        std::memset(control.events, 0, sizeof(control.events));
        TestEventList notes;
        notes.events = row.notes;
        TestParameterChanges changes;
        for (const Change& change : row.changes)
            changes.add(change.id, change.offset, change.value);
        // A block of 0 samples still delivers its events, so each row can check events without any
        // audio.
        HostBlock block(0, 2);
        block.data.inputEvents = &notes;
        block.data.inputParameterChanges = &changes;

        EXPECT_EQ(processor->process(block.data), kResultOk);
        EXPECT_EQ(control.processCalls, 0); // a block of 0 samples processes no audio
        // All of a row's events come in one effProcessEvents call, and a row with no events makes
        // no call.
        EXPECT_EQ(control.processEventsCalls, row.expected.empty() ? 0 : 1);
        if (row.expected.empty())
            continue;
        ASSERT_EQ(control.eventCount, static_cast<int>(row.expected.size()));
        for (std::size_t i = 0; i < row.expected.size(); ++i) {
            const FakeVst2Event& got = control.events[i];
            EXPECT_EQ(got.type, vst::kVstMidiType);
            EXPECT_EQ(got.byteSize, 32);
            EXPECT_EQ(got.deltaFrames, row.expected[i].deltaFrames) << "event " << i;
            EXPECT_EQ(got.flags, row.expected[i].flags) << "event " << i;
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ(got.data[b], row.expected[i].data[static_cast<std::size_t>(b)]) << "event " << i << " byte " << b;
        }
    }
}

// Only the note-on carries the host's length and a release velocity of 64; the note-off has 0 for
// both.
TEST_F(Vst3Processing, ANoteOnCarriesItsLengthAndTheDefaultReleaseVelocity)
{
    ASSERT_EQ(start(), kResultOk);
    TestEventList notes;
    notes.events = {noteOn(4, 0, 69, 0.5f, 480), noteOff(9, 0, 69)};
    HostBlock block(0, 2);
    block.data.inputEvents = &notes;
    processor->process(block.data);
    ASSERT_EQ(control.eventCount, 2);
    EXPECT_EQ(control.events[0].noteLength, 480);
    EXPECT_EQ(control.events[0].noteOffVelocity, 64);
    EXPECT_EQ(control.events[1].noteLength, 0);
    EXPECT_EQ(control.events[1].noteOffVelocity, 0);
}

TEST_F(Vst3Processing, PluginParametersAndBypassAreCalledDirectlyWithTheLastPointOfTheBlock)
{
    control.bypass = true;
    startProcessing();
    TestParameterChanges changes;
    // Parameter 3 gets two points in one queue: 0.2 at 0 and 0.9 at 40.
    changes.add(3, 0, 0.2);
    changes.queues.back()->points.emplace_back(40, 0.9); // only this one reaches the plug-in
    // 0.7 is above one half, so bypass is switched on with value 1.
    changes.add(kBypass, 0, 0.7);
    HostBlock block(64, 2);
    block.data.inputParameterChanges = &changes;
    const int from = control.callCount;
    processor->process(block.data);

    EXPECT_EQ(control.setParameterCount, 1);
    EXPECT_EQ(control.lastSetIndex, 3);
    EXPECT_FLOAT_EQ(control.lastSetValue, 0.9f);
    EXPECT_EQ(control.processEventsCalls, 0); // neither is an event
    // At once, before the block is processed.
    EXPECT_EQ(opcodesFrom(from), (std::vector<int32>{kFakeSetParameter, vst::effSetBypass, kFakeProcessReplacing}));
    EXPECT_EQ(control.calls[from + 1].value, 1);

    // Bypass turns on only above one half: 0.5 gives 0, 0.51 gives 1 and 0.0 gives 0, each sent as
    // the first call of its block.
    for (const auto& [value, expected] : std::vector<std::pair<double, intptr_t>>{{0.5, 0}, {0.51, 1}, {0.0, 0}}) {
        TestParameterChanges bypass;
        bypass.add(kBypass, 0, value);
        block.data.inputParameterChanges = &bypass;
        const int before = control.callCount;
        processor->process(block.data);
        EXPECT_EQ(control.calls[before].opcode, vst::effSetBypass);
        EXPECT_EQ(control.calls[before].value, expected) << value;
    }
}

TEST_F(Vst3Processing, ABlockOfManyEventsOutOfOrderIsSortedStably)
{
    // 600 notes over 16 channels with offsets scattered and repeated, then 100 controllers: each
    // event's host order is readable from its bytes.
    ASSERT_EQ(start(), kResultOk);
    TestEventList notes;
    // Note i goes on channel i / 128 with pitch i % 128, so channel * 128 + pitch gives back i,
    // from 0 to 599; the offsets (i * 37) % 50 scatter and repeat over 0..49.
    for (int i = 0; i < 600; ++i)
        notes.events.push_back(noteOn((i * 37) % 50, static_cast<int16>(i / 128), static_cast<int16>(i % 128), 0.5f));
    TestParameterChanges changes;
    // Controller i on channel 0 at offset (i * 13) % 50. Its host order reads as 1000 + i, above
    // every note's, since notes go first at equal offsets.
    for (int i = 0; i < 100; ++i)
        changes.add(internalMidi(0, i), (i * 13) % 50, 0.5);
    HostBlock block(0, 2);
    block.data.inputEvents = &notes;
    block.data.inputParameterChanges = &changes;
    processor->process(block.data);

    ASSERT_EQ(control.eventCount, 700);
    auto hostOrder = [](const FakeVst2Event& e) {
        return (e.data[0] & 0xF0) == 0x90 ? (e.data[0] & 0x0F) * 128 + e.data[1] : 1000 + e.data[1];
    };
    // Offsets must never fall, and at equal offsets the host order must rise, which is what a
    // stable sort gives.
    for (int i = 1; i < 700; ++i) {
        const FakeVst2Event& before = control.events[i - 1];
        const FakeVst2Event& after = control.events[i];
        ASSERT_LE(before.deltaFrames, after.deltaFrames) << i;
        if (before.deltaFrames == after.deltaFrames) {
            ASSERT_LT(hostOrder(before), hostOrder(after)) << i;
        }
    }
}

TEST_F(Vst3Processing, AFullEventStoreDropsLaterEventsButParameterCallsStillPass)
{
    startProcessing();
    TestEventList notes;
    // Each offset from 0 to 63 gets about 156 notes, far more than the event store holds.
    for (int i = 0; i < 10005; ++i)
        notes.events.push_back(noteOn(i % 64, 0, 60, 0.5f));
    TestParameterChanges changes;
    changes.add(internalMidi(0, 7), 0, 0.5);
    // Parameter 2 is a plug-in parameter, set by a direct call that does not need the event store.
    changes.add(2, 0, 0.125);
    HostBlock block(64, 2);
    block.data.inputEvents = &notes;
    block.data.inputParameterChanges = &changes;
    processor->process(block.data);

    EXPECT_EQ(control.eventCount, GenericVst3Processor::kEventCapacity);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(control.events[i].data[0], 0x90) << i; // the controller was dropped
    EXPECT_EQ(control.setParameterCount, 1);
    EXPECT_FLOAT_EQ(control.lastSetValue, 0.125f);
}

TEST_F(Vst3Processing, TheQuarterNoteCountStartsWithTheTransportAndRunsOnByBlock)
{
    // At 120 beats per minute a quarter note lasts 0.5 s, so a 480-sample block at 48000 Hz (0.01
    // s) moves the count on by 0.02.
    startProcessing(48000.0);
    Vst::ProcessContext context = {};
    context.sampleRate = 48000.0;
    context.tempo = 120.0;
    context.timeSigNumerator = 3;
    context.timeSigDenominator = 8;
    context.projectTimeMusic = 77.0; // the host's own count is not used
    HostBlock block(480, 2);
    block.data.processContext = &context;

    // Four playing blocks, the last one also recording; projectTimeSamples moves on by 480 per
    // block and comes back as samplePos.
    for (int i = 0; i < 4; ++i) {
        context.state = Vst::ProcessContext::kPlaying | (i == 3 ? Vst::ProcessContext::kRecording : 0);
        context.projectTimeSamples = 480 * i;
        processor->process(block.data);
    }
    ASSERT_EQ(control.timeCount, 4);
    EXPECT_EQ(control.times[0].ppqPos, 0.0);
    EXPECT_EQ(control.times[0].flags, 0x402);
    for (int i = 1; i < 3; ++i) {
        EXPECT_NEAR(control.times[i].ppqPos, 0.02 * i, 1e-12) << i;
        EXPECT_EQ(control.times[i].flags, 0x602) << i;
        EXPECT_EQ(control.times[i].samplePos, 480.0 * i);
    }
    EXPECT_EQ(control.times[3].flags, 0x60A);
    EXPECT_EQ(control.times[1].tempo, 120.0);
    EXPECT_EQ(control.times[1].sampleRate, 48000.0);
    const vst::VstTimeInfo& info = *processor->timeInfo();
    EXPECT_EQ(info.timeSigNumerator, 3);
    EXPECT_EQ(info.timeSigDenominator, 8);

    // Stopped, the count keeps running; a restart begins again at 0.
    context.state = 0;
    // Stopped, the count still moves on by one more block: 4 × 0.02 = 0.08.
    processor->process(block.data);
    EXPECT_NEAR(control.times[4].ppqPos, 0.08, 1e-12);
    EXPECT_EQ(control.times[4].flags, 0x600);
    // Going from stopped to playing counts as a new start, so the count returns to 0.
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kCycleActive;
    processor->process(block.data);
    EXPECT_EQ(control.times[5].ppqPos, 0.0);
    EXPECT_EQ(control.times[5].flags, 0x406);

    // A context with no rate cannot move the count (no division by zero).
    context.sampleRate = 0.0;
    // The count stays at 0 instead of moving on to 0.02 from the restart block.
    processor->process(block.data);
    EXPECT_EQ(control.times[6].ppqPos, 0.0);
}

TEST_F(Vst3Processing, AMonoOutputBusGetsTheAverageOfThePluginsTwoOutputs)
{
    startProcessing();
    HostBlock block(64, 1);
    // The fake writes 0.25 and 0.75 on its two outputs, as the effect tests show, so the single
    // host channel gets their mean of 0.5; the plug-in's first output is the host's own buffer.
    EXPECT_EQ(processor->process(block.data), kResultOk);
    ASSERT_EQ(control.processCalls, 1);
    EXPECT_EQ(control.lastFrames, 64);
    EXPECT_EQ(control.lastOutputs[0], block.outputPointers[0]);
    for (int i = 0; i < 64; ++i)
        ASSERT_FLOAT_EQ(block.outputChannels[0][static_cast<std::size_t>(i)], 0.5f) << i;
    EXPECT_EQ(block.outputChannels[0][64], -9.0f); // nothing past the block
}

// The block carries a note, so that the plug-in gets its events as well as the audio (a block
// without events sends none).
TEST_F(Vst3Processing, ThePluginRunsWithSubnormalsFlushedAndTheHostGetsItsModeBack)
{
    startProcessing();
    const uint32_t host = unusualHostMode(floatingPointMode());
    TestEventList notes;
    notes.events = {noteOn(0, 0, 60, 0.5f)};
    HostBlock block(64, 2);
    block.data.inputEvents = &notes;
    uint32_t after = 0;
    {
        HostModeScope scope(host);
        EXPECT_EQ(processor->process(block.data), kResultOk);
        // Read inside the scope, right after process, so it shows the mode that process left
        // behind, which must be the host's.
        after = floatingPointMode();
    }
    ASSERT_EQ(control.processEventsCalls, 1);
    ASSERT_EQ(control.processCalls, 1);
    // The fake records the mode during each of its calls; both calls must flush subnormals and
    // round toward zero.
    const std::pair<const char*, uint32_t> calls[] = {{"effProcessEvents", control.eventsMode},
                                                      {"processReplacing", control.processMode}};
    for (const auto& [call, mode] : calls) {
        EXPECT_EQ(mode & kFlushDenormalsBits, kFlushDenormalsBits) << call;
        EXPECT_EQ(mode & kRoundingBits, kRoundTowardZero) << call;
    }
    EXPECT_EQ(after, host);
}

TEST_F(Vst3Processing, AMonoInputBusFeedsBothPluginInputs)
{
    control.isSynth = false; // an effect: it declares a stereo input
    startProcessing();
    // A mono input at 0.125: the same host channel is handed to both plug-in inputs, and the fake
    // adds its input to 0.25 and 0.75.
    HostBlock block(32, 2, 1, 0.125f);
    processor->process(block.data);
    EXPECT_EQ(control.lastInputs[0], block.inputPointers[0]);
    EXPECT_EQ(control.lastInputs[1], block.inputPointers[0]);
    EXPECT_FLOAT_EQ(block.outputChannels[0][0], 0.25f + 0.125f);
    EXPECT_FLOAT_EQ(block.outputChannels[1][0], 0.75f + 0.125f);
}

TEST_F(Vst3Processing, NullAndMissingHostBuffersAreReplacedByScratchBuffers)
{
    control.isSynth = false;
    startProcessing();
    // Null channel pointers on both sides: the plug-in still gets buffers it can use.
    HostBlock block(16, 2, 2);
    // Output 1 and input 0 are null. The host's output 0 is still used directly, and the null ones
    // get scratch buffers.
    block.outputPointers[1] = nullptr;
    block.inputPointers[0] = nullptr;
    processor->process(block.data);
    ASSERT_EQ(control.processCalls, 1);
    EXPECT_EQ(control.lastOutputs[0], block.outputPointers[0]);
    EXPECT_NE(control.lastOutputs[1], nullptr);
    EXPECT_NE(control.lastInputs[0], nullptr);
    EXPECT_FLOAT_EQ(block.outputChannels[0][0], 0.25f); // the null input read as silence
    EXPECT_EQ(control.lastInputs[1], block.inputPointers[1]);

    // A host that gives no buses at all.
    Vst::ProcessData bare = {};
    // No buses, no event lists and no context, only a sample count; the plug-in still runs, with
    // scratch outputs.
    bare.numSamples = 16;
    processor->process(bare);
    EXPECT_EQ(control.processCalls, 2);
    EXPECT_NE(control.lastOutputs[0], nullptr);
    EXPECT_NE(control.lastOutputs[1], nullptr);
}

TEST_F(Vst3Processing, ChannelsBeyondSixteenAreZeroedAndABlockLongerThanAnnouncedGrowsTheScratch)
{
    startProcessing(48000.0, 64);
    // Channels 16 to 19 get zeros, while channel 0 gets the plug-in's 0.25.
    HostBlock block(64, 20);
    processor->process(block.data);
    EXPECT_FLOAT_EQ(block.outputChannels[0][0], 0.25f);
    for (std::size_t c = 16; c < 20; ++c)
        for (std::size_t i = 0; i < 64; ++i)
            ASSERT_EQ(block.outputChannels[c][i], 0.0f) << c;

    // 9000 samples against the 64 announced. The last sample holding 0.5 shows the whole block was
    // rendered, not cut at the old scratch size.
    HostBlock longBlock(9000, 1);
    processor->process(longBlock.data);
    EXPECT_FLOAT_EQ(longBlock.outputChannels[0][8999], 0.5f);
}

TEST_F(Vst3Processing, WithoutAPluginTheHostGetsSilence)
{
    // process returns ok and zeroes the host's channels, overwriting their -9 fill.
    processor = new GenericVst3Processor(); // never initialised
    HostBlock block(8, 2);
    EXPECT_EQ(processor->process(block.data), kResultOk);
    for (const auto& channel : block.outputChannels)
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(channel[i], 0.0f);
}

TEST_F(Vst3Processing, ProcessAllocatesNothingAndTakesNoLockOnceSetUp)
{
    // Every path at once under the watch: bypass, live notes with lengths, 130 controllers spread
    // over 16 channels including pressure and pitch bend, a plug-in parameter, a program change, a
    // bypass change, a playing context, a null output channel and a second, mono block.
    control.bypass = true;
    startProcessing(44100.0, 512);
    TestEventList notes;
    // The offsets run from 200 down to 1, so the list arrives in reverse order and must be sorted.
    for (int i = 0; i < 200; ++i)
        notes.events.push_back(i % 2 ? noteOff(200 - i, 0, 60) : noteOn(200 - i, 1, 60, 0.5f, 100, Vst::Event::kIsLive));
    TestParameterChanges changes;
    for (int c = 0; c < 130; ++c)
        changes.add(internalMidi(c % 16, c), c, 0.3);
    changes.add(1, 0, 0.4);
    changes.add(kProgramChange, 5, 0.1);
    changes.add(kBypass, 5, 0.0);
    Vst::ProcessContext context = {};
    context.state = Vst::ProcessContext::kPlaying;
    context.sampleRate = 44100.0;
    context.tempo = 99.0;
    HostBlock block(512, 1);
    block.data.inputEvents = &notes;
    block.data.inputParameterChanges = &changes;
    block.data.processContext = &context;
    block.outputPointers[0] = nullptr;
    HostBlock mono(512, 1);

    // Read inside the watch's scope, before the watch goes away.
    RealtimeCounts counts;
    {
        RealtimeWatch watch;
        for (int i = 0; i < 8; ++i) {
            processor->process(block.data);
            processor->process(mono.data);
        }
        counts = watch.counts();
    }
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(control.processCalls, 16);
    // 200 notes, 130 controllers and the program change; bypass and parameter 1 are direct calls.
    // The mono blocks carry no events and send none, so the store still holds the last block that
    // had events.
    EXPECT_EQ(control.eventCount, 200 + 130 + 1);
    // Sorted ascending.
    for (int i = 1; i < 331; ++i)
        EXPECT_LE(control.events[i - 1].deltaFrames, control.events[i].deltaFrames);
}

} // namespace
} // namespace qel::test
