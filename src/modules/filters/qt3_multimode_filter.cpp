// Factory of the QT3 multimode filter; its behaviour is the shared frame's.
#include "modules/filters/qt3_multimode_filter.h"

#include "modular/adapters.h"

namespace qel {

CModule* create_qt3_multimode_filter(const char* line)
{
    return createAdaptedModule<QT3MultimodeFilter>("qt3_multimode_filter", line);
}

} // namespace qel
