// The waveform LFOs "klashen_custom_lfo" and "hv_stereo_lfo": rates measured on rendered output,
// the random shapes, tempo sync, the stereo phase and spin, gate restarts, voice alignment and
// the values that must not hang a block.
#include "modules/lfos/hv_stereo_lfo.h"
#include "modules/lfos/klashen_custom_lfo.h"

#include "modular/adapters.h"
#include "modular/sync_input_port.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"
#include "modules/lfos/tempo_lfo_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

// Both rigs build their module from the same construction line: the sample rate, a block size of
// 1024 and the instance name "wlfo1". The rate argument lets a test run at 44100 as well as 48000.
std::string waveformLfoLine(int rate) { return std::to_string(rate) + " 1024 wlfo1"; }

// This rig drives the per-voice LFO. It owns the sync port that attach() hands over as the
// transport service, and render() collects n samples of channel 1 in chunks of kBlock.
struct KlashenLfoRig : ModuleRig {
    CSyncInputPort port;
    explicit KlashenLfoRig(int rate = 48000) : ModuleRig(create_klashen_custom_lfo, waveformLfoLine(rate).c_str()) {}
    // Reaching the adapted module lets tests read and write its phase, increment and controls
    // directly, with no block rendered.
    KlashenCustomLfoModule& lfo() { return *static_cast<KlashenCustomLfoModule*>(adaptedModule(module)); }
    void set(int id, float v) { send(id, v, kMessageValue); }
    // The transport service must answer 0. The port is a member of the rig, so a test changes its
    // tempo and playing fields in place, and the module reads them when it renders.
    void attach() { EXPECT_EQ(module->attachService(module, kServiceTransport, &port), 0); }
    std::vector<float> render(int n, int chunk = kBlock) { return collect(1, n, chunk); }
};

// This rig mirrors the mono one for the stereo module. It is read through collectAll, whose index
// 0 is the left channel and index 1 the right.
struct StereoLfoRig : ModuleRig {
    CSyncInputPort port;
    explicit StereoLfoRig(int rate = 48000) : ModuleRig(create_hv_stereo_lfo, waveformLfoLine(rate).c_str()) {}
    HvStereoLfoModule& lfo() { return *static_cast<HvStereoLfoModule*>(adaptedModule(module)); }
    void set(int id, float v) { send(id, v, kMessageValue); }
    void attach() { EXPECT_EQ(module->attachService(module, kServiceTransport, &port), 0); }
};

// Counts the samples whose value differs from the one before, so for a held output it is the
// number of new held values: {0, 0, 1, 1, 2} gives 2. Input with fewer than two samples gives 0
// because the loop starts at index 1.
int changesIn(const std::vector<float>& y)
{
    int changes = 0;
    for (std::size_t i = 1; i < y.size(); ++i)
        changes += y[i] != y[i - 1];
    return changes;
}

TEST(WaveformLfoRate, DefaultsGiveATwoHertzSineOfAmplitudeOne)
{
    // Running at both rates means a rate taken from the wrong sample rate would show up as a 2 Hz
    // error of about 9 percent.
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        KlashenLfoRig mono(rate);
        StereoLfoRig stereo(rate);
        const std::vector<float> y = mono.render(rate * 4);
        const auto both = stereo.collectAll(rate * 4);
        for (const std::vector<float>* signal : {&y, &both[0], &both[1]}) {
            // The rate is measured twice: by zero crossings within 0.004 Hz and by spectrum peak
            // within 0.02 Hz. Four seconds at 2 Hz give eight whole cycles.
            const test::MeasuredLfoRate measured = test::measureTempoLfoRate(*signal, rate);
            EXPECT_NEAR(measured.crossings, 2.0, 0.004);
            EXPECT_NEAR(measured.spectrum, 2.0, 0.02);
            EXPECT_NEAR(*std::max_element(signal->begin(), signal->end()), 1.0f, 1e-3f);
            EXPECT_NEAR(*std::min_element(signal->begin(), signal->end()), -1.0f, 1e-3f);
        }
        EXPECT_EQ(both[0], both[1]); // "Phase" with relative_phase 0
        // The same wave, which the per-voice module limits to -1..1 (the sine peaks a hair above).
        for (std::size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ(y[i], std::clamp(both[0][i], -1.0f, 1.0f)) << i;
    }
}

