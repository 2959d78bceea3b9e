// The record-style filters as the engine meets them: made by type id from construction lines
// (or refused), run inside a synth graph, saved and restored as module state text, and
// processed without allocating.
#include "modular/diagnostic.h"
#include "modular/simple_synth.h"
#include "modular/type_repository.h"
#include "modular/wires.h"
#include "modules/filters/bandpass2.h"
#include "modules/filters/comb.h"
#include "modules/filters/highpass1.h"
#include "modules/filters/lowpass1.h"
#include "modules/filters/lowpass2.h"
#include "modules/filters/sbandpass2.h"
#include "modules/filters/vbandpass2.h"
#include "modules/filters/vhighpass2.h"
#include "modules/filters/vlowpass2.h"
#include "modules/filters/vlowpass4.h"
#include "modules/filters/record_filter_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

// Groups the types by the construction line they take, and so by which refusal cases apply:
// two-pole types read a cutoff and a second value, one-pole types read a cutoff only, and the comb
// reads no values.
enum class Family { TwoPole, OnePole, Comb };

// One row per filter type, shared by the factory tests and the graph tests: the factory the
// repository is given, the port counts a made record must show, and the values lineOf puts between
// the block size and the instance name.
struct TypeRow {
    const char* typeId;
    ModuleFactory factory;
    int inputs;
    int outputs;
    Family family;
    const char* values; // the type's construction values
};

// In the graph, rows with three inputs also get the source's second and third outputs. sbandpass2
// is given 0.2 because its second value is a damping, as in the band-pass tests. The comb's empty
// values give a line with no values.
const TypeRow kTypes[] = {
    {"vlowpass2", create_vlowpass2, 3, 1, Family::TwoPole, "1200 30"},
    {"vhighpass2", create_vhighpass2, 3, 1, Family::TwoPole, "1200 30"},
    {"vlowpass4", create_vlowpass4, 3, 1, Family::TwoPole, "1200 30"},
    {"lowpass2", create_lowpass2, 1, 1, Family::TwoPole, "1200 30"},
    {"vbandpass2", create_vbandpass2, 3, 1, Family::TwoPole, "1200 30"},
    {"bandpass2", create_bandpass2, 1, 1, Family::TwoPole, "1200 30"},
    {"sbandpass2", create_sbandpass2, 1, 1, Family::TwoPole, "1200 0.2"},
    {"lowpass1", create_lowpass1, 1, 1, Family::OnePole, "1200"},
    {"highpass1", create_highpass1, 1, 1, Family::OnePole, "1200"},
    {"comb", create_comb, 3, 1, Family::Comb, ""},
};

// Builds "rate 1024 values name", for example "44100 1024 1200 30 f" for vlowpass2 and "44100 1024
// f" for the comb, whose empty values are skipped so that no second space appears.
std::string lineOf(const TypeRow& t, const char* rate = "44100", const char* name = "f")
{
    std::string line = std::string(rate) + " 1024 ";
    if (*t.values)
        line += std::string(t.values) + " ";
    return line + name;
}

// Each type is registered in a fresh repository and made through typeById and createInstance,
// rather than by calling its factory directly.
TEST(RecordFilterFactories, MakeRecordsWithTheirPortsAndNames)
{
    CTypeRepository types;
    for (const TypeRow& t : kTypes) {
        QELModuleTypeFill* type = types.category("Filters")->newType(t.typeId);
        ASSERT_NE(type, nullptr);
        type->setFactory(t.factory);
    }
    for (const TypeRow& t : kTypes) {
        const QELModuleTypeUse* type = types.typeById(t.typeId);
        ASSERT_NE(type, nullptr);
        // The distinct name shows the instance name is taken from the line's last token.
        CModule* record = type->createInstance(lineOf(t, "44100", "my_filter_7").c_str());
        ASSERT_NE(record, nullptr) << t.typeId;
        EXPECT_STREQ(record->typeName, t.typeId);
        EXPECT_STREQ(record->instanceName, "my_filter_7");
        EXPECT_EQ(record->inputCount, t.inputs) << t.typeId;
        EXPECT_EQ(record->outputCount, t.outputs) << t.typeId;
        EXPECT_NE(record->processBlock, nullptr);
        EXPECT_EQ(record->tick == nullptr, t.family == Family::Comb) << t.typeId; // the comb runs by blocks only
        freeModuleRecord(record);
    }
    // A name longer than 63 characters keeps its first 63.
    const std::string longName(80, 'n');
    CModule* record = create_lowpass1(("44100 1024 100 " + longName).c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->instanceName), longName.substr(0, 63));
    freeModuleRecord(record);
}

