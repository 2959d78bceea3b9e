// The channel equaliser: each kind against the independent cookbook designs on both channels, the
// bypass of bands that are off or of no kind, the held values, the 100 ms band fades, the 50 ms
// glides and what a reset or a new kind does.
#include "modules/effects/equalisers/channel_eq.h"

#include "modules/effects/equalisers/eq_response.h"
#include "modular/adapters.h"
#include "support/record_rig.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::impulse;
using test::RecordRig;
using test::RefBand;
using test::uniformNoise;

struct ChannelRig : RecordRig {
    explicit ChannelRig(int rate = 44100)
        : RecordRig(create_channel_eq, (std::to_string(rate) + " 512 ceq").c_str())
    {
    }
    // The rig holds an adapted module, so the ChannelEq is reached through adaptedModule.
    ChannelEq& eq() { return *static_cast<ChannelEq*>(adaptedModule(module)); }
    // Bands are numbered from 1 in state names and messages, so band(1) is bands[0].
    ChannelEqBand& band(int n) { return eq().bands[n - 1]; }

    // Both outputs for the two inputs, block by block.
    std::pair<std::vector<float>, std::vector<float>> play(const std::vector<float>& a, const std::vector<float>& b,
                                                           int chunk = kBlock)
    {
        std::vector<float> o1, o2;
        // Plays both inputs in blocks of the given size, with a shorter last block.
        for (std::size_t done = 0; done < a.size();) {
            const int m = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(chunk), a.size() - done));
            std::copy_n(a.begin() + static_cast<std::ptrdiff_t>(done), m, in(1));
            std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(done), m, in(2));
            run(m);
            o1.insert(o1.end(), out(1), out(1) + m);
            o2.insert(o2.end(), out(2), out(2) + m);
            done += static_cast<std::size_t>(m);
        }
        return {o1, o2};
    }
};

// Kind names are indexed by the type value 0 to 4 and name the reference designs.
const char* kKinds[] = {"highpass", "lowshelf", "peak", "highshelf", "lowpass"};

TEST(ChannelEq, EachKindMatchesTheCookbookDesignOnBothChannels)
{
    struct Band {
        int number, kind;
        float f, q, dB;
        // A modulator or the frequency clamp can make this differ from f.
        float designedF; // the frequency the design is expected to use
    };
    struct Case {
        int rate;
        std::vector<Band> bands;
        std::string extra; // further state lines
    } cases[] = {
        {44100, {{1, 0, 150, 0.707f, 0, 150}}, ""},
        {48000, {{2, 1, 300, 1.2f, 9, 300}}, ""},
        {96000, {{3, 2, 2500, 4, -12, 2500}}, ""},
        {44100, {{4, 3, 7000, 0.5f, 15, 7000}}, ""},
        {32000, {{1, 4, 5000, 2, 0, 5000}}, ""},
        // A frequency modulated one octave up; bands of no kind leave the signal alone.
        {48000, {{2, 2, 800, 2, 6, 1600}}, "freq_2_auto_modulator 1\non_1 1\ntype_1 5\non_3 1\ntype_3 -1"},
        // Two bands in series; at 22050 Hz a 20 kHz band is held at 0.49 times the rate.
        {22050, {{1, 2, 20000, 3, 8, 0.49f * 22050}, {4, 0, 60, 0.9f, 0, 60}}, ""},
    };
    // Angular frequencies in radians per sample, from near zero up to 3.1, just below pi.
    const std::vector<double> ws = {0.001, 0.008, 0.03, 0.1, 0.3, 0.7, 1.2, 2.0, 2.8, 3.1};
    std::vector<std::vector<RefBand>> chains;
    std::vector<std::vector<std::complex<double>>> measured;
    for (const Case& c : cases) {
        ChannelRig rig(c.rate);
        ASSERT_NE(rig.module, nullptr);
        std::string state = c.extra;
        std::vector<RefBand> chain;
        for (const Band& b : c.bands) {
            const std::string n = std::to_string(b.number);
            // Each band sets on, type, freq, q and gain; std::to_string writes floats with six
            // decimals, such as 0.707000.
            state += "\non_" + n + " 1\ntype_" + n + " " + std::to_string(b.kind) + "\nfreq_" + n + " " +
                     std::to_string(b.f) + "\nq_" + n + " " + std::to_string(b.q) + "\ngain_" + n + " " +
                     std::to_string(b.dB);
            // The reference takes 2π f / rate: 150 Hz at 44100 gives about 0.0214 radians per
            // sample.
            chain.push_back({kKinds[b.kind], 2 * M_PI * b.designedF / c.rate, b.q, b.dB});
        }
        rig.load(state);
        rig.reset();
        // 32768-sample impulses, the right one at -0.5, give each channel's impulse response.
        const auto [left, right] = rig.play(impulse(1 << 15), impulse(1 << 15, -0.5f));
        for (std::size_t i = 0; i < left.size(); ++i)
            ASSERT_NEAR(right[i], -0.5f * left[i], 1e-30f) << i; // one design, two channels (subnormals round)
        // The measured response is taken from the left impulse response at each frequency in ws.
        measured.push_back(test::measuredResponse(left, ws));
        chains.push_back(chain);
    }
    const auto reference = test::referenceResponses(chains, ws);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        for (std::size_t j = 0; j < ws.size(); ++j)
            EXPECT_LT(std::abs(measured[i][j] - reference[i][j]), 1e-3 * std::max(1.0, std::abs(reference[i][j])))
                << "case " << i << " at w " << ws[j] << ": " << measured[i][j] << " against " << reference[i][j];
}

