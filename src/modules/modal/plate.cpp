// "plate": a struck rectangular plate, built as a "multi_mode" record.
#include "modules/modal/plate.h"

#include "modules/modal/modal_body.h"

namespace qel {

CModule* create_plate(const char* line)
{
    static constexpr ModalBodyKind kKind{"plate", ModalBodyShape::plate, false, false};
    return createModalBody(kKind, line);
}

} // namespace qel
