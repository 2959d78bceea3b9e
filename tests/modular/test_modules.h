// Module types for the engine tests: an adapted StandardModule with one parameter and a few
// record-style modules, with the construction lines their factories saw.
#pragma once

#include "modular/adapters.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modular/wires.h"
#include "platform/c_locale.h"
#include "test_parameter.h"

#include <istream>
#include <string>
#include <vector>

namespace qel::test {

// Each factory in this header appends the line it was handed here, in call order, so a test can
// check what the engine passed. The function-local static lives for the whole process, so entries
// from earlier tests stay unless someone clears them.
inline std::vector<std::string>& constructionLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// TestGain appends "release" and "destructor" here, so a test can check the order in which the
// engine tears a module down.
inline std::vector<std::string>& moduleLog()
{
    static std::vector<std::string> log;
    return log;
}

// Output = input times gain; set-up reads the initial gain from the construction line.
class TestGain : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    ~TestGain() override { moduleLog().push_back("destructor"); }
    // If the stream holds no number, initial ends up 0. setValue runs before registerParameter, so
    // the parameter is registered already carrying the line's value: the line "1" registers a gain
    // of 1.
    void setUp(std::istream& in) override
    {
        float initial = 0.0f;
        in >> initial;
        gain.setValue(initial);
        registerParameter(&gain);
    }
    void release() override { moduleLog().push_back("release"); }
    // Each call bumps blocks, so a test can tell that a sleeping record was skipped: the count
    // stays where it was.
    void process(int n) override
    {
        const float* in = inputBuffer(1);
        float* out = outputBuffer(1);
        for (int i = 0; i < n; ++i)
            out[i] = in[i] * gain.getValue();
        ++blocks;
    }
    // Counted separately from blocks, so a test can see which of the two paths the engine chose
    // for a sleeping record.
    void processAsleep(int n) override { ++sleepingBlocks; }
    void parameterChanged(int id, int cause) override { changes.emplace_back(id, cause); }
    void afterLoad() override { ++loads; }
    // The base reset runs first so its own work is kept; resets only counts calls.
    void reset() override
    {
        StandardModule::reset();
        ++resets;
    }
    // Only kind 7 is accepted. attachService takes the first argument as a pointer and keeps it in
    // attached, so a test can compare it with the state it expects.
    int acceptsService(int kind) override { return kind == 7 ? 1 : 0; }
    bool attachService(int kind, ServiceArguments& arguments) override
    {
        if (kind != 7)
            return false;
        attached = arguments.next<void*>();
        return true;
    }
    int notify(const char* text, int argument) override
    {
        notes.push_back(text);
        return 0;
    }

    TestParameter gain{1, "gain", 0.0f};
    int blocks = 0;
    int sleepingBlocks = 0;
    int loads = 0;
    int resets = 0;
    void* attached = nullptr;
    std::vector<std::pair<int, int>> changes;
    std::vector<std::string> notes;
};

inline CModule* create_test_gain(const char* line)
{
    constructionLines().push_back(line);
    return createAdaptedModule<TestGain>("test_gain", line);
}

// Record-style constant source: output 1 carries the float stored in its data.
inline void sourceBlock(CModule* record, int n)
{
    // Reads the one float that makeRecordModule allocated as the record's data. Tests write it
    // through moduleData before the first block.
    const float value = *static_cast<float*>(moduleData(record));
    float* out = getOutputSamples(record, 1);
    for (int i = 0; i < n; ++i)
        out[i] = value;
}

inline CModule* makeRecordModule(const char* type, const char* line, int inputs, int outputs)
{
    constructionLines().push_back(line);
    // The name is the line's last word.
    const std::string text = line;
    // If the line has no space, find_last_of returns npos and npos + 1 wraps to 0, so the whole
    // line becomes the name. "44100 1024 src" gives "src"; "solo" stays "solo".
    const std::string last = text.substr(text.find_last_of(' ') + 1);
    // Every record-style module gets room for one float, which sourceBlock reads as its constant.
    CModule* record = allocateModuleRecord(sizeof(float));
    initModule(record, inputs, outputs);
    setModuleTypeName(record, type);
    setModuleInstanceName(record, last.c_str());
    return record;
}

inline CModule* create_test_source(const char* line)
{
    CModule* record = makeRecordModule("test_source", line, 0, 1);
    record->processBlock = sourceBlock;
    return record;
}

// Eight inputs summed into output 1.
inline void mixerBlock(CModule* record, int n)
{
    float* out = getOutputSamples(record, 1);
    for (int i = 0; i < n; ++i) {
        float sum = 0.0f;
        // Sums over inputCount rather than a fixed eight. Each input is read through
        // getInputSamples, so it needs a buffer from assignPortBuffers.
        for (int k = 1; k <= record->inputCount; ++k)
            sum += getInputSamples(record, k)[i];
        out[i] = sum;
    }
}

inline CModule* create_test_mixer(const char* line)
{
    CModule* record = makeRecordModule("test_mixer", line, 8, 1);
    record->processBlock = mixerBlock;
    return record;
}

// Two inputs, three outputs, no processing: for wiring tests.
inline CModule* create_test_node(const char* line)
{
    // No processBlock is set, so the record never writes its outputs.
    return makeRecordModule("test_node", line, 2, 3);
}

} // namespace qel::test
