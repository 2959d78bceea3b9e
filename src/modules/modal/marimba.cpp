// "marimba": a struck marimba bar, built as a "multi_mode" record.
#include "modules/modal/marimba.h"

#include "modules/modal/modal_body.h"

namespace qel {

CModule* create_marimba(const char* line)
{
    static constexpr ModalBodyKind kKind{"marimba", ModalBodyShape::marimba, false, false};
    return createModalBody(kKind, line);
}

} // namespace qel
