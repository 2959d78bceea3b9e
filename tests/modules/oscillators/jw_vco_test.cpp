// The analog oscillator record: messages, selection, control timing, envelope, limits, state text, reset.
#include "modules/oscillators/jw_vco.h"

#include "modular/module_state.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;
using test::RecordingWriter;

// Short names for the three message kinds passed to rig.send. The cases below show kPos as a
// control position, kFloat as a position given as a float and truncated (4.9 acts as position 4 of
// the octave), and kValue as a value in the parameter's own units, limited where the parameter has
// a range.
constexpr int kPos = kMessagePosition;
constexpr int kFloat = kMessagePositionFloat;
constexpr int kValue = kMessageValue;

// The period of the middle pitch: 2^8.03136 = 261.6256 Hz, the 261.62 Hz of the tuning.
double middlePeriod(double rate) { return rate / std::exp2(8.03136); }

// Reads a parameter's panel value through the record's own getParameterValue. It records a failure
// unless the call returns 0 and the answer names the same parameter and module. The whole message
// is returned so that callers can check its kind.
ParameterMessage panel(CModule* record, int id)
{
    ParameterMessage m;
    EXPECT_EQ(record->getParameterValue(record, id, &m), 0) << id;
    EXPECT_EQ(m.parameterId, id);
    EXPECT_EQ(m.moduleId, record->id);
    return m;
}

// Panel value of a parameter that answers a position. The kind is checked, but value.i is returned
// even if the kind is wrong, so a mismatch shows as two failures rather than a crash.
int panelInt(CModule* record, int id)
{
    const ParameterMessage m = panel(record, id);
    EXPECT_EQ(m.kind, kMessagePosition) << id;
    return m.value.i;
}

// Panel value of a parameter that answers a float; in this record those are ids 19 to 22.
float panelFloat(CModule* record, int id)
{
    const ParameterMessage m = panel(record, id);
    EXPECT_EQ(m.kind, kMessageValue) << id;
    return m.value.f;
}

// Runs n samples one at a time, calling watch after each.
void stepSamples(ModuleRig& rig, int n, const std::function<void(int)>& watch = nullptr)
{
    // One rig.run per sample, so watch(i) sees the state after i + 1 samples. The ramp and
    // control-step traces below rely on this offset.
    for (int i = 0; i < n; ++i) {
        rig.run(1);
        if (watch)
            watch(i);
    }
}

// The creation line is "rate block name", and the name may be missing. A missing block, or a rate
// that is zero, negative, not finite or not a number, makes the factory return null and leave a
// diagnostic that names the type.
TEST(JwVco, FactoriesMakeTheRecordOrRefuseTheLine)
{
    const struct {
        test::Factory factory;
        const char* line;
        bool made;
        const char* name;
        bool dcFix;
    } cases[] = {
        {create_jw_vco, "44100 1024 osc", true, "osc", false},
        {create_jw_vco_dc_fix, "48000 1024 fixed", true, "fixed", true},
        {create_jw_vco, "96000 512", true, "", false},
        {create_jw_vco, "", false, nullptr, false},
        {create_jw_vco, "44100", false, nullptr, false},
        {create_jw_vco, "0 1024 osc", false, nullptr, false},
        {create_jw_vco_dc_fix, "-44100 1024 osc", false, nullptr, false},
        {create_jw_vco, "nan 1024 osc", false, nullptr, false},
        {create_jw_vco, "inf 1024 osc", false, nullptr, false},
        {create_jw_vco, "rate 1024 osc", false, nullptr, false},
    };
    for (const auto& c : cases) {
        // Cleared before each attempt, so a refusal is checked against this factory's diagnostic
        // alone.
        clearEngineDiagnostic();
        CModule* record = c.factory(c.line);
        ASSERT_EQ(record != nullptr, c.made) << c.line;
        if (!record) {
            EXPECT_NE(std::string(engineDiagnostic()).find("jw_vco"), std::string::npos) << engineDiagnostic();
            continue;
        }
        // Both factories build the same record type with four inputs and two outputs. They differ
        // only in dcFixOn.
        EXPECT_EQ(record->inputCount, 4);
        EXPECT_EQ(record->outputCount, 2);
        EXPECT_STREQ(record->typeName, "jw_vco");
        EXPECT_STREQ(record->instanceName, c.name);
        EXPECT_NE(record->tick, nullptr);
        record->tick(record); // does nothing
        // The record takes no MIDI input service.
        EXPECT_EQ(record->acceptsService(record, kServiceMidiInput), 0);
        const JwVcoData* d = jwVcoData(record);
        EXPECT_EQ(d->dcFixOn, c.dcFix);
        // Made directly rather than through a rig, so the test frees the record itself.
        freeModuleRecord(record);
    }
}

TEST(JwVco, StartsAsAPlainPulseWithItsParametersRegisteredInOrder)
{
    // Defaults at two rates: wave 2 without sync, yet running the synchronised pulse loop, with
    // the first control step 40 samples away.
    for (int rate : {44100, 48000}) {
        ModuleRig rig(create_jw_vco, (std::to_string(rate) + " 1024 osc").c_str());
        ASSERT_NE(rig.module, nullptr);
        const JwVcoData* d = jwVcoData(rig.module);
        // The middle pitch in samples: about 168.56 at 44100 Hz and 183.47 at 48000 Hz.
        const double p0 = middlePeriod(rate);
        EXPECT_EQ(d->waveType, kJwVcoPulse);
        EXPECT_FALSE(d->syncOn);
        EXPECT_EQ(d->loop, JwVcoLoop::SyncPulse);
        EXPECT_EQ(d->controlCountdown, 40);
        // Every ramp starts settled at its default. The lengths are glide times in samples, and
        // the DC-fix cutoff's length is an integer division: 44100 / 1750 gives 25, 48000 / 1750
        // gives 27. The pulse length starts at 0.2 of the middle period, about 33.7 samples at
        // 44100 Hz.
        const struct {
            const char* what;
            const LinearRamp& ramp;
            int length;
            double start;
        } ramps[] = {
            {"base period", d->basePeriod, 100, p0},    {"slave period", d->slavePeriod, 40, p0},
            {"pulse width", d->pulseWidth, 100, 0.2},   {"pulse length", d->pulseLength, 40, 0.2 * p0},
            {"master period", d->masterPeriod, 40, rate / 261.62}, {"sync ratio", d->syncRatio, 100, 1.0},
            {"DC-fix cutoff", d->dcCutoff, rate / 1750, 130.0},
        };
        for (const auto& r : ramps) {
            EXPECT_EQ(r.ramp.length, r.length) << r.what;
            // Relative tolerance 2e-6. This separates the master's start at rate / 261.62 from the
            // other periods' rate / 261.6256, which differ by about 2e-5.
            EXPECT_NEAR(r.ramp.current, r.start, 2e-6 * r.start) << r.what;
            EXPECT_EQ(r.ramp.target, r.ramp.current) << r.what;
            EXPECT_EQ(r.ramp.remaining, 0) << r.what;
        }
        // The default envelope amount, 0.01 in the saved state, is below the 0.02 that enables the
        // envelope.
        EXPECT_FALSE(d->envActive);

        std::vector<int> ids;
        std::vector<std::string> names;
        // The parameter list is walked from its first entry, so the vectors hold the registration
        // order. The last two entries have empty names, and every entry has no flags.
        for (ParameterEntry* e = rig.module->parameters->first; e; e = e->next) {
            ids.push_back(e->parameter->getIndex());
            names.push_back(e->parameter->getName());
            EXPECT_EQ(e->flags, 0u);
        }
        EXPECT_EQ(ids, (std::vector<int>{23, 26, 27, 28, 29, 30, 31, 32, 24, 25, 10, 11}));
        EXPECT_EQ(names, (std::vector<std::string>{"modulator_pitch", "sub_amount_modulator", "sync_ratio_modulator",
                                                   "env_amount_modulator", "env_time_modulator", "mod2_modulator",
                                                   "pwm_mod_modulator", "pw_modulator", "key_follow_switch",
                                                   "key_detune_mod", "", ""}));
    }
}

