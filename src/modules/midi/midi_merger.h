// The MIDI merger ("midi_merger"): two MIDI streams into one; also the merging step that the
// four-input merger shares.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"

namespace qel {

// Adds the events of inputs 1 .. inputs with times below n to output 1, input by input: among equal
// times a lower input comes first. Only time, status and the data bytes are kept.
void mergeMidiInputs(StandardModule& module, int inputs, int n) noexcept;

class MidiMergerModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "midi_merger";
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
    void process(int n) override { mergeMidiInputs(*this, kInputs, n); }
};

// Declared with the engine's adapter factories (modular/adapters.h).
CModule* create_midi_merger(const char* line);

} // namespace qel
