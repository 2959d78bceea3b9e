// Locks and threads on the standard library's recursive mutex and thread.
#include "platform/threads.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace qel {

// Hides the recursive mutex behind an opaque type, so callers only ever hold a pointer.
struct Lock {
    std::recursive_mutex mutex;
};

Lock* createLock()
{
    // The nothrow new yields null when allocation fails instead of throwing. The lock operations
    // accept that null.
    return new (std::nothrow) Lock;
}

void enterLock(Lock* lock)
{
    if (lock)
        lock->mutex.lock();
}

bool tryEnterLock(Lock* lock)
{
    return lock && lock->mutex.try_lock();
}

void leaveLock(Lock* lock)
{
    if (lock)
        lock->mutex.unlock();
}

void destroyLock(Lock* lock)
{
    // Deleting null does nothing, so a failed createLock may be passed here as well.
    delete lock;
}

namespace {

// Shared between the handle and the running thread, so a thread left running after a timed-out
// join still has valid state to report its end into.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
};

} // namespace

// The handle and the running lambda each hold a reference to the state, so the state outlives
// whichever of them ends first.
struct ThreadHandle {
    std::thread thread;
    std::shared_ptr<ThreadState> state;
};

ThreadHandle* startThread(ThreadFunction function, void* argument)
{
    if (!function)
        return nullptr;
    // The unique_ptr frees the handle if making the state or the thread throws below.
    auto handle = std::unique_ptr<ThreadHandle>(new (std::nothrow) ThreadHandle);
    if (!handle)
        return nullptr;
    try {
        handle->state = std::make_shared<ThreadState>();
        // The lambda captures its own copy of the shared pointer. It can therefore set finished
        // even after joinThread has deleted the handle.
        handle->thread = std::thread([function, argument, state = handle->state] {
            function(argument);
            std::lock_guard<std::mutex> hold(state->mutex);
            state->finished = true;
            state->ended.notify_all();
        });
    } catch (const std::exception&) {
        return nullptr;
    }
    return handle.release();
}

bool joinThread(ThreadHandle* thread, int timeoutMilliseconds)
{
    if (!thread)
        return true;
    bool finished;
    {
        std::unique_lock<std::mutex> hold(thread->state->mutex);
        // The predicate also covers a thread that finished before the wait began, and it covers
        // spurious wakeups.
        finished = thread->state->ended.wait_for(hold, std::chrono::milliseconds(timeoutMilliseconds),
                                                 [&] { return thread->state->finished; });
    }
    // A finished thread only has to leave its lambda, so the join returns promptly. A running
    // thread is detached so that destroying the std::thread does not end the program.
    if (finished)
        thread->thread.join();
    else
        thread->thread.detach();
    delete thread;
    return finished;
}

void sleepMilliseconds(int milliseconds)
{
    // Zero and negative durations return at once.
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

double performanceCounterSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds plus nanoseconds scaled by 1e-9: for example, 5 s and 250000000 ns give 5.25.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace qel
