// Waveguide network elements: delay rings, cylinders, scattering junctions, ends, inputs and outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel {

// Air constants, all single precision.
inline constexpr float kSpeedOfSound = 343.54f;
inline constexpr float kSecondsPerMetre = 0.0029108692f;   // 1/c
inline constexpr float kAirDensity = 1.2f;
inline constexpr float kAirImpedance = 412.24802f;         // rho c
inline constexpr float kAdmittanceFactor = 0.0076206373f;  // pi/(rho c): Y = r^2 * this
inline constexpr float kImpedanceFactor = 131.22261f;      // (rho c)/pi: Z = this / r^2
inline constexpr float kWaveGuidePi = 3.1415927f;

// The longest delay, in samples each way, that a cylinder or chimney may ask for: a length and
// a sample rate read from a construction line never size a ring beyond this.
inline constexpr int32_t kMaxWaveGuideDelay = 1 << 20;

struct t_cell_float {
    float value;
    t_cell_float* next;
    t_cell_float* previous;
};

// A circular doubly linked ring of n cells, all 0 at creation. The four named cells double as
// cursors: whoever moves one moves it to the previous cell, once per sample.
struct t_chained_list_float {
    int32_t n = 0;
    std::unique_ptr<t_cell_float[]> cells;
    t_cell_float* first = nullptr;         // cell 0
    t_cell_float* last = nullptr;          // cell n - 1
    t_cell_float* middle = nullptr;        // cell n/2
    t_cell_float* before_middle = nullptr; // cell n/2 - 1 (the last cell when n is 1)
};

// A new zeroed ring, or nullptr (with a line on the standard error stream) when it cannot be
// allocated; nullptr also for n < 1.
std::unique_ptr<t_chained_list_float> create_chained_list_float(int32_t n);
// Sets every cell to 0; the cursors stay where they are.
void clear_chained_list_float(t_chained_list_float& ring) noexcept;

// int(length * (1/c) * fs) formed in single precision, or -1 when that is not a finite value from
// 0 to kMaxWaveGuideDelay (a negative, huge or not-a-number length or rate).
int32_t wave_guide_delay_samples(float length, float fs) noexcept;

struct t_cylinder;
struct t_termination;
struct t_input;
struct t_output;
struct t_node;
struct t_resonator;

// The steps of an element that is not (or could not be) attached: they touch nothing, and an
// output reads 0. Every element starts with one, so a network never calls through a null step.
void empty_step(t_cylinder* cylinder, float damping) noexcept;
void inert_termination_step(t_termination* termination) noexcept;
void inert_input_step(t_input* input, float x) noexcept;
void inert_node_step(t_node* node) noexcept;
float inert_output_step(t_output* output) noexcept;

enum : int32_t {
    kTubeSection = 0,
    kChimney = 1,
};

enum : int32_t {
    kLeftEnd = 0,
    kRightEnd = 1,
};

enum : int32_t {
    kOpenEnd = 0,
    kClosedEnd = 1,
};

enum : int32_t {
    kPressureInput = 0,
    kInjectionInput = 1,
};

enum : int32_t {
    kGeneralJunction = 0,
    kTwoPortJunction = 1,
    kChimneyJunction = 2,
};

// One tube section (bidirectional delay ring) or tone-hole chimney (two rings: hole open, hole
// closed). The builder fills name, kind, radii and length, then calls create_cylinder or
// create_chimney.
struct t_cylinder {
    void (*step)(t_cylinder* cylinder, float damping) = empty_step;
    std::string name;
    int32_t kind = kTubeSection;
    float admittance_left = 0.0f;
    float admittance_right = 0.0f;
    float radius_left = 0.0f;  // metres
    float radius_right = 0.0f; // metres
    float length = 0.0f;       // metres
    t_node* node_left = nullptr;
    t_node* node_right = nullptr;
    std::unique_ptr<t_chained_list_float> ring;          // tube sections
    std::unique_ptr<t_chained_list_float> chimney_ring1; // chimneys: the hole open
    std::unique_ptr<t_chained_list_float> chimney_ring2; // chimneys: the hole closed
};

// A radiating open end or a closed end of a cylinder.
struct t_termination {
    std::string name; // of the cylinder it closes
    void (*step)(t_termination* termination) = inert_termination_step;
    int32_t kind = kOpenEnd;
    int32_t end = kRightEnd;
    float b = 0.0f;
    float a = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    t_chained_list_float* ring = nullptr;
    t_cell_float* incoming = nullptr;
    t_cell_float* outgoing = nullptr;
};

// A signal source at a cylinder end, or linked into the junction that sits there.
struct t_input {
    void (*step)(t_input* input, float x) = inert_input_step;
    int32_t end = kLeftEnd;
    int32_t kind = kPressureInput;
    std::string name;
    float impedance = 0.0f;         // Z = (rho c)/(pi r^2) of that end
    float inverse_impedance = 0.0f; // 1/Z
    t_node* node = nullptr;
    t_chained_list_float* ring = nullptr;
    t_cell_float* incoming = nullptr;
    t_cell_float* outgoing = nullptr;
};

