// The combined processor and controller: loading its own plug-in instance, declaring buses, the
// unit, activation and termination, as a VST 3 host drives them.
#include "vst3_fixture.h"

#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "pluginterfaces/vst/vstspeaker.h"
#include "vst3/utf16_text.h"
#include "vst3/vst2_library_loader.h"

namespace qel::test {
namespace {

using namespace Steinberg;
using vst::effCanDo;

// The name field is read as 128 UTF-16 units and turned into UTF-8 for comparison.
std::string busName(const Vst::BusInfo& info)
{
    return utf16ToUtf8(info.name, 128);
}

// The opcodes the fake saw from one instance, from the given call on.
std::vector<FakeVst2Call> callsOf(const FakeVst2Control& control, const vst::AEffect* effect, int from = 0)
{
    // from is an index into the shared log, not into this instance's calls, so tests pass a
    // callCount taken earlier to see only later requests.
    std::vector<FakeVst2Call> calls;
    for (int i = from; i < control.callCount; ++i)
        if (control.calls[i].effect == effect)
            calls.push_back(control.calls[i]);
    return calls;
}

using Vst3Processor = ProcessorFixture;

// One library load serves every processor in the process, while each processor gets its own
// AEffect whose resvd1 points back to it. Terminating one processor closes only its own plug-in.
TEST_F(Vst3Processor, TwoInstancesShareOneLoadedLibraryAndGetAPluginEach)
{
    ASSERT_EQ(start(), kResultOk);
    GenericVst3Processor* second = new GenericVst3Processor();
    TestHostContext* context = new TestHostContext();
    ASSERT_EQ(second->initialize(context), kResultOk);

    EXPECT_EQ(control.loadCount, 1);
    ASSERT_EQ(control.instanceCount, 2);
    EXPECT_NE(processor->plugin(), second->plugin());
    EXPECT_EQ(processor->plugin(), &control.instances[0]->effect);
    EXPECT_EQ(second->plugin(), &control.instances[1]->effect);
    EXPECT_EQ(processor->plugin()->resvd1, reinterpret_cast<intptr_t>(processor));
    EXPECT_EQ(second->plugin()->resvd1, reinterpret_cast<intptr_t>(second));
    // The library was loaded by its installed path, in place.
    EXPECT_EQ(vst2LibraryLoader().installedPath(), processPrefix() + "/Qelmark/Korvex 2/bin64/Korvex 2 Shared.bin");

    // Only the second processor is torn down; the fixture's processor stays open.
    second->terminate();
    EXPECT_TRUE(control.instances[1]->closed);
    EXPECT_FALSE(control.instances[0]->closed);
    second->release();
    context->release();
}

// Six processors initialised at once must still load the library only once and get six distinct
// plug-ins, each tied to its own processor through resvd1.
TEST_F(Vst3Processor, InstancesInitialisedFromSeveralThreadsAtOnceEachGetTheirOwnPlugin)
{
    constexpr int kThreads = 6;
    GenericVst3Processor* processors[kThreads] = {};
    tresult results[kThreads] = {};
    auto* context = new TestHostContext();
    for (GenericVst3Processor*& each : processors)
        each = new GenericVst3Processor();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { results[i] = processors[i]->initialize(context); });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(control.loadCount, 1);
    EXPECT_EQ(control.instanceCount, kThreads);
    std::set<vst::AEffect*> plugins;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], kResultOk);
        plugins.insert(processors[i]->plugin());
        EXPECT_EQ(processors[i]->plugin()->resvd1, reinterpret_cast<intptr_t>(processors[i]));
    }
    // A duplicate plug-in pointer would shrink the set below six.
    EXPECT_EQ(plugins.size(), static_cast<std::size_t>(kThreads));
    for (GenericVst3Processor* each : processors) {
        each->terminate();
        each->release();
    }
    context->release();
}

