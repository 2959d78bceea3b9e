// The three voice-age policies behind the voice allocators.
#include "voices/voice_allocator.h"

namespace qel {

namespace {

std::unique_ptr<VoiceNode[]> makeNodes(int capacity)
{
    // A capacity of 0 or less leaves no nodes, so rebuild refuses every count and chooseVoice
    // answers null.
    return capacity > 0 ? std::make_unique<VoiceNode[]>(static_cast<std::size_t>(capacity)) : nullptr;
}

// Voices 0..count-1, idle, chained oldest (voice 0) to newest.
void chainNodes(VoiceNode* nodes, int count) noexcept
{
    for (int i = 0; i < count; ++i) {
        VoiceNode& n = nodes[i];
        n.voice = i;
        n.note = -1;
        n.active = 0;
        n.older = i > 0 ? &nodes[i - 1] : nullptr;
        n.newer = i + 1 < count ? &nodes[i + 1] : nullptr;
    }
}

} // namespace

// ---- Optimal (least recently used) ----

OptimalVoiceAgeManager::OptimalVoiceAgeManager(int capacity)
    : nodes_(makeNodes(capacity)), capacity_(capacity > 0 ? capacity : 0)
{
}

VoiceNode* OptimalVoiceAgeManager::chooseVoice(int avoid) noexcept
{
    for (VoiceNode* n = oldest_; n; n = n->newer)
        if (!n->active && n->voice != avoid)
            return n;
    // When every voice is busy, the oldest is stolen, or the second oldest when the oldest is
    // avoid; with voices 2, 0, 1 oldest first and avoid 2, voice 0 is taken.
    if (oldest_ && oldest_->voice == avoid && oldest_->newer)
        return oldest_->newer;
    return oldest_;
}

void OptimalVoiceAgeManager::touch(VoiceNode* node) noexcept
{
    node->active = 1;
    // The node moves to the newest end; with one voice oldest_ equals newest_ and nothing moves.
    if (node != newest_ && oldest_ != newest_) {
        if (node->older)
            node->older->newer = node->newer;
        else
            oldest_ = node->newer;
        if (node->newer)
            node->newer->older = node->older;
        node->older = newest_;
        node->newer = nullptr;
        newest_->newer = node;
        newest_ = node;
    }
    // A note lives on one voice only: any other voice still holding it is freed.
    for (VoiceNode* n = node->older; n; n = n->older) {
        // Since the node is now the newest, walking older reaches every other voice.
        if (n->note == node->note) {
            n->note = -1;
            n->active = 0;
        }
    }
}

void OptimalVoiceAgeManager::rebuild(int count) noexcept
{
    // An out-of-range count keeps the current chain.
    if (count <= 0 || count > capacity_)
        return;
    chainNodes(nodes_.get(), count);
    oldest_ = &nodes_[0];
    newest_ = &nodes_[count - 1];
}

void OptimalVoiceAgeManager::releaseAll() noexcept
{
    // Only the active flags drop: notes and age order stay, so the allocator's note table still
    // maps each note.
    for (VoiceNode* n = oldest_; n; n = n->newer)
        n->active = 0;
}

// ---- Low- and high-note priority ----

LowNotePriorityVoiceAgeManager::LowNotePriorityVoiceAgeManager(int capacity)
    : nodes_(makeNodes(capacity)), capacity_(capacity > 0 ? capacity : 0)
{
}

VoiceNode* LowNotePriorityVoiceAgeManager::choose(bool lowerWins) noexcept
{
    if (count_ <= 0)
        return nullptr;
    VoiceNode* nodes = nodes_.get();
    VoiceNode* free = nullptr;
    VoiceNode* steal = &nodes[0];
    for (int i = 0; i < count_; ++i) {
        VoiceNode* n = &nodes[i];
        // Strict comparisons keep the first, lowest-numbered voice on ties; an unused voice's note
        // -1 loses to any used free voice unless lowerWins, where it wins.
        if (!n->active && (!free || (lowerWins ? n->note < free->note : n->note > free->note)))
            free = n;
        if (lowerWins ? n->note < steal->note : n->note > steal->note)
            steal = n;
    }
    // With notes 40, 60 and 50 all sounding and lowerWins false, voice 1 (note 60) is stolen.
    return free ? free : steal;
}

void LowNotePriorityVoiceAgeManager::rebuild(int count) noexcept
{
    // An out-of-range count leaves count_ and the nodes as they were.
    if (count <= 0 || count > capacity_)
        return;
    chainNodes(nodes_.get(), count);
    count_ = count;
}

void LowNotePriorityVoiceAgeManager::releaseAll() noexcept
{
    for (int i = 0; i < count_; ++i)
        nodes_[i].active = 0;
}

} // namespace qel
