// The brass record: construction, the bore against acoustics and its closed forms, and the
// parameter-changed work.
#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/brass_block.h"
#include "modules/wave_guide/brass_bore.h"
#include "modules/wave_guide/brass_recompute.h"

#include "brass_rig.h"
#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qel {
namespace {

// Hands a record to freeModuleTree, so a BrassPtr that goes out of scope frees the record and
// everything it holds, not just the top object.
struct BrassDeleter {
    void operator()(CModule* record) const { freeModuleTree(record); }
};
using BrassPtr = std::unique_ptr<CModule, BrassDeleter>;
using test::BrassRig;

// The line gives the sample rate, the block size and the instance name. When create_brass refuses
// a line, the pointer holds null, as the refusal cases in the construction test expect.
BrassPtr makeBrass(const char* line = "44100 512 horn1")
{
    return BrassPtr(create_brass(line));
}

// Catches the integer reports a record sends to its host writer, in the order they arrive; other
// value messages are accepted and dropped. Each write returns 0.
class BrassReports : public QelGuiQueueWriter {
public:
    // Each pair holds the reported parameter id and the integer it was reported with. The reset
    // test checks both the count and the order against its own list.
    std::vector<std::pair<int, int>> ints; // id, position
    int write(GuiValueMessage*) override { return 0; }
    int writeInt(CModule*, int id, int value) override
    {
        ints.emplace_back(id, value);
        return 0;
    }
};

// Goes through the record's own handleMessage, the path a host message takes, so the record's
// parameter-changed work runs just as it would in use. The float sits in the value union's f
// member.
void sendValue(CModule* record, int id, float value)
{
    ParameterMessage m;
    m.kind = kMessageValue;
    m.parameterId = id;
    m.value.f = value;
    record->handleMessage(record, &m);
}

// Same path as sendValue, but as a position message carrying an integer in value.i. The tests use
// it for switches, selectors and the tube-length presses.
void sendPosition(CModule* record, int id, int position)
{
    ParameterMessage m;
    m.kind = kMessagePosition;
    m.parameterId = id;
    m.value.i = position;
    record->handleMessage(record, &m);
}

// The process id keeps parallel test runs from writing the same file. The stem keeps one run's
// reference modes apart.
std::string tempPath(const char* stem)
{
    return testing::TempDir() + std::to_string(getpid()) + "_brass_" + stem + ".txt";
}

// Writes the geometry and the chosen notes' records, runs the reference in `mode`, returns its verdict.
std::string checkWithReference(const BrassData& d, const char* mode, const std::vector<int>& notes)
{
    // One file per mode, deleted again before returning, so consecutive calls in one test never
    // read each other's data.
    const std::string path = tempPath(mode);
    {
        std::ofstream out(path);
        // Seventeen significant digits let every double be read back exactly, so the reference
        // compares the record's own values and not rounded copies.
        out.precision(17);
        // Header lines are "key value" pairs. "closed" is 1 exactly when extremity_sign is -1, the
        // sign the closed-far-end position sets.
        out << "fs " << d.sample_rate_d << "\n"
            << "tube_radius " << d.value(4) << "\ntheta " << d.tube_theta << "\nemb_length " << d.value(39)
            << "\nemb_radius " << d.value(40) << "\nemb_theta " << d.embouchure_theta << "\ncup_radius "
            << d.value(42) << "\nap " << d.value(36) << "\nemb_gain " << d.value(45) << "\nextremity_sign "
            << d.extremity_sign << "\nloss_emb " << d.value(43) << "\ntube_losses " << d.value(7)
            << "\noverblow_note " << d.intValue(8) << "\nclosed " << (d.extremity_sign == -1 ? 1 : 0)
            << "\nlocalized " << d.localized_flag << "\nloss_emb_rad " << d.value(44) << "\nbp_width "
            << d.value(62) << "\nbp_q " << d.value(61) << "\ntr_q " << d.value(71) << "\n";
        // The mouthpiece line lists all emb_coefs, then the four mouthpiece delays in order. The
        // mouthpiece mode calls this with no notes and gets only the header and this line.
        out << "emb";
        for (double k : d.emb_coefs)
            out << " " << k;
        out << " " << d.emb_delay1 << " " << d.emb_delay2 << " " << d.emb_delay3 << " " << d.emb_delay4 << "\n";
        // For each chosen note there are two lines. One is "note": the bore delay, c[1] to c[5],
        // then every g, f and e term. The other is "filter": the band-pass and transient
        // coefficient sets. An index past the bore's end is not checked here.
        for (int n : notes) {
            const BrassBoreNote& r = d.bore[static_cast<size_t>(n)];
            out << "note " << n << " " << d.bore_delay[static_cast<size_t>(n)];
            // Starts at 1, so c[0] is never written.
            for (size_t k = 1; k < 6; ++k)
                out << " " << r.c[k];
            for (double v : r.g)
                out << " " << v;
            for (double v : r.f)
                out << " " << v;
            for (double v : r.e)
                out << " " << v;
            out << "\n";
            const BrassFilterNote& f = d.filters[static_cast<size_t>(n)];
            out << "filter " << n;
            for (double v : f.bandpassA)
                out << " " << v;
            for (double v : f.bandpassB)
                out << " " << v;
            for (double v : f.transientA)
                out << " " << v;
            for (double v : f.transientB)
                out << " " << v;
            out << "\n";
        }
    }
    // Runs the reference script with the mode and the file path. Its printed output is the
    // verdict, and every caller expects exactly "ok\n".
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " +
                                                        test::fixturePath(KORVEX_TEST_DIR, "brass_reference.py") +
                                                        " " + mode + " " + path);
    // The file is removed whatever the verdict. The output is returned unchanged, so a failing
    // check prints the script's text in the test log.
    std::remove(path.c_str());
    return result.output;
}

// Both ends are included: 36 to 84 gives 49 notes. A range with from above to gives an empty list.
std::vector<int> noteRange(int from, int to)
{
    std::vector<int> notes;
    for (int n = from; n <= to; ++n)
        notes.push_back(n);
    return notes;
}

// ---- construction ----

