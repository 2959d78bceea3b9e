// The equaliser-compressor: its routings against a standalone qel equaliser per channel and a stereo
// compressor wired as each routing says, the identity at its defaults, the switch crossfade, its reports.
#include "modules/effects/dynamics/qel_eq_comp.h"
#include "modules/effects/equalisers/qel_equalizer.h"
#include "modules/effects/dynamics/qel_st_compressor.h"

#include "modular/diagnostic.h"
#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;
using test::RecordRig;
using Stereo = std::vector<std::vector<float>>;

struct EqCompRig : RecordRig {
    // The initialisation line carries the rate, a block size of 512 and the name "ec"; at the
    // default 44100 it matches the three standalone rigs that composed builds.
    explicit EqCompRig(int rate = 44100) : RecordRig(create_qel_eq_comp, (std::to_string(rate) + " 512 ec").c_str()) {}
    QelEqCompData& data() { return *qelEqCompData(module); }

    // Plays the two channels in blocks of `chunk` samples.
    Stereo play(const Stereo& x, int chunk = kBlock)
    {
        Stereo y(2);
        // The last block may be short: 20000 samples in chunks of 300 run as 66 blocks of 300 and
        // one of 200.
        for (std::size_t done = 0; done < x[0].size();) {
            // Each block takes the smaller of the chunk size and the samples still unplayed, so no
            // block reads past the end of the input.
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(chunk), x[0].size() - done));
            for (int k = 0; k < 2; ++k)
                std::copy_n(x[static_cast<std::size_t>(k)].begin() + static_cast<std::ptrdiff_t>(done), n, in(k + 1));
            run(n);
            for (int k = 0; k < 2; ++k)
                y[static_cast<std::size_t>(k)].insert(y[static_cast<std::size_t>(k)].end(), out(k + 1), out(k + 1) + n);
            done += static_cast<std::size_t>(n);
        }
        return y;
    }
};

// The fixed seed makes the same input each time, so the module and its composed reference are
// compared on identical samples.
Stereo noise(int n, float level, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-level, level);
    Stereo x(2, std::vector<float>(static_cast<std::size_t>(n)));
    for (int i = 0; i < n; ++i) {
        // A swelling tone under the noise: the compressor has work, and more on the left.
        const float tone = std::sin(0.07f * static_cast<float>(i)) * (0.5f + 0.5f * std::sin(0.0003f * static_cast<float>(i)));
        x[0][static_cast<std::size_t>(i)] = tone + u(random);
        x[1][static_cast<std::size_t>(i)] = 0.5f * tone + u(random);
    }
    return x;
}

void load(ModuleRig& rig, const std::string& lines)
{
    // A lone closing brace line is appended to end the state text before loadState reads it.
    std::istringstream text(lines + "\n}\n");
    rig.module->loadState(rig.module, text);
}

// What the routing says, built from a qel equaliser per channel and a stereo compressor.
Stereo composed(const Stereo& x, bool pre, bool sideChain, const std::string& eqState, const std::string& compState)
{
    // All three parts run at 44100 with 512-sample blocks, the same as an EqCompRig at its default
    // rate.
    ModuleRig eqL(create_qel_equalizer, "44100 512 l");
    ModuleRig eqR(create_qel_equalizer, "44100 512 r");
    ModuleRig comp(create_qel_st_compressor, "44100 512 c");
    // Both equalisers take the same lines, so the left and right channels get one design.
    for (ModuleRig* r : {&eqL, &eqR})
        load(*r, eqState);
    load(comp, compState);
    const int n = static_cast<int>(x[0].size());
    Stereo y(2, std::vector<float>(x[0].size()));
    // The reference runs in kBlock blocks and passes each block through the parts in routing order
    // before the next block starts.
    for (int at = 0; at < n; at += ModuleRig::kBlock) {
        const int m = std::min(ModuleRig::kBlock, n - at);
        const auto feed = [&](ModuleRig& r, int port, const float* from) { std::copy_n(from, m, r.in(port)); };
        const auto run = [m](ModuleRig& r) { r.run(m); };
        const float* inL = x[0].data() + at;
        const float* inR = x[1].data() + at;
        if (pre) {
            // Pre routing: the compressor's audio ports 1 and 2 and its detector ports 3 and 4 all
            // take the dry input, and the equalisers then shape the compressed result.
            feed(comp, 1, inL), feed(comp, 2, inR), feed(comp, 3, inL), feed(comp, 4, inR);
            run(comp);
            feed(eqL, 1, comp.out(1)), feed(eqR, 1, comp.out(2));
            run(eqL), run(eqR);
            std::copy_n(eqL.out(1), m, y[0].data() + at);
            std::copy_n(eqR.out(1), m, y[1].data() + at);
        } else {
            feed(eqL, 1, inL), feed(eqR, 1, inR);
            run(eqL), run(eqR);
            // Post routing: with the side chain the audio ports take the dry input, so the
            // equalised signal reaches only the detector on ports 3 and 4; without it, both sets
            // of ports take the equalised signal.
            feed(comp, 1, sideChain ? inL : eqL.out(1)), feed(comp, 2, sideChain ? inR : eqR.out(1));
            feed(comp, 3, eqL.out(1)), feed(comp, 4, eqR.out(1));
            run(comp);
            std::copy_n(comp.out(1), m, y[0].data() + at);
            std::copy_n(comp.out(2), m, y[1].data() + at);
        }
    }
    return y;
}

