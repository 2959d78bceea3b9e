// The guitar MIDI to control module: string tracking, bends, slides, pressure and vibrato laws,
// the pressure trigger envelope, output segments kept between blocks, and the chord display.
#include "modules/midi/plekto_midi_to_cv.h"

#include "dsp/vibrato_phase.h"
#include "modular/adapters.h"
#include "modular/parameter_message.h"
#include "modular/time_saver_state.h"
#include "params/display_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

using namespace guitar_midi;

// Channel pressure on MIDI channel 7; only this exact status counts as pressure for the trigger
// stage, which also emits its envelope with it.
constexpr uint8_t kChannelPressureStatus = 0xD6;

// Intonation of the low frets, in octaves: frets 1 .. 10 sit this many cents sharp.
constexpr float kFretCorrection[] = {7.0f / 1200.0f,   4.0f / 1200.0f,  2.0f / 1200.0f, 1.0f / 1200.0f,
                                     0.8f / 1200.0f,   0.5f / 1200.0f,  0.3f / 1200.0f, 0.2f / 1200.0f,
                                     0.15f / 1200.0f,  0.1f / 1200.0f};

// A sine-like cycle over 0..1: 0 at 0 and 0.5, about +1 near 0.25 and -1 near 0.75.
float vibratoWave(float u) noexcept
{
    // The coefficients sum to about zero, so the cycle also ends at 0 when u reaches 1 and wraps
    // without a step.
    return u * (6.094263f + u * (6.094263f + u * (-85.31969f + u * (121.88526f + u * -48.754105f))));
}

