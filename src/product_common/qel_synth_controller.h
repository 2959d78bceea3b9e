// QelSynthController: drives the product engine from the host's audio thread without locks, runs
// the controller script in a Lua state of its own with a worker thread, and shares MIDI state,
// meters and requests with that script through float slots.
#pragma once

#include "modular/midi_event_list.h"
#include "modular/sync_input_port.h"
#include "platform/threads.h"
#include "dsp/level_follower.h"
#include "product_common/lua_calls.h"
#include "dsp/stereo_level_meter.h"

#include <lua.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qel {

class QelDSPInterface;
struct MidiMap;
class QelParameterControllerInterface;
class QelMultiParameterController;
class QelSimpleGUICommunicationForSynth;
class OldSchoolSynthWrapper;

// Floats shared without a lock between the audio path and the controller script.
struct DspAtomicSlots {
    static constexpr int kCount = 153;
    std::atomic<float> slot[kCount];

    float get(int index) const noexcept { return slot[index].load(std::memory_order_relaxed); }
    void set(int index, float value) noexcept { slot[index].store(value, std::memory_order_relaxed); }
};

class QelSynthController {
public:
    static constexpr uint32_t kRingSize = 65536;
    static constexpr uint32_t kSkipMarker = 0xFF000000u;
    // Process flag states.
    static constexpr int32_t kIdle = 0, kHeld = 1, kParked = 2;
    // Sent to the engine with the parameter controller; the product synth ignores it.
    static constexpr int32_t kRequestParameterController = 11;
    // The scripts' state lives in this controller script module.
    static constexpr const char* kScriptModule = "synth_controller";

    // The support script's path and the Lua prelude, kept for the Lua state made on first use.
    // Either may be null.
    QelSynthController(const char* supportScriptPath, const char* prelude);
    // Shuts down as instanceWillClose does when that was not called.
    ~QelSynthController();
    QelSynthController(const QelSynthController&) = delete;
    QelSynthController& operator=(const QelSynthController&) = delete;
    // Keeps the memory of a controller whose worker could not be stopped (it may still run).
    static void* operator new(std::size_t size);
    static void operator delete(void* memory) noexcept;

    // The controller's Lua state, created and loaded on first use (support script, prelude,
    // library "synth", then the controller script). Every use must hold luaLock().
    lua_State* getLuaState();
    Lock* luaLock() const noexcept { return luaLock_; }
    LuaContext luaContext() { return {getLuaState(), luaLock_}; }
    // Runs a chunk in the controller's state under its Lua lock (arguments as arg[1..n]); an
    // error result once the state is closed.
    template <typename... Values>
    LuaResult runLuaChunkLocked(const char* chunk, const Values&... arguments)
    {
        const LuaContext context = luaContext();
        if (!context.state) {
            LuaResult closed;
            closed.error = true;
            return closed;
        }
        return qel::runLuaChunkLocked(context, chunk, arguments...);
    }

    // Binds the engine, the synth-side parameter controller (or null) and the synth end of the
    // GUI channel (or null), publishes them to the script, reads the engine's parameters, calls
    // callbacks.initialize and starts the worker thread. Once, before the first process.
    void initialize(QelDSPInterface* dsp, QelParameterControllerInterface* controller,
                    QelSimpleGUICommunicationForSynth* endpoint);

    // One piece of at most 512 frames; outputs holds at least two channels. Never blocks when
    // realtime: a busy or parked audio side answers silence and keeps the piece's MIDI.
    bool process(MidiEventList* midiIn, MidiEventList* midiOut, float** inputs, float** outputs, int frames,
                 bool realtime, int inputCount, int outputCount, const HostTransport* transport) noexcept;

    // Host suspend (mains off): waits for the audio side to leave process, marks not running.
    void suspend();
    // Host resume (mains on): applies the rate; the scripts' state is kept across a rebuild.
    bool samplingRateChanged(float rate);
    // The scripts' state (callbacks.saveState). Without a buffer or with capacity 0: its length;
    // with a buffer too small for it: 0, nothing copied; else the length, bytes copied (no zero).
    uint64_t getState(char* buffer, uint64_t capacity);
    // Hands the bytes to callbacks.restoreState with the audio side parked. Nothing for none.
    // False when the scripts refused the state (callbacks.restoreState raised) or it could not be
    // handed to them; the state in force then stays as it was.
    bool setState(const char* bytes, uint64_t length);
    // The idle pass: callbacks.idle, and callbacks.safe while the audio side is parked.
    void idle();
    // Plug-in closing: suspend, callbacks.instanceWillClose, worker stopped, Lua state closed,
    // engine released.
    void instanceWillClose();

