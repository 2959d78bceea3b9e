// MidiToCvBasicModule: its user parameters, and the copy of their values into the raw ones.
#include "voices/midi_to_cv_basic.h"

#include "modular/adapters.h"

#include <string>
#include <vector>

namespace qel {

namespace {

// Ordered as setUp initialises the user parameters, taking each name by index. The loop at the end
// of setUp then looks every one up by name.
const char* const kUserNames[] = {"pitch_bend_range", "vibrato_on",     "vibrato_error",
                                  "vibrato_delay",    "vibrato_fade",   "vibrato_rate",
                                  "vibrato_modwheel_depth", "vibrato_amount", "vibrato_midi_ctrl",
                                  "detune",           "finetune"};

float clampTo(float v, float min, float max) noexcept { return v < min ? min : (v > max ? max : v); }

} // namespace

// userReady_ goes false before the direct set-up, because that set-up registers the raw parameters
// and triggers parameterChanged. Those calls must reach the raw handler.
void MidiToCvBasicModule::setUp(std::istream& in)
{
    userReady_ = false;
    DirectMidiToCvBasicModule::setUp(in);

    // Twenty-five labels, so position k stands for k semitones; the default position is 5.
    std::vector<std::string> semitones{"0", "1 semitone"};
    for (int k = 2; k <= 24; ++k)
        semitones.push_back(std::to_string(k) + " semitones");
    pitchBendRangeChoice.initWithLabels(kPitchBendRange, 5, kUserNames[0], semitones);
    vibratoOn.init(kVibratoOnOff, 0, kUserNames[1], "Off", "On", nullptr);
    userVibratoError.init(kVibratoError, 0.0f, 0.2f, 0.0f, kUserNames[2], 0);
    userVibratoDelay.init(kVibratoDelay, 0.05f, 5.0f, 0.05f, kUserNames[3], 15);
    userVibratoFade.init(kVibratoFade, 0.05f, 5.0f, 0.05f, kUserNames[4], 15);
    userVibratoRate.init(kVibratoRate, 0.25f, 10.0f, 0.25f, kUserNames[5], 3);
    userModwheelDepth.init(kVibratoMidiCCDepth, 0.0002f, 0.16666667f, 0.0002f, kUserNames[6], 0);
    userVibratoAmount.init(kVibratoAmount, 0.0002f, 0.16666667f, 0.0002f, kUserNames[7], 0);
    userMidiCtrl.init(kVibratoMidiCtrl, 0.0f, 127.0f, 1.0f, kUserNames[8], 0);
    userDetune.init(kDetune, -2.0f, 2.0f, 0.0f, kUserNames[9], 0);
    userFineTune.init(kFineTune, -0.041666668f, 0.041666668f, 0.0f, kUserNames[10], 0);

    // From here on parameterChanged reads the user side.
    userReady_ = true;
    registerParameter(&pitchBendRangeChoice);
    registerParameter(&vibratoOn);
    registerParameter(&userVibratoError);
    registerParameter(&userVibratoDelay);
    registerParameter(&userVibratoFade);
    registerParameter(&userVibratoRate);
    registerParameter(&userModwheelDepth);
    registerParameter(&userVibratoAmount);
    // The controller number alone is registered never-loaded here. The loop below then marks every
    // user parameter never loaded and never saved, so only the raw side persists.
    registerParameter(&userMidiCtrl, kEntryNeverLoaded);
    registerParameter(&userDetune);
    registerParameter(&userFineTune);
    // A name not found in the record is skipped.
    for (const char* name : kUserNames)
        if (ParameterEntry* entry = findParameterByName(record(), name))
            entry->flags |= kEntryNeverLoaded | kEntryNeverSaved;
    setInputCarriesEvents(1);
}

// Returns the user parameter that carries a raw id, or null for an id with no user counterpart.
Parameter* MidiToCvBasicModule::userParameter(int id) noexcept
{
    switch (id) {
    case kPitchBendRange: return &pitchBendRangeChoice;
    case kVibratoOnOff: return &vibratoOn;
    case kVibratoError: return &userVibratoError;
    case kVibratoDelay: return &userVibratoDelay;
    case kVibratoFade: return &userVibratoFade;
    case kVibratoRate: return &userVibratoRate;
    case kVibratoMidiCCDepth: return &userModwheelDepth;
    case kVibratoAmount: return &userVibratoAmount;
    case kVibratoMidiCtrl: return &userMidiCtrl;
    case kDetune: return &userDetune;
    case kFineTune: return &userFineTune;
    default: return nullptr;
    }
}

void MidiToCvBasicModule::parameterChanged(int id, int cause)
{
    // While the direct set-up registers the raw parameters the user side does not exist yet;
    // the raw side's own reactions give the vibrato its start values.
    if (!userReady_) {
        rawParameterChanged(id, cause);
        return;
    }
    Parameter* user = userParameter(id);
    // Once ready, raw ids without a user parameter are ignored.
    if (!user)
        return;
    const float value = user->getValue();
    // The vibrato amount is not copied into a raw value. It becomes the target of the amount's
    // ramp, clamped to the ramp's limits, so a change glides.
    if (id == kVibratoAmount) {
        if (value != vibratoAmount.ramp.target) {
            vibratoAmount.ramp.setTarget(clampTo(value, vibratoAmount.min, vibratoAmount.max));
            vibratoAmount.changed = true;
        }
        return;
    }
    DirectParameter* raw = nullptr;
    switch (id) {
    case kPitchBendRange: raw = &pitchBendRange; break;
    case kVibratoOnOff: raw = &vibratoOnOff; break;
    case kVibratoError: raw = &vibratoError; break;
    case kVibratoDelay: raw = &vibratoDelay; break;
    case kVibratoFade: raw = &vibratoFade; break;
    case kVibratoRate: raw = &vibratoRate; break;
    case kVibratoMidiCCDepth: raw = &vibratoMidiCCDepth; break;
    case kVibratoMidiCtrl: raw = &vibratoMidiCtrl; break;
    case kDetune: raw = &detune; break;
    case kFineTune: raw = &fineTune; break;
    default: return;
    }
    // An unchanged value returns early, so the raw parameter is not flagged changed and its
    // follow-up work is not repeated.
    if (value == raw->value)
        return;
    // The user value is clamped into the raw parameter's own limits before the raw side is flagged
    // changed.
    raw->value = clampTo(value, raw->min, raw->max);
    raw->changed = true;
    // The vibrato's rate and envelope times follow at once, so that this variant's vibrato sounds;
    // bend range and controller depth act at the next bend or controller event.
    if (id == kVibratoRate || id == kVibratoError || id == kVibratoDelay || id == kVibratoFade)
        rawParameterChanged(id, cause);
}

CModule* create_midi_to_cv_basic(const char* line) noexcept
{
    return createAdaptedModule<MidiToCvBasicModule>(MidiToCvBasicModule::kTypeName, line);
}

} // namespace qel
