// The guitar MIDI to control module: string notes, triggers and mutes as sample-exact outputs,
// bends, slides, vibrato and keyswitches on the pitch outputs, the pressure trigger envelope, the
// chord display, outputs kept between blocks, wake-ups, hostile values and the bend curve against
// numpy, at 44.1 and 48 kHz.
#include "midi_test_events.h"

#include "modular/adapters.h"
#include "modular/parameter_message.h"
#include "modular/time_saver_state.h"
#include "modules/midi/plekto_midi_to_cv.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"
#include "support/record_rig.h"
#include "support/test_paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::ev;
using Cv = PlektoMidiToCvModule;

constexpr int kOpen[] = {64, 59, 55, 50, 45, 40};

// Parameter ids.
constexpr int kRange = 1;
constexpr int kWheelMode = 2;
constexpr int kVibratoDepth = 4;
constexpr int kThreshold = 7;
constexpr int kPressureMode = 8;

int port(int s, int k) { return s * Cv::kOutputsPerString + k + 1; }

MidiEvent guitar(uint32_t t, int controller, int value) { return ev(t, 0xB6, controller, value); }
MidiEvent bend(uint32_t t, int value14) { return ev(t, 0xE6, value14 & 127, value14 >> 7); }
MidiEvent keyswitch(uint32_t t, int note, bool on = true) { return ev(t, on ? 0x97 : 0x87, note, on ? 100 : 64); }

struct CvRig : test::MidiModuleRig {
    explicit CvRig(const char* line = "48000 1024 cv") : MidiModuleRig(create_plekto_midi_to_cv, line) {}
    Cv& cv() { return *static_cast<Cv*>(adaptedModule(module)); }
    float at(int s, int k, std::size_t sample) const { return out(port(s, k)).at(sample); }
    // Holds each given note on its string's channel.
    void hold(uint32_t t, std::initializer_list<std::pair<int, int>> stringNotes)
    {
        for (const auto& [s, note] : stringNotes)
            send(ev(t, 0x90 + s, note, 100));
    }
};

float g(float a) { return Cv::bendCurve(a); }

TEST(PlektoMidiToCv, NoteOnWritesFretPitchAndVelocityAtItsSampleAndTheMuteWaitsForTheStream)
{
    CvRig rig;
    ASSERT_NE(rig.module, nullptr);
    ASSERT_EQ(rig.module->outputCount, 42);
    rig.send(ev(10, 0x91, 62, 100));
    rig.run(64);
    const float fret3 = 2.0f / 12.0f + 2.0f / 1200.0f; // fret 3 of string 2 is 2 cents sharp
    // Before: note 60, which is fret 1 of string 2 and so 7 cents sharp by the fret law.
    for (std::size_t i : {0u, 9u}) {
        EXPECT_FLOAT_EQ(rig.at(1, Cv::kFretPitch, i), 7.0f / 1200.0f) << i;
        EXPECT_EQ(rig.at(1, Cv::kVelocity, i), 0.0f) << i;
    }
    for (std::size_t i : {10u, 63u}) {
        EXPECT_FLOAT_EQ(rig.at(1, Cv::kFretPitch, i), fret3) << i;
        EXPECT_FLOAT_EQ(rig.at(1, Cv::kVelocity, i), 100.0f / 127.0f) << i;
        EXPECT_EQ(rig.at(1, Cv::kPalmMute, i), 1.0f);
    }
    EXPECT_EQ(rig.at(0, Cv::kFretPitch, 63), 0.0f); // other strings keep note 60

    // The left-hand mute starts on for every string: only 37 or the string's own controller opens it.
    const struct {
        int controller;
        bool opens;
    } cases[] = {{37, true}, {39, true}, {38, false}, {36, false}};
    for (const auto& c : cases) {
        CvRig r;
        r.send({ev(10, 0x91, 62, 100), guitar(20, c.controller, 0)});
        r.send(ev(40, 0x81, 61, 64)); // not the held note: ignored
        r.send(ev(50, 0x91, 62, 0));  // a note-on of velocity 0 releases
        r.run(64);
        EXPECT_EQ(r.at(1, Cv::kLeftHandMute, 19), 0.0f) << c.controller;
        EXPECT_EQ(r.at(1, Cv::kLeftHandMute, 20), c.opens ? 1.0f : 0.0f) << c.controller;
        EXPECT_EQ(r.at(1, Cv::kLeftHandMute, 49), c.opens ? 1.0f : 0.0f) << c.controller;
        EXPECT_EQ(r.at(1, Cv::kLeftHandMute, 50), 0.0f) << c.controller;
    }
}

