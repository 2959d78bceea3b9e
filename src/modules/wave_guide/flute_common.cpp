// The jet drive of the flue instruments: its tables, note controls, messages, panel values, state
// text and the construction both "flute_resonator" and "organ" share.
#include "modules/wave_guide/flute_common.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modules/wave_guide/resonator.h"
#include "platform/c_locale.h"

#include <cmath>
#include <cstdio>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

// The size of a jet ring for a convection factor: floor(0.009 / (alpha_c / fs)).
int32_t ringCells(float fs, float convection) noexcept
{
    // The ratio convection / fs is formed in float before it is widened. 0.009 is the largest
    // flue_labium_dist that set_control and load allow, so the ring fits the longest nominal delay
    // at this factor. Example: fs 44100 and factor 0.4 give 0.009 / (0.4 / 44100) ≈ 992.25, so 992
    // cells.
    const double cells = std::floor(0.009 / (static_cast<double>(convection / fs) * 1.0));
    // A negative or not-a-number quotient gives 0 cells, and anything above 1e8 is held at 1e8;
    // make_jet_ring later raises fewer than 2 cells to 2.
    return !(cells >= 0.0) ? 0 : (cells > 1e8 ? 100000000 : static_cast<int32_t>(cells));
}

// The floor of flue_labium_dist * fs / convection_factor, at least 1. Example: the flute defaults
// 0.003961, 44100 and 0.4 give about 436.7, so 436 samples.
int32_t nominalDelay(const t_flute& f) noexcept
{
    const double n = std::floor(static_cast<double>(f.flue_labium_dist) /
                                (static_cast<double>(1.0f / f.fs) * static_cast<double>(f.convection_factor) * 1.0));
    return !(n >= 1.0) ? 1 : (n > 1e8 ? 100000000 : static_cast<int32_t>(n));
}

// The entry count for a table that steps 0.001 from -halfRange to about +halfRange. Example:
// halfRange 10 gives trunc(19999.999 + 1) = 20000 entries, the last at about 9.999. A sum below 1,
// or not a number, gives 0 entries, and the count is held at 1e9.
size_t tanhEntries(float halfRange) noexcept
{
    const double n = std::trunc(1999.9999 * static_cast<double>(halfRange) + 1.0);
    return !(n >= 1.0) ? 0 : (n > 1e9 ? static_cast<size_t>(1e9) : static_cast<size_t>(n));
}

// Recomputes the mouth terms from jet_width, flue_labium_dist, fs, Sp, the end corrections,
// delta_d and vortex_ampli. It reads no field the other groups write, so it may run before or
// after them. runFlue multiplies the whole mouth sum by Ds. C2 weights the last pressure minus the
// last incoming wave, and C1 weights the current incoming wave.
void mouthGroup(t_flute& f) noexcept
{
    f.Sm = f.jet_width * f.flue_labium_dist;
    f.inv_Sm = 1.0f / f.Sm;
    f.kr = 0.0002779675f * f.fs * f.fs;
    f.Yp = f.Sp * 0.0024257242f;
    f.krY = f.kr * f.Yp;
    f.ke = 1.2f * (f.constriction_end_correction + f.mouth_end_correction) * f.fs / f.Sm;
    f.km = 1.2f * (0.5f * f.constriction_end_correction + f.mouth_end_correction) * f.fs / f.Sm;
    f.kd = 1.2f * f.delta_d * f.fs / f.Sm;
    const float v = 1.6393442f / f.Sm;
    f.kv0 = -0.6f * v * v;
    f.Ds = 1.0f / (1.0f - f.krY + f.ke * f.Yp);
    f.C1 = -1.0f - f.krY + f.ke * f.Yp;
    f.C2 = f.ke * f.Yp - 2.0f * f.krY;
    // kv is rebuilt from kv0, so a change of width or distance keeps the current vortex amplitude.
    f.kv = f.kv0 * f.vortex_ampli;
}

// Nu is the unrounded jet delay in samples at a velocity of 1, and runFlue divides it by the
// channel velocity V each sample. N0 is its floored value, the delay used while V is at most 1.
void delayGroup(t_flute& f) noexcept
{
    f.Nu = f.flue_labium_dist * f.fs / f.convection_factor;
    f.N0 = nominalDelay(f);
}

// inv_bh is the scale TanhLookup applies to the jet displacement before it indexes the table.
void jetGroup(t_flute& f) noexcept
{
    f.Sj = f.jet_width * f.canal_height;
    f.inv_bh = 1.0f / (f.b_constant * f.canal_height);
    f.Bj = f.b_constant * f.canal_height * f.jet_width;
}

// nw is per unit of jet velocity: runFlue multiplies it by Uj once per block to set the turbulence
// filter.
void noiseFrequency(t_flute& f) noexcept
{
    f.nw = 6.2831855f * f.st_max_noise / (f.canal_height * f.fs);
}

// Sends a panel value only when the record has a host writer.
void report(CModule* record, int id)
{
    if (record->hostWriter)
        record->hostWriter->writeQueriedValue(record, id);
}

} // namespace

// Fills kJetFilterRows by kJetFilterColumns cells of three filter coefficients. Row r is for a
// distance w = 0.001 + 0.0001 r, and column j is for a jet velocity j + 1. The table is built in a
// local and swapped in at the end, so a failed allocation returns false and leaves the old table
// in place.
bool create_jet_filter_table(t_flute& f)
{
    std::vector<std::array<float, 3>> table;
    try {
        table.resize(static_cast<size_t>(kJetFilterRows * kJetFilterColumns));
    } catch (...) {
        return false;
    }
    const float hb = f.canal_height * f.b_constant;
    for (int r = 0; r < kJetFilterRows; ++r) {
        const float w = 0.001f + 0.0001f * static_cast<float>(r);
        // e is a polynomial in w, evaluated in float, and p is a polynomial in e, evaluated in
        // double, each in the order written.
        const float e =
            0.1327693f - 4.4934888f * w +
            w * w * (7136.104f + w * (-1193635.5f + w * (89756848.0f + w * (-3.2510154e9f + w * 4.598702e10f))));
        const double x = static_cast<double>(e);
        const double p = 0.6651572295 + 6709.031322928 * x - 25252.2060838067 * x * x +
                         45099.346665405 * x * x * x - 44052.2107227077 * x * x * x * x +
                         21998.7665730302 * x * x * x * x * x - 4347.72295782346 * x * x * x * x * x * x;
        const float g = static_cast<float>(std::cosh(0.004 * p));
        const float big = 1.0f - g;
        for (int j = 0; j < kJetFilterColumns; ++j) {
            const float v = static_cast<float>(j + 1);
            // The angular value grows with the column's velocity and falls with canal_height *
            // b_constant, the same product that inv_bh inverts.
            const float omega = v * e / hb;
            const float a = std::fabs(big / omega);
            // o is the bilinear-transform warped frequency 2 tan(omega / 2fs), and t is the
            // reciprocal of the shared denominator o² + 2o + 4.
            const float o = 2.0f * std::tan(omega / (2.0f * f.fs));
            const float t = 1.0f / (o * o + 2.0f * o + 4.0f);
            std::array<float, 3>& cell = table[static_cast<size_t>(r * kJetFilterColumns + j)];
            // runFlue reads these as b0, a1 and a2 in y = b0 (x - x2) - (a1 y1 + a2 y2).
            cell[0] = a * 2.0f * o * t;
            cell[1] = t * (2.0f * o * o - 8.0f);
            cell[2] = t * (o * o - 2.0f * o + 4.0f);
        }
    }
    f.jet_table.swap(table);
    return true;
}

