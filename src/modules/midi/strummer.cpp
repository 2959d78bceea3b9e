// The strummer mechanism: string tracking, the strum and pick laws, the mutes, the bass strings and the
// merge of plucks that land too close together on one string.
#include "modules/midi/strummer.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "modular/parameter_message.h"
#include "modules/midi/plekto_2_chord_detector.h"
#include "dsp/fast_pow2.h"
#include "params/display_text.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qel {

namespace {

using namespace guitar_midi;

// Channel pressure and pitch bend on MIDI channel 7 (low nibble 6), sent to reset modulation
// targets downstream.
constexpr uint8_t kChannelPressureStatus = 0xD6;
constexpr uint8_t kPitchBendStatus = 0xE6;

// Key-velocity offset: -1 at 0, 0 at 64, 1 at 127.
float velocityOffset(int velocity) noexcept
{
    // Different divisors let both ends reach exactly ±1: 127 gives 63/63 and 0 gives -64/64.
    return velocity >= 65 ? static_cast<float>(velocity - 64) / 63.0f : static_cast<float>(velocity - 64) / 64.0f;
}

// Fills a direct parameter's fields in place; registration happens later in setUpStrummer.
void initDirect(DirectParameter& p, int id, const char* name, float min, float max, float value)
{
    p.index = id;
    p.name = name;
    p.min = min;
    p.max = max;
    p.value = value;
}

// A pluck k steps after t; far-future times saturate rather than wrap to the past.
uint32_t laterTime(uint32_t t, long long offset) noexcept
{
    // Negative offsets count as zero, and a time past the top of uint32_t stays at the maximum.
    const long long time = static_cast<long long>(t) + std::max(offset, 0LL);
    return static_cast<uint32_t>(std::min<long long>(time, std::numeric_limits<uint32_t>::max()));
}

} // namespace

float StrummerModule::fastExp2(float x) noexcept
{
    // Only NaN fails x == x and it counts as 0, giving 1; the clamp keeps the argument within the
    // float exponent range.
    if (!(x == x))
        x = 0.0f;
    return fastPow2(std::clamp(x, -126.0f, 127.0f));
}

void StrummerModule::setUp(std::istream&) { setUpStrummer({}); }

void StrummerModule::setUpStrummer(std::initializer_list<Registration> inserted)
{
    heldStrings_.fill(0);
    // Each string's note is 60 until a note-on on its channel replaces it.
    stringNotes_.fill(60);
    sentStrings_.fill(0);
    // Strings start muted, so the first open strum sends a mute-off controller for each string.
    stringMuted_.fill(1);
    // Bass and alternate bass both start on string 5.
    bassString_ = altBassString_ = 5;
    altBassNote_ = 0;
    palmMuted_ = 0;
    stripBass_ = false;
    pluckMuteValue_ = pluckPalmValue_ = 0;
    modSources_.fill(0.0f);
    chordDetector_ = nullptr;
    lastPickTime_ = clockSeconds_ = 0.0;

    // Bounds this large leave the direct parameters in effect unbounded, while the widths keep a
    // small positive minimum.
    constexpr float kHuge = 1.7e38f;
    strumSpeed.init(1, 0.0f, 1.0f, 0.5f, "strum_speed", 2);
    strumVelocityMod.init(3, -3.0f, 3.0f, 0.0f, "strum_velo_mod", 1);
    strumType.init(11, 0, "strum_type", "Mechanical", "Natural", nullptr);
    initDirect(centreDown, 14, "gaussian_center_down", -kHuge, kHuge, 4.0f);
    initDirect(widthDown, 15, "gaussian_standard_deviation_down", 0.0001f, kHuge, 1.0f);
    initDirect(widthDownMod, 16, "gaussian_standard_deviation_down_mod", 0.0f, kHuge, 2.0f);
    initDirect(centreUp, 17, "gaussian_center_up", -kHuge, kHuge, 4.0f);
    initDirect(widthUp, 18, "gaussian_standard_deviation_up", 0.0001f, kHuge, 1.0f);
    initDirect(widthUpMod, 19, "gaussian_standard_deviation_up_mod", 0.0f, kHuge, 2.0f);
    initDirect(modType1, 20, "mod_ctrl_1_type", -kHuge, kHuge, 0.0f);
    initDirect(modTarget1, 21, "mod_ctrl_1_target", -kHuge, kHuge, 0.0f);
    initDirect(modType2, 22, "mod_ctrl_2_type", -kHuge, kHuge, 0.0f);
    initDirect(modTarget2, 23, "mod_ctrl_2_target", -kHuge, kHuge, 0.0f);
    // Each parameter is announced with cause 0, which computes the step length and sends no
    // modulation reset events.
    const auto declare = [this](Registration r) {
        registerParameter(r.parameter, r.flags);
        parameterChanged(r.parameter->getIndex(), 0);
    };
    declare({&strumSpeed, 0});
    declare({&strumVelocityMod, 0});
    // A subclass's parameters take their place between strum_velo_mod and strum_type.
    for (const Registration& r : inserted)
        declare(r);
    for (Parameter* p : std::initializer_list<Parameter*>{&strumType, &centreDown, &widthDown, &widthDownMod,
                                                          &centreUp, &widthUp, &widthUpMod, &modType1,
                                                          &modTarget1, &modType2, &modTarget2})
        declare({p, 0});
    setAllPortsCarryEvents();
}

