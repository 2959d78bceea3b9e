// A VST 2 plug-in that does nothing, for measuring the VST 3 wrapper's own cost: it takes events
// and parameters, and its processing only clears its outputs.
#include <cstring>

#include "platform/vst2/vst2_interface.h"

namespace {

using namespace qel;

// The plug-in record starts with its AEffect, so the effect pointer the host gets back can be cast
// straight back to the whole NullPlugin.
struct NullPlugin {
    vst::AEffect effect;
    float values[32];
};

intptr_t dispatcher(vst::AEffect* effect, int32_t opcode, int32_t, intptr_t, void* ptr, float)
{
    switch (opcode) {
    case vst::effClose:
        // Closing frees the entire record allocated in VSTPluginMain, so the effect pointer must
        // not be used after this call.
        delete reinterpret_cast<NullPlugin*>(effect);
        return 0;
    case vst::effCanDo:
        // Only the MIDI-event query answers yes; a null or any other string gets 0.
        return ptr && std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0 ? 1 : 0;
    case vst::effProcessEvents:
        // Events are accepted without being read.
        return 1;
    default:
        return 0;
    }
}

// Inputs are ignored, and exactly two channels are cleared to match numOutputs.
void processReplacing(vst::AEffect*, float**, float** outputs, int32_t frames)
{
    for (int c = 0; c < 2; ++c)
        std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
}

void setParameter(vst::AEffect* effect, int32_t index, float value)
{
    // Indices outside 0 to 31 are dropped on write and read back as 0.
    if (index >= 0 && index < 32)
        reinterpret_cast<NullPlugin*>(effect)->values[index] = value;
}

float getParameter(vst::AEffect* effect, int32_t index)
{
    return index >= 0 && index < 32 ? reinterpret_cast<NullPlugin*>(effect)->values[index] : 0.0f;
}

} // namespace

extern "C" [[gnu::visibility("default")]] vst::AEffect* VSTPluginMain(vst::audioMasterCallback)
{
    // Value-initialisation starts all 32 stored parameters at zero.
    auto* plugin = new NullPlugin{};
    vst::AEffect& effect = plugin->effect;
    effect.magic = vst::kEffectMagic;
    effect.dispatcher = dispatcher;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.processReplacing = processReplacing;
    effect.numParams = 32;
    effect.numOutputs = 2;
    effect.flags = vst::effFlagsIsSynth;
    return &effect;
}
