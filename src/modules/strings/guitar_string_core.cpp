// The guitar strings' shared waveguide: construction, coefficients, block processing, messages,
// panel values and state text, with the variants' differences as switches.
#include "modules/strings/guitar_string_core.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/record_controls.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <cmath>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

struct SlotInfo {
    int id;
    const char* name;
};

constexpr SlotInfo kSlots[kGsSlotCount] = {
    {1, "Gamma_offset"}, {2, "inharmonicity_offset"}, {3, "mode_coupling_offset"}, {64, "ham_amplitude_offset"},
    {55, "nut_frequency_offset"}, {70, "pm_frequency_offset"}, {34, "plectrum_stiffness_offset"},
    {4, "velocity_mod_offset"}, {36, "plectrum_soft_hard_offset"}, {37, "plectrum_position_offset"},
    {8080, "__body_filter_amp_1"}, {8081, "__body_filter_amp_2"}, {8082, "__body_filter_Q_1"},
    {8083, "__body_filter_Q_2"}, {103, "body_on"}, {120, "variable_inharmonicity_on"},
    {100, "body_attenuation_dB"}, {101, "body_Q"}, {102, "body_size"},
    {5, "delta0_s1"}, {6, "Gamma_s1"}, {7, "inharmonicity_s1"}, {8, "delta0_s2"}, {9, "Gamma_s2"},
    {10, "inharmonicity_s2"}, {18, "balance_s1_s2"}, {22, "switching_time"}, {23, "muting_time"}, {30, "Z_mute"},
    {40, "plectrum_protrusion"}, {41, "plectrum_stiffness"}, {45, "plectrum_stiffness_mod"},
    {42, "plectrum_speed"}, {48, "plectrum_speed_mod"}, {43, "plectrum_damping"}, {44, "plectrum_damping_mod"},
    {39, "plectrum_type"}, {46, "plectrum_position"}, {47, "plectrum_soft_hard"}, {50, "mode_coupling"},
    {56, "nut_amplitude"}, {57, "nut_frequency"}, {66, "ham_amplitude"}, {67, "ham_frequency"},
    {68, "ham_amplitude_mod"}, {71, "pm_amplitude"}, {72, "pm_frequency"}, {73, "pm_frequency_mod"},
    {19, "dry_wet_balance"}, {110, "semitone_offset"},
};

// Bases used through an offset, and their offsets, in the order the reset computes them.
struct OffsetPair {
    GuitarSlot base;
    GuitarSlot offset;
};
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

// floor(x) as an index; a value that is not a number, or beyond the int range, is held inside it.
inline int32_t floorToInt(float x) noexcept
{
    if (!(x == x))
        return 0;
    const float f = std::floor(x);
    if (f >= 2147483520.0f)
        return INT32_MAX - 127;
    if (f <= -2147483520.0f)
        return INT32_MIN + 128;
    return static_cast<int32_t>(f);
}

inline int32_t wrap(int32_t index) noexcept { return index & kGuitarRailMask; }

bool has(const GuitarStringData& d, GuitarSlot s) noexcept { return d.parameter[s] != nullptr; }

GuitarSlot slotOfId(const GuitarStringData& d, int id) noexcept
{
    for (int s = 0; s < kGsSlotCount; ++s)
        if (kSlots[s].id == id && d.parameter[s])
            return static_cast<GuitarSlot>(s);
    return kGsSlotCount;
}

int plectrumType(const GuitarStringData& d) noexcept
{
    const float t = d.value(kGsPlectrumType);
    return t <= 0.0f ? 0 : (t >= 3.0f ? 3 : static_cast<int>(t));
}

void computeEffective(GuitarStringData& d, GuitarSlot base) noexcept
{
    for (const OffsetPair& pair : kOffsetPairs)
        if (pair.base == base && d.parameter[base] && d.parameter[pair.offset])
            d.effective[base] = guitarOffsetParameterValue(*d.parameter[base], *d.parameter[pair.offset]);
}

void computeAllEffective(GuitarStringData& d) noexcept
{
    for (const OffsetPair& pair : kOffsetPairs)
        computeEffective(d, pair.base);
}

void balanceTargets(const GuitarStringData& d, float& s1, float& s2) noexcept
{
    const float angle = d.value(kGsBalance) * kHalfPi;
    s1 = kSqrt2 * std::cos(angle);
    s2 = kSqrt2 * std::sin(angle);
}

void dryWetTargets(const GuitarStringData& d, float& a, float& b) noexcept
{
    const float theta = d.value(kGsDryWetBalance);
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    a = 12.0f * (c * s) * (c * s);
    b = 12.0f * (c * c) * (c * c);
}

void retarget(LinearRamp& ramp, float target) noexcept
{
    ramp.length = 500;
    ramp.setTarget(target);
}

// ---- Coefficient routines ----

float onePolePhaseDelay(float b0, float b1, float a1, float w) noexcept
{
    const float numerator[2] = {b0, b1};
    const float denominator[2] = {1.0f, a1};
    return guitarPhaseDelay(numerator, 2, denominator, 2, w);
}

float allpassPhaseDelay(const GuitarAllpass& section, float w) noexcept
{
    return guitarPhaseDelay(section.b, 5, section.a, 5, w);
}

void updateBodyFilter(GuitarStringData& d) noexcept
{
    static constexpr float kFactors[5] = {0.8f, 0.9f, 1.0f, 1.05f, 1.1f};
    int size = static_cast<int>(d.value(kGsBodySize));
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

void storeOnePoleLoss(float* c, float b0, float a1) noexcept
{
    for (int k = 0; k < 8; ++k)
        c[k] = 0.0f;
    c[0] = b0;
    c[4] = 1.0f;
    c[5] = a1;
}

void selectLoopDelays(GuitarStringData& d) noexcept
{
    for (int p = 0; p < 2; ++p)
        d.loopFilterDelay[p][0] = d.loopFilterDelay[p][d.openString ? 2 : 1];
}

int openDelayWhole(const GuitarStringData& d) noexcept
{
    return floorToInt(d.sampleRate / (2.0f * d.referenceFrequency));
}

void updateLoopFilters(GuitarStringData& d) noexcept
{
    const float fs = d.sampleRate;
    const float n = static_cast<float>(openDelayWhole(d));
    const float w = 6.283186f * d.referenceFrequency / fs;
    for (int p = 0; p < 2; ++p) {
        const float gain = std::exp(-d.value(p == 0 ? kGsDelta0S1 : kGsDelta0S2) * n / fs);
        const float a = guitarCompensatedLowpass(fs, 441000.0f * d.effective[p == 0 ? kGsGammaS1 : kGsGammaS2]);
        const float b0 = gain * a / (a + 1.0f);
        const float a1 = -1.0f / (a + 1.0f);
        storeOnePoleLoss(d.loopFilter[0][p], b0, a1);
        const float delay = onePolePhaseDelay(b0, 0.0f, a1, w);
        d.loopFilterDelay[p][0] = d.loopFilterDelay[p][1] = d.loopFilterDelay[p][2] = delay;
    }
    d.loopFilterDirty = 0;
}

void updateElectricLoopFilters(GuitarStringData& d) noexcept
{
    const float fs = d.sampleRate;
    const float f = d.referenceFrequency;
    const float n = static_cast<float>(openDelayWhole(d));
    const float g1 = d.effective[kGsGammaS1];
    const float g2 = d.effective[kGsGammaS2];
    const float gains[2] = {std::exp(-d.value(kGsDelta0S1) * n / fs), std::exp(-d.value(kGsDelta0S2) * n / fs)};
    const float x = 5.2631578e-05f * g1 - 0.05263158f;
    const float shape = x * x * 240.0f + 1.0f;
    const float corners[2] = {0.07625225f * f * shape, 0.11437837f * f * shape};
    const float w = 6.283186f * f / fs;
    for (int set = 0; set < 2; ++set)
        for (int p = 0; p < 2; ++p) {
            const float y = corners[set] * (p == 0 ? g1 : g2) / fs;
            const float b0 = gains[p] * y / (y + 1.0f);
            const float a1 = -1.0f / (y + 1.0f);
            storeOnePoleLoss(d.loopFilter[set][p], b0, a1);
            d.loopFilterDelay[p][set + 1] = onePolePhaseDelay(b0, 0.0f, a1, w);
        }
    selectLoopDelays(d);
    d.loopFilterDirty = 0;
}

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
            const float k[3] = {e1, e2 / (e1 * e1), e3 / ((e2 / (e1 * e1)) * (e2 / (e1 * e1)) * (e1 * e1))};
            float b0[3], b1[3], a1[3];
            for (int i = 0; i < 3; ++i) {
                b0[i] = k[i] * (k[i] + t[i]) / (1.0f + k[i] * t[i]);
                b1[i] = k[i] * (t[i] - k[i]) / (1.0f + k[i] * t[i]);
                a1[i] = (k[i] * t[i] - 1.0f) / (k[i] * t[i] + 1.0f);
            }
            const float g = std::exp(-delta * n / fs);
            float* c = d.loopFilter[set][p];
            c[0] = g * b0[0] * b0[1] * b0[2];
            c[1] = g * ((b0[0] * b1[1] + b1[0] * b0[1]) * b0[2] + b0[0] * b0[1] * b1[2]);
            c[2] = g * ((b0[0] * b1[1] + b1[0] * b0[1]) * b1[2] + b1[0] * b1[1] * b0[2]);
            c[3] = g * b1[0] * b1[1] * b1[2];
            c[4] = 1.0f;
            c[5] = a1[0] + a1[1] + a1[2];
            c[6] = a1[0] * a1[1] + (a1[0] + a1[1]) * a1[2];
            c[7] = a1[0] * a1[1] * a1[2];
            d.loopFilterDelay[p][set + 1] = guitarPhaseDelay(c, 4, c + 4, 4, w);
        }
    }
    selectLoopDelays(d);
    d.loopFilterDirty = 0;
}