// Fills entry i with tanh(-tanh_half_range + 0.001 i) for i from 0 to tanhEntries(tanh_half_range)
// - 1. The table is built in a local and swapped in, so a failed allocation returns false with the
// old table kept; flute_load then restores the half range that matches it.
bool create_tanh_table(t_flute& f)
{
    const size_t n = tanhEntries(f.tanh_half_range);
    std::vector<float> table;
    try {
        table.resize(n);
    } catch (...) {
        return false;
    }
    float x = -f.tanh_half_range;
    for (size_t i = 0; i < n; ++i) {
        table[i] = std::tanh(x);
        // The argument advances by repeated float addition, so later entries carry the rounding of
        // every step before them.
        x += 0.001f;
    }
    f.tanh_table.swap(table);
    return true;
}

namespace {

// The tanh table read of the jet, with the record's fields taken once (the block loop keeps one).
struct TanhLookup {
    // A pointer into tanh_table, so a lookup must not outlive a rebuild of that table.
    const float* table;
    size_t n;
    // limit is 2 h0, the bound on the displacement; h0 is canal_height as first constructed.
    float limit, labium_position, inv_bh, half_range;

    explicit TanhLookup(const t_flute& f) noexcept
        : table(f.tanh_table.data()), n(f.tanh_table.size()), limit(2.0f * f.h0),
          labium_position(f.labium_position), inv_bh(f.inv_bh), half_range(f.tanh_half_range)
    {
    }

    // Clamps eta to ±2 h0, then maps (eta - labium_position) / (b h) + half_range to a table
    // position at about 1000 per unit. Example: eta equal to labium_position with half range 10
    // gives x ≈ 9999.9994 and entry 10000, which holds tanh of about 0.
    float operator()(float eta) const noexcept
    {
        eta = eta > limit ? limit : (eta < -limit ? -limit : eta);
        const float x = ((eta - labium_position) * inv_bh + half_range) * 999.99994f;
        if (n == 0)
            return 0.0f;
        // Entry trunc(x) + 1, never past either end of the table (a labium offset or a loaded
        // height can push it there): below entry 1 for x up to -1 or not a number, the last
        // entry from x = n - 2 on, since n - 2 is a whole number.
        if (!(x > -1.0f))
            return table[0];
        if (static_cast<double>(x) >= static_cast<double>(n) - 2.0)
            return table[n - 1];
        return table[static_cast<size_t>(static_cast<int64_t>(x)) + 1];
    }
};

} // namespace

// Builds a lookup for one value; runFlue instead builds one per block and calls it each sample.
float flute_tanh(const t_flute& f, float eta) noexcept
{
    return TanhLookup(f)(eta);
}

// Runs every coefficient group from the record's physical fields. No group reads a field another
// group writes, so their order does not change the result.
void compute_flute_coefficients(t_flute& f) noexcept
{
    jetGroup(f);
    f.kc = 1.0f / (1.2f * f.fs * f.canal_length);
    delayGroup(f);
    mouthGroup(f);
    f.na = f.noise_ampli * 0.036f;
    noiseFrequency(f);
}

// Rebuilds one note's coefficients from the note's own distance, width, Sp and delta_d, together
// with the record's fs, canal_height, b_constant, end corrections and vortex amplitude. n0 comes
// from nominalDelay of the record's fields.
void compute_note_control(t_flute& f, t_flute_control& c) noexcept
{
    const float sm = c.flue_labium_dist * c.jet_width;
    c.inv_Sm = 1.0f / sm;
    c.Sj = c.jet_width * f.canal_height;
    c.Bj = c.Sj * f.b_constant;
    c.n0 = nominalDelay(f);
    // The constant is mouthGroup's 0.0002779675 times 0.0024257242, so for the same Sp krY equals
    // mouthGroup's kr * Yp.
    c.krY = c.Sp * 6.7427254e-7f * f.fs * f.fs;
    c.Yp = c.Sp * 0.0024257242f;
    c.km = 1.2f * (0.5f * f.constriction_end_correction + f.mouth_end_correction) * f.fs / sm;
    c.kd = 1.2f * c.delta_d * f.fs / sm;
    const float v = 1.6393442f / sm;
    c.kv0 = -0.6f * v * v;
    c.kv = c.kv0 * f.vortex_ampli;
    // keY is mouthGroup's ke * Yp, formed here with the note's own Sm.
    const float keY = c.Yp * 1.2f * (f.constriction_end_correction + f.mouth_end_correction) * f.fs / sm;
    c.Ds = 1.0f / (1.0f - c.krY + keY);
    c.C1 = -1.0f - c.krY + keY;
    c.C2 = keY - 2.0f * c.krY;
}

// Creates kNoteConfigCount controls, each starting as a copy of the record's current coefficients.
// drive_gain and output_gain keep the defaults of t_flute_control{}.
bool create_flute_control(t_flute& f)
{
    try {
        f.controls.assign(kNoteConfigCount, t_flute_control{});
    } catch (...) {
        // The factory refuses the module rather than end the host's process.
        std::fputs("create_flute_control(): Can't allocate memory the flute_contol list\n", stderr);
        return false;
    }
    for (int i = 0; i < kNoteConfigCount; ++i) {
        t_flute_control& c = f.controls[static_cast<size_t>(i)];
        // index is 1-based, matching the note numbers clampedNote returns and the controls[k - 1]
        // reads.
        c.index = i + 1;
        c.n0 = f.N0;
        c.delta_d = f.delta_d;
        c.jet_width = f.jet_width;
        c.flue_labium_dist = f.flue_labium_dist;
        c.Bj = f.Bj;
        c.kv = f.kv;
        c.inv_Sm = f.inv_Sm;
        c.Sj = f.Sj;
        c.Sp = f.Sp;
        c.krY = f.krY;
        c.km = f.km;
        c.Yp = f.Yp;
        c.kd = f.kd;
        c.kv0 = f.kv0;
        c.Ds = f.Ds;
        c.C1 = f.C1;
        c.C2 = f.C2;
    }
    return true;
}