TEST(PlektoMidiToCv, MutesAndAllNotesOffFollowTheGuitarEvents)
{
    CvRig rig;
    rig.hold(0, {{0, 67}, {2, 57}, {4, 47}});
    rig.send({guitar(0, 37, 0), guitar(10, 36, 1), guitar(20, 36, 127), guitar(30, 40, 5), guitar(40, 36, 0)});
    rig.send(ev(50, 0xB3, 123, 0)); // on any string channel it releases every string
    rig.send(ev(60, 0xB6, 123, 0)); // on the guitar channel it is ignored
    rig.run(64);
    for (int s : {0, 3}) {
        EXPECT_EQ(rig.at(s, Cv::kPalmMute, 9), 1.0f);
        EXPECT_EQ(rig.at(s, Cv::kPalmMute, 10), 0.0f);
        EXPECT_EQ(rig.at(s, Cv::kPalmMute, 39), 0.0f);
        EXPECT_EQ(rig.at(s, Cv::kPalmMute, 40), 1.0f);
    }
    EXPECT_EQ(rig.at(0, Cv::kLeftHandMute, 49), 1.0f);
    EXPECT_EQ(rig.at(2, Cv::kLeftHandMute, 29), 1.0f);
    EXPECT_EQ(rig.at(2, Cv::kLeftHandMute, 30), 0.0f); // its own mute on again
    EXPECT_EQ(rig.at(3, Cv::kLeftHandMute, 49), 0.0f); // not held
    for (int s : {0, 4})
        EXPECT_EQ(rig.at(s, Cv::kLeftHandMute, 50), 0.0f);
}

TEST(PlektoMidiToCv, TriggersAreOneSamplePulsesThatSetTheVelocity)
{
    CvRig rig;
    rig.send({guitar(5, 31, 90), guitar(20, 45, 0), guitar(30, 46, 70), guitar(40, 35, 0)});
    rig.runFor(128, 64);
    std::vector<std::size_t> right, left;
    for (std::size_t i = 0; i < 128; ++i) {
        for (int s = 0; s < 6; ++s) {
            if (rig.at(s, Cv::kRightHandTrig, i) != 0.0f) {
                EXPECT_EQ(rig.at(s, Cv::kRightHandTrig, i), 1.0f);
                right.push_back(static_cast<std::size_t>(s) * 1000 + i);
            }
            if (rig.at(s, Cv::kLeftHandTrig, i) != 0.0f)
                left.push_back(static_cast<std::size_t>(s) * 1000 + i);
        }
    }
    // Controller 35 with value 0 still plucks; 45 with value 0 only sets velocity 0.
    EXPECT_EQ(right, (std::vector<std::size_t>{1005, 5040}));
    EXPECT_EQ(left, (std::vector<std::size_t>{2030}));
    EXPECT_EQ(rig.at(1, Cv::kVelocity, 4), 0.0f);
    EXPECT_FLOAT_EQ(rig.at(1, Cv::kVelocity, 5), 90.0f / 127.0f);
    EXPECT_EQ(rig.at(1, Cv::kVelocity, 20), 0.0f);
    EXPECT_FLOAT_EQ(rig.at(2, Cv::kVelocity, 127), 70.0f / 127.0f);
}

