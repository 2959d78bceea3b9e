// Path splitting, real paths, Windows command-line splitting, logical name order, known folders,
// processes.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace qel {
namespace {

// Each row pairs a path with the folder and file name that splitFolderAndFile must give. Both '/'
// and '\\' count as separators, and the split is at the last one. One trailing separator is
// dropped first, so "/usr/lib/" splits as "/usr" and "lib", and "/" alone leaves both parts empty.
TEST(Files, SplitFolderAndFile)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* fileName;
    } cases[] = {
        {"", "", ""},
        {"/", "", ""},
        {"C:\\Temp\\x.lua", "C:\\Temp", "x.lua"},
        {"/usr/lib/a.so", "/usr/lib", "a.so"},
        {"/usr/lib/", "/usr", "lib"},     // one trailing separator dropped
        {"dir\\sub\\", "dir", "sub"},
        {"/a.so", "/", "a.so"},           // separator first: folder is "/"
        {"plain", "", "plain"},
        {"mixed/with\\both", "mixed/with", "both"},
    };
    for (const Case& c : cases) {
        // Streaming c.path into each expectation names the failing row in the report, since the
        // loop itself carries no row number.
        const FolderAndFile split = splitFolderAndFile(c.path);
        EXPECT_EQ(split.folder, c.folder) << c.path;
        EXPECT_EQ(split.fileName, c.fileName) << c.path;
    }
    // fileStem cuts at the last dot only, so "a.b.c" keeps "a.b". A name without a dot comes back
    // whole, and a blank inside the name stays.
    EXPECT_EQ(fileStem("Korvex 2.so"), "Korvex 2");
    EXPECT_EQ(fileStem("a.b.c"), "a.b");
    EXPECT_EQ(fileStem("nodot"), "nodot");
    // Every backslash becomes '/', the trailing one included, so "a\\b/c\\" turns into "a/b/c/"
    // with nothing dropped.
    EXPECT_EQ(toSystemPath("a\\b/c\\"), "a/b/c/");
}

// A name is resolved through its links and relative parts; one that names nothing comes back as
// it was.
TEST(Files, RealPathsResolveLinksOrKeepTheName)
{
    namespace fs = std::filesystem;
    const char* scratch = std::getenv("TEST_TMPDIR");
    // The process id in the folder name keeps parallel runs apart. remove_all first clears what an
    // earlier run left behind if it stopped before its own cleanup.
    const fs::path folder = fs::path(scratch ? scratch : "/tmp") / ("real-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "sub");
    const fs::path file = folder / "file";
    std::ofstream(file) << "x";
    // The link sits in sub but points at the file in the parent folder, so resolving it takes both
    // following the link and leaving sub.
    fs::create_symlink(file, folder / "sub" / "link");
    // The expected value comes from canonical rather than from file itself, so a scratch folder
    // that lies under a link resolves the same way on both sides.
    const std::string real = fs::canonical(file).string();

    // A link, a path through ".." and ".", and a path relative to the working folder all resolve
    // to the same real name. Names of nothing, absolute or relative, come back unchanged, and the
    // empty name stays empty.
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {(folder / "sub" / "link").string(), real},
        {(folder / "sub" / ".." / "." / "file").string(), real},
        {fs::relative(file).string(), real},
        {(folder / "missing").string(), (folder / "missing").string()},
        {"missing/file", "missing/file"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(realPathOr(c.name), c.expected) << c.name;
    // Removed at the end as well, so only a failing run leaves the folder for the next run's
    // remove_all.
    fs::remove_all(folder);
}

TEST(Files, CommandLinesSplitWithWindowsQuoting)
{
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog\t  spaced  ", {"prog", "spaced"}},
        {"\"C:\\Program Files\\x.exe\" \"two words\"", {"C:\\Program Files\\x.exe", "two words"}},
        {"a\\\\b c\\d", {"a\\\\b", "c\\d"}},              // backslashes not before a quote stay
        {"\"a\\\\\" b", {"a\\", "b"}},                    // 2n before a quote: n, quote closes
        {"a\\\"b", {"a\"b"}},                             // 2n+1: n and a literal quote
        {"\"\"", {""}},                                   // an empty quoted argument
        {"x\"y z\"w", {"xy zw"}},                         // quotes group inside a word
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},           // "" inside quotes
        {"", {}},
    };
    // Blanks and tabs around or between words give no empty arguments, while an explicit pair of
    // quotes does give one. An empty line gives an empty vector, not one empty argument.
    for (const Case& c : cases)
        EXPECT_EQ(splitCommandLine(c.line), c.arguments) << c.line;
}