    // The engine's special request; exceptions are reported and answer 0.
    int32_t DoSpecialRequest(int32_t code, void* data, uint64_t* length) noexcept;
    // Writers of injected MIDI; they take the injection lock. A full ring drops the entry (false).
    bool injectMidi(uint32_t message, double time, float extra) noexcept;
    // Drops everything injected before and all waiting MIDI, then plays an all-notes-off;
    // writes both entries or neither.
    bool skipInjectedMidi(double time) noexcept;
    // The controller's parameter push, as before every piece.
    void pushParametersToDSP() noexcept;
    // Sets the meters up for a new rate.
    void setUpMeters(float rate) noexcept;
    // Whether the worker thread ended when it was stopped (false: it was left running).
    bool workerEnded() const noexcept { return workerEnded_; }
    bool isInSafeContext() const noexcept { return safeCounter.load(std::memory_order_acquire) > 0; }

    DspAtomicSlots slots;
    std::atomic<int32_t> processFlag{kIdle};
    std::atomic<int32_t> stopFlag{0};
    std::atomic<int32_t> skipCount{0};
    std::atomic<uint32_t> writeIndex{0};
    // Published so that writers can tell a full ring.
    std::atomic<uint32_t> readIndex{0};
    std::atomic<int32_t> safeCounter{1};
    std::atomic<bool> running{false};
    std::atomic<bool> autoMonitor{true};
    // How many 5 ms steps suspend, resume, restore and closing wait for the audio thread or a
    // stuck script before going on without it.
    int waitAttempts = 1000;

    QelDSPInterface* dsp = nullptr;
    QelParameterControllerInterface* parameterController = nullptr;
    QelMultiParameterController* multiController = nullptr;
    QelSimpleGUICommunicationForSynth* guiEndpoint = nullptr;
    bool hasSecondList = false;
    uint64_t parameterCount = 0;
    uint64_t exportedCount = 0;
    uint64_t controllerCount = 0;
    // Shared with the scripts' threads without a lock.
    std::unique_ptr<std::atomic<float>[]> values;
    std::unique_ptr<std::atomic<uint8_t>[]> flags;
    std::unique_ptr<std::atomic<float>[]> outputFloats;
    std::unique_ptr<std::atomic<uint8_t>[]> outputChanged;
    uint64_t outputFloatCount = 0;

    std::atomic<float> sampleRate{44100.0f};
    LevelFollower legacyFollowers[4] = {};
    StereoLevelMeter levelMeter;
    std::atomic<bool> useLegacyMeter{false};
    std::atomic<bool> softClip{false};
    std::atomic<bool> lastProcessRealtime{false};
    std::atomic<double> lastProcessStart{0.0};
    std::atomic<double> lastIdleTime{0.0};
    double startupTime = 0.0;
    bool pendingReset = false; // under the Lua lock
    HostTransport defaultTransport{};
    // Owned; made by the script library, published to the audio thread by the pointer.
    std::atomic<MidiMap*> midiMap{nullptr};
    MidiEventList pendingMidi;
    uint8_t heldControllers[16][128] = {};
    int16_t heldPitchBend[16] = {};
    std::string pendingState;

private:
    static void workerThread(void* self);
    void bindEngine(QelDSPInterface* engine, QelParameterControllerInterface* controller);
    void mergeInjectedMidi(double start) noexcept;
    void trackMidiState(const MidiEventList& events, int frames) noexcept;
    void applyMidiLinks(const MidiEvent& event) noexcept;
    void updateMidiMonitorSlots(const MidiEventList& events, int frames) noexcept;
    void finishOutput(float** outputs, int frames) noexcept;
    bool writeInjected(uint32_t message, double time, float extra) noexcept;
    void reinjectHeldControllers() noexcept;
    std::string saveLuaState();
    bool restoreLuaState(const std::string& text, bool flagHeldByCaller);
    // Takes the process flag from an idle or parked audio side, waiting up to attempts x 5 ms.
    bool takeProcessFlag(int attempts) noexcept;
    void shutDown();

    std::unique_ptr<uint32_t[]> injectedMessages;
    std::unique_ptr<double[]> injectedTimes;
    std::unique_ptr<float[]> injectedExtras;
    lua_State* luaState_ = nullptr;
    Lock* stateLock_ = nullptr;
    Lock* luaLock_ = nullptr;
    Lock* injectionLock_ = nullptr;
    ThreadHandle* workerHandle_ = nullptr;
    // The engine whose bulk pushes keep a script error for the worker to print.
    OldSchoolSynthWrapper* pushErrorSource_ = nullptr;
    std::string scriptPath_;
    std::string prelude_;
    bool hasScriptPath_ = false;
    bool hasPrelude_ = false;
    std::atomic<bool> closed_{false};
    bool workerEnded_ = true;
};

} // namespace qel
