// The electric piano frame: parameter table, reset, services and the factory's common steps.
#include "modules/instruments/electric_piano_frame.h"

#include "modular/wires.h"
#include "modular/gain_stages.h"
#include "modules/modal/exciter_record.h"
#include "platform/c_locale.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

namespace qel::ep {

namespace {

constexpr float kBig = kUnboundedValue;

// Row p describes params[p]. inType says which of the three variants have it, and the reed variant
// uses reedName where one is given.
struct ParamRow {
    const char* name;
    const char* reedName; // null: as name
    float value;
    float min;
    float max; // negative: half the sample rate
    uint8_t inType[3];
};

// max is compared exactly against kHalfRate, so only rows written with it get the sample-rate
// limit.
constexpr float kHalfRate = -1.0f;

constexpr ParamRow kRows[kParamCount] = {
    {"fork_release_time_param", "reed_release_time_param", 0.3f, -kBig, kBig, {1, 1, 1}},
    {"fork_tone_damping_param", "reed_fundamental_damping_param", 5.0f, -kBig, kBig, {1, 1, 1}},
    {"fork_tone_amp_param", "reed_fundamental_amp_param", 1.0f, 0.0f, kBig, {1, 1, 1}},
    {"fork_tine_damping_param", "reed_overtones_damping_param", 50.0f, -kBig, kBig, {1, 1, 1}},
    {"fork_tine_amp_mod_param", "reed_overtones_amp_mod_param", 0.0f, -kBig, kBig, {1, 1, 1}},
    {"fork_tine_amp_param", "reed_overtones_amp_param", 1.0f, 0.0f, kBig, {1, 1, 1}},
    {"fork_tine_balance_param", nullptr, 0.0f, -1.0f, 1.0f, {1, 1, 0}},
    {"fork_noise_pitch_param", nullptr, 500.0f, 0.001f, kHalfRate, {1, 1, 1}},
    {"fork_noise_damping_param", nullptr, 1000.0f, -kBig, kBig, {1, 1, 1}},
    {"fork_noise_damp_freq_param", nullptr, 0.0f, -kBig, kBig, {1, 1, 1}},
    {"fork_noise_amp_param", nullptr, 1.0f, 0.0f, kBig, {1, 1, 1}},
    {"fork_tine_ext_param", nullptr, 0.0f, 0.0f, 1.0f, {0, 1, 1}},
    {"fork_tone_ext_param", nullptr, 0.0f, 0.0f, 1.0f, {0, 1, 1}},
    {"pick_up_symmetry_param", nullptr, 1.0f, -kBig, kBig, {1, 1, 1}},
    {"pick_up_distance_param", nullptr, 1.0f, -kBig, kBig, {1, 1, 1}},
    {"pick_up_amp_in_param", nullptr, 0.5f, -kBig, kBig, {1, 1, 1}},
    {"pick_up_amp_out_param", nullptr, 0.5f, -kBig, kBig, {1, 1, 1}},
    {"pick_up_amp_out_kbd_param", nullptr, 0.0f, -kBig, kBig, {1, 1, 1}},
    {"pick_up_model_param", nullptr, 0.0f, -kBig, kBig, {1, 0, 0}},
    {"mallet_stiffness_key_param", nullptr, 0.0f, -kBig, kBig, {1, 1, 1}},
    {"mallet_stiffness_vel_param", nullptr, 0.0f, -kBig, kBig, {1, 1, 1}},
    {"mallet_force_param", nullptr, 0.5f, -kBig, kBig, {1, 1, 1}},
    {"mallet_force_key_param", nullptr, 0.0f, -kBig, kBig, {1, 1, 1}},
    {"mallet_force_vel_param", nullptr, 0.0f, -kBig, kBig, {1, 1, 1}},
    {"mallet_stiffness_param", nullptr, 500.0f, 0.001f, kHalfRate, {1, 1, 1}},
    {"noise_damper_strength_param", nullptr, 0.0f, 0.0f, kBig, {1, 1, 1}},
    {"noise_damper_balance_param", nullptr, 0.0f, -1.0f, 1.0f, {1, 1, 1}},
    {"noise_damper_stiffness_param", nullptr, 100.0f, 0.001f, kHalfRate, {1, 1, 1}},
    {"on_off", nullptr, 1.0f, 0.0f, 1.0f, {1, 1, 1}},
    {"bonus_1_param", nullptr, 1.0f, 0.0f, 1.0f, {0, 1, 1}},
    {"bonus_2_param", nullptr, 0.25f, 0.0f, 1.0f, {0, 1, 1}},
    {"bonus_3_param", nullptr, 0.55f, 0.0f, 1.0f, {0, 1, 1}},
    {"bonus_4_param", nullptr, 0.5f, 0.0f, 1.0f, {0, 1, 1}},
};

} // namespace

bool setUpFrame(Frame& f, int variant, float sampleRate) noexcept
{
    f.variant = variant;
    f.sampleRate = sampleRate;
    // Every id starts unmapped, so paramOfId returns -1 for ids the variant lacks.
    for (int8_t& p : f.paramOfId)
        p = -1;
    try {
        int id = 0;
        for (int p = 0; p < kParamCount; ++p) {
            const ParamRow& row = kRows[p];
            if (!row.inType[variant])
                continue;
            // Ids are numbered densely in table order over the rows the variant has, so one
            // parameter can have different ids in different variants. Variant index 2 lacks
            // fork_tine_balance_param, so fork_noise_pitch_param gets id 7 there and 8 in the
            // others.
            ++id;
            const char* name = variant == kZt5Reed && row.reedName ? row.reedName : row.name;
            // For example, at 48000 Hz mallet_stiffness_param is limited to 24000.
            const float max = row.max == kHalfRate ? sampleRate * 0.5f : row.max;
            initDirectParameter(f.params[p], id, name, row.value, row.min, max);
            f.paramOfId[id] = static_cast<int8_t>(p);
        }
    } catch (...) {
        return false;
    }
    // The crossfade between pickup models lasts sampleRate/100 samples, such as 441 at 44100 Hz.
    // It starts fully open.
    f.fader.length = static_cast<int>(sampleRate) / 100;
    f.fader.current = f.fader.target = 1.0f;
    const float w = 4398.226f / sampleRate;
    // ai and bi form the bilinear one-pole integrator of pickup model 0. A smaller w, at higher
    // sample rates, moves ai toward 1.
    f.ai = (2.0f - w) / (2.0f + w);
    f.bi = (0.95f / sampleRate) / (2.0f + w);
    return true;
}

void registerFrameParameters(CModule* record, Frame& f) noexcept
{
    // Parameters are registered in id order, not table order.
    for (int id = 1; id <= kMaxParamId; ++id)
        if (f.paramOfId[id] >= 0)
            addModuleParameter(record, &f.params[f.paramOfId[id]], 0);
}

int paramOfId(const Frame& f, int id) noexcept { return id >= 1 && id <= kMaxParamId ? f.paramOfId[id] : -1; }

void resetFrame(Frame& f) noexcept
{
    f.noteOn = 0;
    f.coefficientCountdown = 0;
    f.armed = true;
    f.relatch = false;
    f.fader.snapToOne();
    // Any pending model switch is completed at once, with the fader open.
    f.activeModel = f.requestedModel;
    f.f1 = f.y1 = f.q1 = 0.0f;
    // log2Rate is log base 2 of the sample rate, taken from the natural log. The mallet subtracts
    // it inside fastPow2 to divide by the rate.
    f.log2Rate = static_cast<float>(std::log(f.sampleRate)) * 1.442695f;
    f.keyDown = false;
    f.waiting = false;
    f.delayBase = 111;
    f.countdown = 111;
    f.previousGate = false;
    f.gateSeen = false;
}

bool pedalDown(const Frame& f) noexcept
{
    // With no MIDI state attached, or a channel index outside the table, the pedal counts as up.
    if (!f.midi || f.channel < 0 || f.channel >= kMidiChannelStates)
        return false;
    const MidiChannelState* state = f.midi->channels[f.channel];
    return state && state->damper != 0; // controller 64 at 64 or above
}

// Kind 0 is the MIDI service. It answers channel + 1, so a channel of -1 answers 0.
int queryService(CModule* record, int kind) noexcept { return kind == 0 ? frameOf(record).channel + 1 : 0; }

int attachService(CModule* record, int kind, ...) noexcept
{
    if (kind != 0)
        return 0;
    va_list args;
    va_start(args, kind);
    MidiInputState* midi = va_arg(args, MidiInputState*);
    va_end(args);
    Frame& f = frameOf(record);
    f.midi = midi;
    // A null MIDI state is stored but leaves the channel as it was, and the call still reports
    // success.
    if (midi)
        f.channel = midi->isOmni() ? kOmniIndex : midi->receiveChannel();
    return 1;
}

bool switchedOff(CModule* record, Frame& f) noexcept
{
    if (f.value(kOnOff) != 0.0f)
        return false;
    // Zeroes 512 samples of each connected output.
    for (int k = 1; k <= 2; ++k)
        if (float* out = getOutputSamples(record, k))
            std::memset(out, 0, 512 * sizeof(float));
    return true;
}

CModule* makeRecord(const char* typeId, const char* line, std::size_t dataSize, int inputs, float& sampleRate,
                    char (&name)[64]) noexcept
{
    int unused = 0;
    // Exactly three fields must parse. The integer is read and dropped.
    if (!line || cSscanf(line, "%f %d %63s", &sampleRate, &unused, name) != 3)
        return exciter_record::refuse(typeId, line, "a construction value is missing");
    if (!exciter_record::usableSampleRate(sampleRate))
        return exciter_record::refuse(typeId, line, "the sample rate must be positive");
    // Every record made here has two outputs, and its type name is set to electric_piano whatever
    // typeId is passed.
    CModule* record = exciter_record::make(typeId, line, dataSize, inputs, 2, name);
    if (record)
        setModuleTypeName(record, "electric_piano");
    return record;
}

void refuseOutOfMemory(const char* typeId, const char* line) noexcept
{
    exciter_record::refuse(typeId, line, "out of memory");
}

} // namespace qel::ep
