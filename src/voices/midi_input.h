// The MIDI input ("midi_input"): one channel of the synth's MIDI, or all of them, on a MIDI wire,
// moved to channel 1.
#pragma once

#include "modular/adapters.h" // declares its factory, create_midi_input
#include "modular/module.h"
#include "voices/midi_in_module.h"

namespace qel {

class MidiInputModule : public MidiInModule {
public:
    static constexpr const char* kTypeName = "midi_input";
    static constexpr int kInputs = 0;
    static constexpr int kOutputs = 1;
    static constexpr int kAllChannels = 16;

    // Reads the "MIDI Channel" value: 0 follows the synth's channel, 1 .. 16 one channel.
    void setUp(std::istream& in) override;
    // Kind 0: the channel state index + 1, which the synth acquires before attaching.
    int acceptsService(int kind) override;
    bool attachService(int kind, ServiceArguments& arguments) override;
    void process(int n) override;

    int channel() const noexcept { return channel_; }
    bool followsSynthChannel() const noexcept { return followSynthChannel_; }

private:
    MidiInputState* midiState_ = nullptr;
    bool followSynthChannel_ = false;
    int channel_ = 0;
};

} // namespace qel