// 2^x from the integer part (by exponent scaling) and a cubic in the fraction; x is held to the
// range where the scale is a normal float, so no exponent, however wild, converts out of range.
float cubicPow2(float x) noexcept
{
    // With whole in -126..127, the biased exponent whole + 127 stays in 1..254.
    x = std::clamp(x, -126.0f, 127.0f);
    const float whole = std::floor(x);
    const float r = x - whole;
    // Example: x = 1.5 gives whole 1, r 0.5, p about 1.415 and scale 2, so about 2.83 against the
    // exact 2.828.
    const float p = 1.0f + r * (0.6931472f + r * (0.2402265f + r * 0.0666262f));
    const uint32_t bits = static_cast<uint32_t>(static_cast<int>(whole) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

bool isPressure(const MidiEvent& e) noexcept { return e.status == kChannelPressureStatus; }

} // namespace

float PlektoMidiToCvModule::bendCurve(float a) noexcept
{
    // Upward values are compressed and downward ones stretched: a = 1/12 gives about 0.079, a =
    // -1/12 about -0.089.
    if (a > 0.0f)
        return a * cubicPow2(-0.83333f * a);
    if (a < 0.0f)
        return a * cubicPow2(-1.2000048f * a);
    return 0.0f;
}

float PlektoMidiToCvModule::fretPitch(int s, int note, int slide) noexcept
{
    // The fret uses the unclamped slide, while the pitch adds at most an octave of slide either
    // way; e.g. note 67 with no slide gives (67 - 60) / 12 = 0.583 plus that fret's correction.
    const int fret = note + slide - kOpenStringNotes[static_cast<std::size_t>(s)];
    const float correction = fret >= 1 && fret <= 10 ? kFretCorrection[fret - 1] : 0.0f;
    return static_cast<float>(note - 60) / 12.0f + static_cast<float>(std::clamp(slide, -12, 12)) / 12.0f +
           correction;
}

// ---- Set-up and parameters -------------------------------------------------------------------------

void PlektoMidiToCvModule::setUp(std::istream&)
{
    const int rate = sampleRate();
    // Below 1 kHz a millisecond is less than a sample; a tick is never shorter than one.
    tickLength_ = std::max(1, static_cast<int>(static_cast<float>(rate) * 0.001f));
    tickClock_ = tickLength_;
    // The envelope steps once per tick at the integer tick rate; at 44100 Hz a tick is 44 samples
    // and the rate 1002.
    const float tickRate = static_cast<float>(rate / tickLength_);
    pressureEnvelope_.points.reserve(2);
    pressureEnvelope_.addPoint(1.0f, 0.1f, 0, false);
    pressureEnvelope_.addPoint(0.0f, 0.3f, 0, false);
    pressureEnvelope_.sampleRate = tickRate;
    pressureEnvelope_.shortTestRate = tickRate;
    // One shot through both points: stepping with the gate off does not cut the attack short.
    pressureEnvelope_.freeRun = true;

    for (StringState& st : strings_) {
        st = StringState{};
        st.bend = SmoothVar(0.0f, 0.0f, rate / 200);
        st.vibratoAmount = SmoothVar(0.0f, 0.0f, rate / 1000);
    }
    for (auto& string : outputs_)
        string.fill(OutputSegment{});
    palmMuted_ = false;
    modWheel_ = 0.0f;
    bendString_ = 0;
    keyswitchNotes_.fill(0);
    previousPressure_ = 0;
    previousBlockLength_ = 0;
    // Stays null until attachService supplies a time-saver section, so wake does nothing before
    // that.
    timeSavers_ = nullptr;

    // The position is the range in semitones, 0 to 12, as wheelRange reads it.
    pitchBendRange.init(1, 1, "pitch_bend_range", "0 semitone", "1 semitone", "2 semitones", "3 semitones",
                        "4 semitones", "5 semitones", "6 semitones", "7 semitones", "8 semitones", "9 semitones",
                        "10 semitones", "11 semitones", "1 octave", nullptr);
    pitchWheelMode.init(2, 0, "pitch_wheel_mode", "Bend", "Slide", "Tremolo Bar", nullptr);
    afterTouchDepth.init(3, 0.0f, 2.0f, 1.0f, "after_touch_depth", 2);
    vibratoDepth.init(4, 0.0f, 0.5f, 0.0f, "vibrato_depth", 2);
    vibratoSpeed.init(5, 3.0f, 7.0f, 5.0f, "vibrato_speed", 3);
    fineTune.init(6, -0.5f, 0.5f, 0.0f, "fine_tune", 1);
    afterTouchThreshold.init(7, 0, "after_touch_threshold", "0", "16", "32", "48", "64", "80", "96", "112", nullptr);
    afterTouchMode.init(8, 0, "after_touch_mode", "Continuous", "Trigger", nullptr);
    afterTouchAttack.init(9, 0.0f, 1.0f, 0.2f, "after_touch_attack", 1);
    afterTouchDecay.init(10, 0.0f, 1.0f, 0.2f, "after_touch_decay", 1);
    // Display-only values filled by updateChordDisplay: one marker per string (parameters 20..25)
    // and the base fret (26); 5 and 25 are what they show with no string held.
    for (int s = 0; s < kStrings; ++s)
        markers[static_cast<std::size_t>(s)].init(20 + s, 0.0f, 6.0f, 5.0f, "", 0);
    baseFret.init(26, 0.0f, 25.0f, 25.0f, "", 0);

    Parameter* const parameters[] = {&pitchBendRange,      &pitchWheelMode, &afterTouchDepth, &vibratoDepth,
                                     &vibratoSpeed,        &fineTune,       &afterTouchThreshold,
                                     &afterTouchMode,      &afterTouchAttack, &afterTouchDecay};
    for (Parameter* p : parameters)
        registerParameter(p);
    constexpr uint32_t kDisplay = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;
    for (IntParameter& marker : markers)
        registerParameter(&marker, kDisplay);
    registerParameter(&baseFret, kDisplay);
    // Vibrato phase advance per sample: cycles per second over samples per second.
    vibratoIncrement_ = vibratoRate() / static_cast<float>(rate);
    setAllPortsCarryEvents();
}

void PlektoMidiToCvModule::parameterChanged(int parameterId, int cause)
{
    switch (parameterId) {
    case 4:
        for (StringState& st : strings_) {
            const float target = modWheel_ * vibratoDepthFactor() / 12.0f;
            // A loaded preset lands at once; a message change ramps.
            if (cause == kChangeLoaded)
                st.vibratoAmount.jumpTo(target);
            else
                st.vibratoAmount.setTarget(target);
        }
        break;
    case 5:
        vibratoIncrement_ = vibratoRate() / static_cast<float>(sampleRate());
        break;
    case 6:
        for (auto& string : outputs_)
            string[kPitchModulation].writtenLastBlock = true;
        break;
    case 8:
        // Switching the aftertouch mode drops the held pressure and the last value, so the next
        // pressure crossing the threshold triggers again.
        for (StringState& st : strings_)
            st.pressure = 0.0f;
        previousPressure_ = 0;
        break;
    default:
        break;
    }
}

void PlektoMidiToCvModule::reset()
{
    StandardModule::reset();
    modWheel_ = 0.0f;
    for (StringState& st : strings_) {
        // Bends land on their targets and vibrato stops at once; marking every output as written
        // last block makes finishBlock rewrite all of them next block.
        st.bend.snap();
        st.vibratoAmount.jumpTo(0.0f);
    }
    for (auto& string : outputs_)
        for (OutputSegment& o : string)
            o.writtenLastBlock = true;
}

bool PlektoMidiToCvModule::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServicePolyTimeSaver)
        return false;
    // Any other service kind is refused and leaves timeSavers_ unchanged.
    timeSavers_ = arguments.next<TimeSaverSection*>();
    return true;
}

