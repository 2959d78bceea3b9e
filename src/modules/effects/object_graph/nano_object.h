// NanoObject: the object effect's whole graph of nodes, two channels through band-pass, gate, expander, modal resonator, level matcher, mix and limiter.
#pragma once

#include "modules/effects/object_graph/biquad_kernels.h"
#include "modules/effects/object_graph/dynamics_nodes.h"
#include "modules/effects/object_graph/routing_nodes.h"
#include "modules/effects/object_graph/time_saver_node.h"
#include "modules/modal/object_resonator.h"

#include <cstring>

namespace qel {

// The modal resonator as a TimeSaverNode kernel: its force input is the node's (scaled) input.
struct ResonatorKernel {
    static constexpr int kControlCount = ObjectResonator::kControlCount;

    ObjectResonator resonator;

    SmoothedControl* controls() noexcept { return resonator.controls; }
    void initialise(float rate) noexcept { resonator.init(rate); }
    void run(const float* input, float* output, int n) noexcept
    {
        resonator.forceInput = input;
        resonator.process(n);
        std::memcpy(output, resonator.audioOutput, static_cast<size_t>(n) * sizeof(float));
    }
    void clearState() noexcept { resonator.reset(); }
};

// One object per sample rate: every node is a member, wired once by initialise(); process() runs
// the nodes in a fixed order and allocates nothing. The owner writes the interface controls'
// targets and points `input` at the channels before each call.
class NanoObject {
public:
    enum InterfaceControl {
        kPavreqType,
        kPavreqPitch,
        kPavreqMaterial,
        kPavreqPosition,
        kPavreqTone,
        kPavreqDecay,
        kPavreqMix,
        kPavreqBypass,
        kSyncTempo,
        kSyncPlaying,
        kSyncPlayingPosition,
        kSyncReset,
        kInterfaceCount
    };
    // The controls a host may see; the rest follow the transport.
    static constexpr int kExportedCount = 8;
    enum OutputValue { kLimiterActive, kLimiterClip, kOutputValueCount };

    // One channel's chain, from the bypass router to the output sum.
    struct Channel {
        RouterNode bypass;
        GainNode inputGain;
        RmsMeterNode meter;
        TimeSaverNode<BiquadHighpassKernel> highpass;
        TimeSaverNode<BiquadLowpassKernel> lowpass;
        GateNode gate;
        ExpanderNode expander;
        TimeSaverNode<ResonatorKernel> resonator;
        TimeSaverNode<EnvelopeMatcherKernel> matcher;
        MixNode mix;
        GainNode outputGain;
        SumNode sum;
    };

    const float* input[2] = {getZeroBuffer(), getZeroBuffer()};
    float output[2][kNodeBlock] = {};
    SmoothedControl controls[kInterfaceCount];
    ControlOutput outputs[kOutputValueCount];

    Channel channels[2];
    SelectorNode typeSelector;
    MultiplyNode<2> pitchRatio;
    Log2Node pitchLog;
    MultiplyNode<2> highpassTone;
    MultiplyNode<2> lowpassTone;
    Exp2Node highpassToneFactor;
    Exp2Node lowpassToneFactor;
    MultiplyNode<3> highpassCutoff;
    MultiplyNode<3> lowpassCutoff;
    StereoLimiterNode limiter;

    void initialise(float sampleRate) noexcept;
    // One sub-block of n samples (1 .. kNodeBlock; more are cut to kNodeBlock).
    void process(int n) noexcept;
    // Snaps every node's controls and silences their states; the interface controls, the routers'
    // outputs and whether the time-saver nodes sleep stay as they are.
    void reset() noexcept;

    // The time-saver nodes of both channels, for the owner's and the tests' inspection.
    template <class F>
    void forEachTimeSaver(F&& f)
    {
        for (Channel& c : channels) {
            f(c.highpass.awake, c.highpass.silentTime);
            f(c.lowpass.awake, c.lowpass.silentTime);
            f(c.resonator.awake, c.resonator.silentTime);
            f(c.matcher.awake, c.matcher.silentTime);
        }
    }
};

} // namespace qel
