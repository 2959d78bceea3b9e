// The brass's note events and dynamics: the levels of a note, the events a gate edge starts, and
// the mod wheel, envelope and breath control of every sample, inline for the block that runs them.
#pragma once

#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/brass_shared.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qel::brass {

// Levels of the sounding note: gamma(i), index(gamma) and zeta(i).
struct NoteLevels {
    // zetaRow points into the note's row of zetaTuningTable, so a NoteLevels is only valid while
    // its BrassData is.
    double gmin, gmax;
    const t_note_vel_control* zetaRow;

    double gamma(double i) const noexcept { return gmin + i * 0.007874015748031496 * (gmax - gmin); }
    // index maps gamma linearly onto 0..127 between gmin and gmax, and gives 0 when the range is
    // empty instead of dividing by zero.
    double index(double g) const noexcept { return gmax != gmin ? (g - gmin) * 127.0 / (gmax - gmin) : 0.0; }
    double zeta(int i) const noexcept { return (*zetaRow)[static_cast<size_t>(clampIndex(i))]; }
};

inline NoteLevels levelsOf(const BrassData& d, int note) noexcept
{
    const size_t n = static_cast<size_t>(clampIndex(note));
    return {d.gammaMinTable.values[n], d.gammaMaxTable.values[n], &d.zetaTuningTable.values[n]};
}

inline int roundedLevel(const NoteLevels& lv, double gamma) noexcept
{
    // Rounds gamma's level to the nearest whole one: below 0.5, or NaN (which the negated test
    // catches), gives 0, and the top is 127; index 63.4 gives 63.
    const double x = lv.index(gamma) + 0.5;
    if (!(x >= 1.0))
        return 0;
    return x >= 127.0 ? 127 : static_cast<int>(x);
}

// The release from the current gamma over `length` samples, zeta stepping down level by level.
void startRelease(BrassData& d, const NoteLevels& lv, int32_t length) noexcept;
void noteOff(BrassData& d) noexcept;
// `blockLipFrequency`: the lip frequency of the block's last note-on with per-note values.
void noteOn(CModule* record, BrassData& d, float pitch, float pressure, double& blockLipFrequency) noexcept;

[[gnu::always_inline]] inline void modWheel(BrassData& d, double wheel) noexcept
{
    // prev_wheel updates only past this test, so a move made with no note sounding is taken up at
    // the first call after a note-on.
    if (wheel == d.prev_wheel || !d.note_active)
        return;
    // Any wheel move puts the note in wheel legato, which also keeps envelope's SUSTAIN from
    // timing out.
    d.legato_state = BrassLegatoState::WHEEL;
    d.pitch_flag = BrassPitchFlag::SEARCHING;
    const double x = std::floor(127.0 * wheel);
    const int w = x >= 0.0 ? (x > 127.0 ? 127 : static_cast<int>(x)) : 0;
    d.wheel_level = w;
    const NoteLevels lv = levelsOf(d, d.cur_note);
    // On the first move after silence the wheel must first reach the level the velocity set: BELOW
    // and ABOVE wait for it to cross, so the level does not jump.
    if (d.first_after_silence) {
        d.first_after_silence = 0;
        d.wheel_state = w == d.level_index ? BrassWheelState::FOLLOWING
                        : w > d.level_index ? BrassWheelState::ABOVE
                                            : BrassWheelState::BELOW;
    } else {
        switch (d.wheel_state) {
        case BrassWheelState::BELOW:
            if (w >= d.level_index)
                d.wheel_state = BrassWheelState::FOLLOWING;
            break;
        case BrassWheelState::ABOVE:
            if (w <= d.level_index)
                d.wheel_state = BrassWheelState::FOLLOWING;
            break;
        // While following, each new level retargets gamma and zeta over interp_len and restarts
        // ATTACK1.
        case BrassWheelState::FOLLOWING:
            if (w != d.level_index) {
                d.gamma_level = d.gamma_target = lv.gamma(w);
                d.gamma_step = (d.gamma_target - d.gamma_cur) * d.interp_inv;
                d.env_state = BrassEnvState::ATTACK1;
                d.zeta_target = lv.zeta(w);
                d.zeta_step = (d.zeta_target - d.zeta_cur) * d.interp_inv;
                d.level_index = w;
            }
            break;
        // After release only gamma_level and level_index follow the wheel; nothing ramps.
        case BrassWheelState::RELEASED:
            d.gamma_level = lv.gamma(w);
            d.level_index = w;
            break;
        }
    }
    d.prev_wheel = wheel;
}

// Gamma and zeta together; true when gamma lands.
inline bool rampGammaAndZeta(BrassData& d) noexcept
{
    // On landing zeta snaps to its target, so rounding in zeta_step cannot leave it off.
    const bool landed = advance(d.gamma_cur, d.gamma_target, d.gamma_step);
    if (landed)
        d.zeta_cur = d.zeta_target;
    else
        d.zeta_cur += d.zeta_step;
    return landed;
}

