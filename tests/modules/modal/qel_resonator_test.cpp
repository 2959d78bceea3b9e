// The two-object resonator through its factory and record: rendered notes, damping, tables,
// topologies, radio choices, panel values, state text and the onset edge cases.
#include "modules/modal/qel_resonator.h"

#include "modular/module.h"
#include "modular/module_state.h"
#include "support/module_rig.h"
#include "support/spectrum.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;
using Object = QelResonatorObject;

constexpr double kRate = 44100.0;
constexpr double kMiddleC = 261.6256;

enum Id {
    kFrequencyA = 1,
    kDecayA = 20,
    kDecay0DampedA = 23,
    kToneA = 22,
    kExciXA = 34,
    kRatioA = 36,
    kTypeA = 60,
    kQualityA = 45,
    kManualA = 81,
    kFrequencyB = 201,
    kRatioB = 236,
    kTypeB = 260,
    kTopology = 300,
};

QelResonatorData& dataOf(ModuleRig& rig) { return *qelResonatorData(rig.module); }

// The peak within ±spread of `expected` Hz, refined by a parabola through log powers.
test::Peak peakAround(const std::vector<double>& power, double expected, double spread = 0.02)
{
    const std::size_t n = (power.size() - 1) * 2;
    const double bin = kRate / static_cast<double>(n);
    std::size_t lo = std::max<std::size_t>(1, static_cast<std::size_t>(expected * (1 - spread) / bin));
    std::size_t hi = std::min(power.size() - 2, static_cast<std::size_t>(expected * (1 + spread) / bin) + 1);
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k)
        if (power[k] > power[best])
            best = k;
    const double l = std::log(power[best - 1] + 1e-300), c = std::log(power[best] + 1e-300),
                 r = std::log(power[best + 1] + 1e-300);
    return {(static_cast<double>(best) + 0.5 * (l - r) / (l - 2 * c + r)) * bin, power[best]};
}

std::vector<double> spectrumOf(const std::vector<float>& x, std::size_t start, std::size_t length)
{
    return test::powerSpectrum(std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(start),
                                                  x.begin() + static_cast<std::ptrdiff_t>(start + length)));
}

struct Inputs {
    float damper = 1.0f;
    int impulseAt = -1; // force impulse on input 2
    float pitchA = 0.0f;
};

// Renders total samples in 512-sample blocks; both outputs are checked to carry the same signal.
std::vector<float> render(ModuleRig& rig, int total, const Inputs& in, int start = 0)
{
    std::vector<float> out;
    for (int done = 0; done < total;) {
        const int n = std::min(512, total - done);
        rig.fill(1, in.damper);
        rig.fill(2, 0.0f);
        rig.fill(3, in.pitchA);
        const int at = in.impulseAt - start - done;
        if (at >= 0 && at < n)
            rig.in(2)[at] = 1.0f;
        rig.run(n);
        EXPECT_TRUE(std::equal(rig.out(1), rig.out(1) + n, rig.out(2)));
        out.insert(out.end(), rig.out(1), rig.out(1) + n);
        done += n;
    }
    return out;
}

double decayTime60(const std::vector<float>& x, double frequency, double from, double gap)
{
    const auto a = spectrumOf(x, static_cast<std::size_t>(from * kRate), 4096);
    const auto b = spectrumOf(x, static_cast<std::size_t>((from + gap) * kRate), 4096);
    return 60.0 * gap / test::decibels(peakAround(a, frequency).power / peakAround(b, frequency).power);
}

TEST(QelResonator, DefaultsRingFourHarmonicPartialsWithKeyedDecays)
{
    ModuleRig rig(create_qel_resonator, "44100 1024 reso");
    ASSERT_NE(rig.module, nullptr);
    EXPECT_STREQ(rig.module->typeName, "qel_resonator");
    EXPECT_EQ(rig.module->inputCount, 10);
    EXPECT_EQ(rig.module->outputCount, 2);
    Inputs in;
    in.impulseAt = 64;
    const std::vector<float> out = render(rig, 70000, in);
    const auto power = spectrumOf(out, 64, 65536);
    for (int k = 1; k <= 4; ++k) {
        EXPECT_NEAR(peakAround(power, kMiddleC * k).frequency, kMiddleC * k, 0.002 * kMiddleC * k) << k;
        EXPECT_NEAR(decayTime60(out, kMiddleC * k, 0.05, 0.5 / k), 1.0 / k, 0.03 / k) << k;
    }
}

