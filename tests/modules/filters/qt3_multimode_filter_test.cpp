// The QT3 multimode filter and the frame it shares with the KX3: factory, control sub-blocks, cutoff
// and Q laws, filter selection, vowel controls, type changes, the on/off fade and the state text.
#include "modules/filters/qt3_multimode_filter.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modules/registry/module_types.h"
#include "modules/filters/multimode_filter_rig.h"
#include "dsp/fast_pow2.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qel;
using qel::test::FilterRig;
using qel::test::noise;
using qel::test::RiggedFilter;
using Frame = MultimodeFilterFrame;

// The rows of the extra module types list the ports these classes have.
static_assert(extraRowMatches<QT3MultimodeFilter>("qt3_multimode_filter"));
// Both filter types are checked at compile time, so a port list that drifts from its registry row
// stops the build rather than failing a test.
static_assert(extraRowMatches<KX3MultimodeFilter>("kx3_multimode_filter"));

// Pairs a type id with its factory, so every test below runs the same checks on the QT3 and on the
// KX3.
struct FactoryRow {
    const char* typeId;
    ModuleFactory factory;
};
const FactoryRow kFactories[] = {{"qt3_multimode_filter", create_qt3_multimode_filter},
                                 {"kx3_multimode_filter", create_kx3_multimode_filter}};

// Names in the state text, in the order the lines come.
std::vector<std::string> savedNames(CModule* record)
{
    // The state is written with an empty indent, then read back line by line; a line such as "
    // cutoff 2500" gives the name "cutoff".
    std::ostringstream out;
    writeModuleState(record, out, "");
    std::istringstream lines(out.str());
    std::string line;
    std::vector<std::string> names;
    // The first two lines are skipped without being checked, so an extra line before the "{" would
    // make the first parameter name go missing.
    std::getline(lines, line); // header
    std::getline(lines, line); // "{"
    // Reading stops at the closing "}" or at the end of the text, whichever comes first.
    while (std::getline(lines, line) && line != "}") {
        std::istringstream words(line);
        std::string name;
        words >> name;
        names.push_back(name);
    }
    return names;
}

// A creation line is "rate block name"; the expected mix length is the rate times 0.05, truncated:
// 22050 gives 1102, and 10 gives 0. Without a name the instance name is empty.
TEST(MultimodeFilterFactories, BuildSevenInputsOneOutputAndRefuseLinesWithoutARate)
{
    struct Case {
        const char* line;
        int rate;
        const char* name;
        int mixLength;
    };
    const Case cases[] = {
        {"44100 1024 vcf1", 44100, "vcf1", 2205},
        {"48000 1024 vcf2", 48000, "vcf2", 2400},
        {"22050 512 vcf3", 22050, "vcf3", 1102},
        {"10 1024 slow", 10, "slow", 0},
        {"44100 1024", 44100, "", 2205},
    };
    for (const FactoryRow& type : kFactories) {
        for (const Case& c : cases) {
            CModule* record = type.factory(c.line);
            ASSERT_NE(record, nullptr) << type.typeId << ": " << c.line;
            // Both factories' modules are read through the shared frame type.
            const auto* filter = static_cast<Frame*>(adaptedModule(record));
            EXPECT_STREQ(record->typeName, type.typeId);
            EXPECT_STREQ(record->instanceName, c.name);
            EXPECT_EQ(record->inputCount, 7);
            EXPECT_EQ(record->outputCount, 1);
            EXPECT_EQ(filter->sampleRate(), c.rate);
            EXPECT_EQ(filter->rampCount(), Frame::kRampCount);
            EXPECT_EQ(filter->mixLength, c.mixLength) << c.line;
            // A new module starts active at full mix with a kernel reset and a mix snap pending,
            // which is why its first block never fades.
            EXPECT_TRUE(filter->resetKernels);
            EXPECT_TRUE(filter->snapMix);
            EXPECT_TRUE(filter->active);
            EXPECT_EQ(filter->mix, 1.0f);
            freeModuleRecord(record);
        }
        // A zero, negative, empty or non-numeric rate must be refused with a null record.
        for (const char* refused : {"0 1024 f", "-48000 1024 f", "", "rate 1024 f"}) {
            // The diagnostic is cleared first, so the search below only sees the message from this
            // call, which must name the type.
            clearEngineDiagnostic();
            EXPECT_EQ(type.factory(refused), nullptr) << refused;
            EXPECT_NE(std::string(engineDiagnostic()).find(type.typeId), std::string::npos);
        }
    }
}

