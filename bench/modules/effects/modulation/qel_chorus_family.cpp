// Cost per sample of the qel flanger and choruses, their voices swung by a modulation input, with
// and without a value gliding on the control ramps.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/effects/modulation/qel_chorus.h"
#include "modules/effects/modulation/qel_flanger.h"
#include "modules/effects/modulation/qel_stereo_chorus.h"
#include "modules/effects/modulation/qel_stst_chorus.h"
#include "modules/effects/modulation/qel_stst_chorus_unity_gain.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kBlock = 512;

using Factory = qel::CModule* (*)(const char*);

// Builds a float value message addressed to the record's own id and delivers it directly to the
// record.
void sendValue(qel::CModule* record, int id, float value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessageValue;
    m.parameterId = id;
    m.moduleId = record->id;
    m.value.f = value;
    qel::deliverModuleMessage(record, &m);
}

// Argument: "gliding". Four voices (the flanger: feedback), depth and mix at half; when gliding the
// delay and the mix are retargeted every 4 blocks, before their ramps end.
void run(benchmark::State& state, Factory factory)
{
    qel::CModule* record = factory("48000 1024 fx");
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = qel::allocateModuleRecord(0);
    // The source gets one output per record input, and each output is wired to the input with the
    // same number.
    qel::initModule(source, 0, record->inputCount);
    for (int port = 1; port <= record->inputCount; ++port)
        qel::connectPorts(source, port, record, port);
    qel::assignPortBuffers(pool, source);
    qel::assignPortBuffers(pool, record);
    for (int port = 1; port <= record->inputCount; ++port) {
        float* in = qel::getOutputSamples(source, port);
        // The last input is the modulation input and all earlier ones carry audio; with three
        // inputs, ports 1 and 2 get sines stepping 0.05 and 0.10 radians per sample, and port 3
        // gets a slow sine of amplitude 0.5.
        const bool audio = port < record->inputCount;
        for (int i = 0; i < kBlock; ++i)
            in[i] = audio ? std::sin(0.05f * static_cast<float>(i * port)) : 0.5f * std::sin(0.0123f * i);
    }
    // Comparing function pointers identifies the module: the flanger and the plain chorus take the
    // mix on parameter 4, and the other three take it on parameter 5.
    const bool flanger = factory == qel::create_qel_flanger;
    const int mixId = flanger || factory == qel::create_qel_chorus ? 4 : 5;
    // Parameter 2 gets 0.7 for the flanger and 1.0 for the choruses; parameters 3 and the mix both
    // start at half.
    sendValue(record, 2, flanger ? 0.7f : 1.0f);
    sendValue(record, 3, 0.5f);
    sendValue(record, mixId, 0.5f);
    const bool gliding = state.range(0) != 0;
    int block = 0;
    for (auto _ : state) {
        // The check runs before block is incremented, so the first retarget happens before any
        // audio is processed; blocks 0, 8, 16 go up and blocks 4, 12, 20 go down.
        if (gliding && block % 4 == 0) {
            const bool up = (block / 4) % 2 == 0;
            // Parameter 1 swings between 3 and 1 on the flanger and between 20 and 10 on the
            // choruses.
            sendValue(record, 1, flanger ? (up ? 3.0f : 1.0f) : (up ? 20.0f : 10.0f));
            sendValue(record, mixId, up ? 0.8f : 0.3f);
        }
        ++block;
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 1)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::freeModuleRecord(source);
    qel::freeModuleTree(record);
    qel::destroyBufferPool(pool);
}

// Each wrapper passes its factory to run, and run frees the module when it finishes.
void BM_QelFlanger(benchmark::State& state) { run(state, qel::create_qel_flanger); }
void BM_QelChorus(benchmark::State& state) { run(state, qel::create_qel_chorus); }
void BM_QelStereoChorus(benchmark::State& state) { run(state, qel::create_qel_stereo_chorus); }
void BM_QelStStChorus(benchmark::State& state) { run(state, qel::create_qel_stst_chorus); }
void BM_QelStStChorusUnityGain(benchmark::State& state) { run(state, qel::create_qel_stst_chorus_unity_gain); }

BENCHMARK(BM_QelFlanger)->ArgName("gliding")->Arg(0)->Arg(1);
BENCHMARK(BM_QelChorus)->ArgName("gliding")->Arg(0)->Arg(1);
BENCHMARK(BM_QelStereoChorus)->ArgName("gliding")->Arg(0)->Arg(1);
BENCHMARK(BM_QelStStChorus)->ArgName("gliding")->Arg(0)->Arg(1);
BENCHMARK(BM_QelStStChorusUnityGain)->ArgName("gliding")->Arg(0)->Arg(1);

} // namespace
