// "eq_3band": a band parameter redesigns its section at once and the coefficient ramps smooth the
// change; the designs never see a frequency at or beyond half the rate.
#include "modules/effects/equalisers/eq_3band.h"

#include "modules/effects/equalisers/ramped_eq_chain.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/wires.h"

#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <new>

namespace qel {

namespace {

using Data = Eq3BandData;

// Registered parameter ids run from 2 to 9 (see the enum below); only the first three sections and
// the amplitude act on them in parameterChanged.
constexpr const char* kTypeName = "eq_3band";
// Coefficient ramp length handed to initialiseEqSection for each of the three sections in
// create_eq_3band.
constexpr int kCoefficientRamp = 30;
// Length given to amplitudeRamp, which block advances once per sample, so an amplitude change from
// a message glides over 250 samples.
constexpr int kAmplitudeRamp = 250;
// Added to every input sample in block; the sum, not the raw input, is what goes into x1, so the
// low shelf's previous input carries the same offset as its current one.
constexpr float kOffset = 1e-22f;

// Ids 2 to 9 select a case in parameterChanged; on_off's 65535 falls to the default there, since
// block reads its position directly.
enum Id {
    kLowCutoffId = 2, kLowGainId = 3, kPeakCutoffId = 4, kPeakGainId = 5, kPeakQId = 6,
    kHighCutoffId = 7, kHighGainId = 8, kAmplitudeId = 9, kOnOffId = 65535,
};

// The first-order designs take tan(w/2): a corner at or beyond half the rate has no finite value.
float radians(const Data& d, float frequency) noexcept
{
    // Example at an 11025 Hz rate: the 8000 Hz top of high_cutoff is held to 0.49 × 11025 =
    // 5402.25 Hz, which gives 5402.25 × 2π / 11025 ≈ 3.079 rad.
    const float f = std::min(frequency, 0.49f * d.sampleRate);
    return f * 6.2831855f / d.sampleRate;
}

// A shelf or the peak is redesigned from all of its parameters whichever of them moved, so each
// section always matches the current values.
void parameterChanged(CModule* record, int id, int cause)
{
    Data& d = *eq3BandData(record);
    switch (id) {
    case kLowCutoffId:
    case kLowGainId:
        d.lowShelf.setFirstOrderLowShelf(radians(d, d.lowCutoff.getValue()), d.lowGain.getValue());
        break;
    case kPeakCutoffId:
    case kPeakGainId:
    case kPeakQId:
        d.peak.setSimplePeak(radians(d, d.peakCutoff.getValue()), d.peakGain.getValue(), d.peakQ.getValue());
        break;
    case kHighCutoffId:
    case kHighGainId:
        d.highShelf.setFirstOrderHighShelf(radians(d, d.highCutoff.getValue()), d.highGain.getValue());
        break;
    case kAmplitudeId:
        // On load the amplitude jumps, so the module starts at its stored level; any other cause
        // glides there.
        if (cause == kChangeLoaded)
            d.amplitudeRamp.jumpTo(d.amplitude.getValue());
        else
            d.amplitudeRamp.setTarget(d.amplitude.getValue());
        break;
    default:
        break;
    }
}

void block(CModule* record, int n)
{
    Data& d = *eq3BandData(record);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    const float* in = inputOrSilence(record, 1);
    // Off: the input is copied through and the histories and ramps stay frozen, so switching back
    // on resumes where it stopped; memmove keeps the copy correct if the input buffer overlaps the
    // output.
    if (d.onOff.getPosition() == 0) {
        std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    RampedBiquad& l = d.lowShelf;
    RampedBiquad& p = d.peak;
    RampedBiquad& h = d.highShelf;
    // Histories are cached in locals for the loop and written back after it. The low shelf's
    // output is the peak's input, so m1 and m2 serve as both the low shelf's output history and
    // the peak's input history; p1 likewise links the peak to the high shelf.
    float x1 = d.x1, m1 = d.m1, m2 = d.m2, p1 = d.p1, p2 = d.p2, h1 = d.h1;
    for (int i = 0; i < n; ++i) {
        const float x = in[i] + kOffset;
        const float m = rampedFirstOrder(l, x, x1, m1);
        const float pk = rampedSecondOrder(p, m, m1, m2, p1, p2);
        const float hs = rampedFirstOrder(h, pk, p1, h1);
        // The amplitude uses the ramp's value before this sample's advance.
        out[i] = d.amplitudeRamp.current * hs;
        // Histories shift only after all three stages have run, so each stage sees the previous
        // sample's values.
        x1 = x;
        m2 = m1;
        m1 = m;
        p2 = p1;
        p1 = pk;
        h1 = hs;
        // Coefficient ramps advance once per sample, after the sample is computed.
        advanceFirstOrderRamps(l);
        p.advanceRamps();
        advanceFirstOrderRamps(h);
        d.amplitudeRamp.advance();
    }
    d.x1 = x1;
    d.m1 = m1;
    d.m2 = m2;
    d.p1 = p1;
    d.p2 = p2;
    d.h1 = h1;
}

// Clears only the histories; the coefficients and the amplitude ramp keep their values.
void clearState(Data& d) noexcept { d.x1 = d.m1 = d.m2 = d.p1 = d.p2 = d.h1 = 0.0f; }

void reset(CModule* record) { clearState(*eq3BandData(record)); }

// The data was built with placement new inside the record, so its destructor is called explicitly;
// the record itself is not freed here.
void destroy(CModule* record) { eq3BandData(record)->~Eq3BandData(); }

} // namespace

CModule* create_eq_3band(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeName, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), 1, 1, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    // The inits can throw; on failure any constructed data is destroyed, the record freed, a
    // diagnostic set and null returned.
    try {
        d = new (moduleData(record)) Data();
        d->onOff.init(kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", 9);
        d->lowCutoff.init(kLowCutoffId, 30.0f, 400.0f, 200.0f, "low_cutoff", 3);
        d->lowGain.init(kLowGainId, 0.0334f, 31.6228f, 1.0f, "low_gain", 10);
        d->peakCutoff.init(kPeakCutoffId, 220.0f, 4000.0f, 400.0f, "peak_cutoff", 3);
        d->peakGain.init(kPeakGainId, 0.0334f, 31.6228f, 1.0f, "peak_gain", 10);
        d->peakQ.init(kPeakQId, 0.4f, 8.0f, 1.0f, "peak_Q", 2);
        d->highCutoff.init(kHighCutoffId, 1000.0f, 8000.0f, 2000.0f, "high_cutoff", 3);
        d->highGain.init(kHighGainId, 0.0334f, 31.6228f, 1.0f, "high_gain", 10);
        d->amplitude.init(kAmplitudeId, 0.0f, 2.0f, 1.0f, "amplitude", 10);
    } catch (...) {
        if (d)
            d->~Eq3BandData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", kTypeName);
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    // Clamping before the cast keeps the float within int range.
    const int rate = static_cast<int>(std::min(values.sampleRate, 2.0e9f));
    for (RampedBiquad* s : {&d->lowShelf, &d->peak, &d->highShelf})
        initialiseEqSection(*s, rate, kCoefficientRamp);
    d->amplitudeRamp.length = kAmplitudeRamp;
    clearState(*d);
    record->processBlock = block;
    record->parameterChanged = parameterChanged;
    record->reset = reset;
    record->destroy = destroy;
    // Registration order; the loop after it replays every parameter as loaded, designing all three
    // sections and jumping the amplitude ramp. sampleRate must already be set by then, since
    // radians divides by it.
    Parameter* order[] = {&d->onOff,     &d->lowCutoff,  &d->lowGain,  &d->peakCutoff, &d->peakGain,
                          &d->peakQ,     &d->highCutoff, &d->highGain, &d->amplitude};
    for (Parameter* p : order)
        addModuleParameter(record, p, 0);
    for (Parameter* p : order)
        parameterChanged(record, p->getIndex(), kChangeLoaded);
    return record;
}

} // namespace qel
