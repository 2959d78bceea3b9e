// Voice allocators: which voice each note gets and which is stolen, under the three policies.
#include "voices/voice_allocator.h"

#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace qel {
namespace {

enum class Policy { Optimal, Low, High };

// Used only to label trace messages; "?" covers a value outside the three enumerators.
const char* policyName(Policy p)
{
    switch (p) {
    case Policy::Optimal:
        return "optimal";
    case Policy::Low:
        return "low-note";
    case Policy::High:
        return "high-note";
    }
    return "?";
}

// An allocator and a view of its policy's nodes (node i stands for voice i after a rebuild).
struct Made {
    // Owns the allocator. The heap object does not move when Made is moved, so the raw pointer
    // captured in nodes stays valid while this member holds it.
    std::unique_ptr<VoiceAllocator> allocator;
    std::function<const VoiceNode*()> nodes;
};

// Each policy instantiates the allocator template with its own age manager; an unknown policy
// gives an empty Made.
Made make(Policy p, int voices, int capacity)
{
    switch (p) {
    case Policy::Optimal: {
        auto a = std::make_unique<t_VoiceAllocator<OptimalVoiceAgeManager>>(voices, capacity);
        auto* raw = a.get();
        return {std::move(a), [raw] { return raw->policy().nodes(); }};
    }
    case Policy::Low: {
        auto a = std::make_unique<t_VoiceAllocator<LowNotePriorityVoiceAgeManager>>(voices, capacity);
        auto* raw = a.get();
        return {std::move(a), [raw] { return raw->policy().nodes(); }};
    }
    case Policy::High: {
        auto a = std::make_unique<t_VoiceAllocator<HighNotePriorityVoiceAgeManager>>(voices, capacity);
        auto* raw = a.get();
        return {std::move(a), [raw] { return raw->policy().nodes(); }};
    }
    }
    return {};
}

enum Op {
    On,       // noteOn(note) answers expect
    Avoid,    // noteOnAvoiding(note, arg) answers expect
    Off,      // noteOff(note) answers expect
    Get,      // getVoice(note) answers expect
    Active,   // isNoteActive(note) answers expect (0 or 1)
    AllOff,   // allNotesOff()
    Reset,    // reset(arg)
    NodeNote, // the node of voice `note` holds the note expect
};

struct Step {
    Op op;
    // The note number, except for NodeNote, where it is the voice index; arg defaults to 0 and is
    // read only by Avoid and Reset.
    int note;
    int expect;
    int arg = 0;
};

struct Case {
    const char* name;
    Policy policy;
    int voices;
    int capacity;
    std::vector<Step> steps;
};

// Builds a fresh allocator for each case and checks the steps in order; the trace names the case,
// the policy and the step index, so a failure points at one call.
void play(const Case& c)
{
    Made m = make(c.policy, c.voices, c.capacity);
    VoiceAllocator& a = *m.allocator;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE(testing::Message() << c.name << " (" << policyName(c.policy) << "), step " << i);
        switch (s.op) {
        case On:
            EXPECT_EQ(a.noteOn(s.note), s.expect);
            break;
        case Avoid:
            EXPECT_EQ(a.noteOnAvoiding(s.note, s.arg), s.expect);
            break;
        case Off:
            EXPECT_EQ(a.noteOff(s.note), s.expect);
            break;
        case Get:
            EXPECT_EQ(a.getVoice(s.note), s.expect);
            break;
        case Active:
            EXPECT_EQ(a.isNoteActive(s.note), s.expect != 0);
            break;
        case AllOff:
            a.allNotesOff();
            break;
        case Reset:
            a.reset(s.arg);
            break;
        case NodeNote:
            // Node indices follow voice indices; in the cases below an empty node reads -1.
            EXPECT_EQ(m.nodes()[s.note].note, s.expect);
            break;
        }
    }
}

