// Module registry and MIDI learn: slots, dispatch, link arithmetic, learning and unlearning.
#include "modular/diagnostic.h"
#include "modular/midi_input_state.h"
#include "modular/module_registry.h"
#include "test_parameter.h"
#include "test_synth.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>

namespace qel {
namespace {

using test::HandBuiltSynth;
using test::RecordingWriter;
using test::TestParameter;

// Creates a registry and destroys it at the end of the test's scope.
struct Registry {
    ModuleRegistry* r = createModuleRegistry();
    ~Registry() { destroyModuleRegistry(r); }
};

TEST(ModuleRegistry, SlotsCoverIdsZeroTo4095Only)
{
    Registry reg;
    test::TestGraph g;
    CModule* record = g.add("r", 0, 0);
    TestParameter level(1, "level", 0.0f);
    addModuleParameter(record, &level, 0);
    // Only ids 0 to 4095 take a slot; 4096 and -1 are ignored, and an empty slot such as 7 also
    // answers null.
    reg.r->setModule(record, 4095);
    reg.r->setModule(record, 4096);
    reg.r->setModule(record, -1);
    EXPECT_EQ(reg.r->moduleById(4095), record);
    EXPECT_EQ(reg.r->moduleById(4096), nullptr);
    EXPECT_EQ(reg.r->moduleById(-1), nullptr);
    EXPECT_EQ(reg.r->moduleById(7), nullptr);
    // A new registry hands out ids counting up from 1.
    EXPECT_EQ(reg.r->nextId(), 1);
    EXPECT_EQ(reg.r->nextId(), 2);

    clearEngineDiagnostic();
    // Values sent to ids out of range or to an empty slot leave the parameter unchanged and raise
    // no engine diagnostic.
    for (int id : {4096, -1, 100000, 7}) {
        ParameterMessage m;
        m.kind = kMessageValue;
        m.moduleId = id;
        m.parameterId = 1;
        m.value.f = 1.0f;
        reg.r->dispatchMessage(&m);
    }
    EXPECT_EQ(level.getValue(), 0.0f);
    EXPECT_STREQ(engineDiagnostic(), "");

    // An owned text that nobody applies is not lost.
    ParameterMessage text;
    // With ownsText set, dispatching leaves the message no longer pointing at the string, so it is
    // not deleted through the message afterwards.
    text.kind = kMessageText;
    text.moduleId = 4095;
    text.parameterId = 1;
    text.value.text = new std::string("x");
    text.ownsText = 1;
    reg.r->dispatchMessage(&text);
    EXPECT_EQ(text.value.text, nullptr);
}

TEST(ModuleRegistry, LinkArithmetic)
{
    Registry reg;
    test::TestGraph g;
    CModule* record = g.add("r", 0, 0);
    struct Case {
        float minimum, maximum;
        int v;
        float expected;
    };
    // The rows pin evaluate: an upward link gives offset + range × v, so 0.5 to 1 at v 0 gives 0.5
    // × 127 = 63.5, while the downward row lands 0.3 below 127 at v 0 and at -0.3 at v 127.
    const Case cases[] = {
        {0, 1, 64, 64.0f}, {0, 1, 127, 127.0f}, {0, 1, 0, 0.0f},
        {1, 0, 0, 127.0f - 0.3f}, {1, 0, 127, -0.3f}, {0.5f, 1, 0, 63.5f},
    };
    for (const Case& c : cases) {
        MidiLearnLink link{record, record->id, 1, c.maximum - c.minimum, c.minimum * 127.0f, nullptr};
        EXPECT_NEAR(link.evaluate(c.v), c.expected, 1e-4) << c.minimum << " " << c.maximum << " " << c.v;
    }

    reg.r->addLearnLink(record, 1, 1, 7, 0.0f, 1.0f);
    // Setting the minimum to 0.5 gives an offset of 0.5 × 127 + 0.4 = 63.9 with range 1 - 0.5 =
    // 0.5, so 127 evaluates to 63.9 + 63.5 = 127.4.
    reg.r->setLearnMinimum(record, 1, 0.5f);
    MidiLearnLink* link = reg.r->learnLinks(1, 7);
    ASSERT_NE(link, nullptr);
    EXPECT_NEAR(link->offset, 63.9f, 1e-4);
    EXPECT_NEAR(link->range, 0.5f, 1e-6);
    EXPECT_NEAR(link->evaluate(0), 63.9f, 1e-4);
    EXPECT_NEAR(link->evaluate(127), 127.4f, 1e-4);
    reg.r->setLearnMaximum(record, 1, 0.5f);
    // The expected range is built from the offset of 63.9, so the result depends on the minimum
    // having been set before.
    EXPECT_NEAR(link->range, 0.505f + 0.4f / 127.0f - 63.9f / 127.0f, 1e-5);

    // Out-of-range lists and controllers are refused.
    reg.r->addLearnLink(record, 1, 0, 7, 0, 1);
    reg.r->addLearnLink(record, 1, 18, 7, 0, 1);
    reg.r->addLearnLink(record, 1, 1, 130, 0, 1);
    reg.r->addLearnLink(nullptr, 1, 1, 7, 0, 1);
    // List 1, controller 7 still holds only the first link: lists 0 and 18, controller 130 and a
    // null module were all refused.
    EXPECT_EQ(reg.r->learnLinks(1, 7)->next, nullptr);
    EXPECT_EQ(reg.r->learnLinks(18, 7), nullptr);
    EXPECT_TRUE(reg.r->hasLearnLink(record, 1));
    EXPECT_FALSE(reg.r->hasLearnLink(record, 2));
}

TEST(ModuleRegistry, RemovingLinksReleasesTheirChannelStates)
{
    Registry reg;
    test::TestGraph g;
    CModule* record = g.add("r", 0, 0);
    MidiInputState* midi = createMidiInputState();
    midi->acquireChannel(3);
    midi->acquireChannel(5);
    reg.r->addLearnLink(record, 1, 4, 7, 0, 1);
    reg.r->addLearnLink(record, 1, 6, 10, 0, 1);
    reg.r->addLearnLink(record, 2, 6, 10, 0, 1);
    // The two links of parameter 1, on lists 4 and 6, are removed and each gives back one
    // reference on channel index list - 1, so channels 3 and 5, held once, go; parameter 2's link
    // on list 6 stays.
    EXPECT_EQ(removeLearnLinks(midi, reg.r, record, 1), 2);
    EXPECT_EQ(midi->channels[3], nullptr);
    EXPECT_EQ(midi->channels[5], nullptr);
    EXPECT_EQ(reg.r->learnLinks(6, 10)->parameterId, 2);
    destroyMidiInputState(midi);
}

// A synth with one module holding cutoff as parameter 5 at module id 600, fed from one MIDI state.
// block() starts a new MIDI block, sends each {channel index, controller, value} at time 0 and
// processes 64 samples. Teardown runs while the MIDI state still exists.
struct LearnRig {
    MidiInputState* midi = createMidiInputState();
    RecordingWriter writer;
    TestParameter cutoff{5, "cutoff", 0.0f};
    HandBuiltSynth synth{[this](HandBuiltSynth& s) { addModuleParameter(s.add("filt", 0, 0), &cutoff, 0); }};
    float* outputs[1] = {nullptr};

