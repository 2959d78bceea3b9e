// The interface ids of the NKS faces, defined once for the library.
#include "vst3/nks_interfaces.h"

namespace nks {
DEF_CLASS_IID(INKS1Plugin)
DEF_CLASS_IID(INKS1Host)
} // namespace nks
