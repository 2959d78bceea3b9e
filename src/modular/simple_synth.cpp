// SimpleSynth: graph building, polyphony, construction lines and the CPU time savers.
#include "modular/simple_synth.h"

#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/module_registry.h"
#include "modular/time_saver.h"
#include "modular/type_repository.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <new>

namespace qel {

// A null or empty name falls back to "MainSynth". All 128 poly states are tied to polySection_
// with hold 2000 and threshold 1e-5. The mono state gets hold 4000 and takes the section as its
// last argument. wakeTarget stays null until build points it at the mono state.
SimpleSynth::SimpleSynth(const char* name) : name_(name && *name ? name : "MainSynth")
{
    polySection_.members = polyStates_;
    polySection_.awakeCount = 0;
    polySection_.memberCount = kPolyStates;
    polySection_.defaultHold = 2000;
    polySection_.defaultThreshold = 1e-5f;
    polySection_.wakeTarget = nullptr;
    for (TimeSaverState& state : polyStates_)
        initTimeSaverState(state, 2000, 1e-5f, &polySection_, nullptr);
    initTimeSaverState(monoState_, 4000, 1e-5f, nullptr, &polySection_);
    // With nothrow, a failed allocation leaves resetQueue_ null; enterResetQueue then queues
    // nothing, so sleeping records are simply not reset.
    resetQueue_ = new (std::nothrow) CModule*[kResetQueueSize];
}

SimpleSynth::~SimpleSynth()
{
    // Teardown runs only when a registry is set.
    if (registry())
        teardown();
    delete[] resetQueue_;
}

// Clears the lookup tables, the recorded checks, the reset queue and the failure flag. nextId_ and
// runList_ are left alone: build sets the first and frees the second itself.
void SimpleSynth::forgetGraph()
{
    nameTable_.clear();
    idTable_.clear();
    polyChecks_.clear();
    monoChecks_.clear();
    lastAdded_ = nullptr;
    root_ = nullptr;
    resetQueueCount_ = 0;
    buildFailed_ = false;
}

// Steps in order: forget the old graph, create the root group, let the subclass fill it with
// createGraph, add the analyzers, assign buffers, then build the run list. Any failure frees the
// tree and the run-list links, forgets the graph and answers false.
bool SimpleSynth::build()
{
    forgetGraph();
    nextId_ = kFirstModuleId;
    polySection_.wakeTarget = &monoState_;
    // For example, a rate of 48000 and the name "Lead" give "48000 1024 0 0 main_synth Lead".
    const std::string rootLine = cFormat("%d 1024 0 0 main_synth %s", sampleRate_, name_.c_str());
    root_ = createGroupModule(rootLine.c_str());
    if (!root_)
        return false;
    // The root takes its id from the registry, not from the sequence that starts at 600.
    root_->id = registry_->nextId();
    registry_->setModule(root_, root_->id);
    root_->saved = 1;

    // createGraph can answer true while a refused filing has set buildFailed_, so both are
    // checked.
    bool built = createGraph() && !buildFailed_;
    if (built) {
        // Analyzers come after createGraph because they connect to the checks that createGraph
        // recorded.
        buildAnalyzers();
        built = !buildFailed_;
    }
    if (built)
        built = bufferPool_ != nullptr;
    if (built) {
        assignPortBuffers(bufferPool_, root_);
        built = buildRunList(root_);
    }
    if (!built) {
        freeModuleTree(root_);
        // The next link is read before each link is freed.
        for (ModuleLink* l = runList_; l;) {
            ModuleLink* next = l->next;
            std::free(l);
            l = next;
        }
        runList_ = nullptr;
        forgetGraph();
        return false;
    }
    // When neither saver was used, beforeBlock and queueSleepingReset return at once.
    timeSaverOn_ = (polySaverUsed_ || monoSaverUsed_) ? 1 : 0;
    republishParameters();
    // Every record in the run list gets "synth_created" in run-list order, and only after the
    // build has succeeded.
    for (ModuleLink* l = runList_; l; l = l->next)
        if (l->record->notify)
            l->record->notify(l->record, "synth_created", 0);
    return true;
}

bool SimpleSynth::canFile(const std::string& name)
{
    if (!root_ || !registry_)
        return false;
    if (nextId_ >= kModuleSlots) {
        // A record past the last slot could never be addressed: the build fails instead.
        setEngineDiagnostic("can't add module %s: module id %d is past the last of %d slots\n", name.c_str(), nextId_,
                            kModuleSlots);
        buildFailed_ = true;
        return false;
    }
    return true;
}

// The record takes the next id, the host writer and saved = 1, joins the root group and both
// tables. It falls under the mono state while the mono section is open. A poly caller overrides
// that afterwards.
void SimpleSynth::file(CModule* record, const std::string& name, bool named, bool loadable)
{
    record->hostWriter = hostWriter_;
    record->id = nextId_++;
    registry_->setModule(record, record->id);
    record->saved = 1;
    appendChildModule(root_, record);
    if (!loadable)
        setModuleLoadProtected(record, 1);
    if (monoSectionOpen_)
        record->timeSaverState = &monoState_;
    lastAdded_ = record;
    // A record added without a name is reached through lastAdded only.
    if (named)
        nameTable_[name] = record;
    idTable_[record->id] = record;
}

// A null record answers null without a diagnostic. A record that cannot be filed is freed here, so
// the caller must not use it after a null answer.
CModule* SimpleSynth::addModuleRecord(const char* name, CModule* record, bool loadable)
{
    if (!record)
        return nullptr;
    const bool named = name && *name;
    const std::string word = named ? name : "anonymous";
    if (!canFile(word)) {
        freeModuleTree(record);
        return nullptr;
    }
    file(record, word, named, loadable);
    return record;
}

CModule* SimpleSynth::addOne(const std::string& name, bool named, ModuleFactory factory, bool loadable,
                             const char* values)
{
    if (!canFile(name))
        return nullptr;
    if (!factory) {
        setEngineDiagnostic("can't add module %s: no factory\n", name.c_str());
        return nullptr;
    }
    // Construction line: rate, block size 1024, the optional values, then the name. For example,
    // rate 48000, values "3" and name "osc" give "48000 1024 3 osc"; without values it is "48000
    // 1024 osc".
    std::string line = cFormat("%d 1024 ", sampleRate_);
    if (values && *values) {
        line += values;
        line += ' ';
    }
    line += name;
    CModule* record = factory(line.c_str());
    if (!record)
        return nullptr; // the factory wrote the diagnostic
    file(record, name, named, loadable);
    return record;
}

CModule* SimpleSynth::addModule(const char* name, ModuleFactory factory, bool loadable, const char* values)
{
    const bool named = name && *name;
    return addOne(named ? name : "anonymous", named, factory, loadable, values);
}

// Adds `polyphony_` voices: the first under the base name, then copies named base_2 to base_N. For
// example, "filt" with polyphony 3 gives "filt", "filt_2" and "filt_3". Each copy is enslaved to
// the first voice.
CModule* SimpleSynth::addPolyModuleCollect(CModule** array, const char* name, ModuleFactory factory, bool loadable,
                                           const char* values)
{
    // A polyphony below 1 is raised to 1, giving a single voice and no copies.
    if (polyphony_ < 1)
        polyphony_ = 1;
    const bool named = name && *name;
    const std::string base = named ? name : "anonymous";
    CModule* first = addOne(base, named, factory, loadable, values);
    if (!first)
        return nullptr;
    if (polySectionOpen_)
        first->timeSaverState = &polyStates_[0];
    if (array)
        array[0] = first;
    for (int k = 2; k <= polyphony_; ++k) {
        CModule* copy = addOne(base + "_" + std::to_string(k), named, factory, loadable, values);
        // A copy refused for lack of ids stops the loop; any other failure skips that voice and
        // leaves its array slot unwritten.
        if (!copy) {
            if (buildFailed_)
                break;
            continue;
        }
        // Without a collecting array, copies are unsaved, so reportsValues lets only the first
        // voice report.
        if (!array)
            copy->saved = 0;
        if (polySectionOpen_)
            copy->timeSaverState = k <= kPolyStates ? &polyStates_[k - 1] : nullptr;
        enslaveModule(first, copy);
        if (array)
            array[k - 1] = copy;
    }
    // addOne left lastAdded_ on the last copy; connectToLast and the attach calls must see the
    // first voice instead.
    lastAdded_ = first;
    return first;
}

CModule* SimpleSynth::addPolyModule(const char* name, ModuleFactory factory, bool loadable, const char* values)
{
    return addPolyModuleCollect(nullptr, name, factory, loadable, values);
}

ModuleFactory SimpleSynth::factoryOfType(const char* typeId, const char* name) const
{
    const QELModuleTypeUse* type = types_ && typeId ? types_->typeById(typeId) : nullptr;
    if (!type) {
        setEngineDiagnostic("can't add module %s: no module type %s\n", name ? name : "anonymous", typeId ? typeId : "");
        return nullptr;
    }
    // A type without a factory writes this diagnostic and yields null, so the caller adds nothing.
    if (!type->factory())
        setEngineDiagnostic("can't add module %s: module type %s has no factory\n", name ? name : "anonymous", typeId);
    return type->factory();
}

CModule* SimpleSynth::addModuleOfType(const char* typeId, const char* name, bool loadable, const char* values)
{
    ModuleFactory factory = factoryOfType(typeId, name);
    return factory ? addModule(name, factory, loadable, values) : nullptr;
}

CModule* SimpleSynth::addPolyModuleOfType(const char* typeId, const char* name, bool loadable, const char* values)
{
    ModuleFactory factory = factoryOfType(typeId, name);
    return factory ? addPolyModule(name, factory, loadable, values) : nullptr;
}

CModule* SimpleSynth::moduleByName(const char* name) const
{
    if (!name)
        return nullptr;
    auto it = nameTable_.find(name);
    return it == nameTable_.end() ? nullptr : it->second;
}

void SimpleSynth::setModuleProcessable(CModule* record, bool processable)
{
    if (!record)
        return;
    record->active = processable ? 1 : 0;
    // Every voice copy follows the first voice's flag.
    for (ModuleLink* l = record->voiceCopies; l; l = l->next)
        l->record->active = record->active;
}

int SimpleSynth::connectModules(CModule* source, int output, CModule* destination, int input, bool monoOnly)
{
    // A one-voice destination, or monoOnly, takes the single-port connection; otherwise the
    // voice-by-voice one. The result is passed through.
    if (moduleVoiceCount(destination) == 1 || monoOnly)
        return connectPorts(source, output, destination, input);
    return connectPolyModules(source, output, destination, input);
}

int SimpleSynth::connectByName(const char* source, int output, const char* destination, int input, bool monoOnly)
{
    CModule* s = moduleByName(source);
    CModule* d = moduleByName(destination);
    // -1 when either name is unknown.
    if (!s || !d)
        return -1;
    return connectModules(s, output, d, input, monoOnly);
}

int SimpleSynth::connectToLast(const char* source, int output, int input)
{
    CModule* s = moduleByName(source);
    if (!s || !lastAdded_)
        return -1;
    // Unlike connectModules, there is no mono-only choice here; only the destination's voice count
    // decides.
    if (moduleVoiceCount(lastAdded_) == 1)
        return connectPorts(s, output, lastAdded_, input);
    return connectPolyModules(s, output, lastAdded_, input);
}

int SimpleSynth::connectPolyToMonoModules(CModule* source, int output, CModule* destination, int input, int stride)
{
    return connectPolyToMonoPorts(source, output, destination, input, stride);
}

int SimpleSynth::connectPolyToMono(const char* source, int output, const char* destination, int input, int stride)
{
    CModule* s = moduleByName(source);
    CModule* d = moduleByName(destination);
    if (!s || !d)
        return -1;
    return connectPolyToMonoPorts(s, output, d, input, stride);
}

int SimpleSynth::connectMonoToPolyModules(CModule* source, int output, int stride, CModule* destination, int input)
{
    return connectMonoToPolyPorts(source, output, stride, destination, input);
}

int SimpleSynth::connectMonoToPoly(const char* source, int output, int stride, const char* destination, int input)
{
    CModule* s = moduleByName(source);
    CModule* d = moduleByName(destination);
    if (!s || !d)
        return -1;
    return connectMonoToPolyPorts(s, output, stride, d, input);
}

void SimpleSynth::enslave(const char* master, const char* copy)
{
    CModule* m = moduleByName(master);
    CModule* c = moduleByName(copy);
    if (m && c)
        enslaveModule(m, c);
}

void SimpleSynth::freeSlaves(const char* name)
{
    if (CModule* record = moduleByName(name))
        freeModuleSlaves(record);
}

void SimpleSynth::attachServiceToModule(CModule* record, int kind, void* pointer)
{
    // A null record means the last added one; with neither, nothing happens.
    CModule* target = record ? record : lastAdded_;
    if (!target || !target->attachService)
        return;
    target->attachService(target, kind, pointer, pointer);
    int handed = 0;
    // At most 256 copies are visited; a copy without attachService is skipped but still counted.
    for (ModuleLink* l = target->voiceCopies; l && handed < kMaxServiceCopies; l = l->next, ++handed)
        if (l->record->attachService)
            l->record->attachService(l->record, kind, pointer);
}

void SimpleSynth::attachPolyTimeSaver(const char* name)
{
    // An unknown name returns before the saver is marked used.
    CModule* record = name ? moduleByName(name) : lastAdded_;
    if (!record)
        return;
    polySaverUsed_ = true;
    attachServiceToModule(record, kServicePolyTimeSaver, &polySection_);
}

void SimpleSynth::attachTimeSaver(const char* name)
{
    CModule* record = name ? moduleByName(name) : lastAdded_;
    if (!record)
        return;
    monoSaverUsed_ = true;
    attachServiceToModule(record, kServiceTimeSaver, &monoState_);
}

void SimpleSynth::polyTimeSaverCheck(const char* name, int output)
{
    CModule* record = name ? moduleByName(name) : lastAdded_;
    if (!record)
        return;
    polySaverUsed_ = true;
    // Checks are only recorded here; buildAnalyzers turns them into analyzer connections during
    // build.
    polyChecks_.emplace_back(record, output);
}

void SimpleSynth::timeSaverCheck(const char* name, int output)
{
    CModule* record = name ? moduleByName(name) : lastAdded_;
    if (!record)
        return;
    monoSaverUsed_ = true;
    monoChecks_.emplace_back(record, output);
}

void SimpleSynth::buildAnalyzers()
{
    // The analyzers watch; they never sleep themselves.
    const bool polyOpen = polySectionOpen_;
    // Both sections are closed so the analyzers get no time-saver state from the file and
    // addPolyModuleCollect steps.
    const bool monoOpen = monoSectionOpen_;
    polySectionOpen_ = monoSectionOpen_ = false;
    if (!monoChecks_.empty()) {
        const std::string count = std::to_string(monoChecks_.size());
        // The check count becomes the construction value. For example, 3 checks give "<rate> 1024
        // 3 MonoTimeSaverAnalyzer".
        CModule* analyzer = addModule("MonoTimeSaverAnalyzer", create_cpu_time_saver_analyzer, true, count.c_str());
        if (analyzer) {
            analyzer->attachService(analyzer, kServiceTimeSaver, &monoState_);
            int j = 1;
            // The watched outputs feed analyzer inputs 1, 2, … in the order the checks were
            // recorded.
            for (const auto& [watched, output] : monoChecks_)
                connectModules(watched, output, analyzer, j++, false);
        }
    }
    if (!polyChecks_.empty()) {
        const std::string count = std::to_string(polyChecks_.size());
        // polyphony_ is overwritten with the voice count of the first poly-checked record.
        polyphony_ = moduleVoiceCount(polyChecks_.front().first);
        // A one-voice part gets an analyzer of its own all the same.
        CModule* analyzer = polyphony_ > 1
                                ? addPolyModule("PolyTimeSaverAnalyzer", create_cpu_time_saver_analyzer, true, count.c_str())
                                : addModule("PolyTimeSaverAnalyzer", create_cpu_time_saver_analyzer, true, count.c_str());
        if (analyzer) {
            const int voices = moduleVoiceCount(analyzer);
            // Voice i watches poly state i; voices from 128 on get no state.
            for (int i = 0; i < voices && i < kPolyStates; ++i) {
                CModule* voice = moduleVoice(analyzer, i);
                voice->attachService(voice, kServiceTimeSaver, &polyStates_[i]);
            }
            int j = 1;
            for (const auto& [watched, output] : polyChecks_)
                connectModules(watched, output, analyzer, j++, false);
        }
    }
    // The section flags are restored to what createGraph left them as.
    polySectionOpen_ = polyOpen;
    monoSectionOpen_ = monoOpen;
}

void SimpleSynth::enterResetQueue(CModule* record)
{
    if (!resetQueue_)
        return;
    // A linear scan keeps each record in the queue at most once. When the queue is full, new
    // records are dropped silently.
    for (int i = 0; i < resetQueueCount_; ++i)
        if (resetQueue_[i] == record)
            return;
    if (resetQueueCount_ < kResetQueueSize)
        resetQueue_[resetQueueCount_++] = record;
}

void SimpleSynth::queueSleepingReset(int moduleId)
{
    if (!timeSaverOn_)
        return;
    auto it = idTable_.find(moduleId);
    if (it == idTable_.end())
        return;
    CModule* record = it->second;
    // Skipped: records outside any time saver, and records that run while asleep (they need no
    // reset).
    if (!record->timeSaverState || record->processAsleep)
        return;
    enterResetQueue(record);
    int copies = 0;
    // The voice copies are queued as well, up to 256.
    for (ModuleLink* l = record->voiceCopies; l && copies < kMaxServiceCopies; l = l->next, ++copies)
        enterResetQueue(l->record);
}

void SimpleSynth::beforeBlock(MidiInputState*, float**, int)
{
    processing_ = true;
    if (!timeSaverOn_)
        return;
    // Pops from the end and resets at most one sleeping record per block. Popped records that are
    // awake are dropped without a reset. For example, with [A, B, C], C awake and B asleep: C is
    // dropped, B is reset, and A waits for the next block.
    while (resetQueueCount_ > 0) {
        CModule* record = resetQueue_[--resetQueueCount_];
        if (record->timeSaverState && !record->timeSaverState->awake && !record->processAsleep) {
            if (record->reset)
                record->reset(record);
            return;
        }
    }
}

// Used savers get countdown 0 and fall asleep, and the reset queue is emptied. processing_ stays
// false until the next beforeBlock.
void SimpleSynth::reset()
{
    Synth::reset();
    processing_ = false;
    if (monoSaverUsed_) {
        monoState_.countdown = 0;
        monoState_.fallAsleep();
    }
    if (polySaverUsed_)
        for (TimeSaverState& state : polyStates_) {
            state.countdown = 0;
            state.fallAsleep();
        }
    resetQueueCount_ = 0;
}

void SimpleSynth::setParameterPosition(int moduleId, int parameterId, float position)
{
    // Queued first, so the sleeping record is reset at the start of a later block rather than
    // during this call.
    queueSleepingReset(moduleId);
    Synth::setParameterPosition(moduleId, parameterId, position);
}

void SimpleSynth::setParameterPositionInt(int moduleId, int parameterId, int position)
{
    queueSleepingReset(moduleId);
    Synth::setParameterPositionInt(moduleId, parameterId, position);
}

void SimpleSynth::setParameterValue(int moduleId, int parameterId, float value)
{
    queueSleepingReset(moduleId);
    Synth::setParameterValue(moduleId, parameterId, value);
}

} // namespace qel
