// The object resonator: mode tables of nine object types, the modal bank with its residual
// section and gliding listening points, the waveguide tube, messages, panel values and state
// text. The column build differs only where its flag is tested.
#include "modules/modal/hv_resonator.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace qel {

namespace {

using Data = HvResonatorData;

// Single-precision π; every phase, mode shape and Box–Muller angle in this file uses it.
constexpr float kPi = 3.1415927f;
constexpr float kBaseOmega = 1643.807f; // 2 pi · 261.62 Hz
// Pitches are in octaves around the base frequency: clampPitch holds the sum of panel frequency
// and modulated pitch input to [-5, 5.583333] before it reaches the modal or tube formulas.
constexpr float kLowestPitch = -5.0f;
constexpr float kHighestPitch = 5.583333f;
// Smallest pitch change, in octaves, that counts as a move: smaller drifts leave the coefficients
// and tube delay as they are, so a noisy pitch input does not recompute them every tick.
constexpr float kPitchStep = 0.00083f;
// Shared threshold for the damper and gate inputs: a gate sample above it is high, and a damper
// sample at or below it means damped.
constexpr float kGateThreshold = 0.1f;
constexpr float kSecondAxis = 0.44375f; // y of the listening and excitation points on 2-D objects
// Listening points glide over this many listening ticks. modalBlock takes a listening tick every
// 20 samples, so a full glide lasts 200 × 20 = 4000 samples.
constexpr int kListeningSteps = 200;
// The tube delay lines wrap their indices with this mask, which only works while kTubeLength is a
// power of two.
constexpr int kTubeMask = Data::kTubeLength - 1;

// Parameter ids shared by messages, panel queries and state text. Ids 50 to 58 are the nine type
// buttons (type = id − 50), 81 to 84 the manual ratios, 45 the quality (no parameter) and 65535
// on/off.
enum Id {
    kFrequency = 1, kInharmonicity = 2, kFrequencyMod = 3, kAmp = 10, kAmpFreq = 11, kAmpMod = 12, kAmpHp = 15,
    kDecay = 20, kDecayMod = 21, kTone = 22, kDecayMuted = 23, kListLx = 30, kListRx = 32, kExciX = 34,
    kRatio = 36, kExciXMod = 37, kExciError = 39, kMonoStereo = 40, kQuality = 45, kFirstButton = 50,
    kLastButton = 58, kType = 60, kTubeRadius = 71, kTubeOpening = 72, kManual1 = 81, kManual4 = 84,
    kInharmOpeningMod = 90, kOnOff = 65535,
};

Data& dataOf(CModule* record) noexcept { return *hvResonatorData(record); }

// Quality 0, 1 and 3 give 4, 16 and 70 modes. Every other value, including the constructor's 2 and
// any unclamped value from a message or state text, gives 30.
int modeCountOf(int quality) noexcept
{
    switch (quality) {
    case 0: return 4;
    case 1: return 16;
    case 3: return 70;
    default: return 30;
    }
}

// The type parameter's float value truncated toward zero: 5.9 selects type 5.
int typeOf(const Data& d) noexcept { return static_cast<int>(d.type.getValue()); }

// ---- mode tables ----

void harmonicShapes(Data& d, int n) noexcept
{
    // Each of the n modes gets a row of n+2 samples of sin(π·j·(k+1)/(n+1)), which is zero at j=0
    // and j=n+1, so a row covers the object end to end. For example, n=4 gives 6 points, and the
    // first row is sin(πj/5) for j=0..5.
    const int g = n + 2;
    d.gridPoints = g;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < g; ++j)
            d.grid[k * g + j] =
                std::sin(kPi * static_cast<float>(j) * static_cast<float>(k + 1) / static_cast<float>(n + 1));
}

void rootRatios(Data& d, int n, const float* roots, int rootCount, float slope, float offset) noexcept
{
    // Ratios are squared roots relative to the first: a_k²/a_0². Roots past the table follow
    // slope·k+offset. For the beam, k=3 gives 3π+4.712389 ≈ 14.137, a ratio of 199.85/22.37 ≈
    // 8.93. The first ratio is always 1.
    const float first = roots[0] * roots[0];
    for (int k = 0; k < n; ++k) {
        const float a = k < rootCount ? roots[k] : slope * static_cast<float>(k) + offset;
        d.ratios[k] = a * a / first;
    }
}

// The truncated square root, raised where rounding left a perfect square one short.
int isqrt(double x) noexcept
{
    const double t = std::trunc(std::sqrt(x));
    return static_cast<int>((t + 1.0) * (t + 1.0) == x ? t + 1.0 : t);
}

void rectangleModes(Data& d, bool plate) noexcept
{
    // The ratio parameter (1 to 20) is the aspect b of the rectangle. Candidate modes are pairs
    // (j, k) with ratio (j² + (k·b)²)/(1+b²) for the plate, or its square-root form for the
    // membrane. Both give exactly 1 for the pair (1, 1).
    const float b = d.ratio.getValue();
    int n = d.modeCount;
    // Enough rows and columns to hold n candidates. With b=1.5 and n=30: rows = isqrt(45)+1 = 7
    // and columns = isqrt(20)+1 = 5, giving 35 candidates that are sorted before the lowest 30 are
    // kept.
    const int rows = isqrt(static_cast<double>(b) * n) + 1;
    const int columns = isqrt(static_cast<double>(n) / static_cast<double>(b)) + 1;
    int pairJ[Data::kRatioRoom];
    int pairK[Data::kRatioRoom];
    int count = 0;
    // The candidates never exceed the storage, whatever ratio a caller set.
    for (int j = 1; j <= rows && count < Data::kRatioRoom; ++j) {
        for (int k = 1; k <= columns && count < Data::kRatioRoom; ++k) {
            const float jj = static_cast<float>(j * j);
            const float kb = static_cast<float>(k) * b;
            d.ratios[count] = plate ? (jj + kb * kb) / (1.0f + b * b) : std::sqrt(jj + kb * kb) / std::sqrt(1.0f + b * b);
            pairJ[count] = j;
            pairK[count] = k;
            ++count;
        }
    }
    // Neighbours swap only when the first is strictly greater: equal ratios keep row order.
    for (int end = count - 1; end > 0; --end) {
        for (int i = 0; i < end; ++i) {
            if (d.ratios[i] > d.ratios[i + 1]) {
                std::swap(d.ratios[i], d.ratios[i + 1]);
                std::swap(pairJ[i], pairJ[i + 1]);
                std::swap(pairK[i], pairK[i + 1]);
            }
        }
    }
    // Fewer candidates than requested lowers modeCount, so every later loop over modes sees only
    // the sorted pairs that exist.
    n = std::min(n, count);
    d.modeCount = n;
    // The 2-D grid has isqrt(n)+3 points per side, 8 for 30 modes. Each mode's block is
    // sin(π·j·u/(g−1))·sin(π·k·v/(g−1)), zero on all four edges.
    const int g = isqrt(static_cast<double>(n)) + 3;
    d.gridPoints = g;
    const float span = static_cast<float>(g - 1);
    for (int m = 0; m < n; ++m)
        for (int u = 0; u < g; ++u)
            for (int v = 0; v < g; ++v)
                d.grid[(m * g + u) * g + v] = std::sin(kPi * static_cast<float>(pairJ[m]) * static_cast<float>(u) / span) *
                                              std::sin(kPi * static_cast<float>(pairK[m]) * static_cast<float>(v) / span);
}

