// The four-input MIDI merger ("midi_merger_4").
#pragma once

#include "modular/module.h"
#include "modules/midi/midi_merger.h"

namespace qel {

class MidiMerger4Module : public StandardModule {
public:
    static constexpr const char* kTypeName = "midi_merger_4";
    static constexpr int kInputs = 4;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
    // The two-input merger's step run over inputs 1 to 4: among events of equal time, a lower
    // input comes first.
    void process(int n) override { mergeMidiInputs(*this, kInputs, n); }
};

CModule* create_midi_merger_4(const char* line) noexcept;

} // namespace qel
