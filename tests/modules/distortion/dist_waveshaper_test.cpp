// "dist_waveshaper": factories and parameters, bypass, the DC blocker against scipy, the shaper
// table, oversampling switches, the curve text, state and the allocation-free message path.
#include "modules/distortion/distortion_rig.h"

#include "modules/distortion/dist_waveshaper.h"
#include "modules/distortion/dist_waveshaper_with_tone.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::DistortionRig;
using test::testSignal;

// The curves of the shape rows, written from their closed forms in double precision.
enum class Curve { Identity, Knee, Polynomial };

// One entry of the shape list. Its curve is evaluated in double as the reference for the curve
// text, and it is built as a Waveshaper as the reference for the audio.
struct ShapeRow {
    const char* label;
    Curve curve;
    float c[4]; // knees and limits, or the negative and positive exponents in c[0], c[1]
    // The exponents are used only by the Knee family: lowExponent below the lower knee,
    // highExponent above the upper one.
    int lowExponent, highExponent;

    double at(double x) const
    {
        if (curve == Curve::Identity)
            return x;
        if (curve == Curve::Polynomial) {
            // Within [-1, 1] the curve is x minus (or plus) a power term, so its slope is 1 -
            // |x|^n and falls to zero at ±1; beyond that it holds the value reached. For Velmont
            // Tube (nN 7, nP 1) this gives x - x²/2, reaching 0.5 at x = 1, and -1 + 1/8 = -0.875
            // at x = -1.
            const int nN = static_cast<int>(c[0]), nP = static_cast<int>(c[1]);
            if (x < -1.0)
                return 1.0 / (nN + 1) - 1.0;
            if (x > 1.0)
                return 1.0 - 1.0 / (nP + 1);
            if (x > 0.0)
                return x - std::pow(x, nP + 1) / (nP + 1);
            return x + std::pow(-x, nN + 1) / (nN + 1);
        }
        // The Knee curve is the identity between L and H. Outside that band it leaves each knee
        // with slope 1 and bends toward the limit Lmin or Hmax without ever reaching it.
        const double L = c[0], H = c[1], Lmin = c[2], Hmax = c[3];
        // At x = L the base is -1. Every lowExponent in kShapes is odd, so the power is -1 and the
        // curve equals L there. Large negative x drives the power toward minus infinity, and the
        // value toward Lmin.
        if (x < L)
            return Lmin - (L - Lmin) / std::pow((x - L) / ((L - Lmin) * lowExponent) - 1.0, lowExponent);
        // American example (H 0.35, Hmax 0.97, exponent 3): at x = H the base is 1 and the value
        // is 0.97 - 0.62 = 0.35. As x grows the power grows and the value approaches 0.97.
        if (x > H)
            return Hmax - (Hmax - H) / std::pow((x - H) / ((Hmax - H) * highExponent) + 1.0, highExponent);
        return x;
    }

    // The curve over oversampler O, built apart from the module's own table.
    template <class O>
    std::unique_ptr<Waveshaper> make() const
    {
        if (curve == Curve::Identity)
            return std::make_unique<IdentityWaveshaper>();
        if (curve == Curve::Polynomial)
            return std::make_unique<Asym3Waveshaper<O>>(static_cast<int>(c[0]), static_cast<int>(c[1]));
        return std::make_unique<Asym2Waveshaper<O>>(c[0], c[1], c[2], c[3], lowExponent, highExponent);
    }

    // Maps the column index to an oversampler in the order of the oversampling labels; column 3,
    // or any column beyond it, gives the Velmont one.
    std::unique_ptr<Waveshaper> make(int column) const
    {
        switch (column) {
        case 0:
            return make<Oversampler1x>();
        case 1:
            return make<Oversampler4x>();
        case 2:
            return make<BetterOversampler4x>();
        default:
            return make<VelmontOversampler4x>();
        }
    }
};

