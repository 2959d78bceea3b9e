// "sbandpass2": a band-pass whose coefficients are computed once, at construction.
#include "modules/filters/sbandpass2.h"

#include "modules/filters/record_filters.h"

namespace qel {

namespace {

using namespace record_filters;

// Every callback reaches the record's SBandpass2Data through moduleData, which makeRecord sized to
// that struct.
SBandpass2Data* dataOf(CModule* record) { return static_cast<SBandpass2Data*>(moduleData(record)); }

// Gives fixedRun its data, section memory and coefficients; fixedOf copies b0, a1 and a2 as they
// were stored at construction.
struct SBandpass2 {
    using Data = SBandpass2Data;
    using State = SectionMemory;
    using Fixed = Coefficients;
    static Fixed fixedOf(const Data& d) noexcept { return {d.b0, d.a1, d.a2}; }
    // By blocks a tiny offset keeps the recursion out of denormals.
    static float step(State& s, const Fixed& k, float x) noexcept
    {
        // The input is differentiated (x - x1) before the damped-sine numerator; unlike tickStep,
        // the block path adds 1e-22 every sample.
        return s.push(k.b * (x - s.x1) + 1e-22f - k.a1 * s.y1 - k.a2 * s.y2, x);
    }
    static float tickStep(State& s, const Fixed& k, float x) noexcept
    {
        return s.push(k.b * (x - s.x1) - k.a1 * s.y1 - k.a2 * s.y2, x);
    }
};

int ignoreMessage(CModule*, ParameterMessage*) { return 0; }

int panelValue(CModule* record, int id, ParameterMessage* out)
{
    const SBandpass2Data* d = dataOf(record);
    // With no modulation controls passed, ids 3 to 5 answer 1 with position 0.
    return bandpassPanelValue(record, id, d->cutoffHz, d->damping, nullptr, out);
}

void sampleRate(CModule* record, int rate)
{
    // A rate that is not positive is ignored.
    if (rate > 0)
        dataOf(record)->sampleRate = static_cast<float>(rate);
}

} // namespace

CModule* create_sbandpass2(const char* line)
{
    TwoPoleLine values;
    if (!readTwoPoleLine("sbandpass2", line, values))
        return nullptr;
    CModule* record = makeRecord("sbandpass2", line, sizeof(SBandpass2Data), 1, 1, values.name);
    if (!record)
        return nullptr;
    SBandpass2Data* d = dataOf(record);
    d->sampleRate = values.sampleRate;
    d->cutoffHz = values.cutoffHz;
    // The fourth value is used as the damping ratio itself, only kept in range by limitDamping,
    // not mapped through dampingFromResonance; 0.1 stays 0.1.
    d->damping = limitDamping(values.resonance);
    // The cutoff is turned into radians per sample: 1000 Hz at a rate of 48000 gives 2π·1000/48000
    // ≈ 0.131.
    bandpassCoefficients(kTwoPi * values.cutoffHz / values.sampleRate, d->damping, d->b0, d->a1, d->a2);
    record->tick = runOne<fixedRun<SBandpass2, true>>;
    record->processBlock = fixedRun<SBandpass2, false>;
    // Referring to this variable registers the side-by-side block path for this filter.
    static_cast<void>(kFixedRunsSideBySide<SBandpass2>);
    record->handleMessage = ignoreMessage;
    record->getParameterValue = panelValue;
    record->setSampleRate = sampleRate;
    return record;
}

} // namespace qel
