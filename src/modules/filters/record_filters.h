// What the record-style filters share: control positions, the resonant two-pole section with its
// glides and modulation, panel-position laws, state-text lines and construction refusals.
#pragma once

#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/side_by_side.h"
#include "modular/wires.h"
#include "dsp/fast_pow2.h"
#include "dsp/linear_ramp.h"

#include <cmath>
#include <cstddef>
#include <iosfwd>
#include <limits>
#include <string>
#include <type_traits>

namespace qel::record_filters {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
// Glides last this many control points; a control point falls on every 12th sample.
constexpr int kGlideLength = 100;
constexpr int kControlCountdown = 10;
// 0.9 pi: the highest modulated cutoff in radians per sample.
constexpr float kMaxModulatedCutoff = 2.8274333f;

// The controller position of a message: integer (kind 1) or float (kind 2), anything else 0.
// Limited to 0 .. 127, the range every position law is made for: beyond it the resonance law
// passes critical damping and the section's coefficients turn into NaN.
float messagePosition(const ParameterMessage* message) noexcept;

// A float to int conversion that never overflows: NaN gives 0, huge values the int limits.
int saturatingInt(double value) noexcept;
inline int limitPosition(int position) noexcept { return position < 0 ? 0 : (position > 127 ? 127 : position); }
// Fills a panel answer (kind 1, integer position) for the record.
void fillPosition(CModule* record, int parameterId, int position, ParameterMessage* out) noexcept;

// Damping ratios outside 0 .. 1 make the section grow without bound (below) or its pole angle
// NaN (above); the laws themselves stay between 0.0001 and 0.9901199.
float limitDamping(float z) noexcept;
// z from the resonance r of a construction line: 0.9901199 at r = 0, 0.0001199 at r = 50.
inline float dampingFromResonance(float r) noexcept { return limitDamping(0.9901199f - 0.0198f * r); }
// z from a resonance position: 0.9901 at 0, 0.0001 at 127.
float dampingFromPosition(float p) noexcept;
// Angular cutoff from a cutoff position, 16 Hz times 2^(p / 12.7).
float cutoffFromPosition(float p, float sampleRate) noexcept;
inline float hertzFromPosition(float p) noexcept { return 16.0f * std::exp2(p / 12.7f); }
// Modulation depth in octaves per unit, (16^(p/128) - 1) / 3.
float amountFromPosition(float p) noexcept;
// A cutoff that can enter a section: finite and not negative (a negative one makes it grow).
inline bool usableCutoff(float w) noexcept { return std::isfinite(w) && w >= 0.0f; }

// Impulse-invariant resonant two-pole: the poles of a damped oscillator of angular frequency w
// and damping ratio z. The low-pass numerator gives unity gain at DC.
inline void lowpassCoefficients(float w, float z, float& gain, float& a1, float& a2) noexcept
{
    a1 = -2.0f * std::exp(-w * z) * std::cos(w * std::sqrt(1.0f - z * z));
    a2 = std::exp(-2.0f * w * z);
    gain = 1.0f + a1 + a2;
}
// The band-pass numerator is that of the sampled damped sine, applied to the differentiated input.
inline void bandpassCoefficients(float w, float z, float& b0, float& a1, float& a2) noexcept
{
    const float decay = std::exp(-w * z);
    const float theta = w * std::sqrt(1.0f - z * z);
    a1 = -2.0f * decay * std::cos(theta);
    a2 = std::exp(-2.0f * w * z);
    b0 = decay * std::cos(kPi / 2.0f - theta);
}

// True once every 12 samples; the first time on the 12th sample after construction.
inline bool isControlPoint(int& countdown) noexcept
{
    if (countdown < 0) {
        countdown = kControlCountdown;
        return true;
    }
    --countdown;
    return false;
}

// The gliding controls of the two-pole filters, ahead of each record's section state.
struct TwoPoleControls {
    float sampleRate;
    float cutoffHz;
    LinearRamp cutoffRamp;  // angular cutoff w, radians per sample
    LinearRamp dampingRamp; // damping ratio z
    float b;                // low-pass gain or band-pass b0
    float a1;
    float a2;
    float amount1; // octaves per unit of input 2
    float amount2; // octaves per unit of input 3, carrying the sign of invert
    float invert;  // +1 or -1
    int controlCountdown;

