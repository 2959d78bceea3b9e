// StandardModule inside an adapted record: the factory sequence, forwarding, gate split, ramps.
#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/standard_module.h"
#include "params/modulatable_parameter.h"
#include "params/smooth_parameter.h"
#include "test_graph.h"
#include "test_modules.h"
#include "test_synth.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace qel {
namespace {

using test::create_test_gain;
using test::moduleLog;
using test::TestGain;

// Casts back to TestGain the object an adapted record wraps. It is valid only for records built by
// create_test_gain.
TestGain* gainOf(CModule* record) { return static_cast<TestGain*>(adaptedModule(record)); }

// Plain is the smallest module the adapter accepts: one input, one output, no setUp, and a process
// that does nothing. It serves the factory checks and, constructed with no record, the defaults of
// an unbound module.
class Plain : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;
    void process(int) override {}
};

// The line is read as sample rate, buffer size, then instance name, and later words are ignored.
// So "48000 512 in1 extra" gives the name "in1" and the rate 48000. A line that ends after the
// buffer size still builds a record.
TEST(Adapters, FactorySequenceReadsTheLine)
{
    struct Case {
        const char* line;
        const char* name;
        int rate;
    };
    const Case cases[] = {
        {"44100 1024 gain1", "gain1", 44100},
        {"48000 512 in1 extra", "in1", 48000},
        {"44100 1024", "", 44100}, // a line that ends after the buffer size: empty name
    };
    for (const Case& c : cases) {
        CModule* record = createAdaptedModule<Plain>("dist_waveshaper", c.line);
        ASSERT_NE(record, nullptr) << c.line;
        EXPECT_STREQ(record->typeName, "dist_waveshaper");
        EXPECT_STREQ(record->instanceName, c.name);
        EXPECT_EQ(record->inputCount, 1);
        EXPECT_EQ(record->outputCount, 1);
        EXPECT_EQ(adaptedModule(record)->sampleRate(), c.rate);
        EXPECT_EQ(adaptedModule(record)->record(), record);
        // A module that never asks for sleep processing leaves the record's processAsleep null.
        EXPECT_EQ(record->processAsleep, nullptr);
        freeModuleRecord(record);
    }
}

// A rate of zero or no rate at all fails with the rate message, while a missing construction value
// fails with its own message. In every refused case the diagnostic quotes the type and the whole
// line, and the log shows the object released and then destroyed.
TEST(Adapters, RefusesLinesWithoutARateOrWithoutTheValuesItsTypeReads)
{
    struct Case {
        const char* line;
        const char* diagnostic;
    };
    const Case cases[] = {
        {"0 1024 g", "can't create module test_gain from \"0 1024 g\": the sample rate must be a positive integer\n"},
        {"", "can't create module test_gain from \"\": the sample rate must be a positive integer\n"},
        {"44100 1024", "can't create module test_gain from \"44100 1024\": a construction value is missing\n"},
    };
    for (const Case& c : cases) {
        // Clearing the log first means only this case's teardown calls are compared.
        moduleLog().clear();
        EXPECT_EQ(create_test_gain(c.line), nullptr) << c.line;
        EXPECT_STREQ(engineDiagnostic(), c.diagnostic);
        EXPECT_EQ(moduleLog(), (std::vector<std::string>{"release", "destructor"}));
    }
    // For test_gain the construction value comes before the name: "0.5" is the gain and "amp" the
    // instance name.
    CModule* ok = create_test_gain("44100 1024 0.5 amp");
    ASSERT_NE(ok, nullptr);
    EXPECT_FLOAT_EQ(gainOf(ok)->gain.getValue(), 0.5f);
    EXPECT_STREQ(ok->instanceName, "amp");
    freeModuleRecord(ok);
}

