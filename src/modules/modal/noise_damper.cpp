// "noise_damper": low-passed noise under a two-stage envelope kicked at strikes and releases.
#include "modules/modal/noise_damper.h"

#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modules/modal/exciter_record.h"
#include "modules/modal/exciter_stages.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <cmath>
#include <cstdarg>
#include <new>
#include <ostream>

namespace qel {

namespace {

using exciter_record::usableSampleRate;

// Fed to the envelope stages on samples without a kick, so a decaying tail never turns denormal.
constexpr float kTwoPi = 6.2831855f;
constexpr float kGuard = 1e-22f;
constexpr float kNoiseScale = 3.0517578e-05f;
constexpr int kOmni = 16;

NoiseDamperData& dataOf(CModule* record) noexcept { return *static_cast<NoiseDamperData*>(moduleData(record)); }

// False whenever no MIDI state is attached, the channel index is out of range or that channel has
// no state, so a missing service never blocks a kick.
bool pedalDown(const NoiseDamperData& d) noexcept
{
    if (!d.midi || d.channel < 0 || d.channel >= kMidiChannelStates)
        return false;
    const MidiChannelState* state = d.midi->channels[d.channel];
    return state && state->damper != 0;
}

void process(CModule* record, int n) noexcept
{
    NoiseDamperData& d = dataOf(record);
    const float* x1 = inputOrSilence(record, 1);
    const float* x2 = inputOrSilence(record, 2);
    const float* x3 = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    const bool pedal = pedalDown(d);
    const float releaseShare = d.balance.getValue();
    const float strikeShare = 1.0f - releaseShare;
    for (int i = 0; i < n; ++i) {
        // Gate and hold count as high only above 0.1.
        const bool gate = x1[i] > 0.1f;
        const bool hold = x2[i] > 0.1f;
        // pending latches any high gate sample and is cleared only by a release kick, so a release
        // kick needs a gate since the last one.
        d.pending = d.pending || gate;
        bool kicked = false;
        float kick = 0.0f;
        // Kicks and retuning happen only when gate or hold changes; while both stay put, the pairs
        // just run on their current coefficients.
        if (gate != d.previousGate || hold != d.previousHold) {
            if (gate && gate != d.previousGate) {
                // The strike corner is stiffness shifted by input 3 in octaves: at 48000 Hz,
                // stiffness 100 and input 1, w = 2pi * 100 * 2 / 48000, about 0.026 rad per
                // sample.
                const float w = d.stiffness * kTwoPi * fastPow2(x3[i]) / d.sampleRate;
                exciter_stages::setStrike(w, d.b1, d.a1);
                exciter_stages::setLowpass(19.0f * w, d.b2, d.a2);
                // A strike made while hold was already high, or with the pedal down, retunes both
                // pairs but adds no kick.
                if (!d.previousHold && !pedal) {
                    kicked = true;
                    kick = strikeShare * d.strength;
                }
            } else if (!gate) {
                if (d.pending && !pedal && !hold) {
                    kicked = true;
                    kick = releaseShare * d.strength;
                    d.pending = false;
                }
            }
        }
        // The kick enters through the stage's own input gain b1; without one only the guard enters
        // and the envelope decays.
        const float envelope = exciter_stages::runPair(kicked ? d.b1 * kick : kGuard, d.b1, d.a1, d.y1, d.y2);
        const float r = static_cast<float>(d.noise.next()) * kNoiseScale;
        // The noise pair runs every sample, kicked or not, so its filter state carries across
        // kicks.
        const float noise = exciter_stages::runPair(d.b2 * r, d.b2, d.a2, d.z1, d.z2);
        if (out)
            out[i] = envelope * noise;
        d.previousGate = gate;
        d.previousHold = hold;
    }
}

void tickNothing(CModule*) noexcept {}

int handleMessage(CModule* record, ParameterMessage* message) noexcept
{
    if (!message)
        return 0;
    NoiseDamperData& d = dataOf(record);
    const float v = messagePosition(message);
    switch (message->parameterId) {
    case 1:
        // Exponential in the position; panelValue's 13 * log2(4 * stiffness) - 52 gives the same
        // position back.
        d.stiffness = static_cast<float>(0.25 * std::exp(0.05331901403573844 * v + 2.7725887298583984));
        break;
    case 2:
        // Also exponential; panelValue maps the result back to its position plus one half.
        d.strength = std::exp2(0.046714615f * v - 4.982892f);
        break;
    case 3:
        d.balance.setPosition(truncateToInt(v));
        break;
    default:
        break;
    }
    return 0;
}

float log2Of(float x) noexcept { return std::log(x) * 1.442695f; }

int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    const NoiseDamperData& d = dataOf(record);
    int32_t position = 0;
    switch (id) {
    case 1:
        position = panelPosition(13.0 * static_cast<double>(log2Of(4.0f * d.stiffness)) - 52.0);
        break;
    case 2:
        position = panelPosition(std::log10(d.strength) * 71.111115f + 107.166664f);
        break;
    case 3:
        position = panelPosition(d.balance.getPosition());
        break;
    default:
        // Ids with no control answer position 0 and return 1; known ids return 0.
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, position, out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    const NoiseDamperData& d = dataOf(record);
    exciter_record::saveStrikeSettings(out, indent, d.stiffness, d.strength, {});
    writeStateLine(out, indent, " balance      ", d.balance.getValue());
    return 0;
}

int load(CModule* record, std::istream& in)
{
    NoiseDamperData& d = dataOf(record);
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        // Names the shared strike reader takes are consumed there; of the rest only balance is
        // read and other names are skipped.
        if (!exciter_record::loadStrikeSetting(name, text, d.stiffness, d.strength, {}) && name == "balance")
            d.balance.setValue(static_cast<float>(cStrtod(text.c_str(), nullptr)));
    });
    reportPanelValues(record, {1, 3, 2});
    return 0;
}

