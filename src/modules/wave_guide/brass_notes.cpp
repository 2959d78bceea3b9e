// The brass's note events: a note-on loads and shows the note's values and retunes the lips, a
// note-off releases.
#include "modules/wave_guide/brass_notes.h"

#include "modules/wave_guide/brass_recompute.h"
#include "modules/wave_guide/brass_tuning.h"

#include "dsp/fast_pow2.h"

#include <algorithm>
#include <cmath>

namespace qel::brass {

void startRelease(BrassData& d, const NoteLevels& lv, int32_t length) noexcept
{
    // Gamma falls linearly to 0 over length samples, while zeta steps down one level at a time.
    d.gamma_target = 0.0;
    d.gamma_step = -d.gamma_cur / length;
    const int i = roundedLevel(lv, d.gamma_cur);
    if (i == 0) {
        // At or below the lowest level there is no level beneath and nothing to divide by.
        d.zeta_target = lv.zeta(0);
        d.release_len_eff = length;
    } else {
        d.zeta_target = lv.zeta(i - 1);
        // eff spreads the part of the release spent above gmin over the i levels: length 1000,
        // gamma_cur 2, gmin 0.5 and i = 100 give trunc(1000·1.5/200) = 7 samples per level,
        // clamped to 1..10^9.
        const double eff = std::trunc(length * (d.gamma_cur - lv.gmin) / (i * d.gamma_cur));
        d.release_len_eff = eff >= 1.0 ? (eff > 1e9 ? 1000000000 : static_cast<int32_t>(eff)) : 1;
    }
    // zeta aims at the next level down over one level's span; envelope's RELEASE case moves it on
    // each time gamma crosses into that level.
    d.zeta_step = (d.zeta_target - d.zeta_cur) / d.release_len_eff;
    d.level_index = i;
}

void noteOff(BrassData& d) noexcept
{
    // The release runs over release_len; silence_count restarts here and envelope counts it up
    // once gamma is 0, which noteOn tests.
    const NoteLevels lv = levelsOf(d, d.cur_note);
    d.env_state = BrassEnvState::RELEASE;
    d.wheel_state = BrassWheelState::RELEASED;
    startRelease(d, lv, d.release_len);
    d.oscillating = 0;
    d.note_active = 0;
    d.silence_count = 0;
    if (d.tuning_on)
        d.tune_state = BrassTuneState::IDLE;
    d.pitch_ratio = 1.0;
}

void noteOn(CModule* record, BrassData& d, float pitch, float pressure, double& blockLipFrequency) noexcept
{
    d.pitch_flag = BrassPitchFlag::SEARCHING;
    // pitch counts octaves from note 60: 0.75 gives trunc(69.5) = 69. Outside 1..127 the previous
    // played note and the sounding note are kept, and interval stays 0.
    const double played = std::trunc(12.0 * pitch + 60.5);
    const bool inRange = played >= 1.0 && played <= 127.0;
    const int m = inRange ? static_cast<int>(played) : d.cur_played_note;
    int note = d.cur_note;
    int interval = 0;
    if (inRange) {
        // The played note is mapped through noteCorrespTable, which tuneStrongReed fills with
        // valve combinations, to the bore note that sounds.
        note = clampIndex(d.noteCorrespTable.values[static_cast<size_t>(m)]);
        const size_t n = static_cast<size_t>(note);
        setAndReport(record, d, 57, static_cast<float>(d.noteCorrespTable.values[n]));
        double f = blockLipFrequency;
        // With per-note values each table entry is written to its parameter and reported so the
        // host shows the note's values; glide, k1 and k2 ramp over interp_len samples.
        if (d.global_reed_values == 0) {
            setAndReport(record, d, 56, d.gammaCoefTable.values[n]);
            setAndReport(record, d, 93, d.gammaMinTable.values[n]);
            setAndReport(record, d, 94, d.gammaMaxTable.values[n]);
            setAndReport(record, d, 49, d.freqShiftTable.values[n]);
            setAndReport(record, d, 13, d.reedFreqTable.values[n]);
            setAndReport(record, d, 27, d.reedDephTable.values[n]);
            setAndReport(record, d, 19, d.reedQTable.values[n]);
            setAndReport(record, d, 16, d.reedMassTable.values[n]);
            setAndReport(record, d, 11, d.reedHeightTable.values[n]);
            setAndReport(record, d, 15, d.reedWidthTable.values[n]);
            setAndReport(record, d, 127, static_cast<float>(d.velRefTuningTable.values[n]));
            setAndReport(record, d, 129, d.gammaRefTuningTable.values[n]);
            setAndReport(record, d, 133, static_cast<float>(d.tuningDoneTable.values[n]));
            d.glide_target = d.glide_table ? d.glide_table[n] : 0.0;
            d.glide_step = d.glide_var ? (d.glide_target - *d.glide_var) / d.interp_len : 0.0;
            d.k1_target = d.k1_table[n];
            d.k1_step = (d.k1_target - d.k1_cur) / d.interp_len;
            d.k2_target = d.k2_table[n];
            d.k2_step = (d.k2_target - d.k2_cur) / d.interp_len;
            f = d.reedFreqTable.values[n];
            blockLipFrequency = f;
        } else {
            // In global mode k1 and k2 come from the global parameters and are retargeted only
            // when they change.
            const double h = d.value(11), w = d.value(15), r = d.value(4), psi = d.value(18);
            const double k1 = 0.1032 * (h * w) * (h * w) * psi / (1e6 * r * r * r * r);
            const double fr = d.value(13);
            const double k2 = fr * fr * psi * d.value(16) * h * 1.3257e-7;
            if (k1 != d.k1_target) {
                d.k1_target = k1;
                d.k1_step = (k1 - d.k1_cur) / d.interp_len;
            }
            if (k2 != d.k2_target) {
                d.k2_target = k2;
                d.k2_step = (k2 - d.k2_cur) / d.interp_len;
            }
        }
        d.closing_ramp = 0.0;
        // f is reed_frequency as set just above; in the global mode it is the block's 0, below
        // every lip frequency, and the lips stay as they are.
        lipSlide(d, f);
        interval = note - d.cur_note;
        d.prev_note = d.cur_note;
        d.cur_note = note;
    }
    d.prev_played_note = d.cur_played_note;
    d.cur_played_note = m;
    const double hole = d.value(78);
    const int overblow = d.intValue(8);
    // Notes at or above the overblow note weight the register by the hole parameter, others by 1,
    // for both the new and the previous note.
    d.register_gain_cur = d.cur_note >= overblow ? hole : 1.0;
    d.register_gain_prev = d.prev_note >= overblow ? hole : 1.0;

    const double period = d.note_period[static_cast<size_t>(clampIndex(d.cur_note))];
    // transient_len is parameter 81 periods of the sounding note, converted to samples through
    // sample_period and capped at 10^9.
    const double tl = std::floor(d.intValue(81) * period / d.sample_period);
    d.transient_len = tl > 1e9 ? 1000000000 : static_cast<int32_t>(tl);
    d.transient_count = 0;
    d.transient_done = 0;

    // After at least 21 silent envelope steps, with the mod wheel flag at 0, the note attacks
    // afresh by velocity; first_after_silence lets modWheel decide which side of the level the
    // wheel starts on.
    const bool afterSilence = d.silence_count >= 21;
    if (afterSilence && d.mod_wheel_flag == 0) {
        d.legato_state = BrassLegatoState::VELOCITY;
        d.first_after_silence = 1;
    }
    const NoteLevels lv = levelsOf(d, d.cur_note);
    if (d.legato_state == BrassLegatoState::VELOCITY) {
        // pressure from 0 to 1 becomes a level from 0 to 127, clamped.
        const double vel = std::floor(127.0 * static_cast<double>(pressure));
        const int v = vel >= 0.0 ? (vel > 127.0 ? 127 : static_cast<int>(vel)) : 0;
        d.gamma_level = lv.gamma(v);
        // Legato moves gamma and zeta to the level over legato_len; a fresh attack overshoots to
        // gamma_level·attack_overshoot, capped at gmax, and envelope falls back to gamma_level in
        // ATTACK2.
        if (!afterSilence) {
            d.gamma_target = d.gamma_level;
            d.gamma_step = (d.gamma_target - d.gamma_cur) * d.legato_inv;
            d.zeta_target = lv.zeta(v);
            d.zeta_step = (d.zeta_target - d.zeta_cur) * d.legato_inv;
        } else {
            d.gamma_target = std::min(lv.gmax, d.gamma_level * d.attack_overshoot);
            const double ti = lv.index(d.gamma_target);
            d.zeta_target = lv.zeta(ti >= 127.0 ? 127 : (ti > 0.0 ? static_cast<int>(ti) : 0));
            // The attack length scales by 2^((64 - v)·p91): velocity 64 leaves attack1_len as is,
            // and with a positive parameter 91 softer notes attack more slowly.
            const double a = fastPow2(static_cast<float>((64 - v) * d.value(91)));
            d.gamma_step = (d.gamma_target - d.gamma_cur) / (d.attack1_len * a);
            d.zeta_step = (d.zeta_target - d.zeta_cur) / (d.attack1_len * a);
        }
        d.level_index = v;
    } else {
        // In wheel legato the note takes the wheel's level and moves to it over interp_len.
        d.wheel_state = BrassWheelState::FOLLOWING;
        const int w = clampIndex(static_cast<int>(d.wheel_level));
        d.gamma_target = d.gamma_level = lv.gamma(w);
        d.gamma_step = (d.gamma_target - d.gamma_cur) * d.interp_inv;
        d.zeta_target = lv.zeta(w);
        d.zeta_step = (d.zeta_target - d.zeta_cur) * d.interp_inv;
        d.level_index = w;
    }
    // A leap down of 8 semitones or more while sounding, unless gamma must rise by more than 1,
    // first fades gamma to 0 over legato_len; envelope then attacks again to reattack_level.
    if (d.gamma_target - d.gamma_cur <= 1.0 && interval <= -8 && d.gamma_cur > 0.0) {
        d.env_state = BrassEnvState::RELEASE;
        d.reattack_level = d.gamma_target;
        d.reattack_pending = 1;
        d.gamma_target = 0.0;
        d.gamma_step = -d.gamma_cur * d.legato_inv;
    } else {
        d.env_state = BrassEnvState::ATTACK1;
    }
    d.note_active = 1;
    if (d.tuning_on)
        startTuningRun(d, d.cur_note);
}

} // namespace qel::brass