// Swaps in the new jet ring only after it has been allocated, so on failure the old ring, its
// cursors and D all stay. Reassigning the pointer destroys the old ring, which is why both cursors
// are reset in this same call.
bool make_jet_ring(t_flute& f, int32_t cells, int32_t delay)
{
    if (cells < 2)
        cells = 2;
    std::unique_ptr<t_chained_list_float> ring = create_chained_list_float(cells);
    if (!ring)
        return false;
    f.jet_ring = std::move(ring);
    f.ring_size = cells;
    // The delay is held to 2..cells. Example: with 992 cells, a delay of 436 stays 436 and a delay
    // of 5000 becomes 992.
    delay = delay < 2 ? 2 : (delay > cells ? cells : delay);
    f.D = delay;
    f.jet_write = f.jet_ring->first;
    f.jet_read = f.jet_write;
    // The read cursor starts delay - 1 cells along next from the write cursor. Both move to
    // previous each sample, so a cell written now is read delay - 1 samples later.
    for (int32_t k = 0; k < delay - 1; ++k)
        f.jet_read = f.jet_read->next;
    return true;
}

// ---- Messages and panel values ----

int flute_set_control(CModule* record, ParameterMessage* message)
{
    // Applies one panel message and returns 0 for every id. c maps the position to about 0..1 (127
    // gives 0.999998). d maps it to about 0.0079..1.0079, so fields set from d never reach 0.
    if (!record || !message)
        return 0;
    t_flute& f = *flute_data(record);
    const float v = messagePosition(message);
    const float c = static_cast<float>(static_cast<double>(v) * 0.007874);
    const float d = static_cast<float>(static_cast<double>(v) * 0.007874 + 0.007874);
    switch (message->parameterId) {
    case 0:
        // Later divisions by the rate: a rate of 0 or less is no rate.
        if (v > 0.0f)
            f.fs = v;
        break;
    case 1:
        // vortex_ampli only feeds kv, so refreshing kv is enough.
        f.vortex_ampli = f.vortex_span * c;
        f.kv = f.vortex_ampli * f.kv0;
        break;
    case 2:
        f.noise_ampli = f.noise_span * c;
        f.na = f.noise_ampli * 0.036f;
        break;
    case 3:
        // Example: v = 0 gives about 0.0112 and v = 127 about 0.161.
        f.canal_length = 0.01f + 0.15f * d;
        f.kc = 1.0f / (f.fs * 1.2f * f.canal_length);
        break;
    case 4:
        // v = 64 puts the labium at 0, v = 0 gives -labium_span and v = 127 about 0.98
        // labium_span. runFlue reads this field through TanhLookup, so nothing else is recomputed.
        f.labium_position = f.labium_span * (v / 64.0f - 1.0f);
        break;
    case 7:
        // kd uses the Sm from the last mouthGroup run.
        f.delta_d = 0.01f * d;
        f.kd = f.fs * 1.2f * f.delta_d / f.Sm;
        break;
    case 9:
        // A position of 0 keeps the width as it is but still reruns both groups.
        if (v != 0.0f)
            f.jet_width = f.jet_width_min + (f.jet_width_max - f.jet_width_min) * c;
        jetGroup(f);
        mouthGroup(f);
        break;
    case 11:
        f.jet_ampli = f.jet_ampli_span * d;
        break;
    case 12: {
        // Kept inside the jet filter table's rows.
        const float w = 0.001f + 0.008f * c;
        f.flue_labium_dist = w < 0.001f ? 0.001f : (w > 0.009f ? 0.009f : w);
        // The mouth terms and both delay values follow the new distance, and runFlue picks the
        // matching jet filter row at its next block.
        mouthGroup(f);
        delayGroup(f);
        break;
    }
    default:
        break;
    }
    return 0;
}

// Answers a panel position for an id. A null record or output returns 1 with no answer. An unknown
// id answers position 0 and returns 1. Ids 13 and 14 answer 0. The others answer trunc(127 *
// fraction), where fraction is the field's share of its span.
int flute_get_control(CModule* record, int parameterId, ParameterMessage* out)
{
    if (!record || !out)
        return 1;
    const t_flute& f = *flute_data(record);
    double fraction = 0.0;
    int answer = 0;
    int32_t value = 0;
    switch (parameterId) {
    case 1:
        // Example: vortex_ampli at half its span answers trunc(63.5) = 63.
        fraction = static_cast<double>(f.vortex_ampli / f.vortex_span);
        break;
    case 2:
        fraction = static_cast<double>(f.noise_ampli / f.noise_span);
        break;
    case 3:
        fraction = static_cast<double>(f.canal_length / 0.15f);
        break;
    case 7:
        fraction = static_cast<double>(f.delta_d / 0.01f);
        break;
    case 9:
        fraction = static_cast<double>((f.jet_width - f.jet_width_min) / (f.jet_width_max - f.jet_width_min));
        break;
    case 11:
        fraction = static_cast<double>(f.jet_ampli / f.jet_ampli_span);
        break;
    case 12:
        fraction = static_cast<double>((f.flue_labium_dist - 0.001f) / 0.008f);
        break;
    case 4:
        break;
    case 13:
    case 14:
        break;
    default:
        answer = 1;
        break;
    }
    // The labium answers its offset in 64ths of labium_span plus 63, so a position of 0 answers
    // 63.
    if (parameterId == 4)
        value = truncateToInt(static_cast<double>(f.labium_position * 64.0f / f.labium_span)) + 63;
    else if (answer == 0 && parameterId != 13 && parameterId != 14)
        value = truncateToInt(127.0 * fraction);
    answerPosition(record, parameterId, value, out);
    return answer;
}

// ---- State text ----

namespace {

// One state keyword and its float field, held as a member pointer so that dump and load share one
// table.
struct Keyword {
    const char* name;
    float t_flute::*field;
};

// Dump writes the keywords in this order. Two names differ from their fields: jet_ampli_cst holds
// jet_ampli and St_max_noise holds st_max_noise.
constexpr Keyword kKeywords[] = {
    {"canal_length", &t_flute::canal_length},
    {"canal_height", &t_flute::canal_height},
    {"delta_d", &t_flute::delta_d},
    {"flue_labium_dist", &t_flute::flue_labium_dist},
    {"jet_width", &t_flute::jet_width},
    {"constriction_end_correction", &t_flute::constriction_end_correction},
    {"mouth_end_correction", &t_flute::mouth_end_correction},
    {"labium_position", &t_flute::labium_position},
    {"convection_factor", &t_flute::convection_factor},
    {"jet_ampli_cst", &t_flute::jet_ampli},
    {"b_constant", &t_flute::b_constant},
    {"vortex_ampli", &t_flute::vortex_ampli},
    {"noise_ampli", &t_flute::noise_ampli},
    {"St_max_noise", &t_flute::st_max_noise},
    {"delta_jet_filter", &t_flute::delta_jet_filter},
};

// Recalculation groups as bit flags. flute_load sets them while it reads pairs and runs each set
// group once afterwards.
enum Group : unsigned {
    kMouth = 1, kDelay = 2, kTables = 4, kConvection = 8, kJetFilter = 16, kCanal = 32, kDrive = 64, kNoise = 128,
    kVortex = 256, kNoiseGain = 512, kHeight = 1024,
};

} // namespace

