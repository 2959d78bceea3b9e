// What every GUI of the process shares: JUCE's GUI layer, started by the first GUI and stopped
// after the last, the screen scale factor, and the message loop's owner between host calls.
#pragma once

namespace qel {

// The first acquire starts JUCE's GUI layer (and, outside the standalone program, sets the
// desktop scale to the screen factor); the release matching it stops the layer again.
void acquireGuiSystem();
void releaseGuiSystem();
// The release from inside one of JUCE's event calls (a GUI destroyed by its own mouse-up): the
// layer outlives that call and stops at the end of the next host call, unless a GUI takes it first.
void releaseGuiSystemAfterEvent();
// How many GUIs hold the layer now, and how often it was started since the process began.
int liveGuiCount() noexcept;
int guiSystemStarts() noexcept;

// Whether an X server was reachable when the screen was measured (once per process).
bool screenAvailable() noexcept;

// JUCE's message loop inside a plug-in (the host's calls bracket themselves with
// beginHostGuiCall and endHostGuiCall of the plug-in frame's GUI services): while a host has an
// editor open its GUI thread is the message thread and pumps at effEditIdle; while GUIs live but
// none is in a host window, a thread of the plug-in runs the loop.
// Editors placed into (and taken out of) a host window.
void noteEditorAttached() noexcept;
void noteEditorDetached() noexcept;
// Whether the plug-in's own message thread runs now.
bool pluginMessageThreadRunning() noexcept;

} // namespace qel
