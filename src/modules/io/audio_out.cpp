// "audio_out": copies its input to both send destinations while enabled.
#include "modules/io/audio_out.h"

#include "modular/synth_queues.h"
#include "modular/control_module_common.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

namespace qel {

namespace {

// Parameter 1 switches sending. Parameter 2 mirrors the switch back to the host.
constexpr int kSendOn = 1;
constexpr int kSendIndicator = 2;
constexpr int kServiceAudioSend = 4;

// Sending needs the switch on and both destinations attached. A partly attached pair sends
// nothing.
bool sending(const AudioOutData& d) noexcept { return d.enabled != 0 && d.firstDestination && d.secondDestination; }

void audioOutBlock(CModule* record, int n)
{
    const AudioOutData& d = *audioOutData(record);
    if (!sending(d) || n <= 0 || !record->portTable)
        return;
    const float* in = record->portTable[0].samples;
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
    // Both destinations receive the same n samples, starting at their first element.
    std::memcpy(d.firstDestination, in, bytes);
    std::memcpy(d.secondDestination, in, bytes);
}

void audioOutSample(CModule* record)
{
    const AudioOutData& d = *audioOutData(record);
    if (!sending(d) || !record->portTable)
        return;
    *d.firstDestination = record->portTable[0].samples[0];
    *d.secondDestination = record->portTable[0].samples[0];
}

int audioOutHandleMessage(CModule* record, ParameterMessage* message)
{
    if (message->parameterId != kSendOn)
        return 0;
    AudioOutData& d = *audioOutData(record);
    // The number goes through truncateToInt. Any nonzero result stores 1, and otherwise 0 is
    // stored.
    d.enabled = truncateToInt(controlMessageNumber(message, false)) != 0 ? 1 : 0;
    // A saved record with a host writer is told the new state under the indicator id.
    if (record->saved && record->hostWriter)
        record->hostWriter->writeInt(record, kSendIndicator, d.enabled);
    return 0;
}

int audioOutGetValue(CModule* record, int parameterId, ParameterMessage* out)
{
    // Ids other than the two known ones are answered with 0 and return 1. The known ids return the
    // enabled flag and 0.
    if (parameterId != kSendOn && parameterId != kSendIndicator) {
        answerControlInt(record, parameterId, 0, out);
        return 1;
    }
    answerControlInt(record, parameterId, audioOutData(record)->enabled, out);
    return 0;
}

int audioOutSave(CModule* record, std::ostream& out, const char* indent)
{
    writeControlValueLine(out, indent, " on     ", controlIntText(audioOutData(record)->enabled));
    return 0;
}

int audioOutLoad(CModule* record, std::istream& in)
{
    std::string name;
    std::string value;
    // Pairs are read until readControlPair fails. Only the name "on" is used, and other pairs are
    // passed over.
    while (readControlPair(in, name, value))
        if (name == "on")
            audioOutData(record)->enabled = cAtoi(value.c_str());
    // After a load, the writer is asked to refresh both the switch and the indicator.
    if (record->saved && record->hostWriter) {
        record->hostWriter->writeQueriedValue(record, kSendOn);
        record->hostWriter->writeQueriedValue(record, kSendIndicator);
    }
    return 0;
}

int audioOutAccepts(CModule*, int kind) { return kind == kServiceAudioSend ? 1 : 0; }

int audioOutAttach(CModule* record, int kind, ...)
{
    if (kind != kServiceAudioSend)
        return 0;
    va_list arguments;
    va_start(arguments, kind);
    // The single variadic argument is a pointer to two destination pointers. A null pair detaches
    // both, and the call still returns 1.
    float** pair = va_arg(arguments, float**);
    va_end(arguments);
    AudioOutData& d = *audioOutData(record);
    d.firstDestination = pair ? pair[0] : nullptr;
    d.secondDestination = pair ? pair[1] : nullptr;
    return 1;
}

void audioOutSetSampleRate(CModule* record, int rate) { audioOutData(record)->sampleRate = static_cast<float>(rate); }

} // namespace

CModule* create_audio_out(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("audio_out", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("audio_send", sizeof(AudioOutData), 1, 0, values.instanceName);
    if (!record)
        return nullptr;
    // The data is constructed in place inside the record's storage. Sending starts enabled, so it
    // begins as soon as both destinations are attached.
    AudioOutData* d = new (moduleData(record)) AudioOutData();
    d->sampleRate = values.sampleRate;
    d->enabled = 1;
    record->tick = audioOutSample;
    record->processBlock = audioOutBlock;
    record->handleMessage = audioOutHandleMessage;
    record->getParameterValue = audioOutGetValue;
    record->saveState = audioOutSave;
    record->loadState = audioOutLoad;
    record->acceptsService = audioOutAccepts;
    record->attachService = audioOutAttach;
    record->setSampleRate = audioOutSetSampleRate;
    return record;
}

} // namespace qel
