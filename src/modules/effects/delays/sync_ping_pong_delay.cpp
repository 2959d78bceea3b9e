// "sync_ping_pong_delay": crossed feedback lines with a loop low-pass; the delay glides between
// clock measurements and is read between samples by three points while it glides.
#include "modules/effects/delays/sync_ping_pong_delay.h"

#include "dsp/sync_division.h"
#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace qel {

namespace {

using Data = SyncPingPongDelayData;

constexpr const char* kTypeId = "sync_ping_pong_delay";
constexpr int kStateVersion = 2;

enum Id {
    kSteps = 1,
    kAngle = 3,
    kCutoff = 4,
    kDelay = 5,
    kFeedback = 6,
    kMix = 7,
    kSync = 8,
    kDry = 9,
    kWet = 10,
    // The modulator ids are separate DirectParameters whose values are added on top of the panel
    // controls.
    kPanModulator = 2746,
    kCutoffModulator = 2747,
    kFeedbackModulator = 2749,
    kDryModulator = 2752,
    kWetModulator = 2753,
    kOnOff = 65535,
};

constexpr float kTwoPi = 6.2831855f;
// Keeping the loop gain at most 127/128 stops the crossed feedback from growing.
constexpr float kMaxFeedback = 0.9921875f;
// gainCurve(0.125) = 0.8525207, the gain both sides get at angle 0.5.
constexpr float kStartGain = 0.8525207f; // the input gain of both lines at angle 0.5
constexpr int kGainRampLength = 100;
constexpr int kLastDivision = kSyncDivisionCount - 1;
// The 60th rising edge closes a measurement, and the samples counted since the previous
// measurement become the period.
constexpr int kEdgesPerMeasurement = 60;
// Combined with the line length, this caps maxDelay. At 44100 Hz it is 1764000 samples.
constexpr float kLongestDelaySeconds = 40.0f;

// ---- shared rules ----

// Echoes of another instance on lent lines survive until this one has played a block of its own.
void clearLines(Data& d) noexcept
{
    // The lines are zeroed only after this instance has run a block. Fresh calloc'd lines and
    // lines lent with another instance's content are left as they are until then. The filter
    // states are cleared every time.
    if (d.processed) {
        std::memset(d.lineA, 0, static_cast<std::size_t>(d.length) * sizeof(float));
        std::memset(d.lineB, 0, static_cast<std::size_t>(d.length) * sizeof(float));
        d.processed = false;
    }
    d.stateA = 0.0f;
    d.stateB = 0.0f;
}

// A delay in samples the lines can hold: not negative and at most the maximum; NaN reads 0.
float limitDelay(const Data& d, float samples) noexcept
{
    // The !(>=) test also catches NaN.
    if (!(samples >= 0.0f))
        return 0.0f;
    return std::min(samples, d.maxDelay);
}

float unsyncedDelay(const Data& d) noexcept
{
    return limitDelay(d, d.delay.getValue() * d.sampleRate);
}

void jumpToUnsyncedDelay(Data& d) noexcept
{
    // Both current and target are set, with no glide, so the next sample reads at the new delay
    // directly.
    d.current = d.target = unsyncedDelay(d);
    d.glideCount = 0;
}

// Clears the lines, then aims at division × period when synced, or at seconds × rate otherwise.
// The result is truncated and limited. The glide is set to one sample.
void retarget(Data& d) noexcept
{
    clearLines(d);
    const double samples = d.synced ? static_cast<double>(d.divisionLength * static_cast<float>(d.period))
                                    : static_cast<double>(d.sampleRate * d.delay.getValue());
    d.target = limitDelay(d, static_cast<float>(truncateToInt(samples)));
    // One sample beyond the target inside the just-cleared lines, then the target.
    d.glideCount = 1;
    // With glideB = 2π and glideA = 2π − 1, the single glide step moves current by 2π times the
    // gap. Example: 1000 toward 2000 gives about 7283 before current settles on the target.
    d.glideA = kTwoPi - 1.0f;
    d.glideB = kTwoPi;
}

// Asks the host to fetch the current value of id back through getParameterValue.
void report(CModule* record, int id)
{
    if (record->hostWriter)
        record->hostWriter->writeQueriedValue(record, id);
}

// Steps of 1 or more are capped to the last division and switch sync on. Steps below 1 while
// synced drop back to the unsynced delay and report it. In every case the target is recomputed.
void applySteps(CModule* record, Data& d)
{
    if (d.steps >= 1) {
        d.steps = std::min(d.steps, kLastDivision);
        d.synced = true;
        d.divisionLength = getSyncDivisionBeats()[d.steps];
    } else if (d.synced) {
        clearLines(d);
        jumpToUnsyncedDelay(d);
        report(record, kDelay);
        d.synced = false;
    }
    retarget(d);
}

// A cubic with gainCurve(0) = 0, gainCurve(0.125) ≈ 0.8525 and gainCurve(0.25) ≈ 0.9743.
float gainCurve(float u) noexcept { return ((20.785267f * u - 31.177902f) * u + 10.392633f) * u; }

void applyGains(Data& d) noexcept
{
    // The pan modulator value is stored negated, so a positive modulation lowers the angle.
    float x = d.angle + d.panModulator.value;
    if (!(x >= 0.0f))
        x = 0.0f;
    // Example: angle 0.5 gives q = 0.125 and both gains 0.8525. Angle 1 or more gives a left gain
    // of 0.9743 and a right gain of 0. A NaN or negative sum counts as 0.
    const float q = x > 1.0f ? 0.25f : 0.25f * x;
    d.gainL.setTarget(gainCurve(q));
    d.gainR.setTarget(gainCurve(0.25f - q));
}

// A corner that is not a number, or a negative one, would make the loop grow: held to 0 .. 1.
void applyLowPass(Data& d) noexcept
{
    // Example: cutoff 1000 with the modulator at its starting 1.0 (×2) at 44100 Hz gives k ≈
    // 0.285. NaN fails the >= test and becomes 0.
    const float k = kTwoPi * d.cutoff * std::exp2(d.cutoffModulator.value) / d.sampleRate;
    d.k = k >= 0.0f ? std::min(1.0f, k) : 0.0f;
    d.kMinusOne = d.k - 1.0f;
}

void startFresh(Data& d) noexcept
{
    clearLines(d);
    jumpToUnsyncedDelay(d);
    d.firstMeasurement = true;
    d.dryLevel.snap();
    d.wetLevel.snap();
}

// ---- block ----

float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

// Heads for a new target in its ramp's equal steps.
void aim(SmoothVar& level, float target) noexcept
{
    // setTarget is called only for a new target, or when a finished ramp left current away from
    // its target. An unchanged target is not restarted every block.
    if (target != level.target || (target != level.current && !level.isRamping()))
        level.setTarget(target);
}

inline float loopLowPass(const Data& d, float x, float& state) noexcept
{
    // This is a one-pole low-pass: state = k·x + (1 − k)·(state + 1e-22). k = 1 passes x
    // unchanged. The tiny offset keeps a decaying state from reaching subnormal magnitudes.
    state = d.k * x - d.kMinusOne * (state + 1e-22f);
    return state;
}

// For each sample this counts clock edges, advances the delay glide, writes both lines through
// their loop low-passes and reads them back. At integer positions it reads one tap; while gliding
// it reads three taps. The output mixes the read with the dry input on ramped levels.
void block(CModule* record, int n)
{
    Data& d = *syncPingPongDelayData(record);
    float* outLeft = getOutputSamples(record, 1);
    float* outRight = getOutputSamples(record, 2);
    if (n <= 0 || !outLeft || !outRight)
        return;
    const float* clockIn = inputOrSilence(record, 1);
    const float* inLeft = inputOrSilence(record, 2);
    const float* inRight = inputOrSilence(record, 3);
    // Bypass copies the inputs and advances nothing: no clock counting, no line writes, and
    // processed is left unchanged.
    if (d.bypassed) {
        std::memmove(outLeft, inLeft, static_cast<std::size_t>(n) * sizeof(float));
        std::memmove(outRight, inRight, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    aim(d.dryLevel, holdTo(d.dry.getValue() + d.dryModulator.value, 0.0f, 2.0f));
    aim(d.wetLevel, holdTo(d.wet.getValue() + d.wetModulator.value, 0.0f, 2.0f));
    // A NaN feedback sum holds to 0.
    const float fb = holdTo(d.feedback + d.feedbackModulator.value, 0.0f, kMaxFeedback);
    float* const a = d.lineA;
    float* const b = d.lineB;
    const int32_t mask = d.mask;
    int32_t w = d.writeIndex;
    for (int i = 0; i < n; ++i) {
        // The write index steps before the write, so writeIndex always holds the last slot
        // written.
        w = (w + 1) & mask;
        if (d.samplesCounted < INT32_MAX)
            ++d.samplesCounted;
        const float clock = clockIn[i];
        if (clock < 0.1f) {
            d.clockState = 0;
        } else if (d.clockState == 0) {
            d.clockState = 1;
            // Example: a clock edge every 22050 samples gives a period near 1323000 after 60
            // edges. The first measurement after a fresh start jumps straight to its target.
            if (++d.edgesCounted >= kEdgesPerMeasurement) {
                d.period = d.samplesCounted;
                d.samplesCounted = 0;
                d.edgesCounted = 0;
                if (d.synced) {
                    d.target = limitDelay(
                        d, static_cast<float>(truncateToInt(d.divisionLength * static_cast<float>(d.period))));
                    if (d.firstMeasurement) {
                        d.glideCount = 0;
                        d.firstMeasurement = false;
                    } else {
                        // The glide is a one-pole that lasts one second of samples. Each step
                        // covers 2π/rate of the gap, leaving about e^(−2π) ≈ 0.2 % of it when the
                        // count runs out and current snaps to the target.
                        d.glideCount = truncateToInt(d.sampleRate);
                        d.glideA = kTwoPi / d.sampleRate - 1.0f;
                        d.glideB = kTwoPi / d.sampleRate;
                    }
                }
            }
        }
        const bool gliding = d.glideCount > 0;
        if (gliding) {
            --d.glideCount;
            d.current = d.glideB * d.target - d.glideA * d.current;
        } else {
            d.current = d.target;
        }
        const int32_t whole = truncateToInt(d.current);
        // A delay of 0 makes t equal w, so a[t] in the next line's partner write reads the value
        // just written.
        const int32_t t = (w - whole) & mask;
        const float left = inLeft[i];
        const float right = inRight[i];
        // The lines cross: A takes B's delayed output plus the left input, and B takes A's delayed
        // output plus the right input. Each passes through its own low-pass.
        a[w] = loopLowPass(d, fb * b[t] + d.gainL.current * left, d.stateA);
        b[w] = loopLowPass(d, fb * a[t] + d.gainR.current * right, d.stateB);
        float readA;
        float readB;
        if (gliding) {
            const float f = d.current - static_cast<float>(whole);
            // The three weights always sum to 1. At f = 0 they are 0.375, 0.75 and −0.125. At f =
            // 0.5 they are 0, 1 and 0, reading exactly t − 1.
            const float k0 = (f - 0.5f) * (f - 1.5f) * 0.5f;
            const float k1 = -(f + 0.5f) * (f - 1.5f);
            const float k2 = (f - 0.5f) * (f + 0.5f) * 0.5f;
            const int32_t t1 = (t - 1) & mask;
            const int32_t t2 = (t - 2) & mask;
            readA = k0 * a[t] + k1 * a[t1] + k2 * a[t2];
            readB = k0 * b[t] + k1 * b[t1] + k2 * b[t2];
        } else {
            readA = a[t];
            readB = b[t];
        }
        outLeft[i] = readA * d.wetLevel.current + left * d.dryLevel.current;
        outRight[i] = readB * d.wetLevel.current + right * d.dryLevel.current;
        // Levels and input gains each take one ramp step per sample.
        d.dryLevel.advance();
        d.wetLevel.advance();
        d.gainL.advance();
        d.gainR.advance();
    }
    d.writeIndex = w;
    // After the first real block, clearLines may zero the lines.
    d.processed = true;
}

// The engine runs this type by blocks; one sample is the block algorithm on one sample.
void tick(CModule* record) { block(record, 1); }

// ---- messages, panel, state ----

void setByKind(Parameter& p, const ParameterMessage* m, float v, int32_t pos) noexcept
{
    // Value messages set the value, position messages set the integer position, and any other kind
    // sets a float position.
    if (m->kind == kMessageValue)
        p.setValue(v);
    else if (m->kind == kMessagePosition)
        p.setPosition(pos);
    else
        p.setPositionFloat(v);
}

int handleMessage(CModule* record, ParameterMessage* message)
{
    if (!record || !message)
        return 0;
    Data& d = *syncPingPongDelayData(record);
    float v = 0.0f;
    int32_t p = 0;
    // A position message gives p and its float. Float-position and value messages give v and its
    // truncation. Other kinds leave both at 0. The handler always returns 0.
    if (message->kind == kMessagePosition) {
        p = message->value.i;
        v = static_cast<float>(p);
    } else if (message->kind == kMessagePositionFloat || message->kind == kMessageValue) {
        v = message->value.f;
        p = truncateToInt(static_cast<double>(v));
    }
    const bool valueKind = message->kind == kMessageValue;
    switch (message->parameterId) {
    case kSteps:
        if (p != d.steps) {
            d.steps = p;
            applySteps(record, d);
        }
        break;
    case kAngle:
        // The position runs backwards: 0 gives angle 1 and 127 gives angle 0.
        d.angle = valueKind ? v : static_cast<float>(127 - p) / 127.0f;
        applyGains(d);
        break;
    case kCutoff:
        // Example: position 0 gives 16, 52 gives 256 and 127 about 13960.
        d.cutoff = valueKind ? v : std::exp2(4.0f + static_cast<float>(p) / 13.0f);
        applyLowPass(d);
        break;
    case kDelay:
        // When synced, a delay change is stored but the target still comes from the clock.
        setByKind(d.delay, message, v, p);
        if (!d.synced)
            retarget(d);
        break;
    case kFeedback:
        // Position 127 gives 127/128, exactly kMaxFeedback.
        d.feedback = valueKind ? v : static_cast<float>(p) / 128.0f;
        break;
    case kMix:
        // Mix is a crossfade on v: 127 gives wet 1 and dry 0, 0 gives dry 1.
        d.wet.setValue(v / 127.0f);
        d.dry.setValue(1.0f - v / 127.0f);
        break;
    case kSync:
        if (d.synced && p == 0) {
            clearLines(d);
            jumpToUnsyncedDelay(d);
            report(record, kDelay);
            d.synced = false;
        } else if (!d.synced && p != 0) {
            report(record, kSteps);
            applySteps(record, d);
            d.synced = true;
        }
        break;
    case kDry:
        setByKind(d.dry, message, v, p);
        break;
    case kWet:
        setByKind(d.wet, message, v, p);
        break;
    case kPanModulator:
        // The modulator is stored negated and held to ±1.
        d.panModulator.setValue(-holdTo(v, -1.0f, 1.0f));
        applyGains(d);
        break;
    case kCutoffModulator:
        d.cutoffModulator.setValue(v);
        applyLowPass(d);
        break;
    case kFeedbackModulator:
        d.feedbackModulator.setValue(v);
        break;
    case kDryModulator:
        d.dryModulator.setValue(v);
        break;
    case kWetModulator:
        d.wetModulator.setValue(v);
        break;
    case kOnOff:
        // Coming out of bypass starts fresh: lines cleared, delay jumped, levels snapped and the
        // next measurement taken without a glide. on_off 0 means bypass.
        if (d.bypassed && p != 0)
            startFresh(d);
        d.bypassed = p == 0;
        break;
    default:
        break;
    }
    return 0;
}

// Inverts the message mappings back to panel positions. Example: cutoff 256 gives 13·8 − 52 = 52
// and feedback 127/128 gives 127.4. Unknown ids return 1.
int getPanelValue(CModule* record, int id, ParameterMessage* out)
{
    const Data& d = *syncPingPongDelayData(record);
    double value = 0.0;
    switch (id) {
    case kSteps: value = d.steps; break;
    case kAngle: value = 127.5 - 127.0 * static_cast<double>(d.angle); break;
    case kCutoff: value = 13.0 * std::log2(static_cast<double>(d.cutoff)) - 52.0; break;
    case kDelay: value = d.delay.getPosition(); break;
    case kFeedback: value = 128.0 * static_cast<double>(d.feedback) + 0.4; break;
    case kMix: value = 127.0 * static_cast<double>(d.wet.getValue() / (d.dry.getValue() + d.wet.getValue())); break;
    case kSync: value = d.synced ? 1 : 0; break;
    case kDry: value = d.dry.getPosition(); break;
    case kWet: value = d.wet.getPosition(); break;
    case kOnOff: value = d.bypassed ? 0 : 1; break;
    default:
        return 1;
    }
    answerPosition(record, id, panelPosition(value), out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    const Data& d = *syncPingPongDelayData(record);
    writeStateLine(out, indent, "steps_param  ", d.steps);
    // The delay is saved as samples at 44100 Hz whatever the running rate is. Example: 0.5 s is
    // saved as 22050.
    writeStateLine(out, indent, "delay        ", d.delay.getValue() * 44100.0f);
    writeStateLine(out, indent, "feedback     ", d.feedback);
    writeStateLine(out, indent, "cutoff       ", d.cutoff);
    writeStateLine(out, indent, "angle        ", d.angle);
    writeControlValueLine(out, indent, "dry          ", d.dry.valueToString());
    writeControlValueLine(out, indent, "wet          ", d.wet.valueToString());
    writeStateLine(out, indent, "sync         ", d.synced ? 1 : 0);
    writeStateLine(out, indent, "bypass       ", d.bypassed ? 1 : 0);
    return 0;
}

int load(CModule* record, std::istream& in)
{
    Data& d = *syncPingPongDelayData(record);
    std::string name;
    std::string value;
    bool anyPair = false;
    bool syncLine = false;
    bool bypassLine = false;
    while (readControlPair(in, name, value)) {
        anyPair = true;
        const float x = readSavedNumber(value);
        // The loader also accepts mix, which save never writes. It sets wet and then makes dry its
        // complement.
        if (name == "mix") {
            d.wet.valueFromString(value);
            d.dry.setValue(1.0f - d.wet.getValue());
        } else if (name == "dry") {
            d.dry.valueFromString(value);
        } else if (name == "wet") {
            d.wet.valueFromString(value);
        } else if (name == "sync") {
            d.synced = x > 0.0f;
            syncLine = true;
        } else if (name == "delay") {
            // Older states hold samples at 44100 Hz, newer ones seconds.
            d.delay.setValue(x > 5.0f ? x * (1.0f / 44100.0f) : x);
            clearLines(d);
            retarget(d);
        } else if (name == "angle") {
            d.angle = x;
            applyGains(d);
        } else if (name == "cutoff") {
            d.cutoff = x;
            applyLowPass(d);
        } else if (name == "bypass") {
            d.bypassed = x > 0.0f;
            bypassLine = true;
        } else if (name == "feedback") {
            d.feedback = x;
        } else if (name == "steps_param") {
            // steps_param can switch sync on through applySteps. A state without a sync line still
            // ends unsynced after the loop.
            d.steps = readSavedInteger(value);
            applySteps(record, d);
        }
    }
    // A state with any pair defaults missing bypass and sync lines to off, then rebuilds the
    // target once. An empty state changes nothing.
    if (anyPair) {
        if (!bypassLine)
            d.bypassed = false;
        if (!syncLine)
            d.synced = false;
        clearLines(d);
        retarget(d);
    }
    if (reportsValues(record))
        for (int id : {kSteps, kAngle, kCutoff, kDelay, kFeedback, kMix, kDry, kWet, kSync, kOnOff})
            record->hostWriter->writeQueriedValue(record, id);
    return 0;
}

void reset(CModule* record) { startFresh(*syncPingPongDelayData(record)); }

void setSampleRate(CModule* record, int rate)
{
    // Zero and negative rates are ignored.
    if (rate > 0)
        syncPingPongDelayData(record)->sampleRate = static_cast<float>(rate);
}

void destroy(CModule* record)
{
    Data* d = syncPingPongDelayData(record);
    // Lent lines belong to whoever supplied them and are not freed here.
    if (d->ownsLines) {
        std::free(d->lineA);
        std::free(d->lineB);
    }
    d->~SyncPingPongDelayData();
}

void initDirect(DirectParameter& p, int id, const char* name, float min, float max, float value)
{
    p.index = id;
    p.name = name;
    p.min = min;
    p.max = max;
    p.value = value;
}

// The shared builder for owned and lent lines. Owned lines are freed on every refusal, so the
// callers never free them. It then wires the callbacks and sets starting values in the order the
// later steps read them.
CModule* build(const char* line, float* lineA, float* lineB, int32_t length, bool owns) noexcept
{
    auto refuse = [&](const char* why) -> CModule* {
        setEngineDiagnostic("can't create module %s from \"%.120s\": %s\n", kTypeId, line ? line : "", why);
        if (owns) {
            std::free(lineA);
            std::free(lineB);
        }
        return nullptr;
    };
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeId, line, false, values)) {
        if (owns) {
            std::free(lineA);
            std::free(lineB);
        }
        return nullptr;
    }
    if (!lineA || !lineB)
        return refuse("the delay lines are missing");
    // The line length must be a power of two because every index is masked with length − 1.
    // Example: 2^21 gives mask 0x1FFFFF.
    if (length <= 0 || (length & (length - 1)) != 0)
        return refuse("the line length is not a power of two");
    CModule* record = makeControlModuleRecord(kTypeId, sizeof(Data), 3, 2, values.instanceName);
    if (!record)
        return refuse("out of memory");
    Data* d = nullptr;
    const float rate = values.sampleRate;
    try {
        d = new (moduleData(record)) Data();
        d->delay.init(kDelay, 0.05f, 3.0f, 0.5f, "delay", 14);
        d->dry.init(kDry, 0.0f, 2.0f, 1.0f, "dry", 4);
        d->wet.init(kWet, 0.0f, 2.0f, 0.5f, "wet", 4);
        initDirect(d->dryModulator, kDryModulator, "dry_auto_modulator", -2.0f, 2.0f, 0.0f);
        initDirect(d->wetModulator, kWetModulator, "wet_auto_modulator", -2.0f, 2.0f, 0.0f);
        initDirect(d->panModulator, kPanModulator, "pan_auto_modulator", -1.0f, 1.0f, 0.0f);
        // The cutoff modulator starts at 1, so exp2 doubles the panel cutoff until something sets
        // it.
        initDirect(d->cutoffModulator, kCutoffModulator, "cutoff_auto_modulator", -1.7e38f, 1.7e38f, 1.0f);
        initDirect(d->feedbackModulator, kFeedbackModulator, "feedback_auto_modulator", -1.7e38f, 1.7e38f, 0.0f);
    } catch (...) {
        if (d)
            d->~SyncPingPongDelayData();
        freeModuleRecord(record);
        return refuse("out of memory");
    }
    record->tick = tick;
    record->processBlock = block;
    record->handleMessage = handleMessage;
    record->getParameterValue = getPanelValue;
    record->saveState = save;
    record->loadState = load;
    record->setSampleRate = setSampleRate;
    record->reset = reset;
    record->destroy = destroy;
    setModuleVersion(record, kStateVersion);
    d->sampleRate = rate;
    d->lineA = lineA;
    d->lineB = lineB;
    d->length = length;
    d->mask = length - 1;
    d->ownsLines = owns;
    // The three taps of a read stay inside the line.
    d->maxDelay = std::min(kLongestDelaySeconds * rate, static_cast<float>(length - 3));
    // Half a second of samples stands as the period until the first clock measurement. At 44100 Hz
    // that is 22050.
    d->period = truncateToInt(static_cast<double>(rate)) / 2;
    addModuleParameter(record, &d->delay, 0);
    addModuleParameter(record, &d->dry, 0);
    addModuleParameter(record, &d->wet, 0);
    addModuleParameter(record, &d->dryModulator, 0);
    addModuleParameter(record, &d->wetModulator, 0);
    addModuleParameter(record, &d->panModulator, 0);
    addModuleParameter(record, &d->cutoffModulator, 0);
    addModuleParameter(record, &d->feedbackModulator, 0);
    // The input gains ramp over 100 samples and start at the centre gain, so there is no fade-in.
    d->gainL.length = kGainRampLength;
    d->gainR.length = kGainRampLength;
    d->gainL.jumpTo(kStartGain);
    d->gainR.jumpTo(kStartGain);
    // Level changes ramp over 1 % of the rate, 441 samples at 44100 Hz.
    const int levelSteps = std::max(0, truncateToInt(static_cast<double>(0.01f * rate)));
    d->dryLevel = SmoothVar(d->dry.getValue(), d->dry.getValue(), levelSteps);
    d->wetLevel = SmoothVar(d->wet.getValue(), d->wet.getValue(), levelSteps);
    jumpToUnsyncedDelay(*d);
    d->writeIndex = 0;
    d->firstMeasurement = true;
    applyLowPass(*d);
    // The module starts synced on division 14. The target is division × the half-second period
    // until the clock is measured.
    d->steps = 14;
    d->synced = true;
    applySteps(record, *d);
    return record;
}

} // namespace

int32_t syncPingPongDelayLineLength(float sampleRate) noexcept
{
    // Each rate gets the smallest power of two that holds 40 s. Example: 24000 × 40 = 960000 fits
    // in 2^20 = 1048576.
    if (sampleRate <= 24000.0f)
        return 1 << 20;
    if (sampleRate <= 48000.0f)
        return 1 << 21;
    if (sampleRate <= 96000.0f)
        return 1 << 22;
    return 1 << 23;
}

CModule* create_sync_ping_pong_delay(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeId, line, false, values))
        return nullptr;
    const int32_t length = syncPingPongDelayLineLength(values.sampleRate);
    // The calloc'd lines start as silence. A failed allocation arrives at build as null and is
    // refused there, which frees the other line.
    auto* a = static_cast<float*>(std::calloc(static_cast<std::size_t>(length), sizeof(float)));
    auto* b = static_cast<float*>(std::calloc(static_cast<std::size_t>(length), sizeof(float)));
    return build(line, a, b, length, true);
}

CModule* createMultiEffectPingPongDelay(const char* line, float* lineA, float* lineB, int32_t length) noexcept
{
    // Lent lines are used but never freed by this module, and their length must still pass build's
    // power-of-two check.
    return build(line, lineA, lineB, length, false);
}

} // namespace qel
