// "stereo_audio_out": copies its two inputs into the host's output buffers chunk after chunk.
#include "modules/io/stereo_audio_out.h"

#include "modular/diagnostic.h"
#include "modular/synth_queues.h"
#include "modular/control_module_common.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>

namespace qel {

namespace {

constexpr int kAudioOutOn = 1;
constexpr int kAudioOutIndicator = 2; // the panel's on lamp
constexpr int kDisplayOnOff = 9;

// Counts from the parameter's minimum, so position 0 means off whatever that minimum is.
int onPosition(const StereoAudioOutData& d) noexcept { return d.on.data.value - d.on.data.min; }

void stereoAudioOutBlock(CModule* record, int n)
{
    StereoAudioOutData& d = *stereoAudioOutData(record);
    PortTableEntry* ports = record->portTable;
    // Nothing is written before the first attach, without ports, or when n is 0 or less, and in
    // those cases the pointers also stay where they are.
    if (!d.leftDestination || !d.rightDestination || !ports || n <= 0)
        return;
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
    if (onPosition(d) != 0) {
        std::memcpy(d.leftDestination, ports[0].samples, bytes);
        std::memcpy(d.rightDestination, ports[1].samples, bytes);
    } else {
        std::memset(d.leftDestination, 0, bytes);
        std::memset(d.rightDestination, 0, bytes);
    }
    // The chunks of one host block fill consecutive parts of its buffers.
    d.leftDestination += n;
    d.rightDestination += n;
}

// One sample through the low-pass and a soft arctangent limit; "on" is not looked at here.
void stereoAudioOutSample(CModule* record)
{
    StereoAudioOutData& d = *stereoAudioOutData(record);
    PortTableEntry* ports = record->portTable;
    if (!d.leftDestination || !d.rightDestination || !ports)
        return;
    float* destinations[2] = {d.leftDestination, d.rightDestination};
    for (int c = 0; c < 2; ++c) {
        const float x = ports[c].samples[0];
        // The gain of this low-pass at zero frequency is one half: (inputGain + previousInputGain)
        // / (1 + feedbackGain) works out to 1/2 for any a. The arctangent then keeps every output
        // within about ±0.98, which is 0.625 · π/2.
        const float y = 0.625f * std::atan(d.inputGain * x + d.previousInputGain * d.previousInput[c] -
                                           d.feedbackGain * d.previousOutput[c]);
        // The filter state keeps y before the 1e-9 flush, so only the written sample is zeroed.
        d.previousInput[c] = x;
        d.previousOutput[c] = y;
        *destinations[c] = std::fabs(y) <= 1e-9f ? 0.0f : y;
    }
    ++d.leftDestination;
    ++d.rightDestination;
}

// Handles only "on" (id 1). The value is truncated to an integer, and the new position is sent
// back on the lamp id 2, but only for a saved record with a host writer. Always returns 0.
int stereoAudioOutHandleMessage(CModule* record, ParameterMessage* message)
{
    if (message->parameterId != kAudioOutOn)
        return 0;
    StereoAudioOutData& d = *stereoAudioOutData(record);
    const float v = controlMessageNumber(message, false);
    // Positions below 0 mean off, as the parameter's range has no lower value.
    d.on.setPosition(std::max(0, truncateToInt(v)));
    if (record->saved && record->hostWriter)
        record->hostWriter->writeInt(record, kAudioOutIndicator, onPosition(d));
    return 0;
}

int stereoAudioOutGetValue(CModule* record, int parameterId, ParameterMessage* out)
{
    // Ids 1 and 2 both report the on position with return 0. Any other id is answered with 0 and
    // return 1.
    if (parameterId != 1 && parameterId != 2) {
        answerControlInt(record, parameterId, 0, out);
        return 1;
    }
    answerControlInt(record, parameterId, onPosition(*stereoAudioOutData(record)), out);
    return 0;
}

int stereoAudioOutAccepts(CModule*, int kind) { return kind == kServiceAudioOutputs ? 1 : 0; }

int stereoAudioOutAttach(CModule* record, int kind, ...)
{
    if (kind != kServiceAudioOutputs)
        return 0;
    va_list arguments;
    va_start(arguments, kind);
    float** outputs = va_arg(arguments, float**);
    va_end(arguments); // the frame count that follows is not needed
    StereoAudioOutData& d = *stereoAudioOutData(record);
    // A null outputs array leaves both destinations null, which stops both write paths.
    d.leftDestination = outputs ? outputs[0] : nullptr;
    d.rightDestination = outputs ? outputs[1] : nullptr;
    return 1;
}

// The low-pass keeps the construction rate's coefficients.
void stereoAudioOutSetSampleRate(CModule* record, int rate)
{
    stereoAudioOutData(record)->sampleRate = static_cast<float>(rate);
}

// The data was built with placement new inside the record, so its destructor, which covers the
// "on" parameter, is called here by hand.
void stereoAudioOutDestroy(CModule* record) { stereoAudioOutData(record)->~StereoAudioOutData(); }

} // namespace

CModule* create_stereo_audio_out(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("stereo_audio_out", line, false, values))
        return nullptr;
    CModule* record =
        makeControlModuleRecord("stereo_audio_out", sizeof(StereoAudioOutData), 2, 0, values.instanceName);
    if (!record)
        return nullptr;
    StereoAudioOutData* d = nullptr;
    // Either the construction or the parameter's init may throw. The catch then destroys whatever
    // was built, frees the record and sets the engine diagnostic.
    try {
        d = new (moduleData(record)) StereoAudioOutData();
        d->on.init(kAudioOutOn, 0.0f, 1.0f, 1.0f, "on", kDisplayOnOff);
    } catch (...) {
        if (d)
            d->~StereoAudioOutData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module stereo_audio_out\n");
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    const float a = 138230.08f / values.sampleRate; // 2π · 22000 Hz in radians per sample
    // At 48000 Hz, a is about 2.880, inputGain about 0.2951 and feedbackGain about 0.1803.
    d->inputGain = (a / 2.0f) / (2.0f + a);
    d->previousInputGain = d->inputGain;
    d->feedbackGain = (a - 2.0f) / (2.0f + a);
    record->destroy = stereoAudioOutDestroy;
    record->tick = stereoAudioOutSample;
    record->processBlock = stereoAudioOutBlock;
    record->handleMessage = stereoAudioOutHandleMessage;
    record->getParameterValue = stereoAudioOutGetValue;
    record->acceptsService = stereoAudioOutAccepts;
    record->attachService = stereoAudioOutAttach;
    record->setSampleRate = stereoAudioOutSetSampleRate;
    addModuleParameter(record, &d->on, 0);
    return record;
}

} // namespace qel
