// Whether a key is held down right now, as an editor asks when a host hands it an empty key.
//
// On Windows the editor reads the key state of its thread's message queue (GetKeyState). On Linux
// that state belongs to the GUI toolkit, which follows the key events its windows receive: the
// GUI layer installs its query here when it starts, and until it does (or without a GUI at all)
// no key reads as held down.
#pragma once

namespace qel {

// The keys an editor checks when a host delivers neither a character nor a virtual key.
enum class HeldKey { Period, Minus, Plus, Comma, Space };

using KeyStateQuery = bool (*)(HeldKey key);

// Installs the GUI toolkit's query; null removes it. Safe from any thread.
void setKeyStateQuery(KeyStateQuery query) noexcept;
bool isKeyHeldDown(HeldKey key) noexcept;

} // namespace qel
