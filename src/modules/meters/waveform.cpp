// WaveformDisplayBackend: the window reduction, the array scroll and the lock-free hand-over of
// the display's arrays.
#include "modules/meters/waveform.h"

#include "modular/adapters.h"
#include "modular/parameter_message.h"

#include <algorithm>
#include <atomic>
#include <istream>
#include <new>

namespace qel {

namespace {

// The GUI paints from the same array while the audio thread writes it.
inline float loadShared(float& element) noexcept { return std::atomic_ref<float>(element).load(std::memory_order_relaxed); }
// Relaxed atomic_ref keeps each float load and store whole while the GUI reads the same element,
// but it sets no order between elements.
inline void storeShared(float& element, float value) noexcept
{
    std::atomic_ref<float>(element).store(value, std::memory_order_relaxed);
}

} // namespace

WaveformDisplayBackend::~WaveformDisplayBackend() { releaseAll(); }

// Frees each slot's current array, any hand-over not yet taken, and then the retired list. current
// belongs to the audio thread, so this must run when no block is in progress.
void WaveformDisplayBackend::releaseAll() noexcept
{
    for (Slot& slot : slots_) {
        delete slot.current;
        slot.current = nullptr;
        delete slot.incoming.exchange(nullptr, std::memory_order_acquire);
    }
    releaseRetired();
}

void WaveformDisplayBackend::releaseRetired() noexcept
{
    // Detaching the whole list with one exchange means any entry pushed by takeIncoming in the
    // meantime starts a new list, which is freed on the next call.
    Handover* list = retired_.exchange(nullptr, std::memory_order_acquire);
    while (list) {
        Handover* next = list->next;
        delete list;
        list = next;
    }
}

void WaveformDisplayBackend::setUp(std::istream&)
{
    releaseAll();
    // One (maximum, minimum) pair per 50 ms of input. For example, at 48000 Hz this gives 2400
    // samples per pair.
    samplesPerPair_ = static_cast<int>(static_cast<double>(sampleRate()) * 0.05);
}

int WaveformDisplayBackend::acceptsService(int kind) { return kind == kServiceSharedBuffer ? 1 : 0; }

bool WaveformDisplayBackend::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServiceSharedBuffer)
        return false;
    const SharedBuffer* buffer = arguments.next<SharedBuffer*>();
    const int index = arguments.next<int>();
    // A length of 1 is refused because each scroll step writes two elements, at length - 2 and
    // length - 1.
    if (index < 0 || index >= kSlots || !buffer || buffer->size == 1)
        return false;
    releaseRetired();
    // With nothrow, a failed allocation refuses the attachment instead of throwing into the script
    // thread.
    Handover* handover = new (std::nothrow) Handover;
    if (!handover)
        return false;
    // Copying the shared_ptr gives the hand-over its own share of the array, so the array outlives
    // the buffer object it came from.
    handover->values = buffer->values;
    // An array that is not there holds nothing.
    handover->size = handover->values ? buffer->size : 0;
    // A hand-over the audio thread has not taken yet is replaced; it is ours again to free.
    delete slots_[index].incoming.exchange(handover, std::memory_order_acq_rel);
    return true;
}

void WaveformDisplayBackend::takeIncoming(Slot& slot) noexcept
{
    // At most one hand-over is taken per block. An attachment that arrives after this exchange
    // stays in incoming until the next block.
    Handover* handover = slot.incoming.exchange(nullptr, std::memory_order_acq_rel);
    if (!handover)
        return;
    // The old array is let go by the script thread, never here.
    if (Handover* old = slot.current) {
        // Lock-free push onto retired_. When the CAS fails, compare_exchange_weak reloads the
        // current head into old->next and the loop retries.
        old->next = retired_.load(std::memory_order_relaxed);
        while (!retired_.compare_exchange_weak(old->next, old, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }
    slot.current = handover;
}

void WaveformDisplayBackend::process(int n)
{
    static constexpr int kInputOfSlot[kSlots] = {1, 3};
    for (int s = 0; s < kSlots; ++s) {
        Slot& slot = slots_[s];
        takeIncoming(slot);
        // A slot with no array, or an empty one, is skipped whole, so its window neither fills nor
        // flushes.
        if (!slot.current || slot.current->size == 0)
            continue;
        const float* in = inputBuffer(kInputOfSlot[s]);
        if (!in)
            continue;
        float* values = slot.current->values.get();
        const uint64_t length = slot.current->size;
        for (int i = 0; i < n; ++i) {
            // The pair is flushed before the current sample is folded in, so each pair covers
            // exactly samplesPerPair_ samples. A partial window carries over into the next block.
            if (slot.windowCount >= static_cast<uint32_t>(samplesPerPair_)) {
                // Scrolls two places toward index 0. With length 6, elements 2..5 move to 0..3,
                // and the new maximum and minimum land at 4 and 5. Length 2 only overwrites.
                if (length >= 3)
                    for (uint64_t k = 0; k + 2 < length; ++k)
                        storeShared(values[k], loadShared(values[k + 2]));
                storeShared(values[length - 2], slot.windowMaximum);
                storeShared(values[length - 1], slot.windowMinimum);
                // Resetting to the float extremes lets the first sample of the next window set
                // both bounds.
                slot.windowMaximum = -3.4028235e38f;
                slot.windowMinimum = 3.4028235e38f;
                slot.windowCount = 0;
            }
            slot.windowMaximum = std::max(slot.windowMaximum, in[i]);
            slot.windowMinimum = std::min(slot.windowMinimum, in[i]);
            ++slot.windowCount;
        }
    }
}

CModule* create_waveform(const char* line) noexcept
{
    return createAdaptedModule<WaveformDisplayBackend>("waveform", line);
}

} // namespace qel
