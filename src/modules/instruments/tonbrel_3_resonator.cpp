// The percussion resonator: control-rate smoothing, gate handling, table rebuilds, mode and
// delay-line designs, and the sample loop of the four routings.
#include "modules/instruments/tonbrel_3_resonator.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "dsp/fast_pow2.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace qel {
namespace tonbrel_3 {

namespace {

constexpr double kReferenceOmega = 1643.8419536233432; // 2 pi 261.6255653 Hz
constexpr double kModeCeiling = 2.9845131039619446;    // 0.95 pi
constexpr double kHalfPi = 1.5707963705062866;
constexpr double kTwoPi = 6.2831854820251465;
// Release damping applies only when decay0_damped is below this; at or above it a release leaves
// the decay untouched.
constexpr float kDampingThreshold = 0.8999999761581421f;
// Scales every input into the mode recursions and the delay line, so energy left in a loop drains
// away slowly.
constexpr double kLeak = 0.999999;
// kLineLength is a power of two, so "& kMask" wraps any index into 0..2047, negative ones too: (0
// - 5) & 2047 = 2043.
constexpr int kMask = ResonatorBank::kLineLength - 1;
// The longest integer delay whose interpolator taps (five samples further back) stay inside the lines.
constexpr double kLongestDelay = ResonatorBank::kLineLength - 6;

// Offset modulation: the base value plus the current modulation ramp, clamped to the parameter's
// range. For exci_x 0.29 with modulation 0.3 the sum 0.59 clamps to 0.5.
template <class P>
float added(const ModulatableParameter<P>& p) noexcept
{
    return std::clamp(p.data.value + p.modulation.ramp.current, p.lower, p.upper);
}

// Multiplicative modulation: each unit of modulation doubles the value, so decay 2 with modulation
// 1 gives 4, then the result is clamped to the range.
template <class P>
float scaled(const ModulatableParameter<P>& p) noexcept
{
    return std::clamp(p.data.value * fastPow2(p.modulation.ramp.current), p.lower, p.upper);
}

// Same as added(), but DirectParameter keeps its range in min and max.
float clampedBalance(const ModulatableParameter<DirectParameter>& p) noexcept
{
    return std::clamp(p.value + p.modulation.ramp.current, p.min, p.max);
}

// Parameter names get "_a" for resonator 0 and "_b" for any other index.
std::string named(const char* stem, int k) { return std::string(stem) + (k == 0 ? "_a" : "_b"); }

// Moves a ramp to its new target, or lands it there at once while the module restarts.
void aim(LinearRamp& ramp, float target, bool jump) noexcept
{
    // After a reset or sleep, ramps land on their targets at once instead of gliding from stale
    // values.
    if (jump) {
        ramp.jumpTo(target);
        ramp.length = Resonator::kRampSteps;
    } else {
        ramp.setTarget(target);
    }
}

// Advances a control-rate ramp; true when the smoothed value moved.
bool advanceSmoothed(LinearRamp& ramp, double& smoothed) noexcept
{
    // An exact comparison, so a ramp that has reached its target reports no change and no redesign
    // is triggered.
    const double now = ramp.advance();
    const bool moved = now != smoothed;
    smoothed = now;
    return moved;
}

} // namespace

// Zeroes the two-sample state of the first count modes and never goes past kModes.
void ResonatorBank::clearModes(int count) noexcept
{
    for (int k = 0; k < count && k < kModes; ++k) {
        y1[k] = 0.0;
        y2[k] = 0.0;
    }
}

// Silences the delay-line resonator; the read and write positions keep their values.
void ResonatorBank::clearLines() noexcept
{
    std::fill(std::begin(d1), std::end(d1), 0.0);
    std::fill(std::begin(d2), std::end(d2), 0.0);
    std::fill(std::begin(history), std::end(history), 0.0);
    z = 0.0;
}

void Resonator::setUp(std::istream&)
{
    setSleepProcessing(true);
    rate_ = static_cast<float>(sampleRate());

    initDirectParameter(balance, 0, "balance", 0.0f, -1.0f, 1.0f);
    initDirectParameter(balanceKey, 1, "balance_key", 0.0f, -3.0f, 3.0f);
    initDirectParameter(coupled, 2, "coupled", 0.0f, 0.0f, 1.0f);
    registerParameter(&balance);
    registerParameter(&balanceKey);
    registerParameter(&coupled);

    // Resonator a takes ids 3..30 and b takes 31..58; offsets 15, 16, 18, 22 and 23 of each block
    // are not used here.
    for (int k = 0; k < 2; ++k) {
        ResonatorCore& c = core[k];
        const int base = k * 28;
        // Resonator a starts off and b starts on.
        initDirectParameter(c.on, base + 3, named("on", k).c_str(), k == 0 ? 0.0f : 1.0f, 0.0f, 1.0f);
        c.type.init(base + 4, 0, 8, 0, named("type", k).c_str(), 1);
        c.quality.init(base + 5, 0, 1024, 0, named("quality", k).c_str(), 1);
        c.frequency.init(base + 6, -4, 4, 0, named("frequency", k).c_str(), 1);
        c.frequencyMod.init(base + 7, -2, 2, 1, named("frequency_mod", k).c_str(), 1);
        c.impFreq.init(base + 8, -2, 2, 0, named("imp_freq", k).c_str(), 1);
        // The two resonators have different decay ranges: a runs from 0.005 to 100 and b from
        // 0.0005 to 35.
        c.decay.init(base + 9, k == 0 ? 0.005f : 0.0005f, k == 0 ? 100.0f : 35.0f, 1, named("decay", k).c_str(), 1);
        c.decay0Mod.init(base + 10, -2, 2, 0, named("decay0_mod", k).c_str(), 1);
        c.decay0VelocityMod.init(base + 11, -8, 8, 0, named("decay0_velocity_mod", k).c_str(), 1);
        c.decay0Damped.init(base + 12, 0.001f, 1, 1, named("decay0_damped", k).c_str(), 1);
        c.tone.init(base + 13, -3, 1, -1, named("tone", k).c_str(), 1);
        c.radius.init(base + 14, -3, 3, -1, named("radius", k).c_str(), 1);
        c.exciX.init(base + 17, 0.02f, 0.5f, 0.29f, named("exci_x", k).c_str(), 1);
        c.exciError.init(base + 19, 0.01f, 0.99f, 0.01f, named("exci_error", k).c_str(), 1);
        c.exciModV.init(base + 20, -1, 1, 0, named("exci_mod_v", k).c_str(), 1);
        c.exciModK.init(base + 21, -1, 1, 0, named("exci_mod_k", k).c_str(), 1);
        c.ratio.init(base + 24, 1, 20, 1.5f, named("ratio", k).c_str(), 1);
        for (int j = 0; j < 4; ++j)
            c.manual[j].init(base + 25 + j, 1, 100, 1,
                             named(("manual_f" + std::to_string(j + 1)).c_str(), k).c_str(), 1);
        c.lowCutMode.init(base + 29, 0, 1, 0, named("low_cut_mode", k).c_str(), 1);
        c.lowCutSlope.init(base + 30, 0, 1, 0, named("low_cut_slope", k).c_str(), 1);

        registerParameter(&c.on);
        registerParameter(&c.type);
        registerParameter(&c.quality);
        registerParameter(&c.frequency);
        registerParameter(&c.frequencyMod);
        registerParameter(&c.impFreq);
        registerParameter(&c.decay);
        registerParameter(&c.decay0Mod);
        registerParameter(&c.decay0VelocityMod);
        registerParameter(&c.decay0Damped);
        registerParameter(&c.tone);
        registerParameter(&c.radius);
        registerParameter(&c.exciX);
        registerParameter(&c.exciError);
        registerParameter(&c.exciModV);
        registerParameter(&c.exciModK);
        registerParameter(&c.ratio);
        for (ExponentialFloat& m : c.manual)
            registerParameter(&m);
        registerParameter(&c.lowCutMode);
        registerParameter(&c.lowCutSlope);

        // Type and quality latch at 0 here, so any other setting makes the first control update
        // rebuild the table.
        c.onLatched = true;
        c.typeLatched = 0;
        c.qualityLatched = 0;
        const double manual[4] = {1.0, 1.0, 1.0, 1.0};
        // Gives each bank a valid table before the first control update, built from unit manual
        // ratios.
        buildModeTable(bank_[k].table, kHarmonicObject, 0, manual, ModePrecision::Double);
        bank_[k].active = 0;
        bank_[k].level = 1.0;
        bank_[k].table.resetGains();
        // Values no setting can have, so that the first control update designs both resonators
        // and the first onset computes the excitation gains.
        c.smoothed[ResonatorCore::kFrequency] = -6.0;
        c.smoothed[ResonatorCore::kFrequencyMod] = 1.0;
        c.latchedExcitation[ResonatorCore::kExciX] = -1.0;
    }

    // The excitation high-pass: w is the 80 Hz corner in radians per sample and alpha is sin(w) /
    // (2 * 0.9). Every coefficient is divided by 1 + alpha.
    const double w = 502.6548385620117 / rate_;
    const double alpha = std::sin(w) * 0.5555555555555556;
    const double cw = std::cos(w);
    hpA1_ = -2.0 * cw / (1.0 + alpha);
    hpA2_ = (1.0 - alpha) / (1.0 + alpha);
    hpB0_ = (1.0 + cw) / 2.0 / (1.0 + alpha);
    hpB2_ = hpB0_;
    hpB1_ = -(1.0 + cw) / (1.0 + alpha);

    // reset() clears the signal state and sets resetFlag_, so the first parameter pass makes the
    // ramps jump.
    reset();
}

// Only marks the change; the values are read at the start of the next process() call.
void Resonator::parameterChanged(int, int) { parametersChanged_ = true; }

// On waking, the next parameter pass jumps the ramps to their targets instead of gliding.
void Resonator::processAsleep(int)
{
    parametersChanged_ = true;
    resetFlag_ = true;
}

void Resonator::reset()
{
    StandardModule::reset();
    for (int k = 0; k < 2; ++k) {
        ResonatorBank& b = bank_[k];
        b.clearModes(ResonatorBank::kModes);
        b.clearLines();
        const ResonatorCore& c = core[k];
        // Until the next onset, release or decay change the resonator keeps the decay it would
        // have now: damped while the gate is released or idle.
        const bool damped = gate_ == kRelease || gate_ == kIdle;
        const float value = static_cast<float>(c.smoothed[ResonatorCore::kDecay] *
                                               (damped ? c.smoothed[ResonatorCore::kDecay0Damped] : 1.0));
        b.decay.current = value;
        b.decay.target = value;
        b.decay.remaining = 0;
    }
    // Clears the excitation high-pass state along with the resonators.
    hpQ1_ = 0.0;
    hpQ2_ = 0.0;
    parametersChanged_ = true;
    resetFlag_ = true;
}

// Copies parameter values into three places: the "fresh" fields, which controlUpdate latches; the
// pending excitation values, which are latched at the next onset; and the ramp targets, which are
// smoothed at control rate.
void Resonator::updateParameters() noexcept
{
    const bool jump = resetFlag_;
    // Any nonzero value counts as coupled.
    coupledFresh_ = coupled.value != 0.0f;
    aim(balanceRamp_, clampedBalance(balance), jump);
    aim(balanceKeyRamp_, balanceKey.value, jump);
    for (ResonatorCore& c : core) {
        c.onFresh = c.on.value != 0.0f;
        // Type and quality take effect only when controlUpdate latches them and finds that they
        // differ.
        c.typeFresh = c.type.data.value;
        c.qualityFresh = c.quality.data.value;

        c.pendingExcitation[ResonatorCore::kExciX] = added(c.exciX);
        c.pendingExcitation[ResonatorCore::kExciError] = added(c.exciError);
        c.pendingExcitation[ResonatorCore::kExciModV] = added(c.exciModV);
        c.pendingExcitation[ResonatorCore::kExciModK] = added(c.exciModK);
        c.pendingExcitation[ResonatorCore::kLowCutMode] = added(c.lowCutMode);
        // lowCutSlope has no modulation, so its raw value is taken.
        c.pendingExcitation[ResonatorCore::kLowCutSlope] = c.lowCutSlope.data.value;

        // The order must match the Smoothed enum, because index j selects both the ramp and the
        // smoothed slot.
        const float targets[ResonatorCore::kSmoothedCount] = {
            added(c.frequency),   added(c.frequencyMod),       added(c.impFreq),
            scaled(c.decay),      added(c.decay0Mod),          scaled(c.decay0VelocityMod),
            scaled(c.decay0Damped), added(c.tone),             added(c.radius),
            c.manual[0].data.value, c.manual[1].data.value,    c.manual[2].data.value,
            c.manual[3].data.value,
        };
        for (int j = 0; j < ResonatorCore::kSmoothedCount; ++j)
            aim(c.ramp[j], targets[j], jump);
    }
    parametersChanged_ = false;
    resetFlag_ = false;
}

// Runs once every kControlInterval samples. It advances every ramp, records which smoothed values
// moved, latches on/type/quality/coupled, and derives the routing.
void Resonator::controlUpdate(bool rebuild[2]) noexcept
{
    balanceChanged_ = advanceSmoothed(balanceRamp_, balanceSmoothed_);
    balanceKeyChanged_ = advanceSmoothed(balanceKeyRamp_, balanceKeySmoothed_);
    coupledLatched_ = coupledFresh_;
    for (int k = 0; k < 2; ++k) {
        ResonatorCore& c = core[k];
        for (int j = 0; j < ResonatorCore::kSmoothedCount; ++j)
            c.changed[j] = advanceSmoothed(c.ramp[j], c.smoothed[j]);
        c.onLatched = c.onFresh;
        // A rebuild is needed only when type or quality differs from the value latched at the
        // previous control update.
        rebuild[k] = c.typeFresh != c.typeLatched || c.qualityFresh != c.qualityLatched;
        c.typeLatched = c.typeFresh;
        c.qualityLatched = c.qualityFresh;
    }
    const bool a = core[0].onLatched;
    const bool b = core[1].onLatched;
    // The routing is 0 with both resonators off, 1 with only a on, 2 with only b on, 3 with both
    // on and uncoupled, and 4 with both on and coupled.
    routing_ = !a && !b ? 0 : (a && !b ? 1 : (!a ? 2 : (coupledLatched_ ? 4 : 3)));
}

// Puts the decay at its gate-dependent value at once, with no ramp. This cancels any release ramp
// still in progress.
void Resonator::setDecayFromParameters(int k) noexcept
{
    const ResonatorCore& c = core[k];
    const bool damped = gate_ == kRelease || gate_ == kIdle;
    const float value = static_cast<float>(c.smoothed[ResonatorCore::kDecay]) *
                        (damped ? static_cast<float>(c.smoothed[ResonatorCore::kDecay0Damped]) : 1.0f);
    ResonatorBank& b = bank_[k];
    b.decay.current = value;
    b.decay.target = value;
    b.decay.remaining = 0;
}

// Works out an excitation position from the values latched at onset, then hands it to
// computeExcitationGains for the current mode count.
void Resonator::computeGains(int k, float pitch, float velocity) noexcept
{
    const ResonatorCore& c = core[k];
    const double* latched = c.latchedExcitation;
    double pos = latched[ResonatorCore::kExciX];
    const double mv = latched[ResonatorCore::kExciModV];
    // Positive mod_v pulls the position toward 0.5 as velocity rises; negative mod_v pulls it
    // toward 0. Example with pos 0.29 and velocity 1: mv 0.5 gives 0.395, and mv -0.5 gives 0.145.
    if (mv >= 0.0)
        pos = pos + (0.5 - pos) * velocity * mv;
    else
        pos = pos * (1.0 + velocity * mv);
    // Key tracking: with mod_k 1 and pitch 2 the position is scaled by 1.5.
    pos = pos * (1.0 + 0.25 * latched[ResonatorCore::kExciModK] * pitch);
    const double e = latched[ResonatorCore::kExciError];
    // An error above 0.02 adds Box–Muller normal scatter with a spread of e * pos. With draws in
    // 0..32767, 1 - q1/32768 stays in (0, 1], so the log is finite.
    if (e > 0.02) {
        const double q1 = random_.next();
        const double q2 = random_.next();
        pos = pos + e * pos * std::sqrt(-2.0 * std::log(1.0 - q1 / 32768.0)) * std::cos(kTwoPi - kTwoPi * q2 / 32768.0);
    }
    // Keeps the position inside 0.01..0.99 whatever the velocity, key and scatter did to it.
    pos = std::clamp(pos, 0.01, 0.99);
    computeExcitationGains(bank_[k].table, modeCountFor(c.typeLatched, c.qualityLatched), pos, 0.9 * pos,
                           latched[ResonatorCore::kLowCutMode], latched[ResonatorCore::kLowCutSlope],
                           ModePrecision::Double);
}

// Derives the pitch term, the decay time and (for b) the output level, then designs either the
// modes or the delay line.
void Resonator::design(int k, float pitch, float velocity, float pitchB, bool fundamentalChanged) noexcept
{
    const ResonatorCore& c = core[k];
    ResonatorBank& b = bank_[k];
    // The pitch term is saved so that the onset check in process() can tell when the pitch has
    // moved since the last design.
    const float p = pitch * static_cast<float>(c.smoothed[ResonatorCore::kFrequencyMod]);
    b.lastPitchTerm = p;
    const double kt = fastPow2(p);
    // t is the current decay multiplied by 2^(decay0_mod * pitch) and by a velocity factor, then
    // clamped to 0.01..250. With both mods at 0, t equals the current decay.
    float t = fastPow2(static_cast<float>(c.smoothed[ResonatorCore::kDecay0Mod]) * pitch) * b.decay.current *
              fastPow2(static_cast<float>(c.smoothed[ResonatorCore::kDecay0VelocityMod]) * 0.5079365079365079f *
                       (velocity + 0.984375f));
    t = std::clamp(t, 0.01f, 250.0f);
    if (k == 1) {
        const float bal = static_cast<float>(balanceSmoothed_);
        const float key = static_cast<float>(balanceKeySmoothed_);
        // b's level is an exponent of 2 built from balance and key. Uncoupled with balance 0 and
        // key 0 gives lx 0 and level 1; balance 0.5 gives 2^-6 = 1/64.
        const float lx = routing_ == 4 ? pitchB * key - 9.0f * bal - 15.0f : -12.0f * bal - pitchB * key;
        b.level = fastPow2(lx);
    }
    // f is a power-of-two multiple of the reference, so w0 = f * kReferenceOmega / rate. At 44100
    // Hz, f = 1 gives w0 ≈ 0.0373 rad/sample.
    const double f = fastPow2(static_cast<float>(c.smoothed[ResonatorCore::kFrequency]) + p);
    // Tube objects return before lastFundamental is updated; only modal designs record it.
    if (isTubeObject(c.typeLatched)) {
        designLine(k, f, t);
        return;
    }
    const double w0 = f * kReferenceOmega / rate_;
    designModes(k, w0, t, kt, fundamentalChanged);
    b.lastFundamental = w0;
}

// Computes recursion and output coefficients for each mode at ratio r times w0. It carries the
// ringing state across pitch changes and sums the output taps into csum (and gsum for a).
void Resonator::designModes(int k, double w0, double decayTime, double kt, bool fundamentalChanged) noexcept
{
    const ResonatorCore& c = core[k];
    ResonatorBank& b = bank_[k];
    const int count = std::min(modeCountFor(c.typeLatched, c.qualityLatched), ResonatorBank::kModes);
    const bool manual = c.typeLatched == kManualObject;
    const double tone = c.smoothed[ResonatorCore::kTone];
    const float impFreq = static_cast<float>(c.smoothed[ResonatorCore::kImpFreq]);
    const double previous = b.lastFundamental;
    const double sr = rate_;
    b.csum = 0.0;
    b.gsum = 0.0;
    b.active = count;
    for (int m = 0; m < count; ++m) {
        const double r = b.table.ratio[m];
        double w = r * w0;
        // A non-manual mode above the ceiling ends the active set, and its state and the state of
        // every mode after it are cleared. A manual mode is pinned at the ceiling instead.
        if (w > kModeCeiling) {
            if (!manual) {
                b.active = m;
                for (int j = m; j < ResonatorBank::kModes; ++j) {
                    b.y1[j] = 0.0;
                    b.y2[j] = 0.0;
                }
                break;
            }
            w = kModeCeiling;
        }
        const double base = tone > 0.0 ? 0.05 * kt : kt;
        // The per-mode decay time scales with (base * r)^tone. With tone -1, kt 1 and r 2, the
        // mode rings for half of decayTime.
        const double tk = decayTime * std::pow(base * r, tone);
        // Example: tk = 1 s at 44100 Hz gives d ≈ 1.56e-4 and a ≈ 0.99984.
        const double d = 6.9 / (tk * sr);
        const double a = 1.0 / (1.0 + d);
        const float sel = static_cast<float>(impFreq > 0.0f ? 0.05 * r : r);
        // gainIn = a² * sel^impFreq / sr. A positive imp_freq uses 0.05 * r as the base, mirroring
        // the tone rule above.
        double gainIn = a * a * static_cast<double>(std::pow(sel, impFreq)) / sr;
        // b's drive in driveModes has no per-mode gain, so the table gain and 1/level are folded
        // into b's output coefficients here.
        if (k == 1)
            gainIn = gainIn * b.table.gain[m] / b.level;
        const double cw = std::cos(w);
        // The recursion is y = u - (a2*y2 + a1*y1). a2 = (1-d)/(1+d) is below 1 for any d > 0, so
        // the mode decays, and cos w sets its frequency.
        b.a1[m] = -2.0 * a * cw;
        b.a2[m] = (1.0 - d) * a;
        b.bc[m] = gainIn * cw;
        b.bneg[m] = -gainIn;
        b.cu[m] = 0.5 * (1.0 + d) * gainIn;
        // Only resonator a follows m4 per sample. The slopes are first-order changes of the cos w
        // terms, and runSample clamps the modulated values to the max fields so a1 stays inside
        // ±2a.
        if (k == 0) {
            const double slope = -0.693 * w * std::sin(w);
            b.a1m[m] = -2.0 * a * slope;
            b.a1max[m] = 1.999998 * a;
            b.bcm[m] = gainIn * slope;
            b.bcmax[m] = 0.999999 * gainIn;
        }
        // While both the old and new mode frequencies are below π/2, y1 is rescaled by previous/w0
        // and y2 keeps its difference from y1, so the ringing continues smoothly. For example,
        // going from 0.04 to 0.02 doubles y1.
        if (r * previous < kHalfPi && w < kHalfPi) {
            const double y1 = b.y1[m] * previous / w0;
            b.y2[m] = b.y2[m] - b.y1[m] + y1;
            b.y1[m] = y1;
        } else if (fundamentalChanged) {
            b.y1[m] = 0.0;
            b.y2[m] = 0.0;
        }
        // csum and gsum are what the coupled routing solves with in runSample; for resonator b
        // gsum keeps its reset value of 0.
        b.csum += b.cu[m];
        if (k == 0)
            b.gsum += b.table.gain[m] * b.cu[m];
    }
}

// Sets up a delay loop with a one-pole filter and a fractional delay read through six
// interpolation weights. The read position is re-placed relative to write on every design.
void Resonator::designLine(int k, double f, double decayTime) noexcept
{
    const ResonatorCore& c = core[k];
    ResonatorBank& b = bank_[k];
    const double sr = rate_;
    // The loop filter's corner follows f, scaled by 2^(2*radius + 2); fp, fg and fh come from that
    // single constant kk.
    const double kk = f * kReferenceOmega * fastPow2(2.0f * static_cast<float>(c.smoothed[ResonatorCore::kRadius]) + 2.0f) / sr;
    b.fp = -1.0 / (1.0 + kk);
    b.fg = kk / (1.0 + kk);
    b.fh = kk / ((1.0 + kk) * (1.0 + kk));
    const bool closed = c.typeLatched == kClosedTubeObject;
    // A closed tube divides by twice the constant an open one uses, so its line is half as long at
    // the same f.
    const double length = sr / (f * (closed ? 1046.5022612023945 : 523.2511306011972));
    // g is the gain per trip round the loop. After decayTime * sr / length trips the product is
    // 10^-6 whatever the length is.
    const double g = std::pow(10.0, -6.0 * length / (decayTime * sr));
    // The closed tube keeps the sign of the feedback and the open tube inverts it.
    b.loopGain = closed ? g : -g;
    double delay = std::max(length - 0.75, 1.0);
    // Bounded before it becomes an integer: an infinite or huge length would be undefined, and a
    // delay longer than the lines would wrap into a wrong pitch.
    if (!(delay <= kLongestDelay))
        delay = kLongestDelay;
    // n is the whole part of the delay and phi is twice the fraction, in [0, 2). For a delay of
    // 100.3, n is 100, phi is 0.6 and the first set of weights is used.
    const int n = static_cast<int>(std::floor(delay));
    const double phi = 2.0 * (delay - n);
    b.read = (b.write - n) & kMask;
    // Refills the interpolator history from behind the new read position, so the first output
    // after a redesign uses samples from the line.
    for (int j = 0; j < 5; ++j)
        b.history[j] = b.d1[(b.read - 1 - j) & kMask];
    const double u = phi;
    // Each branch holds five Lagrange weights: each is 1 at its own node and 0 at the other four.
    // phi < 1 weights now and history[0..3]; otherwise history[0..4] is used and wt[0] is 0.
    if (phi < 1.0) {
        b.wt[0] = (u + 0.5) * (u - 0.5) * (u - 1.5) * (u - 2.5) / 24.0;
        b.wt[1] = -(u + 1.5) * (u - 0.5) * (u - 1.5) * (u - 2.5) / 6.0;
        b.wt[2] = (u + 1.5) * (u + 0.5) * (u - 1.5) * (u - 2.5) / 4.0;
        b.wt[3] = -(u + 1.5) * (u + 0.5) * (u - 0.5) * (u - 2.5) / 6.0;
        b.wt[4] = (u + 1.5) * (u + 0.5) * (u - 0.5) * (u - 1.5) / 24.0;
        b.wt[5] = 0.0;
    } else {
        b.wt[0] = 0.0;
        b.wt[1] = (u - 0.5) * (u - 1.5) * (u - 2.5) * (u - 3.5) / 24.0;
        b.wt[2] = -(u + 0.5) * (u - 1.5) * (u - 2.5) * (u - 3.5) / 6.0;
        b.wt[3] = (u + 0.5) * (u - 0.5) * (u - 2.5) * (u - 3.5) / 4.0;
        b.wt[4] = -(u + 0.5) * (u - 0.5) * (u - 1.5) * (u - 3.5) / 6.0;
        b.wt[5] = (u + 0.5) * (u - 0.5) * (u - 1.5) * (u - 2.5) / 24.0;
    }
    // A tube's output tap is a fixed 0.00025; b's is divided by its level, and a's level is put
    // back to 1.
    b.csum = k == 1 ? 0.00025 / b.level : 0.00025;
    if (k == 0) {
        b.gsum = 0.00025;
        b.level = 1.0;
    }
}

namespace {

// One step of the delay-line loop driven by u.
inline void stepLine(ResonatorBank& b, double u) noexcept
{
    const int r = b.read;
    // Writes the input minus the filtered feedback that has just arrived at the read position.
    b.d1[b.write] = kLeak * u - b.d2[r];
    const double now = b.d1[r];
    const double lag = b.wt[0] * now + b.wt[1] * b.history[0] + b.wt[2] * b.history[1] + b.wt[3] * b.history[2] +
                       b.wt[4] * b.history[3] + b.wt[5] * b.history[4];
    b.history[4] = b.history[3];
    b.history[3] = b.history[2];
    b.history[2] = b.history[1];
    b.history[1] = b.history[0];
    b.history[0] = now;
    // The one-pole filtered tap, scaled by loopGain, becomes the feedback that is read one line
    // length later.
    b.d2[b.write] = (b.fg * lag + b.fh * b.z) * b.loopGain;
    b.z = lag - b.fp * b.z;
    // Both indices move together, so the gap of n samples set in designLine holds until the next
    // design.
    b.write = (b.write + 1) & kMask;
    b.read = (r + 1) & kMask;
}

// Runs b's modes on the raw input; their gains are already in the output coefficients.
inline void driveModes(ResonatorBank& b, double u) noexcept
{
    for (int m = 0; m < b.active; ++m) {
        const double y = kLeak * u - (b.a2[m] * b.y2[m] + b.a1[m] * b.y1[m]);
        b.y2[m] = b.y1[m];
        b.y1[m] = y;
    }
}

} // namespace

// Produces one output sample for the current routing. Each resonator's output is formed from its
// state before that state is advanced.
double Resonator::runSample(double x, double m4) noexcept
{
    ResonatorBank& A = bank_[0];
    ResonatorBank& B = bank_[1];
    const bool tubeA = isTubeObject(core[0].typeLatched);
    const bool tubeB = isTubeObject(core[1].typeLatched);
    const int routing = routing_;
    if (routing == 0)
        return 0.0;
    double pa = 0.0;
    double pb = 0.0;
    if (routing != 2) {
        if (tubeA) {
            pa = -2.0 * A.csum * A.d2[A.read];
        } else {
            // a's output taps follow the pitch modulation m4, clamped to ±bcmax.
            for (int m = 0; m < A.active; ++m)
                pa += A.bneg[m] * A.y2[m] + std::clamp(A.bc[m] + A.bcm[m] * m4, -A.bcmax[m], A.bcmax[m]) * A.y1[m];
        }
    }
    if (routing != 1) {
        if (tubeB) {
            pb = -2.0 * B.csum * B.d2[B.read];
        } else {
            for (int m = 0; m < B.active; ++m)
                pb += B.bneg[m] * B.y2[m] + B.bc[m] * B.y1[m];
        }
    }
    // Resonator a driven by x against the junction force f; its own output where it has one.
    auto updateA = [&](double f) {
        if (tubeA) {
            const double u = x - f;
            stepLine(A, u);
            return u * A.csum + pa;
        }
        double out = 0.0;
        const bool accumulate = routing != 4;
        for (int m = 0; m < A.active; ++m) {
            // a's per-mode gain applies to the excitation only, not to the junction force.
            const double u = A.table.gain[m] * x - f;
            const double a1 = std::clamp(A.a1[m] + A.a1m[m] * m4, -A.a1max[m], A.a1max[m]);
            if (accumulate)
                out += A.bc[m] * A.y1[m] + A.bneg[m] * A.y2[m] + A.cu[m] * u;
            const double y = kLeak * u - (A.a2[m] * A.y2[m] + a1 * A.y1[m]);
            A.y2[m] = A.y1[m];
            A.y1[m] = y;
        }
        return out;
    };
    auto driveB = [&](double u) {
        if (tubeB)
            stepLine(B, u);
        else
            driveModes(B, u);
    };
    switch (routing) {
    case 1:
        return 3000.0 * A.level * updateA(0.0);
    case 2: {
        const double bOut = pb + x * B.csum;
        driveB(x);
        return 3000.0 * B.level * bOut;
    }
    case 3: {
        const double bOut = pb + x * B.csum;
        driveB(x);
        const double aOut = updateA(0.0);
        // Two resonators side by side are mixed weighted by their levels; with both levels at 1
        // the result is 1500 * (a + b).
        return 3000.0 * A.level * B.level * (aOut + bOut) / (A.level + B.level);
    }
    default: {
        // Solves the junction in the same sample. a's response is v = x*gsum + pa - csumA*f, and
        // b's force is f = csumB*v + pb; substituting one into the other gives this v.
        const double v = (x * A.gsum + pa - pb * A.csum) / (B.csum * A.csum + 1.0);
        const double f = v * B.csum + pb;
        updateA(f);
        driveB(v);
        return 6000000.0 * B.level * f;
    }
    }
}

// Each sample, in order: control update, gate state, onset latching, release damping, decay ramp,
// table rebuilds, gain updates, redesigns, high-pass, then runSample. A block whose output blows
// up is silenced.
void Resonator::process(int n)
{
    if (parametersChanged_)
        updateParameters();
    const float* gateIn = inputBuffer(1);
    const float* excitation = inputBuffer(2);
    const float* pitchA = inputBuffer(3);
    const float* modA = inputBuffer(4);
    const float* velocityIn = inputBuffer(5);
    const float* pitchB = inputBuffer(6);
    float* out = outputBuffer(1);
    // With any buffer missing the block is skipped and out is left unwritten.
    if (!gateIn || !excitation || !pitchA || !modA || !velocityIn || !pitchB || !out)
        return;
    // The length of the release ramp in decay ticks; at 44100 Hz, 4410 * 0.02 = 88.2 gives 88.
    const int releaseSteps = static_cast<int>(static_cast<float>(0.1 * rate_) * 0.02f);

    for (int s = 0; s < n; ++s) {
        bool rebuild[2] = {false, false};
        bool routingChanged = false;
        // Between control updates the change flags are cleared, so each ramp movement triggers at
        // most one redesign.
        if (controlCountdown_ <= 0) {
            const int before = routing_;
            controlUpdate(rebuild);
            routingChanged = routing_ != before;
            controlCountdown_ = kControlInterval;
        } else {
            balanceChanged_ = false;
            balanceKeyChanged_ = false;
            for (ResonatorCore& c : core)
                std::fill(std::begin(c.changed), std::end(c.changed), false);
        }

        // A gate above 0.1 gives one onset sample followed by held; dropping to 0.1 or below gives
        // one release sample followed by idle.
        const bool high = gateIn[s] > 0.1f;
        if (high)
            gate_ = gate_ == kOnset || gate_ == kHeld ? kHeld : kOnset;
        else
            gate_ = gate_ == kOnset || gate_ == kHeld ? kRelease : kIdle;
        const bool onset = gate_ == kOnset;
        const bool release = gate_ == kRelease;

        const float pitch[2] = {pitchA[s], pitchB[s]};
        const float velocity = velocityIn[s];
        bool needGains[2] = {false, false};
        bool fundamental[2] = {false, false};
        bool decayChanged[2] = {false, false};
        bool balanceKeyAtOnset = false;

        if (onset) {
            for (int k = 0; k < 2; ++k) {
                ResonatorCore& c = core[k];
                double before[ResonatorCore::kExcitationCount];
                std::copy(std::begin(c.latchedExcitation), std::end(c.latchedExcitation), before);
                std::copy(std::begin(c.pendingExcitation), std::end(c.pendingExcitation), c.latchedExcitation);
                const double* now = c.latchedExcitation;
                bool differs = false;
                // The loop starts at kExciError, so it covers every latched value except the
                // position, which is checked on its own below.
                for (int j = ResonatorCore::kExciError; j < ResonatorCore::kExcitationCount; ++j)
                    differs = differs || now[j] != before[j];
                // Gains are recomputed when the result can vary between notes: random error,
                // velocity or key mods, or any latched value that changed.
                needGains[k] = now[ResonatorCore::kExciError] > 0.02 ||
                               now[ResonatorCore::kExciX] != before[ResonatorCore::kExciX] ||
                               now[ResonatorCore::kExciModV] != 0.0 || now[ResonatorCore::kExciModK] != 0.0 || differs;
                const double term = pitch[k] * static_cast<float>(c.smoothed[ResonatorCore::kFrequencyMod]);
                // Compares against the pitch term of the last design, in the base-2 exponent units
                // used by fastPow2.
                if (std::fabs(bank_[k].lastPitchTerm - term) > 0.0008333333333333334)
                    fundamental[k] = true;
                ResonatorBank& b = bank_[k];
                // Every onset restores the undamped decay at once.
                b.decay.current = static_cast<float>(c.smoothed[ResonatorCore::kDecay]);
                b.decay.target = b.decay.current;
                b.decay.remaining = 0;
                decayChanged[k] = true;
            }
            // b's level depends on pitchB * key, so a nonzero key makes b redesign at each onset.
            balanceKeyAtOnset = std::fabs(balanceKeySmoothed_) > 0.02;
        }
        if (release) {
            for (int k = 0; k < 2; ++k) {
                const ResonatorCore& c = core[k];
                const float damped = static_cast<float>(c.smoothed[ResonatorCore::kDecay0Damped]);
                // A NaN or a value of 0.9 or more skips damping.
                if (!(damped < kDampingThreshold))
                    continue;
                ResonatorBank& b = bank_[k];
                b.decay.target = damped * static_cast<float>(c.smoothed[ResonatorCore::kDecay]);
                if (releaseSteps == 0) {
                    b.decay.current = b.decay.target;
                    b.decay.remaining = 0;
                    decayChanged[k] = true;
                } else {
                    b.decay.remaining = releaseSteps;
                    b.decay.step = (b.decay.target - b.decay.current) / static_cast<float>(releaseSteps);
                }
            }
        }
        // The decay ramp steps every kDecayInterval samples, and also on the release sample
        // itself.
        if (release || decayCountdown_ <= 0) {
            for (int k = 0; k < 2; ++k) {
                auto& d = bank_[k].decay;
                if (d.remaining == 0)
                    continue;
                // The last step lands exactly on the target, so float error cannot build up.
                d.current = d.remaining == 1 ? d.target : d.current + d.step;
                --d.remaining;
                decayChanged[k] = true;
            }
            decayCountdown_ = kDecayInterval - 1;
        } else {
            --decayCountdown_;
        }

        if (routingChanged) {
            for (int k = 0; k < 2; ++k) {
                bank_[k].clearModes(ResonatorBank::kModes);
                if (isTubeObject(core[k].typeLatched))
                    bank_[k].clearLines();
            }
        }
        for (int k = 0; k < 2; ++k) {
            ResonatorCore& c = core[k];
            ResonatorBank& b = bank_[k];
            // A rebuild makes a new table from the latched type and quality and the current manual
            // ratios, clears the states and the high-pass, and forces a redesign and new gains.
            if (rebuild[k]) {
                if (isTubeObject(c.typeLatched))
                    b.clearLines();
                double manual[4];
                for (int j = 0; j < 4; ++j)
                    manual[j] = c.smoothed[ResonatorCore::kManual1 + j];
                buildModeTable(b.table, c.typeLatched, c.qualityLatched, manual, ModePrecision::Double);
                b.clearModes(ResonatorBank::kModes);
                hpQ1_ = 0.0;
                hpQ2_ = 0.0;
                fundamental[k] = true;
                needGains[k] = true;
            }
            const bool manualMoved = c.changed[ResonatorCore::kManual1] || c.changed[ResonatorCore::kManual2] ||
                                     c.changed[ResonatorCore::kManual3] || c.changed[ResonatorCore::kManual4];
            if (manualMoved && c.typeLatched == kManualObject) {
                // Manual ratios go straight into the first four table ratios without a rebuild.
                for (int j = 0; j < 4; ++j)
                    b.table.ratio[j] = c.smoothed[ResonatorCore::kManual1 + j];
                fundamental[k] = true;
            }
            // Any decay-related change puts the decay at its gate value and cancels a release ramp
            // in progress.
            if (c.changed[ResonatorCore::kDecay] || c.changed[ResonatorCore::kDecay0Damped] ||
                c.changed[ResonatorCore::kDecay0Mod] || c.changed[ResonatorCore::kDecay0VelocityMod]) {
                setDecayFromParameters(k);
                decayChanged[k] = true;
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (!needGains[k])
                continue;
            computeGains(k, pitch[k], velocity);
            if (k == 1 && routing_ != 4) {
                // b's gains sit in its coefficients: its ringing keeps its level under the new gains.
                ResonatorBank& b = bank_[1];
                for (int m = 0; m < b.active; ++m) {
                    b.y1[m] /= b.table.gainRatio[m];
                    b.y2[m] /= b.table.gainRatio[m];
                }
            }
        }
        for (int k = 0; k < 2; ++k) {
            const ResonatorCore& c = core[k];
            const bool fundamentalChanged = fundamental[k] || c.changed[ResonatorCore::kFrequency];
            bool redesign = fundamentalChanged || c.changed[ResonatorCore::kFrequencyMod] ||
                            c.changed[ResonatorCore::kTone] || c.changed[ResonatorCore::kRadius] ||
                            c.changed[ResonatorCore::kImpFreq] || decayChanged[k];
            // b's level depends on balance and key, so any change to them redesigns b.
            if (k == 1)
                redesign = redesign || balanceChanged_ || balanceKeyChanged_ || balanceKeyAtOnset;
            if (redesign)
                design(k, pitch[k], velocity, pitch[1], fundamentalChanged);
        }

        const double in = excitation[s];
        // The direct-form-II high-pass on the excitation, run before either resonator.
        const double q = in - hpA1_ * hpQ1_ - hpA2_ * hpQ2_;
        const double x = hpB0_ * q + hpB1_ * hpQ1_ + hpB2_ * hpQ2_;
        hpQ2_ = hpQ1_;
        hpQ1_ = q;
        out[s] = static_cast<float>(runSample(x, modA[s]));
        --controlCountdown_;
    }

    // Checked after the whole block; "!(<=)" also catches NaN.
    for (int s = 0; s < n; ++s) {
        if (!(std::fabs(out[s]) <= 1000.0f)) {
            // A blow-up (or a value that is not a number) silences the block and restarts the module.
            reset();
            std::fill(out, out + n, 0.0f);
            return;
        }
    }
}

} // namespace tonbrel_3

CModule* create_tonbrel_3_resonator(const char* line) noexcept
{
    return createAdaptedModule<tonbrel_3::Resonator>("tonbrel_3_resonator", line);
}

} // namespace qel
