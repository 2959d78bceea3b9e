// "qel_chorus": the chorus engine in its mono form.
#include "modules/effects/modulation/qel_chorus.h"

namespace qel {

CModule* create_qel_chorus(const char* line) noexcept
{
    return createQelChorus("qel_chorus", "qel_chorus", QelChorusForm::kMono, line);
}

} // namespace qel
