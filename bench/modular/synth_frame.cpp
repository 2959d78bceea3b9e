// The synth frame's own cost per block: queue drain, service hand-over and the run-list walk
// over a graph of many trivial records.
#include "modular/module.h"
#include "modular/module_registry.h"
#include "modular/synth.h"
#include "modular/wires.h"

#include <benchmark/benchmark.h>

namespace {

using namespace qel;

// Does no audio work; touching portTable keeps the call from being optimised out. The measured
// time is therefore the frame's own walk and dispatch per record.
void trivialBlock(CModule* record, int n)
{
    benchmark::DoNotOptimize(record->portTable);
}

class ChainSynth : public Synth {
public:
    explicit ChainSynth(int records) : records_(records) {}
    // Chains the records so that output 1 of each feeds input 1 of the next. Children get fixed
    // ids from 600 upward (600 to 3599 for 3000 records) and are registered under them, while the
    // root takes its id from the registry. The result of build is whether the run list could be
    // made.
    bool build() override
    {
        CModule* root = createGroupModule("44100 1024 0 0 main_synth bench");
        root->id = registry_->nextId();
        registry_->setModule(root, root->id);
        CModule* previous = nullptr;
        for (int i = 0; i < records_; ++i) {
            CModule* record = allocateModuleRecord(0);
            initModule(record, 1, 1);
            record->processBlock = trivialBlock;
            record->id = 600 + i;
            registry_->setModule(record, record->id);
            appendChildModule(root, record);
            if (previous)
                connectPorts(previous, 1, record, 1);
            previous = record;
        }
        // Port buffers come from the synth's pool and are assigned only after the whole chain is
        // connected. The run list is built last.
        assignPortBuffers(bufferPool_, root);
        return buildRunList(root);
    }

private:
    int records_;
};

void SynthFrameBlock(benchmark::State& state)
{
    ChainSynth synth(static_cast<int>(state.range(0)));
    synth.init(nullptr, nullptr, nullptr, nullptr, 48000, nullptr, nullptr, 0, 1);
    float left[512], right[512];
    float* outputs[2] = {left, right};
    for (auto _ : state)
        synth.processDefault(nullptr, outputs, static_cast<int>(state.range(1)), nullptr);
    // Items are records, so the reported rate is records walked per second, whatever the block
    // length.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    synth.teardown();
}
// Each pair is the record count and the block length passed to processDefault.
BENCHMARK(SynthFrameBlock)->Args({64, 512})->Args({1000, 512})->Args({3000, 512})->Args({1000, 1300});

} // namespace
