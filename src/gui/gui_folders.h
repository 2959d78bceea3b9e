// The folders the GUI script names for its fonts and bitmaps, shared by every GUI of the process.
#pragma once

#include <string>

namespace qel {

void setGuiFontFolder(const std::string& folder);
std::string guiFontFolder();
void setGuiBitmapFolder(const std::string& folder);
std::string guiBitmapFolder();

} // namespace qel
