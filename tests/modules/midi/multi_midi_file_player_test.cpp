// The multi-sequence player: slots, start and stop, switching on beats, clocks, intensity, state.
#include "modules/midi/multi_midi_file_player.h"

#include "modular/module_state.h"
#include "modules/io/transport.h"
#include "modules/midi/midi_file_bytes.h"
#include "modules/midi/midi_player_rig.h"
#include "support/lock_probe.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qel::test {
namespace {

using Multi = MultiMidiFilePlayerModule;

// A payload: slot byte, then a format-0 file with a note (number `first` + index) at each tick.
Bytes sequence(uint8_t slot, std::initializer_list<uint32_t> ticks, uint16_t division, uint8_t first,
               const Bytes& before = {})
{
    Bytes events = before;
    uint32_t at = 0;
    uint8_t note = first;
    for (uint32_t t : ticks) {
        events = join({events, noteOn(t - at, 0, note++, 100)});
        at = t;
    }
    return join({{slot}, header(0, 1, division), track(events)});
}

std::vector<PlayedEvent> notesOnly(const std::vector<PlayedEvent>& events)
{
    std::vector<PlayedEvent> out;
    for (const PlayedEvent& e : events)
        if ((e.status & 0xF0) == 0x90)
            out.push_back(e);
    return out;
}

// Runs whole chunks with a clock pulse every other sample (pulse k, from 0, at sample 2k).
void pulseBlocks(PlayerRig& p, int blocks)
{
    for (int b = 0; b < blocks; ++b) {
        p.pulseEvery(2);
        p.run(512);
    }
}

TEST(MultiMidiFilePlayer, StartsAsConstructed)
{
    PlayerRig p(create_multi_midi_file_player, "44100 512 multi", true);
    ASSERT_NE(p.rig.module, nullptr);
    Multi& m = p.module<Multi>();
    for (int slot = 0; slot < Multi::kSlots; ++slot) {
        EXPECT_EQ(m.song(slot).division, 1);
        EXPECT_FALSE(m.hasPlayback(slot));
    }
    EXPECT_FALSE(m.hasCurrentPlayback());
    EXPECT_TRUE(m.displayDirty());
    EXPECT_FALSE(m.running());
    EXPECT_TRUE(otherThreadCanTake(m.lock()));
    EXPECT_EQ(m.outputDelay(), 44u);
    EXPECT_NE(getInputEvents(p.rig.module, 2), nullptr);
    EXPECT_NE(getOutputEvents(p.rig.module, 1), nullptr);
    // The registered order and what travels with the state.
    std::vector<int> ids;
    for (ParameterEntry* e = p.rig.module->parameters->first; e; e = e->next)
        ids.push_back(e->parameter->getIndex());
    EXPECT_EQ(ids, (std::vector<int>{18, 19, 3, 13, 14, 15, 16, 17, 20, 50, 51, 52, 53, 54, 55, 56}));
    p.rig.module->saved = 1;
    std::ostringstream state;
    p.rig.module->saveState(p.rig.module, state, "");
    EXPECT_EQ(state.str(), " speed_multiplier 1\n intensity 1\n clock_source 1\n current_sequence 0\n");
}

TEST(MultiMidiFilePlayer, OutputIsOneMillisecondLate)
{
    PlayerRig p(create_multi_midi_file_player, "44100 512 multi", true);
    // Division 240: one tick a pulse.
    ASSERT_TRUE(p.deliver(sequence(0, {0, 2}, 240, 60)));
    p.control(0, 0xFA);
    p.pulsesAt({500});
    p.run(512);
    MidiEventList* out = getOutputEvents(p.rig.module, 1);
    EXPECT_TRUE(p.module<Multi>().running());
    // Taken before the chunk ended: the note of tick 0 waits in the list at 544.
    p.pulsesAt({});
    p.run(512);
    EXPECT_EQ(notesOnly(p.take()), (std::vector<PlayedEvent>{{544, 0x90, 60, 100}}));
    (void)out;
}

TEST(MultiMidiFilePlayer, AStartBeforeAnyLoadPlaysWhatSlotZeroReceives)
{
    PlayerRig p(create_multi_midi_file_player, "44100 512 multi", true);
    Multi& m = p.module<Multi>();
    p.control(3, 0xFA);
    pulseBlocks(p, 1);
    EXPECT_TRUE(m.running());
    EXPECT_FALSE(m.hasCurrentPlayback());
    EXPECT_TRUE(p.take().empty());
    ASSERT_TRUE(p.deliver(sequence(0, {0, 1}, 240, 70)));
    EXPECT_TRUE(m.hasCurrentPlayback());
    pulseBlocks(p, 1);
    EXPECT_EQ(notesOnly(p.take()), (std::vector<PlayedEvent>{{512 + 44, 0x90, 70, 100}, {512 + 44, 0x90, 71, 100}}));
    // Song select 7 is no slot.
    p.control(0, 0xF3, 7);
    pulseBlocks(p, 1);
    EXPECT_EQ(m.selectedSequence(), 0u);
    // A stop halts without a message; a start begins the selected sequence again at tick 0, and
    // the detached playback sends all notes off.
    p.take();
    p.control(0, 0xFC);
    pulseBlocks(p, 1);
    EXPECT_FALSE(m.running());
    EXPECT_TRUE(p.take().empty());
    p.control(10, 0xFA);
    pulseBlocks(p, 1);
    const uint64_t start = p.now - 512;
    const auto played = p.take();
    ASSERT_GE(played.size(), 3u);
    // All notes off goes ahead of the notes that start at the same sample.
    EXPECT_EQ(played[0], (PlayedEvent{start + 10 + 44, 0xB0, 123, 0}));
    EXPECT_EQ(played[1], (PlayedEvent{start + 10 + 44, 0x90, 70, 100}));
    EXPECT_EQ(played[2], (PlayedEvent{start + 10 + 44, 0x90, 71, 100}));
}

// Sequence 0 runs at one tick a pulse (division 240); song select 2 arrives 60 % into beat 0.
TEST(MultiMidiFilePlayer, ASelectLateInABeatWaitsForTheNextBeat)
{
    PlayerRig p(create_multi_midi_file_player, "44100 512 multi", true);
    ASSERT_TRUE(p.deliver(sequence(0, {0, 200, 239, 241, 2000}, 240, 60)));
    ASSERT_TRUE(p.deliver(sequence(2, {0, 3, 2000}, 240, 90)));
    p.control(0, 0xFA);
    p.control(300, 0xF3, 2); // position 150 of a 240-tick beat
    pulseBlocks(p, 1);
    EXPECT_EQ(p.module<Multi>().loadedSequence(), 2u);
    pulseBlocks(p, 1);
    // Pulse 240 (sample 478) reaches tick 240, beat 1: sequence 2 starts there at its tick 0.
    std::vector<PlayedEvent> got;
    for (const PlayedEvent& e : p.take())
        if (e.time <= 478 + 44)
            got.push_back(e);
    const std::vector<PlayedEvent> expected{{44, 0xB0, 123, 0},       {44, 0x90, 60, 100},      {398 + 44, 0x90, 61, 100},
                                            {476 + 44, 0x90, 62, 100}, {478 + 44, 0xB0, 123, 0}, {478 + 44, 0x90, 90, 100}};
    EXPECT_EQ(got, expected);
}

// Sequence 0 in 4/8 (48 ticks a beat), division 96, paced to one tick a pulse by speed 2.5.
TEST(MultiMidiFilePlayer, ASelectEarlyInABeatSwitchesAtOnceKeepingTheOffsetInTheQuarter)
{
    PlayerRig p(create_multi_midi_file_player, "44100 512 multi", true);
    Multi& m = p.module<Multi>();
    p.rig.send(18, 2.5f);
    ASSERT_TRUE(p.deliver(sequence(0, {1008, 1009, 1500}, 96, 60, meterEvent(0, 4, 3))));
    ASSERT_TRUE(p.deliver(sequence(2, {0, 50, 51, 1000}, 96, 80)));
    EXPECT_EQ(m.ticksPerBeat(), 48.0f);
    p.control(0, 0xFA);
    pulseBlocks(p, 3);
    p.take();
    // Pulse k comes at sample 2k; tick 1010 (2/48 into beat 21) at sample 2018 of the run.
    p.control(2017 - 1536, 0xF3, 2);
    pulseBlocks(p, 2);
    EXPECT_EQ(m.loadedSequence(), 2u);
    // The old sequence's notes of ticks 1008 and 1009, sent at 2014 and 2016 to sound 44 samples
    // later, were withdrawn; sequence 2 starts at 1010 mod 96 = 50 with its notes of ticks 0 to
    // 50 at once.
    std::vector<PlayedEvent> notes;
    for (const PlayedEvent& e : notesOnly(p.take()))
        if (e.time <= 2020 + 44)
            notes.push_back(e);
    const std::vector<PlayedEvent> expected{{2018 + 44, 0x90, 80, 100}, {2018 + 44, 0x90, 81, 100},
                                            {2020 + 44, 0x90, 82, 100}};
    EXPECT_EQ(notes, expected);
}

TEST(MultiMidiFilePlayer, EveryControlEventOfAChunkIsTaken)
{
    PlayerRig p(create_multi_midi_file_player, "44100 512 multi", true);
    Multi& m = p.module<Multi>();
    p.control(510, 0xF3, 2);
    p.control(510, 0xF3, 3);
    p.control(510, 0xFA);
    p.run(512);
    EXPECT_EQ(m.selectedSequence(), 3u);
    EXPECT_TRUE(m.running());
    EXPECT_EQ(m.loadedSequence(), 3u);
}

TEST(MultiMidiFilePlayer, IntensityScalesAndDropsNoteOnVelocities)
{
    const struct {
        float intensity;
        int velocity;
        int expected; // -1: dropped
    } cases[] = {
        {0.5f, 100, 50}, {0.5f, 9, -1}, {0.5f, 10, 5}, {0.8f, 1, -1}, {0.8f, 10, 8},
        {2.0f, 100, 127}, {2.0f, 1, 2}, {1.0f, 0, 0}, {0.5f, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.intensity) + " x " + std::to_string(c.velocity));
        MidiFileData song;
        const Bytes file = join({header(0, 1, 96), track(join({noteOn(0, 3, 60, static_cast<uint8_t>(c.velocity)),
                                                              {0x00, 0x83, 60, 30}}))});
        ASSERT_TRUE(readMidiFile(file.data(), file.size(), song));
        MidiFilePlayback playback(song);
        MidiEventList out;
        sendMidiFileEvents(playback, 0, 7, &out, c.intensity);
        // Note-offs pass unchanged; a note-on of velocity 0 is a note-off on the wire.
        ASSERT_EQ(out.count, c.expected < 0 ? 1u : 2u);
        const MidiEvent& last = out.events[out.count - 1];
        EXPECT_EQ(last.status, 0x83);
        EXPECT_EQ(last.data2, 30);
        if (c.expected > 0) {
            EXPECT_EQ(out.events[0].status, 0x93);
            EXPECT_EQ(out.events[0].data2, c.expected);
        }
    }
}