[[gnu::always_inline]] inline void envelope(BrassData& d) noexcept
{
    const NoteLevels lv = levelsOf(d, d.cur_note);
    switch (d.env_state) {
    // After the overshoot, ATTACK2 falls back to gamma_level over attack2_len, with zeta at that
    // level's value.
    case BrassEnvState::ATTACK1:
        if (rampGammaAndZeta(d)) {
            d.env_state = BrassEnvState::ATTACK2;
            d.gamma_target = d.gamma_level;
            d.gamma_step = (d.gamma_level - d.gamma_cur) * d.attack2_inv;
            d.zeta_target = lv.zeta(roundedLevel(lv, d.gamma_level));
            d.zeta_step = (d.zeta_target - d.zeta_cur) * d.attack2_inv;
        }
        break;
    case BrassEnvState::ATTACK2:
        if (rampGammaAndZeta(d)) {
            d.env_state = BrassEnvState::SUSTAIN;
            d.sustain_count = 0;
        }
        break;
    case BrassEnvState::SUSTAIN:
        // Sustain times out after sustain_len steps into the automatic release, except in wheel
        // legato.
        if (d.sustain_count < d.sustain_len || d.legato_state == BrassLegatoState::WHEEL) {
            ++d.sustain_count;
        } else {
            d.env_state = BrassEnvState::RELEASE;
            d.wheel_state = BrassWheelState::RELEASED;
            d.silence_count = 0;
            startRelease(d, lv, d.release_auto_len);
        }
        break;
    case BrassEnvState::RELEASE:
        if (d.gamma_cur != d.gamma_target) {
            const bool landed = rampGammaAndZeta(d);
            // Each time gamma crosses down into the level below level_index, zeta is reset to
            // level_index's value and then aims at the level below over release_len_eff; this is
            // skipped during the fade before a reattack.
            if (!landed && !d.reattack_pending && roundedLevel(lv, d.gamma_cur) == d.level_index - 1) {
                d.zeta_cur = lv.zeta(d.level_index);
                d.level_index = std::max(d.level_index - 1, 0);
                d.zeta_target = lv.zeta(d.level_index);
                d.zeta_step = (d.zeta_target - d.zeta_cur) / d.release_len_eff;
            }
        }
        // Once silent, a pending reattack rises from 0 to reattack_level over legato_len;
        // silence_count counts silent steps up to 10^9.
        if (d.gamma_cur == 0.0 && d.gamma_target == 0.0) {
            if (d.reattack_pending) {
                d.env_state = BrassEnvState::ATTACK1;
                d.gamma_target = d.reattack_level;
                d.gamma_step = d.reattack_level * d.legato_inv;
                d.zeta_target = lv.zeta(d.level_index);
                d.zeta_step = (d.zeta_target - d.zeta_cur) * d.legato_inv;
            }
            if (d.silence_count < 1000000000)
                ++d.silence_count;
            d.reattack_pending = 0;
        }
        break;
    }
}

// `sensitivity`: breath_sensitivity, how far the bend input lowers zeta.
[[gnu::always_inline]] inline void breathControl(BrassData& d, double breath, double bend, double sensitivity) noexcept
{
    const NoteLevels lv = levelsOf(d, d.cur_note);
    // Breath scales the note's gmax directly; a breath of 0 gives gamma 0.
    const double u = breath != 0.0 ? lv.gmax * breath : 0.0;
    d.gamma_target = u;
    d.gamma_step = (u - d.gamma_cur) * d.interp_inv;
    if (u > lv.gmin) {
        const double i = lv.gmax != lv.gmin ? std::trunc((u - lv.gmin) * 127.0 / (lv.gmax - lv.gmin)) : 0.0;
        // zeta is the level's value lowered by bend·sensitivity: bend 0.5 and sensitivity 0.4 give
        // 0.8 of it; at or below gmin, zeta takes level 0.
        d.zeta_target = (1.0 - bend * sensitivity) * lv.zeta(i >= 127.0 ? 127 : static_cast<int>(i));
    } else {
        d.zeta_target = lv.zeta(0);
    }
    d.zeta_step = (d.zeta_target - d.zeta_cur) * d.interp_inv;
    // The step is recomputed on every call from the remaining gap, so gamma closes interp_inv of
    // it each time, an exponential approach; within one step it lands exactly.
    if (std::fabs(u - d.gamma_cur) > std::fabs(d.gamma_step)) {
        d.gamma_cur += d.gamma_step;
        d.zeta_cur += d.zeta_step;
    } else {
        d.gamma_cur = u;
        d.zeta_cur = d.zeta_target;
    }
}

} // namespace qel::brass
