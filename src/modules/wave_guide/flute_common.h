// The jet drive of the flue instruments: the jet state, its tables and per-note controls, and the
// message, panel-value, state-text and destroy callbacks "flute_resonator" and "organ" share.
#pragma once

#include "modular/module.h"
#include "modules/wave_guide/wave_guide_elements.h"
#include "platform/rand15.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

namespace qel {

struct t_resonator;

// The coefficients of one note configuration.
struct t_flute_control {
    int32_t index = 0; // 1-based
    int32_t unused = 16;
    int32_t n0 = 0;
    float delta_d = 0.0f;
    float drive_gain = 500.0f;
    float output_gain = 0.002f;
    float jet_width = 0.0f;
    float flue_labium_dist = 0.0f;
    float Bj = 0.0f, kv = 0.0f, inv_Sm = 0.0f, Sj = 0.0f, Sp = 0.0f, krY = 0.0f, km = 0.0f, Yp = 0.0f, kd = 0.0f,
          kv0 = 0.0f, Ds = 0.0f, C1 = 0.0f, C2 = 0.0f;
};

inline constexpr int kJetFilterRows = 81;
inline constexpr int kJetFilterColumns = 100;

// The flute loop's record of one tone hole: its two branches' rings (of one size, their cursors
// on the same cells), and how long the hole has stood fully closed.
struct t_hole_skip {
    int32_t ring_cells = 0; // 0 for a junction that is not a tone hole
    int32_t quiet = 0;      // samples stepped in a row with the hole fully closed
    t_cell_float* open_cells = nullptr;
    t_cell_float* closed_cells = nullptr;
};

struct t_flute {
    bool organ = false;
    // Parameters (the save keywords' values).
    float canal_length = 0.0f, canal_height = 0.0f, delta_d = 0.0f, flue_labium_dist = 0.0f, jet_width = 0.0f;
    float constriction_end_correction = 0.0f, mouth_end_correction = 0.0f, labium_position = 0.0f;
    float convection_factor = 0.0f, jet_ampli = 0.0f, b_constant = 0.0f, vortex_ampli = 0.0f, noise_ampli = 0.0f;
    float st_max_noise = 0.0f, delta_jet_filter = 0.0f;
    // Spans of the controls.
    float labium_span = 0.0f, vortex_span = 0.0f, noise_span = 0.0f, jet_ampli_span = 0.0f;
    float jet_width_min = 0.001f, jet_width_max = 0.05f;

    float fs = 44100.0f;
    int32_t buffer_size = 0;
    float Sp = 0.00021f;
    float h0 = 0.0f;          // the canal height at construction
    size_t tanh_size0 = 0;    // the tanh table's size at construction
    int32_t ring_size0 = 0;   // the jet ring's size at construction

    // Derived coefficients.
    float Sj = 0, Sm = 0, inv_Sm = 0, Bj = 0, inv_bh = 0, kc = 0, Nu = 0;
    int32_t N0 = 0;
    float kr = 0, Yp = 0, krY = 0, ke = 0, km = 0, kd = 0, kv0 = 0, kv = 0, Ds = 0, C1 = 0, C2 = 0, na = 0, nw = 0;

    // Tables.
    std::vector<std::array<float, 3>> jet_table; // row-major, kJetFilterRows x kJetFilterColumns
    std::vector<float> tanh_table;
    float tanh_half_range = 0.0f;
    std::vector<t_flute_control> controls;
    std::vector<t_hole_skip> holes; // one per junction of the network

    // The air column.
    CModule* inner = nullptr;
    t_resonator* network = nullptr;
    t_cell_float* pipe_out = nullptr;
    t_cell_float* pipe_in = nullptr;
    t_note_config* pipe = nullptr;          // organ: the sounding pipe
    t_termination* termination = nullptr;   // organ

    // The jet delay.
    std::unique_ptr<t_chained_list_float> jet_ring;
    int32_t ring_size = 0;
    t_cell_float* jet_write = nullptr;
    t_cell_float* jet_read = nullptr;
    int32_t D = 0;
    int32_t column = -1;
    int32_t row = 0;
    float b0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float drive_gain = 0.0f;
    float output_gain = 1.0f;

    // Running state.
    float Uj = 0, V = 0, pm = 0, Q = 0, Qj_prev = 0, q1 = 0, q2 = 0, P1 = 0, P2 = 0, r1 = 0, r2 = 0, x1 = 0, x2 = 0;
    float n1 = 0, n2 = 0, w1 = 0, w2 = 0;
    Rand15 noise;
};

inline t_flute* flute_data(CModule* record) noexcept { return static_cast<t_flute*>(moduleData(record)); }

// Tables and coefficients; each returns false (keeping what was there) when out of memory.
bool create_jet_filter_table(t_flute& flute);
bool create_tanh_table(t_flute& flute);
bool create_flute_control(t_flute& flute);
void compute_note_control(t_flute& flute, t_flute_control& control) noexcept;
// Every derived coefficient from the parameters (the tables aside).
void compute_flute_coefficients(t_flute& flute) noexcept;
// A jet ring of `cells` cells with the write cursor at its first cell and the read cursor D - 1
// cells along; false (keeping the old ring) when it cannot be allocated.
bool make_jet_ring(t_flute& flute, int32_t cells, int32_t delay);

// The table cells the processing reads, always inside the tables.
inline int32_t jet_filter_row(float w) noexcept
{
    const float r = std::floor((w - 0.001f) / 0.0001f);
    return !(r >= 0.0f) ? 0 : (r > 80.0f ? 80 : static_cast<int32_t>(r));
}
float flute_tanh(const t_flute& flute, float eta) noexcept;

int flute_set_control(CModule* record, ParameterMessage* message);
int flute_get_control(CModule* record, int parameterId, ParameterMessage* out);
int flute_dump(CModule* record, std::ostream& out, const char* prefix);
int flute_load(CModule* record, std::istream& in);
void free_flute_resonator(CModule* record);

// The construction shared by both types: the record, the inner resonator with its network built
// by `build`, the tables, the jet ring and the controls. Null (with the engine diagnostic) for a
// line it can't use or when out of memory.
CModule* create_flute_record(const char* typeId, const char* line, bool organ, bool (*build)(t_resonator*));

} // namespace qel

namespace qel {

// The block callbacks: the jet, the mouth and the air column, sample by sample.
void flute_process(CModule* record, int n);
void organ_process(CModule* record, int n);

} // namespace qel