TEST(JwVco, MessagesSetTheirValuesAndPanelValuesReadThemBack)
{
    // One message to send: id, kind and value. A case sends its steps in order before checking.
    struct Step {
        int id, kind;
        float value;
    };
    // Each case names a field to read back, the value it should hold, and the panel id and value
    // to read afterwards. The table fixes the mappings: octave = position - 3 in the range -3..3,
    // semitones = position - 12 without limit, and width = (position + 10) / 274. Fine 127 gives
    // 0.2422485, because (127/64 - 1)^2 / 4 = 0.984375^2 / 4.
    const struct {
        const char* what;
        std::vector<Step> messages;
        std::function<float(const JwVcoData&)> field;
        float expected;
        int panelId;
        float panelValue; // ids 19 to 22 answer a float
    } cases[] = {
        {"octave lowest", {{1, kPos, 0}}, [](auto& d) { return float(d.octave); }, -3, 1, 0},
        {"octave highest", {{1, kPos, 6}}, [](auto& d) { return float(d.octave); }, 3, 1, 6},
        {"octave limited", {{1, kValue, 9.7f}}, [](auto& d) { return float(d.octave); }, 3, 1, 6},
        {"octave limited below", {{1, kValue, -4}}, [](auto& d) { return float(d.octave); }, -3, 1, 0},
        {"octave truncated", {{1, kFloat, 4.9f}}, [](auto& d) { return float(d.octave); }, 1, 1, 4},
        {"semitones", {{2, kPos, 24}}, [](auto& d) { return float(d.semitones); }, 12, 2, 24},
        {"semitones unlimited", {{2, kValue, 140.6f}}, [](auto& d) { return float(d.semitones); }, 128, 2, 140},
        {"fine 0", {{3, kPos, 0}}, [](auto& d) { return d.fine; }, -0.25f, 3, 0},
        {"fine 64", {{3, kPos, 64}}, [](auto& d) { return d.fine; }, 0.0f, 3, 64},
        {"fine 127", {{3, kPos, 127}}, [](auto& d) { return d.fine; }, 0.2422485f, 3, 127},
        {"fine 32", {{3, kPos, 32}}, [](auto& d) { return d.fine; }, -0.0625f, 3, 32},
        {"wave type", {{4, kPos, 3}}, [](auto& d) { return float(d.waveType); }, 3, 4, 3},
        {"freq_mod1", {{5, kPos, 32}}, [](auto& d) { return d.freqMod1; }, 0.25f, 5, 32},
        {"freq_mod2", {{6, kPos, 128}}, [](auto& d) { return d.freqMod2; }, 4.0f, 6, 128},
        {"pulse width 127", {{7, kPos, 127}}, [](auto& d) { return d.pulseWidth.target; }, 0.5f, 7, 127},
        {"pulse width 0", {{7, kPos, 0}}, [](auto& d) { return d.pulseWidth.target; }, 10.0f / 274.0f, 7, 0},
        {"pulse width base", {{7, kPos, 100}}, [](auto& d) { return d.pulseWidthBase; }, 110.0f / 274.0f, 7, 100},
        {"pulse width with its modulator", {{32, kValue, 0.9f}, {7, kPos, 20}},
         [](auto& d) { return d.pulseWidth.target; }, 0.5f, 7, 127},
        {"pulse-width modulation", {{8, kPos, 127}}, [](auto& d) { return d.pulseWidthMod; }, 1.0f, 8, 127},
        {"pulse-width modulation half", {{8, kPos, 50}}, [](auto& d) { return d.pulseWidthMod; },
         (50 / 127.0f) * (50 / 127.0f), 8, 50},
        {"sync on", {{13, kPos, 1}}, [](auto& d) { return float(d.syncOn); }, 1, 13, 1},
        {"sync off below 1", {{13, kPos, 1}, {13, kValue, 0.5f}}, [](auto& d) { return float(d.syncOn); }, 0, 13, 0},
        {"freq_mod2 inverted", {{14, kPos, 1}}, [](auto& d) { return d.freqMod2Sign; }, -1, 14, 1},
        {"pwm inverted", {{15, kPos, 3}}, [](auto& d) { return d.pulseWidthModSign; }, -1, 15, 1},
        {"envelope upright", {{16, kPos, 1}, {16, kPos, 0}}, [](auto& d) { return d.envAmountSign; }, 1, 16, 0},
        {"freq_mod1 as a value", {{19, kValue, 0.7f}}, [](auto& d) { return d.freqMod1; }, 0.7f, 19, 0.7f},
        {"freq_mod1 only as a value", {{19, kFloat, 0.7f}}, [](auto& d) { return d.freqMod1; }, 0, 19, 0},
        {"freq_mod2 signed", {{20, kValue, -0.3f}}, [](auto& d) { return d.freqMod2Sign * d.freqMod2; }, -0.3f, 20,
         -0.3f},
        {"freq_mod2 zero is upright", {{14, kPos, 1}, {20, kValue, 0}}, [](auto& d) { return d.freqMod2Sign; }, 1, 20,
         0},
        {"pwm signed", {{21, kValue, -0.2f}}, [](auto& d) { return d.pulseWidthMod; }, 0.2f, 21, -0.2f},
        {"pwm only as a value", {{21, kPos, 1}}, [](auto& d) { return d.pulseWidthMod; }, 0, 21, 0},
        {"envelope signed", {{22, kValue, -2.0f}}, [](auto& d) { return d.envAmountSign; }, -1, 22, -2.0f},
        {"envelope amount as a value", {{22, kValue, 2.0f}}, [](auto& d) { return d.envAmount.getValue(); }, 2.0f, 22,
         2.0f},
        {"envelope amount position", {{10, kFloat, 127}}, [](auto& d) { return d.envAmount.getValue(); }, 6.0f, 10,
         127},
        {"envelope time position", {{11, kPos, 0}}, [](auto& d) { return d.envTime.getValue(); }, 0.01f, 11, 0},
        {"sub amount", {{17, kPos, 127}}, [](auto& d) { return d.subAmount.getValue(); }, 1.0f, 17, 127},
        {"sub and sync ratio together", {{12, kPos, 127}}, [](auto& d) { return d.syncRatioParameter.getValue(); },
         20.0f, 12, 127},
        {"sync ratio", {{18, kPos, 127}}, [](auto& d) { return d.syncRatio.target; }, 20.0f, 18, 127},
        {"sync ratio alone", {{18, kPos, 127}}, [](auto& d) { return d.subAmount.getValue(); }, 0.01f, 12, 0},
        {"on_off", {{65535, kPos, 0}}, [](auto& d) { return float(d.onOff.getPosition()); }, 0, 65535, 0},
        {"modulator_pitch limited", {{23, kValue, 5}}, [](auto& d) { return d.modulatorPitch.value; }, 2, 99, 0},
        {"key_follow_switch", {{24, kFloat, 0.25f}}, [](auto& d) { return d.keyFollow.value; }, 0.25f, 24, 0},
        {"key_detune_mod limited", {{25, kValue, -3}}, [](auto& d) { return d.keyDetune.value; }, -1, 25, 0},
        {"id 9 is only a panel value", {{9, kValue, 3}, {1, kPos, 4}}, [](auto& d) { return float(d.octave); }, 1, 9,
         2},
    };
    for (const auto& c : cases) {
        ModuleRig rig(create_jw_vco, "44100 1024 osc");
        ASSERT_NE(rig.module, nullptr);
        for (const Step& s : c.messages)
            rig.send(s.id, s.value, s.kind);
        const JwVcoData* d = jwVcoData(rig.module);
        // Relative tolerance with a floor of 1, so an expected value near zero is compared
        // absolutely.
        EXPECT_NEAR(c.field(*d), c.expected, 1e-6f * std::max(1.0f, std::fabs(c.expected))) << c.what;
        // Ids 19 to 22 answer float values; all other ids answer positions.
        if (c.panelId >= 19 && c.panelId <= 22)
            EXPECT_FLOAT_EQ(panelFloat(rig.module, c.panelId), c.panelValue) << c.what;
        else
            EXPECT_EQ(panelInt(rig.module, c.panelId), int(c.panelValue)) << c.what;
    }

    // Every pulse-width and fine position reads back as itself; the pitch panel value is the
    // frequency factor of the tuning.
    ModuleRig rig(create_jw_vco, "44100 1024 osc");
    // Width and fine must round-trip through their panel values at every one of the 128 positions.
    for (int v = 0; v <= 127; ++v) {
        rig.send(7, float(v), kPos);
        EXPECT_EQ(panelInt(rig.module, 7), v);
        rig.send(3, float(v), kPos);
        EXPECT_EQ(panelInt(rig.module, 3), v);
    }
    // The pitch panel (id 9) reads the integer part of the frequency factor. Octave 4, semitone 19
    // gives 2^(1 + 7/12) ≈ 2.997, read as 2. Octave 5, semitone 24, fine 127 gives 2^3.2422 ≈
    // 9.46, read as 9. Factors below 1 read 0.
    const struct {
        int octave, semitone, fine, factor;
    } pitches[] = {{3, 12, 64, 1}, {6, 12, 64, 8}, {4, 19, 64, 2}, {5, 24, 127, 9}, {0, 12, 64, 0}, {3, 0, 0, 0}};
    for (const auto& p : pitches) {
        rig.send(1, float(p.octave), kPos);
        rig.send(2, float(p.semitone), kPos);
        rig.send(3, float(p.fine), kPos);
        EXPECT_EQ(panelInt(rig.module, 9), p.factor) << p.octave << " " << p.semitone << " " << p.fine;
    }
    // An id the record does not know reads as position 0.
    EXPECT_EQ(panelInt(rig.module, 4711), 0);
}

