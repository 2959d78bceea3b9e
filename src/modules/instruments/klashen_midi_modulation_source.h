// The Klashen MIDI modulation source ("klashen_midi_modulation_source"): pitch bend, modulation
// wheel and channel pressure as sample-accurate control signals.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"

namespace qel {

class KlashenMidiModulationSource : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 3;

    void setUp(std::istream& in) override;
    void process(int n) override;

    float value(int output) const noexcept { return outputs_[output].value; }

private:
    struct Output {
        int raw = 0;       // bend -8192 .. 8191, or the controller or pressure value
        float value = 0.0f;
        int filledLength = 0; // leading samples of the buffer that already hold the value
    };
    Output outputs_[3];
};

CModule* create_klashen_midi_modulation_source(const char* line) noexcept;

} // namespace qel
