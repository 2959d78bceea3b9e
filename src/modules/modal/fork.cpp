// "fork": section updates at gate edges and periodic pitch checks, messages, panel values, state
// text and the MIDI channel service.
#include "modules/modal/fork.h"

#include "modular/midi_input_state.h"
#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modules/modal/exciter_record.h"
#include "dsp/modal_system.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <cmath>
#include <cstdarg>
#include <new>
#include <ostream>

namespace qel {

namespace {

// design switches off a section whose angle exceeds its limit; tone and noise use kToneLimit,
// while tine and partial use kTineLimit.
constexpr float kToneLimit = 2.8274333f; // 0.9 pi
constexpr float kTineLimit = 2.984513f;  // 0.95 pi
// On the damper path, this divided by the sample rate is the decay term, in place of the release
// rate.
constexpr float kChokeDecay = 586.70361f;
constexpr float kLn2 = 0.6931472f;

ForkData& dataOf(CModule* record) noexcept { return *static_cast<ForkData*>(moduleData(record)); }

// The one mode of a one-point string table of length `length`: its frequency and damping.
bool buildSection(ForkSection& section, float length, float sampleRate) noexcept
{
    // Only mode 0 is read from the one-point table, and the table is freed before any result is
    // stored; if creation fails, the section is left untouched.
    t_modal_system* table = create_string_modal_system(1, length, 100.0f, 0.01f, 10.0f, 0.0f);
    if (!table)
        return false;
    const double x = table->X[0];
    // The matrices are projected onto the point X[0]. omega is sqrt(K/M) divided by the rate,
    // damping is 2C/M, and dampingPerSample is that damping divided by the rate.
    const double mass = x * (table->M[0] * x);
    const double stiffness = x * (table->K[0] * x);
    const double resistance = x * (table->C[0] * x);
    free_modal_system(table);
    section.omega = static_cast<float>(std::sqrt(stiffness / mass)) * (1.0f / sampleRate);
    section.damping = static_cast<float>(2.0 * resistance / mass);
    section.dampingPerSample = section.damping / sampleRate;
    return true;
}

// The section's coefficients for base angle w, decay term sigma, amplitude a and gain factor g;
// beyond its limit it stops running and keeps what it had.
void design(ForkSection& s, float w, float sigma, bool gateOn, float limit, float a, float g, float rate) noexcept
{
    // While held the angle is w; once released it grows with the decay term, so w = 0.3 and sigma
    // = 0.4 give theta = 0.5.
    const float theta = gateOn ? w : std::sqrt(sigma * sigma + w * w);
    // An inactive section keeps its old coefficients and history, and process skips it until a
    // later design brings it back.
    if (theta > limit) {
        s.active = 0;
        return;
    }
    s.active = 1;
    // a1 and a2 come from theta and from decay = sigma·sin(theta)/theta, both divided by 1 +
    // decay; b carries amplitude, gain and sinc over the rate times that denominator.
    const float sinc = std::sin(theta) / theta;
    const float decay = sigma * sinc;
    const float denominator = 1.0f + decay;
    s.b = 7342.65f * a * g * sinc / (rate * denominator);
    s.a1 = -2.0f * std::cos(theta) / denominator;
    s.a2 = (1.0f - decay) / denominator;
}

void update(ForkData& d, float pitch, float noisePitch, float currentPitch, bool damperPath) noexcept
{
    // On the damper path the pitches from the previous sample are used instead of the current
    // ones.
    const float p = damperPath ? d.lastPitch : pitch;
    const float q = damperPath ? d.lastNoisePitch : noisePitch;
    const float m = fastPow2(p);
    const float o = fastPow2(q);
    const float sr = d.sampleRate;
    const bool on = d.gate != 0;
    const float release = sr * d.releaseTime;
    // While held, sigma is the section's sustain decay. Once released, it is the choke term on the
    // damper path, or otherwise the release rate scaled by m over sr·releaseTime.
    auto sigmaOf = [&](float sustain, float releaseRate) {
        if (on)
            return sustain;
        return damperPath ? kChokeDecay / sr : m * releaseRate / release;
    };
    // dampFreq 1 gives a gain of 1 at any pitch; dampFreq 0 at pitch 1 gives 0.5.
    const float tineGain = fastPow2((d.tine.dampFreq - 1.0f) * currentPitch);

    const float toneW = d.tone.omega * m;
    design(d.tone, toneW, sigmaOf(m * kLn2 * d.tone.dampingPerSample, 52.80333f), on, kToneLimit, d.tone.amplitude,
           1.0f, sr);
    const float tineW = d.tine.omega * m;
    design(d.tine, tineW, sigmaOf(m * kLn2 * d.tine.dampingPerSample, 38.33797f), on, kTineLimit,
           d.fundamentalAmplitude, tineGain, sr);
    // The partial has no table of its own: its angle is 2.8169 times the tine's, and it uses the
    // tine's damping and gain.
    design(d.partial, 2.8169f * tineW, sigmaOf(m * 0.48520303f * d.tine.dampingPerSample, 26.83658f), on,
           kTineLimit, d.partial.amplitude, tineGain, sr);
    // The noise section is always designed as held, from the noise pitch, with gain m^(dampFreq -
    // 1).
    design(d.noise, d.noise.omega * o, kLn2 * d.noise.dampingPerSample, true, kToneLimit, d.noise.amplitude,
           std::pow(m, d.noise.dampFreq - 1.0f), sr);
}

float runSection(ForkSection& s, float x) noexcept
{
    // A two-pole recursion in direct form, with history y1 and then y2.
    const float y = s.b * x - s.a1 * s.y1 - s.a2 * s.y2;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

void process(CModule* record, int n) noexcept
{
    ForkData& d = dataOf(record);
    const float* damper = inputOrSilence(record, 1);
    const float* force = inputOrSilence(record, 2);
    const float* pitch = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    // The change flags build up across samples until an update uses them; they start false in each
    // block.
    bool pitchChanged = false;
    bool noiseChanged = false;
    bool damperPath = false;
    const float noisePitch = d.noisePitch.getValue();
    for (int i = 0; i < n; ++i) {
        if (pitch[i] != d.lastPitch)
            pitchChanged = true;
        if (noisePitch != d.lastNoisePitch)
            noiseChanged = true;
        // A damper value above 0.1 counts as held.
        const bool on = static_cast<double>(damper[i]) > 0.1;
        bool due = false;
        // Gate edges update at once; between edges, a changed pitch waits until the countdown
        // reaches 0.
        if (on && !d.gate) {
            d.gate = 1;
            due = true;
        } else if (!on && d.gate) {
            d.gate = 0;
            // A note released while its pitch moves is choked rather than left to ring at a stale pitch.
            damperPath = pitchChanged;
            due = true;
        } else if (d.countdown == 0 && (pitchChanged || noiseChanged)) {
            due = true;
        }
        if (due) {
            update(d, pitch[i], noisePitch, pitch[i], damperPath);
            pitchChanged = false;
            noiseChanged = false;
        }
        // From 0 the countdown reloads to 20 and then needs 20 more samples to return to 0, so
        // pitch-only updates come at most once every 21 samples.
        d.countdown = d.countdown <= 0 ? 20 : d.countdown - 1;
        // Each section is driven by the force minus the force two samples earlier.
        const float x = force[i] - d.x2;
        float sum = 0.0f;
        // Only active sections run; inactive ones keep their history frozen.
        for (ForkSection* s : {&d.tone, &d.tine, &d.partial, &d.noise})
            if (s->active == 1)
                sum += runSection(*s, x);
        if (out)
            out[i] = sum;
        d.x2 = d.x1;
        d.x1 = force[i];
        d.lastPitch = pitch[i];
        d.lastNoisePitch = noisePitch;
    }
}

void setTineAmplitudes(ForkData& d) noexcept
{
    const float balance = d.tineBalance.getValue();
    // An equal-power split: balance 0 puts all of the tine level in the fundamental, 1 puts all of
    // it in the partial, and 0.5 gives about 0.707 to each.
    d.fundamentalAmplitude = d.tine.amplitude * std::cos(balance * 1.570795f);
    d.partial.amplitude = d.tine.amplitude * std::sin(balance * 1.570795f);
}

// Position 0 gives about 0.0032 and 127 about 1.9; levelPosition inverts this.
float levelOf(float v) noexcept { return static_cast<float>(std::exp2(v * 0.072667174 - 8.30482)); }

// Both forms are stored: damping is what save writes, and dampingPerSample is what design uses.
void setDamping(ForkSection& s, float d, float sampleRate) noexcept
{
    s.damping = d;
    s.dampingPerSample = d / sampleRate;
}

int handleMessage(CModule* record, ParameterMessage* message) noexcept
{
    if (!message)
        return 0;
    ForkData& d = dataOf(record);
    const float v = messagePosition(message);
    switch (message->parameterId) {
    case 0:
        // A rate of 0 or less would divide by zero; it is not a rate.
        if (v > 0.0f) {
            // Only the tone's per-sample angle and damping are rescaled; going from 44100 to 48000
            // multiplies them by 0.91875.
            const float ratio = d.sampleRate / v;
            d.tone.omega *= ratio;
            d.tone.dampingPerSample *= ratio;
            d.sampleRate = v;
        }
        break;
    case 1:
        d.tone.amplitude = static_cast<float>(std::exp2(v * 0.036333587 - 3.654121));
        break;
    case 3:
        // Position 0 gives 1024·exp(-64/14), about 10.6, and each further 28 positions divide the
        // damping by e.
        setDamping(d.tone, static_cast<float>(1024.0 * std::exp((-0.5 * v - 64.0) / 14.0)), d.sampleRate);
        break;
    case 11:
        d.tine.amplitude = levelOf(v);
        setTineAmplitudes(d);
        break;
    case 13:
        setDamping(d.tine, static_cast<float>(1024.0 * std::exp((-0.5 * v - 32.0) / 14.0)), d.sampleRate);
        break;
    case 14:
        // Position 32 gives 0 and 64 gives 1.
        d.tine.dampFreq = v / 32.0f - 1.0f;
        break;
    case 17:
        d.tineBalance.setPosition(truncateToInt(v));
        setTineAmplitudes(d);
        break;
    case 20:
        d.noisePitch.setPosition(truncateToInt(v));
        break;
    case 21:
        d.noise.amplitude = levelOf(v);
        break;
    case 23:
        setDamping(d.noise, static_cast<float>(1024.0 * std::exp(-0.5 * v / 14.0)), d.sampleRate);
        break;
    case 24:
        d.noise.dampFreq = v / 32.0f - 1.0f;
        break;
    case 37:
        // Position 0 gives 0.2, and the value doubles about every 25.7 positions.
        d.releaseTime = static_cast<float>(2.0 * std::exp2(v * 0.038928844 - 3.321928));
        break;
    case 40:
        d.oldNew.setPosition(truncateToInt(v));
        // Any old_new message sets the tine to 11671.02 over the rate and also stores that as
        // tineOmegaNew, whatever the position.
        d.tine.omega = 11671.02f / d.sampleRate;
        d.tineOmegaNew = d.tine.omega;
        break;
    default:
        break;
    }
    return 0;
}

// levelOf(v) has log10 = 0.021875·v - 2.5, so this gives v + 0.5 before truncation, which is v
// again.
int32_t levelPosition(float amplitude) noexcept
{
    return truncateToInt(std::log10(amplitude) * 45.714287 + 114.78572);
}

// For a tine damping set from v this gives 0.5·v + 32.5 truncated; panelValue then doubles it and
// subtracts 64.
int32_t dampingPosition(float damping) noexcept { return truncateToInt(std::log(damping / 1024.0) * -14.0 + 0.5); }

int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    const ForkData& d = dataOf(record);
    double position = 0.0;
    switch (id) {
    case 1:
        // Each case inverts its message. For example, a tone damping set from v gives 0.5·v + 64.5
        // here, and doubled minus 128 that comes back to about v; an unknown id answers 0.
        position = levelPosition(d.tone.amplitude) * 2.0 - 128.0;
        break;
    case 3:
        position = dampingPosition(d.tone.damping) * 2.0 - 128.0;
        break;
    case 11:
        position = levelPosition(d.tine.amplitude);
        break;
    case 13:
        position = dampingPosition(d.tine.damping) * 2.0 - 64.0;
        break;
    case 14:
        position = truncateToInt((d.tine.dampFreq + 1.0f) * 32.0f + 0.5f);
        break;
    case 17:
        position = d.tineBalance.getPosition();
        break;
    case 20:
        position = d.noisePitch.getPosition();
        break;
    case 40:
        position = d.oldNew.getPosition();
        break;
    case 21:
        position = levelPosition(d.noise.amplitude);
        break;
    case 23:
        position = dampingPosition(d.noise.damping) * 2.0;
        break;
    case 24:
        position = truncateToInt((d.noise.dampFreq + 1.0f) * 32.0f + 0.5f);
        break;
    case 37:
        // A release time set from v gives v + 0.5 here before truncation.
        position = truncateToInt(std::log10(d.releaseTime * 0.5) * 85.333336 + 85.833336);
        break;
    default:
        break;
    }
    answerPosition(record, id, panelPosition(position), out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    // Values are saved rather than panel positions, and the sections' angles are not among them.
    const ForkData& d = dataOf(record);
    writeStateLine(out, indent, " release_time     ", d.releaseTime);
    writeStateLine(out, indent, " damping_tone     ", d.tone.damping);
    writeStateLine(out, indent, " amplitude_tone   ", d.tone.amplitude);
    writeStateLine(out, indent, " damping_tine     ", d.tine.damping);
    writeStateLine(out, indent, " damp_freq_tine   ", d.tine.dampFreq);
    writeStateLine(out, indent, " amplitude_tine   ", d.tine.amplitude);
    writeStateLine(out, indent, " tine_balance     ", d.tineBalance.getValue());
    writeStateLine(out, indent, " noise_pitch      ", d.noisePitch.getValue());
    writeStateLine(out, indent, " damping_noise    ", d.noise.damping);
    writeStateLine(out, indent, " damp_freq_noise  ", d.noise.dampFreq);
    writeStateLine(out, indent, " amplitude_noise  ", d.noise.amplitude);
    writeStateLine(out, indent, " old_new      ", d.oldNew.getValue());
    return 0;
}

int load(CModule* record, std::istream& in)
{
    ForkData& d = dataOf(record);
    // A fork saves old_new 0 unless it was set to 1, so 0 restores the tine the fork plays (a rate
    // change rebuilds the fork and loads its state); 1 gives the old tine, as it always did.
    d.oldNew.setValue(0.0f);
    d.tine.omega = d.tineOmegaNew;
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        const float v = static_cast<float>(cAtof(text.c_str()));
        if (name == "old_new") {
            d.oldNew.setValue(v);
            // A nonzero old_new selects 10257.347 over the rate; zero restores the tine angle
            // built at creation.
            d.tine.omega = d.oldNew.getValue() != 0.0f ? 10257.347f / d.sampleRate : d.tineOmegaNew;
        } else if (name == "tine_balance") {
            d.tineBalance.setValue(v);
        } else if (name == "noise_pitch") {
            d.noisePitch.setValue(v);
        } else if (name == "damping_tone") {
            setDamping(d.tone, v, d.sampleRate);
        } else if (name == "damping_tine") {
            setDamping(d.tine, v, d.sampleRate);
        } else if (name == "damping_noise") {
            setDamping(d.noise, v, d.sampleRate);
        } else if (name == "release_time") {
            d.releaseTime = v;
        } else if (name == "amplitude_tone") {
            d.tone.amplitude = v;
        } else if (name == "amplitude_tine") {
            d.tine.amplitude = v;
        } else if (name == "amplitude_noise") {
            d.noise.amplitude = v;
        } else if (name == "damp_freq_tine") {
            d.tine.dampFreq = v;
        } else if (name == "damp_freq_noise") {
            d.noise.dampFreq = v;
        }
    });
    // The tine's two shares are recomputed from the loaded amplitude and balance before the panel
    // ids are reported.
    setTineAmplitudes(d);
    reportPanelValues(record, {37, 3, 1, 13, 14, 11, 17, 20, 23, 24, 21, 40});
    return 0;
}

// Clears the filters' history, the gate and the countdown; coefficients and active flags stay as
// they are, and the next gate-on edge redesigns them.
void reset(CModule* record) noexcept
{
    ForkData& d = dataOf(record);
    d.x1 = d.x2 = 0.0f;
    for (ForkSection* s : {&d.tone, &d.tine, &d.partial, &d.noise})
        s->y1 = s->y2 = 0.0f;
    d.gate = 0;
    d.countdown = 0;
}

int queryService(CModule* record, int kind) noexcept
{
    // An omni input, stored as channel 16, answers 17; any other query answers 0.
    return kind == kServiceMidiInput ? dataOf(record).midiChannel + 1 : 0;
}

int attachService(CModule* record, int kind, ...)
{
    if (kind != kServiceMidiInput)
        return 0;
    ForkData& d = dataOf(record);
    va_list arguments;
    va_start(arguments, kind);
    // Exactly one MidiInputState pointer is read; a null one leaves the channel unchanged, and the
    // call still returns 1.
    d.midi = va_arg(arguments, MidiInputState*);
    va_end(arguments);
    if (d.midi)
        d.midiChannel = d.midi->isOmni() ? 16 : d.midi->receiveChannel();
    return 1;
}

void tick(CModule*) noexcept {}

// Runs the destructor of the ForkData that create_fork built in place.
void destroy(CModule* record) noexcept { dataOf(record).~ForkData(); }

} // namespace

