// The synth frame: initialisation, services, block processing, parameter calls and MIDI learn.
#include "modular/synth.h"

#include "modular/side_by_side.h"

#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/module_registry.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/time_saver_state.h"
#include "modular/wires.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace qel {

namespace {

// Prepends a newly allocated link. On allocation failure it returns false and leaves the list
// unchanged. Lists built this way hold their records in reverse run-list order.
bool pushFront(ModuleLink*& list, CModule* record) noexcept
{
    auto* link = static_cast<ModuleLink*>(std::malloc(sizeof(ModuleLink)));
    if (!link)
        return false;
    link->record = record;
    link->next = list;
    list = link;
    return true;
}

// Frees only the links, never the records, and leaves the list null.
void freeList(ModuleLink*& list) noexcept
{
    while (list) {
        ModuleLink* next = list->next;
        std::free(list);
        list = next;
    }
}

bool isAsleep(const CModule* r, bool timeSaverOn) noexcept
{
    // A record counts as asleep only while the time saver is on and the record has a state whose
    // awake flag is clear.
    return timeSaverOn && r->timeSaverState && !r->timeSaverState->awake;
}

// Whether the record of link l is an awake leaf whose block callback is `block`.
bool runsAlongside(const ModuleLink* l, BlockCallback block, bool timeSaverOn) noexcept
{
    // The end of the list ends any side-by-side group.
    if (!l)
        return false;
    const CModule* r = l->record;
    // A record with children is not a leaf and never joins a group.
    return r->processBlock == block && !r->firstChild && r->active && !isAsleep(r, timeSaverOn);
}

} // namespace

Synth::Synth()
{
    textMessage_.kind = kMessageText;
}

Synth::~Synth() = default;

bool Synth::init(void* reserved1, void* reserved2, QelGuiQueueWriter* hostWriter, QelSynthQueue* messageQueue,
                 int sampleRate, MidiInputState* midiInputState, CSyncInputPort* syncSource, int unused,
                 int reservedFlag)
{
    // Modules draw random numbers from generators of their own; nothing process-wide to seed.
    registry_ = createModuleRegistry();
    if (!registry_)
        return false;
    reserved1_ = reserved1;
    reserved2_ = reserved2;
    reservedFlag_ = reservedFlag;
    hostWriter_ = hostWriter;
    messageQueue_ = messageQueue;
    sampleRate_ = sampleRate;
    midiInputState_ = midiInputState;
    syncSource_ = syncSource;
    textMessage_ = ParameterMessage{};
    textMessage_.kind = kMessageText;
    // Room for parameter texts of up to 16384 characters before setParameterText's buffer has to
    // grow.
    text_.reserve(16384);
    // The chunk size is fixed at 512 here, whatever the member's default.
    chunkSize_ = kSynthChunkSize;
    bufferPool_ = createBufferPool(kSynthChunkSize);
    // build is the subclass's graph construction. If it or the pool fails, the registry and pool
    // are destroyed and nulled, and init reports failure.
    if (!bufferPool_ || !build()) {
        destroyModuleRegistry(registry_);
        registry_ = nullptr;
        destroyBufferPool(bufferPool_);
        bufferPool_ = nullptr;
        return false;
    }
    // A record can land in several service lists; the per-block attachments in process walk these
    // lists.
    for (ModuleLink* link = runList_; link; link = link->next) {
        CModule* r = link->record;
        if (!r->acceptsService)
            continue;
        if (r->acceptsService(r, kServiceAudioOutputs) && !pushFront(outputModules_, r))
            return false;
        if (r->acceptsService(r, kServiceAudioInput) && !pushFront(inputModules_, r))
            return false;
        // The MIDI answer is the channel plus one, with 0 declining: an answer of 1 acquires
        // channel 0. The MIDI input state is attached only if that acquisition succeeds.
        if (const int channel = r->acceptsService(r, kServiceMidiInput)) {
            if (!pushFront(midiModules_, r))
                return false;
            if (midiInputState && midiInputState->acquireChannel(channel - 1) && r->attachService)
                r->attachService(r, kServiceMidiInput, midiInputState, 0);
        }
        // The transport is attached once here; attachSyncSourceToModules can hand over a different
        // source later.
        if (syncSource && r->acceptsService(r, kServiceTransport) && r->attachService)
            r->attachService(r, kServiceTransport, syncSource);
    }
    return true;
}

void Synth::attachSyncSourceToModules(CSyncInputPort* source)
{
    for (ModuleLink* link = runList_; link; link = link->next) {
        CModule* r = link->record;
        if (r->acceptsService && r->acceptsService(r, kServiceTransport) && r->attachService)
            r->attachService(r, kServiceTransport, source);
    }
}

