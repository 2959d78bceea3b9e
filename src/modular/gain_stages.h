// What the object-style gains, mixers and selectors share: parameter set-up, ramp lengths,
// block loops and the controller-following gain of the two volume-controller types.
#pragma once

#include "modular/midi_event_list.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/smooth_var.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace qel {

// The bound that stands for "unbounded" in parameter ranges.
inline constexpr float kUnboundedValue = 1.7e38f;

// A direct parameter at rest on its default.
void initDirectParameter(DirectParameter& parameter, int id, const char* name, float value, float min, float max);
// A smoothed direct parameter at rest on its default; later settings glide over rampLength samples.
void initSmoothParameter(DirectSmoothParameter& parameter, int id, const char* name, float value, float min, float max,
                         int rampLength);

// Ramp lengths in samples as the gain types form them.
inline int tenMillisecondRamp(int sampleRate) noexcept { return sampleRate / 100; }
int hundredMillisecondRamp(int sampleRate) noexcept; // product in double precision
int singleMillisecondRamp(int sampleRate) noexcept;  // product in single precision
int fiftyMillisecondRamp(int sampleRate) noexcept;   // product in single precision

// max(G + M, 0) of an additive modulatable gain: the parameter's value plus its companion's.
inline float flooredSum(const ModulatableParameter<DirectSmoothParameter>& gain) noexcept
{
    return std::max(gain.ramp.current + gain.modulation.ramp.current, 0.0f);
}
inline bool isGliding(const ModulatableParameter<DirectSmoothParameter>& gain) noexcept
{
    return gain.ramp.isRamping() || gain.modulation.ramp.isRamping();
}
inline void stepRamps(ModulatableParameter<DirectSmoothParameter>& gain) noexcept
{
    gain.ramp.advance();
    gain.modulation.ramp.advance();
}

inline void scaleBlock(const float* in, float* out, int n, float gain) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = in[i] * gain;
}

inline void copyBlock(const float* in, float* out, int n) noexcept
{
    if (in != out && n > 0)
        std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(float));
}

// A mono mixer of N inputs, each through its own gain "Gain1" .. "GainN" (ids 1 .. N, default 1)
// gliding over 10 ms. GainParameter is DirectSmoothParameter (the gain as it stands) or its
// modulatable form (the gain plus its companion, within 0 .. 1.7e38).
template <int N, class GainParameter>
class SmoothGainMixer : public StandardModule {
public:
    static constexpr int kInputs = N;
    static constexpr int kOutputs = 1;

    GainParameter gains[N];

    void setUp(std::istream&) override
    {
        static const char* const names[] = {"Gain1", "Gain2", "Gain3", "Gain4"};
        static_assert(N >= 1 && N <= 4, "one name per input");
        for (int k = 0; k < N; ++k) {
            initSmoothParameter(gains[k], k + 1, names[k], 1.0f, 0.0f, kUnboundedValue,
                                tenMillisecondRamp(sampleRate()));
            registerParameter(&gains[k]);
        }
    }

    void process(int n) override
    {
        const float* in[N];
        for (int k = 0; k < N; ++k)
            in[k] = inputBuffer(k + 1);
        float* out = outputBuffer(1);
        float g[N];
        if (!anyGliding()) {
            for (int k = 0; k < N; ++k)
                g[k] = applied(gains[k]);
            for (int i = 0; i < n; ++i)
                out[i] = mix(in, g, i);
            return;
        }
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < N; ++k)
                g[k] = applied(gains[k]);
            out[i] = mix(in, g, i);
            for (int k = 0; k < N; ++k)
                step(gains[k]);
        }
    }

private:
    static constexpr bool kModulated = std::is_base_of_v<ModulatableParameterInterface, GainParameter>;

    static float applied(const GainParameter& gain) noexcept
    {
        if constexpr (kModulated)
            return std::clamp(gain.ramp.current + gain.modulation.ramp.current, 0.0f, kUnboundedValue);
        else
            return gain.ramp.current;
    }
    static void step(GainParameter& gain) noexcept
    {
        gain.ramp.advance();
        if constexpr (kModulated)
            gain.modulation.ramp.advance();
    }
    bool anyGliding() const noexcept
    {
        for (const GainParameter& gain : gains) {
            if (gain.ramp.isRamping())
                return true;
            if constexpr (kModulated)
                if (gain.modulation.ramp.isRamping())
                    return true;
        }
        return false;
    }
    static float mix(const float* const* in, const float* g, int i) noexcept
    {
        float sum = in[0][i] * g[0];
        for (int k = 1; k < N; ++k)
            sum += in[k][i] * g[k];
        return sum;
    }
};

// A gain that follows one MIDI controller, by default 7 (channel volume), on any channel:
// (value / 127)² reached over one millisecond. Inputs 1 .. Channels are audio, input
// Channels + 1 carries the MIDI events; outputs 1 .. Channels are audio.
template <int Channels>
class ControllerVolumeGain : public StandardModule {
public:
    static constexpr int kInputs = Channels + 1;
    static constexpr int kOutputs = Channels;

    SmoothVar volume;
    DirectParameter active;
    DirectParameter midiController;

    void setUp(std::istream&) override
    {
        volume = SmoothVar(1.0f, 1.0f, singleMillisecondRamp(sampleRate()));
        initDirectParameter(active, 1, "Active", 0.0f, 0.0f, 1.0f);
        initDirectParameter(midiController, 2, "MidiCC", 7.0f, 0.0f, 127.0f);
        registerParameter(&active);
        registerParameter(&midiController);
        setInputCarriesEvents(kInputs);
    }

    void reset() override
    {
        StandardModule::reset();
        volume.snap();
    }

    void process(int n) override
    {
        if (active.value == 0.0f) {
            for (int c = 1; c <= Channels; ++c)
                copyBlock(inputBuffer(c), outputBuffer(c), n);
            return;
        }
        if (const MidiEventList* events = inputEvents(kInputs)) {
            // Every event of the block lands before any audio: the last matching one decides.
            for (std::size_t k = 0; k < events->count; ++k) {
                const MidiEvent& e = events->events[k];
                if (e.time >= static_cast<uint32_t>(n))
                    break;
                if ((e.status & 0xF0) == 0xB0 && static_cast<float>(e.data1) == midiController.value) {
                    const float v = static_cast<float>(e.data2) * 0.007874016f;
                    volume.setTarget(v * v);
                }
            }
        }
        const float* in[Channels];
        float* out[Channels];
        for (int c = 0; c < Channels; ++c) {
            in[c] = inputBuffer(c + 1);
            out[c] = outputBuffer(c + 1);
        }
        if (!volume.isRamping()) {
            for (int c = 0; c < Channels; ++c)
                scaleBlock(in[c], out[c], n, volume.current);
            return;
        }
        for (int i = 0; i < n; ++i) {
            const float g = volume.current;
            for (int c = 0; c < Channels; ++c)
                out[c][i] = in[c][i] * g;
            volume.advance();
        }
    }
};

} // namespace qel