// Message 12 sets the sub amount and the sync ratio from one position, ignoring their modulators.
// Messages 17 and 18 set each alone, scaled by its modulator in octaves.
TEST(JwVco, OneControlMovesSubAndSyncRatioTogetherTwoMoveThemWithTheirModulators)
{
    ModuleRig rig(create_jw_vco, "44100 1024 osc");
    JwVcoData* d = jwVcoData(rig.module);
    rig.send(4, 2.0f, kPos); // free pulse
    rig.send(26, -1.0f);     // the sub amount an octave down
    rig.send(27, 1.0f);      // the sync ratio an octave up
    // The ratio is 20^(p/127) and the sub amount is 0.01 * 100^(p/127). Position 64 gives about
    // 4.53 and 0.102.
    const float ratio64 = std::pow(20.0f, 64.0f / 127.0f);

    // 12: both from one position, without their modulators.
    rig.send(12, 64.0f, kPos);
    EXPECT_EQ(d->subAmount.getPosition(), 64);
    EXPECT_EQ(d->syncRatioParameter.getPosition(), 64);
    const float sub64 = d->subAmount.getValue();
    EXPECT_NEAR(sub64, 0.01f * std::pow(100.0f, 64.0f / 127.0f), 1e-5f);
    EXPECT_NEAR(d->syncRatio.target, ratio64, 1e-4f);
    // In the free pulse ring, edge 0 weighs 1 + sub and edge 2 weighs 1 - sub.
    EXPECT_FLOAT_EQ(d->core.edges[0].weight, 1.0f + sub64);
    EXPECT_FLOAT_EQ(d->core.edges[2].weight, 1.0f - sub64);

    // 17 and 18: each on its own, with its modulator.
    rig.send(17, 127.0f, kPos);
    EXPECT_EQ(d->syncRatioParameter.getPosition(), 64);
    // Position 127 gives 1.0, and the -1 octave modulator halves it to 0.5.
    EXPECT_NEAR(jwVcoSubAmount(*d), 0.5f, 1e-6f);
    EXPECT_NEAR(d->core.edges[0].weight, 1.5f, 1e-6f);
    EXPECT_NEAR(d->core.edges[2].weight, 0.5f, 1e-6f);
    rig.send(18, 64.0f, kPos);
    // The ratio's +1 octave modulator doubles the value of position 64.
    EXPECT_NEAR(d->syncRatio.target, 2.0f * ratio64, 2e-4f);
    EXPECT_EQ(d->subAmount.getPosition(), 127);
    rig.send(18, 127.0f, kPos);
    // 20 doubled would be 40; the target is held at 20.
    EXPECT_EQ(d->syncRatio.target, 20.0f); // the ratio stops at 20

    // The modulators act through the parameter-changed callback as well.
    rig.send(27, -1.0f);
    // Position 127 with a -1 octave modulator: 20 / 2 = 10.
    EXPECT_NEAR(d->syncRatio.target, 10.0f, 1e-4f);
    rig.send(26, -10.0f);
    // 1 * 2^-10 falls below the floor 0.01. At that floor the edge weight is exactly 1, so the
    // floor adds no sub square.
    EXPECT_EQ(jwVcoSubAmount(*d), 0.01f);
    EXPECT_EQ(d->core.edges[0].weight, 1.0f);
    rig.send(32, -0.5f);
    rig.send(7, 127.0f, kPos);
    // 10/274, the width of position 0.
    EXPECT_NEAR(d->pulseWidth.target, 0.03649635f, 1e-7f); // 0.5 - 0.5, held to the narrowest
}

