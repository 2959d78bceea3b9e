// The string machine's model: note-on set-up, loop filters, contacts, termination and output.
#include "modules/instruments/string_machine_model.h"

#include "dsp/fast_pow2.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace qel {

namespace {

// wrap() relies on this mask, which works as a modulo only because kStringRail (2048) is a power
// of two. Negative indices wrap too: wrap(-1) is 2047.
constexpr int32_t kMask = kStringRail - 1;
// The longest rail: it, the fractional delay's reach and the interpolator's four taps stay inside
// the 2048-sample rails (below about 47 Hz at 192 kHz the string would otherwise wrap its taps).
constexpr double kLongestRail = 1800.0;
// setFraction keeps n + k at or below this value. The interpolator's oldest tap then sits at most
// n + k + 4 = 2047 samples behind w, so it never reaches the sample being written.
constexpr double kReach = kStringRail - 5;
// This caps both Newton solvers, so a contact that does not converge still costs a bounded amount
// of work per sample.
constexpr int kMaxSteps = 101;

// Gives 2^x, computed in single precision. Octave inputs and the Kbd/Vel terms become
// multiplicative factors this way; for example, E(1) doubles a value.
double E(double x) noexcept { return fastPow2(static_cast<float>(x)); }

int32_t wrap(int32_t i) noexcept { return i & kMask; }

// Integer part of x held inside [lo, hi] as a float first, so that no input overflows it.
int32_t boundedInt(double x, double lo, double hi) noexcept
{
    // The negated comparison also catches NaN, which goes to lo. The cast then truncates toward
    // zero, so -0.7 becomes 0.
    if (!(x >= lo))
        x = lo;
    else if (x > hi)
        x = hi;
    return static_cast<int32_t>(x);
}

} // namespace

// This is Newton's method on g(f) = k·delta² − f, with delta = e + q·f. Once delta is no longer
// positive, the slope is −1 and the next iterate is exactly 0. Example with k = 1, e = 1, q = 0,
// guess 0: the first change is −1, so f = 1; the second change is 0, so it stops after 2 steps.
double solveContact(double k, double e, double q, double guess, int* steps) noexcept
{
    double f = guess;
    int step = 1;
    for (;; ++step) {
        const double delta = e + q * f;
        double g, slope;
        if (delta > 0.0) {
            g = k * delta * delta - f;
            slope = 2.0 * k * q * delta - 1.0;
        } else {
            g = -f;
            slope = -1.0;
        }
        const double change = g / slope;
        f -= change;
        // The step that meets the tolerance is still applied before stopping. The reported step
        // count is 1-based.
        if (step == kMaxSteps || std::fabs(change) <= 0.01)
            break;
    }
    if (steps)
        *steps = step;
    return f;
}

// f1 and f2 are both the starting point and the result, so callers must seed them. Each force's
// residual depends on the other through the f/zsr terms in d1 and d2.
void solveTermination(double kf, double ka, double qf, double e1, double e2, double zsr, double& f1, double& f2,
                      int* steps) noexcept
{
    int step = 1;
    for (;; ++step) {
        const double d1 = f1 * qf + e1 + f2 / zsr;
        const double d2 = f1 / zsr + e2 - f2 / zsr;
        const double r1 = d1 > 0.0 ? kf * d1 * d1 - f1 : -f1;
        const double r2 = d2 > 0.0 ? ka * d2 * d2 - f2 : -f2;
        // Out of contact, the derivative is 0. That row of the Jacobian then reduces to −1 on the
        // diagonal, which drives that force to zero.
        const double j1 = d1 > 0.0 ? 2.0 * kf * d1 : 0.0;
        const double j2 = d2 > 0.0 ? 2.0 * ka * d2 : 0.0;
        const double m11 = j1 * qf - 1.0, m12 = j1 / zsr;
        const double m21 = j2 / zsr, m22 = -j2 / zsr - 1.0;
        // The 2×2 Newton step is solved by Cramer's rule using this determinant.
        const double det = m11 * m22 - m12 * m21;
        const double s1 = (r1 * m22 - m12 * r2) / det;
        const double s2 = (m11 * r2 - m21 * r1) / det;
        f1 -= s1;
        f2 -= s2;
        if (step == kMaxSteps || std::fabs(s1) + std::fabs(s2) <= 0.01)
            break;
    }
    if (steps)
        *steps = step;
}

