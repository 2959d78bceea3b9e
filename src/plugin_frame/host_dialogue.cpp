// GenericVSTPluginLegacy's dialogue with its host: the can-do table, names and pins, the
// vendor-specific requests it serves (its long parameter names and the NKS host queries), and the
// start of the NKS main-thread service when the host opens the instance.
#include "plugin_frame/generic_vst_plugin_legacy.h"

#include "platform/c_locale.h"
#include "platform/vst2/host_codes.h"
#include "product_common/qel_synth_controller.h"
#include "product_custom/old_school_lua_synth_definitions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace qel {

namespace {

// NKS host queries: the host passes a pointer to its result record.
constexpr int32_t kNksQueryFlag = 0x4E49001C;
constexpr int32_t kNksQueryValue = 0x4E490020;
constexpr int32_t kNksQueryValueAndFlag = 0x4E69001C;
constexpr int32_t kNksQueryCountAndFlag = 0x4E690020;
constexpr int32_t kNksNotice = 0x6E690020;

constexpr int32_t kOutputPins = 2;

struct CanDoAnswer {
    std::string_view text;
    intptr_t answer;
};

constexpr CanDoAnswer kCanDoAnswers[] = {
    {vst::plugCanDo::kReceiveVstEvent, 1},
    {vst::plugCanDo::kReceiveVstEvents, 1},
    {vst::plugCanDo::kReceiveVstMidiEvent, 1},
    {vst::plugCanDo::kReceiveVstMidiEvents, 1},
    {vst::plugCanDo::kReceiveVstTimeInfo, 1},
    // No audio input, so nothing to pass through.
    {vst::plugCanDo::kBypass, 0},
    {vst::plugCanDo::kUseCocoa, 1},
    {vst::plugCanDo::kRunningOnVst3Wrapper, 1},
    {vst::plugCanDo::kHasCockosViewAsConfig, vst::kCockosViewAsConfigAnswer},
    {vst::plugCanDo::kNksCallbacks, 1},
};

// strncpy into a field of size bytes (the text, then zeros), except that a text filling the
// field loses its last character to a terminator: the host always reads a terminated text.
void copyTerminatedText(char* destination, const std::string& text, std::size_t size)
{
    std::strncpy(destination, text.c_str(), size);
    if (size > 0 && text.size() >= size)
        destination[size - 1] = '\0';
}

template <class T>
void writeAt(void* pointer, std::size_t offset, T value)
{
    std::memcpy(static_cast<char*>(pointer) + offset, &value, sizeof(value));
}

} // namespace

std::string GenericVSTPluginLegacy::pluginFormat() const
{
    std::lock_guard<std::mutex> hold(pluginFormatMutex_);
    return pluginFormat_;
}

void GenericVSTPluginLegacy::setPluginFormat(const std::string& format)
{
    std::lock_guard<std::mutex> hold(pluginFormatMutex_);
    pluginFormat_ = format;
}

intptr_t GenericVSTPluginLegacy::canDo(const char* text)
{
    if (!text)
        return 0;
    const std::string_view asked(text);
    for (const CanDoAnswer& entry : kCanDoAnswers) {
        if (entry.text != asked)
            continue;
        if (asked == vst::plugCanDo::kRunningOnVst3Wrapper)
            setPluginFormat("VST3");
        return entry.answer;
    }
    return 0;
}

intptr_t GenericVSTPluginLegacy::vendorSpecific(int32_t opcode, intptr_t index, void* pointer, float option)
{
    switch (opcode) {
    case vst::kVendorProductString:
        if (!pointer)
            return 0;
        copyTerminatedText(static_cast<char*>(pointer), product::kVstProductString, 16);
        return 1;
    case vst::kVendorLongParameterName: {
        // option is the size of the host's buffer, of which option - 1 bytes are written: below
        // two bytes there is no room for a terminated text.
        if (!pointer || !(option >= 2.0f) || index < 0 || index >= parameterCount_)
            return 0;
        const LuaResult* info = parameterInfo(static_cast<int32_t>(index));
        if (!info)
            return 0;
        const auto size = static_cast<std::size_t>(std::min(std::trunc(option), static_cast<float>(INT_MAX / 2)));
        auto textAt = [info](std::size_t position) {
            if (position >= info->values.size() || info->values[position].type != LuaValue::kString)
                return std::string();
            return info->values[position].text;
        };
        copyTerminatedText(static_cast<char*>(pointer), textAt(2) + " - " + textAt(0), size - 1);
        return 1;
    }
    case kNksQueryFlag:
        if (!pointer)
            return 0;
        writeAt<uint8_t>(pointer, 0, 1);
        return 1;
    case kNksQueryValue:
        if (!pointer)
            return 0;
        writeAt<int64_t>(pointer, 0, 1);
        return 1;
    case kNksQueryValueAndFlag:
        if (!pointer)
            return 0;
        writeAt<int64_t>(pointer, 0, 1);
        writeAt<uint8_t>(pointer, 8, 0);
        return 1;
    case kNksQueryCountAndFlag:
        if (!pointer)
            return 0;
        writeAt<int64_t>(pointer, 0, 8);
        writeAt<uint8_t>(pointer, 8, 1);
        return 1;
    case kNksNotice:
        return 1;
    default:
        return 0;
    }
}

bool GenericVSTPluginLegacy::getEffectName(char* name)
{
    vst::vstStrncpy(name, product::kProductName, vst::kVstMaxEffectNameLen);
    return true;
}

bool GenericVSTPluginLegacy::getProductString(char* text)
{
    vst::vstStrncpy(text, product::kProductName, vst::kVstMaxProductStrLen);
    return true;
}

bool GenericVSTPluginLegacy::getVendorString(char* text)
{
    vst::vstStrncpy(text, product::kMakerName, vst::kVstMaxVendorStrLen);
    return true;
}

int32_t GenericVSTPluginLegacy::getVendorVersion()
{
    return product::kVendorVersion;
}

bool GenericVSTPluginLegacy::getInputProperties(int32_t, vst::VstPinProperties*)
{
    return false;
}

bool GenericVSTPluginLegacy::getOutputProperties(int32_t index, vst::VstPinProperties* properties)
{
    if (index < 0 || index >= kOutputPins || !properties)
        return false;
    cSnprintf(properties->label, vst::kVstMaxLabelLen, "%s %1d", product::kProductName, index + 1);
    properties->flags = vst::kVstPinIsActive | vst::kVstPinIsStereo;
    return true;
}

int32_t GenericVSTPluginLegacy::getNumMidiInputChannels()
{
    return 1;
}

bool GenericVSTPluginLegacy::setBypass(bool)
{
    return false;
}

void GenericVSTPluginLegacy::open()
{
    if (nksEnabled() || !synthController_)
        return;
    if (canHostDo(vst::hostCanDo::kNksVendorCallbacks) == 0)
        return;
    nksEnabled_.store(true);
    if (!startNksTimer(nksTimer_, synthController_))
        std::fputs("The NKS main-thread service could not start its timer; NKS requests wait unanswered.\n", stderr);
    const LuaContext context = synthController_->luaContext();
    enterLock(context.lock);
    LockGuard hold(context.lock);
    callLuaFunction(context.state, "enableNKS", "callbacks", 0);
}

} // namespace qel
