// The "standaloneInterface" table of the standalone program's GUI Lua states: the audio and MIDI
// settings as texts, numbers and flags, and the function called after every settings change.
#pragma once

#include <lua.hpp>

#include <string>

namespace qel {

class MainContentComponent;

// Installs the global table in L; its functions act on the main component's settings.
void registerStandaloneInterface(lua_State* L, MainContentComponent& main);

// Numbers from the scripts' texts, read as a standard input stream reads them: leading blanks
// skipped, the longest number read and the rest ignored; nothing but blanks gives the fallback,
// a text that begins with no number 0.
double readRateText(const std::string& text, double fallback);
int readIntegerText(const std::string& text, int fallback);

} // namespace qel
