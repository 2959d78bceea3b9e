// The synth wrapper: a hosted synth fed from the module's ports, the services it takes and the
// value reports it swallows.
#include "modular/synth_wrapper_module.h"

#include "modular/adapters.h"
#include "modular/simple_synth.h"
#include "modular/test_modules.h"
#include "modular/wires.h"
#include "product_common/graph_test_modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qel::test {
namespace {

class ScriptedSynth : public SimpleSynth {
public:
    explicit ScriptedSynth(std::function<void(ScriptedSynth&)> script) : SimpleSynth("inner"), script_(std::move(script)) {}
    bool createGraph() override
    {
        script_(*this);
        return true;
    }
    std::function<void(ScriptedSynth&)> script_;
};

// Hosts audio in -> out (the hosted synth passes its inputs through) plus a reporter that
// writes three values a block; construction value 1 hosts, 0 leaves the wrapper empty.
class TestWrapper : public SynthWrapperModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 2;

    void setUp(std::istream& in) override
    {
        registerParameter(&level);
        int hosts = 0;
        in >> hosts;
        if (!hosts)
            return;
        inner_ = std::make_unique<ScriptedSynth>([](ScriptedSynth& s) {
            s.addModule("in", create_test_audio_in, true, nullptr);
            s.addModule("out", create_test_out, true, nullptr);
            s.connectByName("in", 1, "out", 1, false);
            s.connectByName("in", 2, "out", 2, false);
            s.addModule("reporter", create_test_reporter, true, "3");
            s.addModule("clock", create_test_clock, true, nullptr);
        });
        inner_->init(nullptr, nullptr, this, messageQueue(), sampleRate(), nullptr, nullptr, 0, 1);
        setHostedSynth(inner_.get());
    }
    void release() override
    {
        setHostedSynth(nullptr);
        inner_.reset();
    }
    void receiveHostMessage(GuiValueMessage* message) override { received.push_back(message->type); }
    void ownParameterChanged(int id, Parameter*, bool notFromMessage) override { changes.emplace_back(id, notFromMessage); }

    TestParameter level{5, "level", 0.0f};
    std::unique_ptr<ScriptedSynth> inner_;
    std::vector<int> received;
    std::vector<std::pair<int, bool>> changes;
};

CModule* create_test_wrapper(const char* line) { return createAdaptedModule<TestWrapper>("test_wrapper", line); }

TestWrapper* wrapperOf(CModule* record) { return static_cast<TestWrapper*>(adaptedModule(record)); }

// A host writer that counts what reaches the outer host.
class CountingWriter : public QelGuiQueueWriter {
public:
    int write(GuiValueMessage*) override { return ++count, 0; }
    int count = 0;
};

TEST(SynthWrapper, RunsTheHostedSynthOnItsPortsAndKeepsItsReportsToItself)
{
    struct Case {
        const char* wrapperValues;
        bool wireRight;
        float left, right; // the wrapper's outputs after one block; -9 means untouched
    };
    const Case cases[] = {
        {"1", true, 0.5f, 0.25f},
        {"1", false, 0.5f, 0.0f}, // the unwired input still yields the pool's zero buffer
        {"0", true, -9.0f, -9.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wrapperValues) + (c.wireRight ? " wired" : " unwired"));
        CountingWriter outerHost;
        ScriptedSynth outer([&](ScriptedSynth& s) {
            *static_cast<float*>(moduleData(s.addModule("l", create_test_source, true, nullptr))) = 0.5f;
            *static_cast<float*>(moduleData(s.addModule("r", create_test_source, true, nullptr))) = 0.25f;
            s.addModule("w", create_test_wrapper, true, c.wrapperValues);
            s.connectByName("l", 1, "w", 1, false);
            if (c.wireRight)
                s.connectByName("r", 1, "w", 2, false);
            // Unwired outputs share one scratch buffer: give each its own.
            s.addModule("sink", create_test_node, true, nullptr);
            s.connectByName("w", 1, "sink", 1, false);
            s.connectByName("w", 2, "sink", 2, false);
        });
        ASSERT_TRUE(outer.init(nullptr, nullptr, &outerHost, nullptr, 44100, nullptr, nullptr, 0, 1));
        CModule* w = outer.moduleByName("w");
        for (int k = 1; k <= 2; ++k)
            std::fill_n(getOutputSamples(w, k), 64, -9.0f);
        float* outputs[1] = {nullptr};
        const int reportsBefore = outerHost.count; // the outer synth's own, from its set-up
        outer.processDefault(nullptr, outputs, 64, nullptr);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(getOutputSamples(w, 1)[i], c.left) << i;
            ASSERT_EQ(getOutputSamples(w, 2)[i], c.right) << i;
        }
        const bool hosts = c.left != -9.0f;
        EXPECT_EQ(wrapperOf(w)->received, hosts ? (std::vector<int>{kGuiPositionFloat, kGuiPositionFloat, kGuiPositionFloat}) : std::vector<int>{});
        EXPECT_EQ(outerHost.count, reportsBefore);
    }
}

TEST(SynthWrapper, ServicesParametersAndCopiedTexts)
{
    CModule* w = create_test_wrapper("44100 1024 1 w");
    ASSERT_NE(w, nullptr);
    TestWrapper* wrapper = wrapperOf(w);
    for (int kind = 0; kind <= 26; ++kind)
        EXPECT_EQ(w->acceptsService(w, kind), kind == 0 || kind == 8 ? 1 : 0) << kind;

    MidiInputState* midi = reinterpret_cast<MidiInputState*>(0x1234);
    EXPECT_EQ(w->attachService(w, kServiceMidiInput, midi, 1), 1);
    EXPECT_EQ(wrapper->midiInputState(), midi);
    CSyncInputPort port{};
    EXPECT_EQ(w->attachService(w, kServiceTransport, &port), 0);
    EXPECT_EQ(probeData(wrapper->inner_->moduleByName("clock"))->transport, &port); // passed on all the same
    EXPECT_EQ(w->attachService(w, kServiceBypassMode, "bypass"), 0);

    // The hosted synth's queue never yields a message.
    ParameterMessage message{};
    wrapper->messageQueue()->push(&message);
    EXPECT_FALSE(wrapper->messageQueue()->pop(&message));

    // A copied text reaches the receiver and is freed afterwards (nothing to see but no leak).
    EXPECT_EQ(wrapper->writeString(w, 3, "text"), 0);
    EXPECT_EQ(wrapper->received.back(), kGuiTextCopy);

    // Parameter changes reach ownParameterChanged only for the record's own parameters.
    w->parameterChanged(w, 42, kChangeMessage);
    w->parameterChanged(w, 5, kChangeMessage);
    w->parameterChanged(w, 5, kChangeLoaded);
    // The first is the registration's own call.
    EXPECT_EQ(wrapper->changes, (std::vector<std::pair<int, bool>>{{5, true}, {5, false}, {5, true}}));
    freeModuleTree(w);
}

} // namespace
} // namespace qel::test
