// LevelFollower: a one-pole mean-square follower that also reports each block's peak.
#pragma once

namespace qel {

struct LevelFollower {
    float rate = 0.0f;
    float time = 0.0f;
    float w = 0.0f;
    float wMinusOne = 0.0f;
    float level = 0.0f;

    // Writes the level after the block and the block's peak |x|.
    void process(const float* samples, int count, float* levelOut, float* peakOut) noexcept;
};

void initOnePoleCoefficient(LevelFollower& follower, float rate, float time) noexcept;

} // namespace qel
