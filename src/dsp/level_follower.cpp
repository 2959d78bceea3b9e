// The one-pole level follower's set-up and block loop.
#include "dsp/level_follower.h"

namespace qel {

void initOnePoleCoefficient(LevelFollower& follower, float rate, float time) noexcept
{
    follower.rate = rate;
    follower.time = time;
    follower.w = 6.2831855f / (rate * time);
    follower.wMinusOne = follower.w - 1.0f;
    follower.level = 0.0f;
}

void LevelFollower::process(const float* samples, int count, float* levelOut, float* peakOut) noexcept
{
    float peakSquare = 0.0f;
    float peak = 0.0f;
    float current = level;
    for (int i = 0; i < count; ++i) {
        const float x = samples[i];
        const float square = x * x;
        // The tiny guard keeps the state out of denormals on silence.
        current = (w * square + 1e-23f) - wMinusOne * current;
        if (square > peakSquare) {
            peakSquare = square;
            peak = x < 0.0f ? -x : x;
        }
    }
    level = current;
    *levelOut = current;
    *peakOut = peak;
}

} // namespace qel
