// The effect chain controller: five effects of a graph, each a distinct affine map so that their
// composition shows the order, run in the order the topology packs, without touching the wires.
#include "modules/effects/module_reorderer.h"

#include "modular/adapters.h"
#include "modular/audio_in_source.h"
#include "modular/simple_synth.h"
#include "modules/io/stereo_audio_in.h"
#include "modules/io/stereo_audio_out.h"
#include "support/realtime_watch.h"
#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

// Left out = a · left in + b, right out = a · right in − b; the line gives a and b.
class AffineEffect : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 2;
    void setUp(std::istream& in) override { in >> a >> b; }
    void process(int n) override
    {
        const float* l = inputBuffer(1);
        const float* r = inputBuffer(2);
        float* outL = outputBuffer(1);
        float* outR = outputBuffer(2);
        for (int i = 0; i < n; ++i) {
            outL[i] = a * l[i] + b;
            outR[i] = a * r[i] - b;
        }
        ++blocks;
    }
    float a = 1.0f, b = 0.0f;
    int blocks = 0;
};

CModule* create_affine(const char* line) { return createAdaptedModule<AffineEffect>("affine", line); }
AffineEffect& affine(CModule* record) { return *static_cast<AffineEffect*>(adaptedModule(record)); }
MultiEffectController& controllerOf(CModule* record)
{
    return *static_cast<MultiEffectController*>(adaptedModule(record));
}

const float kA[] = {2.0f, 3.0f, 0.5f, -1.0f, 1.5f};
const float kB[] = {1.0f, -1.0f, 2.0f, 0.25f, -3.0f};

// A left and a right input, 1 and 2 unless given, through the listed effects.
std::pair<float, float> through(const std::vector<int>& order, float l = 1.0f, float r = 2.0f)
{
    for (int p : order) {
        l = kA[p] * l + kB[p];
        r = kA[p] * r - kB[p];
    }
    return {l, r};
}

// audio in -> controller -> audio out, `attached` affine effects handed to the controller while
// the graph is built, `extra` more after it.
class ChainSynth : public SimpleSynth {
public:
    ChainSynth(int attached, int extra) : SimpleSynth("chain"), attached_(attached), extra_(extra) {}

    bool createGraph() override
    {
        in = addModule("in", create_stereo_audio_in, false, nullptr);
        controller = addModule("chain", create_module_reorderer, true, nullptr);
        for (int p = 0; p < attached_ + extra_; ++p) {
            const std::string values = std::to_string(kA[p % 5]) + " " + std::to_string(kB[p % 5]);
            CModule* fx = addModule(("fx" + std::to_string(p)).c_str(), create_affine, true, values.c_str());
            effects.push_back(fx);
            if (p < 5) {
                connectModules(fx, 1, controller, 3 + 2 * p, false);
                connectModules(fx, 2, controller, 4 + 2 * p, false);
            }
        }
        out = addModule("out", create_stereo_audio_out, false, nullptr);
        connectModules(in, 1, controller, 1, false);
        connectModules(in, 2, controller, 2, false);
        connectModules(controller, 1, out, 1, false);
        connectModules(controller, 2, out, 2, false);
        for (int p = 0; p < attached_; ++p)
            answers.push_back(controller->attachService(controller, kServiceDspFactory, effects[p]));
        return true;
    }

    // Late attachments, after "synth_created".
    void attachExtra()
    {
        for (int p = attached_; p < attached_ + extra_; ++p)
            answers.push_back(controller->attachService(controller, kServiceDspFactory, effects[p]));
    }

    // One block of a steady input (1, 2); answers the chain's output.
    std::pair<float, float> block(int n = 64)
    {
        std::fill_n(inL, n, 1.0f);
        std::fill_n(inR, n, 2.0f);
        float* inputs[2] = {inL, inR};
        source.set(inputs, 2);
        float* outputs[2] = {outL, outR};
        processDefault(nullptr, outputs, n, &source);
        return {outL[n - 1], outR[n - 1]};
    }

