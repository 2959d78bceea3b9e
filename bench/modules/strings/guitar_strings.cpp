// Cost per sample of the guitar strings while they sound: the finger pressing, the palm mute off,
// plucked once before timing and then left ringing (and, in the second case, gliding).
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "modules/strings/guitar_string_px1.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kBlock = 512;

using Factory = qel::CModule* (*)(const char*);

// Builds a group holding the string record and one single-output source per input, holds every
// input steady, plucks once, and then times only the ringing blocks; the factory is the only thing
// that changes between the four runs.
void stringBlock(benchmark::State& state, Factory factory, bool glide)
{
    qel::CModule* root = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    qel::CModule* record = factory("44100 1024 -20 low_e");
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    qel::appendChildModule(root, record);
    // One value per source, in port order: entry k-1 is held on input k, entry 3 (the trigger)
    // starts low, and entry 6 is non-zero only in the gliding case.
    const float held[] = {1.0f, 1.0f, 0.0f, 0.0f, -20.0f / 12.0f, glide ? 0.02f : 0.0f, 0.5f, 0.0f};
    for (int k = 1; k <= record->inputCount; ++k) {
        qel::CModule* source = qel::allocateModuleRecord(0);
        qel::initModule(source, 0, 1);
        qel::appendChildModule(root, source);
        qel::connectPorts(source, 1, record, k);
    }
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::assignPortBuffers(pool, root);
    int k = 1;
    // Sources were appended after the record and in port order, so skipping the record and
    // counting the others from 1 makes k equal to the input each source feeds.
    for (qel::CModule* child = root->firstChild; child; child = child->nextSibling) {
        if (child == record)
            continue;
        float* samples = qel::getOutputSamples(child, 1);
        for (int i = 0; i < kBlock; ++i)
            samples[i] = held[k - 1];
        ++k;
    }
    // Four blocks with the trigger low, so that the later rise to 1 is a change the record sees.
    for (int i = 0; i < 4; ++i)
        record->processBlock(record, kBlock);
    // The pluck: the trigger input rises and stays up.
    k = 1;
    for (qel::CModule* child = root->firstChild; child; child = child->nextSibling) {
        if (child == record)
            continue;
        // The third source feeds input 3, the trigger held low until now.
        if (k == 3)
            for (int i = 0; i < kBlock; ++i)
                qel::getOutputSamples(child, 1)[i] = 1.0f;
        ++k;
    }
    // This block takes the pluck outside the timed loop, so every timed block is ringing.
    record->processBlock(record, kBlock);

    for (auto _ : state) {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
        // Forces the output writes to count as memory effects, so the block's work is not dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}

BENCHMARK_CAPTURE(stringBlock, GuitarString, qel::create_guitar_string, false);
BENCHMARK_CAPTURE(stringBlock, GuitarStringGliding, qel::create_guitar_string, true);
BENCHMARK_CAPTURE(stringBlock, ElectricGuitarString, qel::create_electric_guitar_string, false);
BENCHMARK_CAPTURE(stringBlock, GuitarStringPx1, qel::create_guitar_string_px1, false);

} // namespace