// ---- Keyswitch rules and the laws ------------------------------------------------------------------

int PlektoMidiToCvModule::wheelRange() const noexcept
{
    // Keyswitches override the parameter: 15 or 17 give 2 semitones, 16 or 18 an octave, checked
    // in that order.
    if (keyswitchHeld(15) || keyswitchHeld(17))
        return 2;
    if (keyswitchHeld(16) || keyswitchHeld(18))
        return 12;
    return pitchBendRange.data.value;
}

float PlektoMidiToCvModule::pressureDepth() const noexcept
{
    return keyswitchHeld(19) ? 2.0f : afterTouchDepth.data.value;
}

float PlektoMidiToCvModule::vibratoRate() const noexcept
{
    // The first held of 20, 21 and 22 sets the rate; any of them also fixes the depth factor to
    // 0.125.
    if (keyswitchHeld(20))
        return 3.5f;
    if (keyswitchHeld(21))
        return 4.6f;
    if (keyswitchHeld(22))
        return 6.0f;
    return vibratoSpeed.data.value;
}

float PlektoMidiToCvModule::vibratoDepthFactor() const noexcept
{
    if (keyswitchHeld(20) || keyswitchHeld(21) || keyswitchHeld(22))
        return 0.125f;
    return vibratoDepth.data.value;
}

// True while the wheel bends (no slides): keyswitch 15 or 16, or no slide keyswitch and the wheel
// mode is not "Slide".
bool PlektoMidiToCvModule::wheelBends() const noexcept
{
    if (keyswitchHeld(15) || keyswitchHeld(16))
        return true;
    return !keyswitchHeld(17) && !keyswitchHeld(18) && pitchWheelMode.data.value != kSlide;
}

float PlektoMidiToCvModule::bendTarget(int s) const noexcept
{
    const StringState& st = strings_[static_cast<std::size_t>(s)];
    const float wheel = st.wheel * static_cast<float>(wheelRange()) / 12.0f;
    const int k = afterTouchThreshold.data.value;
    // Pressure has a dead zone only in Continuous mode with a threshold of 16..112; above it the
    // rest is rescaled to 0..1. Example: threshold 64 gives h = 0.504, so pressure 0.75 bends
    // (0.75 - 0.504) / 0.496 = 0.496 of the depth, about half a semitone at depth 1.
    const float h = k >= 1 && k <= 7 && afterTouchMode.data.value == 0 ? static_cast<float>(16 * k) / 127.0f : 0.0f;
    const float pressure = st.pressure > h ? (st.pressure - h) / (1.0f - h) * pressureDepth() / 12.0f : 0.0f;
    const bool wholeBend = keyswitchHeld(15) || keyswitchHeld(16);
    const bool slideKey = keyswitchHeld(17) || keyswitchHeld(18);
    const int mode = pitchWheelMode.data.value;
    // Only the bend string takes pressure, and in slide mode its wheel moves frets instead of
    // bending; other strings follow the wheel only under a whole-bend keyswitch or in Tremolo Bar
    // mode.
    if (s == bendString_) {
        if (wholeBend)
            return wheel + pressure;
        if (slideKey || mode == kSlide)
            return pressure;
        return wheel + pressure;
    }
    if (wholeBend)
        return wheel;
    if (slideKey)
        return 0.0f;
    return mode == kTremoloBar ? wheel : 0.0f;
}

