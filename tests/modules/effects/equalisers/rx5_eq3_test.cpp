// The two-shelf equaliser: its shelves against the independent first-order designs with their
// corners fixed at 1000 Hz and 100 Hz at every rate, the gains at DC and half the rate, the
// identity at its defaults and the ramp rules of messages and loads.
#include "modules/effects/equalisers/rx5_eq3.h"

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

struct Rx5Rig : RecordRig {
    explicit Rx5Rig(int rate = 44100) : RecordRig(create_rx5_eq3, (std::to_string(rate) + " 512 rx5").c_str()) {}
    RX5Equalizer3& eq() { return *static_cast<RX5Equalizer3*>(adaptedModule(module)); }
};

TEST(Rx5Eq3, TheShelvesMatchTheFirstOrderDesignsWithCornersFixedAtEveryRate)
{
    struct Case {
        int rate;
        float high, low;
        double dc, nyquist; // the expected gains, or -1 where the table does not pin them
    } cases[] = {
        {44100, 1, 0, 1, 2},    {48000, 0, -1, 0.5, 1}, {96000, 1, -1, 0.5, 2},
        {22050, -2, 3, 8, 0.25}, {44100, 0, 0, 1, 1},    {32000, 0.37f, -0.6f, -1, -1},
    };
    const std::vector<double> ws = {0.0, 0.002, 0.01, 0.05, 0.14, 0.3, 0.8, 2.0, M_PI};
    std::vector<std::vector<RefBand>> chains;
    std::vector<std::vector<std::complex<double>>> measured;
    for (const Case& c : cases) {
        Rx5Rig rig(c.rate);
        ASSERT_NE(rig.module, nullptr);
        rig.load("high " + std::to_string(c.high) + "\nlow " + std::to_string(c.low));
        const auto h = test::measuredResponse(rig.play(impulse(1 << 15)), ws);
        measured.push_back(h);
        if (c.dc >= 0) {
            EXPECT_NEAR(std::abs(h.front()), c.dc, 1e-3 * c.dc) << c.rate;
            EXPECT_NEAR(std::abs(h.back()), c.nyquist, 1e-3 * c.nyquist) << c.rate;
        }
        chains.push_back({{"first_order_highshelf", 2 * M_PI * 1000 / c.rate, 1, std::exp2(c.high)},
                          {"first_order_lowshelf", 2 * M_PI * 100 / c.rate, 1, std::exp2(c.low)}});
    }
    const auto reference = test::referenceResponses(chains, ws);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        for (std::size_t j = 0; j < ws.size(); ++j)
            EXPECT_LT(std::abs(measured[i][j] - reference[i][j]), 1e-3 * std::max(1.0, std::abs(reference[i][j])))
                << "case " << i << " at w " << ws[j] << ": " << measured[i][j] << " against " << reference[i][j];
}

TEST(Rx5Eq3, AtItsDefaultsItPassesTheInput)
{
    Rx5Rig rig(48000);
    const std::vector<float> x = test::uniformNoise(5000, 5);
    const std::vector<float> y = rig.play(x, 99);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i], 1e-6f) << i;
}

TEST(Rx5Eq3, MessagesGlideOver4000SamplesAndTheLastChangeOfABlockDecidesWhetherItJumps)
{
    struct Case {
        const char* name;
        bool loadLast;
        float expected; // the high gain after one more sample
    } cases[] = {
        {"a message then a load jumps", true, 2.0f},
        {"a load then a message ramps", false, -1.0f + 3.0f / 400.0f},
    };
    for (const Case& c : cases) {
        Rx5Rig rig;
        rig.hold(1, 0.0f);
        rig.load("high -1");
        rig.render(20); // ticks at 0 and 10; the next falls on sample 20
        EXPECT_EQ(rig.eq().highShelf.ramp.current, -1.0f);
        if (c.loadLast) {
            rig.send(3, 1.0f, kMessageValue);
            rig.load("high 2");
        } else {
            rig.load("high -1.5");
            rig.load("high -1");
            rig.send(3, 2.0f, kMessageValue);
        }
        rig.render(1);
        EXPECT_FLOAT_EQ(rig.eq().highShelf.ramp.current, c.expected) << c.name;
    }
    // A message reaches its value on the 400th tick, 3990 samples after the first.
    Rx5Rig rig;
    rig.hold(1, 0.0f);
    rig.render(1);
    rig.send(1, -2.0f, kMessageValue);
    rig.render(9);
    EXPECT_EQ(rig.eq().lowShelf.ramp.current, 0.0f);
    rig.render(3990, 64);
    EXPECT_GT(rig.eq().lowShelf.ramp.current, -2.0f);
    rig.render(1);
    EXPECT_EQ(rig.eq().lowShelf.ramp.current, -2.0f);
    EXPECT_EQ(rig.eq().lowShelf.last, -2.0f);
}

} // namespace
} // namespace qel