TEST(MultimodeFilterState, TextHoldsParametersAndCompanionsByNameInOrder)
{
    // These are the 17 names both types write; the KX3 writes its four extra parameters after
    // "resp".
    const std::vector<std::string> shared = {
        "on_off", "cutoff", "cutoff_auto_modulator", "resonance", "resonance_auto_modulator", "kbd_cutoff",
        "lfo_cutoff", "lfo_cutoff_auto_modulator", "env_cutoff", "env_cutoff_auto_modulator", "kbd_Q", "lfo_Q",
        "lfo_Q_auto_modulator", "env_Q", "env_Q_auto_modulator", "type", "resp"};
    std::vector<std::string> kx3 = shared;
    kx3.insert(kx3.end(), {"drive", "ladder_emphasis", "slave_mode", "slave_ratio"});
    // Each id must resolve to an entry whose parameter carries exactly the listed name.
    const std::vector<std::pair<int, const char*>> ids = {
        {65535, "on_off"},          {2, "cutoff"},     {2745, "cutoff_auto_modulator"},
        {3, "resonance"},           {2746, "resonance_auto_modulator"},
        {4, "kbd_cutoff"},          {6, "lfo_cutoff"}, {2749, "lfo_cutoff_auto_modulator"},
        {8, "env_cutoff"},          {2751, "env_cutoff_auto_modulator"},
        {10, "kbd_Q"},              {12, "lfo_Q"},     {2755, "lfo_Q_auto_modulator"},
        {14, "env_Q"},              {2757, "env_Q_auto_modulator"},
        {16, "type"},               {17, "resp"}};

    for (const FactoryRow& type : kFactories) {
        CModule* record = type.factory("44100 1024 vcf");
        record->saved = 1;
        const bool isKx3 = std::string(type.typeId) == "kx3_multimode_filter";
        // The whole list is compared in order, so reordering or renaming a parameter changes the
        // saved text and fails here.
        EXPECT_EQ(savedNames(record), isKx3 ? kx3 : shared) << type.typeId;
        for (const auto& [id, name] : ids) {
            ParameterEntry* entry = findParameterEntry(record, id);
            ASSERT_NE(entry, nullptr) << id;
            EXPECT_STREQ(entry->parameter->getName(), name);
        }

        // Values come back by name; loading "type" asks for the kernel reset like a message does.
        std::ostringstream before;
        auto* filter = static_cast<Frame*>(adaptedModule(record));
        RiggedFilter handle{record, filter};
        handle.set(Frame::kCutoffId, 2500.0f);
        // A modulation of lfo_cutoff is saved under its auto_modulator companion, as the second
        // search below shows.
        handle.modulate(Frame::kLfoCutoffId, -0.5f);
        handle.set(Frame::kTypeId, 3.0f);
        handle.set(Frame::kOnOffId, 0.0f);
        writeModuleState(record, before, "");
        // Values are written after a three-space indent in their shortest form: 2500 as "2500" and
        // -0.5 as "-0.5".
        EXPECT_NE(before.str().find("   cutoff 2500\n"), std::string::npos) << before.str();
        EXPECT_NE(before.str().find("   lfo_cutoff_auto_modulator -0.5\n"), std::string::npos) << before.str();

        CModule* copy = type.factory("44100 1024 vcf");
        copy->saved = 1;
        auto* copied = static_cast<Frame*>(adaptedModule(copy));
        // The flag is cleared after construction, so the check below proves it was set again by
        // loading "type", not left over from the factory.
        copied->resetKernels = false;
        std::istringstream in(before.str());
        readModuleState(copy, in, false);
        std::ostringstream after;
        writeModuleState(copy, after, "");
        // The round trip must be exact: the copy writes the same text, byte for byte, as the
        // record it was loaded from.
        EXPECT_EQ(after.str(), before.str());
        EXPECT_TRUE(copied->resetKernels);
        EXPECT_EQ(copied->type.value, 3.0f);
        freeModuleRecord(record);
        freeModuleRecord(copy);
    }
}