TEST(BrassConstruction, RegistersTheParametersInOrderAndSavesOnlyThePlainValuesMarkedForIt)
{
    // Built from the default line "44100 512 horn1".
    BrassPtr brass = makeBrass();
    ASSERT_NE(brass, nullptr);
    EXPECT_STREQ(brass->typeName, "brass");
    // Seven inputs and two outputs, the same counts BrassRig fills and reads.
    EXPECT_EQ(brass->inputCount, 7);
    EXPECT_EQ(brass->outputCount, 2);

    std::vector<std::string> names;
    std::vector<uint32_t> flags;
    // Walks the parameter list from its head, collecting names and flags in registration order, so
    // position k in the vectors is the k-th registered parameter.
    for (ParameterEntry* e = brass->parameters->first; e; e = e->next) {
        names.emplace_back(e->parameter->getName());
        flags.push_back(e->flags);
    }
    ASSERT_EQ(names.size(), 107u);
    // Positions count from 1, as in the parameter listing. saved says whether the entry should
    // carry no flags at all.
    const struct {
        size_t position; // 1-based, as listed
        const char* name;
        bool saved;
    } spotChecks[] = {
        {1, "reset_instrument", false}, {7, "tube_radius", true},  {29, "reed_frequency", false},
        {30, "reed_freq", true},         {39, "reed_baU", true},    {40, "zeta_tuning", true},
        {83, "zeta", true},              {92, "note_selector", false}, {96, "pitch_detected", true},
        {101, "tube_D", true},           {107, "register_hole", true},
    };
    for (const auto& s : spotChecks) {
        EXPECT_EQ(names[s.position - 1], s.name) << s.position;
        // A parameter counts as saved exactly when its flags are zero. Any other flag value means
        // it is left out of the state text.
        EXPECT_EQ(flags[s.position - 1] == 0, s.saved) << s.name;
        if (!s.saved) {
            // The unsaved spot checks must carry both flags together, never-loaded and
            // never-saved, and no other bits.
            EXPECT_EQ(flags[s.position - 1], kEntryNeverLoaded | kEntryNeverSaved) << s.name;
        }
    }

    std::ostringstream saved;
    // Saves with an empty indentation, so each line starts with the parameter's name. The loop
    // below keeps only that first word.
    defaultSaveParameters(brass.get(), saved, "");
    std::istringstream lines(saved.str());
    std::vector<std::string> savedNames;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        savedNames.push_back(name);
    }
    // The exact names and order the save writes. A saved parameter added, dropped or re-flagged
    // anywhere in the registration changes this list.
    const std::vector<std::string> expected = {
        "tube_radius", "tube_theta_degree", "tube_extremity", "radiation_losses", "tube_radius_rad", "piston",
        "pitchbase", "pitchtrack_wait", "tuning_param_first_step", "transient_nb_periods", "burger_coef",
        "overblow_note", "tube_losses_gain", "embouchure_radius", "embouchure_length", "embouchure_conicity",
        "loss_embouchure", "breath_sensitivity", "cup_radius", "embouchure_gain", "loss_embouchure_rad",
        "localized_variables", "reed_gain", "reed_opening", "reed_viscosity", "reed_flow_inertia", "mode", "choc",
        "breath", "breath_tune", "tuning_variable", "mod_wheel", "coarse", "full_range", "strong_reed", "z_cor",
        "intepolation_time", "legato_intepolation_time", "attack1_time", "attack_mod", "attack2_time",
        "sustain_time", "release_time", "release_time_auto", "sustain_time_auto", "hole_closing_time",
        "reed_slide_time", "noise_gain", "vibrato_gain_gamma", "vibrato_gain_zeta", "noise_color", "vel_ref",
        "gamma_ref", "Psi", "zeta", "pitch_tracking_bp_Q", "pitch_tracking_bp_width", "pitch_detected",
        "correct_pitch", "transient_filter", "tr_filter_Q", "tuning_switch", "ap", "register_hole",
    };
    EXPECT_EQ(savedNames, expected);
}

TEST(BrassConstruction, StartsFromTheDefaultLipAndZeta)
{
    // A record fresh from construction, with no messages sent.
    BrassPtr brass = makeBrass();
    const BrassData& d = *brassData(brass.get());
    for (int n = 0; n < kBrassNotes; ++n) {
        // Every note starts from the same default zeta, within 5e-7 of 0.211353.
        EXPECT_NEAR(d.zeta_default[static_cast<size_t>(n)], 0.211353, 5e-7) << n;
        // Column 64 of each note's zeta tuning row holds exactly that note's default.
        EXPECT_EQ(d.zetaTuningTable.values[static_cast<size_t>(n)][64], d.zeta_default[static_cast<size_t>(n)]);
        // The note map starts as the identity, and every note starts with the same lip frequency
        // and height and is marked as tuned.
        EXPECT_EQ(d.noteCorrespTable.values[static_cast<size_t>(n)], n);
        EXPECT_EQ(d.reedFreqTable.values[static_cast<size_t>(n)], 649.2283f);
        EXPECT_EQ(d.reedHeightTable.values[static_cast<size_t>(n)], 0.15f);
        EXPECT_EQ(d.tuningDoneTable.values[static_cast<size_t>(n)], 1);
    }
    // The zeta parameter and zeta_cur both read 0.211352 as a float, so zeta_cur comes from the
    // parameter and not from the per-note default.
    EXPECT_FLOAT_EQ(d.parameter(32)->getValue(), 0.211352f);
    EXPECT_DOUBLE_EQ(d.zeta_cur, static_cast<double>(0.211352));
    // The current note is 15. The recomputation tests read and write index 15 as the entry a
    // per-note edit touches.
    EXPECT_EQ(d.cur_note, 15);
    // A reed mode of -1 before any lip-resonance message; the single-resonance case later sets it
    // to 1.
    EXPECT_EQ(d.reed_mode, -1);
    // The mouthpiece passes the wave unchanged without a backbore.
    EXPECT_EQ(d.emb_coefs[1], 1.0);
    EXPECT_EQ(d.emb_coefs[6], 1.0);
    EXPECT_EQ(d.emb_delay4, 0);
    // A fresh module plays the bore it computed, and keeps its 44.1 kHz forms.
    for (size_t n = 0; n < kBrassNotes; ++n) {
        EXPECT_EQ(d.tube_delay[n], d.bore_delay[n]);
        EXPECT_EQ(d.register_delay[n], d.bore_register_delay[n]);
        EXPECT_EQ(d.tubeDTable.values[n], d.bore_delay[n]);
    }
    // The record's tanh table agrees with std::tanh at 0.5 to double precision and saturates to
    // exactly -1 at -30.
    EXPECT_DOUBLE_EQ(brassTanh(d.tanh_table, 0.5), std::tanh(0.5));
    EXPECT_DOUBLE_EQ(brassTanh(d.tanh_table, -30.0), -1.0);
}