// Every case is tried on every type of its family; each refusal must return null and leave a
// diagnostic that starts with the type's id and names the reason.
TEST(RecordFilterFactories, RefuseLinesTheyCannotUse)
{
    struct Case {
        Family family;
        const char* line;
        // A word the diagnostic must contain somewhere; "missing" covers both a short line and a
        // value that is not a number, such as "loud".
        const char* reason;
    } cases[] = {
        {Family::TwoPole, "", "missing"},
        {Family::TwoPole, "44100 1024 1000 10", "missing"},
        {Family::TwoPole, "44100 1024 loud 10 f", "missing"},
        {Family::TwoPole, "0 1024 1000 10 f", "sample rate"},
        {Family::TwoPole, "-48000 1024 1000 10 f", "sample rate"},
        {Family::TwoPole, "nan 1024 1000 10 f", "sample rate"},
        {Family::TwoPole, "44100 1024 -20 10 f", "cutoff"},
        {Family::TwoPole, "44100 1024 inf 10 f", "cutoff"},
        {Family::TwoPole, "44100 1024 1000 nan f", "resonance"},
        {Family::OnePole, "44100 1024 f", "missing"},
        {Family::OnePole, "0 1024 100 f", "sample rate"},
        {Family::OnePole, "44100 1024 -1 f", "cutoff"},
        {Family::Comb, "44100 1024", "missing"},
        {Family::Comb, "0 1024 f", "sample rate"},
        {Family::Comb, "-1 1024 f", "sample rate"},
    };
    for (const Case& c : cases) {
        for (const TypeRow& t : kTypes) {
            if (t.family != c.family)
                continue;
            // Cleared first so that the text read below comes from this call and not from an
            // earlier case.
            clearEngineDiagnostic();
            EXPECT_EQ(t.factory(c.line), nullptr) << t.typeId << " \"" << c.line << "\"";
            const std::string diagnostic = engineDiagnostic();
            // rfind with position 0 can only match at the start, so this checks that the
            // diagnostic begins with the prefix.
            EXPECT_EQ(diagnostic.rfind(std::string("can't create module ") + t.typeId, 0), 0u) << diagnostic;
            EXPECT_NE(diagnostic.find(c.reason), std::string::npos) << diagnostic;
        }
    }
    // A null line is refused as well; no diagnostic is checked for it.
    EXPECT_EQ(create_vlowpass2(nullptr), nullptr);
}

// A record-style test source: a fixed pseudo-random signal on each of its outputs; and a sink
// that keeps what reaches its inputs (the filter's output and the filter's inputs) in buffers
// reserved beforehand.
struct Probe {
    // Advanced by every sample the source writes, so the signal depends only on how many samples
    // were made since the last reset.
    unsigned seed = 1;
    // Points at the test's own vectors, one per sink input; they must be set before the graph
    // runs, since the sink appends to them.
    std::vector<float>* kept[4] = {};
};

// The probe callbacks receive only their record and a sample count, so the state they share is
// reached through this function-local instance.
Probe& probe()
{
    static Probe shared;
    return shared;
}

void sourceBlock(CModule* record, int n)
{
    for (int k = 1; k <= record->outputCount; ++k) {
        float* out = getOutputSamples(record, k);
        for (int i = 0; i < n; ++i) {
            probe().seed = probe().seed * 1664525u + 1013904223u;
            // A linear congruential step. The top 23 bits (0 to 8388607) divided by 4194304 give 0
            // up to just under 2, and subtracting 1 puts output 1 in [-1, 1) and the halved
            // outputs in [-0.5, 0.5).
            out[i] = static_cast<float>(probe().seed >> 9) / 4194304.0f - 1.0f;
            if (k > 1)
                out[i] *= 0.5f; // modulation in octaves
        }
    }
}

