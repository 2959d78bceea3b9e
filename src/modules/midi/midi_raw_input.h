// The raw MIDI input ("midi_raw_input"): the synth's MIDI input on a wire, every event unchanged.
#pragma once

#include "modular/module.h"
#include "voices/midi_in_module.h"

namespace qel {

class MidiRawInputModule : public MidiInModule {
public:
    static constexpr const char* kTypeName = "midi_raw_input";
    static constexpr int kInputs = 0;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
    void process(int n) override;
};

CModule* create_midi_raw_input(const char* line) noexcept;

} // namespace qel