int PlektoMidiToCvModule::slideOf(float wheel) const noexcept
{
    const float semitones = static_cast<float>(wheelRange()) * wheel;
    // Rounds the magnitude up from .6, the same for both signs: with range 2, wheel 0.3 gives 0.6
    // semitones and slide 1; wheel 0.29 gives 0.58 and slide 0.
    const int whole = static_cast<int>(std::fabs(semitones) + 0.4f);
    return semitones > 0.0f ? whole : semitones < 0.0f ? -whole : 0;
}

float PlektoMidiToCvModule::outputValue(int s, int k) const noexcept
{
    const StringState& st = strings_[static_cast<std::size_t>(s)];
    switch (k) {
    case kPalmMute:
        // These outputs stay constant between events; the triggers and pitch modulation are
        // written by their own paths.
        return palmMuted_ ? 0.0f : 1.0f;
    case kLeftHandMute:
        return st.held && !st.leftHandMuted ? 1.0f : 0.0f;
    case kFretPitch:
        return fretPitch(s, st.note, st.slide);
    case kVelocity:
        return static_cast<float>(st.velocity) / 127.0f;
    default:
        return 0.0f;
    }
}

// ---- Output segments -------------------------------------------------------------------------------

void PlektoMidiToCvModule::write(int s, int k, int t) noexcept
{
    // Segments are written lazily: each call fills from where the output last stopped up to t with
    // the state before the caller changes it, so callers write first and update after.
    OutputSegment& o = outputs_[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)];
    o.touched = true;
    const int from = o.written;
    // Already written this far: only the touched mark is kept, and a pending pulse stays for the
    // next segment.
    if (t <= from)
        return;
    o.written = t;
    if (k == kPitchModulation) {
        writePitchModulation(s, from, t);
        return;
    }
    // Output ports are numbered from 1, kOutputsPerString per string.
    float* out = outputBuffer(s * kOutputsPerString + k + 1);
    if (k == kRightHandTrig || k == kLeftHandTrig) {
        StringState& st = strings_[static_cast<std::size_t>(s)];
        bool& pulse = k == kRightHandTrig ? st.rightHandPulse : st.leftHandPulse;
        if (out) {
            std::fill(out + from, out + t, 0.0f);
            // A trigger is one sample at the segment start, which is the time of the event that
            // set the pulse; the pulse is used up even without a buffer.
            out[from] = pulse ? 1.0f : 0.0f;
        }
        pulse = false;
        return;
    }
    if (out)
        std::fill(out + from, out + t, outputValue(s, k));
}

void PlektoMidiToCvModule::writePitchModulation(int s, int from, int to) noexcept
{
    StringState& st = strings_[static_cast<std::size_t>(s)];
    float* out = outputBuffer(s * kOutputsPerString + kPitchModulation + 1);
    // Open strings get no vibrato, and the phase only advances while vibrato is applied.
    const bool vibrato = st.vibratoAmount.current > 0.0f && st.note != kOpenStringNotes[static_cast<std::size_t>(s)];
    const float tune = fineTune.data.value / 12.0f;
    for (int i = from; i < to; ++i) {
        const float bend = st.bend.advance();
        const float amount = st.vibratoAmount.advance();
        float v = 0.0f;
        if (vibrato) {
            v = vibratoWave(st.vibratoPhase) * amount;
            // The downward half is scaled to a tenth, so vibrato mostly raises the pitch.
            if (v < 0.0f)
                v *= 0.1f;
            st.vibratoPhase = stepVibratoPhase(st.vibratoPhase, vibratoIncrement_);
        }
        // Bend, fine tune and vibrato are summed before the curve, so the curve shapes all three.
        const float value = bendCurve(bend + tune + v);
        if (out)
            out[i] = value;
    }
}

void PlektoMidiToCvModule::wake(int s) noexcept
{
    if (timeSavers_)
        wakeSectionMember(timeSavers_, s);
}

// ---- Pressure trigger stage ------------------------------------------------------------------------

void PlektoMidiToCvModule::addTick(uint32_t time, bool gate) noexcept
{
    // Steps the envelope one tick and emits its level as a pressure value; e.g. level 0.5 becomes
    // 63.
    pressureEnvelope_.process(gate, 0.0f, 0.0f, 1);
    const float level = std::clamp(pressureEnvelope_.value, 0.0f, 1.0f);
    triggered_.add(time, kChannelPressureStatus, static_cast<uint8_t>(level * 127.0f), 0);
}

