// Record-style module types for the synth interface tests: MIDI keys, value reporters, an audio
// input, a transport reader and a stereo output, with the services they ask for.
#pragma once

#include "modular/audio_in_source.h"
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/sync_input_port.h"
#include "modular/synth_queues.h"
#include "modular/type_repository.h"
#include "modular/wires.h"
#include "modular/test_modules.h"
#include "platform/c_locale.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

namespace qel::test {

// Built by placement-new inside the module record. Every service pointer stays null until
// probeAttach sets it, and each block function checks for that null.
struct ProbeData {
    MidiInputState* midi = nullptr;
    AudioInSource* source = nullptr;
    float* cursor = nullptr;
    int sourceAttaches = 0;
    CSyncInputPort* transport = nullptr;
    float** outputs = nullptr;
    int outputOffset = 0;
    int reports = 0;
};

inline ProbeData* probeData(CModule* record) { return static_cast<ProbeData*>(moduleData(record)); }

// The line is logged in constructionLines, and the text after its last space becomes the instance
// name. For example, "48000 512 keys" gives "keys"; with no space, npos + 1 wraps to 0 and the
// whole line is used.
inline CModule* makeProbe(const char* type, const char* line, int inputs, int outputs)
{
    constructionLines().push_back(line);
    const std::string text = line;
    CModule* record = allocateModuleRecord(sizeof(ProbeData));
    initModule(record, inputs, outputs);
    new (moduleData(record)) ProbeData();
    setModuleTypeName(record, type);
    setModuleInstanceName(record, text.substr(text.find_last_of(' ') + 1).c_str());
    return record;
}

// Each type accepts exactly one service kind, and test_reporter accepts none. A nonzero result is
// the value the host sees as acceptance.
inline int probeAccepts(CModule* record, int kind)
{
    const std::string type = record->typeName;
    if (type == "test_keys" && kind == kServiceMidiInput)
        return 17; // the omni channel state
    if (type == "test_audio_in" && kind == kServiceAudioInput)
        return 1;
    if (type == "test_clock" && kind == kServiceTransport)
        return 1;
    if (type == "test_out" && kind == kServiceAudioOutputs)
        return 1;
    return 0;
}

// Exactly one variadic argument is read, with its type chosen by kind; an unknown kind reads
// nothing and returns 0. Attaching an audio source resets the cursor to its start and counts the
// attach, and attaching outputs restarts the write offset.
inline int probeAttach(CModule* record, int kind, ...)
{
    ProbeData* data = probeData(record);
    va_list arguments;
    va_start(arguments, kind);
    int taken = 1;
    if (kind == kServiceMidiInput) {
        data->midi = va_arg(arguments, MidiInputState*);
    } else if (kind == kServiceAudioInput) {
        data->source = va_arg(arguments, AudioInSource*);
        data->cursor = data->source ? data->source->begin() : nullptr;
        ++data->sourceAttaches;
    } else if (kind == kServiceTransport) {
        data->transport = va_arg(arguments, CSyncInputPort*);
    } else if (kind == kServiceAudioOutputs) {
        data->outputs = va_arg(arguments, float**);
        data->outputOffset = 0;
    } else {
        taken = 0;
    }
    va_end(arguments);
    return taken;
}

// Reports each note of the block on the omni channel: parameter = note, value = velocity.
inline void keysBlock(CModule* record, int n)
{
    ProbeData* data = probeData(record);
    // Without an attached MIDI state, the output is all zeros and nothing is written to the host.
    MidiChannelState* omni = data->midi ? data->midi->channels[kOmniChannel] : nullptr;
    float* out = getOutputSamples(record, 1);
    for (int i = 0; i < n; ++i)
        out[i] = omni ? static_cast<float>(omni->noteCount) : 0.0f;
    // One int is written per note in the block, and only when a host writer is present.
    if (omni && record->hostWriter)
        for (int k = 0; k < omni->noteCount; ++k)
            record->hostWriter->writeInt(record, omni->noteEvents[k].note, omni->noteEvents[k].velocity);
}

// Reports its construction value's count of values each block: parameter k, value k / 2.
inline void reporterBlock(CModule* record, int)
{
    ProbeData* data = probeData(record);
    // With reports = 3 it writes (0, 0), (1, 0.5) and (2, 1.0) each block; with no hostWriter it
    // writes nothing.
    for (int k = 0; k < data->reports && record->hostWriter; ++k)
        record->hostWriter->writeFloat(record, k, static_cast<float>(k) * 0.5f);
}

inline void audioInBlock(CModule* record, int n)
{
    ProbeData* data = probeData(record);
    float* left = getOutputSamples(record, 1);
    float* right = getOutputSamples(record, 2);
    if (data->source) {
        // readStereo advances cursor, so successive blocks continue through the source. With no
        // source, both outputs are silence.
        data->source->readStereo(&data->cursor, left, right, static_cast<unsigned>(n));
    } else {
        std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(n));
        std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(n));
    }
}

