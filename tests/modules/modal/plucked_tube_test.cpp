// A plectrum pulse into a closed 0.3 m tube: the tube answers with its quarter-wave series.
#include "modules/modal/plectre.h"
#include "modules/wave_guide/tube.h"

#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace qel::test {
namespace {

double magnitudeAt(const std::vector<float>& x, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    const double step = -2.0 * M_PI * hz / rate;
    for (std::size_t n = 0; n < x.size(); ++n)
        sum += static_cast<double>(x[n]) * std::polar(1.0, step * static_cast<double>(n));
    return std::abs(sum);
}

TEST(PluckedTube, SoundsTheOddMultiplesOfTheQuarterWave)
{
    RecordRig pick(create_plectre, "44100 512 2000 1 pick");
    RecordRig tube(create_tube, "44100 512 0.01 0.3 0 t");
    ASSERT_NE(pick.module, nullptr);
    ASSERT_NE(tube.module, nullptr);
    tube.send(1, 127.0f, kMessagePosition); // decay
    pick.send(3, 1.0f);                     // one pluck, from the first sample
    std::vector<float> sound;
    for (int block = 0; block < 128; ++block) {
        const std::vector<float> force = pick.render(512);
        std::copy(force.begin(), force.end(), tube.input(1));
        const std::vector<float> y = tube.render(512);
        sound.insert(sound.end(), y.begin(), y.end());
    }
    // 38 samples each way at 44.1 kHz: resonances at odd multiples of 44100 / 152 = 290.1 Hz,
    // troughs at the even ones.
    const double quarter = 44100.0 / (4.0 * 38.0);
    for (int m : {1, 3, 5, 7}) {
        const double peak = magnitudeAt(sound, m * quarter, 44100.0);
        EXPECT_GT(peak, 10.0 * magnitudeAt(sound, (m + 1) * quarter, 44100.0)) << m;
        EXPECT_GT(peak, 10.0 * magnitudeAt(sound, (m + 0.5) * quarter, 44100.0)) << m;
        if (m > 1) {
            EXPECT_GT(peak, 10.0 * magnitudeAt(sound, (m - 1) * quarter, 44100.0)) << m;
        }
    }
}

} // namespace
} // namespace qel::test
