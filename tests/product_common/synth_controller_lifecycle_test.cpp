// Tests of the synth controller's life: resume and suspend, the scripts' state, the worker
// thread, GUI messages and closing, with the test controller script.
#include "controller_fixture.h"

#include "product_common/qel_gui_communication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qel {
namespace {

// Memory a test leaves behind on purpose is no leak to report.
void keptOnPurpose([[maybe_unused]] const void* memory)
{
#if defined(__SANITIZE_ADDRESS__)
    // Only a real allocation is handed to LeakSanitizer; without ASan the function compiles to
    // nothing.
    if (memory)
        __lsan_ignore_object(memory);
#endif
}

using test::ScriptedHarness;
using test::neverCame;
using test::notWithinGuard;
using test::waitFor;

TEST(SynthControllerLifecycle, ResumeAndSuspendFollowTheRateChangeOrder)
{
    ScriptedHarness h;
    // Construction runs the script prelude, calls only initialize, initializes the engine at
    // 44100, and first asks the engine for its parameter controller with the harness's parameters.
    EXPECT_EQ(h.lua("return PRELUDE_RAN"), "true");
    EXPECT_EQ(h.calls(), "initialize");
    EXPECT_EQ(h.engine.initializedAt, 44100.0f);
    EXPECT_EQ(h.engine.requests.at(0), QelSynthController::kRequestParameterController);
    EXPECT_EQ(h.engine.lastData, &h.parameters);

    struct Step {
        const char* name;
        std::function<void(QelSynthController&)> action;
        const char* calls;
        std::vector<float> rateChanges;
        bool running;
    };
    // The calls column is the cumulative call log. Only the first resume, which comes at a new
    // rate, saves, rebuilds and restores. A later resume at an unchanged rate only adds another
    // engine rate change, and repeated suspends or resumes change nothing.
    const Step steps[] = {
        {"resume at a new rate saves, rebuilds, restores", [](auto& c) { c.samplingRateChanged(48000.0f); },
         "initialize,saveState,restoreState,samplingRateChanged 48000", {48000.0f}, true},
        {"resume while running does nothing", [](auto& c) { c.samplingRateChanged(96000.0f); },
         "initialize,saveState,restoreState,samplingRateChanged 48000", {48000.0f}, true},
        {"suspend", [](auto& c) { c.suspend(); }, "initialize,saveState,restoreState,samplingRateChanged 48000",
         {48000.0f}, false},
        {"suspend again does nothing", [](auto& c) { c.suspend(); },
         "initialize,saveState,restoreState,samplingRateChanged 48000", {48000.0f}, false},
        {"resume at the same rate only resets the engine", [](auto& c) { c.samplingRateChanged(48000.0f); },
         "initialize,saveState,restoreState,samplingRateChanged 48000", {48000.0f, 48000.0f}, true},
    };
    // Each step also checks that a running controller has safeCounter 0, that a suspended one has
    // 1, and that the process flag is idle between calls.
    for (const Step& s : steps) {
        s.action(h.controller);
        EXPECT_EQ(h.calls(), s.calls) << s.name;
        {
            // rateChanges is read under the engine's own mutex, as the engine records it there.
            std::lock_guard<std::mutex> hold(h.engine.mutex);
            EXPECT_EQ(h.engine.rateChanges, s.rateChanges) << s.name;
        }
        EXPECT_EQ(h.controller.running.load(), s.running) << s.name;
        EXPECT_EQ(h.controller.safeCounter.load(), s.running ? 0 : 1) << s.name;
        EXPECT_EQ(h.controller.processFlag.load(), QelSynthController::kIdle) << s.name;
    }
    EXPECT_EQ(h.lua("return restoredInSafeContext"), "true");
    EXPECT_EQ(h.controller.sampleRate.load(), 48000.0f);

    // Closing ends the worker, releases the engine, sends "closing" last and drops the Lua lock,
    // so later chunks report an error.
    h.controller.instanceWillClose();
    EXPECT_TRUE(h.controller.workerEnded());
    EXPECT_TRUE(h.engine.released);
    ASSERT_FALSE(h.engine.texts.empty());
    EXPECT_EQ(h.engine.texts.back(), "closing");
    EXPECT_EQ(h.controller.luaLock(), nullptr);
    EXPECT_TRUE(h.controller.runLuaChunkLocked("return 1").error);
    h.controller.instanceWillClose(); // twice does nothing more
}

TEST(SynthControllerLifecycle, ResumeSendsParametersAndReplaysHeldControllers)
{
    ScriptedHarness h;
    h.controller.samplingRateChanged(48000.0f);
    h.parameters.stored[1] = 0.9f; // changed by the host while suspended
    MidiEventList in;
    // Status 0xB1 is a controller and 0xE2 a pitch bend, each on its own channel. Controller 7 at
    // 100 and the bend stay held; controller 64 at 0 counts as released.
    in.add(0, 0xB1, 7, 100);
    in.add(1, 0xE2, 0x05, 0x50);
    in.add(2, 0xB1, 64, 0); // a released controller is not replayed
    h.run(64, &in);
    h.controller.suspend();
    {
        std::lock_guard<std::mutex> hold(h.engine.mutex);
        // Only the sends made by the coming resume are left to count.
        h.engine.sent.clear();
    }
    h.controller.samplingRateChanged(44100.0f);
    {
        std::lock_guard<std::mutex> hold(h.engine.mutex);
        // Resume resends all four parameters, including the value the host changed while the
        // controller was suspended.
        ASSERT_EQ(h.engine.sent.size(), 4u);
        EXPECT_EQ(h.engine.sent[1], std::make_pair(1, 0.9f));
        EXPECT_EQ(h.engine.sent[3], std::make_pair(3, 0.75f));
    }
    // The block after resume replays the held controller and the bend at time 0, without the
    // released controller 64.
    h.run(64);
    ASSERT_EQ(h.engine.lastEvents.size(), 2u);
    EXPECT_EQ(h.engine.lastEvents[0].status, 0xB1);
    EXPECT_EQ(h.engine.lastEvents[0].data1, 7);
    EXPECT_EQ(h.engine.lastEvents[0].data2, 100);
    EXPECT_EQ(h.engine.lastEvents[0].time, 0u);
    EXPECT_EQ(h.engine.lastEvents[1].status, 0xE2);
    EXPECT_EQ(h.engine.lastEvents[1].data1, 0x05);
    EXPECT_EQ(h.engine.lastEvents[1].data2, 0x50);
}

TEST(SynthControllerLifecycle, StateKeepsEveryByte)
{
    struct Case {
        const char* name;
        const char* script;
        std::string state;
        const char* message; // on the standard error stream, "" for none
    };
    const Case cases[] = {
        {"text with a zero byte", "saveResult = 'a\\0b'", std::string("a\0b", 3), ""},
        {"a number counts as text", "saveResult = 42", "42", ""},
        {"an error", "saveError = true", "", "Error in callbacks.saveState: "},
        {"not a text", "saveResult = {}",
         "", "Error in callbacks.saveState: it returned a value of type table instead of a string.\n"},
        {"no callback", "callbacks.saveState = nil", "", ""},
    };
    for (const Case& c : cases) {
        ScriptedHarness h;
        h.lua(c.script);
        testing::internal::CaptureStderr();
        // With no buffer, getState only reports the state's length; the script's saveState runs
        // here, so its errors are printed now.
        const uint64_t length = h.controller.getState(nullptr, 0);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(length, c.state.size()) << c.name;
        if (*c.message)
            EXPECT_NE(printed.find(c.message), std::string::npos) << c.name << ": " << printed;
        else
            EXPECT_EQ(printed.find("saveState"), std::string::npos) << c.name << ": " << printed;
        if (c.state.empty())
            continue;
        char buffer[16] = {};
        // A buffer one byte too short gets nothing: the answer is 0 and the zeroed buffer stays
        // untouched.
        EXPECT_EQ(h.controller.getState(buffer, c.state.size() - 1), 0u) << c.name;
        EXPECT_EQ(buffer[0], 0) << c.name;
        ASSERT_EQ(h.controller.getState(buffer, sizeof buffer), c.state.size()) << c.name;
        EXPECT_EQ(std::string(buffer, c.state.size()), c.state) << c.name;

        // Restoring hands back exactly those bytes.
        h.lua("state = nil");
        h.controller.setState(buffer, c.state.size());
        // eval joins several results with '|'. tostring covers the numeric case, where 42 is saved
        // as "42".
        EXPECT_EQ(h.lua("return #state, state == saveResult or state == tostring(saveResult)"),
                  std::to_string(c.state.size()) + "|true")
            << c.name;
    }

    ScriptedHarness h;
    // Null data or a zero length skips restoreState entirely, so the call log still shows only
    // initialize.
    h.controller.setState(nullptr, 4);
    h.controller.setState("abc", 0);
    EXPECT_EQ(h.calls(), "initialize");
    h.lua("restoreError = true");
    testing::internal::CaptureStderr();
    // The script stores the state before raising, so the error is printed and state still reads
    // "abc".
    h.controller.setState("abc", 3);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Error in callbacks.restoreState: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("bad state."), std::string::npos) << printed;
    EXPECT_EQ(h.lua("return state"), "abc");
}

