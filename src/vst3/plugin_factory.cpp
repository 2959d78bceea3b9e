// The VST 3 module's plug-in factory and module entry.
#include "vst3/plugin_factory.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "vst3/generic_vst3_processor.h"
#include "vst3/utf16_text.h"

namespace qel {
namespace {

using namespace Steinberg;

constexpr char kVendor[] = "Qelmark";
constexpr char kUrl[] = "https://www.qelmark.com";
constexpr char kEmail[] = "mailto:support@qelmark.com";
constexpr char kClassName[] = "Korvex 2";
constexpr char kClassVersion[] = "2";

bool isOurClass(FIDString cid)
{
    // A null id never matches; otherwise all sixteen bytes are compared, so the caller's id must
    // hold a full TUID.
    return cid && std::memcmp(cid, kVst3ClassId, sizeof(TUID)) == 0;
}

// The factory the process keeps from the first GetPluginFactory call until the module unloads.
struct ProcessFactory {
    std::mutex mutex;
    // Keeps the reference the factory was created with. Each GetPluginFactory call adds another
    // for its caller, so the factory lives at least until this holder is destroyed at module
    // unload.
    Vst3PluginFactory* factory = nullptr;
    ~ProcessFactory()
    {
        if (factory)
            factory->release();
    }
};

ProcessFactory& processFactory()
{
    static ProcessFactory holder;
    return holder;
}

std::atomic<int> moduleCounter{0};

} // namespace

tresult PLUGIN_API Vst3PluginFactory::queryInterface(const TUID id, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // All four ids are answered with the IPluginFactory3 face, which extends the other three; the
    // added reference belongs to the caller.
    if (FUnknownPrivate::iidEqual(id, FUnknown::iid) || FUnknownPrivate::iidEqual(id, IPluginFactory::iid) ||
        FUnknownPrivate::iidEqual(id, IPluginFactory2::iid) || FUnknownPrivate::iidEqual(id, IPluginFactory3::iid)) {
        addRef();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API Vst3PluginFactory::addRef()
{
    return ++references_;
}

uint32 PLUGIN_API Vst3PluginFactory::release()
{
    // The decrement and the zero test use one atomic result, so only the release that reaches zero
    // deletes the factory.
    const uint32 left = --references_;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API Vst3PluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = PFactoryInfo(kVendor, kUrl, kEmail, PFactoryInfo::kUnicode);
    return kResultOk;
}

int32 PLUGIN_API Vst3PluginFactory::countClasses()
{
    return 1;
}

tresult PLUGIN_API Vst3PluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    // Only index 0 exists, matching countClasses; a null info or any other index is rejected.
    if (!info || index != 0)
        return kInvalidArgument;
    *info = PClassInfo(kVst3ClassId, PClassInfo::kManyInstances, kVstAudioEffectClass, kClassName);
    return kResultOk;
}

tresult PLUGIN_API Vst3PluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (!info || index != 0)
        return kInvalidArgument;
    *info = PClassInfo2(kVst3ClassId, PClassInfo::kManyInstances, kVstAudioEffectClass, kClassName, 0,
                        Vst::PlugType::kInstrument, "", kClassVersion, kVst3SdkVersion);
    return kResultOk;
}

tresult PLUGIN_API Vst3PluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    if (!info || index != 0)
        return kInvalidArgument;
    PClassInfoW unicode;
    std::memcpy(unicode.cid, kVst3ClassId, sizeof(TUID));
    unicode.cardinality = PClassInfo::kManyInstances;
    // strncpy copies at most size - 1 bytes, so each 8-bit field's last byte is never written.
    // utf8ToUtf16Field always terminates the UTF-16 fields, and the vendor is written as an empty
    // text.
    std::strncpy(unicode.category, kVstAudioEffectClass, PClassInfo::kCategorySize - 1);
    utf8ToUtf16Field(kClassName, unicode.name, PClassInfo::kNameSize);
    unicode.classFlags = 0;
    std::strncpy(unicode.subCategories, Vst::PlugType::kInstrument, PClassInfo2::kSubCategoriesSize - 1);
    utf8ToUtf16Field("", unicode.vendor, PClassInfo2::kVendorSize);
    utf8ToUtf16Field(kClassVersion, unicode.version, PClassInfo2::kVersionSize);
    utf8ToUtf16Field(kVst3SdkVersion, unicode.sdkVersion, PClassInfo2::kVersionSize);
    *info = unicode;
    return kResultOk;
}

tresult PLUGIN_API Vst3PluginFactory::setHostContext(FUnknown*)
{
    return kResultOk; // instances take their host context in initialize
}

tresult PLUGIN_API Vst3PluginFactory::createInstance(FIDString cid, FIDString id, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    // A foreign class id or a null interface id answers kNoInterface, with *obj already cleared.
    if (!isOurClass(cid) || !id)
        return kNoInterface;
    try {
        GenericVst3Processor* processor = new (std::nothrow) GenericVst3Processor();
        if (!processor)
            return kOutOfMemory;
        // The new object's own reference goes once the host's face holds one.
        const tresult result = processor->queryInterface(id, obj);
        // Drops the creation reference; on success the reference queryInterface added for the host
        // keeps the processor alive.
        processor->release();
        return result == kResultOk ? kResultOk : kNoInterface;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Korvex 2 VST 3: could not create an instance: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "Korvex 2 VST 3: could not create an instance\n");
    }
    // Reached only after a logged exception, which never crosses the module boundary; the host is
    // told kOutOfMemory.
    return kOutOfMemory;
}

} // namespace qel

extern "C" {

Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    qel::ProcessFactory& holder = qel::processFactory();
    // Concurrent first calls build only one factory, and every call returns with a reference of
    // its own for the host to release.
    std::lock_guard<std::mutex> lock(holder.mutex);
    if (!holder.factory) {
        holder.factory = new (std::nothrow) qel::Vst3PluginFactory();
        // A failed allocation leaves the holder empty, so the next call tries again.
        if (!holder.factory)
            return nullptr;
    }
    holder.factory->addRef();
    return holder.factory;
}

bool ModuleEntry(void*)
{
    ++qel::moduleCounter;
    return true;
}

bool ModuleExit()
{
    int count = qel::moduleCounter.load();
    // A failed exchange reloads count, whether another thread changed it or the weak form failed
    // spuriously, so the counter is lowered only from a positive value.
    while (count > 0 && !qel::moduleCounter.compare_exchange_weak(count, count - 1)) {
    }
    // True only when this call lowered the counter: two entries followed by three exits answer
    // true, true, false.
    return count > 0;
}

} // extern "C"
