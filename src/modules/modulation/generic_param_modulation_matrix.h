// GenericParamModulationMatrix<S, D>: S sources (a MIDI controller or channel pressure, plus a knob
// and a master knob) with D routings each, pushed through modulators into parameters of other modules.
#pragma once

#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/display_text.h"
#include "modules/modulation/modulation_destinations.h"

#include <istream>
#include <string>

namespace qel {

// The float nearest 1.7e38: the bound of practically unbounded parameters.
inline constexpr float kModulationUnbounded = 1.7e38f;

// A source selector's code for an event: 1 channel pressure, 2 + controller number for a control
// change, 0 for anything else. The channel is not looked at.
inline int modulationSourceCode(uint8_t status, uint8_t data1) noexcept
{
    if ((status & 0xF0) == 0xD0)
        return 1;
    if ((status & 0xF0) == 0xB0)
        return 2 + data1;
    return 0;
}

// What a source takes from an event: the first data byte of channel pressure, the second of a
// control change, times 1/127.
inline float modulationMidiValue(const MidiEvent& event) noexcept
{
    const uint8_t byte = (event.status & 0xF0) == 0xD0 ? event.data1 : event.data2;
    return static_cast<float>(byte) * kInverse127;
}

// Gives a matrix parameter its name, id, initial value and range, and marks it changed.
void initMatrixParameter(DirectParameter& parameter, int id, std::string name, float value, float min, float max);

// The first id of each parameter family; every family holds S parameters except the routing
// destinations and amounts, which hold S × D, source-major.
template <int S, int D>
struct GenericMatrixIds {
    static constexpr int kSelector = 0;
    static constexpr int kDestination = S + 1;
    static constexpr int kAmount = S * D + S + 2;
    static constexpr int kActive = 2 * S * D + S + 3;
    static constexpr int kKnob = 2 * S * D + 2 * S + 4;
    static constexpr int kMasterKnob = 2 * S * D + 3 * S + 5;
    static constexpr int kValueOutput = 2 * S * D + 4 * S + 6;
    static constexpr int kCombinedOutput = 2 * S * D + 5 * S + 7;
    // Registration lists a source's routings as destination, amount, destination, amount, ...
    static constexpr bool kRoutingsInterleaved = true;
};

template <int S, int D, class Ids = GenericMatrixIds<S, D>>
class GenericParamModulationMatrix : public StandardModule {
    static_assert(S >= 1 && D >= 1);

public:
    static constexpr int kInputs = 1; // MIDI events
    static constexpr int kOutputs = 0;
    static constexpr int kSources = S;
    static constexpr int kRoutings = D;
    static constexpr int kParameterCount = 2 * S * D + 6 * S;
    static constexpr uint32_t kOutputFlags = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;

    // Reads the destination count N (a float, at least 1; the creator has checked it).
    void setUp(std::istream& in) override
    {
        float n = 0.0f;
        in >> n;
        destinationCount_ = n;
        for (int g = 0; g < S; ++g) {
            const std::string s = std::to_string(g + 1);
            initMatrixParameter(selectors[g], Ids::kSelector + g, "midi_source" + s, 0.0f, 0.0f, 129.0f);
            for (int i = 0; i < D; ++i) {
                const std::string r = std::to_string(i + 1);
                initMatrixParameter(destinations[g * D + i], Ids::kDestination + g * D + i,
                                    "s" + s + "_dest_" + r, 0.0f, 0.0f, n - 1.0f);
                initMatrixParameter(amounts[g * D + i], Ids::kAmount + g * D + i, "s" + s + "_amount_" + r, 0.0f,
                                    -1.0f, 1.0f);
            }
            initMatrixParameter(active[g], Ids::kActive + g, "modulator" + s + "_active", 1.0f, 0.0f, 1.0f);
            initMatrixParameter(knobs[g], Ids::kKnob + g, "modulator" + s + "_knob", 0.0f, -1.0f, 1.0f);
            initMatrixParameter(masterKnobs[g], Ids::kMasterKnob + g, "modulator" + s + "_master_knob", 0.0f, -1.0f,
                                1.0f);
            initMatrixParameter(valueOutputs[g], Ids::kValueOutput + g, "midi_source_" + s + "_value_output", 0.0f,
                                0.0f, 1.0f);
            initMatrixParameter(combinedOutputs[g], Ids::kCombinedOutput + g, "combined_amount_" + s + "_output",
                                0.0f, -kModulationUnbounded, kModulationUnbounded);
            midiValues[g] = 0.0f;
        }
        for (int g = 0; g < S; ++g) {
            registerParameter(&selectors[g]);
            if constexpr (Ids::kRoutingsInterleaved) {
                for (int i = 0; i < D; ++i) {
                    registerParameter(&destinations[g * D + i]);
                    registerParameter(&amounts[g * D + i]);
                }
            } else {
                for (int i = 0; i < D; ++i)
                    registerParameter(&destinations[g * D + i]);
                for (int i = 0; i < D; ++i)
                    registerParameter(&amounts[g * D + i]);
            }
            registerParameter(&active[g]);
            registerParameter(&knobs[g]);
            registerParameter(&masterKnobs[g]);
            registerParameter(&valueOutputs[g], kOutputFlags);
            registerParameter(&combinedOutputs[g], kOutputFlags);
        }
        setInputCarriesEvents(1);
    }

