// The JW Polyvkey's cost per block with 16 voices in four-voice unison, with the arpeggiator off
// and on: four held notes, a moving wheel and a new note every block.
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/simple_synth.h"
#include "modular/synth.h"
#include "voices/jw_polyvkey.h"

#include <benchmark/benchmark.h>

namespace {

using namespace qel;

constexpr int kVoices = 16;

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

class JwKeyboardSynth : public SimpleSynth {
public:
    bool createGraph() override
    {
        setPolyphony(kVoices);
        if (!addModule("kbd", create_jw_polyvkey, true, "0.166667 0 16"))
            return false;
        addPolyModule("voice", createSink, true, nullptr);
        for (int port = 1; port <= 3; ++port)
            connectMonoToPoly("kbd", port, 3, "voice", port);
        return true;
    }
};

void JwPolyvkeyUnisonBlock(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const bool arpeggio = state.range(1) != 0;
    MidiInputState* midi = createMidiInputState();
    JwKeyboardSynth synth;
    if (!synth.init(nullptr, nullptr, nullptr, nullptr, 44100, midi, nullptr, 0, 1)) {
        state.SkipWithError("the keyboard graph was not built");
        destroyMidiInputState(midi);
        return;
    }
    const int moduleId = synth.moduleByName("kbd")->id;
    synth.setParameterValue(moduleId, 7, 2); // four voices per note
    synth.setParameterValue(moduleId, 136, arpeggio ? 1.0f : 0.0f);
    synth.setParameterValue(moduleId, 142, 20.0f); // a step every 2205 samples

    midi->reset();
    for (int k = 0; k < kVoices / 4; ++k)
        midi->dispatchEvent(static_cast<uint32_t>(k), 0x90, static_cast<uint8_t>(48 + 4 * k), 100);
    synth.processDefault(midi, nullptr, n, nullptr);

    int block = 0;
    for (auto _ : state) {
        midi->reset();
        const int wheel = (block * 997) % 16384;
        midi->dispatchEvent(0, 0xE0, static_cast<uint8_t>(wheel & 0x7F), static_cast<uint8_t>(wheel >> 7));
        const int k = block % (kVoices / 4);
        midi->dispatchEvent(0, 0x80, static_cast<uint8_t>(48 + 4 * k), 0);
        midi->dispatchEvent(static_cast<uint32_t>(n / 2), 0x90, static_cast<uint8_t>(48 + 4 * k), 90);
        synth.processDefault(midi, nullptr, n, nullptr);
        ++block;
    }
    state.SetItemsProcessed(state.iterations() * n);
    synth.teardown();
    destroyMidiInputState(midi);
}
BENCHMARK(JwPolyvkeyUnisonBlock)->ArgNames({"block", "arpeggio"})->ArgsProduct({{64, 512}, {0, 1}});

} // namespace
