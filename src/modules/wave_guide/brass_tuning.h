// The brass's pitch tracking and automatic tuning; the tracking's and the tuning's steps of every
// sample are inline for the block that runs them.
#pragma once

#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/brass_notes.h"
#include "modules/wave_guide/brass_recompute.h"
#include "modules/wave_guide/brass_shared.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qel {

// The pitch detector at an upward zero crossing of the band-pass: the period ends, is measured and
// may correct the tuned variable.
void brassPitchCrossing(BrassData& d, double xn, double xPrev) noexcept;

// One sample of the pitch detector while a note sounds: Xn and the sample before it from the
// pitch band-pass; measures periods at upward zero crossings and corrects the tuned variable.
[[gnu::always_inline]] inline void brassTrackPitch(BrassData& d, double xn, double xPrev) noexcept
{
    // The counter advances even while tracking is off, so a period measured after it is switched
    // on stays whole.
    ++d.period_counter;
    if (d.pitch_tracking_on) {
        if (d.env_state == BrassEnvState::SUSTAIN && !d.transient_done) {
            // Because the post-increment compares the old count, corrections stay off for
            // transient_len+1 sustain samples. After that the secant restarts from a fixed step
            // and the wait count starts from zero.
            if (d.transient_count++ >= d.transient_len) {
                d.transient_count = 0;
                d.transient_done = 1;
                d.secant_restart = 1;
                d.pitch_wait_count = 0;
            }
        }
        // The peak is reset at every crossing, so it holds one period's maximum magnitude.
        d.peak = std::max(d.peak, std::fabs(xn));
    }
    if (!(xn >= 0.0 && xPrev < 0.0))
        return;
    brassPitchCrossing(d, xn, xPrev);
}

} // namespace qel

