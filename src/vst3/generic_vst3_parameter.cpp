// A VST 3 parameter that stands for one parameter of the VST 2 plug-in.
#include "vst3/generic_vst3_parameter.h"

#include <cstdio>
#include <cstring>

#include "platform/c_locale.h"
#include "vst3/utf16_text.h"

namespace qel {

using namespace Steinberg;

GenericVst3Parameter::GenericVst3Parameter(vst::AEffect* plugin, int32 index, const char* title) : plugin_(plugin)
{
    // The id is the plug-in's index and is used again for every call to the plug-in.
    info.id = static_cast<Vst::ParamID>(index);
    utf8ToUtf16Field(title ? title : "", info.title, sizeof(info.title) / sizeof(info.title[0]));
    info.shortTitle[0] = 0;
    info.units[0] = 0;
    info.stepCount = 0;
    // The default and the current value both come from the plug-in at construction.
    info.defaultNormalizedValue = plugin_->getParameter(plugin_, index);
    info.unitId = Vst::kRootUnitId;
    info.flags = Vst::ParameterInfo::kCanAutomate;
    valueNormalized = info.defaultNormalizedValue;
}

bool GenericVst3Parameter::setNormalized(Vst::ParamValue value)
{
    // The plug-in is told first and every time, even when the value has not changed.
    plugin_->setParameter(plugin_, static_cast<int32_t>(info.id), static_cast<float>(value));
    return Parameter::setNormalized(value);
}

void GenericVst3Parameter::toString(Vst::ParamValue value, Vst::String128 string) const
{
    char text[kTextBufferSize] = {};
    // The plug-in describes its current value; the value argument is used only for the numeric
    // fallback below.
    plugin_->dispatcher(plugin_, vst::effGetParamDisplay, static_cast<int32_t>(info.id), 0, text, 0.0f);
    // Terminated in case the plug-in filled the buffer without a terminator.
    text[kTextBufferSize - 1] = 0;
    if (text[0] == 0)
        cSnprintf(text, sizeof(text), "%.2f", static_cast<float>(value));
    bytesToUtf16Field(text, string, 128);
}

} // namespace qel
