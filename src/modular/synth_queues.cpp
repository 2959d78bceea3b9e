// Base behaviour of the value writer: each report becomes one GuiValueMessage.
#include "modular/synth_queues.h"

#include "modular/module.h"

#include <cstdlib>
#include <cstring>

namespace qel {

// Returns 1 without writing when there is no record or it has no getParameterValue. Otherwise the
// report's kind and ids are copied into one message, and its union member is chosen by kind: the
// text pointer for text, the int for a position, and the float for anything else.
int QelGuiQueueWriter::writeQueriedValue(CModule* record, int parameterId)
{
    if (!record || !record->getParameterValue)
        return 1;
    ParameterMessage query;
    const int answer = record->getParameterValue(record, parameterId, &query);
    if (answer != 0)
        return answer;
    GuiValueMessage message;
    message.type = query.kind;
    message.parameterId = query.parameterId;
    message.moduleId = query.moduleId;
    if (query.kind == kMessageText)
        message.value.textObject = query.value.text;
    else if (query.kind == kMessagePosition)
        message.value.i = query.value.i;
    else
        message.value.f = query.value.f;
    return write(&message);
}

int QelGuiQueueWriter::writeInt(CModule* record, int parameterId, int value)
{
    GuiValueMessage message;
    message.type = kGuiPosition;
    message.parameterId = parameterId;
    // Without a record the message carries module id 0; writeFloat and writeString do the same.
    message.moduleId = record ? record->id : 0;
    message.value.i = value;
    return write(&message);
}

int QelGuiQueueWriter::writeFloat(CModule* record, int parameterId, float value)
{
    GuiValueMessage message;
    message.type = kGuiPositionFloat;
    message.parameterId = parameterId;
    message.moduleId = record ? record->id : 0;
    message.value.f = value;
    return write(&message);
}

int QelGuiQueueWriter::writeString(CModule* record, int parameterId, const char* text)
{
    GuiValueMessage message;
    message.type = kGuiTextCopy;
    message.parameterId = parameterId;
    message.moduleId = record ? record->id : 0;
    // A null text is sent as an empty string. The copy takes length + 1 bytes so the terminator
    // comes along, e.g. "abc" allocates 4. The copy goes out with the message, and 1 is returned
    // when malloc fails.
    const char* source = text ? text : "";
    const std::size_t length = std::strlen(source);
    message.value.text = static_cast<char*>(std::malloc(length + 1));
    if (!message.value.text)
        return 1;
    std::memcpy(message.value.text, source, length + 1);
    return write(&message);
}

} // namespace qel
