// "bowed_marimba": a bowed marimba bar, built as a "bowed_multi_mode" record.
#include "modules/modal/bowed_marimba.h"

#include "modules/modal/modal_body.h"

namespace qel {

CModule* create_bowed_marimba(const char* line)
{
    static constexpr ModalBodyKind kKind{"bowed_marimba", ModalBodyShape::marimba, true, false};
    return createModalBody(kKind, line);
}

} // namespace qel