// The row order has to match the module's shape labels, which the factory test checks label by
// label. The module's output is held to these curves within 2e-5.
const ShapeRow kShapes[] = {
    {"Nothing", Curve::Identity, {}, 0, 0},
    {"American", Curve::Knee, {-0.5f, 0.35f, -1.0f, 0.97f}, 3, 3},
    {"British", Curve::Knee, {-0.4f, 0.8f, -0.85f, 1.0f}, 3, 3},
    {"Solid State", Curve::Knee, {-0.8f, 0.8f, -1.03f, 0.96f}, 1, 5},
    {"Metal", Curve::Knee, {-0.15f, 0.15f, -1.0f, 1.0f}, 3, 3},
    {"QEL Custom", Curve::Knee, {-0.9f, 0.55f, -1.0f, 1.0f}, 1, 5},
    {"Destroyer", Curve::Knee, {-0.01f, 0.4f, -0.2f, 1.0f}, 3, 3},
    {"Velmont Tube", Curve::Polynomial, {7, 1}, 0, 0},
};

const char* const kOversamplingLabels[] = {"1x", "4x", "4x new", "4x Velmont"};

// The 20 Hz DC blocker designed in double precision from its analogue prototype.
struct DcBlocker {
    double a0, a1, x1 = 0.0, y1 = 0.0;
    // w is the 20 Hz angular frequency per sample. At 44100 this gives w ≈ 0.002850, a0 ≈ 1.001425
    // and a1 ≈ -0.998575.
    explicit DcBlocker(int rate)
    {
        const double w = 2.0 * M_PI * 20.0 / rate;
        a0 = 1.0 + w / 2.0;
        a1 = w / 2.0 - 1.0;
    }
    double step(double x)
    {
        // The filter is H(z) = (1 - z⁻¹) / (a0 + a1 z⁻¹). It is zero at DC, where the numerator
        // vanishes, and exactly 1 at Nyquist, where it is 2 / (a0 - a1) and a0 - a1 = 2. The
        // history starts at zero, matching a module just after reset.
        const double y = (x - x1 - a1 * y1) / a0;
        x1 = x;
        y1 = y;
        return y;
    }
};

std::string stateText(CModule* record)
{
    std::ostringstream out;
    writeModuleState(record, out, "");
    return out.str();
}

// Only lines of exactly two words count as saved parameters, and the first word is kept as the
// name. Lines with one word, or with three or more, are skipped.
std::vector<std::string> savedNames(CModule* record)
{
    std::istringstream in(stateText(record));
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, value, extra;
        if (words >> name >> value && !(words >> extra))
            names.push_back(name);
    }
    return names;
}

