// The older strummer ("plekto_strummer"): the shared strummer with a parameter strum range and an
// alternate range, ranges narrowed by soft strokes, picks by held rank and an alternate bass that
// moves the fretted note between two strings. Its variants change only the flags below.
#pragma once

#include "modules/midi/strummer.h"

namespace qel {

class PlektoStrummerModule : public StrummerModule {
public:
    static constexpr const char* kTypeName = "plekto_strummer";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

    EnumParameter strumFrom;          // 4 "strum_from": the upper end, "From 6" = string index 5
    EnumParameter strumTo;            // 5 "strum_to": the lower end, "To 1" = string index 0
    EnumParameter altStrumFrom;       // 7 "alt_strum_from"
    EnumParameter altStrumTo;         // 8 "alt_strum_to"
    FloatParameter strumRangeVeloMod; // 9 "strum_range_velo_mod"
    IntParameter altStrumIndicator;   // 10: shows the alternate range to the host, never saved

    void setUp(std::istream& in) override;
    void parameterChanged(int parameterId, int cause) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

    bool altStrumRange() const noexcept { return altStrumRange_; }
    bool altBassActive() const noexcept { return altBassActive_; }

protected:
    // The variants: no range correction, shaped up strum or strings narrowed by the base rules, and
    // their own kind of pick.
    void setVariant(bool pitchRankPicks, bool positionPicks) noexcept;

    void action(const MidiEvent& e) noexcept override;
    bool releasesString(int string, int note) const noexcept override;
    void stringReleased(uint32_t t, int string) noexcept override;
    void beforeStrum(uint32_t t) noexcept override;
    bool mechanicalRange(int velocity, int& from, int& to) const noexcept override;
    int mechanicalUpValue(int k, int velocity, int previous) const noexcept override;
    int pickString(int action) const noexcept override;
    void pluckPick(uint32_t t, int action, int string, int velocity) noexcept override;
    bool mergesClosePlucks() const noexcept override { return false; }

private:
    // The rank-based picks, which work on the six strings only.
    int stringByPitchRank(int k) const noexcept;
    int stringByHeldRank(int k) const noexcept;

    void setBassStrings(uint32_t t, int bass, int alternate) noexcept;
    void narrowByVelocity(int velocity, int& from, int& to) const noexcept;
    // The fretted note moves to the bass string, or to the alternate-bass string.
    void fretBass(uint32_t t) noexcept;
    void fretAltBass(uint32_t t) noexcept;
    bool specialPicks() const noexcept { return pitchRankPicks_ || positionPicks_; }

    bool altBassActive_ = false;
    bool altStrumRange_ = false;
    bool baseRules_ = true;
    bool pitchRankPicks_ = false;
    bool positionPicks_ = false;
};

CModule* create_plekto_strummer(const char* line);

} // namespace qel
