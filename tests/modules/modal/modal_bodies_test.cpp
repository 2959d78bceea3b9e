// Rendered notes of the modal bodies: partials where the laws of each body put them, the decay
// the projection gives, the damper, and a bowed string's steady tone.
#include "modules/modal/beam.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/bowed_string.h"
#include "modules/modal/marimba.h"
#include "modules/modal/membrane.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/plate.h"
#include "modules/modal/string.h"

#include "support/spectrum.h"
#include "modal_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qel::test {
namespace {

constexpr double kRate = 44100.0;
constexpr double kC4 = 261.62;

// The strongest bin within `span` (relative) of hz, refined by a parabola through the log powers.
Peak peakNear(const std::vector<double>& power, double rate, double hz, double span = 0.03)
{
    const std::size_t n = (power.size() - 1) * 2;
    const double binWidth = rate / static_cast<double>(n);
    const std::size_t from = static_cast<std::size_t>(hz * (1.0 - span) / binWidth);
    const std::size_t to = std::min(power.size() - 2, static_cast<std::size_t>(hz * (1.0 + span) / binWidth) + 1);
    std::size_t best = from;
    for (std::size_t k = from; k <= to; ++k)
        if (power[k] > power[best])
            best = k;
    const double l = std::log(power[best - 1] + 1e-300);
    const double c = std::log(power[best] + 1e-300);
    const double r = std::log(power[best + 1] + 1e-300);
    const double shift = 0.5 * (l - r) / (l - 2.0 * c + r);
    return {(static_cast<double>(best) + shift) * binWidth, power[best]};
}

std::vector<float> strike(Factory factory, const char* line, int n)
{
    RecordRig body(factory, line);
    EXPECT_NE(body.module, nullptr) << line;
    return driveBody(body, malletPulse(2000), n, [](int) { return 1.0f; });
}

TEST(ModalBodies, AStruckStringSoundsItsHarmonicsButTheOneWithANodeAtItsPoints)
{
    const std::vector<float> y = strike(create_string, "44100 1024 1.0 261.62 10 0 11 0.2 0.2 s", 65536);
    const std::vector<double> power = powerSpectrum(y);
    for (int k = 1; k <= 11; ++k) {
        if (k == 6)
            continue;
        const Peak p = peakNear(power, kRate, k * kC4);
        EXPECT_NEAR(p.frequency, k * kC4, k * kC4 * 0.002) << "partial " << k;
    }
    // Mode 6 has a node at 0.2 m: only the valley between the neighbours' skirts lies there, no
    // peak of its own, far below both neighbours.
    const std::size_t bin = static_cast<std::size_t>(6 * kC4 * 65536 / kRate + 0.5);
    for (std::size_t k = bin - 20; k <= bin + 20; ++k)
        EXPECT_FALSE(power[k] > power[k - 1] && power[k] > power[k + 1]) << "a peak at bin " << k;
    EXPECT_LT(decibels(power[bin] / peakNear(power, kRate, 5 * kC4).power), -30.0);
    EXPECT_LT(decibels(power[bin] / peakNear(power, kRate, 7 * kC4).power), -30.0);
}

TEST(ModalBodies, TheFundamentalFallsSixtyDecibelsInLn1000OverFourTimesTheDecay)
{
    const std::vector<float> y = strike(create_string, "44100 1024 1.0 261.62 10 0 11 0.2 0.2 s", 20000);
    const double a = amplitudeAt(y, 2000, 4096, kC4, kRate);
    const double b = amplitudeAt(y, 2000 + 8820, 4096, kC4, kRate);
    const double rate = std::log(a / b) / 0.2;
    EXPECT_NEAR(std::log(1000.0) / rate, std::log(1000.0) / 40.0, 0.03 * std::log(1000.0) / 40.0);
}

TEST(ModalBodies, ALowDamperMultipliesTheDampingByFiveHundredAndChokesAStrike)
{
    RecordRig rig(create_string, "44100 1024 1.0 261.62 10 0 11 0.2 0.2 s");
    const MultiModeData& d = *static_cast<MultiModeData*>(moduleData(rig.module));
    const std::vector<float> pulse = malletPulse(1000);
    // Damper up for 200 samples, down from then on; the mallet is triggered at sample 400 and
    // strikes 111 samples later.
    std::vector<float> force(400, 0.0f);
    force.insert(force.end(), pulse.begin(), pulse.end());
    const std::vector<float> damped = driveBody(rig, force, 2000, [](int i) { return i < 200 ? 1.0f : 0.0f; });
    // The bilinear design of gain s / (s^2 + (I/2) s + W^2) with W = 2 tan(w/2) and
    // I = 4 g (2 tan(w/2) / w)^4, g the damping per sample times 500.
    for (int i = 0; i < d.bank.active; ++i) {
        const double w = d.bank.omega[i];
        const double W = 2.0 * std::tan(w / 2.0);
        const double P = W / w;
        const double g = 500.0 * d.bank.damping[i] / kRate;
        const double I = 4.0 * std::pow(P, 4) * g;
        const double a0 = W * W + 4.0 + I;
        EXPECT_NEAR(d.bank.b[i], 2.0 * d.bank.gain[i] / a0, 1e-5 * std::abs(2.0 * d.bank.gain[i] / a0)) << i;
        EXPECT_NEAR(d.bank.a1[i], (2.0 * W * W - 8.0) / a0, 1e-5) << i;
        EXPECT_NEAR(d.bank.a2[i], (W * W + 4.0 - I) / a0, 1e-5) << i;
    }
    // Overdamped low modes do not ring out 500 times faster; the strike still dies within 5 ms.
    const std::vector<float> sustained = strike(create_string, "44100 1024 1.0 261.62 10 0 11 0.2 0.2 s", 1000);
    float peak = 0.0f;
    for (float v : sustained)
        peak = std::max(peak, std::abs(v));
    ASSERT_GT(peak, 0.0f);
    float late = 0.0f;
    for (std::size_t i = 400 + 111 + 221; i < damped.size(); ++i)
        late = std::max(late, std::abs(damped[i]));
    EXPECT_LT(20.0 * std::log10(late / peak), -40.0);
}

// Sorted frequencies of a law over the index pairs (i, j) of an s x s grid, scaled so that the
// lowest is f.
std::vector<double> surfaceLaw(bool plate, double r, int side, double f)
{
    std::vector<double> law;
    for (int i = 1; i <= side; ++i)
        for (int j = 1; j <= side; ++j) {
            const double q = i * i + (j / r) * (j / r);
            law.push_back(plate ? q : std::sqrt(q));
        }
    std::sort(law.begin(), law.end());
    const double first = law.front();
    for (double& x : law)
        x *= f / first;
    return law;
}

TEST(ModalBodies, StruckBarsMembranesAndPlatesRingAtTheirLawsFrequencies)
{
    const double r = 1.0 / 1.2;
    struct Case {
        Factory factory;
        const char* line;
        std::vector<double> law; // Hz
    };
    const Case cases[] = {
        // A slow decay (1) keeps each partial's line narrow in the spectrum.
        {create_beam, "44100 1024 1.2 261.62 1 25 0.3 0.3 b", {kC4, 2.7564 * kC4, 5.4044 * kC4}},
        {create_marimba, "44100 1024 1.0 261.62 1 11 0.3 0.3 m", {kC4, 3.960 * kC4, 10.669 * kC4}},
        {create_membrane, "44100 1024 1.2 1.0 261.62 1 25 0.3 0.25 0.3 0.25 x", surfaceLaw(false, r, 5, kC4)},
        {create_plate, "44100 1024 1.2 1.0 261.62 1 25 0.3 0.25 0.3 0.25 x", surfaceLaw(true, r, 5, kC4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordRig body(c.factory, c.line);
        const ModalBank& bank = static_cast<MultiModeData*>(moduleData(body.module))->bank;
        // The modes the points hear, in Hz: the first three of each body follow the law.
        std::vector<double> heard;
        for (int i = 0; i < bank.count; ++i)
            heard.push_back(bank.omega[i] * kRate / (2.0 * kModalPi));
        ASSERT_GE(heard.size(), 3u);
        EXPECT_NEAR(heard[0], kC4, kC4 * 0.002);
        for (std::size_t i = 0; i < std::min<std::size_t>(heard.size(), c.law.size()); ++i) {
            const double nearest = *std::min_element(c.law.begin(), c.law.end(), [&](double a, double b) {
                return std::abs(a - heard[i]) < std::abs(b - heard[i]);
            });
            EXPECT_NEAR(heard[i], nearest, nearest * 0.002) << "mode " << i;
        }
        const std::vector<float> y = driveBody(body, malletPulse(2000), 65536, [](int) { return 1.0f; });
        const std::vector<double> power = powerSpectrum(y);
        for (std::size_t i = 0; i < 3; ++i) {
            const Peak p = peakNear(power, kRate, c.law[i], 0.01);
            EXPECT_NEAR(p.frequency, c.law[i], c.law[i] * 0.002) << "peak " << i;
        }
    }
}

// A bow at velocity position 90 (0.5) and force position 40 (187.5) with both inputs at 1 and a
// little noise (position 1): a steady stick-slip tone.
std::vector<float> bowString(float force, float velocity, float noise, int n)
{
    RecordRig bow(create_bowed_string, "44100 1024 1.0 261.62 10 0 11 0.2 0.2 s");
    bow.send(7, force);
    bow.send(8, velocity);
    bow.send(9, noise);
    bow.hold(1, 1.0f);
    bow.hold(2, 1.0f);
    bow.hold(3, 0.0f);
    return bow.render(n);
}

TEST(ModalBodies, ABowedStringSustainsASteadyToneAtItsModesAndIsSilentWithoutABow)
{
    const std::vector<float> y = bowString(40.0f, 90.0f, 1.0f, 65536 + 32768);
    const std::vector<float> tail(y.end() - 65536, y.end());
    // Steady: two halves of the last second and a half carry the same energy within 10 %.
    double first = 0.0, second = 0.0;
    for (std::size_t i = 0; i < 32768; ++i) {
        first += static_cast<double>(tail[i]) * tail[i];
        second += static_cast<double>(tail[i + 32768]) * tail[i + 32768];
    }
    EXPECT_GT(std::sqrt(first / 32768), 1e-5);
    EXPECT_NEAR(second / first, 1.0, 0.1);
    // Its three strongest peaks lie on modes of the string (k x 261.62 Hz) within 1 %.
    std::vector<double> power = powerSpectrum(tail);
    for (int peak = 0; peak < 3; ++peak) {
        const Peak p = strongestPeak(power, kRate, 100.0);
        const double k = std::max(1.0, std::round(p.frequency / kC4));
        EXPECT_NEAR(p.frequency, k * kC4, k * kC4 * 0.01) << "peak " << peak;
        // Clear this peak's lobe before looking for the next one.
        const std::size_t bin = static_cast<std::size_t>(p.frequency * 65536 / kRate);
        for (std::size_t b = bin > 40 ? bin - 40 : 0; b < std::min(power.size(), bin + 40); ++b)
            power[b] = 0.0;
    }
    // Silent but for the 1e-22 that keeps the bank out of subnormal numbers.
    for (float v : bowString(0.0f, 0.0f, 0.0f, 4096))
        ASSERT_LT(std::abs(v), 1e-15f);
}

} // namespace
} // namespace qel::test
