// MIDI event list: time order, note-on with velocity 0, growth, advancing, moving, classes.
#include "modular/midi_event_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

// Collects the times in list order so a whole list can be compared with one expected vector.
std::vector<uint32_t> times(const MidiEventList& list)
{
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i < list.count; ++i)
        out.push_back(list.at(i)->time);
    return out;
}

TEST(MidiEventList, KeepsTimeOrderAndArrivalOrderForEqualTimes)
{
    MidiEventList list;
    // The list is kept sorted as events are added; an event whose time equals earlier ones goes
    // after them, so note 60 stays ahead of 62 at time 5.
    list.add(5, 0x90, 60, 100);
    list.add(3, 0x90, 61, 100);
    list.add(5, 0x90, 62, 100);
    list.add(0, 0x90, 63, 100);
    ASSERT_EQ(list.count, 4u);
    EXPECT_EQ(times(list), (std::vector<uint32_t>{0, 3, 5, 5}));
    EXPECT_EQ(list.at(2)->data1, 60); // first of the two at time 5
    EXPECT_EQ(list.at(3)->data1, 62);
}

TEST(MidiEventList, NoteOnWithVelocityZeroIsStoredAsNoteOff)
{
    MidiEventList list;
    // A note-on on channel 3 with velocity 0 becomes a note-off on the same channel with data2 64;
    // velocity 1 already keeps it a note-on.
    list.add(0, 0x93, 60, 0);
    list.add(0, 0x95, 61, 1); // a real note-on stays one
    EXPECT_EQ(list.at(0)->status, 0x83);
    EXPECT_EQ(list.at(0)->data1, 60);
    EXPECT_EQ(list.at(0)->data2, 64);
    EXPECT_EQ(list.at(1)->status, 0x95);
}

TEST(MidiEventList, GrowsOntoTheHeapPastTheInlineStore)
{
    MidiEventList list(1024);
    // The first 1024 events still fit inline; the 1025th moves the store to the heap with capacity
    // 2048, and the earlier events keep their order.
    for (uint32_t i = 0; i < 1024; ++i)
        list.add(i, 0xB0, 7, 1);
    EXPECT_TRUE(list.usesInlineStore());
    list.add(2000, 0xB0, 7, 2);
    EXPECT_FALSE(list.usesInlineStore());
    EXPECT_EQ(list.capacity, 2048u);
    ASSERT_EQ(list.count, 1025u);
    EXPECT_EQ(list.at(0)->time, 0u);
    EXPECT_EQ(list.at(1024)->time, 2000u);

    MidiEventList copy;
    // The copy takes the count, the capacity and the events held on the heap.
    copy.assign(list);
    EXPECT_EQ(copy.count, 1025u);
    EXPECT_EQ(copy.capacity, 2048u);
    EXPECT_EQ(copy.at(1024)->data2, 2);
}

TEST(MidiEventList, AdvanceDropsPastEventsAndShiftsTheRest)
{
    struct Case {
        std::vector<uint32_t> in;
        uint32_t n;
        std::size_t limit;
        std::vector<uint32_t> expected;
    };
    // advance drops events before n and subtracts n from the rest: {10, 64, 100} with n 64 keeps 0
    // and 36. With a limit of 1 only one past event is dropped; the next past one, 20, is kept at
    // time 0.
    const Case cases[] = {
        {{10, 64, 100}, 64, MidiEventList::kNoLimit, {0, 36}},
        {{10, 20, 100}, 64, 1, {0, 36}},
        {{10, 20}, 64, MidiEventList::kNoLimit, {}},
        {{10, 20}, 64, 1, {0}},
        {{}, 64, MidiEventList::kNoLimit, {}},
    };
    for (const Case& c : cases) {
        MidiEventList list;
        for (uint32_t t : c.in)
            list.add(t, 0x90, 60, 100);
        // The answer is the count left, checked against the expected times.
        const std::size_t count = list.advance(c.n, c.limit);
        EXPECT_EQ(count, c.expected.size());
        EXPECT_EQ(times(list), c.expected);
    }
}

TEST(MidiEventList, ReadingPastTheEndGivesTheZeroDummy)
{
    MidiEventList list;
    list.add(1, 0x90, 60, 100);
    // Reading past the end gives an all-zero event rather than a null pointer, so callers can read
    // on without checking the count.
    const MidiEvent* dummy = list.at(1);
    EXPECT_EQ(dummy->status, 0);
    EXPECT_EQ(dummy->time, 0u);
    EXPECT_EQ(classifyMidiEvent(*dummy), 5);
}