TEST(QelResonator, ObjectTypesRingAtTheirTableRatios)
{
    struct Case {
        int type;
        std::vector<double> ratios;
    };
    const Case cases[] = {
        {51, {1, 2.7564, 5.4044, 8.9331}},
        {52, {1, 3.9604, 10.6693}},
        {53, {1, 1.5933, 2.1355, 2.2954}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ModuleRig rig(create_qel_resonator, "44100 1024 reso");
        rig.send(c.type, 1.0f, kMessagePositionFloat);
        Inputs in;
        in.impulseAt = 600;
        const std::vector<float> out = render(rig, 70000, in);
        const auto power = spectrumOf(out, 600, 65536);
        for (std::size_t k = 0; k < c.ratios.size(); ++k) {
            const double f = kMiddleC * c.ratios[k];
            EXPECT_NEAR(peakAround(power, f, 0.01).frequency, f, 0.002 * f) << k;
        }
    }
}

TEST(QelResonator, TablesAreTheSinglePrecisionVariants)
{
    ModuleRig rig(create_qel_resonator, "44100 1024 reso");
    QelResonatorData& d = dataOf(rig);
    // The starting table: four single-precision harmonic rows of six points.
    EXPECT_EQ(d.object[0].table.points, 6);
    EXPECT_EQ(d.object[0].table.shape[1], 0.5877852439880371);
    EXPECT_EQ(d.object[0].table.shape[2], 0.9510565400123596);
    rig.send(52, 1.0f, kMessagePositionFloat);
    rig.send(kQualityA, 1.0f);
    render(rig, 20, Inputs{});
    const double bar[] = {1, 3.9604, 10.6693, 19.1707, 27.0048, 37.2757};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(d.object[0].table.ratio[k], bar[k], 1e-4 * bar[k]) << k;
    EXPECT_EQ(d.object[0].table.points, 19);

    // Circular membrane against scipy's Bessel zeros.
    rig.send(53, 1.0f, kMessagePositionFloat);
    render(rig, 20, Inputs{});
    const test::CommandResult reference = test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR +
                                                           "/qel_resonator_reference.py membrane 17");
    ASSERT_EQ(reference.exitCode, 0);
    std::istringstream ratios(reference.output);
    for (int k = 0; k < 17; ++k) {
        double r = 0.0;
        ratios >> r;
        EXPECT_NEAR(d.object[0].table.ratio[k], r, 2e-5 * r) << k;
    }

    // The manual type counts quality + 1 partials: three at quality 2.
    rig.send(58, 1.0f, kMessagePositionFloat);
    rig.send(kQualityA, 2.0f);
    rig.send(kManualA + 1, 2.5f);
    rig.send(kManualA + 2, 4.0f);
    render(rig, 400, Inputs{});
    EXPECT_EQ(d.object[0].active, 3);
    EXPECT_EQ(d.object[0].table.ratio[1], 2.5);
    EXPECT_EQ(d.object[0].table.ratio[2], 4.0);
    // Switching to the tube keeps the table but drops the grid flag; a rectangular type sets it.
    rig.send(54, 1.0f, kMessagePositionFloat);
    render(rig, 20, Inputs{});
    EXPECT_TRUE(d.object[0].table.twoDimensional);
    rig.send(56, 1.0f, kMessagePositionFloat);
    render(rig, 20, Inputs{});
    EXPECT_FALSE(d.object[0].table.twoDimensional);
    EXPECT_EQ(d.object[0].table.points, 12); // the grid of 31 modes stays
}

