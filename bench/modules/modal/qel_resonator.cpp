// Cost per sample of "qel_resonator" with two 71-mode objects, b coupled onto a.
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/wires.h"
#include "modules/modal/qel_resonator.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// The buffer pool and every processBlock call both use this block length.
constexpr int kBlock = 512;

// The message kind is an argument, so this one helper sends both float position messages and plain
// value messages.
void send(qel::CModule* record, int id, float value, int kind)
{
    qel::ParameterMessage m;
    m.kind = kind;
    m.parameterId = id;
    m.value.f = value;
    qel::deliverModuleMessage(record, &m);
}

// The damper held open and a quiet force, so that both banks keep ringing.
void coupledObjects(benchmark::State& state)
{
    qel::CModule* root = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    qel::CModule* damper = qel::allocateModuleRecord(0);
    qel::initModule(damper, 0, 1);
    qel::appendChildModule(root, damper);
    qel::CModule* force = qel::allocateModuleRecord(0);
    qel::initModule(force, 0, 1);
    qel::appendChildModule(root, force);
    // The record is created after both sources, so they come first among the root's children.
    qel::CModule* record = qel::create_qel_resonator("44100 1024 reso");
    // A null record skips the case with an error. Only the root is freed, since no pool exists
    // yet.
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    qel::appendChildModule(root, record);
    // Damper feeds record input 1 and force feeds input 2.
    qel::connectPorts(damper, 1, record, 1);
    qel::connectPorts(force, 1, record, 2);
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::assignPortBuffers(pool, root);
    // Id 313 is the only setting here sent as a float position message rather than a plain value.
    send(record, 313, 1.0f, qel::kMessagePositionFloat); // b on a
    send(record, 45, 3.0f, qel::kMessageValue);          // quality_a: 71 modes
    send(record, 245, 3.0f, qel::kMessageValue);         // quality_b
    // Each b id is its a id plus 200: 45 pairs with 245 and 1 with 201, so both objects get the
    // same quality and octave setting.
    send(record, 1, -1.0f, qel::kMessageValue);          // an octave down keeps all 71 harmonics
    send(record, 201, -1.0f, qel::kMessageValue);
    float* d = qel::getOutputSamples(damper, 1);
    float* f = qel::getOutputSamples(force, 1);
    // The damper stays at 1 across the block. The force is a ±0.001 chirp whose phase grows with i
    // squared; i * i is an int of at most 261121 before the cast.
    for (int i = 0; i < kBlock; ++i) {
        d[i] = 1.0f;
        f[i] = 0.001f * std::sin(0.37f * static_cast<float>(i * i));
    }
    // The inputs are written once, so every iteration feeds the same damper and force.
    for (auto _ : state) {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // The pool is destroyed before the tree, the reverse of the order they were created in.
    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}
// Name replaces the function name in the report.
BENCHMARK(coupledObjects)->Name("QelResonator/coupled71");

} // namespace
