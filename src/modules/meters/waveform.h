// WaveformDisplayBackend ("waveform"): reduces two signals to (maximum, minimum) pairs over 50 ms
// windows and scrolls them through the arrays that the editor's waveform displays paint.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/shared_buffer.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace qel {

class WaveformDisplayBackend : public StandardModule {
public:
    static constexpr int kInputs = 4; // slot 0 reads input 1, slot 1 input 3; 2 and 4 are not read
    static constexpr int kOutputs = 0;
    static constexpr int kSlots = 2;

    WaveformDisplayBackend() = default;
    ~WaveformDisplayBackend() override;

    void setUp(std::istream& in) override;
    void process(int n) override;
    int acceptsService(int kind) override;
    // Kind 25 (SharedBuffer*, slot index), from the thread of the script that sends it. The array
    // reaches the audio thread at the start of its next block; refused for an index other than 0
    // or 1 and for a length of 1.
    bool attachService(int kind, ServiceArguments& arguments) override;

    int samplesPerPair() const noexcept { return samplesPerPair_; }

private:
    // An array on its way between the script thread and the audio thread.
    struct Handover {
        std::shared_ptr<float[]> values;
        uint64_t size = 0;
        Handover* next = nullptr; // in the list of arrays the audio thread has let go
    };
    struct Slot {
        Handover* current = nullptr;                  // the audio thread's
        std::atomic<Handover*> incoming{nullptr};     // set by attach, taken by the block
        uint32_t windowCount = 0;
        float windowMinimum = 3.4028235e38f;
        float windowMaximum = -3.4028235e38f;
    };

    void takeIncoming(Slot& slot) noexcept;
    void releaseRetired() noexcept;
    void releaseAll() noexcept;

    Slot slots_[kSlots];
    // Arrays replaced on the audio thread; freed by the next attachment or by destruction.
    std::atomic<Handover*> retired_{nullptr};
    int samplesPerPair_ = 2000;
};

CModule* create_waveform(const char* line) noexcept;

} // namespace qel
