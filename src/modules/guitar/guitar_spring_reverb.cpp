// GuitarSpringReverbModule: three fixed springs in parallel and the dry-wet blend.
#include "modules/guitar/guitar_spring_reverb.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "modular/record_controls.h"

namespace qel {

void GuitarSpringReverbModule::setUp(std::istream&)
{
    const float r = static_cast<float>(sampleRate());
    // At 44100 Hz the product is about 90; it is truncated to whole samples, and every spring is
    // given this same diffuser delay in process.
    diffuserDelay = truncateToInt(r * 0.0020408162f);
    for (int k = 0; k < kSprings; ++k) {
        SpringWaveguide& spring = springs[k];
        // The springs share the 0.03 s start, the length ratio, the lowpass and the surface ratio;
        // setDelay then gives each its own length from kDelays.
        spring.initialise(r, 0.03f, kLengthRatio);
        spring.setLowpass(75454.77f * (1.0f / r));
        spring.setSurfaceRatio(kSurfaceRatio);
        spring.setDelay(kDelays[k], kLengthRatio);
        spring.clearAllLines();
    }
    prepareGuitarSection(inputHighpass, sampleRate()).setOnePoleHighpass(1232.0804f / r);
    // Snapping right after the design makes the first block start on these coefficients instead of
    // ramping towards them over 30 samples.
    snapSection(inputHighpass);
    onOff.init(65535, 1, "on_off", "Off", "On", nullptr);
    mix.init(1, 0.0f, 0.5f, sampleRate() / 1000, "mix");
    registerParameter(&onOff);
    registerParameter(&mix);
}

void GuitarSpringReverbModule::parameterChanged(int parameterId, int)
{
    // Switched off, the tail is dropped: it never resumes when switched on again.
    if (parameterId == 65535 && onOff.getPosition() == 0)
        reset();
}

void GuitarSpringReverbModule::reset()
{
    // All lines of all springs are cleared and both mix gains land on their targets, so a later
    // switch-on starts silent and without a fade.
    for (SpringWaveguide& spring : springs)
        spring.clearAllLines();
    mix.gainA.snap();
    mix.gainB.snap();
    snapSection(inputHighpass);
}

void GuitarSpringReverbModule::process(int n)
{
    const float* in = inputOrSilence(record(), 1);
    float* out = outputBuffer(1);
    if (!out)
        return;
    LinearRamp& dry = mix.gainA;
    LinearRamp& wet = mix.gainB;
    // Off, or no reverb mixed in: the input passes at unity and the springs pause.
    if (onOff.getPosition() == 0 || (mix.getPosition() == 0 && dry.current == dry.target)) {
        // The no-reverb case also waits for the dry gain to stop ramping, so a fade of the springs
        // out of the mix runs to its end first.
        copyBlock(in, out, n);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const float h = firstOrderStep(inputHighpass, x);
        float sum = 0.0f;
        for (SpringWaveguide& spring : springs)
            sum += spring.process(h, kDiffuserGain, diffuserDelay, kDamping);
        // The three springs are averaged; both gains step once per sample, so a crossfade glides
        // inside the block.
        out[i] = sum * 0.33333334f * wet.current + x * dry.current;
        dry.advance();
        wet.advance();
    }
}

CModule* create_guitar_spring_reverb(const char* line) noexcept
{
    return createAdaptedModule<GuitarSpringReverbModule>("guitar_spring_reverb", line);
}

} // namespace qel