// Expected sub-block lengths of one block; every sub-block (even an empty one) steps the ramps once.
TEST(MultimodeFilterSubBlocks, ControlsAreSampledOncePerMillisecondPiece)
{
    // lengths lists the samples in each control piece of one block; the lengths must add up to the
    // block size (checked below), and zero stands for a piece that runs empty.
    struct Case {
        int rate;
        int count;
        std::vector<int> lengths;
    };
    const Case cases[] = {
        {44100, 512, {44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 28}},
        {48000, 512, {48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 32}},
        {8000, 60, {9, 9, 9, 9, 9, 9, 6, 0}}, // the last piece runs empty
        {300000, 512, {257, 255}},            // longer than 256 samples
        {1000000, 512, {512}},
        {500, 7, {2, 2, 2, 1, 0, 0, 0}},      // below 1 kHz: one sample per millisecond
        {44100, 1, {1}},
    };
    for (const Case& c : cases) {
        FilterRig rig;
        RiggedFilter& f = rig.add(create_qt3_multimode_filter, c.rate);
        rig.wire();
        // With kbd_cutoff at 1, each piece's cutoff follows input 2 at one octave per unit, so the
        // reference can tell which sample each piece read.
        f.set(Frame::kKbdCutoffId, 1.0f);

        // One reference low-pass is kept across all pieces and both blocks, so its memories carry
        // on exactly as the module's do.
        SvfLowPass2 reference;
        reference.prepare(static_cast<float>(c.rate));
        auto runBlock = [&](unsigned seed) {
            const auto audio = noise(c.count, seed);
            std::vector<float> keys(c.count);
            for (int i = 0; i < c.count; ++i)
                keys[i] = -1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(c.count);
            f.setInput(1, audio);
            f.setInput(2, keys);
            const auto out = f.run(c.count);

            std::vector<float> expected;
            int start = 0;
            for (int length : c.lengths) {
                if (length == 0)
                    continue;
                // The reference takes the key at each piece's first sample: -1 gives 1000 * 2^-1 =
                // 500 Hz, floored at 20. fastPow2 is used because the outputs are compared
                // exactly.
                reference.cutoff.setTarget(std::max(20.0f, 1000.0f * fastPow2(keys[start])));
                reference.q.setTarget(1.0f);
                reference.input = audio.data() + start;
                // Empty pieces are skipped here; they change no output, but they still count as
                // ramp steps below.
                reference.process(length);
                expected.insert(expected.end(), reference.output, reference.output + length);
                start += length;
            }
            ASSERT_EQ(start, c.count);
            EXPECT_EQ(out, expected) << c.rate << " Hz, " << c.count;
        };
        runBlock(1);
        // A glide to a Q amount whose input stays silent shows how many steps the block took.
        f.set(Frame::kLfoQId, 100.0f);
        runBlock(2);
        const int steps = static_cast<int>(c.lengths.size());
        // Every piece steps the ramp once. At 44100 Hz a 512-sample block has 12 pieces, leaving
        // 38 steps; the 500 Hz case has 7, three of them empty, leaving 43. The count never goes
        // below 0.
        EXPECT_EQ(f.filter->lfoQ.ramp.remaining, std::max(0, 50 - steps)) << c.rate << " Hz, " << c.count;
    }
}

// Kernel cutoff and Q after one sub-block with the given settings; the messages come before the first
// block, whose reset lands every ramp on its target.
TEST(MultimodeFilterControls, CutoffAndQFollowTheirParametersInputsAndModulationInOctaves)
{
    // modulation sends the value through modulate() instead of set().
    struct Setting {
        int id;
        float value;
        bool modulation;
    };
    struct Case {
        std::vector<Setting> settings;
        std::vector<std::pair<int, float>> inputs;
        double cutoff, q;
    };
    // The cutoff is the base times 2 to the power of each amount times its input. Here lfo_cutoff
    // 2 plus a modulation of 1 makes 3, and 3 times 0.5 gives 1.5 octaves, so 1000 becomes about
    // 2828 Hz. env 1.5 times -2 gives -3 octaves, so 1000 becomes 125 Hz. Q follows the same law
    // on inputs 5 to 7: env_Q 3 times 1 gives 3 octaves, so Q goes from 1 to 8.
    const Case cases[] = {
        {{}, {}, 1000, 1},
        {{{Frame::kKbdCutoffId, 1, false}}, {{2, 1.0f}}, 2000, 1},
        {{{Frame::kKbdCutoffId, 1, false}}, {{2, -1.0f}}, 500, 1},
        {{{Frame::kCutoffId, 10, false}}, {}, 20, 1}, // the module's own floor
        {{{Frame::kLfoCutoffId, 2, false}, {Frame::kLfoCutoffId, 1, true}}, {{3, 0.5f}}, 1000 * std::pow(2.0, 1.5), 1},
        {{{Frame::kEnvCutoffId, 1, false}, {Frame::kEnvCutoffId, 0.5f, true}}, {{4, -2.0f}}, 125, 1},
        {{{Frame::kCutoffId, 1, true}}, {}, 2000, 1},
        {{{Frame::kCutoffId, 30000, false}}, {}, 22050, 1}, // the kernel holds it at half the rate
        {{{Frame::kResonanceId, 2, false}, {Frame::kKbdQId, 1, false}}, {{5, 1.0f}}, 1000, 4},
        {{{Frame::kLfoQId, 1, false}, {Frame::kLfoQId, 1, true}}, {{6, 0.5f}}, 1000, 2},
        {{{Frame::kEnvQId, -1, false}, {Frame::kResonanceId, 1, true}}, {{7, 1.0f}}, 1000, 1},
        {{{Frame::kEnvQId, 1, false}, {Frame::kEnvQId, 2, true}}, {{7, 1.0f}}, 1000, 8},
        {{{Frame::kResonanceId, 0, false}}, {}, 1000, 0.00001}, // the kernel's lower bound
    };
    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        const Case& c = cases[ci];
        FilterRig rig;
        RiggedFilter& f = rig.add(create_qt3_multimode_filter, 44100);
        rig.wire();
        for (const Setting& s : c.settings)
            s.modulation ? f.modulate(s.id, s.value) : f.set(s.id, s.value);
        for (const auto& [port, value] : c.inputs)
            f.fillInput(port, value);
        // A constant audio input leaves the cutoff and Q untouched; it only gives the kernel
        // something to run on.
        f.fillInput(1, 0.25f);
        // At 44100 Hz, 44 samples make one piece, and the reset in the first block puts current on
        // target with no glide.
        f.run(44);
        const SvfKernel& k = f.filter->lowPass2;
        EXPECT_NEAR(k.cutoff.current, c.cutoff, 1e-3 * c.cutoff) << "case " << ci;
        EXPECT_NEAR(k.q.current, c.q, 1e-3 * c.q) << "case " << ci;
    }
}

