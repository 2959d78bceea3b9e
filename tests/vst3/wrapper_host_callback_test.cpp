// The plug-in's requests to its host, answered by the wrapper for the instance that owns it.
#include "vst3_fixture.h"

#include <cstring>

#include "support/realtime_watch.h"
#include "vst3/wrapper_host_callback.h"

namespace qel::test {
namespace {

using namespace Steinberg;

// Every test reaches the wrapper through this one forwarder, so the argument order (effect,
// opcode, index, value, pointer, opt) matches the VST 2 host callback, and the trailing arguments
// default to zero or null.
intptr_t ask(vst::AEffect* effect, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* pointer = nullptr,
             float opt = 0.0f)
{
    return wrapperAudioMasterCallback(effect, opcode, index, value, pointer, opt);
}

// A null effect, or a zeroed AEffect that no processor owns, still gets the answers that need no
// instance (version 2400, "sizeWindow" supported, the own-host reply). Requests that need an
// instance's time, level, name, NKS interface or handler answer 0.
TEST(Vst3HostCallback, AnswersWithoutAnyProcessor)
{
    vst::AEffect stranger = {};
    char field[64] = "untouched";
    struct Case {
        vst::AEffect* effect;
        int32_t opcode;
        int32_t index;
        void* pointer;
        intptr_t expected;
    };
    // Each row is (effect, opcode, index, pointer, expected answer); the value argument is always
    // 0 here.
    const Case cases[] = {
        {nullptr, vst::audioMasterVersion, 0, nullptr, 2400},
        {&stranger, vst::audioMasterVersion, 0, nullptr, 2400},
        {nullptr, vst::audioMasterGetTime, 0, nullptr, 0},
        {nullptr, vst::audioMasterGetCurrentProcessLevel, 0, nullptr, 0},
        {nullptr, vst::audioMasterGetProductString, 0, field, 0},
        {nullptr, vst::audioMasterCanDo, 0, const_cast<char*>("sizeWindow"), 1},
        {nullptr, vst::audioMasterCanDo, 0, const_cast<char*>("NIMKPIVendorSpecificCallbacks"), 0},
        {nullptr, vst::audioMasterCanDo, 0, const_cast<char*>("openFileSelector"), 0},
        {nullptr, vst::audioMasterVendorSpecific, vst::kOwnHostQuery, nullptr, vst::kOwnHostReply},
        {nullptr, vst::audioMasterVendorSpecific, 0x4B490001, nullptr, 0},
        {nullptr, vst::audioMasterAutomate, 1, nullptr, 0},
        {nullptr, vst::audioMasterIdle, 0, nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.effect, c.opcode, c.index, 0, c.pointer), c.expected) << c.opcode << " " << c.index;
    // The product-string request got a writable buffer but no instance, so the buffer must come
    // back unchanged.
    EXPECT_STREQ(field, "untouched");
}

// Starts a processor with a host context that carries a fake NKS interface, then attaches a
// recording handler. The effect is the AEffect the wrapper gives the plug-in, which is how the
// callback finds its owning instance.
class Vst3HostCallbackOfAProcessor : public ProcessorFixture {
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        // An 80-character host name is longer than the 64-byte product-string field, so it
        // exercises the cut to 63 characters plus the terminator.
        context = new TestHostContext(std::u16string(80, u'h'), &nksHost);
        ASSERT_EQ(start(context), kResultOk);
        processor->setComponentHandler(&handler);
        effect = processor->plugin();
    }
    void TearDown() override
    {
        ProcessorFixture::TearDown();
        // The context is released only after the fixture's teardown, so the processor is torn down
        // while its context still exists.
        context->release();
    }
    FakeNksHost nksHost;
    RecordingComponentHandler handler;
    TestHostContext* context = nullptr;
    vst::AEffect* effect = nullptr;
};

TEST_F(Vst3HostCallbackOfAProcessor, EditsReachTheComponentHandlerWithThePluginsCurrentValue)
{
    // The automate call passes opt 0.3, but the handler is expected to get 0.25. The value comes
    // from the instance's own parameter, not from the callback's argument.
    instance().values[5] = 0.25f;
    EXPECT_EQ(ask(effect, vst::audioMasterBeginEdit, 5), 0);
    EXPECT_EQ(ask(effect, vst::audioMasterAutomate, 5, 0, nullptr, 0.3f), 0);
    EXPECT_EQ(ask(effect, vst::audioMasterEndEdit, 5), 0);
    // A display update becomes a restart with kParamValuesChanged.
    EXPECT_EQ(ask(effect, vst::audioMasterUpdateDisplay), 0);
    EXPECT_EQ(handler.calls, (std::vector<HandlerCall>{{"begin", 5, 0.0},
                                                       {"perform", 5, 0.25},
                                                       {"end", 5, 0.0},
                                                       {"restart", Vst::kParamValuesChanged, 0.0}}));

    // Without a handler nothing is sent and nothing fails.
    processor->setComponentHandler(nullptr);
    handler.calls.clear();
    for (int32_t opcode : {vst::audioMasterBeginEdit, vst::audioMasterAutomate, vst::audioMasterEndEdit,
                           vst::audioMasterUpdateDisplay})
        EXPECT_EQ(ask(effect, opcode, 5), 0);
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(Vst3HostCallbackOfAProcessor, TheProcessLevelFollowsTheProcessMode)
{
    // Realtime, prefetch and offline map to levels 2, 3 and 4. A mode the wrapper does not know
    // (7) gives 0.
    const std::pair<int32, intptr_t> cases[] = {
        {Vst::kRealtime, 2}, {Vst::kPrefetch, 3}, {Vst::kOffline, 4}, {7, 0}};
    for (auto [mode, level] : cases) {
        Vst::ProcessSetup setup{mode, Vst::kSample32, 512, 44100.0};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(ask(effect, vst::audioMasterGetCurrentProcessLevel), level) << mode;
    }
}

TEST_F(Vst3HostCallbackOfAProcessor, GivesTheTimeInfoWithItsStartingValues)
{
    // The value 0xFFFF is passed as the request mask. The answer is a pointer to the processor's
    // own stored time info, checked here before any processing has run.
    const auto* info = reinterpret_cast<const vst::VstTimeInfo*>(ask(effect, vst::audioMasterGetTime, 0, 0xFFFF));
    ASSERT_EQ(info, processor->timeInfo());
    EXPECT_EQ(info->samplePos, 0.0);
    EXPECT_EQ(info->sampleRate, 44100.0);
    EXPECT_EQ(info->ppqPos, 0.0);
    EXPECT_EQ(info->tempo, 120.0);
    EXPECT_EQ(info->timeSigNumerator, 4);
    EXPECT_EQ(info->timeSigDenominator, 4);
    EXPECT_EQ(info->flags, 0x600);
}

TEST_F(Vst3HostCallbackOfAProcessor, AnswersTheAudioThreadsRequestsWithoutAllocatingOrLocking)
{
    // Each of the three requests adds one when answered right, so 100 rounds must give 300, with
    // no allocation or lock counted across all of them.
    RealtimeWatch watch;
    intptr_t answers = 0;
    for (int i = 0; i < 100; ++i) {
        answers += ask(effect, vst::audioMasterGetTime, 0, 0xFFFF) != 0;
        answers += ask(effect, vst::audioMasterGetCurrentProcessLevel) == vst::kVstProcessLevelRealtime;
        answers += ask(effect, vst::audioMasterVersion) == 2400;
    }
    const RealtimeCounts counts = watch.counts();
    EXPECT_EQ(answers, 300);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
}

TEST_F(Vst3HostCallbackOfAProcessor, TheProductStringIsTheHostNameCutTo63Characters)
{
    char field[64];
    // The buffer is filled with 'x' and has no terminator, so the string check passes only if the
    // wrapper writes exactly 63 'h' and a terminator in byte 63.
    std::memset(field, 'x', sizeof(field));
    EXPECT_EQ(ask(effect, vst::audioMasterGetProductString, 0, 0, field), 1);
    EXPECT_EQ(std::string(field), std::string(63, 'h'));
    EXPECT_EQ(ask(effect, vst::audioMasterGetProductString, 0, 0, nullptr), 0);
}

TEST_F(Vst3HostCallbackOfAProcessor, AnswersAsOneOfTheMakersOwnHostsWithTheFormatVst3)
{
    char format[64] = {};
    EXPECT_EQ(ask(effect, vst::audioMasterVendorSpecific, vst::kOwnHostQuery), vst::kOwnHostReply);
    // The format is written only when a buffer is given. The same query without one answers 0.
    EXPECT_EQ(ask(effect, vst::audioMasterVendorSpecific, vst::kPluginFormatQuery, 0, format), 1);
    EXPECT_STREQ(format, "VST3");
    EXPECT_EQ(ask(effect, vst::audioMasterVendorSpecific, vst::kPluginFormatQuery), 0);
    EXPECT_EQ(ask(effect, vst::audioMasterVendorSpecific, 0x1234), 0); // no NKS bit
    EXPECT_TRUE(nksHost.calls.empty());
}

TEST_F(Vst3HostCallbackOfAProcessor, NksRequestsPassThroughTheHostsNksInterface)
{
    EXPECT_EQ(ask(effect, vst::audioMasterCanDo, 0, 0, const_cast<char*>("NIMKPIVendorSpecificCallbacks")), 1);
    int payload = 0;
    // The host's answer (1 at first) is returned. The recorded call keeps the opcode, index and
    // pointer, but its value field is 0 even though 5 and 0.75 were passed.
    EXPECT_EQ(ask(effect, vst::audioMasterVendorSpecific, 0x4B490010, 5, &payload, 0.75f), 1);
    ASSERT_EQ(nksHost.calls.size(), 1u);
    EXPECT_EQ(nksHost.calls[0].code, vst::audioMasterVendorSpecific);
    EXPECT_EQ(nksHost.calls[0].index, 0x4B490010);
    EXPECT_EQ(nksHost.calls[0].pointer, &payload);
    EXPECT_EQ(nksHost.calls[0].value, 0.0f);
    nksHost.answer = 0;
    // With the fake host set to answer 0, a second index is still forwarded, and its 0 is
    // returned.
    EXPECT_EQ(ask(effect, vst::audioMasterVendorSpecific, 0x00490000, 0, nullptr), 0);
    EXPECT_EQ(nksHost.calls.size(), 2u);

    // The interface is held with a reference until terminate.
    EXPECT_EQ(nksHost.references, 2u);
    processor->terminate();
    // Terminate drops the reference the wrapper held, leaving one.
    EXPECT_EQ(nksHost.references, 1u);
}

using Vst3HostCallbackWithoutNks = ProcessorFixture;

TEST_F(Vst3HostCallbackWithoutNks, RefusesNksRequestsInAHostWithoutTheInterface)
{
    ASSERT_EQ(start(), kResultOk);
    vst::AEffect* effect = processor->plugin();
    // The context from start() offers no NKS interface, so NKS capability and NKS vendor requests
    // are refused, while "sizeWindow" is still supported.
    EXPECT_EQ(processor->nksHost(), nullptr);
    EXPECT_EQ(ask(effect, vst::audioMasterCanDo, 0, 0, const_cast<char*>("NIMKPIVendorSpecificCallbacks")), 0);
    EXPECT_EQ(ask(effect, vst::audioMasterVendorSpecific, 0x4B490010), 0);
    EXPECT_EQ(ask(effect, vst::audioMasterCanDo, 0, 0, const_cast<char*>("sizeWindow")), 1);
}

} // namespace
} // namespace qel::test
