// What the embedding test hosts do with the plug-in once their own Lua is in place: play the demo
// into a WAV file, then one A4 with a given state into raw samples that the test measures.
#pragma once

#include <string>

namespace qel::tools {

struct PlayCheck {
    std::string plugin;       // the staged "Korvex 2.so"
    std::string midiFile;     // the demo
    std::string outputFolder; // receives demo.wav and a4.f32 (mono float samples at 44.1 kHz)
    std::string stateFile;    // a state text set before the A4
};

// Prints "demo: peak P, RMS R" and "a4: N frames"; returns the process's exit code (0 when every
// step worked, 1 with a line on the standard error stream otherwise).
int playDemoAndA4(const PlayCheck& check);

// Reads the command line every embedding host takes: <plug-in> <MIDI file> <output folder> <state file>.
bool readPlayCheckArguments(int argc, char** argv, PlayCheck* check);

} // namespace qel::tools
