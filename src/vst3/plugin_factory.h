// The VST 3 module's plug-in factory: one instrument class whose instances are the combined
// processor and controller objects; also the module entry that hosts call.
#pragma once

#include <atomic>

#include "pluginterfaces/base/ipluginbase.h"

namespace qel {

// "VST", the VST 2 plug-in's unique id "QKv2", then "korvex 2" with its terminating zero: the
// product name has eight characters where nine are taken.
inline constexpr char kVst3ClassIdText[] = "565354514B76326B6F72766578203200";
inline constexpr Steinberg::TUID kVst3ClassId = {'V', 'S', 'T', 'Q', 'K', 'v', '2', 'k',
                                                 'o', 'r', 'v', 'e', 'x', ' ', '2', '\0'};
inline constexpr char kVst3SdkVersion[] = "VST 3.7.8";

class Vst3PluginFactory final : public Steinberg::IPluginFactory3 {
public:
    Vst3PluginFactory() = default;
    virtual ~Vst3PluginFactory() = default;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid,
                                                 void** obj) override;
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;

private:
    std::atomic<Steinberg::uint32> references_{1};
};

} // namespace qel

// The module's entries (the only symbols the library exports): the factory, and the module
// counter that hosts raise when they load the library and lower before they unload it.
extern "C" {
SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();
SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle);
SMTG_EXPORT_SYMBOL bool ModuleExit();
}
