// The 15-bit pseudo-random generator that the DSP formulas expect of the C library's rand().
#pragma once

#include <cstdint>

namespace qel {

// The classic linear congruential generator: seed * 214013 + 2531011, result (seed >> 16) & 0x7FFF.
// Each module instance owns one; none is shared between threads.
class Rand15 {
public:
    static constexpr int kMax = 0x7FFF;

    // Seeds from the process-wide construction counter, so that copies made one after the
    // other (voice copies of a polyphonic part) do not repeat each other.
    Rand15() noexcept : state_(nextInstanceSeed()) {}
    explicit Rand15(uint32_t seed) noexcept : state_(seed) {}

    void seed(uint32_t seed) noexcept { state_ = seed; }
    uint32_t state() const noexcept { return state_; }

    // 0 .. 32767
    int next() noexcept
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }

    // The next seed of the process-wide counter (1, 2, 3, ... in construction order).
    static uint32_t nextInstanceSeed() noexcept;
    // Tests set the counter to make a run repeat exactly.
    static void resetInstanceSeeds(uint32_t first = 1) noexcept;

private:
    uint32_t state_;
};

} // namespace qel
