// The "reverberator" module: its prime lengths, its impulse response by hand and its decay time by
// scipy, the laws of its messages and modulation, the bypass fade, and its state text.
#include "modules/effects/reverbs/reverberator.h"

#include "feedback_reverb_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::Stereo;

// Rigs are built from "rate 1024 reverb"; data() reaches the module's ReverberatorData and
// panelValue reads the first member of the panel pair, whose second member flags an id with no
// panel.
struct ReverbRig : test::RecordRig {
    explicit ReverbRig(int rate = 44100)
        : RecordRig(create_reverberator, (std::to_string(rate) + " 1024 reverb").c_str())
    {
    }
    ReverberatorData& data() { return *reverberatorData(module); }
    int panelValue(int id) { return panel(id).first; }
};

// P1 and P2 are the two early tap lengths, l the four line lengths and s their all-pass lengths,
// in samples.
struct Lengths {
    int p1, p2;
    int l[4];
    int s[4];
};

void expectLengths(ReverbRig& rig, const Lengths& want, const std::string& what)
{
    const ReverberatorData& d = rig.data();
    EXPECT_EQ(d.earlyLength[0], want.p1) << what;
    EXPECT_EQ(d.earlyLength[1], want.p2) << what;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.length[i], want.l[i]) << what << ", line " << i + 1;
        EXPECT_EQ(d.allPassLength[i], want.s[i]) << what << ", line " << i + 1;
    }
}

// Fully rebuilt: the write, all-pass and read indices stand where a fresh network starts.
void expectFreshIndices(ReverbRig& rig, const std::string& what)
{
    const ReverberatorData& d = rig.data();
    // A fresh network writes the early buffer at 2 * P2 and reads its taps 2 * P1 and 2 * P2
    // behind, and each line's all-pass index trails its write index by the all-pass length.
    EXPECT_EQ(d.earlyWrite, 2 * d.earlyLength[1]) << what;
    EXPECT_EQ(d.earlyRead[0], 2 * (d.earlyLength[1] - d.earlyLength[0])) << what;
    EXPECT_EQ(d.earlyRead[1], 0) << what;
    EXPECT_EQ(d.readIndex, 0) << what;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.writeIndex[i], d.length[i]) << what;
        EXPECT_EQ(d.allPassIndex[i], d.length[i] - d.allPassLength[i]) << what;
    }
}

// Value messages carry the setting itself, where kMessagePosition carries a panel position.
void sendValue(ReverbRig& rig, int id, float value) { rig.send(id, value, kMessageValue); }

float peak(const std::vector<float>& v)
{
    float largest = 0.0f;
    for (float x : v)
        largest = std::max(largest, std::fabs(x));
    return largest;
}

// One row per size setting 0 to 3 at 44100 Hz, with the same all-pass lengths in each; k48000 is
// setting 1 at 48000 Hz, every length longer.
const Lengths kSetting[4] = {
    {859, 1213, {1669, 1987, 2357, 2819}, {257, 337, 631, 883}},
    {1327, 1867, {2579, 3061, 3643, 4337}, {257, 337, 631, 883}},
    {1987, 2797, {3863, 4597, 5449, 6491}, {257, 337, 631, 883}},
    {2647, 3733, {5153, 6131, 7283, 8669}, {257, 337, 631, 883}},
};
const Lengths k48000 = {1439, 2029, {2803, 3331, 3967, 4703}, {277, 367, 683, 953}};

// ---- lengths ----

