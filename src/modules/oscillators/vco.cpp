// "vco": pitch and width glides at control rate, band-limited edges from a shared windowed-sinc
// table, and one pair of process callbacks per waveform.
#include "modules/oscillators/vco.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modular/side_by_side.h"
#include "dsp/lfo_sine.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"
#include "platform/rand15.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <mutex>
#include <new>
#include <ostream>

namespace qel {

namespace {

constexpr int kLastImpulseIndex = kVcoImpulsePoints - 2; // the last position with a right neighbour
constexpr int32_t kControlInterval = 20;                 // reload of the countdown: a step every 21 samples
constexpr int32_t kGlideSteps = 100;
// Table positions are held within this, so that a huge period neither overflows the position
// nor wraps it back into the table.
constexpr int32_t kPositionLimit = 1 << 30;

float gImpulse[kVcoImpulsePoints];
std::once_flag gImpulseOnce;

// 32 points per sample from -6 to +6 samples; the raised-cosine window reaches zero at +-6.5.
void fillImpulseTable() noexcept
{
    for (int i = 0; i < kVcoImpulsePoints; ++i) {
        const float g = static_cast<float>(i) * 0.03125f - 6.0f;
        if (g == 0.0f) {
            gImpulse[i] = 1.0f;
            continue;
        }
        const float window = 0.5f * std::cos(0.48332196f * g) + 0.5f;
        const float x = 3.1415927f * g;
        gImpulse[i] = window * std::sin(x) / x;
    }
}

// One band-limited step of the wave: its impulse runs through the table over 12 samples and
// peaks 6 samples after the edge's instant.
struct VcoEdge {
    float amplitude = 0.0f;
    float time = 0.0f; // samples since the edge's instant
    float fraction = 0.0f;
    int32_t index = 0; // table position in 1/32 samples
    float gap = 1.0f;  // samples to the next edge when the edge itself times the wave
    int32_t kind = 0;  // which gap length follows when the cursor times the wave

    void place(float t) noexcept
    {
        time = t;
        float position = 32.0f * t;
        if (!(position > -static_cast<float>(kPositionLimit)))
            position = -static_cast<float>(kPositionLimit);
        else if (position > static_cast<float>(kPositionLimit))
            position = static_cast<float>(kPositionLimit);
        index = static_cast<int32_t>(position);
        fraction = position - static_cast<float>(index);
        if (fraction < 0.0f) {
            index = index - 1;
            fraction = fraction + 1.0f;
        }
    }
    [[gnu::always_inline]] void advance() noexcept
    {
        if (index < kPositionLimit)
            index = index + 32;
        time = time + 1.0f;
    }
    float impulse() const noexcept
    {
        if (index < 0 || index > kLastImpulseIndex)
            return 0.0f;
        const float a = gImpulse[index];
        return amplitude * (a + (gImpulse[index + 1] - a) * fraction);
    }
};

struct VcoData {
    float sampleRate = 44100.0f;
    int32_t bufferSize = 0;
    int32_t waveType = 1;
    float range = 0.0f;         // octaves
    float fine = 0.0f;          // octaves
    float coarse = 8.031329f;   // log2 of the frequency in Hz
    float log2Rate = 0.0f;      // of the construction rate, kept across rate changes
    float period = 0.0f;        // samples per cycle, gliding
    float periodTarget = 0.0f;
    float periodStep = 0.0f;
    int32_t periodCount = 0;
    int32_t periodLength = kGlideSteps;
    float fmGain1 = 0.0f;
    float fmGain2 = 0.0f;
    float pulseWidth = 0.2f;    // fraction of a period, gliding
    float pulseWidthTarget = 0.2f;
    float pulseWidthStep = 0.0f;
    int32_t pulseWidthCount = 0;
    int32_t pulseWidthLength = kGlideSteps;
    float sawOffsetPending = 0.0f;
    float sawOffset = 0.0f;
    bool sawStarting = false;   // the sawtooth was set up and has not sounded yet
    bool pulseStarting = false; // the pulse was set up and has not sounded yet
    float pwmAmount = 0.0f;
    float integrator = 0.0f;
    VcoEdge edges[4];           // two cycles' worth, in a ring
    int32_t cursor = 0;         // the edge that places the next one, in ring order
    int32_t countdown = kControlInterval;
    float effectivePeriod = 0.0f; // the period after frequency modulation
    float sinePhase = 0.0f;
    float sineIncrement = 0.0f;
    float gapLength[2] = {0.0f, 0.0f}; // by edge kind
    Rand15 random;
};

// The edge after e in the ring.
constexpr int nextEdge(int e) noexcept { return (e + 1) & 3; }

VcoData& dataOf(CModule* record) noexcept { return *static_cast<VcoData*>(moduleData(record)); }

const float kSilence[512] = {};

struct Ports {
    const float* fm1;
    const float* fm2;
    const float* pwm;
    float* out;

