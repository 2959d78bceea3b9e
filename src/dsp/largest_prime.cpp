// Trial division downwards from n; the lengths it serves stay far below where that gets slow.
#include "dsp/largest_prime.h"

namespace qel {

namespace {

bool hasNoDivisor(int32_t m) noexcept
{
    if (m % 2 == 0)
        return false;
    for (int32_t d = 3; d <= m / d; d += 2)
        if (m % d == 0)
            return false;
    return true;
}

} // namespace

int32_t largestPrimeAtMost(int32_t n) noexcept
{
    for (int32_t m = n; m >= 4; --m)
        if (hasNoDivisor(m))
            return m;
    return n < 4 ? n : 3;
}

} // namespace qel
