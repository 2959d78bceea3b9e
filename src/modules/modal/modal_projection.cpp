// The modal bank: projection, mode selection, bilinear coefficients and the point rule.
#include "modules/modal/modal_projection.h"

#include "dsp/fast_pow2.h"

#include <cmath>

namespace qel {

namespace {

// (X^T (A X))[i][i], summed in the order the full matrix products sum it.
double modalDiagonal(const double* A, const double* X, int n, int i) noexcept
{
    // Forms column i of A X one row at a time and dots it with column i of X, so each diagonal
    // costs n squared products and needs no n by n buffer; both matrices are row-major n by n.
    double sum = 0.0;
    for (int r = 0; r < n; ++r) {
        double ax = 0.0;
        for (int c = 0; c < n; ++c)
            ax += A[r * n + c] * X[c * n + i];
        sum += X[r * n + i] * ax;
    }
    return sum;
}

} // namespace

void ModalBank::project(const t_modal_system& system, int excitation, int listening, int requested,
                        float sampleRate) noexcept
{
    const int n = system.n;
    const double* X = system.X;
    if (requested > kMaxModalModes)
        requested = kMaxModalModes;
    // The largest excitation-listening product over all n modes, rounded to float first, sets the
    // keep threshold.
    double peak = 0.0;
    for (int i = 0; i < n; ++i) {
        const double p = std::fabs(static_cast<float>(X[excitation * n + i] * X[listening * n + i]));
        if (p > peak)
            peak = p;
    }
    // Gains carry the 1/3 factor, so the threshold carries it too: with peak 0.5 the threshold is
    // about 0.000167, and a mode whose product is 0.0003 has gain 0.0001 and is dropped.
    const float threshold = static_cast<float>(peak * 0.001) * (1.0f / 3.0f);
    int k = 0;
    // A mode is written into slot k before the test, so a dropped mode is overwritten by the next
    // candidate; requested 0 keeps nothing.
    for (int i = 0; i < n && k < requested; ++i) {
        const double mass = modalDiagonal(system.M, X, n, i);
        const double stiffness = modalDiagonal(system.K, X, n, i);
        const double resistance = modalDiagonal(system.C, X, n, i);
        omega[k] = static_cast<float>(std::sqrt(stiffness / mass)) / sampleRate;
        damping[k] = static_cast<float>(2.0 * resistance / mass);
        dampingPerSample[k] = damping[k] / sampleRate;
        gain[k] = static_cast<float>(X[excitation * n + i] * (1.0 / 3.0) * X[listening * n + i]);
        y1[k] = 0.0f;
        y2[k] = 0.0f;
        if (std::fabs(gain[k]) > threshold)
            ++k;
    }
    count = k;
    active = k;
}

void ModalBank::setDamping(float d, float sampleRate) noexcept
{
    for (int i = 0; i < count; ++i) {
        damping[i] = d;
        dampingPerSample[i] = d / sampleRate;
    }
}

void ModalBank::update(float t, float dampingScale, float dampFreq, float numeratorDivisor) noexcept
{
    active = count;
    for (int i = 0; i < count; ++i) {
        const float w = omega[i] * t;
        // The first mode past 0.9 pi ends the active range even if a later mode lies lower.
        if (w > 2.8274333f) {
            active = i;
            break;
        }
        // Prewarp: p * w = 2 tan(w / 2); at w = pi / 2, p = 4 / pi, about 1.273, and p * w = 2.
        const float p = 2.0f * std::tan(w * 0.5f) / w;
        const float g = dampingPerSample[i] * dampingScale;
        // w is scaled by t but omega[0] is not; with omega[i] * t four times omega[0] and dampFreq
        // 1, j is about 2^(2 - 1) = 2.
        const float j = fastPow2((std::sqrt(w / omega[0]) - 1.0f) * dampFreq);
        const double p2 = static_cast<double>(p) * static_cast<double>(p);
        const float decay = 4.0f * static_cast<float>(static_cast<double>(j) * (p2 * p2 * static_cast<double>(g)));
        const float pw = p * w;
        const float w2 = pw * pw;
        const float r = 1.0f / (w2 + 4.0f + decay);
        b[i] = gain[i] * (2.0f * t) * r / numeratorDivisor;
        a1[i] = (2.0f * w2 - 8.0f) * r;
        a2[i] = (w2 + 4.0f - decay) * r;
    }
}

void ModalBank::rescale(float ratio) noexcept
{
    // From 44100 to 88200 the ratio is 0.5, halving both per-sample values; damping per second is
    // left alone.
    for (int i = 0; i < count; ++i) {
        omega[i] *= ratio;
        dampingPerSample[i] *= ratio;
    }
}

// With length 1, n 10 and position 0.5: scaled 5.5, d 5.9, point 4; position 0 gives d 0.4 and
// point 0; position 1 gives d 11.4 and point 9.
int32_t position_to_point_index(float length, float position, int n) noexcept
{
    const float scaled = static_cast<float>(static_cast<double>(position) * (n + 1)) * (1.0f / length);
    double d = static_cast<double>(scaled) + 0.4;
    // Anything at or beyond the end is the last point; a negative or undefined position the first.
    if (!(d >= 2.0))
        return 0;
    if (d >= static_cast<double>(n))
        return n - 1;
    return static_cast<int32_t>(d) - 1;
}

} // namespace qel