void manualModes(Data& d) noexcept
{
    // Manual mode always has four modes, whatever the quality. Its four panel ratios are sorted so
    // they ascend like the computed tables, and they reuse the harmonic string shapes for four
    // modes.
    d.modeCount = 4;
    float values[4];
    for (int k = 0; k < 4; ++k)
        values[k] = d.manual[k].getValue();
    std::sort(values, values + 4);
    std::copy(values, values + 4, d.ratios);
    harmonicShapes(d, 4);
}

// Half the shape of mode i at x (and y on 2-D tables).
float shapeAt(const Data& d, int i, float x) noexcept
{
    const int g = d.gridPoints;
    const float span = static_cast<float>(g - 1);
    // x in [0, 1] maps onto grid points 0..g−1. p is clamped to g−2 so p+1 stays in the row: x=1
    // gives p=g−2 with f=1, which is exactly the last point.
    float px = x * span;
    int p = static_cast<int>(px);
    p = std::clamp(p, 0, g - 2);
    const float f = px - static_cast<float>(p);
    if (!d.twoDimensional) {
        const float* row = d.grid + i * g;
        return 0.5f * (row[p] + f * (row[p + 1] - row[p]));
    }
    // The second coordinate is fixed, so for g=8, py = 0.44375·7 = 3.10625, giving row q=3 with
    // fraction 0.10625. The result is bilinear between four grid points, halved like the 1-D case.
    const float py = kSecondAxis * span;
    const int q = static_cast<int>(py);
    const float e = py - static_cast<float>(q);
    const float* block = d.grid + i * g * g;
    const float lower = 0.5f * (block[p * g + q] * (1.0f - f) + block[(p + 1) * g + q] * f);
    const float upper = 0.5f * (block[p * g + q + 1] * (1.0f - f) + block[(p + 1) * g + q + 1] * f);
    return lower + (upper - lower) * e;
}

// Per-mode output weights: each mode's shape value at the left and right listening positions.
void listeningGainsAt(Data& d, float left, float right) noexcept
{
    for (int i = 0; i < d.modeCount; ++i) {
        d.leftGain[i] = shapeAt(d, i, left);
        d.rightGain[i] = shapeAt(d, i, right);
    }
}

// Tube types have no mode shapes, so nothing is done for them. Otherwise both ramps jump straight
// to the panel values with no glide, and the gains are recomputed from there.
void listeningGains(Data& d) noexcept
{
    if (!d.modal)
        return;
    d.listenLeft.jumpTo(d.listLx.getValue());
    d.listenRight.jumpTo(d.listRx.getValue());
    listeningGainsAt(d, d.listenLeft.current, d.listenRight.current);
}

// Declared ahead because buildHvResonatorModes, outside this namespace, installs them as the
// record's block callbacks.
void offBlock(CModule* record, int n);
template <bool Column>
void modalBlock(CModule* record, int n);
template <bool Column>
void tubeBlock(CModule* record, int n);

} // namespace

// Rebuilds the mode table from the current quality, type, ratio and manual values, then picks the
// block routine. Types 1 and 2 use root tables, 4 and 5 rectangles (5 the plate form), 6 and 7 the
// tube (7 open), 8 the manual ratios, and any other value integer harmonics. With clearStates
// false, existing mode states carry over and updateCoefficients rescales them.
void buildHvResonatorModes(CModule* record, bool clearStates) noexcept
{
    Data& d = dataOf(record);
    d.modeCount = modeCountOf(d.quality);
    const int type = typeOf(d);
    bool table = true;
    switch (type) {
    case 1: {
        static constexpr float kBeam[3] = {4.73f, 7.853f, 10.996f};
        rootRatios(d, d.modeCount, kBeam, 3, kPi, 4.712389f);
        harmonicShapes(d, d.modeCount);
        break;
    }
    case 2: {
        static constexpr float kBar[5] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};
        rootRatios(d, d.modeCount, kBar, 5, 4.44284f, 6.6642604f);
        harmonicShapes(d, d.modeCount);
        break;
    }
    case 4:
    case 5:
        rectangleModes(d, type == 5);
        break;
    case 6:
    case 7:
        d.tubePending = true;
        d.openTube = type == 7;
        d.modal = false;
        table = false;
        break;
    case 8:
        manualModes(d);
        break;
    default:
        for (int k = 0; k < d.modeCount; ++k)
            d.ratios[k] = static_cast<float>(k + 1);
        harmonicShapes(d, d.modeCount);
        break;
    }
    if (table) {
        // Excitation gains stay zero until updateExcitation runs at the next trigger or tick, so
        // until then the force reaches no mode.
        std::fill_n(d.exciteGain, d.modeCount, 0.0f);
        d.modal = true;
        d.twoDimensional = type == 4 || type == 5;
        d.processing = d.column ? modalBlock<true> : modalBlock<false>;
        d.coefficientsPending = true;
        d.excitationPending = true;
        if (clearStates) {
            std::fill_n(d.y1, d.modeCount, 0.0f);
            std::fill_n(d.y2, d.modeCount, 0.0f);
            // Gives updateCoefficients a nonzero previous frequency to divide when it rescales
            // carried-over states.
            std::fill_n(d.lastOmega, d.modeCount, kBaseOmega);
        }
        listeningGains(d);
    } else {
        d.processing = d.column ? tubeBlock<true> : tubeBlock<false>;
        d.tubePending = true;
    }
    // A module switched off keeps offBlock installed; the chosen routine waits in processing until
    // the on/off message restores it.
    record->processBlock = d.moduleOn ? d.processing : offBlock;
}

