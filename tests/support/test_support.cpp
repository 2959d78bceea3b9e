// Test helpers: fixture paths and captured runs of reference tools.
#include "support/test_support.h"

#include <cstdio>
#include <sys/wait.h>

namespace qel::test {

std::string fixturePath(const std::string& testDir, const std::string& name)
{
    return testDir + "/" + name;
}

CommandResult runCommand(const std::string& commandLine)
{
    CommandResult result;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace qel::test
