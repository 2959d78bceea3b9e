// The MIDI polyphony manager as event tables: what each voice output receives.
#include "midi_module_rig.h"

#include "modular/adapters.h"
#include "modular/time_saver_state.h"
#include "voices/midi_polyphony_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace qel {
namespace {

using test::ev;
using test::MidiModuleRig;
using Events = std::vector<MidiEvent>;
using PerOutput = std::map<int, Events>;

// The cast holds only for records made by create_midi_polyphony_manager.
MidiPolyphonyManagerModule& managerOf(CModule* record)
{
    return *static_cast<MidiPolyphonyManagerModule*>(adaptedModule(record));
}

// Scans outputs 1 to 128, the manager's output count checked in ParametersPortsAndVoiceWaking, and
// keeps only outputs that received something, so an expected table lists just the voices used and
// an empty one means silence.
PerOutput received(const MidiModuleRig& rig)
{
    PerOutput all;
    for (int k = 1; k <= 128; ++k)
        if (!rig.events(k).empty())
            all[k] = rig.events(k);
    return all;
}

// what names the case in failure output; allocation and polyphony are sent as parameters 2 and 1;
// in and out use times relative to the start of the played chunk.
struct Sequence {
    const char* what;
    int allocation;
    int polyphony;
    Events in;
    PerOutput out;
};

// In the polyphony 1 case, note 64 at 10 releases 60 with velocity 64 and starts one sample later
// at 11; key pressure for note 99 still reaches output 1; releasing 64 at 20 brings 60 back at
// that same sample with velocity 80; pressure at 31, after every release, gives nothing.
TEST(MidiPolyphonyManager, AllocationSequences)
{
    // Allocation values 0, 1 and 2 match the round robin, smart and glitch avoider descriptions. A
    // released note-off of velocity 0 arrives as 64, but a stolen voice's note-off carries 0 and
    // the new note-on follows one sample later: in the two-voice round robin case, note 64 at 2
    // releases 60 on output 1 at 2 and starts there at 3. Controllers reach outputs 1 to N even
    // where a voice is idle; key pressure goes only to the voice holding its note.
    const Sequence cases[] = {
        {"round robin takes the next free voice", 0, 8,
         {ev(0, 0x90, 60, 100), ev(1, 0x90, 62, 100), ev(2, 0x90, 64, 100), ev(3, 0x80, 60, 0), ev(4, 0x90, 65, 90)},
         {{1, {ev(0, 0x90, 60, 100), ev(3, 0x80, 60, 64)}},
          {2, {ev(1, 0x90, 62, 100)}},
          {3, {ev(2, 0x90, 64, 100)}},
          {4, {ev(4, 0x90, 65, 90)}}}},
        {"round robin with every voice busy takes the one at the start", 0, 2,
         {ev(0, 0x90, 60, 100), ev(1, 0x90, 62, 100), ev(2, 0x90, 64, 100), ev(3, 0x90, 65, 100)},
         {{1, {ev(0, 0x90, 60, 100), ev(2, 0x80, 60, 0), ev(3, 0x90, 64, 100)}},
          {2, {ev(1, 0x90, 62, 100), ev(3, 0x80, 62, 0), ev(4, 0x90, 65, 100)}}}},
        {"smart gives a note back the voice that last held it", 1, 8,
         {ev(0, 0x90, 60, 100), ev(1, 0x80, 60, 0), ev(2, 0x90, 62, 100), ev(3, 0x90, 60, 80)},
         {{1, {ev(0, 0x90, 60, 100), ev(1, 0x80, 60, 64), ev(3, 0x90, 60, 80)}},
          {2, {ev(2, 0x90, 62, 100)}}}},
        {"glitch avoider does not reuse a single match", 2, 8,
         {ev(0, 0x90, 60, 100), ev(1, 0x80, 60, 0), ev(2, 0x90, 62, 100), ev(3, 0x90, 60, 80)},
         {{1, {ev(0, 0x90, 60, 100), ev(1, 0x80, 60, 64)}},
          {2, {ev(2, 0x90, 62, 100)}},
          {3, {ev(3, 0x90, 60, 80)}}}},
        {"glitch avoider picks the older of two released matches", 2, 8,
         {ev(0, 0x90, 60, 100), ev(1, 0x90, 60, 100), ev(2, 0x80, 60, 0), ev(3, 0x90, 60, 70)},
         {{1, {ev(0, 0x90, 60, 100), ev(2, 0x80, 60, 64), ev(3, 0x90, 60, 70)}},
          {2, {ev(1, 0x90, 60, 100), ev(2, 0x80, 60, 64)}}}},
        {"two voices: the oldest is stolen, its note-on one sample after the note-off", 1, 2,
         {ev(0, 0x90, 60, 100), ev(1, 0x90, 62, 100), ev(5, 0x90, 64, 90)},
         {{1, {ev(0, 0x90, 60, 100), ev(5, 0x80, 60, 0), ev(6, 0x90, 64, 90)}},
          {2, {ev(1, 0x90, 62, 100)}}}},
        {"release velocities 0 and 64 arrive as 64, others as they are", 1, 4,
         {ev(0, 0x90, 60, 100), ev(0, 0x90, 61, 100), ev(0, 0x90, 62, 100), ev(1, 0x80, 60, 0),
          ev(1, 0x80, 61, 64), ev(1, 0x80, 62, 30)},
         {{1, {ev(0, 0x90, 60, 100), ev(1, 0x80, 60, 64)}},
          {2, {ev(0, 0x90, 61, 100), ev(1, 0x80, 61, 64)}},
          {3, {ev(0, 0x90, 62, 100), ev(1, 0x80, 62, 30)}}}},
        {"other channels and system messages give nothing", 1, 8,
         {ev(0, 0x91, 60, 100), ev(1, 0xB1, 7, 1), ev(2, 0xF8, 0, 0), ev(3, 0xF0, 0x80, 60, 5), ev(4, 0xFE, 0, 0)},
         {}},
        {"controllers reach outputs 1 to N, key pressure follows its note", 1, 3,
         {ev(0, 0x90, 60, 100), ev(0, 0x90, 62, 100), ev(1, 0xB0, 1, 64), ev(2, 0xA0, 62, 33), ev(3, 0xA0, 70, 1)},
         {{1, {ev(0, 0x90, 60, 100), ev(1, 0xB0, 1, 64)}},
          {2, {ev(0, 0x90, 62, 100), ev(1, 0xB0, 1, 64), ev(2, 0xA0, 62, 33)}},
          {3, {ev(1, 0xB0, 1, 64)}}}},
        {"polyphony 1: last note priority returning to the held key", 1, 1,
         {ev(0, 0x90, 60, 100), ev(10, 0x90, 64, 80), ev(12, 0xA0, 99, 5), ev(20, 0x80, 64, 0), ev(30, 0x80, 60, 0),
          ev(31, 0xA0, 60, 5)},
         {{1, {ev(0, 0x90, 60, 100), ev(10, 0x80, 60, 64), ev(11, 0x90, 64, 80), ev(12, 0xA0, 99, 5),
               ev(20, 0x80, 64, 64), ev(20, 0x90, 60, 80), ev(30, 0x80, 60, 64)}}}},
    };
    // A fresh module per case; parameter 2 is set before 1, then a 16-sample chunk lets the
    // polyphony change settle.
    for (const Sequence& c : cases) {
        MidiModuleRig rig(create_midi_polyphony_manager);
        ASSERT_NE(rig.module, nullptr);
        rig.message(2, static_cast<float>(c.allocation));
        rig.message(1, static_cast<float>(c.polyphony));
        rig.run(16); // the polyphony change's release happens here, with nothing sounding
        // Input is shifted 16 samples so it lands in the single 64-sample chunk that follows, and
        // the expected times below are shifted the same way.
        for (const MidiEvent& e : c.in) {
            MidiEvent later = e;
            later.time += 16;
            rig.send(later);
        }
        rig.run(64);
        PerOutput expected;
        for (const auto& [output, events] : c.out)
            for (MidiEvent e : events) {
                e.time += 16;
                expected[output].push_back(e);
            }
        // Compared through the header's operator==, so the extra fields must match as well.
        EXPECT_EQ(received(rig), expected) << c.what;
    }
}

TEST(MidiPolyphonyManager, PolyphonyChangeReleasesEveryVoiceAtTheNextChunk)
{
    // With mono 1 the polyphony goes from 1 to 2; with mono 0 from the default 8 to 4.
    for (int mono = 0; mono < 2; ++mono) {
        MidiModuleRig rig(create_midi_polyphony_manager);
        if (mono)
            rig.message(1, 1.0f);
        // Covers samples 0 to 7; the next chunk covers 8 to 39, where both notes start, and the
        // message arrives before the chunk that starts at 40.
        rig.run(8);
        rig.send({ev(10, 0x90, 60, 100), ev(11, 0x90, 64, 100)});
        rig.run(32);
        rig.message(1, mono ? 2.0f : 4.0f);
        rig.run(32);
        PerOutput expected;
        // Every release falls at 40, the first sample of the chunk after the message, with
        // velocity 64; in mono, note 64 replaces 60 at 11 and starts at 12.
        if (mono)
            expected[1] = {ev(10, 0x90, 60, 100), ev(11, 0x80, 60, 64), ev(12, 0x90, 64, 100), ev(40, 0x80, 64, 64)};
        else
            expected = {{1, {ev(10, 0x90, 60, 100), ev(40, 0x80, 60, 64)}},
                        {2, {ev(11, 0x90, 64, 100), ev(40, 0x80, 64, 64)}}};
        EXPECT_EQ(received(rig), expected) << (mono ? "monophonic" : "polyphonic");
        // After that release no voice is counted as active and the mono note reads -1.
        EXPECT_EQ(managerOf(rig.module).activeCount(), 0);
        EXPECT_EQ(managerOf(rig.module).monoNote(), -1);
    }
}

TEST(MidiPolyphonyManager, ParametersPortsAndVoiceWaking)
{
    MidiModuleRig rig(create_midi_polyphony_manager);
    EXPECT_EQ(rig.module->inputCount, 1);
    EXPECT_EQ(rig.module->outputCount, 128);
    // Found by name; allocation is index 2, defaults to 1 shown as Smart, and is registered ahead
    // of polyphony.
    ParameterEntry* allocation = findParameterByName(rig.module, "voice_allocation_type");
    ParameterEntry* polyphony = findParameterByName(rig.module, "polyphony");
    ASSERT_NE(allocation, nullptr);
    ASSERT_NE(polyphony, nullptr);
    EXPECT_EQ(allocation->parameter->getIndex(), 2);
    EXPECT_EQ(allocation->parameter->getValue(), 1.0f);
    EXPECT_EQ(allocation->parameter->getDisplayText(), "Smart");
    EXPECT_EQ(polyphony->parameter->getValue(), 8.0f);
    EXPECT_EQ(rig.module->parameters->first->parameter, allocation->parameter); // registered first
    EXPECT_EQ(managerOf(rig.module).voiceCount(), 8);
    // Written directly into the parameter data, not through a message.
    managerOf(rig.module).polyphony.data.value = 0; // outside its range: still one voice
    EXPECT_EQ(managerOf(rig.module).voiceCount(), 1);
    // Put back to the default 8 before any note plays.
    managerOf(rig.module).polyphony.data.value = 8;

    // The polyphony time saver service is accepted, the MIDI input service is not.
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServicePolyTimeSaver), 1);
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceMidiInput), 0);
    // Two states for three notes: notes at 0, 1 and 2 take outputs 1, 2 and 3, so states 0 and 1
    // wake and the third note-on still reaches output 3.
    TimeSaverState states[2];
    TimeSaverSection section{states, 0, 2, 100, 0.001f, nullptr};
    // Each state is initialised with the same two values as the section and points back at it.
    for (TimeSaverState& s : states)
        initTimeSaverState(s, 100, 0.001f, &section, nullptr);
    ASSERT_EQ(rig.module->attachService(rig.module, kServicePolyTimeSaver, &section), 1);
    // Voices past the array's count start without waking anything.
    rig.send({ev(0, 0x90, 60, 100), ev(1, 0x90, 61, 100), ev(2, 0x90, 62, 100)});
    rig.run(8);
    EXPECT_EQ(states[0].awake, 1);
    EXPECT_EQ(states[1].awake, 1);
    EXPECT_EQ(section.awakeCount, 2);
    EXPECT_EQ(rig.events(3).size(), 1u);
}

} // namespace
} // namespace qel
