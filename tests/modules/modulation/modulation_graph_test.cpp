// A synth graph in which a generic 8 × 4 matrix, fed by a keyboard-like MIDI source, moves the
// gain parameter of another module on controller and pressure events.
#include "modules/modulation/generic_param_modulation_matrix.h"

#include "modular/midi_input_state.h"
#include "modular/test_modules.h"
#include "modular/test_synth.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

using test::HandBuiltSynth;

MidiInputState* keysInput = nullptr;

int keysAccept(CModule*, int kind) { return kind == kServiceMidiInput ? 1 : 0; }

int keysAttach(CModule*, int kind, ...)
{
    if (kind != kServiceMidiInput)
        return 0;
    va_list arguments;
    va_start(arguments, kind);
    keysInput = va_arg(arguments, MidiInputState*);
    va_end(arguments);
    return 1;
}

// Hands the synth's MIDI on, relative to the chunk, as a keyboard module passes it down a wire.
void keysBlock(CModule* record, int n)
{
    MidiEventList* out = getOutputEvents(record, 1);
    out->clear();
    if (!keysInput)
        return;
    for (std::size_t e = 0; e < keysInput->events.count; ++e)
        out->addEvent(keysInput->events.events[e]);
}

float clamp1(float x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }

TEST(ModulationGraph, ControllerEventsMoveAnotherModulesParameterByTheClampedScaledSum)
{
    CModule* matrix = nullptr;
    CModule* amp = nullptr;
    HandBuiltSynth synth([&](HandBuiltSynth& s) {
        CModule* keys = s.add("keys", 0, 1);
        keys->acceptsService = keysAccept;
        keys->attachService = keysAttach;
        keys->processBlock = keysBlock;
        setOutputCarriesEvents(keys, 1);
        matrix = s.add(create_generic_param_modulation_matrix_8_4("44100 1024 5 mods"));
        connectPorts(keys, 1, matrix, 1);
        amp = s.add(test::create_test_gain("44100 1024 0.25 amp"));
    });
    MidiInputState* midi = createMidiInputState();
    test::RecordingWriter host;
    host.messages.reserve(1024);
    ASSERT_TRUE(synth.init(nullptr, nullptr, &host, nullptr, 44100, midi, nullptr, 0, 1));
    ASSERT_NE(keysInput, nullptr);

    // Destination 1: the amp's gain (id 1), at half scale.
    ASSERT_EQ(matrix->attachService(matrix, kServiceModulationSingle, amp, 1, 0.5), 1);
    const int m = matrix->id;
    // Source 6 follows controller 74 with its knob at 0.9; source 8 follows channel pressure with
    // its master knob at 0.1. Both route to destination 1.
    synth.setParameterValue(m, 5, 2 + 74);
    synth.setParameterValue(m, 9 + 4 * 5 + 2, 1);   // s6_dest_3
    synth.setParameterValue(m, 42 + 4 * 5 + 2, 0.8f); // s6_amount_3
    synth.setParameterValue(m, 84 + 5, 0.9f);        // modulator6_knob
    synth.setParameterValue(m, 7, 1);
    synth.setParameterValue(m, 9 + 4 * 7 + 3, 1);   // s8_dest_4
    synth.setParameterValue(m, 42 + 4 * 7 + 3, -0.5f); // s8_amount_4
    synth.setParameterValue(m, 93 + 7, 0.1f);        // modulator8_master_knob
    auto& gain = static_cast<test::TestGain*>(adaptedModule(amp))->gain;
    const float knobsOnly = 0.0f + clamp1(0.8f * 0.9f) * 0.5f + clamp1(-0.5f * 0.1f) * 0.5f;
    EXPECT_EQ(gain.getValue(), knobsOnly);

    // One block of three chunks: the controller in the first and second, pressure in the third.
    midi->reset();
    midi->dispatchEvent(100, 0xB0, 74, 32);
    midi->dispatchEvent(700, 0xB3, 74, 127);
    midi->dispatchEvent(1200, 0xD0, 64, 0);
    auto& changes = static_cast<test::TestGain*>(adaptedModule(amp))->changes;
    changes.clear();
    changes.reserve(16); // the test module's own log must not allocate under the watch
    host.messages.clear();
    float left[1300], right[1300];
    float* outputs[2] = {left, right};
    {
        test::RealtimeWatch watch;
        synth.processDefault(midi, outputs, 1300, nullptr);
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
    const float pressure = 64 * 0.007874016f;
    // 0.8 × (0.9 + 1) clamps to 1 before the scale.
    EXPECT_EQ(gain.getValue(), 0.0f + 1.0f * 0.5f + clamp1(-0.5f * ((0.0f + pressure) + 0.1f)) * 0.5f);
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>(3, {1, 0}))); // one push per chunk

    // Every chunk reports both outputs of every source: 3 × 16 reports, the last ones final.
    ASSERT_EQ(host.messages.size(), 48u);
    EXPECT_EQ(host.messages[32 + 10].parameterId, 102 + 5);
    EXPECT_EQ(host.messages[32 + 10].value.f, 1.0f);
    EXPECT_EQ(host.messages[32 + 15].parameterId, 111 + 7);
    EXPECT_EQ(host.messages[32 + 15].value.f, 0.1f + pressure);

    synth.teardown();
    destroyMidiInputState(midi);
    keysInput = nullptr;
}

} // namespace
} // namespace qel
