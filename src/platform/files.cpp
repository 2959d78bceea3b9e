// Paths, known folders, module location and processes on Linux.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qel {

// Replaces each backslash with a slash; nothing else changes.
std::string toSystemPath(const std::string& path)
{
    std::string result = path;
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

static bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

FolderAndFile splitFolderAndFile(const std::string& path)
{
    FolderAndFile result;
    // An empty path or the root alone gives an empty folder and an empty file name.
    if (path.empty() || path == "/")
        return result;
    std::string rest = path;
    if (isSeparator(rest.back()))
        rest.pop_back();
    // Example: "/a/b/" loses its trailing slash to become "/a/b", then splits at 2 into folder
    // "/a" and file "b"; "/b" splits at 0 and gets the folder "/".
    const auto split = rest.find_last_of("\\/");
    if (split == std::string::npos) {
        result.fileName = rest;
        return result;
    }
    result.folder = split == 0 ? std::string("/") : rest.substr(0, split);
    result.fileName = rest.substr(split + 1);
    return result;
}

std::string fileStem(const std::string& fileName)
{
    // Only the last dot counts: "x.tar.gz" gives "x.tar", and ".cfg" gives an empty stem.
    const auto dot = fileName.find_last_of('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string fileOfLoadedObject(const void* address)
{
    Dl_info info {};
    link_map* map = nullptr;
    // With RTLD_DL_LINKMAP, dladdr1 also hands back the object's link map, whose name is the path
    // the object was loaded by.
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
        return {};
    std::string path;
    // The main program's link map has no name (the dynamic linker's own answer would be argv[0],
    // a bare name when started through PATH): ask the kernel for the executable instead.
    if (map && map->l_name && map->l_name[0] != '\0') {
        path = map->l_name;
    } else {
        char buffer[PATH_MAX];
        // One byte less than the buffer is asked for; readlink writes no terminator, so the
        // returned length n is used instead.
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0)
            return {};
        path.assign(buffer, static_cast<size_t>(n));
    }
    // Only relative names are resolved; an absolute name is kept as it is, even when it is a
    // symbolic link.
    if (!path.empty() && path.front() != '/')
        path = realPathOr(path);
    return path;
}

std::string realPathOr(const std::string& path)
{
    // realpath with a null buffer allocates its result, which is freed once it has been copied.
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        std::string real = resolved;
        free(resolved);
        return real;
    }
    return path;
}

ModuleLocation getModuleLocation()
{
    ModuleLocation location;
    // The address of this function finds whichever module it was linked into.
    const std::string path = fileOfLoadedObject(reinterpret_cast<const void*>(&getModuleLocation));
    if (path.empty())
        return location;
    location.fullPath = path;
    const FolderAndFile parts = splitFolderAndFile(path);
    location.folder = parts.folder;
    location.fileName = parts.fileName;
    location.stem = fileStem(parts.fileName);
    return location;
}

static std::string environmentValue(const char* name)
{
    const char* value = getenv(name);
    return value ? std::string(value) : std::string();
}

static std::string homeFolder()
{
    // HOME takes precedence over the password database, and an empty HOME counts as unset.
    std::string home = environmentValue("HOME");
    if (!home.empty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

static std::string fromHome(const char* below)
{
    const std::string home = homeFolder();
    // below starts with "/", so "/home/u" + "/.config" joins directly; with no home the answer is
    // empty rather than a bare suffix.
    return home.empty() ? std::string() : home + below;
}

std::string knownFolderPath(KnownFolder folder)
{
    switch (folder) {
    case KnownFolder::ApplicationData: {
        std::string path = environmentValue("XDG_CONFIG_HOME");
        return path.empty() ? fromHome("/.config") : path;
    }
    case KnownFolder::ProgramFiles: {
        std::string path = environmentValue("KORVEX_PROGRAM_FILES");
        if (path.empty())
            path = environmentValue("XDG_DATA_HOME");
        return path.empty() ? fromHome("/.local/share") : path;
    }
    case KnownFolder::Temporary: {
        std::string path = environmentValue("TMPDIR");
        return path.empty() ? std::string("/tmp") : path;
    }
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

bool writeFileReplacing(const std::string& path, const std::string& content)
{
    // mkstemp replaces the six X characters to make a unique file in the same folder, so the later
    // rename stays within one file system.
    const std::string temporary = path + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    // mkstemp makes the file readable by its owner only; the file it replaces was made as usual.
    const mode_t mask = umask(0);
    // umask can only be read by setting it, so it was set to 0 just above and is restored here.
    // fchmod then applies the usual 0666 less the mask; a mask of 022 gives 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    bool written = true;
    // write may take fewer bytes than asked. The loop resumes from done, retries on EINTR, and
    // stops on an error or a zero count.
    for (std::size_t done = 0; written && done < content.size();) {
        const ssize_t count = write(fd, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        if (written)
            done += static_cast<std::size_t>(count);
    }
    // fsync runs before the rename so the content is on disk before the name points at it. close
    // runs even when writing failed, so the descriptor is never left open.
    written = written && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (written && std::rename(name.data(), path.c_str()) == 0)
        return true;
    // Any failure removes the temporary file and leaves the old file in place.
    unlink(name.data());
    return false;
}

std::vector<std::string> splitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool inQuotes = false;
    size_t i = 0;
    const size_t n = commandLine.size();
    while (i < n) {
        const char c = commandLine[i];
        // Outside quotes a blank ends the current argument; a run of blanks produces no empty
        // arguments.
        if (!inQuotes && (c == ' ' || c == '\t')) {
            if (inArgument) {
                arguments.push_back(current);
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        // Set before any character is added, so a lone "" yields one empty argument.
        inArgument = true;
        if (c == '\\') {
            size_t slashes = 0;
            // Example: three backslashes before a quote give one backslash and a literal quote;
            // two give one backslash, and the quote then toggles quoting.
            while (i < n && commandLine[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && commandLine[i] == '"') {
                current.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    current.push_back('"');
                    ++i;
                }
            } else {
                current.append(slashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            // Inside quotes, "" stands for one literal quote.
            if (inQuotes && i + 1 < n && commandLine[i + 1] == '"') {
                current.push_back('"');
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    // An unterminated quote still yields the argument collected so far.
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

long spawnProgram(const std::vector<std::string>& arguments)
{
    // An empty list or an empty program name answers as not found without calling posix_spawnp.
    if (arguments.empty() || arguments.front().empty())
        return -ENOENT;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno, hence the negation.
    const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        return -error;
    return pid;
}

int waitForProgram(long processId)
{
    int status = 0;
    pid_t result;
    // Restarted whenever a signal interrupts the wait.
    do {
        result = waitpid(static_cast<pid_t>(processId), &status, 0);
    } while (result < 0 && errno == EINTR);
    // A child killed by a signal and a failed waitpid both answer -1.
    if (result < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void detachProgram(long processId)
{
    try {
        // The thread's only job is to reap the child; detaching lets it outlive this call.
        std::thread([processId] { waitForProgram(processId); }).detach();
    } catch (const std::exception&) {
        // No thread to reap it: the child stays a zombie until we exit, which harms nothing.
    }
}

static bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

static char foldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int compareLogical(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ia = i, jb = j;
            // Leading zeros are skipped, so "007" and "7" compare equal as numbers and scanning
            // continues after both.
            while (ia < a.size() && a[ia] == '0')
                ++ia;
            while (jb < b.size() && b[jb] == '0')
                ++jb;
            size_t ea = ia, eb = jb;
            while (ea < a.size() && isDigit(a[ea]))
                ++ea;
            while (eb < b.size() && isDigit(b[eb]))
                ++eb;
            const size_t lengthA = ea - ia, lengthB = eb - jb;
            // With the zeros gone, the longer run is the larger number: "file10" sorts after
            // "file9" because 2 digits beat 1.
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            // Runs of equal length compare digit by digit, which for decimal digits matches
            // numeric order.
            for (size_t k = 0; k < lengthA; ++k)
                if (a[ia + k] != b[jb + k])
                    return a[ia + k] < b[jb + k] ? -1 : 1;
            i = ea;
            j = eb;
            continue;
        }
        // Only ASCII letters fold; all other bytes compare as unsigned values.
        const unsigned char ca = static_cast<unsigned char>(foldCase(a[i]));
        const unsigned char cb = static_cast<unsigned char>(foldCase(b[j]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When one string is a prefix of the other, the shorter one sorts first.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace qel
