// "plekto_tone_modulation_amount": six centred control signals scaled by an amount that the held
// keyswitch note 3 forces to a fixed value.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/midi/guitar_midi.h"
#include "params/parameter_t.h"

#include <iosfwd>

namespace qel {

// Input 1 MIDI events (keyswitch notes on channel 8), inputs 2..7 control signals; output k is
// (input k + 1 - 0.5) × the tone amount.
class PlektoPMToneModulationAmount : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_tone_modulation_amount";
    static constexpr int kInputs = 7;
    static constexpr int kOutputs = 6;
    static constexpr int kSignals = 6;
    enum Id { kModulationAmount = 1 };
    // While this keyswitch note is held the amount is fixed at kHeldAmount.
    static constexpr int kToneKeyswitch = 3;
    static constexpr float kHeldAmount = 0.6f;
    // A change of this keyswitch note takes the amount anew as well.
    static constexpr int kRefreshKeyswitch = 22;

    Parameter_T<LinearDriver, ParameterFloatValue> modulationAmount; // -1 .. 1
    float toneAmount = 0.0f;
    guitar_midi::KeyswitchNoteTable keyswitchNotes{};

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;

private:
    bool toneKeyHeld() const noexcept { return keyswitchNotes[kToneKeyswitch] != 0; }
};

// Line: sample rate, buffer size, instance name.
CModule* create_plekto_tone_modulation_amount(const char* line) noexcept;

} // namespace qel