TEST(MidiEventList, MoveAndRemove)
{
    MidiEventList list;
    list.add(0, 0x90, 1, 1);
    list.add(0, 0x90, 2, 1);
    list.add(0, 0x90, 3, 1);
    // Takes the event out of index 0 and inserts it at index 2, the others shifting down: notes 1,
    // 2, 3 become 2, 3, 1.
    EXPECT_TRUE(list.moveEvent(0, 2));
    EXPECT_EQ(list.at(0)->data1, 2);
    EXPECT_EQ(list.at(1)->data1, 3);
    EXPECT_EQ(list.at(2)->data1, 1);
    EXPECT_TRUE(list.moveEvent(2, 0));
    EXPECT_EQ(list.at(0)->data1, 1);
    // A target equal to the count is refused and the order stays 1, 2, 3.
    EXPECT_FALSE(list.moveEvent(0, 3));
    // Removes note 2, leaving 1 and 3; an index of 7 is past the end and changes nothing.
    list.removeAt(1);
    list.removeAt(7);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.at(1)->data1, 3);
}

TEST(MidiEventList, ClassifiesAndFindsChannels)
{
    struct Case {
        uint8_t status, data1;
        int kind, channel;
    };
    // Channel messages from 0x80 to 0xEF give kind 0 and their low nibble as channel; 0xF1, 0xF2,
    // 0xF3 and 0xF6 give 1; 0xF8 and 0xFF give 2; 0xF0 gives 3 with channel 3 when data1 is 0x83
    // and 4 with no channel when it is 0x7F; 0xFD, 0xF4 and a status below 0x80 give 5.
    const Case cases[] = {
        {0x80, 60, 0, 0},  {0xEF, 0, 0, 15},  {0xF1, 0, 1, -1}, {0xF2, 0, 1, -1}, {0xF3, 0, 1, -1},
        {0xF6, 0, 1, -1},  {0xF8, 0, 2, -1},  {0xFF, 0, 2, -1}, {0xFD, 0, 5, -1}, {0xF0, 0x83, 3, 3},
        {0xF0, 0x7F, 4, -1}, {0x7F, 0, 5, -1}, {0xF4, 0, 5, -1},
    };
    for (const Case& c : cases) {
        const MidiEvent e{0, c.status, c.data1, 0, 0, 0};
        EXPECT_EQ(classifyMidiEvent(e), c.kind) << std::hex << int(c.status);
        EXPECT_EQ(midiEventChannel(e), c.channel) << std::hex << int(c.status);
    }
}

TEST(MidiEventList, KeyswitchNotesMoveAheadOfTheFirstRegularNoteOfTheirTime)
{
    struct E {
        uint32_t time;
        int status;
        int data1;
    };
    const struct {
        const char* what;
        std::vector<E> in;
        std::vector<int> order; // data1 in the resulting order
    } cases[] = {
        {"chord and keyswitches", {{0, 0x90, 60}, {0, 0x90, 5}, {0, 0x90, 64}, {0, 0x90, 7}}, {5, 7, 60, 64}},
        {"any channel, note-offs too", {{3, 0x91, 60}, {3, 0x87, 22}, {3, 0x85, 23}, {3, 0x9F, 0}}, {22, 0, 60, 23}},
        {"a run that begins with a keyswitch", {{0, 0x90, 5}, {0, 0x90, 60}, {0, 0x90, 7}}, {5, 7, 60}},
        {"a run that begins with a controller", {{0, 0xB0, 7}, {0, 0x90, 60}, {0, 0xB0, 5}, {0, 0x90, 5}},
         {7, 5, 60, 5}},
        {"runs are separate", {{0, 0x90, 60}, {0, 0x90, 5}, {1, 0x90, 7}, {1, 0x90, 61}, {1, 0x90, 8}, {2, 0x90, 9}},
         {5, 60, 7, 8, 61, 9}},
    };
    // In these rows notes 0 to 22 are treated as keyswitches and 23 and 60 are not, on any
    // channel, note-on or note-off. Within each run of equal time, keyswitches move just ahead of
    // the run's first regular note, while controllers stay where they were; events keep their
    // times and never cross into another run.
    for (const auto& c : cases) {
        MidiEventList list;
        for (const E& e : c.in)
            list.add(e.time, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1), 100);
        list.putKeyswitchNotesFirst();
        std::vector<int> order;
        std::vector<uint32_t> inTimes, outTimes;
        for (std::size_t i = 0; i < list.count; ++i) {
            order.push_back(list.at(i)->data1);
            outTimes.push_back(list.at(i)->time);
            inTimes.push_back(c.in[i].time);
        }
        EXPECT_EQ(order, c.order) << c.what;
        EXPECT_EQ(outTimes, inTimes) << c.what;
    }
}

} // namespace
} // namespace qel
