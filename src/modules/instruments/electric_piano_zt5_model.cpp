// The zt5 electric piano model: bonus factors, mallet, damper noise with its level follower,
// coefficient computation with glides, the coupled bank and the pickup.
#include "modules/instruments/electric_piano_zt5_model.h"

#include "modular/wires.h"
#include "modular/record_controls.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace qel::zt5 {

namespace {

using namespace ep;

// Per-sample coefficient code works with l = fastPow2(at), the pitch as a frequency multiplier, so
// each reference value here scales linearly with it.
constexpr float kLn2 = 0.6931472f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kDamperDamping = 586.7036f;
constexpr float kToneOmega = 1643.8055f;
constexpr float kNoteOctaves = 6.3496046f; // 2^(8/3): reed notes this high keep their attack damping

// Zt5Data is built at the start of the module data with frame as its first member, so this and
// frameOf reach the same object.
Zt5Data& dataOf(CModule* record) noexcept { return *static_cast<Zt5Data*>(moduleData(record)); }

// Runs once per block from process, so bonus edits take effect at the next block. Example at bonus
// 0.5: tine B1 = 0.5 (reed 0.25), B3 = 1, B4 = 1.25 and B4n = 0.8. B4 times B4n is always 1.
void bonusFactors(Zt5Data& d) noexcept
{
    const Frame& f = d.frame;
    const float b1 = f.value(kBonus1), b2 = f.value(kBonus2), b3 = f.value(kBonus3), b4 = f.value(kBonus4);
    d.B1 = f.variant == kZt5Reed ? std::exp2(4.0f * b1 - 4.0f) : std::exp2(2.0f * b1 - 2.0f);
    const float B2 = std::exp2(3.0f * b2);
    d.B3 = std::exp2(4.0f * b3 - 2.0f);
    d.B4 = 0.078125f * std::exp2(8.0f * b4);
    d.B4n = 12.8f * std::exp2(-8.0f * b4);
    // B1 is a power of two, so it is never 0 here. The ratio is taken in double and rounded once.
    d.kA = static_cast<float>(0.1 * static_cast<double>(B2) / static_cast<double>(d.B1));
    d.kB = static_cast<float>(0.0355 * static_cast<double>(B2) / static_cast<double>(d.B1));
    const float balance = f.value(kDamperBalance);
    // At balance 0 the note-on burst scale is 0.0125 and the release scale 0.00078125; the balance
    // moves one up as it moves the other down.
    d.burstOn = 0.0125f * (1.0f - balance);
    d.burstOff = 0.00078125f * (1.0f + balance);
}

// Attack computations pass glide false, so the resonance jumps straight to its new target. Release
// and damper computations approach it over `steps` samples.
void startGlide(Glide& g, float target, bool glide, int32_t steps, float kappa) noexcept
{
    g.target = target;
    if (!glide || steps <= 0) {
        g.value = target;
        g.remaining = 0;
        return;
    }
    g.remaining = steps;
    g.kappa = kappa;
}

// Each step closes kappa of the remaining gap, e.g. kappa 0.1 takes 10 toward 20 as 11, then 11.9.
// When the count runs out the value snaps to the target.
void advanceGlide(Glide& g) noexcept
{
    if (g.remaining > 0) {
        g.value += g.kappa * (g.target - g.value);
        --g.remaining;
    } else {
        g.value = g.target;
    }
}

// These three values change only here, so they hold for the whole note. createZt5 also calls this
// once, so noiseRatio is set before any strike.
void latchAttackValues(Zt5Data& d) noexcept
{
    const Frame& f = d.frame;
    d.A1 = f.value(kToneAmp);
    d.A3 = f.value(kNoiseAmp);
    d.noiseRatio = f.value(kNoisePitch) * 0.003822256f;
}

// Damping per sample is chosen by computation kind: s1 for the tone, s2 for the tine and s2b for
// its partial. Each resonance target is the resonator factor divided by twice that damping.
void compute(Zt5Data& d, Compute c, float at, float p) noexcept
{
    const Frame& f = d.frame;
    const float sr = f.sampleRate;
    const float l = fastPow2(at);
    if (c == Compute::Attack)
        latchAttackValues(d);
    const float theta1 = kToneOmega / sr * l;
    // The angles feeding the resonators are capped; the uncapped theta2 still drives theta2b.
    const float theta1m = std::min(theta1, 2.8274333f);
    const float theta2 = d.overtoneOmega / sr * l;
    const float theta2m = std::min(theta2, 2.9216812f);
    const float theta2b = 2.8169f * theta2;
    d.theta3 = theta1m * d.noiseRatio;
    float s1, s2, s2b;
    switch (c) {
    case Compute::Attack:
        s1 = l * kLn2 * d.D1;
        s2 = l * kLn2 * d.D2;
        s2b = l * 0.48520303f * d.D2;
        break;
    case Compute::Release:
        // Reed notes at or above kNoteOctaves keep the attack damping on release. Others take it
        // from the release time, so doubling T halves s1 and s2 and doubles the resonance targets.
        if (f.variant == kZt5Reed && l >= kNoteOctaves) {
            s1 = l * kLn2 * d.D1;
            s2 = l * kLn2 * d.D2;
        } else {
            s1 = 52.80333f / (sr * d.T);
            s2 = 105.60666f / (sr * d.T);
        }
        s2b = l * 105.60666f / (sr * d.T);
        break;
    default:
        // The damper case uses one fixed damping for every pitch.
        s1 = s2 = s2b = kDamperDamping / sr;
        break;
    }
    // The tone factor uses the clamped angle, as G0 does: unclamped, tan(theta/2) grows without
    // bound near half the sample rate and turns negative beyond it.
    d.G[0] = 2.0f * std::tan(theta1m / 2.0f);
    d.G[1] = d.G[0];
    d.G[2] = theta2m * d.B1;
    d.G[3] = std::min(std::min(theta2b, 2.984513f) * d.B1, 2.984513f);
    d.chi[0] = 4.0f / (0.3529877f * d.B3);
    d.chi[1] = 1.0f;
    d.chi[2] = d.kA;
    d.chi[3] = d.kB;
    // This is l raised to the power 1 - E3. E3 = 1 gives 1 at every pitch, and E3 = 0 gives l
    // itself.
    const float power = std::exp2(std::log2(l) * (1.0f - d.E3));
    d.cr = static_cast<float>(static_cast<double>(power) * (static_cast<double>(d.chi[0]) + 1.0) /
                              (0.4992 * static_cast<double>(d.B4)));
    // M follows the current pitch p, not the pitch the coefficients were computed at.
    d.M = std::exp2(d.M2 * p);
    d.Q0value = 4250.0f;
    const bool glide = c != Compute::Attack;
    // At 44100 Hz a glide lasts 441 samples.
    const int32_t steps = static_cast<int32_t>(0.01f * sr);
    const float kappa = 1256.637f / sr;
    startGlide(d.Q[0], d.G[1] / (2.0f * s1), glide, steps, kappa);
    startGlide(d.Q[1], 0.85f * d.G[2] / (2.0f * s2), glide, steps, kappa);
    startGlide(d.Q[2], 0.87f * d.G[3] / (2.0f * s2b), glide, steps, kappa);
    startGlide(d.QN, d.theta3 / (2.0f * d.D3), glide, steps, kappa);
}

void process(CModule* record, int n) noexcept
{
    Zt5Data& d = dataOf(record);
    Frame& f = d.frame;
    // When the voice is switched off, both outputs are already zero-filled and no state advances.
    if (switchedOff(record, f))
        return;
    const bool pedal = pedalDown(f);
    bonusFactors(d);
    const float* gateIn = inputOrSilence(record, 1);
    const float* pitchIn = inputOrSilence(record, 2);
    const float* velocityIn = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    if (float* copy = getOutputSamples(record, 2))
        for (int i = 0; i < n; ++i)
            copy[i] = gateIn[i];
    const float sr = f.sampleRate;
    const bool reed = f.variant == kZt5Reed;
    for (int i = 0; i < n; ++i) {
        const bool gate = gateIn[i] > kGateThreshold;
        const float p = pitchIn[i];
        // Maps the -1..1 velocity input onto 0..1.
        const float vel = 0.5f * velocityIn[i] + 0.5f;

        // Between strikes the mallet filter is fed kGuard instead of an exact 0.
        float x = kGuard;
        // Mallet coefficients are redesigned only on a strike sample, from stiffness scaled by key
        // and velocity. x is the impulse, sized by force, key and velocity.
        if (scheduleStrike(f, gate, p)) {
            const float w = kTwoPi * f.value(kStiffness) *
                            fastPow2(f.value(kStiffnessKey) * p + f.value(kStiffnessVel) * vel - f.log2Rate);
            const float wc = 25132.72f / sr;
            d.P0 = std::sqrt(w) / (w + 2.0f);
            d.P1 = (w - 2.0f) / (w + 2.0f);
            d.P2 = wc / (wc + 2.0f);
            d.P3 = (wc - 2.0f) / (wc + 2.0f);
            x = 7.1f * f.value(kForce) * std::exp2(f.value(kForceKey) * p) *
                std::exp2(std::log2((128.0f * vel + 1.0f) / 65.0f) * f.value(kForceVel));
        }
        // Every new value is formed before any state is written back, because each stage reads
        // both the old and the new value of the stage before it.
        const float wNew = x - d.P1 * d.w1;
        const float y1n = d.P0 * (d.w1 + wNew) - d.P1 * d.my1;
        const float y2n = d.P0 * (d.my1 + y1n) - d.P3 * d.my2;
        const float y3n = d.P2 * (d.my2 + y2n) - d.P3 * d.my3;
        const float m = d.P2 * (d.my3 + y3n);
        d.w1 = wNew;
        d.my1 = y1n;
        d.my2 = y2n;
        d.my3 = y3n;

        bool rising = false;
        const Burst burst = damperTrigger(f, gate, pedal, rising);
        float e = kGuard;
        // Damper filters are redesigned on every rising gate, but a note-on burst is emitted only
        // when the pedal is up.
        if (rising) {
            const float e2 = std::exp2(p);
            const float w2 = static_cast<float>(647.1681046485901 * static_cast<double>(e2) / static_cast<double>(sr));
            const float stiffness = f.value(kDamperStiffness);
            const float w3 = 119.38052f * stiffness * e2 / sr;
            const float gamma = std::exp2(std::log2(stiffness * 0.02283105f) * -0.40790674f);
            d.Q0 = std::sqrt(w2) / (w2 + 2.0f);
            d.Q1 = (w2 - 2.0f) / (w2 + 2.0f);
            d.Q2 = w3 * gamma / (1.0f + w3);
            d.Q3 = -1.0f / (1.0f + w3);
            if (burst == Burst::NoteOn)
                e = d.burstOn * f.value(kDamperStrength) * e2;
        } else if (burst == Burst::Release) {
            // The release burst scales with env, the level follower, so a louder note releases a
            // louder thump.
            e = d.burstOff * d.env * std::exp2(2.0f * p) * f.value(kDamperStrength);
        }
        const float vn = e - d.Q1 * d.v;
        const float o1n = d.Q0 * (d.v + vn) - d.Q1 * d.o1;
        const float o2n = d.Q0 * (d.o1 + o1n) - d.Q1 * d.o2;
        const float s3n = d.Q0 * (d.o2 + o2n) - d.Q1 * d.s3;
        // Noise passes through two one-pole stages. It is then multiplied by the filtered burst,
        // so it sounds only while a burst rings.
        const float k4n = d.Q2 * static_cast<float>(f.noise.next()) / 32768.0f - d.Q3 * d.k4;
        const float k5n = d.Q2 * k4n - d.Q3 * d.k5;
        const float z = d.Q0 * (d.s3 + s3n) * k5n;
        d.v = vn;
        d.o1 = o1n;
        d.o2 = o2n;
        d.s3 = s3n;
        d.k4 = k4n;
        d.k5 = k5n;

        float at = p;
        const Compute c = scheduleCoefficients(f, gate, p, vel, pedal, at);
        // The glides advance on every sample, including the one on which compute just restarted
        // them.
        if (c != Compute::None)
            compute(d, c, at, p);
        for (Glide& g : d.Q)
            advanceGlide(g);
        advanceGlide(d.QN);

        // The mallet and damper signals drive the bank together. Resonator 0 gets no direct input.
        const double E = 1643.806912024 * (static_cast<double>(z) + static_cast<double>(m) + 1e-22) /
                         (static_cast<double>(d.G[1]) * static_cast<double>(sr));
        const double Qv[4] = {d.Q0value, d.Q[0].value, d.Q[1].value, d.Q[2].value};
        const double in[4] = {0.0, E, 1.41 * d.A2cos * d.M * E, 0.28 * d.A2sin * d.M * E};
        double g[4], S[4], a[4], L[4], W[4];
        double sumW = 0.0, sumL = 0.0;
        // Each resonator's next value is split into W, the part known now, plus L times the shared
        // coupling u. This lets u be solved exactly within the same sample.
        for (int k = 0; k < 4; ++k) {
            const double G = d.G[k];
            const double chi = d.chi[k];
            g[k] = G / 2.0;
            const double kk = 1.0 / Qv[k];
            S[k] = kk + g[k];
            a[k] = 1.0 / (1.0 + g[k] * g[k] + g[k] * kk);
            L[k] = -g[k] * chi * S[k] * a[k];
            if (k == 0)
                W[k] = a[k] * chi * (d.q[k] * S[k] + d.p[k]);
            else
                W[k] = a[k] * chi * ((g[k] * in[k] / chi + d.q[k]) * S[k] + d.p[k]);
            sumW += W[k];
            sumL += L[k];
        }
        const double gN = d.theta3 / 2.0;
        const double QN = d.QN.value;
        const double aN = 1.0 / (1.0 + gN * gN + gN / QN);
        const double ct = aN / d.cr;
        // Solves the noise resonator's equation together with the bank sum, sumW + sumL*u, for u.
        // Then every resonator updates with that u.
        const double u = (aN * (d.pN + gN * d.qN + d.qN / QN) - ct * sumW) / (ct * sumL - 1.0);
        double dd[4];
        {
            // Resonator 0 is driven with the opposite sign of u from the others.
            const double b0 = (W[0] + L[0] * u) / d.chi[0] + u;
            dd[0] = d.q[0] - g[0] * b0;
            d.p[0] = static_cast<float>(d.p[0] + d.G[0] * dd[0]);
            d.q[0] = static_cast<float>(d.q[0] - d.G[0] * b0);
        }
        for (int k = 1; k < 4; ++k) {
            const double chi = d.chi[k];
            const double b = in[k] / chi - (W[k] + L[k] * u) / chi - u;
            dd[k] = d.q[k] + g[k] * b;
            d.p[k] = static_cast<float>(d.p[k] + d.G[k] * dd[k]);
            d.q[k] = static_cast<float>(d.q[k] + d.G[k] * b);
        }
        const double dN = d.qN + gN * u;
        d.pN = static_cast<float>(d.pN + d.theta3 * dN);
        d.qN = static_cast<float>(d.qN + d.theta3 * u);

        float xp;
        if (reed) {
            // In the reed branch xp already carries the factor 7; the tine branch applies it only
            // to the follower input. The level follower therefore sees the same scale for both.
            xp = static_cast<float>(7.0 * (0.0147 * dd[2] + 10.0 * d.A3 * d.B4n * dN + d.A1 * dd[1]));
            d.env = std::fabs(xp) * d.Gf - d.Af * d.env;
        } else {
            xp = static_cast<float>(0.0147 * (0.4 * dd[3] + dd[2]) + 10.0 * d.A3 * d.B4n * dN + d.A1 * dd[1]);
            d.env = std::fabs(7.0f * xp) * d.Gf - d.Af * d.env;
        }

        // The output factor is refreshed only when the pickup latches, so a key-tracked gain set
        // on the first gate sample holds for the note. For the tine, 44100 Hz multiplies it by 10.
        if (pickupLatch(f, gate)) {
            f.outputFactor = f.outputGain * fastPow2(p * f.value(kPickupAmpOutKbd));
            if (!reed)
                f.outputFactor *= sr / 4410.0f;
        }
        // The fader value is read before it advances, so a fade starts on the sample after it was
        // set.
        const float gain = f.fader.current;
        float y;
        if (reed) {
            // The reed output is the sample-to-sample change of the pickup input, shaped by a
            // rational function of the normalised pickup position.
            const float fi = xp * f.ampIn;
            const float up = (fi + f.symmetry) / f.distance;
            const float u2 = up * up;
            y = (sr * 0.00013888889f) * f.outputFactor * gain * (fi - f.f1) * up *
                (1.0590756f + 0.032329477f * u2) / (1.0f + 1.8034482f * u2 + 0.31450027f * u2 * u2);
            f.f1 = fi;
        } else {
            // The tine input is first smoothed by the one-pole filter ai/bi. The output is the
            // difference of successive shaped values.
            const float fi = xp * 35000.0f * f.ampIn;
            const float yi = f.ai * f.y1 + f.bi * (fi + f.f1);
            const float up = (yi + f.symmetry) / f.distance;
            const float u2 = up * up;
            const float qv = (fi / 14000.0f) * up * (0.8208554f + 0.0119986f * u2) / (1.0f + 0.1894016f * u2);
            y = (qv - f.q1) * gain * f.outputFactor;
            f.f1 = fi;
            f.y1 = yi;
            f.q1 = qv;
        }
        f.fader.advance();
        if (out)
            out[i] = y;
    }
}

void updateTineSplit(Zt5Data& d) noexcept
{
    if (d.frame.variant == kZt5Reed) {
        d.A2cos = d.A2sin = d.A2 / 2.0f;
        return;
    }
    // Balance 0 gives beta 0.785, where cos and sin are both about 0.707. Balance -1 gives beta 0,
    // sending all of A2 to A2cos.
    const float beta = (d.frame.value(kTineBalance) + 1.0f) * 0.7853975f;
    d.A2cos = d.A2 * std::cos(beta);
    d.A2sin = d.A2 * std::sin(beta);
}

void parameterChanged(CModule* record, int id, int) noexcept
{
    Zt5Data& d = dataOf(record);
    Frame& f = d.frame;
    // Ids this type does not have map to -1 and are ignored.
    const int p = paramOfId(f, id);
    if (p < 0)
        return;
    const float value = f.params[p].value;
    const float sr = f.sampleRate;
    switch (p) {
    case kReleaseTime: d.T = value; break;
    // Dampings are stored per sample, so they must be recomputed if the sample rate changes.
    case kToneDamping: d.D1 = value / sr; break;
    case kTineDamping: d.D2 = value / sr; break;
    case kTineAmpMod: d.M2 = value; break;
    case kTineAmp:
        d.A2 = value;
        updateTineSplit(d);
        break;
    case kTineBalance: updateTineSplit(d); break;
    case kNoiseDamping: d.D3 = value / sr; break;
    case kNoiseDampFreq: d.E3 = value; break;
    // Pickup changes wait in the pending fields until the next latch, so a held note keeps its
    // pickup shape.
    case kPickupSymmetry: f.pendingSymmetry = value; break;
    case kPickupDistance:
        f.pendingDistance = pickupDistance(value);
        // distance2 is squared from the raw value, not from the clamped distance.
        f.pendingDistance2 = value * value;
        break;
    case kPickupAmpIn: f.pendingAmpIn = value / 2.0f; break;
    case kPickupAmpOut: f.outputGain = value; break;
    default: break;
    }
}

// Only filter and bank memories are cleared. Coefficients, glides and latched amplitudes keep
// their values.
void reset(CModule* record) noexcept
{
    Zt5Data& d = dataOf(record);
    resetFrame(d.frame);
    d.P0 = d.P1 = d.P2 = d.P3 = 0.0f;
    d.w1 = d.my1 = d.my2 = d.my3 = 0.0f;
    d.Q0 = d.Q1 = d.Q2 = d.Q3 = 0.0f;
    d.v = d.o1 = d.o2 = d.s3 = d.k4 = d.k5 = 0.0f;
    d.env = 0.0f;
    for (int k = 0; k < 4; ++k)
        d.p[k] = d.q[k] = 0.0f;
    d.pN = d.qN = 0.0f;
}

// The data was built with placement new, so its destructor must be called explicitly.
void destroy(CModule* record) noexcept { dataOf(record).~Zt5Data(); }

void tickNothing(CModule*) noexcept {}

} // namespace