void updateAnyLoopFilters(GuitarStringData& d) noexcept
{
    if (d.variant == GuitarVariant::Electric)
        updateElectricLoopFilters(d);
    else if (d.variant == GuitarVariant::Px1)
        updateShelfLoopFilters(d);
    else
        updateLoopFilters(d);
}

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

void setOnePoleLowpass(GuitarOnePole& f, float t) noexcept
{
    f.b0 = f.b1 = t / (t + 1.0f);
    f.a0 = 1.0f;
    f.a1 = (t - 1.0f) / (t + 1.0f);
}

void updateNutFilter(GuitarStringData& d) noexcept
{
    const float fc = std::fmin(0.4f * d.sampleRate, d.effective[kGsNutFrequency] * d.referenceFrequency);
    setOnePoleLowpass(d.nutFilter, std::tan(fc * 3.14159f / d.sampleRate));
}

void updatePlectrumFilter(GuitarStringData& d) noexcept
{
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

// Three-tap interpolator for the palm path's fractional delay u.
void palmWindow(GuitarStringData& d, float u) noexcept
{
    d.palmCoefficients[0] = 0.5f * (u - 1.0f) * (u - 2.0f);
    d.palmCoefficients[1] = -u * (u - 2.0f);
    d.palmCoefficients[2] = 0.5f * u * (u - 1.0f);
}

void updatePalmFilter(GuitarStringData& d) noexcept
{
    const float fs = d.sampleRate;
    const float fc = std::fmin(0.4f * fs, d.effective[kGsPmFrequency] * d.referenceFrequency);
    setOnePoleLowpass(d.palmFilter, std::tan(3.14159f * fc / fs));
    const float w0 = 6.283186f * d.referenceFrequency / fs;
    const float b0 = d.palmFilter.b0;
    const float a1 = d.palmFilter.a1;
    const float phi = std::atan2(-b0 * std::sin(w0), b0 * std::cos(w0) + b0) -
                      std::atan2(-a1 * std::sin(w0), a1 * std::cos(w0) + 1.0f);
    const float r = phi / w0 - 0.5f;
    d.palmDelay = floorToInt(r);
    const float q = r - static_cast<float>(d.palmDelay);
    d.palmCoefficients[0] = (q / 2.0f - 0.25f) * (q - 1.5f);
    d.palmCoefficients[1] = -(q + 0.5f) * (q - 1.5f);
    d.palmCoefficients[2] = (q / 2.0f - 0.25f) * (q + 0.5f);
}

void updatePluckTaps(GuitarStringData& d) noexcept
{
    const float open = d.sampleRate / (2.0f * d.referenceFrequency);
    for (int p = 0; p < 2; ++p) {
        float dp = d.loopFilterDelay[p][0];
        if (d.variant == GuitarVariant::Px1 || (d.variant == GuitarVariant::Acoustic && d.dispersionMode != 1))
            dp += d.dispersionDelay[p];
        int32_t n = floorToInt((open - 0.5f * dp) * d.effective[kGsPlectrumPosition]);
        if (n < 4)
            n = 3;
        if (n > kGuitarRail / 2)
            n = kGuitarRail / 2;
        d.taps[p][kTapPluckA] = wrap(d.taps[p][kTapBridgeWrite] - n);
        d.taps[p][kTapPluckB] = wrap(d.taps[p][kTapBridgeRead] + n);
    }
    d.tapsDirty = 0;
}

void updateSwitchingRamp(GuitarStringData& d) noexcept
{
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
    const float angle = d.effective[kGsModeCoupling] * 0.01745328f;
    d.couplingCos = std::cos(angle);
    d.couplingSin = std::sin(angle);
}

float dispersionThreshold() noexcept { return 0.025f; }

} // namespace

// ---- Shared designs ----

const char* guitarSlotName(GuitarSlot slot) noexcept { return slot < kGsSlotCount ? kSlots[slot].name : ""; }
int guitarSlotId(GuitarSlot slot) noexcept { return slot < kGsSlotCount ? kSlots[slot].id : -1; }

float guitarCompensatedLowpass(float sampleRate, float fc) noexcept
{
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
    if (inharmonicity < threshold)
        return 0.0f;
    const float l = inharmonicity * (sampleRate / 4.0f) / (2.0f * frequency);
    return -l / (l + 2.0f);
}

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
    return (argument(denominator, denominatorCount) - argument(numerator, numeratorCount)) / w;
}

void guitarLagrange5(float delay, float* h) noexcept
{
    const float x = delay;
    h[0] = (x - 1.0f) * (x - 2.0f) * (x - 3.0f) * (x - 4.0f) / 24.0f;
    h[1] = -x * (x - 2.0f) * (x - 3.0f) * (x - 4.0f) / 6.0f;
    h[2] = x * (x - 1.0f) * (x - 3.0f) * (x - 4.0f) / 4.0f;
    h[3] = -x * (x - 1.0f) * (x - 2.0f) * (x - 4.0f) / 6.0f;
    h[4] = x * (x - 1.0f) * (x - 2.0f) * (x - 3.0f) / 24.0f;
}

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
    windowA = wrap(windowA);
    windowB = wrap(windowB);
    guitarLagrange5(delay, h);
}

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
    const float p = base.getPositionFloat();
    float shifted = p + offset.getValue();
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
    computeAllEffective(d);
    if (v == GuitarVariant::Px1) {
        float a, b;
        dryWetTargets(d, a, b);
        d.dryWetRamp[0].length = d.dryWetRamp[1].length = 500;
        d.dryWetRamp[1].jumpTo(b);
        d.dryWetRamp[0].jumpTo(a);
    }
    if (v == GuitarVariant::Acoustic)
        d.dispersionMode = d.value(kGsVariableInharmonicityOn) != 0.0f ? 1 : 0;
    std::memset(d.rail, 0, sizeof d.rail);

    const float semitones = d.value(kGsSemitoneOffset);
    const float s = std::exp2(semitones / 12.0f);
    d.referenceFrequency = 261.625f * s;
    float h = fs / (523.25f * s);
    if (!(h <= kGuitarMaxHalfPeriod) || !(h >= 1.0f)) {
        // Too long for the rails (or not a number): the open string sounds at the longest delay
        // the rails hold, or at the shortest one for an absurdly high pitch.
        h = h >= 1.0f || !(h == h) ? kGuitarMaxHalfPeriod : 1.0f;
        d.referenceFrequency = fs / (2.0f * h);
    }
    d.halfPeriod = h;
    d.outputGain = 0.2f;

    const float w = 6.283186f * d.referenceFrequency / fs;
    const int32_t n = floorToInt(h);
    for (int p = 0; p < 2; ++p) {
        if (v != GuitarVariant::Px1) {
            const float b = d.effective[p == 0 ? kGsInharmonicityS1 : kGsInharmonicityS2];
            const float coefficient = guitarDispersionCoefficient(b, d.referenceFrequency, fs, dispersionThreshold());
            guitarDesignAllpass(d.dispersion[p][0], coefficient);
            if (v == GuitarVariant::Acoustic)
                guitarDesignAllpass(d.dispersion[p][1], coefficient);
            d.dispersionDelay[p] = allpassPhaseDelay(d.dispersion[p][0], w);
        }
        int32_t* t = d.taps[p];
        for (int k = 0; k < kTapCount; ++k)
            t[k] = 0;
        t[kTapBridgeWrite] = n + 18;
        t[kTapNutWrite] = n + 18;
        guitarPlaceJunction(h, t[kTapBridgeWrite], t[kTapBridgeRead], t[kTapJunctionA], t[kTapJunctionB],
                            t[kTapWindowA], t[kTapWindowB], d.fretWindow[p][0].c);
    }

    d.stringState = 0;
    d.bank = 1;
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
    d.plectrumAdmittance[0] = -1.0f / (2.0f * d.outputGain * fs);
    d.plectrumAdmittance[1] = -0.5f / d.outputGain;

    updateSwitchingRamp(d);
    updateMutingRamp(d);
    const float attack = 4398.23f / fs;
    d.attackRamp[0] = attack - 1.0f;
    d.attackRamp[1] = attack;
    d.impedanceRamp[0] = d.switchingRamp[0];
    d.impedanceRamp[1] = d.switchingRamp[1];
    d.prePluckTime = 0.005f;

    std::memset(d.bodyState, 0, sizeof d.bodyState);
    if (v != GuitarVariant::Electric)
        updateBodyFilter(d);
    std::memset(d.loopState, 0, sizeof d.loopState);
    updateAnyLoopFilters(d);
    for (int p = 0; p < 2; ++p) {
        std::memset(d.dispersionFixed[p].w, 0, sizeof d.dispersionFixed[p].w);
        for (int b = 0; b < 2; ++b)
            std::memset(d.dispersion[p][b].w, 0, sizeof d.dispersion[p][b].w);
    }
    if (v == GuitarVariant::Electric)
        d.dispersionDirty = 0;
    else
        updateFixedDispersion(d);

    updatePluckTaps(d);

    const float t20 = std::tan(62.831856f / fs);
    d.outputLowpass.b0 = d.outputLowpass.b1 = t20 / (t20 + 1.0f);
    d.outputLowpass.a0 = 1.0f;
    d.outputLowpass.a1 = (t20 - 1.0f) / (t20 + 1.0f);
    d.outputLowpassState = 0.0f;

    updateNutFilter(d);
    d.nutState[0] = d.nutState[1] = 0.0f;
    d.palmState[0] = d.palmState[1] = 0.0f;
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
    updatePlectrumFilter(d);
}

