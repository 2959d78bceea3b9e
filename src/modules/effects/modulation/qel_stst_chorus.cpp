// "qel_stst_chorus": the chorus engine in its stereo form, under the stereo chorus's type name.
#include "modules/effects/modulation/qel_stst_chorus.h"

namespace qel {

CModule* create_qel_stst_chorus(const char* line) noexcept
{
    return createQelChorus("qel_stst_chorus", "qel_stereo_chorus", QelChorusForm::kStereo, line);
}

} // namespace qel
