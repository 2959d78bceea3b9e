// "bowed_string": a bowed string, built as a "bowed_multi_mode" record.
#include "modules/modal/bowed_string.h"

#include "modules/modal/modal_body.h"

namespace qel {

CModule* create_bowed_string(const char* line)
{
    static constexpr ModalBodyKind kKind{"bowed_string", ModalBodyShape::string, true, false};
    return createModalBody(kKind, line);
}

} // namespace qel
