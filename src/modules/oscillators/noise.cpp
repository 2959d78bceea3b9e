// "noise": no controls, no panel values, nothing saved.
#include "modules/oscillators/noise.h"

#include "modular/wires.h"
#include "modular/control_module_common.h"

#include <new>
#include <string>

namespace qel {

namespace {

// Fills n samples of output 1 from this instance's own generator; when output 1 has no buffer,
// nothing is written.
void noiseBlock(CModule* record, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    Rand15& random = noiseData(record)->random;
    for (int i = 0; i < n; ++i)
        out[i] = whiteNoiseSample(random);
}

// The per-sample tick is a one-sample block, so both paths draw from the same generator in the
// same order.
void noiseSample(CModule* record) { noiseBlock(record, 1); }

// There are no controls: every message is ignored, every panel query answers 1 with nothing filled
// in, and saving writes no lines.
int noiseHandleMessage(CModule*, ParameterMessage*) { return 0; }
int noiseGetPanelValue(CModule*, int, ParameterMessage*) { return 1; }
int noiseSaveValues(CModule*, std::ostream&, const char*) { return 0; }

// Nothing is saved, but the block's end must still be consumed, or the modules after this one
// would never be read back.
int noiseLoadValues(CModule*, std::istream& in)
{
    std::string name;
    std::string value;
    while (readControlPair(in, name, value)) {
    }
    return 0;
}

void noiseSetSampleRate(CModule* record, int rate) { noiseData(record)->sampleRate = static_cast<float>(rate); }

} // namespace

CModule* create_noise(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine("noise", line, false, values))
        return nullptr;
    // No inputs and one output; the record's data area is sized for NoiseData, which the placement
    // new below constructs, generator included.
    CModule* record = makeControlModuleRecord("noise", sizeof(NoiseData), 0, 1, values.instanceName);
    if (!record)
        return nullptr;
    NoiseData* d = new (moduleData(record)) NoiseData();
    d->sampleRate = values.sampleRate;
    record->tick = noiseSample;
    record->processBlock = noiseBlock;
    record->handleMessage = noiseHandleMessage;
    record->getParameterValue = noiseGetPanelValue;
    record->saveState = noiseSaveValues;
    record->loadState = noiseLoadValues;
    record->setSampleRate = noiseSetSampleRate;
    return record;
}

} // namespace qel
