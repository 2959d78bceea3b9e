// The program's main component in-process, on JACK's dummy backend and the private X server, with
// the real plug-in behind a logging shim: what the plug-in is sent and in which order, the MIDI road
// from the input callback to the plug-in's events, the real-time rules of the audio and MIDI
// callbacks, size requests, the CPU label, and the "standaloneInterface" table of the GUI states.
#include "gui/lua_component.h"
#include "gui/private_xvfb.h"
#include "plugin_frame/generic_vst_plugin_legacy.h"
#include "standalone/jack_dummy_server.h"
#include "standalone/main_content_component.h"
#include "standalone/settings_fixture.h"
#include "standalone/standalone_application.h"
#include "support/floating_point_probe.h"
#include "support/realtime_watch.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

using test::neverCame;
using test::notWithinGuard;
using test::pumpUntil;

// ----- The logging shim: the entry the main component calls, around the real plug-in -----

constexpr int kProcessRecord = -1;
constexpr int kEventsKept = 8;

struct Record {
    int32_t opcode = 0; // a dispatcher opcode, or kProcessRecord
    intptr_t value = 0;
    void* ptr = nullptr;
    float opt = 0.0f;
    int32_t frames = 0;
    int32_t numEvents = 0;
    vst::VstMidiEvent events[kEventsKept] = {};
    bool settingsFileExisted = false;
    uint32_t mode = 0; // the floating-point mode the plug-in was called in
};

// Written by the message and audio threads without allocating: a fixed array and its count. It
// holds more records than a test can make before its step deadline ends it (240 s of two records a
// block, 187.5 blocks a second: 90,000), so no verdict depends on how long a test ran.
struct Log {
    static constexpr int kCapacity = 1 << 17;
    std::unique_ptr<Record[]> records = std::make_unique<Record[]>(kCapacity);
    std::atomic<int> count{0};

    Record* next() noexcept
    {
        const int index = count.load();
        return index < kCapacity ? &records[static_cast<std::size_t>(index)] : nullptr;
    }
    void commit() noexcept { count.fetch_add(1); }
    std::vector<Record> snapshot(int from = 0) const
    {
        std::vector<Record> copy;
        for (int i = from; i < count.load(); ++i)
            copy.push_back(records[static_cast<std::size_t>(i)]);
        return copy;
    }
};

Log* shimLog = nullptr;
vst::AEffectDispatcherProc realDispatcher = nullptr;
vst::AEffectProcessProc realProcess = nullptr;

intptr_t loggingDispatcher(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    if (Record* record = shimLog->next()) {
        record->opcode = opcode;
        record->value = value;
        record->ptr = ptr;
        record->opt = opt;
        if (opcode == vst::effProcessEvents) {
            const auto* list = static_cast<const vst::VstEvents*>(ptr);
            record->mode = floatingPointMode();
            record->numEvents = list->numEvents;
            for (int i = 0; i < list->numEvents && i < kEventsKept; ++i)
                record->events[i] = *reinterpret_cast<const vst::VstMidiEvent*>(list->events[i]);
        }
        if (opcode == vst::effMainsChanged && value == 0)
            record->settingsFileExisted = std::filesystem::exists(standaloneSettingsFile());
        shimLog->commit();
    }
    return realDispatcher(effect, opcode, index, value, ptr, opt);
}

void loggingProcess(vst::AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    if (Record* record = shimLog->next()) {
        record->opcode = kProcessRecord;
        record->ptr = inputs;
        record->frames = frames;
        record->mode = floatingPointMode();
        shimLog->commit();
    }
    realProcess(effect, inputs, outputs, frames);
}

vst::AEffect* shimEntry(vst::audioMasterCallback host)
{
    vst::AEffect* effect = VSTPluginMain(host);
    if (effect != nullptr) {
        realDispatcher = effect->dispatcher;
        realProcess = effect->processReplacing;
        effect->dispatcher = &loggingDispatcher;
        effect->processReplacing = &loggingProcess;
    }
    return effect;
}

// The main component with its audio callback under the allocation and lock watch, and the GUI
// Lua states it was given.
class WatchedComponent : public MainContentComponent {
public:
    using MainContentComponent::MainContentComponent;

