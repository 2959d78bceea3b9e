// The two NKS interfaces of the VST 3 wrapper: the plug-in face it offers and the host face it
// uses when the host context has one.
#pragma once

#include <cstdint>

#include "pluginterfaces/base/funknown.h"

namespace nks {

// Offered by the wrapper: passes a vendor-specific request to the VST 2 plug-in and answers its reply.
class INKS1Plugin : public Steinberg::FUnknown {
public:
    virtual intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 index, intptr_t value, void* pointer, float opt) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(INKS1Plugin, 0x4E93AF45, 0xA4904C68, 0xBF41B535, 0x443028AE)

// Offered by an NKS host through the host context: the VST 2 host callback's request path.
class INKS1Host : public Steinberg::FUnknown {
public:
    virtual intptr_t PLUGIN_API hostCallback(Steinberg::int32 code, Steinberg::int32 index, void* pointer,
                                             float value) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(INKS1Host, 0x66CE0222, 0xEF124867, 0xA29B88E1, 0xF6565E61)

} // namespace nks
