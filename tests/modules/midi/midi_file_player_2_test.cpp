// The MIDI file player: clock, play gate, looping and the word "play", reloads, channels, display.
#include "modules/midi/midi_file_player_2.h"

#include "modules/midi/midi_file_bytes.h"
#include "modules/midi/midi_player_rig.h"
#include "support/lock_probe.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {
namespace {

using Player = MidiFilePlayer2Module;

std::string parameterText(CModule* record, int id)
{
    for (ParameterEntry* e = record->parameters->first; e; e = e->next)
        if (e->parameter->getIndex() == id)
            return e->parameter->getDisplayText();
    return "(none)";
}

// Division 96, 4/4: a note at each given tick (note number = index + 60) and its end.
Bytes song(std::initializer_list<uint32_t> ticks, uint16_t division = 96, const Bytes& before = {})
{
    Bytes events = before;
    uint32_t at = 0;
    uint8_t note = 60;
    for (uint32_t t : ticks) {
        events = join({events, noteOn(t - at, 0, note++, 100)});
        at = t;
    }
    return join({header(0, 1, division), track(events)});
}

std::vector<PlayedEvent> notesOnly(const std::vector<PlayedEvent>& events)
{
    std::vector<PlayedEvent> out;
    for (const PlayedEvent& e : events)
        if ((e.status & 0xF0) == 0x90)
            out.push_back(e);
    return out;
}

TEST(MidiFilePlayer2, StartsAsConstructedAndFallsBackToStopWithoutAFile)
{
    PlayerRig p(create_midi_file_player_2, "44100 512 player", false);
    ASSERT_NE(p.rig.module, nullptr);
    Player& m = p.module<Player>();
    EXPECT_EQ(m.song().division, 1);
    EXPECT_EQ(m.song().listCount, 0);
    EXPECT_FALSE(m.hasPlayback());
    EXPECT_TRUE(m.displayDirty());
    EXPECT_TRUE(m.loopEnabled());
    EXPECT_TRUE(otherThreadCanTake(m.lock()));
    EXPECT_FLOAT_EQ(m.halfPeriod(), 45.9375f);
    EXPECT_EQ(m.ticksPerBeat(), 96.0f);
    EXPECT_EQ(parameterText(p.rig.module, 10), "120 BPM, 4/4");
    EXPECT_EQ(p.rig.module->outputCount, 1);
    EXPECT_NE(getOutputEvents(p.rig.module, 1), nullptr);
    // Only "clock_source" is saved.
    p.rig.module->saved = 1;
    std::ostringstream state;
    p.rig.module->saveState(p.rig.module, state, "");
    EXPECT_EQ(state.str(), " clock_source 1\n");

    p.rig.send(2, 1.0f);
    EXPECT_TRUE(m.playing());
    p.run(512);
    EXPECT_FALSE(m.playing());
    const auto reports = p.reports();
    // The first block reports the display, then the fallen-back "play".
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[0].first, 17);
    EXPECT_EQ(reports[4].first, 15);
    EXPECT_EQ(reports[5], std::make_pair(2, 0.0f));
    EXPECT_TRUE(p.take().empty());
    // A rejected file answers false and leaves an empty song.
    EXPECT_FALSE(p.deliver(join({header(0, 2, 96), track(noteOn(0, 0, 60, 1))})));
    EXPECT_EQ(m.song().listCount, 0);
    EXPECT_EQ(m.song().division, 384);
    // Four bytes other than "play" are answered true and change nothing.
    EXPECT_TRUE(p.deliver({'s', 't', 'o', 'p'}));
    EXPECT_TRUE(m.loopEnabled());
}

TEST(MidiFilePlayer2, InternalClockAtTheSongsTempo)
{
    PlayerRig p(create_midi_file_player_2, "44100 512 player", false);
    Player& m = p.module<Player>();
    ASSERT_TRUE(p.deliver(song({0, 5000}, 96, tempoEvent(0, 500000))));
    EXPECT_FLOAT_EQ(m.halfPeriod(), 45.9375f);
    p.rig.send(3, 0.0f); // "Internal"
    EXPECT_TRUE(p.deliver({'p', 'l', 'a', 'y'}));
    // 240 pulses per quarter note at 120 BPM: 96 ticks every 22050 samples.
    for (int block = 0; block < 2 * 22050 / 512 + 1; ++block)
        p.run(512);
    const double expected = 96.0 * static_cast<double>(p.now) / 22050.0;
    EXPECT_NEAR(m.position(), expected, 1.0);
    // At 150 BPM the half period shrinks in proportion.
    ASSERT_TRUE(p.deliver(song({0}, 96, tempoEvent(0, 400000))));
    EXPECT_FLOAT_EQ(m.halfPeriod(), 36.75f);
}