bool StrummerModule::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServiceDspFactory)
        return false;
    return linkDetector(arguments.next<CModule*>());
}

bool StrummerModule::linkDetector(CModule* linked) noexcept
{
    constexpr const char* kDetector = Plekto2ChordDetectorModule::kTypeName;
    // The type name is matched by prefix against the second-generation detector's name; on null or
    // mismatch false is returned and chordDetector_ keeps its value.
    if (!linked || !linked->typeName || std::strncmp(linked->typeName, kDetector, std::strlen(kDetector)) != 0)
        return false;
    // The cast rests on the name check above.
    chordDetector_ = static_cast<Plekto2ChordDetectorModule*>(adaptedModule(linked));
    return true;
}

void StrummerModule::parameterChanged(int parameterId, int cause)
{
    if (parameterId == strumSpeed.getIndex()) {
        updateStepSeconds();
    } else if (parameterId == modType1.index || parameterId == modType2.index) {
        // Changing either modulation type zeroes the pitch-bend, pressure and modulation-wheel
        // sources; the other controller sources keep their values.
        modSources_[0] = modSources_[1] = modSources_[2] = 0.0f;
        // Only changes after set-up, with a nonzero cause, reset the targets.
        if (cause != 0) {
            // The targets downstream forget what the old source left behind.
            if (MidiEventList* out = outputEvents(1)) {
                // Pressure 0, pitch bend centred (data 0, 64 is 8192) and guitar controller 1 at
                // 0, all at time 0.
                out->add(0, kChannelPressureStatus, 0, 0);
                out->add(0, kPitchBendStatus, 0, 64);
                out->add(0, kGuitarEventStatus, 1, 0);
            }
        }
    }
}

// ---- Chunk processing ------------------------------------------------------------------------------

void StrummerModule::send(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) noexcept
{
    // Outside process out_ is null and the event is dropped.
    if (out_)
        out_->add(time, status, data1, data2);
}

void StrummerModule::sendGuitarCc(uint32_t time, int controller, int value) noexcept
{
    send(time, kGuitarEventStatus, static_cast<uint8_t>(controller), static_cast<uint8_t>(value));
}

void StrummerModule::process(int n)
{
    out_ = outputEvents(1);
    // Keyboard mode is read once per block from the linked detector and holds for the whole block.
    keyboardMode_ = chordDetector_ && chordDetector_->playingMode() == ChordDetectorModule::kKeyboard;
    if (const MidiEventList* in = inputEvents(1)) {
        // Events at or after the block length are not handled.
        for (std::size_t k = 0; k < in->count && in->events[k].time < static_cast<uint32_t>(n); ++k) {
            const MidiEvent& e = in->events[k];
            const int channel = midiEventChannel(e);
            const bool controlChange = (e.status & 0xF0) == 0xB0;
            // Controllers from the first strumming controller up on the guitar channel are actions
            // and are not passed on here; action decides what goes out.
            if (channel == kGuitarEventChannel && controlChange && e.data1 >= kFirstStrummingController) {
                action(e);
                continue;
            }
            // Every other event is passed on (possibly filtered), feeds the modulation sources,
            // then updates the string or keyswitch state.
            passOn(e);
            updateModulationSources(e);
            if (channel >= 0 && channel < kStrings)
                trackString(e, channel);
            else if (channel == kKeyswitchChannel) {
                const int changed = updateKeyswitchNotes(keyswitchNotes_, e);
                // Keyswitches 5..9 set the speed, so a change to one, or a clear of several,
                // recomputes the step.
                if ((changed >= 5 && changed <= 9) || changed == kSeveralKeyswitchesCleared)
                    updateStepSeconds();
            }
        }
    }
    // The running clock in seconds lets spacePick keep picks apart across blocks.
    clockSeconds_ += static_cast<double>(n) / static_cast<double>(sampleRate());
    // Close plucks are merged once all events of the block have been written.
    if (mergesClosePlucks())
        mergePlucks();
    out_ = nullptr;
}

