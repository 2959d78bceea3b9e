// The MIDI modules' block processing, attaches and messages allocate nothing and lock nothing.
#include "midi_module_rig.h"

#include "modular/midi_input_state.h"
#include "support/realtime_watch.h"
#include "voices/direct_midi_to_cv_basic.h"
#include "voices/midi_input.h"
#include "voices/midi_polyphony_manager.h"
#include "voices/midi_raw_to_clean.h"
#include "voices/midi_to_cv_basic.h"
#include "voices/mpe_source.h"
#include "voices/tonbrel_3_pitch_wheel.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::ev;

TEST(MidiModulesRealtime, ProcessingAttachesAndMessagesAllocateNothing)
{
    // Each case gives a factory, its config line and the parameter id the value message targets;
    // the midi input module's line has an extra field and it uses parameter 0.
    struct Case {
        CModule* (*factory)(const char*);
        const char* line;
        int parameterId;
    } cases[] = {
        {create_tonbrel_3_pitch_wheel, "44100 1024 m", 1},
        {create_mpe_source, "44100 1024 m", 4},
        {create_direct_midi_to_cv_basic, "44100 1024 m", 6},
        {create_midi_to_cv_basic, "44100 1024 m", 6},
        {create_midi_polyphony_manager, "44100 1024 m", 1},
        {create_midi_raw_to_clean, "44100 1024 m", 1},
        {create_midi_input, "44100 1024 0 m", 0},
    };
    // One state shared by every case, filled once before the loop and attached only to modules
    // that accept the MIDI input service.
    MidiInputState* midi = createMidiInputState();
    // A mix of channel messages, an event shaped like retuneEvent's and a 0xF8, all before sample
    // 32 so the first 32-sample block meets each of them.
    const MidiEvent played[] = {
        ev(0, 0x90, 60, 100), ev(3, 0xB0, 64, 127), ev(5, 0x90, 64, 90), ev(9, 0xE0, 0, 100),
        ev(11, 0xD0, 50, 0),  ev(12, 0xB0, 1, 90),  ev(13, 0xA0, 60, 40), ev(15, 0x80, 60, 0),
        ev(17, 0xF0, 0x80, 64, 0x3C000000), ev(20, 0xB0, 64, 0), ev(25, 0xB0, 123, 0), ev(30, 0xF8, 0, 0),
    };
    for (const MidiEvent& e : played)
        midi->events.addEvent(e);
    for (const Case& c : cases) {
        // Built before the watch starts, so the rig's and module's set-up allocations are not
        // counted.
        test::MidiModuleRig rig(c.factory, c.line);
        ASSERT_NE(rig.module, nullptr) << c.line;
        SCOPED_TRACE(rig.module->typeName);
        if (!rig.sources.empty()) {
            rig.fill(1, 0.0f);
            for (int k = 2; k <= rig.module->inputCount; ++k)
                rig.fill(k, 1.0f);
            // Added straight to input 1's list rather than through send, because the blocks below
            // are processed directly and run is never called.
            for (const MidiEvent& e : played)
                getOutputEvents(rig.sources[0], 1)->addEvent(e);
        }
        // Filled in before the watch starts, so only its delivery is measured.
        ParameterMessage m;
        m.kind = kMessageValue;
        m.parameterId = c.parameterId;
        m.moduleId = rig.module->id;
        m.value.f = 2.0f;
        // Counting begins here: the attach, both blocks, the message, the asleep block and the
        // reset must neither allocate nor lock.
        const test::RealtimeWatch watch;
        if (rig.module->acceptsService(rig.module, kServiceMidiInput))
            rig.module->attachService(rig.module, kServiceMidiInput, midi, 0);
        // 32 plus 480 samples fill exactly one kBlock-sized buffer.
        rig.module->processBlock(rig.module, 32);
        deliverModuleMessage(rig.module, &m);
        rig.module->processBlock(rig.module, 480);
        // processAsleep is optional, so it is run only where the module sets it.
        if (rig.module->processAsleep)
            rig.module->processAsleep(rig.module, 64);
        rig.module->reset(rig.module);
        const test::RealtimeCounts counts = watch.counts();
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.locks, 0);
    }
    destroyMidiInputState(midi);
}

} // namespace
} // namespace qel