TEST(VoiceAllocator, OptimalPolicyTakesTheLongestFreeVoiceAndStealsTheOldest)
{
    // In the first row 60, 62 and 64 take voices 0 to 2. Releasing 60 frees voice 0, yet 65 takes
    // the never-struck voice 3; only then does 67 take voice 0 and unmap 60. When all four sound,
    // 67 takes the voice of 60, the oldest note-on, and a later note-off of 60 finds nothing.
    const Case cases[] = {
        {"fresh voices in order; a released voice is younger than a never-struck one", Policy::Optimal, 4, 4,
         {{On, 60, 0}, {On, 62, 1}, {On, 64, 2}, {Off, 60, 0}, {On, 65, 3}, {On, 67, 0}, {Get, 60, -1}}},
        {"all sounding: the oldest note-on is stolen and unmapped", Policy::Optimal, 4, 4,
         {{On, 60, 0}, {On, 62, 1}, {On, 64, 2}, {On, 65, 3}, {On, 67, 0}, {Get, 60, -1}, {Get, 67, 0},
          {Active, 67, 1}, {Off, 60, -1}, {On, 69, 1}, {Get, 62, -1}}},
        {"a repeated note-on of a held note keeps its voice and makes it the newest", Policy::Optimal, 4, 4,
         {{On, 60, 0}, {On, 62, 1}, {On, 64, 2}, {On, 65, 3}, {On, 60, 0}, {On, 67, 1}, {Get, 60, 0}, {Get, 62, -1}}},
        {"struck, released and struck again before reuse: the same voice", Policy::Optimal, 4, 4,
         {{On, 60, 0}, {Off, 60, 0}, {On, 62, 1}, {On, 60, 0}, {Off, 61, -1}}},
        {"note 0 is unmapped like any other when its voice is taken", Policy::Optimal, 2, 2,
         {{On, 0, 0}, {On, 1, 1}, {Off, 0, 0}, {On, 2, 0}, {Get, 0, -1}, {Off, 0, -1}, {Get, 2, 0}}},
        {"avoiding the note's own voice moves it to a free voice and frees the old one", Policy::Optimal, 4, 4,
         {{On, 60, 0}, {Off, 60, 0}, {Avoid, 60, 1, 0}, {NodeNote, 0, -1}, {NodeNote, 1, 60}, {Get, 60, 1},
          {Active, 60, 1}, {On, 62, 2}, {On, 64, 3}, {On, 65, 0}}},
        {"avoiding with every voice sounding steals the next oldest", Policy::Optimal, 3, 3,
         {{On, 60, 0}, {On, 62, 1}, {On, 64, 2}, {Avoid, 60, 1, 0}, {Get, 62, -1}, {NodeNote, 0, -1}, {Get, 60, 1}}},
        {"avoiding a voice the note does not sound on keeps the mapping", Policy::Optimal, 3, 3,
         {{On, 60, 0}, {Avoid, 60, 0, 2}, {Avoid, 62, 1, 0}}},
        {"a single voice that is the one to avoid retriggers itself", Policy::Optimal, 1, 1,
         {{On, 60, 0}, {Off, 60, 0}, {Avoid, 60, 0, 0}, {Get, 60, 0}, {Active, 60, 1}}},
    };
    for (const Case& c : cases)
        play(c);
}

