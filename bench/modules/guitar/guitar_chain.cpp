// Cost per sample of the guitar amplifier's two channels, the two cabinets and the three-spring
// guitar reverb, each run as a graph runs it.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/guitar/guitar_amplifier.h"
#include "modules/guitar/guitar_cabinet.h"
#include "modules/guitar/guitar_cabinet_2.h"
#include "modules/guitar/guitar_spring_reverb.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

// The buffer pool and every processBlock call both use this block length.
constexpr int kBlock = 512;

using Factory = qel::CModule* (*)(const char*);

// One module fed a guitar-like signal from a source record; settings are (id, value) messages.
void guitarModule(benchmark::State& state, Factory factory, std::vector<std::pair<int, float>> settings,
                  const char* label)
{
    // Both the group line and the factory line start with 44100 1024.
    qel::CModule* root = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 1);
    qel::appendChildModule(root, source);
    qel::CModule* record = factory("44100 1024 guitar");
    // A null record skips the case with an error. Only the root needs freeing, since no pool
    // exists yet.
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    // No sink is wired to the output; the timed loop reads output 1 of the record directly.
    qel::appendChildModule(root, record);
    qel::connectPorts(source, 1, record, 1);
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::assignPortBuffers(pool, root);
    // Settings go out in list order after buffers exist. The empty lists of the dry and second
    // cabinet cases send nothing.
    for (const auto& [id, value] : settings) {
        qel::ParameterMessage m;
        m.kind = qel::kMessageValue;
        m.parameterId = id;
        m.value.f = value;
        qel::deliverModuleMessage(record, &m);
    }
    float* input = qel::getOutputSamples(source, 1);
    // A 0.5-amplitude sine at 0.037 rad per sample, about 260 Hz at 44100, fades by exp(-0.004 i).
    // At i 511 that is exp(-2.044), about 0.13.
    for (int i = 0; i < kBlock; ++i)
        input[i] = 0.5f * std::sin(0.037f * static_cast<float>(i)) * std::exp(-0.004f * static_cast<float>(i));

    // The input block is never rewritten, so every iteration feeds the same fading tone.
    for (auto _ : state) {
        record->processBlock(record, kBlock);
        // DoNotOptimize keeps the output pointer live, and ClobberMemory makes the record's buffer
        // writes count as observable.
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // The label is shown beside the case name in the report.
    state.SetLabel(label);

    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}

// These wrappers turn each create function into a plain Factory pointer that BENCHMARK_CAPTURE can
// pass.
qel::CModule* makeAmplifier(const char* line) { return qel::create_guitar_amplifier(line); }
qel::CModule* makeCabinet(const char* line) { return qel::create_guitar_cabinet(line); }
qel::CModule* makeCabinet2(const char* line) { return qel::create_guitar_cabinet_2(line); }
qel::CModule* makeSpringReverb(const char* line) { return qel::create_guitar_spring_reverb(line); }

// For the amplifier, id 1 is 0 in one case and 1 in the other, and the case names call these
// channel 1 and channel 2.
BENCHMARK_CAPTURE(guitarModule, guitar_amplifier_channel_1, makeAmplifier, {{1, 0.0f}, {3, 12.0f}}, "bite on");
BENCHMARK_CAPTURE(guitarModule, guitar_amplifier_channel_2, makeAmplifier, {{1, 1.0f}, {6, 40.0f}}, "drive 40 dB");
BENCHMARK_CAPTURE(guitarModule, guitar_cabinet_dry, makeCabinet, {}, "AirMix 0");
// The only difference from the dry case is id 1 set to 0.6, the value its label shows.
BENCHMARK_CAPTURE(guitarModule, guitar_cabinet_air, makeCabinet, {{1, 0.6f}}, "AirMix 0.6");
BENCHMARK_CAPTURE(guitarModule, guitar_cabinet_2, makeCabinet2, {}, "open back");
BENCHMARK_CAPTURE(guitarModule, guitar_spring_reverb, makeSpringReverb, {{1, 0.4f}}, "mix 0.4");

} // namespace
