// "auto_wah": the detector runs on every input sample and its envelope sets the sweep at each design update.
#include "modules/effects/wahs_distortions/auto_wah.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/wires.h"
#include "dsp/fast_pow2.h"

#include <new>

namespace qel {

namespace {

using wah_id::kOnOff, wah_id::kCutoff, wah_id::kResonance;
constexpr int kDepth = 3;
constexpr int kEnvFollowFreq = 4;
constexpr int kFilterSelector = 5;
// Also handled: the id of envFollowFreq's modulation companion, so a change to its modulation
// recomputes the detector coefficient as well.
constexpr int kCompanion = ModulatableParameterInterface::kCompanionIdOffset;
constexpr float kTwoPi = 6.2831855f;

// Depth is the base value plus the current modulation ramp, read once per block. The detector
// callback ignores the sample index and runs detect on each input value.
void autoWahBlock(CModule* record, int n)
{
    AutoWahData& d = *autoWahData(record);
    const float* in = inputOrSilence(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!out || n <= 0)
        return;
    const float depth = d.depth.getValue() + d.depth.modulation.ramp.current;
    d.filter.run(in, out, n, d.filterSelector.data.value, depth, [&d](int, float x) { return d.detect(x); });
}

void setCoefficient(AutoWahData& d) noexcept
{
    d.k = kTwoPi * d.envFollowFreq.getValue() * fastPow2(d.envFollowFreq.modulation.ramp.current) /
          d.filter.sampleRate;
    d.km1 = d.k - 1.0f;
}

// Resets the filter with the current selector and on/off state, then clears the ten detector
// stages so the envelope restarts from zero.
void restart(AutoWahData& d) noexcept
{
    d.filter.reset(d.filterSelector.data.value, d.onOff.data.value != 0);
    // The coefficient depends on filter.sampleRate, so it is recomputed after the filter reset.
    setCoefficient(d);
    for (float& s : d.stages)
        s = 0.0f;
}

void autoWahParameterChanged(CModule* record, int id, int cause)
{
    AutoWahData& d = *autoWahData(record);
    // A true result means changeWahSetting took the change. Otherwise only the follow frequency
    // and its companion need any work here.
    if (changeWahSetting(d, id, cause, kFilterSelector, [&d] { restart(d); }))
        return;
    switch (id) {
    case kEnvFollowFreq:
    case kEnvFollowFreq + kCompanion:
        setCoefficient(d);
        break;
    default:
        break;
    }
}

void autoWahReset(CModule* record) { restart(*autoWahData(record)); }

// Does nothing. Output comes only from the block callback.
void autoWahSample(CModule*) {}

void autoWahDestroy(CModule* record) { autoWahData(record)->~AutoWahData(); }

} // namespace

// The record is always named "auto_wah". typeId is used only for parsing the line and for the
// diagnostic.
CModule* createAutoWahVariant(const char* typeId, const char* line, float cutoffMin, float cutoffMax,
                              float cutoffDefault, bool rms) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(typeId, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("auto_wah", sizeof(AutoWahData), 1, 1, values.instanceName);
    if (!record)
        return nullptr;
    AutoWahData* d = nullptr;
    // Parameter setup can throw. If it does, the partly built data is destroyed, the record is
    // freed and nullptr is returned.
    try {
        d = new (moduleData(record)) AutoWahData();
        d->onOff.init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 9);
        d->cutoff.init(kCutoff, cutoffMin, cutoffMax, cutoffDefault, "cutoff", 3);
        d->resonance.init(kResonance, 0.1f, 120.0f, 5.0f, "resonance", 6);
        d->depth.init(kDepth, 0.0f, 20.0f, 3.0f, "depth", 1);
        d->envFollowFreq.init(kEnvFollowFreq, 4.0f, 40.0f, 10.0f, "env_follow_freq", 20);
        d->filterSelector.init(kFilterSelector, 0.0f, 6.0f, 0.0f, "filter_selector", 1);
    } catch (...) {
        if (d)
            d->~AutoWahData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    // The filter is set up after the parameters so it starts from their defaults. setCoefficient
    // runs after it because it reads the filter's sample rate.
    d->filter.init(values.sampleRate, rms ? WahKind::kAutoWahRms : WahKind::kAutoWah, d->cutoff.getValue(),
                   d->resonance.getValue());
    setCoefficient(*d);
    record->processBlock = autoWahBlock;
    record->tick = autoWahSample;
    record->parameterChanged = autoWahParameterChanged;
    record->reset = autoWahReset;
    record->destroy = autoWahDestroy;
    addModuleParameter(record, &d->onOff, 0);
    addModuleParameter(record, &d->cutoff, 0);
    addModuleParameter(record, &d->resonance, 0);
    addModuleParameter(record, &d->depth, 0);
    addModuleParameter(record, &d->envFollowFreq, 0);
    addModuleParameter(record, &d->filterSelector, 0);
    return record;
}

CModule* create_auto_wah(const char* line) noexcept
{
    // The rectifying variant: cutoff from 215 to 2200 Hz, default 976 Hz.
    return createAutoWahVariant("auto_wah", line, 215.0f, 2200.0f, 976.0f, false);
}

} // namespace qel
