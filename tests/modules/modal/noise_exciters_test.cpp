// The noise mallet's envelope and noise bounds, the noise damper's strike, release and pedal laws,
// and the messages, panel positions and state text of both.
#include "modules/modal/noise_damper.h"
#include "modules/modal/noise_mallet.h"

#include "support/record_rig.h"
#include "modular/midi_input_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qel::test {
namespace {

// The polynomial power of two, written out in double for the reference.
double referenceExp2(double x)
{
    // Splits x into its floor i and fraction f in [0, 1), approximates 2^f with a cubic in f
    // evaluated in float, then scales by 2^i with ldexp. For x = -15.43, i = -16 and f = 0.57, so
    // the result is the polynomial's value times 2^-16.
    const double i = std::floor(x);
    const float f = static_cast<float>(x - i);
    const float p = 1.0f + 0.6931472f * f + 0.6931472f * f * f * (0.3465736f + 0.09612135f * f);
    return std::ldexp(static_cast<double>(p), static_cast<int>(i));
}

TEST(NoiseMallet, OutputLiesBetweenTheEnvelopeAndTwiceIt)
{
    struct Case {
        const char* line;
        double stiffness, strength;
    };
    for (const Case& c : {Case{"44100 512 500 1 m", 500, 1}, Case{"48000 512 60 0.3 m", 60, 0.3},
                          Case{"22050 512 3000 2 m", 3000, 2}}) {
        SCOPED_TRACE(c.line);
        RecordRig rig(create_noise_mallet, c.line);
        ASSERT_NE(rig.module, nullptr);
        const double rate = std::atof(c.line);
        // The natural log times 1.442695 gives log2 of the rate; both steps run in float before
        // widening, so the reference keeps the same single-precision rounding as its inputs.
        const double log2Rate = static_cast<float>(std::log(static_cast<float>(rate)) * 1.442695f);
        // exp2(-log2 rate) is 1/rate, so w = 2π·stiffness/rate. For 500 at 44100 that is about
        // 0.0712.
        const double w = 6.2831855 * c.stiffness * referenceExp2(-log2Rate);
        const double b = std::sqrt(w) / (1.0 + w);
        // With w = 0.0712, b = sqrt(w)/(1 + w) ≈ 0.249 and the pole p = 1/(1 + w) ≈ 0.9335.
        const double p = 1.0 / (1.0 + w);
        const double k0 = c.strength * b;
        rig.hold(1, 1.0f);
        const std::vector<float> y = rig.render(3000, 256);
        for (int k = 0; k < 3000; ++k) {
            // The envelope of a repeated pole, (k + 1)·p^k, scaled by strength·b². The relative
            // tolerance 1e-4 covers float rounding, and the 1e-18 floor covers samples where the
            // envelope has decayed to almost nothing.
            const double envelope = k0 * b * (k + 1) * std::pow(p, k);
            ASSERT_GE(y[k], envelope * (1 - 1e-4) - 1e-18) << "sample " << k;
            ASSERT_LE(y[k], 2 * envelope * (1 + 1e-4) + 1e-18) << "sample " << k;
        }
    }
}

TEST(NoiseMallet, StrikesOncePerGateAndOnTrig)
{
    RecordRig rig(create_noise_mallet, "44100 512 2000 1 m");
    rig.hold(1, 1.0f);
    std::vector<float> y = rig.render(4000);
    // One strike: after the peak the envelope only falls (the noise factor stays within 2x).
    const auto peak = std::max_element(y.begin(), y.end());
    // With stiffness 2000, w ≈ 0.285 and p ≈ 0.778, so p^4000 is negligible. A last sample above
    // 1e-6 of the peak could therefore only come from a second strike.
    EXPECT_LT(y.back(), *peak * 1e-6f);

    // Strength 0: silent whatever the gate does.
    RecordRig quiet(create_noise_mallet, "44100 512 500 0 m");
    quiet.hold(1, 1.0f);
    for (float v : quiet.render(1000))
        ASSERT_LT(v, 1e-15f);

    // "Trig" with a non-zero value strikes at the next block's first sample; with 0 it does nothing.
    RecordRig manual(create_noise_mallet, "44100 512 500 1 m");
    // Trig at 0 first, so the idle block checks that a zero trig leaves the mallet silent before
    // the non-zero one fires.
    manual.send(3, 0.0f);
    const std::vector<float> idle = manual.render(512);
    EXPECT_LT(*std::max_element(idle.begin(), idle.end()), 1e-15f);
    manual.send(3, 1.0f);
    const std::vector<float> hit = manual.render(512);
    EXPECT_GT(hit[0], 1e-3f);
}

TEST(NoiseMallet, MessagesAndPanelPositions)
{
    struct Case {
        int id;
        float position;
        int kind;
        int panel;
    };
    const Case cases[] = {
        {1, 0.0f, kMessagePosition, 0},    // 16 Hz
        {1, 100.0f, kMessagePosition, 100},
        {1, 127.0f, 7, 0},                 // other kinds read as 0
        {2, 64.0f, kMessagePosition, 64},
        {2, 40.0f, kMessagePositionFloat, 40},
        {4, 64.0f, kMessagePosition, 64},
        {5, 127.0f, kMessagePosition, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "id " << c.id << " at " << c.position);
        RecordRig rig(create_noise_mallet, "44100 512 500 1 m");
        rig.send(c.id, c.position, c.kind);
        const auto [position, answer] = rig.panel(c.id);
        // Answer 0 means the id reports a panel position. The trig, id 3, answers 1 instead, as
        // checked below.
        EXPECT_EQ(answer, 0);
        EXPECT_NEAR(position, c.panel, 2); // the stiffness position moves in steps of 1.5
    }
    RecordRig rig(create_noise_mallet, "44100 512 500 1 m");
    const auto& d = *static_cast<const NoiseMalletData*>(moduleData(rig.module));
    rig.send(1, 0.0f, kMessagePosition);
    EXPECT_NEAR(d.stiffness, 16.0f, 1e-4f);
    rig.send(1, 127.0f, kMessagePosition);
    // The stiffness position follows 16·2^(position/19.5). At 127 that is 16·2^6.513 ≈ 1461. The
    // tolerance of 1 allows for float rounding in the module.
    EXPECT_NEAR(d.stiffness, 16.0 * std::pow(2.0, 127.0 / 19.5), 1.0);
    EXPECT_EQ(rig.panel(3).second, 1);
}

// Gives the damper a MIDI input state with omni on and channel 16 acquired. Tests then move the
// sustain pedal directly through omni->damper.
struct DamperRig {
    RecordRig rig{create_noise_damper, "44100 512 500 1 damper"};
    MidiInputState* midi = createMidiInputState();
    MidiChannelState* omni = nullptr;

