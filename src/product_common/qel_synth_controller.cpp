// The synth controller: the audio path (process flag, injected MIDI, MIDI state slots, parameter
// push, meters, clipping), its Lua state and binding, the worker, suspend and resume, and state.
#include "product_common/qel_synth_controller.h"

#include "platform/threads.h"
#include "product_common/lua_state.h"
#include "product_common/midi_map.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_common/qel_dsp_interface.h"
#include "product_common/qel_gui_communication.h"
#include "product_common/qel_multi_parameter_controller.h"
#include "product_common/qel_multi_parameter_controller_lua.h"
#include "product_common/qel_parameter_controller.h"
#include "product_common/synth_controller_lua.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <set>

namespace qel {

QelSynthController::QelSynthController(const char* supportScriptPath, const char* prelude)
    : pendingMidi(1024), injectedMessages(new uint32_t[kRingSize]()), injectedTimes(new double[kRingSize]()),
      injectedExtras(new float[kRingSize]()), scriptPath_(supportScriptPath ? supportScriptPath : ""),
      prelude_(prelude ? prelude : ""), hasScriptPath_(supportScriptPath != nullptr), hasPrelude_(prelude != nullptr)
{
    // Every slot starts at 0, then slots 0 to 128 at -1: updateMidiMonitorSlots writes controller
    // values into 0 to 127 and the program number into 128, and the worker treats slot 128 at or
    // above 0 as a reason to poll.
    for (int i = 0; i < DspAtomicSlots::kCount; ++i)
        slots.set(i, 0.0f);
    for (int i = 0; i <= 128; ++i)
        slots.set(i, -1.0f);
    // Slot 137 holds the tempo each piece copies from the transport; 151 and 152 hold the last
    // note-on and note-off velocities.
    slots.set(137, 120.0f);
    slots.set(151, 64.0f);
    slots.set(152, 64.0f);
    startupTime = performanceCounterSeconds();
    // Seeding lastProcessStart lets idle measure its half-second no-process wait from construction
    // when the host has not called process yet.
    lastProcessStart.store(startupTime);
    stateLock_ = createLock();
    luaLock_ = createLock();
    injectionLock_ = createLock();
}

lua_State* QelSynthController::getLuaState()
{
    // Read without the lock once a state exists or after closing; after shutDown this returns null
    // instead of building a new state.
    if (luaState_ || closed_)
        return luaState_;
    enterLock(luaLock_);
    LockGuard hold(luaLock_);
    // Checked again under the lock, since another thread may have built the state while this one
    // waited.
    if (luaState_)
        return luaState_;
    lua_State* L = newLuaState(this);
    // Published first: the scripts loaded below may ask for their own state again.
    luaState_ = L;
    LuaSetLock(L, luaLock_);
    // A path or prelude given to the constructor as nullptr is passed on as nullptr, which an
    // empty one is not.
    loadScriptIntoLuaState(L, hasScriptPath_ ? scriptPath_.c_str() : nullptr, hasPrelude_ ? prelude_.c_str() : nullptr);
    openSynthControllerLibrary(L);
    lua_pop(L, 1);
    if (!runLuaString(L, "require 'synth_controller'", 1)) {
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "Error loading the synth controller script: %s\n",
                     message ? message : "(error object is not a string)");
    }
    lua_pop(L, 1);
    return L;
}

void QelSynthController::bindEngine(QelDSPInterface* engine, QelParameterControllerInterface* controller)
{
    dsp = engine;
    parameterController = controller;
    // Both casts yield null for other types: multiController is set only for a
    // QelMultiParameterController, and pushErrorSource_, which the worker polls for push errors,
    // only for an OldSchoolSynthWrapper.
    multiController = dynamic_cast<QelMultiParameterController*>(controller);
    pushErrorSource_ = dynamic_cast<OldSchoolSynthWrapper*>(engine);
    // Without an engine every count and array keeps its earlier value and nothing is initialized.
    if (!dsp)
        return;
    DoSpecialRequest(kRequestParameterController, controller, nullptr);
    // Negative counts from the engine become 0, and a count of 0 leaves its arrays unallocated.
    exportedCount = static_cast<uint64_t>(std::max(0, dsp->getExportedParameterCount()));
    parameterCount = static_cast<uint64_t>(std::max(0, dsp->getParameterCount()));
    if (parameterCount) {
        // The () zero-fills: every cached value starts at 0 and no parameter starts flagged.
        values.reset(new std::atomic<float>[parameterCount]());
        flags.reset(new std::atomic<uint8_t>[parameterCount]());
    }
    outputFloatCount = static_cast<uint64_t>(std::max(0, dsp->getOutputFloatCount()));
    if (outputFloatCount) {
        outputFloats.reset(new std::atomic<float>[outputFloatCount]());
        outputChanged.reset(new std::atomic<uint8_t>[outputFloatCount]());
    }
    // The engine starts at whatever rate sampleRate holds now; samplingRateChanged later moves it
    // to the host's rate.
    dsp->initialize(sampleRate.load());
    // The meters work before the first resume sets them up for the host's rate.
    setUpMeters(sampleRate.load());
}