TEST(MultiMidiFilePlayer, SpeedAndTransportSetThePace)
{
    // Division 96 without a transport: speed 0.5 makes 48 a pulse, half the pace of speed 1.
    uint32_t positions[2] = {};
    const float speeds[2] = {1.0f, 0.5f};
    for (int k = 0; k < 2; ++k) {
        PlayerRig p(create_multi_midi_file_player, "44100 512 multi", true);
        p.rig.send(18, speeds[k]);
        ASSERT_TRUE(p.deliver(sequence(0, {0, 5000}, 96, 60)));
        p.control(0, 0xFA);
        pulseBlocks(p, 2); // 512 pulses
        positions[k] = p.module<Multi>().position();
    }
    EXPECT_EQ(positions[0], 1u + 96u * 511u / 240u);
    EXPECT_EQ(positions[1], 1u + 48u * 511u / 240u);

    // Speed 0 freezes the position after the first step of a start.
    PlayerRig frozen(create_multi_midi_file_player, "44100 512 frozen", true);
    frozen.rig.send(18, 0.0f);
    ASSERT_TRUE(frozen.deliver(sequence(0, {0, 5000}, 96, 60)));
    frozen.control(0, 0xFA);
    pulseBlocks(frozen, 2);
    EXPECT_EQ(frozen.module<Multi>().position(), 1u);

    // A transport at 120 BPM, division 96, 48 kHz: 0.004 ticks a sample, one tick a step.
    PlayerRig t(create_multi_midi_file_player, "48000 512 multi", true);
    CModule* transport = create_transport("48000 512 clock");
    ASSERT_NE(transport, nullptr);
    EXPECT_FALSE(t.bind(transport));
    ASSERT_TRUE(t.deliver(sequence(0, {0, 5000}, 96, 60)));
    t.control(0, 0xFA);
    for (int b = 0; b < 48000 / 512; ++b)
        t.run(512);
    EXPECT_DOUBLE_EQ(t.module<Multi>().ticksPerSample(), 0.004);
    EXPECT_NEAR(t.module<Multi>().position(), 192.0 * static_cast<double>(t.now) / 48000.0, 1.0);

    // Huge and infinite tempi neither hang nor run away: at most one step a sample.
    for (const float tempo : {1e30f, std::numeric_limits<float>::infinity()}) {
        transportData(transport)->tempo = tempo;
        const uint32_t before = t.module<Multi>().position();
        t.run(512);
        EXPECT_LE(t.module<Multi>().position() - before, 512u);
    }
    freeModuleTree(transport);
}

