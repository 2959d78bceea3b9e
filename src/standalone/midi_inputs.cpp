// JUCE's MIDI inputs behind the settings: inputs are named by their display names, JUCE's device
// manager knows them by identifiers.
#include "standalone/midi_inputs.h"

namespace qel {
namespace {

class DeviceManagerMidiInputs final : public MidiInputs {
public:
    explicit DeviceManagerMidiInputs(juce::AudioDeviceManager& deviceManager)
        : deviceManager_(deviceManager)
    {
    }

    std::vector<std::string> names() const override
    {
        std::vector<std::string> result;
        for (const juce::MidiDeviceInfo& device : juce::MidiInput::getAvailableDevices())
            result.push_back(device.name.toStdString());
        return result;
    }

    bool isEnabled(const std::string& name) const override
    {
        return deviceManager_.isMidiInputDeviceEnabled(identifier(name));
    }

    void setEnabled(const std::string& name, bool enabled) override
    {
        deviceManager_.setMidiInputDeviceEnabled(identifier(name), enabled);
    }

    void addCallback(const std::string& name, juce::MidiInputCallback* callback) override
    {
        deviceManager_.addMidiInputDeviceCallback(identifier(name), callback);
    }

    void removeCallback(const std::string& name, juce::MidiInputCallback* callback) override
    {
        deviceManager_.removeMidiInputDeviceCallback(identifier(name), callback);
    }

private:
    // An input that is not present keeps its name as its identifier, which opens nothing.
    static juce::String identifier(const std::string& name)
    {
        const juce::String wanted = juce::String::fromUTF8(name.c_str());
        for (const juce::MidiDeviceInfo& device : juce::MidiInput::getAvailableDevices())
            if (device.name == wanted)
                return device.identifier;
        return wanted;
    }

    juce::AudioDeviceManager& deviceManager_;
};

} // namespace

std::unique_ptr<MidiInputs> deviceManagerMidiInputs(juce::AudioDeviceManager& deviceManager)
{
    return std::make_unique<DeviceManagerMidiInputs>(deviceManager);
}

} // namespace qel
