// The mallet models: force pulse spectrum and noise path against cookbook references, the noise
// mix laws, manual trigger, module on/off, messages, panel positions and state text.
#include "modules/modal/hv_mallet.h"
#include "modules/modal/qel_mallet.h"

#include "support/record_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <unistd.h>

namespace qel::test {
namespace {

constexpr int kStiffnessMod = 6;
constexpr int kNoiseAmount = 7;
constexpr int kNoiseFrequency = 8;
constexpr int kNoiseAmountMod = 11;
constexpr int kTrigger = 12;
constexpr int kOnOff = 65535;

template <bool M>
MalletData<M>& dataOf(RecordRig& rig)
{
    return *static_cast<MalletData<M>*>(moduleData(rig.module));
}

std::string writeFloats(const std::string& name, const std::vector<float>& v)
{
    // The process id keeps test programs that run at the same time off each other's files.
    const std::string tmp = ::testing::TempDir() + name + "_" + std::to_string(getpid()) + ".f32";
    std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
    return tmp;
}

double reference(const std::string& arguments)
{
    const CommandResult result = runCommand(std::string(systemPython()) + " " + KORVEX_TEST_DIR +
                                            "/mallet_reference.py " + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return std::atof(result.output.c_str());
}

std::string number(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

TEST(Mallets, ForcePulseHasTheCookbookLowpassSpectrumAndArea)
{
    struct Case {
        Factory factory;
        bool modulated;
        const char* line;
        float x3;       // stiffness modulation input, with stiffness_mod at 1.5
        double hz;      // the effective stiffness before the theta bound
        double tolerance; // single-precision poles this close to 1 move the gain by a few percent
    };
    const Case cases[] = {
        {create_qel_mallet, true, "44100 512 q", 0.0f, 500.0, 2e-4},
        {create_hv_mallet, false, "48000 512 h", 0.0f, 500.0, 2e-4},
        {create_hv_mallet, false, "44100 512 h", 2.0f, 500.0 * 8.0, 2e-4},
        {create_qel_mallet, true, "22050 512 q", 10.0f, 20000.0, 2e-4}, // bounded, then theta bounded
        {create_qel_mallet, true, "44100 512 q", -10.0f, 10.0, 0.05},   // held at 10 Hz
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordRig rig(c.factory, c.line);
        ASSERT_NE(rig.module, nullptr);
        // std::atof reads only the leading sample rate of the creation line, so "44100 512 q"
        // gives 44100.
        const double rate = std::atof(c.line);
        rig.send(kNoiseAmountMod, 127.0f, kMessagePosition); // +3 per unit of input 4
        rig.send(kStiffnessMod, 127.0f, kMessagePosition);   // +1.5 octaves per unit of input 3
        // Input 1 held at 1 is the gate that strikes once, input 3 drives the stiffness modulation
        // and input 4 drives the noise amount modulation.
        rig.hold(1, 1.0f);
        rig.hold(3, c.x3);
        rig.hold(4, -1000.0f); // no noise
        const std::vector<float> pulse = rig.render(8192);
        // Mirrors the module's pole angle in single precision, bounded at 2.9919932 rad: 500 Hz at
        // 44100 gives about 0.0712, while 20000 Hz at 22050 gives about 5.70 and is bounded.
        const float theta = std::min(static_cast<float>(6.2831855f * static_cast<float>(c.hz) / rate), 2.9919932f);
        // Pulse gain: the qel mallet uses a fixed 110.25, and the hv mallet scales with rate, so
        // 0.0025 × 48000 gives 120 and 44100 gives the same 110.25.
        const double g = c.modulated ? 110.25 : 0.0025 * rate;
        // Expected pulse area, for example 0.1 × 110.25 / (10 × 0.0712) ≈ 15.5 for the 500 Hz
        // cases at 44100.
        const double scale = 0.1 * g / (10.0 * theta);
        // The sum over 8192 samples reaches the area only if the pulse has died out by then, which
        // is why the 10 Hz case has a wider tolerance.
        const double area = std::accumulate(pulse.begin(), pulse.end(), 0.0);
        EXPECT_NEAR(area, scale, scale * c.tolerance);
        const std::string path = writeFloats("mallet_force_" + std::to_string(index++), pulse);
        // The frequency is rebuilt from the bounded theta so the reference designs the same
        // filter; the bounded 22050 case gives about 10500 Hz.
        const double hz = theta * rate / (2.0 * M_PI);
        // The reference script's figure for the recorded pulse must stay under the same tolerance
        // as the area check.
        EXPECT_LT(reference("force " + number(rate) + " " + number(hz) + " " + number(scale) + " " + path), c.tolerance);
        std::remove(path.c_str());
    }
}

TEST(Mallets, NoisePathIsTheCookbookHighpass)
{
    struct Case {
        bool stale;  // noise_frequency changed before the strike: the strike design
        double q;
    };
    for (const Case& c : {Case{false, 0.5}, Case{true, 0.7}}) {
        SCOPED_TRACE(c.stale);
        // Reseeding before each rig makes both renders draw the same noise sequence; seed and hz
        // are captured before any strike, after the optional noise frequency change.
        auto render = [&](float x4, uint32_t& seed, float& hz) {
            Rand15::resetInstanceSeeds(4242);
            RecordRig rig(create_qel_mallet, "44100 512 q");
            seed = dataOf<true>(rig).noise.state();
            rig.send(kNoiseAmountMod, 127.0f, kMessagePosition);
            if (c.stale)
                rig.send(kNoiseFrequency, 90.0f, kMessagePosition);
            hz = dataOf<true>(rig).noiseFrequency.getValue();
            rig.hold(1, 1.0f);
            rig.hold(4, x4);
            return rig.render(2048);
        };
        uint32_t seed = 0;
        float hz = 0;
        // Input 4 at -1000 leaves the bare force pulse, and at +1000 it pushes the mix to exactly
        // 1. The sample-by-sample ratio is taken as the filtered noise alone.
        const std::vector<float> force = render(-1000.0f, seed, hz);
        const std::vector<float> blended = render(1000.0f, seed, hz);
        Rand15 source(seed);
        std::vector<float> input, output;
        for (std::size_t k = 0; k < force.size(); ++k) {
            // Rebuilds the raw noise the module filtered, scaling by 1/16384 and shifting down by
            // 1, so 0 maps to -1 and 32767 lands just under 1.
            input.push_back(static_cast<float>(source.next()) * 6.1035156e-05f - 1.0f);
            output.push_back(blended[k] / force[k]);
        }
        const std::string in = writeFloats("mallet_noise_in", input);
        const std::string out = writeFloats("mallet_noise_out", output);
        // The stale case expects the strike-time design with q 0.7 at the changed frequency, while
        // the default expects q 0.5.
        EXPECT_LT(reference("noise 44100 " + number(hz) + " " + number(c.q) + " " + in + " " + out), 1e-4);
        std::remove(in.c_str());
        std::remove(out.c_str());
    }
}

TEST(Mallets, NoiseMixLaws)
{
    struct Case {
        Factory factory;
        bool modulated;
        float amount; // noise_amount position (64 is 0)
        float x4;
        bool manual;
        double mix;
    };
    // Arctangent law mapping any amount into (0, 1); gate strikes cube it and manual triggers do
    // not, so amount 0 gives 0.5 cubed = 0.125, the first case.
    auto hvMix = [](double a, bool cube) {
        const double m = std::atan(a) / M_PI + 0.5;
        return cube ? m * m * m : m;
    };
    const Case cases[] = {
        {create_hv_mallet, false, 64, 0, false, 0.125},
        {create_qel_mallet, true, 64, 0, false, 0.25},
        {create_hv_mallet, false, 0, 0, false, hvMix(-4, true)},
        {create_hv_mallet, false, 64, 0, true, 0.5},              // manual trigger: not cubed
        {create_qel_mallet, true, 0, 0, false, 0.0},              // 0.0352229: below the 0.035224 cut
        {create_qel_mallet, true, 0, 0.01f, false, std::atan(-8.94) / M_PI + 0.5}, // just above it: kept
        {create_qel_mallet, true, 127, 0.5f, false, std::atan(10.0) / M_PI + 0.5}, // kept as it is
        {create_qel_mallet, true, 127, 100.0f, false, 1.0},       // above 0.999: exactly 1
        {create_qel_mallet, true, 127, 0, true, 1.0},             // manual: above 0.95 is 1
        {create_qel_mallet, true, 0, 0, true, 0.0},               // manual: below 0.05 is 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.modulated << " amount " << c.amount << " x4 " << c.x4);
        RecordRig rig(c.factory, c.modulated ? "44100 512 q" : "44100 512 h");
        rig.send(kNoiseAmount, c.amount, kMessagePosition);
        rig.send(kNoiseAmountMod, 127.0f, kMessagePosition);
        rig.hold(4, c.x4);
        if (c.manual)
            rig.send(kTrigger, 1.0f, kMessagePosition);
        else
            rig.hold(1, 1.0f);
        // Sixteen samples are enough for the strike, gated or manual, to set noiseMix.
        rig.render(16);
        // The data layout is chosen by the same flag that picked the factory.
        const float mix = c.modulated ? dataOf<true>(rig).noiseMix : dataOf<false>(rig).noiseMix;
        EXPECT_NEAR(mix, c.mix, 1e-5);
    }
}

TEST(Mallets, GateTriggerAndOnOff)
{
    for (bool modulated : {false, true}) {
        SCOPED_TRACE(modulated);
        const Factory factory = modulated ? create_qel_mallet : create_hv_mallet;
        // Counts onsets: a sample above 1e-3 directly after one below 1e-6.
        auto strikes = [](const std::vector<float>& y) {
            int n = 0;
            for (std::size_t k = 1; k < y.size(); ++k)
                n += std::fabs(y[k]) > 1e-3f && std::fabs(y[k - 1]) < 1e-6f;
            return n;
        };
        RecordRig rig(factory, "44100 512 m");
        rig.send(kNoiseAmount, 0.0f, kMessagePosition);
        rig.hold(1, 1.0f);
        std::vector<float> held = rig.render(4096);
        // A leading zero lets a strike starting at sample 0 count as an onset. Exactly one onset
        // over 4096 samples shows a held gate does not strike again.
        held.insert(held.begin(), 0.0f);
        EXPECT_EQ(strikes(held), 1);

        // Only the value 1 triggers, and not while the module is off.
        rig.hold(1, 0.0f);
        // With the gate low, this block lets the pulse decay to silence so the next onsets can be
        // seen.
        rig.render(4096);
        rig.send(kTrigger, 2.0f, kMessagePosition);
        EXPECT_EQ(strikes(rig.render(2048)), 0);
        rig.send(kTrigger, 1.0f, kMessagePosition);
        const std::vector<float> hit = rig.render(2048);
        // A manual trigger strikes at the first sample of the next block.
        EXPECT_GT(std::fabs(hit[0]), 1e-4f);
        rig.render(4096);
        rig.send(kOnOff, 0.0f, kMessagePosition);
        // The first element of a panel reading is the position.
        EXPECT_EQ(rig.panel(kOnOff).first, 0);
        rig.send(kTrigger, 1.0f, kMessagePosition);
        rig.hold(1, 1.0f);
        // While off, output stays exactly zero even with the trigger sent and the gate high.
        for (float v : rig.render(2048))
            ASSERT_EQ(v, 0.0f);
        // Switched on with the gate high: held was cleared by the silent block, so it strikes.
        rig.send(kOnOff, 1.0f, kMessagePosition);
        EXPECT_EQ(rig.panel(kOnOff).first, 1);
        const std::vector<float> again = rig.render(512);
        EXPECT_GT(std::fabs(again[0]), 1e-4f);
    }
}

TEST(Mallets, MessagesPanelPositionsAndCompanions)
{
    RecordRig hv(create_hv_mallet, "44100 512 h");
    RecordRig qel(create_qel_mallet, "44100 512 q");
    for (RecordRig* rig : {&hv, &qel}) {
        // Each panel parameter is set to position 100; ids 4 and 9 clamp at 2 and every second
        // element reads 0.
        for (int id = 1; id <= 11; ++id) {
            rig->send(id, 100.0f, kMessagePosition);
            const int expected = (id == 4 || id == 9) ? 2 : 100; // the integer ones stop at 2
            EXPECT_EQ(rig->panel(id).first, expected) << "id " << id;
            EXPECT_EQ(rig->panel(id).second, 0);
        }
        EXPECT_EQ(rig->panel(kTrigger), std::make_pair(0, 0));
        ParameterMessage unknown;
        // Id 13 is not a parameter of either mallet, and the query answers 1.
        EXPECT_EQ(rig->module->getParameterValue(rig->module, 13, &unknown), 1);
    }
    // hv reads other kinds as position 0.
    hv.send(3, 100.0f, 9);
    // 2.0 is the stiffness the hv mallet holds at position 0.
    EXPECT_EQ(dataOf<false>(hv).stiffness.getValue(), 2.0f);
    // qel's companions are registered; the noise frequency's marks the noise filter stale.
    RecordRig fresh(create_qel_mallet, "44100 512 q");
    QelMalletData& d = dataOf<true>(fresh);
    // Companion ids must exist as parameter entries even though they have no panel position.
    for (int id : {2746, 2750, 2751})
        EXPECT_NE(findParameterEntry(fresh.module, id), nullptr) << id;
    ParameterMessage m;
    m.kind = kMessageValue;
    m.moduleId = fresh.module->id;
    m.parameterId = 2746;
    m.value.f = 1.0f; // one octave up
    fresh.module->handleMessage(fresh.module, &m);
    // A change through 2746 leaves the noise filter as designed; only 2751 marks it stale.
    EXPECT_FALSE(d.noiseFilterStale);
    m.parameterId = 2751;
    fresh.module->handleMessage(fresh.module, &m);
    EXPECT_TRUE(d.noiseFilterStale);
}

TEST(Mallets, StateRoundTripsAndReportsAfterLoad)
{
    for (Factory factory : {create_hv_mallet, create_qel_mallet}) {
        RecordRig rig(factory, "44100 512 m");
        for (int id = 1; id <= 11; ++id)
            rig.send(id, static_cast<float>(10 * id), kMessagePosition);
        rig.send(kOnOff, 0.0f, kMessagePosition);
        const std::string text = rig.saveText();
        // Saved lines pad each name to a fixed column before the value.
        EXPECT_NE(text.find("   noise_amount_mod           "), std::string::npos);
        EXPECT_NE(text.find("   module_on_off              0"), std::string::npos);
        // A different rate and name show the loaded state does not come from the creation line.
        RecordRig copy(factory, "22050 512 other");
        // The appended unknown key must be ignored on load and dropped from the next save.
        copy.load(text + "  something_else 3\n");
        // Loading reports every parameter once, the panel ids in order, then the module switch,
        // then the trigger.
        EXPECT_EQ(copy.takeReports(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 65535, 12}));
        // A save after load must reproduce the original text exactly.
        EXPECT_EQ(copy.saveText(), text);
        for (int id = 1; id <= 11; ++id)
            EXPECT_EQ(copy.panel(id).first, rig.panel(id).first) << "id " << id;
        EXPECT_EQ(copy.panel(kOnOff).first, 0);
    }
    // Creation fails for a line missing its third field and for a zero sample rate.
    for (const char* line : {"44100 512", "0 512 m"}) {
        EXPECT_EQ(create_hv_mallet(line), nullptr);
        EXPECT_EQ(create_qel_mallet(line), nullptr);
    }
}

} // namespace
} // namespace qel::test