// ---- Block processing ----

namespace {

inline void scatter(float z, float& r, float& t) noexcept
{
    r = -z / (z + 2.0f);
    t = 2.0f / (z + 2.0f);
}

inline float runAllpass(GuitarAllpass& s, float x) noexcept
{
    float* w = s.w;
    const float wn = x - (s.a[1] * w[1] + s.a[2] * w[2] + s.a[3] * w[3] + s.a[4] * w[4]);
    const float y = s.b[0] * wn + s.b[1] * w[1] + s.b[2] * w[2] + s.b[3] * w[3] + s.b[4] * w[4];
    w[4] = w[3];
    w[3] = w[2];
    w[2] = w[1];
    w[1] = wn;
    w[0] = wn;
    return y;
}

inline double runBody(const double* c, double* state, double x) noexcept
{
    const double w = x - c[4] * state[1] - c[5] * state[2];
    const double y = c[0] * w + c[1] * state[1] + c[2] * state[2];
    state[2] = state[1];
    state[1] = w;
    state[0] = w;
    return y;
}

inline float window5(const float* c, const float* h) noexcept
{
    return c[0] * h[0] + c[1] * h[1] + c[2] * h[2] + c[3] * h[3] + c[4] * h[4];
}

inline void pushHistory(float* h, float x) noexcept
{
    h[4] = h[3];
    h[3] = h[2];
    h[2] = h[1];
    h[1] = h[0];
    h[0] = x;
}

inline void impedanceStep(float& z, float target, const float* k) noexcept { z = target * k[1] - z * k[0]; }
inline void admittanceStep(float& z, float target, const float* k) noexcept
{
    z = 1.0f / (k[1] / target - k[0] / z);
}

// One pass of a junction: towards the nut through the window on rail b, towards the bridge
// through the window on rail a (and the bank's dispersion section where it acts). Inlined by force:
// it runs twice every sample, and GCC otherwise keeps it a call.
template <bool Dispersion>
[[gnu::always_inline]] inline void junction(float* railA, float* railB, int32_t ja, int32_t jb, int32_t wa,
                                            int32_t wb, GuitarWindow& win, GuitarAllpass& dispersion, float r,
                                            float t) noexcept
{
    pushHistory(win.historyB, railB[wb]);
    railA[ja] = t * railA[ja] + r * window5(win.c, win.historyB);
    pushHistory(win.historyA, railA[wa]);
    float v = window5(win.c, win.historyA);
    if constexpr (Dispersion)
        v = runAllpass(dispersion, v + 1e-22f);
    railB[jb] = r * v + t * railB[jb];
}

// The control inputs' thresholds of pitch: a step beyond it changes the fret.
constexpr float pitchThresholdOf(GuitarVariant v) noexcept
{
    return v == GuitarVariant::Electric ? 0.041666668f : 0.07692308f;
}

// A block is steady when none of its samples would move the control state (steps 1 to 9 of the
// block): the pitch within its threshold, no left-hand request, no hammer, no pitch modulation, the
// palm off, the trigger resting or held, no pluck pending and no impedance ramp. Its samples then
// run only the waveguide's steps, each as the general form runs it, so the output is the same.
bool steadyBlock(CModule* record, int n, float pitchThreshold) noexcept
{
    const GuitarStringData& d = guitarData(record);
    if (n <= 0 || d.stringState != 0 || d.prePluck || d.leftHandRequest)
        return false;
    const float* palm = inputOrSilence(record, 1);
    const float* hand = inputOrSilence(record, 2);
    const float* trigger = inputOrSilence(record, 3);
    const float* hammer = inputOrSilence(record, 4);
    const float* pitch = inputOrSilence(record, 5);
    const float* modulation = inputOrSilence(record, 6);
    const float currentPitch = d.currentPitch;
    // Muted, the hand's rise above 0.1 asks for a change; pressing, its fall below 0.1 does. Held,
    // the trigger's fall below 0.1 releases it; resting, its rise above 0.1 plucks.
    const float handLow = d.leftHandMuted ? -INFINITY : 0.1f;
    const float handHigh = d.leftHandMuted ? 0.1f : INFINITY;
    const float triggerLow = d.trigHeld ? 0.1f : -INFINITY;
    const float triggerHigh = d.trigHeld ? INFINITY : 0.1f;
    // Counted without early exits, so that the scan runs as vector compares.
    int moving = 0;
    for (int i = 0; i < n; ++i)
        moving += !(palm[i] >= 0.1f) | (hand[i] < handLow) | (hand[i] > handHigh) | (trigger[i] < triggerLow) |
                  (trigger[i] > triggerHigh) | (hammer[i] > 0.1f) |
                  (std::fabs(pitch[i] - currentPitch) > pitchThreshold) | (modulation[i] != 0.0f);
    return moving == 0;
}

template <GuitarVariant V, bool Steady>
void processString(CModule* record, int n) noexcept
{
    constexpr bool kAcoustic = V == GuitarVariant::Acoustic;
    constexpr bool kElectric = V == GuitarVariant::Electric;
    constexpr bool kPx1 = V == GuitarVariant::Px1;
    GuitarStringData& d = guitarData(record);
    const float* in1 = inputOrSilence(record, 1);
    const float* in2 = inputOrSilence(record, 2);
    const float* in3 = inputOrSilence(record, 3);
    const float* in4 = inputOrSilence(record, 4);
    const float* in5 = inputOrSilence(record, 5);
    const float* in6 = inputOrSilence(record, 6);
    const float* in7 = inputOrSilence(record, 7);
    const float* in8 = kPx1 ? inputOrSilence(record, 7) : inputOrSilence(record, 8);
    float* out[4] = {};
    for (int k = 0; k < record->outputCount && k < 4; ++k)
        out[k] = getOutputSamples(record, k + 1);

    const float fs = d.sampleRate;
    const float semitoneOctaves = d.value(kGsSemitoneOffset) / 12.0f;
    const float openBelow = kElectric ? 0.020833334f : 0.041666668f;
    const float pitchThreshold = pitchThresholdOf(V);
    const int type = plectrumType(d);
    const float nutAmplitude = d.value(kGsNutAmplitude);
    const bool bodyOnS1 = kPx1 || (kAcoustic && d.value(kGsBodyOn) > 0.5f);
    const float zMute = d.value(kGsZMute);
    const float pmFrequencyMod = kPx1 ? 0.0f : d.value(kGsPmFrequencyMod);
    const float glideLimit =
        static_cast<float>(kGuitarRail - (floorToInt(fs / (2.0f * d.referenceFrequency)) + 18) - 12);
    float (*rail)[2][kGuitarRail] = d.rail;

    if constexpr (kAcoustic) {
        const uint8_t wanted = d.value(kGsVariableInharmonicityOn) != 0.0f ? 1 : 0;
        if (d.dispersionMode != wanted)
            d.dispersionDirty = 1;
    }
    int cur = d.bank == 1 ? 0 : 1;
    float r, t, r2 = 0.0f, t2 = 0.0f;
    scatter(d.fretImpedance, r, t);
    if (d.stringState == 1)
        scatter(d.newFretImpedance, r2, t2);
    int lossSet = kAcoustic ? 0 : (d.openString ? 1 : 0);
    float palmGain = d.value(kGsPmAmplitude);
    if constexpr (kPx1) {
        if (d.palmActive)
            for (int p = 0; p < 2; ++p)
                d.taps[p][kTapPalm] = wrap(d.taps[p][kTapBridgeWrite] + d.palmDelay);
    }

    if constexpr (Steady) {
        // What the first sample's steps 3 and 4 do in a steady block: the pitch modulation is 0
        // and the palm is off. Nothing else in the block moves these flags or the dispersion mode.
        d.glideActive = 0;
        if constexpr (!kPx1)
            if (d.palmActive)
                d.palmControl = in8[0];
        d.palmActive = 0;
    }
    const uint8_t blockDispersionMode = d.dispersionMode;
    auto dispersionMode = [&] { return Steady ? blockDispersionMode : d.dispersionMode; };

    auto glideTarget = [&](float pm) {
        float g = kElectric ? 2.0f * d.halfPeriod * (fastPow2(-pm) - 1.0f)
                            : 2.0f * d.halfPeriod * (1.0f - fastPow2(pm));
        // The lengthened loop stays on the rails.
        if (!(g <= glideLimit))
            g = glideLimit;
        if (!(g >= -glideLimit))
            g = -glideLimit;
        return g;
    };

    for (int i = 0; i < n; ++i) {
        bool pitchChanged = false;
        // Steps 1 to 9 answer the control inputs; a steady block has nothing for them to do.
        if constexpr (!Steady) {
            const float velocity = in7[i];
            pitchChanged = std::fabs(in5[i] - d.currentPitch) > pitchThreshold;
            bool fretPending = false;

            // 1. Left-hand request.
            const float m2 = in2[i];
            if (d.leftHandMuted) {
                if (m2 > 0.1f)
                    d.leftHandRequest = 1;
            } else if (m2 < 0.1f) {
                d.leftHandRequest = 1;
            }

            // 2. Hammer-on start.
            if (in4[i] > 0.1f && !d.hammerActive) {
                d.hammerFilter[6] = d.effective[kGsHamAmplitude] *
                                    fastPow2((velocity - 0.5f) * d.effective[kGsHamAmplitudeMod]);
                d.hammerActive = 1;
            }

            // 3. Pitch modulation.
            const float pm = in6[i];
            if (pm == 0.0f) {
                d.glideActive = 0;
            } else if (!d.glideActive) {
                const float g = glideTarget(pm);
                d.glideDelay = g;
                const int32_t m = floorToInt(g - 1.5f);
                const float phi = g - 1.5f - static_cast<float>(m);
                guitarLagrange5(phi + 1.5f, d.glideCoefficients);
                for (int p = 0; p < 2; ++p) {
                    const int32_t gr = wrap(d.taps[p][kTapBridgeRead] - m);
                    d.taps[p][kTapGlideRead] = gr;
                    for (int k = 0; k < 4; ++k)
                        d.glideHistory[p][k] = rail[p][1][wrap(gr - k)];
                }
                d.glideCountdown = 10;
                d.glideActive = 1;
            } else if (d.glideCountdown > 1) {
                --d.glideCountdown;
            } else {
                const int32_t mOld = floorToInt(d.glideDelay - 1.5f);
                const float g = glideTarget(pm) - 1.5f;
                const int32_t mNew = floorToInt(g);
                int32_t m = mOld;
                float phi;
                if (mNew > mOld) {
                    m = mOld + 1;
                    phi = g - static_cast<float>(m);
                    if (!(phi < 1.0f))
                        phi = 0.98f;
                    for (int p = 0; p < 2; ++p) {
                        d.taps[p][kTapGlideRead] = wrap(d.taps[p][kTapGlideRead] - 1);
                        float* h = d.glideHistory[p];
                        for (int k = 0; k < 4; ++k)
                            h[k] = h[k + 1];
                    }
                } else if (mNew < mOld) {
                    m = mOld - 1;
                    phi = g - static_cast<float>(m);
                    if (phi < 0.0f)
                        phi = 0.02f;
                    for (int p = 0; p < 2; ++p) {
                        const int32_t gr = wrap(d.taps[p][kTapGlideRead] + 1);
                        d.taps[p][kTapGlideRead] = gr;
                        pushHistory(d.glideHistory[p], rail[p][1][gr]);
                    }
                } else {
                    phi = g - static_cast<float>(m);
                }
                d.glideDelay = static_cast<float>(m) + phi + 1.5f;
                guitarLagrange5(phi + 1.5f, d.glideCoefficients);
                d.glideCountdown = 10;
            }

            // 4. Palm mute.
            if constexpr (kPx1) {
                if (in1[i] >= 0.1f) {
                    d.palmActive = 0;
                } else if (!d.palmActive) {
                    d.palmCountdown = 16;
                    d.palmState[0] = d.palmState[1] = 0.0f;
                    palmGain = d.value(kGsPmAmplitude);
                    for (int p = 0; p < 2; ++p) {
                        const int32_t bw = d.taps[p][kTapBridgeWrite];
                        d.taps[p][kTapPalm] = wrap(bw + d.palmDelay);
                        d.palmHistory[p][0] = rail[p][0][bw];
                        d.palmHistory[p][1] = rail[p][0][wrap(bw - 1)];
                    }
                    d.palmActive = 1;
                }
            } else {
                bool controlChanged = false;
                if (d.palmActive) {
                    controlChanged = in8[i] != d.palmControl;
                    d.palmControl = in8[i];
                }
                if (in1[i] >= 0.1f) {
                    d.palmActive = 0;
                } else if (!d.palmActive || controlChanged) {
                    d.palmCountdown = 16;
                    if (!d.palmActive) {
                        d.palmState[0] = d.palmState[1] = 0.0f;
                        palmGain = d.value(kGsPmAmplitude);
                        d.palmControl = in8[i];
                        d.palmActive = 1;
                    }
                    float f = d.referenceFrequency * d.effective[kGsPmFrequency] *
                              fastPow2(4.0f * d.palmControl * pmFrequencyMod) / fs;
                    const float high = kElectric ? 0.45f : 20000.0f / fs;
                    const float low = kElectric ? 0.0001f : 4.0f / fs;
                    f = f > high ? high : f;
                    f = f < low || !(f == f) ? low : f;
                    setOnePoleLowpass(d.palmFilter, std::tan(3.14159f * f));
                    const float tau =
                        onePolePhaseDelay(d.palmFilter.b0, d.palmFilter.b1, d.palmFilter.a1,
                                          6.28318596f * d.referenceFrequency / fs);
                    const float delay = -tau - 0.5f;
                    const int32_t m = floorToInt(delay);
                    palmWindow(d, delay - static_cast<float>(m) + 0.5f);
                    for (int p = 0; p < 2; ++p) {
                        const int32_t bw = d.taps[p][kTapBridgeWrite];
                        d.taps[p][kTapPalm] = wrap(bw + m);
                        d.palmHistory[p][0] = rail[p][0][bw];
                        d.palmHistory[p][1] = rail[p][0][wrap(bw - 1)];
                    }
                }
            }

            // 5. Pending coefficient updates at a pluck.
            if (in3[i] > 0.1f && !d.trigHeld) {
                const bool any = d.loopFilterDirty || d.dispersionDirty || d.tapsDirty;
                if (d.loopFilterDirty) {
                    updateAnyLoopFilters(d);
                    d.tapsDirty = 1;
                    pitchChanged = true;
                }
                if (d.dispersionDirty) {
                    if constexpr (kElectric) {
                        d.dispersionDirty = 0;
                    } else {
                        updateFixedDispersion(d);
                        if constexpr (kAcoustic)
                            d.dispersionMode = d.value(kGsVariableInharmonicityOn) != 0.0f ? 1 : 0;
                    }
                    pitchChanged = true;
                }
                if (any)
                    updatePluckTaps(d);
            }

            // 6. Left-hand state machine.
            if (!d.prePluck) {
                if (d.stringState != 1 && pitchChanged) {
                    if (d.leftHandRequest) {
                        if (m2 >= 0.1f) {
                            d.newFretTarget = 1000.0f;
                            d.leftHandMuted = 0;
                        } else {
                            d.newFretTarget = zMute;
                            d.leftHandMuted = 1;
                        }
                        d.leftHandRequest = 0;
                    } else {
                        d.newFretTarget = d.leftHandMuted ? zMute : 1000.0f;
                    }
                    d.rampCountdown = floorToInt(d.value(kGsSwitchingTime) * fs);
                    d.impedanceRamp[0] = d.switchingRamp[0];
                    d.impedanceRamp[1] = d.switchingRamp[1];
                    d.currentPitch = in5[i];
                    d.fretTarget = 0.001f;
                    d.newFretImpedance = 0.001f;
                    scatter(d.newFretImpedance, r2, t2);
                    pitchChanged = false;
                    fretPending = true;
                    d.stringState = 1;
                } else if (d.stringState != 1 && d.leftHandRequest) {
                    if (m2 >= 0.1f) {
                        d.rampCountdown = floorToInt(d.value(kGsSwitchingTime) * fs);
                        d.impedanceRamp[0] = d.switchingRamp[0];
                        d.impedanceRamp[1] = d.switchingRamp[1];
                        d.fretTarget = 1000.0f;
                        d.leftHandMuted = 0;
                    } else {
                        d.rampCountdown = floorToInt(d.value(kGsMutingTime) * fs);
                        d.impedanceRamp[0] = d.mutingRamp[0];
                        d.impedanceRamp[1] = d.mutingRamp[1];
                        d.fretTarget = zMute;
                        d.leftHandMuted = 1;
                    }
                    d.leftHandRequest = 0;
                    d.stringState = 2;
                }
            }

            // 7. Right-hand trigger and plectrum start.
            if (d.trigHeld) {
                if (in3[i] < 0.1f)
                    d.trigHeld = 0;
            } else if (in3[i] > 0.1f) {
                if (d.stringState != 0) {
                    d.impedanceRamp[0] = d.attackRamp[0];
                    d.impedanceRamp[1] = d.attackRamp[1];
                }
                d.rampCountdown = floorToInt(d.prePluckTime * fs);
                d.prePluck = 1;
                d.trigHeld = 1;
            }
            if (d.prePluck) {
                bool start;
                if (d.stringState == 0)
                    start = --d.rampCountdown <= 0;
                else
                    start = d.rampCountdown <= 0;
                if (start) {
                    const float q = velocity - 0.5f;
                    const float stiffnessMod = fastPow2(q * d.effective[kGsPlectrumStiffnessMod]);
                    const bool nonlinear = type == 3 && !kElectric;
                    d.pluckStiffness = d.effective[kGsPlectrumStiffness] * (nonlinear ? 10.0f : 1.0f) * stiffnessMod;
                    d.pluckDamping = d.value(kGsPlectrumDamping) * (nonlinear ? 6.0f : 1.0f) * stiffnessMod;
                    if constexpr (kAcoustic) {
                        d.pluckSpeed = d.value(kGsPlectrumSpeed) * fastPow2(q * d.effective[kGsPlectrumDampingMod]);
                        d.pluckProtrusion = d.value(kGsPlectrumProtrusion);
                    } else {
                        d.pluckSpeed = kElectric ? d.value(kGsPlectrumSpeed) *
                                                       fastPow2(q * d.effective[kGsPlectrumSpeedMod])
                                                 : d.value(kGsPlectrumSpeed);
                        d.pluckProtrusion =
                            d.value(kGsPlectrumProtrusion) * fastPow2(q * d.effective[kGsPlectrumDampingMod]);
                    }
                    d.plectrumY = -0.0001f;
                    d.plectrumIdle = 0;
                    d.prePluck = 0;
                }
            }

            // 8. Fret change.
            if (fretPending) {
                float pitch = in5[i];
                d.openString = pitch < semitoneOctaves + 0.041666668f ? 1 : 0;
                if (pitch < semitoneOctaves - openBelow)
                    pitch = semitoneOctaves;
                selectLoopDelays(d);
                if constexpr (!kAcoustic)
                    lossSet = d.openString ? 1 : 0;
                const float factor = fastPow2(pitch);
                float half = fs / (523.25f * factor);
                if (!(half <= kGuitarMaxHalfPeriod))
                    half = kGuitarMaxHalfPeriod;
                d.halfPeriod = half;
                const int other = 1 - cur;
                for (int p = 0; p < 2; ++p) {
                    if (kElectric || (kAcoustic && d.dispersionMode == 1)) {
                        const float b = d.effective[p == 0 ? kGsInharmonicityS1 : kGsInharmonicityS2];
                        GuitarAllpass& section = d.dispersion[p][other];
                        guitarDesignAllpass(section, guitarDispersionCoefficient(b, 261.625f * factor, fs,
                                                                                 dispersionThreshold()));
                        std::memset(section.w, 0, sizeof section.w);
                        d.dispersionDelay[p] = allpassPhaseDelay(section, 1643.8385f * factor / fs);
                    }
                    float u = half - 0.5f * (d.loopFilterDelay[p][0] + d.dispersionDelay[p]);
                    u = u < 0.0f || !(u == u) ? 0.0f : u;
                    int32_t* tp = d.taps[p];
                    guitarPlaceJunction(u, tp[kTapBridgeWrite], tp[kTapBridgeRead], tp[kTapJunction2A],
                                        tp[kTapJunction2B], tp[kTapWindow2A], tp[kTapWindow2B],
                                        d.fretWindow[p][other].c);
                }
            }

            // 9. Impedance ramps.
            if (d.stringState == 2) {
                if (d.rampCountdown-- >= 2) {
                    if (d.leftHandMuted)
                        impedanceStep(d.fretImpedance, d.fretTarget, d.impedanceRamp);
                    else
                        admittanceStep(d.fretImpedance, d.fretTarget, d.impedanceRamp);
                    scatter(d.fretImpedance, r, t);
                } else {
                    d.stringState = 0;
                }
            } else if (d.stringState == 1) {
                if (d.rampCountdown-- >= 2) {
                    for (int p = 0; p < 2; ++p)
                        for (int k = kTapJunction2A; k <= kTapWindow2B; ++k)
                            d.taps[p][k] = wrap(d.taps[p][k] + 1);
                    impedanceStep(d.fretImpedance, d.fretTarget, d.impedanceRamp);
                    admittanceStep(d.newFretImpedance, d.newFretTarget, d.impedanceRamp);
                    scatter(d.fretImpedance, r, t);
                    scatter(d.newFretImpedance, r2, t2);
                } else {
                    d.bank = d.bank == 1 ? 0 : 1;
                    cur = d.bank == 1 ? 0 : 1;
                    for (int p = 0; p < 2; ++p)
                        for (int k = 0; k < 4; ++k)
                            d.taps[p][kTapJunctionA + k] = d.taps[p][kTapJunction2A + k];
                    d.fretImpedance = d.newFretImpedance;
                    r = r2;
                    t = t2;
                    d.stringState = 0;
                }
            }
        }

        // 10. Bridge.
        float x[2], y[2];
        for (int p = 0; p < 2; ++p) {
            int32_t* tp = d.taps[p];
            tp[kTapBridgeRead] = wrap(tp[kTapBridgeRead] + 1);
            float xp;
            if (!Steady && d.glideActive) {
                tp[kTapGlideRead] = wrap(tp[kTapGlideRead] + 1);
                pushHistory(d.glideHistory[p], rail[p][1][tp[kTapGlideRead]]);
                xp = window5(d.glideCoefficients, d.glideHistory[p]);
            } else {
                xp = rail[p][1][tp[kTapBridgeRead]];
            }
            if (kPx1 || (kAcoustic && dispersionMode() == 0))
                xp = runAllpass(d.dispersionFixed[p], xp);
            if (!kElectric && (p == 1 ? kAcoustic : bodyOnS1)) {
                const float first = static_cast<float>(runBody(d.bodyBand[0], d.bodyState[p][0], xp));
                xp = static_cast<float>(runBody(d.bodyBand[1], d.bodyState[p][1], first));
            }
            x[p] = xp;
            const float* c = d.loopFilter[lossSet][p];
            float* s = d.loopState[p];
            if constexpr (kPx1) {
                const float w = xp - (c[5] * s[1] + c[6] * s[2] + c[7] * s[3]);
                y[p] = c[0] * w + c[1] * s[1] + c[2] * s[2] + c[3] * s[3];
                s[3] = s[2];
                s[2] = s[1];
                s[1] = w;
            } else {
                const float w = xp - c[5] * s[1];
                y[p] = c[0] * w + c[1] * s[1];
                s[1] = w;
            }
        }
        const float y1 = y[1] * d.couplingSin + y[0] * d.couplingCos;
        const float y2 = y[0] * d.couplingSin - y[1] * d.couplingCos;
        d.taps[0][kTapBridgeWrite] = wrap(d.taps[0][kTapBridgeWrite] + 1);
        d.taps[1][kTapBridgeWrite] = wrap(d.taps[1][kTapBridgeWrite] + 1);
        rail[0][0][d.taps[0][kTapBridgeWrite]] = -y1;
        rail[1][0][d.taps[1][kTapBridgeWrite]] = y2;

        // 11. Palm path.
        if (!Steady && d.palmActive) {
            const float written[2] = {-y1, y2};
            float o[2];
            for (int p = 0; p < 2; ++p) {
                d.taps[p][kTapPalm] = wrap(d.taps[p][kTapPalm] + 1);
                float* h = d.palmHistory[p];
                const float v = d.palmCoefficients[0] * written[p] + d.palmCoefficients[1] * h[0] +
                                d.palmCoefficients[2] * h[1];
                h[2] = h[1];
                h[1] = h[0];
                h[0] = written[p];
                const float w = v - d.palmFilter.a1 * d.palmState[p];
                o[p] = d.palmFilter.b0 * w + d.palmFilter.b1 * d.palmState[p];
                d.palmState[p] = w;
            }
            if (d.palmCountdown < 1) {
                rail[0][0][d.taps[0][kTapPalm]] = o[0] * palmGain;
                rail[1][0][d.taps[1][kTapPalm]] = o[1] * palmGain;
            } else {
                --d.palmCountdown;
            }
        }

        // 12. Output value.
        const float s1w = d.balanceRamp[0].current;
        const float s2w = d.balanceRamp[1].current;
        float sum = 0.0f;
        if constexpr (!kElectric) {
            sum = d.outputGain * (s1w * (x[0] + y1) + s2w * (x[1] - y2));
            if (type == 0) {
                const float w = sum - d.outputLowpass.a1 * d.outputLowpassState;
                sum = (d.outputLowpass.b0 * w + d.outputLowpass.b1 * d.outputLowpassState) * 70.0f;
                d.outputLowpassState = w;
            } else if (type != 3) {
                sum *= 4.0f;
            }
        }

        // 13. Hammer value.
        float hammer = 0.000001f;
        if (d.hammerActive) {
            float* hf = d.hammerFilter;
            hammer = hf[0] * hf[6] + hf[1] * hf[7] + hf[2] * hf[8];
            hf[8] = hf[7];
            hf[7] = hf[6];
            hf[6] = -hf[4] * hf[7] - hf[5] * hf[8];
            if (std::fabs(hammer) < 0.000001f)
                d.hammerActive = 0;
        }

        // 14. Plectrum and injection.
        for (int p = 0; p < 2; ++p) {
            d.taps[p][kTapPluckA] = wrap(d.taps[p][kTapPluckA] + 1);
            d.taps[p][kTapPluckB] = wrap(d.taps[p][kTapPluckB] + 1);
        }
        {
            float& xa = rail[0][0][d.taps[0][kTapPluckA]];
            float& xb = rail[0][1][d.taps[0][kTapPluckB]];
            float& za = rail[1][0][d.taps[1][kTapPluckA]];
            float& zb = rail[1][1][d.taps[1][kTapPluckB]];
            const float halfOverGain = 0.5f / d.outputGain;
            GuitarOnePole& pf = d.plectrumFilter;
            auto filter = [&](float f) {
                const float w = f - pf.a1 * d.plectrumState;
                const float result = pf.b0 * w + pf.b1 * d.plectrumState;
                d.plectrumState = w;
                return result;
            };
            if (!d.plectrumIdle) {
                const float s = xa + xb;
                const float rate = d.plectrumRate;
                const float c0 = d.plectrumAdmittance[0];
                const float c1 = d.plectrumAdmittance[1];
                const float k = d.pluckStiffness;
                const float rr = d.pluckDamping;
                const float v = d.pluckSpeed;
                const float pp = d.pluckProtrusion;
                const float yBefore = d.plectrumY;
                const float yy = yBefore + v / rate - s / rate;
                const float dd = v - s;
                const float linear = 1.0f - (k * c0 + rr * c1);
                float f = 0.0f;
                float injected;
                bool released = false;
                float yNew = yy;
                if (type == 0) {
                    if constexpr (kAcoustic)
                        injected = filter(1.0f) * halfOverGain;
                    else
                        injected = halfOverGain;
                    released = true;
                } else {
                    if (type == 1) {
                        f = (k * yy + rr * dd) / linear;
                        const float reach = yy + f * c0;
                        if (!(reach >= 0.0f && reach <= pp))
                            f = 0.0f;
                    } else if (type == 2) {
                        if (yBefore > 0.0f && yBefore <= 0.5f * pp)
                            f = (k * yy + rr * dd) / linear;
                        else if (yBefore > 0.5f * pp && yBefore < pp)
                            f = (k * (yy - pp) + rr * dd) / linear;
                    } else if (yBefore > 0.0f && yBefore < pp) {
                        f = kElectric ? guitarNonlinearPlectrumForce(yy, dd, c0, c1, k, rr, pp, 0.01f, 20)
                                      : guitarNonlinearPlectrumForce(yy, dd, c0, c1, k, rr, pp, 1e-05f, 100);
                    }
                    const float filtered = filter(f);
                    const float moving = kAcoustic ? f : filtered;
                    if (type == 1)
                        yNew = yy + moving * c0;
                    else
                        yNew = yy - moving / (2.0f * d.outputGain * rate);
                    released = yNew > 0.1f;
                    injected = filtered * halfOverGain;
                }
                d.plectrumY = yNew;
                if (released)
                    d.plectrumIdle = 1;
                xa = xa + hammer + injected;
                xb = xb + hammer + injected;
                if constexpr (kAcoustic) {
                    za += injected + hammer;
                    zb += injected + hammer;
                } else if constexpr (kElectric) {
                    za += injected + 0.000001f;
                    zb += injected + 0.000001f;
                }
            } else {
                const float tail = filter(0.0f) * halfOverGain;
                xa += tail + hammer;
                xb += tail + hammer;
                if constexpr (kAcoustic) {
                    za += hammer;
                    zb += hammer;
                } else if constexpr (kElectric) {
                    za += tail + 0.000001f;
                    zb += tail + 0.000001f;
                } else if (!d.hammerActive) {
                    za += hammer;
                    zb += hammer;
                }
            }
        }

        // 15 and 16. Fret junctions.
        for (int p = 0; p < 2; ++p) {
            int32_t* tp = d.taps[p];
            for (int k = kTapJunctionA; k <= kTapWindowB; ++k)
                tp[k] = wrap(tp[k] + 1);
            const bool dispersion = kElectric || (kAcoustic && dispersionMode() == 1);
            if (dispersion)
                junction<true>(rail[p][0], rail[p][1], tp[kTapJunctionA], tp[kTapJunctionB], tp[kTapWindowA],
                               tp[kTapWindowB], d.fretWindow[p][cur], d.dispersion[p][cur], r, t);
            else
                junction<false>(rail[p][0], rail[p][1], tp[kTapJunctionA], tp[kTapJunctionB], tp[kTapWindowA],
                                tp[kTapWindowB], d.fretWindow[p][cur], d.dispersion[p][cur], r, t);
        }
        if (!Steady && d.stringState == 1) {
            const int other = 1 - cur;
            for (int p = 0; p < 2; ++p) {
                int32_t* tp = d.taps[p];
                const bool dispersion = kElectric || (kAcoustic && d.dispersionMode == 1);
                if (dispersion)
                    junction<true>(rail[p][0], rail[p][1], tp[kTapJunction2A], tp[kTapJunction2B], tp[kTapWindow2A],
                                   tp[kTapWindow2B], d.fretWindow[p][other], d.dispersion[p][other], r2, t2);
                else
                    junction<false>(rail[p][0], rail[p][1], tp[kTapJunction2A], tp[kTapJunction2B],
                                    tp[kTapWindow2A], tp[kTapWindow2B], d.fretWindow[p][other],
                                    d.dispersion[p][other], r2, t2);
            }
        }

        // 17. Nut.
        for (int p = 0; p < 2; ++p) {
            int32_t* tp = d.taps[p];
            tp[kTapNutRead] = wrap(tp[kTapNutRead] + 1);
            tp[kTapNutWrite] = wrap(tp[kTapNutWrite] + 1);
            const float input = kElectric ? rail[p][0][tp[kTapNutRead]] + 1e-22f : rail[p][0][tp[kTapNutRead]];
            const float w = input - d.nutFilter.a1 * d.nutState[p];
            rail[p][1][tp[kTapNutWrite]] = (d.nutFilter.b0 * w + d.nutFilter.b1 * d.nutState[p]) * (-nutAmplitude);
            d.nutState[p] = w;
        }

        // 18. Outputs.
        if constexpr (kAcoustic) {
            const float g3 = type == 3 ? 0.05f : 0.2f;
            if (out[0])
                out[0][i] = sum;
            if (out[1])
                out[1][i] = 0.0f;
            if (out[2])
                out[2][i] = (s2w * y2 - s1w * y1) * g3;
            if (out[3])
                out[3][i] = (s2w * x[1] + s1w * x[0]) * g3;
        } else if constexpr (kElectric) {
            if (out[0])
                out[0][i] = s2w * y2 - s1w * y1;
            if (out[1])
                out[1][i] = s2w * x[1] + s1w * x[0];
        } else {
            if (out[0])
                out[0][i] = sum * d.dryWetRamp[0].current;
            if (out[1])
                out[1][i] = sum * d.dryWetRamp[1].current;
        }

        // 19. Ramps.
        d.balanceRamp[0].advance();
        d.balanceRamp[1].advance();
        if constexpr (kPx1) {
            d.dryWetRamp[1].advance();
            d.dryWetRamp[0].advance();
        }
        // A flag byte may share memory with anything, so the steady form, where no pitch
        // changes, stores it once after the loop instead of after every sample.
        if constexpr (!Steady)
            d.pitchChangePending = pitchChanged ? 1 : 0;
    }
    if constexpr (Steady)
        d.pitchChangePending = 0;
}

template <GuitarVariant V>
void processVariant(CModule* record, int n) noexcept
{
    if (steadyBlock(record, n, pitchThresholdOf(V)))
        processString<V, true>(record, n);
    else
        processString<V, false>(record, n);
}

void processAnyString(CModule* record, int n)
{
    switch (guitarData(record).variant) {
    case GuitarVariant::Electric:
        processVariant<GuitarVariant::Electric>(record, n);
        break;
    case GuitarVariant::Px1:
        processVariant<GuitarVariant::Px1>(record, n);
        break;
    default:
        processVariant<GuitarVariant::Acoustic>(record, n);
        break;
    }
}

void tickNothing(CModule*) {}

} // namespace

