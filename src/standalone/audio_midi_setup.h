// The standalone program's audio and MIDI settings: its settings file, the saved devices applied to
// JUCE's device manager, the MIDI inputs and the MIDI channel filter, and the change broadcast that
// the main component and the setup dialog follow.
#pragma once

#include "standalone/midi_inputs.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace qel {

struct MidiInputEntry {
    std::string name;
    bool enabled = false;
};

// What the settings file holds; every value is the default when the file is missing or wrong.
struct StandaloneSettings {
    std::string audioDevice;
    std::string audioOutput;
    int outputChannelIndex = 0;
    double sampleRate = 0.0;
    int bufferSize = 0;
    int midiChannel = 0;
    std::vector<MidiInputEntry> midiInputs; // ascending name order, as the file's object is read
};

// "<application data>/Qelmark/Korvex 2/Settings/Standalone Settings.json"; empty when there is no
// application-data folder.
std::string standaloneSettingsFolder();
std::string standaloneSettingsFile();

class AudioMidiSetup : public juce::ChangeBroadcaster, public juce::ChangeListener, public juce::Timer {
public:
    // Reads the settings file and sets the MIDI inputs at once, with the main component as the
    // callback of every enabled input; the saved audio settings wait for the device manager's
    // first change. Without MIDI inputs of its own it takes JUCE's, through the device manager.
    AudioMidiSetup(juce::AudioDeviceManager& deviceManager, juce::MidiInputCallback& mainComponent,
                   std::unique_ptr<MidiInputs> midiInputs = nullptr);
    ~AudioMidiSetup() override;
    AudioMidiSetup(const AudioMidiSetup&) = delete;
    AudioMidiSetup& operator=(const AudioMidiSetup&) = delete;

    juce::AudioDeviceManager& deviceManager() const noexcept { return deviceManager_; }
    // Whether the device manager's first change came, which applies the saved audio settings
    // (and, with none saved, is not passed on).
    bool savedSettingsApplied() const noexcept { return savedSettingsApplied_; }

    std::vector<std::string> getMidiInputList() const;

    std::vector<std::string> getAudioDeviceTypeList() const;
    void setCurrentAudioDeviceType(const std::string& name);

    std::vector<std::string> getAudioDeviceOutputsList() const;
    std::string getCurrentAudioDeviceOutputName() const;
    void setCurrentAudioDeviceOutputName(const std::string& name);

    // Pair k is the output channels 2k and 2k + 1, shown as "2k+1/2k+2".
    std::vector<std::string> getAudioOutputChannels() const;
    bool isAudioOutputChannelEnabled(int pair) const;
    // -1 when no pair is active, 0 without an open device.
    int getActiveOutputPair() const;
    // Makes the pair the only active one, whatever enabled says; a pair the open device does not
    // have changes nothing.
    void setOutputChannelEnabled(int pair, bool enabled);

    std::vector<double> getAudioDeviceSamplingRateList() const;
    double getCurrentAudioDeviceSamplingRate() const;
    void setCurrentAudioDeviceSamplingRate(double rate);

    std::vector<int> getAudioDeviceBufferSizeList() const;
    int getCurrentAudioDeviceBufferSize() const;
    void setCurrentAudioDeviceBufferSize(int size);

    // 0 (all channels), then 1 to 16.
    static std::vector<int> getMidiChannelList();
    // The MIDI thread reads the filter for every message.
    int getCurrentMidiChannel() const noexcept { return midiChannel_.load(std::memory_order_relaxed); }
    void setCurrentMidiChannel(int channel) noexcept { midiChannel_.store(channel, std::memory_order_relaxed); }

    bool isMidiInputEnabled(const std::string& name) const;
    // Records the choice in the input's saved entry, if it has one, and applies it.
    void setMidiInputEnabled(const std::string& name, bool enabled);
    void applyMidiInputState(const std::string& name, bool enabled);

    // Reads the settings file; a wrong file gives one line on the standard error stream.
    static StandaloneSettings loadSettings();
    // Writes the devices now in use and every MIDI input's state; a failure is not reported.
    void saveSettings() const;

    const StandaloneSettings& settings() const noexcept { return settings_; }

    // True when the MIDI input list changed since the last poll; newNames gets the inputs that
    // appeared.
    bool pollMidiInputs(std::vector<std::string>& newNames);

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

private:
    // The device type named current, else the first; null only without any type.
    juce::AudioIODeviceType* currentDeviceType() const;
    void applySetup(const juce::AudioDeviceManager::AudioDeviceSetup& setup);
    const MidiInputEntry* savedEntry(const std::string& name) const;

    juce::AudioDeviceManager& deviceManager_;
    juce::MidiInputCallback& mainComponent_;
    std::unique_ptr<MidiInputs> midiInputs_;
    std::vector<std::string> knownMidiInputs_;
    bool savedSettingsApplied_ = false;
    StandaloneSettings settings_;
    std::atomic<int> midiChannel_{0};
};

} // namespace qel
