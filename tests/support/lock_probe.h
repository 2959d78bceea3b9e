// Tells from another thread whether a lock is free, to prove that a call left it on every path.
#pragma once

#include "platform/threads.h"

#include <thread>

namespace qel::test {

// Whether another thread could take the lock right now (it gives it back at once).
inline bool otherThreadCanTake(Lock* lock)
{
    bool taken = false;
    std::thread([&] {
        taken = tryEnterLock(lock);
        if (taken)
            leaveLock(lock);
    }).join();
    return taken;
}

} // namespace qel::test
