// JwVcoCore: the sample loops of the analog oscillator: band-limited pulse and sawtooth, hard sync, sine, noise.
#pragma once

#include "dsp/lfo_sine.h"
#include "platform/rand15.h"

#include <cmath>
#include <cstdint>

namespace qel {

// One transition of the wave: a windowed-sinc impulse that starts at its placement and whose
// transition lies 13 samples later. Sixteen of them form a ring.
struct JwVcoEdge {
    float amplitude = 0.0f; // impulse height of the synchronised loops
    float sub_sign = 0.0f;  // share of the sub-octave square: +1, -1 or 0
    float weight = 0.0f;    // impulse height of the free-running loops: amplitude plus the sub share
    float time = 0.0f;      // samples since the impulse window started; negative: still to come
    float fraction = 0.0f;  // table position below one table step
    int32_t index = 0;      // table position in 1/32 samples; grows by 32 per sample
    bool active = false;
    int32_t kind = 0; // which gap follows: 1 the pulse length, 0 the rest of the period
    JwVcoEdge* next = nullptr;
    JwVcoEdge* previous = nullptr;
};

// The core state lives in the oscillator module's record; the module picks the loop, sets the
// loop's starting values (y, m, q, s, p1, p2) and passes the current slave period P, pulse length
// L and master period each sample. The loops expect P of at least 4 samples (master 5) and
// L within [2, P - 2]: the helpers below give those limits. Audio thread only.
struct JwVcoCore {
    static constexpr int kEdgeCount = 16;
    static constexpr int kTableSize = 833; // -13 .. +13 samples, 32 entries per sample
    static constexpr int kTableEnd = 832;  // an impulse is done once its index reaches this
    static constexpr int kStepsPerSample = 32;

    // The raised-cosine windowed sinc shared by every instance: filled on the first call (by
    // the first construction, on the thread that builds the graph) and only read afterwards,
    // so instances on other audio threads never see it rewritten.
    static const float* impulseTable() noexcept;

    // Each instance draws its noise from its own generator, seeded distinctly by default.
    explicit JwVcoCore(uint32_t noiseSeed = Rand15::nextInstanceSeed()) noexcept;
    // A copy continues the same wave on its own ring (the links are re-pointed into the copy).
    JwVcoCore(const JwVcoCore& other) noexcept;
    JwVcoCore& operator=(const JwVcoCore& other) noexcept;

    // Rising edges (even) alternate their sub share +1, -1; falling edges (odd) carry none. All
    // inactive at time 0; the cursor is edge 0.
    void buildPulseRing() noexcept;
    // Every edge rising, with alternating sub shares; all inactive at time -100.
    void buildSawRing() noexcept;
    // Above 0.01 the edges carry x times their sub share, which adds a square one octave down.
    void setSubWeights(float x) noexcept;

    static void placeEdge(JwVcoEdge& edge, float t) noexcept;
    static float gap(const JwVcoEdge& edge, float period, float pulseLength) noexcept
    {
        return edge.kind == 1 ? pulseLength : period - pulseLength;
    }

    // Limits the module applies to its targets.
    static float limitFreePeriod(float period) noexcept;       // at least 4 samples
    static float limitMasterPeriod(float master) noexcept;     // at least 5 samples
    static float limitSyncSlavePeriod(float slave, float master) noexcept; // 4 .. the limited master
    static float limitPulseLength(float length, float period) noexcept;    // 2 .. period - 2

    // One raw sample of each loop (before the module's DC fix).
    float freePulse(float period, float pulseLength) noexcept;
    float syncPulse(float period, float pulseLength, float masterPeriod) noexcept;
    float freeSaw(float period) noexcept;
    float syncSaw(float period, float masterPeriod) noexcept;
    // Sine with the sub-octave sine when x > 0.01; endSineBlock keeps the sub phase with the main
    // one while the sub is off.
    float sine(float period, float x) noexcept;
    void endSineBlock(float x) noexcept
    {
        if (!(x > 0.01f))
            p2 = p1;
    }
    float noise() noexcept
    {
        return 0.9f - 5.4933316e-5f * static_cast<float>(random.next());
    }

    // Sum of the sounding impulses, heights by amplitude (synchronised) or by weight (free);
    // advances every edge it visits.
    float impulseSum(bool byWeight) noexcept;

