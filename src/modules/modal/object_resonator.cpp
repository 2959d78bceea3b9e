// ObjectResonator: shared mode tables of the six object types and the block processing of the modal bank.
#include "modules/modal/object_resonator.h"

#include "dsp/bessel.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qel {

namespace {

constexpr int kModes = ObjectResonator::kMaxModes;
constexpr int kLinePoints = 73;
constexpr int kDiameterPoints = 92;
constexpr int kGridSide = 15;
constexpr int kGridPoints = kGridSide * kGridSide;

// Above 0.95 pi rad/sample a two-pole mode no longer sits where it should: such modes are silenced
// rather than piled up at one frequency.
constexpr float kHighestTheta = 2.984513f;
// Octaves beyond which every mode lies below the lowest frequency or above the highest: the pitch is
// held there so that the input gain 2^pitch stays finite.
constexpr float kPitchLimit = 32.0f;

// Ascending frequency ratios for the six types and mode shapes sampled along each object, filled
// once by fillTables and read through the pointers selectType sets.
struct ModeTables {
    float ratios[6][kModes];
    float lineShapes[kModes][kLinePoints];          // types 0 .. 2
    float diameterShapes[kModes][kDiameterPoints];  // type 3
    float gridShapes[2][kModes][kGridPoints];       // types 4 and 5
};

ModeTables tables;
// init fills the tables through this flag, so resonators set up at the same time still fill them
// only once.
std::once_flag tablesOnce;

// Ascending by neighbour swaps of strictly larger values, so equal values keep their order.
template <typename Tag>
void bubbleSort(float* values, Tag* tags, int count)
{
    for (int pass = 0; pass < count - 1; ++pass)
        for (int i = 0; i < count - 1 - pass; ++i)
            if (values[i] > values[i + 1]) {
                std::swap(values[i], values[i + 1]);
                std::swap(tags[i], tags[i + 1]);
            }
}

void fillTables()
{
    for (int r = 0; r < kModes; ++r) {
        for (int j = 0; j < kLinePoints; ++j)
            tables.lineShapes[r][j] = std::sin(static_cast<float>((r + 1) * j) * 0.043633234f);
        tables.ratios[ObjectResonator::kString][r] = static_cast<float>(r + 1);
    }

    // Free beam and tuned bar roots.
    auto beamRoot = [](int r) {
        static const float first[3] = {4.73f, 7.853f, 10.996f};
        return r < 3 ? first[r] : static_cast<float>(r) * 3.1415927f + 4.712389f;
    };
    auto barRoot = [](int r) {
        static const float first[5] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};
        return r < 5 ? first[r] : static_cast<float>(r) * 4.44284f + 6.6642604f;
    };
    for (int r = 0; r < kModes; ++r) {
        // Ratios are squared roots over the first root, so mode 0 is always 1.
        const float beam = beamRoot(r) / beamRoot(0);
        const float bar = barRoot(r) / barRoot(0);
        tables.ratios[ObjectResonator::kBeam][r] = beam * beam;
        tables.ratios[ObjectResonator::kMarimba][r] = bar * bar;
    }

    // Circular membrane: the lowest 71 of the zeros of J_0 .. J_10, shapes along a diameter.
    struct OrderAndZero {
        int order, number;
    };
    constexpr int kCircularCandidates = 121;
    float zeros[kCircularCandidates];
    OrderAndZero which[kCircularCandidates];
    // Eleven orders by eleven zeros make the 121 candidates; after sorting, the first kModes are
    // used, each keeping its order for its shape.
    for (int a = 0; a <= 10; ++a)
        for (int b = 1; b <= 11; ++b) {
            zeros[a * 11 + b - 1] = besselZero(a, b);
            which[a * 11 + b - 1] = {a, b};
        }
    bubbleSort(zeros, which, kCircularCandidates);
    const float fundamental = besselZero(0, 1);
    for (int k = 0; k < kModes; ++k) {
        for (int i = 0; i < kDiameterPoints; ++i)
            tables.diameterShapes[k][i] =
                besselJn(which[k].order, (static_cast<float>(i) * 0.021978023f - 1.0f) * zeros[k]);
        tables.ratios[ObjectResonator::kCircularMembrane][k] = zeros[k] / fundamental;
    }

