// Tests of the Lua library "synth" as the controller script sees it.
#include "controller_fixture.h"

#include "product_common/midi_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qel {
namespace {

using test::ScriptedHarness;

TEST(SynthLibrary, AnswersAsTheScriptExpects)
{
    struct Case {
        const char* chunk;
        const char* expected;
    };
    const Case cases[] = {
        {"return synth.getParameter(0) == synth.getParameter(1), synth.getParameter(2)", "true|0.25"},
        {"return synth.getParameter(4), synth.getParameter(5), synth.getParameter(-1)", "0.75|nil|nil"},
        {"return #synth.getAllParameters(), synth.getAllParameters()[3]", "4|0.5"},
        {"return synth.getDSPAtomicSlot(153), synth.getDSPAtomicSlot(), synth.getDSPAtomicSlot(1, 2)", "0|0|0"},
        {"return synth.getDSPAtomicSlot(137), synth.getDSPAtomicSlot('x'), synth.getDSPAtomicSlot(151)",
         "120|-1|64"},
        {"synth.setDSPAtomicSlot(135, 7) synth.setDSPAtomicSlot(153, 1) synth.setDSPAtomicSlot(136, 1, 2) "
         "return synth.getDSPAtomicSlot(135), synth.getDSPAtomicSlot(136)",
         "7|0"},
        {"return select(2, pcall(synth.getSynthOutputFloat, 0))",
         "Bad synth state index: 0, should be between 1 and 2"},
        {"return select(2, pcall(synth.getSynthOutputFloat, 3))",
         "Bad synth state index: 3, should be between 1 and 2"},
        {"return synth.getSamplingRate(), synth.isInSafeContext(), synth.isSynthRunning()", "44100|true|false"},
        {"local L, lock = synth.getLuaState() return L == luaStatePointer, type(lock)", "true|userdata"},
        {"return synth.timestamp() >= synth.startupTimestamp(), synth.timeElapsedSinceLastProcess() >= 0",
         "true|true"},
        {"return synth.specialRequest(12, {x = 41})", "41"},
        {"return synth.specialRequest(13, 'text', 5), synth.specialRequest(13, 'text')", "5|-1"},
        {"return synth.specialRequestReturningString(15, 'in')", "out:in|3"},
        {"return synth.specialRequestReturningString(15)", "|-5"},
        {"return pcall(synth.injectMIDI, 'x', 1, 2, 3)", "false|bad argument #1 to '?' (number expected, got string)"},
    };
    ScriptedHarness h;
    for (const Case& c : cases)
        EXPECT_EQ(h.lua(c.chunk), c.expected) << c.chunk;

    // Special requests: what reaches the engine.
    // The requests that read a table's reference never see other data.
    for (const char* data : {"'text'", "7", "luaStatePointer", "nil"})
        for (const char* code : {"1003", "1004"}) {
            // lastData is set to the harness's own address before each request so that a request
            // which never touches lastData can be told apart: the check after it expects this
            // address unchanged.
            h.engine.lastData = &h;
            // Codes 1003 and 1004 answer 0 for every argument that is not a table: a string, a
            // number, the state pointer and nil.
            EXPECT_EQ(h.lua(std::string("return synth.specialRequest(") + code + ", " + data + ")"), "0") << data;
            EXPECT_EQ(h.engine.lastData, static_cast<void*>(&h)) << code << " " << data;
        }
    // Without a string argument the request passes a null data pointer but a non-null length
    // pointer.
    h.lua("synth.specialRequestReturningString(1)");
    EXPECT_EQ(h.engine.lastData, nullptr);
    ASSERT_NE(h.engine.lastLength, nullptr);
    // With two strings, the characters of the first arrive as data and no length pointer is
    // passed, so the second text never becomes a length.
    h.lua("synth.specialRequestWithPtrAndString(14, 'abc', 'def')");
    EXPECT_STREQ(static_cast<const char*>(h.engine.lastData), "abc");
    EXPECT_EQ(h.engine.lastLength, nullptr); // a text is no length
    // Given luaStatePointer for both arguments, the engine receives the controller's state pointer
    // both as data and in the length slot.
    h.lua("synth.specialRequestWithPtrAndString(14, luaStatePointer, luaStatePointer)");
    EXPECT_EQ(h.engine.lastData, static_cast<void*>(h.controller.getLuaState()));
    EXPECT_EQ(static_cast<void*>(h.engine.lastLength), static_cast<void*>(h.controller.getLuaState()));

    struct Thrown {
        int code;
        const char* message;
    };
    // A native exception thrown while handling codes 16 and 17 does not reach the script: the
    // request answers 0 and a line goes to stderr, quoting the exception's text ("boom") when it
    // has one and a generic message otherwise.
    for (const Thrown& t : {Thrown{16, "Exception in QelSynthController - DoSpecialRequest: boom\n"},
                            Thrown{17, "Unknown exception in QelSynthController - DoSpecialRequest.\n"}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(h.lua("return synth.specialRequest(" + std::to_string(t.code) + ")"), "0");
        EXPECT_NE(testing::internal::GetCapturedStderr().find(t.message), std::string::npos) << t.code;
    }

    // A Lua error of the request reaches the script's own protected call, which stays usable: the
    // same state answers the next request.
    testing::internal::CaptureStderr();
    // Code 18 raising a Lua error about field x gives false and the message to the script's pcall;
    // the following calls on the same state still answer 1 and 41.
    EXPECT_EQ(h.lua("local ok, e = pcall(synth.specialRequest, 18, {x = 'no'}) "
                    "return ok, e, synth.specialRequest(18, {x = 2}), synth.specialRequest(12, {x = 41})"),
              "false|bad field 'x' (number expected, got string)|1|41");
    // Only native exceptions produce the DoSpecialRequest line, so a Lua error must leave stderr
    // without it.
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("DoSpecialRequest"), std::string::npos);

    testing::internal::CaptureStderr();
    // debugPrint joins its arguments with no separator, writes nil as "nil" and ends the line with
    // a newline.
    h.lua("synth.debugPrint('a', 1, true, nil)");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("a1truenil\n"), std::string::npos);
}