TEST(Adapters, ForwardingReachesTheObject)
{
    CModule* record = create_test_gain("44100 1024 0.5 amp");
    TestGain* gain = gainOf(record);
    // Construction already reports one change for parameter 1. The pair's second member is 0 here,
    // 2 after a message and 1 after a state load, as the checks below expect.
    EXPECT_EQ(gain->changes, (std::vector<std::pair<int, int>>{{1, 0}}));

    // Messages go through the record layer and come back as parameterChanged.
    ParameterMessage m;
    m.kind = kMessageValue;
    m.parameterId = 1;
    m.value.f = 0.75f;
    // The message goes through the record layer to the object, which sets the value and logs the
    // change.
    deliverModuleMessage(record, &m);
    EXPECT_FLOAT_EQ(gain->gain.getValue(), 0.75f);
    EXPECT_EQ(gain->changes.back(), std::make_pair(1, 2));

    int service = 0;
    // TestGain accepts service kind 7 and refuses kind 3. attachService forwards its variadic
    // arguments, and extra arguments for a refused kind still give 0.
    EXPECT_EQ(record->acceptsService(record, 7), 1);
    EXPECT_EQ(record->acceptsService(record, 3), 0);
    EXPECT_EQ(record->attachService(record, 7, &service), 1);
    EXPECT_EQ(gain->attached, &service);
    EXPECT_EQ(record->attachService(record, 3, &service, 2), 0);
    // reset and notify reach the object directly, each counted or logged once.
    record->reset(record);
    EXPECT_EQ(gain->resets, 1);
    record->notify(record, "synth_created", 0);
    EXPECT_EQ(gain->notes, (std::vector<std::string>{"synth_created"}));

    // State: the record's default writer and reader, then afterLoad exactly once per load.
    std::ostringstream out;
    // The record is marked saved before writing. The text holds type, instance name and version,
    // then one indented line per parameter inside braces.
    record->saved = 1;
    writeModuleState(record, out, "");
    EXPECT_EQ(out.str(), "test_gain amp version 1\n{\n   gain 0.75\n}\n");
    // Zeroing the gain first shows that the read restores 0.75, not a leftover value.
    gain->gain.setValue(0.0f);
    std::istringstream in(out.str());
    readModuleState(record, in, false);
    EXPECT_FLOAT_EQ(gain->gain.getValue(), 0.75f);
    EXPECT_EQ(gain->loads, 1);
    EXPECT_EQ(gain->changes.back(), std::make_pair(1, 1));

    // Cleared so only freeModuleRecord's release and destructor calls are compared.
    moduleLog().clear();
    freeModuleRecord(record);
    EXPECT_EQ(moduleLog(), (std::vector<std::string>{"release", "destructor"}));
}

// Logs each call's length and where its input 1 starts within the block.
class GateProbe : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;
    // Marking input 1 as the gate makes processBlock split each block at the gate's crossings.
    void setUp(std::istream&) override { setGateInput(1); }
    // The offset is how far inputBuffer(1) has moved from the block start for this segment, which
    // shows where each segment begins.
    void process(int n) override { calls.emplace_back(n, static_cast<int>(inputBuffer(1) - blockStart)); }
    void processAsleep(int n) override { asleep.push_back(n); }
    const float* blockStart = nullptr;
    std::vector<std::pair<int, int>> calls;
    std::vector<int> asleep;
};

// A source feeds the probe's input 1, and gate points at the source's output buffer. Writing into
// gate therefore sets the signal the probe reads. Members initialise in declaration order, so
// record and pool exist before the constructor body runs.
struct GateRig {
    test::TestGraph graph;
    CModule* source = graph.add("gate", 0, 1);
    CModule* record = createAdaptedModule<GateProbe>("gate_probe", "44100 1024 probe");
    BufferPool* pool = createBufferPool(512);
    GateProbe* probe = static_cast<GateProbe*>(adaptedModule(record));
    float* gate = nullptr;

