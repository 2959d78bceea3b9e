// MIDI maps: link matching, the Lua methods scripts edit them with, and the links at work in the
// synth controller's audio path.
#include "product_common/midi_map.h"

#include "controller_fixture.h"
#include "lua_test_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace qel {
namespace {

// A map published to a test state as the global `map`.
struct MapState {
    MapState()
    {
        map.clear();
        pushMidiMap(lua, &map);
        lua_setglobal(lua, "map");
    }
    // The link count of a control's list, marked links included.
    int linkCount(int control) const
    {
        int n = 0;
        for (const MidiLink* link = map.head(control); link; link = link->next.load())
            ++n;
        return n;
    }
    // What the first active link of the control gives for an event, or -1 when nothing applies.
    float applied(uint8_t status, uint8_t data1, uint8_t data2, int defaultChannel = 16) const
    {
        float value = -1.0f;
        for (const MidiLink* link = map.head(midiControlId(status, data1)); link; link = link->next.load())
            if (MidiLink::apply(*link, &value, defaultChannel, status, data1, data2))
                return value;
        return -1.0f;
    }

    MidiMap map;
    test::TestLuaState lua;
};

TEST(MidiMap, LinksRespondThroughTheirTables)
{
    struct Case {
        const char* script;
        uint8_t status, data1, data2;
        float expected; // -1: no link applies
    };
    const char* const ramp = "local t = {} for i = 0, 127 do t[#t + 1] = i end ";
    const Case cases[] = {
        {"map:Add(7, nil, 1, {0.5})", 0xB0, 7, 0, 0.5f},
        {"map:Add(7, nil, 1, {0.5})", 0xB0, 7, 127, 0.5f},
        // Three entries held over 43, 43 and 42 data values.
        {"map:Add(7, nil, 1, {1, 2, 3})", 0xB0, 7, 42, 1.0f},
        {"map:Add(7, nil, 1, {1, 2, 3})", 0xB0, 7, 43, 2.0f},
        {"map:Add(7, nil, 1, {1, 2, 3})", 0xB0, 7, 85, 2.0f},
        {"map:Add(7, nil, 1, {1, 2, 3})", 0xB0, 7, 86, 3.0f},
        // Default-channel links follow every channel; a channel link only its own.
        {"map:Add(7, nil, 1, {1, 2})", 0xB9, 7, 100, 2.0f},
        {"map:Add(7, 3, 1, {1, 2})", 0xB2, 7, 100, 2.0f},
        {"map:Add(7, 3, 1, {1, 2})", 0xB3, 7, 100, -1.0f},
        {"map:Add(7, nil, 1, {1, 2})", 0xB0, 8, 100, -1.0f},
        // Pressure reads data1, bend its most significant byte.
        {"map:Add('Channel Pressure', nil, 1, t)", 0xD0, 100, 0, 100.0f},
        {"map:Add('Pitch Bend', nil, 1, t)", 0xE0, 0, 64, 64.0f},
        {"map:Add(1, nil, 1, t)", 0xE0, 1, 64, -1.0f},
        // Data bytes from a host with the top bit set are masked before they index the table.
        {"map:Add('Channel Pressure', nil, 1, t)", 0xD0, 0xC5, 0, 69.0f},
        {"map:Add(7, nil, 1, t)", 0xB0, 0x87, 0xFF, 127.0f},
        {"map:Add(7, nil, 1, t)", 0x90, 7, 5, -1.0f},
        // A removed link stops at once.
        {"map:Add(7, nil, 1, t) map:Remove(7, nil, 1)", 0xB0, 7, 5, -1.0f},
        {"map:Add(7, nil, 1, t) map:Remove(7, nil, 2)", 0xB0, 7, 5, 5.0f},
        {"map:Add(7, nil, 1, t) map:RemoveByParameter(1)", 0xB0, 7, 5, -1.0f},
        {"map:Add(7, nil, 1, t) map:RemoveAll()", 0xB0, 7, 5, -1.0f},
        // Adding again replaces the table of the one link and revives a removed link.
        {"map:Add(7, nil, 1, t) map:Add(7, nil, 1, {9})", 0xB0, 7, 5, 9.0f},
        {"map:Add(7, nil, 1, t) map:Remove(7, nil, 1) map:Add(7, nil, 1, {9})", 0xB0, 7, 5, 9.0f},
    };
    for (const Case& c : cases) {
        MapState s;
        s.lua.run(std::string(ramp) + c.script);
        EXPECT_EQ(s.applied(c.status, c.data1, c.data2), c.expected) << c.script << " / " << int(c.status);
        EXPECT_LE(s.linkCount(midiControlId(c.status, c.data1)), 1) << c.script;
    }

    // A link's channel against the caller's default channel.
    MapState s;
    s.lua.run("map:Add(7, nil, 1, {4})");
    EXPECT_EQ(s.applied(0xB3, 7, 0, 3), 4.0f);
    EXPECT_EQ(s.applied(0xB4, 7, 0, 3), -1.0f);

    // A table value equal to the current one is no change, though the link matched.
    float value = 4.0f;
    EXPECT_FALSE(MidiLink::apply(*s.map.head(7), &value, 16, 0xB0, 7, 0));
}

TEST(MidiMap, ScriptsGetClearErrorsAndAnswers)
{
    struct Case {
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"return map:ControlIdFromString('Pitch Bend'), map:ControlIdFromString('Channel Pressure')", "129"},
        {"return map:CheckControlId(12), map:CheckControlId(-0.5), map:CheckControlId(127.9)", "12"},
        {"return map:CheckControlId('Pitch Bend')", "Pitch Bend"},
        {"return select(2, pcall(map.CheckControlId, map, 128))",
         "bad argument #2 to '?' (Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.)"},
        {"return select(2, pcall(map.CheckControlId, map, 0/0))",
         "bad argument #2 to '?' (Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.)"},
        {"return select(2, pcall(map.CheckControlId, map, 'Modulation'))",
         "bad argument #2 to '?' (invalid option 'Modulation')"},
        {"return select(2, pcall(map.CheckControlId, map, {}))", "bad argument #2 to '?' (string expected, got table)"},
        {"return select(2, pcall(map.ControlIdFromString, map, 12))", "bad argument #2 to '?' (invalid option '12')"},
        {"return select(2, pcall(map.IsEnabled, {}))", "bad argument #1 to '?' (__QEL_LUA_MIDI_MAP_TYPE__ expected, got table)"},
        {"return select(2, pcall(map.Add, map, 7, 0, 1, {1}))",
         "bad argument #3 to '?' (Expected a MIDI channel between 1 and 16, or nil for the default channel)"},
        {"return select(2, pcall(map.Add, map, 7, 2.5, 1, {1}))",
         "bad argument #3 to '?' (Expected a MIDI channel between 1 and 16, or nil for the default channel)"},
        {"return select(2, pcall(map.Remove, map, 7))", "bad argument #3 to '?' (number expected, got no value)"},
        {"return select(2, pcall(map.Add, map, 7, nil, 'x', {1}))", "bad argument #4 to '?' (number expected, got string)"},
        {"return select(2, pcall(map.Add, map, 7, nil, 1, {}))", "bad argument #5 to '?' (Expected list of 1 to 128 values)"},
        {"local t = {} for i = 1, 129 do t[i] = i end return select(2, pcall(map.Add, map, 7, nil, 1, t))",
         "bad argument #5 to '?' (Expected list of 1 to 128 values)"},
        {"return select(2, pcall(map.Add, map, 7, nil, 1, {1, 'x', 3}))", "Expected number at index 2 of value list"},
        {"local before = map:IsEnabled() map:SetEnabled(false) local after = map:IsEnabled() "
         "map:SetEnabled(1) return tostring(before) .. tostring(after) .. tostring(map:IsEnabled())",
         "truefalsetrue"},
    };
    for (const Case& c : cases) {
        MapState s;
        EXPECT_EQ(s.lua.eval(c.script), c.expected) << c.script;
        // None of these leaves a link behind.
        for (int control = 0; control < MidiMap::kControlCount; ++control)
            EXPECT_EQ(s.map.head(control), nullptr) << c.script;
    }
}