void StrummerModule::passOn(const MidiEvent& e) noexcept
{
    // With a linked detector outside keyboard mode, CC 1 is always held back, pressure while a
    // modulation type is 2 and pitch bend while one is 1, since they feed modulationAmount.
    if (chordDetector_ && !keyboardMode_) {
        // These drive the modulation controllers here instead of the voices downstream.
        const int kind = e.status & 0xF0;
        const auto typeIs = [this](int type) {
            return truncateToInt(modType1.value) == type || truncateToInt(modType2.value) == type;
        };
        if ((kind == 0xB0 && e.data1 == 1) || (kind == 0xD0 && typeIs(2)) || (kind == 0xE0 && typeIs(1)))
            return;
    }
    if (out_)
        out_->addEvent(e);
}

void StrummerModule::updateModulationSources(const MidiEvent& e) noexcept
{
    switch (e.status & 0xF0) {
    case 0xE0: {
        // The 14-bit bend is centred at 0 and scaled so 16383 gives 1 and 0 gives -1.
        const int value = e.data2 * 128 + e.data1 - 8192;
        modSources_[0] = static_cast<float>(value) * (value >= 0 ? 1.0f / 8191.0f : 1.0f / 8192.0f);
        break;
    }
    case 0xD0:
        modSources_[1] = static_cast<float>(e.data1) / 127.0f;
        break;
    case 0xB0: {
        // CC 1, 2, 4, 7 and 11 fill sources 2..6, so modulation types 3..7 select them.
        static constexpr int kControllers[] = {1, 2, 4, 7, 11};
        for (std::size_t k = 0; k < std::size(kControllers); ++k)
            if (e.data1 == kControllers[k])
                modSources_[k + 2] = static_cast<float>(e.data2) / 127.0f;
        break;
    }
    default:
        break;
    }
}

float StrummerModule::modulationAmount(int target) const noexcept
{
    // Sums the sources of both modulation controllers aimed at target; always zero in keyboard
    // mode.
    if (keyboardMode_)
        return 0.0f;
    float amount = 0.0f;
    const DirectParameter* const controllers[2][2] = {{&modType1, &modTarget1}, {&modType2, &modTarget2}};
    for (const auto& controller : controllers) {
        const int type = truncateToInt(controller[0]->value);
        const int t = truncateToInt(controller[1]->value);
        // Type must be 1..7 and t positive; t = 1 and 2 both give target 1, 3 and 4 give 3, and an
        // even t inverts the source.
        if (type < 1 || type > 7 || t <= 0 || ((t - 1) | 1) != target)
            continue;
        const float source = modSources_[static_cast<std::size_t>(type - 1)];
        amount += (t % 2 == 0) ? -source : source;
    }
    return amount;
}

void StrummerModule::trackString(const MidiEvent& e, int string) noexcept
{
    const auto s = static_cast<std::size_t>(string);
    const int kind = e.status & 0xF0;
    // A note-on with nonzero velocity marks the string held and sounding and stores its note.
    if (kind == 0x90 && e.data2 > 0) {
        heldStrings_[s] = sentStrings_[s] = 1;
        stringNotes_[s] = e.data1;
    } else if (kind == 0x80 || kind == 0x90) {
        if (releasesString(string, e.data1)) {
            heldStrings_[s] = sentStrings_[s] = 0;
            stringReleased(e.time, string);
        }
    } else if (kind == 0xB0 && (e.data1 == 123 || e.data1 == 120)) {
        heldStrings_.fill(0);
        sentStrings_.fill(0);
    }
}

bool StrummerModule::releasesString(int string, int note) const noexcept
{
    return note == stringNotes_[static_cast<std::size_t>(string)];
}

