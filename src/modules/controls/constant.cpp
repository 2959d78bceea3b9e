// "constant": the buffer is written once and rewritten only when something else changed its first sample.
#include "modules/controls/constant.h"

#include "modular/wires.h"
#include "modular/control_module_common.h"

#include <new>

namespace qel {

namespace {

void constantBlock(CModule* record, int n)
{
    ConstantData& d = *constantData(record);
    float* out = getOutputSamples(record, 1);
    if (!out || n <= 0)
        return;
    // Only the first sample is compared. While it still holds the value, only the samples from
    // filled onward are written.
    const bool intact = out[0] == d.value;
    if (intact && d.filled >= n)
        return;
    // Example: with filled 64, n 128 and out[0] intact, samples 64 to 127 are written; if out[0]
    // was changed, all 128 are rewritten. A NaN value never compares equal, so it is rewritten on
    // every call.
    for (int i = intact ? d.filled : 0; i < n; ++i)
        out[i] = d.value;
    d.filled = n;
}

void constantSample(CModule* record)
{
    // The single-sample path writes out[0] only and leaves filled unchanged.
    if (float* out = getOutputSamples(record, 1))
        out[0] = constantData(record)->value;
}

} // namespace

CModule* create_constant(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine("constant", line, true, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("constant", sizeof(ConstantData), 0, 1, values.instanceName);
    if (!record)
        return nullptr;
    // filled starts at 0, so the first block writes the whole buffer.
    new (moduleData(record)) ConstantData{values.sampleRate, values.value, 0};
    record->tick = constantSample;
    record->processBlock = constantBlock;
    return record;
}

} // namespace qel
