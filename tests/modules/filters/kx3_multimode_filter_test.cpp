// What the KX3 multimode filter adds: the master filter service, slave cutoffs, the ladder type and
// the drive curves after the filter.
#include "modules/filters/kx3_multimode_filter.h"

#include "modules/filters/multimode_filter_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace qel;
using qel::test::FilterRig;
using qel::test::noise;
using qel::test::RiggedFilter;
using Frame = MultimodeFilterFrame;
using Kx3 = KX3MultimodeFilter;

// Offers `master` to the slave's record under service `kind` and returns the record's answer,
// which the cases below expect to be 1 when accepted and 0 when refused.
int attach(const RiggedFilter& slave, int kind, StandardModule* master)
{
    return slave.record->attachService(slave.record, kind, master);
}

TEST(KX3MasterFilter, OnlyAnotherKX3IsTakenAsMaster)
{
    FilterRig rig;
    RiggedFilter& kx3 = rig.add(create_kx3_multimode_filter, 48000, "kx3");
    RiggedFilter& qt3 = rig.add(create_qt3_multimode_filter, 48000, "qt3");
    RiggedFilter& slave = rig.add(create_kx3_multimode_filter, 48000, "slave");
    rig.wire();

    // A KX3 record accepts service kind 10 and no other kind from 0 to 26, while a QT3 record
    // accepts none of them.
    for (int kind = 0; kind <= 26; ++kind) {
        EXPECT_EQ(slave.record->acceptsService(slave.record, kind), kind == 10 ? 1 : 0) << kind;
        EXPECT_EQ(qt3.record->acceptsService(qt3.record, kind), 0) << kind;
    }
    struct Case {
        int kind;
        StandardModule* offered;
        int answer;
        Kx3* master; // afterwards
    };
    // The cases run in order against the same slave, so state carries over between them: the
    // fourth case sets the master, and the fifth checks that the refused offer after it leaves
    // that master in place.
    const Case cases[] = {
        {10, qt3.filter, 0, nullptr}, // a foreign object would be read as histories
        {10, nullptr, 0, nullptr},
        {7, kx3.filter, 0, nullptr},
        {10, kx3.filter, 1, kx3.kx3()},
        {10, qt3.filter, 0, kx3.kx3()}, // a refused offer keeps the master it has
    };
    for (const Case& c : cases) {
        EXPECT_EQ(attach(slave, c.kind, c.offered), c.answer) << c.kind;
        EXPECT_EQ(slave.kx3()->master, c.master) << c.kind;
    }
    // A QT3 record refuses even a KX3 master offered under kind 10.
    EXPECT_EQ(attach(qt3, 10, kx3.filter), 0);
}

