// The string mapper: whatever comes in, nothing goes out.
#include "midi_test_events.h"

#include "modular/adapters.h"
#include "modules/midi/plekto_string_mapper.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::ev;

TEST(PlektoStringMapper, AnyInputGivesAnEmptyOutput)
{
    test::MidiModuleRig rig(create_plekto_string_mapper, "48000 1024 mapper");
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(rig.module->inputCount, 1);
    EXPECT_EQ(rig.module->outputCount, 1);
    // The events mix note-ons on two channels, a controller, a pitch bend, a note-off and a clock
    // byte, all inside the first 1024-frame block.
    rig.send({ev(0, 0x90, 60, 100), ev(3, 0x91, 52, 90), ev(5, 0xB6, 30, 100), ev(9, 0xE0, 0, 80),
              ev(700, 0x80, 60, 0), ev(701, 0xF8, 0, 0)});
    // Running two blocks lets any output delayed past the first block show up too.
    rig.runFor(2048);
    // On failure, describe lists whatever events came out.
    EXPECT_TRUE(rig.events(1).empty()) << test::describe(rig.events(1));
}

} // namespace
} // namespace qel