    // Advances both glides one step; answers whether either still had steps to go.
    bool advanceGlides() noexcept
    {
        const bool moving = cutoffRamp.remaining != 0 || dampingRamp.remaining != 0;
        cutoffRamp.advance();
        dampingRamp.advance();
        return moving;
    }
    // The cutoff shifted by the modulation inputs, never above 0.9 pi (a NaN input lands there too).
    float modulatedCutoff(float in2, float in3) const noexcept
    {
        const float w = cutoffRamp.current * fastPow2(in2 * amount1 + in3 * amount2);
        return w <= kMaxModulatedCutoff ? w : kMaxModulatedCutoff;
    }
};

// Sets every field from a construction cutoff (Hz) and damping: both glides at rest there,
// amounts 0, invert +1, the first control point 12 samples ahead. Coefficients are the caller's.
void initTwoPole(TwoPoleControls& c, float sampleRate, float cutoffHz, float damping) noexcept;

// Message ids of the gliding two-pole filters.
enum TwoPoleId { kCutoffId = 1, kResonanceId = 2, kAmount1Id = 3, kAmount2Id = 4, kInvertId = 5 };
// Cutoff and resonance messages and, with modulation, the amounts and invert; always answers 0.
// The low-pass family keeps the cutoff in Hz as well (keepHertz); the band-pass family does not.
int twoPoleMessage(TwoPoleControls& c, const ParameterMessage* message, bool withModulation, bool keepHertz) noexcept;
// The invert switch; it also gives amount2 its sign.
void setInvert(TwoPoleControls& c, bool inverted) noexcept;

// Panel positions (kind 1): ids 1 and 2 from the cutoff and the damping target, ids 3 to 5 from
// the modulation controls when given. Answers 0, or 1 (position 0) for an id without a value.
// The low-pass family rounds its positions; the band-pass family rounds the cutoff and truncates
// the others.
int lowpassPanelValue(CModule* record, int id, float cutoffHz, float damping, const TwoPoleControls* modulation,
                      ParameterMessage* out) noexcept;
int bandpassPanelValue(CModule* record, int id, float cutoffHz, float damping, const TwoPoleControls* modulation,
                       ParameterMessage* out) noexcept;

// The controls lead the data of every two-pole filter record.
inline TwoPoleControls& controlsOf(CModule* record) noexcept
{
    return *static_cast<TwoPoleControls*>(moduleData(record));
}
// Installs the message, panel-value, save, load and sample-rate callbacks of the low-pass family
// or of the band-pass resonators, with or without the modulation controls (ids 3 to 5).
void installLowpassControls(CModule* record, bool withModulation) noexcept;
void installBandpassControls(CModule* record, bool withModulation) noexcept;

// The construction line of the two-pole filters: "%f %d %f %f %63s" (sample rate, buffer size,
// cutoff in Hz, resonance or damping, instance name). False, with the diagnostic set, when a
// value is missing, the sample rate is not positive or the cutoff is negative or not finite.
struct TwoPoleLine {
    float sampleRate;
    float cutoffHz;
    float resonance;
    char name[64];
};
bool readTwoPoleLine(const char* typeId, const char* line, TwoPoleLine& out) noexcept;

// The construction line of the one-pole filters: "%f %d %f %63s" (sample rate, buffer size,
// cutoff in Hz, instance name), refused as the two-pole line is.
struct OnePoleLine {
    float sampleRate;
    float cutoffHz;
    char name[64];
};
bool readOnePoleLine(const char* typeId, const char* line, OnePoleLine& out) noexcept;
// A cutoff in Hz that a one-pole filter can take: finite and not negative.
inline bool usableHertz(float hz) noexcept { return std::isfinite(hz) && hz >= 0.0f; }
// The loaded value of a state-text line: a number and finite.
bool readFinite(const std::string& text, float& value) noexcept;

// One state-text line: indent, the name field as given (padding included), the value as %g.
void writeStateLine(std::ostream& out, const char* indent, const char* field, double value);
void writeStateLine(std::ostream& out, const char* indent, const char* field, int value);
// Reads the next name and value words of a module block; false at the block's end.
bool readStatePair(std::istream& in, std::string& name, std::string& value);
// Reports ids to the GUI after a load, only for saved records with a value writer.
void reportValues(CModule* record, const int* ids, int count);

// Construction: the factories' shared steps and refusals (null record and the diagnostic).
CModule* refuseLine(const char* typeId, const char* line, const char* why) noexcept;
// Allocates the record with its module data and ports, sets type and instance names.
CModule* makeRecord(const char* typeId, const char* line, std::size_t dataSize, int inputs, int outputs,
                    const char* instanceName) noexcept;
// The sample rate of a construction line or a sample-rate change: finite and positive.
inline bool usableSampleRate(float rate) noexcept { return std::isfinite(rate) && rate > 0.0f; }

// The coefficients of a two-pole section: b is the low-pass gain or the band-pass b0.
struct Coefficients {
    float b;
    float a1;
    float a2;
};

// The memory a record keeps of one section: the previous input and two previous outputs.
struct SectionMemory {
    float x1, y1, y2;