    // Rectangles with sides 1 and 1.3 (1.69 = 1.3^2): modes (m, n) on a 15 x 15 grid.
    struct ModeNumbers {
        int m, n;
    };
    constexpr int kRectCandidates = 80;
    for (int plate = 0; plate < 2; ++plate) {
        float values[kRectCandidates];
        ModeNumbers modes[kRectCandidates];
        for (int m = 1; m <= 10; ++m)
            for (int n = 1; n <= 8; ++n) {
                // Divided by 2.69 so mode (1, 1) is 1; the membrane takes the square root, the
                // plate the value itself.
                const double s = (m * m + 1.69 * n * n) / 2.69;
                values[(m - 1) * 8 + n - 1] = static_cast<float>(plate ? s : std::sqrt(s));
                modes[(m - 1) * 8 + n - 1] = {m, n};
            }
        bubbleSort(values, modes, kRectCandidates);
        const int type = plate ? ObjectResonator::kPlate : ObjectResonator::kRectangularMembrane;
        for (int k = 0; k < kModes; ++k) {
            tables.ratios[type][k] = values[k];
            for (int u = 0; u < kGridSide; ++u)
                for (int v = 0; v < kGridSide; ++v)
                    tables.gridShapes[plate][k][u * kGridSide + v] =
                        std::sin(static_cast<float>(modes[k].n * u) * 0.22439949f) *
                        std::sin(static_cast<float>(modes[k].m * v) * 0.22439949f);
        }
    }
}

// 2^p with the octave's fraction from a cubic; the scaling by 2^i is exact.
float pow2(float p)
{
    // Example p = -1.25: trunc gives -1 and f = -0.25, corrected to f = 0.75 and i = -2, so the
    // result is about 2^0.75 / 4.
    float i = std::trunc(p);
    float f = p - i;
    if (f < 0.0f) {
        f += 1.0f;
        i -= 1.0f;
    }
    const float L = 0.6931472f;
    const float poly = 1.0f + f * L + f * f * L * (0.3465736f + 0.09612135f * f);
    // The exponent is clamped to 200 each way before the conversion to int.
    return std::ldexp(poly, static_cast<int>(std::clamp(i, -200.0f, 200.0f)));
}

} // namespace

float approxPow(float a, float b)
{
    if (!std::isfinite(a))
        return a;
    if (!std::isfinite(b))
        return b;
    // Negative exponents use the reciprocal of the positive power; b = 0 gives 1.
    if (b < 0.0f)
        return 1.0f / approxPow(a, -b);
    const float whole = std::trunc(b);
    const float f = b - whole;
    float power = 1.0f;
    if (whole <= 64.0f) {
        for (int i = 0; i < static_cast<int>(whole); ++i)
            power *= a;
    } else {
        // Never a loop of a huge count: such powers are 0, 1 or out of range anyway.
        power = static_cast<float>(std::pow(static_cast<double>(a), static_cast<double>(whole)));
    }
    return power * (f * (a - 1.0f) + 1.0f);
}

