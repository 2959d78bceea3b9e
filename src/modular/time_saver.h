// CPU time savers: per-record sleep states, the sections that group per-voice states, and the
// analyzer records that put silent parts of a graph to sleep.
#pragma once

#include "modular/standard_module.h"
#include "modular/time_saver_state.h"

#include <cstdint>

namespace qel {

struct CModule;
// "cpu_time_saver_analyzer": n inputs, no outputs; reads "%f %d %d %63s".
CModule* create_cpu_time_saver_analyzer(const char* line) noexcept;
void analyzerBlock(CModule* record, int n);

// Four inputs; wakes its attached state's chain as soon as any input reaches the threshold.
class MonoTimeSaver : public StandardModule {
public:
    static constexpr int kInputs = 4;
    static constexpr int kOutputs = 0;

    void setUp(std::istream& in) override {}
    void process(int n) override;
    int acceptsService(int kind) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

    TimeSaverState* state() const noexcept { return state_; }
    float threshold() const noexcept { return threshold_; }

private:
    TimeSaverState* state_ = nullptr;
    float threshold_ = 1e-7f;
};

CModule* create_mono_time_saver(const char* line) noexcept;

} // namespace qel
