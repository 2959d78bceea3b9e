#include "modules/modal/object_resonator.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qel::ObjectResonator;

constexpr double kPi = 3.141592653589793;
constexpr float kRate = 48000.0f;
constexpr double kMiddleC = 1643.807 / (2 * kPi); // Hz of mode 0 at pitch 0

std::unique_ptr<ObjectResonator> makeObject(float rate = kRate)
{
    auto object = std::make_unique<ObjectResonator>();
    EXPECT_TRUE(object->init(rate));
    return object;
}

void set(ObjectResonator& o, ObjectResonator::Control c, float value) { o.controls[c].target = value; }

// Renders `blocks` blocks of `size` samples, an impulse of height 1 at the very first sample.
std::vector<float> renderImpulse(ObjectResonator& o, int blocks, int size = 256)
{
    std::vector<float> input(size, 0.0f), out;
    input[0] = 1.0f;
    o.forceInput = input.data();
    for (int b = 0; b < blocks; ++b) {
        o.process(size);
        out.insert(out.end(), o.audioOutput, o.audioOutput + size);
        input[0] = 0.0f;
    }
    return out;
}

std::vector<double> magnitudeSpectrum(const std::vector<float>& signal)
{
    const size_t n = signal.size();
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = signal[i] * (0.5 - 0.5 * std::cos(2 * kPi * i / n)); // Hann
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * kPi / len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    std::vector<double> mag(n / 2);
    for (size_t i = 0; i < n / 2; ++i)
        mag[i] = std::abs(a[i]);
    return mag;
}

// Textbook mode ratios of each object, computed independently of the resonator's tables.
std::vector<double> referenceRatios(int type)
{
    std::vector<double> r;
    switch (type) {
    case 0:
        for (int k = 0; k < 71; ++k)
            r.push_back(k + 1);
        break;
    case 1: { // free-free beam: roots of cos(b) cosh(b) = 1
        for (int k = 0; k < 71; ++k) {
            double lo = (k + 1.5) * kPi - 0.5, hi = (k + 1.5) * kPi + 0.5;
            auto f = [](double b) { return std::cos(b) - 1.0 / std::cosh(b); };
            for (int i = 0; i < 200; ++i) {
                const double mid = 0.5 * (lo + hi);
                ((f(lo) > 0) == (f(mid) > 0) ? lo : hi) = mid;
            }
            r.push_back(0.5 * (lo + hi));
        }
        const double first = r[0];
        for (auto& v : r)
            v = (v / first) * (v / first);
        break;
    }
    case 2: { // the undercut bar's tuned roots
        const double bar[] = {4.73, 9.413, 15.45, 20.71, 24.58};
        for (int k = 0; k < 71; ++k) {
            const double root = k < 5 ? bar[k] : k * 4.44284 + 6.6642604;
            r.push_back((root / 4.73) * (root / 4.73));
        }
        break;
    }
    case 3: { // circular membrane: zeros of J_0 .. J_10 from scipy
        const auto res = qel::test::runCommand(std::string(qel::test::systemPython()) +
                                               " -c \"from scipy.special import jn_zeros\n"
                                               "for a in range(11): print(' '.join(repr(float(z)) for z in jn_zeros(a, 11)))\"");
        EXPECT_EQ(res.exitCode, 0);
        std::istringstream in(res.output);
        double z;
        while (in >> z)
            r.push_back(z);
        std::sort(r.begin(), r.end());
        const double first = r[0];
        for (auto& v : r)
            v /= first;
        break;
    }
    case 4:
    case 5: // rectangle 1 x 1.3, sorted
        for (int m = 1; m <= 10; ++m)
            for (int n = 1; n <= 8; ++n) {
                const double s = (m * m + 1.69 * n * n) / 2.69;
                r.push_back(type == 5 ? s : std::sqrt(s));
            }
        std::sort(r.begin(), r.end());
        break;
    }
    return r;
}