    void process(int n) override
    {
        int codes[S];
        bool listening = false;
        for (int g = 0; g < S; ++g) {
            codes[g] = selectors[g].getPosition();
            listening = listening || codes[g] != 0;
        }
        if (!listening) {
            for (int g = 0; g < S; ++g) {
                valueOutputs[g].setValue(0.0f);
                sendParameterToHost(&valueOutputs[g]);
            }
            return;
        }
        destinations_.clearAccumulators();

        // The last event of the chunk that each source listens to.
        long remembered[S];
        for (int g = 0; g < S; ++g)
            remembered[g] = -1;
        if (const MidiEventList* events = inputEvents(1)) {
            for (std::size_t e = 0; e < events->count; ++e) {
                const MidiEvent& event = events->events[e];
                if (event.time >= static_cast<uint32_t>(n < 0 ? 0 : n))
                    break;
                const int code = modulationSourceCode(event.status, event.data1);
                if (code == 0)
                    continue;
                for (int g = 0; g < S; ++g)
                    if (codes[g] == code)
                        remembered[g] = static_cast<long>(e);
            }
        }

        for (int g = 0; g < S; ++g) {
            if (remembered[g] < 0) {
                if (active[g].value != 0.0f) {
                    const float t = (knobs[g].value + midiValues[g]) + masterKnobs[g].value;
                    if (t != 0.0f)
                        accumulateSource(g, t);
                }
            } else {
                const MidiEvent& event = inputEvents(1)->events[remembered[g]];
                const float m = modulationMidiValue(event);
                if (active[g].value != 0.0f)
                    accumulateSource(g, (knobs[g].value + m) + masterKnobs[g].value);
                midiValues[g] = m;
                valueOutputs[g].setValue(m);
            }
            combinedOutputs[g].setValue(masterKnobs[g].value + midiValues[g]);
        }
        destinations_.pushTouched();

        for (int g = 0; g < S; ++g) {
            sendParameterToHost(&valueOutputs[g]);
            sendParameterToHost(&combinedOutputs[g]);
        }
    }

    void parameterChanged(int id, int cause) override
    {
        if (id >= Ids::kSelector && id < Ids::kSelector + S) {
            const int g = id - Ids::kSelector;
            midiValues[g] = 0.0f;
            valueOutputs[g].setValue(0.0f);
            recompute();
            return;
        }
        const bool output = (id >= Ids::kValueOutput && id < Ids::kValueOutput + S) ||
                            (id >= Ids::kCombinedOutput && id < Ids::kCombinedOutput + S);
        if (!output && id >= Ids::kDestination && id <= Ids::kMasterKnob + S - 1)
            recompute();
    }

    // MIDI values, outputs and destinations keep their state.
    void reset() override {}

    int acceptsService(int kind) override { return ModulationDestinations::accepts(kind) ? 1 : 0; }
    bool attachService(int kind, ServiceArguments& arguments) override
    {
        return destinations_.attach(kind, arguments);
    }

    // The value of destination k (1-based) from the parameters and MIDI values alone.
    float destinationValue(int k) const noexcept
    {
        float result = 0.0f;
        for (int g = 0; g < S; ++g) {
            if (active[g].value == 0.0f)
                continue;
            const float t = (knobs[g].value + midiValues[g]) + masterKnobs[g].value;
            for (int i = 0; i < D; ++i)
                if (destinations[g * D + i].getPosition() == k)
                    result = result + clampTerm(amounts[g * D + i].value * t) * destinations_.scale(k);
        }
        return result;
    }

    float destinationCount() const noexcept { return destinationCount_; }
    const ModulationDestinations& attached() const noexcept { return destinations_; }

    DirectParameter selectors[S];
    DirectParameter destinations[S * D];
    DirectParameter amounts[S * D];
    DirectParameter active[S];
    DirectParameter knobs[S];
    DirectParameter masterKnobs[S];
    DirectParameter valueOutputs[S];
    DirectParameter combinedOutputs[S];
    float midiValues[S] = {};

private:
    static float clampTerm(float x) noexcept
    {
        x = x < -1.0f ? -1.0f : x;
        return x > 1.0f ? 1.0f : x;
    }

    void accumulateSource(int g, float t) noexcept
    {
        for (int i = 0; i < D; ++i) {
            const int d = destinations[g * D + i].getPosition();
            if (d != 0)
                destinations_.accumulate(d, clampTerm(amounts[g * D + i].value * t));
        }
    }

    void recompute() noexcept
    {
        const int count = destinations_.count();
        for (int k = 1; k <= count; ++k)
            destinations_.push(k, destinationValue(k));
    }

    ModulationDestinations destinations_;
    float destinationCount_ = 0.0f;
};

// Checks the construction line's destination count before a matrix is made: a line whose count is
// below 1 is refused with a diagnostic naming the type. A line without one is left to the factory
// sequence, which refuses it too.
bool destinationCountAllowed(const char* typeId, const char* constructionLine) noexcept;

CModule* create_generic_param_modulation_matrix_8_4(const char* line) noexcept;
CModule* create_generic_param_modulation_matrix_4_4(const char* line) noexcept;
CModule* create_generic_param_modulation_matrix_1_1(const char* line) noexcept;

} // namespace qel
