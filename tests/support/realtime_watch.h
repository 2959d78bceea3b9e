// RealtimeWatch: counts the allocations and mutex locks the calling thread makes, to prove that
// audio-thread code does neither. Linking it interposes malloc and pthread_mutex_lock for the
// whole test program; threads that hold no watch pass straight through.
#pragma once

namespace qel::test {

struct RealtimeCounts {
    long allocations = 0;
    long locks = 0;
};

class RealtimeWatch {
public:
    RealtimeWatch() noexcept;
    ~RealtimeWatch();
    RealtimeWatch(const RealtimeWatch&) = delete;
    RealtimeWatch& operator=(const RealtimeWatch&) = delete;

    // What this thread did since the watch was made.
    RealtimeCounts counts() const noexcept;

private:
    RealtimeCounts start_;
};

} // namespace qel::test
