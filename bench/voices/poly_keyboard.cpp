// The poly keyboard's cost per block with 16 voices playing: held notes, a moving wheel, new notes every
// block, and four notes in four-voice unison.
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/simple_synth.h"
#include "modular/synth.h"
#include "voices/poly_keyboard.h"

#include <benchmark/benchmark.h>

namespace {

using namespace qel;

constexpr int kVoices = 16;

enum Scenario { kHeld = 0, kWheel = 1, kNewNotes = 2, kUnison = 3 };

// A voice copy that only takes its inputs, so that every keyboard output has a wire of its own.
CModule* createSink(const char* line)
{
    CModule* record = allocateModuleRecord(0);
    initModule(record, 3, 0);
    record->processBlock = [](CModule* r, int) { benchmark::DoNotOptimize(r->portTable); };
    setModuleTypeName(record, "sink");
    setModuleInstanceName(record, "voice");
    return record;
}

class KeyboardSynth : public SimpleSynth {
public:
    bool createGraph() override
    {
        setPolyphony(kVoices);
        if (!addModule("kbd", create_poly_keyboard, true, "0.166667 0 16"))
            return false;
        addPolyModule("voice", createSink, true, nullptr);
        for (int port = 1; port <= 3; ++port)
            connectMonoToPoly("kbd", port, 4, "voice", port);
        return true;
    }
};

void PolyKeyboardBlock(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const auto scenario = static_cast<Scenario>(state.range(1));
    MidiInputState* midi = createMidiInputState();
    KeyboardSynth synth;
    if (!synth.init(nullptr, nullptr, nullptr, nullptr, 44100, midi, nullptr, 0, 1)) {
        state.SkipWithError("the keyboard graph was not built");
        destroyMidiInputState(midi);
        return;
    }
    const int moduleId = synth.moduleByName("kbd")->id;
    const int notes = scenario == kUnison ? kVoices / 4 : kVoices;
    if (scenario == kUnison)
        synth.setParameterValue(moduleId, 7, 2);

    midi->reset();
    for (int k = 0; k < notes; ++k)
        midi->dispatchEvent(static_cast<uint32_t>(k), 0x90, static_cast<uint8_t>(48 + 2 * k), 100);
    synth.processDefault(midi, nullptr, n, nullptr);

    int block = 0;
    for (auto _ : state) {
        midi->reset();
        if (scenario == kWheel) {
            const int wheel = (block * 997) % 16384;
            midi->dispatchEvent(0, 0xE0, static_cast<uint8_t>(wheel & 0x7F), static_cast<uint8_t>(wheel >> 7));
        } else if (scenario == kNewNotes) {
            // One voice lets go and another note takes a voice, every block.
            const int k = block % kVoices;
            midi->dispatchEvent(0, 0x80, static_cast<uint8_t>(48 + 2 * k), 0);
            midi->dispatchEvent(static_cast<uint32_t>(n / 2), 0x90, static_cast<uint8_t>(48 + 2 * k), 90);
        }
        synth.processDefault(midi, nullptr, n, nullptr);
        ++block;
    }
    state.SetItemsProcessed(state.iterations() * n);
    synth.teardown();
    destroyMidiInputState(midi);
}
BENCHMARK(PolyKeyboardBlock)
    ->ArgNames({"block", "scenario"})
    ->ArgsProduct({{64, 512}, {kHeld, kWheel, kNewNotes, kUnison}});

} // namespace
