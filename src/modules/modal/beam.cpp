// "beam": a struck free beam, built as a "multi_mode" record.
#include "modules/modal/beam.h"

#include "modules/modal/modal_body.h"

namespace qel {

CModule* create_beam(const char* line)
{
    static constexpr ModalBodyKind kKind{"beam", ModalBodyShape::beam, false, false};
    return createModalBody(kKind, line);
}

} // namespace qel
