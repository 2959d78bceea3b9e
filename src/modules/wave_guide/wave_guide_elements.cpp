// Waveguide network elements: ring building, attachment of ends and junctions, and their steps.
#include "modules/wave_guide/wave_guide_elements.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace qel {

namespace {

// Rejects zero, negative, infinite and not-a-number radii. Every area, admittance, impedance and
// radiation coefficient below is built from a radius that passed this test.
bool usableRadius(float r) noexcept
{
    return std::isfinite(r) && r > 0.0f;
}

// Cross-sectional area pi r^2. For example, r = 0.01 gives about 3.1416e-4 square metres.
float areaOf(float r) noexcept
{
    return kWaveGuidePi * (r * r);
}

// First-order reflectance of a radiating end: the bilinear transform of -1/(1 + s r/c).
void radiationCoefficients(float radius, float fs, float& b, float& a) noexcept
{
    // Example: r = 0.01 at 44100 Hz gives k = 34354 / 44100 = 0.779, so b = -0.280 and a = -0.439.
    const float k = (kSpeedOfSound / radius) / fs;
    // The filter b(1 + z^-1)/(1 + a z^-1) gives 2b/(1 + a) = -1 at zero frequency, an inverting
    // reflection, and 0 at half the sample rate.
    b = -k / (k + 2.0f);
    a = (k - 2.0f) / (k + 2.0f);
}

// What findEnd hands to terminations, inputs and outputs: the cylinder, its ring, the two cells
// the end reads and writes, and the radius at that end.
struct EndCursors {
    t_cylinder* cylinder = nullptr;
    t_chained_list_float* ring = nullptr;
    t_cell_float* incoming = nullptr;
    t_cell_float* outgoing = nullptr;
    float radius = 0.0f;
};

// The cursors an element attached to one end of a tube section starts with.
bool findEnd(t_resonator* resonator, const std::string& name, int32_t end, EndCursors& found) noexcept
{
    if (resonator == nullptr || (end != kLeftEnd && end != kRightEnd))
        return false;
    t_cylinder* cylinder = find_cylinder(resonator, name);
    // Only tube sections get a ring. A chimney name therefore fails here just as an unknown name
    // does.
    if (cylinder == nullptr || !cylinder->ring)
        return false;
    t_chained_list_float* ring = cylinder->ring.get();
    found.cylinder = cylinder;
    found.ring = ring;
    // The left end writes cell 0 and reads cell n-1; the right end writes n/2 and reads n/2 - 1.
    // Since every cursor moves back one cell per sample, a value written at one end reaches the
    // other end's incoming cursor n/2 - 1 samples later. With n = 8, cell 0 is read at the right
    // end three samples later, which is k samples for a ring of 2k + 2.
    if (end == kLeftEnd) {
        found.outgoing = ring->first;
        found.incoming = ring->last;
        found.radius = cylinder->radius_left;
    } else {
        found.outgoing = ring->middle;
        found.incoming = ring->before_middle;
        found.radius = cylinder->radius_right;
    }
    return true;
}

// Every cursor moves backwards by one cell each sample. Because all of them do, their distances,
// and so the delays, never change.
void advance(t_cell_float*& cursor) noexcept
{
    cursor = cursor->previous;
}

// Orientation 1 puts the node at the cylinder's left end, so the branch takes the left-end cells
// and the cylinder records the node as node_left. Otherwise it takes the right-end cells and
// node_right. init_input later finds the node through these fields.
void linkBranch(t_node* node, t_branch& branch) noexcept
{
    t_cylinder* cylinder = branch.cylinder;
    t_chained_list_float* ring = cylinder->ring.get();
    branch.ring = ring;
    if (branch.orientation == 1) {
        cylinder->node_left = node;
        branch.outgoing = ring->first;
        branch.incoming = ring->last;
    } else {
        cylinder->node_right = node;
        branch.outgoing = ring->middle;
        branch.incoming = ring->before_middle;
    }
}

// Accepts only one orientation-0 tube, one orientation-1 tube and one orientation-1 chimney. Any
// other mix, a duplicate, or a chimney without both rings or a usable radius returns false before
// the node is touched, so the node keeps the inert step create_node gave it.
bool createChimneyJunction(t_resonator* resonator, t_node* node) noexcept
{
    if (node->branches.size() != 3 || node->count_orientation0 != 1 || node->count_orientation1 != 2)
        return false;
    t_branch* left = nullptr;
    t_branch* right = nullptr;
    t_branch* chimney = nullptr;
    for (t_branch& branch : node->branches) {
        const bool isChimney = branch.cylinder->kind == kChimney;
        if (branch.orientation == 0) {
            if (isChimney)
                return false;
            left = &branch;
        } else if (isChimney) {
            if (chimney != nullptr)
                return false;
            chimney = &branch;
        } else {
            if (right != nullptr)
                return false;
            right = &branch;
        }
    }
    if (left == nullptr || right == nullptr || chimney == nullptr)
        return false;
    t_cylinder* hole = chimney->cylinder;
    if (!hole->chimney_ring1 || !hole->chimney_ring2 || !usableRadius(hole->radius_left))
        return false;

    node->type = kChimneyJunction;
    node->name = hole->name;
    linkBranch(node, *left);
    linkBranch(node, *right);
    hole->node_left = node;
    // The chimney branch's ring field points at the open-hole ring. Its cursor fields are not set;
    // the node's ring1/ring2 cursors are used instead.
    chimney->ring = hole->chimney_ring1.get();

    node->left_outgoing = left->outgoing;
    node->left_incoming = left->incoming;
    node->right_outgoing = right->outgoing;
    node->right_incoming = right->incoming;
    // The junction sits at the chimney's near end; the far end is stepped by the junction itself.
    t_chained_list_float* ring1 = hole->chimney_ring1.get();
    t_chained_list_float* ring2 = hole->chimney_ring2.get();
    // The junction drives both hole rings at their left-end cells, while each far cursor starts at
    // the right-end write cell n/2. Each hole therefore delays by n/2 - 1 samples each way.
    node->ring1_incoming = ring1->last;
    node->ring1_outgoing = ring1->first;
    node->ring1_far = ring1->middle;
    node->ring2_incoming = ring2->last;
    node->ring2_outgoing = ring2->first;
    node->ring2_far = ring2->middle;

    node->chimney_radius = hole->radius_left;
    node->area_total = areaOf(node->chimney_radius);
    // The hole starts fully open: all of its area counts as open, and the radiation filter runs at
    // full strength (b = b0, a = a0).
    node->area_open = node->area_total;
    node->area_closed = 0.0f;
    radiationCoefficients(node->chimney_radius, resonator->fs, node->b0, node->a0);
    node->b = node->b0;
    node->a = node->a0;
    node->x1 = 0.0f;
    node->y1 = 0.0f;
    node->area_left = areaOf(left->cylinder->radius_right);
    node->area_right = areaOf(right->cylinder->radius_left);
    // Fixed for good: the open and closed areas always add up to the chimney's area.
    node->scattering = 2.0f / (node->area_left + node->area_right + node->area_open);
    // Weights are D times each area. With A_L = A_R = T, the two tubes and the open hole each
    // weigh 2/3 and the closed hole 0, summing to 2.
    node->w_left = node->scattering * node->area_left;
    node->w_right = node->scattering * node->area_right;
    node->w_open = node->scattering * node->area_open;
    node->w_closed = node->scattering * node->area_closed;
    node->fraction_open = 1.0f;
    node->fraction_closed = 0.0f;
    node->step = chimney_junction_step;
    return true;
}

} // namespace

