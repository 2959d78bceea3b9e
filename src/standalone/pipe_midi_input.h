// The program's MIDI inputs: JUCE's, and where the environment names one, a named pipe (or file) of
// raw MIDI bytes shown as one more input. The pipe stands in for MIDI hardware on a machine without
// any, such as a build server, and lets other programs play the instrument.
#pragma once

#include "standalone/midi_inputs.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel {

// The variable that names the pipe.
inline constexpr char kMidiPipeVariable[] = "KORVEX_STANDALONE_MIDI_PIPE";
// The name the pipe's input has in the lists and the settings file.
inline constexpr char kMidiPipeInputName[] = "MIDI Pipe";

// JUCE's inputs through the device manager, with the pipe of the environment when one is named.
std::unique_ptr<MidiInputs> programMidiInputs(juce::AudioDeviceManager& deviceManager);

// Cuts a byte stream into MIDI messages: channel and system messages by their lengths (running
// status kept), real-time bytes at once wherever they fall, system exclusive skipped whole.
class MidiByteParser {
public:
    // Each message completed by the bytes, in order.
    void feed(const uint8_t* bytes, std::size_t count, std::vector<juce::MidiMessage>& messages);

private:
    uint8_t status_ = 0;
    uint8_t data_[2] = {};
    int have_ = 0;
    bool inSysex_ = false;
};

} // namespace qel