CModule* create_fork(const char* line)
{
    float sampleRate = 0.0f;
    int bufferSize = 0;
    char name[64] = {};
    // A null line, or one with fewer than three fields, is refused before the sample rate is
    // checked.
    if (!line || cSscanf(line, "%f %d %63s", &sampleRate, &bufferSize, name) != 3)
        return exciter_record::refuse("fork", line, "a construction value is missing");
    if (!exciter_record::usableSampleRate(sampleRate))
        return exciter_record::refuse("fork", line, "the sample rate must be positive");
    // Three inputs (damper, force, pitch) and one output.
    CModule* record = exciter_record::make("fork", line, sizeof(ForkData), 3, 1, name);
    if (!record)
        return nullptr;
    ForkData& d = *new (moduleData(record)) ForkData();
    d.sampleRate = sampleRate;
    // Tone, tine and noise are built from their lengths, while the partial's angle is derived from
    // the tine in update; any failure frees the record tree.
    if (!buildSection(d.tone, 0.1911169f, sampleRate) || !buildSection(d.tine, 0.0269266f, sampleRate) ||
        !buildSection(d.noise, 0.13612479f, sampleRate)) {
        freeModuleTree(record);
        return exciter_record::refuse("fork", line, "out of memory");
    }
    // Kept so that load can restore the created tine angle when old_new is 0.
    d.tineOmegaNew = d.tine.omega;
    // Balance runs from 0 to 1 starting at 0.5, noise pitch from -4.5 to 5.5 starting at 0, and
    // old_new from 0 to 1 starting at 0.
    d.tineBalance.init(17, 0.0f, 1.0f, 0.5f, "tine_balance", 0);
    d.noisePitch.init(20, -4.5f, 5.5f, 0.0f, "noise_pitch", 0);
    d.oldNew.init(40, 0.0f, 1.0f, 0.0f, "old_new", 0);
    // The tine's two shares follow amplitude_tine and tine_balance from the start, as after any
    // message or load: its state text holds only those two, so a fork that began at full level in
    // both would come back 3 dB quieter from its own saved state (and so from every rate change).
    setTineAmplitudes(d);
    record->tick = tick;
    record->processBlock = process;
    record->handleMessage = handleMessage;
    record->getParameterValue = panelValue;
    record->saveState = save;
    record->loadState = load;
    record->reset = reset;
    record->acceptsService = queryService;
    record->attachService = attachService;
    record->destroy = destroy;
    return record;
}

} // namespace qel