double idleAllpassOf(double inharmonicity) noexcept
{
    // Negative inharmonicity is clamped to D = 1, so the coefficient lies in (−1, 0]. At 0 it is a
    // plain delay. Inharmonicity 3 gives D = 4 and a coefficient of −0.6.
    const double d = std::max(1.0, inharmonicity + 1.0);
    return (1.0 - d) / (1.0 + d);
}

void StringModel::init(double sampleRate) noexcept
{
    std::fill(std::begin(railOne), std::end(railOne), 0.0);
    std::fill(std::begin(railTwo), std::end(railTwo), 0.0);
    sr = sampleRate;
    // These are the output DC blocker's coefficients. At 44100 Hz, bdc ≈ 0.99858 and cdc ≈
    // −0.99858, so the feedback product −cdc·bdc ≈ 0.99716 places the pole just inside 1.
    bdc = 1.0 / (1.0 + 62.8 / sampleRate);
    cdc = 62.8 / sampleRate - 1.0;
    // The read base sits n samples behind the write index, which means a zero fractional delay.
    r = wrap(w - n);
}

void StringModel::reset(double sampleRate, double idleAllpass) noexcept
{
    z = 1.0;
    g = static_cast<double>(9.81f);
    sr = sampleRate;
    h[0] = 1.0;
    h[1] = h[2] = h[3] = h[4] = 0.0;
    allpass = idleAllpass;
    recompute = true;
    damperActive = false;
    terminationActive = false;
    r = wrap(w - n);
    // This clears from the interpolator's oldest tap, r − 4, up to and including w, which is the
    // span that later reads touch. With w = n = 178, it covers indices 2044 through 178 across the
    // wrap.
    for (int32_t i = wrap(r - 4);; i = wrap(i + 1)) {
        railOne[i] = 0.0;
        railTwo[i] = 0.0;
        if (i == w)
            break;
    }
    xPrev = yPrev = zPrev = 0.0;
    dcIn = 0.0;
    plectrumPosition = 1.0;
    plectrumFelt = 0.0;
    plectrumString = 0.0;
    hammerPosition = -0.001;
    hammerFelt = -0.001;
    hammerVelocity = 0.0;
    hammerString = 0.0;
    bowForce = 0.0;
}

// Lagrange coefficients on the nodes -1.5 .. 2.5 for the fractional delay s (k whole samples).
void StringModel::setFraction(double s) noexcept
{
    // The reach past the rail length stays inside the rails, also for extreme pitch inputs.
    s = std::min(s, kReach - n);
    // k is the whole part and u lies in [0, 1). A negative s gives a negative k, which moves r
    // forward and shortens the loop.
    const double k = std::floor(s);
    const double u = s - k;
    // These are five Lagrange weights that always sum to 1. At u = 0.5, h[2] = 1 and the rest are
    // 0, so the read is exactly railTwo[r − 2].
    h[0] = (u - 2.5) * (u + 0.5) * (u - 1.5) * (u - 0.5) / 24.0;
    h[1] = -(u - 2.5) * (u + 1.5) * (u - 1.5) * (u - 0.5) / 6.0;
    h[2] = (u + 1.5) * (u + 0.5) * (u - 2.5) * (u - 1.5) / 4.0;
    h[3] = -(u + 0.5) * (u - 0.5) * (u - 2.5) * (u + 1.5) / 6.0;
    h[4] = (u - 1.5) * (u - 0.5) * (u + 1.5) * (u + 0.5) / 24.0;
    r = wrap(w - n - static_cast<int32_t>(k));
}

void StringModel::latchTermination(const StringSettings& s, double p4, double v) noexcept
{
    // Finger mass is capped at 100 after its keyboard and velocity scaling. Both stiffnesses
    // double for each octave of base pitch.
    mf = std::min(s.fingerMass * E(s.fingerMassKbd * p4 * s.fingerMassKbdSign + s.fingerMassVel * v * s.fingerMassVelSign),
                  100.0);
    kf = s.fingerStiffness * E(p4);
    ka = s.anvilStiffness * E(p4);
    qf = (-1.0 - z / (sr * mf)) / (sr * z);
}

