// "stereo_audio_in": reads the host's left and right inputs chunk after chunk.
#include "modules/io/stereo_audio_in.h"

#include "modular/audio_in_source.h"
#include "modules/io/host_audio_input.h"

#include <cstring>

namespace qel {

namespace {

// readStereo gets the cursor's address, so the next chunk of the same host block starts where this
// one ended; without a source both outputs are zeroed.
void stereoAudioInBlock(CModule* record, int n)
{
    PortTableEntry* ports = record->portTable;
    if (!ports || n <= 0)
        return;
    HostAudioInData& d = *hostAudioInData(record);
    float* left = ports[0].samples;
    float* right = ports[1].samples;
    if (d.source) {
        d.source->readStereo(&d.cursor, left, right, static_cast<unsigned>(n));
    } else {
        std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(n));
        std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(n));
    }
}

// Reads one frame per call through the same shared cursor as the block path.
void stereoAudioInSample(CModule* record)
{
    PortTableEntry* ports = record->portTable;
    if (!ports)
        return;
    HostAudioInData& d = *hostAudioInData(record);
    if (d.source) {
        d.source->readStereoSample(&d.cursor, ports[0].samples, ports[1].samples);
    } else {
        ports[0].samples[0] = 0.0f;
        ports[1].samples[0] = 0.0f;
    }
}

} // namespace

CModule* create_stereo_audio_in(const char* line) noexcept
{
    // The shared maker parses the line and sets every other callback, so only the two read paths
    // are set here. On a refused line it returns null with the diagnostic already set.
    CModule* record = makeHostAudioInRecord("stereo_audio_in", 2, line);
    if (!record)
        return nullptr;
    record->tick = stereoAudioInSample;
    record->processBlock = stereoAudioInBlock;
    return record;
}

} // namespace qel
