// largestPrimeAtMost: the prime delay lengths of the feedback-network reverbs.
#pragma once

#include <cstdint>

namespace qel {

// The largest prime not above n, found by trial division. Values below 4 come back as they are
// (0, 1, 2 and 3 count as "prime" here, and so does any negative n), which keeps a length of 0 or 1
// what it was rather than inventing one.
int32_t largestPrimeAtMost(int32_t n) noexcept;

} // namespace qel