TEST(SynthLibrary, SetParameterFollowsTheRunningState)
{
    ScriptedHarness h;
    auto sentCount = [&] {
        std::lock_guard<std::mutex> hold(h.engine.mutex);
        return h.engine.sent.size();
    };
    // Not running: the engine takes values at once.
    h.lua("synth.setParameter(1, 0.5) synth.setParameter(4, 0.3)");
    // Script indices are 1-based: setParameter(1, 0.5) lands in stored[0], and setParameter(4,
    // 0.3) in values[3] and engine slot 3.
    EXPECT_EQ(h.parameters.stored[0], 0.5f);
    EXPECT_FALSE(h.parameters.silentAtLastSet);
    EXPECT_EQ(h.controller.values[3], 0.3f);
    EXPECT_EQ(h.controller.flags[3], 0);
    EXPECT_EQ(h.engine.parameters[0], 0.5f);
    EXPECT_EQ(h.engine.parameters[3], 0.3f);
    h.lua("synth.setParameterWithoutAutomation(2, 0.1)");
    // The without-automation variant marks the last set as silent, and silenceCounter is back to 0
    // afterwards, so the silencing does not outlast the call.
    EXPECT_TRUE(h.parameters.silentAtLastSet);
    EXPECT_EQ(h.parameters.silenceCounter.load(), 0);

    // After this rate change the controller counts as running, which the block below relies on.
    h.controller.samplingRateChanged(48000.0f);
    // The size of the engine's sent queue is recorded so that the check below can show that
    // nothing was sent while running.
    const std::size_t before = sentCount();
    // Running: a value waits for the next piece, even when asked for at once outside a safe context.
    h.lua("synth.setParameter(4, 0.6) synth.setParameter(3, 0.7, true) synth.setParameter(9, 1)");
    EXPECT_EQ(h.controller.values[3], 0.6f);
    // While running, the value waits on the controller, and flags[3] set to 1 marks it as pending.
    EXPECT_EQ(h.controller.flags[3], 1);
    EXPECT_EQ(sentCount(), before);
    // Processing one 32-frame block hands the pending values to the engine and clears the flag.
    h.run(32);
    EXPECT_EQ(h.engine.parameters[3], 0.6f);
    EXPECT_EQ(h.engine.parameters[2], 0.7f);
    EXPECT_EQ(h.controller.flags[3], 0);

    // Inside callbacks.safe a value asked for at once goes straight to the engine.
    h.lua("safeAction = function() synth.setParameter(3, 0.9, true) end synth.setDSPAtomicSlot(134, 1)");
    h.run(32); // fades out and parks; the worker's next pass runs callbacks.safe
    // waitFor polls the call log; the guard message names what did not happen in time.
    ASSERT_TRUE(test::waitFor([&] { return h.calls().find("safe true") != std::string::npos; }))
        << test::notWithinGuard("callbacks.safe");
    // The parked side must be back at kIdle before the engine value is read, otherwise the check
    // below could race the worker.
    ASSERT_TRUE(test::waitFor([&] { return h.controller.processFlag.load() == QelSynthController::kIdle; }))
        << test::notWithinGuard("the parked side's release");
    EXPECT_EQ(h.engine.parameters[2], 0.9f);

    // begin and end take 0-based indices of controller parameters only.
    h.lua("synth.beginParameterChange(1) synth.beginParameterChange(2) synth.endParameterChange('x')");
    // beginParameterChange(2) records nothing, and the non-number given to endParameterChange is
    // recorded as 0.
    EXPECT_EQ(h.parameters.begun, std::vector<int>{1});
    EXPECT_EQ(h.parameters.ended, std::vector<int>{0});
}

