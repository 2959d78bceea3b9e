// Speed of the guitar soundboards per sample: strings of noise through both types.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/instruments/guitar_soundboard.h"
#include "modules/instruments/guitar_soundboard_px1.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// Feeds the board eight inputs from one source record and times one 512-sample block per
// iteration.
void runBoard(benchmark::State& state, qel::CModule* (*factory)(const char*))
{
    qel::CModule* group = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    qel::CModule* board = factory("44100 1024 board");
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 8);
    qel::appendChildModule(group, source);
    qel::appendChildModule(group, board);
    for (int port = 1; port <= 8; ++port)
        qel::connectPorts(source, port, board, port);
    qel::BufferPool* pool = qel::createBufferPool(512);
    qel::assignPortBuffers(pool, group);
    // One seed runs across all eight ports, so each port gets a different stretch of the same
    // fixed sequence.
    uint32_t seed = 1;
    for (int port = 1; port <= 8; ++port) {
        float* in = qel::getOutputSamples(source, port);
        for (int i = 0; i < 512; ++i) {
            // seed >> 9 keeps the top 23 bits, 0 to 8388607. Dividing by 4194304 (2^22) and
            // subtracting 1 maps them to -1 up to just under 1.
            seed = seed * 1664525u + 1013904223u;
            // Port 1 is scaled to ±0.5 and ports 2 to 8 to ±0.01.
            in[i] = (static_cast<float>(seed >> 9) / 4194304.0f - 1.0f) * (port == 1 ? 0.5f : 0.01f);
        }
    }
    // The inputs are written once, so every iteration processes the same noise.
    for (auto _ : state) {
        board->processBlock(board, 512);
        benchmark::DoNotOptimize(qel::getOutputSamples(board, 1)[511]);
    }
    state.SetItemsProcessed(state.iterations() * 512);
    qel::freeModuleTree(group);
    qel::destroyBufferPool(pool);
}

void BM_GuitarSoundboard(benchmark::State& state) { runBoard(state, qel::create_guitar_soundboard); }
void BM_GuitarSoundboardPx1(benchmark::State& state) { runBoard(state, qel::create_guitar_soundboard_px1); }
BENCHMARK(BM_GuitarSoundboard);
BENCHMARK(BM_GuitarSoundboardPx1);

} // namespace
