// The percussion resonator ("tonbrel_3_resonator"): two modal or delay-line resonators, alone,
// side by side or coupled, latching their excitation at note onsets and damping at releases.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/resonator_mode_table.h"
#include "params/direct_parameter.h"
#include "dsp/linear_ramp.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"
#include "platform/rand15.h"

namespace qel {
namespace tonbrel_3 {

using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using ExponentialFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinearInt = Parameter_T<LinearDriver, ParameterIntValue>;

// One resonator's parameters and their control-rate smoothing and onset latching.
struct ResonatorCore {
    // The control-rate smoothed values, in this order.
    enum Smoothed {
        // Used as indices into ramp, smoothed and changed; the targets array in updateParameters
        // follows this order.
        kFrequency,
        kFrequencyMod,
        kImpFreq,
        kDecay,
        kDecay0Mod,
        kDecay0VelocityMod,
        kDecay0Damped,
        kTone,
        kRadius,
        kManual1,
        kManual2,
        kManual3,
        kManual4,
        // The number of smoothed values, not a value itself.
        kSmoothedCount
    };
    // The values taken over at note onsets, in this order.
    enum Excitation { kExciX, kExciError, kExciModV, kExciModK, kLowCutMode, kLowCutSlope, kExcitationCount };

    // Nonzero means on; it takes effect only when latched into onLatched at a control update.
    DirectParameter on;
    // Selects the object; tube objects use the delay line and the others use modes.
    LinearInt type;
    // Together with type, sets the mode count through modeCountFor.
    LinearInt quality;
    ModulatableParameter<LinearFloat> frequency;
    ModulatableParameter<LinearFloat> frequencyMod;
    ModulatableParameter<LinearFloat> impFreq;
    ModulatableParameter<ExponentialFloat> decay;
    ModulatableParameter<LinearFloat> decay0Mod;
    ModulatableParameter<LinearFloat> decay0VelocityMod;
    ModulatableParameter<ExponentialFloat> decay0Damped;
    ModulatableParameter<LinearFloat> tone;
    ModulatableParameter<LinearFloat> radius;
    ModulatableParameter<ExponentialFloat> exciX;
    ModulatableParameter<ExponentialFloat> exciError;
    ModulatableParameter<LinearFloat> exciModV;
    ModulatableParameter<LinearFloat> exciModK;
    ExponentialFloat ratio; // kept and saved; the aspect of the rectangular objects is fixed
    ExponentialFloat manual[4];
    ModulatableParameter<LinearFloat> lowCutMode;
    LinearFloat lowCutSlope;

    // One ramp per smoothed value, advanced once per control update.
    LinearRamp ramp[kSmoothedCount];
    double smoothed[kSmoothedCount] = {};
    // True only on the sample of a control update in which that value moved.
    bool changed[kSmoothedCount] = {};

    // Read at each parameter pass and copied into latchedExcitation only at a note onset.
    double pendingExcitation[kExcitationCount] = {};
    double latchedExcitation[kExcitationCount] = {};

    // Fresh values come from the last parameter pass; latched ones from the last control update.
    bool onFresh = false;
    bool onLatched = true;
    int typeFresh = 0;
    int qualityFresh = 0;
    int typeLatched = 0;
    int qualityLatched = 0;
};

// One resonator's table, coefficients and signal state.
struct ResonatorBank {
    static constexpr int kModes = ResonatorModeTable::kGainCapacity;
    static constexpr int kLineLength = 2048;

    ResonatorModeTable table;
    // The number of modes the sample loop runs; it is below the table count when higher modes pass
    // the ceiling.
    int active = 0;
    double a1[kModes] = {};
    double a2[kModes] = {};
    // bc, bneg and cu weight y1, y2 and the input to form the output; a1 and a2 drive the
    // recursion.
    double bc[kModes] = {};
    double bneg[kModes] = {};
    double cu[kModes] = {};
    // First-order pitch-modulation slopes and their limits (resonator a only).
    double a1m[kModes] = {};
    double a1max[kModes] = {};
    double bcm[kModes] = {};
    double bcmax[kModes] = {};
    double y1[kModes] = {};
    double y2[kModes] = {};
    // csum sums the input taps; gsum sums them weighted by table gain (a only); both are used by
    // the coupled junction.
    double csum = 0.0;
    double gsum = 0.0;
    // Output scale; b's is 2 to the power of a balance and key expression, and a's stays 1.
    double level = 1.0;
    double lastPitchTerm = 0.0;
    // The last modal w0, used to rescale mode states when the pitch changes.
    double lastFundamental = 2.855993400920521;

