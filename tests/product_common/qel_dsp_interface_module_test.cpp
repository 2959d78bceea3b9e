// The DSP-interface module inside a graph: the hand-over of the hosted engine, its parameters,
// bypass modes, what the engine receives per block, value reports and the Volume fade.
#include "graph_fixture.h"
#include "modular/module.h"
#include "params/parameter.h"
#include "product_common/lua_synth_graph.h"
#include "product_common/qel_dsp_interface_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::GraphFixture;

// A hosted engine that renders +2 and -2 and records what it receives.
struct FakeEngine final : QelDSPInterface {
    static inline std::vector<FakeEngine*> alive;
    static inline int destroyed = 0;

    std::string data;
    lua_State* state = nullptr;
    CTypeRepository* repository = nullptr;
    std::vector<float> parameters{0.25f, 0.5f, 0.75f};
    std::vector<float> outputValues{0.125f, -3.0f};
    std::vector<std::pair<int, float>> sets;
    std::vector<float> rates;
    int processes = 0;
    int lastInputCount = 0;
    int lastOutputCount = 0;
    int lastFrames = 0;
    std::vector<bool> inputsGiven;
    HostTransport lastTransport;
    bool midiGiven = false;

    FakeEngine() { alive.push_back(this); }
    ~FakeEngine() override { std::erase(alive, this); }

    bool initialize(float) override { return true; }
    void release() override {}
    int getParameterCount() override { return static_cast<int>(parameters.size()); }
    float getParameter(int index) override { return parameters[static_cast<std::size_t>(index)]; }
    void setParameter(int index, float value) override { sets.emplace_back(index, value); }
    int getOutputFloatCount() override { return static_cast<int>(outputValues.size()); }
    float getOutputFloat(int index) override { return outputValues[static_cast<std::size_t>(index)]; }
    void setSampleRate(float rate) override { rates.push_back(rate); }
    bool process(MidiEventList* midiIn, MidiEventList* midiOut, float** inputs, float** outputs, int frames,
                 int inputCount, int outputCount, const HostTransport* transport) override
    {
        ++processes;
        lastInputCount = inputCount;
        lastOutputCount = outputCount;
        lastFrames = frames;
        midiGiven = midiIn && midiOut;
        inputsGiven.assign(static_cast<std::size_t>(inputCount), false);
        for (int k = 0; k < inputCount; ++k)
            inputsGiven[static_cast<std::size_t>(k)] = inputs[k] != nullptr;
        if (transport)
            lastTransport = *transport;
        for (int i = 0; i < frames; ++i) {
            outputs[0][i] = 2.0f;
            outputs[1][i] = -2.0f;
        }
        return true;
    }
    int32_t doSpecialRequest(int32_t, void*, uint64_t*) override { return 0; }
};

QelDSPInterface* createFake(const char* data, lua_State* L, CTypeRepository* repository)
{
    auto* engine = new FakeEngine;
    engine->data = data ? data : "";
    engine->state = L;
    engine->repository = repository;
    return engine;
}

void destroyFake(QelDSPInterface* engine)
{
    ++FakeEngine::destroyed;
    delete engine;
}

constexpr int kRate = 1000; // the Volume ramps over 100 samples
constexpr int kFrames = 64;

