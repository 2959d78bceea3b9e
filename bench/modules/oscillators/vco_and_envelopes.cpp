// Cost per sample of the oscillator "vco" in each waveform and of the envelopes "adsr" and
// "vadsr" on each curve, driven through their block callbacks as the synth runs them.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/envelopes/adsr.h"
#include "modules/envelopes/vadsr.h"
#include "modules/oscillators/vco.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kBlock = 512;

// The module under a group with a source record whose outputs feed every input.
class Bench {
public:
    explicit Bench(qel::CModule* module) : module_(module)
    {
        root_ = qel::createGroupModule("48000 1024 0 0 main_synth bench");
        source_ = qel::allocateModuleRecord(0);
        qel::initModule(source_, 0, module->inputCount);
        qel::appendChildModule(root_, source_);
        qel::appendChildModule(root_, module);
        for (int k = 1; k <= module->inputCount; ++k)
            qel::connectPorts(source_, k, module, k);
        pool_ = qel::createBufferPool(kBlock);
        qel::assignPortBuffers(pool_, root_);
    }
    ~Bench()
    {
        qel::freeModuleTree(root_);
        qel::destroyBufferPool(pool_);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    float* input(int port) { return qel::getOutputSamples(source_, port); }
    void hold(int port, float value) { std::fill(input(port), input(port) + kBlock, value); }
    void send(int id, float x)
    {
        qel::ParameterMessage m;
        m.kind = qel::kMessagePositionFloat;
        m.parameterId = id;
        m.value.f = x;
        module_->handleMessage(module_, &m);
    }
    void block() { module_->processBlock(module_, kBlock); }
    float last() { return qel::getOutputSamples(module_, 1)[kBlock - 1]; }

private:
    qel::CModule* module_;
    qel::CModule* root_ = nullptr;
    qel::CModule* source_ = nullptr;
    qel::BufferPool* pool_ = nullptr;
};

// Range(0) is the waveform: 0 sine, 1 pulse, 2 sawtooth, 3 noise, 4 impulse train. The
// modulation inputs carry a slow vibrato and a width sweep, so the control steps do real work.
void BM_Vco(benchmark::State& state)
{
    Bench b(qel::create_vco("48000 1024 osc"));
    b.send(4, static_cast<float>(state.range(0)));
    b.send(1, 90);
    b.send(5, 16);
    b.send(8, 64);
    for (int i = 0; i < kBlock; ++i) {
        b.input(1)[i] = 0.1f * static_cast<float>(i % 64) / 64.0f;
        b.input(3)[i] = static_cast<float>(i) / kBlock;
    }
    for (auto _ : state) {
        b.block();
        benchmark::DoNotOptimize(b.last());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Vco)->DenseRange(0, 4);

// Range(0): 0 exponential, 1 linear. The gate is held for 16 blocks and released for 16, so
// every stage runs; short times keep segments starting.
template <qel::CModule* (*Create)(const char*)>
void BM_Envelope(benchmark::State& state)
{
    Bench b(Create("48000 1024 0.01 0.05 0.5 0.08 env"));
    b.send(5, static_cast<float>(state.range(0)));
    for (int k = 2; k <= 5 && Create == qel::create_vadsr; ++k)
        b.hold(k, 0.6f);
    long blocks = 0;
    for (auto _ : state) {
        if (blocks % 16 == 0)
            b.hold(1, (blocks / 16) % 2 ? 0.0f : 1.0f);
        ++blocks;
        b.block();
        benchmark::DoNotOptimize(b.last());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK_TEMPLATE(BM_Envelope, qel::create_adsr)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Envelope, qel::create_vadsr)->Arg(0)->Arg(1);

} // namespace