TEST(WaveformLfoRate, SampleAndHoldChangesTwicePerCycle)
{
    KlashenLfoRig mono;
    mono.set(TempoLfoControls::kWaveform, TempoLfoControls::kSampleAndHold);
    mono.set(TempoLfoControls::kRate, 1.0f);
    EXPECT_EQ(changesIn(mono.render(48000 * 4)), 7); // wraps after 0.5, 1, ..., 3.5 s

    StereoLfoRig stereo;
    stereo.set(TempoLfoControls::kWaveform, TempoLfoControls::kSampleAndHold);
    stereo.set(TempoLfoControls::kRate, 1.0f);
    const auto both = stereo.collectAll(48000 * 4);
    // The linked left channel changes as often as the mono module does.
    EXPECT_EQ(changesIn(both[0]), 7);
    // Linked, the right channel repeats the left one's values from the first wrap on (about
    // sample 24000: the phase sums up single-precision steps).
    for (std::size_t i = 24100; i < both[0].size(); ++i)
        ASSERT_EQ(both[0][i], both[1][i]) << i;

    // In "Spin" each channel draws its own values.
    StereoLfoRig spin;
    spin.set(TempoLfoControls::kWaveform, TempoLfoControls::kSampleAndHold);
    spin.set(TempoLfoControls::kRate, 1.0f);
    spin.set(HvStereoLfoModule::kStereoMode, HvStereoLfoModule::kSpin);
    // The right increment is (1 + relative spin) times the left one, as the later checks with 0.5
    // and 0.25 show. Spin 0 therefore keeps both channels on the same timing, and any difference
    // comes from the values each one draws.
    spin.set(HvStereoLfoModule::kRelativeSpin, 0.0f);
    const auto own = spin.collectAll(48000 * 4);
    EXPECT_EQ(changesIn(own[1]), 7);
    EXPECT_NE(own[0], own[1]);
}

TEST(WaveformLfoSync, QuarterNoteAtTheTransportTempoAndChangesAtTheNextBlock)
{
    KlashenLfoRig mono;
    StereoLfoRig stereo;
    mono.attach();
    stereo.attach();
    for (CSyncInputPort* port : {&mono.port, &stereo.port}) {
        // At 120 beats per minute a quarter note lasts 0.5 s, so the synced LFO should run at 2 Hz
        // whatever the free rate says.
        port->current.tempo = 120.0f;
        port->current.playing = true;
    }
    auto setBoth = [&](int id, float v) {
        mono.set(id, v);
        stereo.set(id, v);
    };
    setBoth(TempoLfoControls::kSync, 1.0f);
    setBoth(TempoLfoControls::kSyncRate, 12.0f); // "1/4"
    setBoth(TempoLfoControls::kRate, 7.0f);      // not used while synchronised
    const std::vector<float> y = mono.render(48000 * 4);
    const auto both = stereo.collectAll(48000 * 4);
    for (const std::vector<float>* signal : {&y, &both[0], &both[1]}) {
        const test::MeasuredLfoRate measured = test::measureTempoLfoRate(*signal, 48000);
        EXPECT_NEAR(measured.crossings, 2.0, 0.004); // 0.5 s cycles
    }

    // A new tempo takes effect with the next block.
    mono.port.current.tempo = 60.0f;
    stereo.port.current.tempo = 60.0f;
    // Nothing has been rendered since the tempo changed, so the increment still holds the 120 BPM
    // quarter rate of 2 Hz over 48000 samples.
    EXPECT_EQ(mono.lfo().increment, 2.0f / 48000.0f);
    // Rendering a single sample is enough for the block to read the new tempo. At 60 BPM a quarter
    // note gives 1 Hz.
    mono.render(1);
    stereo.collectAll(1);
    EXPECT_EQ(mono.lfo().increment, 1.0f / 48000.0f);
    EXPECT_EQ(stereo.lfo().leftIncrement, 1.0f / 48000.0f);
    EXPECT_EQ(stereo.lfo().rightIncrement, 1.0f / 48000.0f);
}

TEST(WaveformLfoSync, TransportStartPutsThePhaseParameter)
{
    struct Case {
        float phase;
        float started; // where the phase stands when the transport starts
    };
    // A phase parameter of 1.0 is wrapped, so the transport start places the phase at 0.0.
    for (const Case& c : {Case{0.3f, 0.3f}, Case{1.0f, 0.0f}}) {
        KlashenLfoRig mono;
        mono.attach();
        mono.set(TempoLfoControls::kSync, 1.0f);
        mono.set(KlashenCustomLfoModule::kPhase, c.phase);
        mono.render(1000);
        mono.port.current.playing = true;
        mono.render(1);
        // The one sample rendered after the start has already advanced the phase by one increment
        // past the start value.
        EXPECT_NEAR(mono.lfo().phase, c.started + mono.lfo().increment, 1e-6f) << c.phase;

        StereoLfoRig stereo;
        stereo.attach();
        stereo.set(TempoLfoControls::kSync, 1.0f);
        stereo.set(HvStereoLfoModule::kRelativePhase, 0.25f);
        stereo.set(HvStereoLfoModule::kPhase, 0.3f);
        stereo.collectAll(1000);
        stereo.port.current.playing = true;
        stereo.collectAll(1);
        EXPECT_NEAR(stereo.lfo().leftPhase, 0.3f + stereo.lfo().leftIncrement, 1e-6f);
        // The right channel starts at the phase plus the relative phase, 0.3 + 0.25 = 0.55, and
        // then steps by its own increment.
        EXPECT_NEAR(stereo.lfo().rightPhase, 0.55f + stereo.lfo().rightIncrement, 1e-6f);
    }
}

