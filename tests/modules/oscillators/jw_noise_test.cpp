// The filtered noise: its coefficient at the cutoff's ends, modulation in octaves, the update
// rhythm of 101 samples, loaded against messaged cutoffs, reset and the switch it starts in.
#include "modules/oscillators/jw_noise.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

struct FilteredNoise : test::ControlRig {
    explicit FilteredNoise(const char* line = "44100 1024 hiss") : test::ControlRig(create_jw_noise, line) {}
    JwNoiseData& data() { return *jwNoiseData(record); }
    std::vector<float> run(int n)
    {
        std::vector<float> result;
        for (int done = 0; done < n;) {
            const int piece = std::min(n - done, test::kRigBlock);
            record->processBlock(record, piece);
            result.insert(result.end(), out(1), out(1) + piece);
            done += piece;
        }
        return result;
    }
    void switchOn() { send(65535, kMessagePosition, 1.0f); }
};

TEST(FilteredNoiseModule, StartsOffAndPassesRawNoiseAtTheTopCutoff)
{
    FilteredNoise noise;
    EXPECT_EQ(noise.data().onOff.getPosition(), 0);
    EXPECT_EQ(noise.data().k, 1.0f);
    noise.out(1)[0] = 5.0f;
    for (float v : noise.run(1000))
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(noise.data().countdown, 0);

    noise.switchOn();
    noise.data().random.seed(99);
    Rand15 reference(99);
    for (float v : noise.run(3000))
        ASSERT_EQ(v, 0.9f - 5.4933316e-5f * static_cast<float>(reference.next()));
    EXPECT_EQ(noise.data().k, 1.0f);

    // Switched off again, the filter state waits where it was.
    const float y = noise.data().y;
    noise.send(65535, kMessagePosition, 0.0f);
    noise.run(300);
    EXPECT_EQ(noise.data().y, y);
    EXPECT_EQ(noise.save("  "), "   on_off 0\n   cutoff 22000\n   cutoff_auto_modulator 0\n");
}

TEST(FilteredNoiseModule, CoefficientFollowsCutoffAndOctaveModulation)
{
    struct Case {
        float cutoff;
        float octaves;
        float k;
    } cases[] = {
        {20.0f, 0.0f, 0.0028495f}, {1000.0f, 0.0f, 0.14247574f}, {1000.0f, 1.0f, 0.28495148f},
        {1000.0f, -1.0f, 0.07123787f}, {5000.0f, 1.0f, 1.0f},    {22000.0f, -1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cutoff << " Hz, " << c.octaves << " octaves");
        FilteredNoise noise;
        noise.switchOn();
        noise.load("cutoff " + std::to_string(c.cutoff) + "\n}");
        noise.send(2745, kMessageValue, c.octaves);
        // The modulation glides over 40 updates of 101 samples each.
        noise.run(40 * 101);
        EXPECT_NEAR(noise.data().k, c.k, 1e-6f);
        EXPECT_EQ(noise.data().km1, noise.data().k - 1.0f);
    }
}

TEST(FilteredNoiseModule, UpdatesEvery101SamplesAndLoadedCutoffsApplyAtOnce)
{
    FilteredNoise noise;
    noise.switchOn();
    noise.load("cutoff 1000\n}");
    EXPECT_EQ(noise.data().countdown, 0);
    noise.run(1);
    EXPECT_EQ(noise.data().countdown, 100);
    const float k1000 = noise.data().k;

    // A message waits for the countdown, then glides one step per update.
    noise.send(2, kMessageValue, 5000.0f);
    noise.run(100);
    EXPECT_EQ(noise.data().k, k1000);
    noise.run(1);
    EXPECT_NEAR(noise.data().k, 6.2831855f * (1000.0f + 4000.0f / 40) / 44100.0f, 1e-6f);
    noise.run(39 * 101);
    EXPECT_NEAR(noise.data().k, 6.2831855f * 5000.0f / 44100.0f, 1e-6f);

    // A loaded cutoff lands at the next sample, whatever the countdown.
    noise.run(37);
    noise.load("cutoff 500\n}");
    noise.run(1);
    EXPECT_FLOAT_EQ(noise.data().k, 6.2831855f * 500.0f / 44100.0f);

    // A block of 0 changes nothing; a reset restarts the filter from 0 with the cutoff reached.
    const int countdown = noise.data().countdown;
    const float y = noise.data().y;
    noise.run(0);
    EXPECT_EQ(noise.data().countdown, countdown);
    EXPECT_EQ(noise.data().y, y);
    noise.send(2, kMessageValue, 20.0f);
    noise.run(101);
    noise.record->reset(noise.record);
    EXPECT_EQ(noise.data().y, 0.0f);
    EXPECT_EQ(noise.data().countdown, 0);
    EXPECT_FLOAT_EQ(noise.data().k, 6.2831855f * 20.0f / 44100.0f);
    noise.data().random.seed(5);
    Rand15 reference(5);
    const float first = noise.run(1)[0];
    EXPECT_FLOAT_EQ(first, noise.data().k * (0.9f - 5.4933316e-5f * static_cast<float>(reference.next())));
}

TEST(FilteredNoiseModule, RefusesLinesWithoutARateAndVoicesDoNotRepeat)
{
    for (const char* line : {"0 1024 n", "44100 1024", "", "-1 1 x"}) {
        CModule* record = create_jw_noise(line);
        EXPECT_EQ(record, nullptr) << line;
        freeModuleRecord(record);
    }
    FilteredNoise a;
    FilteredNoise b;
    a.switchOn();
    b.switchOn();
    EXPECT_NE(a.run(64), b.run(64));
}

} // namespace
} // namespace qel