TEST(VoiceAllocator, PriorityPoliciesKeepTheirEndOfTheKeyboard)
{
    // With 40, 50 and 60 on voices 0 to 2, a fourth note steals voice 2 (the highest note, 60)
    // under low-note priority and voice 0 (the lowest, 40) under high-note priority. Among free
    // voices, low-note takes the one whose last note was highest and high-note the one whose last
    // note was lowest.
    const Case cases[] = {
        {"all sounding: the highest note is stolen", Policy::Low, 3, 3,
         {{On, 40, 0}, {On, 50, 1}, {On, 60, 2}, {On, 70, 2}, {Get, 60, -1}, {Get, 40, 0}}},
        {"all sounding: the lowest note is stolen", Policy::High, 3, 3,
         {{On, 40, 0}, {On, 50, 1}, {On, 60, 2}, {On, 70, 0}, {Get, 40, -1}, {Get, 60, 2}}},
        {"free voices: the one that last played highest", Policy::Low, 2, 2,
         {{On, 40, 0}, {On, 60, 1}, {Off, 40, 0}, {Off, 60, 1}, {On, 50, 1}, {Get, 60, -1}, {Get, 40, 0}}},
        {"free voices: the one that last played lowest", Policy::High, 2, 2,
         {{On, 40, 0}, {On, 60, 1}, {Off, 40, 0}, {Off, 60, 1}, {On, 50, 0}, {Get, 40, -1}, {Get, 60, 1}}},
        {"a never-used voice is taken last", Policy::Low, 3, 3,
         {{On, 40, 0}, {On, 60, 1}, {Off, 40, 0}, {Off, 60, 1}, {On, 50, 1}, {On, 52, 0}, {On, 54, 2}}},
        {"a never-used voice is taken first", Policy::High, 3, 3,
         {{On, 40, 0}, {On, 60, 1}, {Off, 40, 0}, {Off, 60, 1}, {On, 50, 2}, {On, 52, 0}, {On, 54, 1}}},
        {"a still-mapped note returns to its voice whatever the policy prefers", Policy::High, 3, 3,
         {{On, 70, 0}, {Off, 70, 0}, {On, 40, 1}, {On, 70, 0}, {Get, 40, 1}}},
        {"the voice to avoid is not considered", Policy::Low, 2, 2,
         {{On, 60, 0}, {Off, 60, 0}, {Avoid, 60, 0, 0}, {Get, 60, 0}}},
    };
    for (const Case& c : cases)
        play(c);
}

// A keyboard re-strikes a held note as getVoice, noteOff, noteOnAvoiding. Under the priority
// policies the old voice keeps the note; taking that voice later must not unmap the newer one.
TEST(VoiceAllocator, TakingAnOldVoiceOfAReStruckNoteLeavesTheNewVoiceMapped)
{
    // The low-note row, traced: 70 goes on voice 0 and 60 on voice 1, then 70 is released. The
    // re-strike releases 60 and avoids voice 1, so 60 lands on free voice 0, while the node of
    // voice 1 still shows 60 and 70 is unmapped.
    const Case cases[] = {
        {"low-note", Policy::Low, 3, 3,
         {{On, 70, 0}, {On, 60, 1}, {Off, 70, 0},
          {Get, 60, 1}, {Off, 60, 1}, {Avoid, 60, 0, 1}, // re-strike: 60 moves to voice 0 (last note 70)
          {NodeNote, 1, 60}, {Get, 70, -1},
          {On, 80, 1}, // voice 1 still holds 60 and is taken
          {Get, 60, 0}, {Active, 60, 1}, {Off, 60, 0}, {Get, 80, 1}}},
        {"high-note", Policy::High, 2, 2,
         {{On, 60, 0}, {On, 50, 1}, {Off, 50, 1},
          {Get, 60, 0}, {Off, 60, 0}, {Avoid, 60, 1, 0}, // 60 moves to voice 1 (last note 50)
          {NodeNote, 0, 60},
          {On, 70, 0}, {Get, 60, 1}, {Off, 60, 1}, {Active, 60, 0}, {Get, 70, 0}}},
        {"optimal (frees the old voice at once)", Policy::Optimal, 3, 3,
         {{On, 60, 0}, {Get, 60, 0}, {Off, 60, 0}, {Avoid, 60, 1, 0}, {NodeNote, 0, -1}, {On, 70, 2},
          {On, 72, 0}, {Get, 60, 1}, {Off, 60, 1}}},
    };
    for (const Case& c : cases)
        play(c);
}