// ---- Messages, panel values, state text ----

namespace {

void notify(CModule* record, int id)
{
    if (record->hostWriter)
        record->hostWriter->writeQueriedValue(record, id);
}

void setTo(GuitarStringData& d, GuitarSlot s, float v)
{
    if (d.parameter[s])
        d.parameter[s]->setValue(v);
}

void applyOffsetGroup(CModule* record, int group)
{
    GuitarStringData& d = guitarData(record);
    switch (group) {
    case 91:
        setTo(d, kGsPlectrumStiffnessMod, d.effective[kGsPlectrumStiffnessMod]);
        setTo(d, kGsPlectrumDampingMod, d.effective[kGsPlectrumDampingMod]);
        if (has(d, kGsPlectrumSpeedMod))
            setTo(d, kGsPlectrumSpeedMod, d.effective[kGsPlectrumSpeedMod]);
        setTo(d, kGsHamAmplitudeMod, d.effective[kGsHamAmplitudeMod]);
        setTo(d, kGsVelocityModOffset, 0.0f);
        notify(record, 45);
        notify(record, 44);
        if (has(d, kGsPlectrumSpeedMod))
            notify(record, 48);
        notify(record, 68);
        notify(record, 4);
        break;
    case 92:
        setTo(d, kGsPlectrumStiffness, d.effective[kGsPlectrumStiffness]);
        setTo(d, kGsPlectrumStiffnessOffset, 0.0f);
        setTo(d, kGsPlectrumSoftHard, d.effective[kGsPlectrumSoftHard]);
        setTo(d, kGsPlectrumSoftHardOffset, 0.0f);
        setTo(d, kGsPlectrumPosition, d.effective[kGsPlectrumPosition]);
        setTo(d, kGsPlectrumPositionOffset, 0.0f);
        for (int id : {41, 34, 47, 36, 46, 37})
            notify(record, id);
        break;
    case 93:
        setTo(d, kGsGammaS1, d.effective[kGsGammaS1]);
        setTo(d, kGsGammaS2, d.effective[kGsGammaS2]);
        setTo(d, kGsGammaOffset, 0.0f);
        setTo(d, kGsInharmonicityS1, d.effective[kGsInharmonicityS1]);
        setTo(d, kGsInharmonicityS2, d.effective[kGsInharmonicityS2]);
        setTo(d, kGsInharmonicityOffset, 0.0f);
        setTo(d, kGsModeCoupling, d.effective[kGsModeCoupling]);
        setTo(d, kGsCouplingOffset, 0.0f);
        for (int id : {6, 9, 1, 7, 10, 2, 50, 3})
            notify(record, id);
        break;
    case 94:
        setTo(d, kGsHamAmplitude, d.effective[kGsHamAmplitude]);
        setTo(d, kGsHamAmplitudeOffset, 0.0f);
        notify(record, 66);
        notify(record, 64);
        break;
    case 95:
        setTo(d, kGsNutFrequency, d.effective[kGsNutFrequency]);
        setTo(d, kGsNutFrequencyOffset, 0.0f);
        notify(record, 57);
        notify(record, 55);
        break;
    case 96:
        setTo(d, kGsPmFrequency, d.effective[kGsPmFrequency]);
        setTo(d, kGsPmFrequencyOffset, 0.0f);
        notify(record, 72);
        notify(record, 70);
        break;
    default:
        break;
    }
}

void followUp(CModule* record, int id, bool unchanged)
{
    GuitarStringData& d = guitarData(record);
    switch (id) {
    case 1:
        computeEffective(d, kGsGammaS1);
        computeEffective(d, kGsGammaS2);
        d.loopFilterDirty = 1;
        break;
    case 2:
        computeEffective(d, kGsInharmonicityS1);
        computeEffective(d, kGsInharmonicityS2);
        d.dispersionDirty = 1;
        break;
    case 3:
    case 50:
        computeEffective(d, kGsModeCoupling);
        updateCoupling(d);
        break;
    case 4:
        computeEffective(d, kGsPlectrumStiffnessMod);
        computeEffective(d, kGsPlectrumDampingMod);
        computeEffective(d, kGsPlectrumSpeedMod);
        computeEffective(d, kGsHamAmplitudeMod);
        break;
    case 5:
    case 8:
        d.loopFilterDirty = 1;
        break;
    case 6:
    case 9:
        computeEffective(d, id == 6 ? kGsGammaS1 : kGsGammaS2);
        d.loopFilterDirty = 1;
        break;
    case 7:
    case 10:
        computeEffective(d, id == 7 ? kGsInharmonicityS1 : kGsInharmonicityS2);
        d.dispersionDirty = 1;
        break;
    case 18: {
        float s1, s2;
        balanceTargets(d, s1, s2);
        retarget(d.balanceRamp[0], s1);
        retarget(d.balanceRamp[1], s2);
        break;
    }
    case 19:
        if (d.variant == GuitarVariant::Px1) {
            float a, b;
            dryWetTargets(d, a, b);
            retarget(d.dryWetRamp[1], b);
            retarget(d.dryWetRamp[0], a);
        }
        break;
    case 22:
        updateSwitchingRamp(d);
        break;
    case 23:
        updateMutingRamp(d);
        break;
    case 30:
        if (d.leftHandMuted)
            d.fretImpedance = d.fretTarget = d.value(kGsZMute);
        break;
    case 34:
    case 41:
        computeEffective(d, kGsPlectrumStiffness);
        break;
    case 36:
    case 47:
        computeEffective(d, kGsPlectrumSoftHard);
        updatePlectrumFilter(d);
        break;
    case 37:
    case 46:
        computeEffective(d, kGsPlectrumPosition);
        d.tapsDirty = 1;
        break;
    case 44:
        computeEffective(d, kGsPlectrumDampingMod);
        break;
    case 45:
        computeEffective(d, kGsPlectrumStiffnessMod);
        break;
    case 48:
        computeEffective(d, kGsPlectrumSpeedMod);
        break;
    case 57:
        if (unchanged)
            break;
        [[fallthrough]];
    case 55:
        computeEffective(d, kGsNutFrequency);
        updateNutFilter(d);
        break;
    case 64:
    case 66:
        computeEffective(d, kGsHamAmplitude);
        break;
    case 67:
        updateHammerFilter(d);
        break;
    case 68:
        computeEffective(d, kGsHamAmplitudeMod);
        break;
    case 72:
        if (unchanged)
            break;
        [[fallthrough]];
    case 70:
        computeEffective(d, kGsPmFrequency);
        if (d.variant == GuitarVariant::Px1)
            updatePalmFilter(d);
        break;
    case 90:
        for (int group = 91; group <= 96; ++group)
            applyOffsetGroup(record, group);
        break;
    case 91:
    case 92:
    case 93:
    case 94:
    case 95:
    case 96:
        applyOffsetGroup(record, id);
        break;
    case 100:
    case 101:
    case 102:
    case 8080:
    case 8081:
    case 8082:
    case 8083:
        if (d.variant != GuitarVariant::Electric)
            updateBodyFilter(d);
        break;
    case 110:
        recomputeGuitarStringRecord(record);
        break;
    default:
        break;
    }
}

bool isIn(int id, std::initializer_list<int> ids) noexcept
{
    for (int k : ids)
        if (k == id)
            return true;
    return false;
}

bool inRange(int id, int low, int high) noexcept { return id >= low && id <= high; }

// The ids whose panel knob shows the position as it is (the acoustic and px1 strings).
bool plainPanelId(int id) noexcept
{
    return isIn(id, {2, 3, 4, 7, 10, 18, 19, 22, 23, 30, 34, 36, 37, 50, 55, 56, 57, 64, 66, 67, 68, 70, 71, 72, 100,
                     101, 102}) ||
           inRange(id, 40, 47);
}

bool plainElectricPanelId(int id) noexcept
{
    return inRange(id, 1, 10) || inRange(id, 40, 48) ||
           isIn(id, {18, 22, 23, 30, 34, 36, 37, 50, 55, 56, 57, 64, 66, 67, 68, 70, 71, 72, 73});
}

int32_t truncatedPosition(const ParameterMessage* m) noexcept
{
    double p = 0.0;
    if (m->kind == kMessagePositionFloat)
        p = static_cast<double>(m->value.f);
    else if (m->kind == kMessagePosition)
        p = static_cast<double>(m->value.i);
    return truncateToInt(p);
}

int32_t clampedSum(int32_t a, int32_t b) noexcept
{
    const long long s = static_cast<long long>(a) + b;
    return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s));
}