// Slave cutoff (the low-pass kernel's, after two blocks) for a master and slave pair.
TEST(KX3MasterFilter, ASlaveFollowsTheMastersCutoffShiftedInOctaves)
{
    // Settings for one filter, filled in order by the aggregate initialisers below; unset fields
    // keep 1000 Hz, no keyboard tracking, key 0 and no modulation.
    struct Filter {
        float cutoff = 1000, kbd = 0, key = 0, cutoffModulation = 0;
    };
    struct Case {
        const char* what;
        Filter master, slave;
        float slaveMode, ratio;
        bool attached, slaveFirst;
        double expected;
        bool keyStepsUp = false; // the master's input 2 is 0 in the first block, its key in the second
    };
    // The ratio is in octaves. Ratio 1 over a 500 Hz master gives 1000 Hz. The master's kbd 1 with
    // key 1 adds an octave, giving 2000. The slave's own kbd 1 with key -1 removes one, giving
    // 500. Ratio -2 under 4000 Hz gives 1000.
    const Case cases[] = {
        {"ratio 1 over 500 Hz", {500}, {100}, 1, 1, true, false, 1000},
        {"own cutoff plays no part", {500}, {5000}, 1, 1, true, false, 1000},
        {"slave mode off", {500}, {5000}, 0, 1, true, false, 5000},
        {"no master attached", {500}, {5000}, 1, 1, false, false, 5000},
        {"master's keyboard", {500, 1, 1}, {100}, 1, 1, true, false, 2000},
        {"master's modulation", {500, 0, 0, 1}, {100}, 1, 1, true, false, 2000},
        {"slave's own keyboard", {500}, {100, 1, -1}, 1, 1, true, false, 500},
        {"slave's own modulation", {500}, {100, 0, 0, 1}, 1, 1, true, false, 2000},
        {"two octaves down", {4000}, {100}, -1, -2, true, false, 1000},
        {"master runs later: its previous block", {500, 1, 1}, {100}, 1, 1, true, true, 1000, true},
        {"master runs first: this block", {500, 1, 1}, {100}, 1, 1, true, false, 2000, true},
    };
    for (const Case& c : cases) {
        FilterRig rig;
        RiggedFilter* master = nullptr;
        RiggedFilter* slave = nullptr;
        // The order of adding and of running decides whether the slave sees the master's current
        // block or its previous one.
        if (c.slaveFirst) {
            slave = &rig.add(create_kx3_multimode_filter, 48000, "slave");
            master = &rig.add(create_kx3_multimode_filter, 48000, "master");
        } else {
            master = &rig.add(create_kx3_multimode_filter, 48000, "master");
            slave = &rig.add(create_kx3_multimode_filter, 48000, "slave");
        }
        rig.wire();
        if (c.attached) {
            ASSERT_EQ(attach(*slave, 10, master->filter), 1);
        }
        slave->set(Kx3::kSlaveModeId, c.slaveMode);
        slave->set(Kx3::kSlaveRatioId, c.ratio);
        // Both filters get their own settings, a constant 0.1 audio input on port 1 and their key
        // on port 2.
        for (const auto& [f, s] : {std::make_pair(master, c.master), std::make_pair(slave, c.slave)}) {
            f->set(Frame::kCutoffId, s.cutoff);
            f->set(Frame::kKbdCutoffId, s.kbd);
            f->modulate(Frame::kCutoffId, s.cutoffModulation);
            f->fillInput(2, s.key);
            f->fillInput(1, 0.1f);
        }
        // Here the master's key starts at 0 and only reaches its case value in block 1 (see the
        // next loop). A slave running first therefore still reads the block-0 key and gets 1000
        // instead of 2000.
        if (c.keyStepsUp)
            master->fillInput(2, 0.0f);
        // Two blocks of 480 samples, 10 ms each at 48 kHz, so the slave has settled on its cutoff
        // by the end.
        for (int block = 0; block < 2; ++block) {
            if (block == 1)
                master->fillInput(2, c.master.key);
            if (c.slaveFirst) {
                slave->run(480);
                master->run(480);
            } else {
                master->run(480);
                slave->run(480);
            }
        }
        // The tolerance is 0.1 % of the expected cutoff.
        EXPECT_NEAR(slave->filter->lowPass2.cutoff.current, c.expected, 1e-3 * c.expected) << c.what;
    }
}

// The chain is master → slave → second, with `second` attached to the slave rather than to the
// master.
TEST(KX3MasterFilter, SlavesFollowSubBlockBySubBlockAndAccumulateOffsets)
{
    FilterRig rig;
    RiggedFilter& master = rig.add(create_kx3_multimode_filter, 44100, "master");
    RiggedFilter& slave = rig.add(create_kx3_multimode_filter, 44100, "slave");
    RiggedFilter& second = rig.add(create_kx3_multimode_filter, 44100, "second");
    rig.wire();
    ASSERT_EQ(attach(slave, 10, master.filter), 1);
    ASSERT_EQ(attach(second, 10, slave.filter), 1);
    for (RiggedFilter* f : {&slave, &second}) {
        f->set(Kx3::kSlaveModeId, 1);
        f->set(Frame::kCutoffId, 7000); // ignored
    }
    // An envelope amount of 3, fed a slowly rising sine on input 4, plus a cutoff modulation
    // offset make the master's cutoff move within each block. The slave must then copy the
    // master's per-sub-block values, not one value per block.
    master.set(Frame::kEnvCutoffId, 3);
    master.modulate(Frame::kCutoffId, 0.5f);
    std::vector<float> envelope(512);
    for (int i = 0; i < 512; ++i)
        envelope[i] = std::sin(static_cast<float>(i) * 0.01f);
    for (unsigned block = 0; block < 3; ++block) {
        const auto audio = noise(512, block + 1);
        for (RiggedFilter* f : {&master, &slave, &second})
            f->setInput(1, audio);
        master.setInput(4, envelope);
        const auto fromMaster = master.run(512);
        // With no offset of its own a slave filters exactly as its master does, piece by piece.
        EXPECT_EQ(slave.run(512), fromMaster) << "block " << block;
        second.run(512);
    }
    // A slave of a slave adds its ratio to the first slave's.
    slave.set(Kx3::kSlaveRatioId, 1);
    second.set(Kx3::kSlaveRatioId, -0.5f);
    master.run(512);
    slave.run(512);
    second.run(512);
    const auto* m = master.kx3();
    const auto* s = second.kx3();
    // All 12 history entries are compared, the bases exactly and the exponents with float
    // tolerance.
    for (int r = 0; r < 12; ++r) {
        EXPECT_EQ(s->baseHistory[r], m->baseHistory[r]) << r;
        EXPECT_FLOAT_EQ(s->exponentHistory[r], m->exponentHistory[r] + 0.5f) << r;
    }
}

