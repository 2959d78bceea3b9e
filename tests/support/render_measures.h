// Measures of rendered audio that tests share: levels, octave-band levels and how far two renders
// lie apart.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace qel::test {

// The RMS level of x[a, b).
inline double rms(const std::vector<float>& x, std::size_t a, std::size_t b)
{
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
}

// The level of what moves in x[a, b): a steady offset is not heard.
inline double acLevel(const std::vector<float>& x, std::size_t a, std::size_t b)
{
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i)
        sum += x[i];
    const double mean = b > a ? sum / static_cast<double>(b - a) : 0.0;
    double square = 0.0;
    for (std::size_t i = a; i < b; ++i)
        square += (x[i] - mean) * (x[i] - mean);
    return b > a ? std::sqrt(square / static_cast<double>(b - a)) : 0.0;
}

// The largest difference between two renders, relative to the peak of the first; infinite for
// renders of two lengths, so that a render cut short never passes for the whole.
inline double relativeDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return std::numeric_limits<double>::infinity();
    double peak = 0.0, difference = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(a[i])));
        difference = std::max(difference, std::fabs(static_cast<double>(a[i]) - b[i]));
    }
    return difference / peak;
}

// Octave bands centred on 31.25 Hz to 16 kHz.
constexpr std::size_t kOctaveBands = 10;
inline double octaveCentre(std::size_t band) { return 1000.0 * std::exp2(static_cast<double>(band) - 5.0); }

// The level in dB of x[from, to) in each octave band: a one-octave band-pass (constant 0 dB peak)
// in double precision, run from the start of x so that its settling lies before the window.
// Bands at or above the Nyquist frequency read -300 dB.
inline std::array<double, kOctaveBands> octaveBandLevels(const std::vector<float>& x, double rate,
                                                         std::size_t from, std::size_t to)
{
    std::array<double, kOctaveBands> levels{};
    to = std::min(to, x.size());
    for (std::size_t band = 0; band < kOctaveBands; ++band) {
        const double w = 2.0 * M_PI * octaveCentre(band) / rate;
        if (w >= M_PI || to <= from) {
            levels[band] = -300.0;
            continue;
        }
        const double alpha = std::sin(w) * std::sinh(0.5 * std::log(2.0) * w / std::sin(w));
        const double a0 = 1.0 + alpha;
        const double b0 = alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0, sum = 0.0;
        for (std::size_t i = 0; i < to; ++i) {
            const double y = b0 * (x[i] - x2) - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = y;
            if (i >= from)
                sum += y * y;
        }
        levels[band] = 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
    }
    return levels;
}

// Where two band levels differ by more than tolerance dB, in bands that either holds within
// range dB of the louder one's loudest band; empty when they agree.
inline std::string bandLevelDifferences(const std::array<double, kOctaveBands>& expected,
                                        const std::array<double, kOctaveBands>& actual, double tolerance,
                                        double range = 50.0)
{
    const double loudest = std::max(*std::max_element(expected.begin(), expected.end()),
                                    *std::max_element(actual.begin(), actual.end()));
    std::string differences;
    for (std::size_t band = 0; band < kOctaveBands; ++band) {
        if (std::max(expected[band], actual[band]) < loudest - range)
            continue;
        const double difference = actual[band] - expected[band];
        if (std::fabs(difference) > tolerance)
            differences += std::to_string(static_cast<int>(octaveCentre(band))) + " Hz: " +
                           std::to_string(difference) + " dB; ";
    }
    return differences;
}

} // namespace qel::test
