// Bessel functions of the first kind in single precision and the table of their zeros.
#pragma once

namespace qel {

// J_n(x) for integer n (a negative order gives (-1)^n J_|n|).
float besselJn(int n, float x);

// The b-th positive zero of J_a (b from 1; the zero at x = 0 of orders 1 and above is not counted).
// Orders 0 .. 19 and zero numbers 1 .. 20 come from a table filled once per process on first use;
// beyond it, McMahon's leading term. A negative order reads the zeros of |a|; b < 1 gives 0.
float besselZero(int a, int b);

// Fills the process-wide table; the first lookup calls it, once, under a once-only guard.
void fillBesselZeroTable();

inline constexpr int kBesselZeroOrders = 20;
inline constexpr int kBesselZeroCount = 20;

// The first kBesselZeroCount zeros of J_order above 1.0 into zeros[]: one row of the table.
// Signs are compared rather than multiplied, so the search holds with flush-to-zero on.
void findBesselZeros(int order, float* zeros);

} // namespace qel