TEST(QelResonator, TubesRingAtTheLoopResonances)
{
    struct Case {
        int type;
        float tone;
        std::vector<double> ratios;
    };
    const Case cases[] = {{56, -1.0f, {}}, {57, -1.0f, {}}, {56, 1.0f, {1, 3, 5}}, {57, 1.0f, {1, 2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " tone " + std::to_string(c.tone));
        std::ostringstream args;
        args << " tube " << (c.type == 56 ? 1 : 0) << " 44100 1 " << c.tone;
        const test::CommandResult reference = test::runCommand(
            std::string(test::systemPython()) + " " + KORVEX_TEST_DIR + "/qel_resonator_reference.py" + args.str());
        ASSERT_EQ(reference.exitCode, 0);
        std::istringstream values(reference.output);
        std::vector<double> expected;
        double f;
        while (values >> f)
            expected.push_back(f);
        ASSERT_EQ(expected.size(), 3u);
        ModuleRig rig(create_qel_resonator, "44100 1024 reso");
        rig.send(c.type, 1.0f, kMessagePositionFloat);
        rig.send(kToneA, c.tone);
        Inputs in;
        in.impulseAt = 600;
        const std::vector<float> out = render(rig, 70000, in);
        const auto power = spectrumOf(out, 600, 65536);
        std::vector<double> found;
        for (double e : expected) {
            found.push_back(peakAround(power, e, 0.03).frequency);
            EXPECT_NEAR(found.back(), e, 0.005 * e);
        }
        for (std::size_t k = 0; k < c.ratios.size(); ++k)
            EXPECT_NEAR(found[k] / found[0], c.ratios[k], 0.01 * c.ratios[k]);
    }
}

TEST(QelResonator, ReleaseHalvesTheDecayOverEightyEightSteps)
{
    for (const float damped : {0.5f, 0.9f, 1.0f}) {
        SCOPED_TRACE(damped);
        ModuleRig rig(create_qel_resonator, "44100 1024 reso");
        QelResonatorData& d = dataOf(rig);
        rig.send(kDecay0DampedA, damped);
        Inputs in;
        render(rig, 1000, in);
        EXPECT_EQ(d.object[0].decayMultiplier.current, 1.0f);
        in.damper = 0.0f;
        std::vector<int> steps;
        float last = 1.0f;
        for (int s = 0; s < 1100; ++s) {
            render(rig, 1, in);
            if (d.object[0].decayMultiplier.current != last)
                steps.push_back(s);
            last = d.object[0].decayMultiplier.current;
        }
        if (damped >= 0.9f) {
            EXPECT_TRUE(steps.empty());
            continue;
        }
        ASSERT_EQ(steps.size(), 88u);
        EXPECT_EQ(steps.front(), 0);
        for (std::size_t k = 1; k < steps.size(); ++k)
            EXPECT_EQ(steps[k] - steps[k - 1], 11);
        EXPECT_EQ(last, 0.5f); // about 22 ms after the release
    }
}

TEST(QelResonator, TopologiesChooseTheObjects)
{
    // b an half octave above a: 261.6 Hz belongs to a, 370 Hz to b.
    const double fa = kMiddleC;
    const double fb = kMiddleC * std::sqrt(2.0);
    struct Case {
        int topology;
        bool hearA;
        bool hearB;
    };
    const Case cases[] = {
        {310, true, false}, {311, false, true}, {312, true, true}, {313, true, true}, {314, false, false},
    };
    std::vector<float> parallel;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topology);
        ModuleRig rig(create_qel_resonator, "44100 1024 reso");
        rig.send(kFrequencyB, 0.5f);
        if (c.topology <= 313)
            rig.send(c.topology, 1.0f, kMessagePositionFloat);
        else
            rig.send(kTopology, static_cast<float>(c.topology));
        Inputs in;
        in.impulseAt = 600;
        const std::vector<float> out = render(rig, 16384 + 600, in);
        if (!c.hearA && !c.hearB) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
            continue;
        }
        ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
        const auto power = spectrumOf(out, 600, 16384);
        const double pa = peakAround(power, fa).power;
        const double pb = peakAround(power, fb).power;
        const double floor = 1e-6 * std::max(pa, pb);
        EXPECT_EQ(pa > floor, c.hearA);
        EXPECT_EQ(pb > floor, c.hearB);
        if (c.topology == 312)
            parallel = out;
        if (c.topology == 313) {
            EXPECT_NE(out, parallel); // b pushes back on a through the junction
        }
    }
}

TEST(QelResonator, ATopologyChangeSilencesTheRinging)
{
    // Object a rings; a short visit to topology 311 clears it, so back on 310 only the faint tail
    // of the input high-pass is left.
    auto loudest = [](bool change) {
        ModuleRig rig(create_qel_resonator, "44100 1024 reso");
        Inputs in;
        in.impulseAt = 100;
        render(rig, 2000, in);
        if (change) {
            rig.send(311, 1.0f, kMessagePositionFloat);
            render(rig, 30, Inputs{});
            rig.send(310, 1.0f, kMessagePositionFloat);
        }
        const std::vector<float> out = render(rig, 512, Inputs{});
        double peak = 0.0;
        for (float v : out)
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
        return peak;
    };
    const double ringing = loudest(false);
    EXPECT_GT(ringing, 1e-3);
    EXPECT_LT(loudest(true), 1e-4 * ringing);
}

