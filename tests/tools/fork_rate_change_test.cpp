// The tuning fork played through the built plug-in (fixtures/every_instrument, a mallet struck on
// the gate into "fork"): after the host switches to another rate and back, which saves, rebuilds
// and reloads the graph each time, every octave band of a note sounds as in the render made before.
#include "support/spectrum.h"
#include "vst2_host/vst2_test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace qel::tools {
namespace {

const std::string kPlugin = KORVEX_VST2_PLUGIN;
const std::string kProduct = KORVEX_SOURCE_DIR + "/tests/tools/fixtures/every_instrument";

constexpr int kFrames = 32768; // about 0.74 s at 44.1 kHz: the note held 0.5 s, then its release

class ForkRateChange : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        setenv("KORVEX_PROGRAM_FILES", kProduct.c_str(), 1);
        setenv("KORVEX_TEST_INSTRUMENT", "fork", 1);
    }
    void TearDown() override
    {
        host.close();
        unsetenv("KORVEX_TEST_INSTRUMENT");
        unsetenv("KORVEX_PROGRAM_FILES");
    }

    void switchTo(double rate)
    {
        host.switchRate(rate, 512);
    }

    // The power of each octave band (62.5 Hz .. 16 kHz) of one note, left channel, at 44.1 kHz.
    std::vector<double> octaveBands(int note)
    {
        const std::vector<TimedMidi> midi{{0, 0x90, static_cast<uint8_t>(note), 100},
                                          {22050, 0x80, static_cast<uint8_t>(note), 64}};
        std::vector<float> left(kFrames), right(kFrames);
        host.render(left.data(), right.data(), kFrames, 512, midi);
        const std::vector<double> power = test::powerSpectrum(left);
        const double binWidth = 44100.0 / kFrames;
        std::vector<double> bands;
        for (double low = 62.5; low < 20000.0; low *= 2.0) {
            double sum = 0.0;
            for (std::size_t k = static_cast<std::size_t>(low / binWidth); k < power.size() && k * binWidth < 2.0 * low;
                 ++k)
                sum += power[k];
            bands.push_back(sum);
        }
        return bands;
    }

    Vst2TestHost host;
};

TEST_F(ForkRateChange, EveryOctaveBandKeepsItsLevelAfterARoundTripOfTheRate)
{
    std::string error;
    ASSERT_TRUE(host.load(kPlugin, &error)) << error;
    switchTo(44100.0);
    const int notes[] = {33, 45, 60, 69, 84}; // A1 .. C6
    std::vector<std::vector<double>> direct;
    for (int note : notes)
        direct.push_back(octaveBands(note));
    for (double other : {48000.0, 96000.0}) {
        switchTo(other);
        switchTo(44100.0);
        for (std::size_t n = 0; n < std::size(notes); ++n) {
            SCOPED_TRACE("note " + std::to_string(notes[n]) + " after " + std::to_string(static_cast<int>(other)));
            const std::vector<double> after = octaveBands(notes[n]);
            const double loudest = *std::max_element(direct[n].begin(), direct[n].end());
            for (std::size_t b = 0; b < after.size(); ++b) {
                // Bands far below the note's loudest are left out: their level is the window's leakage.
                if (direct[n][b] < loudest * 1e-6)
                    continue;
                EXPECT_NEAR(test::decibels(after[b] / direct[n][b]), 0.0, 0.05)
                    << "band from " << 62.5 * std::exp2(static_cast<double>(b)) << " Hz";
            }
        }
    }
}

} // namespace
} // namespace qel::tools
