// Process-wide seed counter of the 15-bit generators.
#include "platform/rand15.h"

#include <atomic>

namespace qel {

namespace {
std::atomic<uint32_t> g_nextSeed{1};
}

uint32_t Rand15::nextInstanceSeed() noexcept
{
    return g_nextSeed.fetch_add(1, std::memory_order_relaxed);
}

void Rand15::resetInstanceSeeds(uint32_t first) noexcept
{
    g_nextSeed.store(first, std::memory_order_relaxed);
}

} // namespace qel