// Runs of digits compare by value and letters ignore case. "file2" sorts before "file10" because 2
// < 10. "x01" equals "x1" because leading zeros count for nothing. "x" sorts before "x1" as its
// prefix. "b" sorts after "a10" because the first letters already decide.
TEST(Files, LogicalOrder)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"file2", "file10", -1}, {"file10", "file2", 1}, {"a", "A", 0},     {"abc", "ABD", -1},
        {"x01", "x1", 0},        {"x", "x1", -1},        {"b", "a10", 1},   {"track 9.wav", "Track 10.wav", -1},
    };
    for (const Case& c : cases) {
        const int result = compareLogical(c.a, c.b);
        // Only the sign of compareLogical is checked, so any negative or positive size passes. (r
        // > 0) - (r < 0) maps the result onto -1, 0 or 1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(Files, KnownFoldersFollowTheirVariables)
{
    // HOME is read before anything changes. An unset HOME makes the expected fallbacks begin with
    // an empty string.
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    unsetenv("KORVEX_PROGRAM_FILES");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("TMPDIR");
    // With every variable unset, each folder falls back: two of them lie under HOME and Temporary
    // lies at /tmp.
    EXPECT_EQ(knownFolderPath(KnownFolder::ProgramFiles), home + "/.local/share");
    EXPECT_EQ(knownFolderPath(KnownFolder::ApplicationData), home + "/.config");
    EXPECT_EQ(knownFolderPath(KnownFolder::Temporary), "/tmp");
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(knownFolderPath(KnownFolder::ProgramFiles), "/data");
    // Setting the program-files variable while XDG_DATA_HOME is still set shows that it takes
    // precedence for ProgramFiles.
    setenv("KORVEX_PROGRAM_FILES", "/opt/pf", 1);
    EXPECT_EQ(knownFolderPath(KnownFolder::ProgramFiles), "/opt/pf");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(knownFolderPath(KnownFolder::ApplicationData), "/cfg");
    setenv("TMPDIR", "/scratch", 1);
    EXPECT_EQ(knownFolderPath(KnownFolder::Temporary), "/scratch");
}

TEST(Files, ModuleLocationIsThisProgram)
{
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the count n it returns sets the string's length.
    // /proc/self/exe is the Linux link to the running executable.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    const std::string self(buffer, static_cast<size_t>(n));
    const ModuleLocation location = getModuleLocation();
    EXPECT_EQ(location.fullPath, self);
    // Rejoining with exactly one '/' must rebuild the full path, so the folder carries no trailing
    // separator.
    EXPECT_EQ(location.folder + "/" + location.fileName, self);
    EXPECT_EQ(location.fileName, "test_platform");
    EXPECT_EQ(location.stem, "test_platform"); // no "." in the name: the stem is the whole name
}

TEST(Files, ProgramsStartWithoutAShell)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {{"true"}, 0},
        {{"false"}, 1},
        {{"sh", "-c", "exit 3"}, 3},
        {{"test", "a b", "=", "a b"}, 0}, // one argument with a blank, no word splitting
        {{"sh", "-c", "test \"$0\" = '$(x);y'", "$(x);y"}, 0},
    };
    // Bare names such as "true" and "sh" start, and an argument like "$(x);y" reaches the program
    // as written. The sh row compares "$0" against that same text in single quotes, so it exits 0
    // only if no shell saw the argument first.
    for (const Case& c : cases) {
        const long process = spawnProgram(c.arguments);
        ASSERT_GT(process, 0) << c.arguments.front();
        EXPECT_EQ(waitForProgram(process), c.exitCode) << c.arguments.front();
    }
    // A missing program and an empty argument list both come back as -ENOENT, not as a process
    // handle. A successful start is told apart by a value above zero, as the loop asserts.
    EXPECT_EQ(spawnProgram({"korvex-no-such-program"}), -ENOENT);
    EXPECT_EQ(spawnProgram({}), -ENOENT);
}

// The replacing write keeps the old file until the new content is complete, leaves no temporary
// file behind and keeps the old file when the new one cannot be made.
TEST(Files, WritingReplacesTheFileWhole)
{
    const char* scratch = std::getenv("TEST_TMPDIR");
    const std::string folder = std::string(scratch ? scratch : "/tmp") + "/replace-" + std::to_string(getpid());
    // mkdir has to succeed, so a folder left behind by an earlier run with the same id fails the
    // test here instead of mixing runs.
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/settings.json";
    const auto read = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_TRUE(writeFileReplacing(path, "first\n"));
    // A 100000-byte write replaces the 6-byte file whole, and an empty content then yields an
    // empty file rather than a failure.
    EXPECT_TRUE(writeFileReplacing(path, std::string(100000, 'x')));
    EXPECT_EQ(read(path), std::string(100000, 'x'));
    EXPECT_TRUE(writeFileReplacing(path, ""));
    EXPECT_EQ(read(path), "");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 022, for example, the expected mode is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask); // the usual mode, not the temporary file's 0600

    // A missing parent folder makes the write fail and answer false.
    EXPECT_FALSE(writeFileReplacing(folder + "/missing/settings.json", "x"));
    ASSERT_TRUE(writeFileReplacing(path, "kept"));
    if (geteuid() != 0) { // root writes into a read-only folder all the same
        // A read-only folder (0555) allows no new file beside the target, so the write fails. Mode
        // 0755 is restored before reading, so that the cleanup below can unlink and rmdir.
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        EXPECT_FALSE(writeFileReplacing(path, "lost"));
        chmod(folder.c_str(), 0755);
        EXPECT_EQ(read(path), "kept");
    }
    unlink(path.c_str());
    // rmdir succeeds only on an empty folder, so any temporary file that a write left behind fails
    // this check.
    EXPECT_EQ(rmdir(folder.c_str()), 0) << "a temporary file was left in the folder";
}

} // namespace
} // namespace qel