std::unique_ptr<t_chained_list_float> create_chained_list_float(int32_t n)
{
    if (n < 1)
        return nullptr;
    // The cells are one array linked circularly: the last cell's next is cell 0, and cell 0's
    // previous is cell n-1.
    std::unique_ptr<t_chained_list_float> ring(new (std::nothrow) t_chained_list_float);
    if (!ring) {
        std::fputs("create_chained_list_float(): Can't allocate memory for a t_chained_list_float structure \n",
                   stderr);
        return nullptr;
    }
    ring->cells.reset(new (std::nothrow) t_cell_float[static_cast<size_t>(n)]);
    if (!ring->cells) {
        std::fputs("create_chained_list_float(): Can't allocate memory for t_cell_float structures \n", stderr);
        // Returning here frees the already allocated ring through its unique_ptr.
        return nullptr;
    }
    t_cell_float* cells = ring->cells.get();
    for (int32_t i = 0; i < n; ++i) {
        cells[i].value = 0.0f;
        cells[i].next = &cells[i + 1 < n ? i + 1 : 0];
        cells[i].previous = &cells[i > 0 ? i - 1 : n - 1];
    }
    ring->n = n;
    ring->first = &cells[0];
    ring->last = &cells[n - 1];
    // For n = 1 all four cursors name the same cell. For n = 2, middle is cell 1 and before_middle
    // is cell 0.
    ring->middle = &cells[n / 2];
    ring->before_middle = ring->middle->previous;
    return ring;
}

