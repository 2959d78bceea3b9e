// WQ3ParamModulationMatrix: set-up in id order, per-chunk accumulation, recomputing on changes.
#include "modules/modulation/wq3_param_modulation_matrix.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "modules/modulation/generic_param_modulation_matrix.h"

#include <string>

namespace qel {

// The first stream value is the destination count n, which sets each destination parameter's range
// to 0..n-1. Position 0 means unrouted, so positions 1..n-1 reach the attached destinations in
// attach order.
void WQ3ParamModulationMatrix::setUp(std::istream& in)
{
    float n = 0.0f;
    in >> n;
    destinationCount_ = n;
    for (int g = 0; g < kSources; ++g) {
        Source& s = sources[g];
        const int base = g * kSourceIdStride;
        // Source 1 keeps the plain names; source 2's carry the prefix "s2_".
        const std::string prefix = g == 0 ? "" : "s2_";
        initMatrixParameter(s.selector, base, g == 0 ? "midi_source" : "midi_source2", 0.0f, 0.0f, 129.0f);
        for (int i = 0; i < kRoutings; ++i) {
            const std::string r = std::to_string(i + 1);
            initMatrixParameter(s.destinations[i], base + 1 + i, prefix + "dest_" + r, 0.0f, 0.0f, n - 1.0f);
            initMatrixParameter(s.amounts[i], base + 5 + i, prefix + "amount_" + r, 0.0f, -1.0f, 1.0f);
        }
    }
    for (int g = 0; g < kSources; ++g) {
        const std::string s = std::to_string(g + 1);
        initMatrixParameter(valueOutputs[g], kValueOutputId + g, "midi_source_" + s + "_value_output", 0.0f, 0.0f,
                            1.0f);
        initMatrixParameter(active[g], kActiveId + g, "modulator" + s + "_active", 1.0f, 0.0f, 1.0f);
        midiValues[g] = 0.0f;
    }
    // Value outputs only report source values to the host, so they are neither loaded, saved nor
    // set by messages.
    constexpr uint32_t kOutputFlags = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;
    // Registration order is each source's selector, destinations, then amounts, followed by all
    // value outputs and then all activity switches.
    for (Source& s : sources) {
        registerParameter(&s.selector);
        for (DirectParameter& d : s.destinations)
            registerParameter(&d);
        for (DirectParameter& a : s.amounts)
            registerParameter(&a);
    }
    for (DirectParameter& v : valueOutputs)
        registerParameter(&v, kOutputFlags);
    for (DirectParameter& a : active)
        registerParameter(&a);
    // Input 1 carries the MIDI events that process reads through inputEvents(1).
    setInputCarriesEvents(1);
}

// Adds amount·value for each routed slot; destinations_ applies the destination's scale and
// ignores positions beyond the attached count.
void WQ3ParamModulationMatrix::accumulateSource(int g, float value) noexcept
{
    const Source& s = sources[g];
    for (int i = 0; i < kRoutings; ++i) {
        const int d = s.destinations[i].getPosition();
        if (d != 0)
            destinations_.accumulate(d, s.amounts[i].value * value);
    }
}

void WQ3ParamModulationMatrix::process(int n)
{
    // A selector position of 0 selects no source, and MIDI events are matched against these codes.
    int codes[kSources];
    for (int g = 0; g < kSources; ++g)
        codes[g] = sources[g].selector.getPosition();
    // With both selectors off, the outputs are zeroed and reported, while destinations are not
    // pushed and keep their last values.
    if (codes[0] == 0 && codes[1] == 0) {
        for (int g = 0; g < kSources; ++g)
            valueOutputs[g].setValue(0.0f);
        for (DirectParameter& v : valueOutputs)
            sendParameterToHost(&v);
        return;
    }
    // A negative n is taken as 0, so no event falls inside the chunk.
    const uint32_t end = static_cast<uint32_t>(n < 0 ? 0 : n);
    const MidiEventList* events = inputEvents(1);
    const std::size_t count = events ? events->count : 0;

    bool assigned = false;
    for (const Source& s : sources)
        for (const DirectParameter& d : s.destinations)
            assigned = assigned || d.getPosition() != 0;
    // With nothing routed, held values and outputs still follow the MIDI so a later routing starts
    // from the current value.
    if (!assigned) {
        // Nothing to drive: follow the MIDI, push nothing and report nothing.
        for (std::size_t e = 0; e < count; ++e) {
            // The loop stops at the first event at or past the chunk end, so events are taken to
            // be in time order.
            const MidiEvent& event = events->events[e];
            if (event.time >= end)
                break;
            const int code = modulationSourceCode(event.status, event.data1);
            if (code == 0)
                continue;
            const float value = modulationMidiValue(event);
            for (int g = 0; g < kSources; ++g)
                if (codes[g] == code) {
                    midiValues[g] = value;
                    valueOutputs[g].setValue(value);
                }
        }
        return;
    }

    // Only the last matching event in the chunk counts for each source. Two sources on the same
    // code both take it.
    destinations_.clearAccumulators();
    long remembered[kSources] = {-1, -1};
    for (std::size_t e = 0; e < count; ++e) {
        const MidiEvent& event = events->events[e];
        if (event.time >= end)
            break;
        const int code = modulationSourceCode(event.status, event.data1);
        if (code == 0)
            continue;
        for (int g = 0; g < kSources; ++g)
            if (codes[g] == code)
                remembered[g] = static_cast<long>(e);
    }
    // A new value is held and reported even when its source is inactive. Otherwise an active
    // source with a nonzero held value is re-accumulated, so its destinations are pushed every
    // chunk after the clear. For example, amount 0.5 to a destination with scale 2 at value 0.8
    // gives 0.8.
    for (int g = 0; g < kSources; ++g) {
        const bool on = active[g].value != 0.0f;
        if (remembered[g] >= 0) {
            const MidiEvent& event = events->events[remembered[g]];
            const float v = modulationMidiValue(event);
            if (on)
                accumulateSource(g, v);
            midiValues[g] = v;
            valueOutputs[g].setValue(v);
        } else if (on && midiValues[g] != 0.0f) {
            accumulateSource(g, midiValues[g]);
        }
    }
    destinations_.pushTouched();
    for (DirectParameter& v : valueOutputs)
        sendParameterToHost(&v);
}

// Rebuilds destination k's value from held values alone with the accumulate formula, skipping
// inactive sources.
float WQ3ParamModulationMatrix::destinationValue(int k) const noexcept
{
    float result = 0.0f;
    for (int g = 0; g < kSources; ++g) {
        if (active[g].value == 0.0f)
            continue;
        const Source& s = sources[g];
        for (int i = 0; i < kRoutings; ++i)
            if (s.destinations[i].getPosition() == k)
                result = result + s.amounts[i].value * midiValues[g] * destinations_.scale(k);
    }
    return result;
}

// Every destination is pushed, so one with no active routing is set to 0 instead of keeping its
// last value.
void WQ3ParamModulationMatrix::recompute() noexcept
{
    const int count = destinations_.count();
    for (int k = 1; k <= count; ++k)
        destinations_.push(k, destinationValue(k));
}

void WQ3ParamModulationMatrix::parameterChanged(int id, int cause)
{
    // A selector change drops the source's held value, so its destinations fall back until new
    // MIDI arrives.
    if (id == 0 || id == kSourceIdStride) {
        const int g = id == 0 ? 0 : 1;
        midiValues[g] = 0.0f;
        valueOutputs[g].setValue(0.0f);
        recompute();
        return;
    }
    const bool routing = (id >= 1 && id <= 8) || (id >= 10 && id <= 17);
    if (routing || id == kActiveId || id == kActiveId + 1)
        recompute();
}

bool WQ3ParamModulationMatrix::attachService(int kind, ServiceArguments& arguments)
{
    return destinations_.attach(kind, arguments);
}

// Returns null when destinationCountAllowed rejects the line.
CModule* create_wq3_param_modulation_matrix(const char* line) noexcept
{
    if (!destinationCountAllowed(WQ3ParamModulationMatrix::kTypeName, line))
        return nullptr;
    return createAdaptedModule<WQ3ParamModulationMatrix>(WQ3ParamModulationMatrix::kTypeName, line);
}

} // namespace qel
