// Cost per sample of "tonbrel_3_resonator" with two 71-mode resonators coupled.
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/wires.h"
#include "modules/instruments/tonbrel_3_resonator.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kBlock = 512;

// Wraps a float in a value message for one parameter id and delivers it to the record.
void send(qel::CModule* record, int id, float value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessageValue;
    m.parameterId = id;
    m.value.f = value;
    qel::deliverModuleMessage(record, &m);
}

// The gate held and a quiet noise-like force, so that both banks keep ringing.
void coupledResonators(benchmark::State& state)
{
    qel::CModule* root = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    // The gate and the force each get their own one-output source record, wired to record inputs 1
    // and 2 below.
    qel::CModule* gate = qel::allocateModuleRecord(0);
    qel::initModule(gate, 0, 1);
    qel::appendChildModule(root, gate);
    qel::CModule* force = qel::allocateModuleRecord(0);
    qel::initModule(force, 0, 1);
    qel::appendChildModule(root, force);
    qel::CModule* record = qel::create_tonbrel_3_resonator("44100 1024 reso");
    // A null record skips the case with an error. Only the root is freed, since no pool exists
    // yet.
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    qel::appendChildModule(root, record);
    qel::connectPorts(gate, 1, record, 1);
    qel::connectPorts(force, 1, record, 2);
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::assignPortBuffers(pool, root);
    // The settings are sent after buffers exist and before timing starts, so every timed block
    // runs with them.
    send(record, 3, 1.0f);   // on_a
    send(record, 2, 1.0f);   // coupled
    send(record, 5, 3.0f);   // quality_a: 71 modes
    send(record, 33, 3.0f);  // quality_b
    send(record, 6, -1.0f);  // an octave down keeps all 71 harmonics below the mode ceiling
    send(record, 34, -1.0f); // frequency_b
    float* g = qel::getOutputSamples(gate, 1);
    float* f = qel::getOutputSamples(force, 1);
    // The gate is held at 1 across the block. The force, sin(0.37 i²) scaled to ±0.001, has a
    // phase that grows with i squared. i * i is computed as an int, at most 511 * 511 = 261121,
    // before the float cast.
    for (int i = 0; i < kBlock; ++i) {
        g[i] = 1.0f;
        f[i] = 0.001f * std::sin(0.37f * static_cast<float>(i * i));
    }
    // The inputs are never rewritten, so every iteration feeds the same gate and force.
    for (auto _ : state) {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}
// Name replaces the function name in the report.
BENCHMARK(coupledResonators)->Name("Tonbrel3Resonator/coupled71");

} // namespace
