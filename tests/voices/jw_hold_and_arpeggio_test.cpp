// The JW Polyvkey's hold filter and arpeggiator at 48 kHz, as event timelines: soft re-strikes,
// step timing, note orders, synced steps and the latch.
#include "voices/poly_keyboard_arpeggiator.h"
#include "voices/sustain_filter.h"

#include "voices/note_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace qel {
namespace {

constexpr float kJwRate = 48000.0f;

// The internal clock unless a test syncs it.
std::unique_ptr<t_poly_keyboard_arpeggiator> makeArp()
{
    auto arp = std::make_unique<t_poly_keyboard_arpeggiator>(kJwRate);
    arp->sync.setValue(0.0f);
    return arp;
}

// Replays a list of absolute-time key events through one arpeggiator block by block and collects
// its output back on the same absolute timeline, so tests can assert on sample positions without
// caring about block edges.
struct JwArpTimeline {
    std::unique_ptr<t_poly_keyboard_arpeggiator> arp = makeArp();
    std::vector<MidiNoteEvent> keys; // absolute times, in order
    std::vector<MidiNoteEvent> out;  // absolute times
    // When left empty, every block is fed a signal of zeros.
    std::function<float(uint32_t)> clock;
    // Passed unchanged to every process call, so a test sets it before runTo and it then holds for
    // the whole run.
    bool damper = false;
    uint32_t now = 0;

    // Block sizes follow from end: runTo(49000) from zero runs 95 full blocks of 512 (48640
    // samples) and then a last block of 360.
    void runTo(uint32_t end, int block = 512)
    {
        std::vector<float> signal(static_cast<std::size_t>(block));
        while (now < end) {
            // The last block is cut short so that now lands exactly on end and a later runTo
            // resumes from there.
            const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(block), end - now));
            std::vector<MidiNoteEvent> list;
            // Every block rescans the whole key list and copies the events that fall inside it, so
            // the order of keys only sets their order within a block.
            for (MidiNoteEvent e : keys)
                if (e.time >= now && e.time < now + static_cast<uint32_t>(n)) {
                    e.time -= now;
                    list.push_back(e);
                }
            for (int i = 0; i < n; ++i)
                signal[static_cast<std::size_t>(i)] = clock ? clock(now + static_cast<uint32_t>(i)) : 0.0f;
            // The cursor starts at zero each block because the list is rebuilt per block and holds
            // only that block's events.
            int cursor = 0;
            arp->process(list.data(), static_cast<int>(list.size()), cursor, signal.data(), 0, n, damper);
            // Output times come back relative to the block start, so now is added to put them on
            // the timeline that keys and assertions use.
            for (int k = 0; k < arp->outputCount; ++k) {
                MidiNoteEvent e = arp->output[k];
                e.time += now;
                out.push_back(e);
            }
            now += static_cast<uint32_t>(n);
        }
    }
    // Only events with a velocity above zero count, so note-offs never appear among the onsets.
    std::vector<uint32_t> onsets() const
    {
        std::vector<uint32_t> times;
        for (const MidiNoteEvent& e : out)
            if (e.velocity > 0)
                times.push_back(e.time);
        return times;
    }
    std::vector<int> notes() const
    {
        std::vector<int> played;
        for (const MidiNoteEvent& e : out)
            if (e.velocity > 0)
                played.push_back(e.note);
        return played;
    }
};

// Adds note-ons at velocity 100 and no note-offs, so these keys stay down for the rest of the run.
void holdKeys(JwArpTimeline& t, uint32_t time, std::initializer_list<int> notes)
{
    for (int note : notes)
        t.keys.push_back({time, note, 100, 0});
}

TEST(JwHoldFilter, PedalHoldsReleasesAndSoftensReStrikes)
{
    struct Case {
        const char* name;
        bool insertOff, soften;
        uint32_t restrikeAt;
        std::vector<MidiNoteEvent> expected; // from the re-strike on
    } cases[] = {
        // One second at 48 kHz: the earlier velocity keeps a weight of 2^-0.5.
        {"soft re-strike after one second", false, true, 100 + 48000, {{48100, 60, 82, 0}}},
        {"soft re-strike after ten seconds", false, true, 100 + 480000, {{480100, 60, 40, 0}}},
        {"re-trigger as off and on", true, false, 48100, {{48100, 60, 0, 0}, {48100, 60, 40, 0}}},
    };
    for (const Case& c : cases) {
        t_sustain_filter filter;
        filter.prepare(kJwRate);
        // The key goes down at 100 and up at 200, then is struck again at restrikeAt, so only that
        // last event can produce the expected output.
        const std::vector<MidiNoteEvent> keys = {{100, 60, 100, 0}, {200, 60, 0, 0}, {c.restrikeAt, 60, 40, 0}};
        std::vector<MidiNoteEvent> out;
        int cursor = 0;
        // Blocks of 512 run up to and including the one that contains the re-strike: for 48100 the
        // last block starts at 47616.
        for (uint32_t start = 0; start <= c.restrikeAt; start += 512) {
            // Unlike the timeline helper, the same key array and cursor go into every call with
            // absolute block starts, so the output times are absolute.
            filter.process(true, keys.data(), static_cast<int>(keys.size()), cursor, start, 512, false, c.insertOff,
                           c.soften);
            out.insert(out.end(), filter.output, filter.output + filter.outputCount);
        }
        ASSERT_GE(out.size(), 1u) << c.name;
        // The note-off at 200 produces nothing, so the first output is the original note-on
        // itself.
        EXPECT_EQ(out.front(), (MidiNoteEvent{100, 60, 100, 0})) << c.name << ": the note-off stays held";
        EXPECT_EQ(std::vector<MidiNoteEvent>(out.begin() + 1, out.end()), c.expected) << c.name;
    }
    // Checks the arithmetic behind 82: the velocity difference 60 times 2^-0.5 is about 42.4, plus
    // the new 40 gives 82.4, truncated to 82.
    EXPECT_EQ(static_cast<int>(60 * std::pow(2.0, -0.5) + 40), 82);
}

