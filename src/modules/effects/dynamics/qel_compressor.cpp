// "qel_compressor": the mono member of the qel compressor family; no on/off, no mix, a peak output meter.
#include "modules/effects/dynamics/qel_compressor.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/wires.h"

#include <cmath>
#include <new>

namespace qel {

namespace {

using Data = QelCompressorData;
using Core = QelCompressorCore;

constexpr const char* kTypeName = "qel_compressor";

// Each block reports the meter values first, then aims the ramps if a parameter changed, then runs
// the samples.
void block(CModule* record, int n)
{
    Data& d = *qelCompressorData(record);
    Core& c = d.core;
    float* out = getOutputSamples(record, 1);
    // With no output buffer, the sample loop is skipped, but the targets are still applied.
    if (!out)
        n = 0;
    if (n > 0)
        c.report(record);
    if (c.dirty) {
        // The order follows the core's value indices. The last slot is on/off, held at 1 because
        // this module has no on/off.
        const float targets[Core::kValueCount] = {d.sideChainGain.getValue(), d.threshold.getValue(),
                                                  d.ratio.getValue(),         d.attack.getValue(),
                                                  d.release.getValue(),       d.outputGain.getValue(),
                                                  1.0f};
        c.applyTargets(targets, d.rmsOn.data.value, d.softKneeOn.data.value);
    }
    if (n <= 0)
        return;
    const float* x = inputOrSilence(record, 1);
    const float* k = inputOrSilence(record, 2);
    for (int i = 0; i < n; ++i) {
        // The control tick steps the ramps and refreshes the derived factors once every 10
        // samples.
        if (c.countdown <= 0) {
            c.tick(record, false);
            c.countdown = 10;
        }
        --c.countdown;
        // The control input is scaled by 10 and by the side-chain factor. The audio is scaled by
        // 10 through the gain and back by 0.1 for output, so the meter sees ten times the output.
        const float g = c.gainOf(10.0f * c.controlGain * k[i]);
        const float y = 10.0f * x[i] * g * c.outputFactor;
        out[i] = 0.1f * y;
        c.meter(record, std::fabs(y));
    }
}

void reset(CModule* record) { qelCompressorData(record)->core.reset(); }

// Any change marks the targets dirty for the next block; a change from loading also sets snap.
void parameterChanged(CModule* record, int, int cause)
{
    Core& c = qelCompressorData(record)->core;
    c.dirty = true;
    if (cause == kChangeLoaded)
        c.snap = true;
}

// The data was built with placement new, so the destructor runs here explicitly.
void destroy(CModule* record) { qelCompressorData(record)->~QelCompressorData(); }

} // namespace

CModule* create_qel_compressor(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeName, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), 2, 1, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    // Initialising a parameter may throw; on failure the partly built data is destroyed, the
    // record is freed and a diagnostic is set.
    try {
        d = new (moduleData(record)) Data();
        d->sideChainGain.init(10, -20.0f, 20.0f, 0.0f, "side_chain_gain", 1);
        d->threshold.init(11, -12.0f, 12.0f, 0.0f, "threshold", 1);
        d->ratio.init(12, 1.0f, 16.0f, 1.0f, "ratio", 1);
        d->attack.init(13, 0.1f, 200.0f, 1.0f, "attack", 1);
        d->release.init(14, 1.0f, 2000.0f, 100.0f, "release", 1);
        d->outputGain.init(30, -20.0f, 20.0f, 0.0f, "output_gain", 1);
        d->rmsOn.init(22, 0.0f, 1.0f, 0.0f, "rms_on", 1);
        d->softKneeOn.init(24, 0.0f, 1.0f, 0.0f, "soft_knee_on", 1);
    } catch (...) {
        if (d)
            d->~QelCompressorData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", kTypeName);
        return nullptr;
    }
    record->processBlock = block;
    record->reset = reset;
    record->parameterChanged = parameterChanged;
    record->destroy = destroy;
    // The parameters are registered in this fixed order.
    Parameter* order[] = {&d->sideChainGain, &d->threshold, &d->ratio,  &d->attack,
                          &d->release,       &d->outputGain, &d->rmsOn, &d->softKneeOn};
    for (Parameter* p : order)
        addModuleParameter(record, p, 0);
    // The core is initialised last, with a report offset of 0.
    d->core.init(values.sampleRate, 0);
    return record;
}

} // namespace qel
