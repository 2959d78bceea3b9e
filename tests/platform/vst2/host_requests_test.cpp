// What the plug-in asks of its host: each request reaches the host callback with its numbers,
// the host's answers come back as they should, and a plug-in without host asks nothing.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_plugin.h"

namespace {

using namespace qel::vst;
using qel::vst::test::FakeHost;
using qel::vst::test::HostCall;
using qel::vst::test::TestPlugin;

class Vst2HostRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a new plug-in bound to the fake host's callback, and the record is
        // cleared so that only calls made by the test itself are counted.
        effect = instantiatePlugin<TestPlugin>(&FakeHost::callback);
        ASSERT_NE(effect, nullptr);
        plugin = static_cast<TestPlugin*>(effect->object);
        host.calls.clear();
    }
    // The fixture closes the plug-in through its own dispatcher, so every test leaves the plug-in
    // closed whatever it did in between.
    void TearDown() override { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

    FakeHost host;
    AEffect* effect = nullptr;
    TestPlugin* plugin = nullptr;
};

// Each case sets one host answer for the expected opcode, runs one plug-in request, and checks the
// value returned and the single call the host received.
TEST_F(Vst2HostRequests, EachRequestReachesTheHostWithItsNumbers)
{
    VstTimeInfo hostTime{};
    hostTime.tempo = 120.0;
    // Only the pointer is compared with what the host receives, so the bytes themselves are never
    // read.
    char payload[2] = {60, 1};
    VstEventsBlock<4> events;
    // Fields not given stay zero, so a case names only the opcode and its leading numbers:
    // {audioMasterSizeWindow, 600, 400} means index 600, value 400, no pointer, opt 0.
    struct Expected {
        int32_t opcode;
        int32_t index = 0;
        intptr_t value = 0;
        void* ptr = nullptr;
        float opt = 0.0f;
    };
    struct Case {
        const char* what;
        std::function<intptr_t(TestPlugin&)> request;
        // hostAnswer is what the fake host returns and result is what the plug-in method must
        // return. They differ only for the oldest hosts, where a host answer of 0 must come back
        // as version 1.
        intptr_t hostAnswer;
        Expected expected;
        intptr_t result;
    };
    const std::vector<Case> cases = {
        {"begin edit", [](TestPlugin& p) { return intptr_t{p.beginEdit(3)}; }, 1, {audioMasterBeginEdit, 3}, 1},
        {"end edit", [](TestPlugin& p) { return intptr_t{p.endEdit(3)}; }, 1, {audioMasterEndEdit, 3}, 1},
        {"end edit refused", [](TestPlugin& p) { return intptr_t{p.endEdit(0)}; }, 0, {audioMasterEndEdit, 0}, 0},
        {"automation", [](TestPlugin& p) { p.setParameterAutomated(2, 0.75f); return intptr_t{0}; }, 0,
         {audioMasterAutomate, 2, 0, nullptr, 0.75f}, 0},
        {"display", [](TestPlugin& p) { return intptr_t{p.updateDisplay()}; }, 1, {audioMasterUpdateDisplay}, 1},
        {"window size", [](TestPlugin& p) { return intptr_t{p.sizeWindow(600, 400)}; }, 1,
         {audioMasterSizeWindow, 600, 400}, 1},
        {"window size refused", [](TestPlugin& p) { return intptr_t{p.sizeWindow(600, 400)}; }, 0,
         {audioMasterSizeWindow, 600, 400}, 0},
        {"pins changed", [](TestPlugin& p) { return intptr_t{p.ioChanged()}; }, 1, {audioMasterIOChanged}, 1},
        {"process level", [](TestPlugin& p) { return intptr_t{p.getCurrentProcessLevel()}; },
         kVstProcessLevelOffline, {audioMasterGetCurrentProcessLevel}, kVstProcessLevelOffline},
        {"vendor request", [&](TestPlugin& p) { return p.hostVendorSpecific(0x4B490013, 2, payload, 0.0f); }, 7,
         {audioMasterVendorSpecific, 0x4B490013, 2, payload}, 7},
        {"own-host query", [](TestPlugin& p) { return p.hostVendorSpecific(kOwnHostQuery, 0, nullptr, 0.0f); },
         kOwnHostReply, {audioMasterVendorSpecific, kOwnHostQuery}, kOwnHostReply},
        {"time info", [](TestPlugin& p) { return reinterpret_cast<intptr_t>(p.getTimeInfo(0x602)); },
         reinterpret_cast<intptr_t>(&hostTime), {audioMasterGetTime, 0, 0x602}, reinterpret_cast<intptr_t>(&hostTime)},
        {"no time info", [](TestPlugin& p) { return reinterpret_cast<intptr_t>(p.getTimeInfo(0x602)); }, 0,
         {audioMasterGetTime, 0, 0x602}, 0},
        {"events to the host", [&](TestPlugin& p) { return intptr_t{p.sendVstEventsToHost(events.asVstEvents())}; },
         1, {audioMasterProcessEvents, 0, 0, events.asVstEvents()}, 1},
        {"version", [](TestPlugin& p) { return intptr_t{p.getMasterVersion()}; }, 2400, {audioMasterVersion}, 2400},
        {"version of the oldest hosts", [](TestPlugin& p) { return intptr_t{p.getMasterVersion()}; }, 0,
         {audioMasterVersion}, 1},
        {"MIDI wanted", [](TestPlugin& p) { p.wantEvents(); return intptr_t{0}; }, 0, {audioMasterWantMidi, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        host.calls.clear();
        // Answers are replaced for each case, so an answer from one case cannot leak into the
        // next.
        host.answers = {{c.expected.opcode, c.hostAnswer}};
        EXPECT_EQ(c.request(*plugin), c.result) << c.what;
        // Asserting here stops the loop before calls[0] is read from an empty record.
        ASSERT_EQ(host.calls.size(), 1u) << c.what;
        const HostCall& call = host.calls[0];
        EXPECT_EQ(call.opcode, c.expected.opcode) << c.what;
        EXPECT_EQ(call.index, c.expected.index) << c.what;
        EXPECT_EQ(call.value, c.expected.value) << c.what;
        EXPECT_EQ(call.ptr, c.expected.ptr) << c.what;
        // The float is compared exactly; 0.75 is exactly representable, and the other cases expect
        // 0.
        EXPECT_EQ(call.opt, c.expected.opt) << c.what;
    }
    // The automated value reached the plug-in itself before the host heard of it.
    EXPECT_EQ(plugin->values[2], 0.75f);
}

// Only an answer above zero counts as yes. Both 0 and -1 give 0, and a null text is answered 0
// without the host being called at all.
TEST_F(Vst2HostRequests, CanHostDoTakesOnlyAPositiveAnswerAsYes)
{
    struct Case {
        const char* text;
        intptr_t hostAnswer;
        int32_t result;
    };
    const std::vector<Case> cases = {
        {"sizeWindow", 1, 1},
        {"NIMKPIVendorSpecificCallbacks", 1, 1},
        {"sizeWindow", 0, 0},
        {"sizeWindow", -1, 0},
    };
    for (const Case& c : cases) {
        host.calls.clear();
        host.answers = {{audioMasterCanDo, c.hostAnswer}};
        EXPECT_EQ(plugin->canHostDo(c.text), c.result) << c.text << " " << c.hostAnswer;
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].opcode, audioMasterCanDo);
        EXPECT_EQ(host.calls[0].text, c.text);
    }
    host.calls.clear();
    EXPECT_EQ(plugin->canHostDo(nullptr), 0);
    EXPECT_TRUE(host.calls.empty());
}

