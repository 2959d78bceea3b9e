// Locks, threads and sleeps: the small forgiving set the whole program uses (null-safe locks).
#pragma once

namespace qel {

// A recursive lock; the same thread may enter it again and must then leave it as often.
struct Lock;

// Lock operations do nothing on a null lock, so optional locks need no checks at call sites.
Lock* createLock();
void enterLock(Lock* lock);
// True when the lock is free or already held by the calling thread; false at once otherwise
// and for a null lock. The variant for the audio thread, which must not block.
bool tryEnterLock(Lock* lock);
void leaveLock(Lock* lock);
// Must not be called while another thread may still enter the lock.
void destroyLock(Lock* lock);

// Leaves its lock when the scope ends, also when an exception passes; null does nothing.
class LockGuard {
public:
    explicit LockGuard(Lock* lock) noexcept : lock_(lock) {}
    ~LockGuard() { leaveLock(lock_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock* lock_;
};

struct ThreadHandle;
using ThreadFunction = void (*)(void* argument);

// Starts the function on a new thread at once; null when no thread could be made.
ThreadHandle* startThread(ThreadFunction function, void* argument);
// Waits up to timeoutMilliseconds for the thread to end, then frees the handle. A thread still
// running then is left to run on by itself (its shared state lives until it returns): a stuck
// worker never hangs the caller, and no thread is killed while it may hold a lock.
// Answers whether the thread had ended. Null returns at once.
bool joinThread(ThreadHandle* thread, int timeoutMilliseconds = 5000);

void sleepMilliseconds(int milliseconds);

// Seconds since the system started (monotonic clock).
double performanceCounterSeconds();

} // namespace qel
