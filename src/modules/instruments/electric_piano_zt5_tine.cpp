// "electric_piano_zt5_tine": the factory of the zt5 tine voice.
#include "modules/instruments/electric_piano_zt5_tine.h"

#include "modules/instruments/electric_piano_zt5_model.h"

namespace qel {

CModule* create_electric_piano_zt5_tine(const char* line) { return zt5::createZt5("electric_piano_zt5_tine", line, ep::kZt5Tine); }

} // namespace qel
