// SimpleSynth: the synth that builds its graph from calls: records made by their factories from
// construction lines, ids from 600, one root group, voice copies for polyphonic parts,
// connections by instance name, and the CPU time savers.
#pragma once

#include "modular/adapters.h"
#include "modular/synth.h"
#include "modular/time_saver_state.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qel {

class QELTypeRepositoryUse;

// Subclasses supply createGraph, which build calls after creating the root group and before it
// adds the analyzers and the run list.
class SimpleSynth : public Synth {
public:
    // One state per voice; voices past this count run without a time saver.
    static constexpr int kPolyStates = 128;
    // Capacity of the reset queue, allocated once in the constructor.
    static constexpr int kResetQueueSize = 12800;
    // Most voice copies reached by attachServiceToModule and queueSleepingReset.
    static constexpr int kMaxServiceCopies = 256;
    // First id for filed records; canFile refuses once the ids reach kModuleSlots.
    static constexpr int kFirstModuleId = 600;

    explicit SimpleSynth(const char* name = nullptr);
    ~SimpleSynth() override;

    bool build() override;
    void beforeBlock(MidiInputState* midi, float** outputs, int n) override;
    void reset() override;
    void setParameterPosition(int moduleId, int parameterId, float position) override;
    void setParameterPositionInt(int moduleId, int parameterId, int position) override;
    void setParameterValue(int moduleId, int parameterId, float value) override;
    virtual bool answersTrue() { return true; }
    // Answering false, or refusing a filing along the way, makes build fail and free everything.
    virtual bool createGraph() = 0;

    CModule* addModule(const char* name, ModuleFactory factory, bool loadable, const char* values);
    CModule* addPolyModule(const char* name, ModuleFactory factory, bool loadable, const char* values);
    // When given, array needs room for polyphony entries; entries for skipped copies are left
    // unwritten.
    CModule* addPolyModuleCollect(CModule** array, const char* name, ModuleFactory factory, bool loadable,
                                  const char* values);
    // Files a record the caller made (for a factory that takes more than a construction line) as
    // addModule files what its factory returns: id, host writer, saved flag, group and name. The
    // synth owns the record from here on; when it can't be filed it is freed and null returned.
    CModule* addModuleRecord(const char* name, CModule* record, bool loadable);
    // The same by type id, through the type repository given with setTypeRepository.
    CModule* addModuleOfType(const char* typeId, const char* name, bool loadable, const char* values);
    CModule* addPolyModuleOfType(const char* typeId, const char* name, bool loadable, const char* values);
    // The pointer is stored, not owned, and must stay valid through build.
    void setTypeRepository(const QELTypeRepositoryUse* types) noexcept { types_ = types; }

    void setModuleProcessable(CModule* record, bool processable);
    int connectModules(CModule* source, int output, CModule* destination, int input, bool monoOnly);
    int connectByName(const char* source, int output, const char* destination, int input, bool monoOnly);
    int connectToLast(const char* source, int output, int input);
    int connectPolyToMonoModules(CModule* source, int output, CModule* destination, int input, int stride);
    int connectPolyToMono(const char* source, int output, const char* destination, int input, int stride);
    int connectMonoToPolyModules(CModule* source, int output, int stride, CModule* destination, int input);
    int connectMonoToPoly(const char* source, int output, int stride, const char* destination, int input);
    void enslave(const char* master, const char* copy);
    void freeSlaves(const char* name);
    void attachServiceToModule(CModule* record, int kind, void* pointer);

    void attachPolyTimeSaver(const char* name = nullptr);
    void attachTimeSaver(const char* name = nullptr);
    void polyTimeSaverCheck(const char* name, int output);
    void timeSaverCheck(const char* name, int output);
    void setPolySectionOpen(bool open) noexcept { polySectionOpen_ = open; }
    void setMonoSectionOpen(bool open) noexcept { monoSectionOpen_ = open; }
    void usePolySaver() noexcept { polySaverUsed_ = true; }
    void useMonoSaver() noexcept { monoSaverUsed_ = true; }
    bool polySaverUsed() const noexcept { return polySaverUsed_; }
    bool monoSaverUsed() const noexcept { return monoSaverUsed_; }
    bool polySectionOpen() const noexcept { return polySectionOpen_; }
    bool monoSectionOpen() const noexcept { return monoSectionOpen_; }
    const std::vector<std::pair<CModule*, int>>& polyChecks() const noexcept { return polyChecks_; }
    const std::vector<std::pair<CModule*, int>>& monoChecks() const noexcept { return monoChecks_; }
    // Queues the record with this id, and its copies, for a reset at the next block if it sits
    // asleep under a time saver.
    void queueSleepingReset(int moduleId);

    CModule* moduleByName(const char* name) const;
    CModule* lastAdded() const noexcept { return lastAdded_; }
    CModule* root() const noexcept { return root_; }
    const std::string& name() const noexcept { return name_; }
    int polyphony() const noexcept { return polyphony_; }
    // Read by addPolyModuleCollect; buildAnalyzers may overwrite it.
    void setPolyphony(int voices) noexcept { polyphony_ = voices; }
    TimeSaverSection* polySection() noexcept { return &polySection_; }
    TimeSaverState* monoState() noexcept { return &monoState_; }
    int resetQueueLength() const noexcept { return resetQueueCount_; }
    // True from the first beforeBlock until reset.
    bool processing() const noexcept { return processing_; }

private:
    CModule* addOne(const std::string& name, bool named, ModuleFactory factory, bool loadable, const char* values);
    bool canFile(const std::string& name);
    void file(CModule* record, const std::string& name, bool named, bool loadable);
    ModuleFactory factoryOfType(const char* typeId, const char* name) const;
    void buildAnalyzers();
    void enterResetQueue(CModule* record);
    void forgetGraph();

    // The record that the calls taking a null name act on; after a poly add it is the first voice.
    CModule* lastAdded_ = nullptr;
    TimeSaverState polyStates_[kPolyStates];
    TimeSaverSection polySection_;
    TimeSaverState monoState_;
    int polyphony_ = 1;
    // Maps named records, their voice copies included as name_k, to their records; a repeated name
    // keeps the later record.
    std::unordered_map<std::string, CModule*> nameTable_;
    // Every filed record by id, for queueSleepingReset.
    std::unordered_map<int, CModule*> idTable_;
    CModule* root_ = nullptr;
    std::string name_;
    // Reset to kFirstModuleId by each build.
    int nextId_ = 1;
    // While open, newly added poly voices take poly states and mono records take the mono state.
    bool polySectionOpen_ = false;
    bool monoSectionOpen_ = false;
    // (record, output) pairs in call order; they become analyzer inputs 1 to n.
    std::vector<std::pair<CModule*, int>> polyChecks_;
    std::vector<std::pair<CModule*, int>> monoChecks_;
    bool polySaverUsed_ = false;
    bool monoSaverUsed_ = false;
    // Null when allocation failed; it then holds nothing.
    CModule** resetQueue_ = nullptr;
    int resetQueueCount_ = 0;
    bool processing_ = false;
    // Set only by canFile when ids run out; build checks it after createGraph and after the
    // analyzers.
    bool buildFailed_ = false;
    const QELTypeRepositoryUse* types_ = nullptr;
};

} // namespace qel
