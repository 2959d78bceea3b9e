// "jw_noise": the coefficient is refreshed every 101 samples, and both the cutoff's glide and its
// modulation's glide advance only then.
#include "modules/oscillators/jw_noise.h"

#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modules/oscillators/noise.h"
#include "dsp/fast_pow2.h"

#include <new>

namespace qel {

namespace {

constexpr int kOnOffId = 65535;
constexpr int kCutoffId = 2;
constexpr int kUpdateInterval = 100; // samples between updates, less one
constexpr float kTwoPi = 6.2831855f;

// min(x, 1); a coefficient that is not a number passes the noise unfiltered.
float coefficient(float x) noexcept { return x < 1.0f ? x : 1.0f; }

// Works on local copies of the countdown, coefficient and filter state and stores them back after
// the loop, so the state carries over from one block to the next.
void jwNoiseBlock(CModule* record, int n)
{
    JwNoiseData& d = *jwNoiseData(record);
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    // While switched off the block is zeroed and the filter state is left as it was, so the noise
    // picks up where it stopped.
    if (d.onOff.getPosition() == 0) {
        for (int i = 0; i < n; ++i)
            out[i] = 0.0f;
        return;
    }
    int countdown = d.countdown;
    float k = d.k;
    float km1 = d.km1;
    float y = d.y;
    LinearRamp& cutoff = d.cutoff.ramp();
    LinearRamp& modulation = d.cutoff.modulation.ramp;
    for (int i = 0; i < n; ++i) {
        // With the countdown reset to kUpdateInterval, the samples counting 100 down to 1 only
        // decrement it and the sample that finds 0 updates. A countdown of 0, as after restart or
        // a loaded cutoff, updates on the very next sample.
        if (countdown > 0) {
            --countdown;
        } else {
            cutoff.advance();
            modulation.advance();
            // The cutoff is raised by the modulation in octaves through fastPow2. For example,
            // 1000 Hz at 44100 Hz gives k ≈ 0.1425. At 22000 Hz, k ≈ 3.13 is held to 1, which
            // makes km1 0.
            k = coefficient(kTwoPi * cutoff.current * fastPow2(modulation.current) / d.sampleRate);
            km1 = k - 1.0f;
            countdown = kUpdateInterval;
        }
        const float w = whiteNoiseSample(d.random);
        // The same as y = k*w + (1-k)*y, a one-pole low-pass. When k is 1 the output is the raw
        // noise.
        y = k * w - km1 * y;
        out[i] = y;
    }
    d.countdown = countdown;
    d.k = k;
    d.km1 = km1;
    d.y = y;
}

// Starts from the unmodulated cutoff. Because the countdown is 0, the first sample recomputes k
// with the modulation included.
void restart(JwNoiseData& d) noexcept
{
    d.countdown = 0;
    d.k = coefficient(kTwoPi * d.cutoff.ramp().current / d.sampleRate);
    d.km1 = d.k - 1.0f;
    d.y = 0.0f;
}

void jwNoiseReset(CModule* record)
{
    JwNoiseData& d = *jwNoiseData(record);
    // The ramp is snapped before restart reads its current value, so the coefficient matches the
    // settled cutoff.
    d.cutoff.ramp().snap();
    restart(d);
}

// A loaded cutoff applies at the next sample; a message waits for the running countdown.
void jwNoiseParameterChanged(CModule* record, int parameterId, int cause)
{
    // Only a loaded cutoff forces the update. Any other change, and any other parameter, waits for
    // the running countdown.
    if (cause == kChangeLoaded && parameterId == kCutoffId)
        jwNoiseData(record)->countdown = 0;
}

void jwNoiseDestroy(CModule* record) { jwNoiseData(record)->~JwNoiseData(); }

} // namespace

CModule* create_jw_noise(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine("jw_noise", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("jw_noise", sizeof(JwNoiseData), 0, 1, values.instanceName);
    if (!record)
        return nullptr;
    JwNoiseData* d = nullptr;
    try {
        // If construction itself throws, d stays null and only the record is freed. If an init
        // throws, the built data is destroyed first.
        d = new (moduleData(record)) JwNoiseData();
        // The range is 0 to 1 and it starts at 0, so a new module outputs silence until it is
        // switched on.
        d->onOff.init(kOnOffId, 0.0f, 1.0f, 0.0f, "on_off", 0);
        d->cutoff.init(kCutoffId, 20.0f, 22000.0f, 22000.0f, 40, "cutoff", 0);
    } catch (...) {
        if (d)
            d->~JwNoiseData();
        freeModuleRecord(record);
        return nullptr;
    }
    // The sample rate must be in place before restart, because the coefficient divides by it.
    d->sampleRate = values.sampleRate;
    record->destroy = jwNoiseDestroy;
    record->processBlock = jwNoiseBlock;
    record->reset = jwNoiseReset;
    record->parameterChanged = jwNoiseParameterChanged;
    addModuleParameter(record, &d->onOff, 0);
    addModuleParameter(record, &d->cutoff, 0);
    restart(*d);
    return record;
}

} // namespace qel
