// The process-wide timer thread behind the window-less periodic timers.
#include "platform/thread_timer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace qel {

namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

// Keeps the timer map, the single worker thread and the bookkeeping they share under one mutex.
// set and kill run on callers' threads, and run runs on the worker.
class TimerService {
public:
    ~TimerService()
    {
        // The thread is moved out under the lock and joined after the lock is released, because
        // the worker needs the mutex to see stopping_ and leave run.
        std::thread thread;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
            thread = std::move(thread_);
        }
        wake_.notify_all();
        if (thread.joinable()) {
            // When the last reference dies on the timer thread itself, joining would wait for
            // itself, so that thread is detached instead.
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    }

    ThreadTimerId set(int periodMilliseconds, ThreadTimerProc proc)
    {
        if (!proc)
            return 0;
        // A zero or negative period becomes 1 ms, so a due time always moves forward and the
        // worker cannot spin on it.
        const auto period = std::chrono::milliseconds(std::max(1, periodMilliseconds));
        std::lock_guard<std::mutex> hold(mutex_);
        if (stopping_)
            return 0;
        // The worker starts with the first timer. If it cannot be created, 0 is returned and no
        // timer is stored.
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error& e) {
                std::fprintf(stderr, "No timer thread could be started: %s\n", e.what());
                return 0;
            }
        }
        // Ids count up from 1 and are never handed out twice, so 0 stays free to mean no timer.
        const ThreadTimerId id = ++lastId_;
        timers_[id] = Timer{proc, period, Clock::now() + period};
        wake_.notify_all();
        return id;
    }

    bool kill(ThreadTimerId id)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        // The erase comes first, so once the wait below releases the lock the worker can no longer
        // choose this timer.
        const bool found = timers_.erase(id) != 0;
        // Its procedure may be running right now: wait for it, unless this is that procedure.
        if (std::this_thread::get_id() != thread_.get_id())
            tickDone_.wait(hold, [&] { return runningId_ != id; });
        return found;
    }

private:
    struct Timer {
        ThreadTimerProc proc;
        Clock::duration period;
        Clock::time_point due;
    };

    void run()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        while (!stopping_) {
            if (timers_.empty()) {
                wake_.wait(hold);
                continue;
            }
            // The map is ordered by id, not by due time, so the earliest due timer is found by a
            // linear scan.
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
            const Clock::time_point now = Clock::now();
            if (now < next->second.due) {
                // A copy: the wait reads its deadline again after waking, when a kill on another
                // thread may have erased the timer it came from.
                const Clock::time_point due = next->second.due;
                wake_.wait_until(hold, due);
                continue;
            }
            const ThreadTimerId id = next->first;
            const ThreadTimerProc proc = next->second.proc;
            // Stepping from the old due time keeps the ticks on their grid. When the tick came
            // late, for example with period 10, due 100 and now 125, the step gives 110 ≤ 125, so
            // the next tick is due at 135 and the missed one is dropped.
            next->second.due += next->second.period;
            if (next->second.due <= now)
                next->second.due = now + next->second.period;
            runningId_ = id;
            // The procedure runs without the lock so that it may call set or kill itself.
            hold.unlock();
            proc(id);
            hold.lock();
            runningId_ = 0;
            // Wakes every kill that is waiting for this tick to end.
            tickDone_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable tickDone_;
    std::map<ThreadTimerId, Timer> timers_;
    std::thread thread_;
    ThreadTimerId lastId_ = 0;
    ThreadTimerId runningId_ = 0;
    bool stopping_ = false;
};

TimerService& service()
{
    // A function-local static is built on first use and destroyed when the library unloads or the
    // process exits, and its destructor stops the worker.
    static TimerService timers;
    return timers;
}

} // namespace

ThreadTimerId setThreadTimer(int periodMilliseconds, ThreadTimerProc proc)
{
    return service().set(periodMilliseconds, proc);
}

bool killThreadTimer(ThreadTimerId id)
{
    // Id 0 is refused here without touching the service.
    return id != 0 && service().kill(id);
}

} // namespace qel