TEST(QelResonator, ModesAboveTheCeilingAreDroppedWithTheirSuccessors)
{
    // Three octaves up, harmonic 10 sits just below 0.95 pi and harmonic 11 above.
    ModuleRig rig(create_qel_resonator, "44100 1024 reso");
    rig.send(kQualityA, 1.0f);
    rig.send(kFrequencyA, 3.0f);
    render(rig, 40, Inputs{});
    EXPECT_EQ(dataOf(rig).object[0].active, 10);
    // The manual type keeps the mode above the ceiling, limited, and drops the smaller ones after it.
    ModuleRig manual(create_qel_resonator, "44100 1024 reso");
    manual.send(58, 1.0f, kMessagePositionFloat);
    manual.send(kQualityA, 3.0f);
    manual.send(kFrequencyA, 2.0f);
    manual.send(kManualA + 1, 30.0f);
    manual.send(kManualA + 2, 2.0f);
    manual.send(kManualA + 3, 3.0f);
    Inputs in;
    in.impulseAt = 100;
    const std::vector<float> out = render(manual, 4096, in);
    EXPECT_EQ(dataOf(manual).object[0].active, 2);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v) && std::fabs(v) < 1000; }));
}

TEST(QelResonator, RadioChoicesReportAndRefuseSwitchingOff)
{
    ModuleRig rig(create_qel_resonator, "44100 1024 reso");
    test::RecordingWriter writer;
    rig.module->hostWriter = &writer;
    QelResonatorData& d = dataOf(rig);
    struct Step {
        int id;
        float value;
        int kind;
        int topology;                 // afterwards
        std::vector<std::pair<int, int>> reports;
    };
    const Step steps[] = {
        {312, 1.0f, kMessagePositionFloat, 312, {{310, 0}}},
        {312, 0.0f, kMessagePositionFloat, 312, {{312, 1}}},
        {312, 1.0f, kMessagePositionFloat, 312, {}},
        {313, 127.0f, kMessagePosition, 313, {{312, 0}}},
        {310, 1.0f, kMessageValue, 313, {{310, 1}}}, // a value message carries no position: 0
        {30, 1.0f, kMessageValue, 313, {}},          // no such parameter
    };
    for (const Step& s : steps) {
        writer.messages.clear();
        rig.send(s.id, s.value, s.kind);
        EXPECT_EQ(d.topology.data.value, s.topology) << s.id;
        ASSERT_EQ(writer.messages.size(), s.reports.size()) << s.id;
        for (std::size_t k = 0; k < s.reports.size(); ++k) {
            EXPECT_EQ(writer.messages[k].parameterId, s.reports[k].first);
            EXPECT_EQ(writer.messages[k].value.i, s.reports[k].second);
        }
    }
    // Type entries: 53 selected reports 50 .. 58 with only 53 on; the panel value is the type.
    rig.send(53, 1.0f, kMessagePositionFloat);
    writer.messages.clear();
    ParameterMessage answer;
    ASSERT_EQ(rig.module->getParameterValue(rig.module, kTypeA, &answer), 0);
    EXPECT_EQ(answer.kind, kMessagePosition);
    EXPECT_EQ(answer.value.i, 53);
    ASSERT_EQ(writer.messages.size(), 9u);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(writer.messages[k].parameterId, 50 + k);
        EXPECT_EQ(writer.messages[k].value.i, 50 + k == 53 ? 1 : 0);
    }
    // Topology and type b read 127 on the panel; the selection travels in the reports.
    writer.messages.clear();
    ASSERT_EQ(rig.module->getParameterValue(rig.module, kTopology, &answer), 0);
    EXPECT_EQ(answer.value.i, 127);
    ASSERT_EQ(writer.messages.size(), 4u);
    EXPECT_EQ(writer.messages[3].value.i, 1); // 313
    ASSERT_EQ(rig.module->getParameterValue(rig.module, kTypeB, &answer), 0);
    EXPECT_EQ(answer.value.i, 127);
    rig.module->hostWriter = nullptr;
}