// The order matters here: construct the data, install destroy, set up the frame, set the model
// constants, then reset. Registering last runs parameterChanged for every parameter, filling the
// damping and pickup copies.
CModule* createZt5(const char* typeId, const char* line, int variant) noexcept
{
    float sampleRate = 0.0f;
    char name[64] = {};
    CModule* record = makeRecord(typeId, line, sizeof(Zt5Data), 3, sampleRate, name);
    if (!record)
        return nullptr;
    Zt5Data* d = nullptr;
    try {
        d = new (moduleData(record)) Zt5Data{};
    } catch (...) {
        freeModuleTree(record);
        refuseOutOfMemory(typeId, line);
        return nullptr;
    }
    record->destroy = destroy;
    if (!setUpFrame(d->frame, variant, sampleRate)) {
        freeModuleTree(record);
        refuseOutOfMemory(typeId, line);
        return nullptr;
    }
    const float sr = sampleRate;
    // The reed uses a different reference angular frequency for resonator 2.
    d->overtoneOmega = variant == kZt5Reed ? 15238.079f : 12081.971f;
    d->G[0] = 1643.8069f;
    d->G[1] = 1643.8055f / sr;
    d->G[2] = 12081.971f / sr;
    d->G[3] = 34071.16f / sr;
    d->chi[0] = 1.0f;
    d->chi[1] = 1.0f;
    d->chi[2] = 0.33f;
    d->chi[3] = 0.17f;
    d->cr = 10.0f;
    d->theta3 = 5093.2754f;
    d->Q0value = 4250.0f;
    // Starting resonances for resonators 1 to 3 and for the noise resonator, used until the first
    // computation.
    const float q[3] = {17.0f, 11.0f, 9.0f};
    for (int k = 0; k < 3; ++k)
        d->Q[k].value = d->Q[k].target = q[k];
    d->QN.value = d->QN.target = 1.0f;
    // One-pole coefficients of the level follower that env uses.
    const float wf = 62.831856f / sr;
    d->Gf = std::sqrt(wf) / (1.0f + wf);
    d->Af = -1.0f / (1.0f + wf);
    record->tick = tickNothing;
    record->processBlock = process;
    record->parameterChanged = parameterChanged;
    record->reset = reset;
    record->acceptsService = queryService;
    record->attachService = attachService;
    reset(record);
    registerFrameParameters(record, d->frame);
    // A voice that is not struck still runs release computations; with no noise ratio latched
    // its noise resonance would glide to 0 and the bank's solve divide 0 by it.
    latchAttackValues(*d);
    return record;
}

} // namespace qel::zt5
