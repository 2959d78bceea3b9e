// Voice allocation: the note-to-voice table of the polyphonic keyboards and its three voice-age policies.
#pragma once

#include <cstdint>
#include <memory>

namespace qel {

constexpr int kVoiceAllocatorNotes = 128;

// One voice of a policy. `note` is the note the voice was last given (-1 none); the links form
// the optimal policy's age list and are kept, but never read, by the priority policies.
struct VoiceNode {
    int32_t voice = -1;
    int32_t note = -1;
    uint8_t active = 0;
    VoiceNode* older = nullptr;
    VoiceNode* newer = nullptr;
};

// Least recently used: a new note takes the longest-free voice, else steals the oldest note-on.
class OptimalVoiceAgeManager {
public:
    explicit OptimalVoiceAgeManager(int capacity);
    virtual ~OptimalVoiceAgeManager() = default;
    OptimalVoiceAgeManager(const OptimalVoiceAgeManager&) = delete;
    OptimalVoiceAgeManager& operator=(const OptimalVoiceAgeManager&) = delete;

    // Null when the policy has no voices. With a single voice that is the one to avoid, that
    // voice is answered all the same: a re-struck note then retriggers its own voice.
    VoiceNode* chooseVoice(int avoid) noexcept;
    void touch(VoiceNode* node) noexcept;
    void rebuild(int count) noexcept;
    void releaseAll() noexcept;

    int capacity() const noexcept { return capacity_; }
    const VoiceNode* nodes() const noexcept { return nodes_.get(); }
    const VoiceNode* oldest() const noexcept { return oldest_; }
    const VoiceNode* newest() const noexcept { return newest_; }

private:
    std::unique_ptr<VoiceNode[]> nodes_;
    VoiceNode* newest_ = nullptr;
    VoiceNode* oldest_ = nullptr;
    int32_t capacity_ = 0;
};

// Low notes survive: a new note takes the free voice whose last note was highest, else steals
// the voice playing the highest note.
class LowNotePriorityVoiceAgeManager {
public:
    explicit LowNotePriorityVoiceAgeManager(int capacity);
    virtual ~LowNotePriorityVoiceAgeManager() = default;
    LowNotePriorityVoiceAgeManager(const LowNotePriorityVoiceAgeManager&) = delete;
    LowNotePriorityVoiceAgeManager& operator=(const LowNotePriorityVoiceAgeManager&) = delete;

    // `avoid` is not considered by the priority policies. Null when the policy has no voices.
    VoiceNode* chooseVoice(int avoid) noexcept { return choose(false); }
    void touch(VoiceNode* node) noexcept { node->active = 1; }
    void rebuild(int count) noexcept;
    void releaseAll() noexcept;

    int capacity() const noexcept { return capacity_; }
    int count() const noexcept { return count_; }
    const VoiceNode* nodes() const noexcept { return nodes_.get(); }

protected:
    // Free voice with the highest (lowerWins: lowest) last note, else the sounding voice with the
    // highest (lowest) note; ties go to the lowest voice number.
    VoiceNode* choose(bool lowerWins) noexcept;

private:
    std::unique_ptr<VoiceNode[]> nodes_;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

// High notes survive: the mirror image of the low-note policy.
class HighNotePriorityVoiceAgeManager : public LowNotePriorityVoiceAgeManager {
public:
    using LowNotePriorityVoiceAgeManager::LowNotePriorityVoiceAgeManager;
    VoiceNode* chooseVoice(int avoid) noexcept { return choose(true); }
};

// What a keyboard asks of its allocator. Notes outside 0..127 have no voice: they answer -1
// (false) and change nothing.
class VoiceAllocator {
public:
    virtual ~VoiceAllocator() = default;

    // The note's voice: its mapped voice, else the policy's choice; -1 when there is no voice.
    virtual int noteOn(int note) = 0;
    // As noteOn, but a note mapped to `avoid` gets a fresh voice, which the optimal policy picks
    // among the other voices.
    virtual int noteOnAvoiding(int note, int avoid) = 0;
    // The released voice, or -1 when the note is not mapped. The mapping stays.
    virtual int noteOff(int note) = 0;
    virtual void allNotesOff() = 0;
    // Forgets every mapping; a count in 1..capacity also rebuilds the voices, any other keeps them.
    virtual void reset(int voiceCount) = 0;
    virtual int getVoice(int note) const = 0;
    virtual bool isNoteActive(int note) const = 0;

protected:
    VoiceAllocator() = default;
    VoiceAllocator(const VoiceAllocator&) = default;
    VoiceAllocator& operator=(const VoiceAllocator&) = default;
};

template <class Manager>
class t_VoiceAllocator : public VoiceAllocator {
public:
    // All memory is taken here; nothing afterwards allocates.
    t_VoiceAllocator(int voiceCount, int capacity) : manager(capacity)
    {
        if (voiceCount > 0 && voiceCount <= capacity)
            manager.rebuild(voiceCount);
    }
    t_VoiceAllocator(const t_VoiceAllocator&) = delete;
    t_VoiceAllocator& operator=(const t_VoiceAllocator&) = delete;

    int noteOn(int note) override
    {
        if (!isNote(note))
            return -1;
        VoiceNode* node = noteTable[note];
        if (!node && !(node = takeVoice(note, -1)))
            return -1;
        manager.touch(node);
        return node->voice;
    }

    int noteOnAvoiding(int note, int avoid) override
    {
        if (!isNote(note))
            return -1;
        VoiceNode* node = noteTable[note];
        if (!node || node->voice == avoid) {
            VoiceNode* chosen = takeVoice(note, avoid);
            if (!chosen)
                return -1;
            node = chosen;
        }
        manager.touch(node);
        return node->voice;
    }

    int noteOff(int note) override
    {
        VoiceNode* node = isNote(note) ? noteTable[note] : nullptr;
        if (!node)
            return -1;
        node->active = 0;
        return node->voice;
    }

    void allNotesOff() override { manager.releaseAll(); }

    void reset(int voiceCount) override
    {
        for (VoiceNode*& entry : noteTable)
            entry = nullptr;
        if (voiceCount > 0 && voiceCount <= manager.capacity())
            manager.rebuild(voiceCount);
    }

    int getVoice(int note) const override
    {
        const VoiceNode* node = isNote(note) ? noteTable[note] : nullptr;
        return node ? node->voice : -1;
    }

    bool isNoteActive(int note) const override
    {
        const VoiceNode* node = isNote(note) ? noteTable[note] : nullptr;
        return node && node->active;
    }

    const Manager& policy() const noexcept { return manager; }

protected:
    static bool isNote(int note) noexcept { return note >= 0 && note < kVoiceAllocatorNotes; }

    // The policy's node for a note that needs a voice, remapped to that note.
    VoiceNode* takeVoice(int note, int avoid) noexcept
    {
        VoiceNode* node = manager.chooseVoice(avoid);
        if (!node)
            return nullptr;
        // The taken voice's old note is unmapped only when the table still points here: under the
        // priority policies a re-struck note leaves its old voice holding the note while the
        // table already maps it to the newer voice, which must keep sounding.
        if (isNote(node->note) && noteTable[node->note] == node)
            noteTable[node->note] = nullptr;
        node->note = note;
        noteTable[note] = node;
        return node;
    }

    Manager manager;
    VoiceNode* noteTable[kVoiceAllocatorNotes] = {};
};

} // namespace qel
