// Cost per sample of the phaser with its internal LFO and with the external LFO input.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/effects/modulation/phaser.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Block length shared by the buffer pool, the filled inputs and every processBlock call, so each
// iteration counts as this many processed samples.
constexpr int kBlock = 512;

// Builds a value message with a float payload, addresses it to the record's own id and hands it
// straight to the record, the way a host parameter change would arrive.
void sendValue(qel::CModule* record, int id, float value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessageValue;
    m.parameterId = id;
    m.moduleId = record->id;
    m.value.f = value;
    qel::deliverModuleMessage(record, &m);
}

// Argument: "external_lfo". Feedback, depth and compensation are on; the depth glides now and then.
void BM_Phaser(benchmark::State& state)
{
    qel::CModule* record = qel::create_phaser("48000 1024 550 0.6 2 0.5 phaser");
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);
    // The source has no inputs and two outputs: output 1 carries the audio and output 2 the LFO,
    // wired to the phaser's inputs 1 and 2.
    qel::initModule(source, 0, 2);
    for (int port = 1; port <= 2; ++port)
        qel::connectPorts(source, port, record, port);
    // Buffers come from one pool after the wiring is done; the source's output buffers are then
    // fetched and filled below.
    qel::assignPortBuffers(pool, source);
    qel::assignPortBuffers(pool, record);
    float* audio = qel::getOutputSamples(source, 1);
    float* lfo = qel::getOutputSamples(source, 2);
    // The inputs are written once, so every block replays the same 512 samples.
    for (int i = 0; i < kBlock; ++i) {
        audio[i] = std::sin(0.05f * static_cast<float>(i));
        lfo[i] = std::sin(0.0123f * static_cast<float>(i));
    }
    // The benchmark argument, 0 or 1, is sent as a float to parameter 9 to choose the LFO source.
    sendValue(record, 9, static_cast<float>(state.range(0)));
    sendValue(record, 10, 1.0f);
    int block = 0;
    for (auto _ : state) {
        // Every sixteenth block the depth target flips: block 16 gives 0.7, block 32 gives 0.3,
        // and so on.
        if (++block % 16 == 0)
            sendValue(record, 4, (block / 16) % 2 == 0 ? 0.3f : 0.7f);
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // The source is freed as a single record and the phaser as a tree, and only then the pool
    // their buffers came from.
    qel::freeModuleRecord(source);
    qel::freeModuleTree(record);
    qel::destroyBufferPool(pool);
}
BENCHMARK(BM_Phaser)->ArgName("external_lfo")->Arg(0)->Arg(1);

} // namespace
