// What the three electric piano voices share: parameters, strike scheduling, pedal, note state,
// pickup latch, output fader and the record callbacks that do not depend on the model.
#pragma once

#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "params/direct_parameter.h"
#include "dsp/fast_pow2.h"
#include "params/smooth_var.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel::ep {

enum Variant : int { kTinePiano = 0, kZt5Tine = 1, kZt5Reed = 2 };

// Every parameter any of the three types has, in ascending id order; a type numbers the ones it
// has from 1 in this order.
enum Param : int {
    kReleaseTime, kToneDamping, kToneAmp, kTineDamping, kTineAmpMod, kTineAmp, kTineBalance,
    kNoisePitch, kNoiseDamping, kNoiseDampFreq, kNoiseAmp, kTineExt, kToneExt,
    kPickupSymmetry, kPickupDistance, kPickupAmpIn, kPickupAmpOut, kPickupAmpOutKbd, kPickupModel,
    kStiffnessKey, kStiffnessVel, kForce, kForceKey, kForceVel, kStiffness,
    kDamperStrength, kDamperBalance, kDamperStiffness, kOnOff,
    kBonus1, kBonus2, kBonus3, kBonus4,
    kParamCount
};

constexpr int kMaxParamId = 32;
constexpr float kGateThreshold = 0.1f;
constexpr float kGuard = 1e-22f;
constexpr int kOmniIndex = 16;

// The output fader that carries a pickup model switch; the zt5 types keep it at 1.
class SmoothModelSwitcher : public SmoothVar {
public:
    void snapToOne() noexcept
    {
        target = 1.0f;
        current = 1.0f;
        remaining = 0;
    }
    void startFadeOut() noexcept { start(0.0f); }
    void startFadeIn() noexcept { start(1.0f); }
    float advance() noexcept
    {
        if (remaining == 1) {
            current = target;
            remaining = 0;
        } else if (remaining > 1) {
            current += step;
            --remaining;
        }
        return current;
    }

private:
    void start(float to) noexcept
    {
        current = 1.0f - to;
        target = to;
        if (length <= 0) {
            current = to;
            remaining = 0;
            return;
        }
        step = (to - current) / static_cast<float>(length);
        remaining = length;
    }
};

struct Frame {
    int32_t variant = 0;
    float sampleRate = 44100.0f;
    float log2Rate = 0.0f;

    // Mallet scheduling.
    bool keyDown = false;
    bool waiting = false;
    int32_t delayBase = 111;
    int32_t countdown = 111;

    // Noise-damper triggers and the pedal.
    bool previousGate = false;
    bool gateSeen = false;
    int32_t channel = 0;
    MidiInputState* midi = nullptr; // not owned

    // Note state and coefficient schedule.
    int32_t noteOn = 0;
    int32_t coefficientCountdown = 0;
    float lastPitch = 0.0f;
    float lastNoisePitch = 0.0f;

    // Pickup: pending values wait for the next latch.
    float pendingSymmetry = 1.0f, pendingDistance = 1.0f, pendingDistance2 = 1.0f, pendingAmpIn = 0.0f;
    float symmetry = 1.0f, distance = 1.0f, distance2 = 1.0f, ampIn = 0.0f;
    float outputGain = 0.0f;
    float outputFactor = 0.0f;
    float f1 = 0.0f, y1 = 0.0f, q1 = 0.0f;
    float ai = 0.0f, bi = 0.0f;
    int32_t requestedModel = 0;
    int32_t activeModel = 0;
    bool relatch = false;
    bool armed = true;
    SmoothModelSwitcher fader;

    DirectParameter params[kParamCount];
    int8_t paramOfId[kMaxParamId + 1] = {}; // -1 where a type has no such id
    Rand15 noise;

    float value(Param p) const noexcept { return params[p].value; }
};

// The parameters of a type, its fader length and its pickup integrator; nothing registered yet.
// False when out of memory.
bool setUpFrame(Frame& f, int variant, float sampleRate) noexcept;
// Registers the type's parameters in ascending id order (each calls parameterChanged once).
void registerFrameParameters(CModule* record, Frame& f) noexcept;
// The logical parameter of an id, or -1.
int paramOfId(const Frame& f, int id) noexcept;
// The frame part of a reset: scheduling, triggers, note state, armed flag, fader, pickup memories.
void resetFrame(Frame& f) noexcept;
bool pedalDown(const Frame& f) noexcept;