void StringModel::noteOn(const StringSettings& s, double p3, double p4, double v) noexcept
{
    // The constant equals 2π × 261.62, so theta is the angle per sample at the base pitch. It is
    // used only to evaluate the filters' phase delays.
    const double theta = 1643.8055828763172 * E(p4) / sr;
    const double wc = 6.2832 * s.cutoff * E(s.cutoffMod) * E(s.cutoffKbd * p4 * s.cutoffKbdSign) / sr;
    // With these coefficients, the one-pole low-pass has unity gain at DC, since b0·2 / (1 + a1) =
    // 1.
    b0 = wc / (wc + 2.0);
    a1 = (wc - 2.0) / (wc + 2.0);
    // This is the same formula as idleAllpassOf, but the inharmonicity is divided by 2^p4, so it
    // weakens as the base pitch rises.
    const double d = std::max(1.0, (s.inharmonicity + s.inharmonicityMod) / E(p4) + 1.0);
    allpass = (1.0 - d) / (1.0 + d);
    // This is the loop's filter delay in samples: the low-pass and allpass phase delays at theta
    // plus the interpolator's fixed 2.5 samples.
    filterDelay = std::atan(theta / wc) / theta + 2.5 -
                  2.0 * std::atan(allpass * std::sin(theta) / (allpass * std::cos(theta) + 1.0)) / theta;

    const double pm = std::max(p4, p3);
    // Each rail holds half a period (523.24 = 2 × 261.62) at the higher of the two pitches.
    // Example: at 44100 Hz, pm = 0 and filterDelay = 4 give 84.28 − 2 = 82.28, so n = 82 and half
    // = 41.
    double nf = sr / (523.24 * E(pm)) - filterDelay / 2.0;
    // Below 4, and NaN, both become 4.
    if (!(nf >= 4.0))
        nf = 4.0;
    nf = std::min(nf, kLongestRail);
    const int32_t newN = static_cast<int32_t>(nf);
    const int32_t newHalf = newN / 2;

    // In absolute mode, positions are scaled by the rail length at pitch 0 instead of this note's
    // length.
    const double length = s.excitatorPositionAbs ? sr / 523.24 - filterDelay / 2.0 : nf;
    const double xeFloat = s.excitatorPosition * E(s.excitatorPositionMod) * length *
                           E(s.excitatorPositionKbd * pm * s.excitatorPositionKbdSign +
                             s.excitatorPositionVel * v * s.excitatorPositionVelSign);
    // The exciter offset ends up in [1, half − 1]. With half = 41, a computed 60 becomes 40 and −1
    // becomes 1.
    int32_t newXe = boundedInt(xeFloat, -1.0, kLongestRail);
    if (newXe >= newHalf)
        newXe = newHalf - 1;
    if (newXe < 2)
        newXe = 1;

    const double damperLength = s.damperPositionAbs ? sr / 523.24 - filterDelay / 2.0 : nf;
    const double xdFloat = s.damperPosition * damperLength *
                           E(s.damperPositionKbd * pm * s.damperPositionKbdSign +
                             s.damperPositionVel * v * s.damperPositionVelSign);
    // The damper offset ends up in [1, half].
    int32_t newXd = std::min(boundedInt(xdFloat, -1.0, kLongestRail), newHalf);
    if (newXd < 2)
        newXd = 1;

    int32_t newXp = boundedInt(nf * s.pickupPosition * E(s.pickupPositionMod), -1.0, kLongestRail);
    // This moves the pickup one sample off the damper's tap. It steps downward when stepping
    // upward would land on half.
    if (newXp == newXd)
        newXp = newXp + 1 == newHalf ? newXp - 1 : newXp + 1;
    newXp = std::min(newXp, newHalf);
    if (newXp < 2)
        newXp = 1;

    // A soft retrigger needs the rail length and damper tap to be unchanged, and no reset pending.
    const bool sameDamper = newN == n && newXd == xd;
    n = newN;
    half = newHalf;
    xe = newXe;
    xd = newXd;
    xp = newXp;
    // The doubled remainder is the one-rail fractional delay that completes the period: loop = 2n
    // + s + filterDelay. Continuing the example with p3 = 0 gives s = 2 × (84.28 − 2 − 82) = 0.56.
    setFraction(std::max(0.0, 2.0 * (sr / (523.24 * E(p3)) - (filterDelay / 2.0 + n))));

    const double decay = 2.0 * s.decayUp * E(s.decayUpMod) * E((s.decayKbd * s.decayKbdSign + 1.0) * p4);
    // This is the per-reflection loss. Gain is applied at both ends. Example: decay = 1 gives
    // 10^−0.03 ≈ 0.933.
    const float target = static_cast<float>(std::pow(10.0, -0.03 / decay));
    damperActive = s.damperOn;
    terminationActive = s.terminationOn;

    if (sameDamper && !recompute) {
        // Soft retrigger: the string keeps ringing and only its loss glides to the new note's.
        const int32_t length1ms = static_cast<int32_t>(static_cast<float>(sr) * 0.001f);
        gainTarget = target;
        if (length1ms <= 0 || target == gain) {
            gain = target;
            gainRemaining = 0;
        } else {
            gainStep = (target - gain) / static_cast<float>(length1ms);
            gainRemaining = length1ms;
        }
        if (terminationActive)
            latchTermination(s, p4, v);
        return;
    }

    // This is the hard note-on: the gain jumps straight to the target. When the damper is off, a
    // and b stay 0, so the rails below are cleared.
    gain = gainTarget = target;
    gainRemaining = 0;
    double a = 0.0, b = 0.0;
    if (damperActive) {
        md = s.damperMass * E(s.damperMassKbd * p3 * s.damperMassKbdSign);
        kd = s.damperStiffness * E(s.damperStiffnessKbd * p3 * s.damperStiffnessKbdSign);
        dd = s.damperDamping;
        const double rd = dd * sr + 80.0;
        cd = -(1.0 / (md * sr * sr) + 1.0 / rd + 1.0 / (2.0 * z * sr));
        const double weight = md * g;
        // The loss target sets q. It is clamped away from ±1 so the 1 − q divisions stay finite.
        const double q = std::clamp(-static_cast<double>(target), -static_cast<double>(0.99999f),
                                    static_cast<double>(0.99999f));
        const double aw = weight / (2.0 * z);
        a = aw / (1.0 - q);
        b = aw * q / (1.0 - q);
        // At rest the felt is compressed by sqrt(weight/kd), so kd·compression² equals the
        // damper's weight md·g.
        damperPos = weight / 80.0 + std::sqrt(weight / kd);
        damperFelt = std::sqrt(weight / kd);
        damperVelocity = 0.0;
        damperString = 0.0;
    }
    // Rails at the damper's steady waves: A from the read span up to its tap, B beyond.
    const int32_t oneTap = wrap(w - n + xd);
    // railOne gets a from w − n through the damper's tap, inclusive, then b up to and including w.
    for (int32_t i = wrap(w - n);; i = wrap(i + 1)) {
        railOne[i] = a;
        if (i == oneTap)
            break;
    }
    for (int32_t i = wrap(oneTap + 1); i != wrap(w + 1); i = wrap(i + 1))
        railOne[i] = b;
    const int32_t twoTap = wrap(w - xd);
    // railTwo is filled from the interpolator's oldest tap, so the first fractional reads also see
    // a.
    for (int32_t i = wrap(r - 4);; i = wrap(i + 1)) {
        railTwo[i] = a;
        if (i == twoTap)
            break;
    }
    for (int32_t i = wrap(twoTap + 1); i != wrap(w + 1); i = wrap(i + 1))
        railTwo[i] = b;
    // The end-A filter memories start at a, and the DC blocker's input memory starts at the first
    // output value, so neither filter jumps at the first sample.
    yPrev = a;
    zPrev = a;
    dcIn = s.pickupOn ? a + b : a;
    dcOut = 0.0;
    recompute = false;
    if (terminationActive) {
        latchTermination(s, p4, v);
        // These are the rest compressions. The finger carries its own weight; the anvil carries
        // the finger's weight plus the string term 2·z·a.
        cf = std::sqrt(mf * g / kf);
        ca = std::sqrt((2.0 * z * a + mf * g) / ka);
        vf = 0.0;
    }
}