void StrummerModule::updateStepSeconds() noexcept
{
    // Value messages and state texts reach the speed unclamped.
    float s = strumSpeed.getValue();
    s = s >= 0.0f ? std::min(s, 1.0f) : 0.0f;
    // The highest held keyswitch of 9..5 wins: 9, 8 and 7 set floors, 6 confines to 0.4..0.5 and 5
    // fixes 0.2.
    if (keyswitchNotes_[9])
        s = std::max(s, 0.8f);
    else if (keyswitchNotes_[8])
        s = std::max(s, 0.65f);
    else if (keyswitchNotes_[7])
        s = std::max(s, 0.5f);
    else if (keyswitchNotes_[6])
        s = std::clamp(s, 0.4f, 0.5f);
    else if (keyswitchNotes_[5])
        s = 0.2f;
    const float slow = 1.0f - s;
    // A cubic law: speed 0.5 gives 0.0125 s per string, 1 gives 0 and 0 gives 0.1 s.
    stepSeconds_ = 0.1f * (slow * slow * slow);
}

// ---- Actions ---------------------------------------------------------------------------------------

void StrummerModule::action(const MidiEvent& e) noexcept
{
    const uint32_t t = e.time;
    const int a = e.data1;
    const int v = e.data2;
    switch (a) {
    case kStrumDown:
        // Every strum first sets the left-hand and palm mutes it needs, sending only changes.
        setStringMutes(t, 0, 0);
        strumDown(t, v);
        break;
    case kStrumUp:
        setStringMutes(t, 0, 0);
        strumUp(t, v, false);
        break;
    case kPalmMutedStrumDown:
        setStringMutes(t, 0, 1);
        bassStrum(t, v, true);
        break;
    case kPalmMutedStrumUp:
        setStringMutes(t, 0, 1);
        strumUp(t, v, false);
        break;
    case kLeftHandMutedStrumDown:
        setStringMutes(t, 1, 0);
        strumDown(t, v);
        break;
    case kLeftHandMutedStrumUp:
        setStringMutes(t, 1, 0);
        // The left-hand muted up strum asks for the softer natural up strum.
        strumUp(t, v, true);
        break;
    case 22: case 23: case 24: case 25: case 26: case 27: case 28:
        pick(t, a, v);
        break;
    case kMuteAllLeftHand:
        setStringMutes(t, 1, 0);
        break;
    case kBassStrings:
        setBassStrings(t, v & 15, v >> 4);
        break;
    case kAlternateBassNote:
        setAlternateBassNote(t, v);
        break;
    case kEndOfAction:
        // Removes plucks still pending after this time.
        cancelPlucks(t);
        break;
    case kBassKeyHeld:
        stripBass_ = v != 0;
        break;
    case kLeftHandMuteKeyHeld:
        pluckMuteValue_ = v != 0;
        break;
    case kPluckPalmMuted:
        pluckPalmValue_ = v != 0;
        break;
    default:
        // A trigger for one string first brings that string's mute and the palm mute to the pluck
        // flags, then goes out unchanged like every unhandled action.
        if ((a >= kRightHandTrigger && a < kRightHandTrigger + kStrings) ||
            (a >= kLeftHandTrigger && a < kLeftHandTrigger + kStrings)) {
            const int s = a < kLeftHandTrigger ? a - kRightHandTrigger : a - kLeftHandTrigger;
            if (stringMuted_[static_cast<std::size_t>(s)] != pluckMuteValue_) {
                stringMuted_[static_cast<std::size_t>(s)] = pluckMuteValue_;
                sendGuitarCc(t, kLeftHandMute + s, pluckMuteValue_);
            }
            if (palmMuted_ != pluckPalmValue_) {
                palmMuted_ = pluckPalmValue_;
                sendGuitarCc(t, kPalmMuteAll, pluckPalmValue_);
            }
        }
        passOnUnchanged(e);
        break;
    }
}

void StrummerModule::passOnUnchanged(const MidiEvent& e) noexcept
{
    if (out_)
        out_->addEvent(e);
}

void StrummerModule::setStringMutes(uint32_t t, int muted, int palm) noexcept
{
    // Only strings whose mute differs, and the palm mute if it differs, are sent.
    for (int s = 0; s < kStrings; ++s)
        if (stringMuted_[static_cast<std::size_t>(s)] != muted) {
            stringMuted_[static_cast<std::size_t>(s)] = static_cast<uint8_t>(muted);
            sendGuitarCc(t, kLeftHandMute + s, muted);
        }
    if (palmMuted_ != palm) {
        palmMuted_ = static_cast<uint8_t>(palm);
        sendGuitarCc(t, kPalmMuteAll, palm);
    }
}

int StrummerModule::heldCount() const noexcept
{
    return static_cast<int>(std::count(heldStrings_.begin(), heldStrings_.end(), 1));
}

int StrummerModule::lowestHeld() const noexcept
{
    // Both scans return -1 when no string is held.
    for (int s = 0; s < kStrings; ++s)
        if (heldStrings_[static_cast<std::size_t>(s)])
            return s;
    return -1;
}