TEST(ObjectResonator, ImpulseResponsePeaksSitAtTheModalFrequencies)
{
    const int blocks = 128; // 32768 samples, 1.46 Hz per bin
    for (int type = 0; type <= 5; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        auto o = makeObject();
        set(*o, ObjectResonator::kType, static_cast<float>(type));
        set(*o, ObjectResonator::kQuality, 24);
        set(*o, ObjectResonator::kGamma, -0.5f); // keep the upper modes ringing long enough to resolve
        set(*o, ObjectResonator::kDecay0, 2.0f);
        set(*o, ObjectResonator::kExciX, 0.23f);
        const auto signal = renderImpulse(*o, blocks);
        const auto mag = magnitudeSpectrum(signal);
        const double binHz = kRate / signal.size();
        const auto ratios = referenceRatios(type);
        const float strongest = *std::max_element(o->gain, o->gain + 24);
        int checked = 0;
        for (int k = 0; k < 24; ++k) {
            const double hz = ratios[k] * kMiddleC;
            if (hz > 0.45 * kRate || std::fabs(o->gain[k]) < 0.05f * strongest)
                continue; // above the resonator's range, or excited too weakly to stand out
            double gap = 1e9; // to the nearest other mode
            for (int j = 0; j < 24; ++j)
                if (j != k)
                    gap = std::min(gap, std::fabs(ratios[j] - ratios[k]) * kMiddleC);
            if (gap < 12 * binHz)
                continue;
            const int centre = static_cast<int>(std::lround(hz / binHz));
            const int half = static_cast<int>(gap / binHz / 2);
            // The window around a high mode with no neighbour above stops at the spectrum's end.
            const int low = std::max(0, centre - half);
            const int high = std::min(static_cast<int>(mag.size()) - 1, centre + half);
            int best = centre;
            for (int b = low; b <= high; ++b)
                if (mag[b] > mag[best])
                    best = b;
            EXPECT_LE(std::abs(best - centre), 1) << "mode " << k << " expected at " << hz << " Hz, peak at "
                                                  << best * binHz << " Hz";
            // A real peak, not a slope: well above the valley half-way to the nearest mode.
            EXPECT_GT(mag[best], 4 * std::min(mag[low], mag[high])) << "mode " << k;
            ++checked;
        }
        EXPECT_GE(checked, 6) << "enough well-separated modes were checked";
    }
}

TEST(ObjectResonator, ModesRingAtTheirFrequencyAndDecaySixtyDecibelsInTheirTime)
{
    // Defaults: the string, decay 1 s, gamma -1: mode k lasts 1 / ((k + 1) 2^pitch) seconds.
    struct Case {
        float pitch;
        int mode;
    } cases[] = {{0.0f, 0}, {0.0f, 5}, {0.0f, 20}, {1.0f, 0}, {1.0f, 7}, {-1.5f, 3}};
    for (const auto& c : cases) {
        auto o = makeObject();
        set(*o, ObjectResonator::kPitch, c.pitch);
        renderImpulse(*o, 1, 64);
        const int k = c.mode;
        const double radius = std::sqrt(o->a2[k]);
        const double seconds = 1.0 / ((k + 1) * std::pow(2.0, c.pitch));
        EXPECT_NEAR(20 * std::log10(std::pow(radius, kRate * seconds)), -60.0, 0.6)
            << "pitch " << c.pitch << " mode " << k;
        const double angle = std::acos(-o->a1[k] / (2 * radius));
        const double theta = (k + 1) * 1643.807 / kRate * std::pow(2.0, c.pitch);
        EXPECT_NEAR(angle, theta, 1e-3 * theta) << "pitch " << c.pitch << " mode " << k;
    }
}

TEST(ObjectResonator, RestartsClearTheResonators)
{
    auto ringing = [](ObjectResonator& o) {
        float peak = 0;
        for (float v : o.audioOutput)
            peak = std::max(peak, std::fabs(v));
        return peak;
    };
    std::vector<float> silence(256, 0.0f);

    // Without a restart the second, silent block still rings.
    auto free = makeObject();
    renderImpulse(*free, 1);
    free->forceInput = silence.data();
    free->process(256);
    EXPECT_GT(ringing(*free), 1e-3f);

    // kReset held at 1: every block starts from silence.
    auto held = makeObject();
    set(*held, ObjectResonator::kReset, 1.0f);
    renderImpulse(*held, 1);
    held->forceInput = silence.data();
    held->process(256);
    EXPECT_LT(ringing(*held), 1e-12f);
    // ... and in the block where it falls below 0.5, too; afterwards the modes ring over again.
    set(*held, ObjectResonator::kReset, 0.0f);
    renderImpulse(*held, 1);
    held->forceInput = silence.data();
    held->process(256);
    EXPECT_GT(ringing(*held), 1e-3f);

    // reset() between blocks.
    auto cleared = makeObject();
    renderImpulse(*cleared, 1);
    cleared->reset();
    EXPECT_EQ(cleared->started, 0);
    cleared->forceInput = silence.data();
    cleared->process(256);
    EXPECT_LT(ringing(*cleared), 1e-12f);

    // A new object type clears the active modes and takes the new gains.
    auto retyped = makeObject();
    renderImpulse(*retyped, 1);
    set(*retyped, ObjectResonator::kType, 1.0f);
    retyped->forceInput = silence.data();
    retyped->process(256);
    EXPECT_LT(ringing(*retyped), 1e-12f);
    ObjectResonator reference = *retyped;
    reference.computeModeGains(0.29f, 0.9f * 0.29f, 3000.0f, 64, 0.0f);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(retyped->gain[k], reference.gain[k]) << k;
}