TEST(MultimodeFilterControls, ACutoffStepGlidesOverFiftySubBlocksLinearlyInHertz)
{
    for (const FactoryRow& type : kFactories) {
        FilterRig rig;
        RiggedFilter& f = rig.add(type.factory, 44100);
        rig.wire();
        // The warm-up block uses up the construction reset, so the new cutoff glides instead of
        // being snapped.
        f.fillInput(1, 0.5f);
        f.run(44);
        f.set(Frame::kCutoffId, 2000.0f);
        for (int j = 0; j <= 55; ++j) {
            f.run(44); // one sub-block per block
            const float used = f.filter->lowPass2.cutoff.current;
            // The step is (2000 - 1000) / 50 = 20 Hz. Piece 0 still uses 1000, piece 49 uses 1980,
            // and from piece 50 the value is exactly 2000.
            const double expected = j < 50 ? 1000.0 + 20.0 * j : 2000.0;
            EXPECT_NEAR(used, expected, 1e-3) << type.typeId << ", sub-block " << j;
        }
        EXPECT_EQ(f.filter->lowPass2.cutoff.current, 2000.0f);
        EXPECT_EQ(f.filter->cutoff.ramp.remaining, 0);
    }
}

// Which kernel a type and response select: only that one runs, and the output is its output.
TEST(MultimodeFilterSelection, TypeAndResponsePickTheKernel)
{
    // The first eight kinds are in the same order as the svfs array below, so the kernel index k
    // can be compared with the kind directly.
    enum Kind { LP2, BP2, N2, HP2, LP4, BP4, N4, HP4, VOWEL, VOWEL_BRIGHT, LADDER };
    struct Case {
        float type, resp;
        Kind qt3, kx3;
    };
    // From these cases: type and resp are truncated toward zero (2.9 acts as 2, resp 0.5 as 0,
    // -1.5 as -1), and any nonzero resp picks the four-pole kernel. Types out of range (7, -1,
    // 1e30) fall back to low-pass. Types 4 and 5 ignore resp. Type 6 is the ladder only in the
    // KX3; the QT3 treats it as low-pass.
    const Case cases[] = {
        {0, 0, LP2, LP2},     {1, 0, BP2, BP2},       {2, 0, N2, N2},     {3, 0, HP2, HP2},
        {0, 1, LP4, LP4},     {1, 1, BP4, BP4},       {2, 3, N4, N4},     {3, -1, HP4, HP4},
        {4, 0, VOWEL, VOWEL}, {5, 0, VOWEL_BRIGHT, VOWEL_BRIGHT},        {4, 1, VOWEL, VOWEL},
        {6, 0, LP2, LADDER},  {6, 1, LP4, LADDER},    {7, 0, LP2, LP2},   {-1, 0, LP2, LP2},
        {2.9f, 0.5f, N2, N2}, {-0.5f, 0, LP2, LP2},   {1e30f, 1, LP4, LP4}, {3, -1.5f, HP4, HP4},
    };
    const int count = 512;
    const auto audio = noise(count, 7);
    for (const FactoryRow& type : kFactories) {
        const bool isKx3 = std::string(type.typeId) == "kx3_multimode_filter";
        for (const Case& c : cases) {
            FilterRig rig;
            RiggedFilter& f = rig.add(type.factory, 48000);
            rig.wire();
            f.set(Frame::kTypeId, c.type);
            f.set(Frame::kRespId, c.resp);
            f.setInput(1, audio);
            const auto out = f.run(count);
            const Kind kind = isKx3 ? c.kx3 : c.qt3;
            const std::string label = std::string(type.typeId) + " type " + std::to_string(c.type) + " resp " +
                                      std::to_string(c.resp);

            Frame& m = *f.filter;
            SvfKernel* svfs[] = {&m.lowPass2, &m.bandPass2, &m.notch2, &m.highPass2,
                                 &m.lowPass4, &m.bandPass4, &m.notch4, &m.highPass4};
            for (int k = 0; k < 8; ++k) {
                // A kernel counts as having run when its first stage's memories are no longer
                // zero; noise input leaves them nonzero.
                const bool ran = svfs[k]->stage1.s1 != 0.0f || svfs[k]->stage1.s2 != 0.0f;
                EXPECT_EQ(ran, k == kind) << label << ", kernel " << k;
            }
            // The first formant's memory shows the vowel bank ran; the bright high-pass memory
            // shows it ran only for type 5.
            EXPECT_EQ(m.vowel.bank.formants[0].stage.s1 != 0.0f, kind == VOWEL || kind == VOWEL_BRIGHT) << label;
            EXPECT_EQ(m.bright.w != 0.0f, kind == VOWEL_BRIGHT) << label;
            if (isKx3) {
                EXPECT_EQ(f.kx3()->ladder.s0 != 0.0f, kind == LADDER) << label;
            }

            std::vector<float> expected(count);
            if (kind <= HP4) {
                std::unique_ptr<SvfKernel> reference;
                switch (kind) {
                case LP2: reference = std::make_unique<SvfLowPass2>(); break;
                case BP2: reference = std::make_unique<SvfBandPass2>(); break;
                case N2: reference = std::make_unique<SvfNotch2>(); break;
                case HP2: reference = std::make_unique<SvfHighPass2>(); break;
                case LP4: reference = std::make_unique<SvfLowPass4>(); break;
                case BP4: reference = std::make_unique<SvfBandPass4>(); break;
                case N4: reference = std::make_unique<SvfNotch4>(); break;
                default: reference = std::make_unique<SvfHighPass4>(); break;
                }
                // The reference uses the default 1000 Hz and Q 1 from a fresh state, so exact
                // equality proves the module adds no gain or mixing of its own.
                reference->prepare(48000);
                reference->cutoff.setTarget(1000);
                reference->q.setTarget(1);
                reference->input = audio.data();
                reference->process(count);
                expected.assign(reference->output, reference->output + count);
                EXPECT_EQ(out, expected) << label;
            } else if (kind == LADDER) {
                // The ladder reference only gets a Q target of 0; the KX3's default ladder output
                // must match it bit for bit.
                LadderFilterKernel reference;
                reference.prepare(48000);
                reference.q.setTarget(0);
                reference.input = audio.data();
                reference.process(count);
                expected.assign(reference.output, reference.output + count);
                EXPECT_EQ(out, expected) << label;
            } else if (kind == VOWEL_BRIGHT) {
                // The bright high-pass runs over the vowel filter's output.
                FilterRig plain;
                // This second module, set to type 4, supplies the plain vowel output that the
                // reference high-pass filters.
                RiggedFilter& v = plain.add(type.factory, 48000);
                plain.wire();
                v.set(Frame::kTypeId, 4.0f);
                v.set(Frame::kRespId, c.resp);
                v.setInput(1, audio);
                const auto vowelOut = v.run(count);
                BrightHighPass reference;
                reference.prepare(48000);
                reference.input = vowelOut.data();
                reference.process(count);
                expected.assign(reference.output, reference.output + count);
                EXPECT_EQ(out, expected) << label;
            }
        }
    }
}

