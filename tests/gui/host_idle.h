// The GUI tests' waits on an editor in the test host's window: the host idles the editor, about
// every 10 ms as a host does, until what the test waits for has happened. The limit
// (kHangGuardSeconds) only guards against a hang.
#pragma once

#include "gui/private_xvfb.h"
#include "gui/x_windows.h"
#include "vst2_host/vst2_test_host.h"

#include <chrono>

namespace qel::test {

// Idles the host's editor until the condition holds; false once the guard struck. The condition
// is checked once per idle, about every 10 ms, so that one that reads a file (the editor's log) or
// the screen does not poll it every millisecond.
template <class Condition>
bool idleUntil(tools::Vst2TestHost& host, Condition condition)
{
    // The editor's window is woken now and then (XWindows::wake): the toolkit in the plug-in
    // reads its X connection only when data arrives.
    XWindows x;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kHangGuardSeconds);
    for (int round = 1; !condition(); ++round) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        host.runEditor(0.01);
        if (round % 8 == 0 && host.editorWindow() != 0)
            x.wake(x.firstChildOf(host.editorWindow()));
    }
    return true;
}

} // namespace qel::test
