// The VST 2 host callback that the wrapper hands the plug-in.
#include "vst3/wrapper_host_callback.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/vst2/host_codes.h"
#include "vst3/generic_vst3_processor.h"
#include "vst3/generic_vst3_view.h"

namespace qel {
namespace {

using namespace Steinberg;

// The instance's own processor once initialize stored it in resvd1; before that, during the
// plug-in's construction, the one initialising on this thread.
GenericVst3Processor* processorOf(vst::AEffect* effect)
{
    if (effect && effect->resvd1 != 0)
        return reinterpret_cast<GenericVst3Processor*>(effect->resvd1);
    return GenericVst3Processor::initialisingOnThisThread();
}

intptr_t processLevel(int32 processMode)
{
    // Any other mode answers 0, which the plug-in then receives as its process level.
    switch (processMode) {
    case Vst::kRealtime: return vst::kVstProcessLevelRealtime;
    case Vst::kPrefetch: return vst::kVstProcessLevelPrefetch;
    case Vst::kOffline: return vst::kVstProcessLevelOffline;
    default: return 0;
    }
}

// NKS requests carry codes with some of these bits set.
constexpr int32_t kNksRequestBits = 0x4B490000;

intptr_t vendorSpecific(GenericVst3Processor* processor, int32_t index, void* pointer)
{
    // These two fixed queries are tested first, so their indices never reach the NKS host.
    if (index == vst::kOwnHostQuery)
        return vst::kOwnHostReply;
    if (index == vst::kPluginFormatQuery) {
        if (!pointer)
            return 0;
        // Five bytes, "VST3" with its terminator, so the plug-in's buffer must hold at least five.
        std::memcpy(pointer, "VST3", 5);
        return 1;
    }
    // Any index sharing a bit with the mask goes to the host's NKS face. Without a processor or
    // that face the answer is 0, and the host's reply is reduced to 1 or 0.
    if ((index & kNksRequestBits) != 0) {
        nks::INKS1Host* host = processor ? processor->nksHost() : nullptr;
        if (!host)
            return 0;
        return host->hostCallback(vst::audioMasterVendorSpecific, index, pointer, 0.0f) != 0 ? 1 : 0;
    }
    return 0;
}

intptr_t answer(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* pointer)
{
    // Answered before the processor lookup, so it works while no processor is known.
    if (opcode == vst::audioMasterVersion)
        return vst::kVstVersion;
    GenericVst3Processor* processor = processorOf(effect);
    switch (opcode) {
    case vst::audioMasterAutomate: {
        if (!processor)
            return 0;
        // The plug-in's current value, not the one it passes: both are the same for a well-behaved
        // plug-in, and the read-back is what the host must store.
        const float current = effect && effect->getParameter ? effect->getParameter(effect, index) : 0.0f;
        // The plug-in's index is passed unchanged as the parameter id; without a component handler
        // the edit is dropped.
        if (Vst::IComponentHandler* handler = processor->componentHandler())
            handler->performEdit(static_cast<Vst::ParamID>(index), current);
        return 0;
    }
    case vst::audioMasterGetTime:
        // The processor's time-info address is returned as the integer result, or 0 without a
        // processor.
        return processor ? reinterpret_cast<intptr_t>(processor->timeInfo()) : 0;
    case vst::audioMasterSizeWindow: {
        GenericVst3View* view = processor ? processor->currentView() : nullptr;
        // index carries the width and value the height; the answer is 1 only when a view is open
        // and resizePluginView accepted the size.
        return view && view->resizePluginView(index, static_cast<int32>(value)) ? 1 : 0;
    }
    case vst::audioMasterGetCurrentProcessLevel:
        return processor ? processLevel(processor->processMode()) : 0;
    case vst::audioMasterGetProductString: {
        if (!processor || !pointer)
            return 0;
        char* field = static_cast<char*>(pointer);
        const std::string& name = processor->hostName();
        // At most kVstMaxProductStrLen - 1 name bytes are copied and the rest of the field is
        // zeroed, so the text is always terminated and a longer host name is cut.
        const std::size_t length = std::min<std::size_t>(name.size(), vst::kVstMaxProductStrLen - 1);
        std::memcpy(field, name.data(), length);
        std::memset(field + length, 0, vst::kVstMaxProductStrLen - length);
        return 1;
    }
    case vst::audioMasterVendorSpecific:
        return vendorSpecific(processor, index, pointer);
    case vst::audioMasterCanDo: {
        const char* text = static_cast<const char*>(pointer);
        if (!text)
            return 0;
        // Only the size-window capability and, with an NKS host, the NKS callbacks are claimed;
        // anything else answers 0.
        if (std::strcmp(text, vst::hostCanDo::kSizeWindow) == 0)
            return 1;
        if (std::strcmp(text, vst::hostCanDo::kNksVendorCallbacks) == 0)
            return processor && processor->nksHost() ? 1 : 0;
        return 0;
    }
    case vst::audioMasterUpdateDisplay:
        // A display update becomes a restart telling the host that parameter values changed.
        if (processor && processor->componentHandler())
            processor->componentHandler()->restartComponent(Vst::kParamValuesChanged);
        return 0;
    case vst::audioMasterBeginEdit:
        if (processor && processor->componentHandler())
            processor->componentHandler()->beginEdit(static_cast<Vst::ParamID>(index));
        return 0;
    case vst::audioMasterEndEdit:
        if (processor && processor->componentHandler())
            processor->componentHandler()->endEdit(static_cast<Vst::ParamID>(index));
        return 0;
    default:
        return 0;
    }
}

} // namespace

intptr_t wrapperAudioMasterCallback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                    void* pointer, float)
{
    // Catching here keeps exceptions from leaving through the plug-in's C callback; a failed
    // request is logged and answers 0, and opt is never used.
    try {
        return answer(effect, opcode, index, value, pointer);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Korvex 2 VST 3: host request %d failed: %s\n", opcode, error.what());
    } catch (...) {
        std::fprintf(stderr, "Korvex 2 VST 3: host request %d failed\n", opcode);
    }
    return 0;
}

} // namespace qel