// Writes one line per keyword: the key framed by spaces, then the field's value. 48 bytes hold the
// longest name with both spaces. Returns 0.
int flute_dump(CModule* record, std::ostream& out, const char* prefix)
{
    const t_flute& f = *flute_data(record);
    for (const Keyword& k : kKeywords) {
        char key[48];
        cSnprintf(key, sizeof key, " %s ", k.name);
        writeStateLine(out, prefix, key, f.*(k.field));
    }
    out.flush();
    return 0;
}

// Stores each accepted value as soon as it is read, then recalculates only the groups the changed
// fields need. Unknown names are skipped. A name given twice is compared against the value its
// first occurrence stored.
int flute_load(CModule* record, std::istream& in)
{
    t_flute& f = *flute_data(record);
    unsigned groups = 0;
    readStatePairs(in, [&f, &groups](const std::string& name, const std::string& text) {
        const Keyword* keyword = nullptr;
        for (const Keyword& k : kKeywords)
            if (name == k.name)
                keyword = &k;
        if (!keyword)
            return;
        float v = static_cast<float>(cStrtod(text.c_str(), nullptr));
        float& field = f.*(keyword->field);
        // A parsed 0, a non-finite value, or a value within 1e-5 of the current one relative to it
        // changes nothing and triggers no recalculation. Example: current 0.4 and text 0.400001
        // differ by 2.5e-6 relative, so the pair is skipped.
        if (v == 0.0f || !std::isfinite(v) || std::fabs(field / v - 1.0f) <= 1e-5f)
            return;
        const std::string key = keyword->name;
        if (key == "canal_height" || key == "b_constant") {
            // They size the tanh table: 16 times its first size at most.
            const float h = key == "canal_height" ? v : f.canal_height;
            const float b = key == "b_constant" ? v : f.b_constant;
            // Example: the flute's first table has half range 10 and 20000 entries, so the limit
            // is 320000. At height 0.001, b_constant 0.05 gives half range 80 and 160000 entries,
            // which is accepted; 0.02 gives 400000 entries, which is refused.
            if (!(v > 0.0f) || tanhEntries(2.0f * (2.0f * f.h0) / (h * b)) > 16 * f.tanh_size0)
                return;
        } else if (key == "convection_factor") {
            const int32_t cells = ringCells(f.fs, v);
            // The new ring, measured at the current rate, must hold between 2 cells and 16 times
            // its constructed size. Example: 992 first cells allow up to 15872; a factor of 0.02
            // at 44100 asks for about 19845 and is refused.
            if (!(v > 0.0f) || cells > 16 * f.ring_size0 || cells < 2)
                return;
        } else if (key == "flue_labium_dist") {
            // Clamped to 0.001..0.009 as set_control does, rather than refused.
            v = v < 0.001f ? 0.001f : (v > 0.009f ? 0.009f : v);
        }
        // Fields with no group below (labium_position, jet_ampli_cst) take effect when runFlue
        // next reads them.
        field = v;
        if (key == "flue_labium_dist")
            groups |= kMouth | kDelay;
        else if (key == "jet_width")
            groups |= kMouth | kTables;
        else if (key == "canal_height")
            groups |= kNoise | kTables | kHeight;
        else if (key == "b_constant")
            groups |= kTables;
        else if (key == "St_max_noise")
            groups |= kNoise;
        else if (key == "canal_length")
            groups |= kCanal;
        else if (key == "delta_d")
            groups |= kDrive;
        else if (key == "constriction_end_correction" || key == "mouth_end_correction")
            groups |= kMouth;
        else if (key == "convection_factor")
            groups |= kConvection;
        else if (key == "vortex_ampli")
            groups |= kVortex;
        else if (key == "noise_ampli")
            groups |= kNoiseGain;
        else if (key == "delta_jet_filter")
            groups |= kJetFilter;
    });
    // Each triggered group once, with the final values.
    if (groups & kNoise) {
        noiseFrequency(f);
        // Only canal_height sets kHeight, so labium_span follows a new height but not a new
        // St_max_noise.
        if (groups & kHeight)
            f.labium_span = f.canal_height / 2.0f;
    }
    if (groups & kCanal)
        f.kc = 1.0f / (1.2f * f.fs * f.canal_length);
    if (groups & kMouth)
        mouthGroup(f);
    // This runs after mouthGroup because it divides by the Sm that group has just set.
    if (groups & kDrive)
        f.kd = 1.2f * f.delta_d * f.fs / f.Sm;
    if (groups & kDelay)
        delayGroup(f);
    if (groups & kTables) {
        jetGroup(f);
        const float previous = f.tanh_half_range;
        // The new half range divides the constructed height h0 by the new canal_height *
        // b_constant, so the table widens as that product shrinks.
        f.tanh_half_range = 2.0f * (2.0f * f.h0) / (f.canal_height * f.b_constant);
        if (!create_tanh_table(f))
            f.tanh_half_range = previous;
        // The result is not checked here; a failed build keeps the previous table.
        create_jet_filter_table(f);
    }
    // The ring is rebuilt for the new factor. If that fails, the old ring and N0 stay, while Nu
    // already follows the new factor.
    if (groups & kConvection) {
        create_jet_filter_table(f);
        f.Nu = f.flue_labium_dist * f.fs / f.convection_factor;
        const int32_t n0 = nominalDelay(f);
        if (make_jet_ring(f, ringCells(f.fs, f.convection_factor), n0))
            f.N0 = n0;
    }
    if (groups & kJetFilter)
        create_jet_filter_table(f);
    if (groups & kVortex)
        f.kv = f.kv0 * f.vortex_ampli;
    if (groups & kNoiseGain)
        f.na = f.noise_ampli * 0.036f;
    // When the host asks for reported values, the panel ids are sent in this fixed order.
    if (reportsValues(record))
        for (int id : {1, 2, 3, 4, 7, 11, 13, 14, 12, 9})
            report(record, id);
    return 0;
}

// Frees the inner resonator tree, then runs t_flute's destructor by hand to pair the placement new
// that built it in the record's data.
void free_flute_resonator(CModule* record)
{
    t_flute* f = flute_data(record);
    if (f->inner)
        freeModuleTree(f->inner);
    f->~t_flute();
}