void clear_chained_list_float(t_chained_list_float& ring) noexcept
{
    // Only values are zeroed. The links and cursors stay put, so the delays are unchanged.
    for (int32_t i = 0; i < ring.n; ++i)
        ring.cells[i].value = 0.0f;
}

int32_t wave_guide_delay_samples(float length, float fs) noexcept
{
    // The negated comparisons also reject a not-a-number length or rate.
    if (!(length >= 0.0f) || !(fs > 0.0f))
        return -1;
    // Example: 0.5 m at 44100 Hz gives 0.5 * 0.0029108692 * 44100 = 64.18, truncated to 64
    // samples.
    const float samples = length * kSecondsPerMetre * fs;
    // Checked before the cast, so a value too large for int32_t is never converted.
    if (!(samples < static_cast<float>(kMaxWaveGuideDelay) + 1.0f))
        return -1;
    return static_cast<int32_t>(samples);
}

t_cylinder* find_cylinder(t_resonator* resonator, const std::string& name) noexcept
{
    // Linear search; when names repeat, the earlier cylinder wins.
    for (t_cylinder& cylinder : resonator->cylinders)
        if (cylinder.name == name)
            return &cylinder;
    return nullptr;
}

bool create_cylinder(t_resonator* resonator, t_cylinder* cylinder)
{
    // The inert step and the kind are installed first, so every failure below leaves an inert tube
    // section.
    cylinder->step = empty_step;
    cylinder->kind = kTubeSection;
    if (resonator == nullptr || !usableRadius(cylinder->radius_left) || !usableRadius(cylinder->radius_right))
        return false;
    const int32_t k = wave_guide_delay_samples(cylinder->length, resonator->fs);
    if (k < 0)
        return false;
    // 2k + 2 cells give exactly k samples of delay each way. k = 0 gives two cells and no delay.
    cylinder->ring = create_chained_list_float(k * 2 + 2);
    if (!cylinder->ring)
        return false;
    // Both admittances are pi r^2/(rho c) of radius_left. General junctions weight their branches
    // by them.
    cylinder->admittance_left = cylinder->radius_left * cylinder->radius_left * kAdmittanceFactor;
    cylinder->admittance_right = cylinder->admittance_left;
    cylinder->step = cylinder_step;
    return true;
}

bool create_chimney(t_resonator* resonator, t_cylinder* cylinder)
{
    // The step stays empty_step even on success. Chimney rings are stepped by their junction, not
    // by step_network's cylinder pass.
    cylinder->step = empty_step;
    cylinder->kind = kChimney;
    if (resonator == nullptr || !usableRadius(cylinder->radius_left))
        return false;
    const int32_t k = wave_guide_delay_samples(cylinder->length, resonator->fs);
    if (k < 0)
        return false;
    // Two cells would give the hole no delay at all: one sample each way at the least.
    const int32_t n = k == 0 ? 4 : k * 2 + 2;
    cylinder->chimney_ring1 = create_chained_list_float(n);
    cylinder->chimney_ring2 = create_chained_list_float(n);
    return cylinder->chimney_ring1 && cylinder->chimney_ring2;
}