TEST(PlektoMidiToCv, BendMovesOnlyTheBendStringUnlessTheWheelIsATremoloBar)
{
    for (const char* line : {"44100 1024 cv", "48000 1024 cv"}) {
        for (int mode : {Cv::kBend, Cv::kTremoloBar}) {
            CvRig rig(line);
            const int ramp = rig.cv().sampleRate() / 200; // 5 ms
            rig.message(kRange, 2.0f);
            rig.message(kWheelMode, static_cast<float>(mode));
            rig.send(bend(0, 16383));
            rig.runFor(1024, 256);
            const float full = g(2.0f / 12.0f);
            SCOPED_TRACE(std::string(line) + " mode " + std::to_string(mode));
            for (int s = 0; s < 6; ++s) {
                const bool moves = s == 0 || mode == Cv::kTremoloBar;
                EXPECT_GT(rig.at(s, Cv::kPitchModulation, 0), moves ? 0.0f : -1.0f) << s;
                EXPECT_LT(rig.at(s, Cv::kPitchModulation, static_cast<std::size_t>(ramp) - 2), moves ? full : 1.0f);
                EXPECT_FLOAT_EQ(rig.at(s, Cv::kPitchModulation, static_cast<std::size_t>(ramp) - 1), moves ? full : 0.0f);
                EXPECT_FLOAT_EQ(rig.at(s, Cv::kPitchModulation, 1023), moves ? full : 0.0f) << s;
            }
        }
    }
    // Controller 53 moves the bend to another string: both ramp to their new targets.
    CvRig rig;
    rig.message(kRange, 2.0f);
    rig.send({bend(0, 16383), guitar(300, 53, 9)}); // above 5 counts as 5
    rig.runFor(1024);
    EXPECT_FLOAT_EQ(rig.at(0, Cv::kPitchModulation, 299), g(2.0f / 12.0f));
    EXPECT_FLOAT_EQ(rig.at(0, Cv::kPitchModulation, 1023), 0.0f);
    EXPECT_FLOAT_EQ(rig.at(5, Cv::kPitchModulation, 299), 0.0f);
    EXPECT_FLOAT_EQ(rig.at(5, Cv::kPitchModulation, 1023), g(2.0f / 12.0f));
}

