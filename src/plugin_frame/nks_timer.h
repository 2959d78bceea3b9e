// The NKS main-thread service of a plug-in instance: scripts count requests from any thread, and
// a 500 ms timer runs callbacks.nksMainThreadCallback() once for all requests counted meanwhile.
#pragma once

#include "platform/thread_timer.h"

#include <atomic>
#include <cstdint>

namespace qel {

class QelSynthController;

struct NksTimer {
    static constexpr int kPeriodMilliseconds = 500;

    // Main-thread callbacks asked for by the scripts and not yet run.
    std::atomic<int32_t> requestCounter{0};
    // Set while the timer runs; the timer thread reads it.
    std::atomic<QelSynthController*> controller{nullptr};
    ThreadTimerId timerId = 0;
};

// Binds the controller and starts the timer (entered in the process-wide timer table); false
// when no timer could be started (the controller stays unbound).
bool startNksTimer(NksTimer& timer, QelSynthController* controller);
// Unbinds the controller and stops the timer; when it returns no tick uses the record any more.
// Nothing for a timer that does not run.
void stopNksTimer(NksTimer& timer);
// One tick: when requests are counted and a controller is bound, takes the counted requests off
// the counter (requests arriving meanwhile stay counted) and calls the script once, under the
// controller's Lua lock; script errors are dropped.
void runNksMainThreadCallback(NksTimer& timer);

} // namespace qel
