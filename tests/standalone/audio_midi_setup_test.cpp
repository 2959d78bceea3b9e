// The standalone program's settings: the file's reading rules and messages, the exact file written,
// the saved devices applied once to JACK's dummy backend, output pairs, and MIDI inputs that come,
// go and keep their saved state.
#include "standalone/jack_dummy_server.h"
#include "standalone/settings_fixture.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::neverCame;
using test::notWithinGuard;
using test::pumpUntil;

class AudioMidiSetupTest : public testing::Test {
protected:
    // A device manager on JACK alone, as the program's would be on a machine whose only device is
    // the JACK server; preferred, when given, is the setup the default device opens with.
    void openDefaultDevice(const juce::AudioDeviceManager::AudioDeviceSetup* preferred = nullptr)
    {
        ASSERT_TRUE(setup_);
        ASSERT_EQ(deviceManager_->initialise(0, 2, nullptr, true, {}, preferred), juce::String());
        ASSERT_NE(deviceManager_->getCurrentAudioDevice(), nullptr);
        ASSERT_EQ(deviceManager_->getCurrentAudioDeviceType(), "JACK");
    }

    // The server outlives the device manager, whose JACK client it serves.
    void startJack(int sampleRate, int bufferSize, int playbackPorts)
    {
        jack_ = std::make_unique<test::JackDummyServer>(sampleRate, bufferSize, playbackPorts);
        ASSERT_TRUE(jack_->running()) << jack_->startError();
    }

    void makeSetup()
    {
        setup_ = std::make_unique<AudioMidiSetup>(*deviceManager_, midiCallback_,
                                                  std::make_unique<test::FakeMidiInputs>(midi_));
        setup_->addChangeListener(&broadcasts_);
    }

    // The settings object and the device manager go, and a new device manager takes their place.
    void renew()
    {
        if (setup_)
            setup_->removeChangeListener(&broadcasts_);
        setup_.reset();
        deviceManager_ = std::make_unique<juce::AudioDeviceManager>();
        broadcasts_.count = 0;
    }

    void TearDown() override { renew(); }

    // The active output channels of the open device, as "0011" (channel 0 first).
    std::string activeChannels()
    {
        juce::AudioIODevice* device = deviceManager_->getCurrentAudioDevice();
        std::string bits;
        for (int channel = 0; device && channel < device->getOutputChannelNames().size(); ++channel)
            bits += device->getActiveOutputChannels()[channel] ? '1' : '0';
        return bits;
    }

    static juce::AudioDeviceManager::AudioDeviceSetup pairOneOnly()
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputChannels.setRange(2, 2, true);
        setup.useDefaultOutputChannels = false;
        return setup;
    }

    juce::ScopedJuceInitialiser_GUI juce_;
    std::unique_ptr<test::JackDummyServer> jack_;
    test::ScratchConfigFolder config_;
    std::shared_ptr<test::MidiHardware> midi_ = std::make_shared<test::MidiHardware>();
    test::SilentMidiCallback midiCallback_;
    test::BroadcastCounter broadcasts_;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager_ = std::make_unique<juce::AudioDeviceManager>();
    std::unique_ptr<AudioMidiSetup> setup_;
};

std::string fileWith(const std::string& audio, const std::string& rest = R"("midi": {"A": true})")
{
    return R"({"version": "0.0.1", "audio": )" + audio + (rest.empty() ? "" : ", " + rest) + "}";
}

const std::string kAudio =
    R"({"audio_device": "JACK", "audio_output": "system", "sampling_rate": 44100, "buffer_size": 512, "output_channel_index": 1})";