int StrummerModule::highestHeld() const noexcept
{
    for (int s = kStrings - 1; s >= 0; --s)
        if (heldStrings_[static_cast<std::size_t>(s)])
            return s;
    return -1;
}

bool StrummerModule::isNaturalCount() const noexcept
{
    const int n = heldCount();
    // The natural law plays only with no string or four or more held; one to three held always
    // strum mechanically.
    return strumType.getPosition() == kNatural && (n == 0 || n >= 4);
}

int StrummerModule::strumStep(int velocity) const noexcept
{
    // Each unit of speed modulation halves the step; e.g. 0.0125 s at 48000 Hz is 600 samples.
    const float x = stepSeconds_ / fastExp2(modulationAmount(kTargetSpeed));
    const int base = truncateToInt(static_cast<float>(sampleRate()) * x);
    // With strum_velo_mod 1, velocity 127 halves the step (600 to 300) and velocity 0 doubles it
    // (to 1200); negative results become 0.
    const float law = fastExp2(-velocityOffset(velocity) * strumVelocityMod.getValue());
    return std::max(truncateToInt(static_cast<float>(base) * law), 0);
}

void StrummerModule::pluckAt(uint32_t t, int k, int step, int string, int value) noexcept
{
    // The k-th string of a strum lands k steps after t, with the velocity as the trigger value.
    sendGuitarCc(laterTime(t, static_cast<long long>(k) * step), kRightHandTrigger + string, value);
}

bool StrummerModule::mechanicalRange(int, int& from, int& to) const noexcept
{
    // One or two held strings span lowest to highest held; otherwise all six, raised for the
    // three-string shapes and, once anything is held, capped at the bass string, or below it while
    // the bass key is held.
    const int n = heldCount();
    if (n == 1 || n == 2) {
        from = lowestHeld();
        to = highestHeld();
        return true;
    }
    from = 0;
    to = 5;
    const auto& h = heldStrings_;
    if (n == 3 && ((h[0] && h[1] && h[2]) || (h[2] && h[3] && h[4]) || (h[3] && h[4] && h[5])))
        from = lowestHeld();
    if (n != 0) {
        if (stripBass_)
            to = std::min(to, bassString_ <= 3 ? bassString_ - 1 : 3);
        else
            to = std::min<int>(to, bassString_);
    }
    return to >= from;
}

void StrummerModule::strumDown(uint32_t t, int velocity) noexcept
{
    beforeStrum(t);
    const int step = strumStep(velocity);
    if (isNaturalCount()) {
        naturalStrum(t, velocity, step, true);
        return;
    }
    int from, to;
    if (!mechanicalRange(velocity, from, to))
        return;
    // Down strums go from the high index down to the low one.
    for (int s = to, k = 0; s >= from; --s, ++k)
        pluckAt(t, k, step, s, velocity);
}

void StrummerModule::strumUp(uint32_t t, int velocity, bool softer) noexcept
{
    beforeStrum(t);
    int step = strumStep(velocity);
    int naturalVelocity = velocity;
    const bool natural = strumType.getPosition() == kNatural;
    // A natural up strum that is softer or has nothing held runs at 85% of the step and 75% of the
    // velocity; the mechanical path keeps the original velocity.
    if (natural && (softer || heldCount() == 0)) {
        step = truncateToInt(static_cast<float>(step) * 0.85f);
        naturalVelocity = truncateToInt(static_cast<float>(velocity) * 0.75f);
    }
    if (isNaturalCount()) {
        naturalStrum(t, naturalVelocity, step, false);
        return;
    }
    int from, to;
    if (!mechanicalRange(velocity, from, to))
        return;
    // Up strums go from the low index up, each value derived from the previous one.
    for (int s = from, k = 0, value = velocity; s <= to; ++s, ++k) {
        value = mechanicalUpValue(k, velocity, value);
        pluckAt(t, k, step, s, value);
    }
}

int StrummerModule::mechanicalUpValue(int, int velocity, int) const noexcept { return velocity; }

