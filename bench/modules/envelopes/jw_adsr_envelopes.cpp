// Cost per sample of sixteen voices of "jw_vadsr" (each curve) and of "jw_vadsr2", with notes
// starting and ending and a modulation input, driven through their block callbacks.
#include "modular/module.h"
#include "modules/envelopes/jw_vadsr.h"
#include "modules/envelopes/jw_vadsr2.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace {

constexpr int kBlock = 512;
constexpr int kVoices = 16;

// One record per voice with its own input and output buffers in the record's port table.
class Voices {
public:
    explicit Voices(qel::CModule* (*factory)(const char*), const char* line)
    {
        for (int v = 0; v < kVoices; ++v) {
            Voice& voice = voices_[v];
            voice.record = factory(line);
            const int ports = voice.record->inputCount + voice.record->outputCount;
            voice.buffers.assign(static_cast<std::size_t>(ports), std::vector<float>(kBlock, 0.0f));
            voice.table.assign(static_cast<std::size_t>(ports), qel::PortTableEntry{nullptr, nullptr});
            for (int p = 0; p < ports; ++p)
                voice.table[p].samples = voice.buffers[p].data();
            voice.record->portTable = voice.table.data();
            for (int i = 0; i < kBlock; ++i)
                voice.buffers[1][i] = 0.3f + 0.05f * static_cast<float>(v % 8);
        }
    }
    ~Voices()
    {
        for (Voice& voice : voices_) {
            voice.record->portTable = nullptr;
            qel::freeModuleRecord(voice.record);
        }
    }
    Voices(const Voices&) = delete;
    Voices& operator=(const Voices&) = delete;

    void send(int id, float value)
    {
        for (Voice& voice : voices_) {
            qel::ParameterMessage m;
            m.kind = qel::kMessageValue;
            m.parameterId = id;
            m.moduleId = 0;
            m.value.f = value;
            qel::deliverModuleMessage(voice.record, &m);
        }
    }

    // Each voice's gate is held for a stretch of blocks that depends on the voice, then released.
    float block()
    {
        float sum = 0.0f;
        for (int v = 0; v < kVoices; ++v) {
            Voice& voice = voices_[v];
            const bool on = (count_ + v) % (8 + v) < 5;
            for (int i = 0; i < kBlock; ++i)
                voice.buffers[0][i] = on ? 1.0f : 0.0f;
            voice.record->processBlock(voice.record, kBlock);
            sum += voice.buffers[voice.record->inputCount][kBlock - 1];
        }
        ++count_;
        return sum;
    }

private:
    struct Voice {
        qel::CModule* record = nullptr;
        std::vector<std::vector<float>> buffers;
        std::vector<qel::PortTableEntry> table;
    };
    std::array<Voice, kVoices> voices_;
    long count_ = 0;
};

// Range(0): 0 linear, 1 exponential ramps.
void BM_JwVadsr(benchmark::State& state)
{
    Voices voices(qel::create_jw_vadsr, "48000 1024 0.02 0.05 0.6 0.04 env");
    voices.send(5, static_cast<float>(state.range(0)));
    voices.send(7, 1.0f);
    voices.send(8, 1.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(voices.block());
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_JwVadsr)->DenseRange(0, 1);

// Range(0): the loop mode "Off", "AD", "ADR", "Once".
void BM_JwVadsr2(benchmark::State& state)
{
    Voices voices(qel::create_jw_vadsr2, "48000 1024 env");
    voices.send(qel::JwVadsr2Module::kAttackId, 0.02f);
    voices.send(qel::JwVadsr2Module::kDecayId, 0.05f);
    voices.send(qel::JwVadsr2Module::kSustainId, 0.6f);
    voices.send(qel::JwVadsr2Module::kReleaseId, 0.04f);
    voices.send(qel::JwVadsr2Module::kAmpModId, 1.0f);
    voices.send(qel::JwVadsr2Module::kAttackModId, 1.0f);
    voices.send(qel::JwVadsr2Module::kLoopId, static_cast<float>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(voices.block());
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_JwVadsr2)->DenseRange(0, 3);

} // namespace