    explicit Ports(CModule* record) noexcept
        : fm1(inputOr(record, 1)), fm2(inputOr(record, 2)), pwm(inputOr(record, 3)), out(getOutputSamples(record, 1))
    {
    }
    static const float* inputOr(CModule* record, int port) noexcept
    {
        const float* in = getInputSamples(record, port);
        return in ? in : kSilence;
    }
};

// The glide rule of pitch and width: a new value is reached in `length` control steps.
void glideTo(float value, float& current, float& target, float& step, int32_t& count, int32_t length) noexcept
{
    if (value != current) {
        target = value;
        count = length;
        if (length > 0) {
            step = (value - current) / static_cast<float>(length);
        } else {
            current = value;
            count = 0;
        }
    } else {
        count = 0;
        target = value;
    }
}

void glideStep(float& current, float target, float step, int32_t& count) noexcept
{
    if (count == 1) {
        current = target;
        count = 0;
    } else if (count > 1) {
        current = current + step;
        count = count - 1;
    }
}

bool controlDue(VcoData& d) noexcept
{
    if (d.countdown <= 0) {
        d.countdown = kControlInterval;
        return true;
    }
    d.countdown = d.countdown - 1;
    return false;
}

// The shared part of a control step; answers the frequency factor of the modulation inputs.
float controlStep(VcoData& d, float fm1, float fm2, bool glideWidth) noexcept
{
    glideStep(d.period, d.periodTarget, d.periodStep, d.periodCount);
    if (glideWidth)
        glideStep(d.pulseWidth, d.pulseWidthTarget, d.pulseWidthStep, d.pulseWidthCount);
    const float factor = fastPow2(d.fmGain1 * fm1 + d.fmGain2 * fm2);
    d.effectivePeriod = d.period / factor;
    return factor;
}

float modulatedWidth(const VcoData& d, float pwm) noexcept
{
    return d.pulseWidth * (1.0f + 0.8f * d.pwmAmount * pwm) * d.effectivePeriod;
}

// The edge-timed waves set each edge's own gap.
void setEdgeGapsForPulse(VcoData& d, float pwm) noexcept
{
    const float p = d.effectivePeriod;
    const float w = std::max(modulatedWidth(d, pwm), 1.1f);
    d.edges[0].gap = d.edges[2].gap = w;
    d.edges[1].gap = d.edges[3].gap = p - w;
}

// Edges advance and sound, then each edge that reached its instant places the next one.
float edgeTimedSum(VcoData& d, bool& fired) noexcept
{
    float c[4];
    for (int e = 0; e < 4; ++e) {
        d.edges[e].advance();
        c[e] = d.edges[e].impulse();
    }
    fired = false;
    for (int e = 0; e < 4; ++e) {
        const VcoEdge& edge = d.edges[e];
        if (edge.time >= 0.0f && edge.time < 1.0f) {
            d.edges[nextEdge(e)].place(edge.time - edge.gap);
            fired = true;
        }
    }
    return (c[3] + c[2]) + (c[1] + c[0]);
}

// The four edges of a cursor-timed wave, held apart from the record while a block runs, field
// by field, so that the compiler advances them together and keeps them in registers. The
// cursor's ring position picks an edge through a switch, never an index; its time is tracked
// beside them. Most samples have no edge inside the impulse's window: those are counted ahead
// and only advance the edges.
struct CursorEdges {
    float amplitude[4];
    float time[4];
    float fraction[4];
    int32_t index[4];
    int32_t kind[4];
    int32_t cursor;
    float cursorTime;
    int32_t quiet = 0; // samples ahead in which no edge is inside the window

