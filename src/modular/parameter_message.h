// ParameterMessage, the message a module record receives, and the service kinds records accept.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

enum ParameterMessageKind : int32_t {
    kMessageEmpty = 0,
    kMessagePosition = 1,      // integer controller position 0..127
    kMessagePositionFloat = 2, // fractional controller position
    kMessageText = 4,
    kMessageValue = 7,         // value in the parameter's units
};

struct ParameterMessage {
    int32_t kind = kMessageEmpty;
    int32_t parameterId = 0;
    int32_t moduleId = 0;
    union Value {
        int32_t i;
        float f;
        std::string* text;
    } value{};
    uint8_t ownsText = 0; // kind 4: the receiver that applies the text deletes it
};

enum ServiceKind : int {
    kServiceMidiInput = 0,
    kServiceAudioInput = 2,
    kServiceAudioOutputs = 3,
    kServicePolyTimeSaver = 6,
    kServiceTimeSaver = 7,
    kServiceTransport = 8,
    kServiceMasterSync = 9,
    kServiceModuleData = 10,
    kServiceEnvelopeFinished = 12,
    kServiceModuleParameter = 16,
    kServiceDspFactory = 17,
    kServiceBypassMode = 18,
    kServiceDataBlock = 19,
    kServiceModulationSingle = 20,
    kServiceModulationPoly = 21,
    kServiceModulationMulti = 22,
    kServiceModulationMixed = 23,
    kServiceModuleList = 24,
    kServiceSharedBuffer = 25,
    kServiceGenericData = 26,
};

} // namespace qel
