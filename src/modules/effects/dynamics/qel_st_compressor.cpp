// "qel_st_compressor": the stereo member of the qel compressor family, its settings unclamped after modulation.
#include "modules/effects/dynamics/qel_st_compressor.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/wires.h"

#include <new>

namespace qel {

namespace {

using Data = QelStCompressorData;

constexpr const char* kTypeName = "qel_st_compressor";

void block(CModule* record, int n)
{
    Data& d = *qelStCompressorData(record);
    float* outL = getOutputSamples(record, 1);
    float* outR = getOutputSamples(record, 2);
    // With an output missing, only the parameter step runs.
    if (!outL || !outR)
        n = 0;
    // Inputs 1 and 2 carry the audio, which is also the mix's dry signal, and 3 and 4 the detector
    // keys; false leaves the modulated targets unclamped.
    runQelStereoCompressor(record, d.parameters, d.core, inputOrSilence(record, 1), inputOrSilence(record, 2),
                           inputOrSilence(record, 3), inputOrSilence(record, 4), outL, outR, n, false);
}

// Only the compressor's state clears; parameter values stay, and the next block jumps the ramps to
// them.
void reset(CModule* record) { qelStCompressorData(record)->core.reset(); }

void parameterChanged(CModule* record, int, int cause)
{
    QelCompressorCore& c = qelStCompressorData(record)->core;
    // Every id marks the compressor dirty, so the next block retargets its ramps; after a load it
    // jumps them instead.
    c.dirty = true;
    if (cause == kChangeLoaded)
        c.snap = true;
}

// Later attack and release designs use the new rate; the RMS detector, the output smoother and
// the mix's smoothing keep the construction rate.
void setSampleRate(CModule* record, int rate)
{
    if (rate > 0)
        qelStCompressorData(record)->core.sampleRate = static_cast<float>(rate);
}

// The data was placement-constructed inside the record, so it is destroyed explicitly.
void destroy(CModule* record) { qelStCompressorData(record)->~QelStCompressorData(); }

} // namespace

CModule* create_qel_st_compressor(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeName, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), 4, 2, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        d = new (moduleData(record)) Data();
        // Base 10 gives ids 10–14, 22, 24, 30 and 32 with no name prefix, and on/off sits at
        // 65535; a failed name allocation lands in the catch.
        d->parameters.init(10, 65535, "", values.sampleRate);
    } catch (...) {
        if (d)
            d->~QelStCompressorData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", kTypeName);
        return nullptr;
    }
    record->processBlock = block;
    record->reset = reset;
    record->parameterChanged = parameterChanged;
    record->setSampleRate = setSampleRate;
    record->destroy = destroy;
    d->parameters.registerOn(record);
    // Report offset 0 keeps the ids as enumerated: meters 40, 42 and 44, LEDs 15, 20 and 31.
    d->core.init(values.sampleRate, 0);
    return record;
}

} // namespace qel
