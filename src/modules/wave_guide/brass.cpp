// "brass": the record, its construction, its bore impedance model and its parameter-changed work.
#include "modules/wave_guide/brass.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include "dsp/fast_pow2.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <mutex>
#include <new>

namespace qel {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSoundSpeed = 340.0;
constexpr double kDegree = 0.017453292519943278;
constexpr int kTanhSize = 655360;

enum Display : int { kNumber = 1, kHz = 3, kOnOff = 9 };

// One row of the parameter list: 'f' float, 'i' integer, 'a' a per-note table.
struct ParameterRow {
    int id;
    const char* name;
    char kind;
    float min, max, def;
    int display;
    bool saved;
};

// Registration (and saving) order.
constexpr ParameterRow kRows[kBrassParameterCount] = {
    {1, "reset_instrument", 'i', 0, 1, 0, kOnOff, false},
    {134, "tuning_reset", 'i', 0, 1, 0, kOnOff, false},
    {2, "tune_instrument", 'i', 0, 1, 0, kOnOff, false},
    {37, "dump_instrument", 'i', 0, 1, 0, kOnOff, false},
    {52, "impedance", 'i', 0, 1, 0, kOnOff, false},
    {54, "corresp_table", 'i', 0, 1, 0, kOnOff, false},
    {4, "tube_radius", 'f', 0.001f, 0.05f, 0.007f, kNumber, true},
    {3, "tube_theta_degree", 'f', 0, 5, 0, kNumber, true},
    {5, "tube_extremity", 'i', 0, 1, 0, kOnOff, true},
    {6, "radiation_losses", 'i', 0, 1, 0, kOnOff, true},
    {10, "tube_radius_rad", 'f', 0, 0.1f, 0.0025f, kNumber, true},
    {47, "piston", 'i', 0, 25, 7, kNumber, true},
    {48, "pitchbase", 'i', 0, 127, 35, kNumber, true},
    {82, "pitchtrack_wait", 'i', 0, 127, 20, kNumber, true},
    {80, "tuning_param_first_step", 'f', 0.001f, 0.2f, 0.01f, kNumber, true},
    {81, "transient_nb_periods", 'i', 0, 127, 10, kNumber, true},
    {9, "burger_coef", 'f', 0, 10, 0, kNumber, true},
    {8, "overblow_note", 'i', 0, 127, 69, kNumber, true},
    {7, "tube_losses_gain", 'f', 0.1f, 10, 1, kNumber, true},
    {40, "embouchure_radius", 'f', 0.001f, 0.05f, 0.005f, kNumber, true},
    {39, "embouchure_length", 'f', 0, 0.1f, 0, kNumber, true},
    {41, "embouchure_conicity", 'f', 0, 20, 0, kNumber, true},
    {43, "loss_embouchure", 'f', 0.1f, 10, 1, kNumber, true},
    {136, "breath_sensitivity", 'f', 0, 3, 0, kNumber, true},
    {42, "cup_radius", 'f', 0, 0.05f, 0.01f, kNumber, true},
    {45, "embouchure_gain", 'f', 0.1f, 10, 1, kNumber, true},
    {44, "loss_embouchure_rad", 'f', 0, 1, 1, kNumber, true},
    {46, "localized_variables", 'i', 0, 1, 0, kOnOff, true},
    {13, "reed_frequency", 'f', 0, 4000, 2205.228f, kHz, false},
    {14, "reed_freq", 'a', 0, 0, 0, 0, true},
    {49, "frequency_shift", 'f', 0, 127, 0, kHz, false},
    {50, "freq_shift", 'a', 0, 0, 0, 0, true},
    {19, "reed_quality_factor", 'f', 0.01f, 1, 0.228268f, kNumber, false},
    {20, "reed_Q", 'a', 0, 0, 0, 0, true},
    {21, "reed_gain", 'f', -5, 5, 1, kNumber, true},
    {22, "reed_opening", 'f', 0, 1, 0.05f, kNumber, true},
    {23, "reed_viscosity", 'f', 0.01f, 1, 0.01f, kNumber, true},
    {24, "U_a", 'f', -5, 5, 0, kNumber, false},
    {25, "reed_baU", 'a', 0, 0, 0, 0, true},
    {107, "zeta_tuning", 'a', 0, 0, 0, 0, true},
    {26, "reed_flow_inertia", 'f', 0, 10, 0, kNumber, true},
    {27, "reed_phase_lag", 'f', 0, 360, 100, kNumber, false},
    {28, "reed_deph", 'a', 0, 0, 0, 0, true},
    // On: the record starts with the lips of several modes (reed_mode -1), which the panel shows and
    // a saved state keeps; Off would name the one-mode lips it does not play.
    {29, "mode", 'i', 0, 1, 1, kOnOff, true},
    {38, "choc", 'i', 0, 1, 0, kOnOff, true},
    {133, "tuning_done_led", 'i', 0, 1, 0, kOnOff, false},
    {83, "breath", 'i', 0, 1, 0, kOnOff, true},
    {142, "breath_tune", 'i', 0, 1, 0, kOnOff, true},
    {111, "tuning_variable", 'i', 0, 1, 0, kOnOff, true},
    {79, "mod_wheel", 'i', 0, 1, 0, kOnOff, true},
    {59, "coarse", 'i', 0, 1, 0, kOnOff, true},
    {69, "full_range", 'i', 0, 1, 0, kOnOff, true},
    {53, "strong_reed", 'i', 0, 1, 1, kOnOff, true},
    {35, "z_cor", 'f', 0, 2, 0, kNumber, true},
    {31, "intepolation_time", 'f', 1, 200, 10, kNumber, true},
    {141, "legato_intepolation_time", 'f', 1, 200, 30, kNumber, true},
    {74, "attack1_time", 'f', 1, 500, 10, kNumber, true},
    {91, "attack_mod", 'f', 0, 0.1f, 0, kNumber, true},
    {76, "attack2_time", 'f', 1, 500, 10, kNumber, true},
    {75, "sustain_time", 'f', 0, 1, 1, kNumber, true},
    {77, "release_time", 'f', 1, 500, 10, kNumber, true},
    {138, "release_time_auto", 'f', 500, 5000, 1000, kNumber, true},
    {137, "sustain_time_auto", 'f', 500, 5000, 1000, kNumber, true},
    {30, "hole_closing_time", 'f', 0, 200, 10, kNumber, true},
    {51, "reed_slide_time", 'f', 0, 1000, 10, kNumber, true},
    {33, "noise_gain", 'f', 0, 10, 1, kNumber, true},
    {139, "vibrato_gain_gamma", 'f', 0, 5, 1, kNumber, true},
    {140, "vibrato_gain_zeta", 'f', 0, 5, 1, kNumber, true},
    {34, "noise_color", 'f', 0.001f, 1, 1, kNumber, true},
    {11, "reed_H", 'f', 0, 2, 0.157402f, kNumber, false},
    {12, "reed_height", 'a', 0, 0, 0, 0, true},
    {15, "reed_W", 'f', 0, 0.04f, 0.01f, kNumber, false},
    {65, "reed_width", 'a', 0, 0, 0, 0, true},
    {16, "reed_mu", 'f', 0.001f, 0.1f, 0.0231f, kNumber, false},
    {127, "vel_ref", 'i', 0, 127, 64, kNumber, true},
    {129, "gamma_ref", 'f', 0, 1, 0.75f, kNumber, true},
    {17, "reed_mass", 'a', 0, 0, 0, 0, true},
    {128, "vel_ref_tuning", 'a', 0, 0, 0, 0, true},
    {132, "tuning_done", 'a', 0, 0, 0, 0, true},
    {130, "gamma_ref_tuning", 'a', 0, 0, 0, 0, true},
    {131, "baU_pitch", 'a', 0, 0, 0, 0, true},
    {18, "Psi", 'f', 0, 1000, 0, kNumber, true},
    {32, "zeta", 'f', 0, 3, 0.211352f, kNumber, true},
    {55, "gamma_coef", 'a', 0, 0, 0, 0, true},
    {56, "gamma_selector", 'f', 0, 2, 1, kNumber, false},
    {95, "gamma_min", 'a', 0, 0, 0, 0, true},
    {93, "gamma_min_selector", 'f', 0, 2, 0.25f, kNumber, false},
    {96, "gamma_max", 'a', 0, 0, 0, 0, true},
    {94, "gamma_max_selector", 'f', 0, 2, 1.1f, kNumber, false},
    {73, "gamma_meter", 'f', 0, 2, 0, kNumber, false},
    {58, "note_corresp_table", 'a', 0, 0, 0, 0, true},
    {57, "note_selector", 'i', 0, 127, 0, kNumber, false},
    {60, "pitch_tracking", 'i', 0, 1, 0, kOnOff, false},
    {61, "pitch_tracking_bp_Q", 'f', 0.1f, 3, 0.8f, kNumber, true},
    {62, "pitch_tracking_bp_width", 'f', 1, 2, 1.2f, kNumber, true},
    {63, "pitch_detected", 'f', 0.9f, 1.1f, 0, kNumber, true},
    {64, "correct_pitch", 'i', 0, 1, 0, kOnOff, true},
    {67, "length_correction_minus", 'i', 0, 1, 0, kOnOff, false},
    {66, "length_correction_plus", 'i', 0, 1, 0, kOnOff, false},
    {68, "length_correction", 'a', 0, 0, 0, 0, true},
    {85, "tube_D", 'a', 0, 0, 0, 0, true},
    {86, "reg_D", 'a', 0, 0, 0, 0, true},
    {70, "transient_filter", 'i', 0, 1, 0, kOnOff, true},
    {71, "tr_filter_Q", 'f', 0, 128, 50, kNumber, true},
    {72, "tuning_switch", 'i', 0, 1, 0, kOnOff, true},
    {36, "ap", 'f', 0, 1, 0, kNumber, true},
    {78, "register_hole", 'f', 0, 1, 0.86f, kNumber, true},
};

const double* sharedTanhTable()
{
    static std::once_flag once;
    static std::vector<double> table;
    std::call_once(once, [] {
        table.resize(kTanhSize);
        for (int i = 0; i < kTanhSize; ++i)
            table[static_cast<size_t>(i)] = std::tanh(i / 65536.0);
    });
    return table.data();
}

int clampDelay(double x, int low) noexcept
{
    if (!(x >= low))
        return low;
    return x > kBrassMaxDelay ? kBrassMaxDelay : static_cast<int>(x);
}

int clampIndex(int v) noexcept { return v < 0 ? 0 : (v > 127 ? 127 : v); }

// LENGTH(v): milliseconds as whole samples, at least one so that its reciprocal stays finite.
int32_t lengthOf(const BrassData& d, double ms) noexcept
{
    const double n = std::floor(ms * 0.001 * d.sample_rate_d);
    return n >= 1.0 ? (n > 1e9 ? 1000000000 : static_cast<int32_t>(n)) : 1;
}

double rampIncrement(const BrassData& d, double ms) noexcept
{
    return 1.0 / std::floor(ms * 0.001 * d.sample_rate_d + 1.0);
}

// Polynomials in x = z^-1 and w = z^-D of degree at most 1 in w.
struct BorePoly {
    std::array<double, 8> a{}; // w^0
    std::array<double, 8> b{}; // w^1
};

using XPoly = std::array<double, 8>;

XPoly xpoly(double c0, double c1 = 0, double c2 = 0)
{
    XPoly p{};
    p[0] = c0;
    p[1] = c1;
    p[2] = c2;
    return p;
}

XPoly mulX(const XPoly& p, const XPoly& q)
{
    XPoly r{};
    for (size_t i = 0; i < 8; ++i)
        for (size_t j = 0; i + j < 8; ++j)
            r[i + j] += p[i] * q[j];
    return r;
}

BorePoly mul(const XPoly& p, const BorePoly& q) { return {mulX(p, q.a), mulX(p, q.b)}; }

BorePoly add(const BorePoly& p, const BorePoly& q, double k = 1.0)
{
    BorePoly r;
    for (size_t i = 0; i < 8; ++i) {
        r.a[i] = p.a[i] + k * q.a[i];
        r.b[i] = p.b[i] + k * q.b[i];
    }
    return r;
}

BorePoly scale(const BorePoly& p, double k)
{
    BorePoly r = p;
    for (size_t i = 0; i < 8; ++i) {
        r.a[i] *= k;
        r.b[i] *= k;
    }
    return r;
}

// What both bore operations compute first: the mouthpiece.
struct Mouthpiece {
    double St, Se, Sc, V, lc, wm, t, u, Le;
    bool present;
};

Mouthpiece mouthpieceOf(const BrassData& d) noexcept
{
    const double fs = d.sample_rate_d;
    const double rt = d.value(4);
    const double Le = d.value(39);
    const double re = d.value(40);
    const double rc = std::max(d.value(42), 1e-4); // a cup of no area would divide by zero
    const double thetaE = d.embouchure_theta;
    double W = re, rl = re;
    if (Le != 0.0 && thetaE != 0.0) {
        const double xe = re / std::sin(thetaE / 2.0);
        W = re / std::sqrt(xe / (xe + Le));
        const double k = 1.0 + 0.41666666666666663 * Le / xe;
        rl = k * k * W;
    }
    Mouthpiece m{};
    m.Le = Le;
    m.St = kPi * rt * rt;
    m.Se = kPi * W * W;
    m.Sc = kPi * rc * rc;
    m.V = 2.094395102393193 * rc * rc * rc;
    m.lc = 2.0 / 3.0 * rc;
    m.wm = Le == 0.0 ? 2.0 * kPi * fs
                     : std::min(fs * 0.49975012493753124, 1.0 / std::sqrt(Le * m.V * 8.65051903114187e-06 / m.Se));
    m.present = Le != 0.0 && m.wm > 0.0 && m.wm < kPi * fs;
    if (Le != 0.0) {
        const double em = std::exp(-0.2003669480401238 * Le * d.value(43) * std::sqrt(m.wm / 2.0) /
                                   (rl * 6269.290230959164));
        m.t = (1.0 - em) / (1.0 + em);
        m.u = Le * (1.0 - m.t) / kSoundSpeed;
    }
    return m;
}

void computeMouthpieceFilter(BrassData& d, const Mouthpiece& m) noexcept
{
    const double fs = d.sample_rate_d;
    const double c = kSoundSpeed;
    auto& k = d.emb_coefs;
    k.fill(0.0);
    d.emb_delay1 = d.emb_delay2 = d.emb_delay3 = d.emb_delay4 = 0;
    if (m.Le == 0.0) {
        k[1] = k[6] = 1.0;
        return;
    }
    const double a = d.value(44);
    const double St = m.St, Se = m.Se, Sc = m.Sc, Le = m.Le, lc = m.lc;
    if (d.localized_flag == 1) {
        const double ab = 1.0 - a;
        const double Al = Le * Sc * ab * fs * fs * lc / (4.0 * c * c * Se);
        const double nl = 1.0 / Al;
        const double J1 = fs * (Sc * lc + Se * Le) / (2.0 * c);
        const double J2 = fs * St * (Se * lc + Sc * Le) / (2.0 * c * Se * Sc);
        const double Hl = nl * Se * Le * ab * fs * fs * lc / (4.0 * c * c * Sc);
        k[0] = a;
        k[1] = 1.0;
        k[2] = -nl * ab * J1 / St;
        k[3] = nl * ab - 2.0;
        k[4] = nl * ab * J1 / St;
        k[5] = 1.0;
        k[6] = Hl;
        k[7] = -nl * ab * J2;
        k[8] = nl * ab * (1.0 - fs * fs * lc * Se * Le / (2.0 * c * c * Sc));
        k[9] = nl * ab * J2;
        k[10] = Hl;
        d.emb_delay2 = 2;
        d.emb_delay3 = 3;
        d.emb_delay4 = 4;
        return;
    }
    const double s1 = (1.0 + Sc / Se + Sc / St + Se / St) / 4.0;
    const double s2 = (St / Se + St / Sc + Se / Sc) / 4.0 + 0.25;
    const double nd = s1 + s2 >= 2.0 ? 2.0 / (s1 + s2) : 1.0;
    const double hd = nd * (1.0 - a);
    k[0] = a;
    k[1] = nd * (1.0 - Sc / St - Se / St + Sc / Se) / 4.0;
    k[2] = -a * k[1];
    k[3] = hd * ((Se / St - Sc / St - Sc / Se) / 4.0 + 0.25);
    k[4] = hd * (1.0 + Sc / St - Sc / Se - Se / St) / 4.0;
    k[5] = hd * s1;
    k[6] = nd * (1.0 + Se / Sc - St / Sc - St / Se) / 4.0;
    k[7] = -a * k[6];
    k[8] = hd * (1.0 + St / Se - St / Sc - Se / Sc) / 4.0;
    k[9] = hd * ((St / Sc - St / Se - Se / Sc) / 4.0 + 0.25);
    k[10] = hd * s2;
    const int Kb = clampDelay(std::floor(Le * fs / 170.0 + 0.5), 0);
    const int Kc = clampDelay(std::floor(lc * fs / 170.0 + 0.5), 0);
    d.emb_delay2 = Kb;
    d.emb_delay3 = Kc;
    d.emb_delay4 = std::min(Kb + Kc, kBrassMaxDelay);
}

// Steps 11 to 18 for one note of tube length G. `full` is the whole-model variant: the allpass
// in the plain cylinder and the register delay.
void boreNote(BrassData& d, const Mouthpiece& m, double G, int note, bool full) noexcept
{
    const double fs = d.sample_rate_d;
    const double c = kSoundSpeed;
    const double rt = d.value(4);
    const double theta = d.tube_theta;
    const bool cone = theta != 0.0;
    const double B = d.value(36);
    double x0 = 0.0, w = 0.0, rbar = rt;
    if (!cone) {
        d.leak_divisor = 1e10;
        w = 534.0707511102643 / G;
    } else {
        x0 = rt / std::sin(theta / 2.0);
        d.leak_divisor = x0;
        w = 85.0 * (88.82643960980404 * x0 + 37.69911184307748 * G + 16.0 * G) /
            ((4.0 * x0 + 9.42477796076937 * x0 + 4.0 * G) * G);
        rbar = (1.0 + 0.41666666666666663 * G / x0) * rt;
    }
    double w1 = w, w2 = 0.0;
    if (m.present) {
        w1 = std::min(w, m.wm);
        w2 = std::max(w, m.wm);
    } else if (!cone) {
        w2 = 3.0 * w;
    } else {
        w2 = 85.0 * (483.6106156533776 * x0 + 87.96459430051412 * G + 16.0 * G) /
             ((25.99114857512853 * x0 + 4.0 * G) * G);
    }
    // Radiation at the bell.
    double Y = d.value(10), rho1 = 1.0, rho2 = 1.0;
    if (d.radiation_sign == -1) {
        const double nob = d.intValue(8);
        const double lob = std::max(c / (4.0 * d.reference_a4 * std::pow(2.0, (nob - 69.0) / 12.0)), 170.0 / fs);
        Y = std::sin(theta / 2.0) * G * (2.0 * std::floor(lob / G) + 1.0) + rt;
        auto rho = [&](double om) {
            const double c2 = c * c, c4 = 13363360000.0;
            const double oy2 = om * om * Y * Y;
            return (c4 - 0.12386311 * c2 * oy2 + oy2 * oy2 / 16.0) / (c4 + 0.87613689 * c2 * oy2 + oy2 * oy2 / 16.0);
        };
        rho1 = rho(w1);
        rho2 = rho(w2);
    }
    BrassBoreNote& rec = d.bore[static_cast<size_t>(note)];
    const double q = 0.6133 * Y * fs;
    rec.radiationFeedback = q / (q + 340.0);
    rec.radiationGain = 1.0 - rec.radiationFeedback;

    // Loop filter fitted through the losses at w1 and w2.
    const double alpha = -0.2003669480401238 * d.value(7) * G / (rbar * 6269.290230959164);
    const double g1 = std::exp(alpha * std::sqrt(2.0 * w1)) * rho1;
    const double g2 = std::exp(alpha * std::sqrt(2.0 * w2)) * rho2;
    const double C1 = std::cos(w1 / fs), C2 = std::cos(w2 / fs);
    const double h1 = g1 * C1 - g2 * C2;
    const double delta = g1 - g2;
    const double sx = d.extremity_sign;
    double p = 0.0, b = sx * (g1 + g2) / 2.0;
    if (delta != 0.0 && h1 * h1 >= delta * delta) {
        const double q2 = h1 - std::sqrt(h1 * h1 - delta * delta);
        const double pFit = q2 / delta;
        const double bFit = sx * std::sqrt((C1 - C2) * g2 * 2.0 * g1 * q2) / delta;
        if (std::isfinite(pFit) && std::isfinite(bFit)) {
            p = pFit;
            b = bFit;
        }
    }
    const double K = -b;

    const double Dreal = G * fs / 170.0 + (C1 - p) * p / ((2.0 * C1 - p) * p - 1.0);
    d.bore_delay[static_cast<size_t>(note)] = clampDelay(std::floor(Dreal + 0.5), 1);
    if (full)
        d.bore_register_delay[static_cast<size_t>(note)] =
            note >= d.intValue(8) ? clampDelay(std::floor(Dreal * 0.33333333333333337 + 0.5), 1)
                                  : d.bore_delay[static_cast<size_t>(note)];

    // The impedance as a rational function in x = z^-1 and w = z^-D.
    const bool allpass = m.present || (!cone && full);
    XPoly P = allpass ? mulX(xpoly(1.0, -p), xpoly(1.0, B)) : xpoly(1.0, -p);
    BorePoly E;
    if (allpass) {
        E.b[0] = K * B;
        E.b[1] = K;
    } else {
        E.b[0] = K;
    }
    BorePoly Pp;
    Pp.a = P;
    BorePoly N, Q;
    const double mc = cone ? c / (2.0 * fs * x0) : 0.0;
    if (!m.present) {
        if (!cone) {
            N = add(Pp, E);
            Q = add(Pp, E, -1.0);
        } else {
            N = mul(xpoly(1.0, -1.0), add(Pp, E));
            Q = add(mul(xpoly(1.0 + mc, mc - 1.0), Pp), mul(xpoly(1.0 - mc, mc - 1.0), E), -1.0);
        }
    } else {
        BorePoly Nb, Qb;
        if (!cone) {
            Nb = add(Pp, E);
            Qb = add(Pp, E, -1.0);
        } else {
            Nb = mul(xpoly(1.0, -1.0), add(Pp, E));
            Qb = add(add(mul(xpoly(1.0 + mc, mc - 1.0), Pp), mul(xpoly(1.0, -1.0), E), -1.0),
                     mul(xpoly(mc, mc), E));
        }
        const double fs2 = 2.0 * fs;
        const XPoly backbore = xpoly(fs2 * m.u + m.t, -fs2 * m.u + m.t);
        const BorePoly I = add(mul(backbore, scale(Qb, m.St)), mul(xpoly(1.0, 1.0), scale(Nb, m.Se)));
        N = scale(mul(xpoly(1.0, 1.0), I), c * m.St);
        Q = add(scale(mul(xpoly(1.0, -1.0), I), fs2 * m.V),
                scale(mul(xpoly(1.0, 2.0, 1.0), Qb), c * m.Se * m.St));
    }
    const double norm = 1.0 / Q.a[0];
    const double gz = d.value(45);
    rec.c.fill(0.0);
    rec.g.fill(0.0);
    rec.f.fill(0.0);
    rec.e.fill(0.0);
    for (size_t k = 0; k < 6; ++k) {
        rec.g[k] = N.a[k] * norm * gz;
        if (k >= 1)
            rec.c[k] = -Q.a[k] * norm;
    }
    for (size_t k = 0; k < 5; ++k) {
        rec.e[k] = N.b[k] * norm * gz;
        rec.f[k] = -Q.b[k] * norm;
    }
}

void report(CModule* record, Parameter* p) noexcept
{
    if (record && record->hostWriter && p)
        record->hostWriter->writeInt(record, p->getIndex(), p->getPosition());
}

void allDone(BrassData& d, int kind) noexcept
{
    if (kind == kChangeMessage)
        std::fill(d.tuningDoneTable.values.begin(), d.tuningDoneTable.values.end(), 1);
}

// NOTE EDIT: the current note's entry, or every entry in full range.
void noteEdit(BrassData& d, ArrayParameter<float>& table, float v, int kind) noexcept
{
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

void lipSlide(BrassData& d, double f) noexcept
{
    if (!(f >= d.min_reed_frequency && f <= d.nyquist))
        return;
    d.phase_ramp = 0.0;
    d.slide_ramp = 0.0;
    d.old_lip_delay = d.lip_delay;
    d.old_lip_coefs = d.lip_coefs;
    d.old_lip_phase_delay = d.lip_phase_delay;
    d.reed_omega = 6.28318530717958 * f;
    d.delay_slide_len = d.lip_delay + d.interp_len;
    computeLipOscillator(d);
    d.lip_delay_target = d.lip_delay;
    d.lip_delay_step = (d.lip_delay - d.lip_delay_cur) / d.delay_slide_len;
}

void zetaReport(CModule* record, BrassData& d) noexcept { report(record, d.parameter(32)); }

// Remembers the delays at this rate behind the 44.1 kHz forms the record writes itself.
void keepOwnDelays(BrassData& d, size_t n, int tube, int reg) noexcept
{
    d.own_tube_delay[n] = tube;
    d.own_register_delay[n] = reg;
    d.own_tube_D[n] = d.tubeDTable.values[n];
    d.own_reg_D[n] = d.regDTable.values[n];
}

void loadRefresh(BrassData& d) noexcept
{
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
        d.tube_delay[n] = ownTube ? clampDelay(d.own_tube_delay[n] + std::floor(correction * k + 0.5), 1)
                                  : clampDelay(std::floor(tube * k + 0.5), 1);
        d.register_delay[n] =
            regD == d.own_reg_D[n] ? d.own_register_delay[n] : clampDelay(std::floor(regD * k + 0.5), 1);
    }
}

void tuningSwitch(CModule* record, BrassData& d, int v) noexcept
{
    (void)record;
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
    for (int n = 20; n <= 95; ++n)
        recomputeBoreNote(d, d.tube_length[static_cast<size_t>(n)], n);
}

void brassDestroy(CModule* record)
{
    if (BrassData* d = brassData(record))
        d->~BrassData();
}

void brassSampleRate(CModule* record, int rate) noexcept
{
    if (rate > 0)
        brassData(record)->sample_rate = static_cast<float>(rate);
}

// The default load, told what each value was before it: a value loaded as it stands leaves the
// model as it is. What a fresh record plays is no parameter's action (loading `ap` or `tube_radius`
// rebuilds the middle notes without the plain cylinder's allpass, `tuning_switch` 0 hands the pitch
// search to zeta), so acting on unchanged values made every reloaded or rebuilt instrument another one.
int brassLoad(CModule* record, std::istream& in)
{
    BrassData* d = brassData(record);
    if (!d)
        return defaultLoadParameters(record, in);
    for (size_t id = 0; id < d->byId.size(); ++id)
        d->value_before_load[id] = d->byId[id] ? d->byId[id]->getValue() : 0.0f;
    struct Loading {
        bool& flag;
        explicit Loading(bool& f) : flag(f) { flag = true; }
        ~Loading() { flag = false; }
    } loading(d->loading_state);
    return defaultLoadParameters(record, in);
}

void brassTick(CModule*) {}
void brassReset(CModule*) {}

void declareParameters(BrassData& d)
{
    size_t floats = 0, ints = 0;
    for (const ParameterRow& row : kRows) {
        floats += row.kind == 'f';
        ints += row.kind == 'i';
    }
    d.floats.resize(floats);
    d.ints.resize(ints);
    size_t fi = 0, ii = 0;
    auto table = [&d](int id) -> Parameter* {
        switch (id) {
        case 14: return &d.reedFreqTable;
        case 50: return &d.freqShiftTable;
        case 20: return &d.reedQTable;
        case 25: return &d.reedBaUTable;
        case 107: return &d.zetaTuningTable;
        case 28: return &d.reedDephTable;
        case 12: return &d.reedHeightTable;
        case 65: return &d.reedWidthTable;
        case 17: return &d.reedMassTable;
        case 128: return &d.velRefTuningTable;
        case 132: return &d.tuningDoneTable;
        case 130: return &d.gammaRefTuningTable;
        case 131: return &d.baUPitchTable;
        case 55: return &d.gammaCoefTable;
        case 95: return &d.gammaMinTable;
        case 96: return &d.gammaMaxTable;
        case 58: return &d.noteCorrespTable;
        case 68: return &d.lengthCorrectionTable;
        case 85: return &d.tubeDTable;
        case 86: return &d.regDTable;
        default: return nullptr;
        }
    };
    auto name = [](auto& a, const ParameterRow& row) {
        a.index = row.id;
        a.name = row.name;
        a.values.resize(kBrassNotes);
    };
    for (const ParameterRow& row : kRows) {
        Parameter* p = nullptr;
        if (row.kind == 'f') {
            BrassFloatParameter& f = d.floats[fi++];
            f.init(row.id, row.min, row.max, row.def, row.name, row.display);
            p = &f;
        } else if (row.kind == 'i') {
            BrassIntParameter& i = d.ints[ii++];
            i.init(row.id, row.min, row.max, row.def, row.name, row.display);
            p = &i;
        } else {
            p = table(row.id);
            if (auto* af = dynamic_cast<ArrayParameter<float>*>(p))
                name(*af, row);
            else if (auto* ai = dynamic_cast<ArrayParameter<int>*>(p))
                name(*ai, row);
            else if (auto* av = dynamic_cast<ArrayParameter<t_note_vel_control>*>(p))
                name(*av, row);
        }
        d.byId[static_cast<size_t>(row.id)] = p;
    }
}

// ---- playing: note events, dynamics, pitch tracking and the signal path ----

// Advances a ramp; true when it has landed on its target.
bool advance(double& current, double target, double step) noexcept
{
    if (std::fabs(step) < std::fabs(target - current)) {
        current += step;
        return false;
    }
    current = target;
    return true;
}

// Levels of the sounding note: gamma(i), index(gamma) and zeta(i).
struct NoteLevels {
    double gmin, gmax;
    const t_note_vel_control* zetaRow;

