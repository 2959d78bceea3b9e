// The synth controller's audio path: process flag, injected MIDI, MIDI state slots, parameter
// push, meters and clipping.
#include "product_common/qel_synth_controller.h"

#include "platform/threads.h"
#include "product_common/midi_map.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_common/qel_dsp_interface.h"
#include "product_common/qel_parameter_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

QelSynthController::QelSynthController()
    : pendingMidi(1024), injectedMessages(new uint32_t[kRingSize]()), injectedTimes(new double[kRingSize]()),
      injectedExtras(new float[kRingSize]())
{
    for (int i = 0; i < DspAtomicSlots::kCount; ++i)
        slots.set(i, 0.0f);
    for (int i = 0; i <= 128; ++i)
        slots.set(i, -1.0f);
    slots.set(137, 120.0f);
    slots.set(151, 64.0f);
    slots.set(152, 64.0f);
    lastProcessStart = performanceCounterSeconds();
}

QelSynthController::~QelSynthController() = default;

void QelSynthController::initialize(QelDSPInterface* engine, QelParameterControllerInterface* controller)
{
    dsp = engine;
    parameterController = controller;
    if (!dsp)
        return;
    exportedCount = static_cast<uint64_t>(std::max(0, dsp->getExportedParameterCount()));
    parameterCount = static_cast<uint64_t>(std::max(0, dsp->getParameterCount()));
    if (parameterCount) {
        values.reset(new float[parameterCount]());
        flags.reset(new uint8_t[parameterCount]());
    }
    outputFloatCount = static_cast<uint64_t>(std::max(0, dsp->getOutputFloatCount()));
    if (outputFloatCount) {
        outputFloats.reset(new float[outputFloatCount]());
        outputChanged.reset(new uint8_t[outputFloatCount]());
    }
    dsp->initialize(sampleRate);
    setUpMeters(sampleRate);
    hasSecondList = parameterController && parameterController->hasSecondParameterList();
    controllerCount = std::min(hasSecondList ? parameterCount : exportedCount, parameterCount);
    SilentChangeScope silent(parameterController);
    for (uint64_t i = 0; i < parameterCount; ++i) {
        const float value = dsp->getParameter(static_cast<int>(i));
        if (parameterController && i < controllerCount)
            parameterController->setParameter(static_cast<int>(i), value);
        values[i] = value;
        flags[i] = 0;
    }
}

void QelSynthController::setUpMeters(float rate) noexcept
{
    sampleRate = rate;
    initOnePoleCoefficient(legacyFollowers[0], rate, 0.01f);
    initOnePoleCoefficient(legacyFollowers[1], rate, 0.01f);
    initOnePoleCoefficient(legacyFollowers[2], rate, 4.0f);
    initOnePoleCoefficient(legacyFollowers[3], rate, 4.0f);
    levelMeter.setUp(rate);
}

bool QelSynthController::injectMidi(uint32_t message, double time, float extra) noexcept
{
    const uint32_t index = writeIndex.load(std::memory_order_relaxed);
    // Never overwrite what the audio thread has not read yet.
    if (index - readIndex.load(std::memory_order_acquire) >= kRingSize)
        return false;
    const uint32_t position = index % kRingSize;
    injectedMessages[position] = message;
    injectedTimes[position] = time;
    injectedExtras[position] = extra;
    writeIndex.store(index + 1, std::memory_order_release);
    return true;
}

bool QelSynthController::skipInjectedMidi(double time) noexcept
{
    const uint32_t index = writeIndex.load(std::memory_order_relaxed);
    if (index - readIndex.load(std::memory_order_acquire) + 2 > kRingSize)
        return false;
    const uint32_t first = index % kRingSize;
    const uint32_t second = (index + 1) % kRingSize;
    injectedMessages[first] = kSkipMarker;
    injectedTimes[first] = time;
    injectedExtras[first] = 0.0f;
    injectedMessages[second] = 0xB0u | (123u << 8); // all notes off
    injectedTimes[second] = time;
    injectedExtras[second] = 0.0f;
    // The count first: the reader must never meet a marker it was not told about.
    skipCount.fetch_add(1, std::memory_order_release);
    writeIndex.store(index + 2, std::memory_order_release);
    return true;
}

void QelSynthController::mergeInjectedMidi(double start) noexcept
{
    int32_t skip = skipCount.load(std::memory_order_acquire);
    if (skip > 0)
        pendingMidi.clear();
    const uint32_t end = writeIndex.load(std::memory_order_acquire);
    uint32_t read = readIndex.load(std::memory_order_relaxed);
    int32_t consumed = 0;
    for (; read != end; ++read) {
        const uint32_t position = read % kRingSize;
        const uint32_t message = injectedMessages[position];
        if (message == kSkipMarker) {
            --skip;
            ++consumed;
            continue;
        }
        if (skip > 0)
            continue;
        const double seconds = (injectedTimes[position] - start) * sampleRate;
        const uint32_t offset = seconds > 0.0 ? static_cast<uint32_t>(std::min(seconds, 4294967295.0)) : 0u;
        uint32_t extraBits;
        std::memcpy(&extraBits, &injectedExtras[position], sizeof extraBits);
        pendingMidi.add(offset, static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                        static_cast<uint8_t>(message >> 16), 0, extraBits);
    }
    readIndex.store(read, std::memory_order_release);
    if (consumed)
        skipCount.fetch_sub(consumed, std::memory_order_acq_rel);
}