// With no file under the prefix, initialize fails with kInternalError and every query answers as
// empty. The two attempts show the failure is not remembered, and the final attempt, after
// installing, shows the same object can still load.
TEST(Vst3ProcessorLoading, WithoutTheInstalledFileEveryInitializeFailsUntilItIsThere)
{
    const std::string prefix = scratchPrefix("vst3-missing");
    const char* before = std::getenv("KORVEX_PROGRAM_FILES");
    const std::string saved = before ? before : "";
    // The loader looks under KORVEX_PROGRAM_FILES, so pointing it at an empty scratch directory
    // leaves the file missing. The saved value is written back at the end.
    setenv("KORVEX_PROGRAM_FILES", prefix.c_str(), 1);
    Vst2LibraryLoader loader("Korvex 2", "Korvex 2 Shared.bin");
    auto* context = new TestHostContext();
    auto* processor = new GenericVst3Processor(loader);

    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(processor->initialize(context), kInternalError);
        EXPECT_EQ(processor->getBusCount(Vst::kAudio, Vst::kOutput), 0);
        EXPECT_EQ(processor->getBusCount(Vst::kEvent, Vst::kInput), 0);
        EXPECT_EQ(processor->getParameterCount(), 0);
        EXPECT_EQ(processor->setActive(true), kResultFalse);
        Vst::ParamID id = 0;
        EXPECT_EQ(processor->getMidiControllerAssignment(0, 0, 7, id), kResultFalse);
        EXPECT_EQ(processor->vendorSpecific(0x4B490001, 0, nullptr, 0.0f), 0);
    }

    // Once the file is installed, the next attempt of the same object loads it.
    const std::string installed = installFakePlugin(prefix);
    EXPECT_EQ(processor->initialize(context), kResultOk);
    FakeVst2Control* control = fakeControlAt(installed);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->instanceCount, 1);
    // The count is 10 plug-in parameters plus 2080 MIDI controller entries and ProgramChange. The
    // fake does not claim bypass by default, so there is no Bypass row.
    EXPECT_EQ(processor->getParameterCount(), 10 + 2081);
    processor->terminate();
    processor->release();
    context->release();
    setenv("KORVEX_PROGRAM_FILES", saved.c_str(), 1);
}

// The host name, given in UTF-16 through the context, reaches the plug-in in UTF-8 during
// construction. The version, own-host reply and format text reach it at the same stage.
TEST_F(Vst3Processor, ThePluginsConstructionRequestsReachThisProcessorBeforeResvd1IsSet)
{
    auto* context = new TestHostContext(u"Stage Host \u00e9");
    ASSERT_EQ(start(context), kResultOk);
    EXPECT_EQ(control.versionAnswer, 2400);
    EXPECT_EQ(control.ownHostAnswer, vst::kOwnHostReply);
    EXPECT_EQ(control.formatAnswer, 1);
    EXPECT_STREQ(control.formatText, "VST3");
    EXPECT_EQ(control.productAnswer, 1);
    EXPECT_STREQ(control.productText, "Stage Host \xc3\xa9");
    EXPECT_EQ(processor->hostName(), "Stage Host \xc3\xa9");
    // The slot is cleared once the entry returned.
    EXPECT_EQ(GenericVst3Processor::initialisingOnThisThread(), nullptr);
    processor->terminate();
    context->release();
}

// effOpen must come before any other request. The canDo questions follow in a fixed order, with
// the wrapper marker first.
TEST_F(Vst3Processor, InitializeOpensThePluginAndAsksItsCanDosInOrder)
{
    ASSERT_EQ(start(), kResultOk);
    std::vector<std::string> asked;
    const std::vector<FakeVst2Call> calls = callsOf(control, processor->plugin());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().opcode, vst::effOpen);
    for (const FakeVst2Call& call : calls)
        if (call.opcode == effCanDo)
            asked.push_back(call.text);
    EXPECT_EQ(asked, (std::vector<std::string>{"qelIsRunningOnVST3Wrapper", "receiveVstMidiEvent", "qelIOConfig",
                                               "bypass"}));
}

