// "qel_equalizer": every value drives a 400-step ramp advanced once per 10-sample tick, and a band is
// redesigned on a tick only when one of its inputs moved, so a change never clicks nor costs a design per sample.
#include "modules/effects/qel_equalizer.h"

#include "dsp/fast_pow2.h"
#include "modules/effects/eq_ramp_tick.h"
#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/gain_stages.h"
#include "modular/wires.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qel {

namespace {

using Data = QelEqualizerData;

// The type name is both the word readControlModuleLine expects at the head of the creation line
// and the name the allocation diagnostic reports.
constexpr const char* kTypeName = "qel_equalizer";

// Parameter ids as registered in create_qel_equalizer. They are not contiguous and do not follow
// the ramp or band order. parameterChanged tests only the two pass switches among them.
enum Id {
    kLowpassOnId = 7, kLowpassFreqId = 8, kLowpassQId = 9,
    kLowGainId = 10, kLowFreqId = 14, kLowQId = 15,
    kHighGainId = 40, kHighFreqId = 44, kHighQId = 45,
    kMid1GainId = 20, kMid1FreqId = 22, kMid1QId = 24,
    kMid2GainId = 30, kMid2FreqId = 32, kMid2QId = 34,
    kHighpassOnId = 60, kHighpassFreqId = 61, kHighpassQId = 62,
    kRmsOnId = 50, kSoftKneeOnId = 52, kOnOffId = 65535, kGainId = 53,
};

// Clamps to [low, high]. A NaN fails v >= low and so takes low.
float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

template <class P>
float octaveTarget(P& p) noexcept
{
    // Modulation counts in octaves. A modulation of 1 on a 1000 Hz frequency gives 2000, and -1
    // gives 500.
    return p.getValue() * fastPow2(p.modulation.getValue());
}

template <class P>
float sumTarget(P& p) noexcept
{
    // Modulation adds directly, so a gain of 3 dB with modulation 2 becomes 5 dB.
    return p.getValue() + p.modulation.getValue();
}

void computeTargets(Data& d, float* target)
{
    // The frequency ceiling. At 44100 Hz it is 21609, so the lowpass default of 22000 is held to
    // 21609.
    const float top = 0.49f * d.sampleRate;
    // When the ramps are about to jump rather than glide (first block, reset or load), Q is capped
    // at 10; otherwise at 150.
    const float qTop = d.immediate ? 10.0f : 150.0f;
    const auto frequency = [&](auto& p) { return holdTo(octaveTarget(p), 1.0f, top); };
    const auto q = [&](auto& p) { return holdTo(octaveTarget(p), 0.175f, qTop); };
    // The dB limits are wider than the parameters' own ±15, so modulation can push a band to ±20.
    const auto dB = [&](auto& p) { return holdTo(sumTarget(p), -20.0f, 20.0f); };
    target[Data::kLowPassFreq] = frequency(d.lowpassFreq);
    target[Data::kLowPassQ] = q(d.lowpassQ);
    target[Data::kLowGain] = dB(d.lowGain);
    target[Data::kLowFreq] = frequency(d.lowFreq);
    target[Data::kLowQ] = q(d.lowQ);
    target[Data::kMid1Gain] = dB(d.mid1Gain);
    target[Data::kMid1Freq] = frequency(d.mid1Freq);
    target[Data::kMid1Q] = q(d.mid1Q);
    target[Data::kMid2Gain] = dB(d.mid2Gain);
    target[Data::kMid2Freq] = frequency(d.mid2Freq);
    target[Data::kMid2Q] = q(d.mid2Q);
    target[Data::kHighGain] = dB(d.highGain);
    target[Data::kHighFreq] = frequency(d.highFreq);
    target[Data::kHighQ] = q(d.highQ);
    target[Data::kHighPassFreq] = frequency(d.highpassFreq);
    target[Data::kHighPassQ] = q(d.highpassQ);
    // The on/off target is used unclamped; the block treats only a ramped value of exactly 0 as
    // off.
    target[Data::kOnOffValue] = d.onOff.getValue();
    // The output gain is a linear factor from 0 to 10.
    target[Data::kGainValue] = holdTo(sumTarget(d.gain), 0.0f, 10.0f);
}

void applyTargets(Data& d)
{
    float target[Data::kValueCount];
    computeTargets(d, target);
    for (int v = 0; v < Data::kValueCount; ++v) {
        // Immediate mode lands every ramp on its target at once; otherwise each ramp glides there
        // over its kEqRampSteps ticks.
        if (d.immediate)
            d.ramps[v].jumpTo(target[v]);
        else
            d.ramps[v].setTarget(target[v]);
    }
    // Zeroing the countdown makes the next sample run a tick, so the jumped values are designed
    // before any audio uses them.
    if (d.immediate)
        d.countdown = 0;
    // Both flags are cleared, so a batch of parameter changes is turned into targets once, at the
    // next block.
    d.recompute = false;
    d.immediate = false;
}

// Maps one section to its ramp indices. A gain of -1 marks a pass, which is designed with gain 0.
struct BandDesign {
    EqShape shape;
    int frequency, q, gain; // ramp indices; gain -1 for the passes
};

// Indexed by Data::Band, so the rows must stay in the Band enum's order.
constexpr BandDesign kDesigns[Data::kBandCount] = {
    {EqShape::kLowPass, Data::kLowPassFreq, Data::kLowPassQ, -1},
    {EqShape::kLowShelf, Data::kLowFreq, Data::kLowQ, Data::kLowGain},
    {EqShape::kPeak, Data::kMid1Freq, Data::kMid1Q, Data::kMid1Gain},
    {EqShape::kPeak, Data::kMid2Freq, Data::kMid2Q, Data::kMid2Gain},
    {EqShape::kHighShelf, Data::kHighFreq, Data::kHighQ, Data::kHighGain},
    {EqShape::kHighPass, Data::kHighPassFreq, Data::kHighPassQ, -1},
};

void tick(Data& d)
{
    bool changed[Data::kValueCount];
    // changed[v], as filled by stepEqRamps, decides below which bands need a new design on this
    // tick.
    stepEqRamps(d.ramps, d.last, changed, Data::kValueCount, d.force);
    const float inverseRate = 1.0f / d.sampleRate;
    for (int b = 0; b < Data::kBandCount; ++b) {
        const BandDesign& band = kDesigns[b];
        // A band is redesigned only when its frequency, Q or (for shelves and peaks) gain ramp
        // moved on this tick.
        if (!changed[band.frequency] && !changed[band.q] && !(band.gain >= 0 && changed[band.gain]))
            continue;
        // The ramped Q's floor: the designs divide by it.
        d.sections[b].design(band.shape, eqRadians(d.ramps[band.frequency].current, inverseRate),
                             std::max(d.ramps[band.q].current, 0.175f),
                             band.gain >= 0 ? d.ramps[band.gain].current : 0.0f);
    }
    // Once the on/off ramp reaches 0, every section's state is wiped, so switching back on starts
    // from rest.
    if (changed[Data::kOnOffValue] && d.ramps[Data::kOnOffValue].current == 0.0f)
        for (EqSection& s : d.sections)
            s.clear();
}

void block(CModule* record, int n)
{
    Data& d = *qelEqualizerData(record);
    // Targets are refreshed before the output check, so changes made while output 1 is unconnected
    // still reach the ramps.
    if (d.recompute)
        applyTargets(d);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    // Only input 1 is read.
    const float* in = inputOrSilence(record, 1);
    // The pass switches are read once per block and count as on only at exactly 1.
    const bool lowPass = d.lowpassOn.getValue() == 1.0f;
    const bool highPass = d.highpassOn.getValue() == 1.0f;
    for (int i = 0; i < n; ++i) {
        // Ticks run every kEqTickInterval samples. A countdown of 0 ticks on the first sample.
        if (d.countdown <= 0) {
            tick(d);
            d.countdown = kEqTickInterval;
        }
        --d.countdown;
        const float x = in[i];
        const float o = d.ramps[Data::kOnOffValue].current;
        // A fully off ramp passes the input untouched and skips the sections.
        if (o == 0.0f) {
            out[i] = x;
            continue;
        }
        float y = x;
        if (lowPass)
            y = d.sections[Data::kLowPass].process(y);
        y = d.sections[Data::kLowShelf].process(y);
        y = d.sections[Data::kMid1].process(y);
        y = d.sections[Data::kMid2].process(y);
        y = d.sections[Data::kHighShelf].process(y);
        if (highPass)
            y = d.sections[Data::kHighPass].process(y);
        // Crossfades dry to the gained chain. With o = 0.5, gain 1, x = 0.2 and y = 0.6, the
        // output is 0.2 + 0.5 × 0.4 = 0.4.
        out[i] = x + o * (d.ramps[Data::kGainValue].current * y - x);
    }
}

// Clears the filter memories and asks the next block to jump all ramps straight to their targets.
void reset(CModule* record)
{
    Data& d = *qelEqualizerData(record);
    for (EqSection& s : d.sections)
        s.clear();
    d.recompute = true;
    d.immediate = true;
}

void parameterChanged(CModule* record, int id, int cause)
{
    Data& d = *qelEqualizerData(record);
    // Any id causes a full recompute of all targets, and a load makes it jump rather than glide.
    d.recompute = true;
    if (cause == kChangeLoaded)
        d.immediate = true;
    // Toggling a pass switch wipes that section's state.
    if (id == kLowpassOnId)
        d.sections[Data::kLowPass].clear();
    else if (id == kHighpassOnId)
        d.sections[Data::kHighPass].clear();
}

// The data was built by placement new in the record's storage, so only its destructor is run here.
void destroy(CModule* record) { qelEqualizerData(record)->~QelEqualizerData(); }

} // namespace

