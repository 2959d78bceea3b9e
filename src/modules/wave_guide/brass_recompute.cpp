// The brass's parameter-changed work: what each parameter recomputes, the lip oscillator, the
// per-note filters and reed tables, and the reset of the instrument.
#include "modules/wave_guide/brass_recompute.h"

#include "modules/wave_guide/brass_bore.h"
#include "modules/wave_guide/brass_bore_tuning.h"
#include "modules/wave_guide/brass_shared.h"

#include "modular/synth_queues.h"

#include <algorithm>
#include <cmath>

namespace qel {

using namespace brass;

namespace brass {

int32_t lengthOf(const BrassData& d, double ms) noexcept
{
    // Converts milliseconds to samples, floored and clamped to 1..10^9, so the inverses kept
    // beside it never divide by zero: 10 ms at 48000 Hz is 480, and 0.01 ms at 44100 Hz is 1.
    const double n = std::floor(ms * 0.001 * d.sample_rate_d);
    return n >= 1.0 ? (n > 1e9 ? 1000000000 : static_cast<int32_t>(n)) : 1;
}

double rampIncrement(const BrassData& d, double ms) noexcept
{
    // One over the sample count plus one, so 0 ms gives a ramp done in one step: 10 ms at 48000 Hz
    // gives 1/481.
    return 1.0 / std::floor(ms * 0.001 * d.sample_rate_d + 1.0);
}

void report(CModule* record, Parameter* p) noexcept
{
    // Sends the parameter's index and position to the host; without a record, writer or parameter
    // it does nothing.
    if (record && record->hostWriter && p)
        record->hostWriter->writeInt(record, p->getIndex(), p->getPosition());
}

void setAndReport(CModule* record, BrassData& d, int id, float value) noexcept
{
    // The value is set before reporting so the host reads the new position.
    Parameter* p = d.parameter(id);
    p->setValue(value);
    report(record, p);
}

void lipSlide(BrassData& d, double f) noexcept
{
    // Frequencies outside min_reed_frequency..nyquist, and NaN, leave the lips as they are.
    if (!(f >= d.min_reed_frequency && f <= d.nyquist))
        return;
    d.phase_ramp = 0.0;
    d.slide_ramp = 0.0;
    // The old delays and coefficients are kept before computeLipOscillator overwrites them, for
    // the crossfade that the ramps reset above drive from 0.
    d.old_lip_delay = d.lip_delay;
    d.old_lip_coefs = d.lip_coefs;
    d.old_lip_phase_delay = d.lip_phase_delay;
    d.reed_omega = 6.28318530717958 * f;
    // The delay slides from lip_delay_cur to the new lip_delay over the old lip delay plus
    // interp_len samples.
    d.delay_slide_len = d.lip_delay + d.interp_len;
    computeLipOscillator(d);
    d.lip_delay_target = d.lip_delay;
    d.lip_delay_step = (d.lip_delay - d.lip_delay_cur) / d.delay_slide_len;
}

void keepOwnDelays(BrassData& d, size_t n, int tube, int reg) noexcept
{
    // Running-rate delays are stored beside the 44.1 kHz table forms they came from; loadRefresh
    // restores them while those forms still match.
    d.own_tube_delay[n] = tube;
    d.own_register_delay[n] = reg;
    d.own_tube_D[n] = d.tubeDTable.values[n];
    d.own_reg_D[n] = d.regDTable.values[n];
}

} // namespace brass

namespace {

void allDone(BrassData& d, int kind) noexcept
{
    // Only messages mark notes done; a load leaves the flags as stored.
    if (kind == kChangeMessage)
        std::fill(d.tuningDoneTable.values.begin(), d.tuningDoneTable.values.end(), 1);
}

// NOTE EDIT: the current note's entry, or every entry in full range.
void noteEdit(BrassData& d, ArrayParameter<float>& table, float v, int kind) noexcept
{
    // Ignored with global reed values; only messages mark the note done, and full range writes
    // every note.
    if (d.global_reed_values != 0)
        return;
    const size_t n = static_cast<size_t>(clampIndex(d.cur_note));
    table.values[n] = v;
    if (kind == kChangeMessage)
        d.tuningDoneTable.values[n] = 1;
    if (d.full_range_flag == 1) {
        std::fill(table.values.begin(), table.values.end(), v);
        allDone(d, kind);
    }
}

void glide(BrassData& d, double v) noexcept
{
    d.glide_target = v;
    // Ramps over interp_len; with no glide variable the step is 0.
    d.glide_step = d.glide_var ? (v - *d.glide_var) * d.interp_inv : 0.0;
}

// A glide of zeta belongs to the U_a pass of a tuning run, a glide of U_a to its zeta pass; outside
// a run the variable is set at once.
bool zetaGlides(const BrassData& d) noexcept
{
    return d.tuning_pass == BrassTuningPass::UA_PASS && d.glide_var == &d.zeta_cur;
}
bool uaGlides(const BrassData& d) noexcept
{
    return d.tuning_pass == BrassTuningPass::ZETA_PASS && d.glide_var == &d.ua_cur;
}

void zetaReport(CModule* record, BrassData& d) noexcept { report(record, d.parameter(32)); }

void loadRefresh(BrassData& d) noexcept
{
    // At 44100 Hz the stored delays are used as they are, with the length correction added; at
    // other rates they are scaled by k and rounded, each at least 1.
    const bool scaled = d.sample_rate != 44100.0f;
    const double k = static_cast<double>(d.sample_rate) * 2.2675736961451248e-05;
    for (size_t n = 0; n < kBrassNotes; ++n) {
        const int tubeD = d.tubeDTable.values[n];
        const int regD = d.regDTable.values[n];
        const int correction = d.lengthCorrectionTable.values[n];
        d.tube_D_loaded[n] = tubeD;
        d.length_correction_loaded[n] = correction;
        const double tube = static_cast<double>(tubeD) + correction;
        if (!scaled) {
            d.tube_delay[n] = clampDelay(tube, 1);
            d.register_delay[n] = clampDelay(regD, 1);
            continue;
        }
        // Rounded to 44.1 kHz and back, a delay of the record's own moves by up to a sample: a
        // third of a semitone at A4. Its own forms therefore give back the delays they came from.
        const bool ownTube = tubeD == d.own_tube_D[n];
        // When the stored tube form matches, the own running-rate delay is reused and only the
        // correction is scaled.
        d.tube_delay[n] = ownTube ? clampDelay(d.own_tube_delay[n] + std::floor(correction * k + 0.5), 1)
                                  : clampDelay(std::floor(tube * k + 0.5), 1);
        d.register_delay[n] =
            regD == d.own_reg_D[n] ? d.own_register_delay[n] : clampDelay(std::floor(regD * k + 0.5), 1);
    }
}

void tuningSwitch(BrassData& d, int v) noexcept
{
    // Switching on forces pitch tracking, disables the transient and global values, and holds the
    // envelope in SUSTAIN; values other than 0 and 1 do nothing.
    if (v == 1) {
        d.tuning_on = 1;
        d.pitch_tracking_on = 1;
        d.transient_on = 0;
        d.global_reed_values = 0;
        d.env_state = BrassEnvState::SUSTAIN;
        return;
    }
    if (v != 0)
        return;
    // Switching off restores the three switches from their parameters, restarts the run at the
    // zeta pass with ua gliding and zeta tuned within 0..4 going down, and silences gamma.
    d.tuning_on = 0;
    d.tune_state = BrassTuneState::IDLE;
    d.transient_on = d.intValue(70);
    d.global_reed_values = d.intValue(59);
    d.pitch_tracking_on = d.intValue(64);
    d.tuning_pass = BrassTuningPass::ZETA_PASS;
    d.zeta_table = d.zetaTuningTable.values.data();
    d.zeta_var = &d.zeta_cur;
    d.zeta_target = d.zeta_cur;
    d.glide_table = d.baUPitchTable.values.data();
    d.glide_var = &d.ua_cur;
    d.glide_target = d.ua_cur;
    d.tuned_var = &d.zeta_cur;
    d.tune_upper = 4.0;
    d.tune_lower = 0.0;
    d.tune_direction = -1;
    d.env_state = BrassEnvState::RELEASE;
    d.gamma_cur = d.gamma_level = d.gamma_out = d.gamma_target = 0.0;
}

void recomputeMiddleNotes(BrassData& d) noexcept
{
    // Only notes 20 to 95 are rebuilt, each at its current length.
    for (int n = 20; n <= 95; ++n)
        recomputeBoreNote(d, d.tube_length[static_cast<size_t>(n)], n);
}

} // namespace

void computeLipOscillator(BrassData& d) noexcept
{
    const double fs = d.sample_rate_d;
    const double Q = d.value(19);
    const double Ga = d.value(21);
    const double phi = d.value(27);
    const double wa = d.reed_omega;
    auto& l = d.lip_coefs;
    // l[0..5] feed back at delays 1, 2, 3, D, D+1 and D+2, and l[6..11] feed forward at the same
    // delays, as tuneWeakReed evaluates them; unused taps stay 0.
    l.fill(0.0);
    // reed_mode -1 builds a delayed-feedback model whose delay follows the lip frequency; the
    // other mode builds a two-pole resonator with its delay fixed at 3.
    if (d.reed_mode == -1) {
        const double h0 = 0.8105694691387021 * Q;
        // wp is real only while h0 here, or Q in the other mode, stays below 2 in magnitude.
        const double wp = 2.0 * wa / std::sqrt(4.0 - h0 * h0);
        // Subtracting 1/99998 before the floor rounds an exact half down; the delay is at least 1.
        d.lip_delay = clampDelay(std::floor(kPi * fs / wp + 0.5 - 1.0 / 99998.0), 1);
        // lip_phase_delay scales lip_delay by phi, rounded and at least 0.
        d.lip_phase_delay = clampDelay(std::floor(phi * d.lip_delay * 0.005555555555555556 + 0.5), 0);
        const double t = std::exp(-1.2732395447351654 * Q);
        const double h = 1.0 - 0.5 * h0 * wp / fs;
        const double r = 0.63661977236758 * Ga * wp / fs;
        l[0] = h;
        l[3] = -t;
        l[4] = t * h;
        l[6] = r;
        l[10] = -r * t;
    } else {
        d.lip_delay = 3;
        const double wp = 2.0 * wa / std::sqrt(4.0 - Q * Q);
        d.lip_phase_delay = clampDelay(std::floor(0.01745329251994 * fs * phi / wp + 0.5), 0);
        const double H = fs * fs / (wp * wp);
        const double A = fs * Q / (2.0 * wp);
        const double li = 1.0 / (H + A);
        l[0] = (2.0 * H - 1.0) * li;
        l[1] = (A - H) * li;
        l[6] = li * Ga;
    }
}

void computePitchBandPass(BrassData& d) noexcept
{
    const double fs = d.sample_rate_d;
    const double W = d.value(62);
    const double Q = d.value(61);
    // Per note, two second-order sections at fn·W and fn/W are multiplied into one fourth-order
    // filter: with W = 2, A4's edges sit at 880 and 220 Hz.
    for (int n = 0; n < kBrassNotes; ++n) {
        const double fn = d.reference_a4 * std::pow(2.0, (n - 69) / 12.0);
        const double w1 = 2.0 * kPi * fn * W / fs, w2 = 2.0 * kPi * fn / (W * fs);
        const double a1 = std::sin(w1) / (2.0 * Q), a2 = std::sin(w2) / (2.0 * Q);
        const double lp[3] = {1.0 + a1, -2.0 * std::cos(w1), 1.0 - a1};
        const double hp[3] = {1.0 + a2, -2.0 * std::cos(w2), 1.0 - a2};
        const double norm = 1.0 / ((1.0 + a1) * (1.0 + a2));
        BrassFilterNote& f = d.filters[static_cast<size_t>(n)];
        // The loop convolves the two denominators into five taps, scaled so the leading one is 1,
        // which the next line pins exactly.
        for (size_t k = 0; k < 5; ++k) {
            double s = 0.0;
            for (size_t i = 0; i < 3; ++i)
                if (k >= i && k - i < 3)
                    s += lp[i] * hp[k - i];
            f.bandpassA[k] = s * norm;
        }
        f.bandpassA[0] = 1.0;
        const double kk = (1.0 - std::cos(w1)) * (1.0 + std::cos(w2)) / (4.0 * (1.0 + a1) * (1.0 + a2));
        // The numerator is kk·(1 - z^-2)², the product of the two sections' numerators.
        f.bandpassB = {kk, 0.0, -2.0 * kk, 0.0, kk};
    }
}

void computeTransientLowPass(BrassData& d) noexcept
{
    const double fs = d.sample_rate_d;
    const double Q = std::max(d.value(71), 1e-6); // a quality of 0 would divide by zero
    for (int n = 0; n < kBrassNotes; ++n) {
        const double fn = d.reference_a4 * std::pow(2.0, (n - 69) / 12.0);
        // A second-order low-pass at each note's frequency; every tap is divided by 1 + alpha so
        // the leading feedback tap is 1.
        const double w = 2.0 * kPi * fn / fs;
        const double alpha = std::sin(w) / (2.0 * Q);
        const double e = 1.0 + alpha;
        const double cw = std::cos(w);
        BrassFilterNote& f = d.filters[static_cast<size_t>(n)];
        f.transientA = {1.0, -2.0 * cw / e, (1.0 - alpha) / e};
        f.transientB = {(1.0 - cw) / (2.0 * e), (1.0 - cw) / e, (1.0 - cw) / (2.0 * e)};
    }
}

void computeZetaDefault(BrassData& d) noexcept
{
    const double r = d.value(4);
    for (size_t n = 0; n < kBrassNotes; ++n) {
        const double W = d.reedWidthTable.values[n], H = d.reedHeightTable.values[n];
        const double mu = d.reedMassTable.values[n], F = d.reedFreqTable.values[n];
        // Each note's default zeta comes from its width, height, mass and lip frequency and from
        // the global parameter 4; it is stored as float.
        d.zeta_default[n] = static_cast<float>(0.8749 * W * std::sqrt(H / mu) / (F * r * r));
    }
    // During a U_a pass zeta glides to the current note's new default instead of jumping.
    if (zetaGlides(d))
        glide(d, d.zeta_default[static_cast<size_t>(clampIndex(d.cur_note))]);
}

void computeK1Table(BrassData& d) noexcept
{
    const double r = d.value(4), psi = d.value(18);
    for (size_t n = 0; n < kBrassNotes; ++n) {
        const double wh = static_cast<double>(d.reedWidthTable.values[n]) * d.reedHeightTable.values[n];
        // k1 grows with the square of width times height and falls with the fourth power of
        // parameter 4.
        d.k1_table[n] = static_cast<float>(wh * wh * psi * 0.1032 * 1e-6 / (r * r * r * r));
    }
}

void computeK2Table(BrassData& d) noexcept
{
    const double psi = d.value(18);
    for (size_t n = 0; n < kBrassNotes; ++n) {
        const double F = d.reedFreqTable.values[n];
        // k2 grows with the square of the note's lip frequency.
        d.k2_table[n] = static_cast<float>(F * F * static_cast<double>(d.reedHeightTable.values[n]) * psi *
                                           1.32367e-7 * d.reedMassTable.values[n]);
    }
}

namespace {

void resetInstrument(CModule* record) noexcept
{
    BrassData& d = *brassData(record);
    // The lip delay is pinned, with no slide pending, before the defaults are written.
    clearRings(d);
    d.lip_delay_cur = d.lip_delay_target = d.lip_delay;
    d.lip_delay_step = 0.0;
    setAndReport(record, d, 7, 1.027988f);
    setAndReport(record, d, 43, 1.048382f);
    setAndReport(record, d, 45, 1.027988f);
    setAndReport(record, d, 21, 2.0f);
    setAndReport(record, d, 42, 0.006344f);
    setAndReport(record, d, 40, 0.00154f);
    setAndReport(record, d, 39, 0.01633f);
    setAndReport(record, d, 4, 0.002098f);
    d.tube_theta = 0.034907;
    setAndReport(record, d, 3, 2.0000238f);
    setAndReport(record, d, 23, 0.4f);
    setAndReport(record, d, 26, 1.0f);
    setAndReport(record, d, 22, 0.4f);
    setAndReport(record, d, 35, 0.075f);
    // The bore is rebuilt only after the parameters whose changes rebuild it elsewhere are set.
    computeBoreModel(d);
    std::fill(d.lengthCorrectionTable.values.begin(), d.lengthCorrectionTable.values.end(), 0);
    d.length_correction_loaded.fill(0);
    for (size_t n = 0; n < kBrassNotes; ++n) {
        d.noteCorrespTable.values[n] = static_cast<int>(n);
        d.freqShiftTable.values[n] = 0.0f;
        d.reedFreqTable.values[n] = 3149.6062f;
        d.reedDephTable.values[n] = 45.0f;
        d.reedQTable.values[n] = 0.5f;
        d.reedMassTable.values[n] = 0.025f;
        d.baUPitchTable.values[n] = 0.0f;
    }
    // zeta_default, k1 and k2 follow from the per-note tables just written, and the zeta rows are
    // filled from zeta_default, so this order is needed.
    computeZetaDefault(d);
    computeK1Table(d);
    computeK2Table(d);
    for (size_t n = 0; n < kBrassNotes; ++n) {
        d.zetaTuningTable.values[n].fill(d.zeta_default[n]);
        d.reedBaUTable.values[n].fill(0.0);
    }
}

} // namespace

void brassParameterChanged(CModule* record, int id, int kind)
{
    BrassData* dp = brassData(record);
    // Only loads and messages are handled; every load first refreshes all delays, even when the id
    // then turns out unknown.
    if (!dp || (kind != kChangeLoaded && kind != kChangeMessage))
        return;
    BrassData& d = *dp;
    if (kind == kChangeLoaded)
        loadRefresh(d);
    Parameter* param = d.parameter(id);
    if (!param)
        return;
    const float v = param->getValue();
    // While loading, a value equal to the one held before the load is skipped.
    if (kind == kChangeLoaded && d.loading_state && v == d.value_before_load[static_cast<size_t>(id)])
        return;
    const bool message = kind == kChangeMessage;
    // Position 1 marks a press for the ids that act as buttons.
    const bool atOne = param->getPosition() == 1;
    const size_t cur = static_cast<size_t>(clampIndex(d.cur_note));
    switch (id) {
    case 1:
        // The reset runs only on a message press.
        if (message && atOne) {
            resetInstrument(record);
            allDone(d, kind);
        }
        break;
    case 2:
        // Tuning runs on a press of either kind.
        if (atOne)
            tuneInstrument(d);
        break;
    case 3:
        d.tube_theta = v * kDegree;
        computeBoreModel(d);
        allDone(d, kind);
        break;
    case 4:
        recomputeMiddleNotes(d);
        computeZetaDefault(d);
        computeK1Table(d);
        allDone(d, kind);
        zetaReport(record, d);
        break;
    case 5:
        // A value of 0 gives sign +1, and any other value gives -1.
        d.extremity_sign = v == 0.0f ? 1 : -1;
        computeBoreModel(d);
        allDone(d, kind);
        break;
    case 6:
        d.radiation_sign = v == 0.0f ? 1 : -1;
        computeBoreModel(d);
        break;
    case 7:
    case 10:
    case 43:
    case 44:
    case 45:
        computeBoreModel(d);
        break;
    case 8:
        // A new overblow note marks the current note and every note above it as done.
        computeBoreModel(d);
        if (message)
            for (size_t n = cur; n < kBrassNotes; ++n)
                d.tuningDoneTable.values[n] = 1;
        break;
    case 11:
        noteEdit(d, d.reedHeightTable, v, kind);
        computeZetaDefault(d);
        computeK1Table(d);
        computeK2Table(d);
        zetaReport(record, d);
        break;
    case 12:
        computeZetaDefault(d);
        computeK2Table(d);
        computeK1Table(d);
        break;
    case 13:
        noteEdit(d, d.reedFreqTable, v, kind);
        // Editing the lip frequency slides the lips to it at once.
        lipSlide(d, v);
        computeZetaDefault(d);
        computeK2Table(d);
        zetaReport(record, d);
        break;
    case 14:
    case 17:
        computeZetaDefault(d);
        computeK2Table(d);
        break;
    case 15:
        noteEdit(d, d.reedWidthTable, v, kind);
        computeZetaDefault(d);
        computeK1Table(d);
        zetaReport(record, d);
        break;
    case 16:
        noteEdit(d, d.reedMassTable, v, kind);
        computeZetaDefault(d);
        computeK2Table(d);
        zetaReport(record, d);
        break;
    case 18:
        computeK2Table(d);
        computeK1Table(d);
        allDone(d, kind);
        break;
    case 19:
        noteEdit(d, d.reedQTable, v, kind);
        computeLipOscillator(d);
        break;
    case 21:
        computeLipOscillator(d);
        allDone(d, kind);
        break;
    case 24:
        if (uaGlides(d))
            glide(d, v);
        else
            d.ua_cur = v;
        break;
    case 25: {
        const size_t vel = static_cast<size_t>(clampIndex(d.intValue(127)));
        for (size_t n = 0; n < kBrassNotes; ++n)
            d.baUPitchTable.values[n] = static_cast<float>(d.reedBaUTable.values[n][vel]);
        break;
    }
    case 27:
        noteEdit(d, d.reedDephTable, v, kind);
        // The phase ramp restarts from the current phase delay before the oscillator changes it.
        d.phase_ramp = 0.0;
        d.old_lip_phase_delay = d.lip_phase_delay;
        computeLipOscillator(d);
        break;
    case 29:
        // A value of 0 selects mode 1 and any other value -1; the lip delay then slides to its new
        // value as in lipSlide, without keeping the old coefficients.
        d.reed_mode = v == 0.0f ? 1 : -1;
        d.delay_slide_len = d.interp_len + d.lip_delay;
        computeLipOscillator(d);
        d.lip_delay_target = d.lip_delay;
        d.lip_delay_step = (d.lip_delay - d.lip_delay_cur) / d.delay_slide_len;
        break;
    case 30:
        d.closing_ramp_inc = rampIncrement(d, v);
        break;
    case 31:
        d.interp_len = lengthOf(d, v);
        d.interp_inv = 1.0 / d.interp_len;
        break;
    case 32:
        if (zetaGlides(d))
            glide(d, v);
        else
            d.zeta_cur = v;
        break;
    case 36:
        recomputeMiddleNotes(d);
        break;
    case 38:
        d.choc_mode = v == 0.0f ? -1 : 1;
        allDone(d, kind);
        break;
    case 39:
    case 40:
    case 42:
        computeBoreModel(d);
        allDone(d, kind);
        break;
    case 41:
        d.embouchure_theta = v * kDegree;
        computeBoreModel(d);
        allDone(d, kind);
        break;
    case 46:
        if (v == 0.0f || v == 1.0f)
            d.localized_flag = static_cast<int32_t>(v);
        computeBoreModel(d);
        break;
    case 49:
        // Shifts apply only from messages, and only with strong lips.
        if (message && d.strong_reed_flag == 1) {
            d.freqShiftTable.values[cur] = v;
            double f = 0.0;
            if (d.global_reed_values == 1) {
                Parameter* reedFrequency = d.parameter(13);
                f = reedFrequency->getValue();
                reedFrequency->setValue(static_cast<float>(f - v));
            } else {
                // Per note, the lip frequency is the note's frequency less its shift: 440 Hz
                // shifted by 5 gives 435 Hz.
                for (size_t n = 0; n < kBrassNotes; ++n)
                    d.reedFreqTable.values[n] =
                        static_cast<float>(d.note_frequency[n] - static_cast<double>(d.freqShiftTable.values[n]));
                f = d.reedFreqTable.values[cur];
            }
            lipSlide(d, f);
            computeZetaDefault(d);
            allDone(d, kind);
        }
        break;
    case 51:
        d.slide_ramp_inc = rampIncrement(d, v);
        break;
    case 53:
        if (v == 0.0f || v == 1.0f)
            d.strong_reed_flag = static_cast<int32_t>(v);
        // A load sets the flag only. Every state holds strong_reed (1 by default), and rewriting the
        // lips' per-note frequencies, which no state holds, to the notes' own threw every reloaded
        // instrument onto another bore mode: A2 at 94 Hz, A4 at 148 Hz.
        if (v == 1.0f && message)
            for (size_t n = 0; n < kBrassNotes; ++n)
                d.reedFreqTable.values[n] =
                    static_cast<float>(d.note_frequency[n] - static_cast<double>(d.freqShiftTable.values[n]));
        allDone(d, kind);
        break;
    case 56:
        if (message && d.global_reed_values == 0) {
            d.gammaCoefTable.values[cur] = v;
            if (d.full_range_flag == 1)
                std::fill(d.gammaCoefTable.values.begin(), d.gammaCoefTable.values.end(), v);
        }
        break;
    case 57:
        if (message) {
            d.noteCorrespTable.values[cur] = clampIndex(static_cast<int>(v));
            allDone(d, kind);
        }
        break;
    case 59:
        if (v == 1.0f)
            d.global_reed_values = 1;
        else if (v == 0.0f)
            d.global_reed_values = 0;
        break;
    case 61:
    case 62:
        computePitchBandPass(d);
        break;
    case 64:
        d.pitch_tracking_on = v != 0.0f ? 1 : 0;
        if (d.tuning_on == 1) {
            d.pitch_tracking_on = 1;
            // While tuning, tracking stays on and the switch is set back to 0 and reported.
            param->setValue(0.0f);
            report(record, param);
        }
        break;
    case 65:
        computeZetaDefault(d);
        computeK1Table(d);
        break;
    case 66:
    case 67:
        if (atOne) {
            const int step = id == 66 ? 1 : -1;
            // Each press moves the stored correction, its loaded copy and the running tube delay
            // by one sample together, so a later loadRefresh agrees.
            d.lengthCorrectionTable.values[cur] += step;
            d.length_correction_loaded[cur] += step;
            d.tube_delay[cur] = clampDelay(d.tube_delay[cur] + step, 1);
            if (message)
                d.tuningDoneTable.values[cur] = 1;
        }
        break;
    case 69:
        if (v == 0.0f || v == 1.0f)
            d.full_range_flag = static_cast<int32_t>(v);
        break;
    case 70:
        if (v == 0.0f || v == 1.0f)
            d.transient_on = static_cast<int32_t>(v);
        break;
    case 71:
        computeTransientLowPass(d);
        break;
    case 72:
        tuningSwitch(d, static_cast<int>(v));
        break;
    case 73:
        d.gamma_cur = v;
        d.pitch_flag = BrassPitchFlag::SEARCHING;
        break;
    case 74:
        d.attack1_len = lengthOf(d, v);
        d.attack1_inv = 1.0 / d.attack1_len;
        break;
    case 75:
        // The overshoot is the reciprocal of the value, floored at 10^-6 against 0: 0.8 gives
        // 1.25.
        d.attack_overshoot = 1.0 / std::max(static_cast<double>(v), 1e-6);
        break;
    case 76:
        d.attack2_len = lengthOf(d, v);
        d.attack2_inv = 1.0 / d.attack2_len;
        break;
    case 77:
        d.release_len = lengthOf(d, v);
        d.release_inv = 1.0 / d.release_len;
        break;
    case 79:
        if (v == 0.0f || v == 1.0f) {
            d.mod_wheel_flag = static_cast<int32_t>(v);
            d.legato_state = BrassLegatoState::VELOCITY;
        }
        break;
    case 83:
        // Values other than 0 and 1 leave the mode unchanged.
        if (v == 1.0f)
            d.dynamics_mode = BrassDynamicsMode::BREATH;
        else if (v == 0.0f)
            d.dynamics_mode = BrassDynamicsMode::VELOCITY_OR_WHEEL;
        break;
    case 93:
    case 94:
        if (message && d.global_reed_values == 0) {
            ArrayParameter<float>& t = id == 93 ? d.gammaMinTable : d.gammaMaxTable;
            t.values[cur] = v;
            d.tuningDoneTable.values[cur] = 1;
            if (d.full_range_flag == 1) {
                std::fill(t.values.begin(), t.values.end(), v);
                allDone(d, kind);
            }
        }
        break;
    case 129:
        noteEdit(d, d.gammaRefTuningTable, v, kind);
        break;
    case 134:
        if (message && atOne)
            allDone(d, kind);
        break;
    case 137:
        d.sustain_len = lengthOf(d, v);
        break;
    case 138:
        d.release_auto_len = lengthOf(d, v);
        d.release_auto_inv = 1.0 / d.release_auto_len;
        break;
    case 141:
        d.legato_len = lengthOf(d, v);
        d.legato_inv = 1.0 / d.legato_len;
        break;
    default:
        break; // read where it is needed, or a listing that writes nothing
    }
}

} // namespace qel
