// The process-wide loader of the VST 2 plug-in that every VST 3 instance drives: it loads the
// installed "Korvex 2 Shared.bin" once and hands each caller a plug-in instance of its own.
#pragma once

#include <mutex>
#include <string>

#include "platform/vst2/vst2_interface.h"

namespace qel {

class Vst2LibraryLoader {
public:
    Vst2LibraryLoader(std::string productName, std::string fileName);
    ~Vst2LibraryLoader();
    Vst2LibraryLoader(const Vst2LibraryLoader&) = delete;
    Vst2LibraryLoader& operator=(const Vst2LibraryLoader&) = delete;

    // The library, loaded on the first call that finds it; null while it cannot be loaded (the
    // next call tries again).
    void* load();
    // A new plug-in instance from the library's "VSTPluginMain", which is looked up on every call;
    // null when the library or the entry is missing. Calls are serialised.
    vst::AEffect* getVstPluginMain(vst::audioMasterCallback hostCallback);
    // <program files>/Qelmark/<product>/bin64/<file>; empty when the folder is unknown.
    std::string installedPath() const;

private:
    void* loadLocked();

    const std::string fileName_;
    const std::string productName_;
    std::mutex mutex_; // some hosts create instances from several threads
    void* module_ = nullptr;
};

// The loader of "Korvex 2 Shared.bin" that all instances of the process share.
Vst2LibraryLoader& vst2LibraryLoader();

} // namespace qel
