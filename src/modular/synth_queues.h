// The value writer out of a synth towards its host side and the message queue into a synth.
// The engine defines both interfaces; the plug-in frame supplies the real implementations.
#pragma once

#include "modular/parameter_message.h"

#include <cstdint>
#include <string>

namespace qel {

struct CModule;

enum GuiValueType : int32_t {
    kGuiPosition = 1,
    kGuiPositionFloat = 2,
    kGuiTextCopy = 3,   // heap copy (malloc) that the receiver frees
    kGuiTextObject = 4, // the text object of a text parameter, not owned
    kGuiValue = 7,
};

struct GuiValueMessage {
    int32_t type = 0;
    int32_t parameterId = 0;
    int32_t moduleId = 0;
    union Value {
        int32_t i;
        float f;
        char* text;
        std::string* textObject;
    } value{};
};

class QelGuiQueueWriter {
public:
    QelGuiQueueWriter() = default;
    virtual ~QelGuiQueueWriter() = default;
    QelGuiQueueWriter(const QelGuiQueueWriter&) = delete;
    QelGuiQueueWriter& operator=(const QelGuiQueueWriter&) = delete;

    virtual int write(GuiValueMessage* message) = 0;
    // The record's getParameterValue fills the report; its non-zero answer is returned unwritten.
    virtual int writeQueriedValue(CModule* record, int parameterId);
    virtual int writeInt(CModule* record, int parameterId, int value);
    virtual int writeFloat(CModule* record, int parameterId, float value);
    virtual int writeString(CModule* record, int parameterId, const char* text);
};

class QelSynthQueue {
public:
    QelSynthQueue() = default;
    virtual ~QelSynthQueue() = default;
    QelSynthQueue(const QelSynthQueue&) = delete;
    QelSynthQueue& operator=(const QelSynthQueue&) = delete;

    // Copies the oldest entry into entry and removes it; false when empty.
    virtual bool pop(ParameterMessage* entry) = 0;
    virtual void push(const ParameterMessage* entry) = 0;
};

} // namespace qel
