// "bowed_membrane": a bowed rectangular membrane, built as a "bowed_multi_mode" record.
#include "modules/modal/bowed_membrane.h"

#include "modules/modal/modal_body.h"

namespace qel {

CModule* create_bowed_membrane(const char* line)
{
    static constexpr ModalBodyKind kKind{"bowed_membrane", ModalBodyShape::membrane, true, true};
    return createModalBody(kKind, line);
}

} // namespace qel