    CursorEdges() noexcept = default;
    explicit CursorEdges(const VcoData& d) noexcept : cursor(d.cursor), cursorTime(d.edges[d.cursor & 3].time)
    {
        for (int k = 0; k < 4; ++k) {
            amplitude[k] = d.edges[k].amplitude;
            time[k] = d.edges[k].time;
            fraction[k] = d.edges[k].fraction;
            index[k] = d.edges[k].index;
            kind[k] = d.edges[k].kind;
        }
    }
    void storeInto(VcoData& d) const noexcept
    {
        for (int k = 0; k < 4; ++k) {
            d.edges[k].time = time[k];
            d.edges[k].fraction = fraction[k];
            d.edges[k].index = index[k];
        }
        d.cursor = cursor;
    }
    template <int k>
    void place(float t) noexcept
    {
        VcoEdge edge;
        edge.place(t);
        time[k] = edge.time;
        fraction[k] = edge.fraction;
        index[k] = edge.index;
        quiet = 0;
    }
    // How many samples from now no edge sounds: an edge past the window never comes back by
    // advancing, one before it enters after a whole number of 32-point steps.
    int32_t quietSamples() const noexcept
    {
        int32_t q = INT32_MAX;
        for (int k = 0; k < 4; ++k) {
            const int32_t at = index[k];
            if (at > kLastImpulseIndex)
                continue;
            if (at >= 0)
                return 0;
            q = std::min(q, (31 - at) / 32);
        }
        return q;
    }
    // The cursor places the next edge a gap after itself; answers whether it moved on.
    [[gnu::always_inline]] bool placeNext(float gap) noexcept
    {
        const float over = cursorTime - gap;
        if (!(over >= -1.0f))
            return false;
        const float t = over >= 0.0f ? -1.0f : over;
        switch (cursor) {
        case 0: place<1>(t); break;
        case 1: place<2>(t); break;
        case 2: place<3>(t); break;
        default: place<0>(t); break;
        }
        cursor = nextEdge(cursor);
        cursorTime = t;
        return true;
    }
    int32_t cursorKind() const noexcept
    {
        switch (cursor) {
        case 0: return kind[0];
        case 1: return kind[1];
        case 2: return kind[2];
        default: return kind[3];
        }
    }
    [[gnu::always_inline]] void advance() noexcept
    {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            index[k] = index[k] < kPositionLimit ? index[k] + 32 : index[k];
            time[k] = time[k] + 1.0f;
        }
        cursorTime = cursorTime + 1.0f;
    }
    // The edges sound, then advance; the sum keeps the order in which the edges are listed, and
    // a quiet sample's sum is that of four silent edges.
    [[gnu::always_inline]] float soundAndAdvance(float offset) noexcept
    {
        if (quiet > 0) {
            --quiet;
            advance();
            return (((0.0f - offset) + 0.0f) + 0.0f) + 0.0f;
        }
        float c[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int32_t at = index[k];
            if (at < 0 || at > kLastImpulseIndex) {
                c[k] = 0.0f;
            } else {
                const float a = gImpulse[at];
                c[k] = amplitude[k] * (a + (gImpulse[at + 1] - a) * fraction[k]);
            }
        }
        advance();
        quiet = quietSamples();
        return (((c[0] - offset) + c[1]) + c[2]) + c[3];
    }
};

void vcoPulseSample(CModule* record)
{
    const Ports p(record);
    if (!p.out)
        return;
    VcoData& d = dataOf(record);
    if (controlDue(d)) {
        controlStep(d, p.fm1[0], p.fm2[0], true);
        setEdgeGapsForPulse(d, p.pwm[0]);
    }
    d.pulseStarting = false;
    bool fired = false;
    const float sum = edgeTimedSum(d, fired);
    p.out[0] = static_cast<float>(static_cast<double>(p.out[0]) * 0.999995 + static_cast<double>(sum));
}

// The cursor-timed pulse's gaps by edge kind: the rest of the period after a rising edge, the
// width after a falling one.
void setCursorGapsForPulse(VcoData& d, float pwm) noexcept
{
    const float period = d.effectivePeriod;
    float w = modulatedWidth(d, pwm);
    if (w > period - 4.0f)
        w = period - 4.0f;
    else if (w < 4.0f)
        w = 4.0f;
    d.gapLength[0] = period - w;
    d.gapLength[1] = w;
}

// The set-up lays the edges out a width apart, as the edge-timed pulse times them; the cursor
// times them as the rest of the period, so edges it did not place would sound between its own:
// two extra falling edges in the first periods, which the slow leak carries for seconds. The
// cursor's edge starts the wave on the next sample, the others wait a period beyond where the
// cursor will place them, so that a width or pitch growing meanwhile cannot bring them in early.
void startPulseFromCursor(VcoData& d, float pwm) noexcept
{
    d.pulseStarting = false;
    setCursorGapsForPulse(d, pwm);
    if (d.edges[d.cursor].kind != 0)
        d.cursor = nextEdge(d.cursor); // the pulse starts on a rising edge, as the set-up lays it out
    int edge = d.cursor;
    d.edges[edge].place(-1.0f);
    float at = -1.0f - d.effectivePeriod;
    for (int e = 1; e < 4; ++e) {
        at = at - d.gapLength[d.edges[edge].kind];
        edge = nextEdge(edge);
        d.edges[edge].place(at);
    }
}

// One record's cursor-timed wave over a block: its state held in the lane while the block runs.
struct CursorLane {
    VcoData* d;
    const float* fm1;
    const float* fm2;
    const float* pwm;
    float* out;
    CursorEdges edges;
    float integrator;
    float gap;

