// Helpers of the instrument tests: partial frequencies and levels from windowed spectra.
#pragma once

#include "support/spectrum.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace qel::test {

// The peak within ±spread (a fraction) of `expected` Hz, refined by a parabola through log powers.
inline Peak peakNear(const std::vector<double>& power, double rate, double expected, double spread = 0.03)
{
    const std::size_t n = (power.size() - 1) * 2;
    const double binWidth = rate / static_cast<double>(n);
    std::size_t lo = static_cast<std::size_t>(expected * (1.0 - spread) / binWidth);
    std::size_t hi = static_cast<std::size_t>(expected * (1.0 + spread) / binWidth) + 1;
    if (lo < 1)
        lo = 1;
    if (hi > power.size() - 2)
        hi = power.size() - 2;
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k)
        if (power[k] > power[best])
            best = k;
    const double l = std::log(power[best - 1] + 1e-300);
    const double c = std::log(power[best] + 1e-300);
    const double r = std::log(power[best + 1] + 1e-300);
    const double shift = 0.5 * (l - r) / (l - 2.0 * c + r);
    return {(static_cast<double>(best) + shift) * binWidth, power[best]};
}

// The power spectrum of `length` samples (a power of two) of x from `start`.
inline std::vector<double> spectrumAt(const std::vector<float>& x, std::size_t start, std::size_t length)
{
    return powerSpectrum(std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(start),
                                            x.begin() + static_cast<std::ptrdiff_t>(start + length)));
}

// The 60 dB decay time of the partial near `frequency`, from its level in two windows `gap` seconds apart.
inline double decayTime60(const std::vector<float>& x, double rate, double frequency, double from, double gap)
{
    const std::size_t window = 4096;
    const auto a = spectrumAt(x, static_cast<std::size_t>(from * rate), window);
    const auto b = spectrumAt(x, static_cast<std::size_t>((from + gap) * rate), window);
    const double drop = decibels(peakNear(a, rate, frequency).power / peakNear(b, rate, frequency).power);
    return 60.0 * gap / drop;
}

} // namespace qel::test
