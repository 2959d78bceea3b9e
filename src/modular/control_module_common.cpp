// Construction lines, records and saved lines of the record-style control modules.
#include "modular/control_module_common.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "platform/c_locale.h"

#include <istream>
#include <ostream>

namespace qel {

bool readControlModuleLine(const char* typeId, const char* line, bool withValue, ControlModuleLine& out) noexcept
{
    // Resetting first leaves zeros and an empty name behind when the line is refused.
    out = ControlModuleLine{};
    const char* text = line ? line : "";
    const int wanted = withValue ? 4 : 3;
    // %63s bounds the name to the 64-byte buffer with its terminator; with withValue, "44100 512
    // 0.25 knob1" fills all four fields.
    const int read = withValue
                         ? cSscanf(text, "%f %d %f %63s", &out.sampleRate, &out.bufferSize, &out.value, out.instanceName)
                         : cSscanf(text, "%f %d %63s", &out.sampleRate, &out.bufferSize, out.instanceName);
    if (read != wanted) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": a value is missing\n", typeId, text);
        return false;
    }
    // Written as a negated comparison so NaN is refused along with zero and negatives; bufferSize
    // is not checked.
    if (!(out.sampleRate > 0.0f)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate is not positive\n", typeId, text);
        return false;
    }
    return true;
}

CModule* makeControlModuleRecord(const char* typeId, std::size_t dataSize, int inputs, int outputs,
                                 const char* instanceName) noexcept
{
    CModule* record = allocateModuleRecord(dataSize);
    // A failed allocation and ports that cannot be set up both end here with null.
    if (!record || !initModule(record, inputs, outputs)) {
        setEngineDiagnostic("can't alloacate memory for module %d %d %s\n", inputs, outputs,
                            instanceName ? instanceName : "");
        freeModuleRecord(record);
        return nullptr;
    }
    setModuleTypeName(record, typeId);
    setModuleInstanceName(record, instanceName);
    return record;
}

void writeControlValueLine(std::ostream& out, const char* indent, const char* key, const std::string& value)
{
    // No separator is added: key "Value " followed by "0.5" gives "Value 0.5".
    out << (indent ? indent : "") << key << value << '\n';
}

// The stream's default form of a float: six significant digits.
std::string controlFloatText(float value) { return cFormat("%g", static_cast<double>(value)); }

std::string controlIntText(int value) { return cFormat("%d", value); }

bool readControlPair(std::istream& in, std::string& name, std::string& value)
{
    // The end of the block is checked before each word, so the closing brace is never read as a
    // name.
    if (isEndOfBlock(in) || !(in >> name))
        return false;
    // A name without its value ends the block rather than taking the closing brace as the value.
    if (isEndOfBlock(in) || !(in >> value))
        return false;
    return true;
}

void answerControlInt(CModule* record, int parameterId, int value, ParameterMessage* out) noexcept
{
    // Replies with the integer as a position message, stamped with the record's id.
    out->kind = kMessagePosition;
    out->parameterId = parameterId;
    out->moduleId = record->id;
    out->value.i = value;
}

float controlMessageNumber(const ParameterMessage* message, bool acceptValueKind) noexcept
{
    switch (message->kind) {
    case kMessagePosition:
        // Integer positions convert exactly up to 2^24; larger ones round to the nearest float.
        return static_cast<float>(message->value.i);
    case kMessagePositionFloat:
        return message->value.f;
    // Value messages count only when the caller accepts them; otherwise, like unknown kinds, they
    // read as 0.
    case kMessageValue:
        return acceptValueKind ? message->value.f : 0.0f;
    default:
        return 0.0f;
    }
}

} // namespace qel
