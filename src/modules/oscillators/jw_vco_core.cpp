// JwVcoCore set-up: the shared impulse table, the two ring layouts, the sub weights and the period limits.
#include "modules/oscillators/jw_vco_core.h"

#include <mutex>

namespace qel {

namespace {

// Beyond this a period is inaudible anyway; keeping it finite keeps the ramps that glide
// between periods free of infinities (and so of not-a-number values).
constexpr float kLongestPeriod = 1.0e7f;

// Returns lowest for any value below it, and also for NaN because the negated comparison fails for
// it, then caps at kLongestPeriod; e.g. atLeast(2.5, 4) gives 4, atLeast(3e8, 4) gives 1e7, and
// positive infinity gives 1e7.
float atLeast(float value, float lowest) noexcept
{
    if (!(value >= lowest))
        return lowest;
    return value > kLongestPeriod ? kLongestPeriod : value;
}

} // namespace

// std::call_once makes concurrent first calls wait for one fill instead of racing on the static
// table.
const float* JwVcoCore::impulseTable() noexcept
{
    static float table[kTableSize];
    static std::once_flag filled;
    std::call_once(filled, [] {
        constexpr double pi = 3.1415927;
        // The raised-cosine window reaches 0 at +-13.5 samples (0.23271057 = pi/13.5).
        for (int i = 0; i < kTableSize; ++i) {
            // Entry i sits g = i/32 - 13 samples from the transition: entry 0 is -13, entry 416
            // the centre, entry 832 is +13.
            const double g = static_cast<double>(i) / kStepsPerSample - 13.0;
            // The sinc's limit at g = 0 is 1; computing it would divide zero by zero.
            if (g == 0.0) {
                table[i] = 1.0f;
                continue;
            }
            const double window = 0.5 * std::cos(0.23271057 * g) + 0.5;
            table[i] = static_cast<float>(window * std::sin(pi * g) / (pi * g));
        }
    });
    return table;
}

JwVcoCore::JwVcoCore(uint32_t noiseSeed) noexcept : random(noiseSeed), table_(impulseTable())
{
    buildPulseRing();
}

// random and table_ are initialised from other, then the assignment copies everything and re-links
// the ring.
JwVcoCore::JwVcoCore(const JwVcoCore& other) noexcept : random(other.random), table_(other.table_)
{
    *this = other;
}

JwVcoCore& JwVcoCore::operator=(const JwVcoCore& other) noexcept
{
    if (this == &other)
        return *this;
    // Maps a pointer into other's ring to the edge at the same offset in this one; copying the
    // links as they stand would leave this ring pointing into other.
    const auto relink = [&](const JwVcoEdge* edge) { return &edges[edge - other.edges]; };
    for (int i = 0; i < kEdgeCount; ++i) {
        edges[i] = other.edges[i];
        edges[i].next = relink(other.edges[i].next);
        edges[i].previous = relink(other.edges[i].previous);
    }
    cursor = relink(other.cursor);
    y = other.y;
    m = other.m;
    q = other.q;
    s = other.s;
    p1 = other.p1;
    p2 = other.p2;
    random = other.random;
    table_ = other.table_;
    return *this;
}

void JwVcoCore::buildPulseRing() noexcept
{
    for (int i = 0; i < kEdgeCount; ++i) {
        JwVcoEdge& e = edges[i];
        // Even edges rise and odd ones fall; among rising edges, i % 4 alternates the sub share,
        // so edges 0, 4, 8, 12 get +1 and 2, 6, 10, 14 get -1.
        const bool rising = i % 2 == 0;
        e.amplitude = rising ? 1.0f : -1.0f;
        e.sub_sign = rising ? (i % 4 == 0 ? 1.0f : -1.0f) : 0.0f;
        e.weight = e.amplitude;
        e.kind = rising ? 0 : 1;
        e.time = 0.0f;
        e.index = 0;
        e.fraction = 0.0f;
        e.active = false;
        // Each edge links to its neighbours with wrap-around, so edge 15's next is edge 0 and edge
        // 0's previous is edge 15.
        e.next = &edges[(i + 1) % kEdgeCount];
        e.previous = &edges[(i + kEdgeCount - 1) % kEdgeCount];
    }
    cursor = &edges[0];
}

void JwVcoCore::buildSawRing() noexcept
{
    for (int i = 0; i < kEdgeCount; ++i) {
        JwVcoEdge& e = edges[i];
        e.amplitude = 1.0f;
        e.sub_sign = i % 2 == 0 ? 1.0f : -1.0f;
        e.weight = e.amplitude;
        e.kind = 0;
        // Time and index agree: -100 samples is -3200 table steps of 1/32 sample.
        e.time = -100.0f;
        e.index = -100 * kStepsPerSample;
        e.fraction = 0.0f;
        e.active = false;
        e.next = &edges[(i + 1) % kEdgeCount];
        e.previous = &edges[(i + kEdgeCount - 1) % kEdgeCount];
    }
    cursor = &edges[0];
}

void JwVcoCore::setSubWeights(float x) noexcept
{
    // Only the free-running loops read weight; e.g. x = 0.5 gives rising pulse edges 1.5 (sub +1)
    // or 0.5 (sub -1), while falling edges stay -1; x at or below 0.01, or NaN, leaves weight
    // equal to amplitude.
    for (JwVcoEdge& e : edges)
        e.weight = x > 0.01f ? e.amplitude + x * e.sub_sign : e.amplitude;
}

float JwVcoCore::limitFreePeriod(float period) noexcept
{
    return atLeast(period, 4.0f);
}

float JwVcoCore::limitMasterPeriod(float master) noexcept
{
    return atLeast(master, 5.0f);
}

float JwVcoCore::limitSyncSlavePeriod(float slave, float master) noexcept
{
    const float limitedMaster = limitMasterPeriod(master);
    const float limitedSlave = atLeast(slave, 4.0f);
    // The slave never outlasts the master that restarts it: slave 800 with master 600 gives 600,
    // and slave 3 gives 4.
    return limitedSlave < limitedMaster ? limitedSlave : limitedMaster;
}

float JwVcoCore::limitPulseLength(float length, float period) noexcept
{
    // Keeps both gaps at least 2 samples: period 10 allows lengths 2..8, and NaN gives 2; this
    // relies on a period of at least 4, or longest falls below 2 and is returned under the floor.
    const float longest = period - 2.0f;
    if (!(length >= 2.0f))
        return 2.0f;
    return length > longest ? longest : length;
}

} // namespace qel