TEST(MultiMidiFilePlayer, PayloadsOfOneByteOrNoneEmptySlots)
{
    PlayerRig p(create_multi_midi_file_player, "44100 512 multi", true);
    Multi& m = p.module<Multi>();
    ASSERT_TRUE(p.deliver(sequence(0, {0, 1}, 240, 60)));
    ASSERT_TRUE(p.deliver(sequence(3, {0}, 240, 60)));
    EXPECT_FALSE(p.deliver(sequence(7, {0}, 240, 60)));
    EXPECT_FALSE(p.deliver(sequence(0xFF, {0}, 240, 60))); // slot -1
    // A rejected file leaves an empty song, and the slot keeps its saved bytes.
    const std::string kept = m.savedSequence(3);
    EXPECT_FALSE(p.deliver(join({{3}, header(0, 2, 96)})));
    EXPECT_EQ(m.song(3).listCount, 0);
    EXPECT_EQ(m.savedSequence(3), kept);
    EXPECT_TRUE(p.deliver({3}));
    EXPECT_FALSE(m.hasPlayback(3));
    EXPECT_EQ(m.savedSequence(3), "");
    EXPECT_TRUE(m.hasPlayback(0));
    p.control(0, 0xFA);
    pulseBlocks(p, 1);
    EXPECT_TRUE(p.deliver({}));
    for (int slot = 0; slot < Multi::kSlots; ++slot)
        EXPECT_FALSE(m.hasPlayback(slot));
    EXPECT_FALSE(m.hasCurrentPlayback());
    EXPECT_TRUE(m.running());
    p.take();
    pulseBlocks(p, 1);
    EXPECT_TRUE(p.take().empty());
}

