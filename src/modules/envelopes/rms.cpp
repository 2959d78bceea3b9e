// "rms": envelope follower (no squaring: it follows the mean absolute value).
#include "modules/envelopes/rms.h"

#include "modular/wires.h"
#include "modular/control_module_common.h"

#include <cmath>
#include <new>

namespace qel {

namespace {

void rmsBlock(CModule* record, int n)
{
    RmsData& d = *rmsData(record);
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    float y = d.y;
    for (int i = 0; i < n; ++i) {
        y = std::fabs(in[i]) * d.k - y * d.kMinusOne;
        out[i] = y;
    }
    d.y = y;
}

// Follows on from whatever the output slot holds; the block state stays as it is.
void rmsSample(CModule* record)
{
    const RmsData& d = *rmsData(record);
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    out[0] = std::fabs(in[0]) * d.k - out[0] * d.kMinusOne;
}

} // namespace

CModule* create_rms(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine("rms", line, true, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("rms", sizeof(RmsData), 1, 1, values.instanceName);
    if (!record)
        return nullptr;
    RmsData* d = new (moduleData(record)) RmsData();
    d->sampleRate = values.sampleRate;
    d->k = values.value * 6.2831855f / values.sampleRate;
    d->kMinusOne = d->k - 1.0f;
    record->tick = rmsSample;
    record->processBlock = rmsBlock;
    return record;
}

} // namespace qel