// Vowel types: the base frequency comes from the cutoff's 0..127 position on a 30..22000 law, the
// vowel from the resonance's position on a 0.1..120 law plus 64 positions per octave of Q input.
TEST(MultimodeFilterVowel, CutoffAndResonancePositionsSteerBaseAndVowel)
{
    struct Case {
        float cutoff, resonance, resp;
        float kbd, key; // "kbd_cutoff" and input 2
        float lfoQ, lfoInput;
        int cutoffPosition, resonancePosition;
        double base, vowel, q;
    };
    // Position 0 gives 135 Hz, 127 gives 540 Hz and 67 gives about 280.5 Hz.
    const auto baseAt = [](double position) { return 270.0 * std::pow(2.0, position * 2.0 / 127.0 - 1.0); };
    // In these cases resonance position 41 gives vowel 3.2, and 57 (41 plus a quarter octave's 16
    // positions) gives 4.48: 0.08 per position above the first. resp 0 holds Q at 20 and resp 1
    // holds it at 45. kbd 1 with key 1 doubles the base.
    const Case cases[] = {
        {1000, 1, 0, 0, 0, 0, 0, 67, 41, baseAt(67), 3.2, 20}, // about 280.5 Hz
        {1000, 1, 1, 0, 0, 0, 0, 67, 41, baseAt(67), 3.2, 45},
        {30, 0.1f, 0, 0, 0, 0, 0, 0, 0, 135, 0, 20},
        {22000, 120, 0, 0, 0, 0, 0, 127, 127, 540, 9, 20}, // vowel 10 is held at the last one
        {1000, 1, 0, 1, 1, 0, 0, 67, 41, 2 * baseAt(67), 3.2, 20},
        {1000, 1, 0, 0, 0, 1, 0.25f, 67, 41, baseAt(67), 56 * 0.08, 20}, // a quarter octave: 16 positions
        {1000, 1, 0, 0, 0, -1, 10, 67, 41, baseAt(67), 0, 20},
        {-5, -1, 0, 0, 0, 0, 0, -1000000, -1000000, 20, 0, 20}, // below the laws: lowest base and vowel
    };
    for (const FactoryRow& type : kFactories) {
        for (const Case& c : cases) {
            FilterRig rig;
            RiggedFilter& f = rig.add(type.factory, 48000);
            rig.wire();
            f.set(Frame::kTypeId, 4.0f);
            f.set(Frame::kRespId, c.resp);
            f.set(Frame::kCutoffId, c.cutoff);
            f.set(Frame::kResonanceId, c.resonance);
            f.set(Frame::kKbdCutoffId, c.kbd);
            f.set(Frame::kLfoQId, c.lfoQ);
            f.fillInput(2, c.key);
            f.fillInput(6, c.lfoInput);
            f.setInput(1, noise(48));
            const auto out = f.run(48);
            const Frame& m = *f.filter;
            const std::string label = std::string(type.typeId) + " cutoff " + std::to_string(c.cutoff);
            // The positions are only checked for a positive cutoff. For the negative case, the
            // expected base of 20 Hz lies below baseAt(0) = 135, so a separate floor applies
            // there.
            if (c.cutoff > 0) {
                EXPECT_EQ(m.cutoffPosition.position, static_cast<float>(c.cutoffPosition)) << label;
                EXPECT_EQ(m.resonancePosition.position, static_cast<float>(c.resonancePosition)) << label;
            }
            EXPECT_NEAR(m.vowel.cutoff.current, c.base, 1e-3 * c.base) << label;
            EXPECT_NEAR(m.vowel.vowelIndex.current, c.vowel, 1e-5) << label;
            // Q is compared exactly, since the vowel's Q is held fixed rather than computed from
            // the laws.
            EXPECT_EQ(m.vowel.q.current, c.q) << label;
            // Every sample must stay finite, even at the extreme and negative settings.
            for (float y : out)
                EXPECT_TRUE(std::isfinite(y)) << label;
        }
    }
}