// The same lines with the equaliser-compressor's names.
std::string prefixed(const std::string& lines, const std::string& prefix)
{
    std::istringstream in(lines);
    std::string name, value, out;
    // Reads whitespace-separated name and value pairs, so "ratio 6" with "comp_" becomes
    // "comp_ratio 6".
    while (in >> name >> value)
        out += prefix + name + " " + value + "\n";
    return out;
}

TEST(QelEqComp, EachRoutingIsTheComposedEqualiserAndStereoCompressor)
{
    const std::string eqState = "low_gain -6\nlow_freq 200\nmid1_gain 15\nmid1_freq 1500\nmid1_Q 2\nhigh_gain 4\ngain 1.5";
    const std::string compState = "ratio 6\nthreshold -9\nattack 2\nrelease 40\nside_chain_gain 3\nsoft_knee_on 1";
    struct Case {
        bool pre, sideChain;
        std::string extra; // compressor lines both sides take
    } cases[] = {
        {true, false, ""},
        {false, false, ""},
        {false, true, ""},
        {false, true, "mix 0.5"},
        {true, true, "rms_on 1\nmix 0.25"},
    };
    const Stereo x = noise(20000, 0.2f, 9);
    for (const Case& c : cases) {
        // The extra lines are joined by a newline only when there are any, so no empty line
        // reaches the state.
        const std::string comp = compState + (c.extra.empty() ? "" : "\n" + c.extra);
        const Stereo want = composed(x, c.pre, c.sideChain, eqState, comp);
        // Each case uses a fresh rig, so no filter or envelope state carries from one case into
        // the next.
        EqCompRig rig;
        // Equaliser lines take "eq_", compressor lines take "comp_", and the two switches are
        // given their case's values.
        rig.load(prefixed(eqState, "eq_") + prefixed(comp, "comp_") + "pre " + (c.pre ? "1" : "0") + "\nside_chain " +
                 (c.sideChain ? "1" : "0"));
        // The module plays in 300-sample blocks while the reference uses kBlock, and each sample
        // must agree to 1e-6.
        const Stereo got = rig.play(x, 300);
        for (int k = 0; k < 2; ++k)
            for (std::size_t i = 0; i < x[0].size(); ++i)
                ASSERT_NEAR(got[static_cast<std::size_t>(k)][i], want[static_cast<std::size_t>(k)][i], 1e-6f)
                    << "pre " << c.pre << " side chain " << c.sideChain << " " << c.extra << " channel " << k
                    << " sample " << i;
    }
    // With the side chain the audio passes unequalised: the boosted band only drives the detector.
    EqCompRig side;
    // Only the equaliser lines and the side chain are set, and the compressor stays at its
    // defaults.
    side.load(prefixed(eqState, "eq_") + "side_chain 1");
    const Stereo y = side.play(x);
    for (std::size_t i = 0; i < x[0].size(); ++i)
        ASSERT_NEAR(y[0][i], x[0][i], 1e-6f) << i;
}

TEST(QelEqComp, ItsDefaultsAreAnIdentityAndItsClampsHoldTheCompressorsTargets)
{
    EqCompRig rig(48000);
    const Stereo x = noise(6000, 0.8f, 4);
    // 129-sample blocks do not divide the 6000 samples evenly, so a short last block is covered as
    // well.
    const Stereo y = rig.play(x, 129);
    for (int k = 0; k < 2; ++k)
        for (std::size_t i = 0; i < x[0].size(); ++i)
            ASSERT_NEAR(y[static_cast<std::size_t>(k)][i], x[static_cast<std::size_t>(k)][i], 2e-6f) << k << " " << i;
    // Modulation past a range is held to it; the effective mix too.
    rig.load("comp_attack 0.1\ncomp_attack_auto_modulator -20\ncomp_ratio 16\ncomp_ratio_auto_modulator 3\n"
             "comp_mix 0.5\ncomp_mix_auto_modulator 0.8");
    // One sample is run so that the loaded targets reach the ramps.
    rig.run(1);
    const QelCompressorCore& c = rig.data().core;
    EXPECT_EQ(c.ramps[QelCompressorCore::kAttack].current, 0.1f);
    EXPECT_EQ(c.ramps[QelCompressorCore::kRatio].current, 16.0f);
    // The effective mix is held at 1, and at that value the mix stage reports itself inactive.
    EXPECT_EQ(rig.data().comp.mixValue(), 1.0f);
    EXPECT_FALSE(rig.data().comp.mixActive());
}

