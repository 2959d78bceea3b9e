// QelSynthController: drives the product engine from the host's audio thread without locks, and
// shares MIDI state, meters and requests with the controller script through float slots.
#pragma once

#include "modular/midi_event_list.h"
#include "modular/sync_input_port.h"
#include "product_common/level_follower.h"
#include "product_common/stereo_level_meter.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace qel {

class QelDSPInterface;
struct MidiMap;
class QelParameterControllerInterface;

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

    QelSynthController();
    ~QelSynthController();
    QelSynthController(const QelSynthController&) = delete;
    QelSynthController& operator=(const QelSynthController&) = delete;

    // Binds the engine and the parameter controller and reads the engine's parameters.
    void initialize(QelDSPInterface* dsp, QelParameterControllerInterface* controller);
    // Sets the meters up for a new rate (the part of a resume the audio path depends on).
    void setUpMeters(float rate) noexcept;

    bool process(MidiEventList* midiIn, MidiEventList* midiOut, float** inputs, float** outputs, int frames,
                 bool realtime, int inputCount, int outputCount, const HostTransport* transport) noexcept;

    // Writers of injected MIDI; the caller serialises them. A full ring drops the entry (false).
    bool injectMidi(uint32_t message, double time, float extra) noexcept;
    // Drops everything injected before and all waiting MIDI, then plays an all-notes-off;
    // writes both entries or neither.
    bool skipInjectedMidi(double time) noexcept;

    DspAtomicSlots slots;
    std::atomic<int32_t> processFlag{kIdle};
    std::atomic<int32_t> skipCount{0};
    std::atomic<uint32_t> writeIndex{0};
    // Published so that writers can tell a full ring.
    std::atomic<uint32_t> readIndex{0};

    QelDSPInterface* dsp = nullptr;
    QelParameterControllerInterface* parameterController = nullptr;
    bool hasSecondList = false;
    uint64_t parameterCount = 0;
    uint64_t exportedCount = 0;
    uint64_t controllerCount = 0;
    std::unique_ptr<float[]> values;
    std::unique_ptr<uint8_t[]> flags;
    std::unique_ptr<float[]> outputFloats;
    std::unique_ptr<uint8_t[]> outputChanged;
    uint64_t outputFloatCount = 0;

    float sampleRate = 44100.0f;
    LevelFollower legacyFollowers[4] = {};
    StereoLevelMeter levelMeter;
    bool useLegacyMeter = false;
    bool softClip = false;
    bool lastProcessRealtime = false;
    double lastProcessStart = 0.0;
    HostTransport defaultTransport{};
    MidiMap* midiMap = nullptr; // not owned here yet: the script library creates it
    MidiEventList pendingMidi;
    uint8_t heldControllers[16][128] = {};
    int16_t heldPitchBend[16] = {};

private:
    void mergeInjectedMidi(double start) noexcept;
    void trackMidiState(const MidiEventList& events, int frames) noexcept;
    void applyMidiLinks(const MidiEvent& event) noexcept;
    void pushParametersToDSP() noexcept;
    void updateMidiMonitorSlots(const MidiEventList& events, int frames) noexcept;
    void finishOutput(float** outputs, int frames) noexcept;

    std::unique_ptr<uint32_t[]> injectedMessages;
    std::unique_ptr<double[]> injectedTimes;
    std::unique_ptr<float[]> injectedExtras;
};

} // namespace qel
