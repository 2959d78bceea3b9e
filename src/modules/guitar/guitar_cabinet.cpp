// GuitarCabinetModule: the speaker sections, the back-wall reflection and the air taps.
#include "modules/guitar/guitar_cabinet.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "modular/record_controls.h"

namespace qel {

void GuitarCabinetModule::setUp(std::istream&)
{
    const int rate = sampleRate();
    const float r = static_cast<float>(rate);
    // Each section is designed for this rate, then snapped by snapAll so the first block uses the
    // final coefficients.
    prepareGuitarSection(reflectionFilter, rate).setOnePoleLowpass(3769.9114f / r);
    prepareGuitarSection(lowCut, rate).setHighpass(948.761f / r, 0.0f, 1.47936f, 0.0f);
    prepareGuitarSection(lowCutFirstOrder, rate).setOnePoleHighpass(948.761f / r);
    for (RampedBiquad& s : speakerLowpass)
        prepareGuitarSection(s, rate).setLowpass(27017.697f / r, 0.0f, 1.129918f, 0.0f);
    snapAll();
    // The reflection delay is 0.002 s, which is 96 samples at 48000 Hz.
    reflectionLine.setDelay(0.002f, r);
    // Each air tap starts r times its delay slots before slot 0, wrapped by the mask, and process
    // steps it one slot per sample. At 48000 Hz the taps trail by 336, 384, 432 and 480 samples.
    for (int k = 0; k < kTaps; ++k)
        airTaps[k] = static_cast<uint32_t>(-truncateToInt(r * kTapDelays[k])) & ReflectionLine::kMask;
    onOff.init(65535, 1, "OnOff", "Off", "On", nullptr);
    // AirMix ramps its dry and wet gains over rate/1000 samples.
    airMix.init(1, 0.0f, 1.0f, rate / 1000, "AirMix");
    registerParameter(&onOff);
    registerParameter(&airMix);
}

void GuitarCabinetModule::snapAll() noexcept
{
    snapSection(reflectionFilter);
    snapSection(lowCut);
    snapSection(lowCutFirstOrder);
    for (RampedBiquad& s : speakerLowpass)
        snapSection(s);
}

void GuitarCabinetModule::reset()
{
    reflectionLine.clear();
    snapAll();
}

void GuitarCabinetModule::process(int n)
{
    const float* in = inputOrSilence(record(), 1);
    float* left = outputBuffer(1);
    float* right = outputBuffer(2);
    if (onOff.getPosition() == 0) {
        copyBlock(in, left, n);
        copyBlock(in, right, n);
        return;
    }
    LinearRamp& dry = airMix.gainA;
    LinearRamp& wet = airMix.gainB;
    // Without air the stereo taps are skipped and the signal passes at unity.
    const bool dryOnly = airMix.value == 0.0f && dry.current == dry.target && wet.current == wet.target;
    float* samples = reflectionLine.samples.get();
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        // The reflection line's output is low-passed and added at half level to the input before
        // the low cut and the speaker sections.
        const float e = firstOrderStep(reflectionFilter, reflectionLine.exchange(x));
        const float a = firstOrderStep(lowCutFirstOrder, x + 0.5f * e);
        float y = fullStep(lowCut, a);
        for (RampedBiquad& s : speakerLowpass)
            y = fullStep(s, y);
        if (dryOnly) {
            if (left)
                left[i] = y;
            if (right)
                right[i] = y;
        } else {
            float sumLeft = 0.0f, sumRight = 0.0f;
            for (int k = 0; k < kTaps; ++k) {
                const float t = samples[airTaps[k]];
                sumLeft += kTapLeft[k] * t;
                sumRight += kTapRight[k] * t;
            }
            if (left)
                left[i] = wet.current * (y + 0.5f * sumLeft) + dry.current * y;
            if (right)
                right[i] = wet.current * (y + 0.5f * sumRight) + dry.current * y;
        }
        // Taps advance even when dryOnly holds, so their offsets are kept for when air is mixed
        // in.
        for (uint32_t& tap : airTaps)
            tap = (tap + 1) & ReflectionLine::kMask;
        // Both gain ramps step once per sample, including in the dry-only case.
        dry.advance();
        wet.advance();
    }
}

CModule* create_guitar_cabinet(const char* line)
{
    return createAdaptedModule<GuitarCabinetModule>("guitar_cabinet", line);
}

} // namespace qel
