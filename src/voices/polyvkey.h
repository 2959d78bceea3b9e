// "polyvkey": the plain polyphonic keyboard record of the modular library, with a velocity output;
// "polykey" is the same record without it.
#pragma once

#include "modular/module.h"
#include "modular/time_saver_state.h"
#include "platform/rand15.h"
#include "voices/keyboard_common.h"
#include "voices/voice_allocator.h"

#include <cstdint>
#include <iosfwd>
#include <memory>

namespace qel {

// Lines "rate second bendRange channel voices name"; 1..32 voices, channel 0..16.
CModule* create_polyvkey(const char* line) noexcept;

struct t_polyvkey_voice {
    float gate = 0.0f;
    float pitch = 0.0f;
    float velocity = 0.0f; // stays 0 in the two-output form
    int32_t gapRemaining = 0;
    uint8_t settled = 0;
    int32_t settledFrom = 0;
};

// The keyboard behind the record's header, in its three-output ("polyvkey") or two-output
// ("polykey") form. Everything is sized at construction; block and messages allocate nothing.
class t_polyvkey : public KeyboardKeyShape {
public:
    static constexpr int kMaxVoices = 32;
    static constexpr int kStoreSize = 1024;

    using Allocator = t_VoiceAllocator<OptimalVoiceAgeManager>;

    // Throws std::bad_alloc when the allocator can't be had.
    t_polyvkey(CModule* record, bool withVelocity, float sampleRate, float bendRange, int lineChannel, int voices);

    void processBlock(int n) noexcept;
    int message(const ParameterMessage& message) noexcept;
    void requestReset() noexcept { resetRequested_ = 1; }
    int attachTimeSavers(TimeSaverSection* section) noexcept
    {
        voiceTimeSavers_ = section;
        return 1;
    }

    int outputsPerVoice() const noexcept { return withVelocity_ ? 3 : 2; }
    int voiceCount() const noexcept { return voiceCount_; }
    const t_polyvkey_voice& voice(int v) const noexcept { return voices_[v]; }
    const Allocator& allocator() const noexcept { return *allocator_; }
    const RestartingBendRamp& bend() const noexcept { return bend_; }
    Rand15& random() noexcept { return random_; }

    float pitchWheelRange = 0.0f;
    KeyboardChannel midi;

private:
    struct StoredEvent {
        uint32_t time;
        int32_t note;
        int32_t velocity;
        int32_t voice;
    };

    float* output(int port) noexcept;
    void writeMarked(int v, int n) noexcept;
    void writeSteady(int v, int n) noexcept;

    CModule* record_;
    float sampleRate_;
    int voiceCount_;
    std::unique_ptr<Allocator> allocator_;
    t_polyvkey_voice voices_[kMaxVoices];
    uint8_t marks_[kMaxVoices] = {};
    RestartingBendRamp bend_;
    TimeSaverSection* voiceTimeSavers_ = nullptr;
    uint8_t resetRequested_ = 0;
    Rand15 random_;
    StoredEvent store_[kStoreSize];
    int storeCount_ = 0;
    float discard_[kKeyboardMaxChunk] = {};
};

inline t_polyvkey* polyvkeyOf(CModule* record) noexcept { return static_cast<t_polyvkey*>(moduleData(record)); }

// Shared by the two factories: the record in the chosen form, or null with one diagnostic.
CModule* createRecordPolyKeyboard(const char* typeId, bool withVelocity, const char* line) noexcept;

} // namespace qel