void QelSynthController::initialize(QelDSPInterface* engine, QelParameterControllerInterface* controller,
                                    QelSimpleGUICommunicationForSynth* endpoint)
{
    if (closed_)
        return;
    lua_State* L = getLuaState();
    guiEndpoint = endpoint;
    bindEngine(engine, controller);
    {
        enterLock(luaLock_);
        LockGuard hold(luaLock_);
        // Stored as light userdata: Lua holds plain pointers and owns none of these objects.
        lua_pushlightuserdata(L, dsp);
        lua_setfield(L, LUA_REGISTRYINDEX, "QelDSPInterfaceInstance");
        lua_pushlightuserdata(L, controller);
        lua_setfield(L, LUA_REGISTRYINDEX, "QelParameterControllerInterfaceInstance");
        if (endpoint) {
            lua_pushlightuserdata(L, endpoint);
            lua_setfield(L, LUA_REGISTRYINDEX, "QelGUICommunicationInterfaceInstance");
            registerGuiCommunicationInLua(endpoint, L, luaLock_);
        }
        if (multiController) {
            // A failing registration is printed and initialization goes on without it.
            try {
                RegisterMultiParameterControllerLibrary(L, multiController);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Error: %s\n", e.what());
            }
            hasSecondList = multiController->hasSecondParameterList();
        }
    }
    // With a second list every parameter lives in the controller, otherwise only the exported
    // ones; the min keeps controllerCount within parameterCount, e.g. 10 exported of 8 parameters
    // gives 8, so the rest count in pushParametersToDSP never goes negative.
    controllerCount = std::min(hasSecondList ? parameterCount : exportedCount, parameterCount);
    if (dsp) {
        // The engine's starting values are copied into the controller without telling the host,
        // and the cache is seeded with them so the first push sends only later changes.
        SilentChangeScope silent(parameterController);
        for (uint64_t i = 0; i < parameterCount; ++i) {
            const float value = dsp->getParameter(static_cast<int>(i));
            if (parameterController && i < controllerCount)
                parameterController->setParameter(static_cast<int>(i), value);
            values[i] = value;
            flags[i] = 0;
        }
    }
    {
        enterLock(luaLock_);
        LockGuard hold(luaLock_);
        // callbacks.initialize runs only after the engine, controller and endpoint are in the
        // registry.
        callLuaFunction(L, "initialize", "callbacks", 0);
    }
    // A second initialize starts no second worker; if startThread fails, workerEnded_ is true so
    // the destructor frees the memory normally.
    if (!workerHandle_) {
        workerHandle_ = startThread(&QelSynthController::workerThread, this);
        workerEnded_ = workerHandle_ == nullptr;
    }
}

int32_t QelSynthController::DoSpecialRequest(int32_t code, void* data, uint64_t* length) noexcept
{
    // Returns 0 with no engine bound or when the engine throws; being noexcept, no exception may
    // leave here.
    if (!dsp)
        return 0;
    try {
        return dsp->doSpecialRequest(code, data, length);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in QelSynthController - DoSpecialRequest: %s\n", e.what());
    } catch (...) {
        std::fputs("Unknown exception in QelSynthController - DoSpecialRequest.\n", stderr);
    }
    return 0;
}

void QelSynthController::setUpMeters(float rate) noexcept
{
    // The stored rate also turns injected-MIDI times into frame offsets and the process time into
    // slot 138.
    sampleRate.store(rate);
    // Followers 0 and 1 (argument 0.01) feed slots 129 and 130, followers 2 and 3 (argument 4.0)
    // slots 142 and 143, left then right in each pair.
    initOnePoleCoefficient(legacyFollowers[0], rate, 0.01f);
    initOnePoleCoefficient(legacyFollowers[1], rate, 0.01f);
    initOnePoleCoefficient(legacyFollowers[2], rate, 4.0f);
    initOnePoleCoefficient(legacyFollowers[3], rate, 4.0f);
    levelMeter.setUp(rate);
}

bool QelSynthController::injectMidi(uint32_t message, double time, float extra) noexcept
{
    // The lock lets only one writer into the ring at a time, while the audio thread reads it
    // without locking.
    enterLock(injectionLock_);
    LockGuard hold(injectionLock_);
    return writeInjected(message, time, extra);
}

bool QelSynthController::writeInjected(uint32_t message, double time, float extra) noexcept
{
    // Indices run freely and wrap at 2^32; the unsigned difference still counts unread entries,
    // e.g. write 2 and read 4294967294 give 4.
    const uint32_t index = writeIndex.load(std::memory_order_relaxed);
    // Never overwrite what the audio thread has not read yet.
    if (index - readIndex.load(std::memory_order_acquire) >= kRingSize)
        return false;
    const uint32_t position = index % kRingSize;
    injectedMessages[position] = message;
    injectedTimes[position] = time;
    injectedExtras[position] = extra;
    // The release store publishes the three array writes before the reader can see the new index.
    writeIndex.store(index + 1, std::memory_order_release);
    return true;
}

