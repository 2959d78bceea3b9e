// The brass's bore: each note's input impedance as a recursive filter, with the mouthpiece and
// radiation filters.
#include "modules/wave_guide/brass_bore.h"

#include "modules/wave_guide/brass_shared.h"

#include <algorithm>
#include <cmath>

namespace qel {

using namespace brass;

namespace {

// Used as c throughout the bore model; the radiation feedback below writes the same value as the
// literal 340.0.
constexpr double kSoundSpeed = 340.0;

// Polynomials in x = z^-1 and w = z^-D of degree at most 1 in w.
struct BorePoly {
    // Coefficients of x^0..x^7 of the part without w; terms of degree 8 and above are never kept.
    std::array<double, 8> a{}; // w^0
    // Coefficients of the part multiplied by w once; nothing here ever forms w², so every bore
    // impedance stays linear in the delay term.
    std::array<double, 8> b{}; // w^1
};

using XPoly = std::array<double, 8>;

// Builds a polynomial of degree at most 2 in x; for example xpoly(1.0, -p) is 1 - p·x.
XPoly xpoly(double c0, double c1 = 0, double c2 = 0)
{
    XPoly p{};
    p[0] = c0;
    p[1] = c1;
    p[2] = c2;
    return p;
}

// Truncated product: any term with i + j ≥ 8 is dropped. For example (1 - p·x)(1 + B·x) gives r[0]
// = 1, r[1] = B - p and r[2] = -p·B.
XPoly mulX(const XPoly& p, const XPoly& q)
{
    XPoly r{};
    for (size_t i = 0; i < 8; ++i)
        for (size_t j = 0; i + j < 8; ++j)
            r[i + j] += p[i] * q[j];
    return r;
}

// Multiplies both the w^0 and the w^1 parts by the same x-polynomial, so the degree in w stays at
// most 1.
BorePoly mul(const XPoly& p, const BorePoly& q) { return {mulX(p, q.a), mulX(p, q.b)}; }

// Returns p + k·q; k = -1 gives the differences that form the denominators Q below.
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
    // St, Se and Sc are areas from the radii rt, W and rc, V comes from rc cubed, and t and u are
    // set only when Le is nonzero.
    double St, Se, Sc, V, lc, wm, t, u, Le;
    // True only when Le is nonzero and wm lies strictly between 0 and π·fs; it decides every
    // mouthpiece branch of boreNote.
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
    // Without both Le and thetaE, W and rl stay equal to re.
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
    // The cap keeps wm below π·fs whenever Le is nonzero, so present then rests on wm > 0. With Le
    // = 0, wm = 2π·fs fails the upper bound and present is false.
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

// Fills emb_coefs and the four emb delays that step 17 of the block reads: k[0] weights
// rad_in_prev, k[1..5] the pressure ring and k[6..10] the flow ring. emb_delay1 always stays 0.
void computeMouthpieceFilter(BrassData& d, const Mouthpiece& m) noexcept
{
    const double fs = d.sample_rate_d;
    const double c = kSoundSpeed;
    auto& k = d.emb_coefs;
    k.fill(0.0);
    d.emb_delay1 = d.emb_delay2 = d.emb_delay3 = d.emb_delay4 = 0;
    // With Le = 0 the block computes w = 1·P[here] + 1·Z[here], the sum of the values just written
    // to the rings.
    if (m.Le == 0.0) {
        k[1] = k[6] = 1.0;
        return;
    }
    const double a = d.value(44);
    const double St = m.St, Se = m.Se, Sc = m.Sc, Le = m.Le, lc = m.lc;
    // The localized form uses the fixed delays 0, 2, 3 and 4 instead of ones derived from the
    // lengths.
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
    // Scales the coefficients down once s1 + s2 reaches 2: for example s1 + s2 = 4 gives nd = 0.5,
    // while s1 + s2 = 1.5 leaves nd = 1.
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
    // Delays rounded from Le and lc; clampDelay bounds each, and their sum is capped at
    // kBrassMaxDelay.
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
        // A cylinder gets a huge leak divisor, so the block's leakScale, and with it the
        // Pn·leakScale term of the output, is close to zero.
        d.leak_divisor = 1e10;
        w = 534.0707511102643 / G;
    } else {
        x0 = rt / std::sin(theta / 2.0);
        d.leak_divisor = x0;
        w = 85.0 * (88.82643960980404 * x0 + 37.69911184307748 * G + 16.0 * G) /
            ((4.0 * x0 + 9.42477796076937 * x0 + 4.0 * G) * G);
        rbar = (1.0 + 0.41666666666666663 * G / x0) * rt;
    }
    // w1 and w2 are the two frequencies the loop filter is fitted at; with a mouthpiece present
    // they are w and wm in ascending order.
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
    // With radiation_sign -1, Y is recomputed from the note given by intValue(8) and the tube
    // geometry, and both loss gains take a rho factor; otherwise rho stays 1.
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
    // The block's bell computes r = A·(w - rad_in_prev) + F·rad_out_prev. For example q = 340
    // gives F = 0.5 and A = 0.5; a larger Y·fs pushes F toward 1.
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
    // Fits the one-pole p and gain b only when the losses differ and the root is real. Otherwise,
    // or when the fit is not finite, p stays 0 and b is the signed mean of g1 and g2.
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

    // The delay in samples is rounded to the nearest integer and clamped to at least 1.
    const double Dreal = G * fs / 170.0 + (C1 - p) * p / ((2.0 * C1 - p) * p - 1.0);
    d.bore_delay[static_cast<size_t>(note)] = clampDelay(std::floor(Dreal + 0.5), 1);
    // Only the full pass sets the register delay: a third of Dreal for notes at or above
    // intValue(8), the plain bore delay below.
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
    // mc is 0 for a cylinder, whose branches never read it.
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
    // Normalizes so that Q.a[0] is 1. c[0] is therefore left at 0, and the block's self() sums
    // only j = 1..5, taking g[0] separately as G0.
    const double norm = 1.0 / Q.a[0];
    const double gz = d.value(45);
    rec.c.fill(0.0);
    rec.g.fill(0.0);
    rec.f.fill(0.0);
    rec.e.fill(0.0);
    // Only x^0..x^5 of the w^0 parts and x^0..x^4 of the w^1 parts are kept, matching the block's
    // self() and tube() loops; any higher terms are dropped.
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

} // namespace

void computeBoreModel(BrassData& d) noexcept
{
    const Mouthpiece m = mouthpieceOf(d);
    computeMouthpieceFilter(d, m);
    const double fs = d.sample_rate_d;
    const double Lm = m.Le != 0.0 ? m.Le + m.lc : 0.0;
    const double Lmin = 170.0 / fs;
    const int nob = d.intValue(8);
    for (int n = 0; n < kBrassNotes; ++n) {
        // Notes at or above intValue(8) get a tube three times as long, and Lmin keeps every
        // length above zero even where Lm exceeds the base value.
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
    // A NaN length fails the > 0 test, so invalid notes or lengths leave every table unchanged.
    // This path runs boreNote with full = false, leaving the register delay and the mouthpiece
    // filter as they were.
    if (note < 0 || note >= kBrassNotes || !(length > 0.0) || !std::isfinite(length))
        return;
    d.tube_length[static_cast<size_t>(note)] = length;
    boreNote(d, mouthpieceOf(d), length, note, false);
}

} // namespace qel
