// "string": a struck or plucked string, built as a "multi_mode" record.
#include "modules/modal/string.h"

#include "modules/modal/modal_body.h"

namespace qel {

CModule* create_string(const char* line)
{
    static constexpr ModalBodyKind kKind{"string", ModalBodyShape::string, false, false};
    return createModalBody(kKind, line);
}

} // namespace qel