TEST(ReverberatorLengths, SizeSettingsAndRatesGiveThePrimeLengths)
{
    struct Case {
        int rate;
        int setting; // -1: as created
        Lengths want;
        float ratio;
        int ratioPanel;
    } cases[] = {
        {44100, -1, kSetting[1], 1.0f, 54}, {44100, 0, kSetting[0], 0.65f, 29}, {44100, 2, kSetting[2], 1.5f, 90},
        {44100, 3, kSetting[3], 2.0f, 127}, {48000, -1, k48000, 1.0f, 54},
    };
    // ratioPanel follows id 11's position law, p = (ratio - 0.25) * 127 / 1.75 truncated: ratio 1
    // gives 54.4 so 54, 0.65 gives 29, 1.5 gives 90.7 so 90, and 2 gives 127.
    for (const Case& c : cases) {
        ReverbRig rig(c.rate);
        ASSERT_NE(rig.module, nullptr);
        // Setting -1 sends nothing and checks the lengths of a new module, whose panel shows
        // setting 1.
        if (c.setting >= 0)
            rig.send(1, static_cast<float>(c.setting), kMessagePosition);
        const std::string what = std::to_string(c.rate) + " Hz, setting " + std::to_string(c.setting);
        expectLengths(rig, c.want, what);
        expectFreshIndices(rig, what);
        EXPECT_EQ(rig.data().sizeRatio, c.ratio) << what;
        EXPECT_EQ(rig.panelValue(1), c.setting < 0 ? 1 : c.setting) << what;
        EXPECT_EQ(rig.panelValue(11), c.ratioPanel) << what;
    }
    // A rate change takes effect at the next rebuild, here the engine's reset.
    ReverbRig changed(44100);
    // setSampleRate alone keeps the old lengths until reset rebuilds the network.
    changed.module->setSampleRate(changed.module, 48000);
    expectLengths(changed, kSetting[1], "before the reset");
    changed.reset();
    expectLengths(changed, k48000, "44.1 kHz changed to 48 kHz");
    expectFreshIndices(changed, "44.1 kHz changed to 48 kHz");
}

// ---- impulse response ----

TEST(ReverberatorResponse, EarlyTapsOfALeftImpulseByHand)
{
    ReverbRig rig;
    const Stereo out = test::playImpulses(rig, 2400, {{{0, 1.0f}}});
    // The creation mix of 0.785398 gives a wet gain of sin(pi/4) / 4 = 0.1767767.
    const float wet = std::sin(0.7853982f) / 4.0f;
    // Up to sample 2322 only the dry sample and the two left taps sound, and the right output
    // stays zero throughout.
    for (int i = 0; i < 2322; ++i) {
        float want = 0.0f;
        if (i == 0)
            want = 0.7071068f; // dry, cos(pi/4)
        else if (i == 1327)
            want = 0.88f * wet; // tap P1 on the left, 0.1555635
        else if (i == 1867)
            want = 0.88f * wet * 0.2f; // tap P2 at 0.2 on the left, 0.0311127
        ASSERT_NEAR(out.left[i], want, 1e-7f) << "left, sample " << i;
        ASSERT_EQ(out.right[i], 0.0f) << "right, sample " << i;
    }
    EXPECT_NEAR(out.left[1327], 0.1555635f, 1e-7f);
    EXPECT_NEAR(out.left[1867], 0.0311127f, 1e-7f);
    // Line 1's all-pass output, L1 - S1 samples on, is the network's first arrival on both sides.
    EXPECT_NE(out.left[2322], 0.0f);
    EXPECT_NE(out.right[2322], 0.0f);
}

// The band below 1 kHz, under the damping's corner and mostly above the low cut's. The embedded
// all-passes give the modes loop delays around Li, so the energy decays some 4 to 9 % faster than a
// single delay of Li would; the tolerance covers that, not a missing t^1.5 (29 %) or a lost factor 2.
constexpr double kBand = 1000.0;
constexpr double kDecayTolerance = 0.12; // relative

Stereo impulseResponse(ReverbRig& rig, double seconds, int rate)
{
    // Both resets clear the lines, the second coming after the mix message, so the mix stands
    // fully wet from the first sample.
    rig.reset();
    rig.send(6, 127.0f, kMessagePosition); // fully wet
    rig.reset();
    // Both inputs get a unit impulse at sample 0; only the left response is measured.
    return test::playImpulses(rig, static_cast<int>(seconds * rate), {{{0, 1.0f}}, {{0, 1.0f}}});
}