    LearnRig() { synth.init(nullptr, nullptr, &writer, nullptr, 44100, midi, nullptr, 0, 1); }
    ~LearnRig()
    {
        synth.teardown();
        destroyMidiInputState(midi);
    }
    void block(std::initializer_list<std::array<int, 3>> controllers)
    {
        midi->reset();
        for (const auto& c : controllers)
            midi->dispatchEvent(0, static_cast<uint8_t>(0xB0 | c[0]), static_cast<uint8_t>(c[1]),
                                static_cast<uint8_t>(c[2]));
        synth.processDefault(midi, outputs, 64, nullptr);
    }
};

TEST(MidiLearn, ALearnedControllerMovesItsParameter)
{
    LearnRig rig;
    // Learning is armed for module 600's parameter 5; a block with no controller change leaves it
    // armed.
    rig.synth.armLearn(rig.midi, 600, 5);
    rig.midi->setOmni(true);
    rig.block({}); // nothing moved yet: still armed
    rig.block({{2, 21, 10}}); // channel 3; with omni on its change is also reported for index 16
    // The link is kept on list 3, the channel index plus 1; the omni report at index 16 teaches no
    // link on list 17.
    EXPECT_NE(rig.synth.registry()->learnLinks(3, 21), nullptr);
    EXPECT_EQ(rig.synth.registry()->learnLinks(17, 21), nullptr);
    // Arming references given back; the learned channel keeps one.
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ(rig.midi->channels[ch] != nullptr, ch == 0 || ch == 2) << ch;

    rig.midi->setOmni(false);
    rig.writer.messages.clear();
    rig.block({{2, 21, 127}});
    // A learned link spans 0 to 127, so value 127 moves the position to 127 and sends the writer
    // one position message.
    EXPECT_FLOAT_EQ(rig.cutoff.getPositionFloat(), 127.0f);
    ASSERT_EQ(rig.writer.messages.size(), 1u);
    EXPECT_EQ(rig.writer.messages[0].type, kGuiPosition);
    EXPECT_EQ(rig.writer.messages[0].value.i, 127);
    rig.block({{3, 21, 127}, {2, 20, 0}}); // other channel or controller: nothing
    EXPECT_FLOAT_EQ(rig.cutoff.getPositionFloat(), 127.0f);

    // With links disabled the change on the learned channel and controller leaves the position
    // alone.
    rig.synth.setMidiLinksEnabled(false);
    rig.block({{2, 21, 0}});
    EXPECT_FLOAT_EQ(rig.cutoff.getPositionFloat(), 127.0f);
    rig.synth.setMidiLinksEnabled(true);

    // Unlearning takes effect in the next block: the link goes and channel index 2 loses its last
    // reference.
    rig.synth.armUnlearn(rig.midi, 600, 5);
    rig.block({});
    EXPECT_EQ(rig.synth.registry()->learnLinks(3, 21), nullptr);
    EXPECT_EQ(rig.midi->channels[2], nullptr);
    rig.block({{2, 21, 0}});
    EXPECT_FLOAT_EQ(rig.cutoff.getPositionFloat(), 127.0f);
}

TEST(MidiLearn, LearningIgnoresTheOmniStateAndTheDefaultListFollowsTheReceiveChannel)
{
    LearnRig rig;
    rig.synth.armLearn(rig.midi, 600, 5);
    // Only the omni state reports: index 16 never teaches a link.
    rig.midi->setOmni(true);
    // Dropping every per-channel reference, channel 0 twice, leaves the change on channel 5 seen
    // only through the omni state.
    rig.midi->releaseChannel(0);
    for (int ch = 0; ch < 16; ++ch)
        rig.midi->releaseChannel(ch);
    rig.block({{4, 30, 5}});
    EXPECT_EQ(rig.synth.registry()->hasLearnLink(rig.synth.moduleById(600), 5), false);

    LearnRig other;
    // A link on list 17 follows the receive channel, here channel index 0.
    other.synth.registry()->addLearnLink(other.synth.moduleById(600), 5, 17, 11, 0, 1);
    other.block({{1, 11, 127}}); // channel 2 is not the receive channel
    EXPECT_FLOAT_EQ(other.cutoff.getPositionFloat(), 0.0f);
    // Value 64 on the receive channel moves the position to 64.
    other.block({{0, 11, 64}});
    EXPECT_FLOAT_EQ(other.cutoff.getPositionFloat(), 64.0f);
    other.synth.armLearn(other.midi, 600, 5);
    // Taking the current position 64 as the minimum gives an offset of 64 + 0.4 = 64.4, the same
    // extra 0.4 as setting the minimum directly.
    other.synth.setLearnMinimumToCurrent();
    EXPECT_NEAR(other.synth.registry()->learnLinks(17, 11)->offset, 64.4f, 1e-4);
    EXPECT_TRUE(other.synth.hasLearnLinks());
}

} // namespace
} // namespace qel