    JwVcoEdge edges[kEdgeCount];
    JwVcoEdge* cursor = &edges[0]; // the edge placed last
    float y = 0.0f;  // integrator
    float m = 0.0f;  // master phase, samples
    float q = 0.0f;  // saw position
    float s = 0.0f;  // saw slope
    float p1 = 0.0f; // sine phase, cycles
    float p2 = 0.0f; // sub sine phase, cycles
    Rand15 random;

private:
    const float* table_;
    void placeNext(float t) noexcept;
};

inline void JwVcoCore::placeEdge(JwVcoEdge& edge, float t) noexcept
{
    edge.time = t;
    // Far enough out that the impulse never sounds; also keeps the integer conversion defined
    // for a time that is not finite.
    float position = t * static_cast<float>(kStepsPerSample);
    if (!(position > -1.0e9f))
        position = -1.0e9f;
    else if (position > 1.0e9f)
        position = 1.0e9f;
    int32_t index = static_cast<int32_t>(position);
    float fraction = position - static_cast<float>(index);
    if (fraction < 0.0f) {
        index -= 1;
        fraction += 1.0f;
    }
    edge.index = index;
    edge.fraction = fraction;
    edge.active = true;
}

inline void JwVcoCore::placeNext(float t) noexcept
{
    // An overshoot of a whole sample or more (the gap shrank below the time since the last edge)
    // still starts the next impulse inside this sample.
    cursor = cursor->next;
    placeEdge(*cursor, t >= 1.0f ? 0.99f : t);
}

inline float JwVcoCore::impulseSum(bool byWeight) noexcept
{
    float sum = 0.0f;
    JwVcoEdge* edge = cursor;
    // The cursor is visited even when inactive; at most the whole ring once, however densely
    // edges were placed.
    for (int visited = 0; visited < kEdgeCount; ++visited) {
        if (edge->active) {
            const int32_t i = edge->index;
            if (i >= kTableEnd) {
                edge->active = false;
            } else if (i >= 0) {
                const float h = byWeight ? edge->weight : edge->amplitude;
                sum += (table_[i] + (table_[i + 1] - table_[i]) * edge->fraction) * h;
            }
        }
        edge->index += kStepsPerSample;
        edge->time += 1.0f;
        edge = edge->previous;
        if (!edge->active)
            break;
    }
    return sum;
}

inline float JwVcoCore::freePulse(float period, float pulseLength) noexcept
{
    const float d = cursor->time - gap(*cursor, period, pulseLength);
    if (d >= 0.0f)
        placeNext(d);
    y = 0.999995f * y + impulseSum(true);
    return -y;
}

inline float JwVcoCore::syncPulse(float period, float pulseLength, float masterPeriod) noexcept
{
    const float dm = m - masterPeriod;
    const float ds = cursor->time - gap(*cursor, period, pulseLength);
    if (dm >= 0.0f) {
        if (ds >= 0.0f && ds > dm)
            placeNext(ds); // the slave's own edge came first
        m = dm >= 1.0f ? 0.99f : dm;
        // Restart: a falling edge due next is held back a whole gap, so the current level lasts
        // a full gap from the master's transition.
        JwVcoEdge* restart = cursor->next;
        const float t = restart->amplitude <= 0.0f ? m - gap(*cursor, period, pulseLength) : m;
        placeEdge(*restart, t);
        cursor = restart;
    } else if (ds >= 0.0f) {
        placeNext(ds);
    }
    y = 0.999995f * y + impulseSum(false);
    m += 1.0f;
    return -y;
}

inline float JwVcoCore::freeSaw(float period) noexcept
{
    const float t = q / s + 13.0f;
    if (t >= 0.0f) {
        placeNext(t);
        q += 1.0f;
    }
    s = -1.0f / period;
    y = 0.9995f * y + impulseSum(true) + s;
    const float out = -y;
    q += s;
    return out;
}

inline float JwVcoCore::syncSaw(float period, float masterPeriod) noexcept
{
    const float dm = m - masterPeriod;
    const float t = q / s + 13.0f;
    if (dm >= 0.0f) {
        if (t >= 0.0f && dm < t) {
            placeNext(t); // the saw's own edge came first
            cursor->amplitude = 1.0f;
            q += 1.0f;
        }
        const float tm = dm >= 1.0f ? 0.99f : dm;
        // The jump that brings the saw position to 1 at the master's transition.
        const float a = (tm - 13.0f) * s - q + 1.0f;
        placeNext(tm);
        cursor->amplitude = a;
        q += a;
        m = tm;
    } else if (t >= 0.0f) {
        placeNext(t);
        cursor->amplitude = 1.0f;
        q += 1.0f;
    }
    s = -1.0f / period;
    y = 0.999995f * y + impulseSum(false) + s;
    m += 1.0f;
    const float out = -y;
    q += s;
    return out;
}

inline float JwVcoCore::sine(float period, float x) noexcept
{
    float inc1 = 1.0f / period;
    if (!(inc1 >= 0.0f))
        inc1 = 0.0f;
    else if (inc1 > 0.5f)
        inc1 = 0.5f;
    p1 = p1 + inc1 - std::floor(p1 + inc1);
    if (!(x > 0.01f))
        return 0.7f * lfoSine(p1);
    float inc2 = 0.5f / period;
    if (!(inc2 >= 0.0f))
        inc2 = 0.0f;
    else if (inc2 > 0.2f)
        inc2 = 0.2f;
    p2 = p2 + inc2 - std::floor(p2 + inc2);
    return 0.7f * (lfoSine(p1) + x * lfoSine(p2));
}

} // namespace qel
