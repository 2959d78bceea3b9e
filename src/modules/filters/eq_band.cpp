// EqBand: parameters, the per-type cascade designs and the cascade itself.
#include "modules/filters/eq_band.h"

#include "modular/adapters.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

// Turns hertz into the normalised angle w = 2π f / rate.
constexpr float kTwoPi = 6.2831853f;

} // namespace

void EqBand::setUp(std::istream&)
{
    for (RampedBiquad& section : sections)
        initialiseEqSection(section, sampleRate(), sampleRate() / 40);

    onOff.init(kOnOffId, 1, "on_off", "Off", "On", static_cast<const char*>(nullptr));
    dbGain.init(kGainId, -18.0f, 18.0f, 0.0f, "dbgain", 22);
    freqCoarse.init(kFreqCoarseId, 10.0f, 18000.0f, 1000.0f, "freq_coarse", 3);
    freqFine.init(kFreqFineId, 0.97f, 1.03f, 1.0f, "freq_fine", 22);
    q.init(kQId, 0.025f, 19.0f, 0.707f, "q", 22);
    type.init(kTypeId, 1, "type", "Low Shelf", "Peak", "High Shelf", "Lowpass", "Bandpass", "Highpass",
              static_cast<const char*>(nullptr));
    order.init(kOrderId, 1, "order", "ordre 1", "ordre 2", "ordre 3", "ordre 4", "ordre 6", "ordre 8",
               static_cast<const char*>(nullptr));
    // The 256 is the text's reserved storage, which design checks before it writes.
    frequencyText_.init(kFrequencyTextId, 256, "10 Hz", nullptr);

    registerParameter(&onOff);
    registerParameter(&dbGain);
    registerParameter(&freqCoarse);
    registerParameter(&freqFine);
    registerParameter(&q);
    registerParameter(&type);
    registerParameter(&order);
    // The frequency text is output only: it is never loaded, saved or set by a message.
    registerParameter(&frequencyText_,
                      kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages | kEntryReportsText);
}

// An out-of-range stored value is clamped into the six types, so design and process always pick a
// known case.
int EqBand::typeIndex() const noexcept
{
    return std::clamp(type.data.value, static_cast<int>(kLowShelf), static_cast<int>(kHighpass));
}

int EqBand::orderIndex() const noexcept
{
    return std::clamp(order.data.value, static_cast<int>(kOrder1), static_cast<int>(kOrder8));
}

// NaN and values below 9.7 become 9.7. The upper cap is the lower of 18540 and 0.49 of the rate.
// At a rate of 32000, 18000 × 1.03 = 18540 is capped to 15680.
float EqBand::designFrequency() const noexcept
{
    float f = freqCoarse.getValue() * freqFine.getValue();
    if (!(f >= 9.7f))
        f = 9.7f;
    f = std::min(f, 18540.0f);
    return std::min(f, 0.49f * static_cast<float>(sampleRate()));
}

float EqBand::designQ() const noexcept
{
    const float value = q.getValue();
    if (!(value >= 0.025f))
        return 0.025f;
    return std::min(value, 19.0f);
}

// A cause of 2 keeps the section state for gain, frequency and Q changes. Any other cause, or any
// type or order change, resets the designed sections.
void EqBand::parameterChanged(int parameterId, int cause)
{
    if (parameterId == kOnOffId || parameterId == kFrequencyTextId)
        return;
    design(cause != 2 || parameterId == kTypeId || parameterId == kOrderId);
}