    // False when the output goes nowhere.
    bool open(CModule* record) noexcept
    {
        const Ports p(record);
        if (!p.out)
            return false;
        d = &dataOf(record);
        fm1 = p.fm1;
        fm2 = p.fm2;
        pwm = p.pwm;
        out = p.out;
        edges = CursorEdges(*d);
        integrator = d->integrator;
        return true;
    }
};

struct PulseLane : CursorLane {
    // The modulation inputs of this block's last control step, while neither glide moves: a
    // control step that meets them again finds period and gaps as they are.
    float steppedFm1, steppedFm2, steppedPwm;
    bool stepped;

    bool start(CModule* record) noexcept
    {
        stepped = false;
        steppedFm1 = steppedFm2 = steppedPwm = 0.0f;
        if (!open(record))
            return false;
        gap = d->gapLength[edges.cursorKind()];
        return true;
    }
    [[gnu::always_inline]] void step(int i) noexcept
    {
        if (controlDue(*d)) {
            const bool same = stepped && fm1[i] == steppedFm1 && fm2[i] == steppedFm2 && pwm[i] == steppedPwm &&
                              d->periodCount == 0 && d->pulseWidthCount == 0;
            if (!same) {
                controlStep(*d, fm1[i], fm2[i], true);
                setCursorGapsForPulse(*d, pwm[i]);
                steppedFm1 = fm1[i];
                steppedFm2 = fm2[i];
                steppedPwm = pwm[i];
                stepped = true;
            }
            gap = d->gapLength[edges.cursorKind()];
        }
        if (d->pulseStarting) {
            stepped = false; // the start sets the gaps from this sample's width
            edges.storeInto(*d);
            startPulseFromCursor(*d, pwm[i]);
            edges = CursorEdges(*d);
            gap = d->gapLength[edges.cursorKind()];
        }
        if (edges.placeNext(gap))
            gap = d->gapLength[edges.cursorKind()];
        integrator = integrator * 0.999995f + edges.soundAndAdvance(0.0f);
        out[i] = integrator;
    }
    void finish() const noexcept
    {
        edges.storeInto(*d);
        d->integrator = integrator;
    }
    // What step() does on a sample that quietRun() counted.
    [[gnu::always_inline]] void quietStep(int i) noexcept
    {
        d->countdown = d->countdown - 1;
        --edges.quiet;
        edges.advance();
        integrator = integrator * 0.999995f + 0.0f;
        out[i] = integrator;
    }
    // How many samples from now step() would only leak the integrator and advance the edges: no
    // edge sounds, no control step is due and the cursor places nothing. The placement bound
    // keeps two samples to spare for the rounding of the cursor's time as it counts up.
    int32_t quietRun(int32_t most) const noexcept
    {
        if (d->pulseStarting || edges.quiet <= 0 || d->countdown <= 0)
            return 0;
        const float beforePlacement = gap - 1.0f - edges.cursorTime - 2.0f;
        if (!(beforePlacement >= 1.0f))
            return 0;
        int32_t run = std::min({most, edges.quiet, d->countdown});
        if (beforePlacement < static_cast<float>(run))
            run = static_cast<int32_t>(beforePlacement);
        return run;
    }
};

// Four pulse lanes through a stretch of `run` quiet samples from sample i: what step() does
// there, written so that the compiler runs the four lanes' leaks and the sixteen edges'
// clocks in vector registers.
void quietPulses(PulseLane* lanes, int i, int run) noexcept
{
    float integrator[4], cursorTime[4], time[16];
    for (int j = 0; j < 4; ++j) {
        integrator[j] = lanes[j].integrator;
        cursorTime[j] = lanes[j].edges.cursorTime;
        for (int k = 0; k < 4; ++k)
            time[4 * j + k] = lanes[j].edges.time[k];
    }
    for (int s = 0; s < run; ++s) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            integrator[j] = integrator[j] * 0.999995f + 0.0f;
            cursorTime[j] = cursorTime[j] + 1.0f;
        }
#pragma GCC unroll 16
        for (int e = 0; e < 16; ++e)
            time[e] = time[e] + 1.0f;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            lanes[j].out[i + s] = integrator[j];
    }
    for (int j = 0; j < 4; ++j) {
        PulseLane& lane = lanes[j];
        lane.integrator = integrator[j];
        lane.edges.cursorTime = cursorTime[j];
        lane.edges.quiet -= run;
        lane.d->countdown -= run;
        for (int k = 0; k < 4; ++k) {
            lane.edges.time[k] = time[4 * j + k];
            // `run` single steps of 32 that stop once past the limit.
            const int32_t at = lane.edges.index[k];
            if (at < kPositionLimit) {
                const int64_t steps = std::min<int64_t>(run, (static_cast<int64_t>(kPositionLimit) - at + 31) / 32);
                lane.edges.index[k] = static_cast<int32_t>(at + 32 * steps);
            }
        }
    }
}