namespace {

void designRadiation(Data& d, float radius, float opening) noexcept
{
    // ka is capped at 2.8274333. The three coefficients form the first-order radiation filter r =
    // rb·x + rc·x₁ − ra·r₁ in tubeBlock. For example, radius 0.02 at 44100 Hz gives ka ≈ 0.390,
    // and with opening 1: ra ≈ −0.674 and rb = rc ≈ −0.163.
    const float ka = std::min(344.0f / (radius * d.sampleRate), 2.8274333f);
    const float o = opening;
    const float den = 1.0f + o * (ka + o);
    d.ra = (o * (ka - o) - 1.0f) / den;
    d.rb = (1.0f - o * (ka + o)) / den;
    d.rc = (-1.0f - o * (ka - o)) / den;
}

void designHighPass(Data& d) noexcept
{
    // One-pole high-pass on the force input, whose coefficients come from tan(94.24799/sr).
    // tubeBlock runs it as u = x − k1·state, out = k0·(u − state).
    const float tw = std::tan(94.24799f / d.sampleRate);
    d.k0 = 1.0f / (1.0f + tw);
    d.k1 = (tw - 1.0f) / (1.0f + tw);
}

// Steps 2 to 5 of the reset, shared with construction.
void resetState(Data& d) noexcept
{
    d.lastPitch = 0.0f;
    d.inharmonicityExponent = 0.0f;
    d.tilt = 0.0f;
    d.ratioAtStrikePending = false;
    d.damped = false;
    d.gateLow = true;
    d.coefficientsPending = true;
    d.rebuildPending = true;
    d.excitationPending = true;
    // The column build starts with the tube's own open flag; the plain build always starts as
    // open, so its first strike uses the radiation output unnegated.
    d.appliedOpen = d.column ? d.openTube : true;
    d.tubePending = true;
    d.activeModes = 0;
    // Countdowns for the 200-sample control tick, the 10-sample tube update and the 20-sample
    // listening tick.
    d.tickCountdown = 200;
    d.tubeCountdown = 10;
    d.listenCountdown = 20;
    // Write indices start 10 ahead of read indices, so the loop has a short delay until the first
    // tube design sets the real tap distance.
    d.forwardWrite = 10;
    d.backwardRead = 0;
    d.forwardRead = 0;
    d.backwardWrite = 10;
    std::fill(std::begin(d.forward), std::end(d.forward), 0.0f);
    std::fill(std::begin(d.backward), std::end(d.backward), 0.0f);
    d.outputGain = 1.0f;
    d.loopGain = 0.0f;
    // Weights that pick history[2] alone: a plain two-sample lag through the interpolator until
    // the first design.
    const float startWeights[5] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    std::copy(startWeights, startWeights + 5, d.weights);
    std::fill_n(d.forwardHistory, 5, 0.0f);
    std::fill_n(d.backwardHistory, 5, 0.0f);
    d.radiationIn = d.radiationOut = 0.0f;
    if (d.column) {
        // The tube block designs the radiation filter at its first sample.
        d.radiusChanged = true;
        // The column build holds this radius until the next strike or radius message re-samples it
        // against the radius input.
        d.effectiveRadius = d.tubeRadius.getValue();
    } else {
        designRadiation(d, d.tubeRadius.getValue(), d.tubeOpening.getValue());
    }
    designHighPass(d);
    d.highPassState = 0.0f;
    d.residualActive = false;
    d.s1 = d.s2 = 0.0f;
    // Makes a later offBlock clear states and outputs once.
    d.clearPending = true;
}

// ---- processing ----

void offBlock(CModule* record, int)
{
    // Does work only once after a switch-off or reset: it zeroes mode states and both outputs,
    // then on later blocks leaves the outputs untouched.
    Data& d = dataOf(record);
    if (!d.clearPending)
        return;
    std::fill_n(d.y1, d.modeCount, 0.0f);
    std::fill_n(d.y2, d.modeCount, 0.0f);
    for (int port : {1, 2})
        if (float* out = getOutputSamples(record, port))
            std::fill_n(out, 512, 0.0f);
    d.clearPending = false;
}

float clampPitch(float p) noexcept { return std::clamp(p, kLowestPitch, kHighestPitch); }

// Base-2 logarithm, computed as ln(r)·(1/ln 2).
float log2Of(float r) noexcept { return std::log(r) * 1.442695f; }

template <bool Column>
void updateCoefficients(Data& d, float p, bool sample, float pitchIn, float inharmonicityIn, float decayIn,
                        float tiltIn) noexcept
{
    if (sample) {
        // Inharmonicity and tilt are re-sampled only on a strike or when an update is pending;
        // between strikes, their inputs change nothing. The cube keeps small settings close to
        // harmonic: 0.5 gives an exponent of 0.125.
        const float base = inharmonicityIn * d.inharmOpeningMod.getValue() + d.inharmonicity.getValue();
        d.inharmonicityExponent = std::clamp(base * base * base, -1.0f, 1.0f);
        if constexpr (Column)
            d.tilt = d.tone.getValue() + tiltIn;
    }
    const float h = d.inharmonicityExponent;
    const float tone = Column ? d.tilt : d.tone.getValue();
    // Decay key-tracking follows the pitch input in the plain build, and the separate decay input
    // in the column build.
    const float keyTrack = (Column ? decayIn : pitchIn) * d.decayMod.getValue();
    const float decay = d.decay.getValue();
    // While damped, the decay time blends toward 0.05: decay 1 with muted amount 0.2 gives
    // 0.95·0.2 + 0.05 = 0.24.
    const float t = d.damped ? (decay - 0.05f) * d.decayMuted.getValue() + 0.05f : decay;
    const float sr = d.sampleRate;
    const float pitchFactor = fastPow2(p);
    const float amp = d.amp.getValue();
    const float ampFreq = d.ampFreq.getValue();
    const float ampKey = pitchIn * d.ampMod.getValue();
    const int before = d.activeModes;
    float lastK = 0.0f;
    float w = 0.0f, D = 0.0f, g = 0.0f;
    int i = 0;
    for (; i < d.modeCount; ++i) {
        const float r = d.ratios[i];
        const float L = log2Of(r);
        // Mode frequency in radians per second: base·2^p·r^(1+h), because 2^(log2 r·h) = r^h.
        w = kBaseOmega * pitchFactor * r * fastPow2(L * h);
        // The first mode at or above 2.6179938·sr cuts the bank there. Higher modes, and the
        // residual section, fall silent until a lower pitch brings them back.
        if (!(w < 2.6179938f * sr)) {
            d.activeModes = i;
            d.residualActive = false;
            break;
        }
        // A carried-over mode's state is rescaled by old/new frequency: y1 is scaled by k while
        // the difference y1 − y2 is kept, so a retune continues the sound instead of restarting
        // it. Modes that just came into use start from rest.
        if (i < before) {
            const float k = d.lastOmega[i] / w;
            d.y2[i] = d.y2[i] - d.y1[i] + k * d.y1[i];
            d.y1[i] = k * d.y1[i];
            lastK = k;
        } else {
            d.y1[i] = d.y2[i] = 0.0f;
        }
        d.lastOmega[i] = w;
        // A positive tone shortens high modes (by 5 − L octaves), and a negative tone shortens low
        // modes (by L octaves). With tone 0, key-tracking alone shifts the decay. D = 8·2^e/t, so
        // t=1 and e=0 give D=8.
        const float e = tone >= 0.0f ? (5.0f - L) * std::min(tone, 1.0f) - keyTrack : L * std::min(-tone, 1.0f) - keyTrack;
        D = 8.0f * fastPow2(e) / t;
        const float W = w / sr;
        // Bandwidth term of the mode's two-pole resonator. For the first mode at p=0, 44100 Hz and
        // D=8: W ≈ 0.03727 and alpha ≈ 1.835e-4.
        const float alpha = kPi * std::sin(W) * D / ((kPi - W) * w);
        // Per-mode level tilts with log-ratio around L=2: at L=0 with amp_freq 0.6, g = 2^−1.2 ≈
        // 0.435. ampKey adds pitch tracking.
        g = fastPow2((L - 2.0f) * ampFreq + ampKey);
        d.b[i] = g * alpha * amp / (2.0f * (1.0f + alpha) * D);
        d.a1[i] = -2.0f * std::cos(W) / (1.0f + alpha);
        d.a2[i] = (1.0f - alpha) / (1.0f + alpha);
    }
    // The residual section runs only when every mode fitted below the limit. It reuses the last
    // mode's w, D and g, with a 32-times wider bandwidth term. Its state is rescaled by the last
    // carried-over mode's k, which is zero when no mode was carried over.
    if (i == d.modeCount && d.modeCount > 0) {
        d.activeModes = d.modeCount;
        if (d.residualActive) {
            d.s2 = d.s2 - d.s1 + lastK * d.s1;
            d.s1 = lastK * d.s1;
        }
        d.residualActive = true;
        const float W = w / sr;
        const float beta = 32.0f * kPi * std::sin(W) * D / ((kPi - W) * w);
        const float c = std::cos(W);
        d.q0 = g * amp * (1.0f + c) / 2.0f / (w * (1.0f + beta));
        d.q1 = -2.0f * c / (1.0f + beta);
        d.q2 = (1.0f - beta) / (1.0f + beta);
    }
    d.lastPitch = p;
    d.coefficientsPending = false;
}

template <bool Column>
void updateExcitation(Data& d, float offsetIn) noexcept
{
    // Strike position from panel and modulation, held to [0, 1] in the plain build and to [0.5,
    // 0.72323] in the column build.
    float x0 = offsetIn * d.exciXMod.getValue() + d.exciX.getValue();
    x0 = Column ? std::clamp(x0, 0.5f, 0.72323f) : std::clamp(x0, 0.0f, 1.0f);
    const float error = d.exciError.getValue();
    // Spread of the random strike error. exci_error 0 gives s=0, so the strike lands exactly at
    // x0.
    const float s = 0.20000002f * error * error;
    const int r1 = d.random.next();
    const int r2 = d.random.next();
    // Box–Muller normal deviate from two draws of d.random, each scaled by 1/32768. cos(2π − a)
    // equals cos(a).
    const float n = std::sqrt(-2.0f * std::log(1.0f - static_cast<float>(r1) / 32768.0f)) *
                    std::cos(2.0f * kPi - static_cast<float>(r2) * 2.0f * kPi / 32768.0f);
    float x;
    if (n >= 0.0f) {
        // The spread shrinks to the distance from the nearer edge, and an overshoot is reflected
        // back inside. The final clamp keeps the point off the zero ends of the shapes.
        const float dev = x0 + s > 1.0f ? 1.0f - x0 : s;
        x = x0 + n * dev;
        if (x > 1.0f)
            x = 2.0f - x;
    } else {
        const float dev = x0 - s < 0.0f ? x0 : s;
        x = x0 + n * dev;
        if (x < 0.0f)
            x = -x;
    }
    x = std::clamp(x, 0.02f, 0.98f);
    for (int i = 0; i < d.modeCount; ++i)
        d.exciteGain[i] = shapeAt(d, i, x);
    d.excitationPending = false;
}

// Arms a listening ramp towards value over 200 listening ticks.
void armRamp(LinearRamp& ramp, float value) noexcept
{
    // A ramp already at its target is stopped, so stepRamp reports no movement and no gains are
    // recomputed.
    if (ramp.current == value) {
        ramp.target = value;
        ramp.remaining = 0;
        return;
    }
    ramp.target = value;
    // The step covers the distance in kListeningSteps ticks: from 0.5 to 0.7, each tick moves
    // 0.001.
    ramp.step = (value - ramp.current) / static_cast<float>(kListeningSteps);
    ramp.remaining = kListeningSteps;
}

// Advances an unfinished ramp once and returns true, so the caller knows to recompute listening
// gains.
bool stepRamp(LinearRamp& ramp) noexcept
{
    if (ramp.remaining == 0)
        return false;
    ramp.advance();
    return true;
}

// The modal bank between two control steps, where its coefficients, gains and mode count stay:
// modes run mode after mode over the stretch in groups of G independent recursions, each adding
// its share to every sample's sums in mode order, so each sum is the one a sample-by-sample loop
// over the modes makes, while the processor overlaps the recursions and the sums of the samples.
template <int G, bool Stereo>
void runModeGroup(Data& d, int first, const float* force, int n, float* left, float* right) noexcept
{
    float gain[G], a1[G], a2[G], b[G], leftGain[G], rightGain[G], y1[G], y2[G];
    for (int g = 0; g < G; ++g) {
        const int i = first + g;
        gain[g] = d.exciteGain[i];
        a1[g] = d.a1[i];
        a2[g] = d.a2[i];
        b[g] = d.b[i];
        leftGain[g] = d.leftGain[i];
        rightGain[g] = d.rightGain[i];
        y1[g] = d.y1[i];
        y2[g] = d.y2[i];
    }
    for (int s = 0; s < n; ++s) {
        const float in = force[s];
        float l = left[s];
        float r = Stereo ? right[s] : 0.0f;
        for (int g = 0; g < G; ++g) {
            const float v = in * gain[g] + 1e-22f - (a1[g] * y1[g] + a2[g] * y2[g]);
            // The numerator b·(v − y2) has zeros at DC and Nyquist, giving each mode a band-pass
            // output.
            const float o = b[g] * (v - y2[g]);
            l += o * leftGain[g];
            if (Stereo)
                r += o * rightGain[g];
            y2[g] = y1[g];
            y1[g] = v;
        }
        left[s] = l;
        if (Stereo)
            right[s] = r;
    }
    for (int g = 0; g < G; ++g) {
        d.y1[first + g] = y1[g];
        d.y2[first + g] = y2[g];
    }
}

// Samples [from, to) of the modal bank and its residual section into the outputs.
template <bool Column, bool Stereo>
void runModalStretch(Data& d, const float* force, int from, int to, float ampHp, float* outLeft,
                     float* outRight) noexcept
{
    // Stretches are rendered in 128-sample chunks, so the stack sums stay fixed size. Modes run in
    // groups of four, and the remainder one at a time.
    constexpr int kChunk = 128;
    float left[kChunk];
    float right[kChunk];
    for (int c = from; c < to; c += kChunk) {
        const int n = std::min(kChunk, to - c);
        const float* in = force + c;
        std::fill_n(left, n, 0.0f);
        std::fill_n(right, n, 0.0f);
        int i = 0;
        for (; i + 4 <= d.activeModes; i += 4)
            runModeGroup<4, Stereo>(d, i, in, n, left, right);
        for (; i < d.activeModes; ++i)
            runModeGroup<1, Stereo>(d, i, in, n, left, right);
        if (d.residualActive) {
            for (int s = 0; s < n; ++s) {
                const float v = (Column ? in[s] + 1e-22f : in[s]) - d.q1 * d.s1 - d.q2 * d.s2;
                // The residual's second-difference numerator (v − 2s1 + s2) leaves only its
                // high-frequency part, scaled by amp_hp.
                const float o = (v - 2.0f * d.s1 + d.s2) * d.q0 * ampHp;
                left[s] += o;
                if (Stereo)
                    right[s] += o;
                d.s2 = d.s1;
                d.s1 = v;
            }
        }
        for (int s = 0; s < n; ++s) {
            // The bank output is scaled by 3000. In mono, the right output copies the left.
            outLeft[c + s] = 3000.0f * left[s];
            outRight[c + s] = Stereo ? 3000.0f * right[s] : 3000.0f * left[s];
        }
    }
}

template <bool Column>
void modalBlock(CModule* record, int n)
{
    Data& d = dataOf(record);
    float* outLeft = getOutputSamples(record, 1);
    float* outRight = getOutputSamples(record, 2);
    // Without both output buffers the block does nothing, not even advancing its countdowns.
    if (!outLeft || !outRight)
        return;
    const float* damper = inputOrSilence(record, 1);
    const float* force = inputOrSilence(record, 2);
    const float* pitchIn = inputOrSilence(record, 3);
    const float* offsetIn = inputOrSilence(record, 4);
    const float* inharmonicityIn = inputOrSilence(record, 5);
    const float* gate = inputOrSilence(record, 6);
    const float* decayIn = Column ? inputOrSilence(record, 9) : nullptr;
    const float* tiltIn = Column ? inputOrSilence(record, 10) : nullptr;
    const float frequency = d.frequency.getValue();
    const float frequencyMod = d.frequencyMod.getValue();
    const float ampHp = d.ampHp.getValue();
    const bool stereo = d.monoStereo.getValue() == 1.0f;
    // The bank runs in stretches: up to each sample whose control step changes what it uses.
    int unheard = 0;
    auto hearUpTo = [&](int s) {
        if (stereo)
            runModalStretch<Column, true>(d, force, unheard, s, ampHp, outLeft, outRight);
        else
            runModalStretch<Column, false>(d, force, unheard, s, ampHp, outLeft, outRight);
        unheard = s;
    };
    for (int s = 0; s < n; ++s) {
        const float p = clampPitch(pitchIn[s] * frequencyMod + frequency);
        const bool nowDamped = damper[s] <= kGateThreshold;
        const bool damperChanged = nowDamped != d.damped;
        d.damped = nowDamped;
        // A trigger is the gate's rising edge: gateLow holds whether the previous sample was at or
        // below the threshold.
        const bool trigger = d.gateLow && gate[s] > kGateThreshold;
        d.gateLow = gate[s] <= kGateThreshold;
        // The control tick comes every 200 samples; the countdown reloads with 199 below. The
        // first tick after a reset comes at sample 200.
        const bool tick = d.tickCountdown <= 0;
        const bool moved = std::fabs(p - d.lastPitch) > kPitchStep;
        const bool listen = d.listenCountdown <= 0;
        // This condition must cover every branch below that changes coefficients, states, gains or
        // the mode table. A branch left out here would apply its change to the samples before it.
        if ((Column && trigger && moved) || ((tick || trigger) && d.rebuildPending) ||
            (Column && trigger && d.ratioAtStrikePending) ||
            ((tick || trigger) && (moved || d.coefficientsPending)) || damperChanged || trigger ||
            (tick && d.excitationPending) ||
            (listen && (d.listeningMoved || d.listenLeft.remaining != 0 || d.listenRight.remaining != 0)))
            hearUpTo(s);
        if (Column && trigger && moved) {
            // A strike at a new pitch starts the modes from rest.
            std::fill_n(d.y1, d.modeCount, 0.0f);
            std::fill_n(d.y2, d.modeCount, 0.0f);
        }
        // Quality, ratio and manual changes rebuild only at a tick or strike, keeping the mode
        // states. The column build applies a ratio change only at a strike.
        if (((tick || trigger) && d.rebuildPending) || (Column && trigger && d.ratioAtStrikePending)) {
            d.rebuildPending = false;
            d.ratioAtStrikePending = false;
            buildHvResonatorModes(record, false);
            d.coefficientsPending = true;
            d.excitationPending = true;
        }
        // A damper change recomputes at once, without waiting for a tick. Inharmonicity and tilt
        // are re-sampled only on a strike or a pending update.
        if (((tick || trigger) && (moved || d.coefficientsPending)) || damperChanged)
            updateCoefficients<Column>(d, p, trigger || d.coefficientsPending, pitchIn[s], inharmonicityIn[s],
                                       Column ? decayIn[s] : 0.0f, Column ? tiltIn[s] : 0.0f);
        if (trigger || (tick && d.excitationPending))
            updateExcitation<Column>(d, offsetIn[s]);
        d.tickCountdown = d.tickCountdown <= 0 ? 199 : d.tickCountdown - 1;

        // Every 20 samples, a moved listening point arms a 200-tick glide, both ramps advance one
        // step, and gains are recomputed only if a ramp moved.
        if (listen) {
            if (d.listeningMoved) {
                armRamp(d.listenLeft, d.listLx.getValue());
                armRamp(d.listenRight, d.listRx.getValue());
                d.listeningMoved = false;
            }
            const bool leftMoved = stepRamp(d.listenLeft);
            const bool rightMoved = stepRamp(d.listenRight);
            d.listenCountdown = 20;
            if (leftMoved || rightMoved)
                listeningGainsAt(d, d.listenLeft.current, d.listenRight.current);
        }
        --d.listenCountdown;
    }
    // Renders whatever is left after the last change.
    hearUpTo(n);
}

// Five-tap weighted sum of the delay-line history; the weights come from tubeBlock's
// fractional-delay design.
float interpolate(const float* history, const float* weights) noexcept
{
    return weights[0] * history[0] + weights[1] * history[1] + weights[2] * history[2] + weights[3] * history[3] +
           weights[4] * history[4];
}

// Shifts the history one place; the newest sample sits at index 0.
void pushHistory(float* history, float value) noexcept
{
    for (int k = 4; k > 0; --k)
        history[k] = history[k - 1];
    history[0] = value;
}

template <bool Column>
float loopGainOf(const Data& d, float p, float decayIn) noexcept
{
    const float decay = d.decay.getValue();
    // Loop gain per pass: exp(−4/(t·2^p·2^(decay_mod·decayIn))) with t = 261.62·decay. At p=0,
    // decay 1 and no modulation, this is exp(−4/261.62) ≈ 0.9848.
    const float t = 261.62f * (d.damped ? (decay - 0.05f) * d.decayMuted.getValue() + 0.05f : decay);
    return std::exp(-4.0f / (t * fastPow2(p) * fastPow2(d.decayMod.getValue() * decayIn)));
}

template <bool Column>
void tubeBlock(CModule* record, int n)
{
    Data& d = dataOf(record);
    float* outLeft = getOutputSamples(record, 1);
    float* outRight = getOutputSamples(record, 2);
    if (!outLeft || !outRight)
        return;
    const float* damper = inputOrSilence(record, 1);
    const float* force = inputOrSilence(record, 2);
    const float* pitchIn = inputOrSilence(record, 3);
    const float* gate = inputOrSilence(record, 6);
    const float* radiusIn = Column ? inputOrSilence(record, 7) : nullptr;
    const float* openingIn = Column ? inputOrSilence(record, 8) : nullptr;
    // The plain build key-tracks the tube decay with the pitch input itself.
    const float* decayIn = Column ? inputOrSilence(record, 9) : pitchIn;
    const float sr = d.sampleRate;
    const float frequency = d.frequency.getValue();
    const float frequencyMod = d.frequencyMod.getValue();
    // The open flag at the block's start decides for the whole block whether the column's opening
    // input applies.
    const bool openAtStart = d.appliedOpen;
    for (int s = 0; s < n; ++s) {
        const float p = clampPitch(pitchIn[s] * frequencyMod + frequency);
        const bool changed = std::fabs(p - d.lastPitch) > kPitchStep || d.tubePending;
        const bool nowDamped = damper[s] <= kGateThreshold;
        const bool damperChanged = nowDamped != d.damped;
        d.damped = nowDamped;
        const bool trigger = d.gateLow && gate[s] > kGateThreshold;
        d.gateLow = gate[s] <= kGateThreshold;
        if constexpr (Column) {
            // The column redesigns radiation every 10 samples and on a strike. The effective
            // radius is re-sampled only on a strike or a radius message, as panel radius divided
            // by 2^(radius input).
            if (d.tubeCountdown <= 0 || trigger || d.radiusChanged) {
                if (trigger || d.radiusChanged) {
                    d.effectiveRadius = d.tubeRadius.getValue() / fastPow2(radiusIn[s]);
                    d.radiusChanged = false;
                }
                const float o = openAtStart
                                    ? std::clamp(d.tubeOpening.getValue() * fastPow2(openingIn[s]), 0.1f, 1.0f)
                                    : 1.0f;
                designRadiation(d, d.effectiveRadius, o);
            }
        }
        // Pitch and decay changes reach the tube only at a strike or every 10 samples. A damper
        // change alone recomputes just the loop gain, at the last applied pitch.
        if (changed && (trigger || d.tubeCountdown <= 0)) {
            d.loopGain = loopGainOf<Column>(d, p, decayIn[s]);
            // Output level is amp·2^((amp_mod − 1)·pitch input).
            d.outputGain = d.amp.getValue() * fastPow2((d.ampMod.getValue() - 1.0f) * pitchIn[s]);
            d.appliedOpen = d.openTube;
            // Delay per line in samples. The open tube uses half the rate of the closed one, so
            // its loop is twice as long. At 44100 Hz and p=0 this is 83.53 for the open tube and
            // 41.39 for the closed one.
            const float delay = sr / (fastPow2(p) * (d.openTube ? 523.24f : 1046.48f)) - 0.75f;
            float whole = std::floor(delay);
            float f = delay - whole;
            // The whole delay is held to 2..2046 taps, and a NaN delay falls to 2.
            if (!(whole >= 2.0f)) {
                whole = 2.0f;
                f = 0.0f;
            } else if (whole >= 2047.0f) {
                whole = 2046.0f;
                f = 0.0f;
            }
            const int taps = static_cast<int>(whole);
            // Five-point Lagrange weights for nodes 0..4, evaluated at t = f+1.5, which lies in
            // [1.5, 2.5). For f=0.53, t=2.03.
            const float t = f + 1.5f;
            d.weights[0] = (t - 1.0f) * (t - 2.0f) * (t - 3.0f) * (t - 4.0f) / 24.0f;
            d.weights[1] = -t * (t - 2.0f) * (t - 3.0f) * (t - 4.0f) / 6.0f;
            d.weights[2] = t * (t - 1.0f) * (t - 3.0f) * (t - 4.0f) / 4.0f;
            d.weights[3] = -t * (t - 1.0f) * (t - 2.0f) * (t - 4.0f) / 6.0f;
            d.weights[4] = t * (t - 1.0f) * (t - 2.0f) * (t - 3.0f) / 24.0f;
            // Read positions move to their new distance behind the writes. The history is refilled
            // from the four samples behind each read, so the interpolator does not mix samples
            // from the old positions.
            d.forwardRead = (d.forwardWrite - taps) & kTubeMask;
            d.backwardRead = (d.backwardWrite - taps) & kTubeMask;
            for (int k = 0; k < 4; ++k) {
                d.forwardHistory[k] = d.forward[(d.forwardRead - k) & kTubeMask];
                d.backwardHistory[k] = d.backward[(d.backwardRead - k) & kTubeMask];
            }
            d.tubePending = false;
            d.lastPitch = p;
        } else if (damperChanged) {
            d.loopGain = loopGainOf<Column>(d, d.lastPitch, decayIn[s]);
        }
        d.tubeCountdown = d.tubeCountdown <= 0 ? 9 : d.tubeCountdown - 1;

        d.forwardWrite = (d.forwardWrite + 1) & kTubeMask;
        d.backwardRead = (d.backwardRead + 1) & kTubeMask;
        d.forwardRead = (d.forwardRead + 1) & kTubeMask;
        pushHistory(d.backwardHistory, d.backward[d.backwardRead]);
        const float yB = interpolate(d.backwardHistory, d.weights);
        const float u = force[s] - d.k1 * d.highPassState;
        const float xIn = d.k0 * (u - d.highPassState);
        d.highPassState = u;
        // At the driven end, the returning wave reflects with factor −0.999 and the high-passed
        // force adds to it.
        d.forward[d.forwardWrite] = -0.999f * yB + xIn;
        pushHistory(d.forwardHistory, d.forward[d.forwardRead]);
        const float yF = interpolate(d.forwardHistory, d.weights);
        const float r = d.rb * yF + d.rc * d.radiationIn - d.ra * d.radiationOut;
        d.radiationIn = yF;
        d.radiationOut = r;
        // A closed tube negates the radiation filter's output before it returns and is heard.
        const float out = d.appliedOpen ? r : -r;
        d.backwardWrite = (d.backwardWrite + 1) & kTubeMask;
        d.backward[d.backwardWrite] = out * d.loopGain;
        outLeft[s] = outRight[s] = out * d.outputGain;
    }
}

// ---- messages, panel, state ----

struct SavedName {
    const char* name;
    int width; // of the blank and the name with their padding
};

// Returns null for quality, on/off, the buttons and unknown ids; callers must handle these before
// dereferencing.
Parameter* parameterOf(Data& d, int id) noexcept
{
    switch (id) {
    case kFrequency: return &d.frequency;
    case kInharmonicity: return &d.inharmonicity;
    case kFrequencyMod: return &d.frequencyMod;
    case kAmp: return &d.amp;
    case kAmpFreq: return &d.ampFreq;
    case kAmpMod: return &d.ampMod;
    case kAmpHp: return &d.ampHp;
    case kDecay: return &d.decay;
    case kDecayMod: return &d.decayMod;
    case kTone: return &d.tone;
    case kDecayMuted: return &d.decayMuted;
    case kListLx: return &d.listLx;
    case kListRx: return &d.listRx;
    case kExciX: return &d.exciX;
    case kRatio: return &d.ratio;
    case kExciXMod: return &d.exciXMod;
    case kExciError: return &d.exciError;
    case kMonoStereo: return &d.monoStereo;
    case kType: return &d.type;
    case kTubeRadius: return &d.tubeRadius;
    case kTubeOpening: return &d.tubeOpening;
    case kInharmOpeningMod: return &d.inharmOpeningMod;
    default:
        if (id >= kManual1 && id <= kManual4)
            return &d.manual[id - kManual1];
        return nullptr;
    }
}

// A message hands its position to a parameter held to the controller range 0..127: the
// parameters' laws are meant for it, and beyond it the ratio, the listening points and the
// decay would leave the tables and formulas they feed.
void setPosition(Parameter& parameter, int32_t p) noexcept { parameter.setPosition(std::clamp(p, 0, 127)); }

void report(CModule* record, int id, int value) noexcept
{
    // Only writes when the record has a host writer.
    if (record->hostWriter)
        record->hostWriter->writeInt(record, id, value);
}

int handleMessage(CModule* record, ParameterMessage* message)
{
    Data& d = dataOf(record);
    float v = 0.0f;
    if (message->kind == kMessagePositionFloat)
        v = message->value.f;
    else if (message->kind == kMessagePosition)
        v = static_cast<float>(message->value.i);
    // Float and integer position messages are truncated to an int; any other message kind gives
    // position 0.
    const int32_t p = truncateToInt(static_cast<double>(v));
    const int id = message->parameterId;
    switch (id) {
    // These values are read fresh at each block or strike, so setting them needs no pending flag.
    case kFrequency:
    case kFrequencyMod:
    case kAmpHp:
    case kExciXMod:
    case kExciError:
    case kInharmOpeningMod:
    case kMonoStereo:
        setPosition(*parameterOf(d, id), p);
        break;
    case kInharmonicity:
    case kAmpFreq:
    case kTone:
        setPosition(*parameterOf(d, id), p);
        d.coefficientsPending = true;
        break;
    // Amp and decay values feed both the modal coefficients and the tube's gains, so both are
    // marked.
    case kAmp:
    case kAmpMod:
    case kDecay:
    case kDecayMod:
        setPosition(*parameterOf(d, id), p);
        d.coefficientsPending = true;
        d.tubePending = true;
        break;
    case kDecayMuted:
        setPosition(d.decayMuted, p);
        // The muted decay matters only while damped; otherwise the next damper change picks it up.
        if (d.damped)
            d.coefficientsPending = true;
        break;
    case kListLx:
    case kListRx: {
        // With the inverted flag, each listening id drives the other side's parameter. panelValue
        // and the ramps follow the same swap.
        const bool left = (id == kListLx) != d.inverted;
        auto& parameter = left ? d.listLx : d.listRx;
        setPosition(parameter, p);
        armRamp(left ? d.listenLeft : d.listenRight, parameter.getValue());
        d.listeningMoved = true;
        break;
    }
    case kExciX:
        setPosition(d.exciX, p);
        d.excitationPending = true;
        break;
    case kRatio:
        setPosition(d.ratio, p);
        // Ratio matters only for the rectangle types. The column build waits for the next strike,
        // and the plain build waits for the next tick or strike.
        if (d.twoDimensional) {
            if (d.column)
                d.ratioAtStrikePending = true;
            else
                d.rebuildPending = true;
        }
        break;
    case kQuality:
        // Stored without clamping; modeCountOf treats any unknown value as 30 modes.
        d.quality = p;
        d.rebuildPending = true;
        break;
    case kType:
        setPosition(d.type, p);
        // A type change rebuilds at once and clears the mode states.
        buildHvResonatorModes(record, true);
        break;
    case kTubeRadius:
        setPosition(d.tubeRadius, p);
        if (d.column)
            d.radiusChanged = true;
        else
            designRadiation(d, d.tubeRadius.getValue(), d.appliedOpen ? d.tubeOpening.getValue() : 1.0f);
        break;
    case kTubeOpening:
        setPosition(d.tubeOpening, p);
        if (!d.column)
            designRadiation(d, d.tubeRadius.getValue(), d.appliedOpen ? d.tubeOpening.getValue() : 1.0f);
        break;
    case kOnOff:
        d.moduleOn = p != 0;
        record->processBlock = d.moduleOn ? d.processing : offBlock;
        d.clearPending = true;
        break;
    default:
        // Pressing a new button reports the old one off and moves the type parameter's position to
        // the button's offset. Releasing the selected button reports it back on. Every button
        // message rebuilds with states cleared.
        if (id >= kFirstButton && id <= kLastButton) {
            if (p != 0 && id != d.selectedButton) {
                report(record, d.selectedButton, 0);
                d.type.setPosition(id - kFirstButton);
                d.selectedButton = id;
            } else if (p == 0 && id == d.selectedButton) {
                report(record, id, 1); // a button cannot be switched off
            }
            buildHvResonatorModes(record, true);
        } else if (id >= kManual1 && id <= kManual4) {
            setPosition(d.manual[id - kManual1], p);
            d.rebuildPending = true;
        }
        break;
    }
    return 0;
}

int panelValue(CModule* record, int id, ParameterMessage* out)
{
    Data& d = dataOf(record);
    int32_t value = 0;
    // Listening ids answer with the swapped parameter's position when inverted. Buttons answer 1
    // only for the current type. Unknown ids return 1 with no answer.
    if (id == kListLx || id == kListRx) {
        const bool left = (id == kListLx) != d.inverted;
        value = (left ? d.listLx : d.listRx).getPosition();
    } else if (id == kQuality) {
        value = d.quality;
    } else if (id >= kFirstButton && id <= kLastButton) {
        value = typeOf(d) == id - kFirstButton ? 1 : 0;
    } else if (id == kOnOff) {
        value = d.moduleOn ? 1 : 0;
    } else if (Parameter* parameter = parameterOf(d, id)) {
        value = parameter->getPosition();
    } else {
        return 1;
    }
    answerPosition(record, id, panelPosition(value), out);
    return 0;
}

// The state-text names in their saved order; the parameter null for quality and on/off.
struct StateLine {
    const char* name;
    int id;
};
constexpr StateLine kStateLines[] = {
    {"frequency", kFrequency},       {"inharmonicity", kInharmonicity}, {"frequency_mod", kFrequencyMod},
    {"amp", kAmp},                   {"amp_freq", kAmpFreq},             {"amp_mod", kAmpMod},
    {"amp_hp", kAmpHp},              {"decay0", kDecay},                 {"gamma", kTone},
    {"decay0_mod", kDecayMod},       {"decay0_damped", kDecayMuted},     {"list_l_x", kListLx},
    {"exci_x", kExciX},              {"ratio", kRatio},                  {"exci_x_mod", kExciXMod},
    {"exci_error", kExciError},      {"list_r_x", kListRx},              {"mono_stereo", kMonoStereo},
    {"quality", kQuality},           {"type", kType},                    {"tube_radius", kTubeRadius},
    {"tube_opening", kTubeOpening},  {"manual_f1", kManual1},            {"manual_f2", kManual1 + 1},
    {"manual_f3", kManual1 + 2},     {"manual_f4", kManual4},            {"inharm_opening_mod", kInharmOpeningMod},
    {"module_on_off", kOnOff},
};

int save(CModule* record, std::ostream& out, const char* indent)
{
    Data& d = dataOf(record);
    for (const StateLine& line : kStateLines) {
        std::string key = std::string(" ") + line.name;
        // Keys get a leading blank and are padded with spaces to 29 characters, or 30 for
        // decay0_damped.
        key.resize(line.id == kDecayMuted ? 30 : 29, ' ');
        if (line.id == kQuality)
            writeStateLine(out, indent, key.c_str(), static_cast<int32_t>(d.quality));
        else if (line.id == kOnOff)
            writeStateLine(out, indent, key.c_str(), static_cast<int32_t>(d.moduleOn ? 1 : 0));
        else
            writeStateLine(out, indent, key.c_str(), parameterOf(d, line.id)->getValue());
    }
    return 0;
}

// Loaded values are held to each parameter's range: saved files hold values inside it, and
// outside it the tables and formulas would be left (a text that is no number keeps the value).
template <class P>
void loadValue(P& parameter, const std::string& text) noexcept
{
    float v = 0.0f;
    // Rejects text that is not a number, and NaN, which fails v == v.
    if (!cParseFloat(text.c_str(), v) || !(v == v))
        return;
    parameter.setValue(std::clamp(v, parameter.lower, parameter.upper));
}

int load(CModule* record, std::istream& in)
{
    Data& d = dataOf(record);
    std::string name;
    std::string value;
    // Unknown names are skipped. Quality and on/off take raw integers, and the other values are
    // clamped to their parameter's range.
    while (readControlPair(in, name, value)) {
        const StateLine* line = nullptr;
        for (const StateLine& candidate : kStateLines)
            if (name == candidate.name)
                line = &candidate;
        if (!line)
            continue;
        switch (line->id) {
        case kQuality:
            d.quality = cAtoi(value.c_str());
            break;
        case kOnOff:
            d.moduleOn = cAtoi(value.c_str()) != 0;
            break;
        case kType:
            loadValue(d.type, value);
            // The selected button follows a loaded type only within 0..8.
            if (typeOf(d) >= 0 && typeOf(d) <= 8)
                d.selectedButton = kFirstButton + typeOf(d);
            break;
        default: {
            Parameter* parameter = parameterOf(d, line->id);
            // Values are dispatched by each parameter's concrete law and value type. A parameter
            // of any other kind keeps its value.
            if (auto* linear = dynamic_cast<Parameter_T<LinearDriver, ParameterFloatValue>*>(parameter))
                loadValue(*linear, value);
            else if (auto* exponential = dynamic_cast<Parameter_T<ExponentialDriver, ParameterFloatValue>*>(parameter))
                loadValue(*exponential, value);
            else if (auto* cube = dynamic_cast<Parameter_T<CubeDriver, ParameterFloatValue>*>(parameter))
                loadValue(*cube, value);
            else if (auto* whole = dynamic_cast<Parameter_T<LinearDriver, ParameterIntValue>*>(parameter))
                loadValue(*whole, value);
            break;
        }
        }
    }
    // The reset rebuilds modes from the loaded values and installs offBlock or the processing
    // routine according to the loaded on/off.
    resetHvResonator(record);
    if (reportsValues(record)) {
        QelGuiQueueWriter* writer = record->hostWriter;
        for (int id : {1, 2, 3, 10, 11, 12, 15, 20, 22, 21, 23, 30, 34, 36, 37, 39, 32, 40, 45})
            writer->writeQueriedValue(record, id);
        for (int id = kFirstButton; id <= kLastButton; ++id)
            writer->writeInt(record, id, typeOf(d) == id - kFirstButton ? 1 : 0);
        for (int id : {71, 72, 81, 82, 83, 84, 90, 65535})
            writer->writeQueriedValue(record, id);
    }
    return 0;
}

// Only stores the rate. Filters designed from it keep their coefficients until their next design.
void setSampleRate(CModule* record, int rate) { dataOf(record).sampleRate = static_cast<float>(rate); }

void resetCallback(CModule* record) { resetHvResonator(record); }

// Runs the destructor of the data constructed inside the record.
void destroy(CModule* record) { dataOf(record).~HvResonatorData(); }

// Each init gives id, lower bound, upper bound and default; loadValue clamps to those bounds. The
// column's decay_mod default of 1 needs column to be set before this runs.
void initParameters(Data& d)
{
    d.frequency.init(kFrequency, -2.0f, 2.0f, 0.0f, "frequency", 1);
    d.inharmonicity.init(kInharmonicity, -1.0f, 1.0f, 0.0f, "inharmonicity", 1);
    d.frequencyMod.init(kFrequencyMod, 0.0f, 2.0f, 0.0f, "frequency_mod", 1);
    d.amp.init(kAmp, 0.25f, 4.0f, 1.0f, "amp", 1);
    d.ampFreq.init(kAmpFreq, -1.0f, 1.0f, 0.6f, "amp_freq", 1);
    d.ampMod.init(kAmpMod, -1.0f, 1.0f, 0.0f, "amp_mod", 1);
    d.ampHp.init(kAmpHp, 0.01f, 1.0f, 0.01f, "amp_hp", 1);
    d.decay.init(kDecay, 0.05f, 35.0f, 1.0f, "decay", 1);
    d.tone.init(kTone, -1.0f, 1.0f, 0.0f, "tone", 1);
    d.decayMod.init(kDecayMod, -1.0f, 1.0f, d.column ? 1.0f : 0.0f, "decay_mod", 1);
    d.decayMuted.init(kDecayMuted, 0.0f, 1.0f, 0.2f, "decay_muted", 1);
    d.listLx.init(kListLx, 0.01f, 0.99f, 0.5f, "list_l_x", 1);
    d.exciX.init(kExciX, 0.05f, 0.95f, 0.5f, "exci_x", 1);
    d.ratio.init(kRatio, 1.0f, 20.0f, 1.5f, "ratio", 1);
    d.exciXMod.init(kExciXMod, -1.0f, 1.0f, 0.0f, "exci_x_mod", 1);
    d.exciError.init(kExciError, 0.0f, 1.0f, 0.0f, "exci_error", 1);
    d.listRx.init(kListRx, 0.01f, 0.99f, 0.5f, "list_r_x", 1);
    d.monoStereo.init(kMonoStereo, 0.0f, 1.0f, 0.0f, "mono_stero", 1);
    d.type.init(kType, 0.0f, 8.0f, 0.0f, "type", 1);
    d.tubeRadius.init(kTubeRadius, 0.005f, 0.4f, 0.02f, "tube_radius", 1);
    d.tubeOpening.init(kTubeOpening, 0.005f, 1.0f, 1.0f, "tube_opening", 1);
    const char* manualNames[4] = {"manual_f1", "manual_f2", "manual_f3", "manual_f4"};
    for (int k = 0; k < 4; ++k)
        d.manual[k].init(kManual1 + k, 1.0f, 100.0f, 1.0f, manualNames[k], 1);
    d.inharmOpeningMod.init(kInharmOpeningMod, -0.2f, 0.2f, 0.0f, "inharm_opening_mod", 1);
}

} // namespace

