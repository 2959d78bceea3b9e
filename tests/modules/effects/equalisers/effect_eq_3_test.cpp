// The multi-effect's three-band equaliser: its settled chain against the independent designs, the
// identity at unit gains, the glide of a message and the jump of a load, and its audio-thread use.
#include "modules/effects/equalisers/effect_eq_3.h"

#include "modular/adapters.h"
#include "modules/effects/equalisers/eq_response.h"
#include "support/realtime_watch.h"
#include "support/record_rig.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;
using test::RefBand;
using test::uniformNoise;

// Converts hertz to radians per sample as w = 2πf/rate; for example, 800 Hz at 48000 gives about
// 0.1047.
constexpr double kPi = 3.14159265358979323846;

// Builds the module through RecordRig from a creation line of rate, block size 1024 and a name;
// eq() reaches the EffectEq3 behind the adapter so the tests can read its bands and ramps
// directly.
struct EqRig : RecordRig {
    explicit EqRig(int rate) : RecordRig(create_effect_eq_3, (std::to_string(rate) + " 1024 eq").c_str()) {}
    EffectEq3& eq() { return *static_cast<EffectEq3*>(adaptedModule(module)); }
};

std::string gainLines(float low, float mid, float high)
{
    return "low_gain " + std::to_string(low) + "\nmid_gain " + std::to_string(mid) + "\nhigh_gain " +
           std::to_string(high);
}

TEST(EffectEq3, SettledChainMatchesTheBilinearShelvesAndTheCookbookPeak)
{
    struct Case {
        int rate;
        float low, mid, high;
    } cases[] = {
        {44100, 10.0f, 1.0f, 1.0f}, {44100, 0.1f, 1.0f, 1.0f}, {48000, 1.0f, 10.0f, 1.0f},
        {48000, 1.0f, 0.1f, 1.0f},  {44100, 1.0f, 1.0f, 10.0f}, {48000, 1.0f, 1.0f, 0.1f},
        {96000, 3.0f, 0.25f, 5.0f}, {44100, 0.5f, 2.0f, 0.3f},
    };
    // Spans 20 Hz to 20 kHz and includes the three design frequencies, 100, 800 and 6400 Hz, where
    // the bands differ most.
    const double hertz[] = {20, 60, 100, 200, 500, 800, 1300, 3000, 6400, 12000, 20000};
    // The script takes one frequency list per call: one call per rate.
    for (int rate : {44100, 48000, 96000}) {
        std::vector<double> w;
        for (double hz : hertz)
            w.push_back(2 * kPi * hz / rate);
        // ofRate and chains stay index-aligned, so chains[j], expected[j] and ofRate[j] all
        // describe the same case.
        std::vector<const Case*> ofRate;
        std::vector<std::vector<RefBand>> chains;
        for (const Case& c : cases) {
            if (c.rate != rate)
                continue;
            ofRate.push_back(&c);
            // The shelves take a linear gain but the peak takes decibels, so a mid gain of 10
            // becomes 20 dB and 0.1 becomes -20 dB.
            chains.push_back({{"first_order_lowshelf", 2 * kPi * 100 / rate, 1.0, c.low},
                              {"peak", 2 * kPi * 800 / rate, 0.4, 20 * std::log10(static_cast<double>(c.mid))},
                              {"first_order_highshelf", 2 * kPi * 6400 / rate, 1.0, c.high}});
        }
        const auto expected = test::referenceResponses(chains, w);
        ASSERT_EQ(expected.size(), chains.size());
        for (std::size_t j = 0; j < ofRate.size(); ++j) {
            const Case& c = *ofRate[j];
            EqRig rig(rate);
            ASSERT_NE(rig.module, nullptr);
            rig.load(gainLines(c.low, c.mid, c.high));
            // A 16384-sample impulse response whose transform is summed at each w; the filter's
            // tail must have died out within that length.
            const auto measured = test::measuredResponse(rig.play(test::impulse(16384)), w);
            for (std::size_t f = 0; f < w.size(); ++f) {
                const double want = std::abs(expected[j][f]);
                // The magnitude is held to a relative 2e-4, and the phase is held through the
                // angle of the ratio, which stays near 0 whatever the gain.
                EXPECT_NEAR(std::abs(measured[f]), want, 2e-4 * want)
                    << rate << " gains " << c.low << " " << c.mid << " " << c.high << " at " << hertz[f] << " Hz";
                EXPECT_NEAR(std::arg(measured[f] / expected[j][f]), 0.0, 2e-4)
                    << rate << " gains " << c.low << " " << c.mid << " " << c.high << " at " << hertz[f] << " Hz";
            }
        }
    }
}

