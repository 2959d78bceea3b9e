// A fake VST 2 plug-in for the VST 3 wrapper's tests: it answers as its control record says and
// records every request, so that tests see exactly what the wrapper sent.
#include "fake_vst2/fake_vst2_control.h"

#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/floating_point_mode.h"
#include "platform/vst2/host_codes.h"

namespace {

using namespace qel;
using qel::test::FakeVst2Control;
using qel::test::FakeVst2Instance;

// One control record holds every setting the fake answers with and every request it logs. All
// instances and the tests share it, and tests reach it through fakeVst2Control.
FakeVst2Control gControl;

// This runs when the shared library is loaded, so loadCount tells tests how many times the library
// was loaded. The wrapper tests expect 1 even with several instances.
[[gnu::constructor]] void onLoad()
{
    qel::test::resetFakeVst2Control(gControl);
    ++gControl.loadCount;
}

// Instances are kept after effClose so that tests can still inspect them. They are freed only
// here, when the library is unloaded.
[[gnu::destructor]] void onUnload()
{
    for (int i = 0; i < gControl.instanceCount; ++i)
        delete gControl.instances[i];
}

// Appends one entry to the call log. The entry's text is filled only for effCanDo with a string;
// snprintf cuts it to the field and always terminates it, and every other entry keeps an empty
// text.
void record(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // Instances may be driven from several threads at once.
    constexpr int kRoom = static_cast<int>(sizeof(gControl.calls) / sizeof(gControl.calls[0]));
    // The atomic increment hands each concurrent caller its own slot. When the log is full, the
    // increment is undone and the call is dropped, so the log keeps its first entries rather than
    // overwriting them.
    const int slot = __atomic_fetch_add(&gControl.callCount, 1, __ATOMIC_RELAXED);
    if (slot >= kRoom) {
        __atomic_fetch_sub(&gControl.callCount, 1, __ATOMIC_RELAXED);
        return;
    }
    qel::test::FakeVst2Call& call = gControl.calls[slot];
    call = {effect, opcode, index, value, opt, {}};
    if (opcode == vst::effCanDo && ptr)
        std::snprintf(call.text, sizeof(call.text), "%s", static_cast<const char*>(ptr));
}

// Turns the AEffect handed out by VSTPluginMain back into its FakeVst2Instance, which the cast
// takes to start at the same address.
FakeVst2Instance* instanceOf(vst::AEffect* effect)
{
    return reinterpret_cast<FakeVst2Instance*>(effect);
}

// Answers the wrapper's bus query. The direction travels in the float, the request kind in the low
// byte of value and the bus index in bits 16 to 31; for example, value 0x10004 asks for bus 1's
// info. The direction of each of the first 8 queries is logged.
intptr_t busQuery(intptr_t value, void* ptr, float opt)
{
    if (gControl.busQueryCount < 8)
        gControl.busQueryDirections[gControl.busQueryCount++] = opt;
    // The threshold falls between the two direction floats the wrapper sends: 0.898778 for inputs
    // and 0.898008 for outputs.
    const bool inputs = opt > 0.8985f;
    const qel::test::FakeVst2Bus* buses = inputs ? gControl.inputs : gControl.outputs;
    const uint64_t count = inputs ? gControl.inputCount : gControl.outputCount;
    unsigned char* reply = static_cast<unsigned char*>(ptr);
    const int kind = static_cast<int>(value & 0xFF);
    const uint64_t bus = (static_cast<uint64_t>(value) >> 16) & 0xFFFF;
    // Kind 1 writes the bus count as 64 bits at the start of the reply.
    if (kind == 1) {
        std::memcpy(reply, &count, sizeof(count));
        return 1;
    }
    // Kind 4 writes the channel count at offset 0 and the name pointer at offset 8. Any other
    // kind, or a bus past the declared count or past 4, gets 0 and an untouched reply.
    if (kind == 4 && bus < count && bus < 4) {
        std::memcpy(reply, &buses[bus].channels, sizeof(int32_t));
        std::memcpy(reply + 8, &buses[bus].name, sizeof(const char*));
        return 1;
    }
    return 0;
}

intptr_t dispatcher(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // Every opcode is logged before it is answered, including those the switch ignores.
    record(effect, opcode, index, value, ptr, opt);
    switch (opcode) {
    case vst::effClose:
        // The instance is only marked here; it stays allocated so that tests can check the flag
        // after terminate.
        instanceOf(effect)->closed = true;
        return 0;
    case vst::effCanDo: {
        const char* text = static_cast<const char*>(ptr);
        if (std::strcmp(text, vst::plugCanDo::kReceiveVstMidiEvent) == 0)
            return gControl.receivesMidi ? 1 : 0;
        if (std::strcmp(text, vst::plugCanDo::kIoConfig) == 0)
            return gControl.ioConfig ? 1 : 0;
        if (std::strcmp(text, vst::plugCanDo::kBypass) == 0)
            return gControl.bypass ? 1 : 0;
        // The wrapper marker is always claimed, whatever the control says, and unknown strings
        // answer 0.
        if (std::strcmp(text, vst::plugCanDo::kRunningOnVst3Wrapper) == 0)
            return 1;
        return 0;
    }
    case vst::effProcessEvents: {
        const auto* events = static_cast<const vst::VstEvents*>(ptr);
        ++gControl.processEventsCalls;
        // The floating-point mode at this moment is kept so that tests can compare it with what
        // the wrapper set.
        gControl.eventsMode = qel::floatingPointMode();
        // eventCount keeps the full number sent, even when more than 1024 arrive and only the
        // first 1024 are copied.
        gControl.eventCount = events->numEvents;
        for (int i = 0; i < events->numEvents && i < 1024; ++i) {
            // Every event is read as a MIDI event, whatever its type field says; the type is
            // logged so that tests can check it.
            const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(events->events[i]);
            qel::test::FakeVst2Event& logged = gControl.events[i];
            logged = {midi->type, midi->byteSize, midi->deltaFrames, midi->flags, midi->noteLength, {}, midi->noteOffVelocity};
            std::memcpy(logged.data, midi->midiData, 4);
        }
        return 1;
    }
    case vst::effGetChunk:
        *static_cast<const void**>(ptr) = gControl.getChunkData;
        return gControl.getChunkData ? gControl.getChunkSize : 0;
    case vst::effSetChunk: {
        ++gControl.setChunkCount;
        // setChunkSize keeps the size the wrapper claimed, while the copy is cut at the size of
        // setChunk.
        gControl.setChunkSize = value;
        // Every byte is read, so that a sanitizer sees a chunk that runs past its data.
        const size_t room = sizeof(gControl.setChunk);
        if (ptr && value > 0)
            std::memcpy(gControl.setChunk, ptr, static_cast<size_t>(value) < room ? static_cast<size_t>(value) : room);
        return value;
    }
    case vst::effEditGetRect:
        *static_cast<vst::ERect**>(ptr) = gControl.hasRect ? &gControl.rect : nullptr;
        return gControl.hasRect ? 1 : 0;
    case vst::effEditOpen:
        gControl.editParent = ptr;
        return 1;
    case vst::effEditKeyDown:
        // keyAnswer lets a test choose whether the key counts as used.
        return gControl.keyAnswer;
    case vst::effGetParamName:
        // The short name is cut to 8 bytes including its terminator, e.g. "Par 9". For odd
        // parameters the wrapper's title comes from here.
        std::snprintf(static_cast<char*>(ptr), 8, "Par %d", index);
        return 0;
    case vst::effGetParamDisplay:
        // With no display text set, the buffer is left as the wrapper gave it, so the wrapper's
        // own fallback text shows.
        if (gControl.display)
            std::strcpy(static_cast<char*>(ptr), gControl.display);
        return 0;
    case vst::effVendorSpecific:
        if (index == vst::kVendorLongParameterName) {
            // Long names for even parameters only, so that both title sources show.
            if (!ptr || value % 2 != 0 || opt <= 0)
                return 0;
            std::snprintf(static_cast<char*>(ptr), static_cast<size_t>(opt), "Group - Long %d", static_cast<int>(value));
            return 1;
        }
        if (index == vst::kVendorBusQuery)
            return busQuery(value, ptr, opt);
        // Any other vendor request is stored whole for the test to inspect and is answered with
        // vendorAnswer.
        gControl.vendorIndex = index;
        gControl.vendorValue = value;
        gControl.vendorPointer = ptr;
        gControl.vendorOpt = opt;
        return gControl.vendorAnswer;
    default:
        return 0;
    }
}

void processReplacing(vst::AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    // The frame count is logged in the value field.
    record(effect, qel::test::kFakeProcessReplacing, 0, frames, nullptr, 0.0f);
    ++gControl.processCalls;
    gControl.processMode = qel::floatingPointMode();
    gControl.lastFrames = frames;
    for (int c = 0; c < 2; ++c) {
        // A synth declares no inputs, so its input pointers are logged as null and never read.
        gControl.lastInputs[c] = c < effect->numInputs ? inputs[c] : nullptr;
        gControl.lastOutputs[c] = outputs[c];
    }
    // The plug-in frame reads the time info this way during its processing.
    FakeVst2Instance* instance = instanceOf(effect);
    // The flags ask for musical position and tempo. A null reply is skipped, and only the first 16
    // snapshots are kept.
    const auto* time = reinterpret_cast<const vst::VstTimeInfo*>(
        instance->host(effect, vst::audioMasterGetTime, 0, vst::kVstPpqPosValid | vst::kVstTempoValid, nullptr, 0.0f));
    if (time && gControl.timeCount < 16)
        gControl.times[gControl.timeCount++] = {time->ppqPos, time->samplePos, time->sampleRate, time->tempo, time->flags};
    // Each output sample is the channel's level plus the matching input sample: level 0.25 on
    // input 0.5 gives 0.75. A synth outputs the level alone.
    for (int c = 0; c < 2; ++c) {
        const float level = c == 0 ? gControl.outputLeft : gControl.outputRight;
        for (int32_t i = 0; i < frames; ++i)
            outputs[c][i] = level + (c < effect->numInputs ? inputs[c][i] : 0.0f);
    }
}

void setParameter(vst::AEffect* effect, int32_t index, float value)
{
    // The value goes in the log's float field. Every call is counted and its index and value kept,
    // but only indexes 0 to 63 are stored.
    record(effect, qel::test::kFakeSetParameter, index, 0, nullptr, value);
    ++gControl.setParameterCount;
    gControl.lastSetIndex = index;
    gControl.lastSetValue = value;
    if (index >= 0 && index < 64)
        instanceOf(effect)->values[index] = value;
}

float getParameter(vst::AEffect* effect, int32_t index)
{
    // Indexes outside 0 to 63 read 0 instead of touching the array.
    return index >= 0 && index < 64 ? instanceOf(effect)->values[index] : 0.0f;
}

} // namespace

