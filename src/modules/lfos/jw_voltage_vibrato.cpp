// "jw_voltage_vibrato": the delayed, faded-in vibrato with a wheel-driven depth and a per-note
// rate error.
#include "modules/lfos/jw_voltage_vibrato.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modular/gain_stages.h"
#include "modular/record_controls.h"
#include "dsp/vibrato_phase.h"
#include "dsp/lfo_sine.h"
#include "platform/c_locale.h"

#include <cstdarg>
#include <new>

namespace qel {

namespace {

// Upper bound of both depth parameters, modwheel_depth and amount.
constexpr float kMaximumDepth = 0.16666667f;
// A gate sample counts as high at or above this level; only the step from low to high restarts the
// delay.
constexpr float kGateLevel = 0.1f;

using Data = JwVoltageVibratoData;

// The wheel of the followed channel, 0 .. 127; 0 without a MIDI state or when that channel has
// no state (a followed receive channel is not held by this module and may have been freed).
float wheelOf(const Data& d) noexcept
{
    // Before any service attaches a MIDI state, or with an index outside the channel table, the
    // wheel reads as 0, so only the faded-in depth is left.
    if (!d.midi || d.channelIndex < 0 || d.channelIndex >= kMidiChannelStates)
        return 0.0f;
    const MidiChannelState* channel = d.midi->channels[d.channelIndex];
    return channel ? static_cast<float>(channel->modulationWheel) : 0.0f;
}

// Phase step per sample is the note's error factor times the rate over the sample rate; for
// example 5 Hz at 44100 with a factor of 1 gives about 0.000113.
float phaseIncrement(const Data& d) noexcept { return d.errorFactor * d.rate.getValue() / d.sampleRate; }

// Draws this note's error and starts the fade; answers this sample's vibrato, which has only the
// wheel's depth yet.
float startFade(Data& d, float& inc, float wheelDepth) noexcept
{
    const float r = static_cast<float>(d.random.next());
    // The factor is 1 plus error times a term built from the draw; with error at its minimum of 0
    // it stays exactly 1, so neither the rate nor the faded depth varies between notes.
    d.errorFactor = (1.0f - r * 6.103702e-05f) * d.error.getValue() + 1.0f;
    // The caller's increment is updated through the reference, so the rest of the block already
    // runs at this note's rate.
    inc = phaseIncrement(d);
    // A fade at position 0 or below skips the ramp and opens the full faded depth at once.
    if (d.fade.position <= 0.0f) {
        d.fadeLevel = 1.0f;
        d.fadeTarget = 1.0f;
        d.remaining = 0;
        d.stage = Data::kFull;
    } else {
        // Fade length in samples, truncated; for example 0.5 s at 44100 gives 22050.
        const int32_t m = truncateToInt(static_cast<double>(d.fade.getValue() * d.sampleRate));
        d.remaining = m;
        d.fadeTarget = 1.0f;
        // With a length under one sample the level jumps to 1; the stage still reads kFade, but
        // remaining is 0, so the next sample moves it to kFull.
        if (m == 0)
            d.fadeLevel = 1.0f;
        else
            d.fadeIncrement = (1.0f - d.fadeLevel) / static_cast<float>(m);
        d.stage = Data::kFade;
    }
    // This sample ignores fadeLevel even when it was just set to 1; the faded part first sounds on
    // the next sample.
    d.phase = stepVibratoPhase(d.phase, inc);
    return lfoSine(d.phase) * wheelDepth;
}

void jwVoltageVibratoBlock(CModule* record, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out || n <= 0)
        return;
    Data& d = *jwVoltageVibratoData(record);
    const float* gate = inputOrSilence(record, 1);
    const float* in = inputOrSilence(record, 2);
    // When switched off the input passes through unchanged, and phase, gate and fade state stay
    // frozen until it is switched on again.
    if (d.onOff.getPosition() == 0) {
        copyBlock(in, out, n);
        return;
    }
    // Taken at the block's start; a fade that begins inside the block replaces it with the new
    // note's increment.
    float inc = phaseIncrement(d);
    // Read once per block, so a wheel move takes effect at the next block; the scale makes wheel
    // 127 give the full modwheel depth.
    const float wheelDepth =
        d.modwheelDepth.position != 0.0f ? d.modwheelDepth.getValue() * 0.007874016f * wheelOf(d) : 0.0f;
    // The faded-in depth shrinks as the rate grows: the error factor of the block's start.
    const float fadedDepth = d.amount.position != 0.0f ? (2.0f - d.errorFactor) * d.amount.getValue() : 0.0f;
    for (int i = 0; i < n; ++i) {
        const float g = gate[i];
        float vibrato = 0.0f;
        // A rising gate zeroes level and target, so until the fade starts the vibrato has only the
        // wheel's depth.
        if (!d.lastGate && g >= kGateLevel) {
            d.fadeLevel = 0.0f;
            d.fadeTarget = 0.0f;
            const int32_t delay = truncateToInt(static_cast<double>(d.delay.getValue() * d.sampleRate));
            if (delay > 0) {
                // The gate's own sample counts as the first delay sample; 0.05 s at 44100 is 2205
                // samples, this one plus 2204 more, and the fade starts on the next.
                d.remaining = delay - 1;
                d.stage = Data::kDelay;
                d.phase = stepVibratoPhase(d.phase, inc);
                vibrato = lfoSine(d.phase) * wheelDepth;
            } else {
                // A delay shorter than one sample starts the fade on the gate's own sample.
                vibrato = startFade(d, inc, wheelDepth);
            }
        } else if (d.stage == Data::kDelay) {
            // During the delay the phase keeps running, so the vibrato stays continuous when the
            // faded depth enters.
            if (d.remaining > 0) {
                --d.remaining;
                d.phase = stepVibratoPhase(d.phase, inc);
                vibrato = lfoSine(d.phase) * wheelDepth;
            } else {
                vibrato = startFade(d, inc, wheelDepth);
            }
        } else {
            d.phase = stepVibratoPhase(d.phase, inc);
            // The level used is the one from before this sample's increment.
            vibrato = lfoSine(d.phase) * (d.fadeLevel * fadedDepth + wheelDepth);
            if (d.stage == Data::kFade) {
                if (d.remaining > 0) {
                    // Linear ramp; once remaining reaches 0 the following sample only switches the
                    // stage to kFull, and the level stays where the ramp left it.
                    d.fadeLevel = d.fadeLevel + d.fadeIncrement;
                    --d.remaining;
                } else {
                    d.stage = Data::kFull;
                }
            }
        }
        // The vibrato is added to the input rather than multiplied with it.
        out[i] = in[i] + vibrato;
        // Stored after the sample is processed, so a gate held high across many blocks starts the
        // delay only once.
        d.lastGate = g >= kGateLevel;
    }
}

// Kind 0: the MIDI input state of the channel the module follows.
int jwVoltageVibratoAcceptsService(CModule* record, int kind)
{
    // Answers channelIndex + 1 for the MIDI input kind, so even index 0 gives a non-zero answer;
    // any other kind is refused with 0.
    return kind == kServiceMidiInput ? jwVoltageVibratoData(record)->channelIndex + 1 : 0;
}

int jwVoltageVibratoAttachService(CModule* record, int kind, ...)
{
    if (kind != kServiceMidiInput)
        return 0;
    Data& d = *jwVoltageVibratoData(record);
    va_list arguments;
    va_start(arguments, kind);
    // The state is not owned and may be null; wheelOf then reads 0.
    d.midi = va_arg(arguments, MidiInputState*);
    va_end(arguments);
    // An automatic channel is resolved again on every attach, omni mapping to kOmniChannel and
    // otherwise to the state's receive channel.
    if (d.automaticChannel && d.midi)
        d.channelIndex = d.midi->isOmni() ? kOmniChannel : d.midi->receiveChannel();
    return 1;
}

// A reset finishes any fade at once: after a fade has started the level jumps to 1, but during a
// delay the target is still 0, so the faded depth stays off until the next rising gate.
void jwVoltageVibratoReset(CModule* record)
{
    Data& d = *jwVoltageVibratoData(record);
    d.fadeLevel = d.fadeTarget;
    d.remaining = 0;
    d.stage = Data::kFull;
}

// The data was built with placement new, so its destructor must be run explicitly.
void jwVoltageVibratoDestroy(CModule* record) { jwVoltageVibratoData(record)->~JwVoltageVibratoData(); }

} // namespace

