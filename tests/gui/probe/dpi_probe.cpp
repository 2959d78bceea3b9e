// Prints dpiScaledSize(500, 1.0) of a fresh process; "standalone" as the argument first marks the
// process as the standalone program. The screen factor is measured once, so each case is a process.
#include "product_common/lua_state.h"
#include "gui/plugin_gui_services.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "standalone") == 0)
        qel::runningInStandalone.store(1);
    std::printf("%d\n", qel::dpiScaledSize(500, 1.0f));
    return 0;
}