    template <class Data>
    static SectionMemory load(const Data& d) noexcept
    {
        return {d.x1, d.y1, d.y2};
    }
    template <class Data>
    void store(Data& d) const noexcept
    {
        d.x1 = x1;
        d.y1 = y1;
        d.y2 = y2;
    }
    // Moves the memory on by the output y of input x; answers y.
    float push(float y, float x) noexcept
    {
        y2 = y1;
        y1 = y;
        x1 = x;
        return y;
    }
};

// The memory of two sections in cascade: the first section's outputs s, the second's y.
struct CascadeMemory {
    float x1, s1, s2, y1, y2;

    template <class Data>
    static CascadeMemory load(const Data& d) noexcept
    {
        return {d.x1, d.s1, d.s2, d.y1, d.y2};
    }
    template <class Data>
    void store(Data& d) const noexcept
    {
        d.x1 = x1;
        d.s1 = s1;
        d.s2 = s2;
        d.y1 = y1;
        d.y2 = y2;
    }
    // Moves the memory on by the outputs s and y of input x; answers y.
    float push(float s, float y, float x) noexcept
    {
        s2 = s1;
        s1 = s;
        y2 = y1;
        y1 = y;
        x1 = x;
        return y;
    }
};

// The cutoff and damping the coefficients of a run were last designed for; none at first.
struct DesignedFor {
    float w = std::numeric_limits<float>::quiet_NaN();
    float z = std::numeric_limits<float>::quiet_NaN();
};

// The two designs a gliding two-pole filter is built on, with the controls that go with each.
struct LowpassDesign {
    static constexpr bool kLowpassControls = true;
    static void coefficients(float w, float z, Coefficients& k) noexcept { lowpassCoefficients(w, z, k.b, k.a1, k.a2); }
};
struct BandpassDesign {
    static constexpr bool kLowpassControls = false;
    static void coefficients(float w, float z, Coefficients& k) noexcept { bandpassCoefficients(w, z, k.b, k.a1, k.a2); }
};

// Filters whose inputs 2 and 3 shift the cutoff recompute at every control point, since the
// inputs may have moved it even with both glides at rest.
template <class Design>
struct Modulated : Design {
    static constexpr int kInputs = 3;
    static constexpr bool kModulated = true;
    static void controlPoint(TwoPoleControls& c, const float* in2, const float* in3, int i, Coefficients& k,
                             bool /*alone*/) noexcept
    {
        c.advanceGlides();
        Design::coefficients(c.modulatedCutoff(in2[i], in3[i]), c.dampingRamp.current, k);
    }
    // The same within a run of blocks: the design is a function of cutoff and damping alone, so
    // a control point that meets the pair it last designed for keeps the coefficients.
    static void controlPoint(TwoPoleControls& c, const float* in2, const float* in3, int i, Coefficients& k,
                             DesignedFor& last) noexcept
    {
        c.advanceGlides();
        const float w = c.modulatedCutoff(in2[i], in3[i]);
        const float z = c.dampingRamp.current;
        if (w == last.w && z == last.z)
            return;
        Design::coefficients(w, z, k);
        last = {w, z};
    }
};
// Filters with the audio input only; each decides what a control point recomputes.
template <class Design>
struct Unmodulated : Design {
    static constexpr int kInputs = 1;
    static constexpr bool kModulated = false;
};

// The one-sample path's step: the filter's tickStep where it has one, else its step.
template <class F, class State, class K>
inline float aloneStep(State& s, const K& k, float x) noexcept
{
    if constexpr (requires { F::tickStep(s, k, x); })
        return F::tickStep(s, k, x);
    else
        return F::step(s, k, x);
}

// A control point on the block path: modulated filters skip a design they already made.
template <class F>
inline void blockControlPoint(TwoPoleControls& c, const float* in2, const float* in3, int i, Coefficients& k,
                              DesignedFor& designed) noexcept
{
    if constexpr (F::kModulated)
        F::controlPoint(c, in2, in3, i, k, designed);
    else
        F::controlPoint(c, in2, in3, i, k, false);
}

// The block callback of a gliding two-pole filter F (the one-sample path with kAlone), where F gives:
//   Data       its record data, TwoPoleControls first;
//   State      its section memory, SectionMemory or CascadeMemory;
//   step       its difference equation, step(State&, const Coefficients&, x) -> output;
//   tickStep   where the one-sample path differs, what it does instead;
//   controlPoint(c, in2, in3, i, k, alone)  the coefficients at a control point (in2, in3 null
//              without modulation inputs; alone on the one-sample path);
// and kInputs, kModulated, coefficients() and kLowpassControls by its Modulated/Unmodulated base.
template <class F, bool kAlone>
void twoPoleRun(CModule* record, int n) noexcept
{
    auto* d = static_cast<typename F::Data*>(moduleData(record));
    TwoPoleControls& c = d->controls;
    const float* in1 = getInputSamples(record, 1);
    const float* in2 = F::kInputs == 3 ? getInputSamples(record, 2) : nullptr;
    const float* in3 = F::kInputs == 3 ? getInputSamples(record, 3) : nullptr;
    float* out = getOutputSamples(record, 1);
    if (!in1 || (F::kInputs == 3 && (!in2 || !in3)) || !out)
        return;
    Coefficients k{c.b, c.a1, c.a2};
    auto s = F::State::load(*d);
    int countdown = c.controlCountdown;
    DesignedFor designed;
    for (int i = 0; i < n; ++i) {
        if constexpr (kAlone) {
            // One sample at a time the new coefficients start with the next sample.
            out[i] = aloneStep<F>(s, k, in1[i]);
            if (isControlPoint(countdown))
                F::controlPoint(c, in2, in3, i, k, true);
        } else {
            if (isControlPoint(countdown))
                blockControlPoint<F>(c, in2, in3, i, k, designed);
            out[i] = F::step(s, k, in1[i]);
        }
    }
    c.b = k.b;
    c.a1 = k.a1;
    c.a2 = k.a2;
    c.controlCountdown = countdown;
    s.store(*d);
}
// The voices of a two-pole filter F side by side: each lane is twoPoleRun's loop for one record.
template <class F>
struct TwoPoleLane {
    TwoPoleControls* c;
    const float* in1;
    const float* in2;
    const float* in3;
    float* out;
    Coefficients k;
    typename F::State s;
    int countdown;
    DesignedFor designed;

