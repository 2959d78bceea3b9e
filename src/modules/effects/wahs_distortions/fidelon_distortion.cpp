// "fidelon_distortion": the distortion record with its fidelon flag set.
#include "modules/effects/wahs_distortions/fidelon_distortion.h"

#include "modules/effects/wahs_distortions/distortion.h"

namespace qel {

CModule* create_fidelon_distortion(const char* line) noexcept
{
    CModule* record = createDistortionRecord("fidelon_distortion", line);
    if (record)
        distortionData(record)->fidelon = true;
    return record;
}

} // namespace qel