// Four pulse lanes over a block: stretches where all four are quiet run in vector registers;
// on the other samples each lane takes its full step or only its quiet one.
void runFourPulses(PulseLane* lanes, int n) noexcept
{
    PulseLane held[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
    int32_t quietLeft[4];
    for (int j = 0; j < 4; ++j)
        quietLeft[j] = held[j].quietRun(n);
    int i = 0;
    while (i < n) {
        int32_t run = n - i;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            run = quietLeft[j] < run ? quietLeft[j] : run;
        if (run > 0) {
            quietPulses(held, i, run);
            for (int j = 0; j < 4; ++j)
                quietLeft[j] -= run;
            i += run;
            continue;
        }
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            if (quietLeft[j] > 0) {
                held[j].quietStep(i);
                --quietLeft[j];
            } else {
                held[j].step(i);
                quietLeft[j] = held[j].quietRun(n - i - 1);
            }
        }
        ++i;
    }
    for (int j = 0; j < 4; ++j)
        lanes[j] = held[j];
}

// A block of one record, or of several side by side.
template <class Lane>
void runBlock(CModule* record, int n) noexcept
{
    Lane lane;
    if (!lane.start(record))
        return;
    for (int i = 0; i < n; ++i)
        lane.step(i);
    lane.finish();
}
template <class Lane>
void runSideBySide(CModule* const* records, int count, int n) noexcept
{
    Lane lanes[kSideBySideMost];
    int m = 0;
    for (int r = 0; r < count; ++r)
        if (lanes[m].start(records[r]))
            ++m;
    runLanes(lanes, m, n);
    for (int j = 0; j < m; ++j)
        lanes[j].finish();
}

void vcoPulseBlock(CModule* record, int n) { runBlock<PulseLane>(record, n); }

void vcoPulseSideBySide(CModule* const* records, int count, int n) noexcept
{
    PulseLane lanes[kSideBySideMost];
    int m = 0;
    for (int r = 0; r < count; ++r)
        if (lanes[m].start(records[r]))
            ++m;
    int j = 0;
    for (; j + 4 <= m; j += 4)
        runFourPulses(lanes + j, n);
    runLanes(lanes + j, m - j, n);
    for (int k = 0; k < m; ++k)
        lanes[k].finish();
}

void vcoSawSample(CModule* record)
{
    const Ports p(record);
    if (!p.out)
        return;
    VcoData& d = dataOf(record);
    if (controlDue(d)) {
        controlStep(d, p.fm1[0], p.fm2[0], true);
        // One unit impulse per period is balanced by 1/P per sample, so the wave carries no
        // offset that grows with pitch.
        d.sawOffsetPending = 1.0f / d.effectivePeriod;
        for (VcoEdge& edge : d.edges)
            edge.gap = d.effectivePeriod;
    }
    d.sawStarting = false;
    bool fired = false;
    const float sum = edgeTimedSum(d, fired);
    if (fired)
        d.sawOffset = d.sawOffsetPending;
    p.out[0] = static_cast<float>(static_cast<double>(p.out[0]) * 0.9995 + static_cast<double>(sum - d.sawOffset));
}

// The set-up spaces the edges by the pulse width, which the edge-timed sawtooth re-times as the
// edges fire; here only the cursor places edges, so edges it did not place would sound between
// its own, several steps in the first two periods. The cursor's edge starts the wave on the
// next sample and the others wait a period apart, where the cursor will place them anyway.
void startSawFromCursor(VcoData& d) noexcept
{
    d.sawStarting = false;
    int edge = d.cursor;
    float at = -1.0f;
    for (int e = 0; e < 4; ++e) {
        d.edges[edge].place(at);
        at = at - d.effectivePeriod;
        edge = nextEdge(edge);
    }
}

