// "qel_stst_chorus_unity_gain": the stereo-in chorus record with its unity-gain flag raised.
#include "modules/effects/modulation/qel_stst_chorus_unity_gain.h"

namespace qel {

CModule* create_qel_stst_chorus_unity_gain(const char* line) noexcept
{
    // Built as the stereo-in chorus, so a refused line is reported under this type's own id.
    CModule* record = createQelChorus("qel_stst_chorus_unity_gain", "qel_stereo_chorus", QelChorusForm::kStereo, line);
    if (record)
        qelChorusData(record)->unityGain = true;
    return record;
}

} // namespace qel
