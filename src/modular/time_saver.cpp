// CPU time savers: the detector, wake chains, the analyzer record and the mono time saver.
#include "modular/time_saver.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

// Clamped at memberCount so repeated raises never count more awake states than the section has.
void raiseAwakeCount(TimeSaverSection* section) noexcept
{
    section->awakeCount = std::min(section->awakeCount + 1, section->memberCount);
}

void lowerAwakeCount(TimeSaverSection* section) noexcept
{
    section->awakeCount = std::max(section->awakeCount - 1, 0);
}

// The record's data is one pointer slot, sized in create_cpu_time_saver_analyzer; returning a
// reference lets analyzerAttach store into it.
TimeSaverState*& analyzerState(CModule* record) noexcept
{
    return *static_cast<TimeSaverState**>(moduleData(record));
}

int analyzerAccepts(CModule*, int kind) { return kind == kServiceTimeSaver ? 1 : 0; }

// The one variadic argument after kind is the TimeSaverState to watch; other kinds are refused
// with 0.
int analyzerAttach(CModule* record, int kind, ...)
{
    if (kind != kServiceTimeSaver)
        return 0;
    va_list arguments;
    va_start(arguments, kind);
    analyzerState(record) = va_arg(arguments, TimeSaverState*);
    va_end(arguments);
    return 1;
}

} // namespace

void initTimeSaverState(TimeSaverState& state, int hold, float threshold, TimeSaverSection* section,
                        TimeSaverSection* forcedBy) noexcept
{
    state = TimeSaverState{};
    state.hold = hold;
    state.threshold = threshold;
    state.section = section;
    state.forcedBy = forcedBy;
}

void TimeSaverState::wakeChain() noexcept
{
    // Each newly woken state raises its section's count and passes the wake on to that section's
    // wakeTarget. The walk stops at a state that was already awake, whose countdown is still
    // reloaded, or at one with no section; stopping at an awake state also ends any loop of
    // targets.
    TimeSaverState* s = this;
    while (s) {
        s->countdown = s->hold;
        if (s->awake)
            return;
        s->awake = 1;
        if (!s->section)
            return;
        raiseAwakeCount(s->section);
        s = s->section->wakeTarget;
    }
}

void TimeSaverState::fallAsleep() noexcept
{
    // Only an awake state lowers the count, so every lower pairs with an earlier raise.
    if (!awake)
        return;
    awake = 0;
    if (section)
        lowerAwakeCount(section);
}

bool TimeSaverState::detect(const float* samples, int n) noexcept
{
    // While any member of the forcing section is awake, the state reports sound without touching
    // level or countdown.
    if (forcedBy && forcedBy->awakeCount != 0)
        return true;
    if (n <= 0 || !samples)
        return false;
    for (int i = 0; i < n; ++i) {
        // One-pole smoothing: a steady input of 1 from level 0 gives 0.05, then 0.0975, so short
        // clicks are damped before the threshold test.
        level = 0.05f * samples[i] + 0.95f * level;
        if (threshold <= std::fabs(level)) {
            if (!awake) {
                awake = 1;
                if (section) {
                    raiseAwakeCount(section);
                    if (section->wakeTarget)
                        section->wakeTarget->wakeChain();
                }
            }
            countdown = hold;
            // Returns at the first loud sample, so the rest of the block is not fed into level.
            return true;
        }
        // Each quiet sample spends one count, so with hold 2 the state sleeps on the third quiet
        // sample; further quiet samples call fallAsleep again, which does nothing.
        if (countdown > 0)
            --countdown;
        else
            fallAsleep();
    }
    return false;
}

void wakeSectionMember(TimeSaverSection* section, int k) noexcept
{
    if (section && k >= 0 && k < section->memberCount)
        section->members[k].wakeChain();
}

CModule* create_cpu_time_saver_analyzer(const char* line) noexcept
{
    float rate = 0.0f;
    int bufferSize = 0;
    int inputs = -1;
    char name[64] = {};
    // At least rate, buffer size and input count must parse; the name is optional and stays empty.
    // A rate that is not positive, or an input count outside 0..4096, is refused with a
    // diagnostic.
    if (!line || cSscanf(line, "%f %d %d %63s", &rate, &bufferSize, &inputs, name) < 3 || !(rate > 0.0f) ||
        inputs < 0 || inputs > 4096) {
        setEngineDiagnostic("can't create module cpu_time_saver_analyzer from \"%.120s\"\n", line ? line : "");
        return nullptr;
    }
    CModule* record = allocateModuleRecord(sizeof(TimeSaverState*));
    if (!record || !initModule(record, inputs, 0)) {
        setEngineDiagnostic("can't alloacate memory for module %d %d %s\n", inputs, 0, name);
        freeModuleRecord(record);
        return nullptr;
    }
    record->processBlock = analyzerBlock;
    record->acceptsService = analyzerAccepts;
    record->attachService = analyzerAttach;
    setModuleTypeName(record, "cpu_time_saver_analyzer");
    setModuleInstanceName(record, name);
    return record;
}

void analyzerBlock(CModule* record, int n)
{
    TimeSaverState* state = analyzerState(record);
    // The analyzer only puts an awake state to sleep; waking is left to wakeChain callers such as
    // MonoTimeSaver or wakeSectionMember.
    if (!state || !state->awake || record->inputCount == 0)
        return;
    // Inputs are 1-based and all share the state's one level and countdown; the scan stops at the
    // first input found loud.
    for (int i = 1; i <= record->inputCount; ++i)
        if (state->detect(getInputSamples(record, i), n))
            break;
    // When the state fell asleep during this block, every connected input is cleared over the full
    // chunk length, not just n samples.
    if (!state->awake)
        for (int i = 1; i <= record->inputCount; ++i)
            if (float* samples = getInputSamples(record, i))
                std::memset(samples, 0, StandardModule::kMaxChunk * sizeof(float));
}

void MonoTimeSaver::process(int n)
{
    // Runs only while the state sleeps, the opposite of analyzerBlock, and tests the raw peak
    // across inputs for each sample with no smoothing.
    if (!state_ || state_->awake)
        return;
    const float* inputs[kInputs];
    for (int k = 0; k < kInputs; ++k)
        inputs[k] = inputBuffer(k + 1);
    for (int i = 0; i < n; ++i) {
        float largest = 0.0f;
        for (const float* input : inputs)
            if (input)
                largest = std::max(largest, std::fabs(input[i]));
        if (largest >= threshold_) {
            state_->wakeChain();
            return;
        }
    }
}

int MonoTimeSaver::acceptsService(int kind) { return kind == kServiceTimeSaver ? 1 : 0; }

bool MonoTimeSaver::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServiceTimeSaver)
        return false;
    // A null state is still accepted, leaving process idle. A real state lends its threshold and
    // is woken at once, so the graph starts awake.
    state_ = arguments.next<TimeSaverState*>();
    if (state_) {
        threshold_ = state_->threshold;
        state_->wakeChain();
    }
    return true;
}

CModule* create_mono_time_saver(const char* line) noexcept
{
    return createAdaptedModule<MonoTimeSaver>("mono_time_saver", line);
}

} // namespace qel
