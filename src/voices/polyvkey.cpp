// "polyvkey": construction, panel values, state text and block processing of the plain poly keyboard.
#include "voices/polyvkey.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

static_assert(alignof(t_polyvkey) <= alignof(CModule), "the keyboard lives behind its record's header");

namespace {

t_polyvkey* kb(CModule* record) noexcept { return polyvkeyOf(record); }

void tickNothing(CModule*) {}
void blockCallback(CModule* record, int n) { kb(record)->processBlock(n); }
int messageCallback(CModule* record, ParameterMessage* message)
{
    return message ? kb(record)->message(*message) : 0;
}
int getValueCallback(CModule* record, int id, ParameterMessage* out)
{
    if (!out)
        return 1;
    const int answer = kb(record)->getValue(id, out);
    if (answer == 0)
        out->moduleId = record->id;
    return answer;
}
int saveCallback(CModule* record, std::ostream& out, const char* indent)
{
    kb(record)->save(out, indent);
    return 0;
}
int loadCallback(CModule* record, std::istream& in)
{
    kb(record)->load(in);
    if (record->saved && record->hostWriter) {
        record->hostWriter->writeQueriedValue(record, 2);
        record->hostWriter->writeQueriedValue(record, 3);
        if (kb(record)->outputsPerVoice() == 3)
            record->hostWriter->writeQueriedValue(record, 4);
    }
    return 0;
}
void resetCallback(CModule* record) { kb(record)->requestReset(); }
int queryCallback(CModule* record, int kind) { return kb(record)->queryService(kind); }
int attachCallback(CModule* record, int kind, ...)
{
    va_list arguments;
    va_start(arguments, kind);
    int answer = 0;
    if (kind == kServiceMidiInput) {
        auto* state = va_arg(arguments, MidiInputState*);
        const int time = va_arg(arguments, int);
        answer = kb(record)->attachMidi(state, time > 0 ? static_cast<uint32_t>(time) : 0u);
    } else if (kind == kServicePolyTimeSaver) {
        answer = kb(record)->attachTimeSavers(va_arg(arguments, TimeSaverSection*));
    }
    va_end(arguments);
    return answer;
}
int setChannelCallback(CModule* record, int k) { return kb(record)->setMidiChannel(k); }
int getChannelCallback(CModule* record) { return kb(record)->getMidiChannel(); }
void destroyCallback(CModule* record) { kb(record)->~t_polyvkey(); }

} // namespace

CModule* createRecordPolyKeyboard(const char* typeId, bool withVelocity, const char* line) noexcept
{
    float rate = 0.0f;
    int second = 0;
    float bendRange = 0.0f;
    int channel = -1;
    int voices = 0;
    char name[64] = {};
    if (!line || cSscanf(line, "%f %d %f %d %d %63s", &rate, &second, &bendRange, &channel, &voices, name) < 6 ||
        !(rate > 0.0f) || !std::isfinite(rate) || !std::isfinite(bendRange)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": it needs a positive sample rate, the "
                            "channel handling, the pitch wheel range, the MIDI channel, the voice count and a name\n",
                            typeId, line ? line : "");
        return nullptr;
    }
    if (voices < 1 || voices > t_polyvkey::kMaxVoices || channel < 0 || channel > 16) {
        setEngineDiagnostic("can't create module %s %s: %d voices on MIDI channel %d (1..%d voices, channel 0..16)\n",
                            typeId, name, voices, channel, t_polyvkey::kMaxVoices);
        return nullptr;
    }
    channel = keyboardLineChannel(second, channel);

    CModule* record = allocateModuleRecord(sizeof(t_polyvkey));
    const int outputs = voices * (withVelocity ? 3 : 2);
    if (!record || !initModule(record, 0, outputs)) {
        setEngineDiagnostic("can't allocate memory for module %s %s\n", typeId, name);
        freeModuleRecord(record);
        return nullptr;
    }
    try {
        new (moduleData(record)) t_polyvkey(record, withVelocity, rate, bendRange, channel, voices);
    } catch (...) {
        setEngineDiagnostic("can't allocate memory for module %s %s\n", typeId, name);
        freeModuleRecord(record);
        return nullptr;
    }
    record->tick = tickNothing;
    record->processBlock = blockCallback;
    record->handleMessage = messageCallback;
    record->getParameterValue = getValueCallback;
    record->saveState = saveCallback;
    record->loadState = loadCallback;
    record->reset = resetCallback;
    record->acceptsService = queryCallback;
    record->attachService = attachCallback;
    record->setMidiChannel = setChannelCallback;
    record->getMidiChannel = getChannelCallback;
    record->destroy = destroyCallback;
    setModuleTypeName(record, typeId);
    setModuleInstanceName(record, name);
    return record;
}

CModule* create_polyvkey(const char* line) noexcept
{
    return createRecordPolyKeyboard("polyvkey", true, line);
}

t_polyvkey::t_polyvkey(CModule* record, bool withVelocity, float sampleRate, float bendRange, int lineChannel,
                       int voices)
    : KeyboardKeyShape(withVelocity), pitchWheelRange(bendRange), record_(record), sampleRate_(sampleRate),
      voiceCount_(voices), allocator_(std::make_unique<Allocator>(voices, voices))
{
    midi.configure(lineChannel);
}

