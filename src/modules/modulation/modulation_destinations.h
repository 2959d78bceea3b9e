// ModulationDestinations: the numbered destinations of a parameter modulation matrix, each a
// modulator with its scale and its per-chunk accumulator, attached by the graph script.
#pragma once

#include "modules/modulation/modulators.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qel {

class ServiceArguments;

class ModulationDestinations {
public:
    ModulationDestinations() = default;
    ~ModulationDestinations();
    ModulationDestinations(const ModulationDestinations&) = delete;
    ModulationDestinations& operator=(const ModulationDestinations&) = delete;

    // The service kinds a matrix names when asked; kind 23 is attached all the same.
    static bool accepts(int kind) noexcept { return kind >= 20 && kind <= 22; }

    // Kinds 20 to 23 with the arguments that follow the kind. Takes (and frees) the target
    // description of kinds 21 to 23. False, with nothing attached, for a null description, any
    // other kind or a failed allocation.
    bool attach(int kind, ServiceArguments& arguments) noexcept;

    int count() const noexcept { return static_cast<int>(modulators_.size()); }
    float scale(int k) const noexcept { return scales_[static_cast<std::size_t>(k - 1)]; }
    Modulators* modulator(int k) const noexcept { return modulators_[static_cast<std::size_t>(k - 1)].get(); }

    // Per chunk: clear, add terms, push what was touched.
    void clearAccumulators() noexcept
    {
        for (Accumulator& a : accumulators_)
            a = Accumulator{};
    }
    // Adds x times destination d's scale; a routing to a destination not attached reaches nothing.
    void accumulate(int d, float x) noexcept
    {
        if (d < 1 || d > count())
            return;
        Accumulator& a = accumulators_[static_cast<std::size_t>(d - 1)];
        a.touched = 1;
        a.sum += x * scales_[static_cast<std::size_t>(d - 1)];
    }
    void pushTouched() noexcept;
    void push(int k, float value) noexcept { modulators_[static_cast<std::size_t>(k - 1)]->setValue(value); }

private:
    struct Accumulator {
        uint8_t touched = 0;
        float sum = 0.0f;
    };

    std::vector<std::shared_ptr<Modulators>> modulators_;
    std::vector<Accumulator> accumulators_;
    std::vector<float> scales_;
};

} // namespace qel