// A type or response change clears every filter memory and lands the ramps at the next block: the
// new response starts from silence, at the cutoff set in the same interval, even where the change
// keeps the same kernel.
TEST(MultimodeFilterTypeChange, MemoriesClearAndRampsLand)
{
    struct Case {
        float type, resp, newType, newResp;
    };
    // Several changes keep the same kernel: 1 to 1.5 stays band-pass, resp 1 to 2 stays four-pole,
    // and types 4 and 5 share the vowel bank. The reset must happen anyway.
    const Case cases[] = {
        {0, 0, 3, 0}, {0, 0, 7, 0}, {3, 1, 3, 2}, {1, 0, 1.5f, 0}, {2, 1, 2, 0},
        {4, 0, 5, 0}, {5, 1, 4, 1}, {6, 0, 6, 1}, // the same ladder in the KX3
    };
    const auto warmUp = noise(512, 3);
    const auto audio = noise(512, 4);
    for (const FactoryRow& type : kFactories) {
        for (const Case& c : cases) {
            FilterRig rig;
            RiggedFilter& f = rig.add(type.factory, 48000);
            rig.wire();
            f.set(Frame::kTypeId, c.type);
            f.set(Frame::kRespId, c.resp);
            f.setInput(1, warmUp);
            // Two warm-up blocks fill the memories and use up the construction reset.
            f.run(512);
            f.run(512);
            // The cutoff message comes before the type change in the same interval, so after the
            // reset it must take effect at once, not glide.
            f.set(Frame::kCutoffId, 3000.0f); // would glide over 50 sub-blocks without the reset
            f.set(Frame::kTypeId, c.newType);
            f.set(Frame::kRespId, c.newResp);
            // The message itself raises the flag, and the next block must use it up.
            EXPECT_TRUE(f.filter->resetKernels);
            f.setInput(1, audio);
            const auto out = f.run(512);
            EXPECT_FALSE(f.filter->resetKernels);

            // A fresh module with the new settings is the expected result: its first-block reset
            // starts from silence with the ramps on target.
            FilterRig fresh;
            RiggedFilter& g = fresh.add(type.factory, 48000);
            fresh.wire();
            g.set(Frame::kTypeId, c.newType);
            g.set(Frame::kRespId, c.newResp);
            g.set(Frame::kCutoffId, 3000.0f);
            g.setInput(1, audio);
            EXPECT_EQ(out, g.run(512)) << type.typeId << " type " << c.type << " resp " << c.resp << " to type "
                                       << c.newType << " resp " << c.newResp;
        }
    }
}

