// "brass": a lip-driven wind instrument whose bore is a recursive impedance filter per note.
#pragma once

#include "modular/module.h"
#include "params/array_parameter.h"
#include "params/parameter_t.h"
#include "platform/rand15.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qel {

constexpr int kBrassNotes = 128;
constexpr int kBrassRingSize = 8192;
constexpr int kBrassRingMask = kBrassRingSize - 1;
constexpr int kBrassMaxDelay = 8186;
constexpr int kBrassParameterCount = 107;
// Below this a silent bore's values are inaudible in any output (a float rounds them to 0).
constexpr double kBrassTiny = 1e-60;

using BrassFloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using BrassIntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
// One note's row of a note × velocity table: one double per velocity index.
using t_note_vel_control = std::array<double, kBrassNotes>;

enum class BrassTuningPass : int32_t { UA_PASS, ZETA_PASS };
enum class BrassTuneState : int32_t { IDLE, UA_SEARCH, RAISE, LOWER, WAIT_SILENCE, SETTLE, CLIMB, DESCEND };
enum class BrassEnvState : int32_t { ATTACK1, ATTACK2, SUSTAIN, RELEASE };
enum class BrassDynamicsMode : int32_t { VELOCITY_OR_WHEEL, BREATH };
enum class BrassLegatoState : int32_t { VELOCITY, WHEEL };
enum class BrassWheelState : int32_t { BELOW, ABOVE, FOLLOWING, RELEASED };
enum class BrassPitchFlag : int32_t { IN_TUNE, SEARCHING, TOO_HIGH, TOO_LOW };

// One note's bore: the impedance recursion's four records and its radiation filter.
struct BrassBoreNote {
    std::array<double, 6> c{}; // on past pressure (c0 unused)
    std::array<double, 6> g{}; // on past flow
    std::array<double, 5> f{}; // on pressure delayed by the bore
    std::array<double, 5> e{}; // on flow delayed by the bore
    double radiationGain = 0.0;
    double radiationFeedback = 0.0;
};

struct BrassFilterNote {
    std::array<double, 5> bandpassA{}; // 1, a1..a4
    std::array<double, 5> bandpassB{};
    std::array<double, 3> transientA{}; // 1, a1, a2
    std::array<double, 3> transientB{};
};

struct BrassData {
    // ---- parameters, in no particular order (see the registration list in brass.cpp) ----
    std::vector<BrassFloatParameter> floats; // sized once at construction, never moved
    std::vector<BrassIntParameter> ints;
    ArrayParameter<float> reedFreqTable, freqShiftTable, reedQTable, reedDephTable, reedHeightTable, reedWidthTable,
        reedMassTable, gammaRefTuningTable, baUPitchTable, gammaCoefTable, gammaMinTable, gammaMaxTable;
    ArrayParameter<int> velRefTuningTable, tuningDoneTable, noteCorrespTable, lengthCorrectionTable, tubeDTable,
        regDTable;
    ArrayParameter<t_note_vel_control> reedBaUTable, zetaTuningTable;
    std::array<Parameter*, 160> byId{}; // parameter of each id, null where none
    // While a state loads: every parameter's value before the load, so that a loaded value that
    // changes nothing recomputes nothing (the model a fresh record starts with is no parameter's
    // action, and a load must not trade it for one).
    std::array<float, 160> value_before_load{};
    bool loading_state = false;

    // ---- rates ----
    float sample_rate = 44100.0f;
    double sample_rate_d = 44100.0;
    double sample_period = 1.0 / 44100.0;
    double nyquist = 22050.0;
    double min_reed_frequency = 0.0;
    double reference_a4 = 440.0;

    int32_t ring_index = 0;
    int32_t cur_note = 15, prev_note = 15, cur_played_note = 15, prev_played_note = 15;

    // ---- lip oscillator ----
    int32_t lip_delay = 3, lip_phase_delay = 0;
    std::array<double, 12> lip_coefs{};
    double reed_omega = 0.0;
    int32_t reed_mode = -1, choc_mode = -1, global_reed_values = 0;
    int32_t old_lip_delay = 3, old_lip_phase_delay = 0;
    std::array<double, 12> old_lip_coefs{};
    int32_t delay_slide_len = 1;

    // ---- ramps ----
    double k1_cur = 0, k1_target = 0, k1_step = 0;
    double k2_cur = 0, k2_target = 0, k2_step = 0;
    double lip_delay_cur = 3, lip_delay_target = 3, lip_delay_step = 0;
    double* glide_var = nullptr;
    double glide_target = 0, glide_step = 0;
    const float* glide_table = nullptr;
    double closing_ramp = 1, phase_ramp = 1, slide_ramp = 1;
    double closing_ramp_inc = 1, slide_ramp_inc = 1;