    // With a host mode set, the device thread calls in with that mode, as a foreign audio thread
    // might, and checks that it gets it back.
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        test::RealtimeWatch watch;
        const uint32_t own = floatingPointMode();
        const uint32_t host = hostMode.load();
        if (host != 0)
            setFloatingPointMode(host);
        MainContentComponent::getNextAudioBlock(info);
        if (host != 0) {
            const uint32_t after = floatingPointMode();
            setFloatingPointMode(own);
            hostModeLost.fetch_add(after != host ? 1 : 0);
            hostBlocks.fetch_add(1);
        }
        const test::RealtimeCounts counts = watch.counts();
        allocations.fetch_add(counts.allocations);
        locks.fetch_add(counts.locks);
        blocks.fetch_add(1);
    }

    void declareExtraLua(lua_State* L) override
    {
        MainContentComponent::declareExtraLua(L);
        guiStates.push_back(L);
    }

    std::atomic<long> allocations{0};
    std::atomic<long> locks{0};
    std::atomic<int> blocks{0};
    std::atomic<uint32_t> hostMode{0};
    std::atomic<int> hostBlocks{0};
    std::atomic<int> hostModeLost{0};
    std::vector<lua_State*> guiStates;
};

class MainComponentTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
        deadline_.step("the main component's test", std::chrono::seconds(240));
        setenv("KORVEX_PROGRAM_FILES", KORVEX_PROGRAM_FILES_DIR, 1);
        shimLog = &log_;
        jack_ = std::make_unique<test::JackDummyServer>(48000, 256, 4);
        ASSERT_TRUE(jack_->running()) << jack_->startError();
        midi_->present = {"Keys"};
    }

    void TearDown() override
    {
        window_.reset();
        shimLog = nullptr;
    }

    // The main window with the watched component around the shimmed plug-in, playing.
    void open()
    {
        auto component = std::make_unique<WatchedComponent>(&shimEntry, std::make_unique<test::FakeMidiInputs>(midi_));
        main_ = component.get();
        window_ = std::make_unique<AudioAppExampleApplication::MainWindow>("korvex test", std::move(component));
        ASSERT_TRUE(window_->pluginCreated());
        ASSERT_TRUE(pumpUntil([&] { return window_->isShowing() && main_->blocks.load() > 20; }))
            << notWithinGuard("the window shown, and 20 audio blocks") << ": " << main_->blocks.load() << " blocks";
        // The device manager's first change is swallowed when no device is saved: a change made
        // before it came would be merged into it and never announced.
        ASSERT_TRUE(pumpUntil([&] { return main_->audioMidiSetup().savedSettingsApplied(); }))
            << notWithinGuard("the device manager's first change");
    }

    // Runs the chunk in the editor's GUI state under its lock: its result as text, or "error: " and
    // the message.
    std::string lua(const std::string& chunk, lua_State* L = nullptr)
    {
        if (L == nullptr) {
            EXPECT_FALSE(main_->guiStates.empty());
            if (main_->guiStates.empty())
                return "no state";
            L = main_->guiStates.front();
        }
        LuaComponent* component = getMainLuaComponent(L, false);
        Lock* lock = component ? component->luaLock() : nullptr;
        enterLock(lock);
        LockGuard hold(lock);
        const int top = lua_gettop(L);
        std::string result;
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            result = std::string("error: ") + lua_tostring(L, -1);
        } else {
            lua_getglobal(L, "tostring");
            lua_insert(L, -2);
            lua_call(L, 1, 1);
            result = lua_tostring(L, -1);
        }
        lua_settop(L, top);
        return result;
    }

    // The MIDI thread of a test: the messages through the input callback under the watch.
    test::RealtimeCounts sendMidi(const std::vector<juce::MidiMessage>& messages)
    {
        test::RealtimeCounts counts;
        std::thread midiThread([&] {
            test::RealtimeWatch watch;
            for (const juce::MidiMessage& message : messages)
                main_->handleIncomingMidiMessage(nullptr, message);
            counts = watch.counts();
        });
        midiThread.join();
        return counts;
    }

    // The plug-in's audio calls of that many frames (any number: 0) from record `from` on.
    int audioCallsSince(int from, int frames = 0) const
    {
        int calls = 0;
        for (const Record& record : log_.snapshot(from))
            calls += record.opcode == kProcessRecord && (frames == 0 || record.frames == frames);
        return calls;
    }

    // The events the plug-in received from record `from` on.
    std::vector<vst::VstMidiEvent> eventsSince(int from) const
    {
        std::vector<vst::VstMidiEvent> events;
        for (const Record& record : log_.snapshot(from))
            if (record.opcode == vst::effProcessEvents)
                for (int i = 0; i < record.numEvents && i < kEventsKept; ++i)
                    events.push_back(record.events[i]);
        return events;
    }

    std::string activeChannels()
    {
        juce::AudioIODevice* device = main_->deviceManager.getCurrentAudioDevice();
        std::string bits;
        for (int channel = 0; device && channel < device->getOutputChannelNames().size(); ++channel)
            bits += device->getActiveOutputChannels()[channel] ? '1' : '0';
        return bits;
    }

    juce::ScopedJuceInitialiser_GUI juce_;
    test::StepDeadline deadline_;
    test::ScratchConfigFolder config_;
    Log log_;
    std::unique_ptr<test::JackDummyServer> jack_;
    std::shared_ptr<test::MidiHardware> midi_ = std::make_shared<test::MidiHardware>();
    std::unique_ptr<AudioAppExampleApplication::MainWindow> window_;
    WatchedComponent* main_ = nullptr;
};