TEST(MidiMap, AFailedAddLeavesTheExistingLinkAsItWas)
{
    MapState s;
    s.lua.run("map:Add(7, 2, 5, {1, 2})");
    EXPECT_EQ(s.lua.eval("return (pcall(map.Add, map, 7, 2, 5, {3, false}))"), "false");
    EXPECT_EQ(s.linkCount(7), 1);
    EXPECT_EQ(s.applied(0xB1, 7, 127), 2.0f);
}

TEST(MidiMap, LinksAreFreedOnlyWhenTheGateAllows)
{
    MapState s;
    bool parked = false;
    s.map.setFreeGate([](const void* flag) { return *static_cast<const bool*>(flag); }, &parked);
    // Two links on one control, newest first; Remove marks the newest unmarked match only.
    s.lua.run("map:Add(7, nil, 1, {1}) map:Add(7, nil, 2, {2}) map:Add(7, 1, 1, {3}) map:Add(7, nil, 1, {4})");
    ASSERT_EQ(s.linkCount(7), 3);
    EXPECT_EQ(s.map.head(7)->parameter, 1);
    EXPECT_EQ(s.map.head(7)->channel, 0);
    s.lua.run("map:Remove(7, nil, 1) map:Remove(7, nil, 1) map:Compact()");
    // The audio side may be walking them: still there, already inert.
    EXPECT_EQ(s.linkCount(7), 3);
    EXPECT_TRUE(s.map.compactionPending());
    EXPECT_EQ(s.applied(0xB5, 7, 0), 2.0f);
    s.map.compactIfPending();
    EXPECT_EQ(s.linkCount(7), 3);
    parked = true;
    s.map.compactIfPending();
    EXPECT_EQ(s.linkCount(7), 2);
    EXPECT_FALSE(s.map.compactionPending());
    EXPECT_EQ(s.map.head(7)->channel, 0);
    EXPECT_EQ(s.map.head(7)->next.load()->parameter, 2);

    s.map.removeAll();
    EXPECT_EQ(s.linkCount(7), 0);
}