// Output 1: the transport position at the block start; output 2: its tempo.
inline void clockBlock(CModule* record, int n)
{
    ProbeData* data = probeData(record);
    float* position = getOutputSamples(record, 1);
    float* tempo = getOutputSamples(record, 2);
    for (int i = 0; i < n; ++i) {
        // -1 in both outputs marks that no transport is attached.
        position[i] = data->transport ? static_cast<float>(data->transport->current.position) : -1.0f;
        tempo[i] = data->transport ? data->transport->current.tempo : -1.0f;
    }
}

inline void outBlock(CModule* record, int n)
{
    ProbeData* data = probeData(record);
    // Before outputs are attached, a block is ignored.
    if (!data->outputs)
        return;
    // Each block is copied at outputOffset and the offset grows by n, so blocks fill the host
    // buffers end to end. The offset returns to 0 only on a new attach.
    for (int k = 0; k < 2; ++k)
        std::memcpy(data->outputs[k] + data->outputOffset, getInputSamples(record, k + 1),
                    sizeof(float) * static_cast<std::size_t>(n));
    data->outputOffset += n;
}

inline CModule* create_probe(const char* type, const char* line, int inputs, int outputs, BlockCallback block)
{
    CModule* record = makeProbe(type, line, inputs, outputs);
    // All probe types share the same service callbacks; only the block function and the port
    // counts differ.
    record->processBlock = block;
    record->acceptsService = probeAccepts;
    record->attachService = probeAttach;
    return record;
}

inline CModule* create_test_keys(const char* line) { return create_probe("test_keys", line, 0, 1, keysBlock); }
inline CModule* create_test_audio_in(const char* line)
{
    return create_probe("test_audio_in", line, 0, 2, audioInBlock);
}
inline CModule* create_test_clock(const char* line) { return create_probe("test_clock", line, 0, 2, clockBlock); }
inline CModule* create_test_out(const char* line) { return create_probe("test_out", line, 2, 0, outBlock); }
inline CModule* create_test_reporter(const char* line)
{
    CModule* record = create_probe("test_reporter", line, 0, 0, reporterBlock);
    int rate = 0, buffer = 0, count = 0;
    // The third integer on the line is the count; for "48000 512 3 r" it is 3. If it is missing,
    // the count stays 0.
    cSscanf(line, "%d %d %d", &rate, &buffer, &count);
    probeData(record)->reports = count;
    return record;
}

// A repository holding the probe types and the adapted test gain.
inline void registerProbeTypes(CTypeRepository& repository)
{
    // The same "Tests" category that registerConstructionTypes also fills.
    CCategory* category = repository.category("Tests");
    const struct {
        const char* id;
        ModuleFactory factory;
    } types[] = {
        {"test_keys", create_test_keys},       {"test_audio_in", create_test_audio_in},
        {"test_clock", create_test_clock},     {"test_out", create_test_out},
        {"test_reporter", create_test_reporter}, {"test_gain", create_test_gain},
    };
    for (const auto& t : types)
        category->newType(t.id)->setFactory(t.factory);
}

} // namespace qel::test
