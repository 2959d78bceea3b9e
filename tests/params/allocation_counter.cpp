// Replaces the global allocation functions of this test program with counting ones. Kept apart from
// the code that allocates so that the compiler sees no new-expression beside these definitions.
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
} // namespace

namespace allocation_counter {

void start()
{
    allocations = 0;
    counting = true;
}

int stop()
{
    counting = false;
    return allocations;
}

} // namespace allocation_counter

void* operator new(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