void Synth::freeServiceLists()
{
    freeList(midiModules_);
    freeList(outputModules_);
    freeList(inputModules_);
}

void Synth::teardown()
{
    // Service links go first, then the module tree from its root, which is the first run-list
    // entry because the list is in pre-order, then the run links, registry and pool.
    freeServiceLists();
    if (runList_)
        freeModuleTree(runList_->record);
    freeList(runList_);
    destroyModuleRegistry(registry_);
    registry_ = nullptr;
    destroyBufferPool(bufferPool_);
    bufferPool_ = nullptr;
    // Swapping with an empty string releases the reserved text capacity, which clear would keep.
    std::string().swap(text_);
}

namespace {

bool appendPreOrder(ModuleLink**& tail, CModule* record) noexcept
{
    // Each sibling is appended before its children, and its children before the next sibling. With
    // root A having children B and C, and B having child D, the order is A, B, D, C. Recursion
    // goes as deep as the tree.
    for (CModule* r = record; r; r = r->nextSibling) {
        auto* link = static_cast<ModuleLink*>(std::malloc(sizeof(ModuleLink)));
        // Links already appended stay in the list, where the next freeList releases them.
        if (!link)
            return false;
        link->record = r;
        link->next = nullptr;
        *tail = link;
        tail = &link->next;
        if (!appendPreOrder(tail, r->firstChild))
            return false;
    }
    return true;
}

} // namespace

bool Synth::buildRunList(CModule* root)
{
    // Any earlier run list is released first, so building twice does not leak links.
    freeList(runList_);
    ModuleLink** tail = &runList_;
    return appendPreOrder(tail, root);
}

int Synth::processDefault(MidiInputState* midi, float** outputs, int n, AudioInSource* inputSource)
{
    return process(midi, outputs, n, inputSource, kOutputModeDefault);
}

int Synth::process(MidiInputState* midi, float** outputs, int n, AudioInSource* inputSource, int outputMode)
{
    // Order per block: beforeBlock, queued messages, service attachments, chunks, MIDI
    // controllers, afterBlock. The result is always 1.
    beforeBlock(midi, outputs, n);
    if (messageQueue_ && registry_) {
        ParameterMessage message;
        // Messages of the empty kind are drained but not dispatched.
        while (messageQueue_->pop(&message))
            if (message.kind != kMessageEmpty)
                registry_->dispatchMessage(&message);
    }
    // Each block's output pointers and mode are handed to the output modules before any chunk
    // runs.
    for (ModuleLink* l = outputModules_; l; l = l->next)
        l->record->attachService(l->record, kServiceAudioOutputs, outputs, outputMode);
    if (inputSource)
        for (ModuleLink* l = inputModules_; l; l = l->next)
            l->record->attachService(l->record, kServiceAudioInput, inputSource);
    for (ModuleLink* l = midiModules_; l; l = l->next)
        l->record->attachService(l->record, kServiceMidiInput, midi, 0);

    const bool saverOn = timeSaverOn_ != 0;
    // A negative or zero length runs no chunks, but the block hooks and controller handling still
    // run.
    int remaining = n > 0 ? n : 0;
    while (remaining > 0) {
        // For n = 1200 and a chunk size of 512, the chunks are 512, 512 and 176.
        const int chunk = std::min(remaining, chunkSize_);
        beforeChunk(midi, outputs, chunk);
        // A skipped chunk runs no modules, but afterChunk and the event advances still happen.
        if (!skipChunk(chunk)) {
            for (ModuleLink* l = runList_; l;) {
                CModule* r = l->record;
                // The cursor moves on before r runs, so grouping can consume the links that
                // follow.
                l = l->next;
                // Only active leaves run; parent records do not run their own block callback.
                if (r->firstChild || !r->active)
                    continue;
                if (r->processBlock && !isAsleep(r, saverOn)) {
                    // The awake records of one type that follow this one (the voices of a
                    // polyphonic module) run beside it when the type allows.
                    const SideBySideCallback sideBySide = runsAlongside(l, r->processBlock, saverOn)
                                                              ? sideBySideOf(r->processBlock)
                                                              : nullptr;
                    if (!sideBySide) {
                        r->processBlock(r, chunk);
                        continue;
                    }
                    // A group holds at most kSideBySideMost records; further matching records
                    // start a new group on the next pass.
                    CModule* group[kSideBySideMost];
                    int count = 0;
                    group[count++] = r;
                    while (count < kSideBySideMost && runsAlongside(l, r->processBlock, saverOn)) {
                        group[count++] = l->record;
                        l = l->next;
                    }
                    sideBySide(group, count, chunk);
                } else if (r->processAsleep && saverOn && r->timeSaverState) {
                    r->processAsleep(r, chunk);
                }
            }
        }
        afterChunk(midi, outputs, chunk);
        if (bufferPool_)
            bufferPool_->advanceEvents(chunk);
        remaining -= chunk;
        // MIDI events move on between chunks only, not after the final one.
        if (remaining > 0 && midi)
            midi->events.advance(static_cast<uint32_t>(chunk));
    }
    // Controller changes are handled once per block, after all chunks.
    handleMidiControllers(midi);
    afterBlock(midi, outputs, n);
    return 1;
}