TEST(WaveformLfoStereo, PhaseModeLeadsAndSpinModeRunsFaster)
{
    StereoLfoRig phase;
    phase.set(HvStereoLfoModule::kRelativePhase, 0.25f);
    const auto shifted = phase.collectAll(24000 * 4);
    // The right channel should lead the left by the relative phase of a quarter cycle.
    EXPECT_NEAR(test::measureTempoLfoLead(shifted[0], shifted[1], 24000), 0.25, 0.001);

    StereoLfoRig spin;
    spin.set(HvStereoLfoModule::kStereoMode, HvStereoLfoModule::kSpin);
    spin.set(HvStereoLfoModule::kRelativeSpin, 0.5f);
    const auto spun = spin.collectAll(48000 * 4);
    EXPECT_NEAR(test::measureTempoLfoRate(spun[0], 48000).crossings, 2.0, 0.004);
    // With spin 0.5 the right channel runs at 1.5 × 2 Hz = 3 Hz, and its tolerance is scaled in
    // the same proportion.
    EXPECT_NEAR(test::measureTempoLfoRate(spun[1], 48000).crossings, 3.0, 0.006);

    // Back to "Phase": the right channel takes the left one's phase plus the offset at once.
    spin.set(HvStereoLfoModule::kRelativePhase, 0.5f);
    spin.set(HvStereoLfoModule::kStereoMode, HvStereoLfoModule::kPhaseMode);
    HvStereoLfoModule& m = spin.lfo();
    // Switching mode recomputes the right phase at once, and fmod keeps it within 0 .. 1.
    EXPECT_NEAR(m.rightPhase, std::fmod(m.leftPhase + 0.5f, 1.0f), 1e-6f);
    EXPECT_EQ(m.rightIncrement, m.leftIncrement);
    // And to "Spin" again: right = 1.5 · left, wrapped.
    m.leftPhase = 0.8f;
    spin.set(HvStereoLfoModule::kStereoMode, HvStereoLfoModule::kSpin);
    // 1.5 × 0.8 = 1.2, which wraps to 0.2.
    EXPECT_NEAR(m.rightPhase, 0.2f, 1e-6f);
    EXPECT_EQ(m.rightIncrement, 1.5f * m.leftIncrement);
}

TEST(WaveformLfoVoices, RetrigOffAlignsEveryVoiceCopyToTheFirst)
{
    KlashenLfoRig rig;
    CModule* copies[2] = {create_klashen_custom_lfo("48000 1024 wlfo1"), create_klashen_custom_lfo("48000 1024 wlfo1")};
    for (CModule* copy : copies) {
        ASSERT_NE(copy, nullptr);
        // Each copy is registered with the rig's module. The copies get phases unlike the
        // master's, so the alignment below is visible.
        enslaveModule(rig.module, copy);
    }
    auto voice = [](CModule* record) -> KlashenCustomLfoModule& {
        return *static_cast<KlashenCustomLfoModule*>(adaptedModule(record));
    };
    voice(copies[0]).phase = 0.1f;
    voice(copies[1]).phase = 0.7f;
    rig.lfo().phase = 0.42f;
    // A retrig-off message on the master writes its phase, 0.42, into each registered copy without
    // rendering a block.
    rig.set(KlashenCustomLfoModule::kRetrig, 0.0f);
    EXPECT_EQ(voice(copies[0]).phase, 0.42f);
    EXPECT_EQ(voice(copies[1]).phase, 0.42f);
    for (CModule* copy : copies) // voice copies belong to their voices' graphs, not to the master
        freeModuleRecord(copy);
}