// Parses rate, buffer size and instance name, allocates a record with room for t_flute, builds it
// in place and wires its handlers. It then fills the flute or organ defaults and builds an inner
// resonator whose elements build replaces. Next it creates the jet filter table, jet ring, tanh
// table, note controls and hole skip records. Any failure or exception frees the record and
// returns null with a diagnostic.
CModule* create_flute_record(const char* typeId, const char* line, bool organ, bool (*build)(t_resonator*))
{
    float rate = 0.0f;
    int bufferSize = 0;
    char name[64] = {};
    // All three values must parse, and the name is cut at 63 characters to fit its buffer.
    if (!line || cSscanf(line, "%f %d %63s", &rate, &bufferSize, name) != 3) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": a construction value is missing\n", typeId,
                            line ? line : "");
        return nullptr;
    }
    if (!(rate > 0.0f) || !std::isfinite(rate)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate must be positive\n", typeId, line);
        return nullptr;
    }
    CModule* record = allocateModuleRecord(sizeof(t_flute));
    // runFlue reads inputs 1 to 3 and writes output 1.
    if (!record || !initModule(record, 3, 1)) {
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s %s\n", typeId, name);
        return nullptr;
    }
    t_flute* f = new (moduleData(record)) t_flute();
    record->handleMessage = flute_set_control;
    record->getParameterValue = flute_get_control;
    record->saveState = flute_dump;
    record->loadState = flute_load;
    record->destroy = free_flute_resonator;
    setModuleTypeName(record, typeId);
    setModuleInstanceName(record, name);

    f->organ = organ;
    f->fs = rate;
    f->buffer_size = bufferSize;
    f->canal_length = organ ? 0.098031f : 0.065512f;
    f->canal_height = organ ? 0.002f : 0.001f;
    f->delta_d = 0.004f;
    f->flue_labium_dist = organ ? 0.003331f : 0.003961f;
    f->jet_width = organ ? 0.012362f : 0.012961f;
    f->constriction_end_correction = organ ? 0.0089f : 0.00899f;
    f->mouth_end_correction = 0.00674f;
    f->labium_position = 0.0f;
    f->convection_factor = 0.4f;
    f->jet_ampli = organ ? 0.8614f : 1.02f;
    f->b_constant = organ ? 0.45f : 0.4f;
    f->vortex_ampli = organ ? 0.47244f : 0.98f;
    f->noise_ampli = organ ? 1.181f : 0.12f;
    f->st_max_noise = 0.1f;
    f->delta_jet_filter = 1.0f;
    f->labium_span = organ ? 0.002f : 0.001f;
    f->vortex_span = organ ? 2.5f : 5.0f;
    f->noise_span = organ ? 120.0f : 10.0f;
    f->jet_ampli_span = organ ? 10.0f : 5.0f;
    f->jet_width_max = organ ? 0.04f : 0.05f;
    // h0 keeps the constructed canal_height. The jet's displacement limit and the tanh half range
    // are measured against it even after a height is loaded.
    f->h0 = f->canal_height;

    char innerLine[64];
    // The inner resonator gets the same rate and buffer size; its own elements are freed at once
    // and build fills the network instead.
    cSnprintf(innerLine, sizeof innerLine, "%g %d 1 1 %s", static_cast<double>(rate), bufferSize, typeId);
    bool built = false;
    try {
        f->inner = create_resonator(innerLine);
        if (f->inner) {
            f->network = resonator_data(f->inner);
            free_resonator_elements(f->network);
            built = build(f->network);
        }
        if (built)
            built = create_jet_filter_table(*f);
        // This sets N0 and the mouth terms before create_flute_control copies them into every
        // note.
        compute_flute_coefficients(*f);
        const int32_t cells = ringCells(rate, f->convection_factor);
        if (built)
            built = make_jet_ring(*f, cells, organ ? cells : nominalDelay(*f));
        if (built && organ) {
            // The organ reads from the ring's last cell, and D and N0 both become the whole ring.
            f->jet_read = f->jet_ring->last;
            f->D = f->N0 = f->ring_size;
        }
        // These constructed sizes set flute_load's 16-fold limits.
        f->ring_size0 = f->ring_size;
        // 4 h / (h b) is 4 / b_constant: 10 for the flute and about 8.89 for the organ.
        f->tanh_half_range = 4.0f * f->canal_height / (f->canal_height * f->b_constant);
        if (built)
            built = create_tanh_table(*f);
        f->tanh_size0 = f->tanh_table.size();
        if (built)
            built = create_flute_control(*f);
        if (built) {
            // There is one skip record per junction. Ring data goes only to a chimney branch whose
            // two rings have equal length, because toneHoleStep maps cursors between the rings by
            // offset.
            f->holes.assign(f->network->nodes.size(), t_hole_skip{});
            for (size_t j = 0; j < f->holes.size(); ++j)
                for (const t_branch& branch : f->network->nodes[j].branches)
                    if (branch.cylinder && branch.cylinder->kind == kChimney && branch.cylinder->chimney_ring1 &&
                        branch.cylinder->chimney_ring2 &&
                        branch.cylinder->chimney_ring1->n == branch.cylinder->chimney_ring2->n) {
                        t_hole_skip& hole = f->holes[j];
                        hole.ring_cells = branch.cylinder->chimney_ring1->n;
                        hole.open_cells = branch.cylinder->chimney_ring1->cells.get();
                        hole.closed_cells = branch.cylinder->chimney_ring2->cells.get();
                    }
        }
    } catch (...) {
        built = false;
    }
    if (!built) {
        setEngineDiagnostic("can't build module %s %s: out of memory or an unusable network\n", typeId, name);
        freeModuleTree(record);
        return nullptr;
    }
    return record;
}

} // namespace qel

// ---- Processing ----

