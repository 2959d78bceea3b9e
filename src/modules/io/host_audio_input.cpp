// The shared part of the host input readers: the source arrives at every block's start.
#include "modules/io/host_audio_input.h"

#include "modular/audio_in_source.h"
#include "modular/control_module_common.h"
#include "modules/mixers/level_stage.h"

#include <cstdarg>
#include <new>

namespace qel {

namespace {

// Only the audio-input service kind is accepted. Every other kind is declined with 0.
int hostAudioInAccepts(CModule*, int kind) { return kind == kServiceAudioInput ? 1 : 0; }

int hostAudioInAttach(CModule* record, int kind, ...)
{
    if (kind != kServiceAudioInput)
        return 0;
    va_list arguments;
    va_start(arguments, kind);
    AudioInSource* source = va_arg(arguments, AudioInSource*);
    va_end(arguments);
    HostAudioInData& d = *hostAudioInData(record);
    d.source = source;
    // The cursor restarts at the source's beginning on each attach. A null source clears it and
    // leaves the cursor untouched.
    if (source)
        d.cursor = source->begin();
    return 1;
}

int hostAudioInGetValue(CModule* record, int parameterId, ParameterMessage* out)
{
    // Every parameter id is answered with 0 and a return of 1.
    answerControlInt(record, parameterId, 0, out);
    return 1;
}

void hostAudioInSetSampleRate(CModule* record, int rate) { hostAudioInData(record)->sampleRate = static_cast<float>(rate); }

} // namespace

CModule* makeHostAudioInRecord(const char* typeId, int outputs, const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(typeId, line, false, values))
        return nullptr;
    // The record has no inputs and as many outputs as the caller asks for. It returns null if the
    // line does not parse or the record cannot be made.
    CModule* record = makeControlModuleRecord(typeId, sizeof(HostAudioInData), 0, outputs, values.instanceName);
    if (!record)
        return nullptr;
    // The data is constructed in place in the record's storage. The tick and block callbacks are
    // left for the caller to install, as create_audio_in does.
    HostAudioInData* d = new (moduleData(record)) HostAudioInData();
    d->sampleRate = values.sampleRate;
    // Messages, saving and loading reuse the level stage's helpers, so these records take no
    // settings of their own.
    record->handleMessage = ignoreLevelMessage;
    record->saveState = saveNoLevelValues;
    record->loadState = skipLevelValues;
    record->getParameterValue = hostAudioInGetValue;
    record->acceptsService = hostAudioInAccepts;
    record->attachService = hostAudioInAttach;
    record->setSampleRate = hostAudioInSetSampleRate;
    return record;
}

} // namespace qel