int handleGuitarMessage(CModule* record, ParameterMessage* message)
{
    if (!message)
        return 0;
    GuitarStringData& d = guitarData(record);
    const int id = message->parameterId;
    const GuitarSlot slot = slotOfId(d, id);
    const bool group = inRange(id, 90, 96);
    if (slot == kGsSlotCount && !group)
        return 0;
    Parameter* p = slot == kGsSlotCount ? nullptr : d.parameter[slot];
    if (message->kind == kMessageValue) {
        bool unchanged = false;
        if (p) {
            const float old = p->getValue();
            p->setValue(message->value.f);
            unchanged = p->getValue() == old;
        }
        followUp(record, id, unchanged);
        return 0;
    }
    const int32_t e = truncatedPosition(message);
    const bool electric = d.variant == GuitarVariant::Electric;
    if (group) {
        followUp(record, id, false);
    } else if (id == 39) {
        p->setPosition(clampedSum(e, 1));
    } else if (id == 57 || id == 72) {
        if (e != p->getPosition()) {
            p->setPosition(e);
            followUp(record, id, false);
        }
    } else if (!electric && isIn(id, {1, 5, 6, 8, 9})) {
        p->setPosition(clampedSum(127, -clampedSum(e, 0)));
        followUp(record, id, false);
    } else if (electric ? plainElectricPanelId(id) : plainPanelId(id)) {
        p->setPosition(e);
        followUp(record, id, false);
    }
    return 0;
}

