// "jw_sync_chorus" set half wet by its graph script, played through the built plug-in: whatever rate
// the host opens it at and after it switches rates (each switch saves, rebuilds and reloads the
// graph), the chorus mixes its delayed signal in.
#include "plugin_test.h"
#include "support/render_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel::tools {
namespace {

class JwSyncChorusPlugin : public PluginTest<> {
protected:
    JwSyncChorusPlugin() : PluginTest("jw_sync_chorus") {}

    // Half a second at the current rate: the graph sends the chorus to the left and its dry source
    // x to the right. The clock input is silent, so the LFO stands still, and at spread 0.5 the wet
    // signal is the mean of the left tap, D + 1 samples behind (D = int(rate * 0.04)), and the right
    // tap, D + 2 behind, with 1 % fed back. Half wet, the left output is then
    // 0.5 x[n] + 0.25 x[n - D - 1] + 0.25 x[n - D - 2], give or take the feedback.
    void expectHalfWet()
    {
        SCOPED_TRACE(std::to_string(static_cast<int>(rate())) + " Hz");
        const Take take = play(0.5);
        const std::vector<float>& left = take.left();
        const std::vector<float>& right = take.right();
        const std::size_t lag = static_cast<std::size_t>(rate() * 0.04) + 1;
        // Past the first fill of the delay line.
        std::vector<float> dry, change, residue;
        for (std::size_t i = take.at(0.1); i < left.size(); ++i) {
            const double x = right[i];
            dry.push_back(right[i]);
            change.push_back(static_cast<float>(left[i] - x));
            residue.push_back(static_cast<float>(left[i] - (0.5 * x + 0.25 * right[i - lag] + 0.25 * right[i - lag - 1])));
        }
        const double level = test::rms(dry, 0, dry.size());
        ASSERT_GT(level, 0.1);
        // The dry source alone would leave nothing here.
        EXPECT_NEAR(test::rms(change, 0, change.size()) / level, std::sqrt(0.375), 0.03);
        EXPECT_LT(test::rms(residue, 0, residue.size()) / level, 0.02);
    }
};

TEST_F(JwSyncChorusPlugin, HalfWetAtTheOpeningRateAndAfterARateChange)
{
    const struct {
        double opening, next;
    } cases[] = {{44100.0, 48000.0}, {48000.0, 96000.0}, {96000.0, 44100.0}};
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(open());
        switchTo(c.opening);
        expectHalfWet();
        switchTo(c.next);
        expectHalfWet();
    }
}

} // namespace
} // namespace qel::tools