// A listening point at a cylinder end.
struct t_output {
    float (*step)(t_output* output) = inert_output_step; // the builder chooses before init_output
    std::string name;
    int32_t end = kRightEnd;
    t_chained_list_float* ring = nullptr;
    t_cell_float* incoming = nullptr;
    t_cell_float* outgoing = nullptr;
};

// One arm of a junction. Orientation 0: the cylinder lies on the node's left (the node sits at
// its right end); 1: it lies on the node's right (the node sits at its left end).
struct t_branch {
    std::string name;
    int32_t orientation = 0;
    t_cell_float* outgoing = nullptr;
    t_cell_float* incoming = nullptr;
    float a = 0.0f; // scattering coefficient 2 Y_i / sum Y
    t_cylinder* cylinder = nullptr;
    t_chained_list_float* ring = nullptr;
};

// A scattering junction. The builder fills branches (name and orientation) and the two declared
// orientation counts, then calls create_node, which decides the type.
struct t_node {
    void (*step)(t_node* node) = inert_node_step;
    int32_t type = kGeneralJunction;
    std::string name; // empty, or the chimney's name for a chimney junction
    int32_t count_orientation1 = 0;
    int32_t count_orientation0 = 0;
    float v = 0.0f;          // injected by a linked input each sample
    float scattering = 0.0f; // two-port: reflection r; chimney junction: area factor D
    float input_coupling = 0.0f; // 1/(Z_in * sum Y)
    float sum_admittance = 0.0f;
    float inverse_sum_admittance = 0.0f;
    float inverse_input_impedance = 0.0f;

    // Chimney junction: the hole's state is the split of the chimney area T between the open
    // area A_o and the closed area A_c (A_o + A_c = T).
    float chimney_radius = 0.0f;
    float area_total = 0.0f;  // T
    float area_left = 0.0f;   // A_L
    float area_right = 0.0f;  // A_R
    float area_open = 0.0f;   // A_o
    float area_closed = 0.0f; // A_c
    float fraction_open = 0.0f;
    float fraction_closed = 0.0f;
    float w_left = 0.0f;
    float w_right = 0.0f;
    float w_open = 0.0f;
    float w_closed = 0.0f;
    float b0 = 0.0f;
    float a0 = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;

    std::vector<t_branch> branches;

    // Two-port and chimney-junction cursors.
    t_cell_float* left_incoming = nullptr;
    t_cell_float* left_outgoing = nullptr;
    t_cell_float* right_incoming = nullptr;
    t_cell_float* right_outgoing = nullptr;
    t_cell_float* ring1_incoming = nullptr;
    t_cell_float* ring1_outgoing = nullptr;
    t_cell_float* ring1_far = nullptr;
    t_cell_float* ring2_incoming = nullptr;
    t_cell_float* ring2_outgoing = nullptr;
    t_cell_float* ring2_far = nullptr;
};

// One note of a network. Two readings: the tone-hole junctions the note closes (a fingering), or
// the one pipe (cylinder and termination) the note plays. Names are resolved once, by linking.
struct t_note_config {
    int32_t index = 0; // 1-based: configuration c belongs to note index c
    // The named cylinder's ring as it was at linking.
    int32_t cell_count = 0;
    t_cell_float* first = nullptr;
    t_cell_float* last = nullptr;
    t_cell_float* before_middle = nullptr;
    t_termination* termination = nullptr;
    t_cylinder* cylinder = nullptr;
    std::vector<std::string> names;
    std::vector<t_node*> nodes; // one per name once linked
    std::string name;
};

// The network a resonator holds: its element arrays, the sample rate, the loss factor, and the
// note configurations with the crossfade that moves tone holes between them. The arrays are sized
// before the first element is created and never resized afterwards: elements keep pointers into
// each other. Build order: cylinders, nodes, then terminations, inputs and outputs.
struct t_resonator {
    int32_t buffer_size = 0;
    int32_t current_config = 0; // 1-based; 0 until a configuration is selected
    int32_t crossfade = 0;      // 1 while tone holes move
    int32_t crossfade_samples_per_step = 0;
    int32_t crossfade_counter = 0;
    float fs = 44100.0f;
    float damping_coef = 0.0f; // scales the wave arriving at every tube section's left end
    float crossfade_increment = 0.0f; // fraction of each chimney's area moved per step
    std::vector<t_cylinder> cylinders;
    std::vector<t_node> nodes;
    std::vector<t_termination> terminations;
    std::vector<t_input> inputs;
    std::vector<t_output> outputs;
    std::vector<t_note_config> configs;
    // The junctions of the current configuration, and those closing and opening in the running
    // crossfade (the two lists hold as many entries as the network has nodes).
    t_node* const* current_nodes = nullptr;
    int32_t current_node_count = 0;
    std::vector<t_node*> closing;
    std::vector<t_node*> opening;
    int32_t closing_count = 0;
    int32_t opening_count = 0;
    // One sample cursor per input and per output port of the module that runs the network.
    std::vector<const float*> input_cursors;
    std::vector<float*> output_cursors;
};

