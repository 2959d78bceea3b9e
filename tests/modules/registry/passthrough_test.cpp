// "passthrough": ports from the construction line, inputs copied to outputs, refused lines.
#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/registry/passthrough.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

// Processing function of the test source. It writes the float stored in the record's data plus the
// sample index, so a value of 1 gives 1, 2, 3 and so on. Because the ramp restarts each block,
// every block produces the same samples.
void constantBlock(CModule* record, int n)
{
    const float value = *static_cast<float*>(moduleData(record));
    float* out = getOutputSamples(record, 1);
    for (int i = 0; i < n; ++i)
        out[i] = value + static_cast<float>(i);
}

// A record with no inputs and one output, whose data area holds the float that constantBlock
// reads.
CModule* constantSource(float value)
{
    CModule* record = allocateModuleRecord(sizeof(float));
    initModule(record, 0, 1);
    *static_cast<float*>(moduleData(record)) = value;
    record->processBlock = constantBlock;
    return record;
}

TEST(Passthrough, CopiesEachInputToItsOutput)
{
    // Every module is appended under this group root, so assignPortBuffers can give buffers to the
    // whole tree at once.
    CModule* root = createGroupModule("44100 1024 0 0 main_synth test");
    // The construction line is rate, block size, channel count and instance name. The channel
    // count sets both the input and the output count.
    CModule* pass = create_passthrough("44100 1024 2 pass1");
    ASSERT_NE(pass, nullptr);
    EXPECT_STREQ(pass->typeName, "passthrough");
    EXPECT_STREQ(pass->instanceName, "pass1");
    ASSERT_EQ(pass->inputCount, 2);
    ASSERT_EQ(pass->outputCount, 2);
    CModule* left = constantSource(1.0f);
    CModule* right = constantSource(-100.0f);
    appendChildModule(root, left);
    appendChildModule(root, right);
    appendChildModule(root, pass);
    // Ports are numbered from 1, and connectPorts must report 1 for each wire.
    ASSERT_EQ(connectPorts(left, 1, pass, 1), 1);
    ASSERT_EQ(connectPorts(right, 1, pass, 2), 1);
    // Outputs read back through wires of their own (unconnected outputs share one scratch buffer).
    CModule* sink = allocateModuleRecord(0);
    initModule(sink, 2, 0);
    appendChildModule(root, sink);
    ASSERT_EQ(connectPorts(pass, 1, sink, 1), 1);
    ASSERT_EQ(connectPorts(pass, 2, sink, 2), 1);
    BufferPool* pool = createBufferPool(512);
    // Buffers are assigned after all connections exist, so each wire gets a buffer the two ends
    // share.
    assignPortBuffers(pool, root);

    // Two blocks are run to show that the copy repeats with the same values, not only on the first
    // call.
    for (int block = 0; block < 2; ++block) {
        left->processBlock(left, 64);
        right->processBlock(right, 64);
        pass->processBlock(pass, 64);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(getInputSamples(sink, 1)[i], 1.0f + static_cast<float>(i));
            EXPECT_EQ(getInputSamples(sink, 2)[i], -100.0f + static_cast<float>(i));
        }
    }
    // Freeing the root frees its children too. The pool is destroyed after the modules that used
    // its buffers.
    freeModuleTree(root);
    destroyBufferPool(pool);
}

// Channel counts from 0 to 256 are accepted, and a fractional rate is accepted as well. An
// instance name is kept only up to 63 characters. Refused lines are a count above 256 or below 0,
// a missing count or name, a rate of 0, and an empty line. Each refusal must leave a "can't create
// module passthrough" diagnostic.
TEST(Passthrough, LinesItTakesAndLinesItRefuses)
{
    struct Case {
        const char* line;
        int ports; // -1: refused
        const char* name;
    } cases[] = {
        {"44100 1024 0 empty", 0, "empty"},
        {"48000 1024 3 three", 3, "three"},
        {"44100.5 256 1 odd_rate", 1, "odd_rate"},
        {"44100 1024 1 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1,
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, // cut to 63 characters
        {"44100 1024 256 wide", 256, "wide"},
        {"44100 1024 257 too_wide", -1, nullptr},
        {"44100 1024 -1 negative", -1, nullptr},
        {"44100 1024 pass1", -1, nullptr}, // no channel count
        {"44100 1024 2", -1, nullptr},     // no name
        {"0 1024 2 still", -1, nullptr},
        {"", -1, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a refusal has to write its own diagnostic.
        clearEngineDiagnostic();
        CModule* record = create_passthrough(c.line);
        if (c.ports < 0) {
            EXPECT_EQ(record, nullptr) << c.line;
            EXPECT_NE(std::string(engineDiagnostic()).find("can't create module passthrough"), std::string::npos)
                << c.line;
            freeModuleRecord(record);
            continue;
        }
        ASSERT_NE(record, nullptr) << c.line;
        EXPECT_EQ(record->inputCount, c.ports);
        EXPECT_EQ(record->outputCount, c.ports);
        EXPECT_STREQ(record->instanceName, c.name);
        if (c.ports == 0)
            record->processBlock(record, 64); // nothing to copy
        freeModuleTree(record);
    }
    // A null line is refused like an empty one.
    EXPECT_EQ(create_passthrough(nullptr), nullptr);
}

} // namespace
} // namespace qel
