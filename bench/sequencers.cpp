// Cost per sample of the step sequencers' engine: a dual gate sequencer playing a song of busy
// patterns, and the multi sequencer playing sliding notes, both on their own clock.
#include "modular/module.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/sequencers/sequencer.h"
#include "modules/sequencers/sequencer_dg_s.h"

#include <benchmark/benchmark.h>

#include <sstream>

namespace {

constexpr int kBlock = 512;

// Counts reports and keeps none, as a panel that is closed would.
struct NullWriter : qel::QelGuiQueueWriter {
    int write(qel::GuiValueMessage*) override { return 0; }
};

void message(qel::CModule* record, int id, float value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessagePositionFloat;
    m.parameterId = id;
    m.value.f = value;
    record->handleMessage(record, &m);
}

// A record with its inputs unwired and its outputs wired, playing at a fast tempo with swing so
// that pulses, step starts and cycle starts all come often.
void runBlocks(benchmark::State& state, qel::CModule* (*factory)(const char*), void (*setUp)(qel::CModule*))
{
    qel::CModule* root = qel::createGroupModule("48000 1024 0 0 main_synth bench");
    qel::CModule* record = factory("48000 1024 bench1");
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    NullWriter writer;
    record->hostWriter = &writer;
    for (int k = 0; k < 3; ++k) {
        qel::CModule* source = qel::allocateModuleRecord(0);
        qel::initModule(source, 0, 1);
        qel::appendChildModule(root, source);
        qel::connectPorts(source, 1, record, k + 1);
    }
    qel::appendChildModule(root, record);
    for (int k = 1; k <= record->outputCount; ++k) {
        qel::CModule* sink = qel::allocateModuleRecord(0);
        qel::initModule(sink, 1, 0);
        qel::appendChildModule(root, sink);
        qel::connectPorts(record, k, sink, 1);
    }
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::assignPortBuffers(pool, root);
    message(record, 4, 239.0f);
    message(record, 6, 40.0f);
    setUp(record);
    message(record, 1, 1.0f);
    for (auto _ : state) {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 4)[kBlock - 1]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}

void dualGateSong(qel::CModule* record)
{
    for (int p = 0; p < 4; ++p) {
        message(record, 10000, static_cast<float>(p));
        for (int k = 0; k < 16; ++k) {
            message(record, 176 + k, 1.0f);
            message(record, 192 + k, (k + p) % 3 == 0 ? 1.0f : 0.0f);
            message(record, 224 + k, 32.0f);
        }
        message(record, 320 + p, static_cast<float>(p + 1));
        message(record, 384 + p, 1.0f);
    }
    message(record, 11, 1.0f);
}

void slidingNotes(qel::CModule* record)
{
    for (int k = 0; k < 16; ++k) {
        message(record, 96 + k, 1.0f);
        message(record, 16 + k, static_cast<float>(48 + k + 63 * 128));
        message(record, 80 + k, k % 4 == 0 ? 0.0f : 1.0f);
        message(record, 48 + k, static_cast<float>(8 * (k % 3)));
    }
    message(record, 7, 2.0f);
}

void BM_DualGateSongSequencer(benchmark::State& state)
{
    runBlocks(state, qel::create_sequencer_dg_s, dualGateSong);
}
BENCHMARK(BM_DualGateSongSequencer);

void BM_MultiSequencer(benchmark::State& state) { runBlocks(state, qel::create_sequencer, slidingNotes); }
BENCHMARK(BM_MultiSequencer);

} // namespace