struct SawLane : CursorLane {
    float offset;

    bool start(CModule* record) noexcept
    {
        if (!open(record))
            return false;
        offset = d->sawOffset;
        gap = d->effectivePeriod;
        return true;
    }
    [[gnu::always_inline]] void step(int i) noexcept
    {
        if (controlDue(*d)) {
            controlStep(*d, fm1[i], fm2[i], false);
            d->sawOffsetPending = 1.0f / d->effectivePeriod;
            gap = d->effectivePeriod;
        }
        if (d->sawStarting) {
            edges.storeInto(*d);
            startSawFromCursor(*d);
            edges = CursorEdges(*d);
        }
        edges.placeNext(gap);
        integrator = integrator * 0.9995f + edges.soundAndAdvance(offset);
        out[i] = integrator;
        offset = d->sawOffsetPending; // a new slope starts on the sample after the step
    }
    void finish() const noexcept
    {
        edges.storeInto(*d);
        d->integrator = integrator;
        d->sawOffset = offset;
    }
};

void vcoSawBlock(CModule* record, int n) { runBlock<SawLane>(record, n); }

[[maybe_unused]] const bool kPulseSideBySide = registerSideBySide(vcoPulseBlock, vcoPulseSideBySide);
[[maybe_unused]] const bool kSawSideBySide = registerSideBySide(vcoSawBlock, runSideBySide<SawLane>);

template <bool kBlock>
void runImpulses(CModule* record, int n)
{
    const Ports p(record);
    if (!p.out)
        return;
    VcoData& d = dataOf(record);
    for (int i = 0; i < n; ++i) {
        const int at = kBlock ? i : 0;
        if (controlDue(d)) {
            controlStep(d, p.fm1[at], p.fm2[at], true);
            setEdgeGapsForPulse(d, p.pwm[at]);
        }
        bool fired = false;
        p.out[i] = edgeTimedSum(d, fired);
    }
}

void vcoImpulseSample(CModule* record) { runImpulses<false>(record, 1); }
void vcoImpulseBlock(CModule* record, int n) { runImpulses<true>(record, n); }

void runSine(CModule* record, int n)
{
    const Ports p(record);
    if (!p.out)
        return;
    VcoData& d = dataOf(record);
    for (int i = 0; i < n; ++i) {
        if (controlDue(d))
            d.sineIncrement = controlStep(d, p.fm1[i], p.fm2[i], false) / d.period;
        // The increment is never negative, so the floor is 0 until the phase wraps.
        float phase = d.sinePhase + d.sineIncrement;
        if (!(phase < 1.0f))
            phase = phase - std::floor(phase);
        d.sinePhase = phase;
        p.out[i] = lfoSine(phase);
    }
}

void vcoSineSample(CModule* record) { runSine(record, 1); }
void vcoSineBlock(CModule* record, int n) { runSine(record, n); }

void runNoise(CModule* record, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    Rand15& random = dataOf(record).random;
    for (int i = 0; i < n; ++i)
        out[i] = 0.9f - 5.4933316e-05f * static_cast<float>(random.next());
}

void vcoNoiseSample(CModule* record) { runNoise(record, 1); }
void vcoNoiseBlock(CModule* record, int n) { runNoise(record, n); }

// Two cycles of edges from the current period and width, first edge on the next sample.
void replaceEdges(VcoData& d) noexcept
{
    const float p = d.effectivePeriod;
    const float w = d.pulseWidth;
    d.edges[0].place(-1.0f);
    d.edges[1].place(-p * w);
    d.edges[2].place(-p);
    d.edges[3].place(-(p * w + p));
    for (VcoEdge& edge : d.edges)
        edge.gap = 1.0f;
}

