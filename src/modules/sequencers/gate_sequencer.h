// The gate sequencers' step content, gate outputs and step lights, shared by the single and
// dual gate types with and without songs.
#pragma once

#include "modules/sequencers/sequencer_engine.h"

namespace qel {

// One step of a gate pattern; the single gate types use only index 0 of each array.
struct GateStep {
    // Only 0 and 1 are ever stored; 1 fires the gate.
    int gate[2] = {0, 0};
    float time[2] = {0.0f, 0.0f}; // where in the step the gate starts (dual gate only)
};

// Gates fire on the pulse given by each step's start time plus swing and stay up for kGateLength
// pulses; the gate button of the playing step is lit with the opposite of its shown state.
template <bool Dual, bool Songs>
class GateSequencer final : public Sequencer<GateSequencer<Dual, Songs>, GateStep, Songs> {
    using Base = Sequencer<GateSequencer<Dual, Songs>, GateStep, Songs>;

public:
    using typename Base::Pattern;
    // Gate loops below run to kGates, so the second entry of each state array is unused by the
    // single type.
    static constexpr int kGates = Dual ? 2 : 1;
    static constexpr bool kEndButtons = Dual;
    // Only the dual type without songs sets these two.
    static constexpr bool kOffButtonSends127 = Dual && !Songs;
    static constexpr bool kOtherKindsAsFloat = Dual && !Songs;
    static constexpr int kOutputs = Dual ? 5 : 4;
    static constexpr int kGateLength = 30; // pulses: half a step

    // Pulses the gate has been up; it counts from 1 and stops growing once it reaches gateLength.
    float gateCounter[2] = {0.0f, 0.0f};
    float gateLength[2] = {0.0f, 0.0f};
    // Value written to the gate output: 1 while the gate is up, else 0.
    float gateOut[2] = {0.0f, 0.0f};

    // The id of gate g's button of step k: its light and its message.
    static constexpr int gateId(int g, int k) noexcept { return (Dual ? (g == 0 ? 176 : 192) : 96) + k; }

    void refreshStepDisplay() noexcept
    {
        for (int k = 0; k < kSequencerSteps; ++k) {
            if constexpr (Dual) {
                // 176 and 192 are the two gate buttons and 208 and 224 their start times.
                for (int id : {176, 192, 208, 224, 112})
                    this->report(id + k);
            } else {
                this->report(96 + k);
            }
        }
    }

    void resetWork() noexcept
    {
        for (int g = 0; g < 2; ++g)
            gateCounter[g] = gateLength[g] = gateOut[g] = 0.0f;
        // Refreshing after a reset puts back any button lights the running steps had inverted.
        refreshStepDisplay();
    }

    // Counters are left alone; pulseWork resets them when the next gate fires.
    void stopWork() noexcept { gateOut[0] = gateOut[1] = 0.0f; }

    void pulseWork(int n) noexcept
    {
        // Gate timers advance before the new step is checked, so a gate fired on this pulse is
        // counted from the next one.
        for (int g = 0; g < kGates; ++g) {
            if (gateCounter[g] >= gateLength[g])
                gateOut[g] = 0.0f;
            else
                gateCounter[g] += 1.0f;
        }
        const int k = this->step;
        const GateStep& playing = this->current().steps[k];
        // The gate fires from the playing pattern, but the light shows the displayed one, so the
        // two can differ.
        const GateStep& shown = this->displayed().steps[k];
        const float delay = (k & 1) ? this->swing : 0.0f;
        for (int g = 0; g < kGates; ++g) {
            const float time = Dual ? playing.time[g] : 0.0f;
            // With time 0.25 on an odd step and a swing of 0.1, the gate fires on pulse
            // truncate(60*0.35) = 21.
            if (n != truncateToInt(60.0f * (time + delay)))
                continue;
            if (playing.gate[g] == 1) {
                gateOut[g] = 1.0f;
                gateCounter[g] = 1.0f;
                // 30 pulses of a 60-pulse step: the output drops on the pulse after gateCounter
                // reaches 30.
                gateLength[g] = kGateLength;
            }
            // The playing step's button shows the opposite of its stored gate; stepEndWork sets it
            // back.
            this->send(gateId(g, k), shown.gate[g] != 1 ? 1 : 0);
        }
    }

    void stepEndWork(int k) noexcept
    {
        const GateStep& shown = this->displayed().steps[k];
        for (int g = 0; g < kGates; ++g)
            this->send(gateId(g, k), shown.gate[g] == 1 ? 1 : 0);
    }

    void writeOutputs(PortTableEntry* out, int i) noexcept
    {
        out[3].samples[i] = gateOut[0];
        if constexpr (Dual)
            out[4].samples[i] = gateOut[1];
    }

    int typeMessage(int id, float v, int w) noexcept
    {
        // The step is the low four bits and the kind is the rest, so 195 is kind 192, step 3.
        const int k = id & 15;
        GateStep& s = this->displayed().steps[k];
        const int base = id & ~15;
        // The single type only answers 96..111 and the dual type 176..207.
        if (Dual ? (base == 176 || base == 192) : base == 96) {
            // Gates other than off and on are not kept.
            if (w == 0 || w == 1)
                s.gate[Dual && base == 192 ? 1 : 0] = w;
            return 0;
        }
        if (Dual && (base == 208 || base == 224)) {
            // The position is scaled by 1/128, so a position of 64 puts the gate halfway into the
            // step.
            s.time[base == 224 ? 1 : 0] = heldPosition(v, 127.0f) * 0.0078125f;
            return 0;
        }
        return 1;
    }

