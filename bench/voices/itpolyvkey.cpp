// The in-tune keyboard's cost per block with 16 voices and tuning on: a held chord that only glides,
// and a chord that changes every block, which runs the analysis after every note.
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/simple_synth.h"
#include "modular/synth.h"
#include "voices/itpolyvkey.h"

#include <benchmark/benchmark.h>

namespace {

using namespace qel;

constexpr int kVoices = 16;

enum Scenario { kHeldChord = 0, kChangingChord = 1, kVibrato = 2 };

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

class InTuneSynth : public SimpleSynth {
public:
    bool createGraph() override
    {
        setPolyphony(kVoices);
        if (!addModule("kbd", create_itpolyvkey, true, "0.166667 0 16"))
            return false;
        addPolyModule("voice", createSink, true, nullptr);
        for (int port = 1; port <= 3; ++port)
            connectMonoToPoly("kbd", port, 3, "voice", port);
        return true;
    }
};

void InTuneKeyboardBlock(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const auto scenario = static_cast<Scenario>(state.range(1));
    MidiInputState* midi = createMidiInputState();
    InTuneSynth synth;
    if (!synth.init(nullptr, nullptr, nullptr, nullptr, 44100, midi, nullptr, 0, 1)) {
        state.SkipWithError("the keyboard graph was not built");
        destroyMidiInputState(midi);
        return;
    }
    CModule* keyboard = synth.moduleByName("kbd");
    // Panel positions, as the keyboard's panel sends them.
    auto position = [keyboard](int id, float p) {
        ParameterMessage message;
        message.kind = kMessagePositionFloat;
        message.parameterId = id;
        message.moduleId = keyboard->id;
        message.value.f = p;
        keyboard->handleMessage(keyboard, &message);
    };
    position(13, 1.0f);  // tuning on
    position(12, 60.0f); // start errors of a few cents
    position(11, 80.0f); // glides of a few hundred milliseconds
    if (scenario == kVibrato)
        position(30, 1.0f);

    // A wide chord of thirds and fifths over three octaves.
    static constexpr int kChord[kVoices] = {36, 43, 48, 52, 55, 60, 64, 67, 70, 72, 76, 79, 82, 84, 88, 91};
    midi->reset();
    for (int k = 0; k < kVoices; ++k)
        midi->dispatchEvent(static_cast<uint32_t>(k), 0x90, static_cast<uint8_t>(kChord[k]), 100);
    synth.processDefault(midi, nullptr, n, nullptr);

    int block = 0;
    for (auto _ : state) {
        midi->reset();
        if (scenario == kChangingChord) {
            // Two notes move by a semitone every block: four analyses per block.
            const int k = block % kVoices;
            const int moved = kChord[k] + (block / kVoices % 2 ? 0 : 1);
            const int back = kChord[k] + (block / kVoices % 2 ? 1 : 0);
            midi->dispatchEvent(0, 0x80, static_cast<uint8_t>(back), 0);
            midi->dispatchEvent(static_cast<uint32_t>(n / 4), 0x90, static_cast<uint8_t>(moved), 90);
            const int j = (block + 5) % kVoices;
            midi->dispatchEvent(static_cast<uint32_t>(n / 2), 0x80, static_cast<uint8_t>(kChord[j]), 0);
            midi->dispatchEvent(static_cast<uint32_t>(3 * n / 4), 0x90, static_cast<uint8_t>(kChord[j]), 80);
        }
        synth.processDefault(midi, nullptr, n, nullptr);
        ++block;
    }
    state.SetItemsProcessed(state.iterations() * n);
    synth.teardown();
    destroyMidiInputState(midi);
}

BENCHMARK(InTuneKeyboardBlock)
    ->ArgNames({"block", "scenario"})
    ->Args({512, kHeldChord})
    ->Args({512, kChangingChord})
    ->Args({512, kVibrato})
    ->Args({64, kChangingChord});

} // namespace