bool create_node(t_resonator* resonator, t_node* node)
{
    // Defaults are installed first, so any refusal leaves an inert general junction.
    node->step = inert_node_step;
    node->type = kGeneralJunction;
    node->name.clear();
    if (resonator == nullptr || node->branches.empty())
        return false;

    int32_t orientation0 = 0;
    int32_t orientation1 = 0;
    bool withChimney = false;
    // Resolves every branch by name and counts orientations. A tube section must already own its
    // ring, which is why cylinders are built before nodes.
    for (t_branch& branch : node->branches) {
        if (branch.orientation != 0 && branch.orientation != 1)
            return false;
        branch.cylinder = find_cylinder(resonator, branch.name);
        if (branch.cylinder == nullptr)
            return false;
        if (branch.cylinder->kind == kChimney)
            withChimney = true;
        else if (!branch.cylinder->ring)
            return false;
        (branch.orientation == 1 ? orientation1 : orientation0) += 1;
    }
    if (orientation0 != node->count_orientation0 || orientation1 != node->count_orientation1)
        return false;
    // A chimney anywhere among the branches hands the whole node to createChimneyJunction.
    if (withChimney)
        return createChimneyJunction(resonator, node);

    float sum = 0.0f;
    for (t_branch& branch : node->branches) {
        linkBranch(node, branch);
        sum += branch.orientation == 1 ? branch.cylinder->admittance_left : branch.cylinder->admittance_right;
    }
    node->sum_admittance = sum;
    node->inverse_sum_admittance = 1.0f / sum;
    for (t_branch& branch : node->branches) {
        const float y =
            branch.orientation == 1 ? branch.cylinder->admittance_left : branch.cylinder->admittance_right;
        // a_i = 2Y_i / sum Y, so the coefficients add up to 2. With two equal tubes each is 1, and
        // node_step passes each wave straight through.
        branch.a = 2.0f * y / sum;
    }
    node->step = node_step;

    // With one tube on each side, the two-port step replaces node_step. The admittance sum stays
    // set for an injection input.
    if (node->count_orientation0 == 1 && node->count_orientation1 == 1) {
        const t_branch& left = node->branches[0].orientation == 0 ? node->branches[0] : node->branches[1];
        const t_branch& right = node->branches[0].orientation == 0 ? node->branches[1] : node->branches[0];
        node->type = kTwoPortJunction;
        node->left_outgoing = left.outgoing;
        node->left_incoming = left.incoming;
        node->right_outgoing = right.outgoing;
        node->right_incoming = right.incoming;
        node->area_left = areaOf(left.cylinder->radius_right);
        node->area_right = areaOf(right.cylinder->radius_left);
        // Reflection r = (A_L - A_R)/(A_L + A_R). Radii 0.01 and 0.02 give areas in the ratio 1:4,
        // so r = -3/5 = -0.6.
        node->scattering = (node->area_left - node->area_right) / (node->area_left + node->area_right);
        node->step = two_port_step;
    }
    return true;
}

bool init_open_end(t_termination* termination, t_resonator* resonator)
{
    // Inert first, so an unknown or ringless cylinder or a bad end leaves the termination silent.
    termination->step = inert_termination_step;
    termination->kind = kOpenEnd;
    EndCursors end;
    if (!findEnd(resonator, termination->name, termination->end, end))
        return false;
    termination->ring = end.ring;
    termination->incoming = end.incoming;
    termination->outgoing = end.outgoing;
    // The filter uses the radius of the end this termination sits on.
    radiationCoefficients(end.radius, resonator->fs, termination->b, termination->a);
    termination->x1 = 0.0f;
    termination->y1 = 0.0f;
    termination->step = open_end_step;
    return true;
}

bool init_closed_end(t_termination* termination, t_resonator* resonator)
{
    termination->step = inert_termination_step;
    termination->kind = kClosedEnd;
    EndCursors end;
    if (!findEnd(resonator, termination->name, termination->end, end))
        return false;
    termination->ring = end.ring;
    termination->incoming = end.incoming;
    termination->outgoing = end.outgoing;
    termination->x1 = 0.0f;
    termination->y1 = 0.0f;
    termination->step = closed_end_step;
    return true;
}

