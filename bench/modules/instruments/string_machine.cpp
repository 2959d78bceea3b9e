// Speed of "string_machine" per sample: a held hammer note and a held bowed note.
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/instruments/string_machine.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// choice: the panel position of id 10 (1 hammer, 0 bow). One 512-sample block per iteration of a
// note held at middle C, struck again every 64 blocks.
void runString(benchmark::State& state, int choice)
{
    qel::CModule* group = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    qel::CModule* voice = qel::create_string_machine("44100 1024 voice");
    qel::CModule* source = qel::allocateModuleRecord(0);
    // Four inputs: port 1 carries the gate, port 2 is held at 1, and ports 3 and 4 at 0.
    qel::initModule(source, 0, 4);
    qel::appendChildModule(group, source);
    qel::appendChildModule(group, voice);
    for (int port = 1; port <= 4; ++port)
        qel::connectPorts(source, port, voice, port);
    qel::BufferPool* pool = qel::createBufferPool(512);
    qel::assignPortBuffers(pool, group);
    // A position message carries the choice in its int field, not a float value.
    qel::ParameterMessage message;
    message.kind = qel::kMessagePosition;
    message.parameterId = 10;
    message.value.i = choice;
    // This goes through the record's own handleMessage pointer rather than deliverModuleMessage.
    voice->handleMessage(voice, &message);
    // Only the bow choice (0) gets three more settings, for ids 57, 56 and 58 in that order.
    if (choice == 0) {
        // From here on the kind is a value message, so the float field carries each setting.
        message.kind = qel::kMessageValue;
        for (auto [id, value] : {std::pair{57, 0.5f}, std::pair{56, 1.0f}, std::pair{58, 0.01f}}) {
            message.parameterId = id;
            message.value.f = value;
            voice->handleMessage(voice, &message);
        }
    }
    float* gate = qel::getOutputSamples(source, 1);
    // Ports 2 to 4 are set once before the loop; only the gate is rewritten every block.
    std::fill_n(qel::getOutputSamples(source, 2), 512, 1.0f);
    std::fill_n(qel::getOutputSamples(source, 3), 512, 0.0f);
    std::fill_n(qel::getOutputSamples(source, 4), 512, 0.0f);
    int block = 0;
    for (auto _ : state) {
        std::fill_n(gate, 512, 1.0f);
        // Every 64th block starts with 16 samples of zero gate, which releases the held note and
        // strikes it again.
        if (++block % 64 == 0)
            std::fill_n(gate, 16, 0.0f);
        voice->processBlock(voice, 512);
        benchmark::DoNotOptimize(qel::getOutputSamples(voice, 1)[511]);
    }
    state.SetItemsProcessed(state.iterations() * 512);
    qel::freeModuleTree(group);
    qel::destroyBufferPool(pool);
}

void BM_StringMachineHammer(benchmark::State& state) { runString(state, 1); }
void BM_StringMachineBow(benchmark::State& state) { runString(state, 0); }
BENCHMARK(BM_StringMachineHammer);
BENCHMARK(BM_StringMachineBow);

} // namespace