TEST(DistWaveshaperFactories, CreateRecordsWithTheirPortsParametersAndRamps)
{
    struct Line {
        const char* line;
        bool accepted;
        const char* name;
        int gainRamp; // pre and post gain (and mix) ramp length in samples
    };
    // The rate must be a positive number and a missing name gives "". The ramp is rate / 100,
    // truncated: 441, 480, and 220.5 → 220.
    const Line lines[] = {
        {"44100 1024 dist", true, "dist", 441},
        {"48000 1024 Distortion2", true, "Distortion2", 480},
        {"22050 512", true, "", 220},
        {"0 1024 dist", false, "", 0},
        {"-44100 1024 dist", false, "", 0},
        {"fast 1024 dist", false, "", 0},
        {"", false, "", 0},
    };
    struct Type {
        ModuleFactory factory;
        const char* typeId;
        std::vector<std::pair<int, std::string>> parameters; // id and name, in registration order
    };
    // Id 6, the last entry with an empty name, is the parameter whose text value is the curve text
    // read further below.
    const std::vector<std::pair<int, std::string>> base = {
        {65535, "on_off"}, {1, "shape"}, {2, "oversampling"},
        {3, "pre_gain"},   {2746, "pre_gain_auto_modulator"},
        {4, "post_gain"},  {2747, "post_gain_auto_modulator"},
        {5, "bias"},       {6, ""},
    };
    auto withTone = base;
    // The tone variant registers the same nine entries, then its four own entries.
    withTone.insert(withTone.end(), {{100, "tone"}, {2843, "tone_auto_modulator"}, {101, "mix"},
                                     {2844, "mix_auto_modulator"}});
    const Type types[] = {
        {create_dist_waveshaper, "dist_waveshaper", base},
        {create_dist_waveshaper_with_tone, "dist_waveshaper_with_tone", withTone},
    };
    for (const Type& type : types) {
        for (const Line& l : lines) {
            SCOPED_TRACE(std::string(type.typeId) + " from \"" + l.line + "\"");
            CModule* record = type.factory(l.line);
            // A record exists exactly when the line should be accepted; a rejected line skips all
            // remaining checks.
            ASSERT_EQ(record != nullptr, l.accepted);
            if (!record)
                continue;
            EXPECT_STREQ(record->typeName, type.typeId);
            EXPECT_STREQ(record->instanceName, l.name);
            EXPECT_EQ(record->inputCount, 1);
            EXPECT_EQ(record->outputCount, 1);
            EXPECT_EQ(record->acceptsService(record, kServiceMidiInput), 0);
            EXPECT_EQ(record->acceptsService(record, kServiceTransport), 0);

            std::vector<std::pair<int, std::string>> registered;
            for (ParameterEntry* e = record->parameters->first; e; e = e->next)
                registered.emplace_back(e->parameter->getIndex(), e->parameter->getName());
            EXPECT_EQ(registered, type.parameters);
            const ParameterEntry* text = findParameterEntry(record, 6);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->flags, 0x15u);

            auto& module = *static_cast<DistWaveshaperModule*>(adaptedModule(record));
            EXPECT_EQ(module.onOff.getValue(), 1.0f);
            EXPECT_EQ(module.shape.getValue(), 0.0f);
            EXPECT_EQ(module.oversampling.getValue(), 0.0f);
            EXPECT_EQ(module.preGain.getValue(), 1.0f);
            EXPECT_EQ(module.postGain.getValue(), 1.0f);
            EXPECT_EQ(module.bias.getValue(), 0.0f);
            // Both gain ramps and the pre-gain modulation ramp take the same 10 ms length from the
            // rate.
            EXPECT_EQ(module.preGain.ramp().length, l.gainRamp);
            EXPECT_EQ(module.postGain.ramp().length, l.gainRamp);
            EXPECT_EQ(module.preGain.modulation.ramp.length, l.gainRamp);
            EXPECT_EQ(module.onOff.labels, (std::vector<std::string>{"Off", "On"}));
            for (int row = 0; row < 8; ++row)
                EXPECT_EQ(module.shape.labels[static_cast<size_t>(row)], kShapes[row].label);
            EXPECT_EQ(module.oversampling.labels, std::vector<std::string>(std::begin(kOversamplingLabels),
                                                                            std::end(kOversamplingLabels)));
            if (std::string(type.typeId) == "dist_waveshaper_with_tone") {
                auto& tone = static_cast<DistWaveshaperWithToneModule&>(module);
                EXPECT_EQ(tone.tone.getValue(), 1.0f);
                EXPECT_EQ(tone.mix.getValue(), 1.0f);
                EXPECT_EQ(tone.mix.ramp().length, l.gainRamp);
            }
            freeModuleRecord(record);
        }
    }
}

TEST(DistWaveshaper, OffPassesTheInputSampleForSampleAndFreezesTheGainRamps)
{
    struct Case {
        const char* settings;
    };
    // Whatever the shape, oversampling, gains or bias, switching off must return the input
    // unchanged. So even the DC blocker is bypassed, since shape Nothing at 1x would otherwise
    // still high-pass the signal.
    const Case cases[] = {
        {"shape 0\noversampling 0"},
        {"shape 1\noversampling 1\npre_gain 40\npost_gain 0.2\nbias 0.1"},
        {"shape 7\noversampling 3\npre_gain 4096\nbias -0.1"},
        {"shape 3\noversampling 2\npost_gain 10"},
    };
    const std::vector<float> input = testSignal(1500, 1.3f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        DistortionRig rig(create_dist_waveshaper);
        rig.load(c.settings);
        rig.send(DistWaveshaperModule::kOnOffId, 0.0f);
        rig.send(DistWaveshaperModule::kPreGainId, 2.0f); // a glide that must wait while off
        // The id 2743 above the pre-gain id drives preGain.modulation, as the checks below read
        // it. While off, that ramp stays at 0 and the gain glide keeps its remaining count and
        // current value.
        rig.send(DistWaveshaperModule::kPreGainId + 2743, 1.0f);
        const LinearRamp before = rig.module().preGain.ramp();
        EXPECT_EQ(rig.run(input, 397), input);
        EXPECT_EQ(rig.module().preGain.ramp().remaining, before.remaining);
        EXPECT_EQ(rig.module().preGain.ramp().current, before.current);
        EXPECT_EQ(rig.module().preGain.modulation.ramp.current, 0.0f);
    }
}