// One expected bus layout for a plug-in without ioConfig, given as name and channel count per bus.
struct BusCase {
    const char* name;
    bool isSynth;
    bool receivesMidi;
    std::vector<std::pair<std::string, int>> inputs;  // name, channel count of the bus info
    std::vector<std::pair<std::string, int>> outputs;
    int eventInputs;
};

// Without ioConfig, the buses follow the plug-in's flags: a synth has no audio input, an effect
// has a stereo "Input", and a "MIDI In" event bus exists only when the plug-in receives MIDI. Bus
// indexes past the end, negative indexes and an unknown media type are refused.
TEST_F(Vst3Processor, BusesFollowThePluginWithoutIoConfig)
{
    const BusCase cases[] = {
        {"synth with MIDI", true, true, {}, {{"Output", 2}}, 1},
        {"synth without MIDI", true, false, {}, {{"Output", 2}}, 0},
        {"effect", false, true, {{"Input", 2}}, {{"Output", 2}}, 1},
    };
    for (const BusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh control record and a fresh processor.
        resetFakeVst2Control(control);
        control.isSynth = c.isSynth;
        control.receivesMidi = c.receivesMidi;
        ASSERT_EQ(start(), kResultOk);
        for (auto [dir, expected] : {std::pair{Vst::kInput, &c.inputs}, std::pair{Vst::kOutput, &c.outputs}}) {
            ASSERT_EQ(processor->getBusCount(Vst::kAudio, dir), static_cast<int32>(expected->size()));
            for (std::size_t i = 0; i < expected->size(); ++i) {
                Vst::BusInfo info = {};
                ASSERT_EQ(processor->getBusInfo(Vst::kAudio, dir, static_cast<int32>(i), info), kResultOk);
                EXPECT_EQ(busName(info), (*expected)[i].first);
                EXPECT_EQ(info.channelCount, (*expected)[i].second);
                EXPECT_EQ(info.mediaType, Vst::kAudio);
                EXPECT_EQ(info.direction, dir);
                EXPECT_EQ(info.busType, Vst::kMain);
                EXPECT_EQ(info.flags, static_cast<uint32>(Vst::BusInfo::kDefaultActive));
            }
        }
        ASSERT_EQ(processor->getBusCount(Vst::kEvent, Vst::kInput), c.eventInputs);
        if (c.eventInputs) {
            Vst::BusInfo info = {};
            ASSERT_EQ(processor->getBusInfo(Vst::kEvent, Vst::kInput, 0, info), kResultOk);
            EXPECT_EQ(busName(info), "MIDI In");
            EXPECT_EQ(info.channelCount, 1);
            EXPECT_EQ(info.busType, Vst::kMain);
        }
        EXPECT_EQ(processor->getBusCount(Vst::kEvent, Vst::kOutput), 0);
        Vst::BusInfo info = {};
        EXPECT_EQ(processor->getBusInfo(Vst::kAudio, Vst::kOutput, 1, info), kInvalidArgument);
        EXPECT_EQ(processor->getBusInfo(Vst::kAudio, Vst::kOutput, -1, info), kInvalidArgument);
        EXPECT_EQ(processor->getBusInfo(7, Vst::kOutput, 0, info), kInvalidArgument);
        EXPECT_EQ(processor->getBusCount(7, Vst::kOutput), 0);
        processor->terminate();
        processor->release();
        // The released processor is cleared so that nothing after the loop reaches it.
        processor = nullptr;
    }
}

