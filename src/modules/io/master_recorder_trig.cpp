// "master_recorder_trig": copies its gate input to the recorder trigger destination.
#include "modules/io/master_recorder_trig.h"

#include "modular/control_module_common.h"
#include "modules/mixers/level_stage.h"

#include <cstdarg>
#include <cstring>
#include <new>

namespace qel {

namespace {

constexpr int kServiceRecorderTrigger = 5;

// Copies n gate samples from input port 0 to the attached destination, always from its start, so
// each block overwrites the same first n floats. Nothing is written before a destination is
// attached, when there are no ports, or when n is 0 or less.
void recorderTrigBlock(CModule* record, int n)
{
    const MasterRecorderTrigData& d = *masterRecorderTrigData(record);
    if (d.destination && record->portTable && n > 0)
        std::memcpy(d.destination, record->portTable[0].samples, sizeof(float) * static_cast<std::size_t>(n));
}

// The one-sample path writes only the first destination float and never moves the pointer either.
void recorderTrigSample(CModule* record)
{
    const MasterRecorderTrigData& d = *masterRecorderTrigData(record);
    if (d.destination && record->portTable)
        *d.destination = record->portTable[0].samples[0];
}

// Every parameter id is answered with the integer 0 and the return value 1.
int recorderTrigGetValue(CModule* record, int parameterId, ParameterMessage* out)
{
    answerControlInt(record, parameterId, 0, out);
    return 1;
}

int recorderTrigAccepts(CModule*, int kind) { return kind == kServiceRecorderTrigger ? 1 : 0; }

// Reads exactly one variadic argument as the destination. A null pointer there makes both write
// paths do nothing.
int recorderTrigAttach(CModule* record, int kind, ...)
{
    if (kind != kServiceRecorderTrigger)
        return 0;
    va_list arguments;
    va_start(arguments, kind);
    masterRecorderTrigData(record)->destination = va_arg(arguments, float*);
    va_end(arguments);
    return 1;
}

void recorderTrigSetSampleRate(CModule* record, int rate)
{
    masterRecorderTrigData(record)->sampleRate = static_cast<float>(rate);
}

} // namespace

CModule* create_master_recorder_trig(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("master_recorder_trig", line, false, values))
        return nullptr;
    CModule* record =
        makeControlModuleRecord("start_stop_send", sizeof(MasterRecorderTrigData), 3, 0, values.instanceName);
    if (!record)
        return nullptr;
    // Value-initialising the data leaves destination null, so nothing is written until the first
    // attach.
    MasterRecorderTrigData* d = new (moduleData(record)) MasterRecorderTrigData();
    d->sampleRate = values.sampleRate;
    record->tick = recorderTrigSample;
    record->processBlock = recorderTrigBlock;
    record->handleMessage = ignoreLevelMessage;
    record->saveState = saveNoLevelValues;
    record->loadState = skipLevelValues;
    record->getParameterValue = recorderTrigGetValue;
    record->acceptsService = recorderTrigAccepts;
    record->attachService = recorderTrigAttach;
    record->setSampleRate = recorderTrigSetSampleRate;
    return record;
}

} // namespace qel