void StrummerModule::bassStrum(uint32_t t, int velocity, bool softThird) noexcept
{
    const int step = strumStep(velocity);
    int hi = -1;
    // Finds the highest held string of 5..2; it and the one below are plucked, and maybe a third.
    for (int s = 5; s >= 2 && hi < 0; --s)
        if (held(s))
            hi = s;
    // With nothing held above string 1: held 1 plays 1 then 0, only 0 held plays 0, and nothing
    // held plays 4 then 3.
    if (hi < 0) {
        if (held(1)) {
            pluckAt(t, 0, step, 1, velocity);
            pluckAt(t, 1, step, 0, velocity);
        } else if (held(0)) {
            pluckAt(t, 0, step, 0, velocity);
        } else {
            pluckAt(t, 0, step, 4, velocity);
            pluckAt(t, 1, step, 3, velocity);
        }
        return;
    }
    // hi is at least 2, so hi - 2 is a string; the shape adds the third when the second is open
    // and the third held, a stroke of 65 or more when both or neither are held.
    const bool thirdByShape = !held(hi - 1) && held(hi - 2);
    const bool thirdByVelocity = velocity >= 65 && held(hi - 1) == held(hi - 2);
    pluckAt(t, 0, step, hi, velocity);
    pluckAt(t, 1, step, hi - 1, velocity);
    if (thirdByShape) {
        pluckAt(t, 2, step, hi - 2, velocity);
    } else if (thirdByVelocity) {
        // A harder stroke catches the third string, softly at first.
        const float v = static_cast<float>(velocity);
        // Below 104 with softThird the third is softened: 80 gives 32, 103 gives 100, 65 gives 1.
        const int value = softThird && velocity < 104 ? truncateToInt(v * (0.025f * v - 1.6f)) : velocity;
        pluckAt(t, 2, step, hi - 2, value);
    }
}

void StrummerModule::naturalStrum(uint32_t t, int velocity, int step, bool down) noexcept
{
    int lowest = 0, highest = 5;
    // With strings held the strum spans lowest to highest held, one less at the top while the bass
    // key is held; with nothing held all six.
    if (heldCount() > 0) {
        lowest = lowestHeld();
        highest = highestHeld();
        if (stripBass_ && lowest != highest)
            --highest;
    }
    const int pickedVelocity = pickVelocity(velocity);

    const float m = modulationAmount(kTargetCentre);
    float mu;
    if (down) {
        mu = centreDown.value;
        // Positive centre modulation draws a down strum's centre toward 2 and negative toward 5.5,
        // e.g. 4 with m = -1 gives 5.5; the result stays within 1..6.
        if (m > 0.0f)
            mu += (2.0f - mu) * m;
        else if (m < 0.0f)
            mu += (mu - 5.5f) * m;
        mu = mu < 1.0f ? 1.0f : (mu > 6.0f ? 6.0f : mu);
    } else {
        const float u = centreUp.value;
        // Up strums mirror the centre as 5 - u; with u = 4, m = 1 gives 5.5 and m = -1 gives 2,
        // and this one is not clamped.
        mu = 5.0f - u;
        if (m > 0.0f)
            mu += (u + 0.5f) * m;
        else if (m < 0.0f)
            mu += (3.0f - u) * m;
    }

    // Width modulation scales by 2^(2m), so m = 0.5 doubles it; strokes of 65 and up add up to the
    // whole width mod at 127.
    float w = (down ? widthDown : widthUp).value * fastExp2(2.0f * modulationAmount(kTargetWidth));
    if (velocity >= 65)
        w += static_cast<float>(velocity - 64) / 63.0f * (down ? widthDownMod : widthUpMod).value;
    bool anyOpen = false;
    for (int s = 0; s < kStrings; ++s)
        anyOpen = anyOpen || (heldStrings_[static_cast<std::size_t>(s)] && !stringMuted_[static_cast<std::size_t>(s)]);
    // With no held string open the curve narrows to 67%.
    if (!anyOpen)
        w *= 0.67f;

    // Entries 2 and 3 are at least 1 and the outer ones only for some centres, so those strings
    // are never skipped.
    const int minimum[kStrings] = {mu < 2.0f, mu <= 3.0f, 1, 1, mu >= 2.0f, mu > 3.0f};
    int entries[kStrings];
    for (int j = 0; j < kStrings; ++j) {
        const float d = static_cast<float>(j) - mu;
        // A Gaussian bell of the picked velocity around mu over the entry index j.
        const float shape = fastExp2(-(d * d) / (2.0f * w * w));
        const int value = truncateToInt(static_cast<float>(pickedVelocity) * shape) & 0xFF;
        entries[j] = std::max(minimum[j], value);
    }

    // Entries are taken in stroke order from first downward; first is 5 only when the range
    // reaches string 5 with the bass not stripped, else 4.
    const int first = (highest == 5 && !stripBass_) ? 5 : 4;
    for (int k = 0; k <= highest - lowest; ++k) {
        const int s = down ? highest - k : lowest + k;
        const int j = first - k;
        // Past the first entry the string is left open; a zero entry skips it but keeps its step.
        if (j >= 0 && entries[j] != 0)
            pluckAt(t, k, step, s, entries[j]);
    }
}

