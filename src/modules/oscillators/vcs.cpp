// "vcs": coarse, fine and range set the base pitch (capped at 2^14 Hz by the controls only);
// input 1 bends it in octaves and input 2 adds a linear offset in Hz.
#include "modules/oscillators/vcs.h"

#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "modules/oscillators/table_phase.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <new>

namespace qel {

namespace {

// Control ids as panel messages and panel-value queries use them. kFrequency and kRangeLamp are
// only read back and reported, never set by a message.
enum VcsControl { kCoarse = 1, kFine = 2, kRange = 3, kPitchMod1 = 5, kPitchMod2 = 6, kFrequency = 9, kRangeLamp = 10 };

// The countdown reloads to 200 and counts down to zero, so pitch is evaluated on the first sample
// of every block and then on every 201st sample.
constexpr int kPitchInterval = 200; // samples between pitch evaluations, less one

// Filled once by the first factory call; records exist only after it, so blocks read it directly.
std::array<float, kWaveTableSize> gSineTable;
// sineTable4096 guards the fill with this flag, so several first factory calls still build the
// table only once.
std::once_flag gSineTableBuilt;

// Natural logarithm times 1/ln 2, which gives the base-2 logarithm.
float log2Of(float v) noexcept { return std::log(v) * 1.442695f; }

// The cap covers the whole sum, range included: range 4 (2 octaves) with coarse 13 sums to 15 and
// is stored as 14.
void updateBasePitch(VcsData& d, bool capped) noexcept
{
    if (capped)
        d.basePitch = std::min(log2Of(d.range) + d.coarse + d.fine, 14.0f);
    else
        d.basePitch = log2Of(d.range) + (d.fine + d.coarse);
}

float fineTuneOf(float x) noexcept
{
    const double distance = std::fabs(static_cast<double>(x) - 64.0);
    const double fine = std::pow(0.036375 * distance, 1.3) / 12.0;
    return static_cast<float>(x < 64.0f ? -fine : fine);
}

// The panel position of a fine tune, the inverse of fineTuneOf.
int finePosition(float fine) noexcept
{
    // 0.7692 is about 1/1.3, which undoes the power, and 64 × 0.4295533 ≈ 1/0.036375. The next
    // line therefore turns u back into the distance from 64, adds 64.4 and truncates. Example:
    // fine 0.1015 gives u ≈ 74.5, distance ≈ 32.0, position 96.
    const float u = fine >= 0.0f ? 64.0f * std::pow(12.0f * fine, 0.7692f) : -64.0f * std::pow(-12.0f * fine, 0.7692f);
    return truncateToInt(static_cast<double>(u) * 0.429553264604811 + 64.4);
}

void vcsBlock(CModule* record, int n)
{
    VcsData& d = *vcsData(record);
    const float* pitch = getInputSamples(record, 1);
    const float* linear = getInputSamples(record, 2);
    float* out = getOutputSamples(record, 1);
    // A missing input or output buffer leaves the output unwritten and the stored phase unchanged.
    if (!pitch || !linear || !out)
        return;
    const float* table = gSineTable.data();
    // Table positions per Hz per sample: at f Hz the 4096-point table advances f·4096/rate
    // positions each sample.
    const float s = 4096.0f / d.sampleRate;
    // pitchMod2 counts thousandths of a Hz per input unit, so it is scaled to Hz and then to table
    // positions.
    const float linearDepth = 0.001f * s * d.pitchMod2;
    float increment = fastPow2(pitch[0] * d.pitchMod1 + d.basePitch) * s;
    float phase = d.phase;
    int countdown = 0;
    for (int i = 0; i < n; ++i) {
        if (countdown == 0) {
            increment = fastPow2(pitch[i] * d.pitchMod1 + d.basePitch) * s;
            countdown = kPitchInterval;
        } else {
            --countdown;
        }
        // The linear term is added on every sample, outside the pitch countdown, so linear
        // modulation is not held for 201 samples.
        phase = wrapTablePhase(phase + increment + linear[i] * linearDepth);
        out[i] = table[tableIndex(phase)];
    }
    // Stored back so the next block continues the waveform without a jump.
    d.phase = phase;
}

void reportFrequency(CModule* record, int id) { reportPanelValues(record, {id}); }

int vcsHandleMessage(CModule* record, ParameterMessage* message)
{
    VcsData& d = *vcsData(record);
    const float x = messagePosition(message);
    switch (message->parameterId) {
    case kCoarse: {
        const double v = x;
        // Coarse is a quadratic in the panel position; vcsGetPanelValue inverts it with the
        // quadratic formula.
        d.coarse = static_cast<float>(0.156984993 * v - 0.0004921093398 * v * v);
        updateBasePitch(d, true);
        reportFrequency(record, kFrequency);
        break;
    }
    case kFine:
        d.fine = fineTuneOf(x);
        updateBasePitch(d, true);
        reportFrequency(record, kFrequency);
        break;
    case kRange: {
        // Positions 0 to 4 floor to 0 and are stored as a multiplier of 0.5; otherwise range is a
        // fifth of the position, rounded down: x = 12 gives 2.
        const float range = std::floor(0.2f * x);
        d.range = range == 0.0f ? 0.5f : range;
        updateBasePitch(d, true);
        // The frequency readout leaves range out, so only the range lamp is re-reported here.
        reportFrequency(record, kRangeLamp);
        break;
    }
    case kPitchMod1:
        // The scale is x/64 octaves per unit, so position 64 gives one octave per input unit.
        d.pitchMod1 = x * 0.015625f;
        break;
    case kPitchMod2:
        // Quadratic in the position: 127 gives about 1,000,000 thousandths, which is about 1000 Hz
        // per input unit.
        d.pitchMod2 = x * x * 62.000122f;
        break;
    default:
        break;
    }
    return 0;
}

int vcsGetPanelValue(CModule* record, int parameterId, ParameterMessage* out)
{
    const VcsData& d = *vcsData(record);
    int32_t value = 0;
    switch (parameterId) {
    case kCoarse:
        // Takes the smaller root of the coarse quadratic. The constant under the root is the
        // square of the linear coefficient, 1016.03… is 1/(2·0.000492…), and the leading constant
        // adds about 0.5 for rounding before truncation.
        value = truncateToInt(160.00214749409233 -
                              1016.0343638330597 * std::sqrt(0.024644288027210047 - 4 * 0.0004921093398 * d.coarse));
        break;
    case kFine:
        value = finePosition(d.fine);
        break;
    case kRange:
        // Inverse of the range message: 0.5 reads back as position 2, and range 2 as 12.
        value = d.range == 0.5f ? 2 : truncateToInt(d.range * 5.0f + 2.0f);
        break;
    case kPitchMod1:
        value = truncateToInt(d.pitchMod1 * 64.0f);
        break;
    case kPitchMod2:
        value = truncateToInt(std::sqrt(d.pitchMod2 * 1e-6f) * 127.0f);
        break;
    case kFrequency:
        // Hz of coarse plus fine alone, without the range multiplier.
        value = truncateToInt(std::pow(2.0, static_cast<double>(d.fine + d.coarse)));
        break;
    case kRangeLamp:
        // A range of 0.5 truncates to 0.
        value = truncateToInt(d.range);
        break;
    default:
        // Unknown ids return 1 and leave out unanswered.
        return 1;
    }
    answerPosition(record, parameterId, value, out);
    return 0;
}

int vcsSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    const VcsData& d = *vcsData(record);
    writeStateLine(out, indent, " coarse_tune  ", d.coarse);
    writeStateLine(out, indent, " fine_tune    ", d.fine);
    writeStateLine(out, indent, " range        ", d.range);
    writeStateLine(out, indent, " pitch_mod1   ", d.pitchMod1);
    writeStateLine(out, indent, " pitch_mod2   ", d.pitchMod2);
    return 0;
}

int vcsLoadValues(CModule* record, std::istream& in)
{
    VcsData& d = *vcsData(record);
    readStatePairs(in, [&](const std::string& name, const std::string& value) {
        // Names not matched below are ignored, and the fields they would set keep their values.
        const float v = static_cast<float>(cAtof(value.c_str()));
        if (name == "coarse_tune")
            d.coarse = v;
        else if (name == "fine_tune")
            d.fine = v;
        else if (name == "range")
            d.range = v;
        else if (name == "pitch_mod1")
            d.pitchMod1 = v;
        else if (name == "pitch_mod2")
            d.pitchMod2 = v;
    });
    // Uncapped, so a saved pitch sum above 14 octaves survives a load.
    updateBasePitch(d, false);
    reportPanelValues(record, {kCoarse, kFine, kRange, kPitchMod1, kPitchMod2, kFrequency, kRangeLamp});
    return 0;
}

// Only the rate changes; the phase, counted in table positions, carries over.
void vcsSetSampleRate(CModule* record, int rate) { vcsData(record)->sampleRate = static_cast<float>(rate); }

} // namespace