    GateRig()
    {
        appendChildModule(graph.root, record);
        connectPorts(source, 1, record, 1);
        // Buffers are assigned after connecting, so input 1 reads the same buffer as the source's
        // output 1.
        assignPortBuffers(pool, graph.root);
        gate = getOutputSamples(source, 1);
        probe->blockStart = gate;
    }
    ~GateRig() { destroyBufferPool(pool); }
};

// The block is cut wherever the gate moves between below 0.5 and at least 0.5. For {0,0,1,1,1,0}
// the gate is low for 2, high for 3 and low for 1, giving (2,0), (3,2), (1,5).
TEST(GateSplit, CutsTheBlockWhereTheGateCrossesOneHalf)
{
    struct Case {
        std::vector<float> gate;
        std::vector<std::pair<int, int>> calls; // length, offset
    };
    const Case cases[] = {
        {{0, 0, 1, 1, 1, 0}, {{2, 0}, {3, 2}, {1, 5}}},
        {{0.5f, 0.7f, 1, 0.5f}, {{4, 0}}},           // 0.5 counts as high
        {{0.49f, 0.5f, 0.49f}, {{1, 0}, {1, 1}, {1, 2}}},
        {{1, 1, 1, 1}, {{4, 0}}},
    };
    for (const Case& c : cases) {
        GateRig rig;
        std::copy(c.gate.begin(), c.gate.end(), rig.gate);
        rig.record->processBlock(rig.record, static_cast<int>(c.gate.size()));
        EXPECT_EQ(rig.probe->calls, c.calls);
        // segmentOffset is back at 0 after each block, so the next block starts at the buffer
        // start.
        EXPECT_EQ(rig.probe->segmentOffset(), 0);
    }
}

// Alternating 0 and 1 over all 512 samples gives 512 one-sample calls, each at its own index. This
// is the most splits one chunk can produce.
TEST(GateSplit, AGateThatChangesOnEverySampleOfAChunk)
{
    GateRig rig;
    for (int i = 0; i < 512; ++i)
        rig.gate[i] = (i % 2) ? 1.0f : 0.0f;
    rig.record->processBlock(rig.record, 512);
    ASSERT_EQ(rig.probe->calls.size(), 512u);
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(rig.probe->calls[i], std::make_pair(1, i));
}

// A zero-length block still makes one process call of length 0 at offset 0.
TEST(GateSplit, EmptyBlocksModulesWithoutGateAndSleepProcessing)
{
    GateRig rig;
    rig.record->processBlock(rig.record, 0);
    EXPECT_EQ(rig.probe->calls, (std::vector<std::pair<int, int>>{{0, 0}}));

    // Without a gate input: one call whatever the inputs carry.
    CModule* plain = create_test_gain("44100 1024 1 g");
    test::TestGraph g;
    appendChildModule(g.root, plain);
    BufferPool* pool = createBufferPool(512);
    assignPortBuffers(pool, g.root);
    // test_gain sets no gate input, so all 300 samples go to process in a single call.
    plain->processBlock(plain, 300);
    EXPECT_EQ(gainOf(plain)->blocks, 1);
    destroyBufferPool(pool);

    rig.probe->calls.clear();
    // Turning sleep processing on installs record->processAsleep, and turning it off removes it.
    // The asleep path splits on the gate too: {0,1,1} gives calls of 1 and then 2.
    rig.probe->setSleepProcessing(true);
    ASSERT_NE(rig.record->processAsleep, nullptr);
    rig.gate[0] = 0;
    rig.gate[1] = 1;
    rig.gate[2] = 1;
    rig.record->processAsleep(rig.record, 3);
    EXPECT_EQ(rig.probe->asleep, (std::vector<int>{1, 2}));
    EXPECT_TRUE(rig.probe->calls.empty());
    // Gate 0 then 1 crosses once, so the 2-sample block gives two process calls.
    rig.record->processBlock(rig.record, 2); // the normal path stays normal
    EXPECT_EQ(rig.probe->calls.size(), 2u);
    rig.probe->setSleepProcessing(false);
    EXPECT_EQ(rig.record->processAsleep, nullptr);
}