TEST(JwVco, SelectionPicksTheLoopAndItsStartingState)
{
    // Core fields that a selection leaves alone keep this value, so the table can tell reset from
    // untouched.
    const float kSentinel = 7.0f;
    const struct {
        int wave;
        bool sync;
        JwVcoLoop loop;
        bool sawRing; // edge 0 at -100
        float y, m, q, p1, p2;
        bool subWeights;
    } cases[] = {
        // unchanged values show as the sentinel
        {0, false, JwVcoLoop::Sine, false, 0.0f, kSentinel, kSentinel, 0.0f, 0.6f, false},
        {0, true, JwVcoLoop::Sine, false, 0.0f, kSentinel, kSentinel, 0.0f, 0.0f, false},
        {1, false, JwVcoLoop::FreeSaw, true, 0.0f, kSentinel, 0.5f, 0.3f, 0.6f, true},
        {1, true, JwVcoLoop::SyncSaw, false, 0.0f, 0.0f, 0.5f, 0.3f, 0.6f, false},
        {2, false, JwVcoLoop::FreePulse, false, 0.2f + 0.25f, kSentinel, kSentinel, 0.3f, 0.6f, true},
        {2, true, JwVcoLoop::SyncPulse, false, 0.2f + 0.25f, 0.0f, kSentinel, 0.3f, 0.6f, false},
        {3, false, JwVcoLoop::Noise, false, kSentinel, kSentinel, kSentinel, 0.3f, 0.6f, false},
        {3, true, JwVcoLoop::Noise, false, kSentinel, kSentinel, kSentinel, 0.3f, 0.6f, false},
        {4, false, JwVcoLoop::SyncPulse, false, kSentinel, kSentinel, kSentinel, 0.3f, 0.6f, false},
        {4, true, JwVcoLoop::SyncPulse, false, kSentinel, kSentinel, kSentinel, 0.3f, 0.6f, false},
        {5, false, JwVcoLoop::SyncPulse, false, kSentinel, kSentinel, kSentinel, 0.3f, 0.6f, false},
        {-1, true, JwVcoLoop::SyncPulse, false, kSentinel, kSentinel, kSentinel, 0.3f, 0.6f, false},
    };
    for (const auto& c : cases) {
        // Each case runs in both orders: wave then sync, and sync then wave.
        for (int viaSync = 0; viaSync < 2; ++viaSync) {
            ModuleRig rig(create_jw_vco, "44100 1024 osc");
            JwVcoData* d = jwVcoData(rig.module);
            // Sub position 127 with its modulator at -1 octave sets the sub amount to 0.5, so sub
            // weights show as 1.5.
            rig.send(17, 127.0f, kPos);
            rig.send(26, -1.0f); // x = 0.5
            JwVcoCore& core = d->core;
            // Dirties the core, edge 5, the DC-fix state and the countdown after the first
            // message. The checks then see only what the second message resets.
            const auto scramble = [&] {
                core.y = core.m = core.q = kSentinel;
                core.p1 = 0.3f;
                core.p2 = 0.6f;
                core.edges[5].active = true;
                d->dcFix.x1 = d->dcFix.z1 = d->dcFix.z2 = 1.0f;
                d->controlCountdown = 17;
            };
            // Either the wave message with sync already set, or sync set last.
            if (viaSync) {
                rig.send(4, float(c.wave), kPos);
                scramble();
                // Only the wave message zeroes the countdown. A sync message selects a loop but
                // leaves the control timing as it was.
                rig.send(13, c.sync ? 1.0f : 0.0f, kPos);
                EXPECT_EQ(d->controlCountdown, 17) << "sync leaves the control timing alone";
            } else {
                rig.send(13, c.sync ? 1.0f : 0.0f, kPos);
                scramble();
                rig.send(4, float(c.wave), kPos);
                EXPECT_EQ(d->controlCountdown, 0) << "the next sample runs a control step";
            }
            SCOPED_TRACE(std::to_string(c.wave) + (c.sync ? " with sync" : "") + (viaSync ? ", sync last" : ""));
            // An unknown wave keeps the loop that was running: the one made for the construction,
            // or the pulse that the sync message selected for the wave type 2 of before.
            const bool unknown = c.wave < 0 || c.wave > 4;
            // With sync sent first and an unknown wave last, the loop is the one the sync message
            // picked for the default wave 2. Sent the other way round, the unknown wave keeps the
            // construction's synchronised pulse, and the sync message changes nothing.
            const JwVcoLoop expected =
                unknown && !viaSync ? (c.sync ? JwVcoLoop::SyncPulse : JwVcoLoop::FreePulse) : c.loop;
            EXPECT_EQ(d->loop, expected);
            // The DC-fix state is cleared in every case and both orders, even when the loop is
            // kept.
            EXPECT_EQ(d->dcFix.x1, 0.0f);
            EXPECT_EQ(d->dcFix.z1, 0.0f);
            EXPECT_EQ(d->dcFix.z2, 0.0f);
            EXPECT_FLOAT_EQ(core.y, c.y);
            EXPECT_EQ(core.m, c.m);
            EXPECT_EQ(core.q, c.q);
            EXPECT_EQ(core.p1, c.p1);
            EXPECT_EQ(core.p2, c.p2);
            // The saw loops start their slope at -1 / slave period.
            if (c.loop == JwVcoLoop::FreeSaw || c.loop == JwVcoLoop::SyncSaw) {
                EXPECT_FLOAT_EQ(core.s, -1.0f / d->slavePeriod.current);
            }
            // Waves 1 and 2 rebuild the edge ring from edge 0. The free saw places edge 0 at -100,
            // and only the free loops apply the sub weights.
            if (c.wave == 1 || c.wave == 2) {
                EXPECT_EQ(core.cursor, &core.edges[0]);
                EXPECT_FALSE(core.edges[5].active) << "the ring is built anew";
                EXPECT_EQ(core.edges[0].time, c.sawRing ? -100.0f : 0.0f);
                EXPECT_NEAR(core.edges[0].weight, c.subWeights ? 1.5f : 1.0f, 1e-6f);
            }
        }
    }
}

TEST(JwVco, ControlStepsEvery41SamplesGlideTheBasePeriodOver100OfThem)
{
    // A glide runs over 100 control steps of 41 samples: 4100 samples from the first step to
    // landing.
    const double p0 = middlePeriod(44100);
    const struct {
        const char* what;
        int id, value;
        double target;
        int glide; // samples until the base period lands
    } cases[] = {
        {"octave up", 1, 4, p0 / 2, 4100},    {"octave down", 1, 2, p0 * 2, 4100},
        {"fifth up", 2, 19, p0 / std::exp2(7.0 / 12), 4100},
        {"fine has no base glide", 3, 0, p0, 0},
    };
    // Octave and semitone messages retarget the base period. Fine leaves the base period and
    // changes only the slave's target.
    for (const auto& c : cases) {
        ModuleRig rig(create_jw_vco, "44100 1024 osc");
        rig.fillAll(0.0f);
        const JwVcoData* d = jwVcoData(rig.module);
        rig.send(c.id, float(c.value), kPos);
        EXPECT_NEAR(d->basePeriod.target, c.target, 1e-5 * c.target) << c.what;
        std::vector<float> base, slave;
        stepSamples(rig, 4300, [&](int) {
            base.push_back(d->basePeriod.current);
            slave.push_back(d->slavePeriod.current);
        });
        // Control steps at samples 40, 81, 122, ... move the base period by equal steps.
        const double step = (c.target - p0) / 100.0;
        for (int i = 0; i < 4300; ++i) {
            // Index i holds the state after i + 1 samples, and the first control step runs at
            // index 40. The last of the 100 steps lands at index 40 + 99 * 41 = 4099, which is why
            // glide 4100 checks indices 4098 and 4099.
            const int steps = i < 40 ? 0 : std::min(100, (i - 40) / 41 + 1);
            EXPECT_NEAR(base[i], p0 + steps * step, 1e-4 * p0) << c.what << " at " << i;
        }
        if (c.glide) {
            EXPECT_NE(base[c.glide - 2], d->basePeriod.target) << c.what;
            EXPECT_EQ(base[c.glide - 1], d->basePeriod.target) << c.what;
        }
        // The slave follows each control step's target within 40 samples: fine tune lands after
        // one control step and 40 samples.
        const double fineTarget = c.id == 3 ? p0 * std::exp2(0.25) : c.target;
        EXPECT_NEAR(slave[4299], fineTarget, 1e-4 * fineTarget) << c.what;
        if (c.id == 3) {
            EXPECT_NEAR(slave[80], fineTarget, 1e-4 * fineTarget);
            EXPECT_NE(slave[79], slave[80]);
        }
    }

    // A wave message runs the control step on the very next sample; otherwise every 41.
    ModuleRig rig(create_jw_vco, "44100 1024 osc");
    rig.fillAll(0.0f);
    JwVcoData* d = jwVcoData(rig.module);
    rig.send(3, 0.0f, kPos);
    stepSamples(rig, 10);
    rig.send(4, 1.0f, kPos);
    rig.run(1);
    EXPECT_NEAR(d->slavePeriod.target, p0 * std::exp2(0.25), 1e-3);
    EXPECT_EQ(d->controlCountdown, 40);
}

