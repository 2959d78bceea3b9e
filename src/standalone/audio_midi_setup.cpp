// The audio and MIDI settings object and its settings file.
#include "standalone/audio_midi_setup.h"

#include "platform/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace qel {
namespace {

using Json = nlohmann::json;

// The file's version must equal this string exactly, or loadSettings gives the defaults;
// saveSettings writes it.
constexpr const char* kVersion = "0.0.1";
// Period of timerCallback, which looks for MIDI inputs that appeared since the last poll.
constexpr int kMidiPollMilliseconds = 1000;

void reportSettingsError(const char* reason)
{
    std::fprintf(stderr, "Error in standalone settings : %s\n", reason);
    std::fflush(stderr);
}

// A number of the file as int: a fraction is cut off, and a value beyond int's range is held at
// its end instead of being converted undefined.
int toInt(const Json& value)
{
    // Examples: 3.9 gives 3, -3.9 gives -3, 1e12 gives the int maximum, and an unsigned 5000000000
    // is held at the maximum too; callers check is_number before calling.
    constexpr int low = std::numeric_limits<int>::min();
    constexpr int high = std::numeric_limits<int>::max();
    if (value.is_number_unsigned())
        return static_cast<int>(std::min<std::uint64_t>(value.get<std::uint64_t>(), high));
    if (value.is_number_integer())
        return static_cast<int>(std::clamp<std::int64_t>(value.get<std::int64_t>(), low, high));
    const double number = std::trunc(value.get<double>());
    return number <= low ? low : number >= high ? high : static_cast<int>(number);
}

// A missing key, null, or an empty array or object counts as absent; an empty string, false or 0
// does not.
bool absentOrEmpty(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return true;
    return (found->is_array() || found->is_object()) && found->empty();
}

// Unlike absentOrEmpty, an empty array or object counts as present here.
bool absentOrNull(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null();
}

bool readFile(const std::string& path, std::string& content)
{
    std::error_code error;
    // An empty path, as when there is no application-data folder, or one that is not a regular
    // file gives false without touching content, so loadSettings falls back to the defaults
    // without a report.
    if (path.empty() || !std::filesystem::is_regular_file(path, error))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return false;
    content = text.str();
    return true;
}

std::vector<std::string> toStrings(const juce::StringArray& names)
{
    std::vector<std::string> result;
    for (const juce::String& name : names)
        result.push_back(name.toStdString());
    return result;
}

juce::String toJuce(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

} // namespace

std::string standaloneSettingsFolder()
{
    const std::string applicationData = knownFolderPath(KnownFolder::ApplicationData);
    // Empty when the platform gives no application-data folder; readFile and saveSettings then
    // skip the file.
    return applicationData.empty() ? std::string() : applicationData + "/Qelmark/Korvex 2/Settings";
}

std::string standaloneSettingsFile()
{
    const std::string folder = standaloneSettingsFolder();
    return folder.empty() ? std::string() : folder + "/Standalone Settings.json";
}

AudioMidiSetup::AudioMidiSetup(juce::AudioDeviceManager& deviceManager, juce::MidiInputCallback& mainComponent,
                               std::unique_ptr<MidiInputs> midiInputs)
    : deviceManager_(deviceManager)
    , mainComponent_(mainComponent)
    , midiInputs_(midiInputs ? std::move(midiInputs) : deviceManagerMidiInputs(deviceManager))
{
    // Listening starts before any device change, so the first broadcast reaches
    // changeListenerCallback, which applies the saved audio settings.
    deviceManager_.addChangeListener(this);
    // The inputs present now; the timer reports only those that appear later.
    knownMidiInputs_ = getMidiInputList();
    settings_ = loadSettings();
    midiChannel_.store(settings_.midiChannel, std::memory_order_relaxed);
    // Saved states come first; every present input with no saved entry is then enabled without
    // gaining an entry, so it stays unsaved until saveSettings writes it.
    for (const MidiInputEntry& entry : settings_.midiInputs)
        applyMidiInputState(entry.name, entry.enabled);
    for (const std::string& name : knownMidiInputs_)
        if (savedEntry(name) == nullptr)
            setMidiInputEnabled(name, true);
    startTimer(kMidiPollMilliseconds);
}

AudioMidiSetup::~AudioMidiSetup()
{
    stopTimer();
    deviceManager_.removeChangeListener(this);
}

std::vector<std::string> AudioMidiSetup::getMidiInputList() const
{
    return midiInputs_->names();
}

juce::AudioIODeviceType* AudioMidiSetup::currentDeviceType() const
{
    const juce::OwnedArray<juce::AudioIODeviceType>& types = deviceManager_.getAvailableDeviceTypes();
    const juce::String current = deviceManager_.getCurrentAudioDeviceType();
    for (juce::AudioIODeviceType* type : types)
        if (type->getTypeName() == current)
            return type;
    return types.isEmpty() ? nullptr : types.getFirst();
}

void AudioMidiSetup::applySetup(const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    // A device that refuses the setup keeps what it has; the next broadcast shows it.
    deviceManager_.setAudioDeviceSetup(setup, true);
}

std::vector<std::string> AudioMidiSetup::getAudioDeviceTypeList() const
{
    std::vector<std::string> result;
    for (const juce::AudioIODeviceType* type : deviceManager_.getAvailableDeviceTypes())
        result.push_back(type->getTypeName().toStdString());
    return result;
}

void AudioMidiSetup::setCurrentAudioDeviceType(const std::string& name)
{
    deviceManager_.setCurrentAudioDeviceType(toJuce(name), true);
}

std::vector<std::string> AudioMidiSetup::getAudioDeviceOutputsList() const
{
    juce::AudioIODeviceType* type = currentDeviceType();
    return type ? toStrings(type->getDeviceNames(false)) : std::vector<std::string>();
}

std::string AudioMidiSetup::getCurrentAudioDeviceOutputName() const
{
    return currentDeviceType() ? deviceManager_.getAudioDeviceSetup().outputDeviceName.toStdString() : std::string();
}

void AudioMidiSetup::setCurrentAudioDeviceOutputName(const std::string& name)
{
    // Without any device type, or for a name the current type does not list, nothing changes.
    if (currentDeviceType() == nullptr)
        return;
    const std::vector<std::string> outputs = getAudioDeviceOutputsList();
    if (std::find(outputs.begin(), outputs.end(), name) == outputs.end())
        return;
    juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager_.getAudioDeviceSetup();
    setup.outputDeviceName = toJuce(name);
    // The new device starts on its default output channels instead of the previous device's mask.
    setup.useDefaultOutputChannels = true;
    applySetup(setup);
}

std::vector<std::string> AudioMidiSetup::getAudioOutputChannels() const
{
    std::vector<std::string> result;
    if (juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice()) {
        // An odd last channel forms no pair: 5 output channels give "1/2" and "3/4".
        const int pairs = device->getOutputChannelNames().size() / 2;
        for (int pair = 0; pair < pairs; ++pair)
            result.push_back(std::to_string(2 * pair + 1) + "/" + std::to_string(2 * pair + 2));
    }
    return result;
}

bool AudioMidiSetup::isAudioOutputChannelEnabled(int pair) const
{
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    // The upper bound keeps 2 * pair + 1 within int.
    if (device == nullptr || pair < 0 || pair > std::numeric_limits<int>::max() / 2 - 1)
        return false;
    const juce::BigInteger active = device->getActiveOutputChannels();
    return active[2 * pair] && active[2 * pair + 1];
}

int AudioMidiSetup::getActiveOutputPair() const
{
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    if (device == nullptr)
        return 0;
    const juce::BigInteger active = device->getActiveOutputChannels();
    const int pairs = device->getOutputChannelNames().size() / 2;
    // The first pair whose left channel is active counts, even if its right one is not.
    for (int pair = 0; pair < pairs; ++pair)
        if (active[2 * pair])
            return pair;
    return -1;
}

void AudioMidiSetup::setOutputChannelEnabled(int pair, bool /*enabled*/)
{
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    if (currentDeviceType() == nullptr || device == nullptr)
        return;
    // The pair comes from the settings file too: one the device does not have would size the
    // channel mask, and would leave the program without an output.
    const int channels = device->getOutputChannelNames().size();
    // Example: 6 channels give pairs 0 to 2; pair 3 or -1 returns here.
    if (pair < 0 || pair >= channels / 2)
        return;
    juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager_.getAudioDeviceSetup();
    // Clearing first makes the chosen pair the only active one: pair 1 sets channels 2 and 3.
    setup.outputChannels.clear();
    setup.outputChannels.setRange(2 * pair, 2, true);
    // Turned off so the device manager uses this mask instead of its defaults.
    setup.useDefaultOutputChannels = false;
    applySetup(setup);
}

std::vector<double> AudioMidiSetup::getAudioDeviceSamplingRateList() const
{
    std::vector<double> result;
    if (juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice())
        for (const double rate : device->getAvailableSampleRates())
            result.push_back(rate);
    return result;
}

double AudioMidiSetup::getCurrentAudioDeviceSamplingRate() const
{
    return currentDeviceType() ? deviceManager_.getAudioDeviceSetup().sampleRate : 0.0;
}

void AudioMidiSetup::setCurrentAudioDeviceSamplingRate(double rate)
{
    if (currentDeviceType() == nullptr)
        return;
    juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager_.getAudioDeviceSetup();
    setup.sampleRate = rate;
    applySetup(setup);
}

std::vector<int> AudioMidiSetup::getAudioDeviceBufferSizeList() const
{
    std::vector<int> result;
    if (juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice())
        for (const int size : device->getAvailableBufferSizes())
            result.push_back(size);
    return result;
}

int AudioMidiSetup::getCurrentAudioDeviceBufferSize() const
{
    return currentDeviceType() ? deviceManager_.getAudioDeviceSetup().bufferSize : 0;
}

void AudioMidiSetup::setCurrentAudioDeviceBufferSize(int size)
{
    if (currentDeviceType() == nullptr)
        return;
    juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager_.getAudioDeviceSetup();
    setup.bufferSize = size;
    applySetup(setup);
}

std::vector<int> AudioMidiSetup::getMidiChannelList()
{
    std::vector<int> channels;
    // Seventeen entries, 0 through 16 inclusive.
    for (int channel = 0; channel <= 16; ++channel)
        channels.push_back(channel);
    return channels;
}

bool AudioMidiSetup::isMidiInputEnabled(const std::string& name) const
{
    return midiInputs_->isEnabled(name);
}

// The pointer is into settings_.midiInputs and holds only while that vector is unchanged.
const MidiInputEntry* AudioMidiSetup::savedEntry(const std::string& name) const
{
    for (const MidiInputEntry& entry : settings_.midiInputs)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

void AudioMidiSetup::setMidiInputEnabled(const std::string& name, bool enabled)
{
    // Only an existing entry is updated; a name without one gets no new entry, and of duplicate
    // names only the first changes.
    for (MidiInputEntry& entry : settings_.midiInputs)
        if (entry.name == name) {
            entry.enabled = enabled;
            break;
        }
    applyMidiInputState(name, enabled);
}

// Enabling makes the main component the input's callback and disabling removes it, so the main
// component stops getting that input's messages.
void AudioMidiSetup::applyMidiInputState(const std::string& name, bool enabled)
{
    midiInputs_->setEnabled(name, enabled);
    if (enabled)
        midiInputs_->addCallback(name, &mainComponent_);
    else
        midiInputs_->removeCallback(name, &mainComponent_);
}

// Checks run in order: readable file, JSON object, version, audio object with four typed values,
// then midi; any failure before the midi object is read gives the full defaults.
StandaloneSettings AudioMidiSetup::loadSettings()
{
    const StandaloneSettings defaults;
    std::string content;
    if (!readFile(standaloneSettingsFile(), content))
        return defaults;

    // Parsing without exceptions: a malformed file comes back discarded instead of throwing.
    const Json root = Json::parse(content, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        reportSettingsError("Parsing error.");
        return defaults;
    }
    if (absentOrEmpty(root, "version")) {
        reportSettingsError("No version.");
        return defaults;
    }
    // A version of another type, such as the number 1, is as wrong as another string.
    if (const Json& version = root["version"]; !version.is_string() || version.get<std::string>() != kVersion) {
        reportSettingsError("Wrong settings version.");
        return defaults;
    }
    if (absentOrEmpty(root, "audio")) {
        reportSettingsError("No audio settings.");
        return defaults;
    }
    const Json& audio = root["audio"];
    if (!audio.is_object() || absentOrNull(audio, "audio_device") || absentOrNull(audio, "audio_output")
        || absentOrNull(audio, "sampling_rate") || absentOrNull(audio, "buffer_size")) {
        reportSettingsError("Wrong audio settings.");
        return defaults;
    }
    if (!audio["audio_device"].is_string() || !audio["audio_output"].is_string()
        || !audio["sampling_rate"].is_number() || !audio["buffer_size"].is_number()) {
        reportSettingsError("Wrong audio setting value.");
        return defaults;
    }

    StandaloneSettings settings;
    settings.audioDevice = audio["audio_device"].get<std::string>();
    settings.audioOutput = audio["audio_output"].get<std::string>();
    // The sample rate is taken as given; 0 later means none saved.
    settings.sampleRate = audio["sampling_rate"].get<double>();
    settings.bufferSize = toInt(audio["buffer_size"]);
    if (const auto index = audio.find("output_channel_index"); index != audio.end() && index->is_number()) {
        settings.outputChannelIndex = toInt(*index);
        // -1, which saveSettings writes when no pair was active, is read as pair 0.
        if (settings.outputChannelIndex == -1)
            settings.outputChannelIndex = 0;
    }
    // Optional; any number is stored as toInt converts it.
    if (const auto channel = root.find("midi_channel"); channel != root.end() && channel->is_number())
        settings.midiChannel = toInt(*channel);

    // A missing or null midi key discards the audio settings read above too.
    if (absentOrNull(root, "midi")) {
        reportSettingsError("No midi settings.");
        return defaults;
    }
    const Json& midi = root["midi"];
    // A midi value that is not an object keeps the audio settings, with no MIDI entries.
    if (!midi.is_object()) {
        reportSettingsError("Wrong midi settings.");
        return settings;
    }
    // A non-boolean value under an empty name is skipped silently; under any other name it ends
    // the reading, keeping the entries read before it.
    for (const auto& [name, enabled] : midi.items()) {
        if (!enabled.is_boolean()) {
            if (name.empty())
                continue;
            reportSettingsError("Wrong midi settings.");
            break;
        }
        settings.midiInputs.push_back({name, enabled.get<bool>()});
    }
    return settings;
}

void AudioMidiSetup::saveSettings() const
{
    const juce::AudioIODeviceType* type = currentDeviceType();
    Json root = Json::object();
    root["version"] = kVersion;
    Json& audio = root["audio"] = Json::object();
    audio["audio_device"] = type ? type->getTypeName().toStdString() : std::string();
    audio["audio_output"] = getCurrentAudioDeviceOutputName();
    audio["sampling_rate"] = getCurrentAudioDeviceSamplingRate();
    audio["buffer_size"] = getCurrentAudioDeviceBufferSize();
    // Can be -1 when no pair is active; loadSettings reads that back as pair 0.
    audio["output_channel_index"] = getActiveOutputPair();
    root["midi_channel"] = getCurrentMidiChannel();
    Json& midi = root["midi"] = Json::object();
    const std::vector<std::string> present = getMidiInputList();
    // Inputs present now are written with their live state.
    for (const std::string& name : present)
        midi[name] = isMidiInputEnabled(name);
    // Saved inputs that are not plugged in keep their saved choice, so unplugging a device does
    // not forget it.
    for (const MidiInputEntry& entry : settings_.midiInputs)
        if (std::find(present.begin(), present.end(), entry.name) == present.end())
            midi[entry.name] = entry.enabled;

    const std::string folder = standaloneSettingsFolder();
    // Without an application-data folder nothing is written.
    if (folder.empty())
        return;
    std::error_code ignored;
    // Errors are ignored here; an existing folder is no error.
    std::filesystem::create_directories(folder, ignored);
    // A device name that is no valid UTF-8 is written with replacement characters, not thrown.
    writeFileReplacing(standaloneSettingsFile(), root.dump(4, ' ', false, Json::error_handler_t::replace) + "\n");
}

// changed is also true for removals or a new order, while newNames holds only additions. Example:
// known A, B and now B, C gives newNames C and true.
bool AudioMidiSetup::pollMidiInputs(std::vector<std::string>& newNames)
{
    const std::vector<std::string> current = getMidiInputList();
    newNames.clear();
    for (const std::string& name : current)
        if (std::find(knownMidiInputs_.begin(), knownMidiInputs_.end(), name) == knownMidiInputs_.end())
            newNames.push_back(name);
    const bool changed = current != knownMidiInputs_;
    if (changed)
        knownMidiInputs_ = current;
    return changed;
}

void AudioMidiSetup::changeListenerCallback(juce::ChangeBroadcaster* /*source*/)
{
    // Only the first broadcast applies the saved settings; later ones are passed straight on.
    if (!savedSettingsApplied_) {
        savedSettingsApplied_ = true;
        // Without a saved device type or output nothing is applied, and this first broadcast is
        // not passed on.
        if (settings_.audioDevice.empty() || settings_.audioOutput.empty())
            return;
        // The type goes first, since the output list checked by the next call belongs to the
        // current type.
        setCurrentAudioDeviceType(settings_.audioDevice);
        setCurrentAudioDeviceOutputName(settings_.audioOutput);
        // 0 marks a value that was not saved, so the device keeps its own.
        if (settings_.sampleRate != 0.0)
            setCurrentAudioDeviceSamplingRate(settings_.sampleRate);
        if (settings_.bufferSize != 0)
            setCurrentAudioDeviceBufferSize(settings_.bufferSize);
        // The pair goes with false, which setOutputChannelEnabled ignores; a pair the device lacks
        // changes nothing.
        if (settings_.outputChannelIndex != -1)
            setOutputChannelEnabled(settings_.outputChannelIndex, false);
    }
    sendChangeMessage();
}

void AudioMidiSetup::timerCallback()
{
    std::vector<std::string> newNames;
    // Only a change in the list is broadcast; a removed input just leaves the known list.
    if (!pollMidiInputs(newNames))
        return;
    for (const std::string& name : newNames) {
        // An input with a saved entry gets its saved state; any other new input is enabled.
        if (const MidiInputEntry* entry = savedEntry(name))
            applyMidiInputState(name, entry->enabled);
        else
            setMidiInputEnabled(name, true);
    }
    sendChangeMessage();
}

} // namespace qel