TEST(QelEqComp, ASwitchChangeFadesTheOldRoutingOutAndTheNewOneInWithinTheBlock)
{
    const std::string state = "eq_mid1_gain 12\ncomp_ratio 4\ncomp_threshold -6";
    const Stereo x = noise(4096, 0.3f, 2);
    // The input is split at 2048: the tail starts at the switch, and the rest starts 256 samples
    // later, where the fade-in begins.
    const Stereo head{{x[0].begin(), x[0].begin() + 2048}, {x[1].begin(), x[1].begin() + 2048}};
    const Stereo tail{{x[0].begin() + 2048, x[0].end()}, {x[1].begin() + 2048, x[1].end()}};
    const Stereo rest{{x[0].begin() + 2048 + 256, x[0].end()}, {x[1].begin() + 2048 + 256, x[1].end()}};

    // Both rigs take the same state and head, so up to the switch their filter and envelope states
    // are identical.
    EqCompRig switched, kept;
    for (EqCompRig* r : {&switched, &kept}) {
        r->load(state);
        r->play(head);
    }
    // Id 10 sets pre, so the switch takes effect at the start of the tail.
    switched.send(10, 1.0f, kMessageValue); // pre on
    const Stereo a = switched.play(tail);
    // The unswitched rig gives what the old routing would have played over the same tail.
    const Stereo old = kept.play(tail);
    // The new routing from clean states, as a module that was always pre.
    EqCompRig fresh;
    // A fresh module that is pre from the start, fed the rest, stands for the new routing starting
    // from cleared states.
    fresh.load(state + "\npre 1");
    const Stereo b = fresh.play(rest);
    for (int k = 0; k < 2; ++k) {
        const auto& got = a[static_cast<std::size_t>(k)];
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR(got[static_cast<std::size_t>(i)],
                        old[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] * (1.0f - i / 256.0f), 1e-6f)
                << k << " " << i;
        // Sample 256 is exactly zero because the new routing enters at weight 0.
        EXPECT_EQ(got[256], 0.0f);
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR(got[static_cast<std::size_t>(256 + i)],
                        b[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] * (i / 256.0f), 1e-6f)
                << k << " " << i;
    }
    // usedPre records the routing actually being played.
    EXPECT_EQ(switched.data().usedPre, 1.0f);

    // A one-sample block at a switch change is silent.
    switched.send(11, 1.0f, kMessageValue);
    // A one-sample block leaves no room for a fade, and both outputs come out as exact zeros.
    const Stereo one = switched.play({{0.5f}, {-0.5f}});
    EXPECT_EQ(one[0][0], 0.0f);
    EXPECT_EQ(one[1][0], 0.0f);

    // An empty block takes the switch, clears the states and jumps the ramps; the next plays unfaded.
    switched.send(10, 0.0f, kMessageValue);
    // Id 120 is eq_mid1_gain, sent in the same pause as the switch change.
    switched.send(120, -6.0f, kMessageValue);     // eq_mid1_gain
    // A zero-length block still takes the pending switch and the new gain.
    switched.run(0);
    EXPECT_EQ(switched.data().usedPre, 0.0f);
    // The cleared compressor envelope reads 1.
    EXPECT_EQ(switched.data().core.envelope.X, 1.0f);
    // The mid1 gain ramp is at its target at once rather than gliding toward it.
    EXPECT_EQ(switched.data().eq.ramps[QelEqChain::kMid1Gain].current, -6.0f);
    for (const EqSection& s : switched.data().eq.sections)
        EXPECT_TRUE(s.w1 == 0.0f && s.w2 == 0.0f);
    const Stereo after = switched.play(rest);
    EqCompRig same;
    // The pending switches leave pre off and side chain on (sent earlier as id 11), and this rig
    // is built in that state from the start.
    same.load("eq_mid1_gain -6\ncomp_ratio 4\ncomp_threshold -6\nside_chain 1");
    const Stereo want = same.play(rest);
    // Only the first 512 left samples are compared with the rig built that way from the start.
    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_NEAR(after[0][i], want[0][i], 1e-6f) << i;
}