TEST(VoiceAllocator, ReleasesResetsAndLimits)
{
    const Policy policies[] = {Policy::Optimal, Policy::Low, Policy::High};
    // Every case runs under each policy; only the refused-reset case expects a different voice per
    // policy, chosen by kept.
    for (Policy p : policies) {
        // After a refused reset the two old voices are all there is: {64, 66, 68} land on them.
        const auto kept = [p](int optimal, int low, int high) {
            return p == Policy::Optimal ? optimal : p == Policy::Low ? low : high;
        };
        // In the refused-reset case reset(5) exceeds the capacity of 4, and reset(0) leaves the
        // two voices as well. The notes are forgotten, but the nodes still show 60 and 62, and the
        // third new note, 68, lands on voice 0 because only two voices remain. With no voices
        // every call answers -1 until reset(3) gives three.
        const Case cases[] = {
            {"released notes stay mapped but inactive", p, 4, 4,
             {{On, 60, 0}, {On, 64, 1}, {Off, 60, 0}, {Active, 60, 0}, {Get, 60, 0}, {Active, 64, 1}, {AllOff, 0, 0},
              {Active, 64, 0}, {Get, 64, 1}, {Off, 64, 1}, {Off, 99, -1}, {Get, 99, -1}, {Active, 99, 0}}},
            {"reset rebuilds for the new count and forgets every note", p, 4, 4,
             {{On, 60, 0}, {On, 62, 1}, {Reset, 0, 0, 2}, {Get, 60, -1}, {Get, 62, -1}, {Active, 60, 0},
              {NodeNote, 0, -1}, {On, 64, 0}, {On, 65, 1}, {Off, 60, -1}}},
            {"a refused reset forgets the notes but keeps the voices", p, 2, 4,
             {{On, 60, 0}, {On, 62, 1}, {Reset, 0, 0, 5}, {Get, 60, -1}, {NodeNote, 0, 60}, {Reset, 0, 0, 0},
              {Get, 62, -1}, {NodeNote, 1, 62}, {AllOff, 0, 0},
              {On, 64, kept(0, 1, 0)}, {On, 66, kept(1, 0, 1)}, {On, 68, 0}}},
            {"no voices at all: no voice to give", p, 0, 4,
             {{On, 60, -1}, {Avoid, 60, -1, 0}, {Get, 60, -1}, {Off, 60, -1}, {Reset, 0, 0, 3}, {On, 60, 0}}},
            {"a count above the capacity gives no voices", p, 5, 4, {{On, 60, -1}, {Get, 60, -1}}},
            {"notes outside 0..127 have no voice and change nothing", p, 2, 2,
             {{On, 128, -1}, {On, -1, -1}, {Avoid, 300, -1, 0}, {Off, 128, -1}, {Get, -5, -1}, {Active, 128, 0},
              {On, 60, 0}, {On, 62, 1}}},
            {"a zero capacity is harmless", p, 0, 0, {{On, 60, -1}, {Reset, 0, 0, 1}, {On, 60, -1}}},
        };
        for (const Case& c : cases)
            play(c);
    }
}

TEST(VoiceAllocator, PlaysWithoutAllocatingOrLocking)
{
    // Built before the watch starts, so construction is not counted.
    t_VoiceAllocator<OptimalVoiceAgeManager> optimal(16, 16);
    t_VoiceAllocator<LowNotePriorityVoiceAgeManager> low(16, 16);
    t_VoiceAllocator<HighNotePriorityVoiceAgeManager> high(16, 16);
    // Driven through the base class, so each policy gets exactly the same calls.
    VoiceAllocator* all[] = {&optimal, &low, &high};

    test::RealtimeWatch watch;
    for (VoiceAllocator* a : all) {
        for (int k = 0; k < 200; ++k) {
            // 37 and 128 share no factor, so the first 128 notes are all different.
            const int note = (k * 37) % 128;
            a->noteOn(note);
            // Every third step releases a note 64 away, which may not be sounding.
            if (k % 3 == 0)
                a->noteOff((note + 64) % 128);
            // Every seventh step re-strikes the note in the order a keyboard uses: getVoice, then
            // noteOff, then noteOnAvoiding.
            if (k % 7 == 0) {
                const int old = a->getVoice(note);
                a->noteOff(note);
                a->noteOnAvoiding(note, old);
            }
            a->isNoteActive(note);
        }
        a->allNotesOff();
        // allNotesOff and reset(8) are inside the watch too.
        a->reset(8);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