// The first cylinder of that name, or nullptr.
t_cylinder* find_cylinder(t_resonator* resonator, const std::string& name) noexcept;

// Element construction. Each returns false, leaving the element inert (a step that does nothing,
// an output that reads 0), when its cylinder is missing, its end is neither 0 nor 1, or its
// geometry is unusable (radius not above 0, negative or not-a-number length, a delay beyond
// kMaxWaveGuideDelay, a ring that cannot be allocated).
bool create_cylinder(t_resonator* resonator, t_cylinder* cylinder);
bool create_chimney(t_resonator* resonator, t_cylinder* cylinder);
// Also refuses a junction without branches, declared counts that differ from the branches'
// orientations, and a chimney junction that is not one left tube, one right tube and one chimney
// on the right.
bool create_node(t_resonator* resonator, t_node* node);
// Each installs its own kind and step.
bool init_open_end(t_termination* termination, t_resonator* resonator);
bool init_closed_end(t_termination* termination, t_resonator* resonator);
// Also refuses a kind other than 0 or 1. A node at that end must already exist.
bool init_input(t_input* input, t_resonator* resonator);
// Keeps the step chosen before the call (output_step or output_step_single; output_step when
// none was chosen); an output that cannot be attached reads 0.
bool init_output(t_output* output, t_resonator* resonator);

// After a change of a chimney junction's open and closed areas: its fractions, radiation
// coefficients and weights.
void update_chimney_coefficients(t_node* node) noexcept;

// Per-sample steps.
void cylinder_step(t_cylinder* cylinder, float damping) noexcept;
void closed_end_step(t_termination* termination) noexcept;
void input_step(t_input* input, float x) noexcept;
void input_to_node_step(t_input* input, float x) noexcept;
void node_step(t_node* node) noexcept;
void two_port_step(t_node* node) noexcept;
void node_step_pressure_input(t_node* node) noexcept;
void node_step_injection_input(t_node* node) noexcept;
void two_port_step_pressure_input(t_node* node) noexcept;
void two_port_step_injection_input(t_node* node) noexcept;
float output_step(t_output* output) noexcept;
float output_step_single(t_output* output) noexcept;

// One sample of the whole network in its fixed order: cylinders (with damping_coef), inputs
// (input i takes inputSamples[i]), nodes, terminations, outputs (output j writes
// outputSamples[j]).
void step_network(t_resonator* resonator, const float* inputSamples, float* outputSamples) noexcept;

// Destroys every element and the note configurations and empties the arrays, so that a builder
// can lay another network.
void free_resonator_elements(t_resonator* resonator) noexcept;

// The two steps a flue instrument's loop calls for every sample, defined here so that a loop that
// knows its element's step can call it directly and have it inlined.
inline void open_end_step(t_termination* t) noexcept
{
    const float x = t->incoming->value;
    // The tiny constant keeps the recursion out of denormals when the tube falls silent.
    const float y = (x + 1e-7f + t->x1) * t->b - t->y1 * t->a;
    t->outgoing->value = y;
    t->x1 = x;
    t->y1 = y;
    t->incoming = t->incoming->previous;
    t->outgoing = t->outgoing->previous;
}

inline void chimney_junction_step(t_node* node) noexcept
{
    const float inLeft = node->left_incoming->value;
    const float inRight = node->right_incoming->value;
    const float inOpen = node->ring1_incoming->value;
    const float inClosed = node->ring2_incoming->value;
    const float p = node->w_left * inLeft + node->w_right * inRight + node->w_open * inOpen + node->w_closed * inClosed;
    node->left_outgoing->value = p - inLeft;
    node->right_outgoing->value = p - inRight;
    node->ring1_outgoing->value = (p - inOpen) * node->fraction_open;
    node->ring2_outgoing->value = (p - inClosed) * node->fraction_closed;

    // Far end of the open hole radiates; far end of the closed hole reflects.
    const float x = node->ring1_far->previous->value;
    const float y = (x + node->x1) * node->b - node->y1 * node->a;
    node->ring1_far->value = y;
    node->x1 = x;
    node->y1 = y;
    node->ring2_far->value = node->ring2_far->previous->value * 0.99f;

    node->left_incoming = node->left_incoming->previous;
    node->left_outgoing = node->left_outgoing->previous;
    node->right_incoming = node->right_incoming->previous;
    node->right_outgoing = node->right_outgoing->previous;
    node->ring1_incoming = node->ring1_incoming->previous;
    node->ring1_outgoing = node->ring1_outgoing->previous;
    node->ring1_far = node->ring1_far->previous;
    node->ring2_incoming = node->ring2_incoming->previous;
    node->ring2_outgoing = node->ring2_outgoing->previous;
    node->ring2_far = node->ring2_far->previous;
}

} // namespace qel
