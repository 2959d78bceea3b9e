// ScopedFlushDenormals: flush-to-zero and denormals-are-zero for the length of one audio call.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace qel {

// The calling thread's floating-point control word as the processor keeps it: MXCSR on x86 (with
// its sticky exception flags), FPCR on 64-bit ARM; 0 where neither is known.
inline uint32_t floatingPointMode() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#elif defined(__aarch64__)
    uint64_t fpcr = 0;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    return static_cast<uint32_t>(fpcr);
#else
    return 0;
#endif
}

inline void setFloatingPointMode(uint32_t mode) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(mode);
#elif defined(__aarch64__)
    __asm__ __volatile__("msr fpcr, %0" : : "r"(static_cast<uint64_t>(mode)));
#else
    (void)mode;
#endif
}

// The bits that make subnormal results and operands count as zero.
#if defined(__x86_64__) || defined(__i386__)
inline constexpr uint32_t kFlushDenormalsBits = 0x8040u; // FTZ (bit 15) and DAZ (bit 6)
#elif defined(__aarch64__)
inline constexpr uint32_t kFlushDenormalsBits = 1u << 24; // FZ flushes inputs and results alike
#else
inline constexpr uint32_t kFlushDenormalsBits = 0u;
#endif

// Held by every entry through which a host runs our audio: subnormal arithmetic costs many times
// a normal operation, in our code and in every plug-in that processes our output after us, so
// ours runs with them flushed. The host's whole mode, exception flags included, comes back when
// the scope ends, however it ends.
class ScopedFlushDenormals {
public:
    ScopedFlushDenormals() noexcept : saved_(floatingPointMode())
    {
        setFloatingPointMode(saved_ | kFlushDenormalsBits);
    }
    ~ScopedFlushDenormals() { setFloatingPointMode(saved_); }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    uint32_t saved_;
};

} // namespace qel
