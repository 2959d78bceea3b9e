// "qel_equalizer": the qel equaliser chain on one channel, with its record, callbacks and parameters.
#include "modules/effects/equalisers/qel_equalizer.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/wires.h"
#include "dsp/eq_ramp_tick.h"

#include <new>

namespace qel {

namespace {

using Data = QelEqualizerData;

// Used to parse the line, to name the record and in the allocation diagnostic.
constexpr const char* kTypeName = "qel_equalizer";

// With idOffset 0, initQelEqChain gives lowpass_on id 7 and highpass_on id 60, so these ids
// identify the pass switches in parameterChanged.
enum Id { kLowpassOnId = 7, kHighpassOnId = 60, kRmsOnId = 50, kSoftKneeOnId = 52, kOnOffId = 65535 };

// Offset 0, no prefix, on_off at 65535. The low-pass cutoff runs 40–22000 Hz with default 22000;
// the high-pass runs 10–20000 Hz with default 10.
constexpr QelEqChainLayout kLayout{0, "", kOnOffId, 40.0f, 22000.0f, 22000.0f, 10.0f, 20000.0f, 10.0f};

void block(CModule* record, int n)
{
    Data& d = *qelEqualizerData(record);
    // Targets are applied before the output check, so a pending change is taken up even when there
    // is no output buffer.
    if (d.recompute)
        applyQelEqTargets(d);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    const float* in = inputOrSilence(record, 1);
    // The pass switches are read once per block, so a change takes effect at the next block.
    const bool lowPass = d.lowpassOn.getValue() == 1.0f;
    const bool highPass = d.highpassOn.getValue() == 1.0f;
    const auto run = [&d](int band, float y) { return d.sections[band].process(y); };
    for (int i = 0; i < n; ++i) {
        // One tick every kEqTickInterval samples. A countdown left at 0 makes the first sample of
        // a block tick.
        if (d.countdown <= 0) {
            // Once the on/off fade reaches 0, every section's state is cleared, so switching back
            // on starts from silence.
            if (tickQelEqChain(d))
                for (EqSection& s : d.sections)
                    s.clear();
            d.countdown = kEqTickInterval;
        }
        --d.countdown;
        out[i] = qelEqSample(d, in[i], lowPass, highPass, run);
    }
}

void reset(CModule* record)
{
    Data& d = *qelEqualizerData(record);
    for (EqSection& s : d.sections)
        s.clear();
    // The next block jumps to the targets instead of gliding from the old values.
    d.recompute = true;
    d.immediate = true;
}

void parameterChanged(CModule* record, int id, int cause)
{
    Data& d = *qelEqualizerData(record);
    d.recompute = true;
    // Any change re-aims the ramps. Only a load jumps; other changes glide.
    if (cause == kChangeLoaded)
        d.immediate = true;
    // Toggling a pass filter clears that section, so it does not resume from old history.
    if (id == kLowpassOnId)
        d.sections[Data::kLowPass].clear();
    else if (id == kHighpassOnId)
        d.sections[Data::kHighPass].clear();
}

void destroy(CModule* record) { qelEqualizerData(record)->~QelEqualizerData(); }

} // namespace

CModule* create_qel_equalizer(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeName, line, false, values))
        return nullptr;
    // Two inputs and one output.
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), 2, 1, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        // Constructed in place in the record's memory. If construction or initialisation throws,
        // the object is destroyed if it was built, the record is freed and null is returned.
        d = new (moduleData(record)) Data();
        initQelEqChain(*d, kLayout, values.sampleRate);
        d->rmsOn.init(kRmsOnId, 0.0f, 1.0f, 0.0f, "rms_on", 1);
        d->softKneeOn.init(kSoftKneeOnId, 0.0f, 1.0f, 0.0f, "soft_knee_on", 1);
    } catch (...) {
        if (d)
            d->~QelEqualizerData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", kTypeName);
        return nullptr;
    }
    record->processBlock = block;
    record->parameterChanged = parameterChanged;
    record->reset = reset;
    record->destroy = destroy;
    // 22 pointers: the 18 band parameters, then rms_on, soft_knee_on, on_off and gain.
    Parameter* order[kQelEqBandParameterCount + 4];
    qelEqBandParameters(*d, order);
    order[kQelEqBandParameterCount] = &d->rmsOn;
    order[kQelEqBandParameterCount + 1] = &d->softKneeOn;
    order[kQelEqBandParameterCount + 2] = &d->onOff;
    order[kQelEqBandParameterCount + 3] = &d->gain;
    for (Parameter* p : order)
        addModuleParameter(record, p, 0);
    d->recompute = d->immediate = d->force = true;
    return record;
}

} // namespace qel
