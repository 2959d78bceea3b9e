// The construction-line check of the record-style level stages.
#include "modules/mixers/level_stage.h"

#include "modular/diagnostic.h"
#include "modular/control_module_common.h"

#include <string>

namespace qel {

bool acceptLevelLine(const char* typeId, const char* line, bool complete, float sampleRate) noexcept
{
    // A null line is reported as empty text. The line is printed to at most 120 characters.
    const char* text = line ? line : "";
    if (!complete) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": a value is missing\n", typeId, text);
        return false;
    }
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(sampleRate > 0.0f)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate is not positive\n", typeId, text);
        return false;
    }
    return true;
}

int ignoreLevelMessage(CModule*, ParameterMessage*) { return 0; }

int saveNoLevelValues(CModule*, std::ostream&, const char*) { return 0; }

int skipLevelValues(CModule*, std::istream& in)
{
    std::string name;
    std::string value;
    // The loop body is empty: it only consumes pairs until readControlPair fails.
    while (readControlPair(in, name, value)) {
    }
    return 0;
}

} // namespace qel