// With ioConfig, the wrapper asks the plug-in for its buses instead of using the flags.
TEST_F(Vst3Processor, WithIoConfigTheBusesComeFromThePluginsBusQuery)
{
    control.ioConfig = true;
    control.isSynth = false;
    control.inputs[0] = {1, "Side"};
    control.inputCount = 1;
    control.outputs[0] = {2, "Main Out"};
    control.outputs[1] = {6, "Surround"};
    control.outputCount = 2;
    ASSERT_EQ(start(), kResultOk);

    // Inputs first (count, then each bus), then outputs, told apart by the direction floats.
    ASSERT_EQ(control.busQueryCount, 5);
    const float expected[] = {0.898778f, 0.898778f, 0.898008f, 0.898008f, 0.898008f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(control.busQueryDirections[i], expected[i]) << i;

    ASSERT_EQ(processor->getBusCount(Vst::kAudio, Vst::kInput), 1);
    ASSERT_EQ(processor->getBusCount(Vst::kAudio, Vst::kOutput), 2);
    Vst::BusInfo info = {};
    ASSERT_EQ(processor->getBusInfo(Vst::kAudio, Vst::kInput, 0, info), kResultOk);
    EXPECT_EQ(busName(info), "Side");
    EXPECT_EQ(info.channelCount, 1);
    ASSERT_EQ(processor->getBusInfo(Vst::kAudio, Vst::kOutput, 1, info), kResultOk);
    EXPECT_EQ(busName(info), "Surround");
    EXPECT_EQ(info.channelCount, 2); // any count but one is declared stereo
    EXPECT_EQ(info.busType, Vst::kMain);
    Vst::SpeakerArrangement arrangement = 0;
    // A one-channel bus is reported as mono.
    EXPECT_EQ(processor->getBusArrangement(Vst::kInput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, Vst::SpeakerArr::kMono);
    EXPECT_EQ(processor->busName(Vst::kOutput, 1), "Surround");
    // busChannelCount gives the plug-in's own count of 6, while the declared info says 2.
    EXPECT_EQ(processor->busChannelCount(Vst::kOutput, 1), 6);
    // Bad bus indexes answer empty and print one line each to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(processor->busName(Vst::kOutput, 2), "");
    EXPECT_EQ(processor->busChannelCount(Vst::kInput, -1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "get_bus_name called with invalid bus index 2\nget_bus_channel_count called with invalid bus index -1\n");
}

// The four-byte UTF-8 sequence becomes two UTF-16 units at positions 126 and 127. Since the
// 128-unit field also needs its terminator, the whole character and everything after it are
// dropped rather than cut in half.
TEST_F(Vst3Processor, BusNamesTooLongForTheFieldAreCutAtACharacterBoundary)
{
    std::string name(126, 'a');
    name += "\xf0\x9f\x8e\xb9 tail"; // a character of two units that would straddle unit 127
    control.ioConfig = true;
    control.outputs[0] = {2, name.c_str()};
    control.outputCount = 1;
    ASSERT_EQ(start(), kResultOk);
    Vst::BusInfo info = {};
    ASSERT_EQ(processor->getBusInfo(Vst::kAudio, Vst::kOutput, 0, info), kResultOk);
    EXPECT_EQ(busName(info), std::string(126, 'a'));
}

// Only one input bus is declared, so the host may pick mono or stereo for it. Other layouts, two
// inputs, a null list and a non-stereo output are refused, and an accepted arrangement changes the
// reported channel count.
TEST_F(Vst3Processor, BusArrangementsAcceptMonoOnAStereoFirstBusOnly)
{
    control.isSynth = false; // stereo "Input" and "Output"
    ASSERT_EQ(start(), kResultOk);
    Vst::SpeakerArrangement mono = Vst::SpeakerArr::kMono;
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    Vst::SpeakerArrangement three = Vst::SpeakerArr::k30Cine;
    Vst::SpeakerArrangement pair[] = {stereo, stereo};

    EXPECT_EQ(processor->setBusArrangements(&mono, 1, &stereo, 1), kResultOk);
    Vst::SpeakerArrangement reported = 0;
    EXPECT_EQ(processor->getBusArrangement(Vst::kInput, 0, reported), kResultOk);
    EXPECT_EQ(reported, Vst::SpeakerArr::kMono);
    EXPECT_EQ(processor->getBusArrangement(Vst::kOutput, 0, reported), kResultOk);
    EXPECT_EQ(reported, Vst::SpeakerArr::kStereo);
    Vst::BusInfo info = {};
    processor->getBusInfo(Vst::kAudio, Vst::kInput, 0, info);
    EXPECT_EQ(info.channelCount, 1);

    EXPECT_EQ(processor->setBusArrangements(&three, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &three, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(pair, 2, &stereo, 1), kResultFalse); // one input only
    EXPECT_EQ(processor->setBusArrangements(nullptr, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultOk);
    EXPECT_EQ(processor->getBusArrangement(Vst::kInput, 0, reported), kResultOk);
    EXPECT_EQ(reported, Vst::SpeakerArr::kStereo);

    // Only bus 0 exists, and direction 2 is neither input nor output.
    EXPECT_EQ(processor->getBusArrangement(Vst::kInput, 1, reported), kInvalidArgument);
    EXPECT_EQ(processor->getBusArrangement(2, 0, reported), kInvalidArgument);
}

// The object is both component and controller, so initialize through the controller face is a
// second initialize of the same object. It is refused, keeping the plug-in, the instance count and
// the first host's name.
TEST_F(Vst3Processor, ASecondInitializeIsRefusedAndKeepsTheFirstInstance)
{
    ASSERT_EQ(start(), kResultOk);
    vst::AEffect* first = processor->plugin();
    auto* other = new TestHostContext(u"Other");
    Vst::IEditController* controller = nullptr;
    ASSERT_EQ(processor->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller)), kResultOk);
    EXPECT_EQ(controller->initialize(other), kResultFalse);
    controller->release();
    EXPECT_EQ(processor->plugin(), first);
    EXPECT_EQ(control.instanceCount, 1);
    EXPECT_EQ(processor->hostName(), "Test Host");
    other->release();

    // A host that gives no context is refused the second time all the same.
    auto* bare = new GenericVst3Processor();
    // A null context still initializes, leaving the host name empty.
    EXPECT_EQ(bare->initialize(nullptr), kResultOk);
    vst::AEffect* kept = bare->plugin();
    EXPECT_EQ(bare->initialize(nullptr), kResultFalse);
    EXPECT_EQ(bare->plugin(), kept);
    EXPECT_EQ(control.instanceCount, 2);
    EXPECT_EQ(bare->hostName(), "");
    bare->terminate();
    bare->release();
}

TEST_F(Vst3Processor, AnswersAsOneUnitWithoutPrograms)
{
    ASSERT_EQ(start(), kResultOk);
    EXPECT_EQ(processor->getUnitCount(), 1);
    Vst::UnitInfo unit = {};
    ASSERT_EQ(processor->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, 0);
    EXPECT_EQ(unit.parentUnitId, -1);
    EXPECT_EQ(unit.programListId, -1);
    EXPECT_EQ(utf16ToUtf8(unit.name, 128), "Root");
    // The struct is filled with 0x5A first, so the comparison proves that a refused query zeroes
    // it.
    std::memset(&unit, 0x5A, sizeof(unit));
    EXPECT_EQ(processor->getUnitInfo(1, unit), kResultFalse);
    const Vst::UnitInfo zero = {};
    EXPECT_EQ(std::memcmp(&unit, &zero, sizeof(unit)), 0);

    EXPECT_EQ(processor->getSelectedUnit(), 0);
    // selectUnit keeps any id, even one that no unit has.
    EXPECT_EQ(processor->selectUnit(42), kResultOk);
    EXPECT_EQ(processor->getSelectedUnit(), 42);
    EXPECT_EQ(processor->getProgramListCount(), 0);

    struct ByBus {
        Vst::MediaType type;
        Vst::BusDirection dir;
        int32 bus;
        int32 channel;
        tresult expected;
    };
    // Only the first event input bus, channel 0, maps to a unit. Other channels, buses and
    // directions, and all audio buses, are refused.
    for (const ByBus& c : {ByBus{Vst::kEvent, Vst::kInput, 0, 0, kResultOk}, ByBus{Vst::kEvent, Vst::kInput, 0, 1, kResultFalse},
                           ByBus{Vst::kEvent, Vst::kInput, 1, 0, kResultFalse}, ByBus{Vst::kEvent, Vst::kOutput, 0, 0, kResultFalse},
                           ByBus{Vst::kAudio, Vst::kInput, 0, 0, kResultFalse}}) {
        Vst::UnitID unitId = 99;
        EXPECT_EQ(processor->getUnitByBus(c.type, c.dir, c.bus, c.channel, unitId), c.expected)
            << c.type << " " << c.dir << " " << c.bus << " " << c.channel;
        if (c.expected == kResultOk) {
            EXPECT_EQ(unitId, 0);
        }
    }
}

// Only 32-bit samples are accepted, and a refused setup changes nothing, as processMode shows.
TEST_F(Vst3Processor, ProcessesOnly32BitSamplesAndAsksForTheTimeItUses)
{
    ASSERT_EQ(start(), kResultOk);
    EXPECT_EQ(processor->canProcessSampleSize(Vst::kSample32), kResultTrue);
    EXPECT_EQ(processor->canProcessSampleSize(Vst::kSample64), kResultFalse);
    Vst::ProcessSetup setup{Vst::kOffline, Vst::kSample64, 256, 96000.0};
    EXPECT_EQ(processor->setupProcessing(setup), kResultFalse);
    EXPECT_EQ(processor->processMode(), Vst::kRealtime); // the refused setup is not kept
    setup.symbolicSampleSize = Vst::kSample32;
    EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
    EXPECT_EQ(processor->processMode(), Vst::kOffline);
    EXPECT_EQ(processor->getProcessContextRequirements(), 0x4FFu);
    EXPECT_EQ(processor->getTailSamples(), 0u);
}

// Activation sends the sample rate and then switches the plug-in on, and deactivation switches it
// off. Terminate switches it off again and then closes it, even though it is already off.
TEST_F(Vst3Processor, ActivationSendsTheRateThenSwitchesOnAndTerminateClosesThePlugin)
{
    control.initialDelay = 64;
    ASSERT_EQ(start(), kResultOk);
    EXPECT_EQ(processor->getLatencySamples(), 64u);
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    // Calls logged before this point are skipped so that only activation's requests are compared.
    const int before = control.callCount;
    EXPECT_EQ(processor->setActive(true), kResultOk);
    // After activation, timeInfo carries the sample rate from the accepted setup.
    EXPECT_EQ(processor->timeInfo()->sampleRate, 48000.0);
    EXPECT_EQ(processor->setActive(false), kResultOk);
    std::vector<std::tuple<int32, intptr_t, float>> sent;
    for (const FakeVst2Call& call : callsOf(control, processor->plugin(), before))
        sent.emplace_back(call.opcode, call.value, call.opt);
    EXPECT_EQ(sent, (std::vector<std::tuple<int32, intptr_t, float>>{
                        {vst::effSetSampleRate, 0, 48000.0f}, {vst::effMainsChanged, 1, 0.0f}, {vst::effMainsChanged, 0, 0.0f}}));

    vst::AEffect* plugin = processor->plugin();
    const int beforeTerminate = control.callCount;
    EXPECT_EQ(processor->terminate(), kResultOk);
    std::vector<std::pair<int32, intptr_t>> closing;
    for (const FakeVst2Call& call : callsOf(control, plugin, beforeTerminate))
        closing.emplace_back(call.opcode, call.value);
    EXPECT_EQ(closing, (std::vector<std::pair<int32, intptr_t>>{{vst::effMainsChanged, 0}, {vst::effClose, 0}}));
    // The instance survives its close, so the flag can still be read here.
    EXPECT_TRUE(control.instances[0]->closed);
    // After terminate, the processor drops its plug-in and answers as empty, just as when loading
    // failed.
    EXPECT_EQ(processor->plugin(), nullptr);
    EXPECT_EQ(processor->getParameterCount(), 0);
    EXPECT_EQ(processor->getBusCount(Vst::kAudio, Vst::kOutput), 0);
    EXPECT_EQ(processor->getBusCount(Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ(processor->setActive(true), kResultFalse);

    // A later initialize starts again with a new plug-in instance.
    EXPECT_EQ(processor->initialize(defaultContext), kResultOk);
    EXPECT_EQ(control.instanceCount, 2);
    EXPECT_EQ(processor->getBusCount(Vst::kAudio, Vst::kOutput), 1);
}

// Each interface id yields the same object cast to that interface. queryInterface adds a
// reference, which is released at once so the count ends at 1, and an unsupported interface sets
// the out pointer to null.
TEST_F(Vst3Processor, AnswersEveryFaceOfTheOneObject)
{
    ASSERT_EQ(start(), kResultOk);
    struct Face {
        const TUID& iid;
        void* expected;
    };
    const Face faces[] = {
        {Vst::IComponent::iid, static_cast<Vst::IComponent*>(processor)},
        {Vst::IAudioProcessor::iid, static_cast<Vst::IAudioProcessor*>(processor)},
        {Vst::IProcessContextRequirements::iid, static_cast<Vst::IProcessContextRequirements*>(processor)},
        {Vst::IMidiMapping::iid, static_cast<Vst::IMidiMapping*>(processor)},
        {Vst::IUnitInfo::iid, static_cast<Vst::IUnitInfo*>(processor)},
        {nks::INKS1Plugin::iid, static_cast<nks::INKS1Plugin*>(processor)},
        {Vst::IEditController::iid, static_cast<Vst::IEditController*>(processor)},
        {IPluginBase::iid, static_cast<IPluginBase*>(static_cast<Vst::IComponent*>(processor))},
        {FUnknown::iid, static_cast<FUnknown*>(static_cast<FObject*>(processor))},
    };
    for (const Face& face : faces) {
        void* obj = nullptr;
        ASSERT_EQ(processor->queryInterface(face.iid, &obj), kResultOk);
        EXPECT_EQ(obj, face.expected);
        static_cast<FUnknown*>(obj)->release();
    }
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(processor->queryInterface(Vst::IConnectionPoint::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_TRUE(processor->isTypeOf("QELGenericVst3Processor"));
    EXPECT_TRUE(processor->isTypeOf("FObject"));
    // With its second argument false, isTypeOf does not look at base classes.
    EXPECT_FALSE(processor->isTypeOf("FObject", false));
    EXPECT_EQ(processor->getRefCount(), 1);
}

// Vendor requests other than the long-name and bus queries pass through the NKS face to the
// plug-in with every argument as given. The plug-in's answer comes back unchanged.
TEST_F(Vst3Processor, TheNksFacePassesRequestsToThePluginUnchanged)
{
    control.vendorAnswer = 0x1234;
    ASSERT_EQ(start(), kResultOk);
    int payload = 0;
    nks::INKS1Plugin* nks = processor;
    EXPECT_EQ(nks->vendorSpecific(0x4B490007, 99, &payload, 0.5f), 0x1234);
    EXPECT_EQ(control.vendorIndex, 0x4B490007);
    EXPECT_EQ(control.vendorValue, 99);
    EXPECT_EQ(control.vendorPointer, &payload);
    EXPECT_EQ(control.vendorOpt, 0.5f);
}

// Setting a handler takes one reference, and setting the same one again takes none. Replacing it
// releases the old one, and terminate releases the current one.
TEST_F(Vst3Processor, TheControllerKeepsOneComponentHandlerWithAReference)
{
    ASSERT_EQ(start(), kResultOk);
    RecordingComponentHandler first;
    RecordingComponentHandler second;
    EXPECT_EQ(processor->setComponentHandler(&first), kResultOk);
    EXPECT_EQ(first.references, 2u);
    EXPECT_EQ(processor->setComponentHandler(&first), kResultOk);
    EXPECT_EQ(first.references, 2u);
    EXPECT_EQ(processor->setComponentHandler(&second), kResultOk);
    EXPECT_EQ(first.references, 1u);
    EXPECT_EQ(second.references, 2u);
    processor->terminate();
    EXPECT_EQ(second.references, 1u);
    // After terminate, these two still answer kNotImplemented.
    EXPECT_EQ(processor->getControllerClassId(nullptr), kNotImplemented);
    EXPECT_EQ(processor->setComponentState(nullptr), kNotImplemented);
}

} // namespace
} // namespace qel::test