    DamperRig()
    {
        midi->setOmni(true);
        omni = midi->acquireChannel(16);
        // attachService answers 1 when the module takes the MIDI state as service 0.
        EXPECT_EQ(rig.module->attachService(rig.module, 0, midi, 0), 1);
    }
    ~DamperRig() { destroyMidiInputState(midi); }

    // Runs one block with gate and hold at the given levels; answers its loudest sample.
    float block(float gate, float hold, int n = 4096)
    {
        float loudest = 0.0f;
        // Renders in 512-sample chunks, re-holding gate and hold before each one. The default 4096
        // makes eight chunks; an n that is not a multiple of 512 is rounded up to the next full
        // chunk.
        for (int done = 0; done < n; done += 512) {
            rig.hold(1, gate);
            rig.hold(2, hold);
            for (float v : rig.render(512))
                loudest = std::max(loudest, std::fabs(v));
        }
        return loudest;
    }
};

// Peaks above kHeard count as audible noise; peaks below kSilent count as silence.
constexpr float kHeard = 1e-3f;
constexpr float kSilent = 1e-9f;

TEST(NoiseDamper, BalanceDividesStrikesAndReleases)
{
    struct Case {
        int balance;
        bool strikeHeard, releaseHeard;
    };
    // Balance 0 keeps only the strike noise, 127 keeps only the release noise, and 64 keeps both.
    for (const Case& c : {Case{0, true, false}, Case{127, false, true}, Case{64, true, true}}) {
        SCOPED_TRACE(c.balance);
        DamperRig d;
        EXPECT_EQ(d.rig.module->acceptsService(d.rig.module, 0), 17);
        d.rig.send(3, static_cast<float>(c.balance), kMessagePosition);
        EXPECT_EQ(d.block(1.0f, 0.0f) > kHeard, c.strikeHeard);
        const float release = d.block(0.0f, 0.0f);
        EXPECT_EQ(release > kHeard, c.releaseHeard);
        // When the release should be inaudible, it must also fall below the much stricter kSilent
        // bound, not merely under kHeard.
        if (!c.releaseHeard) {
            EXPECT_LT(release, kSilent);
        }
    }
}

TEST(NoiseDamper, PedalDefersTheReleaseNoiseToTheNextQualifyingChange)
{
    DamperRig d;
    d.rig.send(3, 127.0f, kMessagePosition); // releases only
    EXPECT_LT(d.block(1.0f, 0.0f), kSilent);
    // The sustain pedal goes down while the gate is still high, so the gate falling in the next
    // block counts as a release under the pedal.
    d.omni->damper = 1;
    EXPECT_LT(d.block(0.0f, 0.0f), kSilent); // released with the pedal down
    d.omni->damper = 0;
    EXPECT_LT(d.block(0.0f, 0.0f), kSilent); // the pedal rising makes no noise
    EXPECT_LT(d.block(0.0f, 1.0f), kSilent); // hold rising: the damper is still off the string
    EXPECT_GT(d.block(0.0f, 0.0f), kHeard);  // hold falling: the deferred release
    EXPECT_LT(d.block(0.0f, 1.0f), kSilent); // one release per note
    EXPECT_LT(d.block(0.0f, 0.0f), kSilent);
}

TEST(NoiseDamper, StrikeWithHoldHighSetsCoefficientsSilently)
{
    DamperRig d;
    const auto& data = *static_cast<const NoiseDamperData*>(moduleData(d.rig.module));
    EXPECT_LT(d.block(0.0f, 1.0f), kSilent);
    d.rig.hold(3, 1.0f); // one octave up
    const float before = data.b1;
    EXPECT_LT(d.block(1.0f, 1.0f), kSilent);
    // An octave up doubles 500 to 1000, so w = 2π·1000/44100 ≈ 0.1425. Then b1 = sqrt(w)/(1 + w) ≈
    // 0.330 and b2 = 19w/(1 + 19w) ≈ 0.730.
    const float w = static_cast<float>(500 * 6.2831855 * 2 / 44100);
    // b1 must change, which shows the strike recomputed the coefficients even though the block
    // stayed silent.
    EXPECT_NE(data.b1, before);
    EXPECT_NEAR(data.b1, std::sqrt(w) / (1 + w), 1e-6f);
    EXPECT_NEAR(data.b2, 19 * w / (1 + 19 * w), 1e-6f);
}

TEST(NoiseDamper, MessagesAndPanelPositions)
{
    struct Case {
        int id;
        float position;
        float value;
        int panel;
    };
    // Id 2 is strength, id 1 is stiffness and id 3 is balance. The expected values are the
    // module's readings at each position, checked to 0.2% relative accuracy.
    const Case cases[] = {
        {2, 0.0f, 0.0316f, 0}, {2, 64.0f, 0.251f, 64}, {2, 127.0f, 1.93f, 127},
        {1, 0.0f, 4.0f, 0},     {1, 127.0f, 3491.0f, 127},
        {3, 64.0f, 0.5f, 64},   {3, 127.0f, 1.0f, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "id " << c.id << " at " << c.position);
        RecordRig rig(create_noise_damper, "44100 512 500 1 damper");
        const auto& d = *static_cast<const NoiseDamperData*>(moduleData(rig.module));
        rig.send(c.id, c.position, kMessagePosition);
        const float value = c.id == 1 ? d.stiffness : (c.id == 2 ? d.strength : d.balance.getValue());
        EXPECT_NEAR(value, c.value, c.value * 2e-3f);
        const auto [position, answer] = rig.panel(c.id);
        EXPECT_EQ(answer, 0);
        EXPECT_NEAR(position, c.panel, 1);
    }
    RecordRig rig(create_noise_damper, "44100 512 500 1 damper");
    const auto& d = *static_cast<const NoiseDamperData*>(moduleData(rig.module));
    // A message of an unrecognised kind is read as position 0, which leaves strength at its lowest
    // value of 0.0316.
    rig.send(2, 100.0f, 9); // another kind reads as position 0
    EXPECT_NEAR(d.strength, 0.0316f, 1e-4f);
    EXPECT_EQ(rig.panel(4).second, 1);
}

TEST(NoiseExciters, StateRoundTripsAndReportsAfterLoad)
{
    struct Case {
        Factory factory;
        const char* line;
        std::vector<int> reports;
        std::vector<std::pair<int, float>> messages;
    };
    // The reports list the ids the loaded copy reports, in that order. The damper's order 1, 3, 2
    // differs from the order its messages were sent.
    const Case cases[] = {
        {create_noise_mallet, "44100 512 500 1 m", {1, 2, 4, 5}, {{1, 90}, {2, 30}, {4, 20}, {5, 100}}},
        {create_noise_damper, "44100 512 500 1 m", {1, 3, 2}, {{1, 90}, {2, 30}, {3, 77}}},
    };
    for (const Case& c : cases) {
        RecordRig rig(c.factory, c.line);
        for (auto [id, v] : c.messages)
            rig.send(id, v);
        const std::string text = rig.saveText();
        EXPECT_NE(text.find("   cutoff       "), std::string::npos);
        // The copy starts from a different rate and different parameters, so everything it saves
        // afterwards must come from the loaded text. The unknown keyword appended to the text must
        // be skipped without changing the result.
        RecordRig copy(c.factory, "22050 512 1 0 other");
        copy.load(text + "  unknown_keyword_of_some_length 5\n");
        EXPECT_EQ(copy.takeReports(), c.reports);
        EXPECT_EQ(copy.saveText(), text);
        for (auto [id, v] : c.messages)
            EXPECT_NEAR(copy.panel(id).first, rig.panel(id).first, 2) << "id " << id; // six digits
    }
}

TEST(NoiseExciters, FactoriesRefuseIncompleteLinesAndBadRates)
{
    for (Factory factory : {create_noise_mallet, create_noise_damper}) {
        // The first line has only four fields. The other two have a rate of 0 or a negative rate,
        // and each of these lines must make the factory return null.
        for (const char* line : {"44100 512 500 1", "0 512 500 1 x", "-1 512 500 1 x"})
            EXPECT_EQ(factory(line), nullptr) << line;
    }
    CModule* mallet = create_noise_mallet("44100 512 500 1 x");
    CModule* damper = create_noise_damper("44100 512 500 1 x");
    // The mallet has three inputs: gate, trig and the others sent above. The damper has a fourth,
    // the pitch held on input 3 in the coefficient test, alongside gate and hold.
    EXPECT_EQ(mallet->inputCount, 3);
    EXPECT_EQ(damper->inputCount, 4);
    EXPECT_EQ(damper->outputCount, 1);
    freeModuleTree(mallet);
    freeModuleTree(damper);
}

} // namespace
} // namespace qel::test