// Expected output while a fade runs: the filtered signal (the always-on twin's output) blended
// into the dry one with the linear weight, mirrored in the same float steps.
std::vector<float> blended(const std::vector<float>& filtered, const std::vector<float>& dry, float& mix, float target,
                           float step, int& remaining)
{
    // mix and remaining are passed by reference, so one fade carries across the successive
    // 512-sample blocks.
    std::vector<float> out(filtered.size());
    for (size_t i = 0; i < filtered.size(); ++i) {
        // Each sample uses the mix in force before that sample's step, so the first sample after
        // the switch is still fully filtered.
        out[i] = (filtered[i] - dry[i]) * mix + dry[i];
        // The last step assigns the target instead of adding once more, so rounding in the added
        // steps can never leave mix just off 0.
        if (remaining == 1) {
            mix = target;
            remaining = 0;
        } else if (remaining > 1) {
            mix += step;
            --remaining;
        }
    }
    return out;
}

TEST(MultimodeFilterOnOff, TurningOffFadesToTheDrySignalOverFiftyMilliseconds)
{
    for (const FactoryRow& type : kFactories) {
        for (int rate : {44100, 48000, 10}) {
            FilterRig rig;
            // The twin is never switched off, so its output is the filtered signal the switched
            // module is fading out of.
            RiggedFilter& twin = rig.add(type.factory, rate, "twin");
            RiggedFilter& f = rig.add(type.factory, rate, "switched");
            rig.wire();
            for (RiggedFilter* x : {&twin, &f}) {
                x->set(Frame::kTypeId, 1.0f);
                if (x->kx3())
                    x->set(KX3MultimodeFilter::kDriveId, 3.0f); // the fade blends the driven signal
            }
            unsigned seed = 10;
            auto block = [&](int n) {
                const auto audio = noise(n, seed++);
                twin.setInput(1, audio);
                f.setInput(1, audio);
                return std::make_pair(twin.run(n), f.run(n));
            };
            block(512);
            f.set(Frame::kOnOffId, 0.0f);
            // This is the same truncated 50 ms as the factory's mix length: 2205 at 44100 Hz, 2400
            // at 48000 Hz, and 0 at 10 Hz.
            const int length = static_cast<int>(static_cast<double>(rate) * 0.05);
            float mix = 1.0f;
            int remaining = length;
            const float step = length ? -1.0f / static_cast<float>(length) : 0.0f;
            // A zero-length fade jumps straight to dry, with no steps.
            if (length == 0)
                mix = 0.0f;
            int done = 0;
            // The loop covers the whole fade plus at least 1024 settled samples, for example 3584
            // samples at 44100 Hz.
            while (done < length + 1024) {
                // block() draws noise with the current seed and only then increments it, so this
                // is exactly the dry input the next block gets.
                const auto audio = noise(512, seed);
                const auto [filtered, out] = block(512);
                EXPECT_EQ(out, blended(filtered, audio, mix, 0.0f, step, remaining))
                    << type.typeId << " at " << rate << " Hz, sample " << done;
                done += 512;
            }
            EXPECT_FALSE(f.filter->ramping);
            EXPECT_EQ(f.filter->mix, 0.0f);

            // Off and settled: input 1 passes unchanged and the kernels stand still.
            const float s1 = f.filter->bandPass2.stage1.s1;
            const float ramp = f.filter->cutoff.ramp.current;
            f.set(Frame::kCutoffId, 5000.0f);
            const auto audio = noise(300, seed);
            EXPECT_EQ(block(300).second, audio);
            EXPECT_EQ(f.filter->bandPass2.stage1.s1, s1);
            EXPECT_EQ(f.filter->cutoff.ramp.current, ramp);

            // Back on: the fade starts from the dry signal.
            f.set(Frame::kOnOffId, 1.0f);
            // The same seed trick again: back is the input of the next block.
            const auto back = noise(512, seed);
            const auto [filtered, out] = block(512);
            if (length > 0) {
                // Switching back on starts the fade at mix 0, so the first sample is still dry.
                EXPECT_EQ(out[0], back[0]) << type.typeId << " at " << rate << " Hz";
            }
            // After 512 samples the fade is still running only when it is longer than 511 samples:
            // true at 44100 and 48000 Hz, false at 10 Hz.
            EXPECT_EQ(f.filter->ramping, length > 511);
            EXPECT_EQ(f.filter->active, true);
        }
    }
}