void Synth::republishParameters()
{
    CModule* root = runList_ ? runList_->record : nullptr;
    if (!root)
        return;
    std::ostringstream headers;
    // The classic locale keeps the number format identical for writing and reading the headers
    // back.
    headers.imbue(std::locale::classic());
    writeModuleHeaders(headers, root);
    const bool lower = republishFlag_ != 0;
    // While the flag is set, saved records have their load guard lowered around the reload, and
    // the flag stays clear until the guards are raised again.
    if (lower) {
        republishFlag_ = 0;
        for (ModuleLink* l = runList_; l; l = l->next)
            if (l->record->saved)
                lowerModuleLoadGuard(l->record);
    }
    std::istringstream in(headers.str());
    in.imbue(std::locale::classic());
    // The headers are read back as module 1's state, with no reset.
    loadState(1, in, false);
    if (lower) {
        for (ModuleLink* l = runList_; l; l = l->next)
            if (l->record->saved)
                raiseModuleLoadGuard(l->record);
        republishFlag_ = 1;
    }
}

CModule* Synth::moduleById(int id) { return registry_ ? registry_->moduleById(id) : nullptr; }

// Answers -1 for an unknown id and 0 otherwise; a reset follows only for module 1 when asked.
int Synth::loadState(int moduleId, std::istream& in, bool resetAfter)
{
    CModule* record = moduleById(moduleId);
    if (!record)
        return -1;
    readModuleState(record, in, false);
    if (moduleId == 1 && resetAfter)
        reset();
    return 0;
}

int Synth::saveState(int moduleId, std::ostream& out)
{
    CModule* record = moduleById(moduleId);
    if (!record)
        return -1;
    writeModuleState(record, out, "");
    return 0;
}

int Synth::loadStateAlt(int moduleId, std::istream& in, int extra)
{
    CModule* record = moduleById(moduleId);
    if (!record)
        return -1;
    readModuleStateAlt(record, in, extra);
    return 0;
}

int Synth::saveStateAlt(int moduleId, std::ostream& out, int extra)
{
    CModule* record = moduleById(moduleId);
    if (!record)
        return -1;
    writeModuleStateAlt(record, out, "", extra);
    return 0;
}

void Synth::reset()
{
    // The pool is cleared before each record's own reset runs, in run-list order.
    if (bufferPool_)
        bufferPool_->clear();
    for (ModuleLink* l = runList_; l; l = l->next)
        if (l->record->reset)
            l->record->reset(l->record);
}

bool Synth::applyLearnLinks(int channelIndex, int controller, int value)
{
    if (!registry_)
        return false;
    bool any = false;
    // List numbers are the channel index plus one. Each link maps the controller value to a
    // position, which goes through the normal dispatch path.
    for (MidiLearnLink* link = registry_->learnLinks(channelIndex + 1, controller); link; link = link->next) {
        CModule* record = link->record;
        if (!record)
            continue;
        any = true;
        const float position = link->evaluate(value);
        setParameterPosition(record->id, link->parameterId, position);
        if (record->saved && hostWriter_)
            hostWriter_->writeInt(record, link->parameterId, static_cast<int>(position));
    }
    return any;
}

void Synth::handleMidiControllers(MidiInputState* midi)
{
    if (!midi || !registry_)
        return;
    // Unlearning comes first. It removes the target's links and gives back the 16 channel
    // references armUnlearn took.
    if (unlearnPending_) {
        removeLearnLinks(midi, registry_, learnTargetModule(), learnTargetParameterId_);
        for (int ch = 0; ch < 16; ++ch)
            midi->releaseChannel(ch);
        unlearnPending_ = 0;
    }
    // With links disabled, controller changes are left unread.
    if (!midiLinksEnabled_)
        return;
    int channel = 0;
    int controller = 0;
    int value = 0;
    while (midi->nextControllerChange(&channel, &controller, &value)) {
        if (midi->isOmni()) {
            // In omni mode every list gets the change. Otherwise the sender's channel list gets
            // it, plus the last list when the change arrives on the receive channel.
            for (int list = 0; list < kLearnLists; ++list)
                applyLearnLinks(list, controller, value);
        } else {
            applyLearnLinks(channel, controller, value);
            if (channel == midi->receiveChannel())
                applyLearnLinks(kLearnLists - 1, controller, value);
        }
        // The first controller change on a channel other than omni after armLearn creates a link
        // for that channel and controller, with range 0 to 1. That channel is acquired, and the 16
        // arming references are given back.
        if (learnTargetModuleId_ != 0 && channel != kOmniChannel && learnPending_) {
            if (CModule* target = learnTargetModule()) {
                midi->acquireChannel(channel);
                registry_->addLearnLink(target, learnTargetParameterId_, channel + 1, controller, 0.0f, 1.0f);
            }
            for (int ch = 0; ch < 16; ++ch)
                midi->releaseChannel(ch);
            learnPending_ = 0;
        }
    }
}