// A graph at 1000 Hz: host input -> "sub" (a fake engine unless noEngine) -> host output.
struct HostGraph : GraphFixture {
    std::vector<float> left = std::vector<float>(kFrames);
    std::vector<float> right = std::vector<float>(kFrames);
    std::vector<float> inLeft = std::vector<float>(kFrames);
    std::vector<float> inRight = std::vector<float>(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    float* inputs[2] = {inLeft.data(), inRight.data()};
    MidiEventList midi;
    HostTransport transport{true, 12.5, 96.0};

    explicit HostGraph(const std::string& extra = "", bool noEngine = false)
    {
        SubSynthType fake{"Fake", noEngine ? [](const char*, lua_State*, CTypeRepository*) -> QelDSPInterface* {
                              return nullptr;
                          } : createFake,
                          destroyFake};
        EXPECT_EQ(synth.doSpecialRequest(LuaSynthInterface::kRequestRegisterSubSynth, &fake, nullptr), 0);
        build("g.add('in', 'test_audio_in') g.addSubSynth('sub', 'Fake', 'data text')"
              " g.connect('in', 1, 'sub', 1) g.connect('in', 2, 'sub', 2)"
              " g.add('out', 'test_out') g.connect('sub', 1, 'out', 1) g.connect('sub', 2, 'out', 2) " +
                  extra,
              static_cast<float>(kRate));
        for (int i = 0; i < kFrames; ++i) {
            inLeft[i] = 0.5f;
            inRight[i] = -0.25f;
        }
    }

    CModule* sub() const { return module("sub"); }
    QelDSPInterfaceModule* host() const { return asDspInterfaceModule(sub()); }
    FakeEngine* engine() const { return static_cast<FakeEngine*>(host()->hostedEngine()); }
    void render() { ASSERT_TRUE(synth.process(&midi, nullptr, inputs, outputs, kFrames, 2, 2, &transport)); }
    void setVolume(float v) { synth.synth()->setParameterPosition(sub()->id, 0, v); }
    int attach(int kind, const void* argument) { return sub()->attachService(sub(), kind, argument); }
};

TEST(DspInterfaceModule, HandOverCreatesTheEngineOnceAndExposesItsParameters)
{
    const int destroyedBefore = FakeEngine::destroyed;
    {
        HostGraph g;
        ASSERT_NE(g.host(), nullptr);
        EXPECT_STREQ(g.sub()->typeName, "qel_dsp_interface_module");
        EXPECT_EQ(g.sub()->inputCount, 16);
        EXPECT_EQ(g.sub()->outputCount, 3);
        FakeEngine* engine = g.engine();
        ASSERT_NE(engine, nullptr);
        // The factory record carries the data text, the graph's state and its repository.
        EXPECT_EQ(engine->data, "data text");
        EXPECT_EQ(engine->state, g.L.get());
        EXPECT_EQ(engine->repository, &g.types);

        struct Row {
            const char* name;
            int id;
            float value;
        } rows[] = {{"Volume", 0, 1.0f}, {"Param1", 1, 0.25f}, {"Param2", 2, 0.5f}, {"Param3", 3, 0.75f}};
        for (const Row& row : rows) {
            const ParameterEntry* entry = findParameterByName(g.sub(), row.name);
            ASSERT_NE(entry, nullptr) << row.name;
            EXPECT_EQ(entry->parameter->getIndex(), row.id) << row.name;
            EXPECT_EQ(entry->parameter->getValue(), row.value) << row.name;
            EXPECT_EQ(entry->flags, 0u) << row.name;
        }
        EXPECT_EQ(findParameterByName(g.sub(), "Param4"), nullptr);

        // A value message for Param2 reaches the engine's parameter 1; Volume reaches nothing.
        engine->sets.clear();
        g.synth.synth()->setParameterValue(g.sub()->id, 2, -7.5f);
        g.setVolume(0.5f);
        ASSERT_EQ(engine->sets.size(), 1u);
        EXPECT_EQ(engine->sets[0], std::make_pair(1, -7.5f));

        // A second record and a null record change nothing and still answer true.
        DspInterfaceFactoryRecord other{"Fake", createFake, destroyFake, "other", nullptr, nullptr};
        EXPECT_EQ(g.attach(kServiceDspFactory, &other), 1);
        EXPECT_EQ(g.attach(kServiceDspFactory, nullptr), 1);
        EXPECT_EQ(g.engine(), engine);
        EXPECT_EQ(FakeEngine::alive.size(), 1u);
        EXPECT_EQ(g.host()->hostedParameterCount(), 3);
    }
    // Tearing the graph down destroys the engine through the destruction function.
    EXPECT_EQ(FakeEngine::destroyed, destroyedBefore + 1);
    EXPECT_TRUE(FakeEngine::alive.empty());
}

TEST(DspInterfaceModule, BypassModesWithoutAnEngine)
{
    HostGraph g("", true);
    ASSERT_EQ(g.host()->hostedEngine(), nullptr);
    struct Row {
        const char* text;
        int answer;
        bool silentAfter;
    } rows[] = {
        {"passthrough_bypass", 1, false}, {"no_such_mode", 0, false}, {"silent_bypass", 1, true},
        {"Silent_Bypass", 0, true},       {"passthrough_bypass", 1, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(g.attach(kServiceBypassMode, row.text), row.answer) << row.text;
        EXPECT_EQ(g.host()->silentBypass(), row.silentAfter) << row.text;
        g.render();
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(g.left[i], row.silentAfter ? 0.0f : 0.5f) << row.text << " " << i;
            ASSERT_EQ(g.right[i], row.silentAfter ? 0.0f : -0.25f) << row.text << " " << i;
        }
    }
    // Without an engine nothing is reported.
    const BufferedGuiQueueWriter::Entry* reports = nullptr;
    EXPECT_EQ(g.synth.doSpecialRequest(LuaSynthInterface::kRequestValueReports, &reports, nullptr), 0);
    // Kinds other than 8, 17 and 18 are neither accepted nor taken.
    for (int kind : {0, 3, 16, 19, 25, 26})
        EXPECT_EQ(g.sub()->acceptsService(g.sub(), kind), 0) << kind;
    for (int kind : {8, 17, 18})
        EXPECT_EQ(g.sub()->acceptsService(g.sub(), kind), 1) << kind;
    EXPECT_EQ(g.attach(kServiceDataBlock, "x"), 0);
}

TEST(DspInterfaceModule, EngineReceivesItsInputsTransportAndReportsItsValues)
{
    HostGraph g("g.add('five', 'test_source') g.connect('five', 1, 'sub', 5)");
    g.render();
    FakeEngine* engine = g.engine();
    ASSERT_EQ(engine->processes, 1);
    EXPECT_EQ(engine->lastInputCount, 16);
    EXPECT_EQ(engine->lastOutputCount, 2);
    EXPECT_EQ(engine->lastFrames, kFrames);
    EXPECT_TRUE(engine->midiGiven);
    // Entries 0, 1 and 4 (input 5, wired) are filled; input 3 carries MIDI, the rest are unwired.
    std::vector<bool> expected(16, false);
    expected[0] = expected[1] = expected[4] = true;
    EXPECT_EQ(engine->inputsGiven, expected);
    // The transport of the block as the graph's transport port saw it.
    EXPECT_TRUE(engine->lastTransport.playing);
    EXPECT_DOUBLE_EQ(engine->lastTransport.position, 12.5);
    EXPECT_DOUBLE_EQ(engine->lastTransport.tempo, 96.0);
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(g.left[i], 2.0f);
        ASSERT_EQ(g.right[i], -2.0f);
    }

