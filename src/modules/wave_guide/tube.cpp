// The "tube" module and the cylinder chain that it and "tube4" are built from.
#include "modules/wave_guide/tube.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <cmath>
#include <string>

namespace qel {

// Checks a tube line's values, then builds a series chain of cylinders through
// make_resonator_module, with the Chain struct passing the arrays, the count and the ending type
// to a captureless builder lambda. create_tube reads one section and calls
// create_tube_chain_module with arrays of length one. tube_process points the cursors at each
// block's buffers and, once per sample, steps the cylinder, the input, the end and the output in
// that order.
bool usable_tube_radius(float radius) noexcept
{
    return std::isfinite(radius) && radius > 0.0f;
}

bool usable_tube_length(float length) noexcept
{
    // Zero is accepted; a NaN fails both comparisons and is rejected.
    return length >= 0.0f && length <= kMaxTubeLength;
}

bool build_tube_chain(t_resonator* resonator, const float* radii, const float* lengths, int count,
                      int endingType)
{
    t_resonator* r = resonator;
    // The check comes before any resize, since count - 1 sizes the junction list below.
    if (count < 1)
        return false;
    r->cylinders.resize(static_cast<size_t>(count));
    // count cylinders need count - 1 junctions: none for tube (count 1), so the junction loop
    // never runs, and three for tube4 (count 4).
    r->nodes.resize(static_cast<size_t>(count - 1));
    r->terminations.resize(1);
    r->inputs.resize(1);
    r->outputs.resize(1);
    for (int i = 0; i < count; ++i) {
        t_cylinder& c = r->cylinders[static_cast<size_t>(i)];
        c.name = "init" + std::to_string(i + 1);
        c.radius_left = c.radius_right = radii[i];
        c.length = lengths[i];
        if (!create_cylinder(r, &c))
            return false;
    }
    // Junction j - 2 joins cylinder j - 1 (orientation 0) to cylinder j (orientation 1); with
    // count 4 this gives init1-init2, init2-init3 and init3-init4.
    for (int j = 2; j <= count; ++j) {
        t_node& node = r->nodes[static_cast<size_t>(j - 2)];
        node.branches.resize(2);
        node.branches[0].name = "init" + std::to_string(j - 1);
        node.branches[0].orientation = 0;
        node.branches[1].name = "init" + std::to_string(j);
        node.branches[1].orientation = 1;
        node.count_orientation0 = 1;
        node.count_orientation1 = 1;
        if (!create_node(r, &node))
            return false;
    }
    const std::string last = "init" + std::to_string(count);
    t_termination& end = r->terminations[0];
    end.name = last;
    end.end = kRightEnd;
    // Only endingType 0 gives a closed end; any other value, negative ones included, gives an open
    // end.
    if (!(endingType == 0 ? init_closed_end(&end, r) : init_open_end(&end, r)))
        return false;
    t_input& input = r->inputs[0];
    input.name = "init1";
    input.end = kLeftEnd;
    input.kind = kPressureInput;
    if (!init_input(&input, r))
        return false;
    t_output& output = r->outputs[0];
    output.name = last;
    output.end = kRightEnd;
    output.step = output_step_single;
    if (!init_output(&output, r))
        return false;
    r->damping_coef = 0.0f;
    // With crossfade 0, note_config_crossfade_tick returns at once, and no configurations are
    // created for this chain.
    r->crossfade = 0;
    r->crossfade_samples_per_step = 0;
    r->crossfade_counter = 0;
    r->crossfade_increment = 0.0f;
    r->current_config = 0;
    r->input_cursors.assign(1, nullptr);
    r->output_cursors.assign(1, nullptr);
    return true;
}

CModule* create_tube_chain_module(const char* typeName, const char* line, float rate, int bufferSize,
                                  const float* radii, const float* lengths, int count, int endingType,
                                  const char* instanceName, BlockCallback process) noexcept
{
    // The rate check rejects NaN through the negated comparison and infinity through isfinite.
    if (!(rate > 0.0f) || !std::isfinite(rate)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate must be positive\n", typeName,
                            line);
        return nullptr;
    }
    // Every section is checked before anything is built; the diagnostic numbers the tubes from 1,
    // as in the line.
    for (int i = 0; i < count; ++i) {
        if (!usable_tube_radius(radii[i]) || !usable_tube_length(lengths[i])) {
            setEngineDiagnostic("can't create module %s from \"%.120s\": tube %d needs a radius above 0 and a "
                                "length from 0 to %g m\n",
                                typeName, line, i + 1, static_cast<double>(kMaxTubeLength));
            return nullptr;
        }
    }
    struct Chain {
        const float* radii;
        const float* lengths;
        int count;
        int endingType;
    } chain{radii, lengths, count, endingType};
    return make_resonator_module(
        typeName, instanceName, "air column", rate, bufferSize, 1, 1, process,
        [](t_resonator* r, const void* context) {
            const Chain* c = static_cast<const Chain*>(context);
            return build_tube_chain(r, c->radii, c->lengths, c->count, c->endingType);
        },
        &chain);
}

CModule* create_tube(const char* line) noexcept
{
    const char* text = line ? line : "";
    float rate = 0.0f, radius = 0.0f, length = 0.0f;
    int bufferSize = 0, ending = 0;
    char name[64] = {};
    // All six fields, the name among them, must be read; %63s bounds the name to the 64-byte
    // buffer.
    if (cSscanf(text, "%f %d %f %f %d %63s", &rate, &bufferSize, &radius, &length, &ending, name) < 6) {
        setEngineDiagnostic("can't create module tube from \"%.120s\": it needs a sample rate, a buffer size, a "
                            "radius, a length, an ending type and a name\n",
                            text);
        return nullptr;
    }
    // The single radius and length go in by address, as arrays of one, with count 1.
    return create_tube_chain_module("tube", text, rate, bufferSize, &radius, &length, 1, ending, name, tube_process);
}

void tube_process(CModule* record, int n)
{
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out || n <= 0)
        return;
    t_resonator* r = resonator_data(record);
    r->input_cursors[0] = in;
    r->output_cursors[0] = out;
    const float damping = r->damping_coef;
    t_cylinder* cylinder = r->cylinders.data();
    t_input* input = r->inputs.data();
    t_termination* end = r->terminations.data();
    t_output* output = r->outputs.data();
    // The single cylinder has no junction to step: cylinder, input, end, then output, for each
    // sample.
    for (int i = 0; i < n; ++i) {
        cylinder->step(cylinder, damping);
        input->step(input, in[i]);
        end->step(end);
        out[i] = output->step(output);
    }
}

} // namespace qel
