// The processor's parameter table and MIDI mapping: the plug-in's parameters, then one read-only
// "Internal MIDI" parameter per controller, pressure and pitch bend of every channel, so that
// hosts can map MIDI onto them, then "ProgramChange" and, when the plug-in offers it, "Bypass".
#include <cstring>

#include "platform/vst2/host_codes.h"
#include "vst3/generic_vst3_parameter.h"
#include "vst3/generic_vst3_processor.h"
#include "vst3/utf16_text.h"

namespace qel {

using namespace Steinberg;

namespace {

// Builds the info of a parameter the plug-in does not have. It starts at 0.0 in the root unit,
// with the step count and flags given by the caller.
Vst::ParameterInfo extraParameter(const char* title, int32 id, int32 stepCount, int32 flags)
{
    Vst::ParameterInfo info = {};
    info.id = static_cast<Vst::ParamID>(id);
    // Converts the UTF-8 title into the fixed UTF-16 field, bounded by the field's element count
    // rather than its byte size.
    utf8ToUtf16Field(title, info.title, sizeof(info.title) / sizeof(info.title[0]));
    info.stepCount = stepCount;
    info.defaultNormalizedValue = 0.0;
    info.unitId = Vst::kRootUnitId;
    info.flags = flags;
    return info;
}

} // namespace

// Ids are contiguous. The plug-in's parameters take 0..parameterCount_-1, then come
// kInternalMidiCount MIDI ids, then "ProgramChange", then "Bypass" if asked for. With 10 plug-in
// parameters, "ProgramChange" gets 10 + kInternalMidiCount and "Bypass" the id after it.
void GenericVst3Processor::buildParameterTable(bool withBypass)
{
    parameters_.removeAll();
    // Leaves room for two more than the plug-in's and the MIDI parameters: "ProgramChange" and the
    // optional "Bypass".
    parameters_.init(parameterCount_ + kInternalMidiCount + 2);
    // The plug-in writes at most size - 1 bytes of a long name; its short names are shorter still.
    char title[GenericVst3Parameter::kTextBufferSize];
    for (int32 i = 0; i < parameterCount_; ++i) {
        std::memset(title, 0, sizeof(title));
        // The vendor-specific long name is asked for first, with the buffer's size passed as the
        // float argument. A zero return means the plug-in does not answer it, and the short name
        // is used instead.
        if (dispatch(vst::effVendorSpecific, vst::kVendorLongParameterName, i, title,
                     static_cast<float>(sizeof(title))) == 0) {
            // Cleared again so that anything the first call wrote cannot show through behind a
            // shorter short name.
            std::memset(title, 0, sizeof(title));
            dispatch(vst::effGetParamName, i, 0, title);
        }
        // Forces termination even when the plug-in filled every byte.
        title[sizeof(title) - 1] = 0;
        parameters_.addParameter(new GenericVst3Parameter(plugin_, i, title));
    }
    for (int32 k = 0; k < kInternalMidiCount; ++k)
        parameters_.addParameter(
            extraParameter("Internal MIDI", parameterCount_ + k, 0, Vst::ParameterInfo::kIsReadOnly));
    programChangeId_ = parameterCount_ + kInternalMidiCount;
    parameters_.addParameter(extraParameter("ProgramChange", programChangeId_, 128, Vst::ParameterInfo::kIsProgramChange));
    // -1 marks that there is no "Bypass". Every use of bypassId_ checks for >= 0 before using it.
    bypassId_ = -1;
    if (withBypass) {
        bypassId_ = programChangeId_ + 1;
        parameters_.addParameter(extraParameter("Bypass", bypassId_, 1,
                                                Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass));
    }
}

int32 PLUGIN_API GenericVst3Processor::getParameterCount()
{
    return parameters_.getParameterCount();
}

tresult PLUGIN_API GenericVst3Processor::getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info)
{
    // Out-of-range indices, negatives included, are refused before the table is touched.
    if (paramIndex < 0 || paramIndex >= parameters_.getParameterCount())
        return kResultFalse;
    info = parameters_.getParameterByIndex(paramIndex)->getInfo();
    return kResultOk;
}

tresult PLUGIN_API GenericVst3Processor::getParamStringByValue(Vst::ParamID id, Vst::ParamValue valueNormalized,
                                                               Vst::String128 string)
{
    Vst::Parameter* parameter = parameters_.getParameter(id);
    if (!parameter || !string)
        return kResultFalse;
    parameter->toString(valueNormalized, string);
    return kResultOk;
}

tresult PLUGIN_API GenericVst3Processor::getParamValueByString(Vst::ParamID id, Vst::TChar* string,
                                                               Vst::ParamValue& valueNormalized)
{
    Vst::Parameter* parameter = parameters_.getParameter(id);
    if (!parameter || !string || !parameter->fromString(string, valueNormalized))
        return kResultFalse;
    return kResultOk;
}

Vst::ParamValue PLUGIN_API GenericVst3Processor::normalizedParamToPlain(Vst::ParamID id, Vst::ParamValue value)
{
    Vst::Parameter* parameter = parameters_.getParameter(id);
    // An unknown id passes through unchanged, in both directions.
    return parameter ? parameter->toPlain(value) : value;
}

Vst::ParamValue PLUGIN_API GenericVst3Processor::plainParamToNormalized(Vst::ParamID id, Vst::ParamValue value)
{
    Vst::Parameter* parameter = parameters_.getParameter(id);
    return parameter ? parameter->toNormalized(value) : value;
}

Vst::ParamValue PLUGIN_API GenericVst3Processor::getParamNormalized(Vst::ParamID id)
{
    const uint32 count = static_cast<uint32>(parameterCount_);
    // The plug-in's own parameters are read from the plug-in itself. Values it changed on its own
    // are therefore seen, not the table's copy.
    if (id < count && plugin_)
        return plugin_->getParameter(plugin_, static_cast<int32_t>(id));
    // "Internal MIDI" and "ProgramChange" stand for events, not for values to read back.
    if (programChangeId_ >= 0 && id >= count && id <= static_cast<uint32>(programChangeId_))
        return 0.0;
    // Past those ranges the table answers, which covers "Bypass"; an unknown id reads 0.0.
    Vst::Parameter* parameter = parameters_.getParameter(id);
    return parameter ? parameter->getNormalized() : 0.0;
}

tresult PLUGIN_API GenericVst3Processor::setParamNormalized(Vst::ParamID id, Vst::ParamValue value)
{
    Vst::Parameter* parameter = parameters_.getParameter(id);
    if (!parameter)
        return kResultFalse;
    parameter->setNormalized(value);
    return kResultOk;
}

// The bus index is ignored, so every bus maps onto the same ids.
tresult PLUGIN_API GenericVst3Processor::getMidiControllerAssignment(int32, int16 channel,
                                                                     Vst::CtrlNumber midiControllerNumber,
                                                                     Vst::ParamID& id)
{
    // A negative channel or controller wraps to a large unsigned value here and is refused by the
    // range check below.
    const uint16 channelNumber = static_cast<uint16>(channel);
    const uint16 controller = static_cast<uint16>(midiControllerNumber);
    if (!plugin_ || channelNumber >= kMidiChannels || controller >= kControllersPerChannel)
        return kResultFalse;
    // Uses the layout that convertParameterChanges decodes. Channel 1, controller 7 gives
    // parameterCount_ + kControllersPerChannel + 7, which is split back by division and remainder.
    id = static_cast<Vst::ParamID>(parameterCount_ + channelNumber * kControllersPerChannel + controller);
    return kResultOk;
}

} // namespace qel
