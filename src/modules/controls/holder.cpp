// "holder": a triggered loop sampler with a 512-sample history so the loop can start before the trigger.
#include "modules/controls/holder.h"

#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

// The module keeps a 512-sample ring of its signal input. While it is armed, a trigger switches it
// to recording, which copies 4096 samples from the ring's oldest slot into the loop buffer. It
// then plays the loop from loopStart to loopEnd and inserts the 32-sample gap table after each
// pass. Panel messages set the trigger mode, arming, length and offset, and length and offset
// drive updateLoopBounds. The save and load text carries the mode, arm state, length and offset,
// and lamps reach the host only through its writer.
const float holderGapTable[kHolderGapLength] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

enum HolderControl { kControlTriggerMode = 1, kControlArm, kControlManualTrigger, kControlLength, kControlOffset };
enum HolderLamp { kLampArmed = 2, kLampRecording = 3 };

// Highest index of the 4096-sample loop buffer, 4095.
constexpr int kLastLoopIndex = kHolderLoopSize - 1;

// Whole sample index in 0..4095 (not a number gives the low end).
int32_t loopIndex(float x, int32_t low) noexcept
{
    // Written as a negated comparison so that a NaN fails it and returns low.
    if (!(x >= static_cast<float>(low)))
        return low;
    if (x >= static_cast<float>(kLastLoopIndex))
        return kLastLoopIndex;
    // Truncates toward zero, so 953.9 becomes 953.
    return static_cast<int32_t>(x);
}

// Both bounds stay inside the loop buffer whatever offset and length a state text brings, so the
// position that walks between them never leaves it.
void updateLoopBounds(HolderData& d) noexcept
{
    // The offset in seconds is counted from index 512. At 44100 Hz an offset of 0 gives 512 and an
    // offset of -0.01 gives 71.
    d.loopStart = loopIndex(d.offset * d.sampleRate + 512.0f, 0);
    // loopEnd is never below loopStart. The defaults, a length of 0.01 s at 44100 Hz, give 441 +
    // 512 = 953.
    d.loopEnd = loopIndex(d.sampleRate * d.length + static_cast<float>(d.loopStart), d.loopStart);
}

// Lamp changes are sent only when the record has been saved and a host writer exists.
void lamp(CModule* record, int id, int value)
{
    if (record->saved && record->hostWriter)
        record->hostWriter->writeInt(record, id, value);
}

