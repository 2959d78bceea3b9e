// StereoLevelMeter: mean-square level in decibels and a clip-detecting peak follower per channel.
#pragma once

namespace qel {

struct StereoLevelMeter {
    float leftOffset = -20.0f;
    float leftMsCoefficient = 0.0f;
    float leftMeanSquare = 0.0f;
    float leftRise = 0.0f;
    float leftFall = 0.0f;
    float leftIntegrator = 0.0f;
    float leftPeak = 0.0f;
    float rightOffset = -20.0f;
    float rightMsCoefficient = 0.0f;
    float rightMeanSquare = 0.0f;
    float rightRise = 0.0f;
    float rightFall = 0.0f;
    float rightIntegrator = 0.0f;
    float rightPeak = 0.0f;
    float leftLevel = -100.0f;
    float rightLevel = -100.0f;
    bool leftClip = false;
    bool rightClip = false;

    // The synth controller's set-up: 0.7 s mean square, fast rise, slow fall, levels offset by 20 dB.
    void setUp(double sampleRate) noexcept;
    // channels[0] is left, channels[1] right.
    void process(float** channels, int frames) noexcept;
    // Both channels over `frames` samples of silence, as process would take them, in one step for
    // the mean squares: what a sleeping meter shows.
    void decay(int frames) noexcept;
};

} // namespace qel
