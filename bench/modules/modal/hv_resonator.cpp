// Cost per sample of the object resonator record: 70 stereo modes, and the open tube.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/modal/hv_resonator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace {

constexpr int kBlock = 512;

// One record with its six inputs fed by source records and both outputs wired, struck once,
// then ringing with a long decay so that the modes never fall silent.
void runBlocks(benchmark::State& state, const char* text)
{
    qel::CModule* root = qel::createGroupModule("48000 1024 0 0 main_synth bench");
    qel::CModule* record = qel::create_hv_resonator("48000 1024 0 bench1");
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    qel::CModule* sources[6];
    for (int k = 0; k < 6; ++k) {
        sources[k] = qel::allocateModuleRecord(0);
        qel::initModule(sources[k], 0, 1);
        qel::appendChildModule(root, sources[k]);
    }
    qel::appendChildModule(root, record);
    for (int k = 0; k < 6; ++k)
        qel::connectPorts(sources[k], 1, record, k + 1);
    for (int k = 1; k <= 2; ++k) {
        qel::CModule* sink = qel::allocateModuleRecord(0);
        qel::initModule(sink, 1, 0);
        qel::appendChildModule(root, sink);
        qel::connectPorts(record, k, sink, 1);
    }
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::assignPortBuffers(pool, root);
    std::istringstream lines(std::string(text) + "\n}\n");
    record->loadState(record, lines);
    std::fill_n(qel::getOutputSamples(sources[0], 1), kBlock, 1.0f); // damper open
    float* force = qel::getOutputSamples(sources[1], 1);
    float* gate = qel::getOutputSamples(sources[5], 1);
    force[0] = 1.0f;
    gate[0] = 1.0f;
    record->processBlock(record, kBlock);
    force[0] = 0.0f;
    gate[0] = 0.0f;
    for (auto _ : state) {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}

void BM_HvResonatorSeventyStereoModes(benchmark::State& state)
{
    runBlocks(state, "quality 3\nmono_stereo 1\nfrequency -2\ndecay0 30");
}
BENCHMARK(BM_HvResonatorSeventyStereoModes);

void BM_HvResonatorOpenTube(benchmark::State& state) { runBlocks(state, "type 7\ndecay0 30"); }
BENCHMARK(BM_HvResonatorOpenTube);

} // namespace
