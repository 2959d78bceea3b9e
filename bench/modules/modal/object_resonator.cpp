// Speed of the object resonator's block processing and of building modal systems.
#include "dsp/modal_system.h"
#include "modules/modal/object_resonator.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// One 256-sample block of the full 71-mode bank, with a control glide in every block.
void BM_ObjectResonatorBlock(benchmark::State& state)
{
    auto object = std::make_unique<qel::ObjectResonator>();
    object->init(48000.0f);
    object->controls[qel::ObjectResonator::kQuality].target = static_cast<float>(state.range(0));
    std::vector<float> input(256, 0.0f);
    input[0] = 1.0f;
    object->forceInput = input.data();
    float pitch = 0.0f;
    for (auto _ : state) {
        pitch = pitch > 1.0f ? 0.0f : pitch + 0.01f;
        object->controls[qel::ObjectResonator::kPitch].target = pitch;
        object->process(256);
        benchmark::DoNotOptimize(object->audioOutput[255]);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_ObjectResonatorBlock)->Arg(16)->Arg(64)->Arg(71);

// A membrane of 100 modes: the largest build a modal module makes at creation.
void BM_MembraneBuild(benchmark::State& state)
{
    for (auto _ : state) {
        qel::t_modal_system* s = qel::create_membrane_modal_system(static_cast<int>(state.range(0)), 1.0f, 1.3f,
                                                                   100.0f, 0.01f, 1.0f);
        benchmark::DoNotOptimize(s->K);
        qel::free_modal_system(s);
    }
}
BENCHMARK(BM_MembraneBuild)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
