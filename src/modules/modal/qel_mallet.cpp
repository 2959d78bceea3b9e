// "qel_mallet": the mallet model with modulated, bounded stiffness and noise controls.
#include "modules/modal/qel_mallet.h"

namespace qel {

CModule* create_qel_mallet(const char* line) { return createMallet<true>("qel_mallet", line); }

} // namespace qel