// A pickup distance of magnitude below 1e-6 counts as 1e-6 with its sign: 0 would divide the
// pickup input by zero.
inline float pickupDistance(float d) noexcept
{
    if (d >= 0.0f && d < 1e-6f)
        return 1e-6f;
    if (d < 0.0f && d > -1e-6f)
        return -1e-6f;
    return d;
}

// Rising edge and strike delay; true when this sample strikes.
inline bool scheduleStrike(Frame& f, bool gate, float p) noexcept
{
    if (f.keyDown && !gate)
        f.keyDown = false;
    if (!f.keyDown && gate) {
        f.keyDown = true;
        // Held to a bounded float before it becomes an integer: a very low pitch gives a huge count.
        float samples = static_cast<float>(f.delayBase) / fastPow2(p);
        if (!(samples < 16777216.0f))
            samples = 16777216.0f;
        const int32_t count = static_cast<int32_t>(samples);
        f.countdown = count - 1;
        if (count <= 0) {
            f.waiting = false;
            return true;
        }
        f.waiting = true;
        return false;
    }
    if (f.waiting) {
        const int32_t e = f.countdown--;
        if (e <= 0) {
            f.waiting = false;
            return true;
        }
    }
    return false;
}

enum class Burst { None, NoteOn, Release };
enum class Compute { None, Attack, Release, Damper };

// Noise-damper edges; rising tells the caller to compute its damper coefficients.
inline Burst damperTrigger(Frame& f, bool gate, bool pedal, bool& rising) noexcept
{
    rising = false;
    Burst burst = Burst::None;
    if (gate)
        f.gateSeen = true;
    if (gate != f.previousGate) {
        if (gate) {
            rising = true;
            if (!pedal)
                burst = Burst::NoteOn;
        } else if (f.gateSeen && !pedal) {
            burst = Burst::Release;
            f.gateSeen = false;
        }
    }
    f.previousGate = gate;
    return burst;
}

// Which coefficient computation this sample runs, and at which pitch; advances the countdown.
inline Compute scheduleCoefficients(Frame& f, bool gate, float p, float vel, bool pedal, float& at) noexcept
{
    Compute c = Compute::None;
    at = p;
    if (gate && !f.noteOn) {
        c = Compute::Attack;
        f.noteOn = 1;
    } else if (!gate && f.noteOn) {
        f.noteOn = 0;
        if (p != f.lastPitch || pedal || vel == 0.0f) {
            c = Compute::Damper;
            at = f.lastPitch;
        } else {
            c = Compute::Release;
        }
    } else if (f.coefficientCountdown == 0 &&
               (p != f.lastPitch || f.value(kNoisePitch) != f.lastNoisePitch)) {
        c = f.noteOn ? Compute::Attack : Compute::Release;
    }
    f.coefficientCountdown = f.coefficientCountdown == 0 ? 20 : f.coefficientCountdown - 1;
    if (c != Compute::None) {
        f.lastPitch = at;
        f.lastNoisePitch = f.value(kNoisePitch);
    }
    return c;
}

// True when the pickup takes over its pending values in this sample.
inline bool pickupLatch(Frame& f, bool gate) noexcept
{
    const bool latch = (gate && f.armed) || f.relatch;
    if (gate && f.armed)
        f.armed = false;
    if (!gate)
        f.armed = true;
    if (latch) {
        f.symmetry = f.pendingSymmetry;
        f.distance = f.pendingDistance;
        f.distance2 = f.pendingDistance2;
        f.ampIn = f.pendingAmpIn;
        f.relatch = false;
    }
    return latch;
}

// Callbacks every type installs.
int queryService(CModule* record, int kind) noexcept;
int attachService(CModule* record, int kind, ...) noexcept;
// The frame sits at the start of every type's module data.
inline Frame& frameOf(CModule* record) noexcept { return *static_cast<Frame*>(moduleData(record)); }

// Fills both outputs with 512 zeros when "on_off" is 0; true then.
bool switchedOff(CModule* record, Frame& f) noexcept;

// Common factory steps: reads "%f %d %63s" and makes the record with its ports, its instance name
// and the type name "electric_piano"; the caller builds its data (a Frame first) in place. Null
// with a diagnostic on a bad line or when out of memory.
CModule* makeRecord(const char* typeId, const char* line, std::size_t dataSize, int inputs, float& sampleRate,
                    char (&name)[64]) noexcept;
void refuseOutOfMemory(const char* typeId, const char* line) noexcept;

} // namespace qel::ep