TEST(PlektoMidiToCv, SlideModeMovesTheFretsInWholeSemitonesWithLeftHandPulses)
{
    const float third = Cv::fretPitch(1, 62, 0);
    const struct {
        int offset; // pitch-bend value above the centre, range 12
        int slide;
        bool pulse;
    } cases[] = {
        {4096, 6, true},   // 50 % up: 6.0007 semitones
        {3823, 6, true},   // 5.6 semitones rounds up
        {3755, 5, true},   // 5.5 semitones stays down
        {-4096, -6, false}, // below the open string: no pulse, no velocity change
        {0, 0, false},
    };
    for (const auto& c : cases) {
        CvRig rig;
        rig.message(kRange, 12.0f);
        rig.message(kWheelMode, Cv::kSlide);
        rig.send({ev(0, 0x91, 62, 100), bend(100, 8192 + c.offset)});
        rig.run(256);
        SCOPED_TRACE(c.offset);
        EXPECT_FLOAT_EQ(rig.at(1, Cv::kFretPitch, 99), third);
        EXPECT_FLOAT_EQ(rig.at(1, Cv::kFretPitch, 100), Cv::fretPitch(1, 62, c.slide));
        EXPECT_EQ(rig.at(1, Cv::kLeftHandTrig, 100), c.pulse ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(rig.at(1, Cv::kVelocity, 100), (c.pulse ? 8.0f : 100.0f) / 127.0f);
        // In slide mode the wheel bends nothing; unheld strings slide their frets all the same.
        EXPECT_EQ(rig.at(1, Cv::kPitchModulation, 255), 0.0f);
        EXPECT_FLOAT_EQ(rig.at(3, Cv::kFretPitch, 255), Cv::fretPitch(3, 60, c.slide));
        EXPECT_EQ(rig.at(3, Cv::kLeftHandTrig, 100), 0.0f);
    }
    // The fret law: 7 cents at fret 1, none from fret 11, slides held to an octave.
    EXPECT_FLOAT_EQ(Cv::fretPitch(0, 65, 0), 5.0f / 12.0f + 7.0f / 1200.0f);
    EXPECT_FLOAT_EQ(Cv::fretPitch(0, 75, 0), 15.0f / 12.0f);
    EXPECT_FLOAT_EQ(Cv::fretPitch(0, 64, 20), 4.0f / 12.0f + 1.0f);
}

TEST(PlektoMidiToCv, KeyswitchesSetTheWheelRangeModeAndVibrato)
{
    // Keyswitch 16: every string bends over an octave and no slide remains, whatever the mode.
    for (int mode : {Cv::kBend, Cv::kSlide, Cv::kTremoloBar}) {
        CvRig rig;
        rig.message(kWheelMode, static_cast<float>(mode));
        rig.message(kRange, 12.0f);
        rig.send({ev(0, 0x93, 55, 100), bend(0, 16383), keyswitch(100, 16)});
        rig.runFor(1024);
        SCOPED_TRACE(mode);
        for (int s = 0; s < 6; ++s)
            EXPECT_FLOAT_EQ(rig.at(s, Cv::kPitchModulation, 1023), g(1.0f)) << s;
        EXPECT_FLOAT_EQ(rig.at(3, Cv::kFretPitch, 1023), Cv::fretPitch(3, 55, 0));
        if (mode == Cv::kSlide) { // the slide made before the keyswitch is taken back
            EXPECT_FLOAT_EQ(rig.at(3, Cv::kFretPitch, 99), Cv::fretPitch(3, 55, 12));
        }
    }
    // Keyswitch 17 in Bend mode: range 2 and slides; releasing it brings the bend back.
    CvRig rig;
    rig.send({ev(0, 0x91, 62, 100), keyswitch(0, 17), bend(10, 16383), keyswitch(600, 17, false)});
    rig.runFor(2048);
    EXPECT_FLOAT_EQ(rig.at(1, Cv::kFretPitch, 599), Cv::fretPitch(1, 62, 2));
    EXPECT_EQ(rig.at(0, Cv::kPitchModulation, 599), 0.0f);
    EXPECT_FLOAT_EQ(rig.at(1, Cv::kFretPitch, 600), Cv::fretPitch(1, 62, 0));
    EXPECT_FLOAT_EQ(rig.at(0, Cv::kPitchModulation, 2047), g(1.0f / 12.0f)); // the default range is 1
}

TEST(PlektoMidiToCv, PressureBendsTheBendStringAboveItsThreshold)
{
    const struct {
        int threshold; // choice: 16 per step
        int pressure;
        bool depthKeyswitch; // keyswitch 19: two semitones
        float octaves;
    } cases[] = {
        {0, 127, false, 1.0f / 12.0f},
        {0, 0, false, 0.0f},
        {4, 64, false, 0.0f}, // at the threshold: nothing yet
        {4, 127, false, 1.0f / 12.0f},
        {4, 96, false, (96.0f / 127.0f - 64.0f / 127.0f) / (1.0f - 64.0f / 127.0f) / 12.0f},
        {0, 127, true, 2.0f / 12.0f},
    };
    for (const auto& c : cases) {
        CvRig rig;
        rig.message(kThreshold, static_cast<float>(c.threshold));
        if (c.depthKeyswitch)
            rig.send(keyswitch(0, 19));
        rig.send(ev(10, 0xD6, c.pressure, 0));
        rig.runFor(1024);
        SCOPED_TRACE(std::to_string(c.threshold) + " " + std::to_string(c.pressure));
        EXPECT_FLOAT_EQ(rig.at(0, Cv::kPitchModulation, 1023), g(c.octaves));
        for (int s = 1; s < 6; ++s)
            EXPECT_EQ(rig.at(s, Cv::kPitchModulation, 1023), 0.0f) << s;
    }
}

TEST(PlektoMidiToCv, VibratoFollowsTheModulationWheelButNeverAnOpenString)
{
    CvRig rig;
    rig.message(kVibratoDepth, 0.5f);
    rig.send({ev(0, 0x91, 59, 100), ev(0, 0x92, 57, 100), guitar(0, 1, 127)});
    rig.runFor(48000);
    float high = 0.0f, low = 0.0f;
    for (std::size_t i = 0; i < 48000; ++i) {
        EXPECT_EQ(rig.at(1, Cv::kPitchModulation, i), 0.0f) << i;
        high = std::max(high, rig.at(2, Cv::kPitchModulation, i));
        low = std::min(low, rig.at(2, Cv::kPitchModulation, i));
    }
    // Half a semitone up at full wheel, a tenth of that down; five cycles a second.
    EXPECT_NEAR(high, g(0.5f / 12.0f), 0.002f);
    EXPECT_NEAR(low, g(-0.05f / 12.0f), 0.0003f);
    std::vector<std::size_t> upCrossings;
    for (std::size_t i = 4800; i + 1 < 48000; ++i)
        if (rig.at(2, Cv::kPitchModulation, i) <= 0.0f && rig.at(2, Cv::kPitchModulation, i + 1) > 0.0f)
            upCrossings.push_back(i);
    ASSERT_EQ(upCrossings.size(), 4u);
    for (std::size_t k = 1; k < upCrossings.size(); ++k)
        EXPECT_NEAR(static_cast<double>(upCrossings[k] - upCrossings[k - 1]), 9600.0, 2.0);

    // A reset stops the vibrato at once; the buffer is rewritten once more and then left alone.
    rig.module->reset(rig.module);
    rig.runFor(1024);
    EXPECT_EQ(rig.at(2, Cv::kPitchModulation, 48000 + 1023), 0.0f);
    EXPECT_EQ(rig.at(2, Cv::kPitchModulation, 48000), 0.0f);
}

TEST(PlektoMidiToCv, OutputsThatDidNotChangeAreNotRewritten)
{
    CvRig rig;
    rig.message(kVibratoDepth, 0.5f);
    rig.send({ev(10, 0x91, 62, 100), guitar(20, 1, 127), guitar(30, 1, 0)});
    // Each output buffer gets a mark at sample 7; a block that rewrites the output overwrites it.
    const auto poke = [&] {
        for (int k = 1; k <= 42; ++k)
            getOutputSamples(rig.module, k)[7] = 99.0f;
    };
    const auto rewritten = [&](int n) {
        const std::size_t start = rig.now;
        rig.run(n);
        std::vector<int> ports;
        for (int k = 1; k <= 42; ++k)
            if (rig.out(k).at(start + 7) != 99.0f)
                ports.push_back(k);
        return ports;
    };
    std::vector<int> all;
    for (int k = 1; k <= 42; ++k)
        all.push_back(k);
    poke();
    EXPECT_EQ(rewritten(256), all); // the first block writes everything
    poke();
    // What block 0 changed: string 2's note outputs and every pitch output (the wheel moved).
    const std::vector<int> pitchOutputs{port(0, Cv::kPitchModulation), port(1, Cv::kLeftHandMute),
                                        port(1, Cv::kFretPitch),      port(1, Cv::kPitchModulation),
                                        port(1, Cv::kVelocity),       port(2, Cv::kPitchModulation),
                                        port(3, Cv::kPitchModulation), port(4, Cv::kPitchModulation),
                                        port(5, Cv::kPitchModulation)};
    EXPECT_EQ(rewritten(256), pitchOutputs);
    poke();
    EXPECT_TRUE(rewritten(256).empty());
    poke();
    EXPECT_EQ(rewritten(300), all); // a longer block than before
    poke();
    rig.message(6, 0.25f); // fine tune marks the pitch outputs
    const std::size_t start = rig.now;
    std::vector<int> pitch;
    for (int s = 0; s < 6; ++s)
        pitch.push_back(port(s, Cv::kPitchModulation));
    EXPECT_EQ(rewritten(300), pitch);
    for (int s = 0; s < 6; ++s)
        EXPECT_FLOAT_EQ(rig.at(s, Cv::kPitchModulation, start + 7), g(0.25f / 12.0f)) << s;
}

TEST(PlektoMidiToCv, PressureTriggerModeSendsTheEnvelopeOncePerMillisecond)
{
    for (int chunk : {512, 16}) {
        CvRig rig;
        rig.message(kPressureMode, 1.0f);
        rig.message(kThreshold, 4.0f); // 64
        rig.send({ev(0, 0xD6, 60, 0), ev(100, 0xD6, 70, 0), ev(300, 0xD6, 50, 0), ev(400, 0xD6, 80, 0),
                  ev(410, 0x91, 62, 100)});
        std::vector<MidiEvent> seen;
        while (rig.now < 48000) {
            const uint32_t start = rig.now;
            rig.run(chunk);
            const MidiEventList& list = rig.cv().triggeredEvents();
            for (std::size_t i = 0; i < list.count; ++i) {
                MidiEvent e = list.events[i];
                e.time += start;
                seen.push_back(e);
            }
        }
        SCOPED_TRACE(chunk);
        std::vector<uint32_t> pressureTimes;
        std::vector<int> values;
        for (const MidiEvent& e : seen)
            if (e.status == 0xD6) {
                pressureTimes.push_back(e.time);
                values.push_back(e.data1);
            }
        ASSERT_GE(pressureTimes.size(), 12u);
        // Starts at 70 (not 60, not 50), starts again at 80; ticks every 48 samples in between.
        EXPECT_EQ(std::vector<uint32_t>(pressureTimes.begin(), pressureTimes.begin() + 10),
                  (std::vector<uint32_t>{100, 144, 192, 240, 288, 336, 384, 400, 432, 480}));
        EXPECT_EQ(values.front(), 1);
        EXPECT_EQ(values[6], 8);
        EXPECT_GT(values[7], values[6]);
        for (std::size_t i = 9; i < pressureTimes.size(); ++i)
            EXPECT_EQ(pressureTimes[i] - pressureTimes[i - 1], 48u) << i;
        // 0.1 s up to full pressure, 0.3 s down to 0, then no more ticks.
        const auto peak = std::max_element(values.begin(), values.end());
        EXPECT_EQ(*peak, 127);
        EXPECT_NEAR(static_cast<double>(pressureTimes[static_cast<std::size_t>(peak - values.begin())]), 400 + 4800, 96);
        EXPECT_EQ(values.back(), 0);
        EXPECT_NEAR(static_cast<double>(pressureTimes.back()), 400 + 4800 * 4, 144);
        // The other events pass through.
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const MidiEvent& e) { return e.status == 0x91; }), 1);
    }
}

