// Speed of a 25-mode "plate" per sample, struck in every block, and of building it.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/modal/plate.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr const char* kPlateLine = "44100 1024 1.2 1.0 261.62 10 25 0.3 0.25 0.6 0.7 plate";

// One 512-sample block: the damper held up, a force pulse at the block start, a slow pitch glide
// that makes the bank update every 22 samples.
void BM_PlatePerSample(benchmark::State& state)
{
    qel::CModule* group = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    qel::CModule* plate = qel::create_plate(kPlateLine);
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 3);
    qel::appendChildModule(group, source);
    qel::appendChildModule(group, plate);
    for (int port = 1; port <= 3; ++port)
        qel::connectPorts(source, port, plate, port);
    qel::BufferPool* pool = qel::createBufferPool(512);
    qel::assignPortBuffers(pool, group);
    float* damper = qel::getOutputSamples(source, 1);
    float* force = qel::getOutputSamples(source, 2);
    float* pitch = qel::getOutputSamples(source, 3);
    std::fill_n(damper, 512, 1.0f);
    std::fill_n(force, 512, 0.0f);
    force[0] = 1.0f;
    float glide = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < 512; ++i) {
            glide = glide > 1.0f ? 0.0f : glide + 1e-5f;
            pitch[i] = glide;
        }
        plate->processBlock(plate, 512);
        benchmark::DoNotOptimize(qel::getOutputSamples(plate, 1)[511]);
    }
    state.SetItemsProcessed(state.iterations() * 512);
    qel::freeModuleTree(group);
    qel::destroyBufferPool(pool);
}
BENCHMARK(BM_PlatePerSample);

void BM_PlateCreation(benchmark::State& state)
{
    for (auto _ : state) {
        qel::CModule* plate = qel::create_plate(kPlateLine);
        benchmark::DoNotOptimize(plate);
        qel::freeModuleTree(plate);
    }
}
BENCHMARK(BM_PlateCreation)->Unit(benchmark::kMillisecond);

} // namespace
