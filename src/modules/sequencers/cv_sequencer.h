// The control-voltage sequencers' step values, held or gliding voltage and step lights, shared by
// the types with and without songs.
#pragma once

#include "modules/sequencers/sequencer_engine.h"

#include <climits>
#include <cmath>

namespace qel {

// Each pattern holds int step values, kept to 0..127 when set by message; a value v leaves as v/64
// - 1 volts, and the pattern's flag picks whether output 3 holds each step's voltage or glides
// toward the next one.
template <bool Songs>
class CvSequencer final : public Sequencer<CvSequencer<Songs>, int, Songs> {
    using Base = Sequencer<CvSequencer<Songs>, int, Songs>;

public:
    using typename Base::Pattern;
    static constexpr bool kEndButtons = true;
    static constexpr bool kOffButtonSends127 = false;
    static constexpr bool kOtherKindsAsFloat = false;
    static constexpr int kOutputs = 4;

    // Voltage of the step now playing, set at the step's start pulse and used when the pattern's
    // flag is 0.
    float held = 0.0f;
    // Voltage that moves by glideStep each sample from held toward glideTarget; used when the flag
    // is set.
    float glide = 0.0f;
    float glideTarget = 0.0f;
    float glideStep = 0.0f;
    // Samples still to go in the glide under way; 0 means glide already sits on glideTarget.
    int glideSamplesLeft = 0;
    // tempoChanged sets this to 15/tempo, so the 0.125 start value is what a tempo of 120 gives.
    float slideTime = 0.125f; // seconds: one step at the current tempo

    CvSequencer() noexcept
    {
        // 64 is the value that maps to 0 volts, so a fresh pattern outputs 0 on every step.
        for (Pattern& p : this->patterns)
            std::fill(std::begin(p.steps), std::end(p.steps), 64);
    }

    // 0 gives -1, 64 gives 0 and 127 gives 0.984375.
    static float voltage(int value) noexcept { return static_cast<float>(value) / 64.0f - 1.0f; }

    // Samples of one glide; a tempo of 0 or below (no finite, positive length) jumps at once.
    int glideCount() const noexcept
    {
        // At 48000 samples per second and a slideTime of 0.125 this is 6000 samples.
        const float samples = this->sampleRate * slideTime;
        // The negated comparison also catches NaN, which fails every comparison.
        if (!(samples >= 0.0f) || !std::isfinite(samples))
            return 0;
        // Values from 2^31 up can't be cast to int, so they saturate to INT_MAX.
        return samples >= 2147483648.0f ? INT_MAX : static_cast<int>(samples);
    }

    void tempoChanged() noexcept { slideTime = 15.0f / this->tempo(); }

    void refreshStepDisplay() noexcept
    {
        // 160+k are the step values and 144+k the step lights; 10004 is the glide flag.
        for (int k = 0; k < kSequencerSteps; ++k)
            for (int id : {160, 112, 144})
                this->report(id + k);
        this->report(10004);
    }

    void resetWork() noexcept
    {
        // The step light is turned off through this->step before anything else resets the step.
        held = glide = glideTarget = 0.0f;
        glideSamplesLeft = 0;
        this->send(144 + this->step, 0);
    }

    // Only held is cleared; a glide already started keeps its value and finishes in everySample.
    void stopWork() noexcept { held = 0.0f; }

    void pulseWork(int n) noexcept
    {
        const int k = this->step;
        // Odd steps start late by swing: with 60 pulses to a step, a swing of 0.5 makes them act
        // on pulse 30.
        const int start = (k & 1) ? truncateToInt(this->swing * 60.0f) : 0;
        if (n != start)
            return;
        // Values come from the playing pattern, while the light below is only shown if that
        // pattern is the one displayed.
        const Pattern& p = this->current();
        held = voltage(p.steps[k]);
        glide = held;
        // The glide heads for the next step in index order, whatever the play order.
        glideTarget = voltage(p.steps[(k + 1) & 15]);
        const int count = glideCount();
        glideSamplesLeft = count;
        if (count == 0)
            glide = glideTarget;
        else
            glideStep = (glideTarget - held) / static_cast<float>(count);
        // With another pattern on screen the light would land on that pattern's buttons.
        if (this->displayedPattern == this->currentPattern)
            this->send(144 + k, 1);
    }

    // Turns off the light that pulseWork turned on at the step's start.
    void stepEndWork(int k) noexcept { this->send(144 + k, 0); }

