// The electric pianos: strike delay, spectra, mode limits, release and damper decays, the pedal of
// the MIDI channel, on/off, pickup latch and model switch, the zt5 bank against numpy, bonus
// factors, release bursts, state text and a stability sweep over keys and sample rates.
#include "modules/instruments/electric_piano.h"
#include "modules/instruments/electric_piano_zt5_model.h"
#include "modules/instruments/electric_piano_zt5_reed.h"
#include "modules/instruments/electric_piano_zt5_tine.h"

#include "support/record_rig.h"
#include "support/spectrum.h"
#include "instrument_rig.h"
#include "modular/midi_input_state.h"
#include "platform/c_locale.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {
namespace {

// The inputs count is checked against the record's inputCount, and the parameters count against
// the line count of the saved state text.
struct PianoType {
    const char* id;
    Factory factory;
    int inputs;
    int parameters;
};

const PianoType kPianoTypes[] = {
    {"electric_piano", create_electric_piano, 5, 27},
    {"electric_piano_zt5_tine", create_electric_piano_zt5_tine, 3, 32},
    {"electric_piano_zt5_reed", create_electric_piano_zt5_reed, 3, 31},
};

// Each accessor casts the record's data to one type's layout. zt5Piano is used only with zt5
// factories, and tinePiano and pianoFrame only with create_electric_piano.
ep::Frame& pianoFrame(RecordRig& rig) { return ep::frameOf(rig.module); }
ElectricPianoData& tinePiano(RecordRig& rig) { return *static_cast<ElectricPianoData*>(moduleData(rig.module)); }
zt5::Zt5Data& zt5Piano(RecordRig& rig) { return *static_cast<zt5::Zt5Data*>(moduleData(rig.module)); }

// %g prints whole rates without decimals, e.g. "48000 1024 piano1".
std::string pianoLine(double rate) { return cFormat("%g 1024 piano1", rate); }

// Sets a parameter by name through a value message.
void setPianoParameter(RecordRig& rig, const char* name, float value)
{
    ParameterEntry* entry = findParameterByName(rig.module, name);
    // ASSERT_NE in a void function returns from the function early, so a missing name stops the
    // setting, not the test.
    ASSERT_NE(entry, nullptr) << name;
    rig.ModuleRig::send(entry->parameter->getIndex(), value, kMessageValue);
}

// The same for a parameter that only some of the types have.
void setPianoParameterIfAny(RecordRig& rig, const char* name, float value)
{
    // Names that differ between the tine and reed types can be set in one shared list this way.
    if (ParameterEntry* entry = findParameterByName(rig.module, name))
        rig.ModuleRig::send(entry->parameter->getIndex(), value, kMessageValue);
}

// Renders n samples with the gate, pitch and velocity inputs given per sample.
std::vector<float> playPiano(RecordRig& rig, int n, float gate, float pitch, float velocity = 0.0f, int chunk = 512)
{
    // Each input is held at one value for all n samples, and the rendering runs in blocks of chunk
    // samples.
    rig.hold(1, gate);
    rig.hold(2, pitch);
    rig.hold(3, velocity);
    return rig.render(n, chunk);
}

int firstSound(const std::vector<float>& y)
{
    // Values at or below 1e-9 count as silence. The result is -1 when no sample is louder.
    for (std::size_t i = 0; i < y.size(); ++i)
        if (std::abs(y[i]) > 1e-9f)
            return static_cast<int>(i);
    return -1;
}

TEST(ElectricPiano, StrikesAfterTheDelayThatThePitchShortens)
{
    struct Case {
        float pitch;
        int strike;
    };
    // The first sound falls at 111 · 2^-p rounded down: 55 at p = 1, 222 at p = -1, and 0 at p =
    // 6.9 and 7, where the delay is below one sample. All three types must agree.
    const Case cases[] = {{0.0f, 111}, {1.0f, 55}, {-1.0f, 222}, {6.9f, 0}, {7.0f, 0}};
    for (const PianoType& type : kPianoTypes)
        for (const Case& c : cases) {
            RecordRig rig(type.factory, "44100 1024 piano1");
            ASSERT_NE(rig.module, nullptr);
            const std::vector<float> y = playPiano(rig, 1024, 1.0f, c.pitch);
            EXPECT_EQ(firstSound(y), c.strike) << type.id << " at pitch " << c.pitch;
        }
}

TEST(ElectricPiano, ModesRingAtToneTineAndPartial)
{
    RecordRig rig(create_electric_piano, "44100 1024 piano1");
    setPianoParameter(rig, "fork_tone_damping_param", 0.5f);
    setPianoParameter(rig, "fork_tine_damping_param", 0.5f);
    const std::vector<float> y = playPiano(rig, 65536 + 512, 1.0f, 0.0f);
    // The spectrum starts after the first 512 samples and spans 65536, and each peak must lie
    // within 0.3 % of its frequency.
    const auto power = spectrumAt(y, 512, 65536);
    for (double hz : {261.62, 1922.9, 5416.6})
        EXPECT_NEAR(peakNear(power, 44100.0, hz).frequency, hz, hz * 0.003) << hz;
}

// The level of the partial near hz in 16384 samples after the first block.
double amplitudeOfPiano(const std::vector<float>& y, double hz)
{
    // The square root of the peak power is used as the amplitude.
    return std::sqrt(peakNear(spectrumAt(y, 512, 16384), 44100.0, hz).power);
}

TEST(ElectricPiano, BalanceSplitsTheTineBetweenTineAndPartial)
{
    struct Case {
        float balance;
        double tineOverPartialDb; // sign of the expected level difference
    };
    const Case cases[] = {{-1.0f, 1.0}, {1.0f, -1.0}};
    for (const Case& c : cases) {
        RecordRig rig(create_electric_piano, "44100 1024 piano1");
        setPianoParameter(rig, "fork_tine_balance_param", c.balance);
        setPianoParameter(rig, "fork_tine_damping_param", 0.5f);
        const std::vector<float> y = playPiano(rig, 16384 + 512, 1.0f, 0.0f);
        const double tine = amplitudeOfPiano(y, 1922.9);
        const double partial = amplitudeOfPiano(y, 5416.6);
        // Multiplying by the expected sign makes both cases demand a level difference above 60 dB:
        // tine over partial at balance -1, and the reverse at +1.
        EXPECT_GT(c.tineOverPartialDb * 20.0 * std::log10(tine / partial), 60.0) << c.balance;
    }
}

TEST(ElectricPiano, ModesAboveTheirLimitsDropOut)
{
    struct Case {
        float pitch;
        int tone, tine, partial;
    };
    // The partial passes 0.95 pi at 2^p = 3.87, the tine at 10.9, the tone passes 0.9 pi at 75.8.
    const Case cases[] = {{1.9f, 1, 1, 1}, {2.0f, 1, 1, 0}, {3.5f, 1, 0, 0}, {6.2f, 1, 0, 0}, {6.3f, 0, 0, 0}};
    for (const Case& c : cases) {
        RecordRig rig(create_electric_piano, "44100 1024 piano1");
        const std::vector<float> y = playPiano(rig, 4096, 1.0f, c.pitch);
        const ElectricPianoData& d = tinePiano(rig);
        EXPECT_EQ(d.modes[0].active, c.tone) << c.pitch;
        EXPECT_EQ(d.modes[1].active, c.tine) << c.pitch;
        EXPECT_EQ(d.modes[2].active, c.partial) << c.pitch;
        for (float x : y)
            ASSERT_TRUE(std::isfinite(x));
    }
}

// The decay rate in nepers per second of a single mode, from peak magnitudes over two windows.
double decayRate(const std::vector<float>& y, int from, int to, double rate)
{
    // Takes the largest magnitude in the 400 samples from start.
    auto peak = [&](int start) {
        float m = 0.0f;
        for (int i = start; i < start + 400; ++i)
            m = std::max(m, std::abs(y[static_cast<std::size_t>(i)]));
        return static_cast<double>(m);
    };
    // For windows at 200 and 1400 at 44100 Hz, the spacing is 1200/44100 ≈ 0.0272 s, and the rate
    // is ln(peak ratio) divided by that spacing.
    return std::log(peak(from) / peak(to)) / (static_cast<double>(to - from) / rate);
}

TEST(ElectricPiano, GateOffDecaysWithReleaseTimeOrDamper)
{
    struct Case {
        const char* what;
        bool pedal;
        float pitchAtRelease;
        float velocity;
        double rate; // nepers per second
    };
    // The constant divided by the fork_release_time_param of 0.5 set below gives about 105.6
    // nepers per second.
    const double release = 52.80333 / 0.5;
    const Case cases[] = {
        {"release", false, 0.0f, 0.0f, release},
        {"pedal down", true, 0.0f, 0.0f, 586.7036},
        {"pitch changed", false, 0.1f, 0.0f, 586.7036},
        {"velocity -1", false, 0.0f, -1.0f, 586.7036},
    };
    for (const Case& c : cases) {
        RecordRig rig(create_electric_piano, "44100 1024 piano1");
        MidiInputState* midi = createMidiInputState();
        ASSERT_NE(midi, nullptr);
        midi->setOmni(true);
        MidiChannelState* omni = midi->acquireChannel(kOmniChannel);
        ASSERT_NE(omni, nullptr);
        EXPECT_EQ(rig.module->acceptsService(rig.module, 0), 1);
        EXPECT_EQ(rig.module->attachService(rig.module, 0, midi), 1);
        // Once a MIDI state in omni mode is attached, the answer for service 0 changes from 1 to
        // 17.
        EXPECT_EQ(rig.module->acceptsService(rig.module, 0), 17);
        // Only the tone sounds, held with a slow attack decay.
        setPianoParameter(rig, "fork_release_time_param", 0.5f);
        setPianoParameter(rig, "fork_tone_damping_param", 0.1f);
        setPianoParameter(rig, "fork_tine_amp_param", 0.0f);
        setPianoParameter(rig, "fork_noise_amp_param", 0.0f);
        playPiano(rig, 4096, 1.0f, 0.0f, c.velocity);
        // Setting damper = 1 on the omni channel must give the same damper rate as the pitch and
        // velocity cases.
        omni->damper = c.pedal ? 1 : 0;
        // A pitch that differs only in the release sample selects the damper and, being back in
        // the next sample, triggers no later recomputation.
        std::vector<float> y = playPiano(rig, 1, 0.0f, c.pitchAtRelease, c.velocity);
        const std::vector<float> tail = playPiano(rig, 4095, 0.0f, 0.0f, c.velocity);
        y.insert(y.end(), tail.begin(), tail.end());
        // The rate is measured from 200 to 1400 samples after release, with a 5 % tolerance.
        EXPECT_NEAR(decayRate(y, 200, 1400, 44100.0), c.rate, c.rate * 0.05) << c.what;
        // The channel is released, pairing with acquireChannel, before the state is destroyed.
        midi->releaseChannel(kOmniChannel);
        destroyMidiInputState(midi);
    }
}

TEST(ElectricPiano, AnswersTheChannelOfItsMidiState)
{
    RecordRig rig(create_electric_piano_zt5_reed, "44100 1024 piano1");
    MidiInputState* midi = createMidiInputState();
    midi->setOmni(false);
    midi->selectChannel(3);
    EXPECT_EQ(rig.module->attachService(rig.module, 0, midi), 1);
    // The answer tracks the MIDI state's receive channel plus one. Service 2 is neither accepted
    // nor attached.
    EXPECT_EQ(rig.module->acceptsService(rig.module, 0), midi->receiveChannel() + 1);
    EXPECT_EQ(rig.module->acceptsService(rig.module, 2), 0);
    EXPECT_EQ(rig.module->attachService(rig.module, 2, midi), 0);
    // Attaching nullptr returns 1, and the answer stays the channel of the earlier state.
    EXPECT_EQ(rig.module->attachService(rig.module, 0, nullptr), 1);
    EXPECT_EQ(rig.module->acceptsService(rig.module, 0), midi->receiveChannel() + 1);
    destroyMidiInputState(midi);
}

TEST(ElectricPiano, OffWritesFullZeroBlocksAndFreezesTheVoice)
{
    for (const PianoType& type : kPianoTypes) {
        // Resetting the seeds before each record makes the two rigs' noise identical, so the
        // outputs can be compared exactly.
        Rand15::resetInstanceSeeds(5);
        RecordRig reference(type.factory, "44100 1024 piano1");
        Rand15::resetInstanceSeeds(5);
        RecordRig paused(type.factory, "44100 1024 piano1");
        setPianoParameter(reference, "noise_damper_strength_param", 1.0f);
        setPianoParameter(paused, "noise_damper_strength_param", 1.0f);
        const std::vector<float> a = playPiano(reference, 2048, 1.0f, 0.2f, 0.5f);
        std::vector<float> b = playPiano(paused, 1024, 1.0f, 0.2f, 0.5f);
        setPianoParameter(paused, "on_off", 0.0f);
        for (int k = 0; k < 3; ++k) {
            paused.run(64);
            // A 64-sample block must leave all 512 samples of both outputs zero, not just the
            // first 64.
            for (int port = 1; port <= 2; ++port)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ(paused.out(port)[i], 0.0f) << type.id;
        }
        setPianoParameter(paused, "on_off", 1.0f);
        // Blocks of 100 samples after switching back on also show that chunking does not change
        // the result.
        const std::vector<float> rest = paused.render(1024, 100);
        b.insert(b.end(), rest.begin(), rest.end());
        // The paused voice resumes exactly where the reference is after 1024 samples, as if the
        // off blocks never happened.
        EXPECT_EQ(a, b) << type.id;
    }
}

TEST(ElectricPiano, PickupChangesWaitForTheNextNote)
{
    for (const PianoType& type : kPianoTypes)
        for (const char* name : {"pick_up_symmetry_param", "pick_up_distance_param", "pick_up_amp_in_param",
                                 "pick_up_amp_out_kbd_param"}) {
            Rand15::resetInstanceSeeds(9);
            RecordRig reference(type.factory, "44100 1024 piano1");
            Rand15::resetInstanceSeeds(9);
            RecordRig changed(type.factory, "44100 1024 piano1");
            playPiano(reference, 1000, 1.0f, 0.3f);
            playPiano(changed, 1000, 1.0f, 0.3f);
            setPianoParameter(changed, name, 0.25f);
            // While the note is held, the changed pickup value has no effect on the output.
            EXPECT_EQ(playPiano(reference, 2000, 1.0f, 0.3f), playPiano(changed, 2000, 1.0f, 0.3f)) << type.id << name;
            playPiano(reference, 1000, 0.0f, 0.3f);
            playPiano(changed, 1000, 0.0f, 0.3f);
            // After the gate drops and a new note starts, the latched change shows.
            EXPECT_NE(playPiano(reference, 1000, 1.0f, 0.3f), playPiano(changed, 1000, 1.0f, 0.3f)) << type.id << name;
        }
}

TEST(ElectricPiano, ModelRequestBackWithinTheFadeLeavesModelZero)
{
    Rand15::resetInstanceSeeds(3);
    RecordRig reference(create_electric_piano, "44100 1024 piano1");
    Rand15::resetInstanceSeeds(3);
    RecordRig rig(create_electric_piano, "44100 1024 piano1");
    playPiano(reference, 2000, 1.0f, 0.0f);
    playPiano(rig, 2000, 1.0f, 0.0f);
    setPianoParameter(rig, "pick_up_model_param", 1.0f);
    const std::vector<float> fading = playPiano(rig, 200, 1.0f, 0.0f);
    const std::vector<float> full = playPiano(reference, 200, 1.0f, 0.0f);
    // By the 200th sample the fade has already lowered the output below the reference.
    EXPECT_LT(std::abs(fading[199]), std::abs(full[199]));
    setPianoParameter(rig, "pick_up_model_param", 0.0f);
    const ep::Frame& f = pianoFrame(rig);
    EXPECT_EQ(f.activeModel, 0);
    // Requesting model 0 again during the fade puts the fader back at 1 at once. Everything after
    // that matches the reference.
    EXPECT_EQ(f.fader.current, 1.0f);
    EXPECT_EQ(playPiano(rig, 3000, 1.0f, 0.0f), playPiano(reference, 3000, 1.0f, 0.0f));
}

TEST(ElectricPiano, ModelSwitchFadesOutAndInWithClearedMemories)
{
    for (double rate : {44100.0, 48000.0}) {
        RecordRig rig(create_electric_piano, pianoLine(rate).c_str());
        // The fade lasts rate/100 samples: 441 at 44100 Hz and 480 at 48000 Hz.
        const int length = static_cast<int>(rate) / 100;
        playPiano(rig, 2000, 1.0f, 0.0f);
        setPianoParameter(rig, "pick_up_model_param", 1.0f);
        ep::Frame& f = pianoFrame(rig);
        // Single-sample blocks make the fade counts exact whatever the block size.
        playPiano(rig, length - 1, 1.0f, 0.0f, 0.0f, 1);
        EXPECT_EQ(f.activeModel, 0);
        EXPECT_GT(f.fader.current, 0.0f);
        playPiano(rig, 1, 1.0f, 0.0f);
        // The switch happens on the length-th sample, with the fader at 0, the relatch flag set
        // and the three memories cleared.
        EXPECT_EQ(f.activeModel, 1);
        EXPECT_EQ(f.fader.current, 0.0f);
        EXPECT_TRUE(f.relatch);
        EXPECT_EQ(f.f1, 0.0f);
        EXPECT_EQ(f.y1, 0.0f);
        EXPECT_EQ(f.q1, 0.0f);
        playPiano(rig, length - 1, 1.0f, 0.0f, 0.0f, 1);
        EXPECT_LT(f.fader.current, 1.0f);
        playPiano(rig, 1, 1.0f, 0.0f);
        EXPECT_EQ(f.fader.current, 1.0f);
        const std::vector<float> y = playPiano(rig, 2000, 1.0f, 0.0f);
        // A nonzero largest sample shows that the new model sounds after its fade-in.
        EXPECT_GT(std::abs(*std::max_element(y.begin(), y.end())), 0.0f);
    }
}

TEST(ElectricPiano, StateTextHoldsEveryParameterAndRestores)
{
    for (const PianoType& type : kPianoTypes) {
        RecordRig rig(type.factory, "44100 1024 piano1");
        ASSERT_NE(rig.module, nullptr);
        // All three types report the same type name.
        EXPECT_STREQ(rig.module->typeName, "electric_piano");
        EXPECT_STREQ(rig.module->instanceName, "piano1");
        EXPECT_EQ(rig.module->inputCount, type.inputs);
        EXPECT_EQ(rig.module->outputCount, 2);
        const std::string text = rig.saveText();
        std::istringstream lines(text);
        std::string line;
        int count = 0;
        while (std::getline(lines, line))
            ++count;
        // The line count equals the type's parameter count, so the text holds exactly one line per
        // parameter.
        EXPECT_EQ(count, type.parameters) << text;
        EXPECT_NE(text.find(" on_off 1\n"), std::string::npos) << text;
        EXPECT_NE(text.find(" mallet_stiffness_param 500\n"), std::string::npos) << text;
        RecordRig restored(type.factory, "44100 1024 piano2");
        std::string edited = text;
        const std::string from = " mallet_force_param 0.5\n";
        edited.replace(edited.find(from), from.size(), " mallet_force_param 0.75\n");
        restored.load(edited);
        // Saving the restored record gives back the edited text exactly, so save and load are
        // inverses for this format.
        EXPECT_EQ(restored.saveText(), edited) << type.id;
    }
}

TEST(ElectricPiano, RefusesLinesWithoutARateOrAName)
{
    for (const PianoType& type : kPianoTypes)
        for (const char* line : {"", "44100 1024", "0 1024 piano1", "-44100 1024 piano1", "nan 1024 piano1"}) {
            CModule* record = type.factory(line);
            EXPECT_EQ(record, nullptr) << type.id << " from \"" << line << "\"";
            // Any record created by mistake is freed so that the loop goes on.
            if (record)
                freeModuleTree(record);
        }
}

TEST(ElectricPiano, ParameterTablesMatchEachType)
{
    struct Case {
        Factory factory;
        int id;
        const char* name;
        float value;
        float max;
    };
    const Case cases[] = {
        {create_electric_piano, 7, "fork_tine_balance_param", 0.0f, 1.0f},
        {create_electric_piano, 17, "pick_up_model_param", 0.0f, 1.7e38f},
        {create_electric_piano, 27, "on_off", 1.0f, 1.0f},
        {create_electric_piano_zt5_tine, 12, "fork_tine_ext_param", 0.0f, 1.0f},
        {create_electric_piano_zt5_tine, 24, "mallet_stiffness_param", 500.0f, 22050.0f},
        {create_electric_piano_zt5_tine, 32, "bonus_4_param", 0.5f, 1.0f},
        {create_electric_piano_zt5_reed, 1, "reed_release_time_param", 0.3f, 1.7e38f},
        {create_electric_piano_zt5_reed, 7, "fork_noise_pitch_param", 500.0f, 22050.0f},
        {create_electric_piano_zt5_reed, 29, "bonus_2_param", 0.25f, 1.0f},
    };
    for (const Case& c : cases) {
        RecordRig rig(c.factory, "44100 1024 piano1");
        ParameterEntry* entry = findParameterEntry(rig.module, c.id);
        ASSERT_NE(entry, nullptr) << c.name;
        EXPECT_STREQ(entry->parameter->getName(), c.name);
        EXPECT_EQ(entry->parameter->getValue(), c.value) << c.name;
        // A value of 3e38 is clamped to each parameter's maximum. Where the listed maximum is
        // 1.7e38, that is the cap.
        rig.ModuleRig::send(c.id, 3.0e38f, kMessageValue);
        EXPECT_EQ(entry->parameter->getValue(), c.max) << c.name;
    }
}

// The resonances of the bank at its present coefficients, from numpy.
std::vector<double> bankResonances(const zt5::Zt5Data& d, double rate)
{
    // Arguments go in this order: rate, G, chi, Q0value, each Q value, theta3, QN and cr. %.9g
    // keeps enough digits to round-trip a float.
    std::string command = std::string(systemPython()) + " " + KORVEX_TEST_DIR + "/zt5_bank_reference.py";
    command += cFormat(" %.9g", rate);
    for (float g : d.G)
        command += cFormat(" %.9g", static_cast<double>(g));
    for (float c : d.chi)
        command += cFormat(" %.9g", static_cast<double>(c));
    command += cFormat(" %.9g", static_cast<double>(d.Q0value));
    for (const zt5::Glide& q : d.Q)
        command += cFormat(" %.9g", static_cast<double>(q.value));
    command += cFormat(" %.9g %.9g %.9g", static_cast<double>(d.theta3), static_cast<double>(d.QN.value),
                       static_cast<double>(d.cr));
    const CommandResult result = runCommand(command);
    // EXPECT rather than ASSERT is used, so a failed script returns an empty list and the checks
    // that follow fail.
    EXPECT_EQ(result.exitCode, 0) << command;
    std::vector<double> frequencies;
    std::istringstream in(result.output);
    for (double f; in >> f;)
        frequencies.push_back(f);
    return frequencies;
}

double nearestOf(const std::vector<double>& values, double target)
{
    // Starting from 0, an empty list yields 0, and on a tie the earlier value is kept.
    double best = 0.0;
    for (double v : values)
        if (std::abs(v - target) < std::abs(best - target))
            best = v;
    return best;
}

TEST(ElectricPianoZt5, SpectralPeaksLieAtTheBankResonances)
{
    struct Case {
        Factory factory;
        const char* id;
        double upper; // tine or reed overtone at pitch 0
    };
    const Case cases[] = {{create_electric_piano_zt5_tine, "tine", 1922.9},
                          {create_electric_piano_zt5_reed, "reed", 2425.2}};
    for (const Case& c : cases) {
        RecordRig rig(c.factory, "44100 1024 piano1");
        // The IfAny setter covers both naming schemes: fork_* on the tine and reed_* on the reed.
        setPianoParameterIfAny(rig, "fork_tone_damping_param", 0.5f);
        setPianoParameterIfAny(rig, "reed_fundamental_damping_param", 0.5f);
        setPianoParameterIfAny(rig, "fork_tine_damping_param", 1.0f);
        setPianoParameterIfAny(rig, "reed_overtones_damping_param", 1.0f);
        // A distant pickup is nearly linear: its harmonics of the tone stay below the upper mode.
        setPianoParameter(rig, "pick_up_distance_param", 10.0f);
        const std::vector<float> y = playPiano(rig, 32768 + 1024, 1.0f, 0.0f);
        const std::vector<double> resonances = bankResonances(zt5Piano(rig), 44100.0);
        const auto power = spectrumAt(y, 1024, 32768);
        for (double expected : {261.62, c.upper}) {
            const double resonance = nearestOf(resonances, expected);
            // Each resonance must lie within 5 % of the expected mode, and the spectral peak
            // within 0.5 % of that resonance.
            EXPECT_NEAR(resonance, expected, expected * 0.05) << c.id;
            EXPECT_NEAR(peakNear(power, 44100.0, resonance, 0.01).frequency, resonance, resonance * 0.005) << c.id;
        }
    }
}

TEST(ElectricPianoZt5, HighReedNotesKeepTheirAttackDampingAfterRelease)
{
    struct Case {
        float pitch;
        bool keeps;
    };
    // 8/3 + 0.01 sits just above the boundary where the attack damping starts to stay. 2.5 and 0
    // lose it on release.
    const Case cases[] = {{8.0f / 3.0f + 0.01f, true}, {3.0f, true}, {2.5f, false}, {0.0f, false}};
    for (const Case& c : cases) {
        RecordRig rig(create_electric_piano_zt5_reed, "44100 1024 piano1");
        playPiano(rig, 2048, 1.0f, c.pitch);
        const float attack = zt5Piano(rig).Q[0].target;
        playPiano(rig, 2048, 0.0f, c.pitch);
        EXPECT_EQ(zt5Piano(rig).Q[0].target == attack, c.keeps) << c.pitch;
        // The damper still damps every note.
        RecordRig damped(create_electric_piano_zt5_reed, "44100 1024 piano1");
        playPiano(damped, 2048, 1.0f, c.pitch);
        // A velocity of -1 at release engages the damper, which must change the target at every
        // pitch.
        playPiano(damped, 2048, 0.0f, c.pitch, -1.0f);
        EXPECT_NE(zt5Piano(damped).Q[0].target, attack) << c.pitch;
    }
}

TEST(ElectricPianoZt5, ReleaseGlidesTheResonanceOverTenMilliseconds)
{
    RecordRig rig(create_electric_piano_zt5_tine, "44100 1024 piano1");
    playPiano(rig, 2048, 1.0f, 0.0f);
    const float attack = zt5Piano(rig).Q[0].value;
    playPiano(rig, 1, 0.0f, 0.0f);
    const zt5::Glide& g = zt5Piano(rig).Q[0];
    // After the first released sample, 440 samples remain of the 441-sample (10 ms) glide.
    EXPECT_EQ(g.remaining, 440);
    EXPECT_NE(g.value, attack);
    EXPECT_NE(g.value, g.target);
    playPiano(rig, 440, 0.0f, 0.0f);
    playPiano(rig, 1, 0.0f, 0.0f);
    // After 441 more samples the glide has finished and the value equals the target.
    EXPECT_EQ(g.value, g.target);
}

TEST(ElectricPianoZt5, BonusDefaults)
{
    for (Factory factory : {create_electric_piano_zt5_tine, create_electric_piano_zt5_reed}) {
        RecordRig rig(factory, "44100 1024 piano1");
        // The values are read after a 64-sample block.
        playPiano(rig, 64, 0.0f, 0.0f);
        const zt5::Zt5Data& d = zt5Piano(rig);
        EXPECT_EQ(d.B1, 1.0f);
        EXPECT_NEAR(d.B3, std::exp2(0.2), 1e-6);
        EXPECT_NEAR(d.kA, 0.1 * std::exp2(0.75), 1e-7);
        EXPECT_NEAR(d.kB, 0.0355 * std::exp2(0.75), 1e-7);
    }
}

TEST(ElectricPianoZt5, ReleaseBurstFollowsTheLevel)
{
    for (Factory factory : {create_electric_piano_zt5_tine, create_electric_piano_zt5_reed}) {
        float bursts[2] = {};
        const float forces[2] = {0.1f, 1.0f};
        for (int k = 0; k < 2; ++k) {
            RecordRig rig(factory, "44100 1024 piano1");
            setPianoParameter(rig, "noise_damper_strength_param", 1.0f);
            setPianoParameter(rig, "mallet_force_param", forces[k]);
            playPiano(rig, 4000, 1.0f, 0.0f);
            playPiano(rig, 1, 0.0f, 0.0f);
            // v is read right after the first released sample.
            bursts[k] = std::abs(zt5Piano(rig).v);
        }
        // Force 1.0 must give more than twice the burst of 0.1, while 0.1 still gives a burst.
        EXPECT_GT(bursts[1], 2.0f * bursts[0]);
        EXPECT_GT(bursts[0], 0.0f);
    }
}

TEST(ElectricPianoZt5, ExtensionParametersAreStoredOnly)
{
    for (Factory factory : {create_electric_piano_zt5_tine, create_electric_piano_zt5_reed}) {
        Rand15::resetInstanceSeeds(11);
        RecordRig plain(factory, "44100 1024 piano1");
        Rand15::resetInstanceSeeds(11);
        RecordRig extended(factory, "44100 1024 piano1");
        setPianoParameter(extended, "fork_tine_ext_param", 0.7f);
        setPianoParameter(extended, "fork_tone_ext_param", 0.3f);
        // Equal seeds and equal output show the two extension values change nothing in the sound.
        EXPECT_EQ(playPiano(plain, 3000, 1.0f, 0.0f), playPiano(extended, 3000, 1.0f, 0.0f));
        const std::string text = extended.saveText();
        // The stored value is still written out and survives a load and save round trip.
        EXPECT_EQ(savedValue(text, "fork_tine_ext_param"), "0.7");
        RecordRig restored(factory, "44100 1024 piano2");
        restored.load(text);
        EXPECT_EQ(restored.saveText(), text);
    }
}

TEST(ElectricPiano, BlocksAllocateAndLockNothing)
{
    for (const PianoType& type : kPianoTypes) {
        RecordRig rig(type.factory, "44100 1024 piano1");
        rig.hold(2, 0.5f);
        RealtimeWatch watch;
        rig.hold(1, 1.0f);
        for (int k = 0; k < 6; ++k)
            rig.run(512);
        // The watch spans note on, a message to parameter 3 and gate off.
        rig.ModuleRig::send(3, 0.5f, kMessageValue);
        rig.hold(1, 0.0f);
        for (int k = 0; k < 6; ++k)
            rig.run(512);
        EXPECT_EQ(watch.counts().allocations, 0) << type.id;
        EXPECT_EQ(watch.counts().locks, 0) << type.id;
    }
}

TEST(ElectricPiano, EveryVoiceStaysFiniteStruckAtOnceLateOrNeverAndKeepsItsPitch)
{
    // A graph creates its voices long before it strikes most of them, and release computations
    // run from the first sample: a voice idles through them before its note, or for good.
    const double waits[] = {0.0, 0.05, -1.0}; // seconds before A4 (p = 0.75) is struck; -1: never
    for (const PianoType& type : kPianoTypes)
        for (double rate : {44100.0, 48000.0, 96000.0})
            for (int chunk : {64, 512})
                for (double wait : waits) {
                    SCOPED_TRACE(cFormat("%s at %g, blocks of %d, struck after %g s", type.id, rate, chunk, wait));
                    RecordRig rig(type.factory, pianoLine(rate).c_str());
                    // A wait of -1 idles for 0.3 s and never strikes a note.
                    const int idle = static_cast<int>(rate * (wait < 0.0 ? 0.3 : wait));
                    std::vector<float> y = playPiano(rig, idle, 0.0f, 0.75f, 0.5f, chunk);
                    // Example at 48000 Hz with a wait of 0.05 s: idle is 2400 samples, the window
                    // is 32768, the note runs 65536 samples, and analysis starts at 2400 + 8192 =
                    // 10592.
                    const std::size_t window = rate > 50000.0 ? 65536 : 32768;
                    if (wait >= 0.0) {
                        const int n = static_cast<int>(window) * 2;
                        const std::vector<float> note = playPiano(rig, n, 1.0f, 0.75f, 0.5f, chunk);
                        y.insert(y.end(), note.begin(), note.end());
                    }
                    for (std::size_t i = 0; i < y.size(); ++i)
                        ASSERT_TRUE(std::isfinite(y[i])) << "sample " << i;
                    if (wait < 0.0)
                        continue;
                    const auto from = static_cast<std::size_t>(idle) + window / 4;
                    const Peak a4 = peakNear(spectrumAt(y, from, window), rate, 440.0);
                    // The fast power of two puts A4 1.34 cents sharp.
                    EXPECT_NEAR(1200.0 * std::log2(a4.frequency / 440.0), 0.0, 1.5);
                }
}

TEST(ElectricPiano, EveryKeyDecaysAtEveryRate)
{
    for (const PianoType& type : kPianoTypes)
        for (double rate : {22050.0, 44100.0, 48000.0, 96000.0}) {
            const int held = static_cast<int>(rate * 0.2);
            const int after = static_cast<int>(rate * 5.0);
            // Keys 21 to 108 map to pitches (note - 60)/12, from -3.25 to 4.
            for (int note = 21; note <= 108; ++note) {
                RecordRig rig(type.factory, pianoLine(rate).c_str());
                const float pitch = static_cast<float>(note - 60) / 12.0f;
                std::vector<float> y = playPiano(rig, held, 1.0f, pitch, 0.5f);
                const std::vector<float> tail = playPiano(rig, after, 0.0f, pitch, 0.5f);
                y.insert(y.end(), tail.begin(), tail.end());
                float peak = 0.0f;
                bool finite = true;
                for (float x : y) {
                    finite = finite && std::isfinite(x);
                    peak = std::max(peak, std::abs(x));
                }
                ASSERT_TRUE(finite) << type.id << " note " << note << " at " << rate;
                float last = 0.0f;
                for (std::size_t i = y.size() - 512; i < y.size(); ++i)
                    last = std::max(last, std::abs(y[i]));
                // After 0.2 s held and 5 s released, the last 512 samples must be below 1 % of the
                // note's peak.
                EXPECT_LT(last, peak * 0.01f) << type.id << " note " << note << " at " << rate;
            }
            // A pitch of 7 at 22050 Hz, far above the keyboard's range, must still stay finite for
            // one second.
            RecordRig high(type.factory, "22050 1024 piano1");
            for (float x : playPiano(high, 22050, 1.0f, 7.0f))
                ASSERT_TRUE(std::isfinite(x)) << type.id;
        }
}

} // namespace
} // namespace qel::test