bool init_input(t_input* input, t_resonator* resonator)
{
    input->step = inert_input_step;
    input->node = nullptr;
    EndCursors end;
    if ((input->kind != kPressureInput && input->kind != kInjectionInput) ||
        !findEnd(resonator, input->name, input->end, end))
        return false;
    // Z = (rho c)/(pi r^2); r = 0.01 gives about 1.31e6.
    input->impedance = kImpedanceFactor / (end.radius * end.radius);
    input->inverse_impedance = 1.0f / input->impedance;
    input->ring = end.ring;
    input->incoming = end.incoming;
    input->outgoing = end.outgoing;

    // Node links come from create_node, so nodes must exist first. Without a node, the input
    // writes into the ring itself.
    t_node* node = input->end == kLeftEnd ? end.cylinder->node_left : end.cylinder->node_right;
    if (node == nullptr) {
        input->step = input_step;
        return true;
    }
    input->node = node;
    input->step = input_to_node_step;
    node->inverse_input_impedance = input->inverse_impedance;
    const bool injection = input->kind == kInjectionInput;
    if (injection && node->type != kChimneyJunction)
        node->input_coupling = 1.0f / (input->impedance * node->sum_admittance);
    // The node's step is swapped for one that reads v. input_to_node_step stores v each sample
    // before the node pass.
    if (node->type == kGeneralJunction)
        node->step = injection ? node_step_injection_input : node_step_pressure_input;
    else if (node->type == kTwoPortJunction)
        node->step = injection ? two_port_step_injection_input : two_port_step_pressure_input;
    // A chimney junction keeps its own step: the injected value is not used there.
    return true;
}

bool init_output(t_output* output, t_resonator* resonator)
{
    EndCursors end;
    if (!findEnd(resonator, output->name, output->end, end)) {
        output->step = inert_output_step;
        return false;
    }
    output->ring = end.ring;
    output->incoming = end.incoming;
    output->outgoing = end.outgoing;
    // Any step other than output_step_single, the inert default included, becomes output_step.
    if (output->step != output_step_single)
        output->step = output_step;
    return true;
}

void update_chimney_coefficients(t_node* node) noexcept
{
    // Example: A_o = 0.25 T and A_c = 0.75 T scale the radiation filter to a quarter, the open
    // ring's outgoing wave by 0.25 and the closed ring's by 0.75. D is not recomputed.
    node->fraction_open = node->area_open / node->area_total;
    node->fraction_closed = node->area_closed / node->area_total;
    node->b = node->fraction_open * node->b0;
    node->a = node->fraction_open * node->a0;
    node->w_open = node->scattering * node->area_open;
    node->w_closed = node->scattering * node->area_closed;
}

void empty_step(t_cylinder*, float) noexcept {}
void inert_termination_step(t_termination*) noexcept {}
void inert_input_step(t_input*, float) noexcept {}
void inert_node_step(t_node*) noexcept {}
float inert_output_step(t_output*) noexcept
{
    return 0.0f;
}

void cylinder_step(t_cylinder* cylinder, float damping) noexcept
{
    // Scaling only the wave that arrives at the left end applies the loss once per round trip.
    t_chained_list_float* ring = cylinder->ring.get();
    ring->last->value *= damping;
    // The ring's own last and before_middle cursors move in step with the elements' incoming
    // cursors. Since cylinders step first, the scaled cell is the one the left end reads this
    // sample.
    ring->last = ring->last->previous;
    ring->before_middle = ring->before_middle->previous;
}

void closed_end_step(t_termination* t) noexcept
{
    // A closed end reflects the incoming wave with its sign kept, scaled by 0.99, with the product
    // formed in double precision.
    t->outgoing->value = static_cast<float>(static_cast<double>(t->incoming->value) * 0.99);
    advance(t->incoming);
    advance(t->outgoing);
}

void input_step(t_input* input, float x) noexcept
{
    // Forces the pressure at the end (incoming + outgoing) to x.
    input->outgoing->value = x - input->incoming->value;
    advance(input->incoming);
    advance(input->outgoing);
}

void input_to_node_step(t_input* input, float x) noexcept
{
    // Only stores the sample; the node's input-aware step uses it later in the same step_network
    // call.
    input->node->v = x;
}

void node_step(t_node* node) noexcept
{
    // Junction pressure p = sum a_i in_i; each branch then sends back p minus the wave it brought.
    float p = 0.0f;
    for (const t_branch& branch : node->branches)
        p += branch.a * branch.incoming->value;
    for (t_branch& branch : node->branches) {
        branch.outgoing->value = p - branch.incoming->value;
        advance(branch.incoming);
        advance(branch.outgoing);
    }
}