TEST(SynthControllerLifecycle, WorkerDeliversMessagesRunsIdleAndReleasesAParkedSide)
{
    GuiChannel channel;
    channel.guiToSynth.write("before", 6); // sent before the endpoint existed: not delivered
    QelSimpleGUICommunicationForSynth endpoint(&channel);
    ScriptedHarness h(&endpoint);
    channel.guiToSynth.write("one", 3);
    // This message is 3 bytes with a zero in the middle, which checks that delivery is by length
    // and not by terminator.
    channel.guiToSynth.write("t\0o", 3);
    channel.guiToSynth.write("three", 5);
    // waitFor polls until the condition holds or the wait gives up, and neverCame names what was
    // expected.
    ASSERT_TRUE(waitFor([&] { return h.lua("return #messages") == "3"; })) << neverCame("three messages");
    EXPECT_EQ(h.lua("return messages[1], #messages[2], messages[2]:byte(2), messages[3]"), "one|3|0|three");
    ASSERT_TRUE(waitFor([&] { return h.lua("return idleCount > 2") == "true"; })) << neverCame("three idle passes");

    // The script answers through the other ring.
    h.lua("qelGUICommunicationInterface.send('hello') qelGUICommunicationInterface.send('')");
    EXPECT_EQ(channel.synthToGui.writeCount.load(), 1u);
    EXPECT_EQ(channel.synthToGui.slots[0], "hello");

    // A fade-out request with no process calls coming: the worker parks and runs callbacks.safe.
    h.controller.samplingRateChanged(48000.0f);
    h.lua("synth.setDSPAtomicSlot(134, 1)");
    ASSERT_TRUE(waitFor([&] { return h.calls().find("safe true") != std::string::npos; }))
        << neverCame("callbacks.safe");
    // After callbacks.safe has run, the worker releases the parked side: the flag returns to idle,
    // slot 134 is cleared and the safe context is left.
    ASSERT_TRUE(waitFor([&] { return h.controller.processFlag.load() == QelSynthController::kIdle; }))
        << neverCame("the parked side's release");
    EXPECT_EQ(h.controller.slots.get(134), 0.0f);
    EXPECT_FALSE(h.controller.isInSafeContext());

    // Offline rendering runs the idle pass after each piece, on the rendering thread. The worker
    // reads the switch again under the Lua lock, which this chunk holds: no idle pass of its own
    // follows it.
    h.lua("synth.disableAutomaticSynthMonitor()");
    const std::string before = h.lua("return idleCount");
    // The false argument marks the block as not realtime; the test expects exactly one idle pass
    // for it.
    h.run(64, nullptr, false);
    EXPECT_EQ(h.lua("return idleCount - " + before), "1");
    EXPECT_EQ(h.lua("return synth.wasLastProcessRealtime()"), "false");

    // After closing, the endpoint has no listener, so a late message is dropped, not queued.
    h.controller.instanceWillClose();
    EXPECT_TRUE(h.controller.workerEnded());
    EXPECT_EQ(endpoint.listener, nullptr);
    channel.guiToSynth.write("late", 4);
    endpoint.processIncoming(); // no listener: dropped
    EXPECT_FALSE(endpoint.hasIncoming());
}