TEST(MultiMidiFilePlayer, AReloadOfThePlayingSlotResetsAndRestarts)
{
    PlayerRig p(create_multi_midi_file_player, "44100 512 multi", true);
    ASSERT_TRUE(p.deliver(sequence(0, {0, 1000}, 240, 60)));
    p.control(0, 0xFA);
    pulseBlocks(p, 1);
    p.take();
    ASSERT_TRUE(p.deliver(sequence(0, {0, 1000}, 240, 70)));
    p.pulsesAt({});
    p.run(512);
    std::vector<PlayedEvent> expected = resetMessages(512 + 44, true);
    EXPECT_EQ(p.take(), expected);
    EXPECT_EQ(p.module<Multi>().position(), 0u);
}

TEST(MultiMidiFilePlayer, SequencesAndTheSelectionSurviveTheSavedState)
{
    // More than the 5120 bytes the parameters reserve.
    Bytes events;
    for (int k = 0; k < 1600; ++k)
        events = join({events, noteOn(k % 2, 0, static_cast<uint8_t>(k % 128), 64)});
    const Bytes big = join({{1}, header(0, 1, 96), track(events)});
    ASSERT_GT(big.size(), 5120u);
    PlayerRig p(create_multi_midi_file_player, "44100 512 multi", true);
    ASSERT_TRUE(p.deliver(big));
    ASSERT_TRUE(p.deliver(sequence(4, {0, 9}, 240, 60)));
    p.rig.send(18, 0.75f);
    p.rig.send(19, 0.5f);
    p.control(0, 0xF3, 4);
    p.run(512);
    p.rig.module->saved = 1;
    std::ostringstream saved;
    writeModuleState(p.rig.module, saved, "");

    PlayerRig copy(create_multi_midi_file_player, "44100 512 multi", true);
    copy.rig.module->saved = 1;
    std::istringstream in(saved.str());
    readModuleState(copy.rig.module, in, false);
    Multi& m = copy.module<Multi>();
    EXPECT_EQ(m.savedSequence(1), std::string(big.begin(), big.end()));
    EXPECT_EQ(m.song(1).eventLists, p.module<Multi>().song(1).eventLists);
    EXPECT_EQ(m.song(4).eventLists, p.module<Multi>().song(4).eventLists);
    EXPECT_TRUE(m.hasPlayback(1));
    EXPECT_EQ(m.selectedSequence(), 4u);
    EXPECT_FALSE(m.running());
    // A start plays the restored selection.
    copy.control(0, 0xFA);
    pulseBlocks(copy, 1);
    EXPECT_EQ(m.loadedSequence(), 4u);
    EXPECT_FALSE(notesOnly(copy.take()).empty());
}

TEST(MultiMidiFilePlayer, TheAudioThreadNeitherWaitsNorAllocates)
{
    PlayerRig p(create_multi_midi_file_player, "44100 512 multi", true);
    ASSERT_TRUE(p.deliver(sequence(0, {0, 30, 100, 200}, 96, 60)));
    ASSERT_TRUE(p.deliver(sequence(1, {0, 40, 90}, 96, 70)));
    p.run(512);
    p.rig.module->hostWriter = nullptr; // the test's writer keeps reports in a growing list
    RealtimeWatch watch;
    for (int block = 0; block < 30; ++block) {
        if (block % 3 == 0)
            p.control(100, 0xF3, static_cast<uint8_t>(block % 2));
        if (block == 1)
            p.control(0, 0xFA);
        p.pulseEvery(2);
        p.rig.run(512);
        getOutputEvents(p.rig.module, 1)->advance(512);
        getInputEvents(p.rig.module, 2)->advance(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
