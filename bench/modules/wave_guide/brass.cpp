// Cost per sample of "brass": a held note (through its automatic release) and a note the wheel sustains.
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/wires.h"
#include "modules/wave_guide/brass.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBlock = 512;

void send(qel::CModule* record, int id, float value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessageValue;
    m.parameterId = id;
    m.value.f = value;
    qel::deliverModuleMessage(record, &m);
}

// Note 48 held at a steady pressure; argument 1 adds a backbore and a cone. The automatic release
// ends the sustain after 5 s, so that most iterations time the ring-down and the silence after it;
// `wheel` holds the level on the mod wheel instead, and every iteration times a sounding note.
void playNote(benchmark::State& state, bool wheel)
{
    qel::CModule* root = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    qel::CModule* controls = qel::allocateModuleRecord(0);
    qel::initModule(controls, 0, 5);
    qel::appendChildModule(root, controls);
    qel::CModule* record = qel::create_brass("44100 1024 horn");
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    qel::appendChildModule(root, record);
    for (int port = 1; port <= 5; ++port)
        if (port != 4)
            qel::connectPorts(controls, port, record, port);
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::assignPortBuffers(pool, root);
    send(record, 137, 5000.0f); // a long sustain
    if (state.range(0) == 1) {
        send(record, 39, 0.02f);
        send(record, 3, 1.0f);
    }
    std::fill_n(qel::getOutputSamples(controls, 1), kBlock, -1.0f);
    std::fill_n(qel::getOutputSamples(controls, 2), kBlock, 0.8f);
    std::fill_n(qel::getOutputSamples(controls, 3), kBlock, 1.0f);
    std::fill_n(qel::getOutputSamples(controls, 5), kBlock, wheel ? 0.8f : 0.0f);
    for (int i = 0; i < 40; ++i) // past the attack
        record->processBlock(record, kBlock);
    for (auto _ : state) {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    float peak = 0.0f;
    for (int i = 0; i < kBlock; ++i)
        peak = std::max(peak, std::fabs(qel::getOutputSamples(record, 1)[i]));
    state.counters["last_peak"] = peak;
    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}
void heldNote(benchmark::State& state) { playNote(state, false); }
void sustainedNote(benchmark::State& state) { playNote(state, true); }
BENCHMARK(heldNote)->Name("Brass/heldNote")->Arg(0)->Arg(1);
BENCHMARK(sustainedNote)->Name("Brass/sustainedNote")->Arg(0)->Arg(1);

} // namespace