// ---- Picks -----------------------------------------------------------------------------------------

uint32_t StrummerModule::spacePick(uint32_t t) noexcept
{
    const double rate = static_cast<double>(sampleRate());
    const double now = clockSeconds_ + static_cast<double>(t) / rate;
    // Picks stay at least one modulated step apart in absolute seconds; a pick that comes too
    // early is pushed to the earliest time, as a sample offset from the block start that may lie
    // past the block.
    const double earliest =
        lastPickTime_ + static_cast<double>(stepSeconds_ / fastExp2(modulationAmount(kTargetSpeed)));
    if (now < earliest) {
        lastPickTime_ = earliest;
        return laterTime(0, truncateToLongLong(rate * (earliest - clockSeconds_)));
    }
    lastPickTime_ = now;
    return t;
}

int StrummerModule::pickVelocity(int velocity) const noexcept
{
    // Positive velocity modulation moves toward 127 and negative toward 1: 100 with m = 0.5 gives
    // 113, with m = -0.5 gives 51.
    const float m = modulationAmount(kTargetVelocity);
    int d = 0;
    if (m > 0.0f)
        d = truncateToInt(static_cast<float>(127 - velocity) * m);
    else if (m < 0.0f)
        d = truncateToInt(static_cast<float>(velocity - 1) * m);
    return std::clamp(velocity + d, 1, 127);
}

int StrummerModule::nearestHeld(int base) const noexcept
{
    // Searches downward from base before upward; with nothing held base is returned.
    if (held(base))
        return base;
    for (int s = base - 1; s >= 0; --s)
        if (held(s))
            return s;
    for (int s = base + 1; s < kStrings; ++s)
        if (held(s))
            return s;
    return base;
}

void StrummerModule::pick(uint32_t t, int action, int value) noexcept
{
    // The pluck uses the spaced time, but the bend-string controller goes out at the action time,
    // naming string 0 for an alternate bass pick outside keyboard mode.
    const uint32_t when = spacePick(t);
    const int velocity = pickVelocity(value);
    const int string = pickString(action);
    pluckPick(when, action, string, velocity);
    sendGuitarCc(t, kBendString, action == kPluckAlternateBass && !keyboardMode_ ? 0 : string);
}

int StrummerModule::pickString(int action) const noexcept
{
    // wide shifts the picks up one string when string 4 or 5 is held; e.g. action 25 then looks
    // for string 3, while action 28 always looks for 0.
    const int wide = (heldStrings_[4] || heldStrings_[5]) ? 1 : 0;
    if (action == kPluckBass || action == kPluckAlternateBass) {
        // In keyboard mode both bass picks take the held string nearest to 4, or to 5 when wide.
        if (keyboardMode_)
            return nearestHeld(4 + wide);
        return action == kPluckBass ? bassString_ : altBassString_;
    }
    return nearestHeld(action == 28 ? 0 : 27 - action + wide);
}

void StrummerModule::pluckPick(uint32_t t, int action, int string, int velocity) noexcept
{
    // Outside keyboard mode an alternate bass pick, or a bass pick when both bass strings
    // coincide, first re-frets the alternate bass note at 64 if the bass string sounds, else at
    // velocity 0, mirroring the sent flag.
    const bool refret = !keyboardMode_ && (action == kPluckAlternateBass ||
                                           (action == kPluckBass && altBassString_ == bassString_));
    if (refret) {
        const uint8_t sounding = sentStrings_[bassString_];
        send(t, static_cast<uint8_t>(0x90 | altBassString_), altBassNote_, sounding ? 64 : 0);
        sentStrings_[altBassString_] = sounding;
    }
    pluckString(t, string, velocity);
}

void StrummerModule::pluckString(uint32_t t, int string, int velocity) noexcept
{
    auto& muted = stringMuted_[static_cast<std::size_t>(string)];
    // Velocity 0 mutes the string and lifts the palm mute without a trigger.
    if (velocity == 0) {
        if (!muted) {
            muted = 1;
            sendGuitarCc(t, kLeftHandMute + string, 1);
        }
        if (palmMuted_) {
            palmMuted_ = 0;
            sendGuitarCc(t, kPalmMuteAll, 0);
        }
        return;
    }
    // A real pluck first brings the string's mute and the palm mute to the pluck flags.
    if (muted != pluckMuteValue_) {
        muted = pluckMuteValue_;
        sendGuitarCc(t, kLeftHandMute + string, pluckMuteValue_);
    }
    if (palmMuted_ != pluckPalmValue_) {
        palmMuted_ = pluckPalmValue_;
        sendGuitarCc(t, kPalmMuteAll, pluckPalmValue_);
    }
    sendGuitarCc(t, kRightHandTrigger + string, velocity);
}