TEST(BrassConstruction, ReadsItsLineAndRefusesWhatItCannotUse)
{
    // An 80-character name is cut to its first 63 characters.
    const std::string longName(80, 'x');
    BrassPtr named = makeBrass(("48000 256 " + longName).c_str());
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::string(named->instanceName), longName.substr(0, 63));

    // The lines refused are: an empty line, a line with no name, a zero rate, a negative rate and
    // a NaN rate. Each one must leave a non-empty engine diagnostic.
    for (const char* line : {"", "44100 512", "0 512 horn", "-48000 512 horn", "nan 512 horn"}) {
        // Cleared before every attempt, so a message left by an earlier line cannot satisfy the
        // check for this one.
        clearEngineDiagnostic();
        BrassPtr refused = makeBrass(line);
        EXPECT_EQ(refused, nullptr) << line;
        EXPECT_NE(std::string(engineDiagnostic()), "") << line;
    }

    // A fresh module at another rate rebuilds its own delays from the 44.1 kHz forms.
    BrassRig at48("48000 512 horn2");
    // A reference into the rig's record, so `before` and the later reads see the live delays.
    BrassData& d = at48.data();
    const auto before = d.tube_delay;
    // Any loaded text runs the load path, which rebuilds the delays from the saved 44.1 kHz forms.
    // A record built at 48 kHz must land within one sample of its own fresh delays.
    at48.loadText("piston 7");
    for (size_t n = 0; n < kBrassNotes; ++n)
        EXPECT_NEAR(d.tube_delay[n], before[n], 1) << n;
}

// ---- the bore ----

TEST(BrassBore, DefaultCylinderResonatesLikeAPipeClosedAtTheMouthpiece)
{
    // Run twice: once open, once closed through position 1 on parameter 5.
    for (int closedEnd : {0, 1}) {
        SCOPED_TRACE(closedEnd ? "closed far end" : "open far end");
        BrassPtr brass = makeBrass();
        if (closedEnd)
            sendPosition(brass.get(), 5, 1);
        const BrassData& d = *brassData(brass.get());
        // The acoustic reference is checked over notes 36 to 84 for each end.
        EXPECT_EQ(checkWithReference(d, "acoustics", noteRange(36, 84)), "ok\n");
        for (size_t n = 0; n < kBrassNotes; ++n) {
            // Every bore delay lies between 1 and kBrassMaxDelay samples.
            EXPECT_GE(d.bore_delay[n], 1);
            EXPECT_LE(d.bore_delay[n], kBrassMaxDelay);
            // From the overblow note upward, the register delay is within one sample of a third of
            // the bore delay; below it, the register delay equals the bore delay.
            if (static_cast<int>(n) >= d.intValue(8)) {
                EXPECT_NEAR(d.bore_register_delay[n], d.bore_delay[n] / 3.0, 1.0) << n;
            } else {
                EXPECT_EQ(d.bore_register_delay[n], d.bore_delay[n]) << n;
            }
        }
    }
}

