// "jw_sync_chorus": the LFO's cycle is re-estimated at every clock pulse so that it ends when the
// cycle's last pulse is due; three block callbacks, one per variant, read two rings by four points.
#include "modules/effects/modulation/jw_sync_chorus.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "modular/sync_clock_settings.h"
#include "dsp/lfo_sine.h"
#include "params/display_text.h"
#include "dsp/fast_pow2.h"
#include "dsp/sync_division.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <string>

namespace qel {

namespace {

using Data = JwSyncChorusData;

// Ids 1 to 4 go to the shared sync clock settings through Clock below; the rest are handled in
// this file.
constexpr int kClockSource = 1;
constexpr int kTempoCoarse = 2;
constexpr int kTempoFine = 3;
constexpr int kSteps = 4;
constexpr int kAltTempo = 10;
constexpr int kDelay = 16;
constexpr int kMix = 17;
constexpr int kSpread = 18;
constexpr int kMode = 19;
constexpr int kDepth = 20;
constexpr int kFeedback = 21;
constexpr int kCompensation = 22;

constexpr int kLastDivision = kSyncDivisionCount - 1;
// At 44100 Hz the longest delay with its swing needs 44100 * 0.15 * 1.399 + 4, about 9258 samples,
// well inside this ring.
constexpr uint32_t kShortestRing = 32768;
// The largest ring, 1 MiB per channel, holds the longest delay up to 1.249 MHz; the factory refuses
// higher rates.
constexpr uint32_t kLongestRing = 1u << 18;
constexpr float kLongestDelay = 0.15f;      // seconds, the top of the delay range
constexpr float kWidestModulation = 1.399f; // the delay plus its largest swing, as a factor
// The four samples kept spare are the four-point read's reach past the tap.
constexpr float kMaxSampleRate = (static_cast<float>(kLongestRing) - 4.0f) / (kLongestDelay * kWidestModulation);

// ---- tempo and cycle ----

void applyTempo(Data& d) noexcept
{
    d.coarseValue = static_cast<float>(d.tempoCoarse);
    d.fineValue = static_cast<float>(d.tempoFine) * 0.1f;
    d.tempo = d.coarseValue + d.fineValue;
    // A tempo of 0 or below stops the own clock rather than toggling it on every sample.
    d.clock.halfPeriod = d.tempo > 0.0f ? TempoPulseClock::halfPeriodAt(d.sampleRate, d.tempo)
                                        : std::numeric_limits<float>::infinity();
    // The alternative tempo control follows the combined tempo, so both read back the same value.
    d.altTempo.setValue(d.tempo);
}

// Divisions past the list's end take its last one, whether set by a message or loaded.
void applySteps(Data& d) noexcept
{
    // Negative steps stay negative and, like 0, run free.
    d.steps = std::min(d.steps, kLastDivision);
    const float* beats = getSyncDivisionBeats();
    if (d.steps > 0) {
        // The cycle length in clock pulses is 60 times the division's beats, truncated; steps
        // above 0 also switch to the clock on input 1.
        d.pulsesPerCycle = truncateToInt(60.0f * beats[d.steps]);
        d.clockSource = 1;
    } else {
        // Free running uses the own clock, with a length of 6 times the beats of division 7.
        d.pulsesPerCycle = truncateToInt(6.0f * beats[7]);
        d.clockSource = 0;
    }
}

void pulse(Data& d) noexcept
{
    // A new cycle starts from phase 0 at the first pulse after the count is complete.
    if (d.pulseCount >= d.pulsesPerCycle) {
        d.phase = 0.0f;
        d.pulseCount = 0;
    }
    const int32_t interval = d.samplesSincePulse;
    // The phase still to go is spread over the pulses left at the last interval: phase 0.5, 4
    // pulses per cycle, 2 counted and 100 samples since the last pulse give 0.5 / (2 * 100) =
    // 0.0025 per sample, reaching 1 after 200 samples. An interval of 0 holds the phase until the
    // next pulse.
    d.increment = interval == 0 ? 0.0f
                                : (1.0f - d.phase) / (static_cast<float>(d.pulsesPerCycle - d.pulseCount) *
                                                      static_cast<float>(interval));
    ++d.pulseCount;
    d.samplesSincePulse = 0;
}

// ---- delay lines ----

uint32_t delaySamples(const Data& d, float factor) noexcept
{
    // Truncated: at 44100 Hz a delay of 0.04 s is 1764 samples, and with factor 0.42 it is 740.
    return static_cast<uint32_t>(truncateToInt(d.sampleRate * d.delay.getValue() * factor));
}

// The base delay and the second voice's offset, counted from read index r.
void placeWriteIndices(Data& d, uint32_t r) noexcept
{
    // The writer runs the delay ahead of the reader, so reading at r hears the signal written that
    // many samples ago.
    d.writeIndex = (r + delaySamples(d, 1.0f)) & d.ringMask;
    // The second reader sits 0.42 of the delay ahead of the first, so its own delay is shorter:
    // 1764 - 740 = 1024 samples in the example above.
    d.secondReadIndex = (r + delaySamples(d, 0.42f)) & d.ringMask;
}

// Bounded input only (|x| well inside the integer range): the fraction x - floor(x).
float fraction(float x) noexcept
{
    // The cast truncates toward zero, so a negative x is stepped down one: -0.25 gives whole -1
    // and fraction 0.75.
    int32_t whole = static_cast<int32_t>(x);
    if (static_cast<float>(whole) > x)
        --whole;
    return x - static_cast<float>(whole);
}

int32_t floorToInt(float x) noexcept
{
    int32_t whole = static_cast<int32_t>(x);
    if (static_cast<float>(whole) > x)
        --whole;
    return whole;
}

// The signal at r - 1 - m.
float leftTap(const float* ring, uint32_t mask, uint32_t r, float m) noexcept
{
    // m = 2.25 gives whole 2 and fraction 0.25, reading ring[r - 2] back to ring[r - 5]; unsigned
    // subtraction wraps and the mask folds it into the ring, which needs a power-of-two length, as
    // jwSyncChorusRingLength gives.
    const int32_t whole = floorToInt(m);
    const FourPointWeights q = fourPointWeights(m - static_cast<float>(whole));
    const uint32_t i = r - static_cast<uint32_t>(whole);
    return q.q0 * ring[i & mask] + q.q1 * ring[(i - 1u) & mask] + q.q2 * ring[(i - 2u) & mask] +
           q.q3 * ring[(i - 3u) & mask];
}

// The signal at r - 2 + m: the tap moves the other way.
float rightTap(const float* ring, uint32_t mask, uint32_t r, float m) noexcept
{
    const int32_t whole = floorToInt(m);
    const FourPointWeights q = fourPointWeights(m - static_cast<float>(whole));
    // The index moves forward with m and the weights are reversed, so a growing m reads newer
    // samples.
    const uint32_t i = r + static_cast<uint32_t>(whole);
    return q.q3 * ring[i & mask] + q.q2 * ring[(i - 1u) & mask] + q.q1 * ring[(i - 2u) & mask] +
           q.q0 * ring[(i - 3u) & mask];
}

// ---- block ----

// Held to [low, high]; a value that is not a number takes the bottom.
float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

template <class P>
float linearControl(P& p) noexcept
{
    // The glide's current value plus the modulation's current offset, held to the parameter's
    // range.
    return holdTo(p.ramp().current + p.modulation.ramp.current, p.lower, p.upper);
}

// Unmodulated, the power of two is 1 exactly and is skipped.
template <class P>
float octaveControl(P& p) noexcept
{
    const float octaves = p.modulation.ramp.current;
    const float value = p.ramp().current;
    return holdTo(octaves == 0.0f ? value : value * fastPow2(octaves), p.lower, p.upper);
}

template <class P>
void advance(P& p) noexcept
{
    // Each call moves both glides one sample; snap below jumps both to their targets.
    p.ramp().advance();
    p.modulation.ramp.advance();
}

template <class P>
void snap(P& p) noexcept
{
    p.ramp().snap();
    p.modulation.ramp.snap();
}

float compensationGain(Data& d, float mix) noexcept
{
    // The gain is cached against the mix, so the sine runs only when the mix changes, and gainMix
    // starts at -1 so the first call computes. Mix 0 or 1 gives gain 1, mix 0.5 about 1.414.
    if (mix != d.gainMix) {
        d.gainMix = mix;
        d.gain = 1.4142135f * std::sin(1.5707964f * mix + 0.7853982f);
    }
    return d.gain;
}

// Variant 0: stereo flanger, the channels modulated in opposite directions; 1: two-voice chorus
// without feedback; 2: one voice, both channels alike.
template <int kVariant>
void chorusBlock(CModule* record, int n)
{
    Data& d = *jwSyncChorusData(record);
    float* outLeft = getOutputSamples(record, 1);
    float* outRight = getOutputSamples(record, 2);
    if (n <= 0 || !outLeft || !outRight)
        return;
    // The glides asked to end by a reset jump to their targets here, before the block's first
    // sample is made.
    if (d.resetPending) {
        snap(d.mix);
        snap(d.spread);
        snap(d.depth);
        snap(d.feedback);
        d.resetPending = false;
    }
    const float* clockIn = inputOrSilence(record, 1);
    const float* inLeft = inputOrSilence(record, 2);
    const float* inRight = inputOrSilence(record, 3);
    float* const left = d.left;
    float* const right = d.right;
    const uint32_t mask = d.ringMask;
    const float rate = d.sampleRate;
    // A negative delay (only a state text can give one) is not modulated.
    float delaySwing = 0.399f * d.delay.getValue();
    if (!(delaySwing >= 0.0f))
        delaySwing = 0.0f;
    uint32_t w = d.writeIndex;
    uint32_t r = d.readIndex;
    uint32_t r2 = d.secondReadIndex;
    float previousLeft = d.previousLeft;
    float previousRight = d.previousRight;
    for (int i = 0; i < n; ++i) {
        // A pulse resets the LFO's step before this sample's phase is used.
        if (d.clock.step(d.clockSource, clockIn[i]))
            pulse(d);
        const float depth = octaveControl(d.depth);
        const float mix = linearControl(d.mix);
        // Depth is held to the swing: at a delay of 0.04 s the swing is 0.01596 s, so a depth of
        // 0.05 s gives an amplitude of 0.01596 s, about 704 samples at 44100 Hz.
        const float amp = delaySwing < depth ? delaySwing : depth;
        const float gain = d.compensation != 0 ? compensationGain(d, mix) : 1.0f;
        const float m = lfoSine(fraction(d.phase)) * rate * amp;
        const float x = inLeft[i];
        const float y = inRight[i];
        float yl;
        float yr;
        if constexpr (kVariant == 1) {
            left[w] = x;
            right[w] = y;
            // The second voice's phase sits a quarter cycle from the first and runs the opposite
            // way; fraction keeps it in [0, 1).
            const float m2 = lfoSine(fraction(0.25f - d.phase)) * rate * amp;
            yl = leftTap(left, mask, r, m) + leftTap(left, mask, r2, m2);
            yr = rightTap(right, mask, r, m) + rightTap(right, mask, r2, m2);
        } else {
            const float feedback = octaveControl(d.feedback);
            // The last wet output, scaled by feedback, is mixed into the input before it is
            // stored.
            left[w] = feedback * previousLeft + 1e-22f + x;
            right[w] = feedback * previousRight + 1e-22f + y;
            yl = leftTap(left, mask, r, m);
            // Variant 0 reads the right ring with the tap that moves the other way; variant 2 uses
            // the same tap on both rings.
            yr = kVariant == 0 ? rightTap(right, mask, r, m) : leftTap(right, mask, r, m);
        }
        if constexpr (kVariant == 2) {
            outLeft[i] = (yl * mix + x * (1.0f - mix)) * gain;
            outRight[i] = (yr * mix + y * (1.0f - mix)) * gain;
        } else {
            const float spread = linearControl(d.spread);
            // Spread cross-mixes the voices: 0.5 gives each channel the same half-and-half blend,
            // 0.75 gives the left 0.75 of the right voice and 0.25 of its own.
            const float wetLeft = spread * yr + (1.0f - spread) * yl;
            const float wetRight = spread * yl + (1.0f - spread) * yr;
            outLeft[i] = (wetLeft * mix + x * (1.0f - mix)) * gain;
            outRight[i] = (wetRight * mix + y * (1.0f - mix)) * gain;
        }
        previousLeft = yl;
        previousRight = yr;
        advance(d.mix);
        advance(d.depth);
        // Only the controls a variant reads are advanced; the others hold where they are.
        if constexpr (kVariant != 2)
            advance(d.spread);
        if constexpr (kVariant != 1)
            advance(d.feedback);
        // The phase stops once at or past 1, so it may overshoot by one step; fraction wraps that,
        // 1.002 reading as 0.002.
        if (d.phase < 1.0f)
            d.phase += d.increment;
        // Held at the top so a stopped clock can't overflow the count.
        if (d.samplesSincePulse < INT32_MAX)
            ++d.samplesSincePulse;
        // All three indices move together, so the distances set by placeWriteIndices stay fixed.
        w = (w + 1u) & mask;
        r = (r + 1u) & mask;
        r2 = (r2 + 1u) & mask;
    }
    d.writeIndex = w;
    d.readIndex = r;
    d.secondReadIndex = r2;
    d.previousLeft = previousLeft;
    d.previousRight = previousRight;
}

void installVariant(CModule* record, const Data& d) noexcept
{
    // Modes 0 and 2 pick their variants; any other value, negative ones included, gets variant 1.
    if (d.mode == 0)
        record->processBlock = chorusBlock<0>;
    else if (d.mode == 2)
        record->processBlock = chorusBlock<2>;
    else
        record->processBlock = chorusBlock<1>;
}

// ---- messages, panel, state ----

// The clock's four settings, as the sync LFOs have them.
struct Clock {
    using Data = JwSyncChorusData;
    // The ids the shared sync clock helpers use to find this module's clock settings; the two
    // hooks route to applyTempo and applySteps.
    static constexpr SyncClockSettingIds ids{
        .clockSource = kClockSource, .tempoCoarse = kTempoCoarse, .tempoFine = kTempoFine, .steps = kSteps};
    static void recomputeTempo(Data& d) noexcept { applyTempo(d); }
    static void recomputeSteps(Data& d) noexcept { applySteps(d); }
};

int chorusHandleMessage(CModule* record, ParameterMessage* message)
{
    Data& d = *jwSyncChorusData(record);
    const float v = messagePosition(message);
    const int32_t n = messagePositionInteger(message);
    // The four clock settings are tried first; anything else falls to the switch.
    if (applySyncClockSetting<Clock>(d, message->parameterId, n))
        return 0;
    switch (message->parameterId) {
    case kAltTempo: {
        d.altTempo.setPositionFloat(v);
        const float value = d.altTempo.getValue();
        // The tempo is split into whole beats and tenths, truncating: 98.37 gives coarse 98 and
        // fine 3, so applyTempo sets the tempo, and this control, to 98.3.
        d.tempoCoarse = truncateToInt(static_cast<double>(value));
        d.tempoFine = truncateToInt(static_cast<double>((value - static_cast<float>(d.tempoCoarse)) * 10.0f));
        applyTempo(d);
        break;
    }
    case kDelay:
        d.delay.setPositionFloat(v);
        // The reader stays where it is while the writer and the second reader jump to the new
        // distances; the rings are not cleared.
        placeWriteIndices(d, d.readIndex);
        break;
    case kMix:
        d.mix.setPositionFloat(v);
        break;
    case kSpread:
        d.spread.setPositionFloat(v);
        break;
    case kMode:
        d.mode = n;
        installVariant(record, d);
        break;
    case kDepth:
        d.depth.setPositionFloat(v);
        break;
    case kFeedback:
        d.feedback.setPositionFloat(v);
        break;
    case kCompensation:
        d.compensation = n;
        break;
    default:
        return defaultHandleMessage(record, message);
    }
    return 0;
}

int chorusGetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    const Data& d = *jwSyncChorusData(record);
    int32_t value = 0;
    if (syncClockSettingValue<Clock>(d, id, value)) {
        answerPosition(record, id, value, out);
        return 0;
    }
    switch (id) {
    case kAltTempo: value = d.altTempo.getPosition(); break;
    case kDelay: value = d.delay.getPosition(); break;
    case kMix: value = d.mix.getPosition(); break;
    case kSpread: value = d.spread.getPosition(); break;
    case kMode: value = d.mode; break;
    case kDepth: value = d.depth.getPosition(); break;
    case kFeedback: value = d.feedback.getPosition(); break;
    case kCompensation: value = d.compensation; break;
    default:
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, value, out);
    return 0;
}

// What was set, not where its glide has got to: a rate change saves the state, maybe while a glide
// is under way (as it is right after the graph script's messages), and loads it into a fresh record,
// which would otherwise keep the value the glide started from.
template <class P>
float setting(const P& p) noexcept
{
    return p.data.ramp.target;
}

int chorusSave(CModule* record, std::ostream& out, const char* indent)
{
    const Data& d = *jwSyncChorusData(record);
    for (const auto& [key, field] : syncClockSavedSettings(d))
        writeStateLine(out, indent, key, *field);
    // The delay has no glide, so its value is written; the smoothed controls write their targets
    // through setting.
    writeStateLine(out, indent, "delay                ", d.delay.getValue());
    writeStateLine(out, indent, "mix                  ", setting(d.mix));
    writeStateLine(out, indent, "spread               ", setting(d.spread));
    writeStateLine(out, indent, "depth                ", setting(d.depth));
    writeStateLine(out, indent, "feedback             ", setting(d.feedback));
    writeStateLine(out, indent, "mode                 ", d.mode);
    return 0;
}

int chorusLoad(CModule* record, std::istream& in)
{
    Data& d = *jwSyncChorusData(record);
    // A name whose value is missing ends the block: the closing brace is never taken for a value.
    std::string name;
    std::string value;
    while (readControlPair(in, name, value)) {
        if (loadSyncClockSetting(d, name, value, readSavedInteger))
            continue;
        if (name == "mode") {
            d.mode = readSavedInteger(value);
            // The variant is installed as soon as the mode is read.
            installVariant(record, d);
        } else if (name == "delay") {
            d.delay.setValue(readSavedNumber(value));
            // A loaded delay restarts the reader at 0 and places the writer and the second reader
            // from there.
            d.readIndex = 0;
            placeWriteIndices(d, 0);
        } else if (name == "mix") {
            d.mix.setValue(readSavedNumber(value));
        } else if (name == "spread") {
            d.spread.setValue(readSavedNumber(value));
        } else if (name == "depth") {
            d.depth.setValue(readSavedNumber(value));
        } else if (name == "feedback") {
            d.feedback.setValue(readSavedNumber(value));
        }
    }
    // Tempo and steps are applied once, after every pair is read, so the clock source applySteps
    // picks overrides any loaded one.
    applyTempo(d);
    applySteps(d);
    reportPanelValues(record, {kClockSource, kAltTempo, kTempoCoarse, kTempoFine, kSteps, kDelay, kMix, kSpread,
                               kDepth, kFeedback, kMode});
    return 0;
}

// The ring indices stay; at a rate whose delays the ring can't hold, the taps wrap around it.
void chorusSetSampleRate(CModule* record, int rate)
{
    if (rate <= 0)
        return;
    Data& d = *jwSyncChorusData(record);
    d.sampleRate = static_cast<float>(rate);
    // The clock's half-period is recomputed for the new rate.
    applyTempo(d);
}

void clearLines(Data& d) noexcept
{
    // The fed-back outputs are zeroed with the rings, so nothing from before the clear comes back.
    d.readIndex = 0;
    placeWriteIndices(d, 0);
    d.previousLeft = 0.0f;
    d.previousRight = 0.0f;
    std::fill_n(d.left, d.ringMask + 1u, 0.0f);
    std::fill_n(d.right, d.ringMask + 1u, 0.0f);
}

// The clock and the LFO run on; the glides end at the next block.
void chorusReset(CModule* record)
{
    Data& d = *jwSyncChorusData(record);
    clearLines(d);
    d.resetPending = true;
}

// Data was built by placement new in the record, so its destructor is run by hand; the record's
// memory is not freed here.
void chorusDestroy(CModule* record) { jwSyncChorusData(record)->~JwSyncChorusData(); }

// sizeof(Data) rounded up to a multiple of 64 bytes, where the rings start: 300 bytes would give
// 320.
constexpr std::size_t ringOffset() noexcept { return (sizeof(Data) + 63u) & ~std::size_t{63}; }

} // namespace