void Synth::armLearn(MidiInputState* midi, int moduleId, int parameterId)
{
    learnTargetModuleId_ = moduleId;
    learnTargetParameterId_ = parameterId;
    // These 16 references are given back in handleMidiControllers once learning completes.
    if (midi)
        for (int ch = 0; ch < 16; ++ch)
            midi->acquireChannel(ch);
    learnPending_ = 1;
}

void Synth::armUnlearn(MidiInputState* midi, int moduleId, int parameterId)
{
    learnTargetModuleId_ = moduleId;
    learnTargetParameterId_ = parameterId;
    if (midi)
        for (int ch = 0; ch < 16; ++ch)
            midi->acquireChannel(ch);
    unlearnPending_ = 1;
}

void Synth::setLearnMinimumToCurrent()
{
    // learnTargetModule is null without a registry, so registry_ is used only when present. The
    // current value is divided by 127 to give a 0..1 bound: 63.5 gives 0.5.
    if (CModule* target = learnTargetModule())
        registry_->setLearnMinimum(target, learnTargetParameterId_,
                                   getParameterValue(learnTargetModuleId_, learnTargetParameterId_) / 127.0f);
}

void Synth::setLearnMaximumToCurrent()
{
    if (CModule* target = learnTargetModule())
        registry_->setLearnMaximum(target, learnTargetParameterId_,
                                   getParameterValue(learnTargetModuleId_, learnTargetParameterId_) / 127.0f);
}

bool Synth::hasLearnLinks()
{
    CModule* target = learnTargetModule();
    return target && registry_->hasLearnLink(target, learnTargetParameterId_);
}

CModule* Synth::learnTargetModule() { return moduleById(learnTargetModuleId_); }

int Synth::learnTargetParameter() { return learnTargetParameterId_; }

float Synth::getParameterValue(int moduleId, int parameterId)
{
    CModule* record = moduleById(moduleId);
    // A missing record or callback, a nonzero status or an answer of another kind all read as 0.
    if (!record || !record->getParameterValue)
        return 0.0f;
    ParameterMessage answer;
    if (record->getParameterValue(record, parameterId, &answer) != 0)
        return 0.0f;
    if (answer.kind == kMessagePosition)
        return static_cast<float>(answer.value.i);
    if (answer.kind == kMessagePositionFloat)
        return answer.value.f;
    return 0.0f;
}

void Synth::dispatch(ParameterMessage& message)
{
    if (!registry_)
        return;
    // A negative module id marks a host-originated call. Clearing the top bit turns 0x80000005
    // into 5, with fromHost true for the duration of this dispatch.
    if (message.moduleId < 0) {
        fromHost_ = 1;
        message.moduleId &= 0x7FFFFFFF;
    }
    registry_->dispatchMessage(&message);
    // The host mark lasts only for this one dispatch.
    fromHost_ = 0;
}

void Synth::setParameterPosition(int moduleId, int parameterId, float position)
{
    ParameterMessage message;
    message.kind = kMessagePositionFloat;
    message.parameterId = parameterId;
    message.moduleId = moduleId;
    message.value.f = position;
    dispatch(message);
}

void Synth::setParameterPositionInt(int moduleId, int parameterId, int position)
{
    ParameterMessage message;
    message.kind = kMessagePosition;
    message.parameterId = parameterId;
    message.moduleId = moduleId;
    message.value.i = position;
    dispatch(message);
}

void Synth::setParameterValue(int moduleId, int parameterId, float value)
{
    ParameterMessage message;
    message.kind = kMessageValue;
    message.parameterId = parameterId;
    message.moduleId = moduleId;
    message.value.f = value;
    dispatch(message);
}

void Synth::setParameterText(int moduleId, int parameterId, const char* text)
{
    // A null text is sent as an empty string.
    text_.assign(text ? text : "");
    textMessage_.kind = kMessageText;
    textMessage_.parameterId = parameterId;
    textMessage_.moduleId = moduleId;
    // The message points at the synth's own text buffer, and ownsText = 0 tells the receiver not
    // to free it. The buffer is reused by the next call.
    textMessage_.value.text = &text_;
    textMessage_.ownsText = 0;
    dispatch(textMessage_);
}

} // namespace qel
