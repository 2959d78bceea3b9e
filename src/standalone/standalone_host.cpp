// The standalone program's host callback and the creation of its plug-in instance.
#include "standalone/standalone_host.h"

#include <cstring>

namespace qel {

intptr_t standaloneAudioMasterCallback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                       float opt)
{
    // While the entry runs, resvd1 is still 0: the plug-in's own questions are answered below.
    if (effect != nullptr && effect->resvd1 != 0) {
        auto* listener = reinterpret_cast<vst::AudioMasterListener*>(effect->resvd1);
        if (const intptr_t answer = listener->audioMasterCallback(effect, opcode, index, value, ptr, opt))
            return answer;
    }
    switch (opcode) {
    case vst::audioMasterVersion:
        return kStandaloneHostVersion;
    case vst::audioMasterGetProductString:
        if (ptr == nullptr)
            return 0;
        std::memcpy(ptr, kStandaloneHostProductString, sizeof(kStandaloneHostProductString));
        return 1;
    default:
        return 0;
    }
}

vst::AEffect* createStandalonePlugin(vst::AudioMasterListener* listener, PluginEntry entry)
{
    vst::AEffect* effect = entry(&standaloneAudioMasterCallback);
    if (effect == nullptr)
        return nullptr;
    effect->resvd1 = reinterpret_cast<intptr_t>(listener);
    effect->dispatcher(effect, vst::effOpen, 0, 0, nullptr, 0.0f);
    return effect;
}

} // namespace qel