std::vector<uint8_t> bytesOf(const vst::VstMidiEvent& event, int count = 3)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<uint8_t>(event.midiData[i]));
    return bytes;
}

TEST_F(MainComponentTest, ThePluginIsOpenedPlayedAndClosedAsAHostDoes)
{
    ASSERT_NO_FATAL_FAILURE(open());
    void* window = window_->getPeer()->getNativeHandle();

    // The MIDI road: each message under test, then a marker that always passes; the plug-in must
    // have received exactly what passes, before the marker.
    struct Case {
        const char* what;
        int filter;
        std::vector<uint8_t> message;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"timing clock", 0, {0xF8}, true},
        {"active sensing", 0, {0xFE}, false},
        {"system exclusive", 0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, false},
        {"note on, no filter", 0, {0x90, 0x45, 0x64}, true},
        {"note on, channel 5 of filter 5", 5, {0x94, 0x3C, 0x64}, true},
        {"note on, channel 6 of filter 5", 5, {0x95, 0x3C, 0x64}, false},
        {"timing clock under filter 5", 5, {0xF8}, false},
        {"program change, channel 5", 5, {0xC4, 0x07}, true},
    };
    uint8_t marker = 1;
    for (const Case& c : cases) {
        main_->audioMidiSetup().setCurrentMidiChannel(c.filter);
        const int from = log_.count.load();
        const std::vector<uint8_t> markerBytes{static_cast<uint8_t>(c.filter == 0 ? 0xB0 : 0xB0 + c.filter - 1), 0x10,
                                               marker++};
        const test::RealtimeCounts counts =
            sendMidi({juce::MidiMessage(c.message.data(), static_cast<int>(c.message.size())),
                      juce::MidiMessage(markerBytes[0], markerBytes[1], markerBytes[2])});
        EXPECT_EQ(counts.allocations, 0) << c.what;
        EXPECT_EQ(counts.locks, 0) << c.what;
        ASSERT_TRUE(pumpUntil([&] {
            for (const vst::VstMidiEvent& event : eventsSince(from))
                if (bytesOf(event) == markerBytes)
                    return true;
            return false;
        })) << neverCame("the marker at the plug-in") << ": " << c.what;
        std::vector<std::vector<uint8_t>> received;
        for (const vst::VstMidiEvent& event : eventsSince(from))
            received.push_back(bytesOf(event, 4));
        std::vector<uint8_t> expected = c.message;
        expected.resize(4, 0);
        std::vector<uint8_t> markerEvent = markerBytes;
        markerEvent.push_back(0);
        const std::vector<std::vector<uint8_t>> wanted =
            c.passes ? std::vector<std::vector<uint8_t>>{expected, markerEvent}
                     : std::vector<std::vector<uint8_t>>{markerEvent};
        EXPECT_EQ(received, wanted) << c.what;
        if (c.passes) {
            const vst::VstMidiEvent event = eventsSince(from).front();
            EXPECT_EQ(event.type, 1);
            EXPECT_EQ(event.byteSize, 32);
            EXPECT_EQ(event.deltaFrames, 0);
            EXPECT_EQ(event.flags, 1);
        }
    }
    main_->audioMidiSetup().setCurrentMidiChannel(0);

    // MIDI while the device is stopped is dropped, not kept for later.
    const int stopped = log_.count.load();
    main_->deviceManager.closeAudioDevice();
    sendMidi({juce::MidiMessage(0x90, 0x30, 0x64)});
    main_->deviceManager.restartLastAudioDevice();
    // A message kept would reach the plug-in with the first block played again.
    const int restarted = log_.count.load();
    ASSERT_TRUE(pumpUntil([&] { return audioCallsSince(restarted) > 10; }))
        << notWithinGuard("10 blocks after the restart");
    EXPECT_TRUE(eventsSince(stopped).empty());

    // Quitting: the settings are saved, then the plug-in is switched off, its editor closed, and
    // the plug-in closed.
    window_.reset();
    const std::vector<Record> records = log_.snapshot();
    ASSERT_GE(records.size(), 10u);
    EXPECT_EQ(records[0].opcode, vst::effOpen);
    EXPECT_EQ(records[1].opcode, vst::effEditGetRect);
    EXPECT_EQ(records[2].opcode, vst::effEditOpen);
    EXPECT_EQ(records[2].ptr, window);
    EXPECT_EQ(records[3].opcode, vst::effSetSampleRate);
    EXPECT_EQ(records[3].opt, 48000.0f);
    EXPECT_EQ(records[4].opcode, vst::effMainsChanged);
    EXPECT_EQ(records[4].value, 1);
    const std::size_t last = records.size() - 1;
    EXPECT_EQ(records[last - 2].opcode, vst::effMainsChanged);
    EXPECT_EQ(records[last - 2].value, 0);
    EXPECT_TRUE(records[last - 2].settingsFileExisted);
    EXPECT_EQ(records[last - 1].opcode, vst::effEditClose);
    EXPECT_EQ(records[last].opcode, vst::effClose);
    EXPECT_EQ(records[last - 3].opcode, kProcessRecord);
    // Every block: the events first, also when there are none, then the audio without inputs.
    int emptyBlocks = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].opcode == vst::effProcessEvents) {
            ASSERT_LT(i + 1, records.size());
            EXPECT_EQ(records[i + 1].opcode, kProcessRecord) << i;
            emptyBlocks += records[i].numEvents == 0;
        }
        if (records[i].opcode == kProcessRecord) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(records[i - 1].opcode, vst::effProcessEvents) << i;
            EXPECT_EQ(records[i].ptr, nullptr);
            EXPECT_EQ(records[i].frames, 256);
        }
    }
    EXPECT_GT(emptyBlocks, 10);

    // The settings file names the device the program played on.
    const std::string saved = test::ScratchConfigFolder::readSettings();
    EXPECT_NE(saved.find("\"audio_device\": \"JACK\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"sampling_rate\": 48000.0"), std::string::npos) << saved;
}