int guitarPanelValue(CModule* record, int id, ParameterMessage* out)
{
    if (!out)
        return 0;
    GuitarStringData& d = guitarData(record);
    const GuitarSlot slot = slotOfId(d, id);
    const Parameter* p = slot == kGsSlotCount ? nullptr : d.parameter[slot];
    float v = out->kind == kMessagePosition ? static_cast<float>(out->value.i) : out->value.f;
    out->kind = kMessagePositionFloat;
    out->parameterId = id;
    out->moduleId = record->id;
    if (d.variant == GuitarVariant::Electric) {
        if (id == 110 && p) {
            out->kind = kMessageValue;
            out->value.f = p->getValue();
            return 0;
        }
        if (p && id == 39)
            v = p->getPositionFloat() - 1.0f;
        else if (p && plainElectricPanelId(id))
            v = p->getPositionFloat();
        v = v > 127.0f ? 127.0f : (v >= 0.0f ? v : 0.0f);
        out->value.f = v;
        return 0;
    }
    if (p && isIn(id, {1, 5, 6, 8, 9}))
        v = 127.0f - p->getPositionFloat();
    else if (p && id == 39)
        v = p->getPositionFloat() - 1.0f;
    else if (p && plainPanelId(id))
        v = p->getPositionFloat();
    else if (id == 69)
        v = 0.0f;
    v = v > 127.0f ? 127.0f : (v >= 1.0f ? std::trunc(v) : 0.0f);
    out->value.f = v;
    return 0;
}

