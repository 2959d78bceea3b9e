// "electric_piano": mallet and damper filters, the fork's modes, the two pickup curves and the
// crossfaded switch between them.
#include "modules/instruments/electric_piano.h"

#include "modular/wires.h"
#include "modular/record_controls.h"

#include <cmath>
#include <new>

namespace qel {

namespace {

using namespace ep;

constexpr float kLn2 = 0.6931472f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kDamperDamping = 586.7036f;

ElectricPianoData& dataOf(CModule* record) noexcept { return *static_cast<ElectricPianoData*>(moduleData(record)); }

// Turns one mode into a two-pole resonator at angle theta in radians per sample with damping
// sigma. A theta above limit, or a NaN that fails the comparison, switches the mode off instead.
void setMode(ElectricPianoMode& m, float theta, float sigma, float gain, float limit, float sr) noexcept
{
    if (!(theta <= limit)) {
        m.active = 0; // keeps its states
        return;
    }
    // s is sigma reduced by sin(theta)/theta. The pole pair is built from it, with a2 = (1 - s)/(1
    // + s) setting the decay per sample.
    const float sinc = std::sin(theta) / theta;
    const float s = sigma * sinc;
    m.b = gain * 7342.65f * sinc / (sr * (1.0f + s));
    m.a1 = -2.0f * std::cos(theta) / (1.0f + s);
    m.a2 = (1.0f - s) / (1.0f + s);
    m.active = 1;
}

// at is the pitch in octaves the modes are tuned to. l = 2^at scales every frequency and sqrt(l)
// every damping, so one octave up doubles theta and raises sigma by about 1.41.
void computeModes(ElectricPianoData& d, Compute c, float at, float p) noexcept
{
    const Frame& f = d.frame;
    const float sr = f.sampleRate;
    const float l = fastPow2(at);
    const float sq = std::sqrt(l);
    const float tineFactor = fastPow2(d.M2 * p);
    float theta[3] = {1643.807f / sr * l, 12081.971f / sr * l, 2.8169f * (12081.971f / sr) * l};
    float sigma[3];
    switch (c) {
    case Compute::Attack:
        sigma[0] = sq * kLn2 * d.D1 / sr;
        sigma[1] = sq * kLn2 * d.D2 / sr;
        sigma[2] = sq * 0.48520303f * d.D2 / sr;
        break;
    case Compute::Release:
        sigma[0] = sq * 52.80333f / (sr * d.T);
        sigma[1] = sq * 107.65269f / (sr * d.T);
        sigma[2] = sq * 150.71376f / (sr * d.T);
        break;
    default:
        sigma[0] = sigma[1] = sigma[2] = kDamperDamping / sr;
        break;
    }
    // Outside the attack, theta becomes the length of the vector (sigma, theta). For example,
    // theta 0.3 with sigma 0.4 becomes 0.5.
    if (c != Compute::Attack)
        for (int k = 0; k < 3; ++k)
            theta[k] = std::sqrt(sigma[k] * sigma[k] + theta[k] * theta[k]);
    setMode(d.modes[0], theta[0], sigma[0], d.A1, 2.8274333f, sr);
    setMode(d.modes[1], theta[1], sigma[1], d.A2cos * tineFactor, 2.984513f, sr);
    setMode(d.modes[2], theta[2], sigma[2], d.A2sin * tineFactor, 2.984513f, sr);
    const float noiseTheta = 2307.877f / sr * (f.value(kNoisePitch) * 0.003822256f);
    // The noise gain follows l to the power E3 - 1, so E3 = 1 makes it independent of pitch.
    const float noiseGain = d.A3 * static_cast<float>(std::pow(static_cast<double>(l), static_cast<double>(d.E3) - 1.0));
    setMode(d.modes[3], noiseTheta, kLn2 * d.D3 / sr, noiseGain, 2.8274333f, sr);
}

void process(CModule* record, int n) noexcept
{
    ElectricPianoData& d = dataOf(record);
    Frame& f = d.frame;
    if (switchedOff(record, f))
        return;
    const bool pedal = pedalDown(f);
    const float* gateIn = inputOrSilence(record, 1);
    const float* pitchIn = inputOrSilence(record, 2);
    const float* velocityIn = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    if (float* copy = getOutputSamples(record, 2))
        for (int i = 0; i < n; ++i)
            copy[i] = gateIn[i];
    const float sr = f.sampleRate;
    for (int i = 0; i < n; ++i) {
        const bool gate = gateIn[i] > kGateThreshold;
        const float p = pitchIn[i];
        const float v = 0.5f * velocityIn[i] + 0.5f;

        // Between strikes the mallet chain is fed only kGuard. A scheduled strike replaces it with
        // one sample of force.
        float xm = kGuard;
        if (scheduleStrike(f, gate, p)) {
            const float w = kTwoPi * f.value(kStiffness) *
                            fastPow2(f.value(kStiffnessKey) * p + f.value(kStiffnessVel) * v - f.log2Rate);
            d.P0 = std::sqrt(w) / (1.0f + w);
            d.P1 = -1.0f / (1.0f + w);
            d.P2 = 27.0f * w / (1.0f + 27.0f * w);
            d.P3 = -1.0f / (1.0f + 27.0f * w);
            xm = f.value(kForce) * d.P0 * fastPow2(f.value(kForceKey) * p + f.value(kForceVel) * v);
        }
        // Four one-pole stages follow. With P1 = -1/(1+w), each stage is s = input + s/(1+w). The
        // last two use 27w in place of w.
        d.s1 = xm - d.P1 * d.s1;
        d.s2 = d.P0 * d.s1 - d.P1 * d.s2;
        d.s3 = d.P2 * d.s2 - d.P3 * d.s3;
        d.s4 = d.P2 * d.s3 - d.P3 * d.s4;
        const float m = d.s4 + kGuard;

        bool rising = false;
        const Burst burst = damperTrigger(f, gate, pedal, rising);
        if (rising) {
            const float w2 = kTwoPi * f.value(kDamperStiffness) * fastPow2(p) / sr;
            d.Q0 = std::sqrt(w2) / (1.0f + w2);
            d.Q1 = -1.0f / (1.0f + w2);
            d.Q2 = 19.0f * w2 / (1.0f + 19.0f * w2);
            d.Q3 = -1.0f / (1.0f + 19.0f * w2);
        }
        float e = kGuard;
        const float balance = f.value(kDamperBalance);
        // balance splits the damper strength. At -1 only note-on bursts sound, and at 1 only
        // release bursts sound. Release bursts are also scaled by velocity.
        if (burst == Burst::NoteOn)
            e = d.Q0 * (0.5f - 0.5f * balance) * f.value(kDamperStrength);
        else if (burst == Burst::Release)
            e = d.Q0 * (0.5f + 0.5f * balance) * v * f.value(kDamperStrength);
        d.h1 = e - d.Q1 * d.h1;
        d.h2 = d.Q0 * d.h1 - d.Q1 * d.h2;
        // h1 and h2 shape the burst envelope, and h3 and h4 low-pass the noise. Their product z is
        // noise that lasts only as long as the envelope.
        const float r = static_cast<float>(f.noise.next()) / 32768.0f;
        d.h3 = d.Q2 * r - d.Q3 * d.h3;
        d.h4 = d.Q2 * d.h3 - d.Q3 * d.h4;
        const float z = d.h2 * d.h4;

        const float x = m + z;
        // x2 still holds the sample from two steps back here, so dx = x[n] - x[n-2] is what drives
        // the modes.
        const float dx = x - d.x2;
        d.x2 = d.x1;
        d.x1 = x;

        float at = p;
        // at starts as the key pitch and may be replaced by scheduleCoefficients. Modes are
        // recomputed only on the samples it schedules.
        const Compute c = scheduleCoefficients(f, gate, p, v, pedal, at);
        if (c != Compute::None)
            computeModes(d, c, at, p);

        float sum = 0.0f;
        for (ElectricPianoMode& mode : d.modes) {
            if (!mode.active)
                continue;
            // Inactive modes keep y1 and y2 untouched, so a mode that is switched back on resumes
            // from them.
            const float y = mode.b * dx - mode.a1 * mode.y1 - mode.a2 * mode.y2;
            mode.y2 = mode.y1;
            mode.y1 = y;
            sum += y;
        }

        if (pickupLatch(f, gate)) {
            f.outputFactor = f.outputGain * fastPow2(p * f.value(kPickupAmpOutKbd));
            if (f.activeModel == 0)
                f.outputFactor *= sr / 4410.0f;
        }
        const float g = f.fader.current;
        float y = 0.0f;
        if (f.activeModel == 0) {
            const float in = sum * 5000.0f * f.ampIn;
            // A one-pole integrator uses ai and bi from setUpFrame. Its output sets the pickup
            // position u, and the output is the change of q between samples.
            const float integrated = f.ai * f.y1 + f.bi * (in + f.f1);
            const float u = (integrated + f.symmetry) / f.distance;
            const float u2 = u * u;
            const float q = (in / 14000.0f) * u * (0.8208554f + 0.0119986f * u2) / (1.0f + 0.1894016f * u2);
            y = (q - f.q1) * g * f.outputFactor;
            f.f1 = in;
            f.y1 = integrated;
            f.q1 = q;
        } else {
            const float in = sum * f.ampIn;
            const float u = (in + f.symmetry) / f.distance;
            const float u2 = u * u;
            // Model 1 has no integrator. The curve of u multiplies the change of the input
            // directly, scaled by sr/7200.
            y = (sr / 7200.0f) * f.outputFactor * g * (in - f.f1) * u * (1.0590756f + 0.032329477f * u2) /
                (1.0f + 1.8034482f * u2 + 0.31450027f * u2 * u2);
            f.f1 = in;
        }
        if (out)
            out[i] = y;
        const float after = f.fader.advance();
        // A model switch waits until the fade-out has reached exactly zero. The new curve then
        // fades in from silence with f1, y1 and q1 cleared, because model 0 keeps f1 at a
        // 5000-times larger scale and model 1 never uses y1 or q1.
        if (f.requestedModel != f.activeModel && after == 0.0f && after == f.fader.target) {
            f.activeModel = f.requestedModel;
            f.fader.startFadeIn();
            f.relatch = true;
            f.f1 = f.y1 = f.q1 = 0.0f;
        }
    }
}

void updateTineSplit(ElectricPianoData& d) noexcept
{
    // A2cos² + A2sin² always equals A2², so the balance only moves amplitude between the tine and
    // its partial.
    const float beta = (d.frame.value(kTineBalance) + 1.0f) * 0.7853975f;
    d.A2cos = d.A2 * std::cos(beta);
    d.A2sin = d.A2 * std::sin(beta);
}

void parameterChanged(CModule* record, int id, int) noexcept
{
    ElectricPianoData& d = dataOf(record);
    Frame& f = d.frame;
    // Ids this variant does not use map to -1 and are ignored.
    const int p = paramOfId(f, id);
    if (p < 0)
        return;
    const float value = f.params[p].value;
    switch (p) {
    case kReleaseTime: d.T = value; break;
    case kToneDamping: d.D1 = value; break;
    case kToneAmp: d.A1 = value; break;
    case kTineDamping: d.D2 = value; break;
    case kTineAmpMod: d.M2 = value; break;
    case kTineAmp:
        d.A2 = value;
        updateTineSplit(d);
        break;
    case kTineBalance: updateTineSplit(d); break;
    case kNoiseDamping: d.D3 = value; break;
    case kNoiseDampFreq: d.E3 = value; break;
    case kNoiseAmp: d.A3 = value; break;
    case kPickupSymmetry: f.pendingSymmetry = value; break;
    case kPickupDistance:
        f.pendingDistance = pickupDistance(value);
        f.pendingDistance2 = value * value;
        break;
    case kPickupAmpIn: f.pendingAmpIn = value / 2.0f; break;
    case kPickupAmpOut: f.outputGain = value; break;
    case kPickupModel: {
        f.pendingAmpIn = f.value(kPickupAmpIn) / 2.0f;
        // Held to the integer range before the conversion: the parameter is unbounded.
        const int32_t r = value >= 1.0f ? 1 : 0;
        if (r != f.requestedModel) {
            f.requestedModel = r;
            // Choosing again the model still active, before its fade-out ends, cancels the fade by
            // snapping the fader open.
            if (f.activeModel != r)
                f.fader.startFadeOut();
            else
                f.fader.snapToOne();
        }
        break;
    }
    default: break;
    }
}

// Clears every filter state and the mallet and damper coefficients. The mode coefficients and
// active flags are kept.
void reset(CModule* record) noexcept
{
    ElectricPianoData& d = dataOf(record);
    resetFrame(d.frame);
    for (ElectricPianoMode& m : d.modes)
        m.y1 = m.y2 = 0.0f;
    d.x1 = d.x2 = 0.0f;
    d.P0 = d.P1 = d.P2 = d.P3 = 0.0f;
    d.s1 = d.s2 = d.s3 = d.s4 = 0.0f;
    d.Q0 = d.Q1 = d.Q2 = d.Q3 = 0.0f;
    d.h1 = d.h2 = d.h3 = d.h4 = 0.0f;
}

void destroy(CModule* record) noexcept { dataOf(record).~ElectricPianoData(); }

void tickNothing(CModule*) noexcept {}

} // namespace

CModule* create_electric_piano(const char* line)
{
    float sampleRate = 0.0f;
    char name[64] = {};
    CModule* record = makeRecord("electric_piano", line, sizeof(ElectricPianoData), 5, sampleRate, name);
    if (!record)
        return nullptr;
    ElectricPianoData* d = nullptr;
    try {
        d = new (moduleData(record)) ElectricPianoData{};
    } catch (...) {
        freeModuleTree(record);
        refuseOutOfMemory("electric_piano", line);
        return nullptr;
    }
    // destroy is installed straight after construction, before setUpFrame can fail and the tree is
    // freed.
    record->destroy = destroy;
    if (!setUpFrame(d->frame, kTinePiano, sampleRate)) {
        freeModuleTree(record);
        refuseOutOfMemory("electric_piano", line);
        return nullptr;
    }
    // Mode 2 stays off until computeModes first sets it.
    d->modes[0].active = d->modes[1].active = d->modes[3].active = 1;
    record->tick = tickNothing;
    record->processBlock = process;
    record->parameterChanged = parameterChanged;
    record->reset = reset;
    record->acceptsService = queryService;
    record->attachService = attachService;
    reset(record);
    registerFrameParameters(record, d->frame);
    return record;
}

} // namespace qel