TEST(ObjectResonator, ModeGainsFromShapesLowCutAndFloor)
{
    auto o = makeObject();
    renderImpulse(*o, 1, 16); // selects the string tables

    // At the centre every mode with an even number k + 1 has a node: the floor gain 1e-5 * 3000.
    o->computeModeGains(0.5f, 0.45f, 3000.0f, 64, 0.0f);
    for (int k = 0; k < 64; ++k) {
        if ((k + 1) % 2 == 0)
            EXPECT_FLOAT_EQ(o->gain[k], 0.03f) << k;
        else
            EXPECT_NEAR(o->gain[k], 1500.0f, 0.01f) << k;
    }

    // Low cut 2: modes below ratio 3 are weighted by (ratio / 3)^2.
    float plain[8];
    o->computeModeGains(0.29f, 0.261f, 3000.0f, 8, 0.0f);
    std::copy(o->gain, o->gain + 8, plain);
    o->computeModeGains(0.29f, 0.261f, 3000.0f, 8, 2.0f);
    const float weight[] = {1.0f / 9.0f, 4.0f / 9.0f, 1, 1, 1, 1, 1, 1};
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(o->gain[k], plain[k] * weight[k]) << k;
    // The string's shape rows are sines over 73 points, read linearly between them: 0.29 * 72 = 20.88.
    for (int k = 0; k < 8; ++k) {
        const double s20 = std::sin((k + 1) * 20 * kPi / 72), s21 = std::sin((k + 1) * 21 * kPi / 72);
        const double t = 0.29f * 72.0f - 20;
        EXPECT_NEAR(plain[k], std::fabs(s20 + (s21 - s20) * t) * 0.5 * 3000, 0.05) << k;
    }

    // At the end of the object every shape is 0: the gain comes out as -1e-5 before scaling.
    o->computeModeGains(0.0f, 0.0f, 3000.0f, 8, 0.0f);
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(o->gain[k], -0.03f) << k;

    // Two-dimensional objects read their grid bilinearly at (x, 0.9 x).
    set(*o, ObjectResonator::kType, 4.0f);
    renderImpulse(*o, 1, 16);
    EXPECT_EQ(o->is2D, 1);
    EXPECT_EQ(o->pointCount, 15);
    // Mode 0 of the rectangle is (1, 1): sin(pi u / 14) sin(pi v / 14) on the grid.
    const float x = 0.5f, y = 0.45f;
    o->computeModeGains(x, y, 1.0f, 1, 0.0f);
    auto grid = [](double u, double v) { return std::sin(u * kPi / 14) * std::sin(v * kPi / 14); };
    const double cx = x * 14; // column 7, row 6.3
    const double expected = 0.5 * ((1 - 0.3) * grid(6, cx) + 0.3 * grid(7, cx));
    EXPECT_NEAR(o->gain[0], expected, 1e-5);
}

