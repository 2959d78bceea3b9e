// The strummer every guitar strummer type is built on: keeps the chord held on the six string
// channels and turns the strumming messages on channel 7 into per-string plucks spread in time, with
// mutes and picks. The types differ through the hooks below.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/midi/guitar_midi.h"
#include "params/direct_parameter.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace qel {

struct MidiEvent;
struct MidiEventList;
class Plekto2ChordDetectorModule;

class StrummerModule : public StandardModule {
public:
    enum StrumType { kMechanical = 0, kNatural = 1 };
    // What modulationAmount is asked for.
    enum ModulationTarget { kTargetVelocity = 1, kTargetSpeed = 3, kTargetWidth = 5, kTargetCentre = 7 };

    using FloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

    FloatParameter strumSpeed;        // 1 "strum_speed"
    FloatParameter strumVelocityMod;  // 3 "strum_velo_mod"
    EnumParameter strumType;          // 11 "strum_type"
    DirectParameter centreDown;       // 14 "gaussian_center_down"
    DirectParameter widthDown;        // 15 "gaussian_standard_deviation_down"
    DirectParameter widthDownMod;     // 16 "gaussian_standard_deviation_down_mod"
    DirectParameter centreUp;         // 17 "gaussian_center_up"
    DirectParameter widthUp;          // 18 "gaussian_standard_deviation_up"
    DirectParameter widthUpMod;       // 19 "gaussian_standard_deviation_up_mod"
    DirectParameter modType1;         // 20 "mod_ctrl_1_type"
    DirectParameter modTarget1;       // 21 "mod_ctrl_1_target"
    DirectParameter modType2;         // 22 "mod_ctrl_2_type"
    DirectParameter modTarget2;       // 23 "mod_ctrl_2_target"

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

    // Seconds between two strings of a strum, before modulation and velocity.
    float stepSeconds() const noexcept { return stepSeconds_; }
    // The summed contribution of both modulation controllers to a target (0 in keyboard mode).
    float modulationAmount(int target) const noexcept;

    // The base-2 exponential of the strum laws, its argument held where the polynomial is defined.
    static float fastExp2(float x) noexcept;

protected:
    static constexpr int kStrings = guitar_midi::kStringCount;

    struct Registration {
        Parameter* parameter;
        uint32_t flags;
    };
    // Clears the runtime state and registers the shared parameters, with `inserted` between
    // "strum_velo_mod" and "strum_type"; every port carries events.
    void setUpStrummer(std::initializer_list<Registration> inserted);
    // Takes a second-generation chord detector's record as the link whose playing mode is followed.
    bool linkDetector(CModule* linked) noexcept;

    // ---- What the types vary ----
    // One strumming message (a control change 16 .. 127 on channel 7).
    virtual void action(const MidiEvent& e) noexcept;
    // Whether a note-off of `note` on string s's channel releases that string.
    virtual bool releasesString(int string, int note) const noexcept;
    // After a note-off released a string.
    virtual void stringReleased(uint32_t t, int string) noexcept {}
    // Before each strum other than the bass strum.
    virtual void beforeStrum(uint32_t t) noexcept {}
    // The strings of a Mechanical strum of this velocity; false when the range is empty.
    virtual bool mechanicalRange(int velocity, int& from, int& to) const noexcept;
    // The value of the k-th string of a Mechanical up strum (`previous`: that of string k - 1).
    virtual int mechanicalUpValue(int k, int velocity, int previous) const noexcept;
    // The string a pick action (22 .. 28) plucks, and how it is plucked.
    virtual int pickString(int action) const noexcept;
    virtual void pluckPick(uint32_t t, int action, int string, int velocity) noexcept;
    // Whether two plucks of one string closer than 80 ms merge at the end of each chunk.
    virtual bool mergesClosePlucks() const noexcept { return true; }

    // ---- The mechanism the hooks use ----
    bool keyboardMode() const noexcept { return keyboardMode_; }
    bool held(int string) const noexcept { return heldStrings_[static_cast<std::size_t>(string)] != 0; }
    int heldCount() const noexcept;
    int lowestHeld() const noexcept;
    int highestHeld() const noexcept;
    bool keyswitchHeld(int note) const noexcept { return keyswitchNotes_[static_cast<std::size_t>(note)] != 0; }

    void send(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) noexcept;
    void sendGuitarCc(uint32_t time, int controller, int value) noexcept;
    void passOnUnchanged(const MidiEvent& e) noexcept;
    // A note-off of string s's note, or a note-on of it with velocity 64, on its channel.
    void sendStringNote(uint32_t t, int string, bool on) noexcept;
    void setStringMutes(uint32_t t, int muted, int palm) noexcept;
    void strumDown(uint32_t t, int velocity) noexcept;
    void strumUp(uint32_t t, int velocity, bool softer) noexcept;
    // Action 18's strings below the top held one; a hard stroke's third string is softened when asked.
    void bassStrum(uint32_t t, int velocity, bool softThird) noexcept;
    int nearestHeld(int base) const noexcept;
    void pluckString(uint32_t t, int string, int velocity) noexcept;
    // Sends a note-on or note-off for every string whose sent state differs from its held state.
    void resendStrings(uint32_t t) noexcept;

    std::array<uint8_t, kStrings> heldStrings_{};
    std::array<uint8_t, kStrings> stringNotes_{};
    std::array<uint8_t, kStrings> sentStrings_{};
    uint8_t bassString_ = 5;
    uint8_t altBassString_ = 5;
    uint8_t altBassNote_ = 0;
    bool stripBass_ = false;

private:
    void passOn(const MidiEvent& e) noexcept;
    void updateModulationSources(const MidiEvent& e) noexcept;
    void trackString(const MidiEvent& e, int string) noexcept;
    void updateStepSeconds() noexcept;

    bool isNaturalCount() const noexcept;
    int strumStep(int velocity) const noexcept;
    void naturalStrum(uint32_t t, int velocity, int step, bool down) noexcept;
    void pluckAt(uint32_t t, int k, int step, int string, int value) noexcept;

    uint32_t spacePick(uint32_t t) noexcept;
    int pickVelocity(int velocity) const noexcept;
    void pick(uint32_t t, int action, int value) noexcept;

    void setBassStrings(uint32_t t, int bass, int alternate) noexcept;
    void setAlternateBassNote(uint32_t t, int note) noexcept;
    void cancelPlucks(uint32_t t) noexcept;
    void mergePlucks() noexcept;

    MidiEventList* out_ = nullptr; // the output list while process runs
    bool keyboardMode_ = false;
    std::array<uint8_t, kStrings> stringMuted_{};
    uint8_t palmMuted_ = 0;
    uint8_t pluckMuteValue_ = 0;
    uint8_t pluckPalmValue_ = 0;
    // Pitch bend, channel pressure, CC 1, 2, 4, 7, 11: the order of the modulation types 1 .. 7.
    std::array<float, 7> modSources_{};
    Plekto2ChordDetectorModule* chordDetector_ = nullptr;
    guitar_midi::KeyswitchNoteTable keyswitchNotes_{};
    float stepSeconds_ = 0.0f;
    double lastPickTime_ = 0.0;
    double clockSeconds_ = 0.0;
};

} // namespace qel
