// The MIDI mergers: inputs in port order at equal times, extra fields cleared.
#include "midi_test_events.h"

#include "modules/midi/midi_merger.h"
#include "modules/midi/midi_merger_4.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::ev;
using test::evx;
using test::MidiModuleRig;

// Events written straight onto the wire of input k for the next chunk.
void feed(MidiModuleRig& rig, int k, std::initializer_list<MidiEvent> events)
{
    MidiEventList* list = getOutputEvents(rig.sources.at(k - 1), 1);
    ASSERT_NE(list, nullptr) << "input " << k << " carries no events";
    for (const MidiEvent& e : events)
        list->addEvent(e);
}

TEST(MidiMerger, InputsInPortOrderAtEqualTimesWithExtraFieldsCleared)
{
    const struct {
        CModule* (*factory)(const char*);
        int inputs;
    } cases[] = {{create_midi_merger, 2}, {create_midi_merger_4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs);
        MidiModuleRig rig(c.factory);
        ASSERT_NE(rig.module, nullptr);
        ASSERT_EQ(rig.module->inputCount, c.inputs);
        std::vector<MidiEvent> expected;
        // Input k sends a note at time 5 and one at 10 - k; the last input also one past the chunk.
        for (int k = c.inputs; k >= 1; --k) {
            feed(rig, k, {evx(5, 0x90, 60 + k, 100, 9), ev(static_cast<uint32_t>(10 - k), 0xB0, k, 1, 42)});
            if (k == c.inputs)
                feed(rig, k, {ev(40, 0xF8, 0, 0)});
        }
        for (int k = 1; k <= c.inputs; ++k)
            expected.push_back(ev(5, 0x90, 60 + k, 100));
        for (int k = c.inputs; k >= 1; --k)
            expected.push_back(ev(static_cast<uint32_t>(10 - k), 0xB0, k, 1));
        rig.run(32);
        EXPECT_EVENTS(rig.events(1), expected);
        // The late event waits on its wire for the chunk it belongs to.
        rig.run(32);
        ASSERT_EQ(rig.events(1).size(), expected.size() + 1);
        EXPECT_EQ(rig.events(1).back(), ev(40, 0xF8, 0, 0));
    }
}

} // namespace
} // namespace qel