    void setTopology(float value)
    {
        ParameterMessage m;
        m.kind = kMessageValue;
        m.parameterId = MultiEffectController::kTopologyId;
        m.moduleId = controller->id;
        m.value.f = value;
        controller->handleMessage(controller, &m);
    }

    CModule* in = nullptr;
    CModule* controller = nullptr;
    CModule* out = nullptr;
    std::vector<CModule*> effects;
    std::vector<int> answers;
    FloatBufferAudioInSource source;
    float inL[512], inR[512], outL[512], outR[512];
    test::RecordingWriter host;

    bool start(int rate = 44100) { return init(nullptr, nullptr, &host, nullptr, rate, nullptr, nullptr, 0, 1); }

private:
    int attached_;
    int extra_;
};

TEST(ModuleReorderer, ARecordHasTwelveInputsFourOutputsAndTheAttachmentOrder)
{
    CModule* record = create_module_reorderer("48000 1024 chain");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->inputCount, 12);
    EXPECT_EQ(record->outputCount, 4);
    EXPECT_STREQ(record->typeName, "module_reorderer");
    EXPECT_STREQ(record->instanceName, "chain");
    const MultiEffectController& c = controllerOf(record);
    EXPECT_EQ(c.topology.value, 22737.0f);
    EXPECT_EQ(c.topologyInUse(), 22737);
    EXPECT_EQ(c.lastApplied(), -1.0f);
    for (int kind = 0; kind <= 26; ++kind)
        EXPECT_EQ(record->acceptsService(record, kind), kind == kServiceDspFactory ? 1 : 0) << kind;
    std::ostringstream saved;
    record->saveState(record, saved, "");
    EXPECT_EQ(test::savedValue(saved.str(), "topology"), "22737");
    freeModuleTree(record);
}

TEST(ModuleReorderer, RunsTheEffectsInTheOrderTheTopologyPacks)
{
    const struct {
        float topology;
        std::vector<int> order;
    } cases[] = {
        {22737, {0, 1, 2, 3, 4}},   // octal 54321
        {5349, {4, 3, 2, 1, 0}},    // octal 12345
        {5972, {3, 1, 4, 2, 0}},    // octal 13524
        {5349.9f, {4, 3, 2, 1, 0}}, // truncated
        {5349 + 32768 * 5, {4, 3, 2, 1, 0}}, // bits above the five fields are ignored
        {4681, {0, 1, 2, 3, 4}},    // octal 11111: a repeated field
        {22736, {0, 1, 2, 3, 4}},   // octal 54320: a field of 0
        {26833, {0, 1, 2, 3, 4}},   // octal 64321: a field beyond the list
        {-5349, {0, 1, 2, 3, 4}},
        {1e30f, {0, 1, 2, 3, 4}},
    };
    for (int rate : {44100, 48000}) {
        ChainSynth synth(5, 0);
        ASSERT_TRUE(synth.start(rate));
        EXPECT_EQ(synth.answers, std::vector<int>(5, 1));
        // Every effect is off the synth's own pass and runs once a block, inside the controller's.
        for (CModule* fx : synth.effects)
            EXPECT_EQ(fx->active, 0);
        const std::vector<float*> wires = {getInputSamples(synth.controller, 3), getInputSamples(synth.controller, 4)};
        for (const auto& c : cases) {
            synth.setTopology(c.topology);
            const auto [l, r] = synth.block();
            const auto [wantL, wantR] = through(c.order);
            EXPECT_FLOAT_EQ(l, wantL) << c.topology << " at " << rate;
            EXPECT_FLOAT_EQ(r, wantR) << c.topology << " at " << rate;
            for (int j = 0; j < 5; ++j)
                EXPECT_EQ(controllerOf(synth.controller).order()[j], c.order[j]) << c.topology;
        }
        for (CModule* fx : synth.effects)
            EXPECT_EQ(affine(fx).blocks, static_cast<int>(std::size(cases))) << rate;
        // The graph's wires are where they were.
        EXPECT_EQ(getInputSamples(synth.controller, 3), wires[0]);
        EXPECT_EQ(getInputSamples(synth.controller, 4), wires[1]);
    }
}