void sinkBlock(CModule* record, int n)
{
    for (int k = 1; k <= record->inputCount; ++k) {
        const float* in = getInputSamples(record, k);
        // Appending within the reserved capacity never reallocates, so the sink does not allocate
        // inside the realtime watch.
        probe().kept[k - 1]->insert(probe().kept[k - 1]->end(), in, in + n);
    }
}

// The line is not read. Three outputs cover the most inputs any row has, and only the block
// callback is set.
CModule* create_probe_source(const char* line)
{
    CModule* record = allocateModuleRecord(0);
    initModule(record, 0, 3);
    setModuleTypeName(record, "probe_source");
    setModuleInstanceName(record, "source");
    record->processBlock = sourceBlock;
    return record;
}

// Four inputs: the filter's output on input 1, and copies of up to three filter inputs on inputs 2
// to 4.
CModule* create_probe_sink(const char* line)
{
    CModule* record = allocateModuleRecord(0);
    initModule(record, 4, 0);
    setModuleTypeName(record, "probe_sink");
    setModuleInstanceName(record, "sink");
    record->processBlock = sinkBlock;
    return record;
}

// Counts the reports without keeping them, so that reporting allocates nothing.
class CountingWriter : public QelGuiQueueWriter {
public:
    int write(GuiValueMessage*) override
    {
        ++count;
        return 0;
    }
    int count = 0;
};

class FilterGraph : public SimpleSynth {
public:
    // type_ is kept by reference, so the row must outlive the graph; the rows here come from the
    // static table.
    explicit FilterGraph(const TypeRow& type) : SimpleSynth("filters"), type_(type)
    {
        CCategory* category = types_.category("Filters");
        for (const TypeRow& t : kTypes)
            category->newType(t.typeId)->setFactory(t.factory);
        category->newType("probe_source")->setFactory(create_probe_source);
        category->newType("probe_sink")->setFactory(create_probe_sink);
        setTypeRepository(&types_);
    }
    // Returns false only when the filter could not be made; both probes are added either way.
    bool createGraph() override
    {
        addModuleOfType("probe_source", "source", false, nullptr);
        filter = addModuleOfType(type_.typeId, "filter", true, type_.values);
        addModuleOfType("probe_sink", "sink", false, nullptr);
        if (!filter)
            return false;
        connectByName("filter", 1, "sink", 1, false);
        // Each filter input k is fed from source output k and mirrored to sink input k + 1, so
        // kept[1] to kept[3] record exactly what the filter read.
        for (int k = 1; k <= filter->inputCount; ++k) {
            connectByName("source", k, "filter", k, false);
            connectByName("source", k, "sink", k + 1, false);
        }
        return true;
    }
    CModule* filter = nullptr;

private:
    const TypeRow& type_;
    CTypeRepository types_;
};