TEST(ObjectResonator, ControlsStartAndClampAsTheEffectExpects)
{
    auto o = makeObject();
    struct Row {
        ObjectResonator::Control id;
        const char* name;
        float min, max, initial;
        int kind;
    } rows[] = {
        {ObjectResonator::kPitch, "kPitch", -3.4028235e38f, 3.4028235e38f, 0, 0},
        {ObjectResonator::kDecay0, "kDecay0", 0.05f, 100, 1, 0},
        {ObjectResonator::kGamma, "kGamma", -3, 1, -1, 0},
        {ObjectResonator::kImpFreq, "kImpFreq", -2, 2, 0, 0},
        {ObjectResonator::kExciX, "kExciX", 0.03f, 0.5f, 0.29f, 0},
        {ObjectResonator::kQuality, "kQuality", 4, 71, 64, 1},
        {ObjectResonator::kLowCutMode, "kLowCutMode", 0, 20, 0, 0},
        {ObjectResonator::kType, "kType", 0, 5, 0, 1},
        {ObjectResonator::kInharmonicity, "kInharmonicity", -1, 3, 0, 0},
        {ObjectResonator::kReset, "kReset", 0, 1, 0, 1},
    };
    for (const auto& r : rows) {
        const auto& c = o->controls[r.id];
        EXPECT_STREQ(c.name, r.name);
        EXPECT_EQ(c.min, r.min) << r.name;
        EXPECT_EQ(c.max, r.max) << r.name;
        EXPECT_EQ(c.current, r.initial) << r.name;
        EXPECT_EQ(c.target, r.initial) << r.name;
        EXPECT_EQ(c.kind, r.kind) << r.name;
        EXPECT_EQ(c.dirty, 1) << r.name;
        EXPECT_EQ(c.source, &c.target) << r.name;
    }
    EXPECT_STREQ(o->inputName, "kForceInput");
    EXPECT_STREQ(o->outputName, "kAudioOutput");
    EXPECT_EQ(o->pointCount, 73);
    EXPECT_EQ(o->gain[70], 1.0f);

    // Out-of-range targets are clamped; a NaN pitch is no change; huge pitches stay finite.
    set(*o, ObjectResonator::kQuality, 200.0f);
    set(*o, ObjectResonator::kType, 9.0f);
    set(*o, ObjectResonator::kPitch, std::nanf(""));
    renderImpulse(*o, 1);
    EXPECT_EQ(o->controls[ObjectResonator::kQuality].current, 71.0f);
    EXPECT_EQ(o->controls[ObjectResonator::kType].current, 5.0f);
    EXPECT_EQ(o->controls[ObjectResonator::kPitch].current, 0.0f);
    for (float p : {1e30f, -1e30f, 60.0f}) {
        auto loud = makeObject();
        set(*loud, ObjectResonator::kPitch, p);
        const auto out = renderImpulse(*loud, 4);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v)) << "pitch " << p;
    }

    ObjectResonator bad;
    EXPECT_FALSE(bad.init(0.0f));
    EXPECT_EQ(bad.sampleRate, 44100.0f);
    ObjectResonator uninitialised;
    uninitialised.process(16); // no tables selected yet: silence, no crash
    EXPECT_EQ(uninitialised.audioOutput[0], 0.0f);
}

TEST(ObjectResonator, BlockLengthsAndInstancesAgree)
{
    // The same input cut into blocks of 1, 100 and 256 samples, with no control changes after the
    // first block, gives the same sound; a long count renders the first 256 samples.
    auto render = [](int blockSize, int total) {
        auto o = makeObject();
        std::vector<float> input(total, 0.0f), out;
        input[0] = 1.0f;
        input[300] = -0.5f;
        for (int at = 0; at < total; at += blockSize) {
            const int n = std::min(blockSize, total - at);
            o->forceInput = input.data() + at;
            o->process(n);
            out.insert(out.end(), o->audioOutput, o->audioOutput + n);
        }
        return out;
    };
    const auto whole = render(256, 1024);
    for (int size : {1, 100}) {
        const auto cut = render(size, 1024);
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_NEAR(cut[i], whole[i], 1e-4f * (1 + std::fabs(whole[i]))) << "block " << size << " sample " << i;
    }
    auto o = makeObject();
    std::vector<float> input(1024, 0.0f);
    input[0] = 1.0f;
    o->forceInput = input.data();
    o->process(1000);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(o->audioOutput[i], whole[i]);
    o->process(0); // nothing
}

TEST(ObjectResonator, ApproxPow)
{
    const float inf = INFINITY;
    struct Case {
        float a, b, expected;
    } cases[] = {
        {2, 3, 8},     {2, 2.5f, 6},   {2, -1, 0.5f},   {3, 0, 1},        {10, 0.5f, 5.5f},
        {0.5f, 2, 0.25f}, {2, -2.5f, 1.0f / 6}, {inf, 2, inf}, {0.5f, 1e30f, 0}, {1, 1e30f, 1},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(qel::approxPow(c.a, c.b), c.expected) << c.a << "^" << c.b;
    EXPECT_TRUE(std::isnan(qel::approxPow(2, std::nanf(""))));
    EXPECT_TRUE(std::isnan(qel::approxPow(std::nanf(""), 2)));
}

} // namespace