TEST(MidiFilePlayer2, PulsesTurnIntoTicksAtTheSongsDivision)
{
    PlayerRig p(create_midi_file_player_2, "44100 512 player", false);
    Player& m = p.module<Player>();
    ASSERT_TRUE(p.deliver(song({0, 1, 2, 3000})));
    ASSERT_TRUE(p.deliver({'p', 'l', 'a', 'y'})); // plays from an accumulator of 0
    const uint32_t positions[] = {0, 0, 1, 1, 2};
    const uint32_t accumulators[] = {96, 192, 48, 144, 0};
    for (int k = 0; k < 5; ++k) {
        p.pulsesAt({10});
        p.run(20);
        EXPECT_EQ(m.position(), positions[k]) << "pulse " << k + 1;
        EXPECT_EQ(m.pulseAccumulator(), accumulators[k]) << "pulse " << k + 1;
    }

    // A rising play gate presets the accumulator: its first pulse moves to tick 1 and sends the
    // events of ticks 0 and 1 at that pulse's sample.
    PlayerRig g(create_midi_file_player_2, "44100 512 gated", false);
    for (const uint16_t division : {96, 480, 1}) {
        SCOPED_TRACE(division);
        ASSERT_TRUE(g.deliver(song({0, 1, 2, 3000}, division)));
        g.run(512);
        g.take();
        g.rig.fill(2, 0.0f);
        for (int s = 10; s < 512; ++s)
            g.rig.in(2)[s] = 1.0f;
        g.pulsesAt({30});
        const uint64_t start = g.now;
        g.run(512);
        EXPECT_EQ(notesOnly(g.take()), (std::vector<PlayedEvent>{{start + 30, 0x90, 60, 100}, {start + 30, 0x90, 61, 100}}));
        EXPECT_EQ(g.module<Player>().position(), 1u);
        EXPECT_TRUE(g.module<Player>().playing());
        // The gate falling stops and rewinds; all notes off at the next block.
        g.rig.fill(2, 0.0f);
        g.pulsesAt({});
        g.run(512);
        EXPECT_FALSE(g.module<Player>().playing());
        EXPECT_EQ(g.module<Player>().position(), 0u);
        g.run(512);
        EXPECT_EQ(g.take(), (std::vector<PlayedEvent>{{g.now - 512, 0xB0, 123, 0}}));
    }
}

// Division 480 (two ticks a pulse), notes at 0, 1 and 1536, and a meter at 1536 that makes the
// song exactly 1536 ticks long.
Bytes loopSong()
{
    return join({header(0, 1, 480), track(join({noteOn(0, 0, 60, 100), noteOn(1, 0, 61, 100), noteOn(1535, 0, 62, 100),
                                                meterEvent(0, 4, 2)}))});
}

