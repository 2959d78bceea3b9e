// Performance controls: each block reads its channel's controller once and glides to it over a
// linear ramp (the damper switches at once). A channel whose state does not exist reads at rest.
#include "modules/controls/performance_controls.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "platform/c_locale.h"

#include <cstdarg>
#include <new>

namespace qel {

namespace {

// Each of the five controls reads one field, chosen by kind, from a MIDI channel state of the
// attached MIDI input service and writes it to its single output. The damper outputs 0 or 1 at
// once. The others map the raw value to a float target and step toward it over rampLength samples,
// which createPerformanceControl sets only for the pitch wheel. The channel comes from the
// creation line or, when that gives 0, from the MIDI input's receive channel at attach time.
// setMidiChannel can change it later.
constexpr int32_t kBendAtRest = 8192;

// Returns null when no service is attached or the channel is outside 0..kMidiChannelStates-1.
// Callers then use the rest values.
const MidiChannelState* channelState(const PerformanceControlData& d) noexcept
{
    if (!d.midi || d.channel < 0 || d.channel >= kMidiChannelStates)
        return nullptr;
    return d.midi->channels[d.channel];
}

int32_t controllerValue(const PerformanceControlData& d) noexcept
{
    const MidiChannelState* s = channelState(d);
    switch (d.kind) {
    case kDamperControl:
        return s ? s->damper : 0;
    case kModWheelControl:
        return s ? s->modulationWheel : 0;
    case kBreathControl:
        return s ? s->breath : 0;
    case kAfterTouchControl:
        return s ? s->channelPressure : 0;
    case kPitchWheelControl:
        return s ? s->pitchBend : kBendAtRest;
    }
    return 0;
}

// Wheels, breath and pressure map 127 to 1.0. The pitch bend uses two slopes so that 0 maps to -1,
// 8192 to 0 and 16383 to 1.0.
float mappedValue(PerformanceControlKind kind, int32_t v) noexcept
{
    const float x = static_cast<float>(v);
    if (kind != kPitchWheelControl)
        return x * 0.007874016f;
    if (v <= kBendAtRest)
        return x * 0.00012207031f - 1.0f;
    return x * 0.00012208521f - 1.0001221f;
}

// Reads the controller; answers whether it moved (and then starts the glide towards it).
bool follow(PerformanceControlData& d) noexcept
{
    const int32_t v = controllerValue(d);
    // An unchanged raw value is not a move, even while a glide is still running.
    if (v == d.lastValue)
        return false;
    const float target = mappedValue(d.kind, v);
    // A move whose mapped value equals the current output cancels any glide instead of starting a
    // new one.
    if (target != d.current) {
        d.target = target;
        // With a ramp of 882 samples, a move from 0 to 1 steps by 1/882 per sample. When
        // rampLength is 0 the output jumps and rampCount stays 0, so advance never applies the
        // step.
        d.step = (target - d.current) / static_cast<float>(d.rampLength);
        d.rampCount = d.rampLength;
        if (d.rampLength == 0)
            d.current = target;
    } else {
        d.rampCount = 0;
        d.target = target;
    }
    d.lastValue = v;
    return true;
}

inline void advance(PerformanceControlData& d) noexcept
{
    // The last step snaps to the target, so rounding in the repeated additions cannot leave the
    // output off it.
    if (d.rampCount == 1) {
        d.current = d.target;
        d.rampCount = 0;
    } else if (d.rampCount > 1) {
        d.current += d.step;
        --d.rampCount;
    }
}

void damperBlock(CModule* record, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    // Any nonzero raw damper value outputs 1 for the whole block.
    const float value = controllerValue(*performanceControlData(record)) != 0 ? 1.0f : 0.0f;
    for (int i = 0; i < n; ++i)
        out[i] = value;
}

void damperSample(CModule* record) { damperBlock(record, 1); }

void wheelBlock(CModule* record, int n)
{
    PerformanceControlData& d = *performanceControlData(record);
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    // follow runs even for an empty block, so the move is registered before the early return.
    const bool moved = follow(d);
    if (n <= 0)
        return;
    // After a move the first sample outputs the value follow left, and advancing starts with the
    // second sample. Otherwise every sample advances.
    if (!moved)
        advance(d);
    out[0] = d.current;
    for (int i = 1; i < n; ++i) {
        advance(d);
        out[i] = d.current;
    }
}

void pitchWheelBlock(CModule* record, int n)
{
    PerformanceControlData& d = *performanceControlData(record);
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    // Unlike wheelBlock, the pitch wheel advances on every sample, including the first one after a
    // move.
    follow(d);
    for (int i = 0; i < n; ++i) {
        advance(d);
        out[i] = d.current;
    }
}

void valueSample(CModule* record)
{
    PerformanceControlData& d = *performanceControlData(record);
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    if (!follow(d))
        advance(d);
    out[0] = d.current;
}

// For the MIDI input service this answers the channel plus one, so channel index 0 gives 1. Any
// other service gives 0.
int performanceAcceptsService(CModule* record, int kind)
{
    return kind == kServiceMidiInput ? performanceControlData(record)->channel + 1 : 0;
}

// The one argument after kind is read as the MIDI input state pointer.
int performanceAttachService(CModule* record, int kind, ...)
{
    if (kind != kServiceMidiInput)
        return 0;
    PerformanceControlData& d = *performanceControlData(record);
    va_list arguments;
    va_start(arguments, kind);
    d.midi = va_arg(arguments, MidiInputState*);
    va_end(arguments);
    // A control that follows the synth takes the omni channel when the input is omni. Otherwise it
    // takes the receive channel if that is below kOmniChannel, or channel 0.
    if (d.followsSynth && d.midi) {
        const int receive = d.midi->receiveChannel();
        d.channel = d.midi->isOmni() ? kOmniChannel : (receive >= 0 && receive < kOmniChannel ? receive : 0);
    }
    return 1;
}

int performanceGetMidiChannel(CModule* record) { return performanceControlData(record)->channel + 1; }

// This returns 0 in every case, whether the channel changed or was rejected.
int performanceSetMidiChannel(CModule* record, int channelPlusOne)
{
    PerformanceControlData& d = *performanceControlData(record);
    // Only the 16 channels and omni have states to follow.
    if (channelPlusOne < 1 || channelPlusOne > kMidiChannelStates)
        return 0;
    // The channel is acquired from the MIDI input only when it actually changes.
    if (channelPlusOne - 1 != d.channel) {
        d.channel = channelPlusOne - 1;
        if (d.midi)
            d.midi->acquireChannel(d.channel);
    }
    return 0;
}

CModule* createPerformanceControl(const char* typeId, PerformanceControlKind kind, const char* line)
{
    // A null line is scanned as empty text, so it fails the count check.
    const char* text = line ? line : "";
    float sampleRate = 0.0f;
    int second = 0;
    int channel = 0;
    char instanceName[64] = {};
    // All four fields are needed: sample rate, a second integer, the channel and an instance name
    // of at most 63 characters.
    if (cSscanf(text, "%f %d %d %63s", &sampleRate, &second, &channel, instanceName) != 4) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": a value is missing\n", typeId, text);
        return nullptr;
    }
    if (!(sampleRate > 0.0f)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate is not positive\n", typeId, text);
        return nullptr;
    }
    // Channel 0 means follow the synth, and 1..16 are fixed channels.
    if (channel < 0 || channel > 16) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": MIDI channel %d (0 to 16)\n", typeId, text,
                            channel);
        return nullptr;
    }
    CModule* record = makeControlModuleRecord(typeId, sizeof(PerformanceControlData), 0, 1, instanceName);
    if (!record)
        return nullptr;
    // Channel 1 becomes 0, so the control follows the synth, unless the second field is 1.
    if (second != 1 && channel == 1)
        channel = 0;
    PerformanceControlData* d = new (moduleData(record)) PerformanceControlData();
    d->sampleRate = sampleRate;
    d->kind = kind;
    // A following control starts on index 0 until a service is attached.
    d->followsSynth = channel == 0 ? 1 : 0;
    d->channel = channel == 0 ? 0 : channel - 1;
    if (kind == kPitchWheelControl) {
        // A 20 ms glide: 882 samples at 44100 Hz.
        d->rampLength = static_cast<int32_t>(sampleRate * 0.02f);
        // The bend at rest maps to the output at rest, so a bend held fully down from the start
        // still counts as a move.
        d->lastValue = kBendAtRest;
    }
    // The damper and the pitch wheel get their own block callbacks. Every kind except the damper
    // shares valueSample for single samples.
    switch (kind) {
    case kDamperControl:
        record->tick = damperSample;
        record->processBlock = damperBlock;
        break;
    case kPitchWheelControl:
        record->tick = valueSample;
        record->processBlock = pitchWheelBlock;
        break;
    default:
        record->tick = valueSample;
        record->processBlock = wheelBlock;
        break;
    }
    record->acceptsService = performanceAcceptsService;
    record->attachService = performanceAttachService;
    record->getMidiChannel = performanceGetMidiChannel;
    record->setMidiChannel = performanceSetMidiChannel;
    return record;
}

} // namespace

CModule* create_damper(const char* line) { return createPerformanceControl("damper", kDamperControl, line); }
CModule* create_mod_wheel(const char* line) { return createPerformanceControl("mod_wheel", kModWheelControl, line); }
CModule* create_breath_ctrl(const char* line)
{
    return createPerformanceControl("breath_ctrl", kBreathControl, line);
}
CModule* create_after_touch(const char* line)
{
    return createPerformanceControl("after_touch", kAfterTouchControl, line);
}
CModule* create_pitch_wheel(const char* line)
{
    return createPerformanceControl("pitch_wheel", kPitchWheelControl, line);
}

} // namespace qel