TEST_F(MainComponentTest, TheAudioCallbackNeitherAllocatesNorLocks)
{
    ASSERT_NO_FATAL_FAILURE(open());
    sendMidi({juce::MidiMessage(0x90, 0x45, 0x64), juce::MidiMessage(0xB0, 0x01, 0x40)});
    const int blocks = main_->blocks.load();
    ASSERT_TRUE(pumpUntil([&] { return main_->blocks.load() > blocks + 40; })) << notWithinGuard("40 blocks");
    EXPECT_EQ(main_->allocations.load(), 0);
    EXPECT_EQ(main_->locks.load(), 0);
}

TEST_F(MainComponentTest, TheAudioCallbackRunsThePluginWithSubnormalsFlushedAndRestoresTheThreadsMode)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const uint32_t host = test::unusualHostMode(floatingPointMode());
    const int from = log_.count.load();
    // The calls of the blocks the device thread began in the host's mode (its rounding tells them
    // apart): each block's events (sent also when there are none) and its audio; how many had
    // subnormals flushed.
    struct Calls {
        int events = 0, audio = 0, flushed = 0;
    };
    const auto callsInHostMode = [&] {
        Calls calls;
        for (const Record& record : log_.snapshot(from)) {
            const bool audio = record.opcode == kProcessRecord;
            if ((!audio && record.opcode != vst::effProcessEvents) ||
                (record.mode & test::kRoundingBits) != test::kRoundTowardZero)
                continue; // another call, or a block before the host's mode was set
            ++(audio ? calls.audio : calls.events);
            calls.flushed += (record.mode & kFlushDenormalsBits) == kFlushDenormalsBits;
        }
        return calls;
    };
    main_->hostMode.store(host);
    // The blocks counted as the host's have checked the mode they handed back too.
    ASSERT_TRUE(pumpUntil([&] { return callsInHostMode().audio > 20 && main_->hostBlocks.load() > 20; }))
        << notWithinGuard("20 blocks in the host's mode");
    main_->hostMode.store(0);
    // The device thread plays one block after another: once one more block has ended, every block
    // begun in the host's mode has made all its calls.
    const int blocks = main_->blocks.load();
    ASSERT_TRUE(pumpUntil([&] { return main_->blocks.load() > blocks; })) << notWithinGuard("a block more");
    EXPECT_EQ(main_->hostModeLost.load(), 0);
    const Calls calls = callsInHostMode();
    EXPECT_EQ(calls.events, calls.audio) << "one events call per audio block";
    EXPECT_EQ(calls.flushed, calls.events + calls.audio);
}