TEST(JwVco, GateStartsThePitchEnvelopeWhileItsAmountReachesTwoHundredths)
{
    const int rate = 44100;
    // Amount modulator values are added to the amount, and a sum below 0.02 leaves the envelope
    // off, even when the sign is taken apart as for -1.5. Time modulator values act in octaves: +1
    // doubles 0.3 s, +10 is held to 10 s. The step counts fit time * rate / 40 truncated: 13230 /
    // 40 = 330.75 gives 330, and 0.6 s gives 661.
    const struct {
        const char* what;
        int amountId, amountKind;
        float amount;
        float amountModulator, timeModulator;
        int timePosition; // message 11, -1 for the default 0.3 s
        bool active;
        float start;
        int steps;
    } cases[] = {
        {"six octaves", 10, kFloat, 127, 0, 0, -1, true, 6.0f, 330},
        {"inverted", 22, kValue, -1.5f, 0, 0, -1, true, -1.5f, 330},
        {"too small", 22, kValue, 0.015f, 0, 0, -1, false, 0, 0},
        {"lifted by its modulator", 22, kValue, 0.015f, 0.01f, 0, -1, true, 0.025f, 330},
        {"cut by its modulator", 22, kValue, 0.5f, -0.6f, 0, -1, false, 0, 0},
        {"capped at six", 22, kValue, 5.0f, 3.0f, 0, -1, true, 6.0f, 330},
        {"time doubled", 22, kValue, 1.0f, 0, 1.0f, -1, true, 1.0f, 661},
        {"shortest time", 22, kValue, 1.0f, 0, 0, 0, true, 1.0f, 11},
        {"time capped at ten seconds", 22, kValue, 1.0f, 0, 10.0f, -1, true, 1.0f, 11025},
    };
    for (const auto& c : cases) {
        ModuleRig rig(create_jw_vco, "44100 1024 osc");
        rig.fillAll(0.0f);
        JwVcoData* d = jwVcoData(rig.module);
        rig.send(4, 2.0f, kPos); // free pulse
        rig.send(28, c.amountModulator);
        rig.send(29, c.timeModulator);
        if (c.timePosition >= 0)
            rig.send(11, float(c.timePosition), kPos);
        rig.send(c.amountId, c.amount, c.amountKind);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(d->envActive, c.active);
        stepSamples(rig, 30); // the wave message ran a control step at once; the next is at 41
        rig.fill(1, 1.0f);
        rig.run(1);
        // The gate latches on this very sample, without waiting for a control step, but only while
        // the envelope is enabled.
        EXPECT_EQ(d->gateLatch, c.active) << "the latch stays clear while disabled";
        EXPECT_NEAR(d->envCurrent, c.start, 1e-6f);
        EXPECT_EQ(d->envStepsLeft, c.steps);
        if (!c.active)
            continue;
        // Down by equal steps, one per control step; the gate held high does not restart it.
        stepSamples(rig, 41 * 10);
        // Each control step lowers the envelope by start / steps, so ten steps leave start * (1 -
        // 10 / steps).
        EXPECT_NEAR(d->envCurrent, c.start * (1.0f - 10.0f / float(c.steps)), 1e-5f);
        // In the free loops it raises the pitch by its value in octaves.
        EXPECT_NEAR(d->slavePeriod.target, std::max(4.0, middlePeriod(rate) * std::exp2(-d->envCurrent)), 1e-3);
        stepSamples(rig, 41 * c.steps);
        EXPECT_EQ(d->envStepsLeft, 0);
        EXPECT_NEAR(d->envCurrent, 0.0f, 1e-3f * std::fabs(c.start));
        // A new rising edge starts it again.
        rig.fill(1, 0.05f);
        rig.run(1);
        EXPECT_FALSE(d->gateLatch);
        rig.fill(1, 0.2f);
        // A full countdown keeps a control step off this sample, so the restarted values are read
        // before any decay.
        d->controlCountdown = 40;
        rig.run(1);
        EXPECT_NEAR(d->envCurrent, c.start, 1e-6f);
        EXPECT_EQ(d->envStepsLeft, c.steps);
    }

    // Disabling it clears a running envelope; in the synchronised loops it raises the ratio.
    ModuleRig rig(create_jw_vco, "44100 1024 osc");
    rig.fillAll(0.0f);
    JwVcoData* d = jwVcoData(rig.module);
    rig.send(22, 1.0f);
    rig.fill(1, 1.0f);
    stepSamples(rig, 41);
    EXPECT_NEAR(d->masterPeriod.target, middlePeriod(rate), 1e-3);
    EXPECT_NEAR(d->slavePeriod.target, middlePeriod(rate) / std::exp2(d->envCurrent), 1e-3);
    EXPECT_GT(d->envCurrent, 0.9f);
    // Value 0 disables the envelope and clears its level and count on the spot.
    rig.send(22, 0.0f);
    EXPECT_FALSE(d->envActive);
    EXPECT_EQ(d->envCurrent, 0.0f);
    EXPECT_EQ(d->envStepsLeft, 0);
    // While disabled the latch keeps what it held; enabled again, a low gate clears it.
    EXPECT_TRUE(d->gateLatch);
    rig.fill(1, 0.0f);
    rig.run(64);
    // While disabled, 64 low samples leave the latch set.
    EXPECT_TRUE(d->gateLatch);
    rig.send(22, 1.0f);
    // Once enabled again, one low sample clears it.
    rig.run(1);
    EXPECT_FALSE(d->gateLatch);
}