TEST(MidiFilePlayer2, LoopsAtTheSongsEndOrStopsAfterTheWordPlay)
{
    PlayerRig p(create_midi_file_player_2, "44100 512 player", false);
    Player& m = p.module<Player>();
    ASSERT_TRUE(p.deliver(loopSong()));
    ASSERT_EQ(m.song().lengthTicks, 1536u);
    p.rig.fill(2, 1.0f);
    // Pulses on every other sample: the 768th moves to 1535, the 769th past the end.
    uint64_t endSample = 0;
    int pulses = 0;
    while (pulses < 769) {
        p.rig.fill(1, 0.0f);
        for (int s = 0; s < 512 && pulses < 769; s += 2, ++pulses) {
            p.rig.in(1)[s] = 1.0f;
            endSample = p.now + static_cast<uint64_t>(s);
        }
        p.run(512);
        if (pulses == 768) {
            EXPECT_EQ(m.position(), 1535u);
        }
    }
    EXPECT_EQ(m.position(), 1u);
    std::vector<PlayedEvent> atEnd;
    for (const PlayedEvent& e : p.take())
        if (e.time == endSample)
            atEnd.push_back(e);
    std::vector<PlayedEvent> expected{{endSample, 0x90, 62, 100}};
    for (const PlayedEvent& e : resetMessages(endSample, false))
        expected.push_back(e);
    expected.push_back({endSample, 0x90, 60, 100});
    expected.push_back({endSample, 0x90, 61, 100});
    EXPECT_EQ(atEnd, expected);

    // After the word "play" (two ticks a pulse from an accumulator of 0): the rest of the song,
    // the reset messages a sample later, a stop, and all notes off at the next block.
    PlayerRig once(create_midi_file_player_2, "44100 512 once", false);
    ASSERT_TRUE(once.deliver(loopSong()));
    once.run(512);
    ASSERT_TRUE(once.deliver({'p', 'l', 'a', 'y'}));
    EXPECT_FALSE(once.module<Player>().loopEnabled());
    once.take();
    pulses = 0;
    while (pulses < 769) {
        once.pulseEvery(2);
        pulses += 256;
        once.run(512);
    }
    // Pulse 769 came at sample 1536 of the pulses, which is 1536 samples after they started.
    const uint64_t last = 512 + 2 * 768;
    EXPECT_FALSE(once.module<Player>().playing());
    EXPECT_EQ(once.module<Player>().position(), 0u);
    once.pulsesAt({});
    once.run(512);
    std::vector<PlayedEvent> tail;
    for (const PlayedEvent& e : once.take())
        if (e.time >= last - 2)
            tail.push_back(e);
    // Position 1536 is not yet past the end: its note went out at the pulse before.
    std::vector<PlayedEvent> expectedTail{{last - 2, 0x90, 62, 100}};
    for (const PlayedEvent& e : resetMessages(last + 1, false))
        expectedTail.push_back(e);
    expectedTail.push_back({last + 512, 0xB0, 123, 0});
    EXPECT_EQ(tail, expectedTail);
}

TEST(MidiFilePlayer2, AReloadSendsTheResetMessagesWithTheDamperFirst)
{
    PlayerRig p(create_midi_file_player_2, "44100 512 player", false);
    ASSERT_TRUE(p.deliver(song({0})));
    p.run(512);
    EXPECT_EQ(p.take(), (std::vector<PlayedEvent>{{0, 0xB0, 123, 0}}));
    ASSERT_TRUE(p.deliver(song({0, 10})));
    p.run(512);
    std::vector<PlayedEvent> expected = resetMessages(512, true);
    expected.push_back({512, 0xB0, 123, 0});
    EXPECT_EQ(p.take(), expected);
}

TEST(MidiFilePlayer2, PlaysListZeroOnTheFilesChannels)
{
    // Format 1: tracks 0 and 1 make list 0; track 2 stays silent. Channel 5 stays channel 5, and
    // events whose data bytes are not data bytes are dropped.
    const Bytes file = join({header(1, 3, 240), track(noteOn(0, 4, 50, 90)),
                             track(join({noteOn(0, 0, 51, 91), {0x00, 0x94, 0x80, 0x40}, {0x00, 0xF3, 0x01}})),
                             track(join({noteOn(0, 2, 52, 92), noteOn(1000, 2, 52, 0)}))});
    PlayerRig p(create_midi_file_player_2, "44100 512 player", false);
    ASSERT_TRUE(p.deliver(file));
    p.run(512);
    p.take();
    p.rig.fill(2, 1.0f);
    p.pulsesAt({100});
    p.run(512);
    EXPECT_EQ(p.take(), (std::vector<PlayedEvent>{{612, 0x94, 50, 90}, {612, 0x90, 51, 91}}));
}

