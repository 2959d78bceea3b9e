// The VST 2 host callback that the wrapper hands the plug-in: it answers the plug-in's requests
// for the VST 3 instance that owns it.
#pragma once

#include <cstdint>

#include "platform/vst2/vst2_interface.h"

namespace qel {

intptr_t wrapperAudioMasterCallback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                    void* pointer, float opt);

} // namespace qel
