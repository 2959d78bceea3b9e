// The brass's block: the lips, the flow through them, the bore, the pitch band-pass and the bell,
// sample by sample, with the note events, dynamics and tuning steps in their places.
#include "modules/wave_guide/brass_block.h"

#include "modules/wave_guide/brass_notes.h"
#include "modules/wave_guide/brass_recompute.h"
#include "modules/wave_guide/brass_shared.h"
#include "modules/wave_guide/brass_tuning.h"

#include "modular/wires.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel {

using namespace brass;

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
        clearRings(d);
        d.bend_flow_hist1 = d.bend_flow_hist2 = d.flow_correction_prev = 0.0;
        d.rad_in_prev = d.rad_out_prev = 0.0;
        d.transient_state.fill(0.0);
    }
}

} // namespace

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
    const double breathSensitivity = d.value(136);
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
            breathControl(d, breath, b, breathSensitivity);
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
            clearRings(d);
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

bool brassAtRest(const BrassData& d) noexcept
{
    return d.rest_allowed && d.quiet_count >= kBrassRingSize && d.gamma_cur == 0.0 && d.gamma_target == 0.0 &&
           !d.reattack_pending && d.env_state == BrassEnvState::RELEASE &&
           d.dynamics_mode != BrassDynamicsMode::BREATH && !d.tuning_on && d.choc_mode != 1;
}

double brassTanh(const double* table, double x) noexcept
{
    const double a = std::fabs(x);
    const double index = std::floor(a * 65536.0 + 0.5);
    const double t = index < kTanhSize ? table[static_cast<size_t>(index)] : 1.0;
    return x < 0.0 ? -t : t;
}

} // namespace qel
