// A VST 3 parameter that stands for one parameter of the VST 2 plug-in: setting it reaches the
// plug-in at once, and its text is the plug-in's own display.
#pragma once

#include "platform/vst2/vst2_interface.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace qel {

class GenericVst3Parameter : public Steinberg::Vst::Parameter {
public:
    static constexpr int kTextBufferSize = 2048;

    // id = the plug-in's parameter index; title = its long name (UTF-8); the default is the
    // plug-in's value now.
    GenericVst3Parameter(vst::AEffect* plugin, Steinberg::int32 index, const char* title);

    bool setNormalized(Steinberg::Vst::ParamValue value) override;
    void toString(Steinberg::Vst::ParamValue value, Steinberg::Vst::String128 string) const override;

private:
    vst::AEffect* plugin_; // not owned
};

} // namespace qel