// Of the three registered parameters only smooth adds ramps, through setRampCount(2), so rampCount
// is 2. addModulatable later registers a smoothed modulatable parameter that adds two more.
class RampOwner : public StandardModule {
public:
    static constexpr int kInputs = 0;
    static constexpr int kOutputs = 0;
    void setUp(std::istream&) override
    {
        smooth.setRampCount(2);
        registerParameter(&smooth);
        registerParameter(&plain);
        registerParameter(&text);
    }
    void process(int) override {}
    void addModulatable()
    {
        cutoff.init(20, 0.0f, 1.0f, 0.5f, 64, "cutoff", 0);
        registerParameter(&cutoff);
    }
    ModulatableParameter<SmoothParameter_T<LinearDriver>> cutoff;
    test::TestParameter smooth{1, "smooth", 0.0f};
    test::TestParameter plain{2, "plain", 0.0f};
    test::TestTextParameter text{3, "text", "x"};
};

TEST(StandardModuleBase, RampsSnapOnResetAndValuesGoToTheHost)
{
    CModule* record = createAdaptedModule<RampOwner>("ramp_owner", "44100 1024 r");
    auto* owner = static_cast<RampOwner*>(adaptedModule(record));
    EXPECT_EQ(owner->rampCount(), 2);
    owner->smooth.ramp1_.length = 10;
    owner->smooth.ramp1_.setTarget(1.0f);
    owner->smooth.ramp2_.length = 4;
    owner->smooth.ramp2_.setTarget(-1.0f);
    owner->smooth.ramp1_.advance();
    // reset snaps each ramp to its target and zeroes remaining, even for ramp1, which is one step
    // into its 10.
    record->reset(record);
    EXPECT_EQ(owner->smooth.ramp1_.current, 1.0f);
    EXPECT_EQ(owner->smooth.ramp1_.remaining, 0);
    EXPECT_EQ(owner->smooth.ramp2_.current, -1.0f);
    EXPECT_EQ(owner->smooth.ramp2_.remaining, 0);

    test::RecordingWriter writer;
    record->id = 612;
    // With hostWriter still null, sendParameterToHost sends nothing.
    owner->sendParameterToHost(&owner->plain); // no writer yet: nothing
    record->hostWriter = &writer;
    owner->plain.setValue(0.25f);
    owner->sendParameterToHost(&owner->plain);
    // The text parameter sends nothing, so only the float message for parameter 2 is recorded. It
    // carries the record id 612.
    owner->sendParameterToHost(&owner->text);
    ASSERT_EQ(writer.messages.size(), 1u);
    EXPECT_EQ(writer.messages[0].type, kGuiPositionFloat);
    EXPECT_EQ(writer.messages[0].moduleId, 612);
    EXPECT_EQ(writer.messages[0].parameterId, 2);
    EXPECT_FLOAT_EQ(writer.messages[0].value.f, 0.25f);

    // A smoothed modulatable parameter keeps two ramps: its own and its companion's.
    owner->addModulatable();
    EXPECT_EQ(owner->rampCount(), 4);

    // setStateVersion writes the record's version, and getStateVersion reads it back.
    owner->setStateVersion(4);
    EXPECT_EQ(record->version, 4);
    EXPECT_EQ(owner->getStateVersion(), 4);
    owner->setAllPortsCarryEvents();
    freeModuleRecord(record);

    // A module constructed with no record answers a null input buffer, version 0 and no
    // connection.
    Plain unbound;
    EXPECT_EQ(unbound.inputBuffer(1), nullptr);
    EXPECT_EQ(unbound.getStateVersion(), 0);
    EXPECT_FALSE(unbound.isInputConnected(1));
}

} // namespace
} // namespace qel
