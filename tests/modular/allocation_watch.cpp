// Replaces the C allocation functions of this test program with counting ones that hand on to
// the C library's own, so that the audio path can be checked for allocations of any kind.
#include "allocation_watch.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {
thread_local bool watching = false;
thread_local int allocations = 0;

inline void note()
{
    if (watching)
        ++allocations;
}
} // namespace

namespace qel::test::allocation_watch {

void start()
{
    allocations = 0;
    watching = true;
}

int stop()
{
    watching = false;
    return allocations;
}

} // namespace qel::test::allocation_watch

extern "C" {

void* malloc(std::size_t size)
{
    note();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    note();
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size)
{
    note();
    return __libc_realloc(p, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    note();
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free(void* p) { __libc_free(p); }

} // extern "C"