TEST(EffectEq3, UnitGainsPassTheInput)
{
    for (int rate : {44100, 48000}) {
        EqRig rig(rate);
        const std::vector<float> x = uniformNoise(4096, 5);
        const std::vector<float> y = rig.play(x);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], x[i], 1e-5f) << rate << " sample " << i; // float rounding round three recursions
    }
}

TEST(EffectEq3, AMessageGlidesOverThirtySamplesAndKeepsTheStateWhileALoadJumpsAndClears)
{
    const std::vector<float> warm = uniformNoise(1000, 7);
    const std::vector<float> more = uniformNoise(64, 8);

    // Twins fed the same signal; only one gets the message.
    EqRig moved(48000), kept(48000);
    moved.play(warm);
    kept.play(warm);
    // A value message starts the low band's glide without touching its filter state, as the next
    // three checks show.
    moved.send(EffectEq3::kLowGainId, 0.1f, kMessageValue);
    const RampedBiquad& low = moved.eq().bands[EffectEq3::kLow];
    EXPECT_EQ(low.b0.remaining, 30);
    EXPECT_EQ(low.x1, kept.eq().bands[EffectEq3::kLow].x1);
    EXPECT_EQ(low.y1, kept.eq().bands[EffectEq3::kLow].y1);
    const std::vector<float> glided = moved.play(more);
    const std::vector<float> unchanged = kept.play(more);
    // The first sample still runs on the old coefficients and the old state.
    EXPECT_EQ(glided[0], unchanged[0]);
    EXPECT_NE(glided[1], unchanged[1]);
    // After 64 samples the 30-sample glide has landed on its target in every ramped coefficient.
    for (const LinearRamp* r : {&low.b0, &low.b1, &low.a0, &low.a1}) {
        EXPECT_FALSE(r->isRamping());
        EXPECT_EQ(r->current, r->target);
    }

    // A load of all three gains leaves the module where a fresh one loaded alike starts.
    EqRig loaded(48000), fresh(48000);
    loaded.play(warm);
    // Loading after the warm-up must jump the coefficients and zero the state that the warm-up
    // left.
    loaded.load(gainLines(0.1f, 4.0f, 2.0f));
    fresh.load(gainLines(0.1f, 4.0f, 2.0f));
    for (const RampedBiquad& band : loaded.eq().bands) {
        EXPECT_FALSE(band.b0.isRamping());
        EXPECT_EQ(band.x1, 0.0f);
        EXPECT_EQ(band.y1, 0.0f);
    }
    EXPECT_EQ(loaded.play(more), fresh.play(more));

    // The engine's reset lands a running glide and clears every band.
    moved.send(EffectEq3::kMidGainId, 5.0f, kMessageValue);
    moved.reset();
    EqRig target(48000);
    target.load(gainLines(0.1f, 5.0f, 1.0f));
    EXPECT_EQ(moved.play(more), target.play(more));
}

TEST(EffectEq3, GainsOutsideTheirRangeDesignAtTheNearestBound)
{
    // Loads and value messages are not clamped by the parameters themselves.
    EqRig wild(44100), bounded(44100);
    wild.load(gainLines(0.0f, -3.0f, 1e6f));
    bounded.load(gainLines(0.1f, 0.1f, 10.0f));
    const std::vector<float> x = uniformNoise(2048, 3);
    const std::vector<float> y = wild.play(x);
    // Each out-of-range gain must design exactly as its bound does: 0 and -3 as 0.1, and 1e6 as
    // 10.
    EXPECT_EQ(y, bounded.play(x));
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }));
    // The saved state keeps what was loaded.
    EXPECT_EQ(test::savedValue(wild.saveText(), "mid_gain"), "-3");
}

TEST(EffectEq3, BlocksMessagesAndResetsNeitherAllocateNorLock)
{
    EqRig rig(48000);
    test::CountingWriter writer;
    // Gives messages bound for the host a writer while the watch counts.
    rig.module->hostWriter = &writer;
    const std::vector<float> x = uniformNoise(RecordRig::kBlock, 9);
    std::copy(x.begin(), x.end(), rig.in(1));
    // The first block runs before the watch starts, so work done on a first run is not counted.
    rig.run(RecordRig::kBlock);
    test::RealtimeWatch watch;
    // Position-float messages reach ids 1, 2 and 3 at blocks 2, 7, 12 and 17 with values 80, 40, 0
    // and 80, and a reset comes at block 15.
    for (int block = 0; block < 20; ++block) {
        if (block % 5 == 2)
            for (int id : {1, 2, 3})
                rig.send(id, static_cast<float>(block % 3) * 40.0f, kMessagePositionFloat);
        if (block == 15)
            rig.reset();
        rig.run(RecordRig::kBlock);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
