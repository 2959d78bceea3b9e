// Spectra of rendered signals: a windowed FFT, the pitch of the strongest partial, and the
// strongest component that is not a harmonic of a given fundamental (aliasing).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace qel::test {

// Power per bin (N/2 + 1 bins) of x under a 4-term Blackman-Harris window (side lobes below
// -92 dB, main lobe 4 bins each side). x.size() must be a power of two.
inline std::vector<double> powerSpectrum(const std::vector<float>& x)
{
    const std::size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    const double pi = 3.14159265358979323846;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2.0 * pi * static_cast<double>(i) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = w * static_cast<double>(x[i]);
    }
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    std::vector<double> power(n / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm(a[k]);
    return power;
}

inline double decibels(double powerRatio) { return 10.0 * std::log10(powerRatio + 1e-300); }

struct Peak {
    double frequency = 0.0; // Hz, interpolated between bins
    double power = 0.0;     // of the peak bin
};

// The strongest bin above `from` Hz, refined by a parabola through the log powers around it.
inline Peak strongestPeak(const std::vector<double>& power, double rate, double from = 20.0)
{
    const std::size_t n = (power.size() - 1) * 2;
    const double binWidth = rate / static_cast<double>(n);
    std::size_t best = static_cast<std::size_t>(from / binWidth) + 1;
    for (std::size_t k = best; k + 1 < power.size(); ++k)
        if (power[k] > power[best])
            best = k;
    const double l = std::log(power[best - 1] + 1e-300);
    const double c = std::log(power[best] + 1e-300);
    const double r = std::log(power[best + 1] + 1e-300);
    const double shift = 0.5 * (l - r) / (l - 2.0 * c + r);
    return {(static_cast<double>(best) + shift) * binWidth, power[best]};
}

// The strongest bin below `upTo` Hz that lies more than `guard` Hz from every harmonic of f0
// (DC counts as harmonic 0), in dB relative to the fundamental's peak.
inline double strongestInharmonic(const std::vector<double>& power, double rate, double f0, double upTo,
                                  double guard = 12.0)
{
    const std::size_t n = (power.size() - 1) * 2;
    const double binWidth = rate / static_cast<double>(n);
    const Peak fundamental = strongestPeak(power, rate, f0 * 0.5);
    double worst = 0.0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        const double f = static_cast<double>(k) * binWidth;
        if (f > upTo)
            break;
        const double harmonic = std::round(f / f0) * f0;
        if (std::abs(f - harmonic) <= guard)
            continue;
        worst = std::max(worst, power[k]);
    }
    return decibels(worst / fundamental.power);
}

} // namespace qel::test