// In vowel mode (type 4) the slave's cutoff position is taken from the master's 500 Hz and not
// from the slave's own 3000 Hz.
TEST(KX3MasterFilter, AVowelSlavePlacesItsBaseFromTheMastersCutoff)
{
    FilterRig rig;
    RiggedFilter& master = rig.add(create_kx3_multimode_filter, 48000, "master");
    RiggedFilter& slave = rig.add(create_kx3_multimode_filter, 48000, "slave");
    rig.wire();
    ASSERT_EQ(attach(slave, 10, master.filter), 1);
    master.set(Frame::kCutoffId, 500);
    slave.set(Kx3::kSlaveModeId, 1);
    slave.set(Frame::kCutoffId, 3000);
    slave.set(Frame::kTypeId, 4);
    master.run(48);
    slave.run(48);
    EXPECT_EQ(slave.filter->cutoffPosition.getValue(), 500.0f);
}

// Type 6: the ladder's feedback is "ladder_emphasis" plus a fifth of the Q octaves and of the
// resonance's modulation offset; "resonance" itself plays no part.
TEST(KX3Ladder, FeedbackComesFromEmphasisQInputsAndResonanceModulation)
{
    struct Case {
        float emphasis, resonanceModulation, kbdQ, lfoQ, resonance;
        float feedback;
    };
    // Worked examples: resonance modulation 5 gives 5/5 = 1. Emphasis 2 plus 1 gives 3. 4 + 1 = 5
    // is clamped to 4. kbdQ 5 with input 5 at 1 gives 1. 1 − 20/5 = −3 is clamped to 0. Emphasis 9
    // is clamped to 4.
    const Case cases[] = {
        {0, 0, 0, 0, 1, 0},       {0, 0, 0, 0, 50, 0},    {0, 5, 0, 0, 1, 1},
        {2, 5, 0, 0, 1, 3},       {4, 5, 0, 0, 1, 4},     {0, 0, 5, 0, 1, 1},
        {1, 0, 0, -20, 1, 0},     {2.5f, 0, 0, 0, 1, 2.5f}, {9, 0, 0, 0, 1, 4}, // the range stops at 4
    };
    const auto audio = noise(480, 11);
    std::vector<float> plain;
    for (const Case& c : cases) {
        FilterRig rig;
        RiggedFilter& f = rig.add(create_kx3_multimode_filter, 48000);
        rig.wire();
        f.set(Frame::kTypeId, 6);
        f.set(Kx3::kLadderEmphasisId, c.emphasis);
        f.modulate(Frame::kResonanceId, c.resonanceModulation);
        f.set(Frame::kKbdQId, c.kbdQ);
        f.set(Frame::kLfoQId, c.lfoQ);
        f.set(Frame::kResonanceId, c.resonance);
        // Inputs 5 and 6 are held at 1 so that the kbdQ and lfoQ amounts count in full toward the
        // Q octaves.
        f.fillInput(5, 1.0f);
        f.fillInput(6, 1.0f);
        f.setInput(1, audio);
        const auto out = f.run(480);
        EXPECT_FLOAT_EQ(f.kx3()->ladder.feedback, c.feedback) << c.emphasis << ", " << c.resonanceModulation;
        // Cases with zero feedback and zero emphasis must give identical audio; the first of them
        // becomes the reference, which shows that resonance 1 and resonance 50 sound the same.
        if (c.feedback == 0 && c.emphasis == 0) {
            if (plain.empty())
                plain = out;
            EXPECT_EQ(out, plain) << "resonance " << c.resonance;
        }
    }
}

