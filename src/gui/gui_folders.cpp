// The GUI's font and bitmap folders, under a lock of their own: several plug-in instances share them.
#include "gui/gui_folders.h"

#include <mutex>

namespace qel {
namespace {

std::mutex folderMutex;
std::string fontFolder;
std::string bitmapFolder;

} // namespace

void setGuiFontFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> hold(folderMutex);
    fontFolder = folder;
}

std::string guiFontFolder()
{
    std::lock_guard<std::mutex> hold(folderMutex);
    return fontFolder;
}

void setGuiBitmapFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> hold(folderMutex);
    bitmapFolder = folder;
}

std::string guiBitmapFolder()
{
    std::lock_guard<std::mutex> hold(folderMutex);
    return bitmapFolder;
}

} // namespace qel