int saveGuitarString(CModule* record, std::ostream& out, const char* indent)
{
    const GuitarStringData& d = guitarData(record);
    for (int k = 0; k < d.savedLineCount; ++k) {
        const GuitarSavedLine& line = d.savedLines[k];
        char name[64];
        cSnprintf(name, sizeof name, "%s%s", guitarSlotName(line.slot), line.effective ? "_real" : "");
        char key[96];
        cSnprintf(key, sizeof key, " %-*s", line.width, name);
        writeStateLine(out, indent, key, line.effective ? d.effective[line.slot] : d.value(line.slot));
    }
    return 0;
}

constexpr int kAcousticLoadReports[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,
                                        6,  7,  8,  9,  10, 18, 22, 23, 30, 40, 41,  42,  43,  47,
                                        39, 46, 50, 56, 57, 45, 44, 66, 67, 68, 69,  71,  72,  19};
constexpr int kElectricLoadReports[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  5,  6,  7,  8,
                                        9,  10, 18, 22, 23, 30, 40, 41, 42, 43, 47, 39, 46, 50,
                                        56, 57, 45, 44, 66, 67, 68, 69, 71, 72, 73, 19};

int loadGuitarString(CModule* record, std::istream& in)
{
    GuitarStringData& d = guitarData(record);
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        GuitarSlot slot = kGsSlotCount;
        if (name == "plectrum_frequency") {
            slot = kGsPlectrumSoftHard;
        } else {
            for (int k = 0; k < d.savedLineCount; ++k)
                if (!d.savedLines[k].effective && name == guitarSlotName(d.savedLines[k].slot))
                    slot = d.savedLines[k].slot;
        }
        if (slot != kGsSlotCount && d.parameter[slot])
            d.parameter[slot]->setValue(static_cast<float>(cStrtod(text.c_str(), nullptr)));
    });
    float s1, s2;
    balanceTargets(d, s1, s2);
    d.balanceRamp[0].length = d.balanceRamp[1].length = 500;
    d.balanceRamp[0].jumpTo(s1);
    d.balanceRamp[1].jumpTo(s2);
    if (reportsValues(record)) {
        if (d.variant == GuitarVariant::Electric)
            for (int id : kElectricLoadReports)
                notify(record, id);
        else
            for (int id : kAcousticLoadReports)
                notify(record, id);
    }
    recomputeGuitarStringRecord(record);
    return 0;
}