TEST(WaveformLfoEdgeCases, ModulationGateAndSwitches)
{
    // Rate modulation never passes 10 Hz; amplitude modulation is clipped at +-1.
    KlashenLfoRig fast;
    fast.set(TempoLfoControls::kRate, 10.0f);
    // Input 3 at full scale pushes the rate up. The first one-sample render settles the modulated
    // rate, and the second measures a single phase step, which stays at the 10 Hz step.
    fast.fill(3, 1.0f);
    fast.render(1);
    float before = fast.lfo().phase;
    fast.render(1);
    EXPECT_NEAR(fast.lfo().phase - before, 10.0f / 48000.0f, 1e-7f);

    KlashenLfoRig loud;
    // Full amplitude modulation drives the sine past ±1. The clip shows as output exactly at ±1,
    // held over many samples.
    loud.fill(2, 1.0f);
    const std::vector<float> clipped = loud.render(48000);
    EXPECT_EQ(*std::max_element(clipped.begin(), clipped.end()), 1.0f);
    EXPECT_EQ(*std::min_element(clipped.begin(), clipped.end()), -1.0f);
    EXPECT_GT(std::count(clipped.begin(), clipped.end(), 1.0f), 1000);

    // A rising gate restarts at the phase parameter only while retrig is on; the amplitude
    // input moving in mid-block takes effect at that sample.
    struct Case {
        float retrig;
        bool restarts;
    };
    for (const Case& c : {Case{1.0f, true}, Case{0.0f, false}}) {
        KlashenLfoRig rig;
        rig.set(KlashenCustomLfoModule::kRetrig, c.retrig);
        rig.set(KlashenCustomLfoModule::kPhase, 0.25f); // moves the running phase by 0.25 too
        rig.render(1000);
        // In this block the gate on input 1 rises at sample 100, and amplitude input 2 drops to -1
        // from sample 300 on.
        std::fill_n(rig.in(1), 512, 0.0f);
        std::fill(rig.in(1) + 100, rig.in(1) + 512, 1.0f);
        std::fill_n(rig.in(2), 512, 0.0f);
        std::fill(rig.in(2) + 300, rig.in(2) + 512, -1.0f);
        const std::vector<float> y = rig.render(512);
        // Without a restart the phase has run 1000 + 100 samples at 2 Hz from 0.25. With a
        // restart, sample 100 sits at the phase parameter itself.
        const float expected = c.restarts ? lfoSine(0.25f) : lfoSine(0.25f + 1100.0f * 2.0f / 48000.0f);
        EXPECT_NEAR(y[100], expected, 1e-4f) << c.retrig;
        // The phase is stepped back 212 samples from its value after the block (512 - 300) to get
        // the bare waveform near sample 300. Amplitude -1 should halve it from that sample on.
        EXPECT_NEAR(y[300] / rig.lfo().waveform.valueAt(rig.lfo().phase - 212.0f * 2.0f / 48000.0f), 0.5f, 1e-3f);
    }

    // on_off "Off" clears the outputs; "On" again by message lands the amount on its target.
    KlashenLfoRig off;
    StereoLfoRig stereoOff;
    off.set(TempoLfoControls::kOnOff, 0.0f);
    stereoOff.set(TempoLfoControls::kOnOff, 0.0f);
    // The output buffer is first filled with 5, so the test shows the Off state writes zeros
    // rather than leaving old samples in place.
    std::fill_n(getOutputSamples(off.module, 1), 512, 5.0f);
    EXPECT_EQ(off.render(512), std::vector<float>(512, 0.0f));
    const auto silent = stereoOff.collectAll(512);
    EXPECT_EQ(silent[0], std::vector<float>(512, 0.0f));
    EXPECT_EQ(silent[1], std::vector<float>(512, 0.0f));
    off.set(TempoLfoControls::kAmount, 0.5f);
    // While the module is off, the amount message starts a glide. The On message then places the
    // amount directly on its target.
    EXPECT_TRUE(off.lfo().controls.amount.ramp().isRamping());
    off.set(TempoLfoControls::kOnOff, 1.0f);
    EXPECT_EQ(off.lfo().controls.amount.getValue(), 0.5f);
}

TEST(WaveformLfoEdgeCases, AmountGlidesOverAMillisecond)
{
    KlashenLfoRig rig;
    rig.set(TempoLfoControls::kWaveform, TempoLfoControls::kSquare);
    rig.set(KlashenCustomLfoModule::kPhase, 0.75f); // square +1 from phase 0.5 on
    rig.set(TempoLfoControls::kAmount, 0.0f);
    // One millisecond at 48000 Hz is 48 samples. The glide from 1 to 0 is therefore halfway at
    // sample 24 and done at sample 48.
    const std::vector<float> y = rig.render(60);
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_NEAR(y[24], 0.5f, 1e-6f);
    EXPECT_EQ(y[48], 0.0f);
}

