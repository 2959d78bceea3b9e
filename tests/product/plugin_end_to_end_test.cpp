// The installed product as a host meets it: the staged "Korvex 2.so" loaded with dlopen finds its
// scripts in "Korvex 2 Data" beside it, shows the instrument's parameters, plays notes, follows
// automation and gives back every parameter from its state chunk.
#include "product_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qel::test {
namespace {

using tools::HostSetup;
using tools::Vst2TestHost;

class ProductPlugin : public testing::Test {
protected:
    void SetUp() override
    {
        // Fixture scripts under the program-files folder must not matter: the folder beside
        // the plug-in is searched first.
        setenv("KORVEX_PROGRAM_FILES", (KORVEX_SOURCE_DIR + "/tests/plugin_frame/fixtures/plugin_product").c_str(), 1);
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        std::string error;
        ASSERT_TRUE(host.load(kStagedPlugin, &error)) << error;
        resume(host);
    }
    void TearDown() override
    {
        host.close();
        unsetenv("KORVEX_PROGRAM_FILES");
    }

    // The plain values behind the host's view, set exactly through a state text.
    void setValues(const std::map<std::string, double>& values) { ASSERT_GT(setChunk(host, stateText(values)), 0); }

    Vst2TestHost host;
};

TEST_F(ProductPlugin, TheHostSeesTheInstrumentsParameters)
{
    ASSERT_EQ(host.effect()->numParams, kParameterCount);
    EXPECT_EQ(host.effect()->numOutputs, 2);
    const struct {
        int index;
        const char* name;    // the short name this host gets
        const char* display; // at the default value
        bool switchLike;
    } rows[] = {
        {0, "Wave 1", "Pulse", false},    {1, "Octave 1", "+0 oct", false}, {2, "PW 1", "50 %", false},
        {3, "Level 1", "40 %", false},  {4, "Wave 2", "Pulse", false},     {6, "Detune", "+7 ct", false},
        {9, "Cutoff", "2.40kHz", false}, {10, "Reso", "20 %", false},    {11, "Env Amt", "2.0 oct", false},
        {13, "FltAtk", "5 ms", false},  {15, "FltSus", "30 %", false},   {18, "AmpDec", "300 ms", false},
        {21, "Volume", "-18.0 dB", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(host.parameterName(row.index), row.name);
        EXPECT_EQ(host.parameterDisplay(row.index), row.display);
        EXPECT_EQ(host.dispatch(vst::effCanBeAutomated, row.index), 1);
    }
    // Long names on a host that wants them: group and full name.
    HostSetup longNames;
    longNames.vendorString = "VORNE";
    Vst2TestHost other(longNames);
    ASSERT_TRUE(other.load(kStagedPlugin));
    EXPECT_EQ(other.parameterName(9), "Filter: Cutoff");
    EXPECT_EQ(other.parameterName(17), "Amp Env: Amp Attack");
    // Every normalised value comes back as the host set it, and a choice shows its label.
    for (int i = 0; i < kParameterCount; ++i) {
        other.setParameter(i, 1.0f);
        EXPECT_EQ(other.getParameter(i), 1.0f) << i;
    }
    EXPECT_EQ(other.parameterDisplay(0), "Noise");
    EXPECT_EQ(other.parameterDisplay(9), "16.00kHz");
    EXPECT_EQ(other.parameterDisplay(21), "6.0 dB");
}

TEST_F(ProductPlugin, AnA4SoundsAt440HzThroughItsAmplitudeEnvelope)
{
    // One sine, an open filter without envelope, slow enough envelope stages to see.
    setValues({{"osc1_wave", 1}, {"osc2_level", 0}, {"cutoff", 16000}, {"resonance", 0}, {"filter_env_amount", 0}, {"key_track", 0},
               {"amp_attack", 0.2}, {"amp_decay", 0.2}, {"amp_sustain", 0.5}, {"amp_release", 0.2}});
    render(host, 0.2); // the level gains glide in after loading
    const Stereo out = render(host, 2.0, {noteOn(0.0, 69), noteOff(1.2, 69)});

    const Spectrum s = spectrum(out.left, 0.6, 1.2, "a4");
    EXPECT_NEAR(s.peakHz, 440.0, 0.5);
    EXPECT_EQ(out.left, out.right);

    // Attack: rising for 0.2 s; decay down to the sustain level, half the peak; release to silence.
    const double peakLevel = rmsBetweenSeconds(out.left, 0.17, 0.2);
    const double sustained = rmsBetweenSeconds(out.left, 0.8, 1.2);
    EXPECT_LT(rmsBetweenSeconds(out.left, 0.005, 0.015), 0.6 * peakLevel);
    EXPECT_LT(rmsBetweenSeconds(out.left, 0.03, 0.06), 0.95 * peakLevel);
    EXPECT_NEAR(sustained / peakLevel, 0.5, 0.08);
    EXPECT_LT(rmsBetweenSeconds(out.left, 1.25, 1.3), 0.2 * sustained);
    EXPECT_LT(rmsBetweenSeconds(out.left, 1.5, 2.0), 1e-6);
}

TEST_F(ProductPlugin, AutomatedCutoffMovesTheSpectralCentroid)
{
    setValues({{"osc1_wave", 3}, {"osc2_wave", 3}, {"filter_env_amount", 0}, {"key_track", 0}, {"resonance", 0}, {"amp_attack", 0.001},
               {"amp_sustain", 1}, {"osc2_detune", 0}});
    render(host, 0.2);
    double previous = 0.0;
    // A held C3 saw while the host turns the cutoff up, step by step.
    std::vector<tools::TimedMidi> held{noteOn(0.0, 48)};
    for (const float normal : {0.2f, 0.4f, 0.6f, 0.8f}) {
        SCOPED_TRACE(normal);
        host.setParameter(9, normal);
        const Stereo out = render(host, 0.5, held);
        held.clear();
        const Spectrum s = spectrum(out.left, 0.1, 0.5, "cutoff");
        EXPECT_GT(s.centroidHz, previous * 1.3);
        previous = s.centroidHz;
    }
}

TEST_F(ProductPlugin, TheStateChunkRestoresEveryParameter)
{
    // Every parameter away from its default, each a different way.
    for (int i = 0; i < kParameterCount; ++i)
        host.setParameter(i, static_cast<float>(i % 7 + 1) / 8.0f);
    std::vector<float> before(kParameterCount);
    for (int i = 0; i < kParameterCount; ++i)
        before[i] = host.getParameter(i);
    const std::string chunk = getChunk(host);
    ASSERT_EQ(chunk.rfind("Korvex 2 state version 1\n", 0), 0u) << chunk;

    Vst2TestHost fresh;
    ASSERT_TRUE(fresh.load(kStagedPlugin));
    resume(fresh);
    EXPECT_NE(getChunk(fresh), chunk);
    EXPECT_EQ(setChunk(fresh, chunk), static_cast<intptr_t>(chunk.size()));
    EXPECT_EQ(getChunk(fresh), chunk);
    // What the host reads back: the same display everywhere, and the same normalised value
    // wherever the value is not a choice or a whole number (those read back at their step).
    for (int i = 0; i < kParameterCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fresh.parameterDisplay(i), host.parameterDisplay(i));
        const float restored = fresh.getParameter(i);
        if (i != 0 && i != 1 && i != 4 && i != 5) {
            EXPECT_NEAR(restored, before[i], 1e-6);
        }
    }
}

TEST_F(ProductPlugin, StateTextsOfOtherVersionsAndDamagedOnesAreReadSafely)
{
    const std::string defaults = getChunk(host);
    const struct {
        const char* what;
        std::string text;
        int index;       // a parameter to look at afterwards
        const char* shown; // its display then
    } rows[] = {
        // A later version's text: its new keys are skipped, the known ones read.
        {"later version", stateText({{"cutoff", 500}, {"chorus_depth", 0.5}}, 7), 9, "500 Hz"},
        // Keys this text lacks keep their values; values out of range are held at the range.
        {"partial, out of range", stateText({{"amp_sustain", 4}}), 19, "100 %"},
        {"not a number", stateText({}) + "volume nan\nvolume twelve\n", 21, "-18.0 dB"},
        {"no header", "cutoff 100\n", 9, "500 Hz"},
        {"empty-looking", std::string("\0\0\0", 3), 9, "500 Hz"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testing::internal::CaptureStderr();
        setChunk(host, row.text);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(host.parameterDisplay(row.index), row.shown);
    }
    EXPECT_NE(getChunk(host), defaults);
}

TEST_F(ProductPlugin, TheDemoRendersThroughTheHostCommand)
{
    const char* scratch = std::getenv("TEST_TMPDIR");
    const std::string wav = std::string(scratch ? scratch : "/tmp/") + "demo.wav";
    const DemoRender rendered = renderDemo(KORVEX_VST2_HOST, kStagedPlugin, wav);
    ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
    ASSERT_EQ(rendered.figures, 2) << rendered.output;
    EXPECT_GT(rendered.peak, 0.1);
    EXPECT_LE(rendered.peak, 1.0);
    EXPECT_NEAR(rendered.peak, 0.37, 0.02); // the README's figure
    EXPECT_GT(rendered.rms, 0.01);
    // sox reads the file back: stereo, 44.1 kHz, up to the last note-off at 7.9375 s, then the tail.
    EXPECT_EQ(runCommand("soxi -c '" + wav + "'").output, "2\n");
    EXPECT_EQ(runCommand("soxi -r '" + wav + "'").output, "44100\n");
    EXPECT_NEAR(std::atof(runCommand("soxi -D '" + wav + "'").output.c_str()), 7.9375 + 0.5, 0.02);
}

} // namespace
} // namespace qel::test