// The order matters: the rebuild installs the block routine, then resetState clears the tube and
// control state and marks every update pending.
void resetHvResonator(CModule* record) noexcept
{
    buildHvResonatorModes(record, true);
    resetState(dataOf(record));
}

CModule* createObjectResonatorRecord(const char* typeId, const char* line, bool column) noexcept
{
    float sampleRate = 0.0f;
    int bufferSize = 0;
    int invert = 0;
    char name[64] = {};
    // The line must hold sample rate, buffer size, the invert flag and a name; otherwise a
    // diagnostic is set and nothing is created.
    if (!line || cSscanf(line, "%f %d %d %63s", &sampleRate, &bufferSize, &invert, name) != 4) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": %s\n", typeId, line ? line : "",
                            "a construction value is missing");
        return nullptr;
    }
    if (!std::isfinite(sampleRate) || !(sampleRate > 0.0f)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": %s\n", typeId, line, "the sample rate must be positive");
        return nullptr;
    }
    CModule* record = allocateModuleRecord(sizeof(Data));
    // The column build has ten inputs and the plain build six; both have two outputs.
    if (!record || !initModule(record, column ? 10 : 6, 2)) {
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    Data* d = nullptr;
    // The data is constructed inside the record. If that or parameter setup throws, the partly
    // built data is destroyed and the record freed.
    try {
        d = new (moduleData(record)) Data();
        d->column = column;
        initParameters(*d);
    } catch (...) {
        if (d)
            d->~HvResonatorData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    setModuleTypeName(record, typeId);
    setModuleInstanceName(record, name);
    d->sampleRate = sampleRate;
    d->quality = 2;
    d->listenLeft.length = d->listenRight.length = kListeningSteps;
    record->tick = [](CModule*) {};
    record->destroy = destroy;
    record->handleMessage = handleMessage;
    record->getParameterValue = panelValue;
    record->saveState = save;
    record->loadState = load;
    record->setSampleRate = setSampleRate;
    record->reset = resetCallback;
    // Registration order matches the state-text order.
    Parameter* const order[] = {&d->frequency, &d->inharmonicity, &d->frequencyMod, &d->amp, &d->ampFreq,
                                &d->ampMod, &d->ampHp, &d->decay, &d->tone, &d->decayMod, &d->decayMuted,
                                &d->listLx, &d->exciX, &d->ratio, &d->exciXMod, &d->exciError, &d->listRx,
                                &d->monoStereo, &d->type, &d->tubeRadius, &d->tubeOpening, &d->manual[0],
                                &d->manual[1], &d->manual[2], &d->manual[3], &d->inharmOpeningMod};
    for (Parameter* parameter : order)
        addModuleParameter(record, parameter, 0);
    d->selectedButton = kFirstButton;
    d->inverted = invert > 0;
    d->moduleOn = true;
    buildHvResonatorModes(record, true);
    // The plain build starts with an open tube; type 6 later closes it.
    if (!column)
        d->openTube = true;
    resetState(*d);
    // Starts damped, matching a damper input at or below the threshold, so the first sample counts
    // as a damper change only when that input is high.
    d->damped = true;
    // The modes were just built, so the first tick does not rebuild them again.
    d->rebuildPending = false;
    return record;
}

CModule* create_hv_resonator(const char* line) noexcept { return createObjectResonatorRecord("hv_resonator", line, false); }

} // namespace qel