TEST(JwVco, PeriodsAndPulseLengthStayWithinTheirLimits)
{
    // Wild tuning and modulation, inputs jumping every 100 samples. Free waves never go below
    // 4 samples, synchronised slaves never beyond the master, pulse lengths stay within
    // [2, period - 2], and a new edge always starts within its sample: one overshooting its gap by
    // a sample or more starts at 0.99.
    struct Case {
        // One scenario: wave, sync, tuning, modulation depths, and two values per input that
        // alternate every 100 samples.
        const char* what;
        int wave;
        bool sync;
        int octave, semitone;
        float fm1, fm2, pwm; // messages 19, 20, 21 (values)
        float in2[2], in3[2], in4[2];
        bool sine;
    };
    const Case cases[] = {
        {"free pulse, far up", 2, false, 6, 127, 1, 1, 1, {0, 8}, {0, 6}, {-1, 1}, false},
        {"free pulse, sweeping", 2, false, 3, 12, 1, 2, 1, {-2, 2}, {-3, 3}, {-1, 1}, false},
        {"free saw", 1, false, 6, 60, 1, -2, 0, {0, 4}, {-6, 6}, {0, 0}, false},
        {"synchronised pulse", 2, true, 6, 40, 1, 3, 1, {-4, 4}, {-3, 8}, {-1, 1}, false},
        {"always synchronised pulse", 4, false, 0, 0, 1, 3, 1, {6, 10}, {-8, 8}, {-1, 1}, false},
        {"synchronised saw", 1, true, 6, 127, 1, 3, 0, {0, 4}, {-6, 6}, {0, 0}, false},
        {"sine far up", 0, false, 6, 127, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, true},
    };
    for (const Case& c : cases) {
        ModuleRig rig(create_jw_vco, "48000 1024 osc");
        rig.fillAll(0.0f);
        JwVcoData* d = jwVcoData(rig.module);
        rig.send(1, float(c.octave), kPos);
        rig.send(2, float(c.semitone), kPos);
        rig.send(19, c.fm1);
        rig.send(20, c.fm2);
        rig.send(21, c.pwm);
        rig.send(13, c.sync ? 1.0f : 0.0f, kPos);
        rig.send(4, float(c.wave), kPos);
        SCOPED_TRACE(c.what);
        int placedAt099 = 0;
        float lowest = 1e30f;
        for (int i = 0; i < 6000; ++i) {
            // k alternates 0 and 1 in blocks of 100 samples, so inputs 2 to 4 jump between their
            // pair.
            const int k = (i / 100) % 2;
            rig.fill(2, c.in2[k]);
            rig.fill(3, c.in3[k]);
            rig.fill(4, c.in4[k]);
            // A cursor that moves during the sample means a new edge was placed.
            const JwVcoEdge* before = d->core.cursor;
            rig.run(1);
            ASSERT_TRUE(std::isfinite(rig.out(1)[0])) << i;
            const float slave = d->slavePeriod.target;
            lowest = std::min(lowest, slave);
            if (c.sine)
                continue;
            if (c.sync || c.wave == 4) {
                // Synchronised slaves stay at or below the master's period, which is itself at
                // least 5 samples.
                ASSERT_LE(slave, std::max(d->masterPeriod.target, 5.0f)) << i;
                ASSERT_GE(d->masterPeriod.target, 5.0f) << i;
            }
            ASSERT_GE(slave, 4.0f) << i;
            if (c.wave != 1) {
                ASSERT_GE(d->pulseLength.target, 2.0f) << i;
                // Pulse lengths stay within [2, T - 2] of the limited slave period T.
                ASSERT_LE(d->pulseLength.target, slave - 2.0f) << i;
            }
            if (d->core.cursor != before) {
                // A new edge is placed less than one sample ahead and then advanced by one. A time
                // of exactly 1.99 marks an edge held to 0.99.
                ASSERT_LT(d->core.cursor->time, 2.0f) << i; // placed below one sample, then advanced
                placedAt099 += d->core.cursor->time == 0.99f + 1.0f ? 1 : 0;
            }
        }
        if (c.sine) {
            EXPECT_LT(lowest, 1.0f) << "the sine takes no lower limit";
        } else {
            // The free and synchronised waves reach the 4-sample floor exactly, at least once over
            // the run.
            EXPECT_NEAR(lowest, 4.0f, 1e-6f);
        }
        // Only the free waves are required to produce an edge held to 0.99.
        if (!c.sine && c.wave != 4 && !c.sync) {
            EXPECT_GT(placedAt099, 0);
        }
    }
}

TEST(JwVco, PulseLengthIsTheWidthOfTheSlavesOwnPeriodWithItsModulation)
{
    // Width 0.2 of the slave period before its limits, times (depth * 0.8 * in4 + 1), within
    // [2, T - 2] of the limited period T. A synchronised slave slower than its master is held to
    // the master's period, but its pulse keeps the width of its own.
    const struct {
        // share is the expected pulse length as a fraction of the limited slave period T. Its
        // value -2 stands for T - 2.
        const char* what;
        bool sync;
        float modulatorPitch, pwm, pwmModulator, in4;
        double share; // of T, or -2 for T - 2
    } cases[] = {
        {"free", false, 0, 0, 0, 0, 0.2},
        {"free, modulated", false, 0, 1, 0, 0.5f, 0.28},
        {"free, inverted modulation", false, 0, -1, 0, 0.5f, 0.12},
        {"free, by the modulator", false, 0, 0, 0.5f, 1, 0.28},
        {"synchronised", true, 0, 0, 0, 0, 0.2},
        {"synchronised, slave half the master's pitch", true, -0.5f, 0, 0, 0, 0.4},
        {"synchronised, slave far below", true, -0.9f, 0, 0, 0, -2},
    };
    for (const auto& c : cases) {
        ModuleRig rig(create_jw_vco, "44100 1024 osc");
        rig.fillAll(0.0f);
        rig.fill(4, c.in4);
        JwVcoData* d = jwVcoData(rig.module);
        rig.send(23, c.modulatorPitch);
        rig.send(21, c.pwm);
        rig.send(31, c.pwmModulator);
        rig.send(13, c.sync ? 1.0f : 0.0f, kPos);
        rig.send(4, 2.0f, kPos);
        // One sample runs the control step that the wave message scheduled.
        rig.run(1);
        const float t = d->slavePeriod.target;
        if (c.sync) {
            // The synchronised slave is p0 / (1 + modulator pitch), held to the master's p0.
            EXPECT_NEAR(t, std::min(middlePeriod(44100) / (1.0 + c.modulatorPitch), middlePeriod(44100)), 1e-3)
                << c.what;
        }
        const double expected = c.share < 0 ? t - 2.0 : c.share * t;
        EXPECT_NEAR(d->pulseLength.target, expected, 1e-4 * t) << c.what;
    }
}

TEST(JwVco, SwitchedOffWritesZerosOnceAndNeverTouchesOutputTwo)
{
    for (int wave : {0, 1, 2, 3, 4}) {
        ModuleRig rig(create_jw_vco_dc_fix, "44100 1024 osc");
        // Inputs at 0.3 so that the record sounds before it is switched off.
        rig.fillAll(0.3f);
        rig.send(4, float(wave), kPos);
        // Output 2 is filled with 42 beforehand so that any write to it would show.
        float* second = const_cast<float*>(rig.out(2));
        std::fill_n(second, ModuleRig::kBlock, 42.0f);
        float* first = const_cast<float*>(rig.out(1));
        const std::vector<float> sounding = rig.collect(1, 2048);
        EXPECT_GT(*std::max_element(sounding.begin() + 1024, sounding.end()), 0.1f) << wave;

        // Switched off, the first block is zeroed and silenced counts its 256 samples. first[256]
        // staying 5 shows that only the block is written.
        rig.send(65535, 0.0f, kPos);
        std::fill_n(first, ModuleRig::kBlock, 5.0f);
        rig.run(256);
        EXPECT_EQ(std::count(first, first + 256, 0.0f), 256) << wave;
        EXPECT_EQ(first[256], 5.0f);
        EXPECT_EQ(jwVcoData(rig.module)->silenced, 256);
        std::fill_n(first, ModuleRig::kBlock, 5.0f);
        // A second block no longer than the count already zeroed writes nothing. A block of 300,
        // longer than the 256 zeroed, is written again.
        rig.run(256); // already silent: nothing written
        EXPECT_EQ(first[0], 5.0f);
        rig.run(300); // a longer block is written
        EXPECT_EQ(std::count(first, first + 300, 0.0f), 300);

        // Switched on again, the count returns to 0.
        rig.send(65535, 1.0f, kPos);
        rig.run(512);
        EXPECT_EQ(jwVcoData(rig.module)->silenced, 0);
        EXPECT_EQ(std::count(second, second + ModuleRig::kBlock, 42.0f), ModuleRig::kBlock) << wave;
    }
}

TEST(JwVco, NoiseComesFromEachInstancesOwnGenerator)
{
    // Two records with identical settings produce different noise, because each has its own
    // generator.
    ModuleRig a(create_jw_vco, "44100 1024 a");
    ModuleRig b(create_jw_vco, "44100 1024 b");
    for (ModuleRig* rig : {&a, &b}) {
        rig->fillAll(0.0f);
        rig->send(4, 3.0f, kPos);
    }
    const std::vector<float> first = a.collect(1, 512);
    const std::vector<float> second = b.collect(1, 512);
    EXPECT_NE(first, second) << "instances do not repeat each other";

    // After seeding, each output sample advances the generator once. The 15 bits taken from it map
    // 0..32767 onto 0.9 down to about -0.9, since 32767 * 5.4933316e-5 ≈ 1.8.
    jwVcoData(a.module)->core.random.seed(1234u);
    uint32_t state = 1234u;
    for (float v : a.collect(1, 1000)) {
        state = state * 214013u + 2531011u;
        EXPECT_EQ(v, 0.9f - 5.4933316e-5f * float((state >> 16) & 0x7FFF));
    }
}

