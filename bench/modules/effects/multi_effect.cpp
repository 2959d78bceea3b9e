// Cost per block of the multi-effect with a light effect (the equaliser) and heavy ones (the
// oversampled waveshaper, the large hall) selected, beside the same effects run standalone.
#include "modular/module.h"
#include "modular/module_state.h"
#include "modular/wires.h"
#include "modules/distortion/dist_waveshaper_with_tone.h"
#include "modules/effects/equalisers/effect_eq_3.h"
#include "modules/effects/multi_effect.h"
#include "modules/effects/reverbs/reverberator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 512;
// Positions of the multi-effect's selector on parameter 1; the standalone benchmark uses the same
// numbers to decide which modules to build.
constexpr int kEqualiser = 18;
constexpr int kDistortion = 19;
constexpr int kLargeHall = 24;

// Left gets a half-amplitude sine and right a half-amplitude cosine at another rate, both written
// once for the whole run.
void fillInput(float* left, float* right)
{
    for (int i = 0; i < kBlock; ++i) {
        left[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        right[i] = 0.5f * std::cos(0.031f * static_cast<float>(i));
    }
}

// Records on one buffer pool behind a stereo source; the source's two outputs feed `inputs`.
struct Bench {
    // The pool is created in the member initializer, so it already exists when the constructor
    // body makes the source; the destructor frees the record trees first, then the source, then
    // the pool.
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::CModule* source = nullptr;
    std::vector<qel::CModule*> records;

    Bench()
    {
        source = qel::allocateModuleRecord(0);
        qel::initModule(source, 0, 2);
    }
    ~Bench()
    {
        for (qel::CModule* r : records)
            qel::freeModuleTree(r);
        qel::freeModuleRecord(source);
        qel::destroyBufferPool(pool);
    }
    // Record fed by the source's outputs on its inputs, in order.
    void add(qel::CModule* record, std::vector<int> sourceOutputs)
    {
        for (std::size_t k = 0; k < sourceOutputs.size(); ++k)
            qel::connectPorts(source, sourceOutputs[k], record, static_cast<int>(k) + 1);
        records.push_back(record);
    }
    // Must be called after the last add, because buffers are assigned only once the wiring is
    // complete; the inputs are filled only after that.
    void finish()
    {
        qel::assignPortBuffers(pool, source);
        for (qel::CModule* r : records)
            qel::assignPortBuffers(pool, r);
        fillInput(qel::getOutputSamples(source, 1), qel::getOutputSamples(source, 2));
    }
    // Records are processed in the order they were added, and each one's first output is kept
    // alive.
    void run()
    {
        for (qel::CModule* r : records) {
            r->processBlock(r, kBlock);
            benchmark::DoNotOptimize(qel::getOutputSamples(r, 1)[kBlock - 1]);
        }
    }
};

void BM_MultiEffect(benchmark::State& state)
{
    Bench bench;
    qel::CModule* unit = qel::create_multi_effect("48000 1024 multi");
    bench.add(unit, {1, 2});
    bench.finish();
    // The effect is selected once, before timing starts, with a position message carrying the
    // benchmark argument.
    qel::ParameterMessage select;
    select.kind = qel::kMessagePosition;
    select.parameterId = 1;
    select.moduleId = unit->id;
    select.value.i = static_cast<int>(state.range(0));
    qel::deliverModuleMessage(unit, &select);
    for (auto _ : state)
        bench.run();
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_MultiEffect)->ArgName("effect")->Arg(kEqualiser)->Arg(kDistortion)->Arg(kLargeHall);

// The same effects as the unit loads them, without the hosted synth around them.
void BM_StandaloneEffect(benchmark::State& state)
{
    Bench bench;
    const int effect = static_cast<int>(state.range(0));
    // Sets the saved flag and then parses the text into the record, leaving its other settings at
    // their defaults.
    auto load = [](qel::CModule* record, const char* text) {
        record->saved = 1; // only saved records read state text
        std::istringstream in(text);
        qel::readModuleState(record, in, false);
    };
    // The large hall is built as one stereo reverberator; every other effect becomes two mono
    // records, one for each source channel.
    if (effect == kLargeHall) {
        qel::CModule* reverb = qel::create_reverberator("48000 1024 hall");
        load(reverb, "reverberator ReverbLargeHall version 1 { decay 2.7948 cutoff 0.135532 diffusion -0.493307 "
                     "size 0.88189 size_ratio 2 low_freq_cutoff 74.7162 mix 0.346317 bypass 0 }");
        bench.add(reverb, {1, 2});
    } else {
        for (int voice = 1; voice <= 2; ++voice) {
            qel::CModule* record = effect == kEqualiser ? qel::create_effect_eq_3("48000 1024 eq")
                                                        : qel::create_dist_waveshaper_with_tone("48000 1024 dist");
            // Only the distortion is given state text, so the equaliser runs with its default
            // settings.
            if (effect == kDistortion) {
                load(record, "dist_waveshaper_with_tone Distortion2 version 1 { shape 7 tone 1 pre_gain 1 "
                             "post_gain 1 bias 0 oversampling 3 }");
            }
            bench.add(record, {voice});
        }
    }
    bench.finish();
    for (auto _ : state)
        bench.run();
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_StandaloneEffect)->ArgName("effect")->Arg(kEqualiser)->Arg(kDistortion)->Arg(kLargeHall);

} // namespace