bool ObjectResonator::init(float rate)
{
    std::call_once(tablesOnce, fillTables);

    struct Setup {
        const char* name;
        float min, max, initial;
        bool stepped;
    };
    // Listed in control index order, which the indexing of controls relies on; kPitch is
    // effectively unbounded and is clamped in process instead.
    static const Setup setup[kControlCount] = {
        {"kPitch", -3.4028235e38f, 3.4028235e38f, 0.0f, false},
        {"kDecay0", 0.05f, 100.0f, 1.0f, false},
        {"kGamma", -3.0f, 1.0f, -1.0f, false},
        {"kImpFreq", -2.0f, 2.0f, 0.0f, false},
        {"kExciX", 0.03f, 0.5f, 0.29f, false},
        {"kQuality", 4.0f, 71.0f, 64.0f, true},
        {"kLowCutMode", 0.0f, 20.0f, 0.0f, false},
        {"kType", 0.0f, 5.0f, 0.0f, true},
        {"kInharmonicity", -1.0f, 3.0f, 0.0f, false},
        {"kReset", 0.0f, 1.0f, 0.0f, true},
    };
    for (int i = 0; i < kControlCount; ++i) {
        SmoothedControl& c = controls[i];
        c.name = setup[i].name;
        c.min = setup[i].min;
        c.max = setup[i].max;
        c.current = c.target = setup[i].initial;
        // Every control starts dirty, so the first block treats quality, type, low cut and
        // position as moved and computes the gains.
        c.dirty = 1;
        if (setup[i].stepped)
            c.kind = SmoothedControl::kStepped;
    }
    inputName = "kForceInput";
    outputName = "kAudioOutput";

    const bool usable = std::isfinite(rate) && rate > 0.0f;
    // An unusable rate falls back to 44100 Hz and init returns false, though the resonator is
    // still set up.
    sampleRate = usable ? rate : 44100.0f;
    selectType(kString);
    for (int k = 0; k < kMaxModes; ++k) {
        gain[k] = 1.0f;
        // Coefficients start at zero; since started is 0, the first block restarts and never ramps
        // from them.
        a1[k] = a2[k] = tapA[k] = tapB[k] = tapDirect[k] = 0.0f;
        stateA[k] = stateB[k] = 0.0f;
    }
    started = 0;
    return usable;
}

void ObjectResonator::reset()
{
    std::fill(stateA, stateA + kMaxModes, 0.0f);
    std::fill(stateB, stateB + kMaxModes, 0.0f);
    // Clearing started makes the next block restart: no pitch glide, no coefficient ramp.
    started = 0;
}

void ObjectResonator::selectType(int type)
{
    // Any type outside kBeam .. kPlate falls back to kString.
    if (type < kBeam || type > kPlate)
        type = kString;
    ratios = tables.ratios[type];
    switch (type) {
    case kCircularMembrane:
        shapes = &tables.diameterShapes[0][0];
        pointCount = kDiameterPoints;
        is2D = 0;
        break;
    case kRectangularMembrane:
    case kPlate:
        shapes = &tables.gridShapes[type == kPlate ? 1 : 0][0][0];
        // For grids pointCount is the side, 15, not the 225 points; computeModeGains uses it on
        // both axes.
        pointCount = kGridSide;
        is2D = 1;
        break;
    default:
        shapes = &tables.lineShapes[0][0];
        pointCount = kLinePoints;
        is2D = 0;
        break;
    }
}

void ObjectResonator::computeModeGains(float x, float y, float scale, int n, float lowCut)
{
    if (!shapes || !ratios)
        return;
    n = std::clamp(n, 0, kMaxModes);
    const int P = pointCount;
    // Positions split into a table index and a fraction; the last interval is the highest index used.
    auto locate = [P](float position, int& index, float& fraction) {
        // With 73 points, position 0.29 gives t = 20.88, index 20, fraction 0.88; position 1 gives
        // index 71 with fraction 1, so index + 1 stays inside.
        const float t = std::clamp(position, 0.0f, 1.0f) * static_cast<float>(P - 1);
        index = static_cast<int>(t);
        fraction = t - static_cast<float>(index);
        if (index >= P - 1) {
            index = P - 2;
            fraction = 1.0f;
        }
    };
    const float u = lowCut + 1.0f;
    int cx, ry;
    float wx, wy;
    locate(x, cx, wx);
    locate(y, ry, wy);
    for (int k = 0; k < n; ++k) {
        float s;
        if (is2D) {
            const float* grid = shapes + k * P * P;
            const float* row = grid + ry * P;
            const float* next = row + P;
            const float lower = row[cx] * (1.0f - wx) + row[cx + 1] * wx;
            const float upper = next[cx] * (1.0f - wx) + next[cx + 1] * wx;
            s = lower + (upper - lower) * wy;
        } else {
            const float* line = shapes + k * P;
            s = line[cx] + (line[cx + 1] - line[cx]) * wx;
        }
        const float ratio = ratios[k];
        // Modes below lowCut + 1 are weakened by their squared ratio to it: low cut 3 and ratio 2
        // give (2/4)^2 = 0.25; low cut 0 leaves ratios of 1 and above whole.
        const float w = ratio < u ? (ratio / u) * (ratio / u) : 1.0f;
        float g = w * std::fabs(s) * 0.5f;
        // Gains keep a magnitude of at least 1e-5, so no mode drops out entirely at a node of its
        // shape.
        if (g < 1e-5f)
            g = g > 0.0f ? 1e-5f : -1e-5f;
        gain[k] = g * scale;
    }
}