TEST(MultimodeFilterOnOff, NoFadeOnTheFirstBlockAfterConstructionOrReset)
{
    // The on/off message comes before the first block, or before a reset; ResetDuringFade resets
    // 100 samples into a 2400-sample fade.
    enum When { AfterConstruction, AfterReset, ResetDuringFade };
    for (const FactoryRow& type : kFactories) {
        for (When when : {AfterConstruction, AfterReset, ResetDuringFade}) {
            FilterRig rig;
            RiggedFilter& f = rig.add(type.factory, 48000);
            rig.wire();
            if (when != AfterConstruction) {
                f.setInput(1, noise(512, 5));
                f.run(512);
            }
            f.set(Frame::kOnOffId, 0.0f);
            if (when == ResetDuringFade)
                f.run(100);
            if (when != AfterConstruction)
                f.record->reset(f.record);
            const auto audio = noise(512, 6);
            f.setInput(1, audio);
            // The output must equal the input exactly: the reset snaps the mix to the switch state
            // instead of fading.
            EXPECT_EQ(f.run(512), audio) << type.typeId << ", case " << when;
            EXPECT_FALSE(f.filter->ramping);
            EXPECT_EQ(f.filter->mix, 0.0f);

            // And a reset lands the parameter ramps at once.
            f.set(Frame::kOnOffId, 1.0f);
            f.set(Frame::kCutoffId, 4000.0f);
            // A reset after the messages puts the cutoff ramp on 4000 immediately, and the next
            // block brings the mix to 1 and the kernel to 4000.
            f.record->reset(f.record);
            EXPECT_EQ(f.filter->cutoff.ramp.current, 4000.0f);
            f.run(512);
            EXPECT_EQ(f.filter->mix, 1.0f);
            EXPECT_EQ(f.filter->lowPass2.cutoff.current, 4000.0f);
        }
    }
}

TEST(MultimodeFilterRealTime, BlocksAndMessagesAllocateNothing)
{
    for (const FactoryRow& type : kFactories) {
        FilterRig rig;
        RiggedFilter& master = rig.add(type.factory, 44100, "master");
        RiggedFilter& f = rig.add(type.factory, 44100, "slave");
        rig.wire();
        if (f.kx3()) {
            // The KX3 slave is given the master through the service and put into slave mode, so
            // that path is watched as well.
            f.record->attachService(f.record, KX3MultimodeFilter::kMasterFilterService,
                                   static_cast<StandardModule*>(master.filter));
            f.set(KX3MultimodeFilter::kSlaveModeId, 1.0f);
        }
        const auto audio = noise(512, 9);
        f.setInput(1, audio);
        f.fillInput(3, 0.5f);
        test::RealtimeCounts counts;
        {
            test::RealtimeWatch watch;
            // t from 0 to 7 covers every SVF type, both vowel types and type 6, with resp
            // alternating. on_off is 0 at t = 0, 3 and 6, so fades run in both directions. The
            // 77-sample block leaves a short final piece.
            for (int t = 0; t <= 7; ++t) {
                f.set(Frame::kTypeId, static_cast<float>(t));
                f.set(Frame::kRespId, static_cast<float>(t % 2));
                f.modulate(Frame::kCutoffId, 0.1f * static_cast<float>(t));
                f.set(Frame::kOnOffId, static_cast<float>(t % 3 != 0));
                if (f.kx3())
                    f.set(KX3MultimodeFilter::kDriveId, static_cast<float>(t));
                master.record->processBlock(master.record, 512);
                f.record->processBlock(f.record, 512);
                f.record->processBlock(f.record, 77);
            }
            f.record->reset(f.record);
            f.record->processBlock(f.record, 512);
            // The counts are copied out while the watch is still in scope, so the reset and the
            // last block are counted too.
            counts = watch.counts();
        }
        EXPECT_EQ(counts.allocations, 0) << type.typeId;
        EXPECT_EQ(counts.locks, 0) << type.typeId;
    }
}

} // namespace
