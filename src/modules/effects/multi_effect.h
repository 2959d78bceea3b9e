// MultiEffectModuleBase ("multi_effect"): a stereo effect unit hosting a small synth of twenty-five
// ready-made effects (MultiEffectImp), of which only the selected one runs, steered by three knobs
// around the effect's own setting and by a tempo division.
#pragma once

#include "modular/module.h"
#include "modular/simple_synth.h"
#include "modular/synth_wrapper_module.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"
#include "params/string_parameter.h"

#include <cstdint>
#include <memory>

namespace qel {

// One entry of the effect table: entry k holds effect index k.
struct MultiEffectName {
    int32_t index;
    const char* displayName;
};

// The hosted synth: stereo audio in, a transport clock, the twenty-five effects, a 25-way
// two-voice selector and stereo audio out. Its chunks run only the selected effect.
class MultiEffectImp : public SimpleSynth {
public:
    static constexpr int kEffectCount = 25;
    static constexpr int kKnobs = 3;
    // Rows of the parameter-id table: the targets of Param1 to Param3, then of Sync.
    static constexpr int kSyncRow = 3;

    MultiEffectImp();
    ~MultiEffectImp() override;

    bool createGraph() override;
    void teardown() override;
    bool skipChunk(int n) override;

    // The samples in each of the delays' shared lines at a sample rate.
    static int32_t delayLineLength(int sampleRate) noexcept;

    // Voice 1 of effect index k (null when it could not be made); voice 2 through its copy list.
    CModule* effect(int k) const noexcept { return k >= 0 && k < kEffectCount ? effects_[k] : nullptr; }
    CModule* audioIn() const noexcept { return audioIn_; }
    CModule* clock() const noexcept { return clock_; }
    CModule* selector() const noexcept { return selector_[0]; }
    CModule* audioOut() const noexcept { return audioOut_; }
    // The id of the parameter that knob row (0 to 2, or kSyncRow) drives in effect k; 0 for none.
    int targetId(int row, int k) const noexcept
    {
        return row >= 0 && row <= kSyncRow && k >= 0 && k < kEffectCount ? parameterIds_[row][k] : 0;
    }
    // The position of knob j's target in effect k right after its initial state was loaded.
    float initialPosition(int j, int k) const noexcept
    {
        return j >= 0 && j < kKnobs && k >= 0 && k < kEffectCount ? initialPositions_[j][k] : 0.0f;
    }
    // The three label texts of effect k, or null when it leaves them as they are.
    static const char* const* labels(int k) noexcept;

    // Points the two-voice selector at input k + 1.
    void selectInput(int k);
    // A float position straight to a record's message callback, then to its first voice copy.
    static void sendPosition(CModule* record, int parameterId, float position);
    // The record's reset callback, then its first voice copy's.
    static void resetVoices(CModule* record);

    const float* lineA() const noexcept { return lineA_; }
    const float* lineB() const noexcept { return lineB_; }
    int32_t lineLength() const noexcept { return lineLength_; }

protected:
    // The delays' two lines, zero-filled; null when there is no memory for them.
    virtual float* allocateLine(int32_t length);

private:
    void addEffects();
    void loadInitialStates();
    void freeLines() noexcept;

    float* lineA_ = nullptr;
    float* lineB_ = nullptr;
    int32_t lineLength_ = 0;
    CModule* audioIn_ = nullptr;
    CModule* clock_ = nullptr;
    CModule* selector_[2] = {};
    CModule* audioOut_ = nullptr;
    CModule* effects_[kEffectCount] = {};
    int parameterIds_[4][kEffectCount] = {};
    float initialPositions_[kKnobs][kEffectCount] = {};
};

class MultiEffectModuleBase : public SynthWrapperModule {
public:
    static constexpr const char* kTypeName = "multi_effect";
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 2;

    enum ParameterId : int {
        kOnOffId = 0xffff,
        kEffectId = 1,
        kSyncId = 2,
        kParam1Id = 3,
        kParam2Id = 4,
        kParam3Id = 5,
        kLabel1Id = 6,
        kLabel2Id = 7,
        kLabel3Id = 8,
    };

    ~MultiEffectModuleBase() override;

    void setUp(std::istream& in) override;
    void release() override;
    void process(int n) override;
    void reset() override;
    void ownParameterChanged(int parameterId, Parameter* parameter, bool notFromMessage) override;
    virtual const MultiEffectName* effectNames(int& count) const;
    virtual void updateParameterLabels();

    MultiEffectImp* imp() const noexcept { return imp_.get(); }
    // The effect index the Effect parameter chooses, kept inside the table.
    int selectedEffect() const noexcept;

    EnumParameter onOff;
    EnumParameter effect;
    EnumParameter sync;
    Parameter_T<LinearDriver, ParameterFloatValue> param1;
    Parameter_T<LinearDriver, ParameterFloatValue> param2;
    Parameter_T<LinearDriver, ParameterFloatValue> param3;
    StringParameter label1;
    StringParameter label2;
    StringParameter label3;

private:
    void sendKnob(int j, int k);
    void sendSync(int k);

    std::unique_ptr<MultiEffectImp> imp_;
    const MultiEffectName* names_ = nullptr;
    int nameCount_ = 0;
};

// create_multi_effect is declared with the engine's adapter factories (modular/adapters.h).

} // namespace qel