TEST(PlektoMidiToCv, ChordDisplayShowsTheBaseFretAndOneMarkerPerString)
{
    {
        // The display is neither saved nor loaded and takes no messages.
        CvRig rig;
        int displays = 0;
        for (ParameterEntry* e = rig.module->parameters->first; e; e = e->next)
            if (e->parameter->getIndex() >= 20) {
                EXPECT_EQ(e->flags, kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages);
                ++displays;
            } else {
                EXPECT_EQ(e->flags, 0u);
            }
        EXPECT_EQ(displays, 7);
    }
    const struct {
        std::vector<std::pair<int, int>> held;
        std::vector<int> markers;
        int base;
    } cases[] = {
        {{{0, 67}, {1, 64}, {2, 60}, {3, 55}, {4, 48}, {5, 43}}, {1, 3, 3, 3, 1, 1}, 3},
        {{{0, 64}, {1, 60}, {2, 57}, {3, 52}, {4, 52}}, {0, 1, 2, 2, 6, 5}, 25}, // an open string
        {{{1, 58}, {2, 62}}, {5, 5, 1, 5, 5, 5}, 7}, // below its open string: marker 5
        {{}, {5, 5, 5, 5, 5, 5}, 25},
    };
    for (const auto& c : cases) {
        test::RecordingWriter writer;
        CvRig rig;
        rig.module->hostWriter = &writer;
        for (const auto& [s, note] : c.held)
            rig.send(ev(5, 0x90 + s, note, 100));
        rig.send(ev(6, 0x85, 99, 64)); // not the held note: no change
        rig.run(64);
        std::vector<int> markers;
        for (const auto& p : rig.cv().markers)
            markers.push_back(static_cast<int>(p.getValue()));
        EXPECT_EQ(markers, c.markers);
        EXPECT_EQ(static_cast<int>(rig.cv().baseFret.getValue()), c.base);
        std::vector<int> reported;
        for (const GuiValueMessage& m : writer.messages)
            reported.push_back(m.parameterId);
        // Nothing held and nothing released: the display stands as it was.
        if (c.held.empty()) {
            EXPECT_TRUE(reported.empty());
            continue;
        }
        EXPECT_EQ(reported, (std::vector<int>{20, 21, 22, 23, 24, 25, 26}));
        EXPECT_FLOAT_EQ(writer.messages.back().value.f, static_cast<float>(c.base));
        // A block without fret or mute changes reports nothing.
        writer.messages.clear();
        rig.run(64);
        EXPECT_TRUE(writer.messages.empty());
    }
}

