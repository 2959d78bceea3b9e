// The tube reverb: three cylinders around one junction; each tube's echoes spread into the other two.
#include "modules/wave_guide/reverb.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modules/wave_guide/tube.h"
#include "platform/c_locale.h"

#include <cmath>
#include <string>

namespace qel {

namespace {

// Reads a reverb line, checks the sample rate and each tube's radius and length, then has
// make_resonator_module build a network of kTubes cylinders meeting at one junction, with one
// injection input and one output. The parsed arrays reach the builder through the Tubes struct
// passed as the context pointer. On each block, tubeReverbProcess points the network's input and
// output cursors at that block's buffers and steps every element once per sample.
constexpr int kTubes = 3;

// Tube 1 meets the junction with its right end, tubes 2 and 3 with their left ends; each radiates
// at its other end. The source injects into the junction and the listener hears tube 1's end there.
bool buildReverbNetwork(t_resonator* r, const float* radii, const float* lengths)
{
    // Every element list is sized from kTubes before any element is created; the names
    // "init1".."init3" given below tie each branch, end, input and output to the cylinder of the
    // same name.
    r->cylinders.resize(kTubes);
    r->nodes.resize(1);
    r->terminations.resize(kTubes);
    r->inputs.resize(1);
    r->outputs.resize(1);
    for (int k = 0; k < kTubes; ++k) {
        t_cylinder& c = r->cylinders[static_cast<size_t>(k)];
        c.name = "init" + std::to_string(k + 1);
        c.radius_left = c.radius_right = radii[k];
        c.length = lengths[k];
        if (!create_cylinder(r, &c))
            return false;
    }
    t_node& node = r->nodes[0];
    node.branches.resize(kTubes);
    for (int k = 0; k < kTubes; ++k) {
        node.branches[static_cast<size_t>(k)].name = "init" + std::to_string(k + 1);
        // Only tube 1 gets orientation 0, which matches count_orientation0 = 1 and
        // count_orientation1 = kTubes - 1 set just after, so changing the orientations means
        // changing both counts.
        node.branches[static_cast<size_t>(k)].orientation = k == 0 ? 0 : 1;
    }
    node.count_orientation0 = 1;
    node.count_orientation1 = kTubes - 1;
    if (!create_node(r, &node))
        return false;
    for (int k = 0; k < kTubes; ++k) {
        t_termination& end = r->terminations[static_cast<size_t>(k)];
        end.name = "init" + std::to_string(k + 1);
        // Tube 1 reaches the junction with its right end, so its free end is the left one; tubes 2
        // and 3 reach it with their left ends and radiate at their right ends.
        end.end = k == 0 ? kLeftEnd : kRightEnd;
        if (!init_open_end(&end, r))
            return false;
    }
    t_input& input = r->inputs[0];
    // The source and the listener both sit at init1's right end, the end that lies on the
    // junction.
    input.name = "init1";
    input.end = kRightEnd;
    input.kind = kInjectionInput;
    if (!init_input(&input, r))
        return false;
    t_output& output = r->outputs[0];
    output.name = "init1";
    output.end = kRightEnd;
    output.step = output_step;
    if (!init_output(&output, r))
        return false;
    // Damping stays 0 until control 1 "decay" sets it.
    r->damping_coef = 0.0f;
    // The cursors stay null here; tubeReverbProcess fills them at the start of each block.
    r->input_cursors.assign(1, nullptr);
    r->output_cursors.assign(1, nullptr);
    return true;
}

} // namespace

CModule* create_reverb(const char* line) noexcept
{
    const char* text = line ? line : "";
    float rate = 0.0f;
    int bufferSize = 0;
    float radii[kTubes] = {};
    float lengths[kTubes] = {};
    char name[64] = {};
    // cSscanf returns how many fields it filled, so any count below 9 means a value or the name is
    // missing; %63s keeps the name, with its terminator, inside the 64-byte buffer.
    if (cSscanf(text, "%f %d %f %f %f %f %f %f %63s", &rate, &bufferSize, &radii[0], &lengths[0], &radii[1],
                &lengths[1], &radii[2], &lengths[2], name) < 9) {
        setEngineDiagnostic("can't create module reverb from \"%.120s\": it needs a sample rate, a buffer size, the "
                            "radius and length of three tubes and a name\n",
                            text);
        return nullptr;
    }
    // The test is written as !(rate > 0) so that a NaN rate fails too; isfinite then rejects
    // infinity.
    if (!(rate > 0.0f) || !std::isfinite(rate)) {
        setEngineDiagnostic("can't create module reverb from \"%.120s\": the sample rate must be positive\n", text);
        return nullptr;
    }
    for (int k = 0; k < kTubes; ++k) {
        // A radius of 0 leaves the junction without admittance, and the lengths size the rings.
        if (!usable_tube_radius(radii[k]) || !usable_tube_length(lengths[k])) {
            setEngineDiagnostic("can't create module reverb from \"%.120s\": tube %d needs a radius above 0 and a "
                                "length from 0 to %g m\n",
                                text, k + 1, static_cast<double>(kMaxTubeLength));
            return nullptr;
        }
    }
    // The builder lambda below has no captures, so it converts to the ResonatorNetworkBuilder
    // function pointer; the arrays reach it only through this struct, passed as the context.
    struct Tubes {
        const float* radii;
        const float* lengths;
    } tubes{radii, lengths};
    return make_resonator_module(
        "reverb", name, "tubes", rate, bufferSize, 1, 1, tubeReverbProcess,
        [](t_resonator* r, const void* context) {
            const Tubes* t = static_cast<const Tubes*>(context);
            return buildReverbNetwork(r, t->radii, t->lengths);
        },
        &tubes);
}

void tubeReverbProcess(CModule* record, int n)
{
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    // A missing input or output buffer, or a block of zero length, returns at once and leaves out
    // unwritten.
    if (!in || !out || n <= 0)
        return;
    t_resonator* r = resonator_data(record);
    r->input_cursors[0] = in;
    r->output_cursors[0] = out;
    const float damping = r->damping_coef;
    t_cylinder* tubes = r->cylinders.data();
    t_node* junction = r->nodes.data();
    t_input* input = r->inputs.data();
    t_termination* ends = r->terminations.data();
    t_output* output = r->outputs.data();
    // Each sample keeps a fixed order: the cylinders advance, the input injects in[i], the
    // junction scatters, the three ends reflect, and only then is the output read.
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < kTubes; ++k)
            tubes[k].step(&tubes[k], damping);
        input->step(input, in[i]);
        junction->step(junction);
        for (int k = 0; k < kTubes; ++k)
            ends[k].step(&ends[k]);
        out[i] = -output->step(output);
    }
}

} // namespace qel