// A rising edge needs the current sample above the threshold and the previous one at or below it,
// and a falling edge is the mirror case. Manual mode ignores the trigger input and consumes a
// pending press. Any other mode, such as an unchecked value from loaded text, never fires.
bool triggered(HolderData& d, float t) noexcept
{
    const double now = t;
    const double before = d.previousTrigger;
    switch (d.triggerMode) {
    case kHolderRising:
        return now > kControlGateThreshold && before <= kControlGateThreshold;
    case kHolderFalling:
        return now < kControlGateThreshold && before >= kControlGateThreshold;
    case kHolderManual:
        if (d.manualTrigger == 1) {
            d.manualTrigger = 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}

void holderBlock(CModule* record, int n)
{
    HolderData& d = *holderData(record);
    const float* trigger = getInputSamples(record, 1);
    const float* signal = getInputSamples(record, 2);
    float* out = getOutputSamples(record, 1);
    // Any missing port buffer skips the whole block, and then the history ring does not advance
    // either.
    if (!trigger || !signal || !out)
        return;
    for (int i = 0; i < n; ++i) {
        const float t = trigger[i];
        if (d.playState == kHolderRecording) {
            // historyRead is the slot just past historyWrite, which is the sample written 511
            // samples earlier, so the recording starts that far back.
            d.loop[d.position] = d.history[d.historyRead];
            // After 4096 recorded samples playback resumes at loopStart, and the recording lamp
            // goes off.
            if (++d.position >= kHolderLoopSize) {
                lamp(record, kLampRecording, 0);
                d.position = d.loopStart;
                d.playState = kHolderPlaying;
            }
        } else if (d.armState == kHolderArmed && triggered(d, t)) {
            d.armState = kHolderNotArmed;
            // The trigger value is stored on this branch too, so the same edge is not seen again
            // on the next sample.
            d.previousTrigger = t;
            lamp(record, kLampRecording, 1);
            lamp(record, kLampArmed, 0);
            d.armedLamp = 0;
            d.position = 0;
            d.playState = kHolderRecording;
        } else {
            d.previousTrigger = t;
            if (d.gapCounter > 0) {
                // The gap is read from its end: gapCounter counts down from 32 to 1, so the table
                // is read from index 31 down to 0.
                out[i] = holderGapTable[d.gapCounter - 1];
                --d.gapCounter;
            } else {
                out[i] = d.loop[d.position];
                // The range loopStart..loopEnd is played inclusively. With the defaults that is
                // 442 samples (512..953), then the 32-sample gap.
                if (d.position < d.loopEnd) {
                    ++d.position;
                } else {
                    d.gapCounter = kHolderGapLength;
                    d.position = d.loopStart;
                }
            }
        }
        // History is written on every sample in every state, so the pre-trigger audio is always
        // available.
        d.history[d.historyWrite] = signal[i];
        d.historyWrite = (d.historyWrite + 1) % kHolderHistorySize;
        d.historyRead = (d.historyRead + 1) % kHolderHistorySize;
    }
}

// The module sounds only through its block callback.
void holderSample(CModule*) {}

int holderHandleMessage(CModule* record, ParameterMessage* message)
{
    HolderData& d = *holderData(record);
    const float v = controlMessageNumber(message, false);
    switch (message->parameterId) {
    case kControlTriggerMode: {
        int32_t mode = 0;
        // Panel value 2 selects rising, 1 falling and 0 manual. Any other value leaves the mode
        // and the arm state unchanged.
        if (v == 2.0f)
            mode = kHolderRising;
        else if (v == 1.0f)
            mode = kHolderFalling;
        else if (v == 0.0f)
            mode = kHolderManual;
        if (mode != 0) {
            d.triggerMode = mode;
            d.armState = kHolderNotArmed;
            d.manualTrigger = 0;
        }
        // The armed lamp is cleared whenever a host writer exists, whatever value arrived.
        if (record->hostWriter)
            record->hostWriter->writeInt(record, kLampArmed, 0);
        break;
    }
    case kControlArm:
        // Only a positive value arms. Zero or a negative value does not disarm.
        if (v > 0.0f) {
            d.armState = kHolderArmed;
            d.manualTrigger = 0;
            d.armedLamp = 1;
        }
        break;
    case kControlManualTrigger:
        if (v > 0.0f)
            d.manualTrigger = 1;
        break;
    case kControlLength:
        // Exponential map: v = 0 gives 2^-8.305, about 0.0032 s, and v = 43 gives about 0.0101 s.
        d.length = std::exp2(v * 0.038928844f - 8.30482f);
        updateLoopBounds(d);
        break;
    case kControlOffset:
        // Linear map: v = 0 gives -0.01 s, v = 64 gives about 0.00008 s and v = 127 gives 0.01 s.
        d.offset = v * 0.00015748032f - 0.01f;
        updateLoopBounds(d);
        break;
    default:
        break;
    }
    return 0;
}

// Clamps any panel value to 0..127.
int clampPanel(long long value) noexcept { return static_cast<int>(value < 0 ? 0 : (value > 127 ? 127 : value)); }

// An unknown id returns 1 but still answers the caller, with the value 0.
int holderGetPanelValue(CModule* record, int parameterId, ParameterMessage* out)
{
    const HolderData& d = *holderData(record);
    long long value = 0;
    int answer = 0;
    switch (parameterId) {
    case kControlTriggerMode:
        // The value control 1 maps to the mode, so a panel that writes back what it reads keeps it.
        if (d.triggerMode == kHolderRising)
            value = 2;
        else if (d.triggerMode == kHolderFalling)
            value = 1;
        else if (d.triggerMode == kHolderManual)
            value = 0;
        else
            value = out->value.i; // as the caller prepared it
        break;
    case kControlArm:
        // This reads armedLamp, which a trigger clears when recording starts.
        value = d.armedLamp;
        break;
    case kControlLength:
        // Inverse of the length map: 0.01 s gives -2 × 85.33 + 213.83 = 43.17, which is sent as
        // 43.
        value = truncateToLongLong(std::log10(d.length) * 85.333336f + 213.83334f);
        break;
    case kControlOffset:
        // Inverse of the offset map: -0.01 s gives 0.5, which truncates to 0.
        value = truncateToLongLong(d.offset * 6350.0f + 64.0f);
        break;
    default:
        answer = 1;
        break;
    }
    answerControlInt(record, parameterId, clampPanel(value), out);
    return answer;
}

int holderSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    const HolderData& d = *holderData(record);
    writeControlValueLine(out, indent, " trigger_mode ", controlIntText(d.triggerMode));
    writeControlValueLine(out, indent, " arm          ", controlIntText(d.armState));
    writeControlValueLine(out, indent, " length       ", controlFloatText(d.length));
    writeControlValueLine(out, indent, " offset       ", controlFloatText(d.offset));
    return 0;
}

int holderLoadValues(CModule* record, std::istream& in)
{
    HolderData& d = *holderData(record);
    std::string name;
    std::string value;
    while (readControlPair(in, name, value)) {
        if (name == "trigger_mode") {
            // Loading a trigger mode disarms the module, as a panel mode change does. Names other
            // than these three, including "arm", are skipped.
            d.triggerMode = cAtoi(value.c_str());
            d.armState = kHolderNotArmed;
            d.manualTrigger = 0;
        } else if (name == "length") {
            d.length = static_cast<float>(cAtof(value.c_str()));
            updateLoopBounds(d);
        } else if (name == "offset") {
            d.offset = static_cast<float>(cAtof(value.c_str()));
            updateLoopBounds(d);
        }
    }
    // After loading, the host is asked to query all four panel values again.
    if (record->saved && record->hostWriter) {
        for (int id : {kControlTriggerMode, kControlArm, kControlLength, kControlOffset})
            record->hostWriter->writeQueriedValue(record, id);
    }
    return 0;
}

} // namespace

CModule* create_holder(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine("holder", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("holder", sizeof(HolderData), 2, 1, values.instanceName);
    if (!record)
        return nullptr;
    // Placement new value-initialises every field to its default before the real sample rate is
    // stored.
    HolderData* d = new (moduleData(record)) HolderData();
    d->sampleRate = values.sampleRate;
    // The bounds are recomputed for the line's rate. At 48000 Hz loopEnd becomes 480 + 512 = 992.
    updateLoopBounds(*d);
    record->tick = holderSample;
    record->processBlock = holderBlock;
    record->getParameterValue = holderGetPanelValue;
    record->handleMessage = holderHandleMessage;
    record->saveState = holderSaveValues;
    record->loadState = holderLoadValues;
    return record;
}

} // namespace qel