CModule* create_qel_equalizer(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeName, line, false, values))
        return nullptr;
    // The record has two inputs and one output, sized for the data struct.
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), 2, 1, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    // Construction or parameter setup may throw. The catch destroys the data if it was built,
    // frees the record and reports the failure.
    try {
        d = new (moduleData(record)) Data();
        initDirectParameter(d->lowpassOn, kLowpassOnId, "lowpass_on", 0.0f, 0.0f, 1.0f);
        d->lowpassFreq.init(kLowpassFreqId, 40.0f, 22000.0f, 22000.0f, "lowpass_freq", 1);
        d->lowpassQ.init(kLowpassQId, 0.175f, 5.0f, 0.7f, "lowpass_Q", 1);
        d->lowGain.init(kLowGainId, -15.0f, 15.0f, 0.0f, "low_gain", 1);
        d->lowFreq.init(kLowFreqId, 40.0f, 400.0f, 80.0f, "low_freq", 1);
        d->lowQ.init(kLowQId, 0.175f, 2.8f, 0.7f, "low_Q", 1);
        d->highGain.init(kHighGainId, -15.0f, 15.0f, 0.0f, "high_gain", 1);
        d->highFreq.init(kHighFreqId, 4000.0f, 18000.0f, 12000.0f, "high_freq", 1);
        d->highQ.init(kHighQId, 0.175f, 2.8f, 0.7f, "high_Q", 1);
        d->mid1Gain.init(kMid1GainId, -15.0f, 15.0f, 0.0f, "mid1_gain", 1);
        d->mid1Freq.init(kMid1FreqId, 100.0f, 10000.0f, 1000.0f, "mid1_freq", 1);
        d->mid1Q.init(kMid1QId, 0.175f, 2.8f, 0.7f, "mid1_Q", 1);
        d->mid2Gain.init(kMid2GainId, -15.0f, 15.0f, 0.0f, "mid2_gain", 1);
        d->mid2Freq.init(kMid2FreqId, 100.0f, 10000.0f, 1000.0f, "mid2_freq", 1);
        d->mid2Q.init(kMid2QId, 0.175f, 2.8f, 0.7f, "mid2_Q", 1);
        initDirectParameter(d->highpassOn, kHighpassOnId, "highpass_on", 0.0f, 0.0f, 1.0f);
        d->highpassFreq.init(kHighpassFreqId, 10.0f, 20000.0f, 10.0f, "highpass_freq", 1);
        d->highpassQ.init(kHighpassQId, 0.175f, 5.0f, 0.7f, "highpass_Q", 1);
        d->rmsOn.init(kRmsOnId, 0.0f, 1.0f, 0.0f, "rms_on", 1);
        d->softKneeOn.init(kSoftKneeOnId, 0.0f, 1.0f, 0.0f, "soft_knee_on", 1);
        d->onOff.init(kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", 1);
        d->gain.init(kGainId, 0.0f, 10.0f, 1.0f, "gain", 1);
    } catch (...) {
        if (d)
            d->~QelEqualizerData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", kTypeName);
        return nullptr;
    }
    // The sample rate comes from the creation line.
    d->sampleRate = values.sampleRate;
    // All ramps, including on/off and gain, share kEqRampSteps.
    for (LinearRamp& r : d->ramps)
        r.length = kEqRampSteps;
    record->processBlock = block;
    record->parameterChanged = parameterChanged;
    record->reset = reset;
    record->destroy = destroy;
    // The parameters are registered in this order, which differs from both the id order and the
    // ramp order.
    Parameter* order[] = {&d->lowpassOn, &d->lowpassFreq, &d->lowpassQ, &d->lowGain, &d->lowFreq, &d->lowQ,
                          &d->highGain, &d->highFreq, &d->highQ, &d->mid1Gain, &d->mid1Freq, &d->mid1Q,
                          &d->mid2Gain, &d->mid2Freq, &d->mid2Q, &d->highpassOn, &d->highpassFreq,
                          &d->highpassQ, &d->rmsOn, &d->softKneeOn, &d->onOff, &d->gain};
    for (Parameter* p : order)
        addModuleParameter(record, p, 0);
    // The first block therefore computes targets, jumps every ramp to them and ticks on its first
    // sample, with force handed to stepEqRamps.
    d->recompute = d->immediate = d->force = true;
    return record;
}

} // namespace qel
