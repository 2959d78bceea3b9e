// "plekto_string_mixer": the strings of a guitar voice set summed with a volume per string and an
// output volume in decibels, skipping strings whose voice sleeps; and its seven-input variant.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modular/time_saver_state.h"
#include "params/smooth_parameter.h"

#include <iosfwd>

namespace qel {

// Inputs 1..6 strings 1..6, output 1 the mix. The strings are voices 1..6 of a poly part; when the
// synth hands the mixer that part's time-saver section (service 6), sleeping voices are skipped.
class PlektoStringMixer : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_string_mixer";
    static constexpr int kInputs = 6;
    static constexpr int kOutputs = 1;
    static constexpr int kVolumes = 6;
    enum Id { kString1Volume = 1, kOutputVolume = 7 };

    SmoothParameter_T<SquareDriver> stringVolume[kVolumes]; // ids 1..6, 0..4
    SmoothParameter_T<LinearDriver> outputVolume;           // id 7, dB
    TimeSaverSection* voiceStates = nullptr;                // not owned

    void setUp(std::istream& in) override;
    void process(int n) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

protected:
    // Inputs 1..strings are mixed; inputs above the sixth share String6Volume.
    void mix(int n, int strings) noexcept;

private:
    float outputFactor() noexcept;
    void applyOutputVolume(float* out, int n) noexcept;
};

// Inputs 1..6 as above and 7 a second signal of string 6, which shares String6Volume; voice 7 is
// that signal's voice. Its records carry the six-input mixer's type name.
class Plekto2StringMixer : public PlektoStringMixer {
public:
    static constexpr int kInputs = 7;

    void process(int n) override;
};

// Line: sample rate, buffer size, instance name.
CModule* create_plekto_string_mixer(const char* line) noexcept;
// The seven-input mixer has no type id of its own: the six-input mixer holds "plekto_string_mixer".
CModule* create_plekto2_string_mixer(const char* line) noexcept;

} // namespace qel