uint32_t jwSyncChorusRingLength(float sampleRate) noexcept
{
    const double needed = static_cast<double>(sampleRate) * kLongestDelay * kWidestModulation + 4.0;
    uint32_t length = kShortestRing;
    // Doubles from 32768 until the need is met or the largest ring is reached: at 192000 Hz the
    // need is about 40295 samples, giving 65536.
    while (static_cast<double>(length) < needed && length < kLongestRing)
        length <<= 1;
    return length;
}

CModule* create_jw_sync_chorus(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("jw_sync_chorus", line, false, values))
        return nullptr;
    // A rate above kMaxSampleRate is refused before any memory is taken.
    if (values.sampleRate > kMaxSampleRate) {
        setEngineDiagnostic("can't create module jw_sync_chorus from \"%.120s\": the sample rate is above %.0f Hz\n",
                            line, static_cast<double>(kMaxSampleRate));
        return nullptr;
    }
    const uint32_t ring = jwSyncChorusRingLength(values.sampleRate);
    // Room for Data, padded, then two rings of ring floats each; three inputs and two outputs.
    CModule* record = makeControlModuleRecord("jw_sync_chorus", ringOffset() + 2u * ring * sizeof(float), 3, 2,
                                              values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    const float rate = values.sampleRate;
    // Glides last 50 ms in samples, 2205 at 44100 Hz, fixed here at creation.
    const int ramp = truncateToInt(static_cast<double>(rate * 0.05f));
    try {
        d = new (moduleData(record)) Data();
        d->delay.init(kDelay, 0.001f, 0.15f, 0.04f, "delay", 0);
        d->mix.init(kMix, 0.0f, 1.0f, 0.0f, ramp, "mix", 2);
        d->spread.init(kSpread, 0.5f, 1.0f, 0.5f, ramp, "spread", 0);
        d->depth.init(kDepth, 0.0001f, 0.05f, 0.0005f, ramp, "depth", 0);
        d->feedback.init(kFeedback, 0.01f, 0.999f, 0.01f, ramp, "feedback", 0);
        d->altTempo.init(kAltTempo, 2.0f, 240.0f, 60.0f, "alt_tempo", 13);
    } catch (...) {
        if (d)
            d->~JwSyncChorusData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module jw_sync_chorus\n");
        return nullptr;
    }
    // The rate is set before applyTempo, which derives the clock's half-period from it.
    d->sampleRate = rate;
    d->left = reinterpret_cast<float*>(static_cast<char*>(moduleData(record)) + ringOffset());
    d->right = d->left + ring;
    d->ringMask = ring - 1u;
    record->handleMessage = chorusHandleMessage;
    record->getParameterValue = chorusGetPanelValue;
    record->saveState = chorusSave;
    record->loadState = chorusLoad;
    record->setSampleRate = chorusSetSampleRate;
    record->reset = chorusReset;
    record->destroy = chorusDestroy;
    applyTempo(*d);
    applySteps(*d);
    // clearLines needs the rings and mask set above; installVariant then gives the record its
    // block callback.
    clearLines(*d);
    installVariant(record, *d);
    addModuleParameter(record, &d->altTempo, 0);
    addModuleParameter(record, &d->spread, 0);
    addModuleParameter(record, &d->feedback, 0);
    addModuleParameter(record, &d->mix, 0);
    addModuleParameter(record, &d->depth, 0);
    return record;
}

} // namespace qel