void StringModel::process(const StringSettings& s, const float* gateIn, const float* velocityIn,
                          const float* pitchIn, const float* basePitchIn, float* out, int count) noexcept
{
    const double sr2 = sr * sr;
    // These values use the fx/sx/vx latched at the last note-on, until a note-on inside this block
    // recomputes them.
    double vb = s.bowVelocity * vx;
    double vc = s.bowVc * sx;
    double mh = s.hammerMass * fx;
    double kh = s.hammerStiffness * sx;
    const double rh = s.hammerDamping * sr + 80.0;
    double protrusion = std::min(s.plectrumProtrusion * fx, 0.01);
    double vp = s.plectrumVelocity * vx;
    double kp = s.plectrumStiffness * sx;
    const double rp = s.plectrumDamping * sr + 80.0;
    double bowStart = s.bowForce * fx;
    const double zsr = z * sr;

    for (int i = 0; i < count; ++i) {
        const double p3 = pitchIn[i];
        const double p4 = basePitchIn[i];
        const double v = velocityIn[i];
        int state;
        // State codes are 0 held, 1 idle, 2 rising edge (note-on) and 3 falling edge (release).
        // The gate threshold is 0.1.
        if (gateIn[i] > 0.1f) {
            state = held ? 0 : 2;
            held = true;
        } else {
            state = held ? 3 : 1;
            held = false;
        }

        if (state == 2) {
            noteOn(s, p3, p4, v);
        } else if (state == 3) {
            const double decay = 2.0 * s.decayUp * E(s.decayUpMod) * E((s.decayKbd * s.decayKbdSign + 1.0) * p3);
            // decayFactor scales the release exponent: a larger factor gives a lower target and a
            // faster decay. The ramp is 8 ms, which is 352 samples at 44100 Hz.
            const float target = static_cast<float>(std::pow(10.0, -0.03 * s.decayFactor / decay));
            const int32_t length = static_cast<int32_t>(static_cast<float>(sr) * 0.008f);
            gainTarget = target;
            if (length <= 0) {
                gain = target;
                gainRemaining = 0;
            } else {
                gainStep = (target - gain) / static_cast<float>(length);
                gainRemaining = length;
            }
        } else {
            // Bends move only the fractional delay; upwards by at most the exciter offset.
            setFraction(std::max(static_cast<double>(-xe), 2.0 * (sr / (523.24 * E(p3)) - filterDelay / 2.0 - n)));
        }

        if (gainRemaining != 0) {
            gain += gainStep;
            --gainRemaining;
        }

        // Both indices advance together, so r keeps its fixed distance behind w.
        w = wrap(w + 1);
        r = wrap(r + 1);

        // End A: fractional delay, dispersion allpass, low-pass, loss.
        const double x = h[0] * (railTwo[r] + 1e-22) + h[1] * railTwo[wrap(r - 1)] + h[2] * railTwo[wrap(r - 2)] +
                         h[3] * railTwo[wrap(r - 3)] + h[4] * railTwo[wrap(r - 4)];
        // First-order allpass, followed by the one-pole low-pass. Both read the previous memories
        // before those memories are overwritten below.
        const double y = allpass * x + xPrev - allpass * yPrev;
        const double lp = b0 * (y + yPrev) - a1 * zPrev;
        xPrev = x;
        yPrev = y;
        zPrev = lp;
        // End A reflects the filtered wave inverted and scaled by the current gain into railOne.
        railOne[w] = -static_cast<double>(gain) * lp;

        // Both taps sit xp samples from end B, one on each rail.
        const double pickup = railOne[wrap(w - n + xp)] + railTwo[wrap(w - xp)];

        if (state == 2) {
            // These scale factors are latched only on the note-on sample. fx scales mass, force
            // and protrusion; sx scales stiffness and vc; vx scales velocities.
            fx = E(s.fxKbd * p3 * s.fxKbdSign + s.fxVel * v * s.fxVelSign);
            sx = E(s.sxKbd * p3 * s.sxKbdSign + s.sxVel * v * s.sxVelSign);
            vx = E(s.vxKbd * p3 * s.vxKbdSign + s.vxVel * v * s.vxVelSign);
            vc = s.bowVc * sx;
            mh = s.hammerMass * fx;
            kh = s.hammerStiffness * sx;
            protrusion = std::min(s.plectrumProtrusion * fx, 0.01);
            vp = s.plectrumVelocity * vx;
            kp = s.plectrumStiffness * sx;
            bowStart = s.bowForce * fx;
            // The hammer compliance has the same form as the damper's cd. It is set only here, so
            // a block that starts without a note-on keeps the previous value.
            ch = -1.0 / (sr2 * mh) - (1.0 / (2.0 * zsr) + 1.0 / rh);
            cp = -(1.0 / rp + 1.0 / (2.0 * zsr));
        }

        // Any type outside 0..4 leaves the string unexcited.
        if (s.excitatorOn && s.excitatorType >= 0 && s.excitatorType <= 4) {
            const int32_t oneIndex = wrap(w - xe);
            const int32_t twoIndex = wrap(w - n + xe);
            const double u1 = railOne[oneIndex];
            const double u2 = railTwo[twoIndex];
            // The sum of the two waves at the exciter point is integrated through u/sr into the
            // string position ys.
            const double u = u1 + u2;
            double force = 0.0;
            bool push = true;
            switch (s.excitatorType) {
            case 0:
                // Type 0 applies the velocity input directly as the force on every sample.
                force = v;
                break;
            case 1: {
                if (state == 2) {
                    // A new pluck starts just below the string. Once the plectrum passes 1.0, it
                    // is parked there at rest.
                    plectrumPosition = -1e-4;
                    plectrumFelt = 0.0;
                    plectrumString = 0.0;
                } else if (plectrumPosition > 1.0) {
                    plectrumPosition = 1.0;
                    plectrumFelt = 0.0;
                    plectrumString = 0.0;
                }
                const double ys = u / sr + plectrumString;
                plectrumPosition += vp / sr;
                const double e = plectrumPosition - ys;
                // The felt relaxes by a factor of dampingTerm / (dampingTerm + 80) each sample.
                const double relaxed = plectrumFelt * (s.plectrumDamping * sr) / rp + 1e-22;
                // Force acts only while the overlap is below the protrusion. Past that point the
                // plectrum slips by with no force.
                if (e > 0.0 && e < protrusion && e - relaxed > 0.0)
                    force = solveContact(kp, e - relaxed, cp, 0.0);
                plectrumFelt = relaxed + force / rp;
                plectrumString = ys + force / (2.0 * zsr);
                break;
            }
            case 2:
            case 3: {
                const bool pressed = s.excitatorType == 3;
                if (state == 2) {
                    hammerPosition = -1e-4;
                    hammerVelocity = s.hammerVelocity * vx;
                    hammerString = 0.0;
                    hammerFelt = pressed ? 0.0 : -1e-4;
                }
                // A pressed hammer is pushed toward the string while the gate is high. Every other
                // case accelerates it away.
                const double accel = pressed && (state == 0 || state == 2) ? g : -g;
                // Once the hammer has fallen past −1, it is parked at −1 with its felt and string
                // terms cleared.
                if (((!pressed && state != 2) || (pressed && state == 1)) && hammerPosition < -1.0) {
                    hammerPosition = -1.0;
                    hammerVelocity = 0.0;
                    hammerFelt = -1.0;
                    hammerString = 0.0;
                }
                const double ys = u / sr + hammerString;
                const double step = hammerVelocity / sr + accel / sr2;
                const double surface = (80.0 * hammerPosition + s.hammerDamping * sr * hammerFelt) / rh + step;
                const double e = surface - ys;
                if (e > 0.0)
                    force = solveContact(kh, e, ch, 0.0);
                hammerPosition += step - force / (mh * sr2);
                hammerVelocity += accel / sr - force / (mh * sr);
                hammerFelt = surface - force / rh;
                hammerString = ys + force / (2.0 * zsr);
                break;
            }
            default: {
                push = false;
                if (state == 2)
                    bowForce = bowStart;
                else if (state == 3)
                    bowForce = 0.0;
                // No bow force is applied on the release sample or after it, and the solver is
                // skipped when the force is zero.
                if (state == 3 || bowForce == 0.0)
                    break;
                const double fb = bowForce;
                const double hb = fb * 0.5 / z;
                const double wb = fb * 0.5555555702727522 / z;
                const double slip = static_cast<double>(-0.9f);
                const double steep = 9.99999761581478;
                double vel;
                // Outside the widest band the string passes unchanged. The middle band blends u
                // toward vb, weighted 2·z·vc against fb. The two bands in between use the steep
                // slip slope.
                if (u < vb - wb - vc || u >= vb + wb + vc)
                    vel = u;
                else if (u < vb - hb - vc)
                    vel = (hb + (vb - vc) * slip + u) * steep;
                else if (u < vb + hb + vc)
                    vel = (u * 2.0 * z * vc + fb * vb) / (2.0 * z * vc + fb);
                else
                    vel = ((vc + vb) * slip - hb + u) * steep;
                // Each outgoing wave is vel minus the opposite incoming wave. When vel equals u,
                // both rails keep their values.
                railOne[oneIndex] = vel - u2;
                railTwo[twoIndex] = vel - u1;
                break;
            }
            }
            // The contact force goes equally into both rails as force / (2z).
            if (push && force != 0.0) {
                railOne[oneIndex] += force * 0.5 / z;
                railTwo[twoIndex] += force * 0.5 / z;
            }
        }

        if (damperActive) {
            const int32_t oneIndex = wrap(w - n + xd);
            const int32_t twoIndex = wrap(w - xd);
            double accel = g;
            double guess = md * g;
            const double strike = s.damperVelocity * E(s.damperVelocityKbd * p3 * s.damperVelocityKbdSign);
            // With gating, note-on lifts the damper at −strike and holds it off (parked at −1)
            // while held. Release drops it from just above the string at +strike.
            if (s.damperGated && state == 2) {
                damperVelocity = -strike;
                accel = -g;
            } else if (s.damperGated && state == 0) {
                accel = -g;
                guess = 0.0;
                if (damperPos < -1.0) {
                    damperPos = -1.0;
                    damperVelocity = 0.0;
                    damperFelt = -1.0;
                    damperString = 0.0;
                }
            } else if (s.damperGated && state == 3) {
                damperPos = damperFelt = -1e-5;
                damperVelocity = strike;
                damperString = 0.0;
                guess = 0.0;
            }
            const double u = railOne[oneIndex] + railTwo[twoIndex];
            const double ys = u / sr + damperString;
            const double rd = dd * sr + 80.0;
            const double surface = damperVelocity / sr + 80.0 * damperPos / rd + damperFelt * dd * sr / rd + accel / sr2;
            const double e = surface - ys;
            // Newton starts at the resting force md·g unless the damper is being lifted or
            // dropped, when it starts at 0.
            const double force = e > 0.0 ? solveContact(kd, e, cd, guess) : 0.0;
            damperPos += damperVelocity / sr + accel / sr2 - force / (md * sr2);
            damperVelocity += accel / sr - force / (md * sr);
            damperFelt = surface - force / rd;
            damperString = ys + force / (2.0 * zsr);
            railOne[oneIndex] += force * 0.5 / z;
            railTwo[twoIndex] += force * 0.5 / z;
        }

        // End B: a lossy reflection, or the finger pressing the string onto the anvil.
        const double t = railOne[wrap(w - n)];
        if (!terminationActive) {
            // End B's plain reflection is inverted and lossy, like end A.
            railTwo[w] = -static_cast<double>(gain) * t;
        } else {
            const double t2 = 2.0 * t;
            const double e1 = ((vf + g / sr) - t2) / sr + cf;
            const double e2 = t2 / sr + ca;
            // The solve is seeded with the finger's weight, and for the anvil with that weight
            // plus the string term 2·t·z.
            double f1 = mf * g;
            double f2 = t2 * z + mf * g;
            solveTermination(kf, ka, qf, e1, e2, zsr, f1, f2);
            cf = e1 - ((z / (mf * sr) + 1.0) * f1 - f2) / zsr;
            ca = e2 + (f1 - f2) / zsr;
            vf += g / sr - f1 / (mf * sr);
            // The net force of finger against anvil adds to the reflected wave before the loss is
            // applied.
            railTwo[w] = ((f1 - f2) / z + t) * static_cast<double>(gain);
        }

        const double input = s.pickupOn ? pickup : lp;
        // The DC blocker runs on either the pickup sum or end A's low-pass output. A null out
        // pointer still advances the model.
        const double y2 = (input - dcIn - cdc * dcOut) * bdc;
        dcIn = input;
        dcOut = y2;
        if (out)
            out[i] = static_cast<float>(2.0 * y2);
    }
}

} // namespace qel
