// Cost per sample of the wahs, the tremolos and the distortion, each playing a steady tone.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/effects/wahs_distortions/auto_wah.h"
#include "modules/effects/wahs_distortions/auto_wah_minus_20_db.h"
#include "modules/effects/wahs_distortions/distortion.h"
#include "modules/effects/modulation/mpe_tremolo.h"
#include "modules/effects/modulation/tremolo.h"
#include "modules/effects/modulation/tremolo_with_wave_mix.h"
#include "modules/effects/wahs_distortions/wah.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Block length for the pool, the input tone and each processBlock call.
constexpr int kBlock = 512;

// Builds a float value message addressed to the record and delivers it directly, before runModule
// wires the record.
void sendValue(qel::CModule* record, int id, float value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessageValue;
    m.parameterId = id;
    m.moduleId = record->id;
    m.value.f = value;
    qel::deliverModuleMessage(record, &m);
}

// The module's every input carries the same tone (clock and gate inputs see it as a slow square).
void runModule(benchmark::State& state, qel::CModule* record)
{
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);
    // The source has a single output, and that one output is wired into every input of the record.
    qel::initModule(source, 0, 1);
    for (int port = 1; port <= record->inputCount; ++port)
        qel::connectPorts(source, 1, record, port);
    qel::assignPortBuffers(pool, source);
    qel::assignPortBuffers(pool, record);
    float* in = qel::getOutputSamples(source, 1);
    // A half-amplitude sine is written once and replayed in every block.
    for (int i = 0; i < kBlock; ++i)
        in[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    for (auto _ : state) {
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::freeModuleRecord(source);
    qel::freeModuleTree(record);
    qel::destroyBufferPool(pool);
}

// Filter types 0 (octave sweep) and 5 (Euler band-pass).
void BM_Wah(benchmark::State& state)
{
    qel::CModule* record = qel::create_wah("48000 1024 wah");
    // The benchmark argument, 0 or 5, is sent to parameter 6 as the filter type.
    sendValue(record, 6, static_cast<float>(state.range(0)));
    runModule(state, record);
}
BENCHMARK(BM_Wah)->ArgName("type")->Arg(0)->Arg(5);

void BM_AutoWah(benchmark::State& state)
{
    // A nonzero argument builds the minus-20-dB variant; zero builds the plain auto wah.
    qel::CModule* record = state.range(0) ? qel::create_auto_wah_minus_20_db("48000 1024 wah")
                                          : qel::create_auto_wah("48000 1024 wah");
    runModule(state, record);
}
BENCHMARK(BM_AutoWah)->ArgName("rms")->Arg(0)->Arg(1);

// Variants 1 and 3 with the square half mixed in.
void BM_Tremolo(benchmark::State& state)
{
    qel::CModule* record = state.range(0) == 3 ? qel::create_tremolo_with_wave_mix("48000 1024 trem")
                                               : qel::create_tremolo("48000 1024 trem");
    // Variant 3 sets parameter 4 of the wave-mix tremolo to 0.5, and variant 1 sets parameter 3 of
    // the plain tremolo to 1.0.
    sendValue(record, state.range(0) == 3 ? 4 : 3, state.range(0) == 3 ? 0.5f : 1.0f);
    runModule(state, record);
}
BENCHMARK(BM_Tremolo)->ArgName("variant")->Arg(1)->Arg(3);

// One exact power of two per sample for the expression-driven rate.
void BM_MpeTremolo(benchmark::State& state)
{
    qel::CModule* record = qel::create_mpe_tremolo("48000 1024 trem");
    // Parameter 15 is set to 0.5 before the module is run.
    sendValue(record, 15, 0.5f);
    runModule(state, record);
}
BENCHMARK(BM_MpeTremolo);

void BM_Distortion(benchmark::State& state)
{
    qel::CModule* record = qel::create_distortion("48000 1024 dist");
    // The argument, 0, 3 or 5, is sent to parameter 4 as the distortion type.
    sendValue(record, 4, static_cast<float>(state.range(0)));
    runModule(state, record);
}
BENCHMARK(BM_Distortion)->ArgName("type")->Arg(0)->Arg(3)->Arg(5);

} // namespace
