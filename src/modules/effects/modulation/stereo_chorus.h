// "stereo_chorus": two modulated delay lines with their own, crossed and inverted controls.
#pragma once

#include "dsp/three_point_reader.h"
#include "modular/module.h"

#include <cstdint>

namespace qel {

struct StereoChorusData {
    float sampleRate = 44100.0f;
    float left[kFracRingLength] = {};
    float right[kFracRingLength] = {};
    float delayLeft = 0.0f; // seconds
    float delayRight = 0.0f;
    t_slewed_tap tapLeft; // their positions are the base delays in samples minus 0.5
    t_slewed_tap tapRight;
    int32_t write = 0; // shared by both rings
    float feedbackLeft = 0.0f;
    float feedbackRight = 0.0f;
    float feedbackCross = 0.0f;
    float modulation = 0.0f; // scales the modulation input
    float depth = 0.0f;      // 0 dry, 1 wet
    int32_t inv = 0;         // 1: the right line moves against the left
};

inline StereoChorusData* stereoChorusData(CModule* record) noexcept
{
    return static_cast<StereoChorusData*>(moduleData(record));
}

// "rate size delay feedback modulation depth name", the values as they are; both lines start alike,
// without cross feedback: inputs 1 left, 2 right, 3 modulation; outputs 1 left, 2 right.
CModule* create_stereo_chorus(const char* line) noexcept;

} // namespace qel
