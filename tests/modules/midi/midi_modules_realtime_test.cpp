// The MIDI utility, merger and auto-chord modules' processing, attaches and messages allocate
// nothing and lock nothing.
#include "voices/midi_module_rig.h"

#include "modular/midi_input_state.h"
#include "modular/parameter_message.h"
#include "modules/midi/fidelon_pitch_wheel_handler.h"
#include "modules/midi/midi_all_notes_off.h"
#include "modules/midi/midi_all_sound_off.h"
#include "modules/midi/midi_channel_selector.h"
#include "modules/midi/midi_damper_pedal.h"
#include "modules/midi/midi_merger.h"
#include "modules/midi/midi_merger_4.h"
#include "modules/midi/midi_prepared_input.h"
#include "modules/midi/midi_raw_input.h"
#include "modules/midi/midi_split.h"
#include "modules/midi/plekto_auto_chord.h"
#include "modules/midi/plekto_auto_chord_immediate_refresh.h"
#include "modules/midi/tonbrel_2_velocity_adapter.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::ev;

// Each module gets its own rig and runs through an attach, a 32-sample chunk, a parameter message,
// a 480-sample chunk, a reset and a 64-sample chunk while a RealtimeWatch counts heap allocations
// and lock acquisitions; both counts must end at zero.
TEST(MidiUtilityModulesRealtime, ProcessingAttachesAndMessagesAllocateNothing)
{
    // Each row names one parameter id and value for the message sent between the first two chunks,
    // so a message handler runs inside the watched span.
    const struct {
        CModule* (*factory)(const char*);
        int parameterId;
        float value;
    } cases[] = {
        {create_tonbrel_2_velocity_adapter, 0, 0.0f},  {create_midi_raw_input, 0, 0.0f},
        {create_midi_channel_selector, 2, 1.0f},       {create_midi_damper_pedal, 0, 0.0f},
        {create_midi_all_notes_off, 0, 0.0f},          {create_midi_all_sound_off, 0, 0.0f},
        {create_midi_prepared_input, 0, 0.0f},         {create_midi_split, 5, 0.0f},
        {create_midi_merger, 0, 0.0f},                 {create_midi_merger_4, 0, 0.0f},
        {create_fidelon_pitch_wheel_handler, 2, 3.0f}, {create_plekto_auto_chord, 100, 1.0f},
        {create_plekto_auto_chord_immediate_refresh, 100, 2.0f},
    };
    MidiInputState* midi = createMidiInputState();
    // The events cover notes, damper, modulation, pitch bend, channel pressure, a system status,
    // controllers 123 and 120, note 200 beyond 0 to 127, a clock byte and a note at time 300 that
    // falls in the 480-sample chunk.
    const MidiEvent played[] = {
        ev(0, 0x90, 48, 100), ev(1, 0x90, 72, 90),   ev(3, 0xB0, 64, 127), ev(5, 0x90, 46, 90),
        ev(9, 0xE0, 0, 100),  ev(11, 0xD0, 50, 0),   ev(12, 0xB0, 1, 90),  ev(15, 0x80, 48, 0),
        ev(17, 0xF0, 0x80, 64), ev(20, 0xB0, 64, 0), ev(25, 0xB0, 123, 0), ev(26, 0xB0, 120, 0),
        ev(27, 0x90, 200, 1), ev(30, 0xF8, 0, 0),    ev(40, 0x90, 73, 80), ev(300, 0x90, 50, 70),
    };
    for (const MidiEvent& e : played)
        midi->events.addEvent(e);
    for (const auto& c : cases) {
        test::MidiModuleRig rig(c.factory, "44100 1024 m");
        ASSERT_NE(rig.module, nullptr);
        SCOPED_TRACE(rig.module->typeName);
        // Each input gets a constant 0.5 signal and, where its source has an event list, the same
        // played events, so mergers see input on every port.
        for (int k = 1; k <= rig.module->inputCount; ++k) {
            rig.fill(k, 0.5f);
            if (MidiEventList* list = getOutputEvents(rig.sources[k - 1], 1))
                for (const MidiEvent& e : played)
                    list->addEvent(e);
        }
        // The message is filled in before the watch starts, outside the measured span.
        ParameterMessage m;
        m.kind = kMessageValue;
        m.parameterId = c.parameterId;
        m.moduleId = rig.module->id;
        m.value.f = c.value;
        const test::RealtimeWatch watch;
        // Only modules that accept the MIDI input service get the shared state attached.
        if (rig.module->acceptsService(rig.module, kServiceMidiInput))
            rig.module->attachService(rig.module, kServiceMidiInput, midi, 0);
        rig.module->processBlock(rig.module, 32);
        deliverModuleMessage(rig.module, &m);
        rig.module->processBlock(rig.module, 480);
        // The reset comes before the last chunk, so processing right after a reset is measured
        // too.
        rig.module->reset(rig.module);
        rig.module->processBlock(rig.module, 64);
        const test::RealtimeCounts counts = watch.counts();
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.locks, 0);
    }
    destroyMidiInputState(midi);
}

} // namespace
} // namespace qel
