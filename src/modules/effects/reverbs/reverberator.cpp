// "reverberator": prime line lengths from the rate and the size ratio, a Householder mix of the four
// damped line outputs, ramped dry and wet gains and a fade before the bypass copy.
#include "modules/effects/reverbs/reverberator.h"

#include "modules/effects/reverbs/feedback_lines.h"

#include "dsp/fast_pow2.h"
#include "dsp/largest_prime.h"
#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/wires.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

namespace qel {

namespace {

using Data = ReverberatorData;

using feedback_lines_id::kSize, feedback_lines_id::kDecay, feedback_lines_id::kLowFreqCutoff,
    feedback_lines_id::kCutoff, feedback_lines_id::kDiffusion, feedback_lines_id::kMix, feedback_lines_id::kOn;
// Message id for the continuous size ratio, outside the shared ids 1 to 7.
constexpr int kSizeRatio = 11;
// Size settings 0 to 3, one per entry of kSettingRatio.
constexpr int kSizeSettings = 4;
// Added to an id, it gives the id parameterChanged receives for that parameter's modulation.
constexpr int kCompanion = ModulatableParameterInterface::kCompanionIdOffset;

// Delay constants N/44100 s as single-precision numbers.
constexpr float kEarlyConstant[2] = {0.030090703f, 0.0423356f};
// Each is scaled by the size ratio and the sample rate before being turned into a prime length.
constexpr float kLineConstant[4] = {0.058480725f, 0.06952381f, 0.08269841f, 0.09834467f};
// All-pass lengths scale with the rate only, not with the size ratio.
constexpr float kAllPassConstant[4] = {0.0058276644f, 0.0076643988f, 0.01430839f, 0.020022675f};
// The size ratio chosen when the size enters quarter range k.
constexpr float kSettingRatio[4] = {0.65f, 1.0f, 1.5f, 2.0f};

constexpr float kMinRatio = 0.25f;
constexpr float kMaxRatio = 2.0f;
// Position 0 maps to ratio 0.25 and position 127 to 0.25 + 1.75 = 2.0.
constexpr float kRatioPerPosition = 0.0137795275f; // 1.75 / 127
// The gain exponent below. Across span samples of circulation, it multiplies the level by 1/1000,
// which is -60 dB.
constexpr float kMinusLog2Of1000 = -9.965784f;
constexpr float kLeftWetScale = 0.88f;
// The early buffer holds interleaved left/right pairs, so its longest delay in frames is half its
// size, less one.
constexpr int32_t kLongestEarly = Data::kEarlySize / 2 - 1; // frames
// Keeps a line length below the buffer size, so read and write never land on the same slot.
constexpr int32_t kLongestLine = Data::kLineSize - 1;

// Held to [low, high]; a value that is not a number takes the bottom.
float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

// Size ratios stay within [0.25, 2.0]; a NaN becomes 0.25.
float holdRatio(float t) noexcept { return holdTo(t, kMinRatio, kMaxRatio); }

int32_t primeLength(float samples, int32_t longest) noexcept
{
    return largestPrimeAtMost(std::min(truncateToInt(static_cast<double>(samples)), longest));
}

// 0.1 s of samples, for example 4410 at 44100 Hz. A negative rate gives 0.
int32_t rampLength(float rate) noexcept { return std::max(truncateToInt(static_cast<double>(0.1f * rate)), 0); }

// ---- derived values ----

void deriveLengths(Data& d) noexcept
{
    const float rate = d.sampleRate;
    const float t = d.sizeRatio;
    // The two early taps have prime lengths in frames, scaled by the size ratio.
    d.earlyLength[0] = primeLength((rate * t) * kEarlyConstant[0], kLongestEarly);
    d.earlyLength[1] = primeLength((kEarlyConstant[1] * t) * rate, kLongestEarly);
    for (int i = 0; i < 4; ++i) {
        // The all-pass index must trail the write index: at least two samples per line, Si below Li.
        const int32_t total = std::max(primeLength((kLineConstant[i] * t) * rate, kLongestLine), 2);
        d.length[i] = total;
        // An all-pass tap ranges from 1 to total - 1, so it always sits strictly inside its line.
        d.allPassLength[i] = std::clamp(primeLength(rate * kAllPassConstant[i], kLongestLine), 1, total - 1);
    }
    const int32_t p1 = d.earlyLength[0];
    const int32_t p2 = d.earlyLength[1];
    // Indices count floats. The write starts 2·p2 in, so tap r2 at 0 trails it by p2 frames and
    // tap r1 at 2(p2 − p1) trails it by p1 frames.
    d.earlyWrite = 2 * p2;
    d.earlyRead[0] = 2 * (p2 - p1);
    d.earlyRead[1] = 0;
    for (int i = 0; i < 4; ++i) {
        // With the read index at 0, each line's read trails its write by length[i], and the
        // all-pass slot trails the write by allPassLength[i].
        d.writeIndex[i] = d.length[i];
        d.allPassIndex[i] = d.length[i] - d.allPassLength[i];
    }
    d.readIndex = 0;
}

float effectiveDecay(const Data& d) noexcept
{
    // Modulation scales the decay time in octaves. The result stays within the decay parameter's
    // own 0.4 to 4.2.
    return holdTo(d.decay.getValue() * fastPow2(d.decay.modulation.ramp.current), 0.4f, 4.2f);
}

void updateDamping(Data& d) noexcept
{
    // The cutoff's modulation is negated, so positive modulation lowers f. f is held to [0.05,
    // 0.5].
    const float f = holdTo(d.cutoff.getValue() * fastPow2(-d.cutoff.modulation.ramp.current), 0.05f, 0.5f);
    // f = 0.25 gives x = 3 and f = 0.5 gives x = 1.
    const float x = (1.0f - f) / f;
    const float rateExponent = 44100.0f / d.sampleRate;
    for (int i = 0; i < 4; ++i) {
        // z is the line's gain raised to x. r then goes from 0 toward 1 as z drops, and the pole q
        // is r adjusted by the 44100/rate exponent.
        const float z = std::pow(d.gain[i], x);
        const float r = (1.0f - z) / (1.0f + z);
        const float q = std::pow(r, rateExponent);
        d.dampPole[i] = q;
        // Each line's damped output is dampInput·low + dampPole·previous. The input scale makes it
        // pass gain[i] at DC.
        d.dampInput[i] = (1.0f - q) * d.gain[i];
    }
}

// The circulation through line i loses 60 dB in t^1.5 T seconds at low frequencies.
void updateDecay(Data& d) noexcept
{
    const float t = d.sizeRatio;
    // span is the 60 dB time in samples, t^1.5 · rate · decay. A longer line loses more per pass
    // for the same overall decay.
    const float span = t * std::sqrt(t) * d.sampleRate * effectiveDecay(d);
    for (int i = 0; i < 4; ++i)
        d.gain[i] = std::exp2(kMinusLog2Of1000 * static_cast<float>(d.length[i]) / span);
    // Damping depends on gain[i], so it is always refreshed after the gains change.
    updateDamping(d);
}

void updateLowCut(Data& d) noexcept
{
    const float f = holdTo(d.lowFreqCutoff.getValue() * fastPow2(d.lowFreqCutoff.modulation.ramp.current), 20.0f,
                           500.0f);
    // The low-cut coefficient approaches 1 as the cutoff drops toward 0 Hz.
    d.lowCut = 1.0f / (1.0f + 6.2f * f / d.sampleRate);
}

float mixAngle(const Data& d) noexcept
{
    // The mix angle is additive with modulation, held to [0, π/2].
    return holdTo(d.mix.getValue() + d.mix.modulation.ramp.current, 0.0f, 1.5707964f);
}

void retargetMix(Data& d) noexcept
{
    // Equal-power pan. At the default π/4, dry is 0.707 and wet is 0.177 after the 0.25 scale.
    const float m = mixAngle(d);
    d.dry.setTarget(std::cos(m));
    d.wet.setTarget(std::sin(m) * 0.25f);
}

void restRamps(Data& d, float dry, float wet) noexcept
{
    // Setting the length before jumping makes later retargets fade over 0.1 s.
    const int32_t length = rampLength(d.sampleRate);
    d.dry.length = length;
    d.wet.length = length;
    d.dry.jumpTo(dry);
    d.wet.jumpTo(wet);
}

void rebuild(Data& d) noexcept
{
    // The buffers are zeroed only if a block has run since the last rebuild.
    if (d.memoryUsed) {
        std::fill_n(d.early, Data::kEarlySize, 0.0f);
        for (float* l : d.line)
            std::fill_n(l, Data::kLineSize, 0.0f);
        d.memoryUsed = false;
    }
    // Lengths come first, because decay uses them and the damping uses the decay gains.
    deriveLengths(d);
    updateDecay(d);
    updateLowCut(d);
    // Filter states restart at zero, because the old ones belong to lines that have been cleared
    // or re-sized.
    std::fill_n(d.lowCutState, 4, 0.0f);
    std::fill_n(d.previousOutput, 4, 0.0f);
    std::fill_n(d.damped, 4, 0.0f);
}

// ---- block ----

void reverberatorProcess(CModule* record, int n)
{
    Data& d = *reverberatorData(record);
    float* outLeft = getOutputSamples(record, 1);
    float* outRight = getOutputSamples(record, 2);
    if (n <= 0 || !outLeft || !outRight)
        return;
    const float* inLeft = inputOrSilence(record, 1);
    const float* inRight = inputOrSilence(record, 2);
    // Ramping is decided once per block; the fadingOut flag can drop only after a switch-off fade
    // has finished.
    bool ramping = d.dry.current != d.dry.target || d.wet.current != d.wet.target;
    if (!ramping)
        d.fadingOut = false;
    // Bypass copies the input only once any fade-out has fully run, so turning off fades rather
    // than cutting.
    if (d.bypassed && !d.fadingOut) {
        std::copy_n(inLeft, n, outLeft);
        std::copy_n(inRight, n, outRight);
        return;
    }
    // The wet gain is read once per block, as the diffusion is.
    const float diffusion = std::sqrt(d.sizeRatio) * d.diffusion.getValue();
    const float wet = d.wet.current;
    const float a = d.lowCut;
    float* const early = d.early;
    float* const lines[4] = {d.line[0], d.line[1], d.line[2], d.line[3]};
    int32_t w = d.earlyWrite;
    int32_t r1 = d.earlyRead[0];
    int32_t r2 = d.earlyRead[1];
    float g[4], q[4];
    for (int i = 0; i < 4; ++i) {
        g[i] = d.dampInput[i];
        q[i] = d.dampPole[i];
    }
    // The line state is copied into locals for the loop and written back by storeTo at the end of
    // the block.
    FeedbackLineRun run(d);
    float* const y = run.y;
    for (int s = 0; s < n; ++s) {
        if (ramping) {
            d.dry.advance();
            d.wet.advance();
            if (d.dry.remaining == 0 && d.wet.remaining == 0) {
                ramping = false;
                d.fadingOut = false;
            }
        }
        const float xL = inLeft[s];
        const float xR = inRight[s];
        // Left and right go to adjacent slots, so every early index steps by 2.
        early[w] = xL;
        early[w + 1] = xR;
        const float aL = early[r1];
        const float aR = early[r1 + 1];
        const float bL = early[r2];
        const float bR = early[r2 + 1];
        // The -0.5 times the sum of the four damped outputs is added to every line, which makes
        // the Householder mix.
        const float sum = -0.5f * (y[0] + y[1] + y[2] + y[3]);
        const float xs = xL + xR;
        float ap[4];
        for (int i = 0; i < 4; ++i)
            ap[i] = lines[i][run.bi[i]];
        float u[4];
        // Each line is fed the next line's damped output (0←1←2←3←0), plus the summed input, an
        // early tap with alternating sign, and its all-pass term.
        u[0] = y[1] + 1e-22f + xs + aL + sum + diffusion * ap[0];
        u[1] = y[2] + 1e-22f + xs + sum - aR + diffusion * ap[1];
        u[2] = y[3] + 1e-22f + xs + bL + sum + diffusion * ap[2];
        u[3] = y[0] + 1e-22f + xs + sum - bR + diffusion * ap[3];
        run.circulate(lines, u, ap, diffusion, a,
                      [&](int i, float low, float last) { return g[i] * low + q[i] * last; });
        // Each output channel combines the early taps with the damped outputs under a different
        // sign pattern.
        const float left = 0.2f * bL + aL + y[0] + y[2] - (y[1] + y[3]);
        const float right = 0.2f * aR + bR + y[0] + y[1] - (y[2] + y[3]);
        const float dry = d.dry.current;
        // The left wet signal is scaled by 0.88 and the right is not.
        outLeft[s] = dry * xL + kLeftWetScale * wet * left;
        outRight[s] = dry * xR + wet * right;
        w = (w + 2) & Data::kEarlyMask;
        r1 = (r1 + 2) & Data::kEarlyMask;
        r2 = (r2 + 2) & Data::kEarlyMask;
        run.advance(Data::kLineMask);
    }
    d.earlyWrite = w;
    d.earlyRead[0] = r1;
    d.earlyRead[1] = r2;
    run.storeTo(d);
    // Marks the buffers dirty, so the next rebuild clears them.
    d.memoryUsed = true;
}

// ---- messages, panel, state ----

// The number a message carries: the integer of kind 1, the float of kinds 2 and 7, else 0.
float messageNumber(const ParameterMessage* m) noexcept { return controlMessageNumber(m, true); }

void applySizeSetting(Data& d, float v) noexcept
{
    // Setting v lands at position 32v + 16, so 0→16, 1→48, 2→80, 3→112. Staying in the same
    // quarter keeps the ratio and skips the rebuild.
    const int range = moveSizeSetting(d.size, v, kSizeSettings);
    if (range < 0)
        return;
    d.sizeRatio = kSettingRatio[range];
    rebuild(d);
}

void switchOnOff(Data& d, float v) noexcept
{
    const int32_t on = truncateToInt(static_cast<double>(v));
    // Turning on clears the lines, starts from dry 1 and wet 0, then aims at the mix, so the wet
    // fades in over 0.1 s.
    if (d.bypassed && on != 0) {
        rebuild(d);
        restRamps(d, 1.0f, 0.0f);
        retargetMix(d);
    } else if (!d.bypassed && on == 0) {
        // Turning off fades toward dry only and keeps processing until the ramps land.
        d.dry.setTarget(1.0f);
        d.wet.setTarget(0.0f);
        d.fadingOut = true;
    }
    d.bypassed = on == 0;
}

int reverberatorMessage(CModule* record, ParameterMessage* message)
{
    if (!record || !message)
        return 0;
    Data& d = *reverberatorData(record);
    const float v = messageNumber(message);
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
        retargetMix(d);
        break;
    case kOn:
        switchOnOff(d, v);
        break;
    case kSizeRatio:
        // A plain value sets the ratio directly. A position maps as 0→0.25, 64→1.13 and 127→2.0.
        // Either result is held and then rebuilt.
        d.sizeRatio = holdRatio(message->kind == kMessageValue ? v : kMinRatio + v * kRatioPerPosition);
        rebuild(d);
        break;
    default:
        // Unhandled ids go to the default handler, and its result is returned.
        return defaultHandleMessage(record, message);
    }
    return 0;
}

void reverberatorParameterChanged(CModule* record, int id, int)
{
    Data& d = *reverberatorData(record);
    switch (id) {
    // Modulation changes recompute only the coefficients they feed. Diffusion needs nothing,
    // because it is read at each block.
    case kDecay + kCompanion:
        updateDecay(d);
        break;
    case kLowFreqCutoff + kCompanion:
        updateLowCut(d);
        break;
    case kCutoff + kCompanion:
        updateDamping(d);
        break;
    case kMix + kCompanion:
        retargetMix(d);
        break;
    default:
        break;
    }
}

int reverberatorGetValue(CModule* record, int id, ParameterMessage* out)
{
    const Data& d = *reverberatorData(record);
    int32_t value = 0;
    if (id == kSizeRatio) {
        // Maps the ratio back to a position, with 0.25→0 and 2.0→127, the inverse of the message
        // mapping.
        value = truncateToInt(72.571434f * d.sizeRatio - 18.1428585f);
    } else if (!sharedPanelValue(d, id, kSizeSettings, value)) {
        // An unknown id answers position 0 and returns 1.
        answerPosition(record, id, 0, out);
        return 1;
    }
    // Every answered position is clamped to 0 to 127.
    answerPosition(record, id, std::clamp(value, 0, 127), out);
    return 0;
}

int reverberatorSave(CModule* record, std::ostream& out, const char* indent)
{
    const Data& d = *reverberatorData(record);
    saveSharedState(d, out, indent);
    writeStateLine(out, indent, " bypass           ", static_cast<int32_t>(d.bypassed ? 1 : 0));
    return 0;
}

int reverberatorLoad(CModule* record, std::istream& in)
{
    Data& d = *reverberatorData(record);
    // The bypass and rebuild handling below applies only if at least one line was understood.
    bool recognised = false;
    bool bypassLine = false;
    std::string name;
    std::string value;
    while (readControlPair(in, name, value)) {
        const float number = readSavedNumber(value);
        if (loadSharedSetting(d, name, number)) {
            recognised = true;
            continue;
        }
        if (name == "size_ratio") {
            d.sizeRatio = holdRatio(number);
        } else if (name == "mix") {
            d.mix.setValue(number);
            const float m = mixAngle(d);
            // Loading a mix jumps the gains to it without a fade.
            restRamps(d, std::cos(m), std::sin(m) * 0.25f);
        } else if (name == "bypass") {
            // Any saved value above 0 means bypassed.
            d.bypassed = cStrtoll(value.c_str()) > 0;
            bypassLine = true;
        } else {
            continue;
        }
        recognised = true;
    }
    if (recognised) {
        // A state with no bypass line loads as on.
        if (!bypassLine)
            d.bypassed = false;
        rebuild(d);
    }
    // The panel is told the values even if nothing was recognised.
    reportPanelValues(record, {kDecay, kCutoff, kDiffusion, kSize, kLowFreqCutoff, kMix, kOn});
    return 0;
}

void reverberatorReset(CModule* record)
{
    Data& d = *reverberatorData(record);
    rebuild(d);
    // After the rebuild, the dry and wet gains jump to their targets, so no fade carries across a
    // reset.
    d.dry.snap();
    d.wet.snap();
}

// Lengths and coefficients follow at the next rebuild; the fades take their new length at once.
void reverberatorSetSampleRate(CModule* record, int rate)
{
    // A rate of zero or below is ignored.
    if (rate <= 0)
        return;
    Data& d = *reverberatorData(record);
    d.sampleRate = static_cast<float>(rate);
    d.dry.length = rampLength(d.sampleRate);
    d.wet.length = d.dry.length;
}

void reverberatorDestroy(CModule* record) { reverberatorData(record)->~ReverberatorData(); }

} // namespace

