// "wah": the LFO value sets the sweep at each design update; switching on fades in from a reset filter.
#include "modules/effects/wahs_distortions/wah.h"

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
constexpr int kSync = 4;
constexpr int kSpeed = 5;
constexpr int kFilterSelector = 6;
constexpr int kCompanion = ModulatableParameterInterface::kCompanionIdOffset;

// There are three inputs: clock, reset and audio. Any that is missing reads as silence.
void wahBlock(CModule* record, int n)
{
    WahData& d = *wahData(record);
    const float* clockIn = inputOrSilence(record, 1);
    const float* resetIn = inputOrSilence(record, 2);
    const float* in = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    if (!out || n <= 0)
        return;
    const float depth = d.depth.getValue() + d.depth.modulation.ramp.current;
    // A modulation of 1 doubles the LFO rate and -1 halves it. The value is read once per block.
    const float rateFactor = fastPow2(d.speed.modulation.ramp.current);
    // The sweep callback ignores the audio value. It advances the clocked LFO using sample i of
    // the clock and reset inputs.
    d.filter.run(in, out, n, d.filterSelector.data.value, depth, [&](int i, float) {
        return advanceClockedPhase(d.clock, d.lfo, clockIn[i], resetIn[i], rateFactor);
    });
}

// Unlike the auto-wah, there is no detector state to clear; only the filter is reset.
void restart(WahData& d) noexcept { d.filter.reset(d.filterSelector.data.value, d.onOff.data.value != 0); }

void wahParameterChanged(CModule* record, int id, int cause)
{
    WahData& d = *wahData(record);
    // A true result means changeWahSetting took the change. Otherwise only speed, its companion
    // and sync need work here.
    if (changeWahSetting(d, id, cause, kFilterSelector, [&d] { restart(d); }))
        return;
    switch (id) {
    case kSpeed:
    case kSpeed + kCompanion:
        // The tempo is set only when the speed actually differs from the clock's tempo.
        if (d.speed.getValue() != d.clock.tempo)
            d.clock.setTempo(d.speed.getValue());
        break;
    case kSync:
        // The clock follows the chosen division at the current speed.
        d.clock.followDivision(d.syncIndex.data.value, d.speed.getValue());
        break;
    default:
        break;
    }
}

void wahReset(CModule* record) { restart(*wahData(record)); }

// Does nothing. Output comes only from the block callback.
void wahSample(CModule*) {}

void wahDestroy(CModule* record) { wahData(record)->~WahData(); }

} // namespace

CModule* create_wah(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("wah", line, false, values))
        return nullptr;
    // The record has three inputs and one output.
    CModule* record = makeControlModuleRecord("wah", sizeof(WahData), 3, 1, values.instanceName);
    if (!record)
        return nullptr;
    WahData* d = nullptr;
    try {
        d = new (moduleData(record)) WahData();
        d->onOff.init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 9);
        d->cutoff.init(kCutoff, 430.0f, 2200.0f, 976.0f, "cutoff", 3);
        d->resonance.init(kResonance, 0.1f, 120.0f, 5.0f, "resonance", 6);
        // The default depth equals its maximum, 1.17.
        d->depth.init(kDepth, 0.0f, 1.17f, 1.17f, "depth", 1);
        d->syncIndex.init(kSync, 0.0f, 24.0f, 0.0f, "sync_index", 1);
        d->speed.init(kSpeed, 5.0f, 500.0f, 120.0f, "speed", 13);
        d->filterSelector.init(kFilterSelector, 0.0f, 5.0f, 0.0f, "filter_selector", 1);
    } catch (...) {
        if (d)
            d->~WahData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module wah\n");
        return nullptr;
    }
    // The filter and clock are set up after the parameters, so the filter starts from the cutoff
    // and resonance defaults.
    d->filter.init(values.sampleRate, WahKind::kWah, d->cutoff.getValue(), d->resonance.getValue());
    d->clock.init(values.sampleRate);
    // A sine LFO with width 0.5.
    d->lfo.init(LfoWaveform::kSine);
    d->lfo.setWidth(0.5f);
    record->processBlock = wahBlock;
    record->tick = wahSample;
    record->parameterChanged = wahParameterChanged;
    record->reset = wahReset;
    record->destroy = wahDestroy;
    addModuleParameter(record, &d->onOff, 0);
    addModuleParameter(record, &d->cutoff, 0);
    addModuleParameter(record, &d->resonance, 0);
    addModuleParameter(record, &d->depth, 0);
    addModuleParameter(record, &d->syncIndex, 0);
    addModuleParameter(record, &d->speed, 0);
    addModuleParameter(record, &d->filterSelector, 0);
    return record;
}

} // namespace qel