void node_step_pressure_input(t_node* node) noexcept
{
    // The input value replaces the junction pressure, so every branch's pressure equals v whatever
    // arrives.
    const float v = node->v;
    for (t_branch& branch : node->branches) {
        branch.outgoing->value = v - branch.incoming->value;
        advance(branch.incoming);
        advance(branch.outgoing);
    }
}

void node_step_injection_input(t_node* node) noexcept
{
    float p = 0.0f;
    for (const t_branch& branch : node->branches)
        p += branch.a * branch.incoming->value;
    const float v = node->v;
    for (t_branch& branch : node->branches) {
        // Unlike the two-port injection step, v is subtracted from every outgoing wave here
        // without input_coupling.
        branch.outgoing->value = p - branch.incoming->value - v;
        advance(branch.incoming);
        advance(branch.outgoing);
    }
}

namespace {

void advanceTwoPort(t_node* node) noexcept
{
    advance(node->left_incoming);
    advance(node->left_outgoing);
    advance(node->right_incoming);
    advance(node->right_outgoing);
}

} // namespace

void two_port_step(t_node* node) noexcept
{
    const float inLeft = node->left_incoming->value;
    const float inRight = node->right_incoming->value;
    // Example with r = -0.6, inLeft = 1 and inRight = 0: d = -0.6, so -0.6 goes back left and 0.4
    // goes on right.
    const float d = node->scattering * (inLeft - inRight);
    node->left_outgoing->value = inRight + d;
    node->right_outgoing->value = inLeft + d;
    advanceTwoPort(node);
}

void two_port_step_pressure_input(t_node* node) noexcept
{
    const float v = node->v;
    node->left_outgoing->value = v - node->left_incoming->value;
    node->right_outgoing->value = v - node->right_incoming->value;
    advanceTwoPort(node);
}

void two_port_step_injection_input(t_node* node) noexcept
{
    const float inLeft = node->left_incoming->value;
    const float inRight = node->right_incoming->value;
    const float d = node->scattering * (inLeft - inRight);
    // m = -v/(Z sum Y) is added to both outgoing waves.
    const float m = -node->v * node->input_coupling;
    node->left_outgoing->value = inRight + d + m;
    node->right_outgoing->value = inLeft + d + m;
    advanceTwoPort(node);
}

float output_step(t_output* output) noexcept
{
    // The pressure at the end is incoming plus outgoing. Outputs step last, so the outgoing cell
    // holds what this sample's junction or termination just wrote.
    const float pressure = output->incoming->value + output->outgoing->value;
    advance(output->incoming);
    advance(output->outgoing);
    return pressure;
}

float output_step_single(t_output* output) noexcept
{
    // Only the wave leaving the end, not the pressure.
    const float sent = output->outgoing->value;
    advance(output->incoming);
    advance(output->outgoing);
    return sent;
}

void step_network(t_resonator* resonator, const float* inputSamples, float* outputSamples) noexcept
{
    // Inputs run before nodes so node->v is current, and outputs run last to read this sample's
    // writes. inputSamples and outputSamples need at least as many entries as there are inputs and
    // outputs.
    const float damping = resonator->damping_coef;
    for (t_cylinder& cylinder : resonator->cylinders)
        cylinder.step(&cylinder, damping);
    size_t i = 0;
    for (t_input& input : resonator->inputs)
        input.step(&input, inputSamples[i++]);
    for (t_node& node : resonator->nodes)
        node.step(&node);
    for (t_termination& termination : resonator->terminations)
        termination.step(&termination);
    size_t j = 0;
    for (t_output& output : resonator->outputs)
        outputSamples[j++] = output.step(&output);
}

void free_resonator_elements(t_resonator* resonator) noexcept
{
    // The configurations and the crossfade lists point at nodes: they go first.
    resonator->current_nodes = nullptr;
    resonator->current_node_count = 0;
    resonator->current_config = 0;
    resonator->crossfade = 0;
    resonator->closing.clear();
    resonator->opening.clear();
    resonator->closing_count = 0;
    resonator->opening_count = 0;
    resonator->configs.clear();
    resonator->outputs.clear();
    resonator->inputs.clear();
    resonator->terminations.clear();
    resonator->nodes.clear();
    // Cylinders go last: their rings own the cells every other element points into.
    resonator->cylinders.clear();
}

} // namespace qel