extern "C" {

// Exported with a C name so that a test which loaded the library can find its control record by
// symbol.
[[gnu::visibility("default")]] FakeVst2Control* fakeVst2Control()
{
    return &gControl;
}

[[gnu::visibility("default")]] vst::AEffect* VSTPluginMain(vst::audioMasterCallback host)
{
    // At most 32 instances are created; past that, the entry returns null and nothing is
    // allocated.
    if (gControl.instanceCount >= 32)
        return nullptr;
    auto* instance = new FakeVst2Instance{};
#if defined(__SANITIZE_ADDRESS__)
    // Tests read an instance after its close and a reset of the control forgets it: it stays.
    __lsan_ignore_object(instance);
#endif
    vst::AEffect& effect = instance->effect;
    effect.magic = vst::kEffectMagic;
    effect.dispatcher = dispatcher;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.processReplacing = processReplacing;
    // A synth has no audio inputs, and every instance has two outputs.
    effect.numInputs = gControl.isSynth ? 0 : 2;
    instance->host = host;
    effect.numParams = gControl.numParams;
    effect.numOutputs = 2;
    effect.flags = gControl.isSynth ? vst::effFlagsIsSynth : 0;
    effect.initialDelay = gControl.initialDelay;
    // Parameter i starts at i / 64, e.g. 9 / 64 for parameter 9, which the parameter table tests
    // expect as defaults.
    for (int i = 0; i < 64; ++i)
        instance->values[i] = static_cast<float>(i) / 64.0f;
    gControl.instances[gControl.instanceCount++] = instance;

    // What the plug-in frame asks while it is constructed, before the host can set resvd1.
    gControl.versionAnswer = host(&effect, vst::audioMasterVersion, 0, 0, nullptr, 0.0f);
    gControl.ownHostAnswer = host(&effect, vst::audioMasterVendorSpecific, vst::kOwnHostQuery, 0, nullptr, 0.0f);
    gControl.formatAnswer =
        host(&effect, vst::audioMasterVendorSpecific, vst::kPluginFormatQuery, 0, gControl.formatText, 0.0f);
    gControl.productAnswer = host(&effect, vst::audioMasterGetProductString, 0, 0, gControl.productText, 0.0f);
    return &effect;
}

} // extern "C"