template <int G>
void ObjectResonator::runModes(int first, int N, const float (*start)[kMaxModes], const float* x, float* out)
{
    // Each coefficient ramps linearly from the block's start value to the newly computed one.
    const float* target[6] = {gain, a1, a2, tapA, tapB, tapDirect};
    const float inverseN = 1.0f / static_cast<float>(N);
    float from[6][G], delta[6][G], to[6][G], A[G], B[G];
    for (int g = 0; g < G; ++g) {
        for (int j = 0; j < 6; ++j) {
            from[j][g] = start[j][first + g];
            to[j][g] = target[j][first + g];
            delta[j][g] = (to[j][g] - from[j][g]) * inverseN;
        }
        A[g] = stateA[first + g];
        B[g] = stateB[first + g];
    }
    auto tick = [&](int i, const float (&c)[6][G]) {
        float sum = out[i];
        for (int g = 0; g < G; ++g) {
            const float v = c[0][g] * x[i];
            // The taps read the state before its update, so tapDirect carries the current input
            // and tapA, tapB the two previous recursion values.
            sum += c[3][g] * A[g] + c[4][g] * B[g] + c[5][g] * v;
            const float newA = v - c[1][g] * A[g] - c[2][g] * B[g];
            B[g] = A[g];
            A[g] = newA;
        }
        out[i] = sum;
    };
    float c[6][G];
    // Sample i uses the values i + 1 steps along; with N = 1 this loop is skipped and the only
    // sample uses the targets.
    for (int i = 0; i < N - 1; ++i) {
        const float steps = static_cast<float>(i + 1);
        for (int j = 0; j < 6; ++j)
            for (int g = 0; g < G; ++g)
                c[j][g] = from[j][g] + steps * delta[j][g];
        tick(i, c);
    }
    tick(N - 1, to); // the last sample lands exactly on the new values
    for (int g = 0; g < G; ++g) {
        stateA[first + g] = A[g];
        stateB[first + g] = B[g];
    }
}

