// The control record of the fake VST 2 plug-in that the VST 3 wrapper's tests install as
// "Korvex 2 Shared.bin": what its next instances answer, and what its host told it.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/vst2/vst2_interface.h"

namespace qel::test {

struct FakeVst2Bus {
    int32_t channels;
    const char* name;
};

struct FakeVst2Call {
    qel::vst::AEffect* effect;
    int32_t opcode;
    int32_t index;
    intptr_t value;
    float opt;
    char text[48]; // the can-do text of effCanDo
};

struct FakeVst2Instance {
    qel::vst::AEffect effect;
    float values[64];
    bool closed;
    qel::vst::audioMasterCallback host;
};

// One MIDI event as effProcessEvents delivered it.
struct FakeVst2Event {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    unsigned char data[4];
    int32_t noteOffVelocity;
};

// The time info the plug-in read through its host during one processReplacing.
struct FakeVst2Time {
    double ppqPos;
    double samplePos;
    double sampleRate;
    double tempo;
    int32_t flags;
};

// Pseudo-opcodes of the call log for the plug-in's other entries.
constexpr int32_t kFakeProcessReplacing = -1;
constexpr int32_t kFakeSetParameter = -2;

struct FakeVst2Control {
    // Answers of the instances made from now on.
    int32_t numParams;
    bool isSynth;
    bool receivesMidi;
    bool ioConfig;
    bool bypass;
    int32_t initialDelay;
    FakeVst2Bus inputs[4];
    uint64_t inputCount;
    FakeVst2Bus outputs[4];
    uint64_t outputCount;
    const char* display; // effGetParamDisplay's text; null writes nothing
    intptr_t vendorAnswer; // any other effVendorSpecific request

    // What the library saw.
    int loadCount;
    int instanceCount;
    FakeVst2Instance* instances[32];
    int callCount;
    FakeVst2Call calls[512];
    float busQueryDirections[8];
    int busQueryCount;
    // The host's answers during the last construction, while resvd1 was still 0.
    intptr_t versionAnswer;
    intptr_t ownHostAnswer;
    intptr_t formatAnswer;
    char formatText[64];
    intptr_t productAnswer;
    char productText[64];
    // The last effVendorSpecific request that was not a name or bus request.
    int32_t vendorIndex;
    intptr_t vendorValue;
    void* vendorPointer;
    float vendorOpt;

    // Processing: what processReplacing writes to its two outputs (plus the matching input when
    // the plug-in has inputs), and what it and effProcessEvents received.
    float outputLeft;
    float outputRight;
    int processEventsCalls;
    int eventCount;       // of the last effProcessEvents
    uint32_t eventsMode;  // the floating-point mode of the last effProcessEvents
    FakeVst2Event events[1024];
    int processCalls;
    int32_t lastFrames;
    float* lastInputs[2];
    float* lastOutputs[2];
    uint32_t processMode; // the floating-point mode of the last processReplacing
    int timeCount;
    FakeVst2Time times[16];
    int setParameterCount;
    int32_t lastSetIndex;
    float lastSetValue;
    // State: the chunk effGetChunk answers, and what effSetChunk received.
    const char* getChunkData;
    intptr_t getChunkSize;
    int setChunkCount;
    intptr_t setChunkSize;
    unsigned char setChunk[1 << 16];
    // Editor: the rectangle effEditGetRect answers (none unless hasRect), effEditKeyDown's answer,
    // and the parent effEditOpen received.
    bool hasRect;
    qel::vst::ERect rect;
    intptr_t keyAnswer;
    void* editParent;
};

// Back to the defaults: a synth with 10 parameters that receives MIDI, no "qelIOConfig", no
// "bypass"; the call log and the records emptied (the load count stays).
inline void resetFakeVst2Control(FakeVst2Control& control)
{
    const int loads = control.loadCount;
    std::memset(&control, 0, sizeof(control));
    control.loadCount = loads;
    control.numParams = 10;
    control.isSynth = true;
    control.receivesMidi = true;
    control.outputLeft = 0.25f;
    control.outputRight = 0.75f;
}

} // namespace qel::test

extern "C" qel::test::FakeVst2Control* fakeVst2Control();