TEST(ReverberatorResponse, LowBandDecaysInTheSizeRatioToTheOneAndAHalfTimesTheDecay)
{
    struct Case {
        int rate;
        int setting;
        float decay;
        float decayModulation;
        double expected; // seconds
    } cases[] = {
        {44100, 1, 1.0f, 0.0f, 1.0},
        {44100, 3, 1.0f, 0.0f, 2.0 * std::sqrt(2.0)},
        {44100, 0, 2.0f, 0.0f, 2.0 * 0.65 * std::sqrt(0.65)},
        {44100, 1, 1.0f, 1.0f, 2.0},  // a modulation of +1 doubles it
        {44100, 1, 3.0f, 1.0f, 4.2},  // up to the limit
        {96000, 1, 1.0f, 0.0f, 1.0},
    };
    std::vector<std::pair<std::vector<float>, double>> responses;
    // The expected time is the decay times the size ratio to the power 1.5: setting 3 (ratio 2)
    // gives 2 * sqrt(2) = 2.83 s, and setting 0 with decay 2 gives 2 * 0.65 * sqrt(0.65) = 1.05 s;
    // 96000 Hz must match 44100 Hz.
    for (const Case& c : cases) {
        ReverbRig rig(c.rate);
        rig.send(1, static_cast<float>(c.setting), kMessagePosition);
        sendValue(rig, 2, c.decay);
        // Id 2 + 2743 is the decay's modulation companion; each companion here sits 2743 above its
        // setting's id.
        sendValue(rig, 2 + 2743, c.decayModulation);
        // Each response lasts 0.8 of the expected time plus 0.3 s.
        responses.emplace_back(impulseResponse(rig, c.expected * 0.8 + 0.3, c.rate).left, c.rate);
    }
    // One script run measures all six responses, each with its own rate.
    const std::vector<double> t60 = test::lowBandDecayTimes(responses, kBand);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        EXPECT_NEAR(t60[k], c.expected, kDecayTolerance * c.expected)
            << c.rate << " Hz, setting " << c.setting << ", decay " << c.decay << " modulated by "
            << c.decayModulation;
    }
}

// ---- modulation ----

// Each companion acts as the setting it stands for: a twin given that setting directly has the same
// coefficients to the bit.
TEST(ReverberatorModulation, CompanionsScaleOrShiftTheirSettingsWithinTheRanges)
{
    struct Case {
        const char* what;
        int id;
        float setting;
        float modulation;
        float twinSetting;
    } cases[] = {
        {"decay doubled", 2, 1.0f, 1.0f, 2.0f},
        {"decay up to 4.2 s", 2, 3.0f, 1.0f, 4.2f},
        {"decay halved", 2, 1.0f, -1.0f, 0.5f},
        {"low cut doubled", 3, 50.0f, 1.0f, 100.0f},
        {"low cut up to 500 Hz", 3, 50.0f, 5.0f, 500.0f},
        {"cutoff halved", 4, 0.25f, 1.0f, 0.125f},
        {"cutoff down to 0.05", 4, 0.06f, 1.0f, 0.05f},
        {"cutoff doubled", 4, 0.2f, -1.0f, 0.4f},
        {"mix shifted", 6, 0.5f, 0.25f, 0.75f},
        {"mix up to pi/2", 6, 0.5f, 10.0f, 1.5707964f},
        {"mix down to 0", 6, 0.5f, -10.0f, 0.0f},
    };
    // Decay and low cut scale by 2 to the modulation (50 Hz moved by 5 would be 1600 Hz, held to
    // 500), the cutoff scales by 2 to minus the modulation with a floor of 0.05, and the mix
    // shifts by the modulation within 0 and pi/2.
    for (const Case& c : cases) {
        ReverbRig modulated, twin;
        sendValue(modulated, c.id, c.setting);
        sendValue(modulated, c.id + 2743, c.modulation);
        sendValue(twin, c.id, c.twinSetting);
        const ReverberatorData& a = modulated.data();
        const ReverberatorData& b = twin.data();
        // Coefficients and targets, not audio, are compared, and they must be equal to the bit.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(a.gain[i], b.gain[i]) << c.what;
            EXPECT_EQ(a.dampPole[i], b.dampPole[i]) << c.what;
            EXPECT_EQ(a.dampInput[i], b.dampInput[i]) << c.what;
        }
        EXPECT_EQ(a.lowCut, b.lowCut) << c.what;
        EXPECT_EQ(a.dry.target, b.dry.target) << c.what;
        EXPECT_EQ(a.wet.target, b.wet.target) << c.what;
    }
}

