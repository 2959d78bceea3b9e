// "vca": multiplies a signal by a control, sample by sample.
#include "modules/mixers/vca.h"

#include "modular/control_module_common.h"
#include "modules/mixers/level_stage.h"
#include "platform/c_locale.h"

#include <string>

namespace qel {

namespace {

// Ports 0 and 1 are the inputs and port 2 the output, multiplied sample by sample with
// kLevelDenormalOffset added to each product; with no port table the block writes nothing.
void vcaBlock(CModule* record, int n)
{
    PortTableEntry* ports = record->portTable;
    if (!ports)
        return;
    const float* signal = ports[0].samples;
    const float* control = ports[1].samples;
    float* out = ports[2].samples;
    for (int i = 0; i < n; ++i)
        out[i] = signal[i] * control[i] + kLevelDenormalOffset;
}

// The single-sample path forms the same product for sample 0 only, without the offset.
void vcaSample(CModule* record)
{
    PortTableEntry* ports = record->portTable;
    if (ports)
        ports[2].samples[0] = ports[0].samples[0] * ports[1].samples[0];
}

} // namespace

CModule* create_vca(const char* line) noexcept
{
    float rate = 0.0f;
    int unused = 0;
    char name[64] = {};
    // A null line is scanned as empty text, so complete is false; it is true only when all three
    // fields parse.
    const bool complete = cSscanf(line ? line : "", "%f %d %63s", &rate, &unused, name) == 3;
    if (!acceptLevelLine("vca", line, complete, rate))
        return nullptr;
    CModule* record = makeControlModuleRecord("vca", 0, 2, 1, name);
    if (!record)
        return nullptr;
    record->tick = vcaSample;
    record->processBlock = vcaBlock;
    record->handleMessage = ignoreLevelMessage;
    record->saveState = saveNoLevelValues;
    record->loadState = skipLevelValues;
    return record;
}

} // namespace qel
