// Prepares a bare X server (Xvfb without a desktop) for JUCE's windows.
#pragma once

namespace qel::tools {

// Creates the window-manager atoms a desktop would have made, which JUCE uses without creating.
void internWindowManagerAtoms();

} // namespace qel::tools
