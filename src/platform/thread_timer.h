// Periodic timers without a window, as a plug-in's main-thread services need them.
//
// Windows delivers a window-less thread timer (SetTimer with no window) through the message loop
// of the thread that set it. A Linux host offers a plug-in no message loop it could join, so these
// timers are served by one process-wide timer thread of our own: started with the first timer,
// ended when the library holding it unloads (or the process exits). Every timer's procedure runs
// on that thread, one tick at a time, never on the audio thread. A tick that comes late is not
// repeated: the next one follows one period after it. killThreadTimer returns only when the
// timer's procedure is not running and will not run again, so the owner may free what the
// procedure uses right after; called from inside the timer's own procedure it does not wait.
#pragma once

#include <cstdint>

namespace qel {

using ThreadTimerId = uint64_t;                // 0 is never a timer
using ThreadTimerProc = void (*)(ThreadTimerId id);

// Starts a timer that calls proc every periodMilliseconds (at least 1) from now on; 0 when proc is
// null or no timer thread could be started.
ThreadTimerId setThreadTimer(int periodMilliseconds, ThreadTimerProc proc);
// Stops the timer; false for an id that is not running.
bool killThreadTimer(ThreadTimerId id);

} // namespace qel
