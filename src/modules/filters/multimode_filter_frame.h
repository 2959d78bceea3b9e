// MultimodeFilterFrame: what the QT3 and KX3 multimode filters share: ports, the eleven common
// parameters, the SVF and vowel kernels, the millisecond control sub-blocks and the on/off fade.
#pragma once

#include "modular/standard_module.h"
#include "dsp/svf_kernels.h"
#include "dsp/vowel_filter_kernel.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>
#include <istream>

namespace qel {

class MultimodeFilterFrame : public StandardModule {
public:
    // Input 1 audio; 2, 3, 4 cutoff controls (keyboard, LFO, envelope); 5, 6, 7 the same for Q.
    static constexpr int kInputs = 7;
    static constexpr int kOutputs = 1;
    // Value and modulation ramps of the six modulatable parameters, and the ramps of the two
    // keyboard amounts.
    static constexpr int kRampCount = 14;
    // Entries of the per-block control histories: a block of 512 samples has at most 512 sub-blocks.
    static constexpr int kMaxSubBlocks = kMaxChunk;

    enum ParameterId : int {
        kOnOffId = 65535,
        kCutoffId = 2,
        kResonanceId = 3,
        kKbdCutoffId = 4,
        kLfoCutoffId = 6,
        kEnvCutoffId = 8,
        kKbdQId = 10,
        kLfoQId = 12,
        kEnvQId = 14,
        kTypeId = 16,
        kRespId = 17,
    };

    using SmoothModulatable = ModulatableParameter<DirectSmoothParameter>;
    using PositionLaw = Parameter_T<ExponentialDriver, ParameterFloatValue>;

    DirectParameter onOff;       // on at 0.5 and above
    SmoothModulatable cutoff;    // Hz
    SmoothModulatable resonance; // Q
    DirectSmoothParameter kbdCutoff;
    SmoothModulatable lfoCutoff;
    SmoothModulatable envCutoff;
    DirectSmoothParameter kbdQ;
    SmoothModulatable lfoQ;
    SmoothModulatable envQ;
    DirectParameter type; // filter type, truncated toward zero
    DirectParameter resp; // 0: 12 dB kernels and formant Q 20; other: 24 dB and formant Q 45

    bool resetKernels = false; // clear every filter memory and settle the ramps at the next block
    bool snapMix = true;       // the next block settles a pending on/off change without a fade

    SvfLowPass2 lowPass2;
    SvfHighPass2 highPass2;
    SvfBandPass2 bandPass2;
    SvfNotch2 notch2;
    SvfLowPass4 lowPass4;
    SvfHighPass4 highPass4;
    SvfBandPass4 bandPass4;
    SvfNotch4 notch4;
    VowelFilterKernel vowel;
    BrightHighPass bright;

    // Converters of cutoff and resonance values to the 0..127 positions that steer the vowel filter.
    PositionLaw cutoffPosition;
    PositionLaw resonancePosition;

    // On/off crossfade between the filtered and the dry signal.
    float mix = 1.0f;
    float mixTarget = 1.0f;
    float mixStep = 0.0f;
    int32_t mixRemaining = 0;
    int32_t mixLength = 0;
    bool active = true;
    bool ramping = false;

    void setUp(std::istream& in) override;
    void process(int count) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;

    // What the current "type" and "resp" select.
    enum class Selection { Svf, Vowel, VowelBright, Ladder };
    Selection selection() const noexcept;
    SvfKernel* selectedSvf() noexcept;

protected:
    // The cutoff of one sub-block before the 20 Hz floor: base x 2^exponent.
    struct CutoffLaw {
        float base;
        float exponent;
    };

    // Parameters registered after the eleven shared ones.
    virtual void registerOwnParameters() {}
    // Kernels prepared after the shared ones.
    virtual void prepareOwnKernels() {}
    virtual void clearOwnKernels() noexcept {}
    // Cutoff base and exponent of sub-block `subBlock`, given the exponent of the three cutoff
    // inputs. The plain filter uses "cutoff" and its modulation.
    virtual CutoffLaw cutoffLaw(int32_t subBlock, float inputExponent) noexcept;
    // Exponent of the vowel filter's base frequency over 270 Hz.
    virtual float vowelExponent(float exponent, float positionOctaves) const noexcept;
    // The highest filter type; types above it (and below 0) select the low-pass.
    virtual int32_t highestType() const noexcept { return 5; }
    // Runs a type the frame does not know (the ladder) over input 1 into `out`.
    virtual void runOwnKernel(const float* in, float* out, int32_t length, float cutoffHz, float qExponent) noexcept {}
    // Applied to the filtered block before the on/off fade.
    virtual void shapeFiltered(float* out, int32_t count) noexcept {}

private:
    void startFade(bool on) noexcept;
    void filterBlock(const float* in, float* out, int32_t count) noexcept;
    // `sampled` holds inputs 2 to 7 at the sub-block's first sample, indexed by port.
    void runSubBlock(Selection which, SvfKernel* svf, int32_t subBlock, const float* in, float* out, int32_t length,
                     const float* sampled) noexcept;
    void advanceRamps() noexcept;
    void jumpRamps() noexcept;

    LinearRamp* ramps_[kRampCount] = {};
};

} // namespace qel