void setGuitarSampleRate(CModule* record, int rate) noexcept
{
    if (rate > 0)
        guitarData(record).sampleRate = static_cast<float>(rate);
}

void resetGuitarString(CModule* record) { recomputeGuitarStringRecord(record); }

void destroyGuitarString(CModule* record) { guitarData(record).~GuitarStringData(); }

CModule* refuse(const char* typeId, const char* line, const char* why) noexcept
{
    setEngineDiagnostic("can't create module %s from \"%.120s\": %s\n", typeId, line ? line : "", why);
    return nullptr;
}

} // namespace

CModule* createGuitarStringRecord(GuitarVariant variant, const char* typeId, const char* recordTypeName,
                                  const char* line, int inputs, int outputs, const GuitarParameterRow* rows,
                                  int rowCount, const GuitarSavedLine* savedLines, int savedLineCount)
{
    float sampleRate = 0.0f;
    int bufferSize = 0;
    int semitones = 0;
    char name[64] = {};
    if (!line || cSscanf(line, "%f %d %d %63s", &sampleRate, &bufferSize, &semitones, name) != 4)
        return refuse(typeId, line, "a construction value is missing");
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0f)
        return refuse(typeId, line, "the sample rate must be positive");
    const float half = sampleRate / (523.25f * std::exp2(static_cast<float>(semitones) / 12.0f));
    if (!(half <= kGuitarMaxHalfPeriod))
        return refuse(typeId, line, "the open string is too long for the string's delay lines at this sample rate");
    CModule* record = allocateModuleRecord(sizeof(GuitarStringData));
    if (!record || !initModule(record, inputs, outputs)) {
        freeModuleRecord(record);
        return refuse(typeId, line, "out of memory");
    }
    GuitarStringData* d = nullptr;
    try {
        d = new (moduleData(record)) GuitarStringData();
        for (int k = 0; k < rowCount; ++k) {
            const GuitarParameterRow& row = rows[k];
            const GuitarSlot s = row.slot;
            const int id = kSlots[s].id;
            const char* parameterName = kSlots[s].name;
            const float initial = s == kGsSemitoneOffset ? static_cast<float>(semitones) : row.defaultValue;
            switch (row.kind) {
            case GuitarParameterKind::Direct:
                d->direct[s].index = id;
                d->direct[s].name = parameterName;
                d->direct[s].min = -1.7e38f;
                d->direct[s].max = 1.7e38f;
                d->direct[s].value = initial;
                d->direct[s].changed = true;
                d->parameter[s] = &d->direct[s];
                break;
            case GuitarParameterKind::Integer:
                d->integer[s].init(id, row.min, row.max, initial, parameterName, row.display);
                d->parameter[s] = &d->integer[s];
                break;
            case GuitarParameterKind::Linear:
                d->linear[s].init(id, row.min, row.max, initial, parameterName, row.display);
                d->parameter[s] = &d->linear[s];
                break;
            case GuitarParameterKind::Exponential:
                d->exponential[s].init(id, row.min, row.max, initial, parameterName, row.display);
                d->parameter[s] = &d->exponential[s];
                break;
            }
        }
    } catch (...) {
        if (d)
            d->~GuitarStringData();
        freeModuleRecord(record);
        return refuse(typeId, line, "out of memory");
    }
    d->variant = variant;
    d->rows = rows;
    d->rowCount = rowCount;
    d->savedLines = savedLines;
    d->savedLineCount = savedLineCount;
    d->sampleRate = sampleRate;
    record->destroy = destroyGuitarString;
    record->tick = tickNothing;
    record->processBlock = processAnyString;
    record->handleMessage = handleGuitarMessage;
    record->saveState = saveGuitarString;
    record->loadState = loadGuitarString;
    record->getParameterValue = guitarPanelValue;
    record->setSampleRate = setGuitarSampleRate;
    record->reset = resetGuitarString;
    setModuleTypeName(record, recordTypeName);
    setModuleInstanceName(record, name);
    float s1, s2;
    balanceTargets(*d, s1, s2);
    d->balanceRamp[0].length = d->balanceRamp[1].length = 500;
    d->balanceRamp[0].jumpTo(s1);
    d->balanceRamp[1].jumpTo(s2);
    for (int k = 0; k < rowCount; ++k)
        addModuleParameter(record, d->parameter[rows[k].slot], rows[k].slot == kGsSemitoneOffset ? 0x01u : 0u);
    recomputeGuitarStringRecord(record);
    return record;
}

} // namespace qel