CModule* create_reverberator(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("reverberator", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("reverberator", sizeof(Data), 2, 2, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        d = new (moduleData(record)) Data();
        d->size.init(kSize, 0.0f, 1.0f, 0.33f, "size", 0);
        // The diffusion's range is negative, from -0.01 to -0.63.
        d->diffusion.init(kDiffusion, -0.01f, -0.63f, -0.4f, "diffusion", 0);
        d->decay.init(kDecay, 0.4f, 4.2f, 1.0f, "decay", 0);
        d->cutoff.init(kCutoff, 0.05f, 0.5f, 0.25f, "cutoff", 0);
        d->lowFreqCutoff.init(kLowFreqCutoff, 20.0f, 500.0f, 50.0f, "low_freq_cutoff", 0);
        d->mix.init(kMix, 0.0f, 1.5707964f, 0.7853982f, "mix", 2);
    } catch (...) {
        if (d)
            d->~ReverberatorData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module reverberator\n");
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    d->sizeRatio = 1.0f;
    // The tick does nothing; all the work happens in processBlock.
    record->tick = [](CModule*) {};
    record->processBlock = reverberatorProcess;
    record->handleMessage = reverberatorMessage;
    record->saveState = reverberatorSave;
    record->loadState = reverberatorLoad;
    record->getParameterValue = reverberatorGetValue;
    record->setSampleRate = reverberatorSetSampleRate;
    record->reset = reverberatorReset;
    record->parameterChanged = reverberatorParameterChanged;
    record->destroy = reverberatorDestroy;
    // Lengths and coefficients must exist before the first block; the gains start at rest on the
    // default mix.
    rebuild(*d);
    const float m = mixAngle(*d);
    restRamps(*d, std::cos(m), std::sin(m) * 0.25f);
    // Settings 0 and then 1: the record ends at position 48 with t = 1, rebuilt.
    ParameterMessage setting{};
    setting.kind = kMessagePosition;
    setting.parameterId = kSize;
    setting.value.i = 0;
    reverberatorMessage(record, &setting);
    setting.value.i = 1;
    reverberatorMessage(record, &setting);
    // Only five parameters are registered. Size and the size ratio are set through messages.
    addModuleParameter(record, &d->decay, 0);
    addModuleParameter(record, &d->cutoff, 0);
    addModuleParameter(record, &d->lowFreqCutoff, 0);
    addModuleParameter(record, &d->diffusion, 0);
    addModuleParameter(record, &d->mix, 0);
    return record;
}

} // namespace qel