namespace qel::brass {

// A note-on while the tuning is on: the run starts for `note` from silence, searching U_a first.
void startTuningRun(BrassData& d, int note) noexcept;

// Clearing transient_done blocks corrections until the next sustain transient has passed again.
inline void clearTuningCounters(BrassData& d) noexcept
{
    d.transient_count = 0;
    d.transient_done = 0;
}

// A new level re-enters the attack ramp, and its verdict starts over as SEARCHING. That way
// flagDecided cannot fire on a verdict left from the level before.
inline void restartLevel(BrassData& d) noexcept
{
    d.env_state = BrassEnvState::ATTACK1;
    d.pitch_flag = BrassPitchFlag::SEARCHING;
    clearTuningCounters(d);
}

// Sets parameter 133 to zero without running its parameter-changed work.
inline void endMarking(CModule* record, BrassData& d, size_t n) noexcept
{
    d.tuningDoneTable.values[n] = 0;
    setAndReport(record, d, 133, 0.0f);
}

// The release runs toward zero with the caller's step, and level_index becomes -1. Only the U_a
// pass clears the marking here, so the zeta pass must call endMarking itself.
inline void endRun(CModule* record, BrassData& d, size_t n, double gammaStep) noexcept
{
    d.env_state = BrassEnvState::RELEASE;
    d.tune_state = BrassTuneState::IDLE;
    d.gamma_target = 0.0;
    d.gamma_step = gammaStep;
    d.level_index = -1;
    if (d.tuning_pass == BrassTuningPass::UA_PASS)
        endMarking(record, d, n);
}

// A correction leaves the flag SEARCHING, so this is true only once a crossing has found the pitch
// within 0.05% or beyond the 1.5 or 0.7 limits.
inline bool flagDecided(const BrassData& d) noexcept
{
    return d.pitch_flag == BrassPitchFlag::IN_TUNE || d.pitch_flag == BrassPitchFlag::TOO_HIGH ||
           d.pitch_flag == BrassPitchFlag::TOO_LOW;
}

// Runs one sample of the tuning state machine and then moves gamma's envelope. The normal order is
// UA_SEARCH, RAISE, LOWER, WAIT_SILENCE, SETTLE, CLIMB, then DESCEND down to level 0. Noise is
// muted for the whole run.
[[gnu::always_inline]] inline void tuningStep(CModule* record, BrassData& d) noexcept
{
    const int note = clampIndex(d.cur_note);
    const size_t n = static_cast<size_t>(note);
    const NoteLevels lv = levelsOf(d, note);
    ++d.tuning_samples;
    d.noise_amp = 0.0;
    // Levels from 20 upward use the fast rate. The rates are fractions of the remaining gap per
    // sample.
    const double ag = d.level_index >= 20 ? d.tuning_rate_fast : d.tuning_rate_slow;
    const bool sustain = d.env_state == BrassEnvState::SUSTAIN;
    switch (d.tune_state) {
    case BrassTuneState::IDLE:
        break;
    case BrassTuneState::UA_SEARCH:
        if (!sustain)
            break;
        // Counters are cleared on every sample until oscillation has added up to more than one
        // second of sustain. The clock does not reset when oscillation pauses.
        if (!d.settled) {
            clearTuningCounters(d);
            if (d.oscillating) {
                d.tuning_clock += d.sample_period;
                if (d.tuning_clock > 1.0) {
                    d.settled = 1;
                    d.tuning_clock = 0.0;
                }
            }
        } else if (d.pitch_flag == BrassPitchFlag::IN_TUNE) {
            // U_a is stored once in tune, and the run switches to tuning zeta within [0,4]. U_a is
            // frozen through the glide, and the secant's first step is reversed.
            d.baUPitchTable.values[n] = static_cast<float>(d.ua_cur);
            d.tuning_pass = BrassTuningPass::ZETA_PASS;
            d.tuned_row = &d.zetaTuningTable.values[n];
            d.tuned_var = &d.zeta_cur;
            d.tune_upper = 4.0;
            d.tune_lower = 0.0;
            d.glide_table = d.baUPitchTable.values.data();
            d.glide_var = &d.ua_cur;
            d.glide_target = d.ua_cur;
            d.glide_step = 0.0;
            d.tune_direction = -1;
            d.gamma_target += 1.0 / 127.0;
            d.gamma_step = (d.gamma_target - d.gamma_cur) * d.tuning_rate_fast;
            restartLevel(d);
            d.tune_state = BrassTuneState::RAISE;
        }
        break;
    // Each verdict reached while oscillating raises gamma by 1/127, until gmax sends the run to
    // LOWER.
    case BrassTuneState::RAISE:
        if (d.oscillating && flagDecided(d)) {
            d.gamma_target += 1.0 / 127.0;
            if (d.gamma_target >= lv.gmax) {
                d.gamma_target = lv.gmax;
                d.tune_state = BrassTuneState::LOWER;
            }
            d.gamma_step = (d.gamma_target - d.gamma_cur) * d.tuning_rate_fast;
            restartLevel(d);
        }
        break;
    case BrassTuneState::LOWER:
        if (d.oscillating && flagDecided(d)) {
            d.gamma_target -= 1.0 / 127.0;
            d.gamma_step =
                (d.gamma_target - d.gamma_cur) * (d.gamma_target >= 0.45 ? d.tuning_rate_fast : d.tuning_rate_slow);
            restartLevel(d);
        } else if (!d.oscillating) {
            // Where oscillation stops, the floor is set just under the present gamma. With gmax
            // 1.0 and gamma 0.3 it becomes 0.3 - 0.016·0.7 = 0.2888.
            const double gmax = lv.gmax;
            const double gmin = d.gamma_cur - 0.016 * (gmax - d.gamma_cur);
            d.gammaMinTable.values[n] = static_cast<float>(gmin);
            // The value is read back from the float table so that the index uses exactly what was
            // stored.
            const double gminStored = d.gammaMinTable.values[n];
            // The reference gamma is placed on a 0–127 scale between floor and gmax. With 0.6,
            // 0.2888 and 1.0 this is 0.3112·127/0.7112 ≈ 55.57, giving index 55. An empty span
            // gives 0.
            const double iref = gmax != gminStored
                                    ? std::trunc((d.gammaRefTuningTable.values[n] - gminStored) * 127.0 /
                                                 (gmax - gminStored))
                                    : 0.0;
            const int i = iref >= 127.0 ? 127 : (iref > 0.0 ? static_cast<int>(iref) : 0);
            d.velRefTuningTable.values[n] = i;
            d.reedBaUTable.values[n][static_cast<size_t>(i)] = d.baUPitchTable.values[n];
            d.zetaTuningTable.values[n][static_cast<size_t>(i)] = d.zeta_default[n];
            d.zetaTuningTable.values[n][0] = d.zetaTuningTable.values[n][1] = d.zeta_cur;
            // Released to silence at the release rate before the levels are walked.
            d.env_state = BrassEnvState::RELEASE;
            d.gamma_target = 0.0;
            d.gamma_step = -d.gamma_cur * d.release_inv;
            d.transient_done = 0;
            d.tuning_clock = 0.0;
            d.tune_state = BrassTuneState::WAIT_SILENCE;
        }
        break;
    case BrassTuneState::WAIT_SILENCE:
        d.transient_done = 0;
        // This exact comparison works because the envelope code below forces gamma to exactly zero
        // when a release lands on it.
        if (d.gamma_cur == 0.0) {
            const NoteLevels now = levelsOf(d, note);
            d.level_index = clampIndex(d.velRefTuningTable.values[n]);
            d.gamma_target = now.gamma(d.level_index);
            d.gamma_step = (d.gamma_target - d.gamma_cur) * d.attack1_inv;
            d.zeta_cur = now.zeta(d.level_index);
            restartLevel(d);
            d.settled = 0;
            d.tune_state = BrassTuneState::SETTLE;
        }
        break;
    case BrassTuneState::SETTLE:
        clearTuningCounters(d);
        // The same one second of oscillating sustain as in the U_a search, but here it leads on to
        // the climb.
        if (sustain && !d.settled && d.oscillating) {
            d.tuning_clock += d.sample_period;
            if (d.tuning_clock > 1.0) {
                d.settled = 1;
                d.tuning_clock = 0.0;
                d.tune_state = BrassTuneState::CLIMB;
            }
        }
        break;
    case BrassTuneState::CLIMB:
        // Each in-tune verdict moves the level up by one. Past 126 the run switches to DESCEND and
        // re-aims at the present level.
        if (d.pitch_flag == BrassPitchFlag::IN_TUNE && sustain) {
            if (d.level_index > 126 || d.level_index < d.velRefTuningTable.values[n])
                d.tune_state = BrassTuneState::DESCEND;
            else
                ++d.level_index;
            d.gamma_target = lv.gamma(d.level_index);
            d.gamma_step = (d.gamma_target - d.gamma_cur) * ag;
            restartLevel(d);
        }
        break;
    case BrassTuneState::DESCEND:
        // A positive tuned value is stored at this level. Otherwise the level copies the entry
        // above it, and level 127 is left as it is. The run then steps down one level, and ends at
        // level 0.
        if (flagDecided(d)) {
            t_note_vel_control& row = *d.tuned_row;
            const int level = clampIndex(d.level_index);
            const double value = *d.tuned_var;
            if (value > 0.0)
                row[static_cast<size_t>(level)] = value;
            else if (level < 127)
                row[static_cast<size_t>(level)] = row[static_cast<size_t>(level + 1)];
            if (level == 0) {
                endRun(record, d, n, -ag * d.gamma_cur);
            } else {
                d.gamma_target = lv.gamma(level - 1);
                d.gamma_step = (d.gamma_target - d.gamma_cur) * d.tuning_rate_slow;
                restartLevel(d);
                d.level_index = level - 1;
            }
        } else if (d.pitch_flag == BrassPitchFlag::SEARCHING && !d.oscillating) {
            // Above level 7, a lost tone sends the run back to the U_a search at the reference
            // level. Settled is still set, so the search waits only for an in-tune verdict.
            if (d.level_index > 7) {
                d.env_state = BrassEnvState::ATTACK1;
                d.tune_state = BrassTuneState::UA_SEARCH;
                d.level_index = clampIndex(d.velRefTuningTable.values[n]);
                d.gamma_target = lv.gamma(d.level_index);
                d.gamma_step = (d.gamma_target - d.gamma_cur) * ag;
                d.zeta_cur = lv.zeta(d.level_index);
                clearTuningCounters(d);
            } else {
                // At low levels the tone can no longer be trusted, so rows 0..level take the entry
                // at level+1. At level 3, rows 0–3 copy row 4.
                t_note_vel_control& row = *d.tuned_row;
                const int level = std::max(d.level_index, 0);
                for (int k = 0; k <= level && k + 1 < kBrassNotes; ++k)
                    row[static_cast<size_t>(k)] = row[static_cast<size_t>(level + 1)];
                endRun(record, d, n,
                       d.tuning_pass == BrassTuningPass::UA_PASS ? -ag * d.gamma_cur : -d.gamma_cur * d.release_inv);
                if (d.tuning_pass == BrassTuningPass::ZETA_PASS)
                    endMarking(record, d, n);
            }
        }
        break;
    }
    // The envelope reduced to its two moves; zeta moves only through the search.
    if (d.env_state == BrassEnvState::ATTACK1) {
        // After an attack lands, the envelope holds in sustain. A release that lands on zero
        // forces an exact zero and clears the peak, so the next oscillation test starts fresh.
        if (advance(d.gamma_cur, d.gamma_target, d.gamma_step))
            d.env_state = BrassEnvState::SUSTAIN;
    } else if (d.env_state == BrassEnvState::RELEASE) {
        d.transient_done = 0;
        if (advance(d.gamma_cur, d.gamma_target, d.gamma_step) && d.gamma_target == 0.0) {
            d.gamma_cur = 0.0;
            d.peak = 0.0;
        }
    }
}

} // namespace qel::brass
