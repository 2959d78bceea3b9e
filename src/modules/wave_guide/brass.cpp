// "brass": the record, its construction and its parameter list.
#include "modules/wave_guide/brass.h"

#include "modules/wave_guide/brass_block.h"
#include "modules/wave_guide/brass_bore.h"
#include "modules/wave_guide/brass_recompute.h"
#include "modules/wave_guide/brass_shared.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace qel {

using namespace brass;

namespace {

// Display codes go unchanged into each parameter's init. Table rows carry 0 because they are never
// initialised through init.
enum Display : int { kNumber = 1, kHz = 3, kOnOff = 9 };

// One row of the parameter list: 'f' float, 'i' integer, 'a' a per-note table.
struct ParameterRow {
    // Scalar rows land in byId at this index. Every id in kRows is below 160, the size of byId.
    int id;
    const char* name;
    // 'f' and 'i' rows are counted in declareParameters to size the float and int vectors. An 'a'
    // row must have an id that declareParameters' switch knows, or its byId slot stays null.
    char kind;
    float min, max, def;
    int display;
    // For 'f' and 'i' rows, false registers the parameter as never loaded and never saved. 'a'
    // tables are registered with no flags whatever this field holds.
    bool saved;
};

// Registration (and saving) order.
constexpr ParameterRow kRows[kBrassParameterCount] = {
    {1, "reset_instrument", 'i', 0, 1, 0, kOnOff, false},
    {134, "tuning_reset", 'i', 0, 1, 0, kOnOff, false},
    {2, "tune_instrument", 'i', 0, 1, 0, kOnOff, false},
    {37, "dump_instrument", 'i', 0, 1, 0, kOnOff, false},
    {52, "impedance", 'i', 0, 1, 0, kOnOff, false},
    {54, "corresp_table", 'i', 0, 1, 0, kOnOff, false},
    {4, "tube_radius", 'f', 0.001f, 0.05f, 0.007f, kNumber, true},
    {3, "tube_theta_degree", 'f', 0, 5, 0, kNumber, true},
    {5, "tube_extremity", 'i', 0, 1, 0, kOnOff, true},
    {6, "radiation_losses", 'i', 0, 1, 0, kOnOff, true},
    {10, "tube_radius_rad", 'f', 0, 0.1f, 0.0025f, kNumber, true},
    {47, "piston", 'i', 0, 25, 7, kNumber, true},
    {48, "pitchbase", 'i', 0, 127, 35, kNumber, true},
    {82, "pitchtrack_wait", 'i', 0, 127, 20, kNumber, true},
    {80, "tuning_param_first_step", 'f', 0.001f, 0.2f, 0.01f, kNumber, true},
    {81, "transient_nb_periods", 'i', 0, 127, 10, kNumber, true},
    {9, "burger_coef", 'f', 0, 10, 0, kNumber, true},
    {8, "overblow_note", 'i', 0, 127, 69, kNumber, true},
    {7, "tube_losses_gain", 'f', 0.1f, 10, 1, kNumber, true},
    {40, "embouchure_radius", 'f', 0.001f, 0.05f, 0.005f, kNumber, true},
    {39, "embouchure_length", 'f', 0, 0.1f, 0, kNumber, true},
    {41, "embouchure_conicity", 'f', 0, 20, 0, kNumber, true},
    {43, "loss_embouchure", 'f', 0.1f, 10, 1, kNumber, true},
    {136, "breath_sensitivity", 'f', 0, 3, 0, kNumber, true},
    {42, "cup_radius", 'f', 0, 0.05f, 0.01f, kNumber, true},
    {45, "embouchure_gain", 'f', 0.1f, 10, 1, kNumber, true},
    {44, "loss_embouchure_rad", 'f', 0, 1, 1, kNumber, true},
    {46, "localized_variables", 'i', 0, 1, 0, kOnOff, true},
    {13, "reed_frequency", 'f', 0, 4000, 2205.228f, kHz, false},
    {14, "reed_freq", 'a', 0, 0, 0, 0, true},
    {49, "frequency_shift", 'f', 0, 127, 0, kHz, false},
    {50, "freq_shift", 'a', 0, 0, 0, 0, true},
    {19, "reed_quality_factor", 'f', 0.01f, 1, 0.228268f, kNumber, false},
    {20, "reed_Q", 'a', 0, 0, 0, 0, true},
    {21, "reed_gain", 'f', -5, 5, 1, kNumber, true},
    {22, "reed_opening", 'f', 0, 1, 0.05f, kNumber, true},
    {23, "reed_viscosity", 'f', 0.01f, 1, 0.01f, kNumber, true},
    {24, "U_a", 'f', -5, 5, 0, kNumber, false},
    {25, "reed_baU", 'a', 0, 0, 0, 0, true},
    {107, "zeta_tuning", 'a', 0, 0, 0, 0, true},
    {26, "reed_flow_inertia", 'f', 0, 10, 0, kNumber, true},
    {27, "reed_phase_lag", 'f', 0, 360, 100, kNumber, false},
    {28, "reed_deph", 'a', 0, 0, 0, 0, true},
    // On: the record starts with the lips of several modes (reed_mode -1), which the panel shows and
    // a saved state keeps; Off would name the one-mode lips it does not play.
    {29, "mode", 'i', 0, 1, 1, kOnOff, true},
    {38, "choc", 'i', 0, 1, 0, kOnOff, true},
    {133, "tuning_done_led", 'i', 0, 1, 0, kOnOff, false},
    {83, "breath", 'i', 0, 1, 0, kOnOff, true},
    {142, "breath_tune", 'i', 0, 1, 0, kOnOff, true},
    {111, "tuning_variable", 'i', 0, 1, 0, kOnOff, true},
    {79, "mod_wheel", 'i', 0, 1, 0, kOnOff, true},
    {59, "coarse", 'i', 0, 1, 0, kOnOff, true},
    {69, "full_range", 'i', 0, 1, 0, kOnOff, true},
    {53, "strong_reed", 'i', 0, 1, 1, kOnOff, true},
    {35, "z_cor", 'f', 0, 2, 0, kNumber, true},
    {31, "intepolation_time", 'f', 1, 200, 10, kNumber, true},
    {141, "legato_intepolation_time", 'f', 1, 200, 30, kNumber, true},
    {74, "attack1_time", 'f', 1, 500, 10, kNumber, true},
    {91, "attack_mod", 'f', 0, 0.1f, 0, kNumber, true},
    {76, "attack2_time", 'f', 1, 500, 10, kNumber, true},
    {75, "sustain_time", 'f', 0, 1, 1, kNumber, true},
    {77, "release_time", 'f', 1, 500, 10, kNumber, true},
    {138, "release_time_auto", 'f', 500, 5000, 1000, kNumber, true},
    {137, "sustain_time_auto", 'f', 500, 5000, 1000, kNumber, true},
    {30, "hole_closing_time", 'f', 0, 200, 10, kNumber, true},
    {51, "reed_slide_time", 'f', 0, 1000, 10, kNumber, true},
    {33, "noise_gain", 'f', 0, 10, 1, kNumber, true},
    {139, "vibrato_gain_gamma", 'f', 0, 5, 1, kNumber, true},
    {140, "vibrato_gain_zeta", 'f', 0, 5, 1, kNumber, true},
    {34, "noise_color", 'f', 0.001f, 1, 1, kNumber, true},
    {11, "reed_H", 'f', 0, 2, 0.157402f, kNumber, false},
    {12, "reed_height", 'a', 0, 0, 0, 0, true},
    {15, "reed_W", 'f', 0, 0.04f, 0.01f, kNumber, false},
    {65, "reed_width", 'a', 0, 0, 0, 0, true},
    {16, "reed_mu", 'f', 0.001f, 0.1f, 0.0231f, kNumber, false},
    {127, "vel_ref", 'i', 0, 127, 64, kNumber, true},
    {129, "gamma_ref", 'f', 0, 1, 0.75f, kNumber, true},
    {17, "reed_mass", 'a', 0, 0, 0, 0, true},
    {128, "vel_ref_tuning", 'a', 0, 0, 0, 0, true},
    {132, "tuning_done", 'a', 0, 0, 0, 0, true},
    {130, "gamma_ref_tuning", 'a', 0, 0, 0, 0, true},
    {131, "baU_pitch", 'a', 0, 0, 0, 0, true},
    {18, "Psi", 'f', 0, 1000, 0, kNumber, true},
    {32, "zeta", 'f', 0, 3, 0.211352f, kNumber, true},
    {55, "gamma_coef", 'a', 0, 0, 0, 0, true},
    {56, "gamma_selector", 'f', 0, 2, 1, kNumber, false},
    {95, "gamma_min", 'a', 0, 0, 0, 0, true},
    {93, "gamma_min_selector", 'f', 0, 2, 0.25f, kNumber, false},
    {96, "gamma_max", 'a', 0, 0, 0, 0, true},
    {94, "gamma_max_selector", 'f', 0, 2, 1.1f, kNumber, false},
    {73, "gamma_meter", 'f', 0, 2, 0, kNumber, false},
    {58, "note_corresp_table", 'a', 0, 0, 0, 0, true},
    {57, "note_selector", 'i', 0, 127, 0, kNumber, false},
    {60, "pitch_tracking", 'i', 0, 1, 0, kOnOff, false},
    {61, "pitch_tracking_bp_Q", 'f', 0.1f, 3, 0.8f, kNumber, true},
    {62, "pitch_tracking_bp_width", 'f', 1, 2, 1.2f, kNumber, true},
    {63, "pitch_detected", 'f', 0.9f, 1.1f, 0, kNumber, true},
    {64, "correct_pitch", 'i', 0, 1, 0, kOnOff, true},
    {67, "length_correction_minus", 'i', 0, 1, 0, kOnOff, false},
    {66, "length_correction_plus", 'i', 0, 1, 0, kOnOff, false},
    {68, "length_correction", 'a', 0, 0, 0, 0, true},
    {85, "tube_D", 'a', 0, 0, 0, 0, true},
    {86, "reg_D", 'a', 0, 0, 0, 0, true},
    {70, "transient_filter", 'i', 0, 1, 0, kOnOff, true},
    {71, "tr_filter_Q", 'f', 0, 128, 50, kNumber, true},
    {72, "tuning_switch", 'i', 0, 1, 0, kOnOff, true},
    {36, "ap", 'f', 0, 1, 0, kNumber, true},
    {78, "register_hole", 'f', 0, 1, 0.86f, kNumber, true},
};

// Builds the tanh lookup once per process. call_once makes concurrent creates wait for the same
// build. Entry i holds tanh(i / 65536), so entry 65536 holds tanh(1) ≈ 0.7616. The vector is never
// resized after the build, so the pointer each record keeps stays valid.
const double* sharedTanhTable()
{
    static std::once_flag once;
    static std::vector<double> table;
    std::call_once(once, [] {
        table.resize(kTanhSize);
        for (int i = 0; i < kTanhSize; ++i)
            table[static_cast<size_t>(i)] = std::tanh(i / 65536.0);
    });
    return table.data();
}

// Runs only the destructor, which pairs with the placement new in create_brass. The record's
// storage itself is not released here.
void brassDestroy(CModule* record)
{
    if (BrassData* d = brassData(record))
        d->~BrassData();
}

// A zero or negative rate leaves the stored rate unchanged. Only the float rate is written; the
// double rate, period and sample lengths computed at creation keep their values.
void brassSampleRate(CModule* record, int rate) noexcept
{
    if (rate > 0)
        brassData(record)->sample_rate = static_cast<float>(rate);
}

// The default load, told what each value was before it: a value loaded as it stands leaves the
// model as it is. What a fresh record plays is no parameter's action (loading `ap` or `tube_radius`
// rebuilds the middle notes without the plain cylinder's allpass, `tuning_switch` 0 hands the pitch
// search to zeta), so acting on unchanged values made every reloaded or rebuilt instrument another one.
int brassLoad(CModule* record, std::istream& in)
{
    // A record without data falls through to the plain load, so no snapshot is taken.
    BrassData* d = brassData(record);
    if (!d)
        return defaultLoadParameters(record, in);
    // Snapshots every id's current value before anything loads. Ids without a parameter store 0.
    for (size_t id = 0; id < d->byId.size(); ++id)
        d->value_before_load[id] = d->byId[id] ? d->byId[id]->getValue() : 0.0f;
    // The guard sets loading_state for the duration of the load and clears it on return or when an
    // exception passes through. This keeps the flag from sticking at true after a failed load.
    struct Loading {
        bool& flag;
        explicit Loading(bool& f) : flag(f) { flag = true; }
        ~Loading() { flag = false; }
    } loading(d->loading_state);
    return defaultLoadParameters(record, in);
}

// Per-sample ticking does nothing; all audio runs in brassBlock.
void brassTick(CModule*) {}
void brassReset(CModule*) {}

// Sizes both vectors in a first pass so they never reallocate. byId keeps raw pointers into them,
// which a later resize would leave dangling.
void declareParameters(BrassData& d)
{
    size_t floats = 0, ints = 0;
    for (const ParameterRow& row : kRows) {
        floats += row.kind == 'f';
        ints += row.kind == 'i';
    }
    d.floats.resize(floats);
    d.ints.resize(ints);
    size_t fi = 0, ii = 0;
    // Maps each 'a' id to the table member it names. An id missing from this switch yields null.
    auto table = [&d](int id) -> Parameter* {
        switch (id) {
        case 14: return &d.reedFreqTable;
        case 50: return &d.freqShiftTable;
        case 20: return &d.reedQTable;
        case 25: return &d.reedBaUTable;
        case 107: return &d.zetaTuningTable;
        case 28: return &d.reedDephTable;
        case 12: return &d.reedHeightTable;
        case 65: return &d.reedWidthTable;
        case 17: return &d.reedMassTable;
        case 128: return &d.velRefTuningTable;
        case 132: return &d.tuningDoneTable;
        case 130: return &d.gammaRefTuningTable;
        case 131: return &d.baUPitchTable;
        case 55: return &d.gammaCoefTable;
        case 95: return &d.gammaMinTable;
        case 96: return &d.gammaMaxTable;
        case 58: return &d.noteCorrespTable;
        case 68: return &d.lengthCorrectionTable;
        case 85: return &d.tubeDTable;
        case 86: return &d.regDTable;
        default: return nullptr;
        }
    };
    // Gives a table its id and name and sizes it to one entry per note (128).
    auto name = [](auto& a, const ParameterRow& row) {
        a.index = row.id;
        a.name = row.name;
        a.values.resize(kBrassNotes);
    };
    for (const ParameterRow& row : kRows) {
        Parameter* p = nullptr;
        if (row.kind == 'f') {
            BrassFloatParameter& f = d.floats[fi++];
            f.init(row.id, row.min, row.max, row.def, row.name, row.display);
            p = &f;
        } else if (row.kind == 'i') {
            BrassIntParameter& i = d.ints[ii++];
            i.init(row.id, row.min, row.max, row.def, row.name, row.display);
            p = &i;
        } else {
            p = table(row.id);
            // The element type decides which ArrayParameter form is named. A null pointer matches
            // none of the casts and is skipped.
            if (auto* af = dynamic_cast<ArrayParameter<float>*>(p))
                name(*af, row);
            else if (auto* ai = dynamic_cast<ArrayParameter<int>*>(p))
                name(*ai, row);
            else if (auto* av = dynamic_cast<ArrayParameter<t_note_vel_control>*>(p))
                name(*av, row);
        }
        d.byId[static_cast<size_t>(row.id)] = p;
    }
}

} // namespace

