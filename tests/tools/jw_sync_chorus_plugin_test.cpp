// "jw_sync_chorus" set half wet by its graph script, played through the built plug-in: whatever rate
// the host opens it at and after it switches rates (each switch saves, rebuilds and reloads the
// graph), the chorus mixes its delayed signal in.
#include "vst2_host/vst2_test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace qel::tools {
namespace {

const std::string kPlugin = KORVEX_VST2_PLUGIN;
const std::string kProduct = KORVEX_SOURCE_DIR + "/tests/tools/fixtures/jw_sync_chorus";

double rms(const std::vector<double>& x)
{
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

class JwSyncChorusPlugin : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        setenv("KORVEX_PROGRAM_FILES", kProduct.c_str(), 1);
    }
    void TearDown() override
    {
        host.close();
        unsetenv("KORVEX_PROGRAM_FILES");
    }

    void switchTo(double rate)
    {
        host.switchRate(rate, 512);
    }

    // Half a second at `rate`: the graph sends the chorus to the left and its dry source x to the
    // right. The clock input is silent, so the LFO stands still, and at spread 0.5 the wet signal
    // is the mean of the left tap, D + 1 samples behind (D = int(rate * 0.04)), and the right tap,
    // D + 2 behind, with 1 % fed back. Half wet, the left output is then
    // 0.5 x[n] + 0.25 x[n - D - 1] + 0.25 x[n - D - 2], give or take the feedback.
    void expectHalfWet(double rate)
    {
        SCOPED_TRACE(std::to_string(static_cast<int>(rate)) + " Hz");
        const auto frames = static_cast<int64_t>(0.5 * rate);
        std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
        host.render(left.data(), right.data(), frames, 512, {});
        const std::size_t lag = static_cast<std::size_t>(rate * 0.04) + 1;
        // Past the first fill of the delay line.
        std::vector<double> dry, change, residue;
        for (std::size_t i = static_cast<std::size_t>(0.1 * rate); i < left.size(); ++i) {
            const double x = right[i];
            dry.push_back(x);
            change.push_back(left[i] - x);
            residue.push_back(left[i] - (0.5 * x + 0.25 * right[i - lag] + 0.25 * right[i - lag - 1]));
        }
        const double level = rms(dry);
        ASSERT_GT(level, 0.1);
        // The dry source alone would leave nothing here.
        EXPECT_NEAR(rms(change) / level, std::sqrt(0.375), 0.03);
        EXPECT_LT(rms(residue) / level, 0.02);
    }

    Vst2TestHost host;
};

TEST_F(JwSyncChorusPlugin, HalfWetAtTheOpeningRateAndAfterARateChange)
{
    const struct {
        double opening, next;
    } cases[] = {{44100.0, 48000.0}, {48000.0, 96000.0}, {96000.0, 44100.0}};
    for (const auto& c : cases) {
        std::string error;
        ASSERT_TRUE(host.load(kPlugin, &error)) << error;
        switchTo(c.opening);
        expectHalfWet(c.opening);
        switchTo(c.next);
        expectHalfWet(c.next);
        host.close();
    }
}

} // namespace
} // namespace qel::tools