// ---- controls ----

TEST(ReverberatorControls, MixZeroPassesTheInputAndMixAtPiOverTwoIsAllWet)
{
    ReverbRig dryRig;
    // Position 0 means dry 1 and wet 0, so every sample passes through bit-exact and the reverb
    // adds nothing.
    dryRig.send(6, 0.0f, kMessagePosition);
    dryRig.reset();
    const std::vector<std::pair<int, float>> left = {{0, 1.0f}, {700, -0.5f}, {5000, 0.25f}};
    const std::vector<std::pair<int, float>> right = {{30, 0.75f}, {4000, -1.0f}};
    const Stereo passed = test::playImpulses(dryRig, 12000, {left, right});
    std::vector<float> wantLeft(12000, 0.0f), wantRight(12000, 0.0f);
    for (const auto& [at, v] : left)
        wantLeft[at] = v;
    for (const auto& [at, v] : right)
        wantRight[at] = v;
    EXPECT_EQ(passed.left, wantLeft);
    EXPECT_EQ(passed.right, wantRight);

    ReverbRig wetRig;
    wetRig.send(6, 127.0f, kMessagePosition);
    // Position 127 is a mix of pi/2: dry cos about 0 and wet sin / 4 = 0.25, and the reset puts
    // both gains at rest there.
    wetRig.reset();
    EXPECT_NEAR(wetRig.data().dry.current, 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(wetRig.data().wet.current, 0.25f);
    const Stereo wet = test::playImpulses(wetRig, 2000, {{{0, 1.0f}}, {{0, 1.0f}}});
    // The right output's taps carry no 0.88 factor: P1 at 0.2 gives 0.05 and P2 at full gives
    // 0.25.
    EXPECT_NEAR(wet.left[0], 0.0f, 1e-7f);
    EXPECT_NEAR(wet.right[0], 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(wet.left[1327], 0.22f);        // left: tap P1 at full, scaled by 0.88
    EXPECT_FLOAT_EQ(wet.left[1867], 0.22f * 0.2f); // tap P2 at 0.2
    EXPECT_FLOAT_EQ(wet.right[1327], 0.25f * 0.2f);
    EXPECT_FLOAT_EQ(wet.right[1867], 0.25f);
}

// Messages that must not disturb a running tail: the twin that never got them plays the same.
TEST(ReverberatorControls, SizeMessagesWithinTheRangeInForceAndEmptyStateBlocksChangeNothing)
{
    struct Case {
        const char* what;
        int kind;
        float value;   // size message; a load when the block is given
        const char* block;
        float size;    // the stored size value afterwards
        int panel;
    } cases[] = {
        {"setting 1 again, integer", kMessagePosition, 1.0f, nullptr, 48.0f / 127.0f, 1},
        {"setting 1 again, float", kMessagePositionFloat, 1.0f, nullptr, 48.0f / 127.0f, 1},
        {"setting 1 again, value", kMessageValue, 1.0f, nullptr, 48.0f / 127.0f, 1},
        {"setting 4", kMessagePosition, 4.0f, nullptr, 144.0f / 127.0f, 3},
        {"a block of unknown names", 0, 0.0f, "tempo 120\n  sizes 3\n  decays 4.1", 48.0f / 127.0f, 1},
        {"an empty block", 0, 0.0f, "", 48.0f / 127.0f, 1},
    };
    const std::vector<std::vector<std::pair<int, float>>> impulse = {{{0, 1.0f}}, {{0, -0.5f}}};
    // Rig and twin play the same impulse, only the rig gets the message or block, and equal
    // 6000-sample tails show the network was neither rebuilt nor disturbed.
    for (const Case& c : cases) {
        ReverbRig rig, twin;
        const Stereo before = test::playImpulses(rig, 3000, impulse);
        test::playImpulses(twin, 3000, impulse);
        rig.takeReports();
        if (c.block) {
            rig.load(c.block);
            // A load reports the ids 2, 4, 5, 1, 3, 6, 7 in that order, even when its block names
            // nothing the module knows.
            EXPECT_EQ(rig.takeReports(), (std::vector<int>{2, 4, 5, 1, 3, 6, 7})) << c.what;
        } else {
            rig.send(1, c.value, c.kind);
        }
        // Setting 4 is stored as 144 / 127 and shows as 3 on the panel, yet the ratio stays 1 and
        // the lengths stay those of setting 1.
        EXPECT_EQ(rig.data().sizeRatio, 1.0f) << c.what;
        EXPECT_FLOAT_EQ(rig.data().size.getValue(), c.size) << c.what;
        EXPECT_EQ(rig.panelValue(1), c.panel) << c.what;
        expectLengths(rig, kSetting[1], c.what);
        const Stereo a = test::playImpulses(rig, 6000, {});
        const Stereo b = test::playImpulses(twin, 6000, {});
        EXPECT_EQ(a.left, b.left) << c.what;
        EXPECT_EQ(a.right, b.right) << c.what;
        EXPECT_GT(peak(a.left), 1e-3f) << c.what << ": the tail rings on";
    }
    // Crossing into another range rebuilds and so clears the tail.
    ReverbRig crossed;
    test::playImpulses(crossed, 3000, impulse);
    // Setting 2 lies in another range, so the network rebuilds; the fully wet mix leaves no dry
    // part to hide a tail.
    crossed.send(1, 2.0f, kMessagePosition);
    crossed.send(6, 127.0f, kMessagePosition);
    crossed.reset();
    const Stereo silent = test::playImpulses(crossed, 3000, {});
    EXPECT_LT(peak(silent.left), 1e-15f);
}

// Off: dry glides to 1 and wet to 0 over trunc(0.1 rate) samples, then the inputs are copied and the
// network stands still. On during the glide: from dry 1 and wet 0 towards the mix.
TEST(ReverberatorControls, SwitchingOffFadesBeforeTheBypassCopyAndOnRestartsFromDry)
{
    struct Case {
        int rate;
        int changedTo; // 0: no rate change
    } cases[] = {{44100, 0}, {48000, 0}, {44100, 96000}};
    for (const Case& c : cases) {
        ReverbRig rig(c.rate);
        int rate = c.rate;
        if (c.changedTo) {
            rig.module->setSampleRate(rig.module, c.changedTo);
            rig.reset();
            rate = c.changedTo;
        }
        const std::string what = std::to_string(c.rate) + " Hz to " + std::to_string(rate) + " Hz";
        std::mt19937 random(7);
        test::playNoise(rig, 3000, random);
        rig.send(7, 0.0f, kMessagePosition);
        EXPECT_EQ(rig.panelValue(7), 0) << what;
        // trunc(0.1 * rate): 4410 samples at 44100 Hz, 4800 at 48000 and 9600 after the change to
        // 96000.
        const int fade = static_cast<int>(0.1 * rate);
        test::playNoise(rig, fade - 1, random);
        // fade - 1 samples leave one step in each glide; the next sample reaches dry 1 and wet 0
        // and ends the fade-out.
        EXPECT_EQ(rig.data().dry.remaining, 1) << what;
        EXPECT_EQ(rig.data().wet.remaining, 1) << what;
        EXPECT_TRUE(rig.data().fadingOut) << what;
        test::playNoise(rig, 1, random);
        EXPECT_EQ(rig.data().dry.current, 1.0f) << what;
        EXPECT_EQ(rig.data().wet.current, 0.0f) << what;
        EXPECT_FALSE(rig.data().fadingOut) << what;
        // The copy: outputs are the inputs, and the network keeps its place.
        const int write = rig.data().earlyWrite;
        std::vector<float> played;
        // In bypass the left output equals input 1 bit-exact, and an unmoved earlyWrite shows the
        // network is not run.
        const Stereo copied = test::playNoise(rig, 2000, random, &played);
        EXPECT_EQ(copied.left, played) << what;
        EXPECT_EQ(rig.data().earlyWrite, write) << what;

        // On, off, and on again halfway through the fade.
        rig.send(7, 1.0f, kMessagePosition);
        // 5 / 4 of a fade finishes the glide on; then half a fade of switching off is cut short by
        // switching on again.
        test::playNoise(rig, 5 * fade / 4, random);
        rig.send(7, 0.0f, kMessagePosition);
        test::playNoise(rig, fade / 2, random);
        rig.send(7, 1.0f, kMessagePosition);
        const ReverberatorData& d = rig.data();
        // Switching on mid-fade does not reverse from where the gains stood: it restarts at dry 1
        // and wet 0 with a full fade towards cos(pi/4) and sin(pi/4) / 4.
        EXPECT_EQ(d.dry.current, 1.0f) << what;
        EXPECT_EQ(d.wet.current, 0.0f) << what;
        EXPECT_FLOAT_EQ(d.dry.target, std::cos(0.7853982f)) << what;
        EXPECT_FLOAT_EQ(d.wet.target, std::sin(0.7853982f) / 4.0f) << what;
        EXPECT_EQ(d.dry.remaining, fade) << what;
        EXPECT_EQ(rig.panelValue(7), 1) << what;
        // Switched on, the lines start empty.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::count(d.line[i], d.line[i] + ReverberatorData::kLineSize, 0.0f), ReverberatorData::kLineSize)
                << what;
    }
}

// ---- state ----

const char* const kStateAtCreation = "   decay            1\n"
                                     "   cutoff           0.25\n"
                                     "   diffusion        -0.4\n"
                                     "   size             0.377953\n"
                                     "   size_ratio       1\n"
                                     "   low_freq_cutoff  50\n"
                                     "   mix              0.785398\n"
                                     "   bypass           0\n";

TEST(ReverberatorState, CreationGivesItsSettingsPanelValuesAndParameterList)
{
    ReverbRig rig;
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(rig.module->inputCount, 2);
    EXPECT_EQ(rig.module->outputCount, 2);
    EXPECT_STREQ(rig.module->typeName, "reverberator");
    EXPECT_EQ(rig.saveText(), kStateAtCreation);
    // Exponential positions: trunc(127 ln(value / min) / ln(max / min) + 0.4); cutoff reads reversed.
    const std::pair<int, int> panels[] = {{1, 1}, {2, 49}, {3, 36}, {4, 127 - 89}, {5, 80}, {6, 64}, {7, 1}, {11, 54}};
    for (const auto& [id, value] : panels)
        EXPECT_EQ(rig.panel(id), std::make_pair(value, 0)) << "id " << id;
    // Ids without a panel, 2745 among them, answer with the second member set to 1.
    for (int id : {0, 8, 9, 10, 12, 2745, 65535})
        EXPECT_EQ(rig.panel(id).second, 1) << "id " << id;
    std::vector<std::string> names;
    for (ParameterEntry* e = rig.module->parameters->first; e; e = e->next)
        names.emplace_back(e->parameter->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"decay", "decay_auto_modulator", "cutoff", "cutoff_auto_modulator",
                                               "low_freq_cutoff", "low_freq_cutoff_auto_modulator", "diffusion",
                                               "mix", "mix_auto_modulator"}));
    EXPECT_EQ(rig.data().mix.getDisplayKind(), 2);
}

