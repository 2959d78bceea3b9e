// The two-object resonator: parameters, radio choices, control ticks, damper gate, tables,
// coefficients and the per-sample junction of the four topologies.
#include "modules/modal/qel_resonator.h"

#include "modular/diagnostic.h"
#include "modular/parameter_message.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "dsp/fast_pow2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <string>

namespace qel {

namespace {

using Object = QelResonatorObject;

// The four topology radio entries: object a alone, object b alone, both in parallel, and both
// coupled at a junction. Range checks run from kTopologyA to kTopologyCoupled, so the ids must
// stay consecutive.
constexpr int kTopologyA = 310;
constexpr int kTopologyB = 311;
constexpr int kTopologyParallel = 312;
constexpr int kTopologyCoupled = 313;
// Panel id whose answer is the selected topology entry.
constexpr int kTopologyId = 300;
// Panel ids answered with the selected type entry of object a and of object b.
constexpr int kTypeIdA = 60;
constexpr int kTypeIdB = 260;
// First type radio entry of each object; a type value minus this base is the table type.
constexpr int kTypeBase[2] = {50, 250};
// Samples between control ticks. The ramps advance and topology, type and quality changes take
// effect only at a tick.
constexpr int kTickInterval = 10;
// The damping ramp of the decay multiplier steps once every this many samples.
constexpr int kDecayInterval = 11;
// Ramp length given to every ramped value when the parameters jump.
constexpr int kRampTicks = 25;
// Delay indices wrap by masking, which relies on kLineLength being a power of two.
constexpr int kMask = Object::kLineLength - 1;
// Keeps the five taps behind the read position, and the write position, inside the line.
constexpr int kLongestDelay = Object::kLineLength - 6;

constexpr double kModeCeiling = 2.9845131039619446; // 0.95 pi
constexpr double kHalfPi = 1.5707963705062866;
constexpr double kSlope = 0.6930000185966492;
constexpr double kFeedbackLimit = 1.9999979734420776;
constexpr double kLeak = 0.9999989867210388;
constexpr double kLn1000 = 6.900000095367432;
constexpr double kTwoPi = 6.2831854820251465;
constexpr float kDampingThreshold = 0.8999999761581421f;

// The table type of a "type_a" or "type_b" value; any value outside the list is the harmonic type.
int tableType(int value, int k) noexcept
{
    // Worked: a type_b value of 253 gives 3; 249, or any value past kManualObject, gives the
    // harmonic type.
    const int t = value - kTypeBase[k];
    return t >= 0 && t <= kManualObject ? t : kHarmonicObject;
}

void clampPanel(ParameterMessage* out) noexcept
{
    // Only integer positions are clamped to 0 .. 127; float answers pass unchanged.
    if (out->kind == kMessagePosition)
        out->value.i = std::clamp(out->value.i, 0, 127);
}

void report(CModule* record, int id, int value)
{
    // Radio states are reported only while a host writer is attached.
    if (record->hostWriter)
        record->hostWriter->writeInt(record, id, value);
}

} // namespace

void QelResonatorObject::clearModes() noexcept
{
    // Zeroes both two-pole states of every mode, active or not.
    std::fill(std::begin(y1), std::end(y1), 0.0);
    std::fill(std::begin(y2), std::end(y2), 0.0);
}

void QelResonatorObject::clearTube() noexcept
{
    // Empties both travelling-wave lines, the interpolation taps and the loop filter state.
    std::fill(std::begin(outgoing), std::end(outgoing), 0.0);
    std::fill(std::begin(returning), std::end(returning), 0.0);
    std::fill(std::begin(history), std::end(history), 0.0);
    q = 0.0;
}

namespace {

// ---- Coefficients ----

void modalCoefficients(QelResonatorObject& o, int k, float w0f, float decayTime, float pitchFactor, double sr,
                       bool frequencyChanged) noexcept
{
    // Object a (k = 0) gets the feedback and junction weights; object b gets a plain two-pole with
    // output weights.
    const int type = tableType(o.typeWorking, k);
    const bool manual = type == kManualObject;
    // Never more modes than the arrays hold, whatever the quality asks.
    const int count = std::min(modeCountFor(type, o.qualityWorking), Object::kModes);
    const double w0 = w0f;
    const float tone = static_cast<float>(o.accepted[Object::kTone]);
    const float impFreq = static_cast<float>(o.accepted[Object::kImpFreq]);
    double sum = 0.0;
    double gainSum = 0.0;
    int active = 0;
    for (int i = 0; i < count; ++i) {
        const double r = o.table.ratio[i];
        const double w = r * w0;
        // For table types, the first mode whose frequency passes 0.95 pi ends the loop, dropping
        // it and every later mode.
        if (w > kModeCeiling && !manual)
            break;
        // Only the manual type gets past the ceiling, and its frequency is limited to it.
        const double wl = std::min(w, kModeCeiling);
        const double sn = std::sin(static_cast<float>(wl));
        const double cs = std::cos(static_cast<float>(wl));
        // Per-mode loss z for a decay time scaled by d^tone. Worked: tone -1, pitchFactor 1, ratio
        // 2, decay 1 s at 44100 Hz give z ≈ 6.9 / 22050 ≈ 3.1e-4, so higher modes get a larger z
        // and die sooner. A positive tone scales d by 0.05 first.
        const float d = static_cast<float>((tone > 0.0f ? pitchFactor * 0.05 : pitchFactor) * r);
        const double z = kLn1000 / (static_cast<double>(std::pow(d, tone)) * decayTime * sr);
        const double kk = 1.0 / (1.0 + z);
        const float sel = static_cast<float>(impFreq > 0.0f ? 0.05 * r : r);
        // Excitation tilt across modes: each mode's input is divided by sel^-impFreq. With impFreq
        // 1, the mode at ratio 2 gets twice the input of the mode at ratio 1. A positive impFreq
        // first scales the ratio by 0.05, which keeps that proportion.
        const double inputTilt = std::pow(sel, -impFreq);
        if (k == 0) {
            o.c1[i] = -2.0 * cs * kk;
            // c2 is the slope of the feedback with respect to the modulation input m; clampAt
            // later forms c2 m + c1 and limits it to plus or minus c3.
            o.c2[i] = -2.0 * (-kSlope * wl * sn) * kk;
            o.c3[i] = kFeedbackLimit * kk;
            o.c4[i] = (1.0 - z) * kk;
            // a's output and junction weights all share K, which holds the tilt and 1/sr.
            const double K = kk * kk / (inputTilt * sr);
            o.eY[i] = K * cs;
            o.e0[i] = -kSlope * wl * sn * K;
            o.e1[i] = kLeak * K;
            o.eZ[i] = -K;
            o.cX[i] = (1.0 + z) / 2.0 * K;
            // sum and gainSum feed the junction and a's output terms in audioSample.
            sum += o.cX[i];
            gainSum += o.cX[i] * o.table.gain[i];
        } else {
            o.fX[i] = -2.0 * cs * kk;
            o.fY[i] = (1.0 - z) * kk;
            // b's weights carry the table gain and the impedance scale, so its output falls as the
            // scale rises.
            const double K = kk * kk * o.table.gain[i] / (inputTilt * o.impedanceScale * sr);
            o.eP[i] = K * cs;
            o.eQ[i] = -K;
            o.eR[i] = (1.0 + z) / 2.0 * K;
            sum += o.eR[i];
        }
        // When the mode is low enough both before and after, y1 is rescaled by the frequency ratio
        // and y2 moved by the same amount, which keeps y1 - y2, so a ringing mode follows a pitch
        // change. Otherwise its state is cleared, but only on a frequency change.
        if (r * o.previousW0 < kHalfPi && wl < kHalfPi) {
            const double y1 = o.y1[i] * o.previousW0 / w0;
            o.y2[i] = o.y2[i] + (y1 - o.y1[i]);
            o.y1[i] = y1;
        } else if (frequencyChanged) {
            o.y1[i] = 0.0;
            o.y2[i] = 0.0;
        }
        active = i + 1;
        if (w > kModeCeiling)
            break; // the manual type keeps this one mode, limited, and drops the later ones
    }
    // Modes past the active count are silenced, so they start from rest if a later change
    // activates them.
    for (int i = active; i < Object::kModes; ++i) {
        o.y1[i] = 0.0;
        o.y2[i] = 0.0;
    }
    o.active = active;
    // The cached clamps belong to the old coefficients and must be recomputed.
    o.clampedFeedback.valid = false;
    o.clampedWeight.valid = false;
    o.sum = sum;
    if (k == 0)
        o.gainSum = gainSum;
    // Kept for the state rescaling of the next call.
    o.previousW0 = w0;
}

// A tube object gets a delay length from its pitch, a one-pole loss filter in the loop and a
// reflection sign.
void tubeCoefficients(QelResonatorObject& o, int k, float pitchTerm, float decayTime, float sr) noexcept
{
    const bool closed = tableType(o.typeWorking, k) == kClosedTubeObject;
    // Fundamental in Hz: 261.62 times 2^(frequency + pitch term).
    const float f0 = fastPow2(static_cast<float>(o.accepted[Object::kFrequency]) + pitchTerm) * 261.62f;
    // Loop filter corner relative to the fundamental, raised by tone: tone -1 puts it at f0, tone
    // 1 at 16 f0.
    const float wc = fastPow2(2.0f * static_cast<float>(o.accepted[Object::kTone]) + 2.0f) * 6.2831855f * f0 / sr;
    o.alpha = wc / (1.0f + wc);
    o.beta = 1.0f / (1.0f + wc);
    // Closed tubes use a quarter wavelength, open ones a half. Worked: 261.62 Hz at 44100 Hz gives
    // 84.3 samples open and 42.1 closed.
    const float length = closed ? sr / (4.0f * f0) : sr / (2.0f * f0);
    // Gain per pass from the decay time: the longer the decay relative to the line, the closer g
    // is to 1. Open tubes invert the wave at each reflection.
    const float g = std::exp2(3.321928f * (-6.0f * length / (decayTime * sr)));
    o.reflection = closed ? g : -g;
    // The delay stays inside the lines and never reads ahead of the write position; bounded as a
    // float, before it becomes an integer, so that an infinite length cannot reach the conversion.
    const float span = length - 0.75f;
    int d;
    float x;
    // A span that is not positive, NaN included, reads right at the write position.
    if (!(span > 0.0f)) {
        d = 0;
        x = 0.0f;
    } else if (!(span < static_cast<float>(kLongestDelay))) {
        d = kLongestDelay;
        x = 0.0f;
    } else {
        // d is the whole delay and x twice its fraction, in 0 .. 2.
        d = static_cast<int>(std::floor(span));
        x = 2.0f * (span - static_cast<float>(d));
    }
    // Fourth-order Lagrange weights at position p; the fraction is split into two halves, each
    // with its own tap offset. Worked: span 84.05 gives d 84, x 0.1, p 1.6 and shift 0.
    const double p = x < 1.0f ? x + 1.5 : x + 0.5;
    const double w[5] = {
        (p - 1) * (p - 2) * (p - 3) * (p - 4) / 24.0, -p * (p - 2) * (p - 3) * (p - 4) / 6.0,
        p * (p - 1) * (p - 3) * (p - 4) / 4.0,        -p * (p - 1) * (p - 2) * (p - 4) / 6.0,
        p * (p - 1) * (p - 2) * (p - 3) / 24.0,
    };
    const int shift = x < 1.0f ? 0 : 1;
    std::fill(std::begin(o.wt), std::end(o.wt), 0.0);
    // Six taps: wt[0] weighs the sample at the read position and wt[1 .. 5] the five before it; a
    // shift of 1 moves the five weights one tap further back.
    for (int j = 0; j < 5; ++j)
        o.wt[j + shift] = w[j];
    // The read position is d samples behind the write position. The history is refilled from the
    // line at once, so the new delay mixes in no taps of the old one.
    o.read = (o.write - d) & kMask;
    for (int j = 1; j <= 5; ++j)
        o.history[j - 1] = o.outgoing[(o.read - j) & kMask];
    if (k == 0) {
        // Tubes use fixed junction sums, with b's divided by its impedance scale.
        o.sum = 0.00025;
        o.gainSum = 0.00025;
    } else {
        o.sum = 0.00025 / o.impedanceScale;
    }
}

void computeCoefficients(QelResonatorData& d, int k, float pitch, bool frequencyChanged) noexcept
{
    QelResonatorObject& o = d.object[k];
    // Decay time in seconds: the multiplier, damped or not, times 2^(decay0_mod x pitch), held
    // within 0.01 .. 250.
    float t = o.decayMultiplier.current * fastPow2(static_cast<float>(o.accepted[Object::kDecay0Mod]) * pitch);
    t = std::clamp(t, 0.01f, 250.0f);
    const float frequencyMod = static_cast<float>(o.accepted[Object::kFrequencyMod]);
    const float pitchTerm = frequencyMod * pitch;
    const float pitchFactor = fastPow2(pitchTerm);
    o.lastPitchTerm = pitchTerm;
    if (k == 1) {
        const QelResonatorObject& a = d.object[0];
        const float impedance =
            static_cast<float>(o.accepted[Object::kImpedance]) - static_cast<float>(a.accepted[Object::kImpedance]);
        const float mod =
            static_cast<float>(o.accepted[Object::kImpMod]) - static_cast<float>(a.accepted[Object::kImpMod]);
        // b's impedance relative to a's. Worked: equal impedances and no modulation give a scale
        // of 1 in the other topologies, and 2^-12 in the coupled one, where the exponent also
        // changes sign.
        const float e = d.topologyWorking == kTopologyCoupled ? -12.0f - impedance - mod * pitch : impedance + mod * pitch;
        o.impedanceScale = fastPow2(e);
    }
    if (isTubeObject(tableType(o.typeWorking, k))) {
        tubeCoefficients(o, k, pitchTerm, t, d.sampleRate);
        return;
    }
    // Fundamental in radians per sample: frequency 0 and pitch 0 at 44100 Hz give about 0.0373.
    const float w0 =
        fastPow2(static_cast<float>(o.accepted[Object::kFrequency]) + pitchTerm) * 1643.807f / d.sampleRate;
    modalCoefficients(o, k, w0, t, pitchFactor, d.sampleRate, frequencyChanged);
}

void setDecayMultiplier(QelResonatorData& d, QelResonatorObject& o) noexcept
{
    // Gate states 2 and 3 are released; here the damped factor applies at once, without the
    // release ramp.
    const bool damped = d.gate == 2 || d.gate == 3;
    const float value = static_cast<float>(o.accepted[Object::kDecay]) *
                        (damped ? static_cast<float>(o.accepted[Object::kDecay0Damped]) : 1.0f);
    o.decayMultiplier.current = value;
    o.decayMultiplier.target = value;
    o.decayMultiplier.remaining = 0;
}

void excitationGains(QelResonatorData& d, int k, float velocity, float pitch) noexcept
{
    QelResonatorObject& o = d.object[k];
    const double* a = o.acceptedSampled;
    double x = a[Object::kExciX];
    const double mv = a[Object::kExciModV];
    // Velocity moves the excitation point. With mv at or above 0 it moves toward 0.5 (mv 1 and
    // velocity 1 give 0.5); with mv below 0 it moves toward 0 (mv -1 and velocity 1 give 0).
    x = mv >= 0.0 ? x + (0.5 - x) * velocity * mv : x * (1.0 + velocity * mv);
    // Pitch moves the point by a quarter of exci_mod_k per unit of pitch.
    x = x * (1.0 + 0.25 * a[Object::kExciModK] * pitch);
    const double er = a[Object::kExciError];
    // Above 0.02, the point is jittered by a Gaussian-shaped deviate in Box-Muller form, built
    // from two random draws and scaled by exci_error and x.
    if (er > 0.02) {
        const double r1 = d.random.next();
        const double r2 = d.random.next();
        x = x + x * er * std::cos(static_cast<float>(kTwoPi - r2 * kTwoPi / 32768.0)) *
                    std::sqrt(-2.0 * std::log(1.0 - r1 / 32768.0));
    }
    // The point stays inside the object whatever the modulation.
    x = std::clamp(x, 0.01, 0.99);
    const int type = tableType(o.typeWorking, k);
    // The second coordinate is taken as 0.9 x.
    computeExcitationGains(o.table, modeCountFor(type, o.qualityWorking), x, 0.9 * x, a[Object::kLowCutMode],
                           a[Object::kLowCutSlope], ModePrecision::Single);
}

void rebuildTable(QelResonatorObject& o, int k) noexcept
{
    const int type = tableType(o.typeWorking, k);
    double manual[4];
    for (int j = 0; j < 4; ++j)
        manual[j] = o.accepted[Object::kManual1 + j];
    buildModeTable(o.table, type, o.qualityWorking, manual, ModePrecision::Single);
}

// ---- Audio ----

inline void runTube(QelResonatorObject& o, double e) noexcept
{
    // One tube sample: the input minus the returning wave enters the outgoing line. The outgoing
    // wave at the read position, interpolated over six taps, passes the one-pole loop filter q and
    // comes back scaled by alpha and the reflection. Read and write advance together, so only
    // tubeCoefficients changes the delay.
    const double returned = o.returning[o.read];
    o.outgoing[o.write] = e - returned;
    const double r = o.outgoing[o.read];
    const double z = o.wt[0] * r + o.wt[1] * o.history[0] + o.wt[2] * o.history[1] + o.wt[3] * o.history[2] +
                     o.wt[4] * o.history[3] + o.wt[5] * o.history[4];
    o.history[4] = o.history[3];
    o.history[3] = o.history[2];
    o.history[2] = o.history[1];
    o.history[1] = o.history[0];
    o.history[0] = r;
    o.q = z + o.beta * o.q;
    o.returning[o.write] = o.reflection * o.alpha * o.q;
    o.write = (o.write + 1) & kMask;
    o.read = (o.read + 1) & kMask;
}

// Clamps of the coefficients c2 m + c1 to +-c3 (feedback) or e0 m + eY to +-e1 (weights), kept
// while m and the coefficients stay: the same clamps of the same operands, so the same values.
void clampAt(QelResonatorObject::Clamped& c, int count, const double* slope, const double* offset,
             const double* limit, double m) noexcept
{
    // Bitwise comparison: the cache holds for an identical m, while 0.0 and -0.0 count as
    // different and are recomputed.
    const uint64_t bits = std::bit_cast<uint64_t>(m);
    if (c.valid && c.at == bits)
        return;
    for (int i = 0; i < count; ++i)
        c.value[i] = std::clamp(slope[i] * m + offset[i], -limit[i], limit[i]);
    c.at = bits;
    c.valid = true;
}

inline void stepModeA(QelResonatorObject& a, int i, double t, double v) noexcept
{
    // a's drive is the input times the mode's gain, less the junction value v, which is 0 outside
    // the coupled topology.
    const double e = a.table.gain[i] * t - v;
    // The feedback coefficient comes from the cached clamp, so clampAt must have run for this mode
    // count first.
    const double y = kLeak * e - (a.c4[i] * a.y2[i] + a.clampedFeedback.value[i] * a.y1[i]);
    a.y2[i] = a.y1[i];
    a.y1[i] = y;
}

inline void stepModeB(QelResonatorObject& b, int i, double e) noexcept
{
    const double y = e - (b.fY[i] * b.y2[i] + b.fX[i] * b.y1[i]);
    b.y2[i] = b.y1[i];
    b.y1[i] = y;
}

int modalModesA(const QelResonatorData& d) noexcept
{
    const QelResonatorObject& a = d.object[0];
    // Number of a's modes that run this sample: 0 when the topology leaves a out or a is a tube.
    return d.topologyWorking != kTopologyB && !isTubeObject(tableType(a.typeWorking, 0)) ? a.active : 0;
}

int modalModesB(const QelResonatorData& d) noexcept
{
    const QelResonatorObject& b = d.object[1];
    return d.topologyWorking != kTopologyA && !isTubeObject(tableType(b.typeWorking, 1)) ? b.active : 0;
}

// Takes the last sample's modal step now, where something is about to change the modes.
void settleStep(QelResonatorData& d) noexcept
{
    // A pending step uses the previous sample's states, drive and coefficients. It must run before
    // anything rewrites them, or that sample's motion would be lost or computed with the new
    // values.
    if (!d.step.due)
        return;
    d.step.due = false;
    // With no valid topology the pending step is dropped.
    if (d.topologyWorking < kTopologyA || d.topologyWorking > kTopologyCoupled)
        return;
    QelResonatorObject& a = d.object[0];
    QelResonatorObject& b = d.object[1];
    const int modesA = modalModesA(d);
    const int modesB = modalModesB(d);
    for (int i = 0; i < modesA; ++i)
        stepModeA(a, i, d.step.t, d.step.v);
    // b's drive is the junction force f or the input t, with the same leak that a's input gets.
    const double e = kLeak * d.step.drive;
    for (int i = 0; i < modesB; ++i)
        stepModeB(b, i, e);
}

// One sample's modal sums: object a's (h for the coupled junction, else its output sum with the
// input t) and object b's (o). With Step, each mode first takes the last sample's step: a sample's
// states move only once the junction has its sums, so moving them in the next sample's loop lets
// the processor overlap that work with the additions, which still run in mode order.
template <bool Step, bool Coupled>
void modalSums(QelResonatorData& d, int modesA, int modesB, double t, double& sumA, double& o) noexcept
{
    QelResonatorObject& a = d.object[0];
    QelResonatorObject& b = d.object[1];
    const double* weight = a.clampedWeight.value;
    const double stepT = d.step.t;
    const double stepV = d.step.v;
    const double stepE = kLeak * d.step.drive;
    auto termA = [&](int i) {
        if constexpr (Coupled)
            return a.eZ[i] * a.y2[i] + weight[i] * a.y1[i];
        else
            return a.cX[i] * (a.table.gain[i] * t) + a.eZ[i] * a.y2[i] + a.eY[i] * a.y1[i];
    };
    auto termB = [&](int i) { return b.eP[i] * b.y1[i] + b.eQ[i] * b.y2[i]; };
    double h = 0.0;
    double p = 0.0;
    // Modes that both objects have are handled in one loop, and the rest of the longer object
    // after it.
    const int both = std::min(modesA, modesB);
    for (int i = 0; i < both; ++i) {
        if constexpr (Step) {
            stepModeA(a, i, stepT, stepV);
            stepModeB(b, i, stepE);
        }
        h += termA(i);
        p += termB(i);
    }
    for (int i = both; i < modesA; ++i) {
        if constexpr (Step)
            stepModeA(a, i, stepT, stepV);
        h += termA(i);
    }
    for (int i = both; i < modesB; ++i) {
        if constexpr (Step)
            stepModeB(b, i, stepE);
        p += termB(i);
    }
    sumA = h;
    o = p;
}

double audioSample(QelResonatorData& d, double t, double m) noexcept
{
    QelResonatorObject& a = d.object[0];
    QelResonatorObject& b = d.object[1];
    const int topology = d.topologyWorking;
    if (topology < kTopologyA || topology > kTopologyCoupled)
        return 0.0;
    const bool tubeA = isTubeObject(tableType(a.typeWorking, 0));
    const bool tubeB = isTubeObject(tableType(b.typeWorking, 1));
    const bool runsA = topology != kTopologyB;
    const bool runsB = topology != kTopologyA;
    const int modesA = modalModesA(d);
    const int modesB = modalModesB(d);
    const bool coupled = topology == kTopologyCoupled;
    // The coupled weights are clamped at this sample's m before the sums use them.
    if (modesA > 0 && coupled)
        clampAt(a.clampedWeight, modesA, a.e0, a.eY, a.e1, m);

    // Object a's modal sum: h for the coupled junction; on the other topologies h is not heard
    // and the sum is a's output, sa (its input e is t there, as v is 0).
    double sumA = 0.0;
    double o = 0.0;
    if (d.step.due && coupled)
        modalSums<true, true>(d, modesA, modesB, t, sumA, o);
    else if (coupled)
        modalSums<false, true>(d, modesA, modesB, t, sumA, o);
    else if (d.step.due)
        modalSums<true, false>(d, modesA, modesB, t, sumA, o);
    else
        modalSums<false, false>(d, modesA, modesB, t, sumA, o);
    // The step just taken by the sums is spent; a new one is set below.
    d.step.due = false;
    double h = coupled ? sumA : 0.0;
    // Tube objects replace the modal sum with their returning wave at the read position.
    if (runsA && tubeA)
        h = -2.0 * a.sum * a.returning[a.read];
    if (runsB && tubeB)
        o = -2.0 * b.sum * b.returning[b.read];

    double u = 0.0;
    double v = 0.0;
    double drive = t;
    if (topology == kTopologyB || topology == kTopologyParallel) {
        u = o + b.sum * t;
    } else if (topology == kTopologyCoupled) {
        // Junction solve: f is the force shared by both objects, from a's free response h, the
        // input and b's free response o. Worked: with h = o = 0, a.sum = b.sum = 1 and gainSum 1,
        // t = 1 gives f = 0.5 and u = 0.5.
        const double f = (h + t * a.gainSum - o * a.sum) / (1.0 + b.sum * a.sum);
        u = f * b.sum + o;
        v = u;
        drive = f;
    }
    double sa = 0.0;
    if (runsA && tubeA) {
        // A tube a is driven by t less the junction value.
        const double e = t - v;
        runTube(a, kLeak * e);
        sa = e * a.sum + h;
    } else if (!coupled) {
        sa = sumA;
    }
    if (runsB && tubeB)
        runTube(b, kLeak * drive);
    // The modes move at the next sample's sums, with the feedback clamped at this sample's m.
    if (modesA > 0)
        clampAt(a.clampedFeedback, modesA, a.c2, a.c1, a.c3, m);
    d.step.t = t;
    d.step.v = v;
    d.step.drive = drive;
    // A step is owed whenever modes ran; setups made only of tubes owe none.
    d.step.due = modesA > 0 || modesB > 0;
    const double zb = b.impedanceScale;
    // Output scale: 3000 for the single and parallel outputs, 6000000 for the coupled one. In
    // parallel with zb = 1, a and b are averaged.
    switch (topology) {
    case kTopologyA:
        return 3000.0 * sa;
    case kTopologyB:
        return 3000.0 * zb * u;
    case kTopologyParallel:
        return 3000.0 * (u + sa) * zb / (1.0 + zb);
    default:
        return 6000000.0 * zb * u;
    }
}

// ---- Block ----

void takeParameters(QelResonatorData& d) noexcept
{
    // Moves the parameter values into the working copies at the start of a block. A jump sets
    // every ramp to its value at once and forces a control tick on the next sample; otherwise the
    // ramps glide toward the new targets.
    const bool jump = d.jump;
    d.topologyWorking = d.topology.data.value;
    for (QelResonatorObject& o : d.object) {
        o.typeWorking = o.type.data.value;
        o.qualityWorking = o.quality.data.value;
        o.working[Object::kExciX] = o.exciX.data.value;
        o.working[Object::kExciError] = o.exciError.data.value;
        o.working[Object::kExciModV] = o.exciModV.data.value;
        o.working[Object::kExciModK] = o.exciModK.data.value;
        o.working[Object::kLowCutMode] = o.lowCutMode.data.value;
        o.working[Object::kLowCutSlope] = o.lowCutSlope.data.value;
        const float values[Object::kRampedCount] = {
            o.frequency.data.value, o.frequencyMod.data.value, o.impedance.data.value, o.impFreq.data.value,
            o.impMod.data.value,    o.decay.data.value,        o.decay0Damped.data.value, o.decay0Mod.data.value,
            o.tone.data.value,      o.manual[0].data.value,    o.manual[1].data.value,  o.manual[2].data.value,
            o.manual[3].data.value,
        };
        for (int j = 0; j < Object::kRampedCount; ++j) {
            if (jump) {
                o.ramp[j].jumpTo(values[j]);
                o.ramp[j].length = kRampTicks;
            } else {
                o.ramp[j].setTarget(values[j]);
            }
        }
    }
    if (jump)
        d.tickCountdown = 0;
    d.dirty = false;
    d.jump = false;
}

void qelResonatorBlock(CModule* record, int n)
{
    QelResonatorData& d = *qelResonatorData(record);
    // Parameter changes reach the audio only at the start of a block.
    if (d.dirty)
        takeParameters(d);
    const float* damper = getInputSamples(record, 1);
    const float* force = getInputSamples(record, 2);
    const float* pitchAIn = getInputSamples(record, 3);
    const float* modAIn = getInputSamples(record, 4);
    const float* velocityAIn = getInputSamples(record, 5);
    const float* pitchBIn = getInputSamples(record, 6);
    const float* velocityBIn = getInputSamples(record, 8);
    float* left = getOutputSamples(record, 1);
    float* right = getOutputSamples(record, 2);
    // With any wire missing, nothing is written and no state moves.
    if (!damper || !force || !pitchAIn || !modAIn || !velocityAIn || !pitchBIn || !velocityBIn || !left || !right)
        return;
    const double sr = d.sampleRate;
    // Release ramp steps. Worked: at 44100 Hz, 4410 x 0.02 gives 88 steps, taken every 11 samples,
    // about 968 samples in all. Below 500 Hz the count is 0 and damping is immediate.
    const int releaseSteps = static_cast<int>(static_cast<float>(0.1f * d.sampleRate) * 0.02f);
    QelResonatorObject& a = d.object[0];
    QelResonatorObject& b = d.object[1];

    for (int s = 0; s < n; ++s) {
        bool topologyChanged = false;
        bool rebuild[2] = {false, false};
        for (QelResonatorObject& o : d.object)
            std::fill(std::begin(o.changed), std::end(o.changed), false);
        // Control tick: each ramp advances once, and only values that actually changed are marked.
        if (d.tickCountdown <= 0) {
            for (QelResonatorObject& o : d.object) {
                for (int j = 0; j < Object::kRampedCount; ++j) {
                    const double now = o.ramp[j].advance();
                    if (now != o.accepted[j]) {
                        o.changed[j] = true;
                        o.accepted[j] = now;
                    }
                }
            }
            // Topology, type and quality changes are seen only at a tick.
            topologyChanged = d.topologyWorking != d.topologySeen;
            d.topologySeen = d.topologyWorking;
            for (int k = 0; k < 2; ++k) {
                QelResonatorObject& o = d.object[k];
                rebuild[k] = o.typeWorking != o.typeBuilt || o.qualityWorking != o.qualityBuilt;
                o.typeBuilt = o.typeWorking;
                o.qualityBuilt = o.qualityWorking;
            }
            d.tickCountdown = kTickInterval;
        }

        // Gate states: 0 is the first high sample after a low one (an onset), 1 a held high, 2 the
        // first low sample (the release) and 3 a held low. The gate starts at 0, so a first high
        // sample is not an onset.
        if (damper[s] > 0.1f)
            d.gate = d.gate == 0 || d.gate == 1 ? 1 : 0;
        else
            d.gate = d.gate == 0 || d.gate == 1 ? 2 : 3;
        // The pitch, velocity and change marks of each object for this sample.
        const float pitch[2] = {pitchAIn[s], pitchBIn[s]};
        const float velocity[2] = {velocityAIn[s], velocityBIn[s]};
        bool gains[2] = {false, false};
        bool frequency[2] = {false, false};
        bool decayMark[2] = {false, false};
        bool impedanceMark = false;

        // At an onset the excitation point is sampled again when velocity, pitch or error modulate
        // it or its settings changed; low cut changes are taken too, and the decay returns to
        // undamped.
        if (d.gate == 0) {
            for (int k = 0; k < 2; ++k) {
                QelResonatorObject& o = d.object[k];
                double* acc = o.acceptedSampled;
                bool take = acc[Object::kExciModK] != 0.0 || acc[Object::kExciModV] != 0.0 ||
                            acc[Object::kExciError] > 0.02;
                for (int j = Object::kExciX; j <= Object::kExciModK; ++j)
                    take = take || o.working[j] != acc[j];
                if (take) {
                    for (int j = Object::kExciX; j <= Object::kExciModK; ++j)
                        acc[j] = o.working[j];
                    gains[k] = true;
                }
                for (int j = Object::kLowCutMode; j <= Object::kLowCutSlope; ++j) {
                    if (o.working[j] != acc[j]) {
                        acc[j] = o.working[j];
                        gains[k] = true;
                    }
                }
                // The pitch term must have moved by more than 0.0008 to force a frequency
                // recompute.
                if (std::fabs(o.lastPitchTerm - pitch[k] * o.accepted[Object::kFrequencyMod]) > 0.0008)
                    frequency[k] = true;
                o.decayMultiplier.current = static_cast<float>(o.accepted[Object::kDecay]);
                o.decayMultiplier.target = o.decayMultiplier.current;
                o.decayMultiplier.remaining = 0;
                decayMark[k] = true;
            }
            // Impedance modulation above 0.02 on either object makes b recompute at each onset,
            // since its scale follows pitch.
            impedanceMark = std::fabs(a.accepted[Object::kImpMod]) > 0.02 || std::fabs(b.accepted[Object::kImpMod]) > 0.02;
        }
        const bool release = d.gate == 2;
        if (release) {
            for (int k = 0; k < 2; ++k) {
                QelResonatorObject& o = d.object[k];
                const float damped = static_cast<float>(o.accepted[Object::kDecay0Damped]);
                // Damping applies only when decay0_damped is below 0.9; otherwise the decay is
                // left as it is.
                if (!(damped < kDampingThreshold))
                    continue;
                auto& m = o.decayMultiplier;
                m.target = static_cast<float>(o.accepted[Object::kDecay]) * damped;
                if (releaseSteps == 0) {
                    m.current = m.target;
                    m.remaining = 0;
                    decayMark[k] = true;
                } else {
                    m.step = (m.target - m.current) / static_cast<float>(releaseSteps);
                    m.remaining = releaseSteps;
                }
            }
        }
        // The damping ramp steps on the release sample and then once every 11 samples; its last
        // step lands exactly on the target.
        if (release || d.decayCountdown <= 0) {
            for (int k = 0; k < 2; ++k) {
                auto& m = d.object[k].decayMultiplier;
                if (m.remaining == 0)
                    continue;
                m.current = m.remaining == 1 ? m.target : m.current + m.step;
                --m.remaining;
                decayMark[k] = true;
            }
            d.decayCountdown = kDecayInterval - 1;
        } else {
            --d.decayCountdown;
        }

        // A topology change restarts both objects from silence.
        if (topologyChanged) {
            settleStep(d);
            for (int k = 0; k < 2; ++k) {
                d.object[k].clearModes();
                if (isTubeObject(tableType(d.object[k].typeWorking, k)))
                    d.object[k].clearTube();
            }
        }
        for (int k = 0; k < 2; ++k) {
            QelResonatorObject& o = d.object[k];
            if (rebuild[k]) {
                // A type or quality change rebuilds the table, restarts that object and clears the
                // input highpass.
                settleStep(d);
                if (isTubeObject(tableType(o.typeWorking, k))) {
                    o.clearTube();
                }
                rebuildTable(o, k);
                o.clearModes();
                gains[k] = true;
                frequency[k] = true;
                d.hpS1 = 0.0;
                d.hpS2 = 0.0;
            }
            const bool manualMoved = o.changed[Object::kManual1] || o.changed[Object::kManual2] ||
                                     o.changed[Object::kManual3] || o.changed[Object::kManual4];
            // The manual sliders move the first four ratios in place, without rebuilding the
            // table.
            if (manualMoved && tableType(o.typeWorking, k) == kManualObject &&
                o.typeWorking == kTypeBase[k] + kManualObject) {
                for (int j = 0; j < 4; ++j)
                    o.table.ratio[j] = o.accepted[Object::kManual1 + j];
                frequency[k] = true;
            }
        }
        for (int k = 0; k < 2; ++k) {
            QelResonatorObject& o = d.object[k];
            // A change to a decay setting applies at once and cancels any damping ramp.
            if (o.changed[Object::kDecay] || o.changed[Object::kDecay0Damped] || o.changed[Object::kDecay0Mod]) {
                setDecayMultiplier(d, o);
                decayMark[k] = true;
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (!gains[k])
                continue;
            // New gains from this sample's velocity and pitch.
            settleStep(d);
            excitationGains(d, k, velocity[k], pitch[k]);
            // Outside the coupled topology, b's active states are divided by each mode's gainRatio
            // once the new gains are in.
            if (k == 1 && d.topologyWorking != kTopologyCoupled) {
                for (int i = 0; i < b.active; ++i) {
                    b.y1[i] /= b.table.gainRatio[i];
                    b.y2[i] /= b.table.gainRatio[i];
                }
            }
        }
        // a recomputes on its own frequency, tone, tilt or decay changes.
        const bool frequencyA = frequency[0] || a.changed[Object::kFrequency];
        if (frequencyA || a.changed[Object::kFrequencyMod] || decayMark[0] || a.changed[Object::kTone] ||
            a.changed[Object::kImpFreq]) {
            settleStep(d);
            computeCoefficients(d, 0, pitch[0], frequencyA);
        }
        const bool frequencyB = frequency[1] || b.changed[Object::kFrequency];
        // b also recomputes on a's impedance changes, since its scale depends on the difference.
        if (frequencyB || b.changed[Object::kFrequencyMod] || b.changed[Object::kImpedance] ||
            b.changed[Object::kImpFreq] || b.changed[Object::kImpMod] || decayMark[1] || b.changed[Object::kTone] ||
            a.changed[Object::kImpedance] || a.changed[Object::kImpMod] || impedanceMark) {
            settleStep(d);
            computeCoefficients(d, 1, pitch[1], frequencyB);
        }

        const double in = force[s];
        // Highpass biquad on the force input: state is the direct-form II state and t its output,
        // with b1 and b2 folded into hpC1 and hpC2.
        const double t = d.hpB0 * in + d.hpC1 * d.hpS1 + d.hpC2 * d.hpS2;
        const double state = in - d.hpA1 * d.hpS1 - d.hpA2 * d.hpS2;
        d.hpS2 = d.hpS1;
        d.hpS1 = state;
        const float out = static_cast<float>(audioSample(d, t, modAIn[s]));
        left[s] = out;
        right[s] = out;
        // Counts down to the next control tick.
        --d.tickCountdown;
    }
    // The step owed by the block's last sample is taken here, so the states are current between
    // blocks.
    settleStep(d);
    (void)sr;
}

// ---- Record callbacks ----

int radioEntry(CModule* record, Parameter_T<LinearDriver, ParameterIntValue>& choice, int entry, float v)
{
    QelResonatorData& d = *qelResonatorData(record);
    const int current = choice.data.value;
    // A nonzero value selects the entry and reports the previous entry off; choosing the entry
    // already selected changes nothing.
    if (v != 0.0f) {
        if (entry != current) {
            report(record, current, 0);
            choice.setValue(static_cast<float>(entry));
            d.dirty = true;
        }
    } else {
        // A selection cannot be switched off by a message: it is reported selected again.
        report(record, entry, 1);
    }
    return 0;
}

int qelResonatorMessage(CModule* record, ParameterMessage* message)
{
    QelResonatorData& d = *qelResonatorData(record);
    float v = 0.0f;
    if (message->kind == kMessagePositionFloat)
        v = message->value.f;
    else if (message->kind == kMessagePosition)
        v = static_cast<float>(message->value.i);
    const int id = message->parameterId;
    // Type entries of a, type entries of b, then topology entries; everything else goes to the
    // default handler.
    if (id >= 50 && id <= 58)
        return radioEntry(record, d.object[0].type, id, v);
    if (id >= 250 && id <= 258)
        return radioEntry(record, d.object[1].type, id, v);
    if (id >= kTopologyA && id <= kTopologyCoupled)
        return radioEntry(record, d.topology, id, v);
    return defaultHandleMessage(record, message);
}

int qelResonatorPanelValue(CModule* record, int id, ParameterMessage* out)
{
    QelResonatorData& d = *qelResonatorData(record);
    // Answers with the selected value and reports each entry's state, 1 for the selected one.
    auto radio = [&](int value, int first, int last) {
        out->kind = kMessagePosition;
        out->parameterId = id;
        out->moduleId = record->id;
        out->value.i = value;
        for (int entry = first; entry <= last; ++entry)
            report(record, entry, entry == value ? 1 : 0);
    };
    if (id == kTopologyId)
        radio(d.topology.data.value, kTopologyA, kTopologyCoupled);
    else if (id == kTypeIdA)
        radio(d.object[0].type.data.value, 50, 58);
    else if (id == kTypeIdB)
        radio(d.object[1].type.data.value, 250, 258);
    else if (defaultGetParameterValue(record, id, out) != 0)
        return 1;
    clampPanel(out);
    return 0;
}

void qelResonatorSampleRate(CModule* record, int rate)
{
    qelResonatorData(record)->sampleRate = static_cast<float>(rate);
}

void qelResonatorReset(CModule* record)
{
    QelResonatorData& d = *qelResonatorData(record);
    for (QelResonatorObject& o : d.object) {
        o.clearModes();
        o.clearTube();
        // Until the next onset, release or decay change the object keeps the decay it has now:
        // damped while the gate is released.
        setDecayMultiplier(d, o);
    }
    d.hpS1 = 0.0;
    d.hpS2 = 0.0;
    // The ramps jump to the current values at the next block.
    d.dirty = true;
    d.jump = true;
}

void qelResonatorParameterChanged(CModule* record, int, int cause)
{
    QelResonatorData& d = *qelResonatorData(record);
    d.dirty = true;
    // Loaded values jump; other changes glide.
    if (cause == kChangeLoaded)
        d.jump = true;
}

// The data was built with placement new, so it is destroyed explicitly.
void qelResonatorDestroy(CModule* record) { qelResonatorData(record)->~QelResonatorData(); }

std::string sideName(const char* stem, int k) { return std::string(stem) + (k == 0 ? "_a" : "_b"); }

void declareObject(QelResonatorObject& o, int k)
{
    // b's parameter ids sit 200 above a's, except exci_error (40 and 239) and the low cut controls
    // (320 .. 323).
    const int base = k == 0 ? 0 : 200;
    o.frequency.init(base + 1, -4, 4, 0, sideName("frequency", k).c_str(), 1);
    o.frequencyMod.init(base + 3, -1, 1, 1, sideName("frequency_mod", k).c_str(), 1);
    o.impedance.init(base + 10, -6, 6, 0, sideName("impedance", k).c_str(), 1);
    o.impFreq.init(base + 11, -2, 2, 0, sideName("imp_freq", k).c_str(), 1);
    o.impMod.init(base + 12, -1.5f, 1.5f, 0, sideName("imp_mod", k).c_str(), 1);
    o.decay.init(base + 20, k == 0 ? 0.005f : 0.0005f, k == 0 ? 100.0f : 35.0f, 1, sideName("decay", k).c_str(), 1);
    o.decay0Damped.init(base + 23, 0.001f, 1, 1, sideName("decay0_damped", k).c_str(), 1);
    o.decay0Mod.init(base + 21, -2, 2, 0, sideName("decay0_mod", k).c_str(), 1);
    o.tone.init(base + 22, -3, 1, -1, sideName("tone", k).c_str(), 1);
    o.exciX.init(base + 34, 0.03f, 0.5f, 0.29f, sideName("exci_x", k).c_str(), 1);
    o.exciError.init(k == 0 ? 40 : 239, 0.01f, 0.99f, 0.01f, sideName("exci_error", k).c_str(), 1);
    o.exciModV.init(base + 37, -1, 1, 0, sideName("exci_mod_v", k).c_str(), 1);
    o.exciModK.init(base + 38, -1, 1, 0, sideName("exci_mod_k", k).c_str(), 1);
    o.ratio.init(base + 36, 1, 20, 1.5f, sideName("ratio", k).c_str(), 1);
    // Type starts at the first radio entry of its object, which is table type 0.
    o.type.init(base + 60, 0, 1024, static_cast<float>(kTypeBase[k]), sideName("type", k).c_str(), 1);
    o.quality.init(base + 45, 0, 1024, 0, sideName("quality", k).c_str(), 1);
    for (int j = 0; j < 4; ++j)
        o.manual[j].init(base + 81 + j, 1, 100, 1, sideName(("manual_f" + std::to_string(j + 1)).c_str(), k).c_str(),
                         1);
    o.lowCutMode.init(k == 0 ? 320 : 322, 0, 1, 0, sideName("low_cut_mode", k).c_str(), 1);
    o.lowCutSlope.init(k == 0 ? 321 : 323, 0, 1, 0, sideName("low_cut_slope", k).c_str(), 1);
}

void registerObject(CModule* record, QelResonatorObject& o)
{
    // Registration order of each object's parameters.
    Parameter* order[] = {
        &o.frequency, &o.frequencyMod, &o.impedance, &o.impFreq,  &o.impMod,    &o.decay,     &o.decay0Damped,
        &o.decay0Mod, &o.tone,         &o.exciX,     &o.exciError, &o.exciModV, &o.exciModK,  &o.ratio,
        &o.type,      &o.quality,      &o.manual[0], &o.manual[1], &o.manual[2], &o.manual[3], &o.lowCutMode,
        &o.lowCutSlope,
    };
    for (Parameter* p : order)
        addModuleParameter(record, p, 0);
}

} // namespace

CModule* create_qel_resonator(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("qel_resonator", line, false, values))
        return nullptr;
    // Ten inputs and two outputs.
    CModule* record = makeControlModuleRecord("qel_resonator", sizeof(QelResonatorData), 10, 2, values.instanceName);
    if (!record)
        return nullptr;
    QelResonatorData* d = nullptr;
    // Construction and the name strings can throw; in that case the record is freed and a
    // diagnostic set.
    try {
        d = new (moduleData(record)) QelResonatorData();
        d->topology.init(kTopologyId, 0, 1024, kTopologyA, "topologie", 1);
        declareObject(d->object[0], 0);
        declareObject(d->object[1], 1);
    } catch (...) {
        if (d)
            d->~QelResonatorData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module qel_resonator\n");
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    record->processBlock = qelResonatorBlock;
    record->handleMessage = qelResonatorMessage;
    record->getParameterValue = qelResonatorPanelValue;
    record->setSampleRate = qelResonatorSampleRate;
    record->reset = qelResonatorReset;
    record->parameterChanged = qelResonatorParameterChanged;
    record->destroy = qelResonatorDestroy;

    addModuleParameter(record, &d->topology, 0);
    registerObject(record, d->object[0]);
    registerObject(record, d->object[1]);

    for (int k = 0; k < 2; ++k) {
        QelResonatorObject& o = d->object[k];
        buildStartingModeTable(o.table);
        o.table.resetGains();
        o.typeBuilt = kTypeBase[k];
        o.qualityBuilt = 0;
        o.typeWorking = kTypeBase[k];
        // Values no setting has, so that the first control tick computes both objects.
        o.accepted[Object::kFrequency] = -6.0;
        o.accepted[Object::kFrequencyMod] = 1.0;
        o.acceptedSampled[Object::kExciX] = -1.0;
        o.impedanceScale = 1.0;
        o.previousW0 = 2.8559932708740234;
    }
    d->gate = 0;
    d->dirty = true;
    d->jump = true;

    // Input highpass coefficients from the creation rate: at 44100 Hz, w ≈ 0.0114 rad per sample.
    const float w = 502.65484f / d->sampleRate;
    const float sn = std::sin(w);
    const float cs = std::cos(w);
    const float alpha = 0.5555555702727522f * sn;
    const float b0 = (1.0f + cs) / 2.0f / (1.0f + alpha);
    const float b1 = -(1.0f + cs) / (1.0f + alpha);
    const float a1 = -2.0f * cs / (1.0f + alpha);
    const float a2 = (1.0f - alpha) / (1.0f + alpha);
    d->hpB0 = b0;
    d->hpA1 = a1;
    d->hpA2 = a2;
    // hpC1 = b1 - b0 a1 and hpC2 = b2 - b0 a2 with b2 = b0, so t = b0 state + b1 s1 + b2 s2.
    d->hpC1 = static_cast<double>(b1) - static_cast<double>(b0) * a1;
    d->hpC2 = static_cast<double>(b0) - static_cast<double>(b0) * a2;
    return record;
}

} // namespace qel
