// "electric_piano_zt5_reed": the factory of the zt5 reed voice.
#include "modules/instruments/electric_piano_zt5_reed.h"

#include "modules/instruments/electric_piano_zt5_model.h"

namespace qel {

CModule* create_electric_piano_zt5_reed(const char* line) { return zt5::createZt5("electric_piano_zt5_reed", line, ep::kZt5Reed); }

} // namespace qel
