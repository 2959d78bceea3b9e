// The guitar strings' coefficients: effective values, the loss, body, dispersion, nut, plectrum,
// hammer and palm designs of the three variants, the shared designs and the reset.
#include "modules/strings/guitar_string_coefficients.h"

#include <cmath>
#include <cstring>

namespace qel::guitar_string {

namespace {

// Bases used through an offset, and their offsets, in the order the reset computes them.
struct OffsetPair {
    // Slot whose effective value is cached in d.effective; computeEffective looks rows up by this
    // field.
    GuitarSlot base;
    // Slot of the offset parameter whose value is added to the base parameter's position. The last
    // four rows all share kGsVelocityModOffset.
    GuitarSlot offset;
};
// Each base appears in one row only, so computeEffective writes at most one value per base.
// computeAllEffective walks the rows in this order.
constexpr OffsetPair kOffsetPairs[] = {
    {kGsGammaS1, kGsGammaOffset},
    {kGsGammaS2, kGsGammaOffset},
    {kGsInharmonicityS1, kGsInharmonicityOffset},
    {kGsInharmonicityS2, kGsInharmonicityOffset},
    {kGsModeCoupling, kGsCouplingOffset},
    {kGsHamAmplitude, kGsHamAmplitudeOffset},
    {kGsNutFrequency, kGsNutFrequencyOffset},
    {kGsPmFrequency, kGsPmFrequencyOffset},
    {kGsPlectrumStiffness, kGsPlectrumStiffnessOffset},
    {kGsPlectrumSoftHard, kGsPlectrumSoftHardOffset},
    {kGsPlectrumPosition, kGsPlectrumPositionOffset},
    {kGsPlectrumStiffnessMod, kGsVelocityModOffset},
    {kGsPlectrumDampingMod, kGsVelocityModOffset},
    {kGsPlectrumSpeedMod, kGsVelocityModOffset},
    {kGsHamAmplitudeMod, kGsVelocityModOffset},
};

constexpr float kSqrt2 = 1.41421356f;
constexpr float kHalfPi = 1.57079633f;

// Fills the eight-slot loop-filter layout that updateShelfLoopFilters also uses: c[0..3] hold the
// numerator and c[4..7] the denominator. A one-pole filter uses only c[0], c[4] = 1 and c[5]; the
// other slots are zeroed so the shared fourth-order layout reads as first order.
void storeOnePoleLoss(float* c, float b0, float a1) noexcept
{
    for (int k = 0; k < 8; ++k)
        c[k] = 0.0f;
    c[0] = b0;
    c[4] = 1.0f;
    c[5] = a1;
}

int openDelayWhole(const GuitarStringData& d) noexcept
{
    return floorToInt(d.sampleRate / (2.0f * d.referenceFrequency));
}

// Designs the default (acoustic) loss filter for each of the two polarisations. The DC gain
// b0/(1+a1) simplifies to exactly gain, so the decay sets the level and a sets the slope. Only set
// 0 is written.
void updateLoopFilters(GuitarStringData& d) noexcept
{
    const float fs = d.sampleRate;
    const float n = static_cast<float>(openDelayWhole(d));
    const float w = 6.283186f * d.referenceFrequency / fs;
    for (int p = 0; p < 2; ++p) {
        // Amplitude lost over one half-period pass of n samples, from the decay rate in
        // kGsDelta0S1 or kGsDelta0S2.
        const float gain = std::exp(-d.value(p == 0 ? kGsDelta0S1 : kGsDelta0S2) * n / fs);
        const float a = guitarCompensatedLowpass(fs, 441000.0f * d.effective[p == 0 ? kGsGammaS1 : kGsGammaS2]);
        const float b0 = gain * a / (a + 1.0f);
        const float a1 = -1.0f / (a + 1.0f);
        storeOnePoleLoss(d.loopFilter[0][p], b0, a1);
        // Phase delay at the reference frequency. updatePluckTaps subtracts half of it from the
        // open-string length.
        const float delay = onePolePhaseDelay(b0, 0.0f, a1, w);
        // All three delay slots get the same value, so the result does not depend on openString
        // and selectLoopDelays is not needed here.
        d.loopFilterDelay[p][0] = d.loopFilterDelay[p][1] = d.loopFilterDelay[p][2] = delay;
    }
    d.loopFilterDirty = 0;
}

// Designs two sets of one-pole losses per polarisation. The set's delay goes to slot set+1, and
// selectLoopDelays then copies one slot to slot 0 according to openString.
void updateElectricLoopFilters(GuitarStringData& d) noexcept
{
    const float fs = d.sampleRate;
    const float f = d.referenceFrequency;
    const float n = static_cast<float>(openDelayWhole(d));
    const float g1 = d.effective[kGsGammaS1];
    const float g2 = d.effective[kGsGammaS2];
    const float gains[2] = {std::exp(-d.value(kGsDelta0S1) * n / fs), std::exp(-d.value(kGsDelta0S2) * n / fs)};
    // Both polarisations take their corner shape from g1 only. The shape factor grows with the
    // square of x and is at its minimum of 1 where x is zero.
    const float x = 5.2631578e-05f * g1 - 0.05263158f;
    const float shape = x * x * 240.0f + 1.0f;
    const float corners[2] = {0.07625225f * f * shape, 0.11437837f * f * shape};
    const float w = 6.283186f * f / fs;
    for (int set = 0; set < 2; ++set)
        for (int p = 0; p < 2; ++p) {
            const float y = corners[set] * (p == 0 ? g1 : g2) / fs;
            // As in updateLoopFilters, the DC gain here works out to gains[p].
            const float b0 = gains[p] * y / (y + 1.0f);
            const float a1 = -1.0f / (y + 1.0f);
            storeOnePoleLoss(d.loopFilter[set][p], b0, a1);
            d.loopFilterDelay[p][set + 1] = onePolePhaseDelay(b0, 0.0f, a1, w);
        }
    selectLoopDelays(d);
    d.loopFilterDirty = 0;
}

// Px1 loss: three first-order shelf sections per polarisation, with corners set by t[i], are
// multiplied into one fourth-order numerator and denominator. Set 1 scales both gamma and delta by
// 0.8.
void updateShelfLoopFilters(GuitarStringData& d) noexcept
{
    const float fs = d.sampleRate;
    const float f = d.referenceFrequency;
    const float n = static_cast<float>(openDelayWhole(d));
    const float t[3] = {std::tan(3.1415927f * 200.0f / fs), std::tan(3.1415927f * 2000.0f / fs),
                        std::tan(31415.928f / fs)};
    const float w = 6.283186f * f / fs;
    for (int set = 0; set < 2; ++set) {
        const float m = set == 0 ? 1.0f : 0.8f;
        for (int p = 0; p < 2; ++p) {
            const float gamma = m * d.effective[p == 0 ? kGsGammaS1 : kGsGammaS2];
            const float delta = m * d.value(p == 0 ? kGsDelta0S1 : kGsDelta0S2);
            const float e1 = std::exp(-200.0f * n * gamma / fs);
            const float e2 = std::exp(-2000.0f * n * gamma / fs);
            const float e3 = std::exp(-10000.0f * n * gamma / fs);
            // Each section has unity gain at DC and gain k² at Nyquist. At z = 1 both the
            // numerator and denominator reduce to 2kt/(1+kt). At z = -1 they reduce to 2k²/(1+kt)
            // and 2/(1+kt).
            const float k[3] = {e1, e2 / (e1 * e1), e3 / ((e2 / (e1 * e1)) * (e2 / (e1 * e1)) * (e1 * e1))};
            float b0[3], b1[3], a1[3];
            for (int i = 0; i < 3; ++i) {
                b0[i] = k[i] * (k[i] + t[i]) / (1.0f + k[i] * t[i]);
                b1[i] = k[i] * (t[i] - k[i]) / (1.0f + k[i] * t[i]);
                a1[i] = (k[i] * t[i] - 1.0f) / (k[i] * t[i] + 1.0f);
            }
            // Broadband round-trip decay, multiplied into every numerator tap.
            const float g = std::exp(-delta * n / fs);
            float* c = d.loopFilter[set][p];
            c[0] = g * b0[0] * b0[1] * b0[2];
            // c[0..3] are the coefficients of the product of the three (b0 + b1·z⁻¹) factors, and
            // c[5..7] those of the product of the three (1 + a1·z⁻¹) factors.
            c[1] = g * ((b0[0] * b1[1] + b1[0] * b0[1]) * b0[2] + b0[0] * b0[1] * b1[2]);
            c[2] = g * ((b0[0] * b1[1] + b1[0] * b0[1]) * b1[2] + b1[0] * b1[1] * b0[2]);
            c[3] = g * b1[0] * b1[1] * b1[2];
            c[4] = 1.0f;
            c[5] = a1[0] + a1[1] + a1[2];
            c[6] = a1[0] * a1[1] + (a1[0] + a1[1]) * a1[2];
            c[7] = a1[0] * a1[1] * a1[2];
            // Phase delay of the combined fourth-order filter, taken over four coefficients on
            // each side.
            d.loopFilterDelay[p][set + 1] = guitarPhaseDelay(c, 4, c + 4, 4, w);
        }
    }
    selectLoopDelays(d);
    d.loopFilterDirty = 0;
}

} // namespace

// Truncates toward zero and clamps to 0..3; for example, 2.7 gives 2 and 5 gives 3.
int plectrumType(const GuitarStringData& d) noexcept
{
    const float t = d.value(kGsPlectrumType);
    return t <= 0.0f ? 0 : (t >= 3.0f ? 3 : static_cast<int>(t));
}

// Writes only when base has a row in the table and both of its parameters exist. Otherwise
// d.effective[base] keeps its previous value.
void computeEffective(GuitarStringData& d, GuitarSlot base) noexcept
{
    for (const OffsetPair& pair : kOffsetPairs)
        if (pair.base == base && d.parameter[base] && d.parameter[pair.offset])
            d.effective[base] = guitarOffsetParameterValue(*d.parameter[base], *d.parameter[pair.offset]);
}

namespace {

// Every "_real" cache at once.
void computeAllEffective(GuitarStringData& d) noexcept
{
    for (const OffsetPair& pair : kOffsetPairs)
        computeEffective(d, pair.base);
}

} // namespace

void balanceTargets(const GuitarStringData& d, float& s1, float& s2) noexcept
{
    const float angle = d.value(kGsBalance) * kHalfPi;
    s1 = kSqrt2 * std::cos(angle);
    s2 = kSqrt2 * std::sin(angle);
}

// Theta 0 gives a = 0 and b = 12. Theta π/4 gives c·s = 0.5, so a = 3, and c² = 0.5, so b = 3.
void dryWetTargets(const GuitarStringData& d, float& a, float& b) noexcept
{
    const float theta = d.value(kGsDryWetBalance);
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    a = 12.0f * (c * s) * (c * s);
    b = 12.0f * (c * c) * (c * c);
}


// Phase delay of a first-order section, with the denominator's leading coefficient fixed at 1.
float onePolePhaseDelay(float b0, float b1, float a1, float w) noexcept
{
    const float numerator[2] = {b0, b1};
    const float denominator[2] = {1.0f, a1};
    return guitarPhaseDelay(numerator, 2, denominator, 2, w);
}

// Phase delay of a four-section allpass, using five coefficients on each side.
float allpassPhaseDelay(const GuitarAllpass& section, float w) noexcept
{
    return guitarPhaseDelay(section.b, 5, section.a, 5, w);
}

// Designs two peaking biquads, stored normalised by a0 with c[3] = 1 and c[4] = c[1]. Px1 uses
// fixed alpha factors in place of the kGsBodyAmp and kGsBodyQ parameters.
void updateBodyFilter(GuitarStringData& d) noexcept
{
    static constexpr float kFactors[5] = {0.8f, 0.9f, 1.0f, 1.05f, 1.1f};
    int size = static_cast<int>(d.value(kGsBodySize));
    // Out-of-range body sizes clamp to the end factors; for example, 7 becomes 4, which selects
    // 1.1.
    size = size < 0 ? 0 : (size > 4 ? 4 : size);
    const double factor = static_cast<double>(kFactors[size]);
    const double rate = static_cast<double>(d.sampleRate);
    const double centres[2] = {factor * 609.4689917564392 / rate, factor * 1174.9556851387024 / rate};
    for (int band = 0; band < 2; ++band) {
        const double w = centres[band];
        double alphaOverA = 0.0;
        double alphaTimesA = 0.0;
        if (d.variant == GuitarVariant::Px1) {
            alphaOverA = (band == 0 ? 0.02397617951047185 : 0.023976179842367395) * std::sin(w);
            alphaTimesA = (band == 0 ? 0.016683225107874077 : 0.016683224876932863) * std::sin(w);
        } else {
            const double g = static_cast<double>(d.value(band == 0 ? kGsBodyAmp1 : kGsBodyAmp2));
            const double q = static_cast<double>(d.value(band == 0 ? kGsBodyQ1 : kGsBodyQ2));
            const double a = std::sqrt(g);
            const double alpha = std::sin(w) / (2.0 * q);
            alphaOverA = alpha / a;
            alphaTimesA = alpha * a;
        }
        const double a0 = 1.0 + alphaOverA;
        double* c = d.bodyBand[band];
        c[0] = (1.0 + alphaTimesA) / a0;
        c[1] = -2.0 * std::cos(w) / a0;
        c[2] = (1.0 - alphaTimesA) / a0;
        c[3] = 1.0;
        c[4] = c[1];
        c[5] = (1.0 - alphaOverA) / a0;
    }
}

// Slot 2 holds the delay used when the string is open and slot 1 the one used otherwise. Call it
// after either slot changes or openString flips.
void selectLoopDelays(GuitarStringData& d) noexcept
{
    for (int p = 0; p < 2; ++p)
        d.loopFilterDelay[p][0] = d.loopFilterDelay[p][d.openString ? 2 : 1];
}

// Each variant has its own loss design, and every path clears loopFilterDirty.
void updateAnyLoopFilters(GuitarStringData& d) noexcept
{
    if (d.variant == GuitarVariant::Electric)
        updateElectricLoopFilters(d);
    else if (d.variant == GuitarVariant::Px1)
        updateShelfLoopFilters(d);
    else
        updateLoopFilters(d);
}

// Px1 always redesigns the fixed dispersion; the other variants do so only while variable
// inharmonicity is off. The threshold here is 0, whereas the reset uses dispersionThreshold(). The
// dirty flag is cleared even when nothing is designed.
void updateFixedDispersion(GuitarStringData& d) noexcept
{
    const bool always = d.variant == GuitarVariant::Px1;
    if (always || d.value(kGsVariableInharmonicityOn) == 0.0f) {
        const float w = 6.283186f * d.referenceFrequency / d.sampleRate;
        for (int p = 0; p < 2; ++p) {
            const float b = d.effective[p == 0 ? kGsInharmonicityS1 : kGsInharmonicityS2];
            guitarDesignAllpass(d.dispersionFixed[p],
                                guitarDispersionCoefficient(b, d.referenceFrequency, d.sampleRate, 0.0f));
            d.dispersionDelay[p] = allpassPhaseDelay(d.dispersionFixed[p], w);
        }
    }
    d.dispersionDirty = 0;
}

// Bilinear lowpass from t = tan(π·fc/fs). The DC gain, 2t/(t+1) divided by 2t/(t+1), is exactly 1.
void setOnePoleLowpass(GuitarOnePole& f, float t) noexcept
{
    f.b0 = f.b1 = t / (t + 1.0f);
    f.a0 = 1.0f;
    f.a1 = (t - 1.0f) / (t + 1.0f);
}

void updateNutFilter(GuitarStringData& d) noexcept
{
    // Capping the cutoff at 0.4·fs keeps the tan argument below 0.4π, away from its pole.
    const float fc = std::fmin(0.4f * d.sampleRate, d.effective[kGsNutFrequency] * d.referenceFrequency);
    setOnePoleLowpass(d.nutFilter, std::tan(fc * 3.14159f / d.sampleRate));
}

void updatePlectrumFilter(GuitarStringData& d) noexcept
{
    // Acoustic uses the compensated one-pole design with no b1 tap; the other variants use the
    // bilinear design. Both paths zero plectrumState afterwards.
    if (d.variant == GuitarVariant::Acoustic) {
        const float a = guitarCompensatedLowpass(d.sampleRate, d.effective[kGsPlectrumSoftHard]);
        d.plectrumFilter.b0 = a / (a + 1.0f);
        d.plectrumFilter.b1 = 0.0f;
        d.plectrumFilter.a0 = 1.0f;
        d.plectrumFilter.a1 = -1.0f / (a + 1.0f);
    } else {
        const float fc = std::fmin(d.effective[kGsPlectrumSoftHard], 0.4f * d.sampleRate);
        setOnePoleLowpass(d.plectrumFilter, std::tan(3.14159f * fc / d.sampleRate));
    }
    d.plectrumState = 0.0f;
}

// Second-order lowpass normalised by 1 + sn, with h[3] = 1 as the leading denominator coefficient.
// Slots 6 to 8 are zeroed.
void updateHammerFilter(GuitarStringData& d) noexcept
{
    const float fc = std::fmin(0.4f * d.sampleRate, d.value(kGsHamFrequency));
    const float sn = std::sin(6.2831855f * fc / d.sampleRate);
    const float cs = std::cos(6.2831855f * fc / d.sampleRate);
    float* h = d.hammerFilter;
    h[0] = h[2] = 0.5f * (1.0f - cs) / (1.0f + sn);
    h[1] = (1.0f - cs) / (1.0f + sn);
    h[3] = 1.0f;
    h[4] = -2.0f * cs / (1.0f + sn);
    h[5] = (1.0f - sn) / (1.0f + sn);
    h[6] = h[7] = h[8] = 0.0f;
}

// Quadratic Lagrange weights for position u over three taps; they always sum to 1. For example, u
// = 0 gives (1, 0, 0) and u = 1 gives (0, 1, 0).
void palmWindow(GuitarStringData& d, float u) noexcept
{
    d.palmCoefficients[0] = 0.5f * (u - 1.0f) * (u - 2.0f);
    d.palmCoefficients[1] = -u * (u - 2.0f);
    d.palmCoefficients[2] = 0.5f * u * (u - 1.0f);
}

// Designs the palm lowpass, then measures its phase at the reference frequency and compensates it
// with an integer delay plus a three-tap fractional window.
void updatePalmFilter(GuitarStringData& d) noexcept
{
    const float fs = d.sampleRate;
    const float fc = std::fmin(0.4f * fs, d.effective[kGsPmFrequency] * d.referenceFrequency);
    setOnePoleLowpass(d.palmFilter, std::tan(3.14159f * fc / fs));
    const float w0 = 6.283186f * d.referenceFrequency / fs;
    const float b0 = d.palmFilter.b0;
    const float a1 = d.palmFilter.a1;
    // phi is the argument of b0(1 + e^{-jw}) minus that of 1 + a1·e^{-jw}.
    const float phi = std::atan2(-b0 * std::sin(w0), b0 * std::cos(w0) + b0) -
                      std::atan2(-a1 * std::sin(w0), a1 * std::cos(w0) + 1.0f);
    const float r = phi / w0 - 0.5f;
    // The floor keeps the fraction q in [0, 1).
    d.palmDelay = floorToInt(r);
    const float q = r - static_cast<float>(d.palmDelay);
    // These weights equal palmWindow's at u = q + 0.5. For example, q = 0.5 gives (0, 1, 0), and q
    // = 0 gives (0.375, 0.75, -0.125).
    d.palmCoefficients[0] = (q / 2.0f - 0.25f) * (q - 1.5f);
    d.palmCoefficients[1] = -(q + 0.5f) * (q - 1.5f);
    d.palmCoefficients[2] = (q / 2.0f - 0.25f) * (q + 0.5f);
}

// Places the two pluck taps a distance n from the bridge taps, scaled by the plectrum position.
// The loop-filter and dispersion delays must already be current.
void updatePluckTaps(GuitarStringData& d) noexcept
{
    const float open = d.sampleRate / (2.0f * d.referenceFrequency);
    for (int p = 0; p < 2; ++p) {
        float dp = d.loopFilterDelay[p][0];
        // Dispersion delay is counted for Px1, and for Acoustic only when dispersionMode is not 1
        // (variable inharmonicity, as set in the reset).
        if (d.variant == GuitarVariant::Px1 || (d.variant == GuitarVariant::Acoustic && d.dispersionMode != 1))
            dp += d.dispersionDelay[p];
        int32_t n = floorToInt((open - 0.5f * dp) * d.effective[kGsPlectrumPosition]);
        // Results below 4 become 3, while an n of exactly 3 already passes unchanged.
        if (n < 4)
            n = 3;
        if (n > kGuitarRail / 2)
            n = kGuitarRail / 2;
        // Tap positions wrap around the rail.
        d.taps[p][kTapPluckA] = wrap(d.taps[p][kTapBridgeWrite] - n);
        d.taps[p][kTapPluckB] = wrap(d.taps[p][kTapBridgeRead] + n);
    }
    d.tapsDirty = 0;
}

void updateSwitchingRamp(GuitarStringData& d) noexcept
{
    // k is inversely proportional to the switching time in samples; the ramp stores k - 1 and k.
    const float k = 21.99115f / (d.value(kGsSwitchingTime) * d.sampleRate);
    d.switchingRamp[0] = k - 1.0f;
    d.switchingRamp[1] = k;
}

void updateMutingRamp(GuitarStringData& d) noexcept
{
    const float k = 21.99115f / (d.value(kGsMutingTime) * d.sampleRate);
    d.mutingRamp[0] = k - 1.0f;
    d.mutingRamp[1] = k;
}

void updateCoupling(GuitarStringData& d) noexcept
{
    // Converts degrees to radians.
    const float angle = d.effective[kGsModeCoupling] * 0.01745328f;
    d.couplingCos = std::cos(angle);
    d.couplingSin = std::sin(angle);
}

} // namespace qel::guitar_string