TEST_F(MainComponentTest, ADeviceWithOneOutputChannelGetsAScratchChannelForTheOther)
{
    ASSERT_NO_FATAL_FAILURE(open());
    juce::AudioDeviceManager::AudioDeviceSetup setup = main_->deviceManager.getAudioDeviceSetup();
    setup.outputChannels.clear();
    setup.outputChannels.setBit(2);
    setup.useDefaultOutputChannels = false;
    ASSERT_EQ(main_->deviceManager.setAudioDeviceSetup(setup, true), juce::String());
    // JACK shows the device's connection to JUCE a cycle late; until then no channel is active.
    ASSERT_TRUE(pumpUntil([&] { return activeChannels() == "0010"; }))
        << notWithinGuard("the output channel 3 alone") << ": " << activeChannels();
    const int from = log_.count.load();
    sendMidi({juce::MidiMessage(0x90, 0x45, 0x64)});
    // The note reaches the plug-in, and the device goes on playing whole blocks.
    ASSERT_TRUE(pumpUntil([&] { return !eventsSince(from).empty() && audioCallsSince(from, 256) > 20; }))
        << neverCame("the note at the plug-in, and 20 whole blocks after it");
    int cut = 0;
    for (const Record& record : log_.snapshot(from))
        cut += record.opcode == kProcessRecord && record.frames != 256;
    EXPECT_EQ(cut, 0) << "blocks of the device were cut";
    EXPECT_EQ(eventsSince(from).size(), 1u);
    EXPECT_EQ(main_->allocations.load(), 0);
}

vst::AEffect* noInstance(vst::audioMasterCallback)
{
    std::fputs("the entry's own line\n", stderr);
    return nullptr;
}

TEST_F(MainComponentTest, AnEntryWithoutAnInstanceOpensNoAudioAndKeepsTheSavedDevices)
{
    const std::string settings = R"({"version": "0.0.1", "audio": {"audio_device": "JACK", "audio_output": "system",
        "sampling_rate": 48000.0, "buffer_size": 256}, "midi": {}})";
    config_.writeSettings(settings);
    auto component = std::make_unique<MainContentComponent>(&noInstance, std::make_unique<test::FakeMidiInputs>(midi_));
    MainContentComponent* main = component.get();
    window_ = std::make_unique<AudioAppExampleApplication::MainWindow>("korvex test", std::move(component));
    EXPECT_FALSE(window_->pluginCreated());
    EXPECT_EQ(main->plugin(), nullptr);
    EXPECT_EQ(main->deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_FALSE(window_->isVisible());
    window_.reset();
    EXPECT_EQ(test::ScratchConfigFolder::readSettings(), settings);
}