    // ---- dynamics ----
    double gamma_cur = 0, gamma_level = 0, gamma_out = 0, gamma_target = 0, gamma_step = 0;
    double zeta_cur = 0.211352;
    double* zeta_var = nullptr;
    double zeta_target = 0, zeta_step = 0;
    const t_note_vel_control* zeta_table = nullptr;
    int32_t interp_len = 1, legato_len = 1, attack1_len = 1, attack2_len = 1, release_len = 1, release_auto_len = 1,
            sustain_len = 1;
    double interp_inv = 1, legato_inv = 1, attack1_inv = 1, attack2_inv = 1, release_inv = 1, release_auto_inv = 1;
    double attack_overshoot = 1;
    BrassDynamicsMode dynamics_mode = BrassDynamicsMode::VELOCITY_OR_WHEEL;
    BrassEnvState env_state = BrassEnvState::RELEASE;
    BrassLegatoState legato_state = BrassLegatoState::VELOCITY;
    BrassWheelState wheel_state = BrassWheelState::BELOW;
    int32_t level_index = 64;
    double wheel_level = 0;
    int32_t note_active = 0, silence_count = 0, first_after_silence = 0, reattack_pending = 0;
    double reattack_level = 0, prev_gate = 0;
    int32_t sustain_count = 0, release_len_eff = 1;
    double prev_wheel = 0;
    double register_gain_cur = 1, register_gain_prev = 1; // of the sounding and the previous note

    // ---- flow solver ----
    double flow_coef_prev = 0, flow_correction_prev = 0, bend_flow_hist1 = 0, bend_flow_hist2 = 0;
    double ua_cur = 0;
    double leak_divisor = 1e10, leak_gain = 1;
    double rad_in_prev = 0, rad_out_prev = 0;
    // Samples in a row of silent dynamics that left the bore only values below kBrassTiny; at a
    // ring's length the bore is set to exact zeros and is at rest.
    int32_t quiet_count = 0;
    bool rest_allowed = true; // tests turn the resting path off to compare it with the full one

    // ---- noise and transient filter ----
    double noise_scale = static_cast<double>(2.0f / 32767.0f);
    double noise_amp = 0, noise_a1 = 0, noise_a2 = 0, noise_b = 0;
    std::array<double, 4> noise_state{};
    int32_t transient_on = 0;
    std::array<double, 4> transient_state{};
    int32_t transient_len = 0, transient_count = 0, transient_done = 0;

    // ---- pitch tracking and tuning ----
    int32_t pitch_tracking_on = 0, period_counter = 0;
    double crossing_frac = 0, pitch_ratio = 0, peak = 0, osc_threshold = 0.01;
    int32_t oscillating = 0;
    BrassPitchFlag pitch_flag = BrassPitchFlag::SEARCHING;
    int32_t pitch_wait_count = 0, correction_allowed = 0;
    int64_t corrections = 0; // secant steps made, for the curious
    double prev_freq_error = 0;
    int32_t tuning_on = 0;
    BrassTuneState tune_state = BrassTuneState::IDLE;
    BrassTuningPass tuning_pass = BrassTuningPass::UA_PASS;
    double* tuned_var = nullptr;
    t_note_vel_control* tuned_row = nullptr;
    int32_t tune_direction = 1;
    double tune_upper = 3.5, tune_lower = -3.5;
    double secant_prev_value = 0;
    int32_t secant_restart = 0, settled = 0;
    double tuning_clock = 0;
    int32_t tuning_samples = 0;
    double tuning_rate_slow = 0, tuning_rate_fast = 0;

    Rand15 random; // the noise source

    // ---- rings ----
    std::vector<double> pressure_ring, flow_ring, lip_ring, bandpass_ring;

    // ---- per-note tables without a parameter ----
    std::array<float, kBrassNotes> zeta_default{}, k1_table{}, k2_table{};
    std::array<double, kBrassNotes> note_frequency{}, note_period{};
    std::array<int32_t, kBrassNotes> tube_delay{}, register_delay{}, tube_D_loaded{}, length_correction_loaded{};
    // The delays at this rate that the record itself wrote tube_D and reg_D from, and those forms:
    // a load rebuilds its own delays exactly instead of rounding them through 44.1 kHz.
    std::array<int32_t, kBrassNotes> own_tube_delay{}, own_register_delay{}, own_tube_D{}, own_reg_D{};

    // ---- bore model inputs and results ----
    double tube_theta = 0, embouchure_theta = 0;
    int32_t extremity_sign = 1, radiation_sign = 1, localized_flag = 0;
    int32_t strong_reed_flag = 1, full_range_flag = 0, mod_wheel_flag = 0;
    std::array<double, kBrassNotes> tube_length{};
    std::vector<int32_t> bore_delay, bore_register_delay;
    std::vector<BrassBoreNote> bore;
    std::vector<BrassFilterNote> filters;
    std::array<double, 11> emb_coefs{};
    int32_t emb_delay1 = 0, emb_delay2 = 0, emb_delay3 = 0, emb_delay4 = 0;

    const double* tanh_table = nullptr; // shared by every instance, read only
    std::vector<double> lip_phase;      // the bore tuning's work table, one entry per Hz up to Nyquist

    // Parameter of an id (null when the id has none) and the scalar values by id.
    Parameter* parameter(int id) const noexcept
    {
        return id >= 0 && id < static_cast<int>(byId.size()) ? byId[static_cast<size_t>(id)] : nullptr;
    }
    double value(int id) const noexcept
    {
        const Parameter* p = parameter(id);
        return p ? static_cast<double>(p->getValue()) : 0.0;
    }
    int intValue(int id) const noexcept
    {
        const Parameter* p = parameter(id);
        return p ? static_cast<int>(p->getValue()) : 0;
    }
};

inline BrassData* brassData(CModule* record) noexcept
{
    return record ? static_cast<BrassData*>(moduleData(record)) : nullptr;
}

// "%f %d %63s": sample rate, an unused integer, instance name. 7 inputs, 2 outputs.
CModule* create_brass(const char* line) noexcept;

} // namespace qel