CModule* create_brass(const char* line) noexcept
{
    float rate = 0.0f;
    int unused = 0;
    char name[64] = {};
    // All three fields must parse, so a line with only a rate and a size fails. The name is capped
    // at 63 characters by %63s, matching the 64-byte buffer.
    if (!line || cSscanf(line, "%f %d %63s", &rate, &unused, name) != 3) {
        setEngineDiagnostic("can't create module brass from \"%.120s\": it needs a sample rate, a buffer size and "
                            "a name\n",
                            line ? line : "");
        return nullptr;
    }
    // The negated comparison also rejects NaN, since NaN > 0 is false.
    if (!(rate > 0.0f) || !std::isfinite(rate)) {
        setEngineDiagnostic("can't create module brass from \"%.120s\": the sample rate must be positive\n", line);
        return nullptr;
    }
    CModule* record = allocateModuleRecord(sizeof(BrassData));
    if (!record)
        return nullptr;
    BrassData* dp = nullptr;
    try {
        // BrassData is built in place inside the record's data area. An exception from here to the
        // end of the block destroys whatever was built and frees the record.
        dp = new (moduleData(record)) BrassData();
        declareParameters(*dp);
        // The four rings start at kBrassRingSize (8192) zeros. This size is what kBrassRingMask
        // wraps indices against.
        for (auto* ring : {&dp->pressure_ring, &dp->flow_ring, &dp->lip_ring, &dp->bandpass_ring})
            ring->assign(kBrassRingSize, 0.0);
        dp->bore_delay.assign(kBrassNotes, 1);
        dp->bore_register_delay.assign(kBrassNotes, 1);
        dp->bore.resize(kBrassNotes);
        dp->filters.resize(kBrassNotes);
        dp->tanh_table = sharedTanhTable();
        // Holds one entry per Hz up to Nyquist: a 44100 Hz rate gives floor(22050) = 22050
        // entries.
        dp->lip_phase.assign(static_cast<size_t>(std::floor(rate / 2.0f)), 0.0);
    } catch (...) {
        if (dp)
            dp->~BrassData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module brass %s\n", name);
        return nullptr;
    }
    // Seven inputs and two outputs. On failure, the data is torn down the same way as in the catch
    // above.
    if (!initModule(record, 7, 2)) {
        dp->~BrassData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module brass %s\n", name);
        return nullptr;
    }
    BrassData& d = *dp;
    // The callbacks are installed only after every allocation has succeeded, so a failed create
    // never leaves a half-wired record.
    record->tick = brassTick;
    record->processBlock = brassBlock;
    record->parameterChanged = brassParameterChanged;
    record->loadState = brassLoad;
    record->setSampleRate = brassSampleRate;
    record->reset = brassReset;
    record->destroy = brassDestroy;
    setModuleTypeName(record, "brass");
    setModuleInstanceName(record, name);

    d.sample_rate = rate;
    d.sample_rate_d = rate;
    d.sample_period = 1.0 / d.sample_rate_d;
    d.reference_a4 = 440.0;
    for (size_t n = 0; n < kBrassNotes; ++n) {
        // Uses equal temperament with 0.057762265 ≈ ln 2 / 12. Note 69 gives 440 Hz, note 81 gives
        // 880 Hz, and note 57 gives 220 Hz.
        d.note_frequency[n] = 440.0 * std::exp((static_cast<double>(n) - 69.0) * 0.057762265);
        d.note_period[n] = 1.0 / d.note_frequency[n];
    }
    d.nyquist = d.sample_rate_d / 2.0;

    // Both angles are stored as the degree parameters times kDegree.
    d.tube_theta = d.value(3) * kDegree;
    d.embouchure_theta = d.value(41) * kDegree;
    // Off (0) keeps a positive sign and on (1) flips it. The radiation flag below follows the same
    // mapping.
    d.extremity_sign = d.intValue(5) == 0 ? 1 : -1;
    d.radiation_sign = d.intValue(6) == 0 ? 1 : -1;
    d.localized_flag = d.intValue(46);
    d.strong_reed_flag = d.intValue(53);
    computeBoreModel(d);
    // A fresh module plays the bore it computed; the 44.1 kHz forms let a load refresh rebuild it.
    const double to44k = 44100.0 / d.sample_rate_d;
    for (size_t n = 0; n < kBrassNotes; ++n) {
        d.tube_delay[n] = d.bore_delay[n];
        d.register_delay[n] = d.bore_register_delay[n];
        d.tubeDTable.values[n] = static_cast<int>(std::floor(d.bore_delay[n] * to44k + 0.5));
        d.regDTable.values[n] = static_cast<int>(std::floor(d.bore_register_delay[n] * to44k + 0.5));
        // Records the delays this record wrote, so a later load can restore them exactly instead
        // of going back through the rounded 44.1 kHz values.
        keepOwnDelays(d, n, d.tube_delay[n], d.register_delay[n]);
    }
    d.ua_cur = 0.0;
    d.tune_upper = 3.5;
    d.tune_lower = -3.5;
    d.min_reed_frequency = d.sample_rate_d * 6.104260774020266e-05;
    // Taken from reed_frequency's default, 2205.228 Hz, at creation.
    d.reed_omega = 2.0 * kPi * d.value(13);
    computeLipOscillator(d);
    // The "old" lip state starts equal to the new one, so the first interpolation between them is
    // flat.
    d.old_lip_coefs = d.lip_coefs;
    d.old_lip_delay = d.lip_delay;
    d.old_lip_phase_delay = d.lip_phase_delay;
    d.lip_delay_cur = d.lip_delay_target = d.lip_delay;
    // Each time becomes a length through lengthOf. The reciprocals are stored once for use by the
    // per-sample ramps.
    d.interp_len = lengthOf(d, d.value(31));
    d.interp_inv = 1.0 / d.interp_len;
    d.legato_len = lengthOf(d, d.value(141));
    d.legato_inv = 1.0 / d.legato_len;
    d.attack1_len = lengthOf(d, d.value(74));
    d.attack1_inv = 1.0 / d.attack1_len;
    d.attack2_len = lengthOf(d, d.value(76));
    d.attack2_inv = 1.0 / d.attack2_len;
    d.release_len = lengthOf(d, d.value(77));
    d.release_inv = 1.0 / d.release_len;
    d.release_auto_len = lengthOf(d, d.value(138));
    d.release_auto_inv = 1.0 / d.release_auto_len;
    d.sustain_len = lengthOf(d, d.value(137));
    // Clamps sustain_time to 1e-6, so a value of 0 gives 1e6 rather than dividing by zero. The
    // default of 1 gives 1.
    d.attack_overshoot = 1.0 / std::max(d.value(75), 1e-6);
    d.closing_ramp_inc = rampIncrement(d, d.value(30));
    d.slide_ramp_inc = rampIncrement(d, d.value(51));
    d.tuning_rate_slow = 10.0 / d.sample_rate_d;
    d.tuning_rate_fast = 50.0 / d.sample_rate_d;

    // Seeds the per-note tables from the scalar defaults before the zeta and K1/K2 tables are
    // computed.
    for (size_t n = 0; n < kBrassNotes; ++n) {
        d.gammaMinTable.values[n] = static_cast<float>(d.value(93));
        d.gammaMaxTable.values[n] = static_cast<float>(d.value(94));
        d.reedFreqTable.values[n] = static_cast<float>(d.value(13));
        d.reedHeightTable.values[n] = static_cast<float>(d.value(11));
        d.reedWidthTable.values[n] = static_cast<float>(d.value(15));
        d.reedMassTable.values[n] = static_cast<float>(d.value(16));
        d.velRefTuningTable.values[n] = d.intValue(127);
        d.gammaRefTuningTable.values[n] = static_cast<float>(d.value(129));
        d.baUPitchTable.values[n] = 0.0f;
        d.tuningDoneTable.values[n] = 1;
    }
    computeZetaDefault(d);
    computeK1Table(d);
    computeK2Table(d);
    for (size_t n = 0; n < kBrassNotes; ++n)
        d.zetaTuningTable.values[n].fill(d.zeta_default[n]);
    computeTransientLowPass(d);
    computePitchBandPass(d);
    // These constants are the per-note starting values a fresh record keeps. For reed frequency,
    // height, width and mass, they replace what the seeding loop wrote.
    for (size_t n = 0; n < kBrassNotes; ++n) {
        d.noteCorrespTable.values[n] = static_cast<int>(n);
        d.gammaCoefTable.values[n] = 1.0f;
        d.freqShiftTable.values[n] = 0.0f;
        d.reedFreqTable.values[n] = 649.2283f;
        d.reedDephTable.values[n] = 100.0f;
        d.reedQTable.values[n] = 0.228268f;
        d.reedMassTable.values[n] = 0.0231f;
        d.reedHeightTable.values[n] = 0.15f;
        d.reedWidthTable.values[n] = 0.01f;
        d.lengthCorrectionTable.values[n] = 0;
        d.reedBaUTable.values[n].fill(0.0);
    }
    // Tuning starts pointed at the flow offset ua_cur, and zeta is read through zeta_cur. The rows
    // come from the zeta-tuning and baU-pitch tables.
    d.zeta_var = &d.zeta_cur;
    d.zeta_table = d.zetaTuningTable.values.data();
    d.glide_var = &d.ua_cur;
    d.glide_table = d.baUPitchTable.values.data();
    d.tuned_var = &d.ua_cur;

    // Registers the parameters in kRows order, which is also the saving order.
    for (const ParameterRow& row : kRows)
        addModuleParameter(record, d.parameter(row.id),
                           row.kind != 'a' && !row.saved ? (kEntryNeverLoaded | kEntryNeverSaved) : 0u);
    return record;
}

} // namespace qel