    // A ramp in decay ticks: remaining steps of size step lead from current to target.
    struct {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        int remaining = 0;
    } decay;

    // d1 carries the input side of the loop and d2 the filtered feedback.
    double d1[kLineLength] = {};
    double d2[kLineLength] = {};
    int write = 0;
    int read = 0;
    // Six interpolation weights applied to the newest sample and the five in history.
    double wt[6] = {};
    double history[5] = {};
    // One-pole loop filter coefficients and its state z.
    double fp = 0.0;
    double fg = 0.0;
    double fh = 0.0;
    double z = 0.0;
    double loopGain = 0.0;

    void clearModes(int count) noexcept;
    void clearLines() noexcept;
};

class Resonator : public StandardModule {
public:
    static constexpr int kInputs = 8;
    static constexpr int kOutputs = 1;
    // Samples between control updates.
    static constexpr int kControlInterval = 6;
    // Samples between decay-ramp steps.
    static constexpr int kDecayInterval = 11;
    // Ramp length set when a ramp jumps after a reset.
    static constexpr int kRampSteps = 400;

    // Gate states.
    enum Gate { kOnset = 0, kHeld = 1, kRelease = 2, kIdle = 3 };

    ModulatableParameter<DirectParameter> balance;
    DirectParameter balanceKey;
    DirectParameter coupled;
    // Index 0 is resonator a and 1 is b, matching bank_.
    ResonatorCore core[2]; // a, b

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int id, int cause) override;
    void reset() override;
    void processAsleep(int n) override;

    int routing() const noexcept { return routing_; }
    int gateState() const noexcept { return gate_; }
    const ResonatorBank& bank(int k) const noexcept { return bank_[k]; }
    Rand15& random() noexcept { return random_; }

private:
    void updateParameters() noexcept;
    void controlUpdate(bool rebuild[2]) noexcept;
    void computeGains(int k, float pitch, float velocity) noexcept;
    void design(int k, float pitch, float velocity, float pitchB, bool fundamentalChanged) noexcept;
    void designModes(int k, double w0, double decayTime, double kt, bool fundamentalChanged) noexcept;
    void designLine(int k, double f, double decayTime) noexcept;
    void setDecayFromParameters(int k) noexcept;
    double runSample(double x, double m4) noexcept;

    // Signal state for each core, at the same index.
    ResonatorBank bank_[2];
    LinearRamp balanceRamp_;
    LinearRamp balanceKeyRamp_;
    double balanceSmoothed_ = 0.0;
    double balanceKeySmoothed_ = 0.0;
    bool balanceChanged_ = false;
    bool balanceKeyChanged_ = false;
    bool coupledFresh_ = false;
    bool coupledLatched_ = false;

    bool parametersChanged_ = true;
    bool resetFlag_ = true;
    // Starts at 0, so the first sample runs a control update.
    int controlCountdown_ = 0;
    int decayCountdown_ = 0;
    // Starts idle, so the decay begins damped.
    int gate_ = kIdle;
    // Set only by controlUpdate; 0 silences the output.
    int routing_ = 0;

    // Copied from sampleRate() in setUp.
    double rate_ = 44100.0;
    // The excitation high-pass (80 Hz, Q 0.9), direct form II.
    double hpA1_ = 0.0, hpA2_ = 0.0, hpB0_ = 0.0, hpB1_ = 0.0, hpB2_ = 0.0;
    // The high-pass's two state values; cleared on reset and table rebuilds.
    double hpQ1_ = 0.0, hpQ2_ = 0.0;

    // Source for the excitation-position scatter.
    Rand15 random_;
};

} // namespace tonbrel_3

// Builds a Resonator through createAdaptedModule from a configuration line.
CModule* create_tonbrel_3_resonator(const char* line) noexcept;

} // namespace qel
