// "static_delay": the control sets a target on a square law; every change, and every load, glides there.
#include "modules/effects/delays/static_delay.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/effects/delays/gliding_delay_control.h"

namespace qel {

namespace {

using Data = StaticDelayData;

constexpr const char* kTypeId = "static_delay";
constexpr int kStateVersion = 1;
constexpr float kHighestRate = 192000.0f;

// The raw position is kept so TimeControl can report and save it. The line glides toward the
// sample count of the new position.
void setTime(Data& d, int32_t position) noexcept
{
    d.timeParam = position;
    // At 44100 Hz, position 127 gives about 5.0 s, which is 220500 samples. Position 0 gives 0.
    d.line.glideTo(staticDelayTarget(position, d.line.sampleRate));
}

// Each output sample is one step of the gliding line, fed by the matching input sample or silence.
void block(CModule* record, int n)
{
    Data& d = *staticDelayData(record);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    const float* in = inputOrSilence(record, 1);
    for (int i = 0; i < n; ++i)
        out[i] = d.line.step(in[i]);
}

// Runs one sample without the length check that block makes.
void tick(CModule* record)
{
    float* out = getOutputSamples(record, 1);
    if (out)
        out[0] = staticDelayData(record)->line.step(inputOrSilence(record, 1)[0]);
}

// Hands gliding_delay_control the message key, the saved key, the data accessor and the get/apply
// pair for the time control.
struct TimeControl {
    static constexpr const char* kKey = "time_param";
    static constexpr const char* kSavedKey = "time_param   ";
    static Data& data(CModule* record) noexcept { return *staticDelayData(record); }
    static int32_t value(const Data& d) noexcept { return d.timeParam; }
    static void apply(Data& d, int32_t position) noexcept { setTime(d, position); }
};

} // namespace

float staticDelayTarget(int32_t position, float sampleRate) noexcept
{
    const float p = static_cast<float>(position);
    // The product is formed in float and then truncated through double. Example: 64² ×
    // 0.0003100006 × 44100 gives about 55996 samples.
    return static_cast<float>(truncateToInt(static_cast<double>(p * p * 0.0003100006f * sampleRate)));
}

CModule* create_static_delay(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeId, line, false, values))
        return nullptr;
    // Rates above kHighestRate are refused before any record is made.
    if (values.sampleRate > kHighestRate) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate is above 192000\n", kTypeId,
                            line);
        return nullptr;
    }
    CModule* record = gliding_delay_control::makeRecord<Data>(kTypeId, line, values, 1, 1);
    if (!record)
        return nullptr;
    Data* d = staticDelayData(record);
    // Starts in a one-second glide from 0 to 0.
    d->line.glideTo(0.0f);
    record->tick = tick;
    record->processBlock = block;
    // install is called after tick and processBlock are set, so the control hooks join a record
    // that can already run.
    gliding_delay_control::install<TimeControl>(record);
    setModuleVersion(record, kStateVersion);
    return record;
}

} // namespace qel