const MidiEventList& PlektoMidiToCvModule::triggerPressure(const MidiEventList& in, int n) noexcept
{
    triggered_.clear();
    const auto running = [this] {
        return pressureEnvelope_.index >= 0 && pressureEnvelope_.index < static_cast<int>(pressureEnvelope_.points.size());
    };
    const auto ticksBefore = [&](long long t) {
        for (; tickClock_ < t; tickClock_ += tickLength_)
            if (running())
                addTick(static_cast<uint32_t>(tickClock_), false);
    };
    const int k = afterTouchThreshold.data.value;
    // Position 0 gives a threshold of 1, so any pressure rising from 0 triggers. Example with
    // threshold 48: pressures 30, 50, 60 trigger once, at 50.
    const int threshold = k >= 1 && k <= 7 ? 16 * k : 1;
    for (std::size_t i = 0; i < in.count && in.events[i].time < static_cast<uint32_t>(n); ++i) {
        const MidiEvent& e = in.events[i];
        ticksBefore(e.time);
        // Every other event is copied in order, after the ticks due before it.
        if (!isPressure(e)) {
            triggered_.addEvent(e);
            continue;
        }
        const int p = e.data1;
        if (previousPressure_ < threshold && p >= threshold)
            addTick(e.time, true);
        previousPressure_ = p;
    }
    ticksBefore(n);
    // What is left of the running tick carries into the next block, whatever the block length.
    tickClock_ -= n;
    return triggered_;
}

// ---- Event handling --------------------------------------------------------------------------------

void PlektoMidiToCvModule::process(int n)
{
    // Every segment starts again at sample 0 of the new block.
    for (auto& string : outputs_)
        for (OutputSegment& o : string) {
            o.written = 0;
            o.touched = false;
        }
    const MidiEventList* in = inputEvents(1);
    // In Trigger mode the raw pressure is replaced by the envelope's stream before the events are
    // handled.
    if (in && afterTouchMode.data.value == 1)
        in = &triggerPressure(*in, n);
    if (in)
        for (std::size_t i = 0; i < in->count && in->events[i].time < static_cast<uint32_t>(n); ++i)
            handle(in->events[i]);
    finishBlock(n);
}

void PlektoMidiToCvModule::handle(const MidiEvent& e) noexcept
{
    // Only channel voice messages are handled; system messages are ignored.
    if (e.status < 0x80 || e.status > 0xEF)
        return;
    const int channel = e.status & 0x0F;
    if (channel < kStrings) {
        handleStringEvent(e, channel);
    } else if (channel == kGuitarEventChannel) {
        const int kind = e.status & 0xF0;
        if (kind == 0xE0 || kind == 0xD0 || (kind == 0xB0 && e.data1 == 1))
            handleModulation(e);
        else if (kind == 0xB0)
            handleGuitarController(e);
    } else if (channel == kKeyswitchChannel) {
        const int changed = updateKeyswitchNotes(keyswitchNotes_, e);
        // Only keyswitch changes in this range touch the laws: the fret pitch and pitch modulation
        // are written up to the event under the old laws before reevaluate applies the new ones.
        if (changed >= 15 && changed <= kSeveralKeyswitchesCleared) {
            for (int s = 0; s < kStrings; ++s) {
                write(s, kFretPitch, static_cast<int>(e.time));
                write(s, kPitchModulation, static_cast<int>(e.time));
            }
            reevaluate();
        }
    }
}

void PlektoMidiToCvModule::handleStringEvent(const MidiEvent& e, int s) noexcept
{
    const int t = static_cast<int>(e.time);
    const int kind = e.status & 0xF0;
    StringState& st = strings_[static_cast<std::size_t>(s)];
    if (kind == 0x90 && e.data2 > 0) {
        write(s, kFretPitch, t);
        write(s, kVelocity, t);
        write(s, kLeftHandMute, t);
        st.note = e.data1;
        st.velocity = e.data2;
        st.held = true;
        wake(s);
    } else if (kind == 0x80 || kind == 0x90) {
        // A note-off for any note but the string's current one is ignored, so releasing an older
        // key does not silence a newer note on the same string.
        if (st.held && e.data1 == st.note) {
            write(s, kLeftHandMute, t);
            st.held = false;
            wake(s);
        }
    } else if (kind == 0xB0 && (e.data1 == 123 || e.data1 == 120)) {
        for (int k = 0; k < kStrings; ++k)
            if (strings_[static_cast<std::size_t>(k)].held) {
                write(k, kLeftHandMute, t);
                strings_[static_cast<std::size_t>(k)].held = false;
                wake(k);
            }
    }
}

