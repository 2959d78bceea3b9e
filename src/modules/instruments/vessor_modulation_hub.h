// "vessor_modulation_hub": the MIDI of a channel turned into a gate and two detuned pitch
// signals (octaves from note 60) for a two-resonator percussion voice.
#pragma once

#include "modular/module.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"
#include "params/smooth_parameter.h"
#include "params/smooth_var.h"
#include "voices/midi_in_module.h"

#include <cstdint>
#include <iosfwd>

namespace qel {

// Inputs 1 and 2: pitch offsets of outputs 2 and 3. Outputs: 1 gate, 2 and 3 the pitches.
class VessorModulationHub : public MidiInModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 3;
    enum Id { kGateSource = 1, kTuneSource = 2, kPitchBendRange = 3, kFixedPitch = 4, kTranspose = 5,
              kFineTranspose = 6, kDetune = 7 };

    EnumParameter gateSource;     // "Always On", "MIDI Gate"
    EnumParameter tuneSource;     // "Param", "MIDI Gate"
    EnumParameter pitchBendRange; // semitones 0..24
    SmoothParameter_T<LinearDriver> fixedPitch;                // octaves
    Parameter_T<LinearDriver, ParameterIntValue> transpose;    // semitones
    SmoothParameter_T<LinearDriver> fineTranspose;             // semitones
    SmoothParameter_T<LinearDriver> detune;                    // octaves

    bool heldKeys[128] = {};
    bool soundingNotes[128] = {};
    int32_t heldCount = 0;
    int32_t soundingCount = 0;
    int32_t highestNote = 0;
    float notePitch = -5.0f;
    bool sustainDown = false;
    float lastBend = 0.0f;
    SmoothVar bendRamp; // the bend offset in octaves

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;

private:
    void handleEvent(const MidiEvent& event) noexcept;
    void aimBend(bool jump) noexcept;
};

// Line: sample rate, buffer size, instance name.
CModule* create_vessor_modulation_hub(const char* line) noexcept;

} // namespace qel