TEST(SynthLibrary, RefreshResetAndOutputValues)
{
    ScriptedHarness h;
    h.engine.parameters[1] = 0.6f;
    h.engine.parameters[3] = 0.1f;
    // Without arguments refreshParameters copies every engine value back: engine slot 1 into
    // stored[1], engine slot 3 into values[3].
    h.lua("synth.refreshParameters()");
    EXPECT_EQ(h.parameters.stored[1], 0.6f);
    EXPECT_EQ(h.controller.values[3], 0.1f);
    h.engine.parameters[0] = 0.9f;
    // With the range 2 to 4, engine slot 0 (index 1) lies outside it, so stored[0] keeps 0
    // although the engine now holds 0.9.
    h.lua("synth.refreshParameters(2, 4)");
    EXPECT_EQ(h.parameters.stored[0], 0.0f); // outside the range

    // Reset: deferred in a safe context, at once outside.
    h.lua("synth.reset()");
    EXPECT_TRUE(h.controller.pendingReset);
    h.controller.samplingRateChanged(44100.0f);
    // Clearing rateChanges lets the next check see exactly one call: a reset while running resends
    // the current rate, 44100.
    h.engine.rateChanges.clear();
    h.lua("synth.reset()");
    EXPECT_EQ(h.engine.rateChanges, std::vector<float>{44100.0f});

    h.engine.outputValues[0] = 1.5f;
    h.engine.outputValues[1] = 2.5f;
    h.run(32);
    // outputFloatsChanged stays true after a single value is read with getSynthOutputFloat; only
    // getAllOutputFloats clears it, filling and returning the table it was given.
    EXPECT_EQ(h.lua("return synth.outputFloatsChanged(), synth.getSynthOutputFloat(2), synth.outputFloatsChanged()"),
              "true|2.5|true");
    EXPECT_EQ(h.lua("local t = {} local r = synth.getAllOutputFloats(t) "
                    "return r == t, table.concat(t, ','), synth.outputFloatsChanged()"),
              "true|1.5,2.5|false");

    // setSoftClipping takes 1 as true and false as false; setUseLegacyMeter with no argument turns
    // the legacy meter on.
    h.lua("synth.setSoftClipping(1) synth.setUseLegacyMeter()");
    EXPECT_TRUE(h.controller.softClip.load());
    EXPECT_TRUE(h.controller.useLegacyMeter.load());
    h.lua("synth.setSoftClipping(false)");
    EXPECT_FALSE(h.controller.softClip.load());
}

TEST(SynthLibrary, InjectedMidiAndLinks)
{
    ScriptedHarness h;
    h.controller.samplingRateChanged(48000.0f);
    // Seven arguments queue one message; the special form carries its value.
    h.lua("synth.injectMIDI(0x190, 60, 100, synth.timestamp(), 0x80, 60, 0) "
          "synth.injectMIDISpecial(5, 6, 0.5, 0)");
    // writeIndex counts queued messages: one seven-argument injectMIDI call plus one special call
    // give 2, so the seven arguments form a single message.
    EXPECT_EQ(h.controller.writeIndex.load(), 2u);
    h.run(64);
    ASSERT_EQ(h.engine.lastEvents.size(), 2u);
    // Status 0x190 arrives as 0x90, so only the low byte reaches the engine, and a timestamp of
    // now lands at frame 0.
    EXPECT_EQ(h.engine.lastEvents[0].status, 0x90);
    EXPECT_EQ(h.engine.lastEvents[0].time, 0u);
    // The special form arrives with status 0xF0, its two numbers in data1 and data2, and the bits
    // of its float in extraValue, read back with memcpy.
    EXPECT_EQ(h.engine.lastEvents[1].status, 0xF0);
    EXPECT_EQ(h.engine.lastEvents[1].data1, 5);
    EXPECT_EQ(h.engine.lastEvents[1].data2, 6);
    float extra;
    std::memcpy(&extra, &h.engine.lastEvents[1].extraValue, sizeof extra);
    EXPECT_EQ(extra, 0.5f);

    // skipInjectedMIDI drops the message queued 10 ahead; the next block sends a single 0xB0
    // message with data1 123 instead and empties pendingMidi.
    h.lua("synth.injectMIDI(0x90, 61, 100, synth.timestamp() + 10) synth.skipInjectedMIDI()");
    h.run(64);
    ASSERT_EQ(h.engine.lastEvents.size(), 1u);
    EXPECT_EQ(h.engine.lastEvents[0].status, 0xB0);
    EXPECT_EQ(h.engine.lastEvents[0].data1, 123);
    EXPECT_EQ(h.controller.pendingMidi.count, 0u);

    EXPECT_EQ(h.controller.midiMap.load(), nullptr);
    // The map exists only after enableMIDILinks; synth.midiMapController is then a userdata
    // carrying the registry's MIDI map metatable, and the second call raises no error.
    EXPECT_EQ(h.lua("synth.enableMIDILinks() local first = synth.midiMapController synth.enableMIDILinks() "
                    "return type(first), getmetatable(first) == debug.getregistry().__QEL_LUA_MIDI_MAP_TYPE__"),
              "userdata|true");
    MidiMap* map = h.controller.midiMap.load();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->enabled);
}

} // namespace
} // namespace qel