TEST(QelResonator, StateTextHoldsFortyFiveValuesAndALoadTakesThemAtOnce)
{
    ModuleRig rig(create_qel_resonator, "44100 1024 reso");
    rig.send(kFrequencyA, 1.25f);
    rig.send(kDecayA, 2.0f);
    rig.send(kRatioB, 7.0f);
    std::ostringstream saved;
    ASSERT_EQ(rig.module->saveState(rig.module, saved, "  "), 0);
    const std::string text = saved.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 45);
    EXPECT_EQ(text.rfind("   topologie 310\n", 0), 0u);

    ModuleRig loaded(create_qel_resonator, "44100 1024 copy");
    render(loaded, 100, Inputs{});
    std::istringstream in(text + "}\n");
    loaded.module->loadState(loaded.module, in);
    render(loaded, 1, Inputs{});
    const QelResonatorData& d = dataOf(loaded);
    EXPECT_EQ(d.object[0].accepted[Object::kFrequency], 1.25);
    EXPECT_EQ(d.object[0].accepted[Object::kDecay], 2.0);
    EXPECT_EQ(d.object[1].ratio.data.value, 7.0f);
}

TEST(QelResonator, RatiosChangeNothingAudible)
{
    auto play = [](float ratioA, float ratioB) {
        ModuleRig rig(create_qel_resonator, "44100 1024 reso");
        rig.send(312, 1.0f, kMessagePositionFloat);
        rig.send(54, 1.0f, kMessagePositionFloat);
        rig.send(254, 1.0f, kMessagePositionFloat);
        rig.send(kRatioA, ratioA);
        rig.send(kRatioB, ratioB);
        Inputs in;
        in.impulseAt = 100;
        return render(rig, 4096, in);
    };
    EXPECT_EQ(play(1.5f, 1.5f), play(19.0f, 2.0f));
}

TEST(QelResonator, OnsetEdgeCases)
{
    // Input 1 high from the first sample: no onset, so the excitation settings wait and the
    // gains stay 1.
    ModuleRig held(create_qel_resonator, "44100 1024 reso");
    held.send(kExciXA, 0.11f);
    Inputs in;
    in.impulseAt = 10;
    render(held, 1000, in);
    EXPECT_EQ(dataOf(held).gate, 1);
    EXPECT_EQ(dataOf(held).object[0].acceptedSampled[Object::kExciX], -1.0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(dataOf(held).object[0].table.gain[k], 1.0);
    // The gate falls and rises: the onset takes the settings over.
    in.damper = 0.0f;
    render(held, 100, in, 1000);
    in.damper = 1.0f;
    render(held, 100, in, 1100);
    EXPECT_NEAR(dataOf(held).object[0].acceptedSampled[Object::kExciX], 0.11, 1e-6);
    EXPECT_NE(dataOf(held).object[0].table.gain[0], 1.0);

    // Input 1 low (unconnected inputs read 0): release once, then released; no onset ever, and
    // the objects ring with decay x decay0_damped.
    ModuleRig free(create_qel_resonator, "44100 1024 reso");
    free.send(kDecay0DampedA, 0.5f);
    Inputs low;
    low.damper = 0.0f;
    low.impulseAt = 10;
    const std::vector<float> out = render(free, 1200, low);
    EXPECT_EQ(dataOf(free).gate, 3);
    EXPECT_EQ(dataOf(free).object[0].decayMultiplier.current, 0.5f);
    EXPECT_EQ(dataOf(free).object[0].table.gain[0], 1.0);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; }));
}

// Input n of sample s of a played passage: the damper opens and closes, the force strikes and
// rubs, the pitches glide and the modulation input holds steps that change inside blocks.
float passageInput(int n, long s)
{
    const float slow = 0.25f * std::sin(0.0007f * static_cast<float>(s));
    switch (n) {
    case 1: return (s / 2900) % 4 == 3 ? 0.0f : 1.0f;
    case 2: return s % 3000 == 17 ? 1.0f : (s % 3000 > 1500 && s % 3000 < 1600 ? 0.02f * std::sin(0.3f * s) : 0.0f);
    case 3: return slow;
    case 4: {
        static const float steps[] = {0.0f, 0.3f, -0.0f, 0.0f, -0.45f, 1.2f, 1.2f, -2.0f};
        return (s / 700) % 9 == 8 ? std::sin(0.01f * static_cast<float>(s)) : steps[(s / 700) % 8];
    }
    case 5: return 0.6f;
    case 6: return -slow;
    case 8: return 0.8f;
    default: return 0.0f;
    }
}