TEST(ReverberatorState, SavedTextsLoadBackAndTheSavedRatioWinsOverTheSize)
{
    struct Case {
        const char* text;
        float ratio;
        int setting; // the size row whose lengths it runs with
        bool bypassed;
    } cases[] = {
        {kStateAtCreation, 1.0f, 1, false},
        // The multi-effect's three rooms.
        {"   decay            1.60371\n   cutoff           0.187834\n   diffusion        -0.390787\n"
         "   size             0.377953\n   size_ratio       1\n   low_freq_cutoff  61.0036\n"
         "   mix              0.346317\n   bypass           0\n",
         1.0f, 1, false},
        {"   decay            1.75926\n   cutoff           0.17789\n   diffusion        -0.512835\n"
         "   size             0.629921\n   size_ratio       1.5\n   low_freq_cutoff  69.2457\n"
         "   mix              0.346317\n   bypass           0\n",
         1.5f, 2, false},
        {"   decay            2.7948\n   cutoff           0.135532\n   diffusion        -0.493307\n"
         "   size             0.88189\n   size_ratio       2\n   low_freq_cutoff  74.7162\n"
         "   mix              0.346317\n   bypass           0\n",
         2.0f, 3, false},
        // A size value of setting 1 with a saved ratio of 2 runs at t = 2.
        {"   decay            1\n   cutoff           0.25\n   diffusion        -0.4\n"
         "   size             0.377953\n   size_ratio       2\n   low_freq_cutoff  50\n"
         "   mix              0.785398\n   bypass           1\n",
         2.0f, 3, true},
    };
    // Each text loads into a fresh rig, must report the same id order as any load, and must save
    // back to the same text.
    for (const Case& c : cases) {
        ReverbRig rig;
        rig.takeReports();
        rig.load(c.text);
        EXPECT_EQ(rig.takeReports(), (std::vector<int>{2, 4, 5, 1, 3, 6, 7})) << c.text;
        EXPECT_EQ(rig.data().sizeRatio, c.ratio) << c.text;
        // The last text pairs setting 1's size with a saved ratio of 2 and runs with setting 3's
        // lengths, so the ratio, not the size, decides the lengths.
        expectLengths(rig, kSetting[c.setting], c.text);
        EXPECT_EQ(rig.data().bypassed, c.bypassed) << c.text;
        EXPECT_EQ(rig.saveText(), c.text);
        // The mix is loaded at rest.
        EXPECT_FALSE(rig.data().dry.isRamping()) << c.text;
        // A load puts the mix at rest: dry equals the cosine of the loaded mix with no glide.
        EXPECT_FLOAT_EQ(rig.data().dry.current, std::cos(rig.data().mix.getValue())) << c.text;
    }
    // A block without a "bypass" line switches a bypassed record on; unsaved records don't report.
    ReverbRig quiet;
    // With saved at 0 the record sends no reports.
    quiet.module->saved = 0;
    quiet.send(7, 0.0f, kMessagePosition);
    // A block without a bypass line switches the bypassed rig back on.
    quiet.load("decay 2");
    EXPECT_FALSE(quiet.data().bypassed);
    EXPECT_TRUE(quiet.takeReports().empty());
}