// The save text of a new record: 16 keys in a fixed order, with values in units such as semitones
// 0 rather than position 12.
constexpr const char* kDefaultState = "\t on_off                1\n"
                                      "\t semitones             0\n"
                                      "\t fine                  0\n"
                                      "\t octave                0\n"
                                      "\t wave_type             2\n"
                                      "\t freq_mod1             0\n"
                                      "\t freq_mod2             0\n"
                                      "\t pulse_width           0.2\n"
                                      "\t pulse_width_mod       0\n"
                                      "\t sub_amount            0.01\n"
                                      "\t pitch_env_amount      0.01\n"
                                      "\t pitch_env_time        0.3\n"
                                      "\t sync_on               0\n"
                                      "\t freq_mod2_inv         0\n"
                                      "\t pulse_width_mod_inv   0\n"
                                      "\t pitch_env_amount_inv  0\n";

// The save text after change(). Fine position 100 saves as (1.5625 - 1)^2 / 4 = 0.0791016. Value
// -0.5 on message 20 saves as freq_mod2 0.5 with freq_mod2_inv 1, and -2.5 on message 22 as amount
// 2.5 with its inversion flag.
constexpr const char* kChangedState = "\t on_off                1\n"
                                      "\t semitones             7\n"
                                      "\t fine                  0.0791016\n"
                                      "\t octave                2\n"
                                      "\t wave_type             1\n"
                                      "\t freq_mod1             0.25\n"
                                      "\t freq_mod2             0.5\n"
                                      "\t pulse_width           0.5\n"
                                      "\t pulse_width_mod       0.3\n"
                                      "\t sub_amount            1\n"
                                      "\t pitch_env_amount      2.5\n"
                                      "\t pitch_env_time        0.01\n"
                                      "\t sync_on               1\n"
                                      "\t freq_mod2_inv         1\n"
                                      "\t pulse_width_mod_inv   0\n"
                                      "\t pitch_env_amount_inv  1\n";

// The record's save text with a tab as the indent.
std::string saved(CModule* record)
{
    std::ostringstream out;
    record->saveState(record, out, "\t");
    return out.str();
}

// The messages behind kChangedState: positions for most, values for 20, 21 and 22.
void change(ModuleRig& rig)
{
    rig.send(1, 5.0f, kPos);
    rig.send(2, 19.0f, kPos);
    rig.send(3, 100.0f, kPos);
    rig.send(4, 1.0f, kPos);
    rig.send(5, 32.0f, kPos);
    rig.send(20, -0.5f);
    rig.send(7, 127.0f, kPos);
    rig.send(21, 0.3f);
    rig.send(17, 127.0f, kPos);
    rig.send(22, -2.5f);
    rig.send(11, 0.0f, kPos);
    rig.send(13, 1.0f, kPos);
}

TEST(JwVco, SavesSixteenKeysAndLoadsThemBack)
{
    ModuleRig fresh(create_jw_vco, "44100 1024 osc");
    EXPECT_EQ(saved(fresh.module), kDefaultState);
    // The indent, then a key field of 23 characters: a blank, the name, blanks.
    for (const char* line = kDefaultState; *line;) {
        const char* end = std::strchr(line, '\n');
        const std::string text(line, end);
        EXPECT_EQ(text.substr(0, 2), "\t ") << text;
        EXPECT_EQ(text[23], ' ') << text;
        EXPECT_NE(text[24], ' ') << text;
        line = end + 1;
    }

    ModuleRig original(create_jw_vco, "44100 1024 osc");
    change(original);
    EXPECT_EQ(saved(original.module), kChangedState);

    ModuleRig loaded(create_jw_vco, "44100 1024 osc");
    RecordingWriter writer;
    // With saved set and a host writer attached, loading reports the panel positions it sets.
    loaded.module->saved = 1;
    loaded.module->hostWriter = &writer;
    // An unknown key is skipped, and "}" ends the load. The word after it must stay unread in the
    // stream.
    std::istringstream in(std::string(kChangedState) + "\t unknown_key 12\n}\nafter");
    EXPECT_EQ(loaded.module->loadState(loaded.module, in), 0);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "after");
    EXPECT_EQ(saved(loaded.module), kChangedState);

    const JwVcoData* d = jwVcoData(loaded.module);
    // Loading selects the loop from wave 1 with sync on, and enables the envelope because 2.5 is
    // at least 0.02.
    EXPECT_EQ(d->loop, JwVcoLoop::SyncSaw) << "the load selects the loop";
    EXPECT_TRUE(d->envActive);
    EXPECT_NEAR(d->basePeriod.target, middlePeriod(44100) / std::exp2(2 + 7 / 12.0), 1e-3);
    // The loaded pitch only sets the base period's target; its current value glides from the
    // middle period.
    EXPECT_NEAR(d->basePeriod.current, middlePeriod(44100), 1e-3) << "a loaded pitch glides in";
    EXPECT_NEAR(d->pulseWidthBase, 0.2f, 1e-7f) << "only the width's ramp is loaded";
    // The sync ratio takes the sub amount's position.
    EXPECT_EQ(d->syncRatioParameter.getPosition(), d->subAmount.getPosition());
    EXPECT_EQ(d->syncRatio.target, d->syncRatioParameter.getValue());
    EXPECT_NEAR(d->core.edges[0].weight, 2.0f, 1e-6f) << "sub weights from the sub amount's value";

    // 17 reports, on_off first and 12 between 9 and 10. Each carries the position that the
    // original record's panel answers. Ids 17 to 22 are not reported, so the float panels are
    // compared directly.
    const std::vector<int> order = {65535, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 10, 11, 13, 14, 15, 16};
    ASSERT_EQ(writer.messages.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(writer.messages[i].parameterId, order[i]);
        EXPECT_EQ(writer.messages[i].moduleId, loaded.module->id);
        EXPECT_EQ(writer.messages[i].type, kGuiPosition);
        EXPECT_EQ(writer.messages[i].value.i, panelInt(original.module, order[i])) << order[i];
    }
    for (int id : {19, 20, 21, 22})
        EXPECT_EQ(panelFloat(loaded.module, id), panelFloat(original.module, id)) << id;

    // Not saved: nothing reported.
    ModuleRig quiet(create_jw_vco, "44100 1024 osc");
    RecordingWriter silentWriter;
    quiet.module->hostWriter = &silentWriter;
    std::istringstream again(std::string(kChangedState) + "}");
    quiet.module->loadState(quiet.module, again);
    EXPECT_TRUE(silentWriter.messages.empty());
}

