// The string machine's model: a bidirectional waveguide string with its end filters, exciters,
// damper, finger termination and pickup, and the implicit contact solvers they use.
#pragma once

#include <cstdint>

namespace qel {

constexpr int kStringRail = 2048;

// F >= 0 with F = k (e + q F)^2 (q < 0, the contact's negative compliance), by Newton's method
// from `guess`: stops once a step is at most 0.01, or after 101 steps (counted into `steps`).
double solveContact(double k, double e, double q, double guess, int* steps = nullptr) noexcept;

// The finger and anvil pair at the string's end: forces F1 (finger) and F2 (anvil), solved together
// from their starting values by Newton's method with Cramer's rule; same stopping rule on the sum
// of the steps' magnitudes. zsr is Z times the sample rate.
void solveTermination(double kf, double ka, double qf, double e1, double e2, double zsr, double& f1, double& f2,
                      int* steps = nullptr) noexcept;

// What the model reads of the module's settings; the frame fills it before each block.
struct StringSettings {
    double decayUp, decayUpMod, decayFactor, decayKbd, decayKbdSign;
    double cutoff, cutoffMod, cutoffKbd, cutoffKbdSign;
    double inharmonicity, inharmonicityMod;
    double hammerMass, hammerStiffness, hammerVelocity, hammerDamping;
    double damperMass, damperMassKbd, damperMassKbdSign;
    double damperStiffness, damperStiffnessKbd, damperStiffnessKbdSign;
    double damperVelocity, damperVelocityKbd, damperVelocityKbdSign, damperDamping;
    double plectrumVelocity, plectrumProtrusion, plectrumStiffness, plectrumDamping;
    double bowForce, bowVelocity, bowVc;
    double fingerMass, fingerMassKbd, fingerMassKbdSign, fingerMassVel, fingerMassVelSign;
    double fingerStiffness, anvilStiffness;
    double excitatorPosition, excitatorPositionMod, excitatorPositionKbd, excitatorPositionKbdSign;
    double excitatorPositionVel, excitatorPositionVelSign;
    double damperPosition, damperPositionKbd, damperPositionKbdSign, damperPositionVel, damperPositionVelSign;
    double pickupPosition, pickupPositionMod;
    double fxKbd, fxKbdSign, fxVel, fxVelSign, sxKbd, sxKbdSign, sxVel, sxVelSign, vxKbd, vxKbdSign, vxVel, vxVelSign;
    bool excitatorOn, damperOn, damperGated, terminationOn, excitatorPositionAbs, damperPositionAbs, pickupOn;
    int excitatorType; // 0 force input, 1 plectrum, 2 hammer, 3 pressed hammer, 4 bow
};

struct StringModel {
    double railOne[kStringRail];
    double railTwo[kStringRail];
    int32_t w = 178;  // write index
    int32_t n = 178;  // rail length
    int32_t half = 89;
    int32_t xe = 26, xd = 89, xp = 2; // exciter (from end A), damper and pickup (from end B) offsets
    int32_t r = 0;    // interpolator read base
    double h[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
    double allpass = 0.0, b0 = 0.0, a1 = 0.0;
    double xPrev = 0.0, yPrev = 0.0, zPrev = 0.0; // interpolator, allpass and low-pass outputs
    double filterDelay = 0.0;
    float gain = 0.0f, gainTarget = 0.0f, gainStep = 0.0f;
    int32_t gainRemaining = 0;
    double bdc = 1.0, cdc = 0.0, dcIn = 0.0, dcOut = 0.0;
    double fx = 1.0, sx = 1.0, vx = 1.0;
    bool held = false, damperActive = false, terminationActive = false;
    bool recompute = true;
    double plectrumPosition = 1.0, plectrumFelt = 0.0, plectrumString = 0.0;
    double hammerPosition = -0.001, hammerVelocity = 0.0, hammerFelt = -0.001, hammerString = 0.0;
    double bowForce = 0.0;
    double damperPos = 0.0, damperFelt = 0.0, damperVelocity = 0.0, damperString = 0.0;
    double kd = 0.0, md = 0.0, dd = 0.0, cd = 0.0;
    double cf = 0.0, ca = 0.0, vf = 0.0, mf = 1.0, kf = 0.0, ka = 0.0, qf = 0.0;
    double ch = 0.0, cp = 0.0; // hammer and plectrum compliances, set at note-on
    double z = 1.0;
    double g = 9.8100004196167; // gravity, as single-precision 9.81
    double sr = 44100.0;

    // Clean rails and the output filter of the construction rate.
    void init(double sampleRate) noexcept;
    // The frame's reset: plain delay, idle allpass, contact states at rest, rails cleared around
    // the read span. Leaves the loop gain, damper and termination states.
    void reset(double sampleRate, double idleAllpass) noexcept;
    void process(const StringSettings& s, const float* gate, const float* velocity, const float* pitch,
                 const float* basePitch, float* out, int count) noexcept;

private:
    void noteOn(const StringSettings& s, double p3, double p4, double v) noexcept;
    void setFraction(double s) noexcept;
    void latchTermination(const StringSettings& s, double p4, double v) noexcept;
};

// (1 - D) / (1 + D) with D = inharmonicity + 1, at least 1.
double idleAllpassOf(double inharmonicity) noexcept;

} // namespace qel
