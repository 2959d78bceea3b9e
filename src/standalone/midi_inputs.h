// The system's MIDI inputs as the settings see them: the names present now, and switching one on
// or off for the program's MIDI callback. JUCE's device manager stands behind it in the program;
// tests put MIDI hardware of their own behind it.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <string>
#include <vector>

namespace qel {

class MidiInputs {
public:
    virtual ~MidiInputs() = default;
    // The names of the inputs present now, in the system's order.
    virtual std::vector<std::string> names() const = 0;
    virtual bool isEnabled(const std::string& name) const = 0;
    // Opens or closes the input; an input that is not present stays closed.
    virtual void setEnabled(const std::string& name, bool enabled) = 0;
    virtual void addCallback(const std::string& name, juce::MidiInputCallback* callback) = 0;
    virtual void removeCallback(const std::string& name, juce::MidiInputCallback* callback) = 0;
};

// The inputs JUCE lists, opened through the device manager, which hands their messages on.
std::unique_ptr<MidiInputs> deviceManagerMidiInputs(juce::AudioDeviceManager& deviceManager);

} // namespace qel