TEST_F(AudioMidiSetupTest, FilesAreReadByTheirRulesWithOneLinePerError)
{
    struct Case {
        const char* what;
        std::string content;
        std::string message; // the reason after "Error in standalone settings : "
        bool audioKept;      // else every value is the default
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"valid", fileWith(kAudio, R"("midi_channel": 5, "midi": {"B": false, "A": true})"), "", true, {"A+", "B-"}},
        {"no JSON", "{\"version\": ", "Parsing error.", false, {}},
        {"root no object", "[1, 2]", "Parsing error.", false, {}},
        {"no version", R"({"audio": {}})", "No version.", false, {}},
        {"null version", R"({"version": null})", "No version.", false, {}},
        {"empty version object", R"({"version": {}})", "No version.", false, {}},
        {"other version", R"({"version": "0.0.2", "audio": )" + kAudio + R"(, "midi": {}})", "Wrong settings version.", false, {}},
        {"version with a blank", R"({"version": "0.0.1 "})", "Wrong settings version.", false, {}},
        {"version no string", R"({"version": 1})", "Wrong settings version.", false, {}},
        {"no audio", R"({"version": "0.0.1", "midi": {}})", "No audio settings.", false, {}},
        {"empty audio", fileWith("{}"), "No audio settings.", false, {}},
        {"empty audio array", fileWith("[]"), "No audio settings.", false, {}},
        {"audio no object", fileWith("7"), "Wrong audio settings.", false, {}},
        {"no buffer size", fileWith(R"({"audio_device": "JACK", "audio_output": "system", "sampling_rate": 44100})"),
         "Wrong audio settings.", false, {}},
        {"null output", fileWith(R"({"audio_device": "JACK", "audio_output": null, "sampling_rate": 1, "buffer_size": 1})"),
         "Wrong audio settings.", false, {}},
        {"rate as text", fileWith(R"({"audio_device": "JACK", "audio_output": "system", "sampling_rate": "48000", "buffer_size": 1})"),
         "Wrong audio setting value.", false, {}},
        {"device no string", fileWith(R"({"audio_device": 1, "audio_output": "system", "sampling_rate": 1, "buffer_size": 1})"),
         "Wrong audio setting value.", false, {}},
        {"no midi", fileWith(kAudio, ""), "No midi settings.", false, {}},
        {"null midi", fileWith(kAudio, R"("midi": null)"), "No midi settings.", false, {}},
        {"second member wrong", fileWith(kAudio, R"("midi": {"C": true, "A": false, "B": 1})"), "Wrong midi settings.", true, {"A-"}},
        {"midi no object", fileWith(kAudio, R"("midi": [true])"), "Wrong midi settings.", true, {}},
        {"unnamed member not boolean", fileWith(kAudio, R"("midi": {"": 3, "A": true})"), "", true, {"A+"}},
    };
    for (const Case& c : cases) {
        config_.writeSettings(c.content);
        testing::internal::CaptureStderr();
        const StandaloneSettings settings = AudioMidiSetup::loadSettings();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, c.message.empty() ? "" : "Error in standalone settings : " + c.message + "\n") << c.what;
        EXPECT_EQ(settings.audioDevice, c.audioKept ? "JACK" : "") << c.what;
        EXPECT_EQ(settings.audioOutput, c.audioKept ? "system" : "") << c.what;
        EXPECT_EQ(settings.sampleRate, c.audioKept ? 44100.0 : 0.0) << c.what;
        EXPECT_EQ(settings.bufferSize, c.audioKept ? 512 : 0) << c.what;
        EXPECT_EQ(settings.outputChannelIndex, c.audioKept ? 1 : 0) << c.what;
        std::vector<std::string> entries;
        for (const MidiInputEntry& entry : settings.midiInputs)
            entries.push_back(entry.name + (entry.enabled ? "+" : "-"));
        EXPECT_EQ(entries, c.entries) << c.what;
    }
}