const float* sineTable4096() noexcept
{
    // 0.0015339808 is 2π/4096.
    std::call_once(gSineTableBuilt, [] {
        for (int k = 0; k < kWaveTableSize; ++k)
            gSineTable[k] = std::sin(static_cast<float>(k) * 0.0015339808f);
    });
    return gSineTable.data();
}

CModule* create_vcs(const char* line)
{
    // Filled before any record exists, so vcsBlock reads gSineTable without touching the once
    // flag.
    sineTable4096();
    ControlModuleLine values;
    if (!readControlModuleLine("vcs", line, false, values))
        return nullptr;
    // Two inputs and one output, the ports vcsBlock reads.
    CModule* record = makeControlModuleRecord("vcs", sizeof(VcsData), 2, 1, values.instanceName);
    if (!record)
        return nullptr;
    // Constructs the defaults in the record's storage; the line's sample rate then replaces the
    // default 44100.
    VcsData* d = new (moduleData(record)) VcsData();
    d->sampleRate = values.sampleRate;
    record->processBlock = vcsBlock;
    record->getParameterValue = vcsGetPanelValue;
    record->handleMessage = vcsHandleMessage;
    record->saveState = vcsSaveValues;
    record->loadState = vcsLoadValues;
    record->setSampleRate = vcsSetSampleRate;
    return record;
}

} // namespace qel
