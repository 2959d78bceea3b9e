// The brass's pitch tracking as a script switches it on ("correct_pitch", message 64, in
// fixtures/brass_tracking), played through the built plug-in: a held note settles within 0.05 % of
// its frequency at 44.1 kHz as the plug-in opens, at 48 kHz after the host switches, and at 44.1 kHz
// again after it switches back (each switch saves, rebuilds and reloads the graph).
#include "plugin_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::tools {
namespace {

constexpr int kNote = 45;      // A2: its mode reaches the note within the flow offset's range
constexpr double kHold = 2.0;  // seconds
constexpr double kFrom = 1.4;  // the window in which the search has settled
constexpr double kTo = 1.9;
constexpr double kInTune = 1200.0 * 0.00072134752044448; // 0.05 % in cents (1200 log2 1.0005)

class BrassTracking : public PluginTest<> {
protected:
    BrassTracking() : PluginTest("brass_tracking") {}

    // The note held for kHold seconds; the deviation of the fundamental output (right) from the note
    // over the settled window, in cents, and the level of the sound (left).
    void playNote(double* cents, double* level)
    {
        const Take take = play(kHold + 0.3, {{0, 0x90, kNote, 100}, {frame(kHold), 0x80, kNote, 64}});
        const std::vector<float>& left = take.left();
        const std::vector<float>& right = take.right();
        double first = -1.0, last = -1.0, square = 0.0;
        int periods = -1;
        const std::size_t a = take.at(kFrom), b = take.at(kTo);
        for (std::size_t i = a; i < b; ++i) {
            square += static_cast<double>(left[i]) * left[i];
            if (right[i] >= 0.0f && right[i - 1] < 0.0f) {
                const double at = static_cast<double>(i) - right[i] / static_cast<double>(right[i] - right[i - 1]);
                if (first < 0.0)
                    first = at;
                last = at;
                ++periods;
            }
        }
        const double hz = periods > 0 ? periods * take.rate / (last - first) : 0.0;
        *cents = 1200.0 * std::log2(hz / (440.0 * std::exp2((kNote - 69) / 12.0)));
        *level = std::sqrt(square / static_cast<double>(b - a));
    }
};

TEST_F(BrassTracking, AHeldNoteSettlesInTuneAtEveryRateAndAfterARateChange)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const double rates[] = {44100.0, 48000.0, 44100.0};
    for (std::size_t r = 0; r < std::size(rates); ++r) {
        SCOPED_TRACE(std::to_string(static_cast<int>(rates[r])) + (r == 0 ? " (fresh)" : " (after a rate change)"));
        switchTo(rates[r]);
        double cents = 0.0, level = 0.0;
        playNote(&cents, &level);
        EXPECT_GT(level, 1e-4);
        EXPECT_NEAR(cents, 0.0, kInTune);
    }
}

TEST_F(BrassTracking, WithoutTheTrackingTheNoteSoundsWhereItsLipsSettle)
{
    // The same graph without message 64: the model at its defaults plays A2 about 30 cents flat, so
    // the tuning above is the search's work.
    setVariable("KORVEX_BRASS_TRACKING", "off");
    ASSERT_NO_FATAL_FAILURE(open());
    switchTo(44100.0);
    double cents = 0.0, level = 0.0;
    playNote(&cents, &level);
    EXPECT_GT(level, 1e-4);
    EXPECT_LT(cents, -20.0);
}

} // namespace
} // namespace qel::tools
