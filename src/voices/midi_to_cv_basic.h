// The MIDI-to-CV module with user-facing parameters ("midi_to_cv_basic"): choices and display
// units copied into the raw parameters of the direct module.
#pragma once

#include "modular/module.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"
#include "voices/direct_midi_to_cv_basic.h"

namespace qel {

// Extends the direct module with user parameters that use the raw parameters' ids.
// parameterChanged copies each user value into its raw counterpart.
class MidiToCvBasicModule : public DirectMidiToCvBasicModule {
public:
    static constexpr const char* kTypeName = "midi_to_cv_basic";

    void setUp(std::istream& in) override;
    void parameterChanged(int id, int cause) override;

    // Position k stands for k semitones, 0 to 24; it feeds the raw pitchBendRange.
    EnumParameter pitchBendRangeChoice;
    EnumParameter vibratoOn;
    Parameter_T<LinearDriver, ParameterFloatValue> userVibratoError;
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> userVibratoDelay;
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> userVibratoFade;
    Parameter_T<LinearDriver, ParameterFloatValue> userVibratoRate;
    Parameter_T<ExponentialDriver, ParameterFloatValue> userModwheelDepth;
    // Feeds the target of the vibrato amount's ramp, not a raw value.
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> userVibratoAmount;
    Parameter_T<LinearDriver, ParameterIntValue> userMidiCtrl;
    Parameter_T<LinearDriver, ParameterFloatValue> userDetune;
    Parameter_T<LinearDriver, ParameterFloatValue> userFineTune;

private:
    // Null for an id without a user parameter.
    Parameter* userParameter(int id) noexcept;
    // False while the direct set-up registers the raw parameters; parameterChanged then forwards
    // straight to rawParameterChanged.
    bool userReady_ = false;
};

CModule* create_midi_to_cv_basic(const char* line) noexcept;

} // namespace qel