TEST(ChannelEq, WithEveryBandOffBothOutputsAreTheInputsBitForBit)
{
    ChannelRig rig(48000);
    // Both bands have a kind and a gain but stay off.
    rig.load("type_1 2\ngain_1 12\ntype_2 3\ngain_2 -6"); // designed, but off
    const std::vector<float> a = uniformNoise(3000, 1), b = uniformNoise(3000, 2);
    const auto [o1, o2] = rig.play(a, b, 111);
    // Exact equality: bands that are off must not touch the samples at all.
    EXPECT_EQ(o1, a);
    EXPECT_EQ(o2, b);
}

TEST(ChannelEq, ValuesBeyondTheRangesDesignAsTheHeldValues)
{
    struct Case {
        int rate;
        std::string state, held;
    } cases[] = {
        {44100, "q_1 0.001", "q_1 0.01"},
        {44100, "freq_1 30000", "freq_1 20000"},
        {44100, "freq_1 15000\nfreq_1_auto_modulator 1", "freq_1 20000"},
        {44100, "q_1 50\nq_1_auto_modulator 3", "q_1 100"},
        {44100, "gain_1 15\ngain_1_auto_modulator 10", "gain_1 20"},
        {32000, "freq_1 20000", "freq_1 15680"},
    };
    for (const Case& c : cases) {
        // For each case, index 0 holds the out-of-range design and index 1 the in-range design it
        // should match.
        EqSection sections[2];
        for (int k = 0; k < 2; ++k) {
            ChannelRig rig(c.rate);
            // Band 1 is a peak with 3 dB in both rigs, so only the case line differs between them.
            rig.load("on_1 1\ntype_1 2\ngain_1 3\n" + (k == 0 ? c.state : c.held));
            rig.reset();
            // One sample is rendered so that the band designs its section.
            rig.render(1);
            sections[k] = rig.band(1).section;
        }
        EXPECT_EQ(sections[0].b0, sections[1].b0) << c.state;
        EXPECT_EQ(sections[0].k1, sections[1].k1) << c.state;
        EXPECT_EQ(sections[0].k2, sections[1].k2) << c.state;
        EXPECT_EQ(sections[0].a1, sections[1].a1) << c.state;
        EXPECT_EQ(sections[0].a2, sections[1].a2) << c.state;
    }
}