    void step(int i) noexcept
    {
        if (isControlPoint(countdown))
            blockControlPoint<F>(*c, in2, in3, i, k, designed);
        out[i] = F::step(s, k, in1[i]);
    }
};
template <class F>
void twoPoleSideBySide(CModule* const* records, int count, int n) noexcept
{
    TwoPoleLane<F> lanes[kSideBySideMost];
    typename F::Data* data[kSideBySideMost];
    int m = 0;
    for (int r = 0; r < count; ++r) {
        auto* d = static_cast<typename F::Data*>(moduleData(records[r]));
        TwoPoleControls& c = d->controls;
        const float* in1 = getInputSamples(records[r], 1);
        const float* in2 = F::kInputs == 3 ? getInputSamples(records[r], 2) : nullptr;
        const float* in3 = F::kInputs == 3 ? getInputSamples(records[r], 3) : nullptr;
        float* out = getOutputSamples(records[r], 1);
        if (!in1 || (F::kInputs == 3 && (!in2 || !in3)) || !out)
            continue;
        lanes[m] = {&c, in1, in2, in3, out, Coefficients{c.b, c.a1, c.a2}, F::State::load(*d), c.controlCountdown, {}};
        data[m++] = d;
    }
    runLanes(lanes, m, n);
    for (int j = 0; j < m; ++j) {
        TwoPoleControls& c = data[j]->controls;
        c.b = lanes[j].k.b;
        c.a1 = lanes[j].k.a1;
        c.a2 = lanes[j].k.a2;
        c.controlCountdown = lanes[j].countdown;
        lanes[j].s.store(*data[j]);
    }
}
// Registered when a factory of F first refers to it, as the library loads.
template <class F>
inline const bool kTwoPoleRunsSideBySide = registerSideBySide(twoPoleRun<F, false>, twoPoleSideBySide<F>);

// A tick that runs one sample through a run of n samples.
template <void (*kRun)(CModule*, int) noexcept>
void runOne(CModule* record) noexcept
{
    kRun(record, 1);
}

// The factory of a gliding two-pole filter F: its construction line, both glides at rest, the
// first coefficients from the unlimited construction cutoff, its callbacks and controls.
template <class F>
CModule* createTwoPole(const char* typeId, const char* line) noexcept
{
    using Data = typename F::Data;
    static_assert(std::is_standard_layout_v<Data> && offsetof(Data, controls) == 0);
    TwoPoleLine values;
    if (!readTwoPoleLine(typeId, line, values))
        return nullptr;
    CModule* record = makeRecord(typeId, line, sizeof(Data), F::kInputs, 1, values.name);
    if (!record)
        return nullptr;
    TwoPoleControls& c = controlsOf(record);
    initTwoPole(c, values.sampleRate, values.cutoffHz, dampingFromResonance(values.resonance));
    Coefficients k{};
    F::coefficients(c.cutoffRamp.current, c.dampingRamp.current, k);
    c.b = k.b;
    c.a1 = k.a1;
    c.a2 = k.a2;
    record->tick = runOne<twoPoleRun<F, true>>;
    record->processBlock = twoPoleRun<F, false>;
    static_cast<void>(kTwoPoleRunsSideBySide<F>);
    if (F::kLowpassControls)
        installLowpassControls(record, F::kModulated);
    else
        installBandpassControls(record, F::kModulated);
    return record;
}

// The block callback of a filter F whose coefficients change only between blocks (the one-sample
// path with kAlone), where F gives:
//   Data       its record data;
//   State      its memory, with load(const Data&) and store(Data&);
//   Fixed      its coefficients, taken from the record by fixedOf(const Data&) and held over a block;
//   step       its difference equation, step(State&, const Fixed&, x) -> output;
//   tickStep   where the one-sample path differs, what it does instead.
template <class F, bool kAlone>
void fixedRun(CModule* record, int n) noexcept
{
    auto* d = static_cast<typename F::Data*>(moduleData(record));
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    const typename F::Fixed k = F::fixedOf(*d);
    auto s = F::State::load(*d);
    for (int i = 0; i < n; ++i)
        out[i] = kAlone ? aloneStep<F>(s, k, in[i]) : F::step(s, k, in[i]);
    s.store(*d);
}

// The voices of a filter F with fixed coefficients side by side: each lane is fixedRun's loop.
template <class F>
struct FixedLane {
    const float* in;
    float* out;
    typename F::Fixed k;
    typename F::State s;