TEST(DistWaveshaper, NothingAtOneTimesIsTheTwentyHertzHighPassAlone)
{
    for (const int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::string line = std::to_string(rate) + " 1024 dist";
        // With shape Nothing, 1x, unit gains and zero bias, the module reduces to its DC blocker.
        // That blocker is compared here against an independently computed design and response.
        DistortionRig rig(create_dist_waveshaper, line.c_str());
        const std::vector<float> input = testSignal(3000, 0.9f);
        const auto reference = test::referenceFor("highpass", rate, 1.0f, rig.module().dcBlocker, input);
        const std::vector<float> output = rig.run(input);

        // The designed section: no DC, 3 dB down at 20 Hz, unity at Nyquist.
        EXPECT_NEAR(reference.magnitudes[0], 0.0, 1e-7);
        EXPECT_NEAR(reference.magnitudes[1], std::sqrt(0.5), 1e-3);
        EXPECT_NEAR(reference.magnitudes[2], 1.0, 1e-7);
        const RampedBiquad& s = rig.module().dcBlocker;
        // The module's coefficients, divided by its a0, must equal the reference design to within
        // 1e-6.
        EXPECT_NEAR(s.b0.current / s.a0.current, reference.design[0], 1e-6);
        EXPECT_NEAR(s.b1.current / s.a0.current, reference.design[1], 1e-6);
        EXPECT_NEAR(s.a1.current / s.a0.current, reference.design[2], 1e-6);
        EXPECT_LT(test::largestDifference(output, reference.response), 2e-5);
    }
}

TEST(DistWaveshaper, BiasWithNothingLeavesNoLastingDc)
{
    for (const float bias : {0.1f, -0.1f}) {
        DistortionRig rig(create_dist_waveshaper);
        rig.send(DistWaveshaperModule::kBiasId, bias);
        // Only the bias reaches the shaper, which is the identity here, and the blocker must then
        // remove it. The first output is 0.1 / 1.001425 ≈ 0.09986. The time constant is 1/(2π·20)
        // ≈ 8 ms, so after half a second the remainder is below 1e-6.
        const std::vector<float> output = rig.run(std::vector<float>(44100, 0.0f));
        EXPECT_NEAR(output[0], bias, 1e-3f); // the step passes at once
        double tail = 0.0;
        for (size_t i = 22050; i < output.size(); ++i)
            tail = std::max(tail, std::fabs(double(output[i])));
        EXPECT_LT(tail, 1e-6) << bias;
    }
}