TEST(BrassBore, RecordsExpandTheClosedFormsOfEachGeometry)
{
    // Each row is a geometry: cone angle in degrees, mouthpiece length, cup radius, backbore
    // conicity, allpass coefficient and mouthpiece gain.
    const struct {
        const char* name;
        float theta, length, cup, conicity, ap, gain;
    } cases[] = {
        {"cone", 2.0f, 0.0f, 0.01f, 0.0f, 0.0f, 1.0f},
        {"cylinder with mouthpiece", 0.0f, 0.02f, 0.008f, 0.0f, 0.3f, 1.7f},
        {"cone with mouthpiece", 1.5f, 0.016f, 0.0063f, 0.0f, 0.2f, 1.0f},
        {"cone with conical backbore", 3.0f, 0.03f, 0.01f, 4.0f, 0.0f, 0.5f},
        {"cylinder with mouthpiece, no cup", 0.0f, 0.02f, 0.0f, 0.0f, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrassPtr brass = makeBrass();
        CModule* r = brass.get();
        // Each message recomputes on arrival. The reference reads the state left after the last
        // one, the cone angle, when all six values are in place.
        sendValue(r, 36, c.ap);
        sendValue(r, 45, c.gain);
        sendValue(r, 41, c.conicity);
        sendValue(r, 42, c.cup);
        sendValue(r, 39, c.length);
        sendValue(r, 3, c.theta);
        const BrassData& d = *brassData(r);
        // The closed-form expansion is checked at notes spread from 10 up to 127.
        EXPECT_EQ(checkWithReference(d, "expansion", {10, 30, 45, 60, 68, 69, 80, 100, 127}), "ok\n");
    }
}

TEST(BrassBore, MouthpieceOutputFilterFollowsTheLumpedAndTheDistributedForms)
{
    // The mouthpiece with its lumped form (0) and its distributed form (1), chosen by position on
    // parameter 46.
    for (int localized : {0, 1}) {
        SCOPED_TRACE(localized);
        BrassPtr brass = makeBrass();
        CModule* r = brass.get();
        sendValue(r, 39, 0.02f);
        sendValue(r, 42, 0.008f);
        sendValue(r, 44, 0.3f);
        sendPosition(r, 46, localized);
        const BrassData& d = *brassData(r);
        EXPECT_EQ(d.localized_flag, localized);
        // No notes are written, so the reference sees only the geometry header and the mouthpiece
        // line.
        EXPECT_EQ(checkWithReference(d, "mouthpiece", {}), "ok\n");
    }
}

TEST(BrassBore, SwitchingBackToACylinderLeavesNothingOfTheRicherCase)
{
    BrassPtr brass = makeBrass();
    CModule* r = brass.get();
    const BrassData& d = *brassData(r);
    // Builds a cone with a mouthpiece and an allpass first, so the higher-order terms are non-zero
    // before switching back.
    sendValue(r, 36, 0.3f);
    sendValue(r, 39, 0.02f);
    sendValue(r, 3, 2.0f);
    EXPECT_NE(d.bore[60].c[5], 0.0);
    EXPECT_NE(d.bore[60].e[4], 0.0);
    // A zero cone angle and then a zero mouthpiece length return to a plain cylinder. The allpass
    // value stays at 0.3.
    sendValue(r, 3, 0.0f);
    sendValue(r, 39, 0.0f);
    for (size_t n = 0; n < kBrassNotes; ++n) {
        const BrassBoreNote& b = d.bore[n];
        // For every note, the terms from c[3], g[3], f[2] and e[2] upward must be exactly zero,
        // with nothing left over from the cone. g[0] must be exactly 1.
        for (size_t k = 3; k < 6; ++k) {
            EXPECT_EQ(b.c[k], 0.0) << n;
            EXPECT_EQ(b.g[k], 0.0) << n;
        }
        for (size_t k = 2; k < 5; ++k) {
            EXPECT_EQ(b.f[k], 0.0) << n;
            EXPECT_EQ(b.e[k], 0.0) << n;
        }
        EXPECT_EQ(b.g[0], 1.0);
        // leak_divisor is back at exactly 1e10; the cone-angle dispatch case checks that a cone
        // moves it off that value.
        EXPECT_EQ(d.leak_divisor, 1e10);
    }
    EXPECT_EQ(d.emb_coefs[1], 1.0);
    EXPECT_EQ(d.emb_delay2, 0);
}

TEST(BrassBore, EmbouchureGainScalesOnlyTheFlowCoefficients)
{
    BrassPtr brass = makeBrass();
    CModule* r = brass.get();
    BrassData& d = *brassData(r);
    // A cylinder with a mouthpiece at a one-degree cone, so g and e hold non-zero terms to scale.
    sendValue(r, 39, 0.02f);
    sendValue(r, 3, 1.0f);
    const std::vector<BrassBoreNote> before = d.bore;
    sendValue(r, 45, 2.5f);
    for (size_t n = 0; n < kBrassNotes; ++n) {
        // c and f stay bit-identical, while every g and e term grows by 2.5. The tolerance is
        // relative, plus 1e-300, so terms that were zero still pass.
        EXPECT_EQ(d.bore[n].c, before[n].c);
        EXPECT_EQ(d.bore[n].f, before[n].f);
        for (size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(d.bore[n].g[k], 2.5 * before[n].g[k], 1e-12 * std::fabs(before[n].g[k]) + 1e-300);
        for (size_t k = 0; k < 5; ++k)
            EXPECT_NEAR(d.bore[n].e[k], 2.5 * before[n].e[k], 1e-12 * std::fabs(before[n].e[k]) + 1e-300);
    }
}

TEST(BrassBore, OneNoteRecomputedAtItsOwnLengthIsUnchangedExceptThePlainCylindersAllpass)
{
    const struct {
        float theta, length, ap;
        bool same;
    } cases[] = {
        {2.0f, 0.02f, 0.3f, true},  // cone with mouthpiece
        {0.0f, 0.02f, 0.3f, true},  // cylinder with mouthpiece
        {2.0f, 0.0f, 0.3f, true},   // cone, which has no allpass
        {0.0f, 0.0f, 0.0f, false},  // plain cylinder: without its allpass the reflection is a sample earlier
        {0.0f, 0.0f, 0.3f, false},
    };
    for (const auto& c : cases) {
        BrassPtr brass = makeBrass();
        CModule* r = brass.get();
        BrassData& d = *brassData(r);
        sendValue(r, 39, c.length);
        sendValue(r, 3, c.theta);
        // setValue bypasses the message path, so nothing is recomputed until computeBoreModel
        // rebuilds the bore with the new allpass value.
        d.parameter(36)->setValue(c.ap);
        computeBoreModel(d);
        const auto bore = d.bore;
        const auto delays = d.bore_delay;
        const auto registers = d.bore_register_delay;
        // Each note is redone alone at the tube length the full computation gave it, and must
        // reproduce the same delays in every case.
        for (int n = 0; n < kBrassNotes; ++n)
            recomputeBoreNote(d, d.tube_length[static_cast<size_t>(n)], n);
        EXPECT_EQ(d.bore_delay, delays);
        EXPECT_EQ(d.bore_register_delay, registers);
        for (size_t n = 0; n < kBrassNotes; ++n) {
            // A note counts as the same only if all four coefficient sets and the radiation gain
            // match exactly.
            const bool same = d.bore[n].c == bore[n].c && d.bore[n].g == bore[n].g && d.bore[n].f == bore[n].f &&
                              d.bore[n].e == bore[n].e && d.bore[n].radiationGain == bore[n].radiationGain;
            EXPECT_EQ(same, c.same) << n << " theta " << c.theta << " length " << c.length;
            if (!c.same) {
                // A plain cylinder redone alone drops the allpass term: g[2] is zero, c[1] is
                // minus g[1], and e[0] equals f[0].
                EXPECT_EQ(d.bore[n].g[2], 0.0);
                EXPECT_EQ(d.bore[n].c[1], -d.bore[n].g[1]);
                EXPECT_EQ(d.bore[n].e[0], d.bore[n].f[0]);
            }
        }
    }
}

TEST(BrassBore, StaysFiniteAtTheEdgesOfItsRanges)
{
    // Extremes of parameter ranges, sent one after another to the same record. Each edge is
    // checked on top of all earlier ones, not alone.
    const struct {
        int id;
        float value;
    } edges[] = {
        {42, 0.0f},  {39, 0.1f},  {4, 0.001f}, {4, 0.05f}, {7, 10.0f}, {7, 0.1f},
        {3, 5.0f},   {6, 1.0f},   {10, 0.0f},  {41, 20.0f}, {8, 0.0f},  {36, 1.0f},
    };
    BrassPtr brass = makeBrass();
    CModule* r = brass.get();
    const BrassData& d = *brassData(r);
    for (const auto& e : edges) {
        sendValue(r, e.id, e.value);
        for (size_t n = 0; n < kBrassNotes; ++n) {
            const BrassBoreNote& b = d.bore[n];
            // Every coefficient of every note must be finite: the radiation pair and all of c, g,
            // e and f.
            bool finite = std::isfinite(b.radiationGain) && std::isfinite(b.radiationFeedback);
            for (double v : b.c)
                finite = finite && std::isfinite(v);
            for (double v : b.g)
                finite = finite && std::isfinite(v);
            for (double v : b.e)
                finite = finite && std::isfinite(v);
            for (double v : b.f)
                finite = finite && std::isfinite(v);
            EXPECT_TRUE(finite) << "id " << e.id << " = " << e.value << ", note " << n;
            EXPECT_GE(d.bore_delay[n], 1);
            EXPECT_LE(d.bore_delay[n], kBrassMaxDelay);
        }
        for (double k : d.emb_coefs)
            EXPECT_TRUE(std::isfinite(k)) << "id " << e.id;
        // The summed mouthpiece delay must also fit within the largest delay.
        EXPECT_LE(d.emb_delay4, kBrassMaxDelay);
    }
}

// ---- recomputation ----

struct DispatchCase {
    // Shown by SCOPED_TRACE when the case fails.
    const char* what;
    int id;
    float value;
    // When set, the value goes as an integer position and is cut toward zero by the cast.
    bool asPosition;
    // Runs on the fresh record before the snapshot, to set up state the message must change or
    // respect.
    std::function<void(BrassData&)> prepare;
    // Gets the snapshot taken before the message and the live record after it.
    std::function<void(const BrassData& before, const BrassData& after)> check;
};

TEST(BrassRecomputation, EachParameterTriggersItsAction)
{
    // The rate of the default line, used to turn a lip frequency into an expected delay.
    constexpr double fs = 44100.0;
    // Returns a copy of the bore, so comparing its results compares the full per-note arrays.
    auto notes = [](const BrassData& d) { return d.bore; };
    const DispatchCase cases[] = {
        {"tube cone angle", 3, 2.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) {
             // Degrees are turned into radians by this constant, and a cone moves leak_divisor off
             // 1e10.
             EXPECT_DOUBLE_EQ(a.tube_theta, static_cast<double>(2.0f) * 0.017453292519943278);
             EXPECT_NE(a.leak_divisor, 1e10);
         }},
        {"tube radius recomputes the middle notes", 4, 0.01f, false, nullptr,
         [](const BrassData& b, const BrassData& a) {
             // Radius 0.01 recomputes notes 20 to 95 only; both edges are checked on each side.
             EXPECT_EQ(a.bore[19].g, b.bore[19].g);
             EXPECT_NE(a.bore[20].g, b.bore[20].g);
             EXPECT_NE(a.bore[95].g, b.bore[95].g);
             EXPECT_EQ(a.bore[96].g, b.bore[96].g);
             // Worked with the default lip height 0.15, lip frequency 649.2283 and the new radius
             // 0.01 squared in the divisor. That gives about 0.343 for note 60.
             const double zeta = 0.8749 * 0.01f * std::sqrt(0.15f / 0.0231f) / (649.2283f * 0.01f * 0.01f);
             EXPECT_NEAR(a.zeta_default[60], zeta, 1e-6 * zeta);
         }},
        {"closed far end flips the reflection", 5, 1.0f, true, nullptr,
         [](const BrassData& b, const BrassData& a) {
             // A closed end sets the sign to -1 and negates e[1] and f[1] for every note, leaving
             // c untouched.
             EXPECT_EQ(a.extremity_sign, -1);
             for (size_t n = 0; n < kBrassNotes; ++n) {
                 EXPECT_NEAR(a.bore[n].e[1], -b.bore[n].e[1], 1e-15);
                 EXPECT_NEAR(a.bore[n].f[1], -b.bore[n].f[1], 1e-15);
                 EXPECT_EQ(a.bore[n].c, b.bore[n].c);
             }
         }},
        {"radiation losses", 6, 1.0f, true, nullptr,
         [](const BrassData& b, const BrassData& a) {
             // Radiation losses flip radiation_sign and change the radiation feedback of note 60.
             EXPECT_EQ(a.radiation_sign, -1);
             EXPECT_NE(a.bore[60].radiationFeedback, b.bore[60].radiationFeedback);
         }},
        {"overblow note", 8, 60.0f, true,
         [](BrassData& d) {
             // Current note 100, with every tuning flag cleared, so the checks show which notes
             // the overblow change marks as tuned.
             d.cur_note = 100;
             std::fill(d.tuningDoneTable.values.begin(), d.tuningDoneTable.values.end(), 0);
         },
         [](const BrassData&, const BrassData& a) {
             // With the overblow note at 60, note 60 now uses the third-length register delay.
             EXPECT_NEAR(a.bore_register_delay[60], a.bore_delay[60] / 3.0, 1.0);
             // Notes 100 and 127 come back marked as tuned, while 99, below the current note, does
             // not.
             EXPECT_EQ(a.tuningDoneTable.values[99], 0);
             EXPECT_EQ(a.tuningDoneTable.values[100], 1);
             EXPECT_EQ(a.tuningDoneTable.values[127], 1);
         }},
        {"lip height", 11, 0.3f, false,
         [](BrassData& d) { d.tuningDoneTable.values[15] = 0; },
         [](const BrassData&, const BrassData& a) {
             // Only the current note's height changes; note 16 keeps 0.15.
             EXPECT_EQ(a.reedHeightTable.values[15], 0.3f);
             EXPECT_EQ(a.reedHeightTable.values[16], 0.15f);
             EXPECT_EQ(a.tuningDoneTable.values[15], 1);
             // The same zeta form, with height 0.3 and radius 0.007, gives about 0.991 for note
             // 15.
             const double zeta = 0.8749 * 0.01f * std::sqrt(0.3f / 0.0231f) / (649.2283f * 0.007f * 0.007f);
             EXPECT_NEAR(a.zeta_default[15], zeta, 1e-6 * zeta);
         }},
        {"lip frequency slides the lip", 13, 1000.0f, false, nullptr,
         [fs](const BrassData& b, const BrassData& a) {
             // A new lip frequency updates the table, sets the angular frequency to 2π times 1000
             // and restarts the slide ramp at 0, keeping the old lip delay to slide from.
             EXPECT_EQ(a.reedFreqTable.values[15], 1000.0f);
             EXPECT_DOUBLE_EQ(a.reed_omega, 6.28318530717958 * 1000.0);
             EXPECT_EQ(a.slide_ramp, 0.0);
             EXPECT_EQ(a.old_lip_delay, b.lip_delay);
             // Half a period at 1000 Hz and 44.1 kHz is 22.05 samples; the delay must land within
             // two of that.
             EXPECT_NEAR(a.lip_delay, fs / 2.0 / 1000.0, 2.0);
         }},
        {"lip frequency above Nyquist edits the table only", 13, 3999.0f, false,
         [](BrassData& d) { d.nyquist = 3000.0; },
         [](const BrassData& b, const BrassData& a) {
             EXPECT_EQ(a.reedFreqTable.values[15], 3999.0f);
             EXPECT_EQ(a.lip_coefs, b.lip_coefs);
             EXPECT_EQ(a.reed_omega, b.reed_omega);
         }},
        {"lip quality", 19, 0.5f, false, nullptr,
         [](const BrassData& b, const BrassData& a) {
             EXPECT_EQ(a.reedQTable.values[15], 0.5f);
             EXPECT_NE(a.lip_coefs, b.lip_coefs);
         }},
        {"lip gain", 21, 2.0f, false, nullptr,
         [](const BrassData& b, const BrassData& a) { EXPECT_NEAR(a.lip_coefs[6], 2.0 * b.lip_coefs[6], 1e-15); }},
        {"flow offset", 24, 1.5f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.ua_cur, 1.5); }},
        {"lip phase lag is half the loop at 90 degrees", 27, 90.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) {
             // At 90 degrees, the phase delay is half the lip delay rounded to nearest; a lip
             // delay of 23 gives floor(11.5 + 0.5) = 12.
             EXPECT_EQ(a.reedDephTable.values[15], 90.0f);
             EXPECT_EQ(a.phase_ramp, 0.0);
             EXPECT_EQ(a.lip_phase_delay, static_cast<int>(std::floor(a.lip_delay * 0.5 + 0.5)));
         }},
        {"single lip resonance", 29, 0.0f, true, [](BrassData& d) { d.parameter(29)->setValue(1.0f); },
         [](const BrassData&, const BrassData& a) {
             EXPECT_EQ(a.reed_mode, 1);
             EXPECT_EQ(a.lip_delay, 3);
             EXPECT_EQ(a.lip_delay_target, 3.0);
         }},
        {"hole closing time", 30, 20.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_DOUBLE_EQ(a.closing_ramp_inc, 1.0 / 883.0); }},
        {"interpolation time", 31, 20.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) {
             EXPECT_EQ(a.interp_len, 882);
             EXPECT_DOUBLE_EQ(a.interp_inv, 1.0 / 882.0);
         }},
        {"zeta", 32, 0.5f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.zeta_cur, 0.5); }},
        {"allpass recomputes the middle notes", 36, 0.4f, false, nullptr,
         [notes](const BrassData& b, const BrassData& a) {
             // Note 10 lies outside the recomputed middle notes, so its flow terms stay as they
             // were.
             EXPECT_EQ(notes(a)[10].g, notes(b)[10].g);
             EXPECT_EQ(a.bore[60].g, b.bore[60].g); // the plain cylinder recomputed without its allpass
         }},
        {"choc has the opposite sign", 38, 1.0f, true, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.choc_mode, 1); }},
        {"backbore length", 39, 0.02f, false, nullptr,
         [](const BrassData&, const BrassData& a) {
             // A 2 cm backbore adds a g[3] term, and the fourth mouthpiece delay is the sum of the
             // second and third.
             EXPECT_NE(a.bore[60].g[3], 0.0);
             EXPECT_EQ(a.emb_delay4, a.emb_delay2 + a.emb_delay3);
         }},
        {"backbore conicity", 41, 3.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) {
             EXPECT_DOUBLE_EQ(a.embouchure_theta, static_cast<double>(3.0f) * 0.017453292519943278);
         }},
        {"localized mouthpiece", 46, 1.0f, true, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.localized_flag, 1); }},
        {"frequency shift retunes every lip", 49, 10.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) {
             // The current note's lip frequency becomes its note frequency minus the 10 Hz shift,
             // while note 69 keeps its plain note frequency.
             EXPECT_EQ(a.freqShiftTable.values[15], 10.0f);
             EXPECT_EQ(a.reedFreqTable.values[15], static_cast<float>(a.note_frequency[15] - 10.0));
             EXPECT_EQ(a.reedFreqTable.values[69], static_cast<float>(a.note_frequency[69]));
         }},
        {"lip slide time", 51, 100.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_DOUBLE_EQ(a.slide_ramp_inc, 1.0 / 4411.0); }},
        {"weak lip", 53, 0.0f, true, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.strong_reed_flag, 0); }},
        {"gain selector", 56, 1.5f, false, nullptr,
         [](const BrassData&, const BrassData& a) {
             // The gain selector edits only the current note's entry; note 16 keeps 1.0.
             EXPECT_EQ(a.gammaCoefTable.values[15], 1.5f);
             EXPECT_EQ(a.gammaCoefTable.values[16], 1.0f);
         }},
        {"note selector", 57, 40.0f, true, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.noteCorrespTable.values[15], 40); }},
        {"note selector below 0 is held to 0", 57, -5.0f, true, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.noteCorrespTable.values[15], 0); }},
        {"coarse", 59, 1.0f, true, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.global_reed_values, 1); }},
        {"band-pass width", 62, 1.5f, false, nullptr,
         [](const BrassData& b, const BrassData& a) {
             EXPECT_NE(a.filters[60].bandpassA, b.filters[60].bandpassA);
         }},
        {"pitch correction", 64, 1.0f, true, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.pitch_tracking_on, 1); }},
        {"pitch correction is refused while tuning", 64, 1.0f, true, [](BrassData& d) { d.tuning_on = 1; },
         [](const BrassData&, const BrassData& a) {
             EXPECT_EQ(a.pitch_tracking_on, 1);
             EXPECT_EQ(a.intValue(64), 0);
         }},
        {"longer tube", 66, 1.0f, true, [](BrassData& d) { d.tuningDoneTable.values[15] = 0; },
         [](const BrassData& b, const BrassData& a) {
             // One press adds one sample to the current note's tube delay and records +1 both in
             // the saved table and in the loaded corrections; the bore coefficients stay
             // untouched.
             EXPECT_EQ(a.tube_delay[15], b.tube_delay[15] + 1);
             EXPECT_EQ(a.lengthCorrectionTable.values[15], 1);
             EXPECT_EQ(a.length_correction_loaded[15], 1);
             EXPECT_EQ(a.tuningDoneTable.values[15], 1);
             EXPECT_EQ(a.bore[15].g, b.bore[15].g);
         }},
        {"shorter tube", 67, 1.0f, true, nullptr,
         [](const BrassData& b, const BrassData& a) {
             EXPECT_EQ(a.tube_delay[15], b.tube_delay[15] - 1);
             EXPECT_EQ(a.lengthCorrectionTable.values[15], -1);
         }},
        {"shortest tube stays one sample", 67, 1.0f, true, [](BrassData& d) { d.tube_delay[15] = 1; },
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.tube_delay[15], 1); }},
        {"full range", 69, 1.0f, true, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.full_range_flag, 1); }},
        {"transient filter", 70, 1.0f, true, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.transient_on, 1); }},
        {"transient quality", 71, 2.0f, false, nullptr,
         [](const BrassData& b, const BrassData& a) {
             EXPECT_NE(a.filters[60].transientA, b.filters[60].transientA);
         }},
        {"tuning switch on", 72, 1.0f, true, nullptr,
         [](const BrassData&, const BrassData& a) {
             // Tuning turns pitch tracking on and puts the envelope in sustain.
             EXPECT_EQ(a.tuning_on, 1);
             EXPECT_EQ(a.pitch_tracking_on, 1);
             EXPECT_EQ(a.env_state, BrassEnvState::SUSTAIN);
         }},
        {"gamma meter", 73, 0.5f, false, [](BrassData& d) { d.pitch_flag = BrassPitchFlag::IN_TUNE; },
         [](const BrassData&, const BrassData& a) {
             EXPECT_EQ(a.gamma_cur, 0.5);
             EXPECT_EQ(a.pitch_flag, BrassPitchFlag::SEARCHING);
         }},
        {"attack 1", 74, 100.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.attack1_len, 4410); }},
        {"sustain time", 75, 0.5f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.attack_overshoot, 2.0); }},
        {"sustain time 0 stays finite", 75, 0.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_TRUE(std::isfinite(a.attack_overshoot)); }},
        {"attack 2", 76, 50.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.attack2_len, 2205); }},
        {"release", 77, 20.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.release_len, 882); }},
        {"mod wheel", 79, 1.0f, true, [](BrassData& d) { d.legato_state = BrassLegatoState::WHEEL; },
         [](const BrassData&, const BrassData& a) {
             EXPECT_EQ(a.mod_wheel_flag, 1);
             EXPECT_EQ(a.legato_state, BrassLegatoState::VELOCITY);
         }},
        {"breath", 83, 1.0f, true, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.dynamics_mode, BrassDynamicsMode::BREATH); }},
        {"lowest gamma", 93, 0.4f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.gammaMinTable.values[15], 0.4f); }},
        {"highest gamma", 94, 1.4f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.gammaMaxTable.values[15], 1.4f); }},
        {"reference gamma", 129, 0.6f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.gammaRefTuningTable.values[15], 0.6f); }},
        {"tuning sustain", 137, 2000.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.sustain_len, 88200); }},
        {"tuning release", 138, 600.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.release_auto_len, 26460); }},
        {"legato time", 141, 40.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) { EXPECT_EQ(a.legato_len, 1764); }},
        {"psi", 18, 10.0f, false, nullptr,
         [](const BrassData&, const BrassData& a) {
             EXPECT_GT(a.k1_table[15], 0.0f);
             EXPECT_GT(a.k2_table[15], 0.0f);
         }},
        {"command without action", 33, 2.0f, false, nullptr,
         [](const BrassData& b, const BrassData& a) { EXPECT_EQ(a.bore[60].g, b.bore[60].g); }},
    };
    // A fresh record for each case, so no case sees state left by an earlier one.
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        BrassPtr brass = makeBrass();
        CModule* r = brass.get();
        BrassData& d = *brassData(r);
        if (c.prepare)
            c.prepare(d);
        // Copy what the checks compare before the message.
        BrassData before;
        before.bore = d.bore;
        before.filters = d.filters;
        before.lip_coefs = d.lip_coefs;
        before.lip_delay = d.lip_delay;
        before.reed_omega = d.reed_omega;
        before.tube_delay = d.tube_delay;
        before.zeta_default = d.zeta_default;
        // Positions go through the integer path, cut toward zero by the cast, which is how the
        // -5.0 note selection arrives as -5.
        if (c.asPosition)
            sendPosition(r, c.id, static_cast<int>(c.value));
        else
            sendValue(r, c.id, c.value);
        c.check(before, d);
    }
}