    void step(int i) noexcept { out[i] = F::step(s, k, in[i]); }
};
template <class F>
void fixedSideBySide(CModule* const* records, int count, int n) noexcept
{
    FixedLane<F> lanes[kSideBySideMost];
    typename F::Data* data[kSideBySideMost];
    int m = 0;
    for (int r = 0; r < count; ++r) {
        auto* d = static_cast<typename F::Data*>(moduleData(records[r]));
        const float* in = getInputSamples(records[r], 1);
        float* out = getOutputSamples(records[r], 1);
        if (!in || !out)
            continue;
        lanes[m] = {in, out, F::fixedOf(*d), F::State::load(*d)};
        data[m++] = d;
    }
    runLanes(lanes, m, n);
    for (int j = 0; j < m; ++j)
        lanes[j].s.store(*data[j]);
}
template <class F>
inline const bool kFixedRunsSideBySide = registerSideBySide(fixedRun<F, false>, fixedSideBySide<F>);

// The one-pole filters' cutoff message (id 1): 16 Hz times 2^(p / 13), the coefficients at once.
constexpr int kOnePoleCutoffId = 1;
template <class F>
int onePoleMessage(CModule* record, ParameterMessage* m)
{
    if (!m || m->parameterId != kOnePoleCutoffId)
        return 0;
    auto& d = *static_cast<typename F::Data*>(moduleData(record));
    const double p = messagePosition(m);
    d.cutoffHz = static_cast<float>(std::exp(0.05331901403573844 * p + 2.7725887298583984));
    F::setCoefficients(d);
    return 0;
}

// A sample-rate change recomputes the one-pole coefficients for the same cutoff in Hz.
template <class F>
void onePoleSampleRate(CModule* record, int rate)
{
    if (rate <= 0)
        return;
    auto& d = *static_cast<typename F::Data*>(moduleData(record));
    d.sampleRate = static_cast<float>(rate);
    F::setCoefficients(d);
}

// The panel position of a one-pole cutoff: 13 log2(f / 16), truncated.
inline int onePoleCutoffPosition(float cutoffHz) noexcept
{
    return limitPosition(saturatingInt(13.0f * std::log2(cutoffHz) - 52.0f));
}

// Reads a one-pole filter's state text: apply(v) for each usable "cutoff" in Hz, settle() after the
// last line; the panel value is reported to the GUI afterwards.
template <class Apply, class Settle>
void loadOnePoleCutoff(CModule* record, std::istream& in, float sampleRate, Apply&& apply, Settle&& settle)
{
    std::string name, text;
    while (readStatePair(in, name, text)) {
        float v = 0.0f;
        if (name == "cutoff" && readFinite(text, v) && usableHertz(v) && std::isfinite(kTwoPi * v / sampleRate))
            apply(v);
    }
    settle();
    static const int ids[] = {kOnePoleCutoffId};
    reportValues(record, ids, 1);
}

// The factory of a one-pole filter F (Data with sampleRate and cutoffHz first; setCoefficients,
// panelValue, save and load its own): its construction line, coefficients and callbacks.
template <class F>
CModule* createOnePole(const char* typeId, const char* line) noexcept
{
    using Data = typename F::Data;
    OnePoleLine values;
    if (!readOnePoleLine(typeId, line, values))
        return nullptr;
    CModule* record = makeRecord(typeId, line, sizeof(Data), 1, 1, values.name);
    if (!record)
        return nullptr;
    Data& d = *static_cast<Data*>(moduleData(record));
    d.sampleRate = values.sampleRate;
    d.cutoffHz = values.cutoffHz;
    F::setCoefficients(d);
    record->tick = runOne<fixedRun<F, true>>;
    record->processBlock = fixedRun<F, false>;
    static_cast<void>(kFixedRunsSideBySide<F>);
    record->handleMessage = onePoleMessage<F>;
    record->saveState = F::save;
    record->loadState = F::load;
    record->getParameterValue = F::panelValue;
    record->setSampleRate = onePoleSampleRate<F>;
    return record;
}

} // namespace qel::record_filters
