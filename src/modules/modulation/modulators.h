// Modulators: the last link from a modulation matrix to the parameters of other modules, and the
// target descriptions the graph script's modulation capabilities hand to a matrix.
#pragma once

#include "modular/module.h"

#include <cstdint>
#include <vector>

namespace qel {

class Parameter;

// Target descriptions of the service kinds 21 to 23. The sender allocates one with new and hands
// its pointer to attachService; from that call on the receiver owns it and deletes it.
struct PolyModulationTarget {
    std::vector<CModule*> modules; // voice 1 first
    int32_t parameterId = 0;
};

struct MultiModulationTarget {
    // Entry i of the three lists belongs together.
    std::vector<CModule*> modules;
    std::vector<int32_t> parameterIds;
    std::vector<float> factors;
};

struct MixedModulationGroup {
    std::vector<CModule*> modules;
    int32_t parameterId = 0;
    float factor = 0.0f;
};

struct MixedModulationTarget {
    std::vector<MixedModulationGroup> groups;
};

// Writes one value, in the target parameter's units, into its targets and tells each target
// module. Built while the graph is built; setValue runs on the audio thread and allocates nothing.
// A modulator never owns the records or parameters it reaches.
class Modulators {
public:
    Modulators() = default;
    virtual ~Modulators() = default;
    Modulators(const Modulators&) = delete;
    Modulators& operator=(const Modulators&) = delete;

    virtual void setValue(float value) = 0;

protected:
    // One parameter found in one record, with the record's parameterChanged as it was then.
    struct Target {
        CModule* record;
        Parameter* parameter;
        ParameterChangedCallback callback;
        int32_t parameterId;
        float factor;
    };
    // Looks the parameter up; false (and nothing appended) when the record has none under the id.
    static bool appendTarget(std::vector<Target>& targets, CModule* record, int32_t parameterId, float factor);
    // Set, end the first ramp at once when the record sleeps, notify.
    static void driveTarget(const Target& target, float value) noexcept;
};

// One parameter of one record. Never makes a ramp jump, asleep or not.
class SingleModulator : public Modulators {
public:
    SingleModulator(CModule* module, int32_t parameterId);
    void setValue(float value) override;

    CModule* module() const noexcept { return module_; }
    Parameter* parameter() const noexcept { return parameter_; }
    int32_t parameterId() const noexcept { return parameterId_; }

private:
    CModule* module_;
    Parameter* parameter_ = nullptr;
    ParameterChangedCallback callback_ = nullptr;
    int32_t parameterId_;
};

// The same parameter in every voice copy of a polyphonic module.
class PolyModulator : public Modulators {
public:
    explicit PolyModulator(const PolyModulationTarget& target);
    void setValue(float value) override;

    const std::vector<CModule*>& voices() const noexcept { return voices_; }
    int foundCount() const noexcept { return static_cast<int>(targets_.size()); }

private:
    std::vector<CModule*> voices_;
    int32_t parameterId_;
    std::vector<Target> targets_; // the voices that have the parameter, in voice order
};

// A list of module-parameter pairs, each with its own factor.
class MultiModulator : public Modulators {
public:
    explicit MultiModulator(const MultiModulationTarget& target);
    void setValue(float value) override;

    int foundCount() const noexcept { return static_cast<int>(targets_.size()); }

private:
    std::vector<CModule*> modules_;
    std::vector<int32_t> parameterIds_;
    std::vector<float> factors_;
    std::vector<Target> targets_;
};

// Groups of modules, each group sharing one parameter id and one factor.
class MultiMixedModulator : public Modulators {
public:
    explicit MultiMixedModulator(const MixedModulationTarget& target);
    void setValue(float value) override;

    int groupCount() const noexcept { return static_cast<int>(groups_.size()); }
    int foundCount(int group) const noexcept { return static_cast<int>(groups_.at(group).targets.size()); }

private:
    struct Group {
        std::vector<CModule*> modules;
        int32_t parameterId;
        float factor;
        std::vector<Target> targets;
    };
    std::vector<Group> groups_;
};

} // namespace qel
