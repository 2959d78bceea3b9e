// The keyswitch-driven tone amount: (input - 0.5) x 2 x amount, fixed at 0.6 while keyswitch
// note 3 of channel 8 is held, taken anew only when note 3 or 22 changes, sample-accurately.
#include "modules/midi/plekto_tone_modulation_amount.h"

#include "modular/adapters.h"
#include "modular/wires.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

constexpr uint8_t kNoteOn8 = 0x97, kNoteOff8 = 0x87, kControl8 = 0xB7;

struct ToneRig : ModuleRig {
    explicit ToneRig(int rate = 44100)
        : ModuleRig(create_plekto_tone_modulation_amount, (std::to_string(rate) + " 1024 tone").c_str(), 1)
    {
        for (int k = 2; k <= 7; ++k)
            fill(k, 1.0f);
    }
    PlektoPMToneModulationAmount& tone() { return *static_cast<PlektoPMToneModulationAmount*>(adaptedModule(module)); }
    // One block of n samples with the given events; output 1 ... 6 of it.
    std::vector<std::vector<float>> play(int n, std::initializer_list<MidiEvent> list = {})
    {
        events(1)->clear();
        for (const MidiEvent& e : list)
            events(1)->addEvent(e);
        auto y = collectAll(n, n);
        events(1)->clear();
        return y;
    }
};

MidiEvent at(uint32_t time, uint8_t status, uint8_t note, uint8_t velocity) { return {time, status, note, velocity, 0, 0}; }

TEST(PlektoToneModulationAmount, ScalesCentredSignalsByTwiceTheAmount)
{
    ToneRig rig;
    EXPECT_EQ(rig.module->inputCount, 7);
    EXPECT_EQ(rig.module->outputCount, 6);
    // Only the wire at input 1 carries events.
    EXPECT_NE(rig.module->inputs[0]->carriesEvents, 0);
    for (int k = 1; k < 7; ++k)
        EXPECT_EQ(rig.module->inputs[k]->carriesEvents, 0);
    const auto start = rig.play(16);
    for (float y : start[0])
        EXPECT_EQ(y, 0.0f); // amount 0 at start
    rig.send(1, 0.3f);
    for (int k = 2; k <= 7; ++k)
        rig.fill(k, 0.1f * static_cast<float>(k));
    const auto y = rig.play(8);
    for (int k = 1; k <= 6; ++k)
        EXPECT_FLOAT_EQ(y[k - 1][7], (0.1f * static_cast<float>(k + 1) - 0.5f) * 0.6f) << k;
}

TEST(PlektoToneModulationAmount, KeyswitchNoteThreeFixesTheAmountFromItsSample)
{
    struct Case {
        const char* what;
        std::vector<MidiEvent> events; // in one block of 64 after amount 0.1 is set
        float before, after;           // output 1 (input 1.0) before and from sample 10
    } cases[] = {
        {"note 3 held", {at(10, kNoteOn8, 3, 100)}, 0.1f, 0.3f},
        {"note 3 on channel 1 is no keyswitch", {at(10, 0x90, 3, 100)}, 0.1f, 0.1f},
        {"another keyswitch note", {at(10, kNoteOn8, 5, 100)}, 0.1f, 0.1f},
        {"held, then released", {at(5, kNoteOn8, 3, 100), at(10, kNoteOff8, 3, 0)}, 0.3f, 0.1f},
        {"held, then an all-notes-off clears it alone", {at(5, kNoteOn8, 3, 100), at(10, kControl8, 123, 0)}, 0.3f,
         0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToneRig rig;
        rig.send(1, 0.1f);
        rig.events(1)->clear();
        for (const MidiEvent& e : c.events)
            rig.events(1)->addEvent(e);
        const std::vector<float> y = rig.collect(1, 64, 64);
        rig.events(1)->clear();
        EXPECT_FLOAT_EQ(y[9], c.before);
        EXPECT_FLOAT_EQ(y[10], c.after);
        EXPECT_FLOAT_EQ(y[63], c.after);
    }
}

TEST(PlektoToneModulationAmount, WhileHeldMessagesWaitAndSeveralClearedKeepTheAmount)
{
    ToneRig rig;
    rig.send(1, 0.3f);
    rig.play(4, {at(0, kNoteOn8, 3, 90)});
    EXPECT_FLOAT_EQ(rig.play(4)[0][3], 0.3f);
    // A message while note 3 is held changes nothing until it is released.
    rig.send(1, -0.5f);
    EXPECT_FLOAT_EQ(rig.play(4)[2][3], 0.3f);
    EXPECT_FLOAT_EQ(rig.play(4, {at(0, kNoteOff8, 3, 0)})[0][0], -0.5f);
    // Note 22 refreshes the amount too.
    rig.play(4, {at(0, kNoteOn8, 3, 90)});
    rig.send(1, 0.2f);
    EXPECT_FLOAT_EQ(rig.play(4, {at(0, kNoteOn8, 22, 90)})[0][0], 0.3f); // still held: 0.6
    // An all-notes-off that clears several notes (3 and 22) leaves the amount as it was.
    EXPECT_FLOAT_EQ(rig.play(4, {at(0, kControl8, 123, 0)})[0][0], 0.3f);
    EXPECT_EQ(rig.tone().keyswitchNotes[3], 0);
    EXPECT_EQ(rig.tone().keyswitchNotes[22], 0);
    // The next change of note 3 takes the amount anew.
    EXPECT_FLOAT_EQ(rig.play(4, {at(0, kNoteOn8, 3, 90), at(1, kNoteOff8, 3, 0)})[0][1], 0.2f);
}

TEST(PlektoToneModulationAmount, BlocksAllocateNothing)
{
    ToneRig rig;
    RealtimeWatch watch;
    for (int k = 0; k < 10; ++k) {
        rig.send(1, 0.1f * k - 0.5f);
        rig.events(1)->clear();
        rig.events(1)->add(static_cast<uint32_t>(k * 10), k % 2 ? kNoteOff8 : kNoteOn8, 3, 80);
        rig.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel::test
