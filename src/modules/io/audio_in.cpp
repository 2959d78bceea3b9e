// "audio_in": reads the host's first input channel chunk after chunk.
#include "modules/io/audio_in.h"

#include "modular/audio_in_source.h"
#include "modules/io/host_audio_input.h"

#include <cstring>

namespace qel {

namespace {

void audioInBlock(CModule* record, int n)
{
    PortTableEntry* ports = record->portTable;
    // Without a port table, or with a block length of zero or less, nothing is written.
    if (!ports || n <= 0)
        return;
    HostAudioInData& d = *hostAudioInData(record);
    // The cursor is passed by address, so the source can keep its place from one chunk to the
    // next.
    if (d.source)
        d.source->readMono(&d.cursor, ports[0].samples, static_cast<unsigned>(n));
    else
        std::memset(ports[0].samples, 0, sizeof(float) * static_cast<std::size_t>(n));
}

void audioInSample(CModule* record)
{
    PortTableEntry* ports = record->portTable;
    if (!ports)
        return;
    HostAudioInData& d = *hostAudioInData(record);
    if (d.source)
        d.source->readMonoSample(&d.cursor, ports[0].samples);
    else
        ports[0].samples[0] = 0.0f;
}

} // namespace

CModule* create_audio_in(const char* line) noexcept
{
    CModule* record = makeHostAudioInRecord("audio_in", 1, line);
    if (!record)
        return nullptr;
    // The record gets both a per-sample callback and a block callback. The message, state and
    // service hooks come from the shared builder.
    record->tick = audioInSample;
    record->processBlock = audioInBlock;
    return record;
}

} // namespace qel