TEST(PlektoMidiToCv, BendCurveAgreesWithNumpyWithinItsCubic)
{
    std::vector<float> as;
    for (int i = -60; i <= 60; ++i)
        as.push_back(static_cast<float>(i) * 0.05f);
    for (float a : {1e-6f, -1e-6f, 7.5f, -7.5f, 40.0f})
        as.push_back(a);
    std::ostringstream list;
    list.precision(9);
    for (float a : as)
        list << a << ",";
    const std::string script = "import numpy as np; a = np.array([" + list.str() +
                               "], dtype=np.float64); "
                               "y = np.where(a > 0, a * 2.0 ** (-0.83333 * a), a * 2.0 ** (-1.2000048 * a)); "
                               "print(' '.join(repr(float(v)) for v in y))";
    const test::CommandResult result =
        test::runCommand(std::string(test::systemPython()) + " -c \"" + script + "\"");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream values(result.output);
    for (float a : as) {
        double expected = 0.0;
        ASSERT_TRUE(values >> expected);
        // The cubic stays within 7.9e-4 of 2^r on [0, 1).
        EXPECT_NEAR(g(a), expected, 7.9e-4 * std::fabs(expected) + 1e-12) << a;
    }
    EXPECT_EQ(g(0.0f), 0.0f);
    EXPECT_EQ(g(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // The exponent is held where the power of two is a normal float.
    EXPECT_FLOAT_EQ(g(1e30f), 1e30f * 0x1p-126f);
}

TEST(PlektoMidiToCv, StringEventsWakeTheirVoiceEntry)
{
    CvRig rig;
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServicePolyTimeSaver), 0);
    TimeSaverState states[4];
    TimeSaverSection section{states, 0, 4, 100, 0.001f, nullptr};
    for (TimeSaverState& s : states)
        initTimeSaverState(s, 100, 0.001f, &section, nullptr);
    ASSERT_EQ(rig.module->attachService(rig.module, kServicePolyTimeSaver, &section), 1);
    EXPECT_EQ(rig.module->attachService(rig.module, kServiceTimeSaver, &section), 0);
    // String 3 by note, string 1 by trigger; string 6 lies past the array and wakes nothing.
    rig.send({ev(0, 0x92, 60, 100), guitar(1, 30, 90), ev(2, 0x95, 50, 100), guitar(3, 1, 100)});
    rig.run(8);
    EXPECT_EQ(states[0].awake, 1);
    EXPECT_EQ(states[1].awake, 0);
    EXPECT_EQ(states[2].awake, 1);
    EXPECT_EQ(states[3].awake, 0);
    EXPECT_EQ(section.awakeCount, 2);
}