// A host text longer than 63 characters is cut to 63 plus its terminating zero. For example, 64
// 'b' characters come back as 63. A refusal returns false and leaves the field as it was.
TEST_F(Vst2HostRequests, HostTextsAreCutToTheirField)
{
    struct Case {
        std::string hostText;
        intptr_t hostAnswer;
        bool result;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"QEL Universal Host", 1, true, "QEL Universal Host"},
        {std::string(63, 'a'), 1, true, std::string(63, 'a')},
        {std::string(64, 'b'), 1, true, std::string(63, 'b')},
        {std::string(80, 'c'), 1, true, std::string(63, 'c')},
        {std::string(200, 'd'), 1, true, std::string(63, 'd')},
        {"", 1, true, ""},
        {"Refused", 0, false, "untouched"},
    };
    for (int32_t opcode : {audioMasterGetProductString, audioMasterGetVendorString}) {
        for (const Case& c : cases) {
            // texts holds the string the fake host writes for this opcode; answers holds the value
            // it returns.
            host.texts = {{opcode, c.hostText}};
            host.answers = {{opcode, c.hostAnswer}};
            // The plug-in's 64-byte field, with a guard zone behind it.
            char field[96];
            // After the strcpy, the bytes from the end of "untouched" up to 95 are still '#', so
            // the check below finds any write beyond byte 63.
            std::memset(field, '#', sizeof(field));
            std::strcpy(field, "untouched");
            const bool ok = opcode == audioMasterGetProductString ? plugin->getHostProductString(field)
                                                                  : plugin->getHostVendorString(field);
            EXPECT_EQ(ok, c.result) << opcode << " " << c.hostText.size();
            // The empty host text must still write a terminating zero at byte 0, or "untouched"
            // would be read back instead.
            EXPECT_EQ(std::string(field), c.expected) << opcode << " " << c.hostText.size();
            // Only bytes 64 to 95 are checked. The cut itself is checked through the string
            // comparison above.
            for (size_t i = 64; i < sizeof(field); ++i)
                ASSERT_EQ(field[i], '#') << "byte " << i << " written for a text of " << c.hostText.size();
        }
    }
}

