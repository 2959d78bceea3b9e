// The standalone program as a VST 2 host of its own plug-in: the host callback the plug-in entry is
// given, the listener that the callback hands requests of an instance to, and the entry's call.
#pragma once

#include "platform/vst2/vst2_interface.h"

#include <cstdint>

namespace qel {

namespace vst {
// Who answers an instance's requests: the object stored in the instance's resvd1. 0 means not
// handled, and the host callback answers by itself.
class AudioMasterListener {
public:
    virtual ~AudioMasterListener() = default;
    virtual intptr_t audioMasterCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                         float opt) = 0;
};
} // namespace vst

// The product string by which the plug-in knows it runs in this program.
inline constexpr char kStandaloneHostProductString[] = "QEL Universal Host";
inline constexpr intptr_t kStandaloneHostVersion = 2400;

// The plug-in's entry, VSTPluginMain in the program; tests hand in one that watches the plug-in.
using PluginEntry = vst::AEffect* (*)(vst::audioMasterCallback);

// The host callback: the instance's listener first, then the version and the product string;
// everything else (any vendor-specific request among them) 0.
intptr_t standaloneAudioMasterCallback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                       float opt);

// Calls the entry with the host callback, makes the listener the instance's and opens it; null
// when the entry gave no instance.
vst::AEffect* createStandalonePlugin(vst::AudioMasterListener* listener, PluginEntry entry);

} // namespace qel