void PlektoMidiToCvModule::handleModulation(const MidiEvent& e) noexcept
{
    const int t = static_cast<int>(e.time);
    const int kind = e.status & 0xF0;
    for (int s = 0; s < kStrings; ++s) {
        StringState& st = strings_[static_cast<std::size_t>(s)];
        write(s, kPitchModulation, t);
        if (kind == 0xE0) {
            // Dividing by 8192 below centre and 8191 above maps the 14-bit value to exactly -1..1:
            // data 0/0 gives -1, 127/127 gives 1.
            const int q = e.data2 * 128 + e.data1 - 8192;
            st.wheel = static_cast<float>(q) / (q < 0 ? 8192.0f : 8191.0f);
            st.bend.setTarget(bendTarget(s));
            const int slide = wheelBends() ? 0 : slideOf(st.wheel);
            if (slide != st.slide) {
                write(s, kFretPitch, t);
                write(s, kLeftHandTrig, t);
                write(s, kVelocity, t);
                st.slide = slide;
                // A changed slide sounds as a left-hand trigger at velocity 8, unless the string
                // is not held or the slid note would fall below the open string.
                if (st.held && st.note + slide >= kOpenStringNotes[static_cast<std::size_t>(s)]) {
                    st.leftHandPulse = true;
                    st.velocity = 8;
                }
            }
        } else if (kind == 0xB0) {
            modWheel_ = static_cast<float>(e.data2) / 127.0f;
            st.vibratoAmount.setTarget(modWheel_ * vibratoDepthFactor() / 12.0f);
        } else {
            st.pressure = static_cast<float>(e.data1) / 127.0f;
            st.bend.setTarget(bendTarget(s));
        }
    }
}

void PlektoMidiToCvModule::setLeftHandMute(int s, bool on, int t) noexcept
{
    StringState& st = strings_[static_cast<std::size_t>(s)];
    // An unchanged state writes nothing, so repeated mute messages leave the segment running.
    if (st.leftHandMuted == on)
        return;
    write(s, kLeftHandMute, t);
    wake(s);
    st.leftHandMuted = on;
}

void PlektoMidiToCvModule::handleGuitarController(const MidiEvent& e) noexcept
{
    const int t = static_cast<int>(e.time);
    const int number = e.data1;
    const int v = e.data2;
    if (number >= kRightHandTrigger && number < kRightHandTrigger + kStrings) {
        const int s = number - kRightHandTrigger;
        write(s, kRightHandTrig, t);
        strings_[static_cast<std::size_t>(s)].rightHandPulse = true;
        write(s, kVelocity, t);
        strings_[static_cast<std::size_t>(s)].velocity = v;
        wake(s);
    } else if (number == kPalmMuteAll) {
        const bool on = v > 0;
        if (on != palmMuted_) {
            for (int s = 0; s < kStrings; ++s) {
                write(s, kPalmMute, t);
                wake(s);
            }
            palmMuted_ = on;
        }
    } else if (number == kLeftHandMuteAll) {
        for (int s = 0; s < kStrings; ++s)
            setLeftHandMute(s, v > 0, t);
    } else if (number >= guitar_midi::kLeftHandMute && number < guitar_midi::kLeftHandMute + kStrings) {
        setLeftHandMute(number - guitar_midi::kLeftHandMute, v > 0, t);
    } else if (number >= kLeftHandTrigger && number < kLeftHandTrigger + kStrings) {
        const int s = number - kLeftHandTrigger;
        write(s, kLeftHandTrig, t);
        // A left-hand trigger pulses only for a non-zero value, but the velocity is taken either
        // way.
        if (v > 0)
            strings_[static_cast<std::size_t>(s)].leftHandPulse = true;
        write(s, kVelocity, t);
        strings_[static_cast<std::size_t>(s)].velocity = v;
        wake(s);
    } else if (number == kBendString) {
        // Values past the last string select the last string; both strings are written before
        // their targets change.
        const int string = std::min(v, kStrings - 1);
        if (string != bendString_) {
            const int old = bendString_;
            write(old, kPitchModulation, t);
            write(string, kPitchModulation, t);
            bendString_ = string;
            strings_[static_cast<std::size_t>(old)].bend.setTarget(bendTarget(old));
            strings_[static_cast<std::size_t>(string)].bend.setTarget(bendTarget(string));
        }
    }
}