// Ratios outside 0.25..2 and rates whose lines would pass the memories are held to them.
TEST(ReverberatorState, RatiosAndRatesBeyondTheMemoriesAreHeldAndRunFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int rate;
        const char* block; // loaded, or null for a value message of id 11
        float value;
        float ratio;
    } cases[] = {
        {44100, nullptr, 0.0f, 0.25f},    {44100, nullptr, -3.0f, 0.25f},  {44100, nullptr, 7.0f, 2.0f},
        {44100, nullptr, nan, 0.25f},     {44100, "size_ratio -1", 0, 0.25f}, {44100, "size_ratio 1e30", 0, 2.0f},
        {44100, "size_ratio nan", 0, 0.25f}, {4000, nullptr, 0.25f, 0.25f}, {384000, nullptr, 2.0f, 2.0f},
        {768000, nullptr, 2.0f, 2.0f},    {2000000, nullptr, 0.25f, 0.25f}, {10000000, nullptr, 0.25f, 0.25f},
    };
    // Ratios are held to 0.25..2, with 0, negative values and NaN going to 0.25 and 1e30 to 2. At
    // rates from 4 kHz to 10 MHz the early lengths stay under half the early memory, since reads
    // reach 2 * P back; the lines stay under kLineSize, and each all-pass stays above 0 and
    // shorter than its line.
    for (const Case& c : cases) {
        ReverbRig rig(c.rate);
        if (c.block)
            rig.load(c.block);
        else
            sendValue(rig, 11, c.value);
        const std::string what = std::to_string(c.rate) + " Hz, " + (c.block ? c.block : std::to_string(c.value));
        const ReverberatorData& d = rig.data();
        EXPECT_EQ(d.sizeRatio, c.ratio) << what;
        for (int p : d.earlyLength) {
            EXPECT_GE(p, 0) << what;
            EXPECT_LT(p, ReverberatorData::kEarlySize / 2) << what;
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_LT(d.length[i], ReverberatorData::kLineSize) << what;
            EXPECT_GT(d.length[i], d.allPassLength[i]) << what;
            EXPECT_GT(d.allPassLength[i], 0) << what;
        }
        std::mt19937 random(5);
        // 20000 samples of noise must stay finite and under 100.
        const Stereo out = test::playNoise(rig, 20000, random);
        const auto finite = [](const std::vector<float>& v) {
            return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x) && std::fabs(x) < 100.0f; });
        };
        EXPECT_TRUE(finite(out.left) && finite(out.right)) << what;
    }
    // The position form of id 11: 0.25 + p * 1.75 / 127.
    ReverbRig positioned;
    // Position 127 gives 0.25 + 127 * 1.75 / 127 = 2, and position 0 gives 0.25.
    positioned.send(11, 127.0f, kMessagePosition);
    EXPECT_FLOAT_EQ(positioned.data().sizeRatio, 2.0f);
    EXPECT_EQ(positioned.panelValue(11), 127);
    positioned.send(11, 0.0f, kMessagePositionFloat);
    EXPECT_FLOAT_EQ(positioned.data().sizeRatio, 0.25f);
    EXPECT_EQ(positioned.panelValue(11), 0);
}