TEST(KX3Ladder, DcGainAndSelfOscillationAtFullEmphasis)
{
    struct Case {
        float emphasis;
    };
    for (const Case& c : {Case{0}, Case{4}}) {
        FilterRig rig;
        RiggedFilter& f = rig.add(create_kx3_multimode_filter, 48000);
        rig.wire();
        f.set(Frame::kTypeId, 6);
        f.set(Kx3::kLadderEmphasisId, c.emphasis);
        std::vector<float> out;
        for (int block = 0; block < 200; ++block) {
            // At emphasis 0 a constant 0.1 input settles over 200 blocks (2 s). At emphasis 4 the
            // input is silent except for a unit impulse at the very first sample.
            f.fillInput(1, c.emphasis == 0 ? 0.1f : 0.0f);
            if (block == 0 && c.emphasis != 0)
                f.inputs[1][0] = 1.0f;
            const auto y = f.run(480);
            out.insert(out.end(), y.begin(), y.end());
        }
        if (c.emphasis == 0) {
            // After 2 s the output is 0.35 = 3.5 × 0.1, the ladder's DC gain.
            EXPECT_NEAR(out.back(), 0.35f, 1e-5); // gain 3.5 at DC
        } else {
            // An impulse keeps ringing: the last tenth of the two seconds is as loud as the second.
            auto rms = [&](size_t from, size_t to) {
                double sum = 0;
                for (size_t i = from; i < to; ++i)
                    sum += double(out[i]) * out[i];
                return std::sqrt(sum / double(to - from));
            };
            // At 48 kHz, 9600 samples is one tenth of the 96000-sample run. "early" is the second
            // tenth and "late" is the last tenth.
            const double early = rms(9600, 19200), late = rms(out.size() - 9600, out.size());
            EXPECT_GT(early, 1e-4);
            // The output must still be audible early on and keep at least 90 % of that RMS at the
            // end, so the ringing does not decay.
            EXPECT_GT(late, 0.9 * early);
        }
    }
}

// Drive shapes the filtered block before the on/off fade, with kind = "drive" truncated.
TEST(KX3Drive, TheFilteredSignalIsShapedByTheSelectedCurve)
{
    struct Case {
        float drive;   // sent
        float applied; // what the curve sees after the parameter's 0..7 range
    };
    // The drive parameter is clamped to 0..7 (−1 becomes 0, 100 becomes 7), while fractional
    // values such as 2.5 and 6.9 pass through unchanged.
    const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {6, 6}, {6.9f, 6.9f}, {7, 7}, {-1, 0}, {100, 7}, {2.5f, 2.5f}};
    for (const Case& c : cases) {
        FilterRig rig;
        RiggedFilter& plain = rig.add(create_kx3_multimode_filter, 48000, "plain");
        RiggedFilter& driven = rig.add(create_kx3_multimode_filter, 48000, "driven");
        rig.wire();
        driven.set(Kx3::kDriveId, c.drive);
        // The clamp is visible in the stored value as soon as the message is delivered, before any
        // block runs.
        EXPECT_EQ(driven.kx3()->drive.value, c.applied);
        for (unsigned block = 0; block < 3; ++block) {
            auto audio = noise(512, block + 20);
            for (float& x : audio)
                x *= 4.0f; // well into the curves' saturating branches
            plain.setInput(1, audio);
            driven.setInput(1, audio);
            // The reference is the undriven filter's output shaped with the same curve, and the
            // comparison is exact. This pins drive to come after filtering and to use `driveShape`
            // itself.
            auto expected = plain.run(512);
            driveShape(c.applied, expected.data(), 512);
            EXPECT_EQ(driven.run(512), expected) << "drive " << c.drive;
        }
        // Off and settled: the dry input is not driven.
        driven.set(Frame::kOnOffId, 0);
        driven.record->reset(driven.record);
        const auto audio = noise(512, 30);
        driven.setInput(1, audio);
        EXPECT_EQ(driven.run(512), audio) << "drive " << c.drive;
    }
}

} // namespace