// Each row runs in a graph for 4000 samples, with messages between the two process calls. Its
// output is compared with a lone rig fed the recorded inputs, and its state text must survive a
// save, a load and a second save.
TEST(RecordFilterGraph, FiltersRunInAGraphAsTheyDoAloneAndRestoreTheirStateText)
{
    for (const TypeRow& t : kTypes) {
        std::vector<float> kept[4];
        // Resets the seed to 1 and the pointers, so each row's source starts the same and writes
        // into this iteration's vectors.
        probe() = Probe{};
        for (int k = 0; k < 4; ++k) {
            // 8192 exceeds the 4000 samples each input receives, so the appends never grow the
            // vectors.
            kept[k].reserve(8192);
            probe().kept[k] = &kept[k];
        }

        CountingWriter writer;
        FilterGraph synth(t);
        ASSERT_TRUE(synth.init(nullptr, nullptr, &writer, nullptr, 44100, nullptr, nullptr, 0, 1)) << t.typeId;
        const int id = synth.filter->id;
        float left[3000], right[3000];
        float* outputs[2] = {left, right};
        {
            // Blocks and messages on the audio path: no allocation, no lock.
            test::RealtimeWatch watch;
            synth.processDefault(nullptr, outputs, 1000, nullptr);
            // The same ids go to every type, including ids a type does not answer; the lone rig
            // below replays exactly these messages.
            for (int parameter : {1, 2, 3, 5, 7})
                synth.setParameterPosition(id, parameter, 100.0f);
            synth.setParameterPositionInt(id, 4, 90);
            synth.processDefault(nullptr, outputs, 3000, nullptr);
            ParameterMessage answer;
            synth.filter->getParameterValue(synth.filter, 1, &answer);
            EXPECT_EQ(watch.counts().allocations, 0) << t.typeId;
            EXPECT_EQ(watch.counts().locks, 0) << t.typeId;
        }
        ASSERT_EQ(kept[0].size(), 4000u);

        // The same record driven alone with the same inputs and messages gives the same output.
        test::filter_family::RecordFilterRig alone(t.factory, lineOf(t, "44100", "filter"));
        // Copies samples from..to of sink input k, one of the filter's recorded inputs.
        const auto part = [&](int k, int from, int to) {
            return std::vector<float>(kept[k].begin() + from, kept[k].begin() + to);
        };
        // The chunk size need not match the graph's blocks, because the last test requires
        // chunking to leave the output unchanged.
        std::vector<float> expected = alone.blocks(part(1, 0, 1000), 512, part(2, 0, 1000), part(3, 0, 1000));
        for (int parameter : {1, 2, 3, 5, 7})
            alone.send(parameter, 100.0f);
        // The integer kind matches setParameterPositionInt; the earlier sends use the rig's
        // default float kind, as setParameterPosition does.
        alone.send(4, 90.0f, kMessagePosition);
        const std::vector<float> rest =
            alone.blocks(part(1, 1000, 4000), 512, part(2, 1000, 4000), part(3, 1000, 4000));
        expected.insert(expected.end(), rest.begin(), rest.end());
        // Exact equality: the graph must give the record the same samples and messages at the same
        // points as the rig does.
        EXPECT_EQ(kept[0], expected) << t.typeId;

        // State text: saved through the synth, loaded into a fresh graph, saved again the same.
        std::ostringstream saved;
        ASSERT_EQ(synth.saveState(1, saved), 0);
        EXPECT_NE(saved.str().find(std::string(t.typeId) + " filter"), std::string::npos) << saved.str();
        FilterGraph copy(t);
        ASSERT_TRUE(copy.init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 0, 1));
        std::istringstream text(saved.str());
        // A second save equal to the first shows the load restored everything the save writes.
        ASSERT_EQ(copy.loadState(1, text, false), 0);
        std::ostringstream again;
        copy.saveState(1, again);
        EXPECT_EQ(again.str(), saved.str()) << t.typeId;
        synth.teardown();
        copy.teardown();
    }
}

// Fresh rigs receive the same input and messages at chunk sizes 512, 1, 7 and 100, and every
// output must equal the 512 one exactly.
TEST(RecordFilterGraph, BlockSizesDoNotChangeTheOutput)
{
    for (const TypeRow& t : kTypes) {
        std::vector<float> x(3000), m(3000);
        for (int i = 0; i < 3000; ++i) {
            x[i] = std::sin(0.05f * i) + 0.3f * std::sin(1.7f * i);
            m[i] = 0.8f * std::sin(0.003f * i);
        }
        std::vector<std::vector<float>> outputs;
        // 512 and 7 do not divide 3000 (leaving 440 and 4), so short last chunks are covered too.
        for (int chunk : {512, 1, 7, 100}) {
            test::filter_family::RecordFilterRig rig(t.factory, lineOf(t));
            // Cutoff and modulation depth; the comb's coarse pitch, depth and feedback.
            for (int id : t.family == Family::Comb ? std::vector<int>{1, 5, 7} : std::vector<int>{1, 3})
                rig.send(id, 90.0f);
            // m feeds both the second and the third input; rows with a single input ignore it.
            outputs.push_back(rig.blocks(x, chunk, m, m));
        }
        for (std::size_t k = 1; k < outputs.size(); ++k)
            EXPECT_EQ(outputs[k], outputs[0]) << t.typeId << " chunking " << k;
    }
}

} // namespace
} // namespace qel