namespace qel {

using namespace guitar_string;

// ---- Shared designs ----

float guitarCompensatedLowpass(float sampleRate, float fc) noexcept
{
    // Above 100000 Hz the design runs at 100000 Hz: a is scaled up by sampleRate·1e-5 first, and
    // the result is scaled back by fsLimited/sampleRate at the end.
    const float fsLimited = std::fmin(sampleRate, 100000.0f);
    const float scale = sampleRate > 100000.0f ? sampleRate * 0.00001f : 1.0f;
    const float x = fc * 5.2631578e-05f - 0.05263158f;
    const float a = scale * fc * 6.28318f * (10.0f * x * x + 1.0f) / sampleRate;
    const float u = fsLimited * 2.2675737e-05f * a;
    const float k = 2.0f * std::cos(62831.8f / fsLimited);
    const float m = a - 62.831802f / fsLimited;
    const float p = a + 62.831802f / fsLimited;
    float result = a + (104.719666f / fsLimited) *
                           (a * a / ((k - (a + 1.0f)) * (a + 1.0f) - 1.0f) +
                            u * u / ((u + 0.70895916f) * (u + 1.0f) + 1.0f)) /
                           (p * p / (((p + 1.0f) - k) * (p + 1.0f) + 1.0f) +
                            m * m / ((k - (m + 1.0f)) * (m + 1.0f) - 1.0f));
    if (fsLimited != sampleRate)
        result = result * fsLimited / sampleRate;
    return result;
}

float guitarDispersionCoefficient(float inharmonicity, float frequency, float sampleRate, float threshold) noexcept
{
    // Below the threshold the coefficient is 0, which makes guitarDesignAllpass a pure four-sample
    // delay.
    if (inharmonicity < threshold)
        return 0.0f;
    const float l = inharmonicity * (sampleRate / 4.0f) / (2.0f * frequency);
    // For positive l the result lies in (-1, 0); for example, l = 2 gives -0.5.
    return -l / (l + 2.0f);
}

// b holds the expansion of (d + z⁻¹)⁴ and a holds the reversed coefficients, (1 + d·z⁻¹)⁴: four
// identical first-order allpasses. Only b and a are written; the state w is left alone.
void guitarDesignAllpass(GuitarAllpass& s, float d) noexcept
{
    const float d2 = d * d;
    const float d3 = d2 * d;
    const float d4 = d3 * d;
    const float b[5] = {d4, 4.0f * d3, 6.0f * d2, 4.0f * d, 1.0f};
    for (int k = 0; k < 5; ++k) {
        s.b[k] = b[k];
        s.a[k] = b[4 - k];
    }
}

float guitarPhaseDelay(const float* numerator, int numeratorCount, const float* denominator, int denominatorCount,
                       float w) noexcept
{
    auto argument = [w](const float* c, int count) {
        float re = 0.0f;
        float im = 0.0f;
        for (int k = 0; k < count; ++k) {
            re += c[k] * std::cos(static_cast<float>(k) * w);
            im -= c[k] * std::sin(static_cast<float>(k) * w);
        }
        return std::atan2(im, re);
    };
    // Phase delay is the negative of the phase difference, divided by w.
    return (argument(denominator, denominatorCount) - argument(numerator, numeratorCount)) / w;
}

// Fourth-order Lagrange fractional-delay weights over five taps. An integer delay k puts the whole
// weight on h[k]; for example, delay 2 gives h[2] = 1.
void guitarLagrange5(float delay, float* h) noexcept
{
    const float x = delay;
    h[0] = (x - 1.0f) * (x - 2.0f) * (x - 3.0f) * (x - 4.0f) / 24.0f;
    h[1] = -x * (x - 2.0f) * (x - 3.0f) * (x - 4.0f) / 6.0f;
    h[2] = x * (x - 1.0f) * (x - 3.0f) * (x - 4.0f) / 4.0f;
    h[3] = -x * (x - 1.0f) * (x - 2.0f) * (x - 4.0f) / 6.0f;
    h[4] = x * (x - 1.0f) * (x - 2.0f) * (x - 3.0f) / 24.0f;
}

// Splits u into an integer n and a fraction phi. The window offset is chosen so that the Lagrange
// delay stays within [1.5, 2.5], near the centre of the five taps. For example, u = 10.6 gives n =
// 10, phi = 0.6, offsets +2 and +2, and a delay of 2.2.
void guitarPlaceJunction(float u, int32_t bridgeWrite, int32_t bridgeRead, int32_t& junctionA, int32_t& junctionB,
                         int32_t& windowA, int32_t& windowB, float* h) noexcept
{
    const int32_t n = floorToInt(u);
    const float phi = u - static_cast<float>(n);
    junctionA = wrap(bridgeWrite - n - 1);
    junctionB = wrap(bridgeRead + n);
    float delay;
    if (phi > 0.75f) {
        windowA = junctionA + 1;
        windowB = junctionB + 3;
        delay = 2.0f * phi;
    } else if (phi > 0.25f) {
        windowA = junctionA + 2;
        windowB = junctionB + 2;
        delay = 2.0f * phi + 1.0f;
    } else {
        windowA = junctionA + 3;
        windowB = junctionB + 1;
        delay = 2.0f * phi + 2.0f;
    }
    // Both window taps are wrapped only after their offsets are added.
    windowA = wrap(windowA);
    windowB = wrap(windowB);
    guitarLagrange5(delay, h);
}

// Newton iteration on f. Inside the contact range 0 < x < p, the residual is the spring term plus
// the damping term times the velocity, minus f. Outside that range the residual is -f, which
// drives f to 0. If no step falls within tolerance, the result is 0, not the last iterate.
float guitarNonlinearPlectrumForce(float y1, float d, float c0, float c1, float k, float r, float p, float tolerance,
                                   int steps) noexcept
{
    float f = 0.0f;
    for (int i = 0; i < steps; ++i) {
        const float x = y1 + c0 * f;
        float residual;
        float slope;
        if (x > 0.0f && x < p) {
            const float xp = x / p;
            const float spring = 4.0f * k * x * (1.0f - 3.0f * xp + 2.0f * xp * xp);
            const float damping = 4.0f * r * (1.0f - 4.0f * xp + 4.0f * xp * xp);
            residual = spring + damping * (d + c1 * f) - f;
            slope = damping * c1 - 1.0f +
                    c0 * (4.0f * r * (8.0f * x / (p * p) - 4.0f / p) + 4.0f * k * (1.0f - 6.0f * xp + 6.0f * xp * xp));
        } else {
            residual = -f;
            slope = -1.0f;
        }
        const float step = residual / slope;
        f -= step;
        if (std::fabs(step) <= tolerance)
            return f;
    }
    return 0.0f;
}

float guitarOffsetParameterValue(Parameter& base, const Parameter& offset) noexcept
{
    // Temporarily moves the base parameter to its own position plus the offset and reads its value
    // there. The position is then restored.
    const float p = base.getPositionFloat();
    float shifted = p + offset.getValue();
    // A NaN position becomes 0; the range is then clamped to 0..127. For example, 100 + 40 gives
    // 127.
    if (!(shifted == shifted))
        shifted = 0.0f;
    shifted = shifted < 0.0f ? 0.0f : (shifted > 127.0f ? 127.0f : shifted);
    base.setPositionFloat(shifted);
    const float v = base.getValue();
    base.setPositionFloat(p);
    return v;
}

// ---- Reset ----

void recomputeGuitarStringRecord(CModule* record) noexcept
{
    GuitarStringData& d = guitarData(record);
    const GuitarVariant v = d.variant;
    const float fs = d.sampleRate;
    // The effective values come first because the later designs read them.
    computeAllEffective(d);
    if (v == GuitarVariant::Px1) {
        float a, b;
        dryWetTargets(d, a, b);
        // Both dry/wet ramps jump straight to their targets, with no glide at reset.
        d.dryWetRamp[0].length = d.dryWetRamp[1].length = 500;
        d.dryWetRamp[1].jumpTo(b);
        d.dryWetRamp[0].jumpTo(a);
    }
    if (v == GuitarVariant::Acoustic)
        d.dispersionMode = d.value(kGsVariableInharmonicityOn) != 0.0f ? 1 : 0;
    std::memset(d.rail, 0, sizeof d.rail);

    const float semitones = d.value(kGsSemitoneOffset);
    const float s = std::exp2(semitones / 12.0f);
    // For example, a semitone offset of 12 gives s = 2 and 523.25 Hz; at 48000 Hz that makes h
    // about 45.87 samples.
    d.referenceFrequency = 261.625f * s;
    float h = fs / (523.25f * s);
    if (!(h <= kGuitarMaxHalfPeriod) || !(h >= 1.0f)) {
        // Too long for the rails (or not a number): the open string sounds at the longest delay
        // the rails hold, or at the shortest one for an absurdly high pitch.
        h = h >= 1.0f || !(h == h) ? kGuitarMaxHalfPeriod : 1.0f;
        // The reference frequency is recomputed so that it and halfPeriod stay consistent.
        d.referenceFrequency = fs / (2.0f * h);
    }
    d.halfPeriod = h;
    d.outputGain = 0.2f;

    const float w = 6.283186f * d.referenceFrequency / fs;
    const int32_t n = floorToInt(h);
    for (int p = 0; p < 2; ++p) {
        if (v != GuitarVariant::Px1) {
            const float b = d.effective[p == 0 ? kGsInharmonicityS1 : kGsInharmonicityS2];
            // The reset uses dispersionThreshold() where updateFixedDispersion uses 0.
            const float coefficient = guitarDispersionCoefficient(b, d.referenceFrequency, fs, dispersionThreshold());
            guitarDesignAllpass(d.dispersion[p][0], coefficient);
            if (v == GuitarVariant::Acoustic)
                guitarDesignAllpass(d.dispersion[p][1], coefficient);
            d.dispersionDelay[p] = allpassPhaseDelay(d.dispersion[p][0], w);
        }
        int32_t* t = d.taps[p];
        for (int k = 0; k < kTapCount; ++k)
            t[k] = 0;
        // Bridge read stays at 0 from the clear above, and both write taps start at n + 18.
        t[kTapBridgeWrite] = n + 18;
        t[kTapNutWrite] = n + 18;
        guitarPlaceJunction(h, t[kTapBridgeWrite], t[kTapBridgeRead], t[kTapJunctionA], t[kTapJunctionB],
                            t[kTapWindowA], t[kTapWindowB], d.fretWindow[p][0].c);
    }

    d.stringState = 0;
    d.bank = 1;
    // For example, a semitone offset of 0 gives about -0.1667.
    d.currentPitch = semitones / 12.0f - 1.0f / 6.0f;
    d.openString = d.leftHandRequest = d.trigHeld = d.hammerActive = d.glideActive = d.palmActive = d.prePluck = 0;
    d.pitchChangePending = 0;
    d.leftHandMuted = 1;
    d.glideDelay = 0.0f;
    d.glideCountdown = 0;
    d.palmControl = 0.0f;
    d.palmCountdown = 0;
    d.plectrumIdle = 1;
    d.plectrumY = 0.0f;
    d.rampCountdown = 0;
    d.fretImpedance = d.fretTarget = d.value(kGsZMute);
    d.newFretImpedance = d.newFretTarget = 0.0f;
    d.plectrumRate = fs;
    // With outputGain at 0.2, these are -1/(0.4·fs) and -2.5, so they must follow the line that
    // sets outputGain.
    d.plectrumAdmittance[0] = -1.0f / (2.0f * d.outputGain * fs);
    d.plectrumAdmittance[1] = -0.5f / d.outputGain;

    updateSwitchingRamp(d);
    updateMutingRamp(d);
    const float attack = 4398.23f / fs;
    d.attackRamp[0] = attack - 1.0f;
    d.attackRamp[1] = attack;
    // Copies the switching ramp, so this must run after updateSwitchingRamp.
    d.impedanceRamp[0] = d.switchingRamp[0];
    d.impedanceRamp[1] = d.switchingRamp[1];
    d.prePluckTime = 0.005f;

    std::memset(d.bodyState, 0, sizeof d.bodyState);
    // The electric variant has no body filter design.
    if (v != GuitarVariant::Electric)
        updateBodyFilter(d);
    std::memset(d.loopState, 0, sizeof d.loopState);
    // Loop-filter delays and dispersion delays must both be current before updatePluckTaps runs
    // below.
    updateAnyLoopFilters(d);
    for (int p = 0; p < 2; ++p) {
        std::memset(d.dispersionFixed[p].w, 0, sizeof d.dispersionFixed[p].w);
        for (int b = 0; b < 2; ++b)
            std::memset(d.dispersion[p][b].w, 0, sizeof d.dispersion[p][b].w);
    }
    // Electric has no fixed dispersion; only its flag is cleared.
    if (v == GuitarVariant::Electric)
        d.dispersionDirty = 0;
    else
        updateFixedDispersion(d);

    updatePluckTaps(d);

    // Fixed-corner bilinear lowpass in the same form as setOnePoleLowpass, with its state zeroed.
    const float t20 = std::tan(62.831856f / fs);
    d.outputLowpass.b0 = d.outputLowpass.b1 = t20 / (t20 + 1.0f);
    d.outputLowpass.a0 = 1.0f;
    d.outputLowpass.a1 = (t20 - 1.0f) / (t20 + 1.0f);
    d.outputLowpassState = 0.0f;

    updateNutFilter(d);
    d.nutState[0] = d.nutState[1] = 0.0f;
    d.palmState[0] = d.palmState[1] = 0.0f;
    // Only Px1 designs the palm filter here.
    if (v == GuitarVariant::Px1)
        updatePalmFilter(d);
    updateHammerFilter(d);
    for (int p = 0; p < 2; ++p)
        for (int b = 0; b < 2; ++b) {
            std::memset(d.fretWindow[p][b].historyA, 0, sizeof d.fretWindow[p][b].historyA);
            std::memset(d.fretWindow[p][b].historyB, 0, sizeof d.fretWindow[p][b].historyB);
        }
    std::memset(d.glideHistory, 0, sizeof d.glideHistory);
    std::memset(d.palmHistory, 0, sizeof d.palmHistory);
    updateCoupling(d);
    // Also zeroes plectrumState.
    updatePlectrumFilter(d);
}

} // namespace qel