namespace qel {

namespace {

// Note numbers are 1-based and held to 1..kNoteConfigCount, so controls[k - 1] and configs[k - 1]
// stay in range.
int32_t clampedNote(float pitch) noexcept
{
    const int32_t k = resonator_note_index(pitch);
    return k < 1 ? 1 : (k > kNoteConfigCount ? kNoteConfigCount : k);
}

// Switches the organ to pipe k. It makes the pipe current, clears its ring and the jet ring, and
// reseats the termination at the pipe's middle. It then loads the note's coefficients and zeroes
// the running state.
void organNote(t_flute& f, int32_t k) noexcept
{
    t_resonator* r = f.network;
    r->current_config = k;
    t_note_config& config = r->configs[static_cast<size_t>(k - 1)];
    f.pipe = &config;
    f.termination = config.termination;
    if (config.cylinder && config.cylinder->ring)
        clear_chained_list_float(*config.cylinder->ring);
    clear_chained_list_float(*f.jet_ring);
    // In a ring of ring_size cells this is the placement make_jet_ring gives for a delay of
    // ring_size, so a written cell is read ring_size - 1 samples later.
    f.jet_read = f.jet_write->previous;
    f.D = f.ring_size;
    if (f.termination && config.before_middle) {
        f.termination->incoming = config.before_middle;
        f.termination->outgoing = config.before_middle->next;
        f.termination->x1 = 0.0f;
        f.termination->y1 = 0.0f;
    }
    const t_flute_control& c = f.controls[static_cast<size_t>(k - 1)];
    f.drive_gain = c.drive_gain;
    f.output_gain = c.output_gain;
    f.jet_width = c.jet_width;
    f.Bj = c.Bj;
    f.krY = c.krY;
    f.km = c.km;
    f.Yp = c.Yp;
    f.kd = c.kd;
    f.kv0 = c.kv0;
    // kv takes the record's current vortex amplitude, not a stored one.
    f.kv = c.kv0 * f.vortex_ampli;
    f.Ds = c.Ds;
    f.C1 = c.C1;
    f.C2 = c.C2;
    f.inv_Sm = c.inv_Sm;
    f.Sj = c.Sj;
    f.Sp = c.Sp;
    f.flue_labium_dist = c.flue_labium_dist;
    // Nu follows the note's distance at the record's convection factor.
    f.Nu = f.flue_labium_dist * f.fs / f.convection_factor;
    f.row = jet_filter_row(f.flue_labium_dist);
    f.N0 = c.n0;
    f.Uj = f.V = f.Qj_prev = f.Q = f.pm = f.n1 = f.n2 = f.w1 = f.w2 = f.q1 = f.q2 = 0.0f;
    f.x1 = f.x2 = f.r1 = f.r2 = f.P1 = f.P2 = 0.0f;
    // -1 matches no column runFlue computes, so the first sample with the gate on loads jet filter
    // coefficients.
    f.column = -1;
}

// What one block reads and changes of t_flute, held in locals. The loop writes samples through
// float pointers (the rings, the output), which the compiler must assume may land on any float
// field of t_flute: with the fields themselves it would store and reload each one every sample.
// The arithmetic is the fields' own, in the same order, so the results are the same to the bit.
struct FlueBlock {
    // Coefficients (a note change replaces them).
    float drive_gain, kc, jet_ampli, Bj, Nu, inv_Sm, Sj, Yp, Ds, kd, km, C1, C2, krY, kv, kr, output_gain;
    // store does not write these back, because the loop only reads them.
    int32_t ring_size, N0, row;
    // Running state.
    float Uj, V, pm, Q, Qj_prev, q1, q2, P1, P2, r1, r2, x1, x2, n1, n2, w1, w2, b0, a1, a2;
    int32_t D, column;
    t_cell_float* jet_read;
    t_cell_float* jet_write;
    t_cell_float* pipe_in;  // flute: the mouth's cursors in the first tube
    t_cell_float* pipe_out;
    Rand15 noise;

    explicit FlueBlock(const t_flute& f) noexcept
        : drive_gain(f.drive_gain), kc(f.kc), jet_ampli(f.jet_ampli), Bj(f.Bj), Nu(f.Nu), inv_Sm(f.inv_Sm),
          Sj(f.Sj), Yp(f.Yp), Ds(f.Ds), kd(f.kd), km(f.km), C1(f.C1), C2(f.C2), krY(f.krY), kv(f.kv), kr(f.kr),
          output_gain(f.output_gain), ring_size(f.ring_size), N0(f.N0), row(f.row), Uj(f.Uj), V(f.V), pm(f.pm),
          Q(f.Q), Qj_prev(f.Qj_prev), q1(f.q1), q2(f.q2), P1(f.P1), P2(f.P2), r1(f.r1), r2(f.r2), x1(f.x1),
          x2(f.x2), n1(f.n1), n2(f.n2), w1(f.w1), w2(f.w2), b0(f.b0), a1(f.a1), a2(f.a2), D(f.D),
          column(f.column), jet_read(f.jet_read), jet_write(f.jet_write), pipe_in(f.pipe_in),
          pipe_out(f.pipe_out), noise(f.noise.state())
    {
    }

    // Back into the record: what the loop may have changed.
    void store(t_flute& f) const noexcept
    {
        // drive_gain and kd are the only coefficients the flute's note change writes into the
        // block; the organ's note change goes through organNote instead.
        f.drive_gain = drive_gain;
        f.kd = kd;
        f.Uj = Uj;
        f.V = V;
        f.pm = pm;
        f.Q = Q;
        f.Qj_prev = Qj_prev;
        f.q1 = q1;
        f.q2 = q2;
        f.P1 = P1;
        f.P2 = P2;
        f.r1 = r1;
        f.r2 = r2;
        f.x1 = x1;
        f.x2 = x2;
        f.n1 = n1;
        f.n2 = n2;
        f.w1 = w1;
        f.w2 = w2;
        f.b0 = b0;
        f.a1 = a1;
        f.a2 = a2;
        f.D = D;
        f.column = column;
        f.jet_read = jet_read;
        f.jet_write = jet_write;
        f.pipe_in = pipe_in;
        f.pipe_out = pipe_out;
        // The generator's state goes through a copy and is reseeded, so the sequence continues
        // across blocks.
        f.noise.seed(noise.state());
    }
};

// The organ's sounding pipe: its cursors, held in locals for the same reason.
struct PipeCursors {
    t_note_config* pipe;
    t_termination* termination;
    t_cell_float* first;
    t_cell_float* last;
    t_cell_float* before_middle;

    explicit PipeCursors(const t_flute& f) noexcept
        : pipe(f.pipe), termination(f.termination), first(pipe ? pipe->first : nullptr),
          last(pipe ? pipe->last : nullptr), before_middle(pipe ? pipe->before_middle : nullptr)
    {
    }