TEST(ReverberatorState, FactoryRefusesLinesWithoutAPositiveRateOrAName)
{
    // A rate of 0, a negative or NaN rate, a missing name and an empty line each yield no module
    // and an engine diagnostic naming the reverberator.
    for (const char* line : {"0 1024 reverb", "-44100 1024 reverb", "44100 1024", "", "nan 1024 reverb"}) {
        clearEngineDiagnostic();
        EXPECT_EQ(create_reverberator(line), nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()).find("reverberator"), std::string::npos) << line;
    }
}

// Blocks and messages on the audio thread neither allocate nor lock.
TEST(ReverberatorRealtime, BlocksAndMessagesDoNotAllocate)
{
    ReverbRig rig;
    std::mt19937 random(1);
    test::playNoise(rig, 1024, random);
    ParameterMessage m{};
    m.kind = kMessagePosition;
    m.moduleId = rig.module->id;
    test::RealtimeWatch watch;
    // Every panel id, and the companions 2745 and 2749 of decay and mix, gets position 3 with a
    // block after each, all under the watch.
    for (int id : {1, 2, 3, 4, 5, 6, 7, 11, 2745, 2749}) {
        m.parameterId = id;
        m.value.i = 3;
        rig.module->handleMessage(rig.module, &m);
        rig.run(512);
    }
    m.parameterId = 7;
    // Switching off is followed by 12 blocks of 512 samples, 6144 in all, past the 4410-sample
    // fade and into the bypass copy.
    m.value.i = 0;
    rig.module->handleMessage(rig.module, &m);
    for (int block = 0; block < 12; ++block)
        rig.run(512);
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