TEST(QelEqComp, TheCompressorReportsUnderIdsTwoHundredAboveTheStereoCompressors)
{
    EqCompRig rig;
    rig.load("comp_ratio 8\ncomp_threshold -12");
    // Reports made while loading are discarded, so only those made during playback are collected.
    rig.takeReports(); // the loaded values
    rig.play(noise(20000, 0.5f, 6));
    std::set<int> ids;
    for (const GuiValueMessage& m : rig.writer.messages)
        ids.insert(m.parameterId);
    // These exact ids, and only these, are reported while audio plays.
    EXPECT_EQ(ids, (std::set<int>{240, 242, 244, 215, 220, 231}));
    // Switching the compressor off floors its dB values under the same ids.
    rig.writer.messages.clear();
    // Id 299 switches the compressor off.
    rig.send(299, 0.0f, kMessageValue);
    rig.play(noise(5000, 0.5f, 7));
    ASSERT_GE(rig.writer.messages.size(), 3u);
    const GuiValueMessage& last = rig.writer.messages.back();
    EXPECT_EQ(last.parameterId, 244);
    // The last report is under id 244 and carries the floor value of -100000.
    EXPECT_EQ(last.value.f, -100000.0f);
}

TEST(QelEqComp, TheFactoryRegistersBothPartsAndTheSwitchesAndRefusesBadLines)
{
    // Each of these lines is refused: a zero rate, a line without a name, and an empty line.
    for (const char* bad : {"0 512 e", "44100 512", ""}) {
        // The diagnostic is cleared first, so finding the module's name shows that this attempt
        // wrote it.
        clearEngineDiagnostic();
        EXPECT_EQ(create_qel_eq_comp(bad), nullptr) << bad;
        EXPECT_NE(std::string(engineDiagnostic()).find("qel_eq_comp"), std::string::npos) << bad;
    }
    EqCompRig rig;
    ASSERT_NE(rig.module, nullptr);
    EXPECT_STREQ(rig.module->typeName, "qel_eq_comp");
    EXPECT_EQ(rig.module->inputCount, 2);
    EXPECT_EQ(rig.module->outputCount, 2);
    std::vector<int> ids;
    std::vector<std::string> names;
    // The parameter list is walked in registration order, so the order of the ids is checked along
    // with their values.
    for (const ParameterEntry* e = rig.module->parameters->first; e; e = e->next) {
        ids.push_back(e->parameter->getIndex());
        names.push_back(e->parameter->getName());
    }
    // The module's own parameter ids in registration order, ending with the pre switch 10 and the
    // side chain switch 11.
    const std::vector<int> own = {107, 108, 109, 110, 114, 115, 140, 144, 145, 120, 122, 124, 130, 132, 134,
                                  160, 161, 162, 199, 153, 210, 211, 212, 213, 214, 230, 222, 224, 232, 299, 10, 11};
    std::vector<int> withoutCompanions;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Any id below 2743 is one of the module's own; any id at or above it must be a companion.
        if (ids[i] < 2743) {
            withoutCompanions.push_back(ids[i]);
            continue;
        }
        // A companion follows its parameter under its id plus 2743.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(ids[i], ids[i - 1] + 2743);
        EXPECT_EQ(names[i], names[i - 1] + "_auto_modulator");
        // Subtracting 2743 shows that companions exist only for parameter ids 100 to 299.
        EXPECT_TRUE((ids[i] >= 2843 && ids[i] <= 2942) || (ids[i] >= 2943 && ids[i] <= 3042)) << ids[i];
    }
    EXPECT_EQ(withoutCompanions, own);
    EXPECT_EQ(names.front(), "eq_lowpass_on");
    EXPECT_EQ(names.back(), "side_chain");
    const QelEqChain& eq = rig.data().eq;
    // The equaliser's lowpass frequency defaults to 80 with an upper limit of 400, and its
    // highpass frequency defaults to 20000 with an upper limit of 200000.
    EXPECT_EQ(eq.lowpassFreq.getValue(), 80.0f);
    EXPECT_EQ(eq.lowpassFreq.upper, 400.0f);
    EXPECT_EQ(eq.highpassFreq.getValue(), 20000.0f);
    EXPECT_EQ(eq.highpassFreq.upper, 200000.0f);
    EXPECT_STREQ(rig.data().comp.mix.getName(), "comp_mix");
    // A 441-sample ramp is 10 ms at the default rate of 44100.
    EXPECT_EQ(rig.data().comp.mix.data.ramp.length, 441);
}

} // namespace
} // namespace qel