TEST(JwArpeggiator, RateFiveAt48kHzStepsEvery9600SamplesAndEndsShortNotesTwoTicksEarly)
{
    for (bool longSteps : {false, true}) {
        JwArpTimeline t;
        t.arp->longStep.setValue(longSteps ? 1.0f : 0.0f);
        holdKeys(t, 1000, {60});
        // Runs five step lengths past the key, which gives room for at least the four onsets
        // asserted below.
        t.runTo(1000 + 5 * 9600);
        const std::vector<uint32_t> on = t.onsets();
        ASSERT_GE(on.size(), 4u);
        for (std::size_t k = 1; k < on.size(); ++k)
            EXPECT_EQ(on[k] - on[k - 1], 9600u) << k;
        // The first step falls on the first tick: the first overflow of the 20-sample half period.
        EXPECT_EQ(on[0], 1000u + 21u);
        for (const MidiNoteEvent& e : t.out) {
            if (e.velocity != 0)
                continue;
            // Each note-off's position within its step: with long steps it falls on the next step
            // boundary (remainder 0), otherwise 80 samples before it.
            const uint32_t sinceStep = (e.time - on[0]) % 9600u;
            EXPECT_EQ(sinceStep, longSteps ? 0u : 9600u - 80u) << e.time;
        }
    }
}

TEST(JwArpeggiator, NoteOrdersPlayTheirSequences)
{
    struct Case {
        int order;
        std::vector<int> sequence;
    } cases[] = {
        {0, {60, 64, 67, 60, 64, 67, 60, 64}},
        {1, {67, 64, 60, 67, 64, 60, 67, 64}},
        {2, {60, 64, 67, 64, 60, 64, 67, 64}},
        {3, {60, 64, 67, 67, 64, 60, 60, 64}},
    };
    for (const Case& c : cases) {
        JwArpTimeline t;
        t.arp->noteOrder.setValue(static_cast<float>(c.order));
        holdKeys(t, 0, {60, 64, 67});
        // Eight steps of 9600 from time zero, plus 100 samples for the first step's short offset.
        t.runTo(8 * 9600 + 100);
        std::vector<int> played = t.notes();
        // Any extra onsets are dropped, while too few still fail the comparison.
        played.resize(std::min(played.size(), c.sequence.size()));
        EXPECT_EQ(played, c.sequence) << "order " << c.order;
    }
}

TEST(JwArpeggiator, SyncTwentyStepsEverySixtyRisingEdges)
{
    JwArpTimeline t;
    // Sixty clock edges ten samples apart make the expected step of 600 samples.
    t.arp->sync.setValue(20.0f); // one beat
    // A clock with a rising edge every 10 samples.
    t.clock = [](uint32_t s) { return s % 10 < 5 ? 1.0f : 0.0f; };
    holdKeys(t, 5, {60, 64}); // between edges: the first edge at 10 is the first step
    // Three thousand samples leave room for steps at 10, 610, 1210, 1810 and 2410.
    t.runTo(3000);
    const std::vector<uint32_t> on = t.onsets();
    ASSERT_GE(on.size(), 4u);
    EXPECT_EQ(on[0], 10u);
    for (std::size_t k = 1; k < on.size(); ++k)
        EXPECT_EQ(on[k] - on[k - 1], 600u) << k;
}

TEST(JwArpeggiator, LatchKeepsThePatternAndANewChordReplacesItWithoutRestart)
{
    JwArpTimeline t;
    t.arp->latch.setValue(1.0f);
    holdKeys(t, 0, {60, 64});
    // Both keys are released at 5000, well before the second step at 9621.
    t.keys.push_back({5000, 60, 0, 0});
    t.keys.push_back({5000, 64, 0, 0});
    t.keys.push_back({30000, 72, 90, 0}); // all keys up, damper up: a new chord
    t.runTo(60000);
    const std::vector<uint32_t> on = t.onsets();
    const std::vector<int> notes = t.notes();
    ASSERT_GE(on.size(), 6u);
    // Lifting the keys changed nothing: the steps run on at their pace.
    for (std::size_t k = 1; k < on.size(); ++k)
        EXPECT_EQ(on[k] - on[k - 1], 9600u) << k << " (no restart at the new chord)";
    // Onsets fall at 21, 9621, 19221 and 28821 before the new chord, and at 38421, 48021 and 57621
    // after it.
    for (std::size_t k = 0; k < notes.size(); ++k) {
        if (on[k] < 30000)
            EXPECT_TRUE(notes[k] == 60 || notes[k] == 64) << on[k];
        else
            EXPECT_EQ(notes[k], 72) << on[k] << ": the latched notes were replaced";
    }
}

} // namespace
} // namespace qel