TEST(BrassRecomputation, PerNoteEditsFollowCoarseAndFullRange)
{
    const struct {
        int coarse, fullRange;
        int changedEntries;
        bool allDone;
    } cases[] = {{0, 0, 1, false}, {1, 0, 0, false}, {0, 1, 128, true}, {1, 1, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "coarse " << c.coarse << " full range " << c.fullRange);
        BrassPtr brass = makeBrass();
        CModule* r = brass.get();
        BrassData& d = *brassData(r);
        sendPosition(r, 59, c.coarse);
        sendPosition(r, 69, c.fullRange);
        // Clearing every tuning flag makes the count below show exactly which notes the edit
        // marked.
        std::fill(d.tuningDoneTable.values.begin(), d.tuningDoneTable.values.end(), 0);
        d.cur_note = 50;
        sendValue(r, 15, 0.02f); // reed_W edits reed_width
        int changed = 0;
        for (float w : d.reedWidthTable.values)
            changed += w == 0.02f;
        EXPECT_EQ(changed, c.changedEntries);
        int done = 0;
        for (int t : d.tuningDoneTable.values)
            done += t;
        // The tuned count follows the changed entries, except for full range, where all 128 are
        // marked.
        EXPECT_EQ(done, c.allDone ? 128 : c.changedEntries);
    }
}