TEST(WaveformLfoEdgeCases, HugePhasesAndTempiFinishTheirBlocks)
{
    for (float value : {1.0e30f, -1.0e30f, INFINITY, NAN}) {
        SCOPED_TRACE(value);
        KlashenLfoRig mono;
        // The state text is "name value" lines closed by a "}" line. Extreme and non-finite phases
        // go through the same loader as saved parameters.
        std::istringstream text("phase " + std::to_string(value) + "\n}\n");
        mono.module->loadState(mono.module, text);
        mono.attach();
        mono.port.current.tempo = 1.0e30f;
        mono.port.current.playing = true;
        mono.set(TempoLfoControls::kSync, 1.0f);
        mono.fill(1, 1.0f); // a gate restart at the loaded phase
        for (float v : mono.render(2048))
            ASSERT_TRUE(std::isfinite(v));
        // However large or non-finite the loaded phase and the tempo, the phase must end the block
        // wrapped into [0, 1).
        EXPECT_TRUE(mono.lfo().phase >= 0.0f && mono.lfo().phase < 1.0f);

        StereoLfoRig stereo;
        // A rate of 1e30 is added for the stereo module, so the free-running block is tested
        // before sync is turned on.
        std::istringstream again("phase " + std::to_string(value) + "\nrate 1e30\n}\n");
        stereo.module->loadState(stereo.module, again);
        const auto free = stereo.collectAll(1024);
        stereo.attach();
        stereo.port.current.tempo = 1.0e30f;
        stereo.port.current.playing = true;
        stereo.set(TempoLfoControls::kSync, 1.0f);
        const auto synced = stereo.collectAll(1024);
        for (const auto* outputs : {&free, &synced})
            for (const std::vector<float>& channel : *outputs)
                for (float v : channel)
                    ASSERT_TRUE(std::isfinite(v));
        EXPECT_TRUE(stereo.lfo().leftPhase >= 0.0f && stereo.lfo().leftPhase < 1.0f);
        EXPECT_TRUE(stereo.lfo().rightPhase >= 0.0f && stereo.lfo().rightPhase < 1.0f);
    }
}

TEST(WaveformLfoState, SavedParametersReloadAndRecomputeTheRates)
{
    StereoLfoRig rig;
    rig.set(TempoLfoControls::kRate, 4.0f);
    rig.set(HvStereoLfoModule::kStereoMode, HvStereoLfoModule::kSpin);
    rig.set(HvStereoLfoModule::kRelativeSpin, 0.25f);
    rig.set(TempoLfoControls::kWaveform, TempoLfoControls::kRandomRamp);
    std::ostringstream saved;
    rig.module->saveState(rig.module, saved, "  ");
    StereoLfoRig loaded;
    // The saved text gets a closing "}" line added, the same form the other loads use.
    std::istringstream text(saved.str() + "}\n");
    loaded.module->loadState(loaded.module, text);
    // Loading recomputes the increments: 4 Hz over 48000 on the left, and 1.25 times that on the
    // right for spin 0.25.
    EXPECT_EQ(loaded.lfo().leftIncrement, 4.0f / 48000.0f);
    EXPECT_FLOAT_EQ(loaded.lfo().rightIncrement, 1.25f * 4.0f / 48000.0f);
    // The random-ramp waveform loads as the line-from-previous shape on both channels.
    EXPECT_EQ(loaded.lfo().left.shape, LfoWaveform::kLineFromPrevious);
    EXPECT_EQ(loaded.lfo().right.shape, LfoWaveform::kLineFromPrevious);
}

TEST(WaveformLfoRealtime, BlocksAndMessagesAllocateNothing)
{
    KlashenLfoRig mono;
    StereoLfoRig stereo;
    mono.attach();
    stereo.attach();
    test::RealtimeWatch watch;
    for (int k = 0; k < 20; ++k) {
        // k % 7 walks through seven waveform values, and k % 2 toggles sync on the mono module and
        // stereo mode on the stereo one, between blocks.
        mono.set(TempoLfoControls::kWaveform, static_cast<float>(k % 7));
        stereo.set(TempoLfoControls::kWaveform, static_cast<float>(k % 7));
        mono.set(TempoLfoControls::kSync, static_cast<float>(k % 2));
        stereo.set(HvStereoLfoModule::kStereoMode, static_cast<float>(k % 2));
        mono.run(512);
        stereo.run(512);
    }
    // Neither the messages nor the 512-sample blocks may allocate memory or take a lock while the
    // watch is active.
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
