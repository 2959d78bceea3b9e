// "soundboard": four parallel feedback lines, each feeding back its own damped output through an
// embedded all-pass; lengths from a preset row and a size ratio, a width that glides, a bypass fade.
#include "modules/effects/reverbs/soundboard.h"

#include "dsp/largest_prime.h"
#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/wires.h"
#include "modules/effects/reverbs/feedback_lines.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

namespace qel {

namespace {

using Data = SoundboardData;

using feedback_lines_id::kSize, feedback_lines_id::kDecay, feedback_lines_id::kLowFreqCutoff,
    feedback_lines_id::kCutoff, feedback_lines_id::kDiffusion, feedback_lines_id::kMix, feedback_lines_id::kOn;
// Parameter ids of the two controls only this module has; the message, panel, save and load code
// switch on them alongside the shared feedback-line ids.
constexpr int kPreset = 8;
constexpr int kStereo = 9;
// Number of size positions, one per entry of kSettingRatio.
constexpr int kSizeSettings = 5;

// Rows of samples at 44.1 kHz: L1..L4, then S1..S4.
constexpr int32_t kRows[4][8] = {
    {239, 288, 334, 412, 44, 48, 61, 71},
    {105, 126, 238, 441, 44, 48, 61, 71},
    {55, 81, 107, 152, 44, 48, 61, 71},
    {287, 345, 386, 507, 44, 48, 61, 71},
};
// Size ratio t chosen by size setting; setting 1 gives t = 0.7, which scales every row length to
// 70 percent.
constexpr float kSettingRatio[5] = {0.3f, 0.7f, 1.0f, 1.3f, 2.0f};
// Row entries are in samples at 44.1 kHz, so they are multiplied by rate / 44100 to keep the same
// time at any rate.
constexpr float kInverse44100 = 2.2675737e-5f;
// Gain per circulation is 2^(this * L / span) = 1000^(-L / span), so after span samples (span / L
// circulations) a line has fallen to 1/1000.
constexpr float kMinusLog2Of1000 = -9.965784f;
constexpr float kWetScale = 0.35f;
// Length of the dry and wet glides; both ramps advance once per sample in the block loop.
constexpr int32_t kDryWetGlide = 500;
constexpr int32_t kLongestLine = Data::kLineSize - 1;

// Presets 3 to 5 share row 3, presets 1 and 2 use their own rows, and any other value falls back
// to row 0; for example, 4 gives 3 and 7 gives 0.
int rowOf(int preset) noexcept
{
    if (preset >= 3 && preset <= 5)
        return 3;
    return preset >= 1 && preset <= 2 ? preset : 0;
}

// The bypass fade lasts 10 ms of samples, for example 480 at 48000, and is never negative.
int32_t fadeLength(float rate) noexcept { return std::max(truncateToInt(static_cast<double>(0.01f * rate)), 0); }

// A NaN fails v >= low and so becomes low.
float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

// ---- derived values ----

void updateDamping(Data& d) noexcept
{
    // x = (1 - c) / c, for example 3 for the default cutoff 0.25; a lower cutoff raises x and so
    // lowers z below.
    const float cutoff = d.cutoff.getValue();
    const float x = (1.0f - cutoff) / cutoff;
    for (int i = 0; i < 4; ++i) {
        const float z = std::pow(d.gain[i], x);
        // This equals 44100 * 2z / (1 + z) / rate; with z = 1 (no loss) at 44.1 kHz, q = 1.
        float q = (44100.0f + 44100.0f * (z - 1.0f) / (1.0f + z)) / d.sampleRate;
        // Below 44.1 kHz the formula passes 1 and the loop would diverge; 1 is no damping at all.
        if (q > 1.0f)
            q = 1.0f;
        // In the process closure these give gain * q * low + (1 - q) * last, a one-pole low-pass
        // with the decay gain folded in.
        d.dampInput[i] = d.gain[i] * q;
        d.dampFeedback[i] = q - 1.0f;
    }
}

// The decay time is the decay parameter itself, whatever the size.
void updateDecay(Data& d) noexcept
{
    // Decay time in samples; at 44100 and decay 0.2 it is 8820, so a 239-sample line gets gain
    // 1000^(-239/8820) ≈ 0.829.
    const float span = d.sampleRate * d.decay.getValue();
    for (int i = 0; i < 4; ++i)
        d.gain[i] = std::exp2(kMinusLog2Of1000 * static_cast<float>(d.length[i]) / span);
    // The damping coefficients depend on the gains, so they must be refreshed after every gain
    // change.
    updateDamping(d);
}

// For 50 Hz at 44100 this gives a = 1 / (1 + 0.00703) ≈ 0.993.
void updateLowCut(Data& d) noexcept { d.lowCut = 1.0f / (1.0f + 6.2f * d.lowFreqCutoff.getValue() / d.sampleRate); }

void rebuild(Data& d) noexcept
{
    // The lines are cleared so that old content does not circulate at the new lengths.
    for (float* l : d.line)
        std::fill_n(l, Data::kLineSize, 0.0f);
    d.readIndex = 0;
    const int preset = d.preset.data.value;
    for (int i = 0; i < 4; ++i) {
        // Held to the lines, with the all-pass index never ahead of the write index.
        const int32_t total =
            std::clamp(soundboardLineLength(i, d.sizeRatio, d.sampleRate, preset), 1, kLongestLine);
        // Write index sits L ahead of the shared read index and the all-pass tap L - S ahead, so
        // each tap reads S samples behind the write.
        d.length[i] = total;
        d.allPassLength[i] = std::clamp(soundboardLineLength(i + 4, d.sizeRatio, d.sampleRate, preset), 0, total);
        d.writeIndex[i] = total;
        d.allPassIndex[i] = total - d.allPassLength[i];
    }
    // Gains depend on the new lengths, so decay and damping are recomputed here, and the filter
    // states are zeroed along with the lines.
    updateLowCut(d);
    updateDecay(d);
    std::fill_n(d.lowCutState, 4, 0.0f);
    std::fill_n(d.previousOutput, 4, 0.0f);
    std::fill_n(d.damped, 4, 0.0f);
}

void restDryWet(Data& d) noexcept
{
    // Mix runs 0 to π/2; the default π/4 gives dry 0.707 and wet 0.35 * 0.707 ≈ 0.247, taken at
    // once with no glide.
    const float m = d.mix.getValue();
    d.dry.length = kDryWetGlide;
    d.wet.length = kDryWetGlide;
    d.dry.jumpTo(std::cos(m));
    d.wet.jumpTo(kWetScale * std::sin(m));
}

// ---- block ----

void soundboardProcess(CModule* record, int n)
{
    Data& d = *soundboardData(record);
    float* outLeft = getOutputSamples(record, 1);
    float* outRight = getOutputSamples(record, 2);
    // With either output missing, nothing is written at all.
    if (n <= 0 || !outLeft || !outRight)
        return;
    const float* in = inputOrSilence(record, 1);
    // Bypass passes the mono input to both outputs only once the output fade has reached 0; until
    // then the reverb keeps running while it fades.
    if (d.bypassed && d.output.current == 0.0f) {
        std::copy_n(in, n, outLeft);
        std::copy_n(in, n, outRight);
        return;
    }
    if (d.stereoChanged) {
        const float width = d.stereo.getValue();
        // After creation or load the width is taken at once and the tick countdown restarts; any
        // other change glides toward the new width.
        if (d.stereoSnap) {
            d.stereoRamp.length = Data::kStereoGlide;
            d.stereoRamp.jumpTo(width);
            d.stereoCountdown = 0;
        } else {
            d.stereoRamp.setTarget(width);
        }
        d.stereoChanged = false;
        d.stereoSnap = false;
    }
    // The diffusion parameter is negative (-0.01 to -0.95) and is scaled by √t; the default -0.4
    // at t = 0.7 gives about -0.335.
    const float diffusion = std::sqrt(d.sizeRatio) * d.diffusion.getValue();
    const float a = d.lowCut;
    float* const lines[4] = {d.line[0], d.line[1], d.line[2], d.line[3]};
    float b[4], m[4];
    for (int i = 0; i < 4; ++i) {
        b[i] = d.dampInput[i];
        m[i] = d.dampFeedback[i];
    }
    FeedbackLineRun run(d);
    float* const y = run.y;
    // The width state is kept in locals for the loop and written back after it, along with the
    // run's indices and outputs.
    float f = d.stereoFactor;
    float applied = d.appliedStereo;
    int32_t countdown = d.stereoCountdown;
    for (int s = 0; s < n; ++s) {
        // The width ramp steps only once every kStereoTick samples, and the sine is recomputed
        // only when its value changes.
        if (countdown <= 0) {
            const float current = d.stereoRamp.advance();
            if (current != applied) {
                // f = sin(π/2 * width): width 0 gives f = 0, so both outputs carry the same sum,
                // and width 1 gives f ≈ 1.
                f = std::sin(1.570795f * current);
                applied = current;
            }
            countdown = Data::kStereoTick;
        }
        const float x = in[s];
        float ap[4];
        float u[4];
        for (int i = 0; i < 4; ++i) {
            // Each line's all-pass tap is read before circulate, so the same value feeds both the
            // input sum and the all-pass.
            ap[i] = lines[i][run.bi[i]];
            u[i] = y[i] + 1e-22f + x + diffusion * ap[i];
        }
        run.circulate(lines, u, ap, diffusion, a,
                      [&](int i, float low, float last) { return b[i] * low - m[i] * last; });
        const float sum = y[0] + y[1] + y[2] + y[3];
        const float side = f * ((y[0] + y[2]) - (y[1] + y[3]));
        const float dryPart = d.dry.current * x;
        const float wet = d.wet.current;
        const float g = d.output.current;
        outLeft[s] = (dryPart + wet * (sum + side)) * g;
        outRight[s] = (dryPart + wet * (sum - side)) * g;
        // The ramps advance only after their current values have been used, so a sample hears each
        // value before its step.
        d.output.advance();
        d.dry.advance();
        d.wet.advance();
        --countdown;
        run.advance(Data::kLineMask);
    }
    run.storeTo(d);
    d.stereoFactor = f;
    d.appliedStereo = applied;
    d.stereoCountdown = countdown;
}

// ---- messages, panel, state ----

void applySizeSetting(Data& d, float v) noexcept
{
    // A negative result means no size setting was chosen; only then are the ratio and lines left
    // as they are.
    const int range = moveSizeSetting(d.size, v, kSizeSettings);
    if (range < 0)
        return;
    d.sizeRatio = kSettingRatio[range];
    rebuild(d);
}

void aimOutput(Data& d) noexcept { d.output.setTarget(d.bypassed ? 0.0f : 1.0f); }

int soundboardMessage(CModule* record, ParameterMessage* message)
{
    if (!record || !message)
        return 0;
    Data& d = *soundboardData(record);
    const float v = controlMessageNumber(message, true);
    switch (message->parameterId) {
    case kSize:
        applySizeSetting(d, v);
        break;
    case kDecay:
        setFromMessage(d.decay, message, v);
        updateDecay(d);
        break;
    case kLowFreqCutoff:
        setFromMessage(d.lowFreqCutoff, message, v);
        updateLowCut(d);
        break;
    case kCutoff:
        setCutoffFromMessage(d.cutoff, message, v);
        updateDamping(d);
        break;
    case kDiffusion:
        setFromMessage(d.diffusion, message, v);
        break;
    case kMix:
        setFromMessage(d.mix, message, v);
        d.dry.setTarget(std::cos(d.mix.getValue()));
        d.wet.setTarget(kWetScale * std::sin(d.mix.getValue()));
        break;
    case kOn:
        // Re-enabling from bypass clears the lines first, so no stale tail returns; the check
        // reads bypassed before it is overwritten.
        if (d.bypassed && v != 0.0f)
            rebuild(d);
        d.bypassed = v == 0.0f;
        aimOutput(d);
        break;
    case kPreset:
        d.preset.setPosition(truncateToInt(static_cast<double>(v)));
        // A new preset changes every length, so the lines are rebuilt.
        rebuild(d);
        break;
    case kStereo:
        d.stereo.setPosition(truncateToInt(static_cast<double>(v)));
        break;
    default:
        break;
    }
    // Whatever it was, the width is looked at again (and glides) at the next block.
    d.stereoChanged = true;
    return 0;
}

int soundboardGetValue(CModule* record, int id, ParameterMessage* out)
{
    const Data& d = *soundboardData(record);
    int32_t value = 0;
    if (id == kPreset) {
        value = d.preset.getPosition();
    } else if (id == kStereo) {
        value = d.stereo.getPosition();
    } else if (!sharedPanelValue(d, id, kSizeSettings, value)) {
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, std::clamp(value, 0, 127), out);
    return 0;
}

int soundboardSave(CModule* record, std::ostream& out, const char* indent)
{
    const Data& d = *soundboardData(record);
    // Shared state is written first, then type, stereo and bypass, whose names match the load code
    // below.
    saveSharedState(d, out, indent);
    writeStateLine(out, indent, " type             ", static_cast<float>(d.preset.data.value));
    writeStateLine(out, indent, " stereo            ", d.stereo.getValue());
    writeStateLine(out, indent, " bypass           ", static_cast<int32_t>(d.bypassed ? 1 : 0));
    return 0;
}

int soundboardLoad(CModule* record, std::istream& in)
{
    Data& d = *soundboardData(record);
    bool recognised = false;
    bool bypassLine = false;
    std::string name;
    std::string value;
    while (readControlPair(in, name, value)) {
        if (loadSharedSetting(d, name, readSavedNumber(value))) {
            recognised = true;
            continue;
        }
        if (name == "size_ratio") {
            // A saved ratio outside 0.3 to 2.0 is held to that range, for example 5 becomes 2.0.
            d.sizeRatio = holdTo(readSavedNumber(value), 0.3f, 2.0f);
        } else if (name == "mix") {
            d.mix.setValue(readSavedNumber(value));
            restDryWet(d);
        } else if (name == "bypass") {
            // Any positive number means bypassed.
            d.bypassed = cStrtoll(value.c_str()) > 0;
            aimOutput(d);
            bypassLine = true;
        } else if (name == "type") {
            d.preset.setValue(static_cast<float>(cAtoi(value.c_str())));
        } else if (name == "stereo") {
            d.stereo.setValue(readSavedNumber(value));
        } else {
            // Unknown names are skipped and do not count as recognised.
            continue;
        }
        recognised = true;
    }
    if (recognised) {
        // A block from before the switch was saved runs: it fades in rather than staying silent.
        if (!bypassLine) {
            d.bypassed = false;
            aimOutput(d);
        }
        // Lengths and coefficients are rebuilt from the loaded values only when at least one line
        // was recognised.
        rebuild(d);
    }
    reportPanelValues(record, {kDecay, kCutoff, kDiffusion, kSize, kLowFreqCutoff, kMix, kOn, kPreset, kStereo});
    d.stereoChanged = true;
    // The next block jumps straight to the loaded width instead of gliding to it.
    d.stereoSnap = true;
    return 0;
}

// The dry and wet glides run on.
void soundboardReset(CModule* record)
{
    Data& d = *soundboardData(record);
    // The bypass fade jumps to its target, and a zero countdown makes the width ramp step on the
    // first sample.
    d.output.snap();
    rebuild(d);
    d.stereoCountdown = 0;
}

// Lengths and coefficients follow at the next rebuild; the bypass fade takes its new length at once.
void soundboardSetSampleRate(CModule* record, int rate)
{
    // A rate of zero or below is ignored.
    if (rate <= 0)
        return;
    Data& d = *soundboardData(record);
    d.sampleRate = static_cast<float>(rate);
    d.output.length = fadeLength(d.sampleRate);
}

// The data was built in the record's storage with placement new, so only its destructor is run
// here.
void soundboardDestroy(CModule* record) { soundboardData(record)->~SoundboardData(); }

} // namespace

int32_t soundboardLineLength(int column, float t, float rate, int preset) noexcept
{
    // Columns 0 to 3 give line lengths and 4 to 7 give all-pass lengths; at t = 0.7 and 44100,
    // entry 239 gives 167 (already prime) and 44 gives 30, then 29.
    const int32_t entry = kRows[rowOf(preset)][std::clamp(column, 0, 7)];
    const float scaled = ((t * kInverse44100) * rate) * static_cast<float>(entry);
    return largestPrimeAtMost(std::min(truncateToInt(static_cast<double>(scaled)), kLongestLine));
}

CModule* create_soundboard(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("soundboard", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("soundboard", sizeof(Data), 1, 2, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        // If construction or any init throws, the data is destroyed (when it was built), the
        // record is freed and null is returned with a diagnostic.
        d = new (moduleData(record)) Data();
        d->size.init(kSize, 0.0f, 1.0f, 0.33f, "size", 0);
        d->diffusion.init(kDiffusion, -0.01f, -0.95f, -0.4f, "diffusion", 0);
        d->decay.init(kDecay, 0.04f, 0.6f, 0.2f, "decay", 0);
        d->cutoff.init(kCutoff, 0.05f, 0.7f, 0.25f, "cutoff", 0);
        d->lowFreqCutoff.init(kLowFreqCutoff, 20.0f, 700.0f, 50.0f, "low_freq_cutoff", 0);
        d->stereo.init(kStereo, 0.0f, 1.0f, 0.0f, "stereo", 0);
        d->preset.init(kPreset, 0.0f, 3.0f, 0.0f, "soundboard_preset", 0);
        d->mix.init(kMix, 0.0f, 1.5707964f, 0.7853982f, "mix", 0);
    } catch (...) {
        if (d)
            d->~SoundboardData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module soundboard\n");
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    d->output.length = fadeLength(d->sampleRate);
    // The output starts fully on, not fading in.
    d->output.jumpTo(1.0f);
    d->stereoRamp.length = Data::kStereoGlide;
    d->sizeRatio = 1.0f;
    restDryWet(*d);
    rebuild(*d);
    record->tick = [](CModule*) {};
    record->processBlock = soundboardProcess;
    record->handleMessage = soundboardMessage;
    record->saveState = soundboardSave;
    record->loadState = soundboardLoad;
    record->getParameterValue = soundboardGetValue;
    record->setSampleRate = soundboardSetSampleRate;
    record->reset = soundboardReset;
    record->destroy = soundboardDestroy;
    // Settings 0 and then 1: the record ends at t = 0.7.
    ParameterMessage setting{};
    setting.kind = kMessagePosition;
    setting.parameterId = kSize;
    setting.value.i = 0;
    // Each pass goes through soundboardMessage, so the lines are rebuilt at the chosen ratio and
    // stereoChanged is raised.
    soundboardMessage(record, &setting);
    setting.value.i = 1;
    soundboardMessage(record, &setting);
    addModuleParameter(record, &d->decay, 0);
    addModuleParameter(record, &d->cutoff, 0);
    addModuleParameter(record, &d->lowFreqCutoff, 0);
    addModuleParameter(record, &d->diffusion, 0);
    addModuleParameter(record, &d->size, 0);
    addModuleParameter(record, &d->mix, 0);
    addModuleParameter(record, &d->preset, 0);
    addModuleParameter(record, &d->stereo, 0);
    // The first block takes the width at once.
    d->stereoChanged = true;
    d->stereoSnap = true;
    return record;
}

} // namespace qel
