// "stereo_audio_out": writes the graph's left and right signals into the host's output buffers.
#pragma once

#include "modular/module.h"
#include "params/parameter_t.h"

namespace qel {

struct StereoAudioOutData {
    float sampleRate;
    // Into the host's buffers for the current block, moved on by every chunk; null until the
    // synth first hands them over.
    float* leftDestination;
    float* rightDestination;
    // The one-sample path's 22 kHz low-pass, at the construction rate.
    float inputGain;
    float previousInputGain;
    float feedbackGain;
    float previousInput[2];
    float previousOutput[2];
    // "on" (id 1): 0 writes silence.
    Parameter_T<LinearDriver, ParameterIntValue> on;
};

inline StereoAudioOutData* stereoAudioOutData(CModule* record) noexcept
{
    return static_cast<StereoAudioOutData*>(moduleData(record));
}

// Line: sample rate, an integer without effect, instance name. Two inputs, no output; takes
// the host's output buffers (service kind 3) at the start of every synth block.
CModule* create_stereo_audio_out(const char* line) noexcept;

} // namespace qel
