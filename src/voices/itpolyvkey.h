// "itpolyvkey": the in-tune poly keyboard, which retunes sounding chords towards just intervals,
// and its allocator, which analyses the chord.
#pragma once

#include "modular/module.h"
#include "modular/time_saver_state.h"
#include "platform/rand15.h"
#include "voices/keyboard_common.h"
#include "voices/voice_allocator.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>

namespace qel {

// Lines "rate second bendRange channel voices name"; 1..64 voices, channel 0..16.
CModule* create_itpolyvkey(const char* line) noexcept;

struct ITTuningRecord {
    uint8_t active = 0;
    int32_t note = 0;
    float offset = 0.0f; // volts
    uint8_t linked = 0;
    uint8_t root = 0;
    ITTuningRecord* reference = nullptr;
};

// The optimal-policy allocator with a tuning record per voice that follows its note-ons and
// note-offs, and the analysis that tunes every sounding note against its best partner.
class ITVoiceAllocator : public t_VoiceAllocator<OptimalVoiceAgeManager> {
public:
    // Costs of 100000 and more still pair notes; they lose to every just interval.
    static constexpr int kLongestInterval = 48;
    static int intervalCost(int distance) noexcept;
    static float intervalOffset(int distance) noexcept; // volts, for the upper note of the pair

    ITVoiceAllocator(int voiceCount, int capacity);

    int noteOn(int note) override;
    int noteOff(int note) override;
    void allNotesOff() override;

    // Fills one offset per voice (tableCount of them), the lowest note's shift included.
    void computeTuning(float* offsets) noexcept;

    int tableCount() const noexcept { return tableCount_; }
    const ITTuningRecord& record(int v) const noexcept { return table_[v]; }

    bool lowestTempered = false;
    int lowestVoice = 0;

private:
    float resolve(ITTuningRecord& r, int depth) noexcept;

    int tableCount_;
    std::unique_ptr<ITTuningRecord[]> table_;
};

struct t_itpolyvkey_voice {
    int32_t note = -1;
    float gate = 0.0f;
    float pitch = 0.0f;
    float retuneTarget = 0.0f;
    float retuneStep = 0.0f;
    int32_t retuneRemaining = 0;
    int32_t retuneLength = 0;
    float velocity = 0.0f;
    int32_t gapRemaining = 0;
    float vibratoDepthFactor = 0.0f;
    float vibratoSpeedFactor = 0.0f;
    float vibratoPhase = 0.0f;
    int32_t vibratoDelayRemaining = 0;
    uint8_t settled = 0;
    int32_t settledFrom = 0;
};

class t_itpolyvkey {
public:
    static constexpr int kMaxVoices = 64;
    static constexpr int kStoreSize = 2049; // a starting snapshot, then per note event the event and its snapshot

    // Throws std::bad_alloc when the allocator or the entry store can't be had.
    t_itpolyvkey(CModule* record, float sampleRate, float bendRange, int lineChannel, int voices);

    void processBlock(int n) noexcept;
    int message(const ParameterMessage& message) noexcept;
    int getValue(int id, ParameterMessage* out) const noexcept;
    void save(std::ostream& out, const char* indent) const;
    void load(std::istream& in);
    // The ids a loaded state reports.
    std::span<const int> loadedPanelIds() const noexcept;
    int attachTimeSavers(TimeSaverSection* section) noexcept
    {
        voiceTimeSavers_ = section;
        return 1;
    }

    int voiceCount() const noexcept { return voiceCount_; }
    const t_itpolyvkey_voice& voice(int v) const noexcept { return voices_[v]; }
    ITVoiceAllocator& allocator() noexcept { return *allocator_; }
    Rand15& random() noexcept { return random_; }
    // Glide length of a retune in samples, limited to the int range.
    int glideLength() const noexcept;

    bool tuningOn = false;
    float tuningDepth = 1.0f;
    float tuningError = 0.0f;
    float tuningTime = 1000.0f;
    bool lowestMuted = false;
    bool vibratoOn = false;
    float vibratoDepth = 1.0f / 120.0f;
    float vibratoSpeed = 2.0f;
    float vibratoError = 1.0f;
    float vibratoDelay = 0.0f;
    float velocityCurve = 1.0f;
    bool tuningChanged = false;
    float pitchWheelRange = 0.0f;
    KeyboardChannel midi;

private:
    enum EntryKind : int32_t { kNoteEntry = 0, kSnapshotEntry = 1 };
    struct Entry {
        int32_t kind;
        uint32_t time;
        int32_t voice;
        int32_t note;
        int32_t velocity;
        float* offsets; // a snapshot's offset per voice
    };

    float* output(int port) noexcept;
    void storeSnapshot(uint32_t time, bool analyse) noexcept;
    void markTunedVoices() noexcept;
    float vibratoStep(t_itpolyvkey_voice& voice) noexcept;
    void writeMarked(int v, int n) noexcept;
    void writeSteady(int v, int n) noexcept;
    void unsettleAll() noexcept;

    CModule* record_;
    float sampleRate_;
    int voiceCount_;
    std::unique_ptr<ITVoiceAllocator> allocator_;
    t_itpolyvkey_voice voices_[kMaxVoices];
    uint8_t marks_[kMaxVoices] = {};
    RestartingBendRamp bend_;
    TimeSaverSection* voiceTimeSavers_ = nullptr;
    Rand15 random_;
    std::unique_ptr<Entry[]> store_;
    std::unique_ptr<float[]> storeOffsets_; // kStoreSize rows of voiceCount offsets
    int storeCount_ = 0;
    float discard_[kKeyboardMaxChunk] = {};
};

inline t_itpolyvkey* itpolyvkeyOf(CModule* record) noexcept
{
    return static_cast<t_itpolyvkey*>(moduleData(record));
}

// The cubic vibrato cycle: 0 at 0, 0.5 and 1, +1 near 0.2113 and -1 near 0.7887.
inline float itVibratoCurve(float x) noexcept
{
    return x * ((20.785267f * x - 31.177902f) * x + 10.392633f);
}

} // namespace qel
