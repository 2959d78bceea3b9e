// "fidelon_equalizer": both chains are designed at all times and the mode only picks the one that
// runs, so switching modes resumes each chain from its own states.
#include "modules/effects/equalisers/fidelon_equalizer.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/wires.h"
#include "dsp/eq_ramp_tick.h"
#include "modules/effects/equalisers/ramped_eq_chain.h"

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <new>

namespace qel {

namespace {

using Data = FidelonEqualizerData;

constexpr const char* kTypeName = "fidelon_equalizer";
// Coefficient ramp length handed to initialiseEqSection for the four compatibility sections.
constexpr int kCompatRamp = 30;
constexpr float kOffset = 1e-22f;
// Q given to the normal-mode shelves, which have no Q parameter of their own.
constexpr float kShelfQ = 0.7f;

enum Id {
    kLowGainId = 10, kLowFreqId = 14, kHighGainId = 40, kHighFreqId = 44,
    kMid1GainId = 20, kMid1FreqId = 22, kMid1QId = 24,
    kMid2GainId = 30, kMid2FreqId = 32, kMid2QId = 34,
    kRmsOnId = 50, kSoftKneeOnId = 52, kOnOffId = 65535, kWq1CompatId = 1010,
};

// Neither chain's designs see half the rate: the cookbook sections turn unstable beyond it and the
// first-order shelves take tan(w/2).
float heldFrequency(const Data& d, float f) noexcept { return std::min(f, 0.49f * d.sampleRate); }

// Example: 1000 Hz at 48000 Hz gives 1000 × 2π / 48000 ≈ 0.131 rad; at a 32000 Hz rate the 18000
// Hz top of high_freq is first held to 15680 Hz.
float compatRadians(const Data& d, float f) noexcept { return heldFrequency(d, f) * 6.2831855f / d.sampleRate; }

// Only the compatibility chain converts dB to linear; 0.166096404 is log2(10) / 20, so 15 dB gives
// 2^2.491 ≈ 5.62.
float linearGain(float dB) noexcept { return std::exp2(0.166096404f * dB); } // 10^(dB / 20)

// Gathers the current parameter values in Value order, with frequencies held below 0.49 times the
// rate and gains left in dB, and aims one ramp at each; block calls it whenever a change has set
// recompute, handing immediate and countdown on to aimEqRamps.
void applyTargets(Data& d)
{
    float target[Data::kValueCount];
    target[Data::kLowGain] = d.lowGain.getValue();
    target[Data::kLowFreq] = heldFrequency(d, d.lowFreq.getValue());
    target[Data::kMid1Gain] = d.mid1Gain.getValue();
    target[Data::kMid1Freq] = heldFrequency(d, d.mid1Freq.getValue());
    target[Data::kMid1Q] = d.mid1Q.getValue();
    target[Data::kMid2Gain] = d.mid2Gain.getValue();
    target[Data::kMid2Freq] = heldFrequency(d, d.mid2Freq.getValue());
    target[Data::kMid2Q] = d.mid2Q.getValue();
    target[Data::kHighGain] = d.highGain.getValue();
    target[Data::kHighFreq] = heldFrequency(d, d.highFreq.getValue());
    target[Data::kOnOffValue] = d.onOff.getValue();
    aimEqRamps(d.ramps, target, Data::kValueCount, d.immediate, d.countdown, d.recompute);
}

// Ties one normal-mode section to its shape and the indices of its ramped inputs, so tick can
// redesign it only when one of those moved.
struct BandDesign {
    EqShape shape;
    int frequency, q, gain; // ramp indices; q -1 for the shelves' fixed Q
};

// Rows follow Band order, so row b designs sections[b].
constexpr BandDesign kDesigns[Data::kBandCount] = {
    {EqShape::kLowShelf, Data::kLowFreq, -1, Data::kLowGain},
    {EqShape::kPeak, Data::kMid1Freq, Data::kMid1Q, Data::kMid1Gain},
    {EqShape::kPeak, Data::kMid2Freq, Data::kMid2Q, Data::kMid2Gain},
    {EqShape::kHighShelf, Data::kHighFreq, -1, Data::kHighGain},
};

void tick(Data& d)
{
    bool changed[Data::kValueCount];
    // changed[v] tells whether ramp v moved on this step; inverseRate then turns each held
    // frequency into radians per sample.
    stepEqRamps(d.ramps, d.last, changed, Data::kValueCount, d.force);
    const float inverseRate = 1.0f / d.sampleRate;
    for (int b = 0; b < Data::kBandCount; ++b) {
        const BandDesign& band = kDesigns[b];
        // A shelf has no Q ramp (q is -1), so only its frequency and gain are checked.
        if (!changed[band.frequency] && !changed[band.gain] && !(band.q >= 0 && changed[band.q]))
            continue;
        d.sections[b].design(band.shape, eqRadians(d.ramps[band.frequency].current, inverseRate),
                             band.q >= 0 ? d.ramps[band.q].current : kShelfQ, d.ramps[band.gain].current);
    }
    // When the on/off ramp has just reached exactly 0, every normal section is cleared, so
    // switching back on starts them from silence; the compatibility histories are left as they
    // are.
    if (changed[Data::kOnOffValue] && d.ramps[Data::kOnOffValue].current == 0.0f)
        for (EqSection& s : d.sections)
            s.clear();
}

float compatSample(Data& d, float x) noexcept
{
    // Each stage's input history is the previous stage's output history: m1 and m2 serve the low
    // shelf's output and the first peak's input, p1, p2 and q1, q2 do likewise down the chain, and
    // x1 holds the offset input.
    const float u = x + kOffset;
    const float m = rampedFirstOrder(d.compatLowShelf, u, d.x1, d.m1);
    const float p = rampedSecondOrder(d.compatMid1, m, d.m1, d.m2, d.p1, d.p2);
    const float q = rampedSecondOrder(d.compatMid2, p, d.p1, d.p2, d.q1, d.q2);
    const float h = rampedFirstOrder(d.compatHighShelf, q, d.q1, d.h1);
    // Histories shift only after all four stages have run, so each stage used the previous
    // sample's values; the coefficient ramps then advance once.
    d.x1 = u;
    d.m2 = d.m1;
    d.m1 = m;
    d.p2 = d.p1;
    d.p1 = p;
    d.q2 = d.q1;
    d.q1 = q;
    d.h1 = h;
    advanceFirstOrderRamps(d.compatLowShelf);
    d.compatMid1.advanceRamps();
    d.compatMid2.advanceRamps();
    advanceFirstOrderRamps(d.compatHighShelf);
    return h;
}

void block(CModule* record, int n)
{
    Data& d = *fidelonEqualizerData(record);
    // Read once per block, so a mode change takes effect at the next block boundary.
    const bool compat = d.wq1Compat.getValue() > 0.0f;
    // Targets are refreshed at most once per block, before any sample runs.
    if (d.recompute)
        applyTargets(d);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    const float* in = inputOrSilence(record, 1);
    for (int i = 0; i < n; ++i) {
        // Ramps and designs move only on ticks, every kEqTickInterval samples; countdown lives in
        // the data, so the tick grid carries across block boundaries.
        if (d.countdown <= 0) {
            tick(d);
            d.countdown = kEqTickInterval;
        }
        --d.countdown;
        const float x = in[i];
        const float o = d.ramps[Data::kOnOffValue].current;
        // With o at exactly 0 both chains are skipped and hold their states.
        if (o == 0.0f) {
            out[i] = x;
        } else if (compat) {
            out[i] = compatSample(d, x);
        } else {
            float y = d.sections[Data::kLowShelf].process(x);
            y = d.sections[Data::kMid1].process(y);
            y = d.sections[Data::kMid2].process(y);
            y = d.sections[Data::kHighShelf].process(y);
            // Crossfade between dry and equalised: o = 0.25, x = 1 and y = 2 give 1.25.
            out[i] = x + o * (y - x);
        }
    }
}

void clearStates(Data& d) noexcept
{
    for (EqSection& s : d.sections)
        s.clear();
    d.x1 = d.m1 = d.m2 = d.p1 = d.p2 = d.q1 = d.q2 = d.h1 = 0.0f;
}

// Clears both chains' states and makes the next block re-aim every ramp with immediate set; the
// compatibility coefficients keep their designs.
void reset(CModule* record)
{
    Data& d = *fidelonEqualizerData(record);
    clearStates(d);
    d.recompute = true;
    d.immediate = true;
}

// Every change flags recompute for the normal chain, and a load also sets immediate. The
// compatibility section of the changed band is redesigned at once, so both chains always follow
// the parameters.
void parameterChanged(CModule* record, int id, int cause)
{
    Data& d = *fidelonEqualizerData(record);
    d.recompute = true;
    if (cause == kChangeLoaded)
        d.immediate = true;
    switch (id) {
    case kLowGainId:
    case kLowFreqId:
        d.compatLowShelf.setFirstOrderLowShelf(compatRadians(d, d.lowFreq.getValue()),
                                               linearGain(d.lowGain.getValue()));
        break;
    case kMid1GainId:
    case kMid1FreqId:
    case kMid1QId:
        d.compatMid1.setSimplePeak(compatRadians(d, d.mid1Freq.getValue()), linearGain(d.mid1Gain.getValue()),
                                   d.mid1Q.getValue());
        break;
    case kMid2GainId:
    case kMid2FreqId:
    case kMid2QId:
        d.compatMid2.setSimplePeak(compatRadians(d, d.mid2Freq.getValue()), linearGain(d.mid2Gain.getValue()),
                                   d.mid2Q.getValue());
        break;
    case kHighGainId:
    case kHighFreqId:
        d.compatHighShelf.setFirstOrderHighShelf(compatRadians(d, d.highFreq.getValue()),
                                                 linearGain(d.highGain.getValue()));
        break;
    default:
        break;
    }
}

void destroy(CModule* record) { fidelonEqualizerData(record)->~FidelonEqualizerData(); }

} // namespace

CModule* create_fidelon_equalizer(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeName, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), 1, 1, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        d = new (moduleData(record)) Data();
        d->lowGain.init(kLowGainId, -15.0f, 15.0f, 0.0f, "low_gain", 1);
        d->lowFreq.init(kLowFreqId, 40.0f, 400.0f, 80.0f, "low_freq", 1);
        d->highGain.init(kHighGainId, -15.0f, 15.0f, 0.0f, "high_gain", 1);
        d->highFreq.init(kHighFreqId, 4000.0f, 18000.0f, 12000.0f, "high_freq", 1);
        d->mid1Gain.init(kMid1GainId, -15.0f, 15.0f, 0.0f, "mid1_gain", 1);
        d->mid1Freq.init(kMid1FreqId, 100.0f, 10000.0f, 1000.0f, "mid1_freq", 1);
        d->mid1Q.init(kMid1QId, 0.175f, 2.8f, 0.7f, "mid1_Q", 1);
        d->mid2Gain.init(kMid2GainId, -15.0f, 15.0f, 0.0f, "mid2_gain", 1);
        d->mid2Freq.init(kMid2FreqId, 100.0f, 10000.0f, 1000.0f, "mid2_freq", 1);
        d->mid2Q.init(kMid2QId, 0.175f, 2.8f, 0.7f, "mid2_Q", 1);
        d->rmsOn.init(kRmsOnId, 0.0f, 1.0f, 0.0f, "rms_on", 1);
        d->softKneeOn.init(kSoftKneeOnId, 0.0f, 1.0f, 0.0f, "soft_knee_on", 1);
        d->onOff.init(kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", 1);
        d->wq1Compat.init(kWq1CompatId, 0.0f, 1.0f, 0.0f, "wq1_compat", 1);
    } catch (...) {
        if (d)
            d->~FidelonEqualizerData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", kTypeName);
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    // Every value ramp gets the same kEqRampSteps length.
    for (LinearRamp& r : d->ramps)
        r.length = kEqRampSteps;
    // Clamping before the cast keeps the float within int range.
    const int rate = static_cast<int>(std::min(values.sampleRate, 2.0e9f));
    for (RampedBiquad* s : {&d->compatLowShelf, &d->compatMid1, &d->compatMid2, &d->compatHighShelf})
        initialiseEqSection(*s, rate, kCompatRamp);
    clearStates(*d);
    record->processBlock = block;
    record->parameterChanged = parameterChanged;
    record->reset = reset;
    record->destroy = destroy;
    Parameter* order[] = {&d->lowGain,  &d->lowFreq,  &d->highGain, &d->highFreq, &d->mid1Gain,
                          &d->mid1Freq, &d->mid1Q,    &d->mid2Gain, &d->mid2Freq, &d->mid2Q,
                          &d->rmsOn,    &d->softKneeOn, &d->onOff,  &d->wq1Compat};
    for (Parameter* p : order)
        addModuleParameter(record, p, 0);
    // All three flags start true; replaying each parameter as loaded then designs the four
    // compatibility sections, with sampleRate already set for compatRadians.
    d->recompute = d->immediate = d->force = true;
    for (Parameter* p : order)
        parameterChanged(record, p->getIndex(), kChangeLoaded);
    return record;
}

} // namespace qel