TEST(DistWaveshaper, ShapeAndOversamplingChooseTheirInstanceInTheGainChain)
{
    // Every row and column, with gains, bias and modulation in octaves on both gains.
    struct Gains {
        float pre, preOctaves, post, postOctaves, bias;
    };
    const Gains gains[] = {
        {1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {3.0f, 0.0f, 0.5f, 0.0f, 0.05f},
        {1.5f, 1.0f, 2.0f, -2.0f, -0.08f}, // modulation doubles the input and quarters the output
    };
    const std::vector<float> input = testSignal(2048, 0.9f);
    // All 3 × 8 × 4 = 96 combinations are checked.
    for (const Gains& g : gains) {
        for (int row = 0; row < 8; ++row) {
            for (int column = 0; column < 4; ++column) {
                SCOPED_TRACE(std::string(kShapes[row].label) + " " + kOversamplingLabels[column] + " pre " +
                             std::to_string(g.pre) + " bias " + std::to_string(g.bias));
                DistortionRig rig(create_dist_waveshaper);
                char settings[200];
                std::snprintf(settings, sizeof settings, "shape %d\noversampling %d\npre_gain %g\npost_gain %g\nbias %g",
                              row, column, g.pre, g.post, g.bias);
                rig.load(settings);
                rig.send(DistWaveshaperModule::kPreGainId + 2743, g.preOctaves);
                rig.send(DistWaveshaperModule::kPostGainId + 2743, g.postOctaves);
                // 441 zero samples let the 10 ms modulation glide finish. The reset then snaps the
                // gains and clears the histories, so the module starts from the same zero state as
                // the new reference shaper and DcBlocker.
                rig.run(std::vector<float>(441, 0.0f)); // let the modulation glide home
                rig.record->reset(rig.record);
                const std::vector<float> output = rig.run(input);

                auto shaper = kShapes[row].make(column);
                DcBlocker blocker(44100);
                // Modulation in octaves multiplies by 2 to that power; for the third row the gains
                // become 1.5·2 = 3 and 2·2⁻² = 0.5.
                const float preFactor = g.pre * std::exp2(g.preOctaves);
                const double postFactor = double(g.post) * std::exp2(double(g.postOctaves));
                double worst = 0.0;
                for (size_t i = 0; i < input.size(); ++i) {
                    // The reference chain is: pre gain, then bias, then shaper, then DC blocker,
                    // then post gain.
                    const float x = preFactor * input[i] + g.bias;
                    float shaped = 0.0f;
                    // Feeding one sample per call works only because the shaper carries its
                    // history from call to call.
                    shaper->process(&x, &shaped, 1);
                    const double expected = postFactor * blocker.step(shaped);
                    worst = std::max(worst, std::fabs(expected - double(output[i])));
                }
                EXPECT_LT(worst, 2e-5);
            }
        }
    }
}

TEST(DistWaveshaper, SwitchingOversamplingResumesTheOtherInstanceWhereItStopped)
{
    // 4x, then 1x, then 4x again: the 4x instance's history holds what it had when left.
    const ShapeRow& american = kShapes[1];
    // The reference keeps one shaper per column for the whole run, so when column 1 comes back its
    // history is where the earlier column-1 piece left it. The module can match only if switching
    // keeps each instance's state, and a single DcBlocker runs across every switch.
    DistortionRig rig(create_dist_waveshaper);
    rig.load("shape 1\npre_gain 2");
    const std::vector<float> input = testSignal(1500, 0.9f);
    const std::vector<int> columns = {1, 0, 1, 3, 1};
    std::vector<std::unique_ptr<Waveshaper>> shapers;
    for (int column = 0; column < 4; ++column)
        shapers.push_back(american.make(column));
    DcBlocker blocker(44100);
    double worst = 0.0;
    for (size_t part = 0; part < columns.size(); ++part) {
        rig.send(DistWaveshaperModule::kOversamplingId, static_cast<float>(columns[part]));
        // Five pieces of 300 samples cover the 1500-sample input.
        const std::vector<float> piece(input.begin() + static_cast<long>(part * 300),
                                       input.begin() + static_cast<long>(part * 300 + 300));
        const std::vector<float> output = rig.run(piece);
        for (size_t i = 0; i < piece.size(); ++i) {
            // The loaded pre_gain of 2 already applies to the first sample, and the bias is zero.
            const float x = 2.0f * piece[i];
            float shaped = 0.0f;
            shapers[static_cast<size_t>(columns[part])]->process(&x, &shaped, 1);
            worst = std::max(worst, std::fabs(blocker.step(shaped) - double(output[i])));
        }
    }
    EXPECT_LT(worst, 2e-5);
}

TEST(DistWaveshaper, CurveTextOfNothingAtZeroBias)
{
    DistortionRig rig(create_dist_waveshaper);
    const std::string& text = rig.module().curveText();
    // The text has this layout: a fixed header; a horizontal line from x -4 to 4 at the shaped
    // bias; a vertical line at the bias from y 2 to -2; then 101 curve points, the first an "m"
    // and the rest "l"; and finally "  e". For Nothing at zero bias, the bias lines sit at 0 and
    // each point has y = x.
    const std::string begins = "a -4 2 4 -2 m -4 0 l 4 0 m 0 2 l 0 -2 m -4 -4 l -3.92 -3.92 ";
    const std::string ends = "l 3.92 3.92 l 4 4  e";
    ASSERT_GE(text.size(), begins.size() + ends.size());
    EXPECT_EQ(text.substr(0, begins.size()), begins);
    EXPECT_EQ(text.substr(text.size() - ends.size()), ends);
    // Rebuilding this text happens later inside the allocation-free message test, and this
    // reserved capacity gives it room to do so.
    EXPECT_GE(text.capacity(), 10000u);

    // The panel reads it as the record's text value.
    ParameterMessage reply;
    // A return of 0 is what the test requires when reading id 6, and the reply carries the same
    // string as text.
    ASSERT_EQ(getModuleParameterMessage(rig.record, 6, &reply), 0);
    EXPECT_EQ(reply.kind, kMessageText);
    EXPECT_EQ(*reply.value.text, text);
}

// The curve text split into its parts.
struct CurveDrawing {
    bool wellFormed = false;
    double biasLevel = 0.0, biasLevelEnd = 0.0, bias = 0.0, biasEnd = 0.0;
    std::vector<double> x, y;
};

// wellFormed is set only if every fixed token is found, the points run "m" then "l" up to "e",
// there are 101 of them, and the text ends with "  e".
CurveDrawing parseCurve(const std::string& text)
{
    CurveDrawing d;
    std::istringstream in(text);
    std::string w[12];
    double top = 0.0, bottom = 0.0;
    for (auto& word : w)
        in >> word;
    // w[7] and w[10] are the heights of the horizontal bias line at its two ends; every other word
    // in the header is fixed.
    if (w[0] != "a" || w[1] != "-4" || w[2] != "2" || w[3] != "4" || w[4] != "-2" || w[5] != "m" || w[6] != "-4" ||
        w[8] != "l" || w[9] != "4" || w[11] != "m")
        return d;
    d.biasLevel = std::stod(w[7]);
    d.biasLevelEnd = std::stod(w[10]);
    std::string m, l;
    // The vertical line must run from (bias, 2) to (biasEnd, -2).
    if (!(in >> d.bias >> top >> l >> d.biasEnd >> bottom) || top != 2.0 || l != "l" || bottom != -2.0)
        return d;
    for (std::string op; in >> op && op != "e";) {
        double x = 0.0, y = 0.0;
        if ((d.x.empty() ? op != "m" : op != "l") || !(in >> x >> y))
            return d;
        d.x.push_back(x);
        d.y.push_back(y);
    }
    // 101 points cover -4 to 4 in 100 steps of 0.08.
    d.wellFormed = d.x.size() == 101 && text.size() >= 3 && text.substr(text.size() - 3) == "  e";
    return d;
}

TEST(DistWaveshaper, CurveTextDrawsTheChosenShapeAndTheBias)
{
    struct Setting {
        const char* how; // "message" or "load"
        float bias;
    };
    // The setting arrives either by message, with bias sent before shape, or by loading both
    // values at once.
    const Setting settings[] = {{"message", 0.0f}, {"message", 0.1f}, {"load", -0.07f}, {"load", 0.0333f}};
    for (int row = 0; row < 8; ++row) {
        for (const Setting& s : settings) {
            SCOPED_TRACE(std::string(kShapes[row].label) + " by " + s.how + " bias " + std::to_string(s.bias));
            DistortionRig rig(create_dist_waveshaper);
            if (std::string(s.how) == "message") {
                rig.send(DistWaveshaperModule::kBiasId, s.bias);
                rig.send(DistWaveshaperModule::kShapeId, static_cast<float>(row));
            } else {
                char pairs[80];
                std::snprintf(pairs, sizeof pairs, "shape %d\nbias %g", row, s.bias);
                rig.load(pairs);
            }
            const CurveDrawing d = parseCurve(rig.module().curveText());
            ASSERT_TRUE(d.wellFormed) << rig.module().curveText();
            const double b = s.bias;
            // The horizontal line must sit at the curve's value at the bias, evaluated at the
            // float bias.
            const double shapedBias = kShapes[row].at(float(b));
            EXPECT_NEAR(d.bias, b, 1e-6);
            EXPECT_EQ(d.biasEnd, d.bias);
            EXPECT_NEAR(d.biasLevel, shapedBias, 1e-5 * std::max(1.0, std::fabs(shapedBias)));
            EXPECT_EQ(d.biasLevelEnd, d.biasLevel);
            for (size_t i = 0; i < d.x.size(); ++i) {
                const float x = -4.0f + 0.08f * static_cast<float>(i);
                EXPECT_NEAR(d.x[i], x, 5e-6) << i;
                const double expected = kShapes[row].at(x);
                // The tolerance grows with the size of the value, for knee rows whose values are
                // far from zero.
                EXPECT_NEAR(d.y[i], expected, 1e-5 * std::max(1.0, std::fabs(expected))) << "at " << x;
            }
        }
    }

    // Only shape and bias change it; its own id takes no messages.
    DistortionRig rig(create_dist_waveshaper);
    rig.send(DistWaveshaperModule::kShapeId, 4.0f);
    const std::string metal = rig.module().curveText();
    rig.send(DistWaveshaperModule::kOversamplingId, 2.0f);
    rig.send(DistWaveshaperModule::kPreGainId, 50.0f);
    rig.send(DistWaveshaperModule::kOnOffId, 0.0f);
    ParameterMessage m;
    m.kind = kMessageText;
    m.parameterId = DistWaveshaperModule::kCurveTextId;
    std::string replacement = "a 0 0 0 0 e";
    m.value.text = &replacement;
    // A text message to the text id is ignored, just as oversampling, pre gain and on_off leave
    // the Metal text unchanged.
    deliverModuleMessage(rig.record, &m);
    EXPECT_EQ(rig.module().curveText(), metal);
}

TEST(DistWaveshaper, PositionsBeyondTheListsPlayAndDrawTheNearestEntry)
{
    struct Case {
        int id;
        int kind;
        float value;
        int row, column;
    };
    // Positions outside the lists clamp to the nearest entry: shape -5 → 0, 300 and 1e9 → 7;
    // oversampling -40 → 0 and 127 → 3. Each message kind is tried.
    const Case cases[] = {
        {DistWaveshaperModule::kShapeId, kMessagePositionFloat, -5.0f, 0, 0},
        {DistWaveshaperModule::kShapeId, kMessagePosition, 300, 7, 0},
        {DistWaveshaperModule::kShapeId, kMessageValue, 1e9f, 7, 0},
        {DistWaveshaperModule::kOversamplingId, kMessagePositionFloat, -40.0f, 0, 0},
        {DistWaveshaperModule::kOversamplingId, kMessagePosition, 127, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " at " + std::to_string(c.value));
        DistortionRig rig(create_dist_waveshaper);
        rig.send(c.id, c.value, c.kind);
        EXPECT_EQ(rig.module().shapeRow(), c.row);
        EXPECT_EQ(rig.module().oversamplingColumn(), c.column);
        DistortionRig chosen(create_dist_waveshaper);
        chosen.load("shape " + std::to_string(c.row) + "\noversampling " + std::to_string(c.column));
        // The clamped module must match one loaded with that row and column, in both curve text
        // and bit-identical output.
        EXPECT_EQ(rig.module().curveText(), chosen.module().curveText());
        const std::vector<float> input = testSignal(600, 0.9f);
        EXPECT_EQ(rig.run(input), chosen.run(input));
    }
}

TEST(DistWaveshaper, CurveTextIsNeitherSavedNorLoaded)
{
    const std::vector<std::string> base = {"on_off", "shape", "oversampling", "pre_gain", "pre_gain_auto_modulator",
                                           "post_gain", "post_gain_auto_modulator", "bias"};
    auto withTone = base;
    withTone.insert(withTone.end(), {"tone", "tone_auto_modulator", "mix", "mix_auto_modulator"});
    struct Type {
        ModuleFactory factory;
        std::vector<std::string> saved;
    };
    const Type types[] = {{create_dist_waveshaper, base}, {create_dist_waveshaper_with_tone, withTone}};
    for (const Type& type : types) {
        DistortionRig rig(type.factory);
        rig.record->saved = 1;
        rig.send(DistWaveshaperModule::kShapeId, 5.0f);
        rig.send(DistWaveshaperModule::kBiasId, 0.05f);
        // The names written hold every parameter except the curve text; its id has an empty name
        // and never appears.
        EXPECT_EQ(savedNames(rig.record), type.saved);
        const std::string saved = stateText(rig.record);
        const std::string text = rig.module().curveText();

        // Read back into a fresh module, the text is rebuilt from shape and bias alone.
        DistortionRig other(type.factory);
        std::istringstream in(saved);
        readModuleState(other.record, in, false);
        EXPECT_EQ(other.module().shape.getValue(), 5.0f);
        // The fresh module, given only the saved lines, rebuilds the same text from shape 5 and
        // bias 0.05.
        EXPECT_EQ(other.module().curveText(), text);
    }
}

TEST(DistWaveshaper, ResetSnapsTheGainsAndClearsHistoriesButLetsModulationGlide)
{
    const std::vector<float> input = testSignal(1024, 0.9f);
    for (const ModuleFactory factory : {create_dist_waveshaper, create_dist_waveshaper_with_tone}) {
        DistortionRig played(factory);
        played.load("shape 7\noversampling 3\nbias 0.02");
        played.run(input);
        played.send(DistWaveshaperModule::kPreGainId, 3.0f);
        played.send(DistWaveshaperModule::kPostGainId, 0.5f);
        played.send(DistWaveshaperModule::kPreGainId + 2743, 0.5f);
        played.run(std::vector<float>(100, 0.3f));
        played.record->reset(played.record);
        DistWaveshaperModule& m = played.module();
        EXPECT_EQ(m.preGain.ramp().current, 3.0f);
        EXPECT_EQ(m.preGain.ramp().remaining, 0);
        EXPECT_EQ(m.postGain.ramp().current, 0.5f);
        // Reset snaps the gains (pre gain's remaining count goes to 0) but leaves the modulation
        // glide running: 441 - 100 = 341 samples left.
        EXPECT_EQ(m.preGain.modulation.ramp.remaining, 341); // still on its way
        played.run(std::vector<float>(341, 0.0f));
        // 341 more samples finish the glide, and the second reset clears the histories again, so
        // both modules start the comparison from silence.
        played.record->reset(played.record);

        // From here it must sound like a module that never played.
        DistortionRig fresh(factory);
        // The fresh module loads the target gains, glides the same modulation home over 441 zero
        // samples and resets. After that, outputs must be bit-identical.
        fresh.load("shape 7\noversampling 3\nbias 0.02\npre_gain 3\npost_gain 0.5");
        fresh.send(DistWaveshaperModule::kPreGainId + 2743, 0.5f);
        fresh.run(std::vector<float>(441, 0.0f));
        fresh.record->reset(fresh.record);
        EXPECT_EQ(played.run(input), fresh.run(input));
    }
}

TEST(DistWaveshaper, MessagesWhilePlayingAllocateNothing)
{
    for (const ModuleFactory factory : {create_dist_waveshaper, create_dist_waveshaper_with_tone}) {
        DistortionRig rig(factory);
        const std::vector<float> input = testSignal(512, 1.1f);
        // The input is copied straight into the source module's output buffer, so each
        // processBlock reads it without going through run.
        std::copy(input.begin(), input.end(), getOutputSamples(rig.source, 1));
        struct Step {
            int id;
            float value;
            int kind;
        };
        // The steps use every message kind on shape, oversampling, bias, gains and modulation,
        // plus the tone ids, and include a shape change while off. Both factories get the same
        // list.
        const Step steps[] = {
            {DistWaveshaperModule::kShapeId, 3.0f, kMessageValue},
            {DistWaveshaperModule::kOversamplingId, 1.0f, kMessagePosition},
            {DistWaveshaperModule::kBiasId, 0.07f, kMessageValue},
            {DistWaveshaperModule::kShapeId, 7.0f, kMessagePositionFloat},
            {DistWaveshaperModule::kOversamplingId, 3.0f, kMessageValue},
            {DistWaveshaperModule::kBiasId, 20.0f, kMessagePositionFloat},
            {DistWaveshaperModule::kPreGainId, 30.0f, kMessageValue},
            {DistWaveshaperModule::kPostGainId + 2743, -1.0f, kMessageValue},
            {DistWaveshaperWithToneModule::kToneId, 2.5f, kMessageValue},
            {DistWaveshaperWithToneModule::kToneId + 2743, -2.0f, kMessageValue},
            {DistWaveshaperWithToneModule::kMixId, 0.4f, kMessageValue},
            {DistWaveshaperModule::kOnOffId, 0.0f, kMessageValue},
            {DistWaveshaperModule::kShapeId, 1.0f, kMessageValue},
            {DistWaveshaperModule::kOnOffId, 1.0f, kMessageValue},
        };
        const std::string before = rig.module().curveText();
        test::RealtimeCounts counts;
        {
            test::RealtimeWatch watch;
            for (const Step& s : steps) {
                rig.send(s.id, s.value, s.kind);
                rig.record->processBlock(rig.record, 512);
            }
            rig.record->reset(rig.record);
            rig.record->processBlock(rig.record, 512);
            // The counts are read inside the scope, while the watch still exists.
            counts = watch.counts();
        }
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.locks, 0);
        // The final shape 1 and bias 20 differ from the defaults, so the text was rebuilt during
        // the watched span and still caused no allocation.
        EXPECT_NE(rig.module().curveText(), before); // the text was rebuilt in there
    }
}

} // namespace
} // namespace qel
