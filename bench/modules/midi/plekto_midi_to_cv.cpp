// Cost per block of the guitar MIDI to control module with all six strings held, bending on a
// tremolo bar that moves every block, and vibrating at full modulation wheel.
#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/wires.h"
#include "modules/midi/plekto_midi_to_cv.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr int kBlock = 512;

void send(qel::CModule* record, int id, float value)
{
    qel::ParameterMessage m;
    m.kind = qel::kMessageValue;
    m.parameterId = id;
    m.moduleId = record->id;
    m.value.f = value;
    qel::deliverModuleMessage(record, &m);
}

void midiToCvBendingAndVibrating(benchmark::State& state)
{
    qel::CModule* root = qel::createGroupModule("48000 1024 0 0 main_synth bench");
    qel::CModule* source = qel::allocateModuleRecord(0);
    qel::initModule(source, 0, 1);
    qel::setOutputCarriesEvents(source, 1);
    qel::appendChildModule(root, source);
    qel::CModule* record = qel::create_plekto_midi_to_cv("48000 1024 cv");
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    qel::appendChildModule(root, record);
    qel::connectPorts(source, 1, record, 1);
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    qel::assignPortBuffers(pool, root);
    send(record, 2, 2.0f); // "Tremolo Bar": the wheel bends all six strings
    send(record, 4, 0.5f); // vibrato depth
    qel::MidiEventList* in = qel::getOutputEvents(source, 1);
    constexpr int kNotes[] = {67, 62, 58, 53, 48, 43}; // none an open string: all six vibrate
    for (int s = 0; s < 6; ++s)
        in->add(0, static_cast<uint8_t>(0x90 + s), static_cast<uint8_t>(kNotes[s]), 100);
    in->add(0, 0xB6, 1, 127);
    record->processBlock(record, kBlock);

    int64_t block = 0;
    for (auto _ : state) {
        in->clear();
        // A new wheel position every block keeps every bend ramp moving.
        const int wheel = 8192 + static_cast<int>((block++ % 16) - 8) * 900;
        in->add(100, 0xE6, static_cast<uint8_t>(wheel & 127), static_cast<uint8_t>(wheel >> 7));
        record->processBlock(record, kBlock);
        benchmark::DoNotOptimize(qel::getOutputSamples(record, 6));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.SetLabel("six strings bending and vibrating");

    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}

BENCHMARK(midiToCvBendingAndVibrating);

} // namespace