TEST(ChannelEq, ABandFadesInAndOutOverATenthOfASecondThenStandsStill)
{
    // 4410 samples is a tenth of a second at 44100.
    const int rate = 44100, fade = 4410;
    const std::string settings = "type_1 1\nfreq_1 2000\ngain_1 18\n";
    const std::vector<float> x = uniformNoise(3 * fade, 7);
    // A twin that is fully on from the moment the band starts.
    ChannelRig twin(rate);
    twin.load(settings + "on_1 1");
    twin.reset();
    const std::vector<float> full = twin.play(x, x).first;

    ChannelRig rig(rate);
    rig.load(settings);
    // While the band is off it is skipped, so its states are still clear when it turns on.
    rig.play(uniformNoise(1000, 9), uniformNoise(1000, 9)); // off: skipped, its states stay clear
    // Id 0 switches band 1 on.
    rig.send(0, 1.0f, kMessageValue);
    const std::vector<float> y = rig.play(x, x, 100).first;
    for (int i = 0; i < fade; ++i) {
        // A linear blend from dry to filtered: at i = 2205 each gets half.
        const float o = static_cast<float>(i) / static_cast<float>(fade);
        ASSERT_NEAR(y[i], o * full[i] + (1.0f - o) * x[i], 1e-4f * std::max(1.0f, std::abs(full[i]))) << i;
    }
    // Exact equality after the fade shows the band ran from the start of the fade with the twin's
    // clear states.
    for (std::size_t i = fade; i < x.size(); ++i)
        ASSERT_EQ(y[i], full[i]) << i;

    // Id 0 set to 0 turns band 1 off, and it fades out over the same 4410 samples.
    rig.send(0, 0.0f, kMessageValue);
    const std::vector<float> z = uniformNoise(2 * fade, 4);
    const std::vector<float> out = rig.play(z, z).first;
    // The last sample of the fade-out still differs from the dry input.
    EXPECT_NE(out[fade - 1], z[fade - 1]);
    for (std::size_t i = fade; i < z.size(); ++i)
        ASSERT_EQ(out[i], z[i]) << i;
    const float w1 = rig.band(1).section.w1;
    rig.play(z, z);
    // Once faded out the band is skipped, so playing more leaves its state w1 unchanged.
    EXPECT_EQ(rig.band(1).section.w1, w1);
}

TEST(ChannelEq, AGlideEndsOnTheNewDesignAfter50MsAndAResetEndsItAtOnce)
{
    const std::string settings = "on_1 1\ntype_1 2\nq_1 2\ngain_1 10\nfreq_1 500";
    ChannelRig target(48000);
    // The target is designed directly at 4000 Hz to give the section the glide should end on.
    target.load("on_1 1\ntype_1 2\nq_1 2\ngain_1 10\nfreq_1 4000");
    target.reset();
    target.render(1);
    const EqSection want = target.band(1).section;
    for (bool resetHalfway : {false, true}) {
        ChannelRig rig(48000);
        rig.load(settings);
        rig.reset();
        rig.hold(1, 0.3f);
        rig.render(100);
        // Id 2 sets freq_1, starting a glide from 500 to 4000 Hz.
        rig.send(2, 4000.0f, kMessageValue);
        // 1200 samples at 48000 is 25 ms, half of the 2400-sample glide.
        rig.render(1200);
        EXPECT_LT(rig.band(1).freq.ramp.current, 4000.0f);
        EXPECT_NE(rig.band(1).section.k1, want.k1);
        if (resetHalfway) {
            // A reset jumps the frequency ramp to its target and clears the filter states.
            rig.reset();
            EXPECT_EQ(rig.band(1).freq.ramp.current, 4000.0f);
            EXPECT_EQ(rig.band(1).section.w1, 0.0f);
            rig.render(1);
        } else {
            // A further 1200 samples brings the total to the full 2400.
            rig.render(1200);
        }
        // The glide's last design runs on the step before its end, one 2400th short of 4000 Hz;
        // a reset designs on the value itself.
        const float tolerance = resetHalfway ? 0.0f : 2e-3f;
        EXPECT_NEAR(rig.band(1).section.k1, want.k1, tolerance * std::abs(want.k1)) << resetHalfway;
        EXPECT_NEAR(rig.band(1).section.b0, want.b0, tolerance * std::abs(want.b0)) << resetHalfway;
    }
}

TEST(ChannelEq, ANewKindActsAtTheNextBlockWithClearStatesAndNoCrossfade)
{
    ChannelRig rig;
    rig.load("on_1 1\ntype_1 2\ngain_1 12");
    rig.reset();
    const std::vector<float> x = uniformNoise(600, 3);
    // After 600 samples of noise the peak band's state w1 is no longer zero.
    rig.play(x, x);
    EXPECT_NE(rig.band(1).section.w1, 0.0f);
    // Id 1 sets type_1 to 4, and the band's state is already cleared when send returns.
    rig.send(1, 4.0f, kMessageValue); // low-pass
    EXPECT_EQ(rig.band(1).section.w1, 0.0f);
    // From here on it is a fresh low-pass.
    ChannelRig fresh;
    fresh.load("on_1 1\ntype_1 4");
    fresh.reset();
    // From the next block the output matches a fresh low-pass exactly, so no crossfade mixes in
    // the old kind.
    EXPECT_EQ(rig.play(x, x).first, fresh.play(x, x).first);
}

} // namespace
} // namespace qel