TEST_F(MainComponentTest, TheHostAnswersCanDoAndSizeRequestsOfTheEditor)
{
    ASSERT_NO_FATAL_FAILURE(open());
    vst::AEffect* effect = main_->plugin();
    char sizeWindow[] = "sizeWindow";
    char otherCase[] = "SizeWindow";
    char vendorCallbacks[] = "NIMKPIVendorSpecificCallbacks";
    EXPECT_EQ(standaloneAudioMasterCallback(effect, vst::audioMasterCanDo, 0, 0, sizeWindow, 0.0f), 1);
    EXPECT_EQ(standaloneAudioMasterCallback(effect, vst::audioMasterCanDo, 0, 0, otherCase, 0.0f), 0);
    EXPECT_EQ(standaloneAudioMasterCallback(effect, vst::audioMasterCanDo, 0, 0, vendorCallbacks, 0.0f), 0);
    EXPECT_EQ(standaloneAudioMasterCallback(effect, vst::audioMasterVersion, 0, 0, nullptr, 0.0f), 2400);
    EXPECT_EQ(standaloneAudioMasterCallback(effect, vst::audioMasterVendorSpecific, 0, 0, nullptr, 0.0f), 0);

    // On the message thread the size changes at once; the bar stays below the editor.
    EXPECT_EQ(standaloneAudioMasterCallback(effect, vst::audioMasterSizeWindow, 600, 400, nullptr, 0.0f), 1);
    EXPECT_EQ(main_->getWidth(), 600);
    EXPECT_EQ(main_->getHeight(), 425);
    EXPECT_EQ(window_->getWidth(), 600);
    EXPECT_EQ(window_->getHeight(), 425);
    EXPECT_EQ(main_->setupButton().getBounds(), juce::Rectangle<int>(10, 404, 60, 17));
    EXPECT_EQ(main_->cpuLabel().getBounds(), juce::Rectangle<int>(530, 405, 60, 17));

    // From another thread (a synth script's worker) it answers at once and follows on the
    // message thread.
    intptr_t answer = 0;
    std::thread worker([&] { answer = standaloneAudioMasterCallback(effect, vst::audioMasterSizeWindow, 640, 480, nullptr, 0.0f); });
    worker.join();
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(pumpUntil([&] { return window_->getWidth() == 640 && window_->getHeight() == 505; }))
        << neverCame("the worker's size on the message thread") << ": " << window_->getWidth() << "x"
        << window_->getHeight();
}

