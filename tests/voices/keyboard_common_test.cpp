// The record callbacks the record-style keyboards share: which services each takes, and the poly
// keyboards' wake of the voice they give a note.
#include "voices/itpolyvkey.h"
#include "voices/keyboard.h"
#include "voices/polykey.h"
#include "voices/polyvkey.h"
#include "voices/vkeyboard.h"

#include "modular/time_saver_state.h"
#include "record_keyboard_rig.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::RecordKeyboardRig;

TEST(RecordKeyboards, PolyKeyboardsWakeTheVoiceOfANoteAndMonoOnesTakeNoVoiceStates)
{
    struct Case {
        const char* type;
        CModule* (*factory)(const char*);
        const char* line;
        bool servesVoices;
    } cases[] = {
        {"polyvkey", create_polyvkey, "44100 1 1 1 4 kbd", true},
        {"polykey", create_polykey, "44100 1 1 1 4 kbd", true},
        {"itpolyvkey", create_itpolyvkey, "44100 1 1 1 4 kbd", true},
        {"keyboard", create_keyboard, "44100 1 1 1 kbd", false},
        {"vkeyboard", create_vkeyboard, "44100 1 1 1 kbd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        RecordKeyboardRig rig(c.factory, c.line);
        ASSERT_NE(rig.module, nullptr);
        CModule* m = rig.module;
        EXPECT_EQ(m->acceptsService(m, kServiceMidiInput), 1); // MIDI channel 1
        EXPECT_EQ(m->acceptsService(m, kServicePolyTimeSaver), 0);

        TimeSaverState states[4];
        TimeSaverSection section{states, 0, 4, 100, 0.01f, nullptr};
        for (TimeSaverState& s : states)
            initTimeSaverState(s, 100, 0.01f, &section, nullptr);
        EXPECT_EQ(m->attachService(m, kServicePolyTimeSaver, &section), c.servesVoices ? 1 : 0);
        EXPECT_EQ(m->attachService(m, kServiceTransport, nullptr), 0);

        // Two notes take voices 0 and 1 of a poly keyboard; only their states wake.
        rig.note(10, 60, 100);
        rig.note(20, 64, 100);
        rig.runTo(512);
        EXPECT_EQ(rig.out(1, 40), 1.0f); // the first voice's gate after its gap
        const int woken = c.servesVoices ? 2 : 0;
        EXPECT_EQ(section.awakeCount, woken);
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(states[v].awake, v < woken ? 1 : 0) << "voice " << v;
    }
}

} // namespace
} // namespace qel
