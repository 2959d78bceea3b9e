// SmoothedControl: the operations nodes call outside their per-block hot path.
#include "dsp/smoothed_control.h"

namespace qel {

int SmoothedControl::nextWithTrigger() noexcept
{
    const float before = current;
    const float after = next();
    const float t = triggerThreshold;
    if (before < t && t <= after)
        return 2;
    if (before >= t && t > after)
        return 3;
    return (before >= t && after >= t) ? 1 : 0;
}

bool SmoothedControl::isPending() noexcept
{
    readSource();
    return dirty != 0 || target != current;
}

void SmoothedControl::snapToTarget() noexcept
{
    readSource();
    current = target;
    dirty = 1;
}

} // namespace qel