TEST_F(MainComponentTest, StandaloneInterfaceReadsAndChangesTheSettings)
{
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
        const char* chunk;
        const char* result;
    };
    const Case cases[] = {
        {"return type(standaloneInterface)", "table"},
        {"return table.concat(standaloneInterface.getMidiChannelList(), ',')",
         "All,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
        {"standaloneInterface.setCurrentMidiChannel('All') return standaloneInterface.getCurrentMidiChannel()", "All"},
        {"standaloneInterface.setCurrentMidiChannel('5') return standaloneInterface.getCurrentMidiChannel()", "5"},
        {"standaloneInterface.setCurrentMidiChannel('all') return standaloneInterface.getCurrentMidiChannel()", "All"},
        {"standaloneInterface.setCurrentMidiChannel('17') return standaloneInterface.getCurrentMidiChannel()", "17"},
        {"standaloneInterface.setCurrentMidiChannel(3) return standaloneInterface.getCurrentMidiChannel()", "3"},
        {"return standaloneInterface.getCurrentAudioDeviceType()", "JACK"},
        {"return table.concat(standaloneInterface.getAudioDeviceSamplingRateList(), ',')", "48000"},
        {"return standaloneInterface.getCurrentAudioDeviceSamplingRate()", "48000"},
        {"return standaloneInterface.getCurrentAudioDeviceBufferSize()", "256"},
        {"return table.concat(standaloneInterface.getAudioOutputChannels(), ',')", "1/2,3/4"},
        {"return standaloneInterface.isAudioOutputChannelEnabled(0)", "true"},
        {"return standaloneInterface.isAudioOutputChannelEnabled('1')", "false"},
        {"return standaloneInterface.isAudioOutputChannelEnabled('one')",
         "error: bad argument #1 to 'isAudioOutputChannelEnabled' (number expected, got string)"},
        {"return table.concat(standaloneInterface.getMidiInputList(), ',')", "Keys"},
        {"return standaloneInterface.isMidiInputEnabled('Keys')", "true"},
        {"standaloneInterface.setMidiInputEnabled('Keys') return standaloneInterface.isMidiInputEnabled('Keys')",
         "false"},
        {"standaloneInterface.setMidiInputEnabled('Keys', 1) return standaloneInterface.isMidiInputEnabled('Keys')",
         "true"},
        // Rates the device does not have change nothing of JACK's.
        {"standaloneInterface.setCurrentAudioDeviceSamplingRate('48000 Hz') return "
         "standaloneInterface.getCurrentAudioDeviceSamplingRate()",
         "48000"},
        {"return standaloneInterface.setCurrentMidiChannel()",
         "error: bad argument #1 to 'setCurrentMidiChannel' (string expected, got no value)"},
    };
    for (const Case& c : cases) {
        const std::string result = lua(c.chunk);
        const std::string wanted = c.result;
        // An error is Lua's standard message after the chunk's position.
        if (wanted.rfind("error: ", 0) == 0)
            EXPECT_TRUE(result.rfind("error: ", 0) == 0 && result.find(wanted.substr(7)) != std::string::npos)
                << c.chunk << " gave " << result;
        else
            EXPECT_EQ(result, wanted) << c.chunk;
    }
    EXPECT_EQ(main_->audioMidiSetup().getCurrentMidiChannel(), 3);

    // The update callback runs after a device change; the second pair becomes the only one.
    EXPECT_EQ(lua("calls = 0 standaloneInterface.setUpdateCallback(function() calls = calls + 1 end)"), "nil");
    EXPECT_EQ(lua("standaloneInterface.setOutputChannelEnabled(1, true)"), "nil");
    EXPECT_TRUE(pumpUntil([&] { return activeChannels() == "0011" && lua("return calls") != "0"; }))
        << neverCame("the second pair alone, and the update callback") << ": " << activeChannels() << " after "
        << lua("return calls") << " calls";
    EXPECT_EQ(lua("return standaloneInterface.isAudioOutputChannelEnabled(1)"), "true");
    EXPECT_EQ(lua("return standaloneInterface.isAudioOutputChannelEnabled(0)"), "false");

    // nil, and no argument at all, remove it.
    for (const char* removal : {"standaloneInterface.setUpdateCallback(nil)", "standaloneInterface.setUpdateCallback()"}) {
        EXPECT_EQ(lua("calls = 0 standaloneInterface.setUpdateCallback(function() calls = calls + 1 end)"), "nil");
        EXPECT_EQ(lua(removal), "nil");
        main_->audioMidiSetup().sendChangeMessage();
        ASSERT_TRUE(test::runPostedMessages()) << notWithinGuard("the broadcast");
        EXPECT_EQ(lua("return calls"), "0") << removal;
    }

    // An error of the callback is written with its traceback; the program goes on.
    EXPECT_EQ(lua("standaloneInterface.setUpdateCallback(function() error('no such page') end)"), "nil");
    testing::internal::CaptureStderr();
    main_->audioMidiSetup().sendChangeMessage();
    const bool broadcast = static_cast<bool>(test::runPostedMessages());
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(broadcast) << notWithinGuard("the broadcast");
    EXPECT_NE(written.find("Error in standalone update callback:\n"), std::string::npos) << written;
    EXPECT_NE(written.find("no such page"), std::string::npos) << written;
    EXPECT_NE(written.find("stack traceback:"), std::string::npos) << written;

    // A callback of another GUI state replaces it, and is forgotten when that state's main
    // component goes: the closed state is never called.
    auto other = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, nullptr, false, nullptr);
    lua_State* otherState = other->luaState();
    EXPECT_EQ(lua("return type(standaloneInterface)", otherState), "table");
    EXPECT_EQ(lua("standaloneInterface.setUpdateCallback(function() end)", otherState), "nil");
    other.reset();
    main_->audioMidiSetup().sendChangeMessage();
    ASSERT_TRUE(test::runPostedMessages()) << notWithinGuard("the broadcast");

    // Without the program the table does not exist.
    window_.reset();
    auto plain = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, nullptr, false, nullptr);
    EXPECT_EQ(lua("return type(standaloneInterface)", plain->luaState()), "nil");
    EXPECT_EQ(getStandaloneInterfaceState()->standalone, nullptr);
}

TEST_F(MainComponentTest, TheCpuLabelTurnsRedAbove80Percent)
{
    MainContentComponent component(&shimEntry, std::make_unique<test::FakeMidiInputs>(midi_));
    const juce::Colour grey(200, 200, 200);
    const juce::Colour red(255, 0, 0);
    EXPECT_EQ(component.cpuLabel().getText(), "0 %");
    EXPECT_EQ(component.cpuLabel().findColour(juce::Label::textColourId), grey);
    struct Step {
        double usage;
        const char* text;
        juce::Colour colour;
    };
    const Step steps[] = {{0.80, "80 %", grey}, {0.81, "81 %", red}, {0.999, "99 %", red},
                          {0.80, "80 %", grey}, {0.0, "0 %", grey}};
    for (const Step& step : steps) {
        component.showCpuLoad(step.usage);
        EXPECT_EQ(component.cpuLabel().getText(), step.text);
        EXPECT_EQ(component.cpuLabel().findColour(juce::Label::textColourId), step.colour) << step.text;
    }
}

} // namespace
} // namespace qel