TEST(BrassRecomputation, LoadRebuildsTheDelaysFromTheSavedFormsAtTheCurrentRate)
{
    const struct {
        const char* line;
        int saved, correction, tube, reg;
    } cases[] = {
        {"44100 512 a", 100, 0, 100, 100},    {"44100 512 a", 100, 3, 103, 100},
        {"48000 512 a", 100, 0, 109, 109},    {"48000 512 a", 8186, 0, 8186, 8186},
        {"22050 512 a", 100, -200, 1, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << " saved " << c.saved << " corrected by " << c.correction);
        BrassRig brass(c.line);
        BrassData& d = brass.data();
        std::fill(d.tubeDTable.values.begin(), d.tubeDTable.values.end(), c.saved);
        std::fill(d.regDTable.values.begin(), d.regDTable.values.end(), c.saved);
        std::fill(d.lengthCorrectionTable.values.begin(), d.lengthCorrectionTable.values.end(), c.correction);
        // The loaded line is only a trigger; the load path is what rebuilds the delays from the
        // tables filled above.
        brass.loadText("noise_gain 2");
        for (size_t n = 0; n < kBrassNotes; ++n) {
            EXPECT_EQ(d.tube_delay[n], c.tube) << n;
            EXPECT_EQ(d.register_delay[n], c.reg) << n;
            // The loaded correction and the saved tube delay are kept as they came in, separate
            // from the delays rebuilt from them.
            EXPECT_EQ(d.length_correction_loaded[n], c.correction);
            EXPECT_EQ(d.tube_D_loaded[n], c.saved);
        }
    }
}

