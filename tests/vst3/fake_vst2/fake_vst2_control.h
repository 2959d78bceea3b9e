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
};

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
}

} // namespace qel::test

extern "C" qel::test::FakeVst2Control* fakeVst2Control();