bool QelSynthController::skipInjectedMidi(double time) noexcept
{
    enterLock(injectionLock_);
    LockGuard hold(injectionLock_);
    const uint32_t index = writeIndex.load(std::memory_order_relaxed);
    // Needs room for two entries: the marker and the all-notes-off after it.
    if (index - readIndex.load(std::memory_order_acquire) + 2 > kRingSize)
        return false;
    const uint32_t first = index % kRingSize;
    const uint32_t second = (index + 1) % kRingSize;
    injectedMessages[first] = kSkipMarker;
    injectedTimes[first] = time;
    injectedExtras[first] = 0.0f;
    // Status 0xB0 with data1 123, in the same layout mergeInjectedMidi unpacks: status in the low
    // byte, then data1, then data2.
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
    // While skips are pending, the queued pending events are dropped and ring events are dropped
    // up to the last counted marker: [A, marker, all-notes-off] with skip 1 drops A, takes skip to
    // 0 at the marker and queues the all-notes-off.
    int32_t skip = skipCount.load(std::memory_order_acquire);
    if (skip > 0)
        pendingMidi.clear();
    const uint32_t end = writeIndex.load(std::memory_order_acquire);
    uint32_t read = readIndex.load(std::memory_order_relaxed);
    int32_t consumed = 0;
    // Reads only up to the end loaded above; entries written later wait for the next piece.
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
        // Times are seconds on the performance counter, turned into a frame offset from the piece
        // start: 0.01 s later at 48000 Hz gives frame 480; earlier times give 0 and huge ones
        // clamp to the uint32 maximum.
        const double seconds = (injectedTimes[position] - start) * sampleRate.load(std::memory_order_relaxed);
        const uint32_t offset = seconds > 0.0 ? static_cast<uint32_t>(std::min(seconds, 4294967295.0)) : 0u;
        uint32_t extraBits;
        // The extra float travels bit for bit in the event's 32-bit field.
        std::memcpy(&extraBits, &injectedExtras[position], sizeof extraBits);
        pendingMidi.add(offset, static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                        static_cast<uint8_t>(message >> 16), 0, extraBits);
    }
    // The release store hands the read slots back to the writer; skipCount drops only by the
    // markers actually read.
    readIndex.store(read, std::memory_order_release);
    if (consumed)
        skipCount.fetch_sub(consumed, std::memory_order_acq_rel);
}