    // Two output values give two reports per block, ids 10000 and 10001, under the module's id.
    const BufferedGuiQueueWriter::Entry* reports = nullptr;
    const int32_t count = g.synth.doSpecialRequest(LuaSynthInterface::kRequestValueReports, &reports, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(reports[0].moduleId, g.sub()->id);
    EXPECT_EQ(reports[0].parameterIndex, 10000);
    EXPECT_EQ(reports[0].value, 0.125f);
    EXPECT_EQ(reports[1].parameterIndex, 10001);
    EXPECT_EQ(reports[1].value, -3.0f);
}

// The expected output of sample s of a fade from one Volume to another, given the wet and dry
// values: the Volume steps once after each sample and lands on its target after 100 steps.
float faded(float from, float to, int s, float wet, float dry, bool silent)
{
    const int length = kRate / 10;
    float v = from;
    const float step = (to - from) / static_cast<float>(length);
    for (int k = 0; k < s && k < length; ++k)
        v = k == length - 1 ? to : v + step;
    return silent ? wet * v : (wet - dry) * v + dry;
}

TEST(DspInterfaceModule, VolumeFadesToSilenceOrToTheDryInputAndStopsTheEngine)
{
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent bypass" : "passthrough bypass");
        HostGraph g;
        if (!silent) {
            ASSERT_EQ(g.attach(kServiceBypassMode, "passthrough_bypass"), 1);
        }
        g.render();
        FakeEngine* engine = g.engine();
        const std::size_t ratesBefore = engine->rates.size();
        g.setVolume(0.0f);
        // 100 ramp samples span two blocks; the third block finds the Volume resting at 0.
        for (int block = 0; block < 4; ++block) {
            g.render();
            for (int i = 0; i < kFrames; ++i) {
                const int s = block * kFrames + i;
                const float left = faded(1.0f, 0.0f, s, 2.0f, 0.5f, silent);
                const float right = faded(1.0f, 0.0f, s, -2.0f, -0.25f, silent);
                ASSERT_FLOAT_EQ(g.left[i], left) << s;
                ASSERT_FLOAT_EQ(g.right[i], right) << s;
            }
        }
        EXPECT_EQ(engine->processes, 3); // the first block and the two of the fade
        // Re-initialised at the module's rate exactly once after the fade.
        ASSERT_EQ(engine->rates.size(), ratesBefore + 1);
        EXPECT_EQ(engine->rates.back(), static_cast<float>(kRate));

        // Fading in again runs the engine from the first block on.
        g.setVolume(1.0f);
        g.render();
        EXPECT_EQ(engine->processes, 4);
        for (int i = 0; i < kFrames; ++i)
            ASSERT_FLOAT_EQ(g.left[i], faded(0.0f, 1.0f, i, 2.0f, 0.5f, silent)) << i;
    }
}