// ---- Bass strings, cancel, merge -------------------------------------------------------------------

void StrummerModule::setBassStrings(uint32_t t, int bass, int alternate) noexcept
{
    // An unchanged pair does nothing; otherwise the alternate bass note is released on the old
    // alternate string unless that string stays one of the new pair.
    if (bass == bassString_ && alternate == altBassString_)
        return;
    if (altBassString_ != bass && altBassString_ != alternate)
        send(t, static_cast<uint8_t>(0x80 | altBassString_), altBassNote_, 64);
    bassString_ = static_cast<uint8_t>(std::min(bass, 5));
    altBassString_ = static_cast<uint8_t>(std::min(alternate, 5));
    resendStrings(t);
}

void StrummerModule::resendStrings(uint32_t t) noexcept
{
    // Sends a note-on or note-off with the stored note for each string whose sent state differs
    // from held.
    for (int s = 0; s < kStrings; ++s) {
        const auto i = static_cast<std::size_t>(s);
        if (sentStrings_[i] != heldStrings_[i]) {
            sentStrings_[i] = heldStrings_[i];
            sendStringNote(t, s, sentStrings_[i] != 0);
        }
    }
}

void StrummerModule::sendStringNote(uint32_t t, int string, bool on) noexcept
{
    // The string index is the MIDI channel in the status low nibble.
    send(t, static_cast<uint8_t>((on ? 0x90 : 0x80) | string), stringNotes_[static_cast<std::size_t>(string)], 64);
}

void StrummerModule::setAlternateBassNote(uint32_t t, int note) noexcept
{
    // The note is stored; if the alternate string carries another note, that note is released and
    // replaced, with no new note-on.
    altBassNote_ = static_cast<uint8_t>(note);
    auto& current = stringNotes_[altBassString_];
    if (current != note) {
        send(t, static_cast<uint8_t>(0x80 | altBassString_), current, 64);
        current = static_cast<uint8_t>(note);
    }
}

void StrummerModule::cancelPlucks(uint32_t t) noexcept
{
    if (!out_)
        return;
    // Walking backward keeps removals from shifting the events still to visit; triggers at t
    // itself stay.
    for (std::size_t k = out_->count; k-- > 0;) {
        const MidiEvent& e = out_->events[k];
        if (e.time > t && e.status == kGuitarEventStatus && e.data1 >= kRightHandTrigger &&
            e.data1 < kRightHandTrigger + kStrings)
            out_->removeAt(k);
    }
}

void StrummerModule::mergePlucks() noexcept
{
    if (!out_)
        return;
    // 80 ms, e.g. 3840 samples at 48000 Hz.
    const long long window = truncateToLongLong(0.08 * static_cast<double>(sampleRate()));
    struct Last {
        long long time;
        long long index;
        int value;
    };
    // The start time lies more than a window before time 0, so a first trigger never merges.
    const Last start{-window - 1, -1, 0};
    std::array<Last, kStrings> last;
    last.fill(start);
    for (std::size_t k = 0; k < out_->count; ++k) {
        MidiEvent& e = out_->events[k];
        if (e.status != kGuitarEventStatus || e.data1 < kRightHandTrigger || e.data1 >= kRightHandTrigger + kStrings)
            continue;
        Last& mine = last[static_cast<std::size_t>(e.data1 - kRightHandTrigger)];
        // A trigger within the window of the last kept one on its string absorbs it: the earlier
        // is removed and the later keeps the higher value.
        if (static_cast<long long>(e.time) - mine.time < window) {
            e.data2 = static_cast<uint8_t>(std::max<int>(e.data2, mine.value));
            const long long removed = mine.index;
            out_->removeAt(static_cast<std::size_t>(removed));
            for (Last& other : last)
                if (other.index > removed)
                    --other.index;
            // The merged trigger is not recorded, so a third close trigger starts afresh instead
            // of merging again.
            mine = start;
            --k; // the event that follows has moved into this place
        } else {
            mine = {static_cast<long long>(e.time), static_cast<long long>(k), e.data2};
        }
    }
}

} // namespace qel