// The synth controller's map, edited by its script while the audio side runs.
TEST(MidiMap, ScriptedLinksMoveParametersThroughTheController)
{
    test::ScriptedHarness h;
    h.lua("synth.enableMIDILinks() local m = synth.midiMapController "
          "local t = {} for i = 0, 127 do t[#t + 1] = i / 100 end "
          "m:Add(7, nil, 2, t) m:Add('Channel Pressure', 1, 3, {0.125}) m:Add('Pitch Bend', nil, 4, t)");
    struct Case {
        uint8_t status, data1, data2;
        int index;
        float value;
    };
    const Case cases[] = {
        {0xB4, 7, 50, 1, 0.5f},
        {0xD0, 99, 0, 2, 0.125f},
        {0xE1, 0, 32, 3, 0.32f},
    };
    for (const Case& c : cases) {
        MidiEventList in;
        in.add(0, c.status, c.data1, c.data2);
        h.run(64, &in);
        EXPECT_FLOAT_EQ(h.engine.parameters[c.index], c.value) << int(c.status);
    }

    // Two events of one piece: the later one wins.
    MidiEventList in;
    in.add(0, 0xB0, 7, 20);
    in.add(1, 0xB0, 7, 21);
    for (int i = 0; i < 3; ++i)
        h.run(256, &in);
    EXPECT_FLOAT_EQ(h.engine.parameters[1], 0.21f);

    // Compacting while the audio side runs waits for a parked pass.
    MidiMap* map = h.controller.midiMap.load();
    h.lua("synth.midiMapController:RemoveByParameter(2) synth.midiMapController:Compact()");
    EXPECT_NE(map->head(7), nullptr);
    EXPECT_TRUE(map->compactionPending());
    h.controller.slots.set(134, 1.0f);
    h.run(64);
    ASSERT_EQ(h.controller.processFlag.load(), QelSynthController::kParked);
    h.controller.idle();
    EXPECT_EQ(map->head(7), nullptr);
    EXPECT_FALSE(map->compactionPending());

    // Inside callbacks.safe the audio side is parked: Compact frees at once.
    h.lua("safeAction = function() local m = synth.midiMapController m:RemoveAll() m:Compact() "
          "freed = m:CheckControlId('Pitch Bend') end");
    h.controller.slots.set(134, 1.0f);
    h.run(64);
    h.controller.idle();
    EXPECT_EQ(map->head(MidiMap::kPitchBend), nullptr);
    EXPECT_EQ(map->head(MidiMap::kChannelPressure), nullptr);
    EXPECT_EQ(h.lua("return freed"), "Pitch Bend");
}

// Scripts add, remove and compact links while another thread plays pieces through them.
TEST(MidiMap, EditingWhileTheAudioThreadAppliesLinksIsSafe)
{
    test::ScriptedHarness h;
    h.lua("synth.enableMIDILinks()");
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        MidiEventList in;
        for (int k = 0; k < 64; ++k)
            in.add(static_cast<uint32_t>(k), 0xB0, 7, static_cast<uint8_t>(k));
        while (!stop.load())
            h.run(64, &in);
    });
    // The edits begin once pieces are running.
    EXPECT_TRUE(test::waitFor([&] { return h.engine.pieces.load() > 0; })) << test::notWithinGuard("a piece");
    for (int i = 0; i < 200; ++i)
        h.lua("local m = synth.midiMapController "
              "m:Add(7, nil, 2, {0.1, 0.2}) m:Add(7, 1, 2, {0.3}) m:Add(7, nil, 3, {0.4}) "
              "m:Remove(7, nil, 2) m:RemoveByParameter(3) m:Compact()");
    stop.store(true);
    audio.join();

    // Marked links were reused by the next Add rather than piling up, and wait for a parked pass.
    MidiMap* map = h.controller.midiMap.load();
    int links = 0;
    for (const MidiLink* link = map->head(7); link; link = link->next.load())
        ++links;
    EXPECT_EQ(links, 3);
    h.controller.slots.set(134, 1.0f);
    h.run(64);
    h.controller.idle();
    links = 0;
    for (const MidiLink* link = map->head(7); link; link = link->next.load())
        ++links;
    EXPECT_EQ(links, 1);
}

} // namespace
} // namespace qel
