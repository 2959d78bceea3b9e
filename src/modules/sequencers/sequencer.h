// "sequencer": the multi sequencer: a note, fine tune, velocity, start time, gate and slide per
// step, with gate, pitch, velocity and slide outputs and eight songs.
#pragma once

#include "modules/sequencers/sequencer_engine.h"

namespace qel {

struct NoteStep {
    int note = 60;
    int fine = 63;              // cents relative to 63
    float velocity = 0.7874f;   // saved as 99
    float time = 0.0f;          // where in the step the note starts
    int gate = 0;
    int slide = 0;
};

// One unit per octave, 0 at note 60 with fine 63, in the single-precision steps the saved
// patches were tuned with.
float multiSequencerPitch(int note, int fine) noexcept;

class MultiSequencer final : public Sequencer<MultiSequencer, NoteStep, true> {
public:
    static constexpr bool kEndButtons = true;
    static constexpr bool kOffButtonSends127 = true;
    static constexpr bool kOtherKindsAsFloat = false;
    static constexpr int kOutputs = 7;

    int pitchDisplay = 0;
    float gateCounter = 0.0f;
    float gateLength = 0.0f;
    float gateOut = 0.0f;
    float pitchOut = 0.0f;
    float velocityOut = 0.0f;
    float slideOut = 0.0f;

    void refreshStepDisplay() noexcept;
    void resetWork() noexcept;
    void stopWork() noexcept { gateOut = pitchOut = velocityOut = slideOut = 0.0f; }
    void pulseWork(int n) noexcept;
    void stepEndWork(int k) noexcept { send(96 + k, displayed().steps[k].gate == 1 ? 1 : 0); }
    void writeOutputs(PortTableEntry* out, int i) noexcept
    {
        out[3].samples[i] = gateOut;
        out[4].samples[i] = pitchOut;
        out[5].samples[i] = velocityOut;
        out[6].samples[i] = slideOut;
    }

    int typeMessage(int id, float v, int w) noexcept;
    bool typeValue(int id, int& answer) noexcept;
    void writeTypeKeys(std::ostream& out, const char* indent);
    bool readTypeKey(const char* key, double x) noexcept;
    bool readPositionalExtras(StateTokens& t) noexcept;
    void writePatternSteps(std::ostream& out, const Pattern& p);
    void readPatternSteps(StateTokens& tokens, Pattern& p) noexcept;
    bool readPositionalPattern(StateTokens& t, Pattern& p) noexcept;
    void reportAll() noexcept;
    void afterPatternItem() noexcept { refreshStepDisplay(); }
    void afterSongItem() noexcept { refreshSongDisplay(); }
};

// "%f %d %63s": sample rate, buffer size (unused), instance name.
CModule* create_sequencer(const char* line) noexcept;

} // namespace qel