TEST(SynthControllerLifecycle, StateChangesNeverMeetARunningPiece)
{
    ScriptedHarness h;
    // Each piece takes 300 µs while the audio loop pauses only 200 µs, so state changes often
    // arrive while a piece is running.
    h.engine.pieceMicroseconds = 300;
    h.controller.samplingRateChanged(48000.0f);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        float left[128], right[128];
        float* outs[2] = {left, right};
        MidiEventList none;
        while (!stop.load()) {
            h.controller.process(&none, nullptr, nullptr, outs, 128, true, 0, 2, nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_TRUE(waitFor([&] { return h.engine.pieces.load() > 5; })) << notWithinGuard("six pieces");
    // The restore callback calls into the engine, so a restore that overlapped a piece would be
    // counted in overlaps.
    h.lua("restoreAction = function() synth.specialRequest(5, 'x') synth.setParameter(4, 0.5, true) end");
    // Each round restores, suspends and resumes, alternating 96000 for even and 48000 for odd
    // rounds, so every resume brings a new rate.
    for (int i = 0; i < 6; ++i) {
        const std::string state = "state " + std::to_string(i);
        h.controller.setState(state.data(), state.size());
        EXPECT_EQ(h.lua("return restoredInSafeContext"), "true") << i;
        h.controller.suspend();
        h.controller.samplingRateChanged(i % 2 ? 48000.0f : 96000.0f);
    }
    const int pieces = h.engine.pieces.load();
    // More pieces after the changes show that the audio side was released and runs again.
    ASSERT_TRUE(waitFor([&] { return h.engine.pieces.load() > pieces + 5; }))
        << notWithinGuard("six pieces after the changes");
    stop.store(true);
    audio.join();
    EXPECT_EQ(h.engine.overlaps.load(), 0);
    // The sixth round's text, "state 5", is the last one restored.
    EXPECT_EQ(h.lua("return state"), "state 5");
    EXPECT_EQ(h.controller.safeCounter.load(), 0);
    EXPECT_EQ(h.controller.processFlag.load(), QelSynthController::kIdle);
}

TEST(SynthControllerLifecycle, ARestoreAndASuspendOnTwoThreadsBothFinish)
{
    ScriptedHarness h;
    // A small waitAttempts bounds how long each side waits for the other, so a lost race gives up,
    // as the captured stderr allows, instead of blocking.
    h.controller.waitAttempts = 20;
    h.engine.pieceMicroseconds = 200;
    h.controller.samplingRateChanged(48000.0f);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        float left[64], right[64];
        float* outs[2] = {left, right};
        while (!stop.load()) {
            h.controller.process(nullptr, nullptr, nullptr, outs, 64, true, 0, 2, nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    h.lua("restoreAction = function() synth.specialRequest(5, 'x') end");
    testing::internal::CaptureStderr(); // a restore that loses the race says so
    for (int i = 0; i < 10; ++i) {
        std::thread restorer([&] { h.controller.setState("s", 1); });
        std::thread host([&] {
            // The host's start is staggered by 0 to 27 ms so that the suspend meets the restore at
            // different points.
            std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
            h.controller.suspend();
            h.controller.samplingRateChanged(48000.0f);
        });
        restorer.join();
        host.join();
    }
    testing::internal::GetCapturedStderr();
    stop.store(true);
    audio.join();
    EXPECT_EQ(h.engine.overlaps.load(), 0);
    // Every host round ends with a resume, so the controller ends up running with its counters
    // back at rest.
    EXPECT_TRUE(h.controller.running.load());
    EXPECT_EQ(h.controller.safeCounter.load(), 0);
    EXPECT_EQ(h.controller.processFlag.load(), QelSynthController::kIdle);
}

TEST(SynthControllerLifecycle, WithoutAnEngineEverythingIsQuiet)
{
    QelSynthController controller(nullptr, nullptr);
    float left[64], right[64];
    // The outputs are prefilled with nonzero values to show that process writes silence without an
    // engine.
    std::fill(left, left + 64, 0.5f);
    std::fill(right, right + 64, -0.5f);
    float* outs[2] = {left, right};
    EXPECT_TRUE(controller.process(nullptr, nullptr, nullptr, outs, 64, true, 0, 2, nullptr));
    for (int j = 0; j < 64; ++j) {
        ASSERT_EQ(left[j], 0.0f);
        ASSERT_EQ(right[j], 0.0f);
    }
    EXPECT_EQ(controller.getState(nullptr, 0), 0u);
    controller.setState("abc", 3);
    EXPECT_TRUE(controller.samplingRateChanged(48000.0f));
    controller.suspend();
    controller.instanceWillClose();
    EXPECT_TRUE(controller.workerEnded());
}

// Holds its piece until told to go on.
class StuckEngine final : public QelDSPInterface {
public:
    bool initialize(float) override { return true; }
    void release() override {}
    int getParameterCount() override { return 0; }
    float getParameter(int) override { return 0.0f; }
    void setParameter(int, float) override {}
    void setSampleRate(float rate) override { rateChanges.push_back(rate); }
    bool process(MidiEventList*, MidiEventList*, float**, float**, int, int, int, const HostTransport*) override
    {
        // This is set before the wait, so the test knows a piece is under way.
        inside.store(true);
        while (!goOn.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    int32_t doSpecialRequest(int32_t, void*, uint64_t*) override { return 0; }
    std::atomic<bool> inside{false}, goOn{false};
    std::vector<float> rateChanges;
};

TEST(SynthControllerLifecycle, GivingUpOnTheAudioThreadNeverTakesItsFlag)
{
    StuckEngine engine;
    QelSynthController controller(test::kControllerScript.c_str(), nullptr);
    // With only 20 attempts, each wait for the stuck piece gives up quickly.
    controller.waitAttempts = 20;
    controller.initialize(&engine, nullptr, nullptr);
    controller.samplingRateChanged(48000.0f);
    std::thread audio([&] {
        float left[64], right[64];
        float* outs[2] = {left, right};
        controller.process(nullptr, nullptr, nullptr, outs, 64, true, 0, 2, nullptr);
    });
    ASSERT_TRUE(waitFor([&] { return engine.inside.load(); })) << notWithinGuard("a piece");

    struct Step {
        const char* name;
        std::function<void()> action;
        const char* message;
    };
    // Each step gives up on the held audio flag, prints why, and leaves the flag kHeld by the
    // audio thread.
    const Step steps[] = {
        {"suspend", [&] { controller.suspend(); }, "suspended without it"},
        {"resume at a new rate", [&] { controller.samplingRateChanged(96000.0f); }, "the engine keeps its old rate"},
        {"restore while suspended", [&] { controller.suspend(); controller.setState("x", 1); },
         "the state was not restored"},
    };
    for (const Step& s : steps) {
        testing::internal::CaptureStderr();
        s.action();
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(s.message), std::string::npos) << s.name << ": " << printed;
        EXPECT_EQ(controller.processFlag.load(), QelSynthController::kHeld) << s.name;
    }
    // Only the first rate reached the engine; the 96000 resume gave up before applying it.
    EXPECT_EQ(engine.rateChanges, std::vector<float>{48000.0f});
    engine.goOn.store(true);
    audio.join();
    EXPECT_EQ(controller.processFlag.load(), QelSynthController::kIdle);
    // The restore was abandoned too, so the state is still the script's initial one.
    EXPECT_EQ(controller.runLuaChunkLocked("return state").values.at(0).text, "initial");
}

TEST(SynthControllerLifecycle, AStuckScriptIsLeftRunningAndItsControllerKept)
{
    test::ScriptedEngine engine;
    auto* controller = new QelSynthController(test::kControllerScript.c_str(), nullptr);
    controller->waitAttempts = 20;
    controller->initialize(&engine, nullptr, nullptr);
    // The idle pass loops until slot 135 is 1: the worker holds the Lua lock meanwhile.
    controller->runLuaChunkLocked("callbacks.idle = function() "
                                  "synth.setDSPAtomicSlot(135, 2) while synth.getDSPAtomicSlot(135) ~= 1 do end end");
    ASSERT_TRUE(waitFor([&] { return controller->slots.get(135) == 2.0f; })) << notWithinGuard("the stuck idle pass");
    // Taken before the delete, as the controller object must not be asked for it later.
    Lock* const luaLock = controller->luaLock();
    // The kept controller holds the Lua state and the rest; its value arrays are let go by it.
    keptOnPurpose(controller);
    keptOnPurpose(controller->values.get());
    keptOnPurpose(controller->flags.get());
    testing::internal::CaptureStderr();
    // Deleting prints that the worker did not end and leaves the engine unreleased, because the
    // script is still running.
    delete controller;
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("the worker thread did not end"), std::string::npos) << printed;
    EXPECT_FALSE(engine.released);
    // The memory is still the controller's: the script can be let go, and the worker leaves the Lua
    // lock (and then ends, seeing the stop).
    controller->slots.set(135, 1.0f);
    // tryEnterLock succeeds only once the worker has left the Lua lock; the lock is left again at
    // once.
    EXPECT_TRUE(waitFor([&] {
        if (!tryEnterLock(luaLock))
            return false;
        leaveLock(luaLock);
        return true;
    })) << neverCame("the let-go script's return");
}

TEST(GuiChannel, AReaderThatFellBehindGetsTheNewestMessages)
{
    struct Collect final : QelGUIMessageListener {
        void receive(const char* bytes, std::size_t length) override { got.emplace_back(bytes, length); }
        std::vector<std::string> got;
    };
    GuiChannel channel;
    QelSimpleGUICommunicationForSynth endpoint(&channel);
    Collect listener;
    endpoint.listener = &listener;
    // 1030 messages go into a ring of 1024, so the six oldest, "0" to "5", are overwritten before
    // the reader runs.
    for (int i = 0; i < 1030; ++i) {
        const std::string message = std::to_string(i);
        channel.guiToSynth.write(message.data(), message.size());
    }
    EXPECT_TRUE(endpoint.hasIncoming());
    testing::internal::CaptureStderr();
    endpoint.processIncoming();
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_EQ(listener.got.size(), 1024u);
    EXPECT_EQ(listener.got.front(), "6");
    EXPECT_EQ(listener.got.back(), "1029");
    EXPECT_NE(printed.find("6 older messages were dropped"), std::string::npos) << printed;
    EXPECT_FALSE(endpoint.hasIncoming());

    // Exactly one ring of unread messages is still delivered whole.
    listener.got.clear();
    // A full ring of exactly 1024 messages loses nothing.
    for (int i = 0; i < 1024; ++i)
        channel.guiToSynth.write("m", 1);
    endpoint.processIncoming();
    EXPECT_EQ(listener.got.size(), 1024u);
}

} // namespace
} // namespace qel