TEST(JwVco, LoadingSpecialAndDamagedValues)
{
    const struct {
        const char* text;
        std::function<bool(const JwVcoData&)> check;
        const char* what;
    } cases[] = {
        {" pitch_env_amount 0.015 }", [](auto& d) { return !d.envActive; }, "below 0.02 it is off"},
        {" pitch_env_amount 0.02 }", [](auto& d) { return d.envActive; }, "from 0.02 on"},
        {" sub_amount 0.5 }",
         [](auto& d) {
             return d.syncRatioParameter.getPosition() == d.subAmount.getPosition() &&
                    d.syncRatio.target == d.syncRatioParameter.getValue() && d.core.edges[0].weight == 1.5f;
         },
         "sub amount moves the ratio"},
        {" on_off 0 }", [](auto& d) { return d.onOff.getPosition() == 0; }, "switched off"},
        {" wave_type 9 }", [](auto& d) { return d.waveType == 9 && d.loop == JwVcoLoop::SyncPulse; },
         "unknown wave keeps the loop"},
        {" octave 9 }", [](auto& d) { return d.octave == 3; }, "octave held to its range"},
        {" octave -70000 }", [](auto& d) { return d.octave == -3; }, "octave held to its range below"},
        {" pulse_width 7 }", [](auto& d) { return d.pulseWidth.target == 0.5f; }, "width held to its range"},
        {" pulse_width -1 }", [](auto& d) { return d.pulseWidth.target == 0.03649635f; }, "width held below"},
        {" fine nan freq_mod1 inf }", [](auto& d) { return std::isnan(d.fine); }, "not-a-number fine"},
        {" sync_on 2 freq_mod2_inv 5 pitch_env_amount_inv 0 }",
         [](auto& d) { return d.syncOn && d.freqMod2Sign == -1.0f && d.envAmountSign == 1.0f; }, "flags"},
        {" semitones", [](auto& d) { return d.semitones == 0; }, "a text ending early"},
    };
    for (const auto& c : cases) {
        ModuleRig rig(create_jw_vco, "44100 1024 osc");
        rig.fillAll(0.0f);
        std::istringstream in(c.text);
        rig.module->loadState(rig.module, in);
        EXPECT_TRUE(c.check(*jwVcoData(rig.module))) << c.what;
        // Whatever was loaded, the panel values are defined and the sound stays finite.
        for (int id = 1; id <= 22; ++id)
            panel(rig.module, id);
        for (float v : rig.collect(1, 4096))
            ASSERT_TRUE(std::isfinite(v)) << c.what;
    }
}

TEST(JwVco, MessagesOneToThreeReportThePitchWhenSaved)
{
    // Messages 1 to 3 report the pitch factor as id 9, but only once saved is set. Octave 5 gives
    // 2^2 = 4, semitone 24 gives 2^3 = 8, and fine 127 gives 2^3.24 ≈ 9.46, reported as 9. Message
    // 4 reports nothing.
    ModuleRig rig(create_jw_vco, "44100 1024 osc");
    RecordingWriter writer;
    rig.module->hostWriter = &writer;
    rig.send(1, 5.0f, kPos);
    EXPECT_TRUE(writer.messages.empty());
    rig.module->saved = 1;
    rig.send(1, 5.0f, kPos);
    rig.send(2, 24.0f, kPos);
    rig.send(3, 127.0f, kPos);
    rig.send(4, 1.0f, kPos);
    ASSERT_EQ(writer.messages.size(), 3u);
    const int expected[] = {4, 8, 9};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(writer.messages[i].parameterId, 9);
        EXPECT_EQ(writer.messages[i].value.i, expected[i]);
    }
}

TEST(JwVco, ResetLandsTheGlidesAndClearsEnvelopeAndFilter)
{
    ModuleRig rig(create_jw_vco_dc_fix, "44100 1024 osc");
    rig.fillAll(0.0f);
    JwVcoData* d = jwVcoData(rig.module);
    // Free pulse, envelope amount 2 and a high gate, so the envelope and the filter both hold
    // state before the reset.
    rig.send(4, 2.0f, kPos);
    rig.send(22, 2.0f);
    rig.fill(1, 1.0f);
    rig.run(100);
    // Octave 2 and semitones -12 give period p0 / 2^(2 - 1), and the 60 samples leave that glide
    // running.
    rig.send(1, 5.0f, kPos);
    rig.send(2, 0.0f, kPos);
    rig.send(7, 100.0f, kPos);
    rig.send(18, 100.0f, kPos);
    rig.run(60);
    const float y = d->core.y;
    const JwVcoEdge* cursor = d->core.cursor;
    ASSERT_TRUE(d->basePeriod.isRamping());
    rig.module->reset(rig.module);
    const double p = middlePeriod(44100) / std::exp2(2 - 1);
    // Reset lands the base and slave periods on their targets and keeps their glide lengths.
    for (const LinearRamp* r : {&d->basePeriod, &d->slavePeriod}) {
        EXPECT_NEAR(r->current, p, 1e-3);
        EXPECT_EQ(r->target, r->current);
        EXPECT_EQ(r->remaining, 0);
    }
    EXPECT_EQ(d->basePeriod.length, 100);
    EXPECT_EQ(d->slavePeriod.length, 40);
    for (const LinearRamp* r : {&d->pulseWidth, &d->pulseLength, &d->masterPeriod, &d->syncRatio, &d->dcCutoff}) {
        EXPECT_EQ(r->current, r->target);
        EXPECT_EQ(r->remaining, 0);
    }
    EXPECT_EQ(d->envCurrent, 0.0f);
    EXPECT_EQ(d->envStepsLeft, 0);
    EXPECT_EQ(d->dcFix.z1, 0.0f);
    EXPECT_EQ(d->dcFix.x1, 0.0f);
    // The loop's own state and edge cursor are left as they were.
    EXPECT_EQ(d->core.y, y) << "the loop keeps its state";
    EXPECT_EQ(d->core.cursor, cursor);

    // A new rate: the pitch keeps the construction rate; the envelope counts at the new one.
    rig.module->setSampleRate(rig.module, 88200);
    EXPECT_EQ(d->sampleRate, 88200.0f);
    rig.send(1, 3.0f, kPos); // octave 0, with the semitones still at -12
    EXPECT_NEAR(d->basePeriod.target, middlePeriod(44100) * 2.0, 1e-3);
    // A low sample, then a high one, makes the rising edge. The full countdown keeps a control
    // step off the gate sample.
    rig.fill(1, 0.0f);
    rig.run(1);
    rig.fill(1, 1.0f);
    d->controlCountdown = 40;
    rig.run(1);
    EXPECT_EQ(d->envStepsLeft, 661);
}

// Reports into storage reserved beforehand.
class FixedWriter : public QelGuiQueueWriter {
public:
    // Storage fixed in advance, so that a report does not allocate. Reports past 64 are dropped,
    // and write still returns 0.
    GuiValueMessage messages[64];
    int count = 0;
    int write(GuiValueMessage* message) override
    {
        if (count < 64)
            messages[count++] = *message;
        return 0;
    }
};

TEST(JwVco, ProcessingAndMessagesNeitherAllocateNorLock)
{
    // The watch is made after the rig and the writer, so only the messages, the processing and the
    // resets below are counted.
    ModuleRig rig(create_jw_vco_dc_fix, "48000 1024 osc");
    rig.fillAll(0.2f);
    FixedWriter writer;
    rig.module->saved = 1;
    rig.module->hostWriter = &writer;
    test::RealtimeWatch watch;
    for (int sync = 0; sync < 2; ++sync) {
        for (int wave = 0; wave <= 4; ++wave) {
            // Ids 1 to 22 get 50 + id: as a value for 19 to 22, as a float position for the rest.
            // Modulators 23 to 32 get 0.1.
            for (int id = 1; id <= 22; ++id)
                rig.send(id, 50.0f + id, id >= 19 ? kValue : kFloat);
            for (int id = 23; id <= 32; ++id)
                rig.send(id, 0.1f);
            rig.send(65535, 1.0f, kPos);
            rig.send(13, float(sync), kPos);
            rig.send(4, float(wave), kPos);
            // Three blocks of 512 samples for each wave, with and without sync, followed by a
            // reset.
            for (int b = 0; b < 3; ++b)
                rig.run(512);
            rig.module->reset(rig.module);
        }
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
    // At least one report reached the writer, so the reporting path ran while it was being
    // watched.
    EXPECT_GT(writer.count, 0);
}

} // namespace
} // namespace qel