TEST(PlektoMidiToCv, PlaysAfterARateChangeAndIdleBlocksAndWithHostileValues)
{
    CvRig rig("44100 1024 cv");
    rig.module->setSampleRate(rig.module, 96000); // the graph is rebuilt for a new rate; this one keeps its own
    rig.message(kRange, 2.0f);
    rig.send(ev(0, 0x90, 66, 100));
    rig.run(64);
    // An idle voice: the synth skips the record for a while, then plays it again.
    rig.pool->advanceEvents(256);
    rig.now += 256;
    rig.send(bend(320, 16383));
    rig.runFor(1024);
    // Recorded samples leave the idle stretch out: the bend lands at index 64.
    EXPECT_FLOAT_EQ(rig.at(0, Cv::kFretPitch, 74), Cv::fretPitch(0, 66, 0));
    EXPECT_LT(rig.at(0, Cv::kPitchModulation, 64 + 218), g(2.0f / 12.0f));
    EXPECT_FLOAT_EQ(rig.at(0, Cv::kPitchModulation, 64 + 219), g(2.0f / 12.0f)); // 44100 / 200 samples

    // Unclamped values from messages never hang a block or leave a value that is not a number.
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        int id;
        float value;
    } hostile[] = {{5, 1e38f}, {5, inf}, {4, 1e30f}, {6, -inf}, {3, 1e38f}, {5, -inf}, {7, 1e9f}, {1, -5.0f}};
    for (const auto& h : hostile) {
        CvRig r;
        r.message(h.id, h.value);
        r.send({ev(0, 0x90, 66, 100), guitar(0, 1, 127), ev(1, 0xD6, 127, 0), bend(2, 0)});
        r.runFor(2048);
        for (int k = 1; k <= 42; ++k)
            for (float v : r.out(k))
                ASSERT_FALSE(std::isnan(v)) << h.id << " " << h.value << " port " << k;
    }
    // Below 1 kHz the trigger stage still ticks once a sample.
    CvRig slow("500 64 cv");
    ASSERT_NE(slow.module, nullptr);
    slow.message(kPressureMode, 1.0f);
    slow.send(ev(0, 0xD6, 127, 0));
    slow.run(64);
    EXPECT_EQ(slow.cv().triggeredEvents().count, 64u);
}