    // Writes the cursors back into the note config, where organNote and the next block pick them
    // up; with no pipe there is nothing to write.
    void store() const noexcept
    {
        if (pipe) {
            pipe->first = first;
            pipe->last = last;
            pipe->before_middle = before_middle;
        }
    }
};

// A tone hole fully closed (its open area 0, and with it the open branch's weight and radiation
// filter) only writes zeros into its open branch, and those zeros add nothing to the junction's
// pressure. Once it has stood closed for longer than that branch's ring (every cell and the
// filter's memory then hold a zero), the branch's work is skipped, its cursors standing still.
// The values are the full step's, a zero's sign aside (a zero the full step would have added to an
// exact 0 sum).
void closedHoleStep(t_node* node) noexcept
{
    const float inLeft = node->left_incoming->value;
    const float inRight = node->right_incoming->value;
    const float inClosed = node->ring2_incoming->value;
    // Junction pressure from the three incoming waves. Each outgoing wave is this pressure minus
    // its own incoming wave, and the closed branch's is also scaled by fraction_closed.
    const float p = node->w_left * inLeft + node->w_right * inRight + node->w_closed * inClosed;
    node->left_outgoing->value = p - inLeft;
    node->right_outgoing->value = p - inRight;
    node->ring2_outgoing->value = (p - inClosed) * node->fraction_closed;
    // The closed branch's far cell takes 0.99 of its previous neighbour's value.
    node->ring2_far->value = node->ring2_far->previous->value * 0.99f;
    // Every cursor except the open branch's steps back one cell, as in the full step.
    node->left_incoming = node->left_incoming->previous;
    node->left_outgoing = node->left_outgoing->previous;
    node->right_incoming = node->right_incoming->previous;
    node->right_outgoing = node->right_outgoing->previous;
    node->ring2_incoming = node->ring2_incoming->previous;
    node->ring2_outgoing = node->ring2_outgoing->previous;
    node->ring2_far = node->ring2_far->previous;
}

void toneHoleStep(t_node* node, t_hole_skip& hole) noexcept
{
    // quiet counts consecutive samples with the hole fully closed, and skipping starts once it
    // exceeds ring_cells + 1. Example: with 10 cells, skipping starts at the 13th closed sample.
    // While it skips closed, the step returns before counting, so quiet stops rising.
    const bool skipping = hole.quiet > hole.ring_cells + 1;
    if (skipping && node->fraction_open == 0.0f) {
        closedHoleStep(node);
        return;
    }
    if (node->fraction_open != 0.0f) {
        if (skipping) {
            // The full step moves both branches' cursors together from the same cells: the
            // open branch's go back to the cells the closed branch's stand on.
            node->ring1_incoming = hole.open_cells + (node->ring2_incoming - hole.closed_cells);
            node->ring1_outgoing = hole.open_cells + (node->ring2_outgoing - hole.closed_cells);
            node->ring1_far = hole.open_cells + (node->ring2_far - hole.closed_cells);
        }
        // Any open sample restarts the count.
        hole.quiet = 0;
    } else {
        ++hole.quiet;
    }
    chimney_junction_step(node);
}

// Whether every junction of the network is a tone hole the loop keeps a record of.
bool allToneHoles(const t_flute& f) noexcept
{
    const std::vector<t_node>& nodes = f.network->nodes;
    if (f.holes.size() != nodes.size())
        return false;
    for (size_t j = 0; j < nodes.size(); ++j)
        if (nodes[j].step != chimney_junction_step || f.holes[j].ring_cells <= 0)
            return false;
    return true;
}

// Runs one block. Each sample picks the note, updates the channel flow and reads the delayed jet
// through the tanh table. It then filters and stores the new jet displacement, adds turbulence,
// solves the mouth pressure and advances the air column. Inputs 1 to 3 are gate, pressure and
// pitch, and output 1 takes the mouth pressure. Working values live in FlueBlock and PipeCursors
// and go back to the record once, at the end.
template <bool Organ>
void runFlue(CModule* record, int n)
{
    t_flute& f = *flute_data(record);
    const float* gate = inputOrSilence(record, 1);
    const float* pressure = inputOrSilence(record, 2);
    const float* pitch = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    t_resonator* r = f.network;
    if (!r || n <= 0)
        return;

    // The turbulence filter is fixed for the whole block from Uj at its start. o = Uj * nw, and
    // c1, c2 and ng share the o² + 2o + 4 denominator of the jet filter.
    const float o = f.Uj * f.nw;
    const float t = 1.0f / (o * o + 2.0f * o + 4.0f);
    const float c1 = t * (8.0f - 2.0f * o * o);
    const float c2 = t * (4.0f - 2.0f * o + o * o);
    const float ng = 2.0f * o * f.na * t;
    // The flute reselects its jet filter row each block, since panel messages can change the
    // distance; organNote sets the organ's row per note.
    if (!Organ)
        f.row = jet_filter_row(f.flue_labium_dist);
    // The gate is read only at the block's first sample, and it decides whether jet filter
    // coefficients may change during this block.
    const bool gateOn = gate[0] != 0.0f;
    int counter = 0;
    const float limit = 2.0f * f.h0;
    const TanhLookup tanhLookup(f);
    const std::array<float, 3>* const jetTable = f.jet_table.data();
    t_node* const nodes = r->nodes.data();
    const size_t nodeCount = r->nodes.size();
    t_hole_skip* const holes = f.holes.data();
    const bool toneHoles = !Organ && allToneHoles(f);
    t_termination* const terminations = r->terminations.data();
    const size_t terminationCount = r->terminations.size();

    FlueBlock s(f);
    PipeCursors pipe(f);
    for (int i = 0; i < n; ++i) {
        // 1. Note. A pitch equal to the last sample's gives the note just checked (and made current).
        const bool pitchHeld = i > 0 && pitch[i] == pitch[i - 1];
        // Example: a constant pitch over the block computes a note only at sample 0.
        const int32_t k = pitchHeld ? r->current_config : clampedNote(pitch[i]);
        if (k != r->current_config) {
            if constexpr (Organ) {
                // Stores the block's values so organNote works on the current record, then reloads
                // both working copies from it.
                s.store(f);
                pipe.store();
                organNote(f, k);
                s = FlueBlock(f);
                pipe = PipeCursors(f);
            } else {
                const t_flute_control& c = f.controls[static_cast<size_t>(k - 1)];
                // Only drive_gain and kd come from the flute note's control, and
                // select_note_config handles the bore.
                s.drive_gain = c.drive_gain;
                select_note_config(r, k);
                s.kd = c.kd;
            }
        }
        // 2. Crossfade.
        if constexpr (!Organ)
            note_config_crossfade_tick(r);
        // 3. Channel flow.
        float pd = pressure[i] * s.drive_gain;
        // Negative drive is floored at 0.
        pd = pd > 0.0f ? pd : 0.0f;
        // An Euler step of the channel flow. Uj subtracts the mouth pressure pm from the last
        // sample and is held at 0 or more. V leaves out pm and is not held.
        const float uj = s.Uj + s.kc * (pd - s.pm - 0.6f * s.Uj * s.Uj);
        s.V = s.V + s.kc * (pd - 0.6f * s.V * s.V);
        s.Uj = uj < 0.0f ? 0.0f : uj;
        // 4. Jet at the labium.
        float eta = s.jet_ampli * s.jet_read->value;
        // The jet displacement leaving the delay, clamped to ±2 h0 as TanhLookup also does.
        eta = eta > limit ? limit : (eta < -limit ? -limit : eta);
        const float tj = tanhLookup(eta);
        // qj runs from 0 to 2 Uj Bj as tj goes from -1 to 1. oldQj lets a lengthening step below
        // undo this sample's update.
        const float qj = (tj + 1.0f) * s.Uj * s.Bj;
        const float dqj = qj - s.Qj_prev;
        const float oldQj = s.Qj_prev;
        s.Qj_prev = qj;
        // 5. Jet filter column and delay target.
        int32_t target;
        // Example: Nu 436.7 and V 3.5 give a delay of about 124.8, so target 124 and column
        // trunc(2.5) = 2, the column built for velocity 3.
        if (s.V > 1.0f) {
            // floor() of a value of at least 0 is its truncation, and it reaches a whole number
            // exactly when the value does: both cast instead of flooring.
            const float delay = s.Nu / s.V;
            if (delay >= static_cast<float>(s.ring_size))
                target = s.ring_size;
            else
                target = delay >= 0.0f ? static_cast<int32_t>(delay) : static_cast<int32_t>(std::floor(delay));
            const float over = s.V - 1.0f; // above 0
            const int32_t col = over >= 99.0f ? 99 : static_cast<int32_t>(over);
            // Coefficients change only when the column changes and the gate was on at the block
            // start.
            if (col != s.column && gateOn) {
                const std::array<float, 3>& cell = jetTable[static_cast<size_t>(s.row * kJetFilterColumns + col)];
                s.b0 = cell[0];
                s.a1 = cell[1];
                s.a2 = cell[2];
                s.column = col;
            }
        } else {
            // At V of 1 or less, the nominal delay and column 0 apply.
            target = s.N0;
            if (s.column != 0 && gateOn) {
                const std::array<float, 3>& cell = jetTable[static_cast<size_t>(s.row * kJetFilterColumns)];
                s.b0 = cell[0];
                s.a1 = cell[1];
                s.a2 = cell[2];
                s.column = 0;
            }
        }
        if (target > s.ring_size)
            target = s.ring_size;
        // 6. Jet delay.
        bool readStays = false;
        ++counter;
        // The delay shortens by one cell per sample while above target, never below 2, because the
        // read cursor takes an extra step. It lengthens by one only when the target is at least
        // two cells longer. The organ lengthens only at the block's first sample. The flute
        // lengthens at sample 199, then every 200 samples after while each of those grows, so
        // blocks shorter than 200 never lengthen it.
        if (s.D > target && s.D > 2) {
            s.jet_read = s.jet_read->previous;
            --s.D;
        } else if (target >= s.D + 2 && (Organ ? i == 0 : counter == 200)) {
            s.Qj_prev = oldQj;
            readStays = true;
            counter = 0;
            ++s.D;
        }
        // 7. Jet filter.
        const float x = ((s.Uj * s.Bj - qj) * 0.38f + s.Q * 0.63661975f) * s.inv_Sm;
        // The cursor moves back one cell each sample, so the two cells after it hold the last two
        // outputs. The ring is both the filter's memory and the jet delay.
        const float y1 = s.jet_write->next->value;
        const float y2 = s.jet_write->next->next->value;
        s.jet_write->value = s.b0 * (x - s.x2) - (s.a1 * y1 + s.a2 * y2);
        s.x2 = s.x1;
        s.x1 = x;
        s.jet_write = s.jet_write->previous;
        if (!readStays)
            s.jet_read = s.jet_read->previous;
        // 8. Turbulence.
        const float w = static_cast<float>(s.noise.next()) * (2.0f / 32767.0f) - 1.0f;
        // Second-order filtered noise, driven by the difference w - w2 and scaled by Uj², so it
        // vanishes with the flow.
        const float noise = c1 * s.n1 - c2 * s.n2 + ng * s.Uj * s.Uj * (w - s.w2);
        s.n2 = s.n1;
        s.n1 = noise;
        s.w2 = s.w1;
        s.w1 = w;
        // 9. Mouth.
        t_cell_float* incoming = Organ ? pipe.last : s.pipe_in;
        t_cell_float* outgoing = Organ ? pipe.first : s.pipe_out;
        const float rr = (Organ ? 0.92f : 0.98f) * (incoming ? incoming->value : 0.0f);
        const float q = s.Uj * s.Sj;
        const float sigma = s.Q > 0.0f ? 1.0f : -1.0f;
        // sigma * Q * Q keeps the vortex term's sign the same as Q's.
        const float p = s.Ds * (noise + s.kd * dqj + s.km * (q - s.q1) + s.C2 * (s.P1 - s.r1) + s.krY * (s.P2 - s.r2) +
                                s.C1 * rr + sigma * s.kv * s.Q * s.Q + s.kr * (2.0f * s.q1 - q - s.q2));
        // pm feeds the next sample's channel flow, and Q feeds the next jet filter input and
        // vortex term.
        s.pm = p + rr;
        s.Q = (p - rr) * s.Yp;
        if (out)
            out[i] = (p + rr) * (Organ ? s.output_gain : 0.01f);
        s.q2 = s.q1;
        s.q1 = q;
        s.r2 = s.r1;
        s.r1 = rr;
        s.P2 = s.P1;
        s.P1 = p;
        if (outgoing)
            outgoing->value = p;
        // 10 and 11. Air column and pipe cursors.
        if constexpr (Organ) {
            // Called directly, the pipe's open end inlines: an indirect call would make the
            // compiler keep every running value in memory across it.
            if (pipe.termination) {
                if (pipe.termination->step == open_end_step)
                    open_end_step(pipe.termination);
                else
                    pipe.termination->step(pipe.termination);
            }
            // The pipe's cursors step back with the jet ring, so the mouth meets the next wave on
            // the next sample.
            if (pipe.pipe && pipe.first) {
                pipe.first = pipe.first->previous;
                pipe.last = pipe.last->previous;
                pipe.before_middle = pipe.before_middle->previous;
            }
        } else {
            // The bore's junctions are tone holes and its end radiates: called directly, as above.
            if (toneHoles) {
                // Junctions step before terminations each sample, and the mouth cursors move after
                // both.
                for (size_t j = 0; j < nodeCount; ++j)
                    toneHoleStep(&nodes[j], holes[j]);
            } else {
                for (size_t j = 0; j < nodeCount; ++j)
                    nodes[j].step(&nodes[j]);
            }
            for (size_t j = 0; j < terminationCount; ++j) {
                if (terminations[j].step == open_end_step)
                    open_end_step(&terminations[j]);
                else
                    terminations[j].step(&terminations[j]);
            }
            s.pipe_out = s.pipe_out->previous;
            s.pipe_in = s.pipe_in->previous;
        }
    }
    // Written back once per block; the early return above leaves the record untouched.
    s.store(f);
    pipe.store();
}

} // namespace

// Each entry runs the same loop compiled for its own Organ value, so the Organ branches are
// resolved at compile time rather than per sample.
void flute_process(CModule* record, int n) { runFlue<false>(record, n); }
void organ_process(CModule* record, int n) { runFlue<true>(record, n); }

} // namespace qel