TEST(MidiFilePlayer2, ShowsBarAndBeatOfTheSongsMeter)
{
    // 1/8 at tick 0, division 96: 48 ticks a beat, one beat a bar.
    PlayerRig eighth(create_midi_file_player_2, "44100 512 eighth", false);
    ASSERT_TRUE(eighth.deliver(song({0, 2000}, 96, meterEvent(0, 1, 3))));
    EXPECT_EQ(eighth.module<Player>().ticksPerBeat(), 48.0f);
    EXPECT_EQ(eighth.module<Player>().beatsPerBar(), 1u);
    EXPECT_EQ(parameterText(eighth.rig.module, 10), "1/8, (120 BPM)");

    // 4/4, division 96: 2500 pulses bring the position to 1000, shown as bar 3, beat 3.
    PlayerRig p(create_midi_file_player_2, "44100 512 player", false);
    ASSERT_TRUE(p.deliver(song({0, 1100})));
    ASSERT_TRUE(p.deliver({'p', 'l', 'a', 'y'}));
    p.run(512);
    p.reports();
    for (int pulses = 0; pulses < 2500; pulses += 256) {
        p.rig.fill(1, 0.0f);
        for (int s = 0; s < 512 && pulses + s / 2 < 2500; s += 2)
            p.rig.in(1)[s] = 1.0f;
        p.run(512);
    }
    EXPECT_EQ(p.module<Player>().position(), 1000u);
    EXPECT_EQ(parameterText(p.rig.module, 11), "3");
    EXPECT_EQ(parameterText(p.rig.module, 12), "3");
    float shown[2] = {0.0f, 0.0f}; // bar, beat as last reported
    for (const auto& [id, value] : p.reports())
        if (id == 16 || id == 17)
            shown[id - 16] = value;
    EXPECT_EQ(shown[0], 3.0f);
    EXPECT_EQ(shown[1], 3.0f);

    // A numerator of 0 counts no beats: bar 1, beat 1, and playing goes on.
    PlayerRig none(create_midi_file_player_2, "44100 512 none", false);
    ASSERT_TRUE(none.deliver(song({0, 300}, 96, meterEvent(0, 0, 2))));
    none.rig.fill(2, 1.0f);
    for (int block = 0; block < 4; ++block) {
        none.pulseEvery(2);
        none.run(512);
    }
    EXPECT_GT(none.module<Player>().position(), 0u);
    EXPECT_EQ(parameterText(none.rig.module, 11), "1");
    EXPECT_EQ(parameterText(none.rig.module, 12), "1");
}

TEST(MidiFilePlayer2, TheAudioThreadNeitherWaitsNorAllocates)
{
    PlayerRig p(create_midi_file_player_2, "44100 512 player", false);
    Player& m = p.module<Player>();
    ASSERT_TRUE(p.deliver(song({0, 1, 50, 200, 380})));
    p.rig.fill(2, 1.0f);
    p.run(512);
    p.rig.module->hostWriter = nullptr; // the test's writer keeps reports in a growing list
    {
        // Looping (with its reset messages), gate edges and stops, all inside the blocks.
        RealtimeWatch watch;
        for (int block = 0; block < 40; ++block) {
            p.pulseEvery(2);
            if (block % 10 == 9)
                p.rig.fill(2, 0.0f);
            else if (block % 10 == 0)
                p.rig.fill(2, 1.0f);
            p.rig.run(512);
            getOutputEvents(p.rig.module, 1)->advance(512);
        }
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }

    // While another thread holds the lock (a load), blocks are skipped whole, and a "Stop"
    // message waits for the next block that gets the lock.
    p.rig.fill(2, 0.0f);
    p.run(512);
    p.rig.fill(2, 1.0f);
    p.run(512);
    p.pulseEvery(2);
    p.run(512);
    ASSERT_GT(m.position(), 0u);
    std::atomic<bool> held{false}, release{false};
    std::thread loader([&] {
        enterLock(m.lock());
        held = true;
        while (!release)
            std::this_thread::yield();
        leaveLock(m.lock());
    });
    while (!held)
        std::this_thread::yield();
    const uint32_t before = m.position();
    p.take();
    p.pulseEvery(2);
    p.run(512);
    EXPECT_EQ(m.position(), before);
    p.rig.fill(2, 1.0f);
    p.rig.send(2, 0.0f); // "Stop" while the lock is held elsewhere: returns at once
    EXPECT_EQ(m.position(), before);
    release = true;
    loader.join();
    p.pulsesAt({});
    p.run(512);
    EXPECT_EQ(m.position(), 0u);
    p.run(512);
    EXPECT_EQ(notesOnly(p.take()).size(), 0u);
}

} // namespace
} // namespace qel::test
