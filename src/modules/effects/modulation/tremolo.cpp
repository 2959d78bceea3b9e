// The tremolo family's shared record and the three classic variants: block, parameter rules, factories.
#include "modules/effects/modulation/tremolo.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "dsp/fast_pow2.h"

#include <new>

namespace qel {

namespace {

// Parameter ids as the record registers them; kLed is not registered here and is only written to
// the host by stepLed, and kDepth + kCompanion is the companion id of depth as
// tremoloParameterChanged receives it.
constexpr int kOnOff = 65535;
constexpr int kDepth = 2;
constexpr int kWaveType = 3;
constexpr int kWaveMix = 4;
constexpr int kMonoStereo = 5;
constexpr int kLed = 6;
constexpr int kSpeed = 9;
constexpr int kSync = 10;
constexpr int kFrequency = 11;
constexpr int kCompanion = ModulatableParameterInterface::kCompanionIdOffset;

// Clamps v to low..high; the negated comparison also sends NaN to low, so holdTo(NaN, 0, 1) is 0
// and holdTo(1.3, 0, 1) is 1.
float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

// 20 ms in samples, the length of the depth, make-up and total-depth glides: 0.02 * 44100 gives
// 882.
int rampLength(float rate) noexcept { return tremoloSamples(0.02f, rate); }

// Make-up gain for the centred variant 3 only: 2 to the power of -depth/2, so depth 0 gives 1 and
// depth 1 about 0.707; the other variants keep unity gain.
float makeupOf(const TremoloData& d) noexcept
{
    return d.variant >= 3 ? fastPow2(-0.5f * d.depthRamp.current) : 1.0f;
}

// Per sample it steps the depth glide every fifth sample and retargets the make-up gain, advances
// the clock from the clock and reset inputs, and updates the LED. It then scales each channel by g
// * (1 + m), where m is the depth times the triangle-to-square blend. With depth 0.5 and mix 0 on
// variant 1, phase 0 gives m = -0.5 (half level) and phase 0.5 gives m = 0.5 (1.5 times).
void tremoloBlock(CModule* record, int n)
{
    TremoloData& d = *tremoloData(record);
    float* out1 = getOutputSamples(record, 1);
    float* out2 = getOutputSamples(record, 2);
    // Without both outputs, or with no samples, nothing is written and speedLoaded keeps its
    // value.
    if (!out1 || !out2 || n <= 0)
        return;
    d.speedLoaded = false; // a load is over once blocks run again
    const int variant = d.variant;
    // Variant 1 takes its audio on input 1 and asks for port 0 as clock and reset; variants 2 and
    // 3 take audio on 3, the clock on 1 and reset on 2.
    const float* left = inputOrSilence(record, variant == 1 ? 1 : 3);
    const float* right = left;
    // A free input 4 reads the pool's silence: the stereo variant then plays input 3 on both sides.
    if (variant >= 3 && record->inputCount >= 4 && record->inputs[3] && record->inputs[3]->state != kPortFreeInput)
        right = inputOrSilence(record, 4);
    const float* clockIn = inputOrSilence(record, variant == 1 ? 0 : 1);
    const float* resetIn = inputOrSilence(record, variant == 1 ? 0 : 2);
    const bool on = d.onOff.data.value != 0;
    const bool stereo = d.monoStereo.data.value != 0;
    // The mix and the speed modulation are read once per block, so their changes land at block
    // boundaries; the clock rate is scaled by 2 to the power of the modulation, so +1 doubles it.
    const float mix = d.mixValue();
    const float rateFactor = fastPow2(d.speed.modulation.ramp.current);
    const bool centred = variant >= 3;

    // After a reset, the make-up gain jumps to the value for the current depth instead of gliding
    // from whatever gain the previous run left.
    d.makeup.setTarget(makeupOf(d));
    if (d.makeupSnap) {
        d.makeupSnap = false;
        d.makeup.snap();
    }
    // moving is sampled once per block and cleared by stepDepth once the glide has arrived, so a
    // settled depth costs no further steps in the block.
    bool moving = d.depthRamp.current != d.depthRamp.target;
    for (int i = 0; i < n; ++i) {
        if (moving && d.stepDepth(moving))
            d.makeup.setTarget(makeupOf(d));
        const float g = d.makeup.advance();
        d.clock.tick(resetIn[i], clockIn[i], rateFactor);
        const float p = d.clock.phase;
        d.stepLed(record, p);
        // When switched off with no fade left, the input passes through untouched, and the square
        // is not advanced, so it keeps its half-cycle state.
        if (!on && !d.fading) {
            out1[i] = left[i];
            out2[i] = right[i];
            continue;
        }
        // A switch-off fade ends once the depth glide has stopped at its zero target; that sample
        // is still shaped with m at 0, and later ones pass through.
        if (d.fading && !moving)
            d.fading = false;
        const float t = TremoloData::triangle(p, centred);
        const float s = d.squareAt(p);
        // m blends triangle and square by mix: with mix 0.5, t = 0.2 and s = 1 the wave is 0.6,
        // and m is 0.6 times the depth.
        const float m = d.depthRamp.current * (t + mix * (s - t));
        out1[i] = left[i] * g * (1.0f + m);
        // Stereo mode gives the right channel 1 - m, so the two sides swell in opposite phase;
        // mono applies 1 + m to both.
        out2[i] = right[i] * g * (stereo ? 1.0f - m : 1.0f + m);
    }
}

// Restarts the square at 0 and puts the depth at its target without a glide. The depth glide
// length is recomputed from the current rate, since tremoloSetSampleRate only updates the clock.
// tickCounter 0 makes the next sample step the glide, and makeupSnap makes the next block jump the
// make-up gain.
void tremoloReset(CModule* record)
{
    TremoloData& d = *tremoloData(record);
    d.square.jumpTo(0.0f);
    d.depthRamp.length = rampLength(d.sampleRate);
    d.depthRamp.jumpTo(d.depthTarget());
    d.tickCounter = 0;
    d.makeupSnap = true;
}

} // namespace

float TremoloData::depthTarget() noexcept
{
    return holdTo(depth.getValue() + depth.modulation.ramp.current, 0.0f, 1.0f);
}

float TremoloData::mixValue() noexcept
{
    return holdTo(waveMix.getValue() + waveMix.modulation.ramp.current, 0.0f, 1.0f);
}

// ledCounter counts 2500 down to 0 before an update at -1, giving one update every 2502 calls. The
// value is a triangle of the phase in sixteenths: p 0.25 gives 4, p 0.5 gives 8 and p 0.75 gives
// 4. Only a changed value is reported.
void TremoloData::stepLed(CModule* record, float p) noexcept
{
    if (ledCounter-- >= 0)
        return;
    ledCounter = 2500;
    const int v = p < 0.5f ? static_cast<int>(16.0f * p) : static_cast<int>(16.0f - 16.0f * p);
    if (v == ledValue)
        return;
    ledValue = v;
    if (reportsValues(record))
        record->hostWriter->writeInt(record, kLed, 4 * v);
}

void tremoloApplySpeed(TremoloData& d) noexcept
{
    if (d.speed.getValue() != d.clock.tempo)
        d.clock.setTempo(d.speed.getValue());
}

void tremoloApplySync(TremoloData& d) noexcept
{
    d.clock.followDivision(d.syncIndex.data.value, d.speed.getValue());
}

void tremoloParameterChanged(CModule* record, int id, int cause)
{
    TremoloData& d = *tremoloData(record);
    switch (id) {
    // Only a change message starts a glide. Switching on restarts the depth from 0 and glides up
    // from the next sample. Switching off glides to 0 and sets fading, so the block keeps shaping
    // the sound until the glide ends.
    case kOnOff:
        if (cause != kChangeMessage)
            break; // the block reads the switch itself: a loaded 0 bypasses at once
        if (d.onOff.data.value != 0) {
            d.depthRamp.jumpTo(0.0f);
            d.tickCounter = 0;
            d.depthRamp.setTarget(d.depthTarget());
        } else {
            d.depthRamp.setTarget(0.0f);
            d.fading = true;
        }
        break;
    case kSpeed:
        // Marks that this state carried its own speed, for the frequency rule below. That rule
        // only sees a speed loaded before frequency, and the flag is cleared by the frequency case
        // or by the next block.
        if (cause == kChangeLoaded)
            d.speedLoaded = true;
        tremoloApplySpeed(d);
        break;
    case kSync:
        tremoloApplySync(d);
        break;
    case kFrequency:
        // States written before "speed" existed give the rate in Hz and run free. "tremolo" is
        // itself at version 1, so for it only a block without a "speed" line is such a state.
        if (cause == kChangeLoaded && getLoadedModuleVersion(record) <= 1 && !(d.variant == 1 && d.speedLoaded)) {
            // Legacy Hz become cycles per minute with sync off: 2 Hz gives a speed of 120.
            d.speed.setValue(d.frequency.getValue() * 60.0f);
            tremoloApplySpeed(d);
            d.syncIndex.setValue(0.0f);
            tremoloApplySync(d);
        }
        d.speedLoaded = false;
        break;
    // A loaded depth is taken at once with no glide. A changed depth glides only while switched
    // on; while off, the new target is picked up when the switch turns on.
    case kDepth:
    case kDepth + kCompanion:
        if (cause == kChangeLoaded) {
            d.depthRamp.jumpTo(d.depthTarget());
            d.tickCounter = 0;
        } else if (d.onOff.data.value != 0) {
            d.depthRamp.setTarget(d.depthTarget());
        }
        break;
    // wave_type sets the blend outright: 1 gives a pure square (mix 1), 0 a pure triangle (mix 0).
    case kWaveType:
        d.waveMix.setValue(d.waveType.data.value != 0 ? 1.0f : 0.0f);
        break;
    default:
        break;
    }
}

// Non-positive rates are ignored. Only the clock follows a new rate here. The depth glide length
// catches up in tremoloReset, the make-up and total-depth lengths stay as created, and the square
// length is recomputed at each edge.
void tremoloSetSampleRate(CModule* record, int rate)
{
    if (rate <= 0)
        return;
    TremoloData& d = *tremoloData(record);
    d.sampleRate = static_cast<float>(rate);
    d.clock.init(d.sampleRate);
}

// The data was placement-constructed in the record's memory, so only its destructor runs here.
void tremoloDestroy(CModule* record) { tremoloData(record)->~TremoloData(); }

// The record always carries the type name "tremolo"; typeId only goes to the line reader and the
// diagnostic. Any exception while the data is built or initialised destroys what was built and
// frees the record, and the call returns null.
CModule* makeTremoloRecord(const char* typeId, const char* line, int inputs, int outputs) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(typeId, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("tremolo", sizeof(TremoloData), inputs, outputs, values.instanceName);
    if (!record)
        return nullptr;
    TremoloData* d = nullptr;
    try {
        d = new (moduleData(record)) TremoloData();
        d->onOff.init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 9);
        d->syncIndex.init(kSync, 0.0f, 24.0f, 0.0f, "sync_index", 1);
        // speed spans 9 to 1150 cycles per minute, which is the legacy frequency range of 0.15 to
        // 19.17 Hz times 60.
        d->speed.init(kSpeed, 9.0f, 1150.0f, 120.0f, "speed", 13);
        d->depth.init(kDepth, 0.0f, 1.0f, 1.0f, "depth", 6);
        d->monoStereo.init(kMonoStereo, 0.0f, 1.0f, 0.0f, "mono_stereo", 17);
        d->waveType.init(kWaveType, 0.0f, 1.0f, 0.0f, "wave_type", 18);
        d->waveMix.init(kWaveMix, 0.0f, 1.0f, 0.0f, "wave_mix", 1);
        d->frequency.init(kFrequency, 0.15f, 19.17f, 1.0f, "frequency", 1);
        d->mpeOnOff.init(19, 0.0f, 1.0f, 1.0f, "MPEOnOff", 23);
    } catch (...) {
        if (d)
            d->~TremoloData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    const float rate = values.sampleRate;
    d->sampleRate = rate;
    d->makeup.length = rampLength(rate);
    d->depthRamp.length = rampLength(rate);
    // The depth glide starts at the plain depth without modulation.
    d->depthRamp.jumpTo(d->depth.getValue());
    d->totalDepth.length = rampLength(rate);
    d->clock.init(rate);
    record->destroy = tremoloDestroy;
    record->setSampleRate = tremoloSetSampleRate;
    return record;
}

CModule* createTremoloVariant(const char* typeId, const char* line, int variant) noexcept
{
    // Input counts by variant once it is clamped to 1..3: 1 for variant 1, 3 for variant 2, 4 for
    // variant 3; index 0 is never read.
    static constexpr int kInputs[] = {0, 1, 3, 4};
    variant = variant < 1 ? 1 : (variant > 3 ? 3 : variant);
    CModule* record = makeTremoloRecord(typeId, line, kInputs[variant], 2);
    if (!record)
        return nullptr;
    TremoloData& d = *tremoloData(record);
    d.variant = variant;
    // The variant number becomes the module version; the legacy frequency rule applies to loaded
    // versions up to 1.
    setModuleVersion(record, variant);
    record->processBlock = tremoloBlock;
    record->parameterChanged = tremoloParameterChanged;
    record->reset = tremoloReset;
    const uint32_t notLoadedOrSaved = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;
    addModuleParameter(record, &d.onOff, 0);
    addModuleParameter(record, &d.syncIndex, 0);
    addModuleParameter(record, &d.speed, 0);
    addModuleParameter(record, &d.depth, 0);
    addModuleParameter(record, &d.monoStereo, 0);
    // Variant 3 saves wave_mix instead of wave_type. Variants 1 and 2 neither load, save nor take
    // messages for wave_mix, so their blend follows wave_type alone.
    addModuleParameter(record, &d.waveType, variant >= 3 ? uint32_t{kEntryNeverSaved} : 0u);
    addModuleParameter(record, &d.waveMix, variant >= 3 ? 0u : notLoadedOrSaved);
    // frequency is hidden and ignores messages. Only variant 1 saves it, and none of the flags
    // stop it from being loaded, which the legacy rule needs.
    uint32_t frequencyFlags = kEntryHidden | kEntryIgnoresMessages;
    if (variant >= 2)
        frequencyFlags |= kEntryNeverSaved;
    addModuleParameter(record, &d.frequency, frequencyFlags);
    return record;
}

CModule* create_tremolo(const char* line) noexcept { return createTremoloVariant("tremolo", line, 1); }

} // namespace qel
