// PlektoStringMixer: the plain weighted sum, or (with a section of exactly one voice per input)
// the sum of the awake strings only, each awake string feeding its voice's detector.
#include "modules/instruments/plekto_string_mixer.h"

#include "modular/adapters.h"
#include "modular/parameter_message.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// Entry k names the parameter with id kString1Volume + k, so this order must match the ids.
constexpr const char* kVolumeNames[PlektoStringMixer::kVolumes] = {
    "String1Volume", "String2Volume", "String3Volume", "String4Volume", "String5Volume", "String6Volume"};

} // namespace

void PlektoStringMixer::setUp(std::istream&)
{
    // The ramp is one millisecond in samples, for example 48 at 48000 Hz. Integer division drops
    // any remainder.
    const int ramp = sampleRate() / 1000;
    for (int k = 0; k < kVolumes; ++k)
        stringVolume[k].init(kString1Volume + k, 0.0f, 4.0f, 1.0f, ramp, kVolumeNames[k], 11);
    outputVolume.init(kOutputVolume, -20.0f, 20.0f, 0.0f, ramp, "OutputVolume", 0);
    for (auto& volume : stringVolume)
        registerParameter(&volume);
    registerParameter(&outputVolume);
}

// Only the poly time saver service is accepted: its first argument becomes voiceStates. Any other
// kind returns false and leaves voiceStates unchanged.
bool PlektoStringMixer::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServicePolyTimeSaver)
        return false;
    voiceStates = arguments.next<TimeSaverSection*>();
    return true;
}

float PlektoStringMixer::outputFactor() noexcept
{
    // Held to the parameter's range: value messages and state texts set it unclamped.
    const float db = std::clamp(outputVolume.ramp().current, -20.0f, 20.0f);
    // Converts dB to a linear gain, since 0.1660964 is log2(10) / 20. Example: 6 dB gives about
    // 1.995, and -20 dB gives 0.1.
    return std::exp2(db * 0.1660964f);
}

void PlektoStringMixer::applyOutputVolume(float* out, int n) noexcept
{
    LinearRamp& ramp = outputVolume.ramp();
    // The gain is recomputed only while the ramp is still moving. Once it settles, one factor
    // serves the rest of the block.
    float g = outputFactor();
    for (int i = 0; i < n; ++i) {
        out[i] *= g;
        if (ramp.current != ramp.target) {
            ramp.advance();
            g = outputFactor();
        }
    }
}

void PlektoStringMixer::mix(int n, int strings) noexcept
{
    float* out = outputBuffer(1);
    if (!out)
        return;
    // in holds seven slots. A missing input ends the call before the output is written.
    const float* in[7] = {};
    for (int k = 0; k < strings; ++k)
        if (!(in[k] = inputBuffer(k + 1)))
            return;
    std::fill(out, out + n, 0.0f);
    const TimeSaverSection* section = voiceStates;
    // With no section, or with one whose member count differs from the input count, the plain
    // weighted sum is used for every input. Inputs past the fifth all share the sixth volume.
    if (!section || !section->members || section->memberCount != strings) {
        for (int i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (int k = 0; k < strings; ++k) {
                LinearRamp& volume = stringVolume[std::min(k, kVolumes - 1)].ramp();
                sum += volume.current * in[k][i];
                // The shared volume advances only on the last input. Example: with 7 inputs, k = 5
                // reads it without advancing and k = 6 advances it, once per sample.
                if (k < kVolumes - 1 || k == strings - 1)
                    volume.advance(); // a shared volume advances once per sample
            }
            out[i] = sum;
        }
        applyOutputVolume(out, n);
        return;
    }
    // When every voice is asleep, each ramp jumps to its target and the output stays at the zeros
    // written above.
    if (section->awakeCount == 0) {
        for (auto& volume : stringVolume)
            volume.ramp().snap();
        outputVolume.ramp().snap();
        return; // silent
    }
    TimeSaverState* voices = section->members;
    for (int k = 0; k < std::min(strings, kVolumes - 1); ++k) {
        LinearRamp& volume = stringVolume[k].ramp();
        // An asleep string's volume jumps to its target, so it starts there when the voice wakes.
        // Its detector is not fed.
        if (!voices[k].awake) {
            volume.snap();
            continue;
        }
        for (int i = 0; i < n; ++i) {
            out[i] += volume.current * in[k][i];
            volume.advance();
        }
        // Each awake voice's detector sees that voice's raw input for the whole block, after it
        // has been added to the sum.
        voices[k].detect(in[k], n);
    }
    // The sixth volume serves every remaining input: once per sample, over the awake ones.
    LinearRamp& shared = stringVolume[kVolumes - 1].ramp();
    // Two slots cover inputs 6 and 7, which are the most that in can hold past the first five.
    int awake[2] = {};
    int awakeInputs = 0;
    for (int k = kVolumes - 1; k < strings; ++k)
        if (voices[k].awake)
            awake[awakeInputs++] = k;
    if (awakeInputs == 0) {
        shared.snap();
    } else {
        const float* first = in[awake[0]];
        const float* second = awakeInputs == 2 ? in[awake[1]] : nullptr;
        for (int i = 0; i < n; ++i) {
            // The awake inputs are summed before the gain is applied, so the shared ramp advances
            // once per sample however many inputs are awake.
            const float x = second ? first[i] + second[i] : first[i];
            out[i] += shared.current * x;
            shared.advance();
        }
        for (int j = 0; j < awakeInputs; ++j)
            voices[awake[j]].detect(in[awake[j]], n);
    }
    applyOutputVolume(out, n);
}

// Each type passes its own kInputs, so one mix routine serves both mixers.
void PlektoStringMixer::process(int n) { mix(n, kInputs); }

void Plekto2StringMixer::process(int n) { mix(n, kInputs); }

// Both factories hand the engine's line unchanged to the shared adapter, each under its own type
// name.
CModule* create_plekto_string_mixer(const char* line) noexcept
{
    return createAdaptedModule<PlektoStringMixer>(PlektoStringMixer::kTypeName, line);
}

CModule* create_plekto2_string_mixer(const char* line) noexcept
{
    return createAdaptedModule<Plekto2StringMixer>(Plekto2StringMixer::kTypeName, line);
}

} // namespace qel