void QelSynthController::trackMidiState(const MidiEventList& events, int frames) noexcept
{
    for (std::size_t i = 0; i < events.count; ++i) {
        const MidiEvent& e = events.events[i];
        // Events at or past the piece's length are ignored here.
        if (e.time >= static_cast<uint32_t>(frames))
            continue;
        const int kind = e.status & 0xF0;
        const int channel = e.status & 0x0F;
        int control;
        if (kind == 0xE0) {
            // Pitch bend is 14 bits with data1 the low 7, centred on 0: data1 0 and data2 64 give
            // 64*128 - 8192 = 0.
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
        // Slot 139 packs the last touched control: bit 20 marks it set, bits 16 to 19 the channel,
        // bits 8 to 15 data2, the low byte the control (controller number, 128 for pressure, 129
        // for bend). Channel 2, controller 7, value 100 gives 1048576 + 131072 + 25600 + 7 =
        // 1205255; packed values stay below 2^22, which a float holds exactly.
        int touched = channel * 65536 + e.data2 * 256 + control + 0x100000;
        if ((previous & 0x100000) && ((previous >> 16) & 0xF) == channel) {
            const int previousControl = previous & 0xFF;
            // Bit 21 is added when the same control repeats after a value that had it, or when
            // controller 32 to 63 follows controller n-32 on the same channel, e.g. controller 39
            // right after controller 7.
            if ((previousControl == control && (previous & 0x200000)) ||
                (control >= 32 && control <= 63 && previousControl == control - 32))
                touched += 0x200000;
        }
        slots.set(139, static_cast<float>(touched));
        // Links run after slot 139 is updated and before this piece's parameter push.
        applyMidiLinks(e);
    }
}

void QelSynthController::applyMidiLinks(const MidiEvent& event) noexcept
{
    const int control = midiControlId(event.status, event.data1);
    // The map pointer and each link's next are loaded with acquire, so links added by the scripts
    // are seen whole; idle frees compacted links only while the audio side is parked.
    const MidiMap* map = midiMap.load(std::memory_order_acquire);
    if (!map || !map->enabled.load(std::memory_order_acquire) || control < 0)
        return;
    for (const MidiLink* link = map->head(control); link; link = link->next.load(std::memory_order_acquire)) {
        const int p = link->parameter;
        // Link parameters are 1-based; anything below 1 or past parameterCount is ignored.
        if (p < 1 || static_cast<uint64_t>(p) > parameterCount)
            continue;
        // A controller parameter's value lives in the controller until the next push: an earlier
        // event of this piece may have moved it already.
        const bool inController = static_cast<uint64_t>(p) <= controllerCount && parameterController;
        float value = inController ? parameterController->getParameter(p - 1)
                                   : values[p - 1].load(std::memory_order_relaxed);
        if (!MidiLink::apply(*link, &value, MidiLink::kDefaultChannel, event.status, event.data1, event.data2))
            continue;
        if (inController) {
            // Set silently: a MIDI-driven change is not reported to the host.
            SilentChangeScope silent(parameterController);
            parameterController->setParameter(p - 1, value);
        } else {
            // Other parameters go through the cache and flag, which the next push sends to the
            // engine.
            values[p - 1].store(value, std::memory_order_relaxed);
            flags[p - 1].store(1, std::memory_order_relaxed);
        }
    }
}

void QelSynthController::pushParametersToDSP() noexcept
{
    // Parameters split at controllerCount: those before it are compared with the cache, those
    // after it are sent only when flagged. With 8 controller parameters of 12, 0 to 7 are compared
    // and 8 to 11 flagged.
    if (!parameterController || !dsp)
        return;
    const int controllers = static_cast<int>(controllerCount);
    const int rest = static_cast<int>(parameterCount - controllerCount);
    // An engine with the bulk extension does both parts itself from the same cache and flags.
    if (auto* bulk = dynamic_cast<SetParametersExtension*>(dsp)) {
        bulk->setChangedParameters(0, controllers, parameterController, values.get());
        bulk->setFlaggedParameters(controllers, rest, values.get(), flags.get());
        return;
    }
    for (int i = 0; i < controllers; ++i) {
        const float value = parameterController->getParameter(i);
        // Only changed values reach the engine; the cache records what it was last given.
        if (value != values[i].load(std::memory_order_relaxed)) {
            values[i].store(value, std::memory_order_relaxed);
            dsp->setParameter(i, value);
        }
    }
    for (uint64_t i = controllerCount; i < parameterCount; ++i) {
        if (flags[i].load(std::memory_order_relaxed)) {
            flags[i].store(0, std::memory_order_relaxed);
            dsp->setParameter(static_cast<int>(i), values[i].load(std::memory_order_relaxed));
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
        // 128 notes fit six 24-bit masks in slots 144 to 149, each held exactly by a float: note
        // 60 lands in slot 146, bit 12.
        const int noteSlot = 144 + note / 24;
        const int noteBit = 1 << (note % 24);
        // A note-on with velocity 0 counts as a note-off and records release velocity 64.
        if (kind == 0x90 && e.data2 > 0) {
            // Slot 133 is set by every kind handled except note-off; nothing here clears it or
            // slot 150.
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
            // Bend is scaled to -1..1 with separate sides: 8191 gives 1.0 and -8192 gives -1.0.
            slots.set(140, v >= 0 ? v / 8191.0f : v / 8192.0f);
        }
    }
}

void QelSynthController::finishOutput(float** outputs, int frames) noexcept
{
    // Reads exactly two channels; process calls this only when at least two outputs exist.
    float* left = outputs[0];
    float* right = outputs[1];
    if (useLegacyMeter.load(std::memory_order_relaxed)) {
        float levels[4], peaks[4];
        legacyFollowers[0].process(left, frames, &levels[0], &peaks[0]);
        legacyFollowers[1].process(right, frames, &levels[1], &peaks[1]);
        legacyFollowers[2].process(left, frames, &levels[2], &peaks[2]);
        legacyFollowers[3].process(right, frames, &levels[3], &peaks[3]);
        slots.set(129, levels[0]);
        slots.set(130, levels[1]);
        slots.set(142, levels[2]);
        slots.set(143, levels[3]);
        // Peaks only raise slots 131 and 132; here they stay at their maximum.
        if (peaks[0] > slots.get(131))
            slots.set(131, peaks[0]);
        if (peaks[1] > slots.get(132))
            slots.set(132, peaks[1]);
    } else {
        levelMeter.process(outputs, frames);
        slots.set(129, levelMeter.leftLevel);
        slots.set(130, levelMeter.rightLevel);
        // Clip flags latch at 1; slots 142 and 143 are zeroed since only the legacy followers feed
        // them.
        if (levelMeter.leftClip)
            slots.set(131, 1.0f);
        if (levelMeter.rightClip)
            slots.set(132, 1.0f);
        slots.set(142, 0.0f);
        slots.set(143, 0.0f);
    }
    const bool soft = softClip.load(std::memory_order_relaxed);
    for (float* channel : {left, right}) {
        for (int j = 0; j < frames; ++j) {
            const double x = channel[j];
            if (soft) {
                // Beyond 0.7 in size the curve 1 - 0.3/t^3 with t = (x + 0.2)/0.9 joins at x = 0.7
                // (t = 1 gives 0.7) and bends toward 1: x = 1.6 gives t = 2 and 0.9625. Smaller
                // samples pass unchanged.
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
    lastProcessRealtime.store(realtime, std::memory_order_relaxed);
    const double start = performanceCounterSeconds();
    // Stored even for a piece that finds the flag taken, so idle's half-second check sees the host
    // still calling.
    lastProcessStart.store(start, std::memory_order_relaxed);
    frames = std::max(frames, 0);
    bool result = true;
    int32_t expected = kIdle;
    // processFlag moves among kIdle, kHeld and kParked, and only an idle flag lets a piece in.
    // Otherwise the piece is silent, its in-range host events are queued at time 0 for a later
    // piece, and injected MIDI is still merged.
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
        // The pending list is used whenever it has events or there is no host list, with this
        // piece's host events appended after the earlier ones.
        if (pendingMidi.count > 0 || !midiIn) {
            if (midiIn)
                for (std::size_t i = 0; i < midiIn->count; ++i)
                    if (midiIn->events[i].time < static_cast<uint32_t>(frames))
                        pendingMidi.addEvent(midiIn->events[i]);
            events = &pendingMidi;
        }
        // MIDI links run before the push, so a controller moved by this piece's events reaches the
        // engine in the same piece.
        trackMidiState(*events, frames);
        pushParametersToDSP();
        if (dsp)
            result = dsp->process(events, midiOut, inputs, outputs, frames, inputCount, outputCount,
                                  transport ? transport : &defaultTransport);
        else
            for (int c = 0; c < outputCount; ++c)
                std::fill(outputs[c], outputs[c] + frames, 0.0f);
        // Changed output floats are cached and flagged for readers on other threads.
        for (uint64_t i = 0; i < outputFloatCount; ++i) {
            const float value = dsp->getOutputFloat(static_cast<int>(i));
            if (value != outputFloats[i].load(std::memory_order_relaxed)) {
                outputFloats[i].store(value, std::memory_order_relaxed);
                outputChanged[i].store(1, std::memory_order_relaxed);
            }
        }
        const float fade = slots.get(134);
        // Slot 134 at 1 requests a fade: gains fall linearly, e.g. 4 frames give 1, 0.75, 0.5 and
        // 0.25.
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
        // Metered before the flag goes back: a resume may set the meters up once it holds the flag.
        if (outputCount >= 2)
            finishOutput(outputs, frames);
        // A faded piece leaves the flag parked: no piece runs until idle or restoreLuaState puts
        // it back.
        processFlag.store(fade == 1.0f ? kParked : kIdle, std::memory_order_release);
        // Without realtime, idle runs on this thread after every piece.
        if (!realtime)
            idle();
    }
    if (frames > 0)
        slots.set(138, static_cast<float>((performanceCounterSeconds() - start) * sampleRate.load(std::memory_order_relaxed) /
                                          frames));
    return result;
}

// ---- Lifecycle, worker and state ----

namespace {

// Controllers whose worker was left running: their memory is never given back.
std::mutex& keptMutex()
{
    // Function-local statics are built on first use, so operator delete can reach them from any
    // destructor.
    static std::mutex mutex;
    return mutex;
}

std::set<void*>& keptControllers()
{
    static std::set<void*> kept;
    return kept;
}

double wallClockSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

const char* errorText(lua_State* L)
{
    const char* message = lua_tostring(L, -1);
    return message ? message : "(error object is not a string)";
}

} // namespace

void* QelSynthController::operator new(std::size_t size)
{
    return ::operator new(size);
}

void QelSynthController::operator delete(void* memory) noexcept
{
    {
        std::lock_guard<std::mutex> hold(keptMutex());
        // Memory of a controller whose worker may still run is not freed, and nothing here removes
        // it from the set.
        if (keptControllers().count(memory))
            return;
    }
    ::operator delete(memory);
}

QelSynthController::~QelSynthController()
{
    // The destructor body ends before operator delete runs, so the address is in the kept set in
    // time.
    if (!closed_)
        shutDown();
    if (!workerEnded_) {
        // The worker may still run and touch these; they are left to it.
        values.release();
        flags.release();
        std::lock_guard<std::mutex> hold(keptMutex());
        keptControllers().insert(this);
    }
}

void QelSynthController::workerThread(void* argument)
{
    auto* self = static_cast<QelSynthController*>(argument);
    if (self->stopFlag.load(std::memory_order_acquire))
        return;
    // pass starts at 4 so the first loop computes 1; it is 0 every fourth loop, about every 32 ms
    // with the 8 ms sleep, and then incoming messages and idle run even with nothing waiting.
    int pass = 4;
    char pushError[256];
    for (;;) {
        pass = (pass + 1) % 4;
        QelSimpleGUICommunicationForSynth* endpoint = self->guiEndpoint;
        const bool messages = endpoint && endpoint->hasIncoming();
        if (messages || self->slots.get(128) >= 0.0f || pass == 0) {
            if (endpoint)
                endpoint->processIncoming();
            if (self->autoMonitor.load()) {
                enterLock(self->luaLock_);
                LockGuard hold(self->luaLock_);
                // Checked again under the Lua lock, since autoMonitor may be cleared while the
                // worker waited for it.
                if (self->autoMonitor.load())
                    self->idle();
            }
        }
        // The audio thread keeps the first failure of its bulk parameter pushes for us to print.
        if (self->pushErrorSource_ && self->pushErrorSource_->takePushError(pushError, sizeof pushError))
            std::fprintf(stderr, "Error setting a parameter: %s\n", pushError);
        sleepMilliseconds(8);
        // The stop flag is checked at start and after each sleep, so a join waits for at most one
        // loop's work.
        if (self->stopFlag.load(std::memory_order_acquire))
            return;
    }
}

void QelSynthController::idle()
{
    if (closed_)
        return;
    lastIdleTime.store(wallClockSeconds());
    lua_State* L = getLuaState();
    enterLock(luaLock_);
    LockGuard hold(luaLock_);
    callLuaFunction(L, "idle", "callbacks", 0);
    // A requested fade needs a piece to park the flag; after 0.5 s without a process call idle
    // parks it itself, and only from kIdle.
    if (slots.get(134) == 1.0f && performanceCounterSeconds() - lastProcessStart.load() > 0.5) {
        // The host stopped calling process: no piece will fade out, so park directly.
        int32_t expected = kIdle;
        processFlag.compare_exchange_strong(expected, kParked, std::memory_order_acq_rel);
    }
    // Everything below runs only while parked, when no piece can start.
    if (processFlag.load(std::memory_order_acquire) != kParked)
        return;
    // safeCounter is raised around callbacks.safe; its one result is popped only when the call
    // succeeded.
    safeCounter.fetch_add(1);
    // Slot 134 is cleared so later pieces stop fading.
    slots.set(134, 0.0f);
    if (callLuaFunction(L, "safe", "callbacks", 1))
        lua_pop(L, 1);
    safeCounter.fetch_sub(1);
    // Links the scripts compacted while the audio side ran are freed now that it cannot walk them.
    if (MidiMap* map = midiMap.load(std::memory_order_acquire))
        map->compactIfPending();
    // Changes the scripts made reach the engine, and a deferred rate reset is applied, before the
    // flag goes back.
    pushParametersToDSP();
    if (pendingReset) {
        if (dsp)
            dsp->setSampleRate(sampleRate.load());
        pendingReset = false;
    }
    processFlag.store(kIdle, std::memory_order_release);
}

// First tries the idle flag, then up to attempts rounds of parked-to-held and idle-to-held with 5
// ms between, so the wait is about attempts × 5 ms. A parked flag may be taken: no piece is
// running then.
bool QelSynthController::takeProcessFlag(int attempts) noexcept
{
    int32_t expected = kIdle;
    if (processFlag.compare_exchange_strong(expected, kHeld, std::memory_order_acq_rel))
        return true;
    for (int i = 0; i < attempts; ++i) {
        expected = kParked;
        if (processFlag.compare_exchange_strong(expected, kHeld, std::memory_order_acq_rel))
            return true;
        sleepMilliseconds(5);
        expected = kIdle;
        if (processFlag.compare_exchange_strong(expected, kHeld, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

void QelSynthController::suspend()
{
    if (closed_)
        return;
    enterLock(stateLock_);
    LockGuard hold(stateLock_);
    // The state lock orders suspend with samplingRateChanged; a second suspend does nothing.
    if (!running.load())
        return;
    const bool taken = takeProcessFlag(waitAttempts);
    // running becomes false even when the audio thread kept the flag.
    running.store(false);
    {
        enterLock(luaLock_);
        LockGuard lua(luaLock_);
        // safeCounter stays raised until samplingRateChanged lowers it, pairing each suspend with
        // a resume.
        safeCounter.fetch_add(1);
    }
    // Only a flag this call holds goes back: the audio thread may still be inside its piece.
    if (taken)
        processFlag.store(kIdle, std::memory_order_release);
    else
        std::fputs("Synth controller: the audio thread did not leave process in time; suspended without it.\n",
                   stderr);
}

bool QelSynthController::samplingRateChanged(float rate)
{
    // Serves as resume: it always returns true and does nothing while already running.
    if (closed_)
        return true;
    enterLock(stateLock_);
    LockGuard hold(stateLock_);
    if (running.load())
        return true;
    // Held while the scripts and the engine work: a host may go on calling process while
    // suspended, and no piece may meet the engine being rebuilt or the meters being set up.
    const bool taken = takeProcessFlag(waitAttempts);
    if (taken) {
        bool saved = false;
        std::string state;
        // The scripts' state is saved only when the rate really changes and the engine does not
        // keep its state.
        if (rate != sampleRate.load() && dsp && !dsp->keepsStateOnRateChange()) {
            state = saveLuaState();
            saved = true;
        }
        setUpMeters(rate);
        // idle runs with the flag held, not parked, so it returns after callbacks.idle and skips
        // the parked section.
        idle();
        enterLock(luaLock_);
        LockGuard lua(luaLock_);
        if (dsp) {
            // Every parameter is sent before the new rate: controller ones are read into the cache
            // first, the rest come from the cache.
            for (uint64_t i = 0; i < parameterCount; ++i) {
                float value = values[i];
                if (i < controllerCount && parameterController) {
                    value = parameterController->getParameter(static_cast<int>(i));
                    values[i] = value;
                }
                dsp->setParameter(static_cast<int>(i), value);
            }
            dsp->setSampleRate(rate);
        }
        if (saved) {
            // An empty saved state is not restored, but callbacks.samplingRateChanged still runs;
            // restoreLuaState is told the flag is already held here.
            if (!state.empty()) {
                pendingState = state;
                restoreLuaState(pendingState, true);
            }
            callLuaFunction(getLuaState(), "samplingRateChanged", "callbacks", 0);
        }
        // Lowers the count suspend raised; the failing branch does the same.
        safeCounter.fetch_sub(1);
        // The last piece's held controllers are ours to read while we hold the flag.
        reinjectHeldControllers();
        processFlag.store(kIdle, std::memory_order_release);
    } else {
        std::fputs("Synth controller: the audio thread did not leave process in time; the engine keeps its old "
                   "rate.\n",
                   stderr);
        enterLock(luaLock_);
        LockGuard lua(luaLock_);
        safeCounter.fetch_sub(1);
    }
    running.store(true);
    return true;
}

void QelSynthController::reinjectHeldControllers() noexcept
{
    // Each held controller and bend is resent at time 0, the first frame of the next piece;
    // controllers at 0 and centred bends are skipped.
    for (int channel = 0; channel < 16; ++channel) {
        for (int controller = 0; controller < 128; ++controller) {
            const uint32_t value = heldControllers[channel][controller];
            if (value != 0)
                injectMidi((0xB0u + channel) | (static_cast<uint32_t>(controller) << 8) | (value << 16), 0.0, 0.0f);
        }
        if (heldPitchBend[channel] != 0) {
            // Back to 14 bits: a held 8191 gives 16383, data1 0x7F and data2 0x7F.
            const uint32_t bend = static_cast<uint32_t>(heldPitchBend[channel] + 8192);
            injectMidi((0xE0u + channel) | ((bend & 0x7F) << 8) | (((bend >> 7) & 0x7F) << 16), 0.0, 0.0f);
        }
    }
}

std::string QelSynthController::saveLuaState()
{
    // No state, or a missing or failing callbacks.saveState, gives an empty string; the stack
    // returns to its base either way.
    lua_State* L = getLuaState();
    if (!L)
        return {};
    enterLock(luaLock_);
    LockGuard hold(luaLock_);
    const int base = lua_gettop(L);
    std::string text;
    if (!pushLuaFunction(L, "saveState", "callbacks")) {
        lua_settop(L, base);
        return text;
    }
    if (lua_pcall(L, 0, 1, 0) != 0) {
        std::fprintf(stderr, "Error in callbacks.saveState: %s\n", errorText(L));
    } else if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        // Every byte: a binary state may hold zero bytes.
        std::size_t length = 0;
        // A number result is converted to its string form by lua_tolstring.
        const char* bytes = lua_tolstring(L, -1, &length);
        text.assign(bytes, length);
    } else {
        std::fprintf(stderr, "Error in callbacks.saveState: it returned a value of type %s instead of a string.\n",
                     luaL_typename(L, -1));
    }
    lua_settop(L, base);
    return text;
}

uint64_t QelSynthController::getState(char* buffer, uint64_t capacity)
{
    // With no buffer or zero capacity this returns the size needed; a buffer too small gets
    // nothing and 0 comes back.
    const std::string text = saveLuaState();
    if (buffer && capacity) {
        if (text.size() > capacity)
            return 0;
        std::memcpy(buffer, text.data(), text.size());
    }
    return text.size();
}

bool QelSynthController::setState(const char* bytes, uint64_t length)
{
    // Empty input is refused, so callbacks.restoreState never sees an empty state from here.
    if (!bytes || !length || closed_)
        return false;
    enterLock(luaLock_);
    LockGuard hold(luaLock_);
    pendingState.assign(bytes, static_cast<std::size_t>(length));
    return restoreLuaState(pendingState, false);
}

bool QelSynthController::restoreLuaState(const std::string& text, bool flagHeldByCaller)
{
    lua_State* L = getLuaState();
    if (!L)
        return false;
    enterLock(luaLock_);
    LockGuard hold(luaLock_);
    // parked means the flag was parked by a piece or by this call, heldHere that this call took
    // it; each is undone below.
    bool parked = false;
    bool heldHere = false;
    if (running.load()) {
        // While running, the audio side is stopped by parking: a parked flag is used as it is,
        // otherwise a fade is requested through slot 134 and waited for up to 50 ms.
        if (processFlag.load(std::memory_order_acquire) == kParked) {
            safeCounter.fetch_add(1);
            parked = true;
        } else {
            const float remembered = slots.get(134);
            slots.set(134, 1.0f);
            const double start = performanceCounterSeconds();
            while (processFlag.load(std::memory_order_acquire) != kParked && performanceCounterSeconds() - start < 0.05)
                sleepMilliseconds(1);
            // No piece faded out: park between two pieces. A suspend on another thread may take
            // the flag meanwhile and wait for our Lua lock: stop waiting once it has begun.
            while (processFlag.load(std::memory_order_acquire) != kParked && running.load()) {
                int32_t expected = kIdle;
                if (processFlag.compare_exchange_strong(expected, kParked, std::memory_order_acq_rel))
                    break;
                sleepMilliseconds(1);
            }
            // Slot 134 gets back its earlier value whether or not a piece faded.
            slots.set(134, remembered);
            if (processFlag.load(std::memory_order_acquire) == kParked) {
                safeCounter.fetch_add(1);
                parked = true;
            }
        }
    }
    // Not running, or parking stopped because a suspend began: the flag is taken directly unless
    // the caller holds it.
    if (!parked && !flagHeldByCaller) {
        // Not running, yet a host may call process: hold the audio side off while the scripts
        // touch the engine.
        heldHere = takeProcessFlag(waitAttempts);
        if (!heldHere) {
            std::fputs("Synth controller: the audio thread did not leave process in time; the state was not "
                       "restored.\n",
                       stderr);
            return false;
        }
        safeCounter.fetch_add(1);
    }
    const int base = lua_gettop(L);
    bool restored = false;
    // A missing callbacks.restoreState leaves restored false without printing.
    if (pushLuaFunction(L, "restoreState", "callbacks")) {
        lua_pushlstring(L, text.data(), text.size());
        if (lua_pcall(L, 1, 0, 0) != 0)
            std::fprintf(stderr, "Error in callbacks.restoreState: %s.\n", errorText(L));
        else
            restored = true;
    }
    lua_settop(L, base);
    if (heldHere) {
        safeCounter.fetch_sub(1);
        processFlag.store(kIdle, std::memory_order_release);
    }
    if (parked) {
        safeCounter.fetch_sub(1);
        // idle now runs its parked section, so callbacks.safe and the parameter push see the
        // restored state before pieces resume.
        idle();
        processFlag.store(kIdle, std::memory_order_release);
    }
    return restored;
}

void QelSynthController::instanceWillClose()
{
    if (!closed_)
        shutDown();
}

void QelSynthController::shutDown()
{
    // suspend first keeps the audio side out and raises safeCounter.
    suspend();
    // A script stuck in a callback holds the Lua lock: wait for it as long as for the audio side.
    bool locked = false;
    // Waits about waitAttempts × 5 ms for the Lua lock; callbacks.instanceWillClose runs only if
    // it was taken.
    for (int i = 0; i < waitAttempts && !(locked = tryEnterLock(luaLock_)); ++i)
        sleepMilliseconds(5);
    if (locked) {
        LockGuard hold(luaLock_);
        if (luaState_)
            callLuaFunction(luaState_, "instanceWillClose", "callbacks", 0);
    }
    stopFlag.store(1, std::memory_order_release);
    // The join gets 5 s when the Lua lock was taken, else 100 ms, as a worker may be waiting on
    // that lock.
    workerEnded_ = joinThread(workerHandle_, locked ? 5000 : 100);
    workerHandle_ = nullptr;
    closed_ = true;
    // A worker that did not end keeps the Lua state, engine and locks alive; the destructor then
    // keeps the memory too.
    if (!workerEnded_) {
        std::fputs("Synth controller: the worker thread did not end; its Lua state and engine are left to it.\n",
                   stderr);
        return;
    }
    if (luaState_) {
        // The endpoint leaves the Lua state before it closes, and the state closes before its lock
        // is destroyed.
        if (guiEndpoint)
            unregisterGuiCommunicationFromLua(guiEndpoint, luaState_);
        closeLuaState(luaState_);
        luaState_ = nullptr;
    }
    destroyLock(luaLock_);
    luaLock_ = nullptr;
    values.reset();
    flags.reset();
    if (dsp)
        dsp->release();
    // exchange takes the map out first, so no later load finds a deleted one.
    if (MidiMap* map = midiMap.exchange(nullptr)) {
        map->removeAll();
        delete map;
    }
    outputFloats.reset();
    outputChanged.reset();
    destroyLock(injectionLock_);
    injectionLock_ = nullptr;
    destroyLock(stateLock_);
    stateLock_ = nullptr;
}

} // namespace qel
