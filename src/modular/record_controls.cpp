// State lines and value reports of the record-style modules.
#include "modular/record_controls.h"

#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <ostream>

namespace qel {

// Records with no buffer on the asked port all share one static array of 512 zero samples, so a
// caller gets a valid pointer to silence rather than null.
const float* inputOrSilence(CModule* record, int port) noexcept
{
    static const float silence[512] = {};
    const float* in = getInputSamples(record, port);
    return in ? in : silence;
}

void reportPanelValues(CModule* record, std::initializer_list<int> ids)
{
    if (!reportsValues(record))
        return;
    // Ids are queried in the order given; an empty list writes nothing, and a record that does not
    // report writes nothing at all.
    for (int id : ids)
        record->hostWriter->writeQueriedValue(record, id);
}

void writeStateLine(std::ostream& out, const char* indent, const char* key, float value)
{
    // %g gives at most six significant digits plus sign and exponent, which fits well within 48
    // characters.
    char text[48];
    cSnprintf(text, sizeof text, "%g", static_cast<double>(value));
    // A null indent writes nothing before the key.
    out << (indent ? indent : "") << key << text << '\n';
}

void writeStateLine(std::ostream& out, const char* indent, const char* key, int32_t value)
{
    // 16 characters hold the longest int32 text, "-2147483648" (11 characters), plus the
    // terminator.
    char text[16];
    cSnprintf(text, sizeof text, "%d", static_cast<int>(value));
    out << (indent ? indent : "") << key << text << '\n';
}

} // namespace qel