void ObjectResonator::process(int count)
{
    if (count < 1)
        return;
    // At most kMaxBlock samples are written per call; the rest of a longer count is left
    // untouched.
    const int N = std::min(count, kMaxBlock);
    if (!ratios) { // not initialised
        std::fill(audioOutput, audioOutput + N, 0.0f);
        return;
    }

    // Steps a control and tells whether its value moved and whether it had to be taken as a jump.
    auto stepTracked = [](SmoothedControl& c, bool& moved) {
        const bool wasDirty = c.dirty != 0;
        const float before = c.current;
        const float value = c.next();
        // A dirty control counts as moved even when its value is unchanged.
        moved = wasDirty || value != before;
        return value;
    };
    bool qualityMoved, typeMoved, lowCutMoved, exciMoved;
    const float pitch = std::clamp(controls[kPitch].next(), -kPitchLimit, kPitchLimit);
    const int n = std::clamp(static_cast<int>(stepTracked(controls[kQuality], qualityMoved)), 1, kMaxModes);
    const int type = static_cast<int>(stepTracked(controls[kType], typeMoved));
    const float lowCut = stepTracked(controls[kLowCutMode], lowCutMoved);
    const float gamma = controls[kGamma].next();
    const float decay = controls[kDecay0].next();
    const float exci = stepTracked(controls[kExciX], exciMoved);
    const float impFreq = controls[kImpFreq].next();
    const float inharm = controls[kInharmonicity].next();
    const int resetState = controls[kReset].nextWithTrigger();

    // The first block after init or reset, and a reset trigger, take the new coefficients as a
    // jump and clear the mode states.
    const bool restart = resetState != 0 || !started;
    if (!started) {
        previousPitch = pitch;
        started = 1;
    }

    // The input gain follows the pitch, gliding over the block from the previous block's pitch.
    const float g0 = pow2(previousPitch);
    const float f = pow2(pitch);
    // Per-sample factor of a geometric glide: old pitch 0, new 1 and N = 4 give gains 1, 1.19,
    // 1.41, 1.68, reaching 2 on the next block.
    const float rho = std::pow(f / g0, 1.0f / static_cast<float>(N));

    float start[6][kMaxModes];
    float* coefficient[6] = {gain, a1, a2, tapA, tapB, tapDirect};
    // The old coefficients, copied before they are recomputed, are the ramp start.
    if (!restart)
        for (int j = 0; j < 6; ++j)
            std::copy(coefficient[j], coefficient[j] + kMaxModes, start[j]);

    if (qualityMoved || typeMoved) {
        selectType(type);
        // A new type or mode count clears the running modes' states; modes past n are not run and
        // keep theirs.
        std::fill(stateA, stateA + n, 0.0f);
        std::fill(stateB, stateB + n, 0.0f);
    }
    if (qualityMoved || typeMoved || lowCutMoved || exciMoved)
        computeModeGains(exci, 0.9f * exci, 3000.0f, n, lowCut);

    const float inverseRate = 1.0f / sampleRate;
    const float h = std::max(1643.807f * inverseRate * f, 0.002f);
    const float gfac = gamma > 0.0f ? 0.05f * f : f;
    const float inharmSquared = inharm * inharm;
    for (int k = 0; k < n; ++k) {
        const float m = ratios[k];
        float theta = m * h;
        // Mode 0 stays at m * h; positive inharmonicity stretches mode k by k * inharm^2 * m,
        // negative divides by (m - 1) * inharm^2 + 1, pulling upper modes down.
        if (inharm != 0.0f && k > 0) {
            if (inharm > 0.0f)
                theta = (static_cast<float>(k) * inharmSquared * m + m) * h;
            else
                theta = m * h / ((m - 1.0f) * inharmSquared + 1.0f);
        }
        const bool audible = theta <= kHighestTheta;
        const float c = std::cos(std::min(theta, kHighestTheta));
        // With gamma -1, decay time falls as 1 / (m * f), so higher modes and higher pitches die
        // faster.
        const float T = approxPow(m * gfac, gamma);
        float q = inverseRate;
        if (impFreq != 0.0f) {
            const float base = impFreq > 0.0f ? 0.05f * m : m;
            q = std::pow(base, impFreq) * inverseRate;
        }
        const float E = 6.9f / (T * sampleRate * decay);
        // Dividing by 1 + E keeps a2 = (1 - E) / (1 + E) below 1 for any positive E.
        const float o = 1.0f / (1.0f + E);
        const float G = o * o * q;
        a1[k] = -2.0f * c * o;
        a2[k] = (1.0f - E) * o;
        // Modes above kHighestTheta keep running but feed no output.
        tapA[k] = audible ? c * G : 0.0f;
        tapB[k] = audible ? -G : 0.0f;
        tapDirect[k] = audible ? (1.0f + E) * 0.5f * G : 0.0f;
    }

    if (restart) {
        std::fill(stateA, stateA + n, 0.0f);
        std::fill(stateB, stateB + n, 0.0f);
        for (int j = 0; j < 6; ++j)
            std::copy(coefficient[j], coefficient[j] + kMaxModes, start[j]);
    }

    float x[kMaxBlock];
    float out[kMaxBlock];
    float inputGain = g0;
    for (int i = 0; i < N; ++i) {
        const float in = forceInput ? forceInput[i] : 0.0f;
        // The guard keeps the recursions off denormals; with no force input the bank is driven by
        // the guard alone.
        x[i] = in * inputGain + 1e-22f;
        inputGain *= rho;
        out[i] = 0.0f;
    }

    // Modes run in groups of four independent recursions (their contributions still enter each
    // output sample in mode order), so the pipeline is not held up by one mode's feedback.
    int k = 0;
    for (; k + 4 <= n; k += 4)
        runModes<4>(k, N, start, x, out);
    for (; k < n; ++k)
        runModes<1>(k, N, start, x, out);

    std::copy(out, out + N, audioOutput);
    // Start of the next block's glide.
    previousPitch = pitch;
}

} // namespace qel
