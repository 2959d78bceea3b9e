// "inverter": flips the sign of every sample (so 0 becomes −0 and −0 becomes 0).
#include "modules/controls/inverter.h"

#include "modular/wires.h"
#include "modular/control_module_common.h"

#include <new>

namespace qel {

namespace {

// Negates each sample of input 1 into output 1. The per-sample tick runs the same loop for a
// single sample, and nothing is written if either port buffer is missing. This struct holds only
// the sample rate from the creation line, constructed in the record's data area by
// create_inverter.
struct InverterData {
    float sampleRate = 44100.0f; // read from the line, not used
};

void inverterBlock(CModule* record, int n)
{
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out)
        return;
    for (int i = 0; i < n; ++i)
        out[i] = -in[i];
}

void inverterSample(CModule* record) { inverterBlock(record, 1); }

} // namespace

CModule* create_inverter(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine("inverter", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("inverter", sizeof(InverterData), 1, 1, values.instanceName);
    if (!record)
        return nullptr;
    new (moduleData(record)) InverterData{values.sampleRate};
    record->tick = inverterSample;
    record->processBlock = inverterBlock;
    return record;
}

} // namespace qel
