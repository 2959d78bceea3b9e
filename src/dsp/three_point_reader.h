// The three-point fractional delay reader: its 1/64-step weight table and the slewed and direct reads.
#pragma once

#include <cstdint>

namespace qel {

constexpr int kFracSteps = 64;          // the fractional delay is quantised to 1/64 sample
constexpr int32_t kFracRingLength = 8192; // the lines read this way are rings of this many samples
constexpr int32_t kFracRingMask = kFracRingLength - 1;

// The last position whose three taps stay inside the ring.
constexpr float kFracLongestPosition = static_cast<float>(kFracRingLength - 3);

// A position held to [lowest, kFracLongestPosition]; a value that is not a number takes lowest, an
// infinite one the far end. Inside the range nothing changes.
inline float holdOnRing(float position, float lowest = 0.0f) noexcept
{
    return !(position >= lowest) ? lowest : (position > kFracLongestPosition ? kFracLongestPosition : position);
}

// Quadratic Lagrange weights for the nodes -0.5, 0.5 and 1.5, one entry per 1/64 sample.
struct t_frac_table {
    float k0[kFracSteps];
    float k1[kFracSteps];
    float k2[kFracSteps];
};

constexpr t_frac_table makeFracTable() noexcept
{
    t_frac_table table{};
    for (int j = 0; j < kFracSteps; ++j) {
        const float t = static_cast<float>(j) * 0.015625f;
        const float h = static_cast<float>(j) * 0.0078125f - 0.25f; // (t - 0.5) / 2
        table.k0[j] = h * (t - 1.5f);
        table.k1[j] = -(t + 0.5f) * (t - 1.5f);
        table.k2[j] = h * (t + 0.5f);
    }
    return table;
}

// One constant table for every reader: nothing rewrites it while other instances read it.
inline constexpr t_frac_table kFracTable = makeFracTable();

// The step of a fraction in [0, 1); anything outside (a negative or wild target) stays on the table.
inline int32_t fracStepIndex(float fraction) noexcept
{
    const float scaled = fraction * static_cast<float>(kFracSteps);
    if (!(scaled >= 0.0f))
        return 0;
    if (scaled >= static_cast<float>(kFracSteps - 1))
        return kFracSteps - 1;
    return static_cast<int32_t>(scaled);
}

// Reads a ring at any position: the signal delayed by position + 0.5 samples, the newest tap at w
// (the sample just written).
inline float readDirect(const float* ring, int32_t w, float position) noexcept
{
    const int32_t d = static_cast<int32_t>(position);
    const int32_t j = fracStepIndex(position - static_cast<float>(d));
    const int32_t i = w - d;
    return kFracTable.k0[j] * ring[i & kFracRingMask] + kFracTable.k1[j] * ring[(i - 1) & kFracRingMask] +
           kFracTable.k2[j] * ring[(i - 2) & kFracRingMask];
}

// The state of one slewed read: it follows a moving target with its integer delay changing by at
// most one sample per output, so a jump is crossed by reading twice as fast or by holding, and
// the fractional step changes only once the integer part has arrived.
struct t_slewed_tap {
    float position = 0.0f; // the target delay minus 0.5, as the module last set it
    int32_t delay = 0;     // the integer delay in force
    int32_t step = 0;      // the 1/64 step in force
    int32_t read = 0;      // ring index of the newest sample consumed, plus one
    float k0 = 0.0f, k1 = 0.0f, k2 = 0.0f;
    float h0 = 0.0f, h1 = 0.0f, h2 = 0.0f; // the last three samples consumed, h0 the newest

    // Starts at position p (not negative); the module's write index starts at the returned delay.
    int32_t start(float p) noexcept
    {
        position = p;
        delay = static_cast<int32_t>(p);
        step = fracStepIndex(p - static_cast<float>(delay));
        read = 0;
        loadWeights();
        h0 = h1 = h2 = 0.0f;
        return delay;
    }

    // One output sample for a target whose integer part is `whole` and whose step is `newStep`
    // (the module chooses how it splits the target). The module has written ring[w] already and
    // advances w afterwards.
    float next(const float* ring, int32_t whole, int32_t newStep) noexcept
    {
        if (whole == delay) {
            takeStep(newStep);
            const float x = ring[read & kFracRingMask];
            const float y = k0 * x + k1 * h0 + k2 * h1;
            h2 = h1;
            h1 = h0;
            h0 = x;
            read = (read + 1) & kFracRingMask;
            return y;
        }
        if (whole < delay) {
            --delay;
            if (delay == whole)
                takeStep(newStep);
            const float x1 = ring[read & kFracRingMask];
            const float x2 = ring[(read + 1) & kFracRingMask];
            const float y = k0 * x2 + k1 * x1 + k2 * h0;
            h2 = h0;
            h1 = x1;
            h0 = x2;
            read = (read + 2) & kFracRingMask;
            return y;
        }
        ++delay;
        if (delay == whole)
            takeStep(newStep);
        return k0 * h0 + k1 * h1 + k2 * h2;
    }

    // The usual split of a non-negative target: truncation in single precision.
    float next(const float* ring, float target) noexcept
    {
        const int32_t whole = static_cast<int32_t>(target);
        return next(ring, whole, fracStepIndex(target - static_cast<float>(whole)));
    }

private:
    void loadWeights() noexcept
    {
        k0 = kFracTable.k0[step];
        k1 = kFracTable.k1[step];
        k2 = kFracTable.k2[step];
    }
    void takeStep(int32_t newStep) noexcept
    {
        if (newStep != step) {
            step = newStep;
            loadWeights();
        }
    }
};

} // namespace qel