    double gamma(double i) const noexcept { return gmin + i * 0.007874015748031496 * (gmax - gmin); }
    double index(double g) const noexcept { return gmax != gmin ? (g - gmin) * 127.0 / (gmax - gmin) : 0.0; }
    double zeta(int i) const noexcept { return (*zetaRow)[static_cast<size_t>(clampIndex(i))]; }
};

NoteLevels levelsOf(const BrassData& d, int note) noexcept
{
    const size_t n = static_cast<size_t>(clampIndex(note));
    return {d.gammaMinTable.values[n], d.gammaMaxTable.values[n], &d.zetaTuningTable.values[n]};
}

int roundedLevel(const NoteLevels& lv, double gamma) noexcept
{
    const double x = lv.index(gamma) + 0.5;
    if (!(x >= 1.0))
        return 0;
    return x >= 127.0 ? 127 : static_cast<int>(x);
}

// The release from the current gamma over `length` samples, zeta stepping down level by level.
void startRelease(BrassData& d, const NoteLevels& lv, int32_t length) noexcept
{
    d.gamma_target = 0.0;
    d.gamma_step = -d.gamma_cur / length;
    const int i = roundedLevel(lv, d.gamma_cur);
    if (i == 0) {
        // At or below the lowest level there is no level beneath and nothing to divide by.
        d.zeta_target = lv.zeta(0);
        d.release_len_eff = length;
    } else {
        d.zeta_target = lv.zeta(i - 1);
        const double eff = std::trunc(length * (d.gamma_cur - lv.gmin) / (i * d.gamma_cur));
        d.release_len_eff = eff >= 1.0 ? (eff > 1e9 ? 1000000000 : static_cast<int32_t>(eff)) : 1;
    }
    d.zeta_step = (d.zeta_target - d.zeta_cur) / d.release_len_eff;
    d.level_index = i;
}

void noteOff(BrassData& d) noexcept
{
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

void setAndReport(CModule* record, BrassData& d, int id, float value) noexcept
{
    Parameter* p = d.parameter(id);
    p->setValue(value);
    report(record, p);
}

void clearTuningCounters(BrassData& d) noexcept
{
    d.transient_count = 0;
    d.transient_done = 0;
}

void restartLevel(BrassData& d) noexcept
{
    d.env_state = BrassEnvState::ATTACK1;
    d.pitch_flag = BrassPitchFlag::SEARCHING;
    clearTuningCounters(d);
}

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
    for (auto* ring : {&d.pressure_ring, &d.flow_ring, &d.lip_ring, &d.bandpass_ring})
        std::fill(ring->begin(), ring->end(), 0.0);
    d.lip_delay_cur = d.lip_delay_target = d.lip_delay;
    d.lip_delay_step = 0.0;
    d.gamma_cur = d.gamma_out = 0.0;
    d.gamma_target = d.gammaRefTuningTable.values[n];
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

void noteOn(CModule* record, BrassData& d, float pitch, float pressure, double& blockLipFrequency) noexcept
{
    d.pitch_flag = BrassPitchFlag::SEARCHING;
    const double played = std::trunc(12.0 * pitch + 60.5);
    const bool inRange = played >= 1.0 && played <= 127.0;
    const int m = inRange ? static_cast<int>(played) : d.cur_played_note;
    int note = d.cur_note;
    int interval = 0;
    if (inRange) {
        note = clampIndex(d.noteCorrespTable.values[static_cast<size_t>(m)]);
        const size_t n = static_cast<size_t>(note);
        setAndReport(record, d, 57, static_cast<float>(d.noteCorrespTable.values[n]));
        double f = blockLipFrequency;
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
        if (f >= d.min_reed_frequency && f <= d.nyquist) {
            d.phase_ramp = 0.0;
            d.slide_ramp = 0.0;
            d.old_lip_delay = d.lip_delay;
            d.old_lip_coefs = d.lip_coefs;
            d.old_lip_phase_delay = d.lip_phase_delay;
            d.reed_omega = 6.28318530717958 * d.value(13);
            d.delay_slide_len = d.lip_delay + d.interp_len;
            computeLipOscillator(d);
            d.lip_delay_target = d.lip_delay;
            d.lip_delay_step = (d.lip_delay - d.lip_delay_cur) / d.delay_slide_len;
        }
        interval = note - d.cur_note;
        d.prev_note = d.cur_note;
        d.cur_note = note;
    }
    d.prev_played_note = d.cur_played_note;
    d.cur_played_note = m;
    const double hole = d.value(78);
    const int overblow = d.intValue(8);
    d.register_gain_cur = d.cur_note >= overblow ? hole : 1.0;
    d.register_gain_prev = d.prev_note >= overblow ? hole : 1.0;

    const double period = d.note_period[static_cast<size_t>(clampIndex(d.cur_note))];
    const double tl = std::floor(d.intValue(81) * period / d.sample_period);
    d.transient_len = tl > 1e9 ? 1000000000 : static_cast<int32_t>(tl);
    d.transient_count = 0;
    d.transient_done = 0;

    const bool afterSilence = d.silence_count >= 21;
    if (afterSilence && d.mod_wheel_flag == 0) {
        d.legato_state = BrassLegatoState::VELOCITY;
        d.first_after_silence = 1;
    }
    const NoteLevels lv = levelsOf(d, d.cur_note);
    if (d.legato_state == BrassLegatoState::VELOCITY) {
        const double vel = std::floor(127.0 * static_cast<double>(pressure));
        const int v = vel >= 0.0 ? (vel > 127.0 ? 127 : static_cast<int>(vel)) : 0;
        d.gamma_level = lv.gamma(v);
        if (!afterSilence) {
            d.gamma_target = d.gamma_level;
            d.gamma_step = (d.gamma_target - d.gamma_cur) * d.legato_inv;
            d.zeta_target = lv.zeta(v);
            d.zeta_step = (d.zeta_target - d.zeta_cur) * d.legato_inv;
        } else {
            d.gamma_target = std::min(lv.gmax, d.gamma_level * d.attack_overshoot);
            const double ti = lv.index(d.gamma_target);
            d.zeta_target = lv.zeta(ti >= 127.0 ? 127 : (ti > 0.0 ? static_cast<int>(ti) : 0));
            const double a = fastPow2(static_cast<float>((64 - v) * d.value(91)));
            d.gamma_step = (d.gamma_target - d.gamma_cur) / (d.attack1_len * a);
            d.zeta_step = (d.zeta_target - d.zeta_cur) / (d.attack1_len * a);
        }
        d.level_index = v;
    } else {
        d.wheel_state = BrassWheelState::FOLLOWING;
        const int w = clampIndex(static_cast<int>(d.wheel_level));
        d.gamma_target = d.gamma_level = lv.gamma(w);
        d.gamma_step = (d.gamma_target - d.gamma_cur) * d.interp_inv;
        d.zeta_target = lv.zeta(w);
        d.zeta_step = (d.zeta_target - d.zeta_cur) * d.interp_inv;
        d.level_index = w;
    }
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

void modWheel(BrassData& d, double wheel) noexcept
{
    if (wheel == d.prev_wheel || !d.note_active)
        return;
    d.legato_state = BrassLegatoState::WHEEL;
    d.pitch_flag = BrassPitchFlag::SEARCHING;
    const double x = std::floor(127.0 * wheel);
    const int w = x >= 0.0 ? (x > 127.0 ? 127 : static_cast<int>(x)) : 0;
    d.wheel_level = w;
    const NoteLevels lv = levelsOf(d, d.cur_note);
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
        case BrassWheelState::RELEASED:
            d.gamma_level = lv.gamma(w);
            d.level_index = w;
            break;
        }
    }
    d.prev_wheel = wheel;
}

// Gamma and zeta together; true when gamma lands.
bool rampGammaAndZeta(BrassData& d) noexcept
{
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
            if (!landed && !d.reattack_pending && roundedLevel(lv, d.gamma_cur) == d.level_index - 1) {
                d.zeta_cur = lv.zeta(d.level_index);
                d.level_index = std::max(d.level_index - 1, 0);
                d.zeta_target = lv.zeta(d.level_index);
                d.zeta_step = (d.zeta_target - d.zeta_cur) / d.release_len_eff;
            }
        }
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

void breathControl(BrassData& d, double breath, double bend) noexcept
{
    const NoteLevels lv = levelsOf(d, d.cur_note);
    const double u = breath != 0.0 ? lv.gmax * breath : 0.0;
    d.gamma_target = u;
    d.gamma_step = (u - d.gamma_cur) * d.interp_inv;
    if (u > lv.gmin) {
        const double i = lv.gmax != lv.gmin ? std::trunc((u - lv.gmin) * 127.0 / (lv.gmax - lv.gmin)) : 0.0;
        d.zeta_target = (1.0 - bend * d.value(136)) * lv.zeta(i >= 127.0 ? 127 : static_cast<int>(i));
    } else {
        d.zeta_target = lv.zeta(0);
    }
    d.zeta_step = (d.zeta_target - d.zeta_cur) * d.interp_inv;
    if (std::fabs(u - d.gamma_cur) > std::fabs(d.gamma_step)) {
        d.gamma_cur += d.gamma_step;
        d.zeta_cur += d.zeta_step;
    } else {
        d.gamma_cur = u;
        d.zeta_cur = d.zeta_target;
    }
}

void endMarking(CModule* record, BrassData& d, size_t n) noexcept
{
    d.tuningDoneTable.values[n] = 0;
    setAndReport(record, d, 133, 0.0f);
}

void endRun(CModule* record, BrassData& d, size_t n, double gammaStep) noexcept
{
    d.env_state = BrassEnvState::RELEASE;
    d.tune_state = BrassTuneState::IDLE;
    d.gamma_target = 0.0;
    d.gamma_step = gammaStep;
    d.level_index = -1;
    if (d.tuning_pass == BrassTuningPass::UA_PASS)
        endMarking(record, d, n);
}

bool flagDecided(const BrassData& d) noexcept
{
    return d.pitch_flag == BrassPitchFlag::IN_TUNE || d.pitch_flag == BrassPitchFlag::TOO_HIGH ||
           d.pitch_flag == BrassPitchFlag::TOO_LOW;
}

void tuningStep(CModule* record, BrassData& d) noexcept
{
    const int note = clampIndex(d.cur_note);
    const size_t n = static_cast<size_t>(note);
    const NoteLevels lv = levelsOf(d, note);
    ++d.tuning_samples;
    d.noise_amp = 0.0;
    const double ag = d.level_index >= 20 ? d.tuning_rate_fast : d.tuning_rate_slow;
    const bool sustain = d.env_state == BrassEnvState::SUSTAIN;
    switch (d.tune_state) {
    case BrassTuneState::IDLE:
        break;
    case BrassTuneState::UA_SEARCH:
        if (!sustain)
            break;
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
            const double gmax = lv.gmax;
            const double gmin = d.gamma_cur - 0.016 * (gmax - d.gamma_cur);
            d.gammaMinTable.values[n] = static_cast<float>(gmin);
            const double gminStored = d.gammaMinTable.values[n];
            const double iref = gmax != gminStored
                                    ? std::trunc((d.gammaRefTuningTable.values[n] - gminStored) * 127.0 /
                                                 (gmax - gminStored))
                                    : 0.0;
            const int i = iref >= 127.0 ? 127 : (iref > 0.0 ? static_cast<int>(iref) : 0);
            d.velRefTuningTable.values[n] = i;
            d.reedBaUTable.values[n][static_cast<size_t>(i)] = d.baUPitchTable.values[n];
            d.zetaTuningTable.values[n][static_cast<size_t>(i)] = d.zeta_default[n];
            d.zetaTuningTable.values[n][0] = d.zetaTuningTable.values[n][1] = d.zeta_cur;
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
            if (d.level_index > 7) {
                d.env_state = BrassEnvState::ATTACK1;
                d.tune_state = BrassTuneState::UA_SEARCH;
                d.level_index = clampIndex(d.velRefTuningTable.values[n]);
                d.gamma_target = lv.gamma(d.level_index);
                d.gamma_step = (d.gamma_target - d.gamma_cur) * ag;
                d.zeta_cur = lv.zeta(d.level_index);
                clearTuningCounters(d);
            } else {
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
        const double next = v + (d.secant_prev_value - v) * error / denominator;
        if (denominator == 0.0 || !std::isfinite(next)) {
            firstStep();
        } else {
            d.secant_prev_value = v;
            d.prev_freq_error = error;
            v = next;
        }
    }
    if (v > d.tune_upper) {
        v = d.tune_upper;
        d.secant_restart = 1;
    } else if (v < d.tune_lower) {
        v = d.tune_lower;
        d.secant_restart = 1;
    }
}

} // namespace

void brassTrackPitch(BrassData& d, double xn, double xPrev) noexcept
{
    ++d.period_counter;
    if (d.pitch_tracking_on) {
        if (d.env_state == BrassEnvState::SUSTAIN && !d.transient_done) {
            if (d.transient_count++ >= d.transient_len) {
                d.transient_count = 0;
                d.transient_done = 1;
                d.secant_restart = 1;
                d.pitch_wait_count = 0;
            }
        }
        d.peak = std::max(d.peak, std::fabs(xn));
    }
    if (!(xn >= 0.0 && xPrev < 0.0))
        return;
    if (d.peak > d.osc_threshold) {
        d.oscillating = 1;
    } else {
        d.oscillating = 0;
        d.pitch_flag = BrassPitchFlag::SEARCHING;
    }
    d.peak = 0.0;
    if (d.pitch_wait_count >= d.intValue(82)) {
        d.pitch_wait_count = 0;
        d.correction_allowed = 1;
    } else {
        ++d.pitch_wait_count;
    }
    const double frac = xn / (xn - xPrev);
    const double expected = d.note_period[static_cast<size_t>(clampIndex(d.cur_note))];
    const double measured = (d.period_counter + d.crossing_frac - frac) * d.sample_period;
    d.pitch_ratio = expected / measured;
    const double error = 1.0 / measured - 1.0 / expected;
    d.period_counter = 0;
    d.crossing_frac = frac;
    if (d.pitch_tracking_on && d.transient_done && d.correction_allowed) {
        d.correction_allowed = 0;
        const double r = d.pitch_ratio;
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

namespace {

double bellNonlinearity(double x) noexcept
{
    return std::fabs((std::atan(5.0 * x) * 0.31830988618379 + 0.5) * x + 0.06360900502471);
}

// A silent bore rings down toward 0 but never reaches it: it ends in denormal numbers, each sample
// of which costs about three ordinary ones. Once a whole ring's length of samples has left only values below
// kBrassTiny, every value the bore holds is below it and the bore is set to exact zeros at once
// (cutting single values instead would excite the recursions again). Until then nothing changes.
void countQuiet(BrassData& d, size_t here) noexcept
{
    auto tiny = [](double x) { return std::fabs(x) < kBrassTiny; };
    // In choc mode the lip ring holds the opening of lips at rest, never 0.
    const bool quiet = d.choc_mode != 1 && tiny(d.pressure_ring[here]) && tiny(d.flow_ring[here]) &&
                       tiny(d.bandpass_ring[here]) && tiny(d.lip_ring[here]) && tiny(d.bend_flow_hist1) &&
                       tiny(d.flow_correction_prev) && tiny(d.rad_in_prev) && tiny(d.rad_out_prev) &&
                       tiny(d.transient_state[2]);
    if (!quiet) {
        d.quiet_count = 0;
        return;
    }
    if (d.quiet_count < kBrassRingSize && ++d.quiet_count == kBrassRingSize) {
        for (auto* ring : {&d.pressure_ring, &d.flow_ring, &d.lip_ring, &d.bandpass_ring})
            std::fill(ring->begin(), ring->end(), 0.0);
        d.bend_flow_hist1 = d.bend_flow_hist2 = d.flow_correction_prev = 0.0;
        d.rad_in_prev = d.rad_out_prev = 0.0;
        d.transient_state.fill(0.0);
    }
}

void brassBlock(CModule* record, int count)
{
    BrassData& d = *brassData(record);
    const float* pitchIn = getInputSamples(record, 1);
    const float* pressureIn = getInputSamples(record, 2);
    const float* gateIn = getInputSamples(record, 3);
    const float* vibratoIn = getInputSamples(record, 4);
    const float* wheelIn = getInputSamples(record, 5);
    const float* breathIn = getInputSamples(record, 6);
    const float* bendIn = getInputSamples(record, 7);
    float* out1 = getOutputSamples(record, 1);
    float* out2 = getOutputSamples(record, 2);
    auto in = [](const float* x, int k) { return x ? static_cast<double>(x[k]) : 0.0; };

    const double eps = std::max(d.value(22), 1e-6); // an opening of 0 would give 0/0
    const double openingOffset = 2.0 - 1.27323954473516 * std::atan(4.0 / eps);
    const double reedH = std::max(d.value(11), 1e-6);
    const double reedMu = d.value(16);
    const double noiseGain = d.value(33), noiseColor = d.value(34);
    const double holeClosing = d.value(30);
    const double viscosity = d.value(23), inertia = d.value(26);
    const double vibGamma = d.value(139), vibZeta = d.value(140);
    const double lossRad = d.value(44), burger = d.value(9);
    const double Ts = d.sample_period;
    const double phaseInc = 44.1 / d.sample_rate;
    const double leakScale = d.leak_gain / (d.leak_divisor * d.sample_rate_d * 0.0029411764705882353);
    double blockLipFrequency = 0.0;
    double* P = d.pressure_ring.data();
    double* Z = d.flow_ring.data();
    double* Y = d.lip_ring.data();
    double* X = d.bandpass_ring.data();
    const double* tanhTable = d.tanh_table;

    // Steps shared by the full path and the resting one, inlined in both as the single copy was.
    // The noise colour follows gamma and the lip frequency, which hold still through a sustain and a
    // silence: it is computed again only when they move (the tuning clears the amplitude each sample).
    double colourGamma = std::numeric_limits<double>::quiet_NaN(), colourOmega = colourGamma;
    auto noiseColour = [&]() __attribute__((always_inline)) {
        if (d.gamma_cur == colourGamma && d.reed_omega == colourOmega && !d.tuning_on)
            return;
        colourGamma = d.gamma_cur;
        colourOmega = d.reed_omega;
        const double q = d.reed_omega * d.reed_omega * reedMu * d.gamma_cur * 0.001 * reedH;
        d.noise_amp = noiseGain * 0.0006 * q;
        const double K = std::max(100.0, noiseColor * 6.283185308 * Ts * std::sqrt(1.6666666004392863 * q) / reedH);
        const double a0 = K * K + 2.0 * K + 4.0;
        d.noise_a1 = (2.0 * K * K - 8.0) / a0;
        d.noise_a2 = (K * K - 2.0 * K + 4.0) / a0;
        d.noise_b = 2.0 * K / a0;
    };
    auto filteredNoise = [&]() __attribute__((always_inline)) {
        const double white = d.random.next() * d.noise_scale - 1.0;
        auto& ns = d.noise_state; // n1, n2, nf1, nf2
        const double nf = d.noise_b * (white - ns[1]) - d.noise_a1 * ns[2] - d.noise_a2 * ns[3];
        ns[1] = ns[0];
        ns[0] = white;
        ns[3] = ns[2];
        ns[2] = nf;
        return nf;
    };
    // The ramps of step 7; J is the hole closing's squared sine.
    auto advanceRamps = [&](double& J) __attribute__((always_inline)) {
        d.closing_ramp = d.closing_ramp < 1.0 ? d.closing_ramp + d.closing_ramp_inc : 1.0;
        const double sj = std::sin(d.closing_ramp * 1.5707963267948966);
        J = d.closing_ramp >= 1.0 ? 1.0 : sj * sj;
        d.phase_ramp = d.phase_ramp < 1.0 ? d.phase_ramp + phaseInc : 1.0;
        d.slide_ramp = d.slide_ramp < 1.0 ? d.slide_ramp + d.slide_ramp_inc : 1.0;
        // A glide ends where it lands: held there, it would take back every move of the pitch search
        // or of U_a on the same variable.
        if (d.glide_var && advance(*d.glide_var, d.glide_target, d.glide_step))
            d.glide_step = 0.0;
        advance(d.k1_cur, d.k1_target, d.k1_step);
        advance(d.k2_cur, d.k2_target, d.k2_step);
        if (d.reed_mode != 1)
            advance(d.lip_delay_cur, d.lip_delay_target, d.lip_delay_step);
    };
    // Lip opening H from the lips' new displacement u (and their delayed one); H1 the plain form.
    auto opening = [&](double u, double& H1) __attribute__((always_inline)) {
        const int L = d.ring_index;
        const double h = 1.0 - d.gamma_out + u;
        H1 = (std::atan(h / eps) * 0.31830988618379 + 0.5) * h;
        if (d.lip_phase_delay == 0)
            return H1 + openingOffset;
        const double yo = Y[static_cast<size_t>((L - d.old_lip_phase_delay) & kBrassRingMask)];
        const double y2 = yo + (Y[static_cast<size_t>((L - d.lip_phase_delay) & kBrassRingMask)] - yo) * d.phase_ramp;
        const double h2 = 1.0 - d.gamma_out + y2;
        const double H2 = (std::atan(h2 / eps) * 0.31830988618379 + 0.5) * h2;
        return 0.5 * (H1 + H2 + 2.0 * openingOffset + (H1 - H2) * brassTanh(tanhTable, H2 - H1));
    };
    auto flowCoefficient = [&](double v, double H) __attribute__((always_inline)) {
        return std::max(1e-6, (1.0 + v * vibZeta) * H * d.zeta_cur / std::sqrt(1.0 + d.k1_cur * H * H));
    };

    int k = 0;
    if (brassAtRest(d)) {
        // The bore holds exact zeros and the dynamics stay silent until a gate edge or a wheel move
        // (that sample and the rest of the block take the full path). Every value of the full path
        // is then 0 (the sign of a zero aside), the lips rest open with h = 1, and only what
        // outlives the silence moves on, as the full path moves it: the noise generator and its
        // filter, the ramps, the silence and period counts and the flow coefficient that the next
        // sample's flow reads.
        noiseColour();
        d.gamma_out = 0.0;
        double H1 = 0.0;
        const double H = opening(0.0, H1);
        for (; k < count; ++k) {
            const double gate = in(gateIn, k);
            const double wheel = in(wheelIn, k);
            if (gate - d.prev_gate > 0.5 || d.prev_gate - gate > 0.5 || (d.note_active && wheel != d.prev_wheel))
                break;
            d.prev_gate = gate;
            modWheel(d, wheel); // changes nothing: no note, or the wheel as it was
            envelope(d);
            filteredNoise();
            double J = 1.0;
            advanceRamps(J);
            d.flow_coef_prev = flowCoefficient(in(vibratoIn, k), H);
            if (d.note_active)
                brassTrackPitch(d, 0.0, 0.0);
            if (out1)
                out1[k] = 0.0f;
            if (out2)
                out2[k] = 0.0f;
            d.ring_index = (d.ring_index + 1) & kBrassRingMask;
        }
    }

    for (; k < count; ++k) {
        const int L = d.ring_index;
        auto at = [L](int back) { return static_cast<size_t>((L - back) & kBrassRingMask); };
        // 1, 2: controls and note events
        double v = in(vibratoIn, k);
        const double wheel = in(wheelIn, k);
        const double breath = in(breathIn, k);
        double b = in(bendIn, k);
        const double gate = in(gateIn, k);
        if (gate - d.prev_gate > 0.5)
            noteOn(record, d, pitchIn ? pitchIn[k] : 0.0f, pressureIn ? pressureIn[k] : 0.0f, blockLipFrequency);
        else if (d.prev_gate - gate > 0.5)
            noteOff(d);
        d.prev_gate = gate;
        // 3: noise colour from the pressure
        noiseColour();
        // 4: dynamics
        if (d.dynamics_mode == BrassDynamicsMode::BREATH) {
            breathControl(d, breath, b);
            v = 0.0;
            b = 0.0;
        } else {
            modWheel(d, wheel);
            if (d.tuning_on) {
                tuningStep(record, d);
                v = 0.0;
            } else {
                envelope(d);
            }
        }
        // 5: transient low-pass of the pressure
        const size_t cn = static_cast<size_t>(clampIndex(d.cur_note));
        const size_t pn = static_cast<size_t>(clampIndex(d.prev_note));
        if (d.transient_on) {
            const BrassFilterNote& f = d.filters[cn];
            auto& s = d.transient_state; // x1, x2, y1, y2
            const double y = f.transientB[0] * d.gamma_cur + f.transientB[1] * s[0] + f.transientB[2] * s[1] -
                             f.transientA[1] * s[2] - f.transientA[2] * s[3];
            s[1] = s[0];
            s[0] = d.gamma_cur;
            s[3] = s[2];
            s[2] = y;
            d.gamma_out = y;
        } else {
            d.gamma_out = d.gamma_cur;
        }
        // 6: noise
        const double noise = d.noise_amp * filteredNoise();
        // 7: ramps
        double J = 1.0;
        advanceRamps(J);
        const int D = d.reed_mode != 1 ? clampDelay(std::floor(d.lip_delay_cur), 1) : d.lip_delay;
        // 8, 9: the lip
        const double k2 = d.k2_cur;
        auto S = [&](int back) {
            const size_t i = at(back);
            return P[i] + k2 * Z[i] * Z[i];
        };
        auto lip = [&](const std::array<double, 12>& l, int delay) {
            return l[0] * Y[at(1)] + l[1] * Y[at(2)] + l[3] * Y[at(delay)] + l[4] * Y[at(delay + 1)] +
                   l[6] * S(1) + l[7] * S(2) + l[10] * S(delay + 1);
        };
        double u;
        if (holeClosing == 0.0) {
            u = lip(d.lip_coefs, D) + noise;
        } else {
            const double yNew = lip(d.lip_coefs, d.lip_delay);
            const double yOld = lip(d.old_lip_coefs, d.old_lip_delay);
            u = noise + yOld + d.slide_ramp * (yNew - yOld);
        }
        // 10: the bore
        auto self = [&](const BrassBoreNote& r) {
            double s = 0.0;
            for (int j = 1; j <= 5; ++j)
                s += r.c[static_cast<size_t>(j)] * P[at(j)] + r.g[static_cast<size_t>(j)] * Z[at(j)];
            return s;
        };
        auto tube = [&](const BrassBoreNote& r, int delay) {
            double s = 0.0;
            for (int j = 0; j <= 4; ++j)
                s += r.e[static_cast<size_t>(j)] * Z[at(delay + j)] + r.f[static_cast<size_t>(j)] * P[at(delay + j)];
            return s;
        };
        const BrassBoreNote& bd = d.bore[cn];
        double B, G0;
        if (holeClosing == 0.0) {
            B = self(bd) + tube(bd, d.tube_delay[cn]);
            G0 = bd.g[0];
        } else {
            const double gmix = (1.0 - J) * d.register_gain_prev + J * d.register_gain_cur;
            B = J * self(bd) + gmix * J * tube(bd, d.tube_delay[cn]) +
                (1.0 - gmix) * J * tube(bd, d.register_delay[cn]);
            G0 = J * bd.g[0];
            if (J != 1.0) {
                const BrassBoreNote& bp = d.bore[pn];
                B += (1.0 - J) * self(bp) + gmix * (1.0 - J) * tube(bp, d.tube_delay[pn]) +
                     (1.0 - gmix) * (1.0 - J) * tube(bp, d.register_delay[pn]);
                G0 += (1.0 - J) * bp.g[0];
            }
        }
        // 11: vibrato on the mouth pressure
        d.gamma_out = d.gamma_out * (1.0 + v * vibGamma);
        // 12: lip opening
        double H1 = 0.0;
        const double H = opening(u, H1);
        // 13: flow through the lips
        const double W = flowCoefficient(v, H);
        const double Q = 0.999 * d.bend_flow_hist2 - 1000.0 * (b + d.ua_cur) * P[at(1)] * Ts;
        const double E = d.flow_coef_prev * inertia / (W * W) + G0;
        const double EW = E * W;
        const double Wp = 0.5 * EW / viscosity * (std::sqrt(EW * EW + 4.0 * viscosity) + EW);
        const double dp = d.flow_correction_prev * inertia / W + d.gamma_out - (G0 * Q + B);
        const double s = dp > 0.0 ? 1.0 : (dp < 0.0 ? -1.0 : 0.0);
        const double t = brassTanh(tanhTable, dp / viscosity);
        const double root = 4.0 * dp * (t + s * Wp) / (Wp + 1.0) + EW * EW;
        const double Yf = 0.5 * s * (W * std::sqrt(std::max(root, 0.0)) - E * W * W);
        double Zn = Q + Yf;
        double Pn = G0 * Zn + B;
        if (!(std::fabs(Pn) < 1e6 && std::fabs(Zn) < 1e6)) {
            // A diverging bore (a flow offset far from the note's) would fill the rings with values beyond
            // any sound and then infinities that no later note could clear: the air column starts again
            // from rest. Playing pressures and flows stay within a few units.
            for (auto* ring : {&d.pressure_ring, &d.flow_ring, &d.lip_ring, &d.bandpass_ring})
                std::fill(ring->begin(), ring->end(), 0.0);
            d.bend_flow_hist1 = d.bend_flow_hist2 = d.flow_correction_prev = d.flow_coef_prev = 0.0;
            d.rad_in_prev = d.rad_out_prev = 0.0;
            d.noise_state.fill(0.0);
            Zn = Pn = 0.0;
            u = 0.0;
        }
        // 14: pitch band-pass
        const BrassFilterNote& bf = d.filters[cn];
        const double Xn = bf.bandpassB[0] * Pn + bf.bandpassB[1] * P[at(1)] + bf.bandpassB[2] * P[at(2)] +
                          bf.bandpassB[3] * P[at(3)] + bf.bandpassB[4] * P[at(4)] -
                          (bf.bandpassA[1] * X[at(1)] + bf.bandpassA[2] * X[at(2)] + bf.bandpassA[3] * X[at(3)] +
                           bf.bandpassA[4] * X[at(4)]);
        // 15: pitch
        if (d.note_active)
            brassTrackPitch(d, Xn, X[at(1)]);
        // 16: rings
        const size_t here = at(0);
        P[here] = Pn;
        Z[here] = Zn;
        X[here] = Xn;
        Y[here] = d.choc_mode == 1 ? d.gamma_out - 1.0 + H1 + openingOffset : u;
        // 17: the wave leaving the mouthpiece
        double w;
        if (lossRad == 1.0) {
            w = Zn + Pn;
        } else {
            const auto& kk = d.emb_coefs;
            w = kk[0] * d.rad_in_prev + kk[1] * P[at(d.emb_delay1)] + kk[2] * P[at(d.emb_delay1 + 1)] +
                kk[3] * P[at(d.emb_delay2)] + kk[4] * P[at(d.emb_delay3)] + kk[5] * P[at(d.emb_delay4)] +
                kk[6] * Z[at(d.emb_delay1)] + kk[7] * Z[at(d.emb_delay1 + 1)] + kk[8] * Z[at(d.emb_delay2)] +
                kk[9] * Z[at(d.emb_delay3)] + kk[10] * Z[at(d.emb_delay4)];
        }
        // 18: the bell
        const double A = bd.radiationGain, F = bd.radiationFeedback;
        double r;
        if (burger == 0.0) {
            r = A * (w - d.rad_in_prev) + F * d.rad_out_prev;
        } else {
            r = 2.5 * A *
                    (std::pow(bellNonlinearity(1.0 - burger * d.rad_in_prev), 0.4) -
                     std::pow(bellNonlinearity(1.0 - burger * w), 0.4)) /
                    burger +
                F * d.rad_out_prev;
        }
        // 19, 20
        if (out1)
            out1[k] = static_cast<float>(r - Pn * leakScale);
        if (out2)
            out2[k] = static_cast<float>(Xn);
        d.bend_flow_hist2 = d.bend_flow_hist1;
        d.bend_flow_hist1 = Q;
        d.flow_correction_prev = Yf;
        d.flow_coef_prev = W;
        d.rad_in_prev = w;
        d.rad_out_prev = r;
        if (d.gamma_cur == 0.0 && d.gamma_target == 0.0)
            countQuiet(d, here);
        else
            d.quiet_count = 0;
        d.ring_index = (d.ring_index + 1) & kBrassRingMask;
    }

    d.parameter(24)->setValue(static_cast<float>(d.ua_cur));
    d.parameter(32)->setValue(static_cast<float>(d.zeta_cur));
    d.parameter(73)->setValue(static_cast<float>(d.gamma_out));
    d.parameter(63)->setValue(static_cast<float>(d.pitch_ratio));
    for (int id : {73, 24, 63, 32})
        report(record, d.parameter(id));
}

} // namespace

double BrassData::value(int id) const noexcept
{
    const Parameter* p = parameter(id);
    return p ? static_cast<double>(p->getValue()) : 0.0;
}

int BrassData::intValue(int id) const noexcept
{
    const Parameter* p = parameter(id);
    return p ? static_cast<int>(p->getValue()) : 0;
}

bool brassAtRest(const BrassData& d) noexcept
{
    return d.rest_allowed && d.quiet_count >= kBrassRingSize && d.gamma_cur == 0.0 && d.gamma_target == 0.0 &&
           !d.reattack_pending && d.env_state == BrassEnvState::RELEASE &&
           d.dynamics_mode != BrassDynamicsMode::BREATH && !d.tuning_on && d.choc_mode != 1;
}

BrassData* brassData(CModule* record) noexcept
{
    return record ? static_cast<BrassData*>(moduleData(record)) : nullptr;
}

double brassTanh(const double* table, double x) noexcept
{
    const double a = std::fabs(x);
    const double index = std::floor(a * 65536.0 + 0.5);
    const double t = index < kTanhSize ? table[static_cast<size_t>(index)] : 1.0;
    return x < 0.0 ? -t : t;
}

void computeBoreModel(BrassData& d) noexcept
{
    const Mouthpiece m = mouthpieceOf(d);
    computeMouthpieceFilter(d, m);
    const double fs = d.sample_rate_d;
    const double Lm = m.Le != 0.0 ? m.Le + m.lc : 0.0;
    const double Lmin = 170.0 / fs;
    const int nob = d.intValue(8);
    for (int n = 0; n < kBrassNotes; ++n) {
        double G = 85.0 / (d.reference_a4 * std::pow(2.0, (n - 69) / 12.0)) - Lm;
        if (n >= nob)
            G *= 3.0;
        G = std::max(G, Lmin);
        d.tube_length[static_cast<size_t>(n)] = G;
        boreNote(d, m, G, n, true);
    }
}

void recomputeBoreNote(BrassData& d, double length, int note) noexcept
{
    if (note < 0 || note >= kBrassNotes || !(length > 0.0) || !std::isfinite(length))
        return;
    d.tube_length[static_cast<size_t>(note)] = length;
    boreNote(d, mouthpieceOf(d), length, note, false);
}

// ---- offline tuning of the bore by its impedance ----

using Complex = std::complex<double>;

namespace {

// Numerator and denominator of a note's impedance at angular frequency w.
void impedanceParts(const BrassData& d, int note, double w, Complex& N, Complex& Q) noexcept
{
    const BrassBoreNote& r = d.bore[static_cast<size_t>(note)];
    const int D = d.bore_delay[static_cast<size_t>(note)];
    N = 0.0;
    Q = 1.0;
    for (int k = 0; k < 6; ++k) {
        const Complex x = std::polar(1.0, -k * w);
        N += r.g[static_cast<size_t>(k)] * x;
        if (k >= 1)
            Q -= r.c[static_cast<size_t>(k)] * x;
    }
    for (int k = 0; k < 5; ++k) {
        const Complex x = std::polar(1.0, -(D + k) * w);
        N += r.e[static_cast<size_t>(k)] * x;
        Q -= r.f[static_cast<size_t>(k)] * x;
    }
}

void tuneStrongReed(BrassData& d) noexcept
{
    const int pistons = std::clamp(d.intValue(47), 0, 25);
    const int base = clampIndex(d.intValue(48));
    const double n = std::floor(d.sample_rate_d / 2.0);
    std::array<std::array<int, 128>, 26> peaks{};
    std::array<int, 26> peakCount{};
    std::array<double, 2001> v{};
    double target = 0.0;
    bool haveTarget = false;
    // Impedance maxima of a note: where Im Z falls through 0 on the 1 Hz grid.
    auto findPeaks = [&](int note, std::array<int, 128>& list) {
        for (int m = 1; m <= 2000; ++m) {
            Complex N, Q;
            impedanceParts(d, note, kPi * m / n, N, Q);
            v[static_cast<size_t>(m)] = Q.imag() * N.real() - Q.real() * N.imag();
        }
        int j = 0;
        for (int l = 2; l <= 1998; ++l) {
            const double X = v[static_cast<size_t>(l - 1)], Y = v[static_cast<size_t>(l)];
            if (Y >= 0.0 && X <= 0.0 && j < 128)
                list[static_cast<size_t>(j++)] = Y < std::fabs(X) ? l : l - 1;
        }
        return j;
    };
    for (int k = 0; k < pistons; ++k) {
        const int f = std::max(base - k, 0);
        const double ratio = std::pow(2.0, -k / 12.0);
        for (int round = 0; round < 4; ++round) {
            const int j = findPeaks(f, peaks[static_cast<size_t>(k)]);
            peakCount[static_cast<size_t>(k)] = j;
            if (j < 2)
                continue; // no fundamental to estimate: the note keeps its length
            const auto& p = peaks[static_cast<size_t>(k)];
            double s = p[1] / 2.0;
            if (j >= 3)
                s += p[2] / 3.0;
            if (j >= 4)
                s += p[3] / 4.0;
            const double F = s / (std::min(j, 4) - 1);
            if (k == 0) {
                target = d.reference_a4 *
                         std::pow(2.0, (std::floor(std::log(F / d.reference_a4) * 17.312340490667562 + 69.5) - 69.0) /
                                           12.0);
                haveTarget = true;
            }
            if (haveTarget)
                recomputeBoreNote(d, F * d.tube_length[static_cast<size_t>(f)] / (target * ratio), f);
        }
        // The notes are mapped on the peaks of the bore as tuned, not as it was before its last step.
        peakCount[static_cast<size_t>(k)] = findPeaks(f, peaks[static_cast<size_t>(k)]);
    }
    for (int i = 20; i <= 90; ++i) {
        const double c = std::floor(d.reference_a4 * std::pow(2.0, (i - 69) / 12.0) + 0.5);
        double bound = 1000.0;
        int best = 0;
        for (int k = 0; k < pistons; ++k)
            for (int q = 0; q < peakCount[static_cast<size_t>(k)]; ++q) {
                const double distance = std::fabs(peaks[static_cast<size_t>(k)][static_cast<size_t>(q)] - c);
                if (bound >= distance) {
                    best = k;
                    bound = distance;
                }
            }
        d.noteCorrespTable.values[static_cast<size_t>(i)] = std::max(base - best, 0);
    }
}

void tuneWeakReed(BrassData& d) noexcept
{
    const double reed = d.value(13);
    int count = 0;
    if (reed > 0.0) {
        const double top = std::floor(std::log(reed / d.reference_a4) * 17.31234049066756 + 69.5) + 2.0;
        count = top >= 128.0 ? 128 : (top > 0.0 ? static_cast<int>(top) : 0);
    }
    computeBoreModel(d);
    const int n = static_cast<int>(d.lip_phase.size());
    const double zc = d.value(35);
    const double ua = 0.5659453309702791 * zc, pa = 0.5830951894845301 * zc;
    const auto& l = d.lip_coefs;
    const int Da = d.lip_delay;
    for (int b = 0; b < n; ++b) {
        const double w = kPi * b / n;
        auto e = [w](int k) { return std::polar(1.0, -k * w); };
        const Complex A = 1.0 - l[0] * e(1) - l[1] * e(2) - l[2] * e(3) - l[3] * e(Da) - l[4] * e(Da + 1) -
                          l[5] * e(Da + 2);
        const Complex B =
            l[6] * e(1) + l[7] * e(2) + l[8] * e(3) + l[9] * e(Da) + l[10] * e(Da + 1) + l[11] * e(Da + 2);
        d.lip_phase[static_cast<size_t>(b)] = (((1.0 + ua) * A - pa * B) / ((1.0 - ua) * A + pa * B)).imag();
    }
    const int overblow = d.intValue(8);
    const double hole = d.value(78);
    const double to44k = 44100.0 / d.sample_rate_d;
    const double hzPerBin = d.sample_rate_d / (2.0 * n);
    for (int pass = 0; pass < 5; ++pass) {
        for (int note = 0; note < count; ++note) {
            const size_t dn = static_cast<size_t>(note);
            const bool upper = note >= overblow;
            const int I = upper ? 2 : 1;
            const double K = upper ? hole : 1.0;
            const int R = d.bore_register_delay[dn];
            const double L = d.tube_length[dn];
            const double fd = d.reference_a4 * std::pow(2.0, (note - 69) / 12.0);
            const int start = static_cast<int>(std::min(std::max(std::floor(fd / (1.5 * I) + 0.5), 20.0), 4000.0));
            double prev = 1.0;
            int crossings[2] = {0, 0};
            int found = 0;
            const BrassBoreNote& r = d.bore[dn];
            for (int b = start + 1; b <= 4096 && b < n && found < I; ++b) {
                const double w = kPi * b / n;
                Complex N, Q;
                impedanceParts(d, note, w, N, Q);
                if (upper)
                    for (int k = 0; k < 5; ++k) {
                        const Complex x = std::polar(1.0, -(R + k) * w);
                        N += (1.0 - K) * r.e[static_cast<size_t>(k)] * x;
                        Q -= (1.0 - K) * r.f[static_cast<size_t>(k)] * x;
                    }
                const double phi =
                    static_cast<float>(((N - Q) / (N + Q)).imag() - d.lip_phase[static_cast<size_t>(b)]);
                if (b - 1 == 4094 || (prev >= 0.0 && phi <= 0.0))
                    crossings[found++] = std::fabs(prev) <= std::fabs(phi) ? b - 1 : b;
                prev = phi;
            }
            if (found < I)
                continue; // no crossing to tune on: the note keeps its length
            const double F = crossings[I - 1] * hzPerBin;
            recomputeBoreNote(d, L * F / fd, note);
            const int D2 = d.bore_delay[dn];
            const int R2 = upper ? clampDelay(std::floor(D2 + 0.5 - d.sample_rate_d / F), 1) : D2;
            d.bore_register_delay[dn] = R2;
            d.tube_delay[dn] = D2;
            d.register_delay[dn] = R2;
            d.tubeDTable.values[dn] = static_cast<int>(std::floor(D2 * to44k + 0.5));
            d.tube_D_loaded[dn] = d.tubeDTable.values[dn];
            d.regDTable.values[dn] = static_cast<int>(std::floor(R2 * to44k + 0.5));
            keepOwnDelays(d, dn, D2, R2);
        }
    }
    for (size_t note = 0; note < kBrassNotes; ++note) {
        d.baUPitchTable.values[note] = 0.0f;
        d.zetaTuningTable.values[note].fill(d.zeta_default[note]);
        d.reedBaUTable.values[note].fill(0.0);
    }
}

} // namespace

void tuneInstrument(BrassData& d) noexcept
{
    computeLipOscillator(d);
    computeBoreModel(d);
    if (d.strong_reed_flag == 1)
        tuneStrongReed(d);
    else
        tuneWeakReed(d);
}

void computeLipOscillator(BrassData& d) noexcept
{
    const double fs = d.sample_rate_d;
    const double Q = d.value(19);
    const double Ga = d.value(21);
    const double phi = d.value(27);
    const double wa = d.reed_omega;
    auto& l = d.lip_coefs;
    l.fill(0.0);
    if (d.reed_mode == -1) {
        const double h0 = 0.8105694691387021 * Q;
        const double wp = 2.0 * wa / std::sqrt(4.0 - h0 * h0);
        d.lip_delay = clampDelay(std::floor(kPi * fs / wp + 0.5 - 1.0 / 99998.0), 1);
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
    for (int n = 0; n < kBrassNotes; ++n) {
        const double fn = d.reference_a4 * std::pow(2.0, (n - 69) / 12.0);
        const double w1 = 2.0 * kPi * fn * W / fs, w2 = 2.0 * kPi * fn / (W * fs);
        const double a1 = std::sin(w1) / (2.0 * Q), a2 = std::sin(w2) / (2.0 * Q);
        const double lp[3] = {1.0 + a1, -2.0 * std::cos(w1), 1.0 - a1};
        const double hp[3] = {1.0 + a2, -2.0 * std::cos(w2), 1.0 - a2};
        const double norm = 1.0 / ((1.0 + a1) * (1.0 + a2));
        BrassFilterNote& f = d.filters[static_cast<size_t>(n)];
        for (size_t k = 0; k < 5; ++k) {
            double s = 0.0;
            for (size_t i = 0; i < 3; ++i)
                if (k >= i && k - i < 3)
                    s += lp[i] * hp[k - i];
            f.bandpassA[k] = s * norm;
        }
        f.bandpassA[0] = 1.0;
        const double kk = (1.0 - std::cos(w1)) * (1.0 + std::cos(w2)) / (4.0 * (1.0 + a1) * (1.0 + a2));
        f.bandpassB = {kk, 0.0, -2.0 * kk, 0.0, kk};
    }
}

void computeTransientLowPass(BrassData& d) noexcept
{
    const double fs = d.sample_rate_d;
    const double Q = std::max(d.value(71), 1e-6); // a quality of 0 would divide by zero
    for (int n = 0; n < kBrassNotes; ++n) {
        const double fn = d.reference_a4 * std::pow(2.0, (n - 69) / 12.0);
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
        d.zeta_default[n] = static_cast<float>(0.8749 * W * std::sqrt(H / mu) / (F * r * r));
    }
    if (zetaGlides(d))
        glide(d, d.zeta_default[static_cast<size_t>(clampIndex(d.cur_note))]);
}

void computeK1Table(BrassData& d) noexcept
{
    const double r = d.value(4), psi = d.value(18);
    for (size_t n = 0; n < kBrassNotes; ++n) {
        const double wh = static_cast<double>(d.reedWidthTable.values[n]) * d.reedHeightTable.values[n];
        d.k1_table[n] = static_cast<float>(wh * wh * psi * 0.1032 * 1e-6 / (r * r * r * r));
    }
}

void computeK2Table(BrassData& d) noexcept
{
    const double psi = d.value(18);
    for (size_t n = 0; n < kBrassNotes; ++n) {
        const double F = d.reedFreqTable.values[n];
        d.k2_table[n] = static_cast<float>(F * F * static_cast<double>(d.reedHeightTable.values[n]) * psi *
                                           1.32367e-7 * d.reedMassTable.values[n]);
    }
}

void resetInstrument(CModule* record) noexcept
{
    BrassData& d = *brassData(record);
    for (auto* ring : {&d.pressure_ring, &d.flow_ring, &d.lip_ring, &d.bandpass_ring})
        std::fill(ring->begin(), ring->end(), 0.0);
    d.lip_delay_cur = d.lip_delay_target = d.lip_delay;
    d.lip_delay_step = 0.0;
    auto set = [&](int id, float v) {
        Parameter* p = d.parameter(id);
        p->setValue(v);
        report(record, p);
    };
    set(7, 1.027988f);
    set(43, 1.048382f);
    set(45, 1.027988f);
    set(21, 2.0f);
    set(42, 0.006344f);
    set(40, 0.00154f);
    set(39, 0.01633f);
    set(4, 0.002098f);
    d.tube_theta = 0.034907;
    set(3, 2.0000238f);
    set(23, 0.4f);
    set(26, 1.0f);
    set(22, 0.4f);
    set(35, 0.075f);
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
    computeZetaDefault(d);
    computeK1Table(d);
    computeK2Table(d);
    for (size_t n = 0; n < kBrassNotes; ++n) {
        d.zetaTuningTable.values[n].fill(d.zeta_default[n]);
        d.reedBaUTable.values[n].fill(0.0);
    }
}

void brassParameterChanged(CModule* record, int id, int kind)
{
    BrassData* dp = brassData(record);
    if (!dp || (kind != kChangeLoaded && kind != kChangeMessage))
        return;
    BrassData& d = *dp;
    if (kind == kChangeLoaded)
        loadRefresh(d);
    Parameter* param = d.parameter(id);
    if (!param)
        return;
    const float v = param->getValue();
    if (kind == kChangeLoaded && d.loading_state && v == d.value_before_load[static_cast<size_t>(id)])
        return;
    const bool message = kind == kChangeMessage;
    const bool atOne = param->getPosition() == 1;
    const size_t cur = static_cast<size_t>(clampIndex(d.cur_note));
    switch (id) {
    case 1:
        if (message && atOne) {
            resetInstrument(record);
            allDone(d, kind);
        }
        break;
    case 2:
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
        d.phase_ramp = 0.0;
        d.old_lip_phase_delay = d.lip_phase_delay;
        computeLipOscillator(d);
        break;
    case 29:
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
        if (message && d.strong_reed_flag == 1) {
            d.freqShiftTable.values[cur] = v;
            double f = 0.0;
            if (d.global_reed_values == 1) {
                Parameter* reedFrequency = d.parameter(13);
                f = reedFrequency->getValue();
                reedFrequency->setValue(static_cast<float>(f - v));
            } else {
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
        tuningSwitch(record, d, static_cast<int>(v));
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

CModule* create_brass(const char* line) noexcept
{
    float rate = 0.0f;
    int unused = 0;
    char name[64] = {};
    if (!line || cSscanf(line, "%f %d %63s", &rate, &unused, name) != 3) {
        setEngineDiagnostic("can't create module brass from \"%.120s\": it needs a sample rate, a buffer size and "
                            "a name\n",
                            line ? line : "");
        return nullptr;
    }
    if (!(rate > 0.0f) || !std::isfinite(rate)) {
        setEngineDiagnostic("can't create module brass from \"%.120s\": the sample rate must be positive\n", line);
        return nullptr;
    }
    CModule* record = allocateModuleRecord(sizeof(BrassData));
    if (!record)
        return nullptr;
    BrassData* dp = nullptr;
    try {
        dp = new (moduleData(record)) BrassData();
        declareParameters(*dp);
        for (auto* ring : {&dp->pressure_ring, &dp->flow_ring, &dp->lip_ring, &dp->bandpass_ring})
            ring->assign(kBrassRingSize, 0.0);
        dp->bore_delay.assign(kBrassNotes, 1);
        dp->bore_register_delay.assign(kBrassNotes, 1);
        dp->bore.resize(kBrassNotes);
        dp->filters.resize(kBrassNotes);
        dp->tanh_table = sharedTanhTable();
        dp->lip_phase.assign(static_cast<size_t>(std::floor(rate / 2.0f)), 0.0);
    } catch (...) {
        if (dp)
            dp->~BrassData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module brass %s\n", name);
        return nullptr;
    }
    if (!initModule(record, 7, 2)) {
        dp->~BrassData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module brass %s\n", name);
        return nullptr;
    }
    BrassData& d = *dp;
    record->tick = brassTick;
    record->processBlock = brassBlock;
    record->parameterChanged = brassParameterChanged;
    record->loadState = brassLoad;
    record->setSampleRate = brassSampleRate;
    record->reset = brassReset;
    record->destroy = brassDestroy;
    setModuleTypeName(record, "brass");
    setModuleInstanceName(record, name);

    d.sample_rate = rate;
    d.sample_rate_d = rate;
    d.sample_period = 1.0 / d.sample_rate_d;
    d.reference_a4 = 440.0;
    for (size_t n = 0; n < kBrassNotes; ++n) {
        d.note_frequency[n] = 440.0 * std::exp((static_cast<double>(n) - 69.0) * 0.057762265);
        d.note_period[n] = 1.0 / d.note_frequency[n];
    }
    d.nyquist = d.sample_rate_d / 2.0;

    d.tube_theta = d.value(3) * kDegree;
    d.embouchure_theta = d.value(41) * kDegree;
    d.extremity_sign = d.intValue(5) == 0 ? 1 : -1;
    d.radiation_sign = d.intValue(6) == 0 ? 1 : -1;
    d.localized_flag = d.intValue(46);
    d.strong_reed_flag = d.intValue(53);
    computeBoreModel(d);
    // A fresh module plays the bore it computed; the 44.1 kHz forms let a load refresh rebuild it.
    const double to44k = 44100.0 / d.sample_rate_d;
    for (size_t n = 0; n < kBrassNotes; ++n) {
        d.tube_delay[n] = d.bore_delay[n];
        d.register_delay[n] = d.bore_register_delay[n];
        d.tubeDTable.values[n] = static_cast<int>(std::floor(d.bore_delay[n] * to44k + 0.5));
        d.regDTable.values[n] = static_cast<int>(std::floor(d.bore_register_delay[n] * to44k + 0.5));
        keepOwnDelays(d, n, d.tube_delay[n], d.register_delay[n]);
    }
    d.ua_cur = 0.0;
    d.tune_upper = 3.5;
    d.tune_lower = -3.5;
    d.min_reed_frequency = d.sample_rate_d * 6.104260774020266e-05;
    d.reed_omega = 2.0 * kPi * d.value(13);
    computeLipOscillator(d);
    d.old_lip_coefs = d.lip_coefs;
    d.old_lip_delay = d.lip_delay;
    d.old_lip_phase_delay = d.lip_phase_delay;
    d.lip_delay_cur = d.lip_delay_target = d.lip_delay;
    d.interp_len = lengthOf(d, d.value(31));
    d.interp_inv = 1.0 / d.interp_len;
    d.legato_len = lengthOf(d, d.value(141));
    d.legato_inv = 1.0 / d.legato_len;
    d.attack1_len = lengthOf(d, d.value(74));
    d.attack1_inv = 1.0 / d.attack1_len;
    d.attack2_len = lengthOf(d, d.value(76));
    d.attack2_inv = 1.0 / d.attack2_len;
    d.release_len = lengthOf(d, d.value(77));
    d.release_inv = 1.0 / d.release_len;
    d.release_auto_len = lengthOf(d, d.value(138));
    d.release_auto_inv = 1.0 / d.release_auto_len;
    d.sustain_len = lengthOf(d, d.value(137));
    d.attack_overshoot = 1.0 / std::max(d.value(75), 1e-6);
    d.closing_ramp_inc = rampIncrement(d, d.value(30));
    d.slide_ramp_inc = rampIncrement(d, d.value(51));
    d.tuning_rate_slow = 10.0 / d.sample_rate_d;
    d.tuning_rate_fast = 50.0 / d.sample_rate_d;

    for (size_t n = 0; n < kBrassNotes; ++n) {
        d.gammaMinTable.values[n] = static_cast<float>(d.value(93));
        d.gammaMaxTable.values[n] = static_cast<float>(d.value(94));
        d.reedFreqTable.values[n] = static_cast<float>(d.value(13));
        d.reedHeightTable.values[n] = static_cast<float>(d.value(11));
        d.reedWidthTable.values[n] = static_cast<float>(d.value(15));
        d.reedMassTable.values[n] = static_cast<float>(d.value(16));
        d.velRefTuningTable.values[n] = d.intValue(127);
        d.gammaRefTuningTable.values[n] = static_cast<float>(d.value(129));
        d.baUPitchTable.values[n] = 0.0f;
        d.tuningDoneTable.values[n] = 1;
    }
    computeZetaDefault(d);
    computeK1Table(d);
    computeK2Table(d);
    for (size_t n = 0; n < kBrassNotes; ++n)
        d.zetaTuningTable.values[n].fill(d.zeta_default[n]);
    computeTransientLowPass(d);
    computePitchBandPass(d);
    for (size_t n = 0; n < kBrassNotes; ++n) {
        d.noteCorrespTable.values[n] = static_cast<int>(n);
        d.gammaCoefTable.values[n] = 1.0f;
        d.freqShiftTable.values[n] = 0.0f;
        d.reedFreqTable.values[n] = 649.2283f;
        d.reedDephTable.values[n] = 100.0f;
        d.reedQTable.values[n] = 0.228268f;
        d.reedMassTable.values[n] = 0.0231f;
        d.reedHeightTable.values[n] = 0.15f;
        d.reedWidthTable.values[n] = 0.01f;
        d.lengthCorrectionTable.values[n] = 0;
        d.reedBaUTable.values[n].fill(0.0);
    }
    d.zeta_var = &d.zeta_cur;
    d.zeta_table = d.zetaTuningTable.values.data();
    d.glide_var = &d.ua_cur;
    d.glide_table = d.baUPitchTable.values.data();
    d.tuned_var = &d.ua_cur;

    for (const ParameterRow& row : kRows)
        addModuleParameter(record, d.parameter(row.id),
                           row.kind != 'a' && !row.saved ? (kEntryNeverLoaded | kEntryNeverSaved) : 0u);
    return record;
}

} // namespace qel
