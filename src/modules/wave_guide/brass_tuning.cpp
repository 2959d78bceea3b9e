// The brass's pitch tracking at a zero crossing and the start of a tuning run.
#include "modules/wave_guide/brass_tuning.h"

#include <cmath>

namespace qel {

using namespace brass;

namespace brass {

// Each field a previous run or note could have left is set here, so a run always begins the same
// way. U_a is the tuned variable, bounded to ±3.5 and starting at 0. Zeta is held at the note's
// default through the glide. Gamma starts from 0, and the rings and every feedback scalar are
// zeroed with it.
void startTuningRun(BrassData& d, int note) noexcept
{
    const size_t n = static_cast<size_t>(note);
    d.tune_state = BrassTuneState::UA_SEARCH;
    d.tuning_pass = BrassTuningPass::UA_PASS;
    d.tuned_row = &d.reedBaUTable.values[n];
    d.tuned_var = &d.ua_cur;
    d.tune_upper = 3.5;
    d.tune_lower = -3.5;
    d.ua_cur = 0.0;
    d.glide_table = d.zeta_default.data();
    d.glide_var = &d.zeta_cur;
    d.glide_target = d.zeta_cur = d.zeta_default[n];
    d.glide_step = 0.0;
    d.tune_direction = 1;
    d.tuning_clock = 0.0;
    d.env_state = BrassEnvState::ATTACK1;
    d.oscillating = 0;
    d.settled = 0;
    d.tuning_samples = 0;
    clearRings(d);
    d.lip_delay_cur = d.lip_delay_target = d.lip_delay;
    d.lip_delay_step = 0.0;
    d.gamma_cur = d.gamma_out = 0.0;
    d.gamma_target = d.gammaRefTuningTable.values[n];
    // Gamma reaches the note's reference over attack1_len samples, so attack1_len must be nonzero;
    // a target of 0.5 over 441 samples gives a step of about 0.00113.
    d.gamma_step = (d.gamma_target - d.gamma_cur) / d.attack1_len;
    d.flow_coef_prev = d.flow_correction_prev = d.bend_flow_hist1 = d.bend_flow_hist2 = 0.0;
    d.rad_in_prev = d.rad_out_prev = 0.0;
    d.transient_state.fill(0.0);
    d.prev_freq_error = d.secant_prev_value = d.peak = 0.0;
    d.period_counter = 0;
    d.transient_count = 0;
    d.crossing_frac = 0.0;
    d.k1_cur = d.k1_target = d.k1_step = 0.0;
    d.k2_cur = d.k2_target = d.k2_step = 0.0;
    d.closing_ramp = d.phase_ramp = d.slide_ramp = 1.0;
}

} // namespace brass

namespace {

// One secant step on the tuned variable toward a zero frequency error. A first or restarted step
// instead moves by value(80), against the sign of the pitch error and scaled by tune_direction.
void secantStep(BrassData& d, double ratio, double error) noexcept
{
    if (!d.tuned_var)
        return;
    double& v = *d.tuned_var;
    auto firstStep = [&] {
        d.secant_restart = 0;
        d.secant_prev_value = v;
        const float s = ratio > 1.0 ? -1.0f : 1.0f;
        v += static_cast<double>(s * static_cast<float>(d.tune_direction) * static_cast<float>(d.value(80)));
        d.prev_freq_error = error;
    };
    if (d.secant_restart) {
        firstStep();
    } else {
        const double denominator = error - d.prev_freq_error;
        // The zero of the line through (secant_prev_value, prev_freq_error) and (v, error). With
        // prev 0.8 at -0.01 and v 1.0 at 0.02 this gives 1.0 - 0.2·0.02/0.03 ≈ 0.8667.
        const double next = v + (d.secant_prev_value - v) * error / denominator;
        if (denominator == 0.0 || !std::isfinite(next)) {
            firstStep();
        } else {
            d.secant_prev_value = v;
            d.prev_freq_error = error;
            v = next;
        }
    }
    // A value pushed past either bound is pinned there, and the next correction falls back to a
    // fixed first step instead of trusting a secant built on the clamped point.
    if (v > d.tune_upper) {
        v = d.tune_upper;
        d.secant_restart = 1;
    } else if (v < d.tune_lower) {
        v = d.tune_lower;
        d.secant_restart = 1;
    }
}

} // namespace

void brassPitchCrossing(BrassData& d, double xn, double xPrev) noexcept
{
    // The peak reached over the period that just ended decides whether the tone counts as
    // oscillating.
    if (d.peak > d.osc_threshold) {
        d.oscillating = 1;
    } else {
        d.oscillating = 0;
        d.pitch_flag = BrassPitchFlag::SEARCHING;
    }
    d.peak = 0.0;
    // Corrections are let through once every intValue(82)+1 crossings, which gives the tone time
    // to react to the last one.
    if (d.pitch_wait_count >= d.intValue(82)) {
        d.pitch_wait_count = 0;
        d.correction_allowed = 1;
    } else {
        ++d.pitch_wait_count;
    }
    // The crossing is interpolated to a fraction of a sample before the current one: xPrev -0.1
    // and xn 0.3 give 0.75. With 100 counted samples and a previous fraction of 0.25, the period
    // is 99.5 samples.
    const double frac = xn / (xn - xPrev);
    const double expected = d.note_period[static_cast<size_t>(clampIndex(d.cur_note))];
    const double measured = (d.period_counter + d.crossing_frac - frac) * d.sample_period;
    d.pitch_ratio = expected / measured;
    // The error is positive when the measured frequency is above the expected one.
    const double error = 1.0 / measured - 1.0 / expected;
    d.period_counter = 0;
    d.crossing_frac = frac;
    if (d.pitch_tracking_on && d.transient_done && d.correction_allowed) {
        d.correction_allowed = 0;
        const double r = d.pitch_ratio;
        // A ratio within a semitone either way, but off by more than 0.05%, is corrected. A ratio
        // in the gaps between these bands leaves the flag as it was.
        if ((r > 1.0005 && r < 1.05946) || (r > 0.943874 && r < 0.9995)) {
            d.pitch_flag = BrassPitchFlag::SEARCHING;
            secantStep(d, r, error);
            ++d.corrections;
        } else if (r > 0.9995 && r < 1.0005) {
            d.pitch_flag = BrassPitchFlag::IN_TUNE;
        } else if (r > 1.5) {
            d.pitch_flag = BrassPitchFlag::TOO_HIGH;
        } else if (r < 0.7) {
            d.pitch_flag = BrassPitchFlag::TOO_LOW;
        }
    }
}

} // namespace qel