TEST_F(AudioMidiSetupTest, NumbersOfTheFileAreReadAsTheirFieldsAndHeldInRange)
{
    struct Case {
        std::string audioTail; // after the device and output names
        std::string channel;   // the "midi_channel" member, or empty
        double sampleRate;
        int bufferSize, outputChannelIndex, midiChannel;
    };
    const std::vector<Case> cases = {
        {R"("sampling_rate": 48000.5, "buffer_size": 256.9, "output_channel_index": -1)", "", 48000.5, 256, 0, 0},
        {R"("sampling_rate": 1, "buffer_size": 2)", R"("midi_channel": 16)", 1.0, 2, 0, 16},
        {R"("sampling_rate": 1, "buffer_size": 2, "output_channel_index": "2")", R"("midi_channel": "3")", 1.0, 2, 0, 0},
        {R"("sampling_rate": 1, "buffer_size": 1e300, "output_channel_index": -5)", R"("midi_channel": 99)", 1.0, INT_MAX, -5, 99},
        {R"("sampling_rate": 1, "buffer_size": -1e300, "output_channel_index": 18446744073709551615)",
         R"("midi_channel": -9223372036854775808)", 1.0, INT_MIN, INT_MAX, INT_MIN},
        {R"("sampling_rate": 1, "buffer_size": 2, "output_channel_index": 3)", R"("midi_channel": null)", 1.0, 2, 3, 0},
    };
    for (const Case& c : cases) {
        const std::string audio = R"({"audio_device": "d", "audio_output": "o", )" + c.audioTail + "}";
        config_.writeSettings(fileWith(audio, (c.channel.empty() ? "" : c.channel + ", ") + R"("midi": {})"));
        testing::internal::CaptureStderr();
        const StandaloneSettings settings = AudioMidiSetup::loadSettings();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.audioTail;
        EXPECT_EQ(settings.sampleRate, c.sampleRate) << c.audioTail;
        EXPECT_EQ(settings.bufferSize, c.bufferSize) << c.audioTail;
        EXPECT_EQ(settings.outputChannelIndex, c.outputChannelIndex) << c.audioTail;
        EXPECT_EQ(settings.midiChannel, c.midiChannel) << c.audioTail;
    }
}

