// The NKS main-thread service: the process-wide table of running NKS timers and their tick.
#include "plugin_frame/nks_timer.h"

#include "product_common/lua_calls.h"
#include "product_common/qel_synth_controller.h"

#include <map>
#include <mutex>

namespace qel {

namespace {

// Timer id to the record that owns the timer. Ticks come from the timer thread, starts and stops
// from the host's threads, hence the lock.
std::mutex& nksTimersMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<ThreadTimerId, NksTimer*>& nksTimers()
{
    static std::map<ThreadTimerId, NksTimer*> timers;
    return timers;
}

void nksTimerProc(ThreadTimerId id)
{
    NksTimer* timer = nullptr;
    {
        std::lock_guard<std::mutex> hold(nksTimersMutex());
        const auto found = nksTimers().find(id);
        if (found != nksTimers().end())
            timer = found->second;
    }
    // The record outlives this tick: stopping waits for a running tick before it returns.
    if (timer)
        runNksMainThreadCallback(*timer);
}

} // namespace

bool startNksTimer(NksTimer& timer, QelSynthController* controller)
{
    if (timer.timerId != 0)
        return true;
    timer.controller.store(controller);
    std::lock_guard<std::mutex> hold(nksTimersMutex());
    timer.timerId = setThreadTimer(NksTimer::kPeriodMilliseconds, &nksTimerProc);
    if (timer.timerId == 0) {
        timer.controller.store(nullptr);
        return false;
    }
    nksTimers()[timer.timerId] = &timer;
    return true;
}

void stopNksTimer(NksTimer& timer)
{
    if (timer.timerId == 0)
        return;
    timer.controller.store(nullptr);
    killThreadTimer(timer.timerId);
    std::lock_guard<std::mutex> hold(nksTimersMutex());
    nksTimers().erase(timer.timerId);
    timer.timerId = 0;
}

void runNksMainThreadCallback(NksTimer& timer)
{
    const int32_t requests = timer.requestCounter.load();
    QelSynthController* controller = timer.controller.load();
    if (requests <= 0 || !controller)
        return;
    timer.requestCounter.fetch_sub(requests);
    const LuaContext context = controller->luaContext();
    enterLock(context.lock);
    LockGuard hold(context.lock);
    callLuaFunction(context.state, "nksMainThreadCallback", "callbacks", 0);
}

} // namespace qel