// Plays the passage in blocks of `block` samples, a divisor of 3072 (parameters and a's type move at
// 6144, the topology at 9216); with `fresh`, the clamps object a kept from the previous sample are
// thrown away before each block.
std::vector<float> playPassage(ModuleRig& rig, int total, int block, bool fresh)
{
    std::vector<float> out;
    for (long done = 0; done < total;) {
        const int n = static_cast<int>(std::min<long>(block, total - done));
        for (int k = 1; k <= 8; ++k)
            for (int i = 0; i < n; ++i)
                rig.in(k)[i] = passageInput(k, done + i);
        if (done == 6144) {
            rig.send(kFrequencyA, 0.4f); // ramps over 250 samples: new coefficients every tick
            rig.send(kToneA, 0.2f);
            rig.send(52, 1.0f, kMessagePositionFloat); // a becomes a tuned bar: a new table
        }
        if (done == 9216)
            rig.send(312, 1.0f, kMessagePositionFloat);
        if (fresh) {
            dataOf(rig).object[0].clampedFeedback.valid = false;
            dataOf(rig).object[0].clampedWeight.valid = false;
        }
        rig.run(n);
        out.insert(out.end(), rig.out(1), rig.out(1) + n);
        done += n;
    }
    return out;
}

TEST(QelResonator, KeptClampsAndDeferredStepsMatchThePlainSampleLoop)
{
    // Object a's modulated feedback and output weights are clamped again only when the
    // modulation input or the coefficients move, and each sample's modal step is taken in the
    // next sample's sums, or before a control step changes the modes. One sample per block, with
    // the kept clamps thrown away, is the plain per-sample computation: every render agrees with
    // it to the bit, over strikes, damper changes, parameter ramps and every topology.
    struct Case {
        const char* line;
        int topology;
        int typeA;
        int typeB;
    };
    const Case cases[] = {
        {"44100 1024 reso", 310, 50, 250}, {"44100 1024 reso", 311, 50, 251}, {"44100 1024 reso", 312, 50, 252},
        {"44100 1024 reso", 313, 50, 250}, {"96000 1024 reso", 313, 50, 253}, {"96000 1024 reso", 313, 50, 257},
        {"48000 1024 reso", 313, 56, 250}, {"48000 1024 reso", 312, 58, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + std::to_string(c.topology) + " " + std::to_string(c.typeA) + " " +
                     std::to_string(c.typeB));
        auto play = [&](int block, bool fresh) {
            ModuleRig rig(create_qel_resonator, c.line);
            rig.send(c.topology, 1.0f, kMessagePositionFloat);
            rig.send(c.typeA, 1.0f, kMessagePositionFloat);
            rig.send(c.typeB, 1.0f, kMessagePositionFloat);
            rig.send(kQualityA, 3.0f);
            rig.send(245, 2.0f);
            rig.send(kFrequencyB, 0.3f);
            return playPassage(rig, 12288, block, fresh);
        };
        const std::vector<float> plain = play(1, true);
        ASSERT_TRUE(std::any_of(plain.begin(), plain.end(), [](float v) { return std::fabs(v) > 1e-4f; }));
        EXPECT_EQ(play(512, false), plain);
        EXPECT_EQ(play(96, false), plain);
    }
}

TEST(QelResonator, BlocksAndMessagesAllocateNothing)
{
    ModuleRig rig(create_qel_resonator, "44100 1024 reso");
    rig.send(kQualityA, 3.0f);
    rig.fill(1, 1.0f);
    rig.fill(2, 0.0f);
    rig.in(2)[5] = 1.0f;
    rig.run(512);
    test::RealtimeWatch watch;
    rig.send(313, 1.0f, kMessagePositionFloat);
    rig.send(253, 1.0f, kMessagePositionFloat);
    rig.send(57, 1.0f, kMessagePositionFloat);
    rig.send(kFrequencyA, 0.5f);
    for (int block = 0; block < 6; ++block) {
        rig.fill(1, block < 3 ? 1.0f : 0.0f);
        rig.run(512);
    }
    ParameterMessage answer;
    rig.module->getParameterValue(rig.module, kTopology, &answer);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

TEST(QelResonator, RefusesALineWithoutASampleRate)
{
    EXPECT_EQ(create_qel_resonator("0 1024 reso"), nullptr);
    EXPECT_EQ(create_qel_resonator("44100"), nullptr);
}

} // namespace
} // namespace qel
