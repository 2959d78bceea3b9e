// Interposed allocator and mutex entry points that count calls of watched threads.
#include "support/realtime_watch.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>

extern "C" {
// glibc's own allocator entry points, which the interposed functions below forward to so that they
// never call themselves.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Only while this thread holds at least one watch do calls count; tCounts keeps running totals for
// the thread's whole life.
thread_local int tDepth = 0;
thread_local qel::test::RealtimeCounts tCounts;

void countAllocation() noexcept
{
    if (tDepth > 0)
        ++tCounts.allocations;
}

using MutexLock = int (*)(pthread_mutex_t*);

MutexLock realMutexLock() noexcept
{
    // Looked up once in the next library after this one, so the wrapper reaches the real lock and
    // not itself.
    static const auto real = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return real;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The address and thread sanitizers own malloc and operator new: their allocation hook counts
// instead.
extern "C" void __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                                          void (*onFree)(const volatile void*));

namespace {

void allocated(const volatile void*, size_t) { countAllocation(); }
void freed(const volatile void*) {}

// The comma expression installs the hooks during static initialization; the bool exists only to
// force that call.
const bool kHooksInstalled = (__sanitizer_install_malloc_and_free_hooks(allocated, freed), true);

} // namespace
#else
// Each wrapper counts before forwarding, so an allocation that fails still counts.
extern "C" void* malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, size_t size)
{
    countAllocation();
    return __libc_realloc(pointer, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** result, size_t alignment, size_t size)
{
    countAllocation();
    void* p = __libc_memalign(alignment, size);
    // On failure this returns the error code and leaves *result untouched.
    if (!p)
        return 12; // ENOMEM
    *result = p;
    return 0;
}

#endif

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (tDepth > 0)
        ++tCounts.locks;
    return realMutexLock()(mutex);
}

namespace qel::test {

// Copies the running totals as the baseline before raising the depth.
RealtimeWatch::RealtimeWatch() noexcept : start_(tCounts) { ++tDepth; }

RealtimeWatch::~RealtimeWatch() { --tDepth; }

RealtimeCounts RealtimeWatch::counts() const noexcept
{
    // For example, 5 allocations at construction and 8 now give 3; a nested watch's calls also
    // count in the outer one.
    return {tCounts.allocations - start_.allocations, tCounts.locks - start_.locks};
}

} // namespace qel::test
