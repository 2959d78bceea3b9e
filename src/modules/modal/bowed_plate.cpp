// "bowed_plate": a bowed rectangular plate, built as a "bowed_multi_mode" record.
#include "modules/modal/bowed_plate.h"

#include "modules/modal/modal_body.h"

namespace qel {

CModule* create_bowed_plate(const char* line)
{
    static constexpr ModalBodyKind kKind{"bowed_plate", ModalBodyShape::plate, true, false};
    return createModalBody(kKind, line);
}

} // namespace qel