void setSampleRate(CModule* record, int rate) noexcept
{
    NoiseDamperData& d = dataOf(record);
    if (!usableSampleRate(static_cast<float>(rate)))
        return;
    d.sampleRate = static_cast<float>(rate);
    // Only the envelope pair returns to its resting lowpass; the noise pair keeps the coefficients
    // of the last strike or reset.
    exciter_stages::setLowpass(kTwoPi * d.stiffness / d.sampleRate, d.b1, d.a1);
}

void reset(CModule* record) noexcept
{
    NoiseDamperData& d = dataOf(record);
    const float w = kTwoPi * d.stiffness / d.sampleRate;
    exciter_stages::setLowpass(w, d.b1, d.a1);
    // The noise filter rests at 22 times the envelope corner, while a strike sets it to 19 times.
    exciter_stages::setLowpass(22.0f * w, d.b2, d.a2);
    d.y1 = d.y2 = d.z1 = d.z2 = 0.0f;
    d.previousGate = d.previousHold = d.pending = false;
    // Reset also drops the MIDI state and returns to omni, so the service has to be attached again
    // to follow the pedal.
    d.channel = kOmni;
    d.midi = nullptr;
}

// Kind 0 answers channel + 1, never 0, so omni answers 17; every other kind answers 0.
int acceptsService(CModule* record, int kind) noexcept { return kind == 0 ? dataOf(record).channel + 1 : 0; }

int attachService(CModule* record, int kind, ...) noexcept
{
    if (kind != 0)
        return 0;
    va_list args;
    va_start(args, kind);
    // The one variadic argument is the MIDI state; a null one keeps the channel and makes
    // pedalDown false.
    MidiInputState* midi = va_arg(args, MidiInputState*);
    va_end(args);
    NoiseDamperData& d = dataOf(record);
    d.midi = midi;
    if (midi)
        d.channel = midi->isOmni() ? kOmni : midi->receiveChannel();
    return 1;
}

void destroy(CModule* record) noexcept { dataOf(record).~NoiseDamperData(); }

} // namespace

CModule* create_noise_damper(const char* line)
{
    exciter_record::StrikeLine v;
    CModule* record = exciter_record::makeFromStrikeLine("noise_damper", line, sizeof(NoiseDamperData), 4, 1, v);
    if (!record)
        return nullptr;
    NoiseDamperData* d = nullptr;
    try {
        // Built in place in the record's storage; if this or the balance setup throws, whatever
        // was built is destroyed and the record freed before refusing.
        d = new (moduleData(record)) NoiseDamperData{};
        d->balance.init(3, 0.0f, 1.0f, 0.0f, "balance", 0);
    } catch (...) {
        if (d)
            d->~NoiseDamperData();
        freeModuleTree(record);
        return exciter_record::refuse("noise_damper", line, "out of memory");
    }
    record->destroy = destroy;
    d->sampleRate = v.sampleRate;
    d->stiffness = v.stiffness;
    d->strength = v.strength;
    // reset reads sampleRate and stiffness, so it runs only after they are copied from the line.
    reset(record);
    record->tick = tickNothing;
    record->processBlock = process;
    record->handleMessage = handleMessage;
    record->getParameterValue = panelValue;
    record->saveState = save;
    record->loadState = load;
    record->setSampleRate = setSampleRate;
    record->reset = reset;
    record->acceptsService = acceptsService;
    record->attachService = attachService;
    return record;
}

} // namespace qel