void QelSynthController::trackMidiState(const MidiEventList& events, int frames) noexcept
{
    for (std::size_t i = 0; i < events.count; ++i) {
        const MidiEvent& e = events.events[i];
        if (e.time >= static_cast<uint32_t>(frames))
            continue;
        const int kind = e.status & 0xF0;
        const int channel = e.status & 0x0F;
        int control;
        if (kind == 0xE0) {
            heldPitchBend[channel] = static_cast<int16_t>(e.data2 * 128 + e.data1 - 8192);
            control = 129;
        } else if (kind == 0xB0) {
            heldControllers[channel][e.data1 & 0x7F] = e.data2;
            control = e.data1;
        } else if (kind == 0xD0) {
            control = 128;
        } else {
            continue;
        }
        const int previous = static_cast<int>(slots.get(139));
        int touched = channel * 65536 + e.data2 * 256 + control + 0x100000;
        if ((previous & 0x100000) && ((previous >> 16) & 0xF) == channel) {
            const int previousControl = previous & 0xFF;
            if ((previousControl == control && (previous & 0x200000)) ||
                (control >= 32 && control <= 63 && previousControl == control - 32))
                touched += 0x200000;
        }
        slots.set(139, static_cast<float>(touched));
        applyMidiLinks(e);
    }
}

void QelSynthController::applyMidiLinks(const MidiEvent& event) noexcept
{
    const int control = midiControlId(event.status, event.data1);
    if (!midiMap || !midiMap->enabled || control < 0)
        return;
    for (const MidiLink& link : midiMap->links[control]) {
        const int p = link.parameterNumber;
        if (p < 1 || static_cast<uint64_t>(p) > parameterCount)
            continue;
        float value = values[p - 1];
        if (!MidiLink::apply(link, &value, MidiLink::kAnyChannel, event.status, event.data1, event.data2))
            continue;
        if (static_cast<uint64_t>(p) <= controllerCount && parameterController) {
            SilentChangeScope silent(parameterController);
            parameterController->setParameter(p - 1, value);
        } else {
            values[p - 1] = value;
            flags[p - 1] = 1;
        }
    }
}

void QelSynthController::pushParametersToDSP() noexcept
{
    if (!parameterController || !dsp)
        return;
    const int controllers = static_cast<int>(controllerCount);
    const int rest = static_cast<int>(parameterCount - controllerCount);
    if (auto* bulk = dynamic_cast<SetParametersExtension*>(dsp)) {
        bulk->setChangedParameters(0, controllers, parameterController, values.get());
        bulk->setFlaggedParameters(controllers, rest, values.get(), flags.get());
        return;
    }
    for (int i = 0; i < controllers; ++i) {
        const float value = parameterController->getParameter(i);
        if (value != values[i]) {
            values[i] = value;
            dsp->setParameter(i, value);
        }
    }
    for (uint64_t i = controllerCount; i < parameterCount; ++i) {
        if (flags[i]) {
            flags[i] = 0;
            dsp->setParameter(static_cast<int>(i), values[i]);
        }
    }
}

void QelSynthController::updateMidiMonitorSlots(const MidiEventList& events, int frames) noexcept
{
    for (std::size_t i = 0; i < events.count; ++i) {
        const MidiEvent& e = events.events[i];
        if (e.time >= static_cast<uint32_t>(frames))
            continue;
        const int kind = e.status & 0xF0;
        const int note = e.data1 & 0x7F;
        const int noteSlot = 144 + note / 24;
        const int noteBit = 1 << (note % 24);
        if (kind == 0x90 && e.data2 > 0) {
            slots.set(133, 1.0f);
            slots.set(150, 1.0f);
            slots.set(noteSlot, static_cast<float>(static_cast<int>(slots.get(noteSlot)) | noteBit));
            slots.set(151, e.data2);
        } else if (kind == 0x80 || kind == 0x90) {
            slots.set(noteSlot, static_cast<float>(static_cast<int>(slots.get(noteSlot)) & ~noteBit));
            slots.set(152, kind == 0x80 ? e.data2 : 64.0f);
        } else if (kind == 0xB0) {
            slots.set(133, 1.0f);
            slots.set(e.data1 & 0x7F, e.data2);
            if (e.data1 == 120 || e.data1 == 123)
                for (int s = 144; s <= 149; ++s)
                    slots.set(s, 0.0f);
        } else if (kind == 0xC0) {
            slots.set(133, 1.0f);
            slots.set(128, e.data1);
        } else if (kind == 0xD0) {
            slots.set(133, 1.0f);
            slots.set(141, e.data1);
        } else if (kind == 0xE0) {
            slots.set(133, 1.0f);
            const int v = e.data2 * 128 + e.data1 - 8192;
            slots.set(140, v >= 0 ? v / 8191.0f : v / 8192.0f);
        }
    }
}