    // Runs in every state, so a glide under way ends even while stopped; its last sample lands
    // on the target itself rather than on the sum of the steps.
    void everySample() noexcept
    {
        if (glideSamplesLeft > 0) {
            glide += glideStep;
            if (--glideSamplesLeft == 0)
                glide = glideTarget;
        }
    }

    // The flag is read every sample, so changing it mid-step switches outputs at once.
    void writeOutputs(PortTableEntry* out, int i) noexcept
    {
        out[3].samples[i] = this->current().flag != 0 ? glide : held;
    }

    void cycleEndedInPatternMode() noexcept
    {
        // Song types go back to the song's start row when a pattern-mode cycle ends.
        if constexpr (Songs)
            this->song().currentRow = this->song().startRow;
    }

    // Returns 0 when the id belongs to this type and 1 when it doesn't, so other ids can be
    // handled elsewhere.
    int typeMessage(int id, float v, int w) noexcept
    {
        if (id == 0) {
            // A zero, negative or non-finite rate is ignored and keeps the old one.
            if (v > 0.0f && std::isfinite(v)) {
                this->sampleRate = v;
                this->setTempo();
            }
            return 0;
        }
        if (id >= 160 && id < 176) {
            // Out-of-range values are clamped, so 200 is stored as 127; the step is the id's low
            // four bits.
            this->displayed().steps[id & 15] = clampInt(w, 0, 127);
            return 0;
        }
        if (id == 10004) {
            this->displayed().flag = v > 0.0f ? 1 : 0;
            return 0;
        }
        return 1;
    }

    bool typeValue(int id, int& answer) noexcept
    {
        if (id >= 160 && id < 176) {
            answer = this->displayed().steps[id & 15];
            return true;
        }
        // The step lights have no stored state and always read 0.
        if (id >= 144 && id < 160) {
            answer = 0;
            return true;
        }
        if (id == 10004) {
            answer = this->displayed().flag;
            return true;
        }
        return false;
    }

    // Saved bytes are clamped to 0..255 so one step can't spill into its neighbour's byte.
    static uint32_t byte(int value) noexcept { return static_cast<uint32_t>(clampInt(value, 0, 255)); }

    void writePatternSteps(std::ostream& out, const Pattern& p)
    {
        // Four steps to a word, the lowest step in the top byte: steps 64, 0, 127, 1 give the
        // token 40007f01.
        for (int j = 0; j < 4; ++j)
            writeHexToken(out, byte(p.steps[4 * j]) << 24 | byte(p.steps[4 * j + 1]) << 16 |
                                   byte(p.steps[4 * j + 2]) << 8 | byte(p.steps[4 * j + 3]));
    }

    void readPatternSteps(StateTokens& tokens, Pattern& p) noexcept
    {
        for (int j = 0; j < 4; ++j) {
            // A missing token makes tokens.hex store 0, so those four steps become 0.
            uint32_t word = 0;
            tokens.hex(word);
            for (int b = 0; b < 4; ++b)
                p.steps[4 * j + b] = static_cast<int>(word >> (24 - 8 * b) & 255u);
        }
    }

    // Layout: the flag, then every step value; on a missing number it returns false with the
    // fields read so far already stored.
    bool readPositionalPattern(StateTokens& t, Pattern& p) noexcept
    {
        double x = 0.0;
        if (!t.number(x))
            return false;
        // The flag keeps any int, not just 0 or 1; writeOutputs only tests it against 0.
        p.flag = saturatedInt(x);
        for (int& value : p.steps) {
            if (!t.number(x))
                return false;
            value = clampInt(saturatedInt(x), 0, 255);
        }
        return true;
    }

    void reportAll() noexcept
    {
        // Song types also report 10001 and 11 after these, and every type ends with 14 and the
        // step display.
        for (int id : {1, 10, 4, 5, 6, 7, 10000})
            this->report(id);
        if constexpr (Songs) {
            this->report(10001);
            this->report(11);
        }
        this->report(14);
        refreshStepDisplay();
        if constexpr (Songs)
            this->refreshSongDisplay();
    }

    // Loading a pattern item changes step values, so the step ids are reported again.
    void afterPatternItem() noexcept { refreshStepDisplay(); }

    void afterSongItem() noexcept
    {
        if constexpr (Songs)
            this->refreshSongDisplay();
    }
};

} // namespace qel