TEST(BrassRecomputation, ResetSetsAndReportsTheInstrumentsValues)
{
    BrassPtr brass = makeBrass();
    CModule* r = brass.get();
    BrassReports reports;
    // The host writer catches the integer reports that the reset sends.
    r->hostWriter = &reports;
    BrassData& d = *brassData(r);
    std::fill(d.tuningDoneTable.values.begin(), d.tuningDoneTable.values.end(), 0);
    // Per-note edits put in before the reset, so the loop below shows that the reset clears them.
    d.lengthCorrectionTable.values[30] = 4;
    d.noteCorrespTable.values[30] = 12;
    // Position 1 on parameter 1 resets the instrument.
    sendPosition(r, 1, 1);
    const struct {
        int id;
        float value;
    } values[] = {
        {7, 1.027988f}, {43, 1.048382f}, {45, 1.027988f}, {21, 2.0f},   {42, 0.006344f}, {40, 0.00154f},
        {39, 0.01633f}, {4, 0.002098f},  {3, 2.0000238f}, {23, 0.4f},   {26, 1.0f},      {22, 0.4f},
        {35, 0.075f},
    };
    // There is one report per value in the table, in that same order, each carrying the
    // parameter's integer position.
    ASSERT_EQ(reports.ints.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(reports.ints[i].first, values[i].id);
        EXPECT_EQ(d.parameter(values[i].id)->getValue(), values[i].value) << values[i].id;
        EXPECT_EQ(reports.ints[i].second, d.parameter(values[i].id)->getPosition()) << values[i].id;
    }
    EXPECT_EQ(d.tube_theta, 0.034907);
    EXPECT_NE(d.bore[60].c[4], 0.0); // a cone with its mouthpiece
    for (size_t n = 0; n < kBrassNotes; ++n) {
        EXPECT_EQ(d.lengthCorrectionTable.values[n], 0);
        EXPECT_EQ(d.noteCorrespTable.values[n], static_cast<int>(n));
        EXPECT_EQ(d.reedFreqTable.values[n], 3149.6062f);
        EXPECT_EQ(d.reedDephTable.values[n], 45.0f);
        EXPECT_EQ(d.reedQTable.values[n], 0.5f);
        EXPECT_EQ(d.reedMassTable.values[n], 0.025f);
        EXPECT_EQ(d.tuningDoneTable.values[n], 1);
        // After the reset, both ends of each zeta tuning row equal the note's new default.
        EXPECT_EQ(d.zetaTuningTable.values[n][0], d.zeta_default[n]);
        EXPECT_EQ(d.zetaTuningTable.values[n][127], d.zeta_default[n]);
    }
    // With the reset's radius 0.002098, lip frequency 3149.6062 and the value 0.025, this works
    // out to about 1.546.
    const double expectedZeta = 0.8749 * 0.01 * std::sqrt(0.15 / 0.025f) / (3149.6062f * 0.002098f * 0.002098f);
    EXPECT_NEAR(d.zeta_default[40], expectedZeta, 1e-6 * expectedZeta);
    // Detached before the record is freed, so the record keeps no pointer to this local writer
    // after the test ends.
    r->hostWriter = nullptr;
}