void EqBand::design(bool jump) noexcept
{
    const float rate = static_cast<float>(sampleRate());
    const float f = designFrequency();
    const float w = kTwoPi * f / rate;
    // 2 raised to 0.1660964 × dB turns decibels into an amplitude ratio: 6 dB gives about 1.995.
    const float g = std::pow(2.0f, 0.1660964f * dbGain.getValue());
    const float bandQ = designQ();

    // The text keeps inside the storage reserved at set-up: designs run on the audio thread.
    char text[32];
    const int length = cSnprintf(text, sizeof text, "%d Hz", static_cast<int>(f));
    // The text is assigned only when it fits the storage reserved at set-up.
    if (length > 0 && static_cast<std::size_t>(length) <= frequencyText_.value.capacity())
        frequencyText_.value.assign(text, static_cast<std::size_t>(length));

    const int kind = typeIndex();
    const int ord = orderIndex();
    // Cascades split Q across their sections: order 4 takes the square root, order 6 the cube root
    // and order 8 the fourth root. So Q 4 at order 4 gives 2 per section.
    float sectionQ = bandQ;
    switch (ord) {
    case kOrder3:
        sectionQ = kind == kBandpass ? std::sqrt(bandQ) : std::pow(bandQ, 1.189207f);
        break;
    case kOrder4:
        sectionQ = std::sqrt(bandQ);
        break;
    case kOrder6:
        sectionQ = std::cbrt(bandQ);
        break;
    case kOrder8:
        sectionQ = std::pow(bandQ, 0.25f);
        break;
    default:
        break;
    }
    const bool odd = ord == kOrder1 || ord == kOrder3;

    // Only these sections are reset on a jump: one for shelves and peak, four for the pass types.
    int designed = 4;
    switch (kind) {
    case kLowShelf:
        if (ord == kOrder1)
            sections[0].setFirstOrderLowShelf(w, g);
        else
            sections[0].setLowShelf(w, g, bandQ);
        designed = 1;
        break;
    case kPeak:
        sections[0].setPeak(w, g, bandQ);
        designed = 1;
        break;
    case kHighShelf:
        if (ord == kOrder1)
            sections[0].setFirstOrderHighShelf(w, g);
        else
            sections[0].setHighShelf(w, g, bandQ);
        designed = 1;
        break;
    case kLowpass:
        if (odd)
            sections[0].setOnePoleLowpass(kTwoPi * std::min(f, 7000.0f) / rate);
        else
            sections[0].setLowpass(w, 0.0f, sectionQ, 0.0f);
        for (int k = 1; k < 4; ++k)
            sections[k].setLowpass(w, 0.0f, sectionQ, 0.0f);
        break;
    case kBandpass:
        for (RampedBiquad& section : sections)
            section.setBandpass(w, 0.0f, sectionQ, 0.0f);
        break;
    default:
        if (odd)
            sections[0].setOnePoleHighpass(w);
        else
            sections[0].setHighpass(w, 0.0f, sectionQ, 0.0f);
        for (int k = 1; k < 4; ++k)
            sections[k].setHighpass(w, 0.0f, sectionQ, 0.0f);
        break;
    }
    if (jump)
        for (int k = 0; k < designed; ++k)
            sections[k].reset();
}

void EqBand::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    if (onOff.data.value == 0) {
        // memmove still copies correctly when the input and output buffers overlap.
        std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    const int kind = typeIndex();
    const int ord = orderIndex();
    const bool shelf = kind == kLowShelf || kind == kHighShelf;
    const bool passFilter = kind == kLowpass || kind == kHighpass;
    bool firstOrder = false;
    int cascade = 1;
    // Shelves and peak use one section, and a shelf runs first-order only at order 1. The other
    // types take their section count from the table: order index 4, order 6, gives 3 sections.
    // Only lowpass and highpass at orders 1 and 3 start with the first-order step.
    if (shelf)
        firstOrder = ord == kOrder1;
    else if (kind != kPeak) {
        static constexpr int kSectionsOfOrder[] = {1, 1, 2, 2, 3, 4};
        cascade = kSectionsOfOrder[ord];
        firstOrder = passFilter && (ord == kOrder1 || ord == kOrder3);
    }
    for (int i = 0; i < n; ++i) {
        float x = in[i];
        x = firstOrder ? eqFirstOrderStep(sections[0], x) : sections[0].processSample(x);
        for (int k = 1; k < cascade; ++k)
            x = sections[k].processSample(x);
        out[i] = x;
    }
}

CModule* create_eq_band(const char* line)
{
    return createAdaptedModule<EqBand>("eq_band", line);
}

} // namespace qel