// A synth asks for MIDI (value 1) when switched on, and not when switched off or when it is not a
// synth. The plug-in category follows the synth flag in all three cases.
TEST_F(Vst2HostRequests, ASynthAsksForMidiWhenSwitchedOn)
{
    struct Case {
        bool synth;
        intptr_t mains;
        size_t wantMidiCalls;
    };
    const std::vector<Case> cases = {{true, 1, 1}, {true, 0, 0}, {false, 1, 0}};
    for (const Case& c : cases) {
        plugin->isSynth(c.synth);
        host.calls.clear();
        effect->dispatcher(effect, effMainsChanged, 0, c.mains, nullptr, 0.0f);
        size_t wanted = 0;
        // Matching calls are counted rather than requiring exactly one call in total, so other
        // host calls made while switching on do not break the test.
        for (const HostCall& call : host.calls)
            wanted += call.opcode == audioMasterWantMidi && call.value == 1 ? 1 : 0;
        EXPECT_EQ(wanted, c.wantMidiCalls) << c.synth << " " << c.mains;
        EXPECT_EQ(effect->dispatcher(effect, effGetPlugCategory, 0, 0, nullptr, 0.0f),
                  c.synth ? kPlugCategSynth : kPlugCategUnknown);
    }
}

// With a null host callback, every request answers 0 or false and leaves text buffers unchanged.
// The version still falls back to 1, and automation still stores the value in the plug-in.
TEST(Vst2NoHost, WithoutHostEveryRequestAnswersNothing)
{
    AEffect* effect = instantiatePlugin<TestPlugin>(nullptr);
    ASSERT_NE(effect, nullptr);
    auto* plugin = static_cast<TestPlugin*>(effect->object);
    char text[64] = "kept";
    EXPECT_EQ(plugin->callHost(audioMasterVersion), 0);
    EXPECT_EQ(plugin->getMasterVersion(), 1);
    EXPECT_EQ(plugin->getTimeInfo(0x602), nullptr);
    EXPECT_EQ(plugin->getCurrentProcessLevel(), 0);
    EXPECT_EQ(plugin->hostVendorSpecific(kOwnHostQuery, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(plugin->canHostDo("sizeWindow"), 0);
    EXPECT_FALSE(plugin->getHostProductString(text));
    EXPECT_FALSE(plugin->getHostVendorString(text));
    EXPECT_STREQ(text, "kept");
    EXPECT_FALSE(plugin->updateDisplay());
    EXPECT_FALSE(plugin->sizeWindow(10, 10));
    EXPECT_FALSE(plugin->beginEdit(0));
    EXPECT_FALSE(plugin->endEdit(0));
    EXPECT_FALSE(plugin->ioChanged());
    EXPECT_FALSE(plugin->sendVstEventsToHost(nullptr));
    plugin->setParameterAutomated(1, 0.5f);
    EXPECT_EQ(plugin->values[1], 0.5f);
    // Switching on must also work without a host, even though a synth would then have no host to
    // ask for MIDI.
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    // This test has no fixture to close the plug-in, so it closes it here, and effClose answers 1.
    EXPECT_EQ(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f), 1);
}

} // namespace
