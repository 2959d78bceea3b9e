// "qel_stereo_chorus": the chorus engine from one input to two outputs.
#include "modules/effects/modulation/qel_stereo_chorus.h"

namespace qel {

CModule* create_qel_stereo_chorus(const char* line) noexcept
{
    return createQelChorus("qel_stereo_chorus", "qel_stereo_chorus", QelChorusForm::kMonoToStereo, line);
}

} // namespace qel