    bool typeValue(int id, int& answer) noexcept
    {
        const int k = id & 15;
        const GateStep& s = this->displayed().steps[k];
        // Ids of the other type's kinds give false, as unknown ids do.
        switch (id & ~15) {
        case 96:
            if (Dual)
                return false;
            answer = s.gate[0];
            return true;
        case 176:
        case 192:
            if (!Dual)
                return false;
            answer = s.gate[(id & ~15) == 192 ? 1 : 0];
            return true;
        case 208:
        case 224:
            if (!Dual)
                return false;
            // Times read back as whole 1/128ths of a step, truncated.
            answer = truncateToInt(s.time[(id & ~15) == 224 ? 1 : 0] * 128.0f);
            return true;
        default:
            return false;
        }
    }

    // Clamped to 0..127, so a time of 1.0 or more saves as 127.
    static uint32_t timeByte(float time) noexcept
    {
        return static_cast<uint32_t>(clampInt(truncateToInt(time * 128.0f), 0, 127));
    }

    void writePatternSteps(std::ostream& out, const Pattern& p)
    {
        uint32_t gates = 0;
        if constexpr (Dual) {
            // Dual: eight words, each with two steps' two start times, the first step's gate 0
            // time in the top byte.
            for (int i = 0; i < kSequencerSteps / 2; ++i) {
                const GateStep& a = p.steps[2 * i];
                const GateStep& b = p.steps[2 * i + 1];
                writeHexToken(out, timeByte(a.time[0]) << 24 | timeByte(a.time[1]) << 16 | timeByte(b.time[0]) << 8 |
                                       timeByte(b.time[1]));
            }
            // Two bits per step from the top: step 0's gates are bits 31 and 30, step 15's bits 1
            // and 0.
            for (int k = 0; k < kSequencerSteps; ++k)
                gates |= (p.steps[k].gate[0] == 1 ? 1u << (31 - 2 * k) : 0u) |
                         (p.steps[k].gate[1] == 1 ? 1u << (30 - 2 * k) : 0u);
        } else {
            // One bit per step from bit 15: a gate on step 0 alone gives 8000.
            for (int k = 0; k < kSequencerSteps; ++k)
                gates |= p.steps[k].gate[0] == 1 ? 1u << (15 - k) : 0u;
        }
        writeHexToken(out, gates);
    }

    void readPatternSteps(StateTokens& tokens, Pattern& p) noexcept
    {
        uint32_t word = 0;
        if constexpr (Dual) {
            // Bytes above 127 read as 127, keeping times below one step.
            const auto time = [](uint32_t byte) { return static_cast<float>(std::min(byte & 255u, 127u)) * 0.0078125f; };
            for (int i = 0; i < kSequencerSteps / 2; ++i) {
                // A missing token makes tokens.hex store 0, so its steps get times of 0 (or no
                // gates, for the gate word).
                tokens.hex(word);
                GateStep& a = p.steps[2 * i];
                GateStep& b = p.steps[2 * i + 1];
                a.time[0] = time(word >> 24);
                a.time[1] = time(word >> 16);
                b.time[0] = time(word >> 8);
                b.time[1] = time(word);
            }
            tokens.hex(word);
            for (int k = 0; k < kSequencerSteps; ++k) {
                p.steps[k].gate[0] = static_cast<int>(word >> (31 - 2 * k) & 1u);
                p.steps[k].gate[1] = static_cast<int>(word >> (30 - 2 * k) & 1u);
            }
        } else {
            tokens.hex(word);
            for (int k = 0; k < kSequencerSteps; ++k)
                p.steps[k].gate[0] = static_cast<int>(word >> (15 - k) & 1u);
        }
    }

    // Per step the dual layout holds gate 0, gate 1, time 0 and time 1; the single layout only
    // gate 0.
    bool readPositionalPattern(StateTokens& t, Pattern& p) noexcept
    {
        for (GateStep& s : p.steps) {
            double x[4];
            const int count = Dual ? 4 : 1;
            for (int i = 0; i < count; ++i)
                if (!t.number(x[i]))
                    return false;
            // Any number other than 1 reads as gate off.
            s.gate[0] = saturatedInt(x[0]) == 1 ? 1 : 0;
            if constexpr (Dual) {
                s.gate[1] = saturatedInt(x[1]) == 1 ? 1 : 0;
                s.time[0] = heldPosition(static_cast<float>(x[2]), 127.0f / 128.0f);
                s.time[1] = heldPosition(static_cast<float>(x[3]), 127.0f / 128.0f);
            }
        }
        return true;
    }

    void reportAll() noexcept
    {
        for (int id : {1, 10, 4, 5, 6, 7})
            this->report(id);
        // The songs' 10000 and 10001 are reported in opposite orders by the dual and single types.
        if constexpr (Songs) {
            // The single gate song type reports the song before the pattern.
            if constexpr (Dual) {
                this->report(10000);
                this->report(10001);
            } else {
                this->report(10001);
                this->report(10000);
            }
            this->report(11);
        } else {
            this->report(10000);
        }
        this->report(14);
        refreshStepDisplay();
        if constexpr (Songs)
            this->refreshSongDisplay();
    }

    void afterPatternItem() noexcept
    {
        refreshStepDisplay();
        // Only the dual song type refreshes the song display after a pattern item; song items
        // refresh it in both song types.
        if constexpr (Dual && Songs)
            this->refreshSongDisplay();
    }

    void afterSongItem() noexcept
    {
        refreshStepDisplay();
        if constexpr (Songs)
            this->refreshSongDisplay();
    }
};

} // namespace qel