// Installs the waveform's callbacks; a wave type outside 0..4 leaves the running ones.
void setUpWave(CModule* record, VcoData& d) noexcept
{
    switch (d.waveType) {
    case 0:
        record->tick = vcoSineSample;
        record->processBlock = vcoSineBlock;
        d.sinePhase = 0.0f;
        break;
    case 1:
        record->tick = vcoPulseSample;
        record->processBlock = vcoPulseBlock;
        replaceEdges(d);
        for (int e = 0; e < 4; ++e)
            d.edges[e].amplitude = (e % 2 == 0) ? 1.0f : -1.0f;
        d.integrator = 0.0f;
        d.pulseStarting = true;
        break;
    case 2:
        record->tick = vcoSawSample;
        record->processBlock = vcoSawBlock;
        replaceEdges(d);
        for (VcoEdge& edge : d.edges)
            edge.amplitude = 1.0f;
        d.integrator = 0.0f;
        d.sawStarting = true;
        break;
    case 3:
        record->tick = vcoNoiseSample;
        record->processBlock = vcoNoiseBlock;
        break;
    case 4: {
        // The edges keep the amplitudes of the wave before: alternating after the pulse,
        // all positive after the sawtooth. Each edge of the train places the next one; after
        // waves timed by the cursor no edge is still to come, so the train starts afresh.
        record->tick = vcoImpulseSample;
        record->processBlock = vcoImpulseBlock;
        bool edgeToCome = false;
        for (const VcoEdge& edge : d.edges)
            edgeToCome = edgeToCome || edge.time < 0.0f;
        if (!edgeToCome)
            replaceEdges(d);
        break;
    }
    default:
        break;
    }
}

float pitchOctaves(const VcoData& d) noexcept { return d.coarse + d.fine + d.range; }

void retune(VcoData& d) noexcept
{
    const float period = fastPow2(d.log2Rate - pitchOctaves(d));
    glideTo(period, d.period, d.periodTarget, d.periodStep, d.periodCount, d.periodLength);
}

int vcoHandleMessage(CModule* record, ParameterMessage* message)
{
    if (!message)
        return 0;
    VcoData& d = dataOf(record);
    const float x = messagePosition(message);
    switch (message->parameterId) {
    case 1: {
        // 0..127 spans 0..12 octaves above 1 Hz, finer at the top.
        const double xd = x;
        d.coarse = static_cast<float>(0.156984993 * xd - 0.0004921093398 * (xd * xd));
        retune(d);
        reportPanelValues(record, {9});
        break;
    }
    case 2: {
        const float u = x * 0.015625f;
        d.fine = x >= 64.0f ? 0.25f * ((u - 1.0f) * (u - 1.0f)) : -0.25f * ((1.0f - u) * (1.0f - u));
        retune(d);
        reportPanelValues(record, {9});
        break;
    }
    case 3:
        d.range = std::clamp(x, 0.0f, 4.0f) - 2.0f;
        retune(d);
        reportPanelValues(record, {9});
        break;
    case 4:
        d.waveType = truncateToInt(x);
        d.countdown = 0;
        if (d.waveType == 0)
            d.integrator = 0.0f;
        setUpWave(record, d);
        break;
    case 5:
        d.fmGain1 = x * 0.015625f;
        break;
    case 6:
        d.fmGain2 = x * 0.015625f;
        break;
    case 7:
        glideTo(0.003649635f * x + 0.036496349f, d.pulseWidth, d.pulseWidthTarget, d.pulseWidthStep,
                d.pulseWidthCount, d.pulseWidthLength);
        break;
    case 8:
        d.pwmAmount = x * 0.007874016f;
        break;
    default:
        break;
    }
    return 0;
}

int vcoGetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    const VcoData& d = dataOf(record);
    int32_t value = 0;
    switch (id) {
    case 1: {
        // The coarse mapping solved for x; a coarse beyond the top of the curve reads as its top.
        const double root = 0.024644288027210047 - 4.0 * 0.0004921093398 * static_cast<double>(d.coarse);
        value = truncateToInt(160.00214749409233 - 1016.0343638330597 * std::sqrt(std::max(root, 0.0)));
        break;
    }
    case 2: {
        const double fine = d.fine;
        value = fine >= 0.0 ? truncateToInt(64.5 + 64.0 * std::sqrt(4.0 * fine))
                            : truncateToInt(64.5 - 64.0 * std::sqrt(-4.0 * fine));
        break;
    }
    case 3:
        value = truncateToInt(static_cast<double>(d.range) + 2.5);
        break;
    case 4:
        value = d.waveType;
        break;
    case 5:
        value = truncateToInt(static_cast<double>(d.fmGain1) * 64.0 + 0.5);
        break;
    case 6:
        value = truncateToInt(static_cast<double>(d.fmGain2) * 64.0 + 0.5);
        break;
    case 7:
        value = truncateToInt(static_cast<double>(d.pulseWidthTarget) * 274.0 - 9.5);
        break;
    case 8:
        value = truncateToInt(static_cast<double>(d.pwmAmount) * 127.0 + 0.5);
        break;
    case 9:
        value = truncateToInt(fastPow2(pitchOctaves(d)));
        break;
    default:
        break;
    }
    answerPosition(record, id, value, out);
    return 0;
}

int vcoSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    const VcoData& d = dataOf(record);
    writeStateLine(out, indent, " coarse           ", d.coarse);
    writeStateLine(out, indent, " fine             ", d.fine);
    writeStateLine(out, indent, " range            ", d.range);
    writeStateLine(out, indent, " wave_type        ", d.waveType);
    writeStateLine(out, indent, " freq_mod1        ", d.fmGain1);
    writeStateLine(out, indent, " freq_mod2        ", d.fmGain2);
    writeStateLine(out, indent, " pulse_width      ", d.pulseWidthTarget);
    writeStateLine(out, indent, " pulse_width_mod  ", d.pwmAmount);
    return 0;
}

int vcoLoadValues(CModule* record, std::istream& in)
{
    VcoData& d = dataOf(record);
    readStatePairs(in, [&](const std::string& name, const std::string& value) {
        const char* text = value.c_str();
        if (name == "coarse")
            d.coarse = static_cast<float>(cAtof(text));
        else if (name == "fine")
            d.fine = static_cast<float>(cAtof(text));
        else if (name == "freq_mod1")
            d.fmGain1 = static_cast<float>(cAtof(text));
        else if (name == "freq_mod2")
            d.fmGain2 = static_cast<float>(cAtof(text));
        else if (name == "pulse_width_mod")
            d.pwmAmount = static_cast<float>(cAtof(text));
        else if (name == "range") // whole octaves: a fraction is dropped, not carried into the next value
            d.range = static_cast<float>(truncateToInt(cAtof(text)));
        else if (name == "wave_type")
            d.waveType = truncateToInt(cAtof(text));
        else if (name == "pulse_width")
            glideTo(static_cast<float>(cAtof(text)), d.pulseWidth, d.pulseWidthTarget, d.pulseWidthStep,
                    d.pulseWidthCount, d.pulseWidthLength);
    });
    retune(d);
    setUpWave(record, d);
    reportPanelValues(record, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    return 0;
}

void vcoSetSampleRate(CModule* record, int rate) { dataOf(record).sampleRate = static_cast<float>(rate); }

} // namespace

const float* vcoImpulseTable() noexcept
{
    std::call_once(gImpulseOnce, fillImpulseTable);
    return gImpulse;
}

CModule* create_vco(const char* line)
{
    float rate = 0.0f;
    int bufferSize = 0;
    char name[64] = {};
    if (!line || cSscanf(line, "%f %d %63s", &rate, &bufferSize, name) < 1 || !(rate > 0.0f)) {
        setEngineDiagnostic("can't create module vco from \"%.120s\"\n", line ? line : "");
        return nullptr;
    }
    vcoImpulseTable();
    CModule* record = allocateModuleRecord(sizeof(VcoData));
    if (!record || !initModule(record, 3, 1)) {
        setEngineDiagnostic("can't allocate memory for module vco\n");
        freeModuleRecord(record);
        return nullptr;
    }
    VcoData& d = *new (moduleData(record)) VcoData();
    d.sampleRate = rate;
    d.bufferSize = bufferSize;
    d.log2Rate = std::log(rate) * 1.442695f;
    d.period = d.periodTarget = fastPow2(d.log2Rate - 8.031329f);
    d.effectivePeriod = 0.0038223378f * rate;
    d.gapLength[0] = 0.0007644676f * rate;
    d.gapLength[1] = 0.0030578703f * rate;

    struct EdgeStart {
        float amplitude;
        float time;
        int32_t kind;
    };
    const EdgeStart starts[4] = {
        {1.0f, -1.0f, 0},
        {-1.0f, -0.0007644676f * rate, 1},
        {1.0f, -0.0038223378f * rate, 0},
        {-1.0f, -0.0045868056f * rate, 1},
    };
    for (int e = 0; e < 4; ++e) {
        VcoEdge& edge = d.edges[e];
        edge.amplitude = starts[e].amplitude;
        edge.place(starts[e].time);
        edge.gap = 1.0f;
        edge.kind = starts[e].kind;
    }
    d.cursor = 0;
    d.pulseStarting = true;

    record->tick = vcoPulseSample;
    record->processBlock = vcoPulseBlock;
    record->handleMessage = vcoHandleMessage;
    record->saveState = vcoSaveValues;
    record->loadState = vcoLoadValues;
    record->getParameterValue = vcoGetPanelValue;
    record->setSampleRate = vcoSetSampleRate;
    setModuleInstanceName(record, name);
    setModuleTypeName(record, "vco");
    return record;
}

} // namespace qel