TEST(ModuleReorderer, AnAppliedValueIsNotAppliedAgainUntilAReset)
{
    ChainSynth synth(5, 0);
    ASSERT_TRUE(synth.start());
    MultiEffectController& c = controllerOf(synth.controller);
    synth.setTopology(5349);
    synth.block();
    synth.setTopology(4681);
    EXPECT_EQ(synth.block(), through({0, 1, 2, 3, 4}));
    EXPECT_EQ(c.topologyInUse(), 22737);
    EXPECT_EQ(c.lastApplied(), 4681.0f);

    // Something moves the first effect's left input to silence; the same value again leaves it there.
    float elsewhere[512] = {};
    float*& slot = synth.effects[0]->portTable[0].samples;
    slot = elsewhere;
    synth.setTopology(4681);
    EXPECT_EQ(synth.block().first, through({0, 1, 2, 3, 4}, 0.0f).first);
    EXPECT_EQ(slot, elsewhere);

    // After a reset the next block rewires though the topology is unchanged.
    synth.reset();
    EXPECT_EQ(c.lastApplied(), -1.0f);
    EXPECT_EQ(synth.block(), through({0, 1, 2, 3, 4}));
    EXPECT_EQ(slot, getInputSamples(synth.controller, 1));
}

TEST(ModuleReorderer, OutputsThreeAndFourAreNeverWritten)
{
    ChainSynth synth(5, 0);
    ASSERT_TRUE(synth.start());
    float* unused[2] = {getOutputSamples(synth.controller, 3), getOutputSamples(synth.controller, 4)};
    for (float* samples : unused)
        std::fill_n(samples, 512, 7.5f);
    for (float topology : {22737.0f, 5349.0f, 4681.0f}) {
        synth.setTopology(topology);
        synth.block(512);
    }
    for (float* samples : unused)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(samples[i], 7.5f) << i;
}

TEST(ModuleReorderer, PlacesWithoutAKnownEffectPassTheSignalOn)
{
    const struct {
        int attached; // while the graph is built
        int late;     // after "synth_created"
        float topology;
        std::vector<int> order; // what runs
        std::vector<int> answers;
    } cases[] = {
        {3, 0, 22737, {0, 1, 2}, {1, 1, 1}},
        {3, 0, 5349, {2, 1, 0}, {1, 1, 1}},
        {0, 0, 22737, {}, {}},
        // The late effect is taken off the synth's pass but its inputs are not known: skipped.
        {2, 1, 5349, {1, 0}, {1, 1, 1}},
        // A sixth effect is refused and stays in the synth's pass.
        {5, 1, 22737, {0, 1, 2, 3, 4}, {1, 1, 1, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        ChainSynth synth(c.attached, c.late);
        ASSERT_TRUE(synth.start());
        synth.attachExtra();
        EXPECT_EQ(synth.answers, c.answers) << c.attached << " + " << c.late;
        synth.setTopology(c.topology);
        EXPECT_EQ(synth.block(), through(c.order)) << c.attached << " + " << c.late << " at " << c.topology;
        for (std::size_t p = 0; p < synth.effects.size(); ++p) {
            const bool taken = synth.answers[p] == 1;
            EXPECT_EQ(synth.effects[p]->active, taken ? 0 : 1) << p;
            const bool runs = std::find(c.order.begin(), c.order.end(), static_cast<int>(p)) != c.order.end();
            EXPECT_EQ(affine(synth.effects[p]).blocks, runs || !taken ? 1 : 0) << p;
        }
    }
}

TEST(ModuleReorderer, BlocksAndTopologyChangesNeitherAllocateNorLock)
{
    ChainSynth synth(5, 0);
    ASSERT_TRUE(synth.start());
    synth.block();
    test::RealtimeWatch watch;
    for (float topology : {5349.0f, 4681.0f, 22737.0f, 5972.0f}) {
        synth.setTopology(topology);
        synth.block(512);
    }
    synth.reset();
    synth.block(512);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