void PlektoMidiToCvModule::reevaluate() noexcept
{
    vibratoIncrement_ = vibratoRate() / static_cast<float>(sampleRate());
    for (int s = 0; s < kStrings; ++s) {
        StringState& st = strings_[static_cast<std::size_t>(s)];
        st.vibratoAmount.setTarget(modWheel_ * vibratoDepthFactor() / 12.0f);
        st.bend.setTarget(bendTarget(s));
    }
    const bool bends = wheelBends();
    // Unlike a wheel move, a keyswitch change sets slides without any trigger.
    for (StringState& st : strings_)
        st.slide = bends ? 0 : slideOf(st.wheel);
}

// ---- End of block ----------------------------------------------------------------------------------

void PlektoMidiToCvModule::finishBlock(int n) noexcept
{
    // An output left alone keeps last block's buffer, which only spans the previous length, so a
    // longer block rewrites all of them.
    const bool grew = n > previousBlockLength_;
    bool displayChanged = false;
    for (int s = 0; s < kStrings; ++s) {
        StringState& st = strings_[static_cast<std::size_t>(s)];
        auto& outputs = outputs_[static_cast<std::size_t>(s)];
        displayChanged = displayChanged || outputs[kFretPitch].touched || outputs[kLeftHandMute].touched;
        for (int k = 0; k < kOutputsPerString; ++k) {
            OutputSegment& o = outputs[static_cast<std::size_t>(k)];
            const bool touched = o.touched;
            if (k == kPitchModulation) {
                const bool bending = st.bend.isRamping();
                // A vibrating block leaves a moving buffer behind: it is rewritten once more after
                // the vibrato has ended, like a bend that has just landed.
                const bool vibrating = st.vibratoAmount.current > 0.0f || st.vibratoAmount.target > 0.0f;
                if (touched || o.writtenLastBlock || grew || bending || vibrating)
                    write(s, k, n);
                o.writtenLastBlock = touched || bending || vibrating;
                continue;
            }
            // A segment written last block may hold a step, so it is rewritten once more to leave
            // a constant buffer.
            if (touched || o.writtenLastBlock || grew)
                write(s, k, n);
            o.writtenLastBlock = touched;
        }
    }
    // The display is rebuilt only when a fret pitch or left-hand mute changed.
    if (displayChanged)
        updateChordDisplay();
    previousBlockLength_ = n;
}

void PlektoMidiToCvModule::updateChordDisplay() noexcept
{
    // The base is the lowest fret among held strings, 1000 if no string is held.
    int base = 1000;
    for (int s = 0; s < kStrings; ++s) {
        const StringState& st = strings_[static_cast<std::size_t>(s)];
        const int fret = st.note - kOpenStringNotes[static_cast<std::size_t>(s)];
        if (st.held && fret >= 0)
            base = std::min(base, fret);
    }
    for (int s = 0; s < kStrings; ++s) {
        const StringState& st = strings_[static_cast<std::size_t>(s)];
        int marker = 5;
        if (st.held) {
            const int d = st.note - kOpenStringNotes[static_cast<std::size_t>(s)] - base;
            // Frets count from the base, starting at 1 when the base is not 0. Example: held frets
            // 3, 5, 5 give base 3 and markers 1, 3, 3; a fret four or more above the base shows 6,
            // and a string not held shows 5.
            const int v = base != 0 && d >= 0 ? d + 1 : d;
            marker = v >= 5 ? 6 : v < 0 ? 5 : v;
        }
        markers[static_cast<std::size_t>(s)].setPosition(marker);
    }
    // A base of 0, no held string, or a base above 24 all show 25.
    baseFret.setPosition(base >= 1 && base <= 24 ? base : 25);
    for (IntParameter& marker : markers)
        sendParameterToHost(&marker);
    sendParameterToHost(&baseFret);
}

CModule* create_plekto_midi_to_cv(const char* line)
{
    return createAdaptedModule<PlektoMidiToCvModule>(PlektoMidiToCvModule::kTypeName, line);
}

} // namespace qel
