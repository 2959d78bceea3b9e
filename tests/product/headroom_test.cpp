// The instrument's level at its default settings, played through VSTPluginMain at several rates:
// a single note is well audible, a chord of both hands stays below the output's soft-clipping
// knee, and a full chord saturates smoothly there instead of clamping at full scale.
#include "product_fixture.h"

#include "plugin_frame/generic_vst_plugin_legacy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qel::test {
namespace {

constexpr double kKnee = 0.7;        // the synth controller's soft clipping leaves samples up to here alone
constexpr float kClamp = 0.99999f;  // and hard clamping holds them here, in single precision
const double kQuietest = std::pow(10.0, -24.0 / 20.0);

// The controller's soft-clipping curve above the knee.
double softClipped(double x)
{
    const double t = (x + 0.2) / 0.9;
    return 1.0 - 0.3 / (t * t * t);
}

struct Played {
    float peak = 0.0f;
    int samplesAtPeak = 0; // a clamp holds many samples at one value; the soft curve does not
    std::string volume;    // the Volume parameter's display
};

// Notes struck together and held two seconds, on a fresh instance at the rate, after its state
// text (if any) is loaded and its level gains have settled.
Played play(double rate, const std::vector<int>& notes, int velocity, const std::string& state = {})
{
    tools::Vst2TestHost host;
    std::string error;
    EXPECT_TRUE(host.create(&VSTPluginMain, &error)) << error;
    if (!host.effect())
        return {};
    resume(host, rate);
    if (!state.empty()) {
        EXPECT_GT(setChunk(host, state), 0);
    }
    const auto settle = static_cast<int64_t>(0.3 * rate);
    std::vector<float> left(static_cast<size_t>(settle)), right(static_cast<size_t>(settle));
    host.render(left.data(), right.data(), settle, 512, {});
    const auto frames = static_cast<int64_t>(2.0 * rate);
    left.assign(static_cast<size_t>(frames), 0.0f);
    right.assign(static_cast<size_t>(frames), 0.0f);
    std::vector<tools::TimedMidi> midi;
    for (const int note : notes)
        midi.push_back({0, 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)});
    host.render(left.data(), right.data(), frames, 512, midi);

    Played played;
    played.peak = std::max(peak(left), peak(right));
    for (const std::vector<float>* channel : {&left, &right})
        played.samplesAtPeak += static_cast<int>(std::count_if(channel->begin(), channel->end(),
                                                               [&](float x) { return std::fabs(x) == played.peak; }));
    played.volume = host.parameterDisplay(21);
    host.close();
    return played;
}

const std::vector<int> kBothHands{48, 52, 55, 60, 64, 67, 72, 76}; // C3 E3 G3 C4 E4 G4 C5 E5

std::vector<int> everyThirdKeyFromE2()
{
    std::vector<int> notes;
    for (int k = 0; k < 16; ++k)
        notes.push_back(40 + 3 * k);
    return notes;
}

TEST(ProductHeadroom, ChordsAtTheDefaultsFitBelowTheKneeAndBeyondItSaturateSmoothly)
{
    StagedProduct product;
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const struct {
            const char* what;
            std::vector<int> notes;
            double lowest;  // the peak lies above this
            double highest; // and below this
        } rows[] = {
            {"one note", {60}, kQuietest, kKnee},
            {"the lowest note of the chord", {48}, kQuietest, kKnee},
            {"a chord of both hands", kBothHands, kQuietest, kKnee},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            const Played played = play(rate, row.notes, 100);
            EXPECT_EQ(played.volume, "-18.0 dB");
            EXPECT_GT(played.peak, row.lowest);
            EXPECT_LT(played.peak, row.highest);
        }

        // Sixteen voices at full velocity: 12 dB quieter they show the sum that reaches the
        // output's clipping, well beyond full scale; at the defaults it comes out on the soft curve.
        const std::vector<int> full = everyThirdKeyFromE2();
        const Played quiet = play(rate, full, 127, stateText({{"volume", -30}}));
        const double sum = quiet.peak * std::pow(10.0, 12.0 / 20.0);
        EXPECT_GT(sum, kClamp);
        const Played loud = play(rate, full, 127);
        EXPECT_GT(loud.peak, kKnee);
        EXPECT_LT(loud.peak, kClamp);
        EXPECT_NEAR(loud.peak, softClipped(sum), 0.005);
        EXPECT_LE(loud.samplesAtPeak, 2);
    }
}

// Only the default changed: a project saved at the former default level keeps it, and a note
// sounds 6 dB louder there than on a new instance.
TEST(ProductHeadroom, ASavedProjectKeepsItsLevel)
{
    StagedProduct product;
    const Played fresh = play(kRate, {60}, 100);
    const Played saved = play(kRate, {60}, 100, stateText({{"volume", -12}}));
    EXPECT_EQ(saved.volume, "-12.0 dB");
    EXPECT_NEAR(saved.peak / fresh.peak, std::pow(10.0, 6.0 / 20.0), 0.01);
}

} // namespace
} // namespace qel::test
