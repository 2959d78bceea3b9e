// The process-wide loader of the VST 2 plug-in that every VST 3 instance drives.
//
// The installed file is loaded by its absolute path, in place: a copy in a predictable folder of
// the shared temporary folder could be swapped by another user between copying and loading, and
// Linux needs no copy (an installed file can be replaced while loaded, and a file of its own keeps
// this library apart from the VST 2 plug-in loaded into the same host).
#include "vst3/vst2_library_loader.h"

#include <dlfcn.h>

#include "platform/files.h"

namespace qel {

Vst2LibraryLoader::Vst2LibraryLoader(std::string productName, std::string fileName)
    : fileName_(std::move(fileName)), productName_(std::move(productName))
{
}

Vst2LibraryLoader::~Vst2LibraryLoader()
{
    if (module_)
        dlclose(module_);
}

std::string Vst2LibraryLoader::installedPath() const
{
    const std::string programFiles = knownFolderPath(KnownFolder::ProgramFiles);
    if (programFiles.empty())
        return {};
    return programFiles + "/Qelmark/" + productName_ + "/bin64/" + fileName_;
}

void* Vst2LibraryLoader::loadLocked()
{
    if (module_)
        return module_;
    const std::string path = installedPath();
    if (path.empty())
        return nullptr;
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module_;
}

void* Vst2LibraryLoader::load()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loadLocked();
}

vst::AEffect* Vst2LibraryLoader::getVstPluginMain(vst::audioMasterCallback hostCallback)
{
    using Entry = vst::AEffect* (*)(vst::audioMasterCallback);
    // Held through the entry too: instances are made one at a time, whatever threads the host uses.
    std::lock_guard<std::mutex> lock(mutex_);
    void* module = loadLocked();
    if (!module)
        return nullptr;
    const auto entry = reinterpret_cast<Entry>(dlsym(module, "VSTPluginMain"));
    return entry ? entry(hostCallback) : nullptr;
}

Vst2LibraryLoader& vst2LibraryLoader()
{
    static Vst2LibraryLoader loader("Korvex 2", "Korvex 2 Shared.bin");
    return loader;
}

} // namespace qel