void QelSynthController::finishOutput(float** outputs, int frames) noexcept
{
    float* left = outputs[0];
    float* right = outputs[1];
    if (useLegacyMeter) {
        float levels[4], peaks[4];
        legacyFollowers[0].process(left, frames, &levels[0], &peaks[0]);
        legacyFollowers[1].process(right, frames, &levels[1], &peaks[1]);
        legacyFollowers[2].process(left, frames, &levels[2], &peaks[2]);
        legacyFollowers[3].process(right, frames, &levels[3], &peaks[3]);
        slots.set(129, levels[0]);
        slots.set(130, levels[1]);
        slots.set(142, levels[2]);
        slots.set(143, levels[3]);
        if (peaks[0] > slots.get(131))
            slots.set(131, peaks[0]);
        if (peaks[1] > slots.get(132))
            slots.set(132, peaks[1]);
    } else {
        levelMeter.process(outputs, frames);
        slots.set(129, levelMeter.leftLevel);
        slots.set(130, levelMeter.rightLevel);
        if (levelMeter.leftClip)
            slots.set(131, 1.0f);
        if (levelMeter.rightClip)
            slots.set(132, 1.0f);
        slots.set(142, 0.0f);
        slots.set(143, 0.0f);
    }
    for (float* channel : {left, right}) {
        for (int j = 0; j < frames; ++j) {
            const double x = channel[j];
            if (softClip) {
                if (x > 0.7) {
                    const double t = (x + 0.2) / 0.9;
                    channel[j] = static_cast<float>(1.0 - 0.3 / (t * t * t));
                } else if (x < -0.7) {
                    const double t = (x - 0.2) / 0.9;
                    channel[j] = static_cast<float>(-1.0 - 0.3 / (t * t * t));
                }
            } else {
                channel[j] = static_cast<float>(std::clamp(x, -0.99999, 0.99999));
            }
        }
    }
}

bool QelSynthController::process(MidiEventList* midiIn, MidiEventList* midiOut, float** inputs, float** outputs,
                                 int frames, bool realtime, int inputCount, int outputCount,
                                 const HostTransport* transport) noexcept
{
    lastProcessRealtime = realtime;
    const double start = performanceCounterSeconds();
    lastProcessStart = start;
    frames = std::max(frames, 0);
    bool result = true;
    int32_t expected = kIdle;
    if (!processFlag.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) {
        for (int c = 0; c < outputCount; ++c)
            std::fill(outputs[c], outputs[c] + frames, 0.0f);
        if (midiIn)
            for (std::size_t i = 0; i < midiIn->count; ++i)
                if (midiIn->events[i].time < static_cast<uint32_t>(frames)) {
                    MidiEvent e = midiIn->events[i];
                    e.time = 0;
                    pendingMidi.addEvent(e);
                }
        mergeInjectedMidi(start);
    } else {
        mergeInjectedMidi(start);
        MidiEventList* events = midiIn;
        if (pendingMidi.count > 0 || !midiIn) {
            if (midiIn)
                for (std::size_t i = 0; i < midiIn->count; ++i)
                    if (midiIn->events[i].time < static_cast<uint32_t>(frames))
                        pendingMidi.addEvent(midiIn->events[i]);
            events = &pendingMidi;
        }
        trackMidiState(*events, frames);
        pushParametersToDSP();
        if (dsp)
            result = dsp->process(events, midiOut, inputs, outputs, frames, inputCount, outputCount,
                                  transport ? transport : &defaultTransport);
        for (uint64_t i = 0; i < outputFloatCount; ++i) {
            const float value = dsp->getOutputFloat(static_cast<int>(i));
            if (value != outputFloats[i]) {
                outputFloats[i] = value;
                outputChanged[i] = 1;
            }
        }
        const float fade = slots.get(134);
        if (fade == 1.0f && frames > 0)
            for (int c = 0; c < outputCount; ++c)
                for (int j = 0; j < frames; ++j)
                    outputs[c][j] *= static_cast<float>(frames - j) / static_cast<float>(frames);
        updateMidiMonitorSlots(*events, frames);
        const HostTransport& t = transport ? *transport : defaultTransport;
        slots.set(136, t.playing ? 1.0f : 0.0f);
        slots.set(137, static_cast<float>(t.tempo));
        if (pendingMidi.count > 0)
            pendingMidi.advance(static_cast<uint32_t>(frames));
        processFlag.store(fade == 1.0f ? kParked : kIdle, std::memory_order_release);
        finishOutput(outputs, frames);
    }
    if (frames > 0)
        slots.set(138, static_cast<float>((performanceCounterSeconds() - start) * sampleRate / frames));
    return result;
}

} // namespace qel