TEST(DspInterfaceModule, AVolumeBetweenKeepsItsLevelAfterTheRamp)
{
    HostGraph g;
    g.setVolume(0.5f);
    for (int block = 0; block < 3; ++block)
        g.render();
    // The ramp ended in the second block: the third is scaled by the resting 0.5, not by 1.
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(g.left[i], 1.0f);
        ASSERT_EQ(g.right[i], -1.0f);
    }
}

TEST(DspInterfaceModule, SilenceAfterPassthroughClearsTheOutputsAgain)
{
    HostGraph g;
    g.setVolume(0.0f);
    for (int block = 0; block < 3; ++block)
        g.render();
    ASSERT_EQ(g.attach(kServiceBypassMode, "passthrough_bypass"), 1);
    g.render();
    ASSERT_EQ(g.left[0], 0.5f);
    ASSERT_EQ(g.attach(kServiceBypassMode, "silent_bypass"), 1);
    g.render();
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(g.left[i], 0.0f) << i;
        ASSERT_EQ(g.right[i], 0.0f) << i;
    }
}

TEST(DspInterfaceModule, ResetReinitialisesTheEngineAndLandsTheVolume)
{
    HostGraph g;
    FakeEngine* engine = g.engine();
    g.setVolume(0.0f);
    const std::size_t ratesBefore = engine->rates.size();
    g.synth.doSpecialRequest(LuaSynthInterface::kRequestReset, nullptr, nullptr);
    ASSERT_EQ(engine->rates.size(), ratesBefore + 1);
    EXPECT_EQ(engine->rates.back(), static_cast<float>(kRate));
    EXPECT_EQ(g.host()->volume().ramp.current, 0.0f);
    EXPECT_FALSE(g.host()->volume().ramp.isRamping());
    g.render();
    EXPECT_EQ(g.left[0], 0.0f);
}

} // namespace
} // namespace qel
