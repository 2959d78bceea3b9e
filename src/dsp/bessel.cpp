// Bessel functions J_n by rational approximations and recurrences, and the table of their zeros.
#include "dsp/bessel.h"

#include <cmath>
#include <mutex>

namespace qel {

namespace {

// J_0 is even, so only |x| and x² are used. Below 8 a ratio of polynomials in x² is used; from 8
// up, an amplitude falling with |x| times a phase-shifted cosine and sine combination.
float besselJ0(float x)
{
    const float ax = std::fabs(x);
    if (ax < 8.0f) {
        const float y = x * x;
        const float p = 5.756849e10f +
                        y * (-1.3362591e10f + y * (6.5161965e8f + y * (-11214424.0f + y * (77392.33f + y * (-184.90524f)))));
        const float q = 5.756849e10f + y * (1.029533e9f + y * (9494681.0f + y * (59272.65f + y * (267.85327f + y))));
        return p / q;
    }
    const float z = 8.0f / ax;
    const float y = z * z;
    const float theta = ax - 0.7853982f;
    const float p = 1.0f + y * (-0.0010986286f + y * (2.7345104e-5f + y * (-2.0733708e-6f + y * 2.0938872e-7f)));
    const float q = -0.015625f + y * (0.00014304888f + y * (-6.9111475e-6f + y * (7.621095e-7f - y * 9.349352e-8f)));
    return std::sqrt(0.63661975f / ax) * (std::cos(theta) * p - z * std::sin(theta) * q);
}

// Same split as besselJ0. J_1 is odd, so both branches carry the sign of x: the small branch by
// the leading x, the large one by the final flip.
float besselJ1(float x)
{
    const float ax = std::fabs(x);
    if (ax < 8.0f) {
        const float y = x * x;
        const float p = 7.2362615e10f +
                        y * (-7.8950595e9f + y * (2.4239685e8f + y * (-2972611.5f + y * (15704.482f + y * (-30.160366f)))));
        const float q = 1.4472523e11f + y * (2.3005353e9f + y * (18583304.0f + y * (99447.44f + y * (376.99915f + y))));
        return x * p / q;
    }
    const float z = 8.0f / ax;
    const float y = z * z;
    const float theta = ax - 2.3561945f;
    const float p = 1.0f + y * (0.00183105f + y * (-3.5163965e-5f + y * (2.4575202e-6f + y * (-2.4033702e-7f))));
    const float q = 0.046875f + y * (-0.00020026909f + y * (8.449199e-6f + y * (-8.822899e-7f + y * 1.05787414e-7f)));
    const float r = std::sqrt(0.63661975f / ax) * (std::cos(theta) * p - z * std::sin(theta) * q);
    return x < 0.0f ? -r : r;
}

// Leading series term (x/2)^n / n!, for arguments so small that the downward recurrence overflows.
float besselSeriesTerm(int n, float ax)
{
    double term = 1.0;
    for (int k = 1; k <= n; ++k)
        term *= 0.5 * ax / k;
    return static_cast<float>(term);
}

// Zero counts as neither sign, so an endpoint that lands exactly on a zero stops the scan there.
bool sameSign(float a, float b) { return (a > 0.0f && b > 0.0f) || (a < 0.0f && b < 0.0f); }

// Shared by all callers. It is written only inside the once-only fill below.
float zeroTable[kBesselZeroOrders][kBesselZeroCount];
std::once_flag zeroTableOnce;

} // namespace

float besselJn(int n, float x)
{
    // Uses J_{-n} = (-1)^n J_n. For example, n = -3 returns -J_3.
    if (n < 0) {
        const float r = besselJn(-n, x);
        return (n % 2 != 0) ? -r : r;
    }
    if (n == 0)
        return besselJ0(x);
    if (n == 1)
        return besselJ1(x);
    if (x == 0.0f)
        return 0.0f;
    const float ax = std::fabs(x);
    float result;
    // Above the order, the upward recurrence J_{j+1} = (2j/x) J_j − J_{j−1} is stable. It starts
    // from J_0 and J_1, and n − 1 steps reach J_n.
    if (ax > static_cast<float>(n)) {
        const float twoOverX = 2.0f / ax;
        float previous = besselJ0(ax);
        float value = besselJ1(ax);
        for (int j = 1; j < n; ++j) {
            const float following = static_cast<float>(j) * twoOverX * value - previous;
            previous = value;
            value = following;
        }
        result = value;
    } else {
        const float twoOverX = 2.0f / ax;
        // The downward recurrence starts at an even order m. For n = 2: (√80 + 2) / 2 = 5.47,
        // which truncates to 5, giving m = 10.
        const int m = 2 * static_cast<int>((std::sqrt(static_cast<float>(40 * n)) + static_cast<float>(n)) * 0.5f);
        float bj = 1.0f, bjp = 0.0f, sum = 0.0f, ans = 0.0f;
        bool accumulate = false;
        for (int j = m; j > 0; --j) {
            // Each step yields an unnormalised J_{j−1}, so the pass ends with bj holding J_0 and
            // ans catching J_n when j == n.
            const float bjm = static_cast<float>(j) * twoOverX * bj - bjp;
            bjp = bj;
            bj = bjm;
            // Everything kept is rescaled together, which leaves the final ratio unchanged.
            if (std::fabs(bj) > 1e10f) {
                bj *= 1e-10f;
                bjp *= 1e-10f;
                ans *= 1e-10f;
                sum *= 1e-10f;
            }
            if (accumulate)
                sum += bj;
            // The toggle adds orders m−2, m−4, … 0 to sum, so J_0 is counted once.
            accumulate = !accumulate;
            if (j == n)
                ans = bjp;
        }
        // 2·sum − J_0 equals J_0 + 2(J_2 + J_4 + …), which is 1 for the true values. Dividing by
        // it normalises the scaled J_n.
        result = ans / (2.0f * sum - bj);
        // A tiny argument makes the recurrence overflow; the series has long converged there.
        if (!std::isfinite(result))
            result = besselSeriesTerm(n, ax);
    }
    // Both recurrences ran on |x|, so odd orders take back the sign of x.
    return (x < 0.0f && (n & 1)) ? -result : result;
}

void findBesselZeros(int order, float* zeros)
{
    constexpr int kMaxNewtonSteps = 32;
    float start = 1.0f;
    // Each zero is sought in unit-wide windows stepped upward from start until the endpoint signs
    // differ. It is then bisected to a 0.1 bracket and polished.
    for (int z = 0; z < kBesselZeroCount; ++z) {
        float lo = start, hi = start + 1.0f;
        float fl = besselJn(order, lo), fh = besselJn(order, hi);
        while (sameSign(fl, fh)) {
            lo = hi;
            fl = fh;
            hi += 1.0f;
            fh = besselJn(order, hi);
        }
        while (hi - lo > 0.1f) {
            const float mid = (lo + hi) * 0.5f;
            const float fm = besselJn(order, mid);
            if (sameSign(fm, fl)) {
                lo = mid;
                fl = fm;
            } else {
                hi = mid;
            }
        }
        float x = hi;
        if (std::fabs(hi - lo) > 1e-4f) {
            for (int step = 0; step < kMaxNewtonSteps; ++step) {
                float delta;
                if (order >= 1) {
                    // Newton's step uses J_n' = (J_{n−1} − J_{n+1}) / 2.
                    delta = besselJn(order, x) / ((besselJn(order - 1, x) - besselJn(order + 1, x)) * 0.5f);
                    x -= delta;
                } else {
                    // For order 0, J_0' = −J_1, so the step is added rather than subtracted.
                    delta = besselJ0(x) / besselJ1(x);
                    x += delta;
                }
                if (!(std::fabs(delta) > 1e-4f))
                    break;
            }
            // Newton left the bracket (or met a flat spot): finish by bisection instead.
            if (!(x >= lo - 1e-3f && x <= hi + 1e-3f)) {
                while (hi - lo > 1e-5f) {
                    const float mid = (lo + hi) * 0.5f;
                    const float fm = besselJn(order, mid);
                    // The bracket stops once float spacing leaves no midpoint strictly inside it.
                    if (mid <= lo || mid >= hi)
                        break;
                    if (sameSign(fm, fl)) {
                        lo = mid;
                        fl = fm;
                    } else {
                        hi = mid;
                    }
                }
                x = (lo + hi) * 0.5f;
            }
        }
        zeros[z] = x;
        // The next search starts 0.1 past this zero, so the same zero is not found again.
        start = x + 0.1f;
    }
}

void fillBesselZeroTable()
{
    // call_once makes concurrent first lookups wait until the table is complete, and the fill runs
    // only once.
    std::call_once(zeroTableOnce, [] {
        for (int a = 0; a < kBesselZeroOrders; ++a)
            findBesselZeros(a, zeroTable[a]);
    });
}

float besselZero(int a, int b)
{
    if (a < 0)
        a = -a;
    if (b < 1)
        return 0.0f;
    // b counts from 1, while the row stores zero b at index b − 1.
    if (a < kBesselZeroOrders && b <= kBesselZeroCount) {
        fillBesselZeroTable();
        return zeroTable[a][b - 1];
    }
    // Outside the table, a = 25 and b = 1 give 13.5 × 3.14159 − 0.7853975 ≈ 41.63.
    return (static_cast<float>(a) * 0.5f + static_cast<float>(b)) * 3.14159f - 0.7853975f;
}

} // namespace qel
