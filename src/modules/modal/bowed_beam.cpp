// "bowed_beam": a bowed free beam, built as a "bowed_multi_mode" record.
#include "modules/modal/bowed_beam.h"

#include "modules/modal/modal_body.h"

namespace qel {

CModule* create_bowed_beam(const char* line)
{
    static constexpr ModalBodyKind kKind{"bowed_beam", ModalBodyShape::shortBeam, true, false};
    return createModalBody(kKind, line);
}

} // namespace qel
