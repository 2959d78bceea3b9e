// Paths, known folders, the running module's location and program start-up without a shell.
#pragma once

#include <string>
#include <vector>

namespace qel {

// Scripts and product records may write "\\"; the system is given "/".
std::string toSystemPath(const std::string& path);

// (folder, file name): one trailing separator dropped; a separator that is the first character
// leaves the folder "/"; no separator leaves the folder empty.
struct FolderAndFile {
    std::string folder;
    std::string fileName;
};
FolderAndFile splitFolderAndFile(const std::string& path);

// The executable or shared library that holds this code.
struct ModuleLocation {
    std::string fullPath;
    std::string folder;
    std::string fileName;
    std::string stem; // file name up to its last "."; the whole name without one
};
ModuleLocation getModuleLocation();
// The file of the executable or shared library that holds the address, as it was loaded: a
// plug-in loaded by an absolute path through a symbolic link is named by the link (a relative name
// is made a real path). Empty when no loaded object holds the address.
std::string fileOfLoadedObject(const void* address);
// The path with its symbolic links and relative parts resolved; the path itself, unchanged, when
// it cannot be resolved (no such file, an empty path).
std::string realPathOr(const std::string& path);
// The stem rule alone, for callers that already have a file name.
std::string fileStem(const std::string& fileName);

enum class KnownFolder {
    ApplicationData, // $XDG_CONFIG_HOME, else ~/.config
    ProgramFiles,    // $KORVEX_PROGRAM_FILES, else $XDG_DATA_HOME, else ~/.local/share
    Temporary,       // $TMPDIR, else /tmp
};
// Empty when the folder cannot be worked out (no home folder).
std::string knownFolderPath(KnownFolder folder);

// Writes the content to a new file beside the path and renames it over the path, so that a crash
// or a full disk while writing leaves the old file whole. False when any step failed (the new file
// is removed then); the folder must exist.
bool writeFileReplacing(const std::string& path, const std::string& content);

// Splits a command line into arguments with the Windows quoting rules: blanks separate, double
// quotes group, 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal quote.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// Starts a program (searched on PATH) with its arguments, no shell involved.
// Answers the process id, or -errno when it could not be started.
long spawnProgram(const std::vector<std::string>& arguments);
// Waits for a started process; its exit code, or -1 when it did not exit normally.
int waitForProgram(long processId);
// Reaps a started process in the background so it leaves no zombie behind.
void detachProgram(long processId);

// Logical file-name order: digit runs compare as numbers, letters without regard to case.
// Negative, zero or positive like strcmp.
int compareLogical(const std::string& a, const std::string& b);

} // namespace qel