TEST(BrassRecomputation, TuningSwitchOffRestoresTheSwitchesFromTheirParameters)
{
    BrassPtr brass = makeBrass();
    CModule* r = brass.get();
    BrassData& d = *brassData(r);
    // The transient filter and coarse mode are turned on before tuning starts; tuning holds both
    // off, as checked just below.
    sendPosition(r, 70, 1);
    sendPosition(r, 59, 1);
    sendPosition(r, 72, 1);
    EXPECT_EQ(d.transient_on, 0);
    EXPECT_EQ(d.global_reed_values, 0);
    // Non-zero gamma values, so the check below shows that switching tuning off clears them.
    d.gamma_cur = d.gamma_out = 0.7;
    sendPosition(r, 72, 0);
    EXPECT_EQ(d.tuning_on, 0);
    // Switching off restores the transient and coarse switches from their own parameters.
    EXPECT_EQ(d.transient_on, 1);
    EXPECT_EQ(d.global_reed_values, 1);
    // Tracking goes off, the tuning pass returns to zeta, and the glide and tuned pointers return
    // to the flow offset and zeta, with bounds from 0 to 4.
    EXPECT_EQ(d.pitch_tracking_on, 0);
    EXPECT_EQ(d.tuning_pass, BrassTuningPass::ZETA_PASS);
    EXPECT_EQ(d.glide_var, &d.ua_cur);
    EXPECT_EQ(d.tuned_var, &d.zeta_cur);
    EXPECT_EQ(d.tune_upper, 4.0);
    EXPECT_EQ(d.tune_lower, 0.0);
    EXPECT_EQ(d.env_state, BrassEnvState::RELEASE);
    EXPECT_EQ(d.gamma_cur, 0.0);
    EXPECT_EQ(d.gamma_out, 0.0);
    // After a run a zeta setting lands at once and a flow offset glides.
    sendValue(r, 32, 0.3f);
    EXPECT_EQ(d.zeta_cur, static_cast<double>(0.3f));
    sendValue(r, 24, 0.7f);
    // The flow offset sets a glide target rather than landing at once.
    EXPECT_EQ(d.glide_target, static_cast<double>(0.7f));
}

TEST(BrassRecomputation, VelocityRowsReachTheTunedFlowOffsets)
{
    BrassPtr brass = makeBrass();
    CModule* r = brass.get();
    BrassData& d = *brassData(r);
    // Each cell holds its note plus velocity over 1000, so a read value names its cell: note 7 at
    // velocity 100 reads 7.1.
    for (size_t n = 0; n < kBrassNotes; ++n)
        for (size_t v = 0; v < kBrassNotes; ++v)
            d.reedBaUTable.values[n][v] = static_cast<double>(n) + static_cast<double>(v) / 1000.0;
    sendValue(r, 127, 100.0f); // vel_ref
    // The change handler is called directly for parameter 25, with no message sent for it.
    brassParameterChanged(r, 25, kChangeMessage);
    EXPECT_EQ(d.baUPitchTable.values[7], static_cast<float>(7.1));
    // An integer position has no lower limit: the velocity index is held to the table.
    sendPosition(r, 127, -50);
    brassParameterChanged(r, 25, kChangeMessage);
    EXPECT_EQ(d.baUPitchTable.values[7], 7.0f);
}

TEST(BrassRecomputation, FiltersMatchTheCookbookDesigns)
{
    BrassPtr brass = makeBrass();
    CModule* r = brass.get();
    // The band-pass Q, band-pass width and transient Q are set first, so the cookbook check covers
    // non-default designs over notes 24 to 96.
    sendValue(r, 61, 1.3f);
    sendValue(r, 62, 1.5f);
    sendValue(r, 71, 20.0f);
    EXPECT_EQ(checkWithReference(*brassData(r), "cookbook", {24, 45, 60, 69, 84, 96}), "ok\n");
}

} // namespace
} // namespace qel