TEST(PlektoMidiToCv, ProcessingAllocatesNothing)
{
    CvRig rig;
    test::CountingWriter writer;
    rig.module->hostWriter = &writer;
    MidiEventList* in = getOutputEvents(rig.sources[0], 1);
    const test::RealtimeWatch watch;
    for (int chunk = 0; chunk < 40; ++chunk) {
        const uint8_t note = static_cast<uint8_t>(50 + chunk % 12);
        for (int s = 0; s < 6; ++s)
            in->addEvent(ev(static_cast<uint32_t>(s), 0x90 + s, note + s, 100));
        for (int c = 30; c < 50; ++c)
            in->addEvent(guitar(static_cast<uint32_t>(c), c, chunk % 2 ? 0 : 100));
        in->addEvent(bend(60, chunk * 400));
        in->addEvent(ev(61, 0xD6, static_cast<uint8_t>(chunk * 3), 0));
        in->addEvent(guitar(62, 1, 100));
        in->addEvent(keyswitch(63, 15 + chunk % 8, chunk % 3 != 0));
        if (chunk == 20)
            rig.message(kPressureMode, 1.0f);
        rig.module->processBlock(rig.module, 512);
        in->clear();
        if (chunk % 10 == 0)
            rig.module->reset(rig.module);
    }
    const test::RealtimeCounts counts = watch.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_GT(writer.count, 0);
}

} // namespace
} // namespace qel