TEST_F(AudioMidiSetupTest, WithoutAFileNothingIsSaidAndEveryPresentMidiInputIsOn)
{
    midi_->present = {"M", "N"};
    testing::internal::CaptureStderr();
    makeSetup();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(setup_->settings().audioDevice, "");
    EXPECT_EQ(setup_->settings().midiInputs.size(), 0u);
    for (const std::string name : {"M", "N"}) {
        EXPECT_TRUE(setup_->isMidiInputEnabled(name)) << name;
        EXPECT_TRUE(midi_->hasCallback(name, &midiCallback_)) << name;
    }
    EXPECT_EQ(setup_->getMidiInputList(), (std::vector<std::string>{"M", "N"}));
    EXPECT_EQ(AudioMidiSetup::getMidiChannelList(),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST_F(AudioMidiSetupTest, TheFileWrittenHoldsTheDevicesInUseExactly)
{
    ASSERT_NO_FATAL_FAILURE(startJack(48000, 256, 2));
    midi_->present = {"M"};
    makeSetup();
    ASSERT_NO_FATAL_FAILURE(openDefaultDevice());
    // A loaded machine may still be settling the device's channels after the rate shows.
    ASSERT_TRUE(pumpUntil([&] {
        return setup_->getCurrentAudioDeviceSamplingRate() == 48000.0 && setup_->getActiveOutputPair() == 0;
    })) << notWithinGuard("the device at 48000 Hz with the pair 1/2");
    setup_->saveSettings();
    EXPECT_EQ(test::ScratchConfigFolder::readSettings(), R"({
    "audio": {
        "audio_device": "JACK",
        "audio_output": "system",
        "buffer_size": 256,
        "output_channel_index": 0,
        "sampling_rate": 48000.0
    },
    "midi": {
        "M": true
    },
    "midi_channel": 0,
    "version": "0.0.1"
}
)");
    // Only the file itself is left in the folder: the write went through a temporary file.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(standaloneSettingsFolder()))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(AudioMidiSetupTest, WithoutAnOpenDeviceThePairQueriesAnswerTheirDefaults)
{
    makeSetup();
    EXPECT_EQ(setup_->getAudioOutputChannels(), std::vector<std::string>());
    EXPECT_FALSE(setup_->isAudioOutputChannelEnabled(0));
    EXPECT_EQ(setup_->getActiveOutputPair(), 0);
    EXPECT_EQ(setup_->getAudioDeviceSamplingRateList(), std::vector<double>());
    EXPECT_EQ(setup_->getAudioDeviceBufferSizeList(), std::vector<int>());
    setup_->setOutputChannelEnabled(0, true); // nothing to change, nothing opened
    EXPECT_EQ(deviceManager_->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(AudioMidiSetup::getMidiChannelList().size(), 17u);
}

TEST_F(AudioMidiSetupTest, SavedDevicesAreAppliedOnceAtTheFirstDeviceChange)
{
    ASSERT_NO_FATAL_FAILURE(startJack(44100, 512, 5));
    config_.writeSettings(fileWith(kAudio, R"("midi_channel": 7, "midi": {})"));
    makeSetup();
    EXPECT_EQ(setup_->getCurrentMidiChannel(), 7);
    ASSERT_NO_FATAL_FAILURE(openDefaultDevice());
    // The first change applies the saved pair, and its broadcast follows.
    ASSERT_TRUE(pumpUntil([&] { return activeChannels() == "00110" && broadcasts_.count >= 1; }))
        << neverCame("the saved pair 3/4 alone, and a broadcast") << ": " << activeChannels() << " after "
        << broadcasts_.count << " broadcasts";
    EXPECT_EQ(setup_->getActiveOutputPair(), 1);
    EXPECT_FALSE(setup_->isAudioOutputChannelEnabled(0));
    EXPECT_TRUE(setup_->isAudioOutputChannelEnabled(1));

    // The lists answer what JACK offers: 5 playback ports make two pairs, the odd last one left out.
    EXPECT_EQ(setup_->getAudioOutputChannels(), (std::vector<std::string>{"1/2", "3/4"}));
    EXPECT_EQ(setup_->getAudioDeviceOutputsList(), std::vector<std::string>{"system"});
    EXPECT_EQ(setup_->getCurrentAudioDeviceOutputName(), "system");
    EXPECT_EQ(setup_->getAudioDeviceSamplingRateList(), std::vector<double>{44100.0});
    EXPECT_EQ(setup_->getAudioDeviceBufferSizeList(), std::vector<int>{512});
    EXPECT_EQ(setup_->getCurrentAudioDeviceSamplingRate(), 44100.0);
    EXPECT_EQ(setup_->getCurrentAudioDeviceBufferSize(), 512);
    const std::vector<std::string> types = setup_->getAudioDeviceTypeList();
    EXPECT_NE(std::find(types.begin(), types.end(), "JACK"), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "ALSA"), types.end());

    // A chosen pair becomes the only active one; later changes are passed on, the saved pair is
    // not applied again: not by the change that is passed on, nor by what that posted.
    const int before = broadcasts_.count;
    setup_->setOutputChannelEnabled(0, true);
    ASSERT_TRUE(pumpUntil([&] { return activeChannels() == "11000"; }))
        << neverCame("the chosen pair 1/2 alone") << ": " << activeChannels();
    EXPECT_TRUE(pumpUntil([&] { return broadcasts_.count > before; })) << neverCame("the broadcast of the chosen pair");
    ASSERT_TRUE(test::runPostedMessages()) << notWithinGuard("what the broadcast posted");
    EXPECT_EQ(activeChannels(), "11000");
    EXPECT_EQ(setup_->getActiveOutputPair(), 0);

    // Pairs the device does not have change nothing, whatever the file said.
    for (const int pair : {2, -1, INT_MAX, INT_MIN}) {
        setup_->setOutputChannelEnabled(pair, true);
        ASSERT_TRUE(test::runPostedMessages()) << notWithinGuard("the messages posted meanwhile");
        EXPECT_EQ(activeChannels(), "11000") << pair;
        EXPECT_FALSE(setup_->isAudioOutputChannelEnabled(pair)) << pair;
    }
}

TEST_F(AudioMidiSetupTest, AMissingOrUnsetPairActivatesTheFirstPair)
{
    ASSERT_NO_FATAL_FAILURE(startJack(48000, 256, 4));
    for (const std::string& audio :
         {std::string(R"({"audio_device": "JACK", "audio_output": "system", "sampling_rate": 48000, "buffer_size": 256, "output_channel_index": -1})"),
          std::string(R"({"audio_device": "JACK", "audio_output": "system", "sampling_rate": 0, "buffer_size": 0})")}) {
        config_.writeSettings(fileWith(audio, R"("midi": {})"));
        makeSetup();
        const auto preferred = pairOneOnly();
        ASSERT_NO_FATAL_FAILURE(openDefaultDevice(&preferred));
        EXPECT_TRUE(pumpUntil([&] { return activeChannels() == "1100"; }))
            << neverCame("the first pair alone") << ": " << audio << ": " << activeChannels();
        renew();
    }
}

TEST_F(AudioMidiSetupTest, EmptySavedNamesApplyNothingAndTheFirstChangeIsNotPassedOn)
{
    ASSERT_NO_FATAL_FAILURE(startJack(48000, 256, 4));
    config_.writeSettings(fileWith(
        R"({"audio_device": "", "audio_output": "", "sampling_rate": 96000, "buffer_size": 64, "output_channel_index": 0})",
        R"("midi": {})"));
    makeSetup();
    const auto preferred = pairOneOnly();
    // The device manager's changes as the settings object hears them, and the channels active at
    // the latest. JACK shows a device's connections to JUCE a cycle late: on a loaded machine the
    // channels settle after the device opened, and a change of their own, after the first,
    // announces them. A change heard with the channels settled is the last one: the settings
    // object heard it too, and what it passed on was posted before the test's marker.
    struct Changes : juce::ChangeListener {
        void changeListenerCallback(juce::ChangeBroadcaster*) override
        {
            ++count;
            channels = activeChannels();
        }
        std::function<std::string()> activeChannels;
        int count = 0;
        std::string channels;
    } changes;
    changes.activeChannels = [this] { return activeChannels(); };
    deviceManager_->addChangeListener(&changes);
    ASSERT_NO_FATAL_FAILURE(openDefaultDevice(&preferred));
    // Nothing saved is applied: the preferred pair 3/4 stays.
    ASSERT_TRUE(pumpUntil([&] { return changes.channels == "0011"; }))
        << neverCame("a device change with the preferred pair 3/4 settled") << ": " << changes.channels
        << " at the last of " << changes.count << " changes; now " << activeChannels();
    ASSERT_TRUE(test::runPostedMessages()) << notWithinGuard("what the last change posted");
    EXPECT_EQ(broadcasts_.count, changes.count - 1) << "every change but the first is passed on";
    // The next change is the user's, and is passed on.
    const int before = broadcasts_.count;
    setup_->setOutputChannelEnabled(0, true);
    EXPECT_TRUE(pumpUntil([&] { return broadcasts_.count > before && activeChannels() == "1100"; }))
        << neverCame("the user's pair 1/2 alone, and its broadcast") << ": " << activeChannels() << " after "
        << broadcasts_.count - before << " broadcasts";
    deviceManager_->removeChangeListener(&changes);
}

TEST_F(AudioMidiSetupTest, MidiInputsThatAppearTakeTheirSavedStateOrAreSwitchedOn)
{
    config_.writeSettings(fileWith(kAudio, R"("midi": {"Off": false, "On": true, "Away": true})"));
    midi_->present = {"On"};
    makeSetup();
    EXPECT_TRUE(setup_->isMidiInputEnabled("On"));
    EXPECT_TRUE(midi_->hasCallback("On", &midiCallback_));
    EXPECT_FALSE(midi_->hasCallback("Off", &midiCallback_));

    // Plugged in while the program runs: the inputs are polled at least once a second; at the poll
    // the unknown one is switched on, the one saved as off stays off, and the listeners hear of it
    // once.
    EXPECT_TRUE(setup_->isTimerRunning());
    EXPECT_LE(setup_->getTimerInterval(), 1000);
    midi_->present = {"On", "Off", "New"};
    ASSERT_TRUE(pumpUntil([&] { return setup_->isMidiInputEnabled("New"); })) << neverCame("the new input switched on");
    EXPECT_TRUE(midi_->hasCallback("New", &midiCallback_));
    EXPECT_FALSE(setup_->isMidiInputEnabled("Off"));
    EXPECT_TRUE(pumpUntil([&] { return broadcasts_.count >= 1; })) << neverCame("the poll's broadcast");
    ASSERT_TRUE(test::runPostedMessages()) << notWithinGuard("what the broadcast posted");
    EXPECT_EQ(broadcasts_.count, 1);

    // One that goes away is not switched off; only the list changes, and a new order is a change.
    std::vector<std::string> appeared{"stale"};
    midi_->present = {"New", "On"};
    EXPECT_TRUE(setup_->pollMidiInputs(appeared));
    EXPECT_TRUE(appeared.empty());
    EXPECT_TRUE(setup_->isMidiInputEnabled("Off") == false && setup_->isMidiInputEnabled("On"));
    midi_->present = {"On", "New"};
    EXPECT_TRUE(setup_->pollMidiInputs(appeared));
    EXPECT_FALSE(setup_->pollMidiInputs(appeared));

    // The user's choice is recorded in the saved entry: "On", switched off and unplugged, is saved
    // off; "Away", never present, keeps its saved value; present inputs write their live state.
    setup_->setMidiInputEnabled("On", false);
    EXPECT_FALSE(midi_->hasCallback("On", &midiCallback_));
    midi_->present = {"New"};
    setup_->saveSettings();
    const std::string saved = test::ScratchConfigFolder::readSettings();
    EXPECT_NE(saved.find(R"("midi": {
        "Away": true,
        "New": true,
        "Off": false,
        "On": false
    })"), std::string::npos) << saved;
}

TEST_F(AudioMidiSetupTest, TheChannelFilterIsSavedAndWrittenBack)
{
    makeSetup();
    setup_->setCurrentMidiChannel(12);
    EXPECT_EQ(setup_->getCurrentMidiChannel(), 12);
    setup_->saveSettings();
    setup_.reset();
    EXPECT_EQ(AudioMidiSetup::loadSettings().midiChannel, 12);
    // A name that is no valid UTF-8 is written all the same.
    midi_->present = {std::string("Bad\xff")};
    makeSetup();
    setup_->saveSettings();
    EXPECT_NE(test::ScratchConfigFolder::readSettings().find("\"Bad\xef\xbf\xbd\": true"), std::string::npos);
}

TEST_F(AudioMidiSetupTest, NumbersReadAndWrittenDoNotDependOnTheLocale)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locales-all is installed by tools/setup.sh";
    config_.writeSettings(fileWith(
        R"({"audio_device": "d", "audio_output": "o", "sampling_rate": 44100.25, "buffer_size": 64})", R"("midi": {})"));
    const StandaloneSettings settings = AudioMidiSetup::loadSettings();
    EXPECT_EQ(settings.sampleRate, 44100.25);
    makeSetup();
    setup_->saveSettings();
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_NE(test::ScratchConfigFolder::readSettings().find(R"("sampling_rate": 0.0)"), std::string::npos)
        << test::ScratchConfigFolder::readSettings();
}

// JUCE's own MIDI inputs, as the program uses them: an input that is not there is never opened,
// and switching it on or off changes nothing.
TEST_F(AudioMidiSetupTest, JucesMidiInputsStandBehindTheSettingsByDefault)
{
    setup_ = std::make_unique<AudioMidiSetup>(*deviceManager_, midiCallback_);
    std::vector<std::string> names;
    for (const juce::MidiDeviceInfo& device : juce::MidiInput::getAvailableDevices())
        names.push_back(device.name.toStdString());
    EXPECT_EQ(setup_->getMidiInputList(), names);
    for (const std::string& name : names)
        EXPECT_TRUE(setup_->isMidiInputEnabled(name)) << name;
    setup_->setMidiInputEnabled("Korvex no such input", true);
    EXPECT_FALSE(setup_->isMidiInputEnabled("Korvex no such input"));
    setup_->setMidiInputEnabled("Korvex no such input", false);
    EXPECT_FALSE(setup_->isMidiInputEnabled("Korvex no such input"));
}

} // namespace
} // namespace qel
