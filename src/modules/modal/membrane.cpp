// "membrane": a struck rectangular membrane, built as a "multi_mode" record.
#include "modules/modal/membrane.h"

#include "modules/modal/modal_body.h"

namespace qel {

CModule* create_membrane(const char* line)
{
    static constexpr ModalBodyKind kKind{"membrane", ModalBodyShape::membrane, false, false};
    return createModalBody(kKind, line);
}

} // namespace qel
