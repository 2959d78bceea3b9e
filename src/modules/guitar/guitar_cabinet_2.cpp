// GuitarCabinet2Module: the open back's reflection into the speaker sections.
#include "modules/guitar/guitar_cabinet_2.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "modular/record_controls.h"

namespace qel {

void GuitarCabinet2Module::setUp(std::istream&)
{
    const int rate = sampleRate();
    const float r = static_cast<float>(rate);
    // Each section is designed for this rate, and snapAll makes processing start on these
    // coefficients.
    prepareGuitarSection(reflectionFilter, rate).setOnePoleLowpass(5573.1855f / r);
    prepareGuitarSection(lowCut, rate).setHighpass(603.1858f / r, 0.0f, 1.39f, 0.0f);
    prepareGuitarSection(presenceShelf, rate).setHighShelf(40218.67f / r, 4.0f, 0.707f);
    prepareGuitarSection(speakerLowpass, rate).setLowpass(21991.148f / r, 0.0f, 0.7576279f, 0.0f);
    prepareGuitarSection(smoothingLowpass, rate).setOnePoleLowpass(21991.148f / r);
    snapAll();
    // The reflection delay is 1.06 ms, about 51 samples at 48000 Hz.
    reflectionLine.setDelay(0.00106f, r);
    onOff.init(65535, 1, "OnOff", "Off", "On", nullptr);
    openClosed.init(1, 1, "OpenClosed", "Closed", "Open", nullptr);
    registerParameter(&onOff);
    registerParameter(&openClosed);
}

void GuitarCabinet2Module::snapAll() noexcept
{
    for (RampedBiquad* s : {&reflectionFilter, &lowCut, &presenceShelf, &speakerLowpass, &smoothingLowpass})
        snapSection(*s);
}

void GuitarCabinet2Module::reset()
{
    reflectionLine.clear();
    snapAll();
}

void GuitarCabinet2Module::process(int n)
{
    // Closed keeps the reflection line running but mixes none of it in. Open adds it at half
    // level.
    const float back = openClosed.getPosition() == 1 ? 0.5f : 0.0f;
    const float* in = inputOrSilence(record(), 1);
    float* out = outputBuffer(1);
    // With no output buffer the block does nothing, and the reflection line is not advanced.
    if (!out)
        return;
    if (onOff.getPosition() == 0) {
        copyBlock(in, out, n);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const float e = firstOrderStep(reflectionFilter, reflectionLine.exchange(x));
        // Order of the chain: reflection mix, low cut, presence shelf, one-pole smoothing, then
        // the speaker low-pass.
        out[i] = fullStep(speakerLowpass, fullStep(smoothingLowpass, fullStep(presenceShelf, fullStep(lowCut, x + back * e))));
    }
}

CModule* create_guitar_cabinet_2(const char* line) noexcept
{
    return createAdaptedModule<GuitarCabinet2Module>("guitar_cabinet_2", line);
}

} // namespace qel