int t_polyvkey::message(const ParameterMessage& message) noexcept
{
    const float x = keyboardMessagePosition(message);
    switch (message.parameterId) {
    case 2:
        stretch = x * 0.0003125f + 0.98f;
        break;
    case 3:
        error = x * 0.00015748032f;
        break;
    case 4:
        if (withVelocity_)
            velocityCurve = x / 64.0f;
        break;
    default:
        break;
    }
    return 0;
}

float* t_polyvkey::output(int port) noexcept
{
    float* samples = getOutputSamples(record_, port);
    return samples ? samples : discard_;
}

void t_polyvkey::writeMarked(int v, int n) noexcept
{
    t_polyvkey_voice& voice = voices_[v];
    const int base = outputsPerVoice() * v;
    float* gate = output(base + 1);
    float* pitch = output(base + 2);
    float* velocity = withVelocity_ ? output(base + 3) : nullptr;
    int r = 0;
    for (int j = 0; j < n; ++j) {
        const uint32_t now = midi.timeBase + static_cast<uint32_t>(j);
        for (; r < storeCount_ && store_[r].time <= now; ++r) {
            const StoredEvent& e = store_[r];
            if (e.voice != v)
                continue;
            if (e.velocity > 0) {
                const int random = random_.next();
                voice.pitch = stretch * static_cast<float>(e.note - 60) / 12.0f +
                              error * static_cast<float>(random) / 32768.0f;
                voice.gate = 1.0f;
                voice.velocity = std::pow(static_cast<float>(e.velocity) / 128.0f, velocityCurve);
                voice.gapRemaining = kKeyboardGateGap;
            } else {
                voice.gate = 0.0f;
            }
        }
        if (voice.gapRemaining > 0) {
            gate[j] = 0.0f;
            --voice.gapRemaining;
        } else {
            gate[j] = voice.gate;
        }
        pitch[j] = voice.pitch;
        if (velocity)
            velocity[j] = voice.velocity;
    }
    voice.settled = 0;
}

void t_polyvkey::writeSteady(int v, int n) noexcept
{
    t_polyvkey_voice& voice = voices_[v];
    if (voice.settled && voice.settledFrom >= n)
        return;
    const int from = voice.settled ? voice.settledFrom : 0;
    const bool steady = voice.gapRemaining == 0;
    const int base = outputsPerVoice() * v;
    float* gate = output(base + 1);
    const int gap = std::min(voice.gapRemaining, n - from);
    fillKeyboardRun(gate, from, from + gap, 0.0f);
    voice.gapRemaining -= gap;
    fillKeyboardRun(gate, from + gap, n, voice.gate);
    fillKeyboardRun(output(base + 2), from, n, voice.pitch);
    if (withVelocity_)
        fillKeyboardRun(output(base + 3), from, n, voice.velocity);
    voice.settled = steady ? 1 : 0;
    voice.settledFrom = steady ? n : 0;
}

void t_polyvkey::processBlock(int n) noexcept
{
    if (n <= 0)
        return;
    n = std::min(n, kKeyboardMaxChunk);
    MidiChannelState* state = midi.current();
    if (!state) {
        for (int port = 1; port <= outputsPerVoice() * voiceCount_; ++port)
            fillKeyboardRun(output(port), 0, n, 0.0f);
        for (int v = 0; v < voiceCount_; ++v)
            voices_[v].settled = 0;
        midi.timeBase += static_cast<uint32_t>(n);
        return;
    }

    std::fill(marks_, marks_ + voiceCount_, uint8_t{0});
    if (state->allNotesOff || resetRequested_) {
        for (int v = 0; v < voiceCount_; ++v) {
            marks_[v] = 1;
            voices_[v].gate = 0.0f;
        }
        allocator_->allNotesOff();
        resetRequested_ = 0;
    }

    storeCount_ = 0;
    const int count = std::clamp(state->noteCount, 0, kMaxNoteEvents);
    while (midi.cursor < count) {
        const MidiNoteEvent& e = state->noteEvents[midi.cursor];
        if (e.time < midi.timeBase || e.time - midi.timeBase >= static_cast<uint32_t>(n))
            break;
        ++midi.cursor;
        if (storeCount_ >= kStoreSize)
            continue;
        int voice;
        if (e.velocity > 0) {
            voice = allocator_->noteOn(e.note);
            wakeSectionMember(voiceTimeSavers_, voice);
        } else {
            voice = allocator_->noteOff(e.note);
        }
        if (voice >= voiceCount_)
            voice = -1;
        store_[storeCount_++] = StoredEvent{e.time, e.note, e.velocity, voice};
        if (voice >= 0)
            marks_[voice] = 1;
    }

    for (int v = 0; v < voiceCount_; ++v) {
        if (marks_[v])
            writeMarked(v, n);
        else
            writeSteady(v, n);
    }

    const int bend = keyboardBendValue(*state);
    if (bend_.active(bend)) {
        float* pitches[kMaxVoices];
        for (int v = 0; v < voiceCount_; ++v)
            pitches[v] = output(outputsPerVoice() * v + 2);
        bend_.apply(bend, pitchWheelRange, pitches, voiceCount_, n);
        for (int v = 0; v < voiceCount_; ++v)
            voices_[v].settled = 0;
    }

    midi.timeBase += static_cast<uint32_t>(n);
}

} // namespace qel