CModule* create_jw_voltage_vibrato(const char* line)
{
    float rate = 0.0f;
    int bufferSize = 0;
    int channel = -1;
    char name[64] = {};
    // Rate, buffer size and channel are required and the name is optional; !(rate > 0) also
    // rejects NaN.
    if (!line || cSscanf(line, "%f %d %d %63s", &rate, &bufferSize, &channel, name) < 3 || !(rate > 0.0f)) {
        setEngineDiagnostic("can't create module jw_voltage_vibrato from \"%.120s\"\n", line ? line : "");
        return nullptr;
    }
    // Channel states exist for 0 .. 16 only; 17 and beyond would read past them.
    if (channel < 0 || channel > 16) {
        setEngineDiagnostic("can't create module jw_voltage_vibrato: MIDI channel %d is not within 0 .. 16\n", channel);
        return nullptr;
    }
    // Room is allocated for the data behind the header; initModule sets up two inputs and one
    // output.
    CModule* record = allocateModuleRecord(sizeof(Data));
    if (!record || !initModule(record, 2, 1)) {
        setEngineDiagnostic("can't allocate memory for module jw_voltage_vibrato\n");
        freeModuleRecord(record);
        return nullptr;
    }
    Data* d = nullptr;
    // If the constructor itself throws, d stays null, so only the record is freed; after that, a
    // throwing init also destroys the data.
    try {
        d = new (moduleData(record)) Data();
        d->onOff.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 9);
        d->error.init(2, 0.0f, 0.2f, 0.0f, "error", 0);
        d->delay.init(3, 0.05f, 5.0f, 0.05f, "delay", 15);
        d->fade.init(4, 0.05f, 5.0f, 0.05f, "fade", 15);
        d->rate.init(5, 0.25f, 10.0f, 0.25f, "rate", 3);
        d->modwheelDepth.init(6, 0.0002f, kMaximumDepth, 0.0002f, "modwheel_depth", 0);
        d->amount.init(7, 0.0002f, kMaximumDepth, 0.0002f, "amount", 0);
    } catch (...) {
        if (d)
            d->~JwVoltageVibratoData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module jw_voltage_vibrato\n");
        return nullptr;
    }
    d->sampleRate = rate;
    // Channel 0 follows the synth's receive channel and starts at index 0 until a MIDI state
    // attaches; channels 1 to 16 map to indices 0 to 15.
    d->automaticChannel = channel == 0;
    d->channelIndex = channel == 0 ? 0 : channel - 1;
    record->destroy = jwVoltageVibratoDestroy;
    record->processBlock = jwVoltageVibratoBlock;
    record->attachService = jwVoltageVibratoAttachService;
    record->acceptsService = jwVoltageVibratoAcceptsService;
    record->reset = jwVoltageVibratoReset;
    setModuleInstanceName(record, name);
    setModuleTypeName(record, "jw_voltage_vibrato");
    // Parameters are registered in this order, the on/off switch first.
    for (Parameter* p : {static_cast<Parameter*>(&d->onOff), static_cast<Parameter*>(&d->error),
                         static_cast<Parameter*>(&d->delay), static_cast<Parameter*>(&d->fade),
                         static_cast<Parameter*>(&d->rate), static_cast<Parameter*>(&d->modwheelDepth),
                         static_cast<Parameter*>(&d->amount)})
        addModuleParameter(record, p, 0);
    return record;
}

} // namespace qel
